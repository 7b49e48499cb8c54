#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Lab tests run their code under test in the lab's host namespace: main() calls
// LabRunner::runOutside first, which (unless already inside) brings a lab up under a prefix of
// its own, runs this same executable again in the host namespace and tears the lab down.
namespace LabRunner {

// Returns -1 when already inside the lab (go on with the tests), otherwise the exit code to
// return. labArgs are the arguments of "scripts/lab up".
int runOutside(int argc, char **argv, const QStringList &labArgs);

QString sourceDir();
QString binaryDir();
// A process started in a device namespace ("dev1"...), killed with SIGTERM when destroyed.
QProcess *startIn(const QString &where, const QString &program, const QStringList &args, QObject *parent);
// Runs a command in this (host) namespace and returns its exit code.
int run(const QString &program, const QStringList &args);

} // namespace LabRunner
