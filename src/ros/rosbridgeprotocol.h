#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QStringView>

// rosbridge protocol version 2: the frames the client sends and the ones it reads.
namespace RosBridgeProtocol {

// Frames above this size are dropped unread.
constexpr qsizetype MaxFrameSize = 32 * 1024 * 1024;

// {"op":"call_service","id":id,"service":service,"args":args} as compact JSON text, written
// directly (the hot path of every call).
QByteArray callServiceFrame(const QString &id, const QString &service, const QJsonObject &args);
// The same with the arguments already written as one compact JSON object.
QByteArray callServiceFrame(const QString &id, const QString &service, const QByteArray &argsJson);
// {"names":[...]} for a list of names, written directly.
QByteArray namesArgs(const QStringList &names);
// A string as a JSON string literal.
QByteArray jsonString(QStringView s);

struct Incoming
{
    enum Op { Invalid, ServiceResponse, Publish, Other };
    Op op = Invalid;
    QString id;          // service_response: "id" read as a string (a non-string id reads empty)
    bool result = false; // service_response: "result" (absent: false)
    QJsonObject values;  // service_response: "values" (not an object: empty)
    QString valuesText;  // service_response: "values" when the bridge sent text (a failure's reason)
    QString topic;       // publish
    QJsonObject msg;     // publish
};

// Anything that is not a JSON object gives Invalid; an object without a known "op" gives Other.
Incoming parse(QStringView payload);

} // namespace RosBridgeProtocol
