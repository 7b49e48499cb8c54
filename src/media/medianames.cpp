/*
 * Pure string helpers for the explorer. Remote paths are joined and split on "/" only. Icons and
 * the media check go by the lower-cased text after the last dot. Board names become local names
 * that uniqueLocalPath places without taking an existing or reserved file. Only uniqueLocalPath
 * looks at the local disk; nothing here talks to the board.
 */
#include "medianames.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace MediaNames {

QString joinPath(const QString &dir, const QString &name)
{
    // An empty dir is the media root, so "a.mp4" stays "a.mp4" rather than becoming "/a.mp4". A
    // trailing slash is not doubled, so "pics/" and "pics" both give "pics/x.png".
    if (dir.isEmpty())
        return name;
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // For "pics/trip/a.png" this gives "pics/trip". A path with no slash, such as any top-level
    // name, has the root as its parent, given as the empty string.
    return slash < 0 ? QString() : path.left(slash);
}

QString baseName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

namespace {
QString suffixOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot has no suffix, so it gets the default icon and is never media.
    // "Clip.MP4" gives "mp4".
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}
} // namespace

QString iconFor(const QString &name, bool isDir)
{
    if (isDir)
        return QStringLiteral(":/new/prefix1/ressources/medias/dossier.png");
    // The table is built once, on first call. A later insertion for the same extension would
    // replace the earlier icon, so each extension appears in just one group.
    static const QHash<QString, QString> icons = [] {
        QHash<QString, QString> h;
        auto add = [&h](std::initializer_list<const char *> exts, const QString &icon) {
            for (const char *e : exts)
                h.insert(QLatin1String(e), icon);
        };
        add({"jpg", "jpeg", "png", "gif", "webp"}, QStringLiteral(":/new/prefix1/ressources/medias/galerie-dimages.png"));
        add({"mp3", "flac", "wav", "aac", "ogg"}, QStringLiteral(":/icons/audio.svg"));
        add({"mp4", "mkv", "mov", "avi", "ts"}, QStringLiteral(":/new/prefix1/ressources/medias/video.png"));
        add({"pdf"}, QStringLiteral(":/icons/pdf.svg"));
        add({"doc", "docx"}, QStringLiteral(":/icons/word.svg"));
        add({"xls", "xlsx"}, QStringLiteral(":/icons/excel.svg"));
        add({"ppt", "pptx"}, QStringLiteral(":/icons/ppt.svg"));
        add({"zip", "rar", "7z", "tar", "gz"}, QStringLiteral(":/icons/archive.svg"));
        add({"cpp", "h", "py", "js", "html", "css"}, QStringLiteral(":/icons/code.svg"));
        add({"txt", "md"}, QStringLiteral(":/icons/text.svg"));
        return h;
    }();
    return icons.value(suffixOf(name), QStringLiteral(":/icons/file.svg"));
}

bool isMediaFile(const QString &name)
{
    static const QSet<QString> media{"mp3", "flac", "wav", "aac", "ogg", "mp4", "mkv",
                                     "mov", "avi", "jpg", "jpeg", "png", "gif", "webp"};
    return media.contains(suffixOf(name));
}

QString safeLocalName(const QString &boardName)
{
    // Both separators count: a Windows desktop treats "\" as one.
    QString name = boardName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Only the part after the last separator is kept, so "..\\x\\y.txt" becomes "y.txt" and no
    // folder part reaches the local path.
    name = baseName(name);
    QString out;
    out.reserve(name.size());
    for (QChar c : std::as_const(name)) {
        // C0 controls, DEL and the C1 range U+0080 to U+009F are dropped outright rather than
        // replaced.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() <= 0x9f))
            continue;
        // Characters a Windows file name cannot hold.
        if (QStringLiteral("<>:\"|?*").contains(c))
            out.append(QLatin1Char('_'));
        else
            out.append(c);
    }
    out = out.trimmed();
    // Trailing dots go after trimming, so " .. " becomes empty and ends as "download", and
    // "a.txt." becomes "a.txt". The result is then capped at 200 characters.
    while (out.endsWith(QLatin1Char('.')))
        out.chop(1);
    if (out.isEmpty())
        return QStringLiteral("download");
    return out.left(200);
}

QString uniqueLocalPath(const QString &dir, const QString &name, const QSet<QString> &reserved)
{
    const QDir folder(dir);
    QString candidate = folder.filePath(name);
    // A path in reserved counts as taken even when no file exists yet, so several paths can be
    // handed out before any of them is written.
    if (!QFileInfo::exists(candidate) && !reserved.contains(candidate))
        return candidate;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The counter goes before the extension: if "clip.mp4" is taken, the next is "clip (1).mp4",
    // then "clip (2).mp4". A dot at index 0 counts as no extension, so ".profile" gives ".profile
    // (1)".
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int i = 1;; ++i) {
        candidate = folder.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(i).arg(ext));
        if (!QFileInfo::exists(candidate) && !reserved.contains(candidate))
            return candidate;
    }
}

bool isPlainNewName(const QString &name)
{
    // A name of only blanks counts as empty. The name itself is checked untrimmed, so leading or
    // trailing blanks pass.
    if (name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        // Other_Control covers the C0 and C1 control characters.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace MediaNames
