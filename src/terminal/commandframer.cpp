#include "commandframer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

Q_LOGGING_CATEGORY(lcCommandFramer, "orlim.terminal.command", QtWarningMsg)

CommandFramer::CommandFramer(const Markers &markers, const QString &sudoPassword)
    : m_markers(markers)
    , m_prompt(sudoPrompt(markers.nonce))
    , m_sudoPassword(sudoPassword)
{
}

CommandFramer::Markers CommandFramer::newMarkers()
{
    QString nonce;
    for (int i = 0; i < 4; ++i)
        nonce += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    return {QStringLiteral("__BEGIN_%1__").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)), newMarker(), nonce};
}

QString CommandFramer::newMarker()
{
    return QStringLiteral("__CMD_%1__").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

QString CommandFramer::sudoPrompt(const QString &nonce)
{
    return QStringLiteral("[sudo] password %1: ").arg(nonce);
}

QString CommandFramer::printfEscaped(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size() * 2);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes.at(i));
        // A leading '-' would make printf take the text for an option ("-v name" assigns).
        const bool plain = (c == '-' && i == 0) ? false : (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_'
                           || c == '.' || c == '/' || c == '=' || c == ':' || c == ',' || c == '+' || c == '-';
        if (plain) {
            out += QLatin1Char(char(c));
        } else {
            out += QLatin1Char('\\');
            out += QLatin1Char(char('0' + (c >> 6)));
            out += QLatin1Char(char('0' + ((c >> 3) & 7)));
            out += QLatin1Char(char('0' + (c & 7)));
        }
    }
    return out;
}

QString CommandFramer::commandLine(const QString &command, const Markers &markers)
{
    // The nonce is cut in two by an empty quoted string, so that the echo of this line never
    // holds the prompt sudo will print.
    const qsizetype half = markers.nonce.size() / 2;
    const QString prompt = QStringLiteral("'[sudo] password %1''%2: '").arg(markers.nonce.left(half), markers.nonce.mid(half));
    return QStringLiteral("export SUDO_PROMPT=%1; echo %2; eval \"$(printf '%3')\"; RET=$?; echo %4; echo $RET; unset RET\n")
        .arg(prompt, markers.begin, printfEscaped(command.toUtf8()), markers.end);
}

QString CommandFramer::stripAnsi(const QString &text)
{
    return stripEscapes(text).trimmed();
}

QRegularExpression CommandFramer::escapeExpression()
{
    return QRegularExpression(
        QStringLiteral("\\x1B\\[[0-?]*[ -/]*[@-~]|\\x1B\\][^\\x07]*(?:\\x07|\\x1B\\\\)|\\x1B[P\\^\\_].*?\\x1B\\\\"
                       "|\\x1B\\[\\?2004[hl]|\\x1B[\\x30-\\x4F\\x51-\\x57\\x59\\x5A\\x5C]|\\r"),
        QRegularExpression::DotMatchesEverythingOption);
}

// Removes what escapeExpression() matches, in one pass: the expression itself looks for the
// end of every unterminated OSC or DCS sequence to the end of the text, which makes a long line
// full of them cost its length squared.
QString CommandFramer::stripEscapes(const QString &text)
{
    constexpr char16_t Esc = 0x1B;
    constexpr char16_t Bel = 0x07;
    const qsizetype n = text.size();
    const char16_t *t = reinterpret_cast<const char16_t *>(text.constData());
    // The string terminator ESC '\' last found, and the BEL next found, searched forward only.
    const qsizetype lastSt = text.lastIndexOf(QLatin1String("\x1b\\"));
    qsizetype nextBel = -2;   // -2: not searched yet
    qsizetype nextSt = -2;
    const auto findFrom = [&](qsizetype &cache, qsizetype from, auto matches) {
        if (cache == -1 || (cache >= from))
            return cache;
        for (qsizetype i = from; i < n; ++i) {
            if (matches(i))
                return cache = i;
        }
        return cache = -1;
    };
    QString out;
    out.reserve(n);
    qsizetype p = 0;
    while (p < n) {
        const char16_t c = t[p];
        if (c == u'\r') {
            ++p;
            continue;
        }
        if (c != Esc || p + 1 >= n) {
            out += QChar(c);
            ++p;
            continue;
        }
        const char16_t k = t[p + 1];
        qsizetype end = -1;   // one past the sequence
        if (k == u'[') {
            qsizetype i = p + 2;
            while (i < n && t[i] >= 0x30 && t[i] <= 0x3F)
                ++i;
            while (i < n && t[i] >= 0x20 && t[i] <= 0x2F)
                ++i;
            if (i < n && t[i] >= 0x40 && t[i] <= 0x7E)
                end = i + 1;
        } else if (k == u']') {
            const qsizetype bel = findFrom(nextBel, p + 2, [&](qsizetype i) { return t[i] == Bel; });
            if (bel >= 0)
                end = bel + 1;
            else if (lastSt >= p + 2)
                end = lastSt + 2;
        } else if (k == u'P' || k == u'^' || k == u'_') {
            const qsizetype st = findFrom(nextSt, p + 2, [&](qsizetype i) { return t[i] == Esc && i + 1 < n && t[i + 1] == u'\\'; });
            if (st >= 0)
                end = st + 2;
        } else if ((k >= 0x30 && k <= 0x4F) || (k >= 0x51 && k <= 0x57) || k == 0x59 || k == 0x5A || k == 0x5C) {
            end = p + 2;
        }
        if (end < 0) {
            out += QChar(c);
            ++p;
        } else {
            p = end;
        }
    }
    return out;
}

