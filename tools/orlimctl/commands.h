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
// Needs a QApplication (widgets); main creates one for it.
int runForm(const QStringList &args);
// Exit status 0 on success and 1 for every error, usage included.
int runRos(const QStringList &args);
int runAnsi(const QStringList &args);

enum ExitCode { Ok = 0, BadInput = 1, Usage = 2 };

// The board and its accounts, as "orlimctl board" reads them.
struct BoardTarget
{
    QString host;
    quint16 port = 3000;
    QString email;
    QString password;
    QString sudoPassword;
};
// "update <file.deb> [--verify-only]" and "auto-update [--manifest <url>]"; -1 on wrong usage.
int runBoardUpdate(const BoardTarget &target, const QString &command, QStringList args);
}
