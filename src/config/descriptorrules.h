#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <functional>

// The widget-descriptor file's rules, free of widgets: which entry styles a key, which value a
// key gets from its rules, and how a choice object settles its value.
namespace DescriptorRules {

enum class LoadError { None, Parse, NotArray };

// The descriptor array, or an empty one with the reason in error / errorText.
QJsonArray parse(const QByteArray &bytes, LoadError *error = nullptr, QString *errorText = nullptr);

// Qt wildcard, anchored; "*" and "?" stay within one "/" segment.
bool keyMatches(const QString &pattern, const QString &key);
// The first entry whose "key" matches, or an empty object.
QJsonObject findEntry(const QJsonArray &descriptor, const QString &key);
// A "dependsOn" without a leading "/" names a sibling of key.
QString resolveDependsOn(const QString &key, const QString &dependsOn);
// "labelText", else the last "/"-separated segment of the key.
QString labelFor(const QJsonObject &entry, const QString &key);

// The value for key: the first matching rule's "value", else the entry's "value"; undefined
// when there is none. lookup returns a key's last known value (invalid when unknown).
QJsonValue resolveValue(const QJsonObject &entry, const QString &key,
                        const std::function<QVariant(const QString &)> &lookup);
// True when entry has a rule depending on changedKey.
bool dependsOn(const QJsonObject &entry, const QString &key, const QString &changedKey);

bool isChoice(const QJsonValue &value);
// The object's "value" when it is in "data"; else current when that is; else data[0]; else "value".
QJsonValue settleChoice(const QJsonObject &choice, const QVariant &current);

} // namespace DescriptorRules
