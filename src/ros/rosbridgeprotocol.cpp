/*
 * Builds the outgoing rosbridge frames as raw JSON text and classifies incoming frames by their
 * "op" field. callServiceFrame() wraps a jsonString()-escaped id and service name around argument
 * text the caller has already serialized, either with namesArgs() or with QJsonDocument. parse()
 * reads each incoming frame with QJsonDocument and copies only the fields its op uses into an
 * Incoming.
 */
#include "rosbridgeprotocol.h"

#include <QJsonDocument>

namespace RosBridgeProtocol {

QByteArray jsonString(QStringView s)
{
    // Escaping works per UTF-8 byte; bytes of 0x80 and above pass through unchanged, which JSON
    // allows.
    const QByteArray utf8 = s.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (uchar(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[uchar(c) >> 4];
                out += hex[uchar(c) & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

QByteArray callServiceFrame(const QString &id, const QString &service, const QJsonObject &args)
{
    return callServiceFrame(id, service, args.isEmpty() ? QByteArray("{}") : QJsonDocument(args).toJson(QJsonDocument::Compact));
}

QByteArray namesArgs(const QStringList &names)
{
    QByteArray out;
    // Size estimate: 16 for the wrapper, plus each name's length and 3 for its quotes and comma;
    // escapes or multibyte characters can go beyond it, which costs only a reallocation.
    qsizetype size = 16;
    for (const QString &n : names)
        size += n.size() + 3;
    out.reserve(size);
    out += "{\"names\":[";
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ',';
        out += jsonString(names.at(i));
    }
    out += "]}";
    return out;
}

QByteArray callServiceFrame(const QString &id, const QString &service, const QByteArray &argsText)
{
    QByteArray frame;
    frame.reserve(64 + service.size() + argsText.size());
    frame += "{\"op\":\"call_service\",\"id\":";
    frame += jsonString(id);
    frame += ",\"service\":";
    frame += jsonString(service);
    frame += ",\"args\":";
    // Spliced in verbatim, so it must already be one valid JSON object.
    frame += argsText;
    frame += '}';
    return frame;
}

Incoming parse(QStringView payload)
{
    Incoming in;
    // Empty or oversized payloads come back as Invalid without being parsed.
    if (payload.isEmpty() || payload.size() > MaxFrameSize)
        return in;
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8());
    if (!doc.isObject())
        return in;
    const QJsonObject o = doc.object();
    const QString op = o.value(QLatin1String("op")).toString();
    if (op == QLatin1String("service_response")) {
        in.op = Incoming::ServiceResponse;
        in.id = o.value(QLatin1String("id")).toString();
        in.result = o.value(QLatin1String("result")).toBool(false);
        const QJsonValue values = o.value(QLatin1String("values"));
        in.values = values.toObject();
        // toString() gives empty for a non-string "values", so the text exists only when the
        // bridge sent a string, capped at 4096 characters.
        in.valuesText = values.toString().left(4096);
    } else if (op == QLatin1String("publish")) {
        in.op = Incoming::Publish;
        in.topic = o.value(QLatin1String("topic")).toString();
        in.msg = o.value(QLatin1String("msg")).toObject();
    } else {
        in.op = Incoming::Other;
    }
    return in;
}

} // namespace RosBridgeProtocol