namespace {
// Escape sequences already stripped: the end of the line trimmed, not its start.
QString keepIndent(QString line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    line.truncate(end);
    return line;
}
} // namespace

void CommandFramer::appendOutput(const QString &text)
{
    if (m_truncated)
        return;
    if (m_output.size() + text.size() > MaxOutput) {
        m_truncated = true;
        m_error += QStringLiteral("output truncated\n");
        return;
    }
    m_output += text;
}

CommandFramer::Step CommandFramer::handleMessage(const QString &message)
{
    Step step;
    const QJsonObject o = QJsonDocument::fromJson(message.toUtf8()).object();
    const QString type = o.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("error")) {
        m_error += stripAnsi(o.value(QStringLiteral("data")).toString()) + QLatin1Char('\n');
        return step;
    }
    if (type == QLatin1String("exit")) {
        const QJsonValue code = o.value(QStringLiteral("code"));
        step.finished = true;
        step.exitCode = code.isDouble() ? code.toInt() : -1;
        return step;
    }
    if (type != QLatin1String("output"))
        return step;
    const QString data = o.value(QStringLiteral("data")).toString();
    qsizetype from = 0;
    while (from < data.size()) {
        const qsizetype newline = data.indexOf(QLatin1Char('\n'), from);
        const bool complete = newline >= 0;
        const QString piece = data.mid(from, complete ? newline - from : -1);
        const bool goOn = handlePiece(piece, complete, step);
        from = complete ? newline + 1 : data.size();
        if (step.finished) {
            step.moreAfter = from < data.size();
            break;
        }
        if (!goOn)
            break;
    }
    return step;
}

// The password goes to sudo only when the unfinished line ends with this command's own prompt:
// sudo then waits for it with echo off. The same prompt again means the password was refused.
bool CommandFramer::checkPrompt(const QString &raw, Step &step)
{
    if (m_phase != Phase::Collecting)
        return true;
    // Only the end of the line matters; a bounded tail keeps a line that never ends cheap.
    const QString tail = stripEscapes(raw.right(m_prompt.size() + 512));
    if (!tail.endsWith(m_prompt) || raw.size() == m_promptSeenAt)
        return true;
    m_promptSeenAt = raw.size();
    if (m_sudoPassword.isEmpty()) {
        qCDebug(lcCommandFramer) << "[sendCmd] sudo password requested but none provided – aborting command";
        m_error += QStringLiteral("sudo password prompt without password\n");
        step.finished = true;
        step.exitCode = -3;
        return false;
    }
    if (m_sudoAnswered) {
        qCDebug(lcCommandFramer) << "[sendCmd] sudo password requested not correct – aborting command";
        m_error += QStringLiteral("sudo password prompt with a bad password\n");
        step.finished = true;
        step.exitCode = -4;
        return false;
    }
    m_sudoAnswered = true;
    step.inputs << m_sudoPassword + QLatin1Char('\n');
    return true;
}

// Returns false when the rest of the message is not to be looked at.
bool CommandFramer::handlePiece(const QString &piece, bool complete, Step &step)
{
    // The unfinished line is kept as received and stripped together with its continuation, so
    // that neither an escape sequence nor white space cut by the message boundary is lost.
    const QString raw = m_partialRaw + piece;
    m_partialRaw.clear();
    if (!complete) {
        if (!checkPrompt(raw, step))
            return false;
        // A line that never ends is taken whole once it is too long to wait for.
        if (raw.size() <= MaxLine) {
            m_partialRaw = raw;
            return false;
        }
    }
    m_promptSeenAt = -1;
    const QString line = stripAnsi(raw);
    switch (m_phase) {
    case Phase::BeforeBegin:
        // The echo of the command line holds the begin marker too, never alone on its line.
        if (line == m_markers.begin)
            m_phase = Phase::Collecting;
        return true;
    case Phase::Collecting: {
        // Collected output keeps its leading white space (only the line end is trimmed):
        // control files, for one, mark continuation lines by their indentation. This command's
        // own sudo prompt is the channel's, not output.
        QString shown = stripEscapes(raw);
        shown.remove(m_prompt);
        const QString kept = keepIndent(shown);
        if (kept.contains(m_markers.end)) {
            // What stands before the marker is output printed without a final newline.
            appendOutput(kept.section(m_markers.end, 0, 0));
            m_phase = Phase::AfterEnd;
            return true;
        }
        const QString bare = kept.trimmed();
        if (!bare.isEmpty() && bare != QLatin1String("2004h") && bare != QLatin1String("2004l"))
            appendOutput(kept + QLatin1Char('\n'));
        return true;
    }
    case Phase::AfterEnd: {
        bool ok = false;
        const int code = line.toInt(&ok, 10);
        if (ok) {
            step.finished = true;
            step.exitCode = code;
            return false;
        }
        return true;
    }
    }
    return true;
}
