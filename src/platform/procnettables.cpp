/*
 * Parses /proc text through views. Lines are cut at newlines and split on blanks, and numeric
 * fields go through one bounded unsigned parser. Malformed input yields an empty list, zero, or an
 * invalid StatInfo rather than an error.
 */
#include "procnettables.h"

#include <QByteArray>

#include <limits>

namespace ProcNetTables {

namespace {
// Splits one line on blanks, keeping at most `maxFields` fields.
QList<QByteArrayView> fields(QByteArrayView line, int maxFields)
{
    QList<QByteArrayView> out;
    qsizetype i = 0;
    const qsizetype n = line.size();
    // Stops once maxFields are found, so the rest of a long line is never scanned. Only spaces and
    // tabs count as blanks.
    while (i < n && out.size() < maxFields) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const qsizetype start = i;
        while (i < n && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.append(line.sliced(start, i - start));
    }
    return out;
}

bool parseUnsigned(QByteArrayView text, int base, quint64 &value)
{
    // No 64-bit number in base 10 or 16 needs more than 20 characters, and the cap keeps the copy
    // small.
    if (text.isEmpty() || text.size() > 20)
        return false;
    bool ok = false;
    value = QByteArray(text.data(), text.size()).toULongLong(&ok, base);
    return ok;
}
} // namespace

QList<quint64> parseUdpSocketInodes(QByteArrayView table, quint16 port)
{
    QList<quint64> inodes;
    table = table.first(qMin(table.size(), kMaxTableBytes));
    qsizetype pos = 0;
    while (pos < table.size()) {
        qsizetype end = table.indexOf('\n', pos);
        if (end < 0)
            end = table.size();
        const QByteArrayView line = table.sliced(pos, end - pos);
        pos = end + 1;

        const auto f = fields(line, 10);
        // Data rows start with "<slot>:"; the header row starts with "sl".
        if (f.size() < 10 || !f[0].endsWith(':'))
            continue;
        // Field 1 is the local address as hex "ADDR:PORT": "00000000:0035" gives port 0x35 = 53.
        // Taking the last colon works for udp6 addresses too.
        const qsizetype colon = f[1].lastIndexOf(':');
        if (colon < 0)
            continue;
        quint64 localPort = 0;
        if (!parseUnsigned(f[1].sliced(colon + 1), 16, localPort) || localPort != port)
            continue;
        quint64 inode = 0;
        // Field 9 is the inode in decimal. Zero is left out, and a repeated inode is kept once.
        if (!parseUnsigned(f[9], 10, inode) || inode == 0 || inodes.contains(inode))
            continue;
        inodes.append(inode);
    }
    return inodes;
}

quint64 parseSocketLinkInode(QByteArrayView linkTarget)
{
    static constexpr QByteArrayView prefix("socket:[");
    if (!linkTarget.startsWith(prefix) || !linkTarget.endsWith(']'))
        return 0;
    // "socket:[12345]" gives 12345. "pipe:[7]" gives 0, and so does "socket:[]", because
    // parseUnsigned rejects empty text.
    const QByteArrayView digits = linkTarget.sliced(prefix.size(), linkTarget.size() - prefix.size() - 1);
    // Anything but plain decimal digits is turned away before the number conversion sees it.
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
    }
    quint64 inode = 0;
    return parseUnsigned(digits, 10, inode) ? inode : 0;
}

StatInfo parseStat(QByteArrayView stat)
{
    StatInfo info;
    stat = stat.first(qMin<qsizetype>(stat.size(), 4096));
    // The last ')' ends the command name, so "12 (a) b) S 1" reads state S and parent 1.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return info;
    const auto f = fields(stat.sliced(close + 1), 2);
    if (f.size() < 2 || f[0].size() != 1)
        return info;
    quint64 ppid = 0;
    // The state must be a single character, and parents above the 32-bit signed range are
    // rejected.
    if (!parseUnsigned(f[1], 10, ppid) || ppid > quint64(std::numeric_limits<qint32>::max()))
        return info;
    info.valid = true;
    info.state = f[0][0];
    info.ppid = qint64(ppid);
    return info;
}

QString parseComm(QByteArrayView comm)
{
    qsizetype end = comm.indexOf('\n');
    if (end < 0)
        end = comm.size();
    // Cut at the first newline, then to 64 bytes, before decoding.
    return QString::fromUtf8(comm.first(qMin<qsizetype>(end, 64))).trimmed();
}

} // namespace ProcNetTables
