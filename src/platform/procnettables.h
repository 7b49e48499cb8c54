#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

// Parsing of the Linux kernel's process and socket tables under /proc. Every function takes
// bounded text, trusts no field and gives an empty / invalid result on anything unexpected.
namespace ProcNetTables {

// Longest text read from one /proc file.
constexpr qsizetype kMaxTableBytes = 8 * 1024 * 1024;

// Socket inodes of the /proc/net/udp or /proc/net/udp6 rows whose local port is `port`,
// each once, zero inodes left out.
QList<quint64> parseUdpSocketInodes(QByteArrayView table, quint16 port);

// The inode of an fd symlink target "socket:[N]"; 0 for anything else.
quint64 parseSocketLinkInode(QByteArrayView linkTarget);

// Parent process id and state letter from /proc/<pid>/stat ("pid (comm) S ppid ...").
// The command name may hold spaces and parentheses: the fields start after the last ')'.
struct StatInfo
{
    bool valid = false;
    char state = 0;
    qint64 ppid = -1;
};
StatInfo parseStat(QByteArrayView stat);

// Image name from /proc/<pid>/comm: first line, trimmed, at most 64 characters.
QString parseComm(QByteArrayView comm);

} // namespace ProcNetTables
