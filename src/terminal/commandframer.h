#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The line handling of one framed shell command, without sockets. The command text is sent
// octal-escaped, so that no byte of it reaches the shell's line editor or history expansion:
//   export SUDO_PROMPT=<prompt>; echo <begin>; eval "$(printf '<text>')"; RET=$?; echo <end>; echo $RET; unset RET
// (builtins only: a board may lack base64; the same form on every board and in the simulator).
// The shell's messages are fed here one at a time. Output is collected from the line the shell
// prints for <begin> (never from the echoed input) up to the <end> line; the next integer line
// is the exit status. The sudo password is typed only when the output stops on this command's
// own prompt, which holds a random nonce no other output can know.
class CommandFramer
{
public:
    struct Markers
    {
        QString begin;   // "__BEGIN_<uuid>__"
        QString end;     // "__CMD_<uuid>__"
        QString nonce;   // random hex, part of this command's sudo prompt
    };

    struct Step
    {
        QStringList inputs;     // to send to the shell, in order
        bool finished = false;
        int exitCode = 0;
        bool moreAfter = false; // the finishing message held more output after the finishing line
    };

    // Limits that keep a runaway command from eating memory.
    static constexpr qsizetype MaxOutput = 32 * 1024 * 1024;
    static constexpr qsizetype MaxLine = 1024 * 1024;

    CommandFramer(const Markers &markers, const QString &sudoPassword);

    static Markers newMarkers();
    static QString newMarker();
    // The line sent to the shell for a command, ending in "\n".
    static QString commandLine(const QString &command, const Markers &markers);
    // Every byte outside [A-Za-z0-9 _./=:,+-] written as \ooo (and a leading '-'), for a
    // single-quoted printf format.
    static QString printfEscaped(const QByteArray &bytes);
    // The prompt sudo shows for this command (SUDO_PROMPT).
    static QString sudoPrompt(const QString &nonce);
    static QString stripAnsi(const QString &text);
    // The escape sequences and carriage returns removed, white space kept: what matches
    // escapeExpression(), removed in linear time.
    static QString stripEscapes(const QString &text);
    static QRegularExpression escapeExpression();

    // One WebSocket text message (a JSON object). After a finished step, feed nothing more.
    Step handleMessage(const QString &message);
    // Ends the command from outside (a channel failure): the text is added to the error.
    void appendError(const QString &text) { m_error += text; }

    QString marker() const { return m_markers.end; }
    Markers markers() const { return m_markers; }
    QString output() const { return m_output; }
    QString errorText() const { return m_error; }
    bool sudoAnswered() const { return m_sudoAnswered; }
    bool started() const { return m_phase != Phase::BeforeBegin; }

private:
    enum class Phase { BeforeBegin, Collecting, AfterEnd };

    bool handlePiece(const QString &piece, bool complete, Step &step);
    bool checkPrompt(const QString &raw, Step &step);
    void appendOutput(const QString &text);

    Markers m_markers;
    QString m_prompt;
    QString m_sudoPassword;
    QString m_output;
    QString m_error;
    QString m_partialRaw;   // the unfinished last line, as received (ANSI not yet stripped)
    qsizetype m_promptSeenAt = -1;   // length of the unfinished line when the prompt was last seen at its end
    Phase m_phase = Phase::BeforeBegin;
    bool m_sudoAnswered = false;
    bool m_truncated = false;
};
