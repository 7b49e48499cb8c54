// Parameter value conversions both ways, from arbitrary JSON: an object is read as a ROS 2
// parameter value, anything else as the variant an editor would queue.
#include "rosparamvalue.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonDocument doc = QJsonDocument::fromJson("[" + bytes + "]");
    const QJsonArray items = doc.array();
    QHash<QString, QJsonObject> pending;
    for (const QJsonValue &item : items) {
        if (item.isObject()) {
            const QJsonObject object = item.toObject();
            RosParamValue::typeName(object.value(QLatin1String("type")).toInt());
            const QVariant v = RosParamValue::toVariant(object);
            const QJsonObject back = RosParamValue::toValueObject(v);
            RosParamValue::toVariant(back);
            for (auto it = object.begin(); it != object.end(); ++it)
                pending.insert(it.key(), back);
        } else {
            RosParamValue::toValueObject(item.toVariant());
        }
    }
    QString node, name;
    RosParamValue::splitFullName(QString::fromUtf8(bytes.left(512)), &node, &name);
    RosParamValue::groupByNode(pending);
    return 0;
}
