#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Arguments and output parsing of the Windows tools that find and end the owners of a UDP
// port ("netstat", "tasklist", "taskkill"). Plain code, so it is tested on any platform.
namespace WindowsPortTools {

// The tool's file in the system folder under systemRoot (the SystemRoot variable), so that a
// program of the same name in the working or application folder is never run in its place;
// the bare name when systemRoot is empty.
QString systemToolPath(const QString &name, const QString &systemRoot);

QStringList netstatArguments();
QStringList tasklistArguments(qint64 pid);
QStringList taskkillArguments(qint64 pid);

// Process ids of the "netstat -ano -p udp" lines whose local port is `port`, each once,
// in the order first seen. Ids that are not positive numbers are left out.
QList<qint64> parseNetstatUdpPids(const QString &output, quint16 port);

// Image name from the first line of "tasklist /FO CSV /NH" output; empty when the line is
// not a quoted CSV record (for example the "INFO: No tasks..." answer).
QString parseTasklistImageName(const QString &output);

} // namespace WindowsPortTools
