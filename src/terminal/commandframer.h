#pragma once

#include <QString>
#include <QStringList>

// The line handling of one framed shell command, without sockets: the command is sent as
// "<command>; RET=$?; echo <marker>; echo $RET; unset RET", and the shell's messages are fed
// here one at a time. It collects the output between the echoed command line and the marker
// line, answers a sudo password prompt once, and finishes with the exit status line.
class CommandFramer
{
public:
    struct Step
    {
        QStringList inputs;     // to send to the shell, in order
        bool finished = false;
        int exitCode = 0;
    };

    // Limits that keep a runaway command from eating memory.
    static constexpr qsizetype MaxOutput = 32 * 1024 * 1024;
    static constexpr qsizetype MaxLine = 1024 * 1024;

    CommandFramer(const QString &marker, const QString &sudoPassword);

    static QString newMarker();
    static QString commandLine(const QString &command, const QString &marker);
    static QString stripAnsi(const QString &text);

    // One WebSocket text message (a JSON object). After a finished step, feed nothing more.
    Step handleMessage(const QString &message);
    // Ends the command from outside (a channel failure): the text is added to the error.
    void appendError(const QString &text) { m_error += text; }

    QString marker() const { return m_marker; }
    QString output() const { return m_output; }
    QString errorText() const { return m_error; }
    bool sudoAnswered() const { return m_sudoAnswered; }

private:
    bool handlePiece(const QString &piece, bool complete, Step &step);
    void appendOutput(const QString &text);

    QString m_marker;
    QString m_sudoPassword;
    QString m_output;
    QString m_error;
    QString m_partialRaw;   // the unfinished last line, as received (ANSI not yet stripped)
    bool m_sudoAnswered = false;
    bool m_collecting = false;
    bool m_truncated = false;
};
