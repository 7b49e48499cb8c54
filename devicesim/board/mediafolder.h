#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>

// The simulated board's media store: a folder on disk whose paths clients name relative to its
// root. Every path is resolved inside the root; "..", absolute paths and links leading out are
// refused.
class MediaFolder
{
public:
    explicit MediaFolder(const QString &root);

    QString root() const { return m_root; }

    // The absolute path of a client path, or an empty string (with the reason) when it would
    // leave the root. The path need not exist; its existing part must stay inside.
    QString resolve(const QString &relative, QString *error = nullptr) const;

    // Entries {"name", "type" ("dir"/"file"), "size", "mtime", "thumbUrl"}, folders first.
    QJsonArray list(const QString &absoluteDir, const QString &relativeDir) const;
    static QString thumbUrlFor(const QString &relativeFile);

private:
    QString m_root;
    QString m_canonicalRoot;
};
