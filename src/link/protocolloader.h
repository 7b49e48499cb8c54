#pragma once

#include "protocolmodel.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>

// Reading bloc definitions from a description file: items, bit lists, request blocs, dynamic
// array fusion and the automatic layout.
namespace ProtocolLoader {
// A number, or a string in decimal or with a "0x" prefix; ok false when absent or unreadable.
qint64 readCode(const QJsonValue &v, bool *ok);
// One object, or every object element of an array.
QList<QJsonObject> objectsOf(const QJsonValue &v);
// A bloc named name of the given set from its definition object, fused and laid out.
ProtoBloc readBloc(quint8 classCode, const QString &name, const QString &set, const QJsonObject &def);
// The request bloc a class gets when it has none: "REQCMD", id 0x40, one item "REQID".
ProtoBloc requestBloc(quint8 classCode);
void fuseDynamicArrays(ProtoBloc &bloc);
void autoLayoutBloc(ProtoBloc &bloc);
}
