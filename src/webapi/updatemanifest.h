#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVersionNumber>

// One downloadable file of a release.
struct Artifact
{
    QUrl url;
    qint64 size = 0;
    QString sha256;

    bool operator==(const Artifact &o) const
    {
        return url == o.url && size == o.size && sha256 == o.sha256;
    }
    bool operator!=(const Artifact &o) const { return !(*this == o); }
};

// The published description of the latest on-board software release. A value type.
struct UpdateManifest
{
    QString version;
    QVersionNumber versionNumber;
    QString channel;
    QString descriptionFr;
    QString descriptionEn;
    QStringList fixesFr;
    QStringList fixesEn;
    QStringList featuresFr;
    QStringList featuresEn;
    int pipeline = 0;
    QString commit;
    QDateTime buildDate;
    QMap<QString, Artifact> artifacts;
    // Where the document came from (as given to fromJson): the rule for artifact URLs, and
    // for every redirect hop of their download, depends on it.
    QUrl source;

    bool isEmpty() const { return version.isEmpty(); }

    // Largest manifest body accepted, in bytes.
    static constexpr qsizetype MaxSize = 1024 * 1024;

    // Parses a manifest document. On failure returns false and sets *error (when given):
    // the JSON parser's text, "manifest too large" or "manifest missing version".
    // manifestUrl is where the document came from; artifacts whose URL it does not allow
    // (see isArtifactUrlAllowed) are left out.
    static bool fromJson(QByteArrayView bytes, UpdateManifest *out, QString *error = nullptr,
                         const QUrl &manifestUrl = QUrl());

    // Artifacts are installed on devices, so they come over https only; plain http is allowed
    // only from the very host of a manifest that was itself configured as an http URL (a
    // simulator or a local mirror). Any other scheme is refused.
    static bool isArtifactUrlAllowed(const QUrl &artifact, const QUrl &manifestUrl);

    // "v2.4.1-rc3" -> "2.4.1": trimmed, one leading v/V dropped, first dotted number kept.
    static QString normalizeVersion(const QString &text);
};

Q_DECLARE_METATYPE(UpdateManifest)
