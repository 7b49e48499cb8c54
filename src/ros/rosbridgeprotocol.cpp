#include "rosbridgeprotocol.h"

#include <QJsonDocument>

namespace RosBridgeProtocol {

QJsonObject callService(const QString &id, const QString &service, const QJsonObject &args)
{
    return QJsonObject{{QStringLiteral("op"), QStringLiteral("call_service")},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("service"), service},
                       {QStringLiteral("args"), args}};
}

Incoming parse(QStringView payload)
{
    Incoming in;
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
        in.values = o.value(QLatin1String("values")).toObject();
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
