/*
 * Turns a manifest JSON document into an UpdateManifest value and holds the rules around it.
 * fromJson caps the size, requires a JSON object, reads each field leniently so absent or wrongly
 * typed members become empty or zero, and keeps only artifacts whose URL passes
 * isArtifactUrlAllowed against the manifest's own URL. The only fatal content problem is a missing
 * version. normalizeVersion is a separate helper that pulls the first dotted number out of a
 * tag-like version string.
 */
#include "updatemanifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

namespace {

// Accepts an array of strings or a single string; entries are trimmed and blank or non-string ones
// dropped, so [" a ", 3, ""] gives ["a"].
QStringList textList(const QJsonValue &v)
{
    QStringList out;
    if (v.isArray()) {
        const QJsonArray arr = v.toArray();
        for (const QJsonValue &e : arr) {
            const QString s = e.toString().trimmed();
            if (!s.isEmpty())
                out.append(s);
        }
    } else if (v.isString()) {
        const QString s = v.toString().trimmed();
        if (!s.isEmpty())
            out.append(s);
    }
    return out;
}

QDateTime isoDate(const QString &text)
{
    // Tries the form with milliseconds first, then plain ISO; an empty or unparsable text yields
    // an invalid QDateTime, which fromJson keeps as it is.
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(text, Qt::ISODate);
    return dt;
}

} // namespace

bool UpdateManifest::isArtifactUrlAllowed(const QUrl &artifact, const QUrl &manifestUrl)
{
    // A URL without a host, such as a relative path, is refused before its scheme is looked at.
    if (!artifact.isValid() || artifact.host().isEmpty())
        return false;
    const QString scheme = artifact.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && manifestUrl.isValid()
           && manifestUrl.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
           && !manifestUrl.host().isEmpty()
           && artifact.host().compare(manifestUrl.host(), Qt::CaseInsensitive) == 0;
}

bool UpdateManifest::fromJson(QByteArrayView bytes, UpdateManifest *out, QString *error,
                              const QUrl &manifestUrl)
{
    auto failWith = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // Checked before parsing, so an oversized body never reaches the JSON parser.
    if (bytes.size() > MaxSize)
        return failWith(QStringLiteral("manifest too large"));

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failWith(parseError.errorString());
    if (!doc.isObject())
        return failWith(QStringLiteral("manifest is not a JSON object"));

    const QJsonObject o = doc.object();
    UpdateManifest m;
    m.source = manifestUrl;
    m.version = o.value(QLatin1String("version")).toString().trimmed();
    // fromString reads the leading numeric segments of the trimmed version, so "2.4.1-rc3" gives
    // 2.4.1 and a version starting with a letter gives a null QVersionNumber.
    m.versionNumber = QVersionNumber::fromString(m.version);
    m.channel = o.value(QLatin1String("channel")).toString().trimmed();

    const QJsonObject desc = o.value(QLatin1String("description")).toObject();
    m.descriptionFr = desc.value(QLatin1String("fr")).toString().trimmed();
    m.descriptionEn = desc.value(QLatin1String("en")).toString().trimmed();

    const QJsonObject fixes = o.value(QLatin1String("fixes")).toObject();
    m.fixesFr = textList(fixes.value(QLatin1String("fr")));
    m.fixesEn = textList(fixes.value(QLatin1String("en")));
    const QJsonObject features = o.value(QLatin1String("features")).toObject();
    m.featuresFr = textList(features.value(QLatin1String("fr")));
    m.featuresEn = textList(features.value(QLatin1String("en")));

    const QJsonObject build = o.value(QLatin1String("build")).toObject();
    m.pipeline = build.value(QLatin1String("pipeline")).toInt(0);
    m.commit = build.value(QLatin1String("commit")).toString().trimmed();
    m.buildDate = isoDate(build.value(QLatin1String("date")).toString());

    const QJsonObject artifacts = o.value(QLatin1String("artifacts")).toObject();
    // Artifacts are keyed by their member name; non-object entries, blank or strictly invalid URLs
    // and disallowed URLs are skipped silently rather than failing the whole manifest.
    for (auto it = artifacts.constBegin(); it != artifacts.constEnd(); ++it) {
        if (!it.value().isObject())
            continue;
        const QJsonObject a = it.value().toObject();
        Artifact art;
        const QString url = a.value(QLatin1String("url")).toString().trimmed();
        art.url = QUrl(url, QUrl::StrictMode);
        if (url.isEmpty() || !art.url.isValid())
            continue;
        if (!isArtifactUrlAllowed(art.url, manifestUrl))
            continue;
        // toInteger reads a 64-bit value; a missing or non-numeric size becomes 0.
        art.size = a.value(QLatin1String("size")).toInteger(0);
        art.sha256 = a.value(QLatin1String("sha256")).toString().trimmed();
        m.artifacts.insert(it.key(), art);
    }

    // The version check comes last, and *out is written only after it, so every failure path
    // leaves *out untouched.
    if (m.version.isEmpty())
        return failWith(QStringLiteral("manifest missing version"));
    if (out)
        *out = m;
    return true;
}

QString UpdateManifest::normalizeVersion(const QString &text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('v')) || t.startsWith(QLatin1Char('V')))
        t.remove(0, 1);
    // Matches the first run of two or more dot-separated digit groups: "release 2.4.1-rc3" yields
    // "2.4.1", while "12" has no dot and, like any text without such a run, is returned trimmed
    // and without its leading v.
    static const QRegularExpression dotted(QStringLiteral("(\\d+(?:\\.\\d+)+)"));
    const QRegularExpressionMatch match = dotted.match(t);
    if (match.hasMatch())
        return match.captured(1);
    return t;
}
