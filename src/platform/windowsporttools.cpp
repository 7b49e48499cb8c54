/*
 * Builds the command lines for netstat, tasklist and taskkill and reads their text output with
 * regular expressions; nothing is run here.
 */
#include "windowsporttools.h"

#include <QRegularExpression>

namespace WindowsPortTools {

QString systemToolPath(const QString &name, const QString &systemRoot)
{
    // Backslashes become slashes and trailing ones are dropped, so "C:\\Windows\\" gives
    // "C:/Windows/System32/netstat.exe". A blank root falls back to the bare name.
    QString root = systemRoot.trimmed();
    root.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    if (root.isEmpty())
        return name;
    return root + QStringLiteral("/System32/") + name + QStringLiteral(".exe");
}

QStringList netstatArguments()
{
    return {QStringLiteral("-ano"), QStringLiteral("-p"), QStringLiteral("udp")};
}

QStringList tasklistArguments(qint64 pid)
{
    // Filters on one id, prints CSV and omits the header, so the first output line is that
    // process's record.
    return {QStringLiteral("/FI"), QStringLiteral("PID eq %1").arg(pid), QStringLiteral("/FO"),
            QStringLiteral("CSV"), QStringLiteral("/NH")};
}

QStringList taskkillArguments(qint64 pid)
{
    // /T takes the child processes along with the target, and /F forces the end.
    return {QStringLiteral("/PID"), QString::number(pid), QStringLiteral("/T"), QStringLiteral("/F")};
}

QList<qint64> parseNetstatUdpPids(const QString &output, quint16 port)
{
    // Each whole line must be "UDP", local address, foreign address, then the id. UDP rows have no
    // state column, so TCP and header lines do not match.
    static const QRegularExpression lineRe(QStringLiteral("^\\s*UDP\\s+(\\S+)\\s+\\S+\\s+(\\d+)\\s*$"),
                                           QRegularExpression::MultilineOption);
    // The port is the digits after the last colon, which also works for bracketed IPv6 addresses
    // such as "[::]:5353".
    static const QRegularExpression portRe(QStringLiteral(":(\\d+)$"));
    QList<qint64> pids;
    auto it = lineRe.globalMatch(output);
    while (it.hasNext()) {
        const auto m = it.next();
        const auto pm = portRe.match(m.capturedView(1));
        if (!pm.hasMatch())
            continue;
        bool portOk = false;
        const uint localPort = pm.capturedView(1).toUInt(&portOk);
        if (!portOk || localPort != port)
            continue;
        bool pidOk = false;
        const qint64 pid = m.capturedView(2).toLongLong(&pidOk);
        if (!pidOk || pid < 0 || pids.contains(pid))
            continue;
        pids.append(pid);
    }
    return pids;
}

QString parseTasklistImageName(const QString &output)
{
    static const QRegularExpression lineSplit(QStringLiteral("[\\r\\n]+"));
    static const QRegularExpression quoted(QStringLiteral("^\"([^\"]*)\""));
    const QStringList lines = output.trimmed().split(lineSplit);
    const QString first = lines.isEmpty() ? QString() : lines.first();
    if (!first.startsWith(QLatin1Char('"')))
        return {};
    const auto m = quoted.match(first);
    // For "\"app.exe\",\"42\",..." the first quoted field, app.exe, is returned.
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace WindowsPortTools
