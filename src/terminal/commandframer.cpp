#include "commandframer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUuid>

Q_LOGGING_CATEGORY(lcCommandFramer, "orlim.terminal.command", QtWarningMsg)

CommandFramer::CommandFramer(const QString &marker, const QString &sudoPassword)
    : m_marker(marker)
    , m_sudoPassword(sudoPassword)
{
}

QString CommandFramer::newMarker()
{
    return QStringLiteral("__CMD_%1__").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

QString CommandFramer::commandLine(const QString &command, const QString &marker)
{
    return QStringLiteral("%1; RET=$?; echo %2; echo $RET; unset RET\n").arg(command, marker);
}

QString CommandFramer::stripAnsi(const QString &text)
{
    static const QRegularExpression ansi(
        QStringLiteral("\\x1B\\[[0-?]*[ -/]*[@-~]|\\x1B\\][^\\x07]*(?:\\x07|\\x1B\\\\)|\\x1B[P\\^\\_].*?\\x1B\\\\"
                       "|\\x1B\\[\\?2004[hl]|\\x1B[\\x30-\\x4F\\x51-\\x57\\x59\\x5A\\x5C]|\\r"),
        QRegularExpression::DotMatchesEverythingOption);
    QString out = text;
    out.remove(ansi);
    return out.trimmed();
}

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
    if (data.isEmpty())
        return step;
    qsizetype from = 0;
    while (from <= data.size() && !step.finished) {
        const qsizetype newline = data.indexOf(QLatin1Char('\n'), from);
        const bool complete = newline >= 0;
        const QString piece = data.mid(from, complete ? newline - from : -1);
        if (!handlePiece(piece, complete, step))
            break;
        if (!complete)
            break;
        from = newline + 1;
        if (from == data.size())
            break;
    }
    return step;
}

// Returns false when the rest of the message is not to be looked at.
bool CommandFramer::handlePiece(const QString &piece, bool complete, Step &step)
{
    // The unfinished line is kept as received and stripped together with its continuation, so
    // that neither an escape sequence nor white space cut by the message boundary is lost.
    const QString raw = m_partialRaw + piece;
    m_partialRaw.clear();
    const QString line = stripAnsi(raw);

    static const QRegularExpression sudoPrompt(QStringLiteral("(sudo].*password)|(password.*sudo)"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (sudoPrompt.match(line).hasMatch()) {
        if (m_sudoPassword.isEmpty()) {
            qCDebug(lcCommandFramer) << "[sendCmd] sudo password requested but none provided – aborting command";
            m_error += QStringLiteral("sudo password prompt without password\n");
            step.finished = true;
            step.exitCode = -3;
            return false;
        }
        if (!m_sudoAnswered) {
            m_sudoAnswered = true;
            step.inputs << m_sudoPassword + QLatin1Char('\n');
        }
        return true;
    }
    if (line == QLatin1String("Sorry, try again.") && m_sudoAnswered) {
        qCDebug(lcCommandFramer) << "[sendCmd] sudo password requested not correct – aborting command";
        m_error += QStringLiteral("sudo password prompt with a bad password\n");
        step.finished = true;
        step.exitCode = -4;
        return false;
    }
    if (!complete) {
        // A line that never ends is taken whole once it is too long to wait for.
        if (raw.size() <= MaxLine) {
            m_partialRaw = raw;
            return false;
        }
    }
    if (line.contains(QLatin1String("RET=$?")) && line.contains(m_marker)) {
        m_output.clear();
        m_truncated = false;
        m_collecting = true;
        return true;
    }
    if (!line.contains(m_marker)) {
        if (!m_collecting) {
            bool ok = false;
            const int code = line.toInt(&ok, 10);
            if (ok) {
                step.finished = true;
                step.exitCode = code;
                return false;
            }
        } else if (!line.isEmpty() && line != QLatin1String("2004h") && line != QLatin1String("2004l")) {
            appendOutput(line + QLatin1Char('\n'));
        }
        return true;
    }
    // The marker line: what stands before the marker is output printed without a final newline.
    appendOutput(line.section(m_marker, 0, 0));
    m_collecting = false;
    return true;
}
