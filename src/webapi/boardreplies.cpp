/*
 * Turns raw reply bodies from the board into the client's value types: media listings, code-tree
 * nodes, file contents, a download name, the names an upload answer leaves out, and an error
 * reason. Each parser refuses bodies above its size cap. Any shape it does not expect gives empty
 * values rather than a failure, so callers can pass in whatever the network delivered. The media
 * and code-tree parsers share the anonymous parse helper, which returns a null document for an
 * oversized body.
 */
#include "boardreplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {
QJsonDocument parse(QByteArrayView body)
{
    // A null document yields an empty array and an empty object, so an oversized body reads as an
    // empty listing or empty content.
    if (body.size() > BoardReplies::MaxBodySize)
        return QJsonDocument();
    return QJsonDocument::fromJson(body.toByteArray());
}
} // namespace

QList<MediaService::Entry> BoardReplies::parseMediaList(QByteArrayView body)
{
    QList<MediaService::Entry> entries;
    const QJsonArray array = parse(body).array();
    entries.reserve(array.size());
    for (const QJsonValue &v : array) {
        const QJsonObject o = v.toObject();
        MediaService::Entry e;
        e.name = o.value(QStringLiteral("name")).toString();
        e.isDir = o.value(QStringLiteral("type")).toString() == QLatin1String("dir");
        // The size arrives as a JSON number; a missing or non-numeric value becomes 0.
        e.size = qint64(o.value(QStringLiteral("size")).toDouble());
        const QJsonValue mtime = o.value(QStringLiteral("mtime"));
        // Seconds since the epoch; anything else (or a value no date can hold) leaves no date.
        if (mtime.isDouble()) {
            const double seconds = mtime.toDouble();
            // These bounds, about 3,170 years either side of 1970, keep the qint64 conversion and
            // the date in range; for example, 1.7e9 gives a date and 1e12 gives none.
            if (seconds > -1e11 && seconds < 1e11)
                e.mtime = QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
        }
        e.thumbUrl = o.value(QStringLiteral("thumbUrl")).toString();
        entries.append(e);
    }
    return entries;
}

QList<CodeProject::Node> BoardReplies::parseCodeTree(QByteArrayView body)
{
    QList<CodeProject::Node> nodes;
    const QJsonArray array = parse(body).array();
    nodes.reserve(array.size());
    for (const QJsonValue &v : array) {
        const QJsonObject o = v.toObject();
        nodes.append({o.value(QStringLiteral("name")).toString(), o.value(QStringLiteral("path")).toString(),
                      o.value(QStringLiteral("isDir")).toBool(false)});
    }
    return nodes;
}

QString BoardReplies::parseReadContent(QByteArrayView body)
{
    return parse(body).object().value(QStringLiteral("content")).toString();
}

QString BoardReplies::suggestedName(QByteArrayView contentDisposition)
{
    const QByteArray header = contentDisposition.toByteArray();
    const qsizetype at = header.indexOf("filename=");
    if (at < 0)
        return QStringLiteral("download");
    // 9 is the length of "filename="; for example, `attachment; filename="a b.zip"` gives `a
    // b.zip` once the quotes are removed and the ends trimmed.
    QString name = QString::fromUtf8(header.mid(at + 9));
    name.remove(QLatin1Char('"'));
    return name.trimmed();
}

QStringList BoardReplies::notStored(QByteArrayView body, const QStringList &uploaded)
{
    if (body.size() > MaxBodySize)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(body.toByteArray());
    // A reply that is not an object, or that has no "files" array, lists nothing, so the result is
    // empty and the upload counts as accepted.
    if (!doc.isObject() || !doc.object().value(QLatin1String("files")).isArray())
        return {};
    // Non-string entries are skipped and duplicates collapse; for example, uploaded ["a", "b"]
    // against files ["a"] gives ["b"].
    QSet<QString> stored;
    for (const QJsonValue &v : doc.object().value(QLatin1String("files")).toArray()) {
        if (v.isString())
            stored.insert(v.toString());
    }
    QStringList missing;
    for (const QString &name : uploaded) {
        if (!stored.contains(name))
            missing << name;
    }
    return missing;
}

QString BoardReplies::errorReason(QByteArrayView body)
{
    // An empty body, or one over 64 KiB, gives no reason, and the caller falls back to its own
    // wording.
    if (body.isEmpty() || body.size() > MaxReasonBody)
        return QString();
    const QJsonObject o = QJsonDocument::fromJson(body.toByteArray()).object();
    QString reason = o.value(QLatin1String("error")).toString();
    if (reason.isEmpty())
        reason = o.value(QLatin1String("message")).toString();
    QString clean;
    // Control characters become spaces so that a reason cannot break a log or message line; the
    // 200-character cut happens before trimming, so the result can be shorter.
    for (const QChar c : std::as_const(reason)) {
        if (clean.size() >= MaxReasonLength)
            break;
        clean += c.category() == QChar::Other_Control ? QLatin1Char(' ') : c;
    }
    return clean.trimmed();
}
