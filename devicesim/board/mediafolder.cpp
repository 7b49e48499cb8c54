/*
 * Maps client paths, given relative to one root folder, to absolute paths under it, and lists a
 * folder's entries as JSON. The constructor creates the root and keeps its link-free canonical
 * form. resolve compares each candidate's deepest existing ancestor against that form, so a path
 * whose last parts do not exist yet can still be accepted. list builds one object per entry and
 * takes picture links from thumbUrlFor.
 */
#include "mediafolder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrl>

MediaFolder::MediaFolder(const QString &root)
    : m_root(QDir::cleanPath(QDir(root).absolutePath()))
{
    // The root is created first because canonicalFilePath returns an empty string for a path that
    // does not exist.
    QDir().mkpath(m_root);
    m_canonicalRoot = QFileInfo(m_root).canonicalFilePath();
}

QString MediaFolder::resolve(const QString &relative, QString *error) const
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return QString();
    };
    if (relative.startsWith(QLatin1Char('/')) || relative.contains(QChar(0)))
        return refuse(QStringLiteral("absolute paths are not allowed"));
    QStringList parts;
    // SkipEmptyParts drops doubled slashes and "." is skipped, so "a//./b" becomes a/b; a single
    // ".." refuses the whole path.
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return refuse(QStringLiteral("'..' is not allowed in a path"));
        if (part != QLatin1String("."))
            parts << part;
    }
    const QString absolute = parts.isEmpty() ? m_root : m_root + QLatin1Char('/') + parts.join(QLatin1Char('/'));
    // The deepest existing ancestor must still lie inside the root once links are followed.
    QString probe = absolute;
    // For "new/x.jpg" with only the root present, the probe climbs to the root itself; the length
    // test stops it there.
    while (!QFileInfo::exists(probe) && probe.size() > m_root.size())
        probe = QFileInfo(probe).absolutePath();
    const QString canonical = QFileInfo(probe).canonicalFilePath();
    // The trailing slash keeps a sibling such as <root>-old from matching the prefix.
    if (canonical != m_canonicalRoot && !canonical.startsWith(m_canonicalRoot + QLatin1Char('/')))
        return refuse(QStringLiteral("path leaves the media folder"));
    return absolute;
}

QString MediaFolder::thumbUrlFor(const QString &relativeFile)
{
    static const QStringList pictures{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                      QStringLiteral("bmp"), QStringLiteral("gif")};
    if (!pictures.contains(QFileInfo(relativeFile).suffix().toLower()))
        return QString();
    // Slashes are encoded too, so "a b/x.jpg" becomes a%20b%2Fx.jpg.
    return QStringLiteral("/media/raw?file=") + QString::fromLatin1(QUrl::toPercentEncoding(relativeFile));
}

QJsonArray MediaFolder::list(const QString &absoluteDir, const QString &relativeDir) const
{
    QJsonArray entries;
    const QFileInfoList infos = QDir(absoluteDir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                                               QDir::DirsFirst | QDir::Name);
    for (const QFileInfo &info : infos) {
        // An empty relativeDir means the root, so names get no leading slash.
        const QString relative = relativeDir.isEmpty() ? info.fileName() : relativeDir + QLatin1Char('/') + info.fileName();
        entries.append(QJsonObject{{QStringLiteral("name"), info.fileName()},
                                   {QStringLiteral("type"), info.isDir() ? QStringLiteral("dir") : QStringLiteral("file")},
                                   {QStringLiteral("size"), info.isDir() ? 0.0 : double(info.size())},
                                   {QStringLiteral("mtime"), double(info.lastModified().toSecsSinceEpoch())},
                                   {QStringLiteral("thumbUrl"), info.isDir() ? QString() : thumbUrlFor(relative)}});
    }
    return entries;
}
