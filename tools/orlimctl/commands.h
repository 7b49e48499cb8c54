#pragma once

#include <QStringList>

// Each subcommand takes the arguments after its name and returns the process exit status:
// 0 success, 1 bad input (one clear line on standard error), 2 wrong usage.
namespace OrlimCtl {
int runFrame(const QStringList &args);
int runProtocol(const QStringList &args);
int runLink(const QStringList &args);
int runDiscover(const QStringList &args);
int runBoard(const QStringList &args);
int runAnsi(const QStringList &args);

enum ExitCode { Ok = 0, BadInput = 1, Usage = 2 };
}
