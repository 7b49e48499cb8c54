/*
 * Turns streamed terminal output into displayable lines. takeLines joins the caller's pending text
 * with the new chunk, holds back an unfinished escape sequence or a trailing carriage return,
 * cleans the rest, splits it on newlines, keeps the last unfinished piece as the new pending text,
 * and drops the lines isNoiseLine rejects. The pending string, owned by the caller between calls,
 * is the only state.
 */
#include "logstreamfilter.h"

#include <QRegularExpression>

namespace LogStreamFilter {

QString clean(const QString &text)
{
    static const QRegularExpression osc(QStringLiteral("\\x1B\\][^\\x07]*(?:\\x07|\\x1B\\\\)"));
    static const QRegularExpression dcs(QStringLiteral("\\x1B[P\\^_].*?\\x1B\\\\"),
                                        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression csi(QStringLiteral("\\x1B\\[[0-?]*[ -/]*[@-~]"));
    QString s = text;
    s.remove(osc);
    s.remove(dcs);
    s.remove(csi);
    // Only CR LF pairs become LF; a lone carriage return stays in the text.
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return s;
}

bool isNoiseLine(const QString &command, const QString &line)
{
    const QString t = line.trimmed();
    if (t.isEmpty())
        return false;
    static const QRegularExpression prompt(QStringLiteral("^\\S+@\\S+:.+[#$]\\s*"));
    // Any line containing the command text counts as its echo, so real output that contains that
    // text is dropped as well.
    return t.contains(QLatin1String("Cannot open display"))
        || (!command.isEmpty() && t.contains(command))
        || t == QLatin1String("Sorry, try again.")
        || t.startsWith(QLatin1String("sudo:"))
        || prompt.match(t).hasMatch();
}

QStringList takeLines(QString &pending, const QString &chunk, const QString &command)
{
    // Cleaned after joining: a sequence or a "\r\n" cut between two chunks is still recognised.
    QString text = pending + chunk;
    pending.clear();
    // An escape sequence still open at the very end waits for its rest.
    const qsizetype esc = text.lastIndexOf(QChar(0x1b));
    QString held;
    // Only an ESC within the last 255 characters is looked at. If the text from it is not one
    // complete CSI, OSC or two-character sequence, it is held: a chunk ending in "\x1B[3" waits
    // for "1m" from the next chunk.
    if (esc >= 0 && text.size() - esc < 256) {
        static const QRegularExpression whole(QStringLiteral(
            "^(?:\\x1B\\[[0-?]*[ -/]*[@-~]|\\x1B\\][^\\x07]*(?:\\x07|\\x1B\\\\)|\\x1B[^\\[\\]P\\^_])"));
        if (!whole.match(QStringView(text).mid(esc)).hasMatch()) {
            held = text.mid(esc);
            text.truncate(esc);
        }
    }
    // A trailing CR is held so that a CR LF split between chunks still becomes one LF.
    if (text.endsWith(QLatin1Char('\r'))) {
        held.prepend(QLatin1Char('\r'));
        text.chop(1);
    }
    text = clean(text);
    QStringList pieces = text.split(QLatin1Char('\n'));
    pending = pieces.takeLast() + held;
    // A pending line longer than maxPending is emitted as if it were complete, and pending starts
    // empty again.
    if (pending.size() > maxPending) {
        pieces.append(pending);
        pending.clear();
    }
    QStringList lines;
    for (const QString &line : std::as_const(pieces)) {
        if (!isNoiseLine(command, line))
            lines.append(line);
    }
    return lines;
}

} // namespace LogStreamFilter
