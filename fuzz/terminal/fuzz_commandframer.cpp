// The framed-command line handling and the command text's escaping.
// First byte: bit 0, a sudo password is known; bit 1, check the escaping instead (below);
// bit 2, flood: the rest, without its line ends, is sent again and again up to 32 MiB.
// Framing: the rest is cut at 0x01 bytes into WebSocket messages; a piece starting with '{' goes
// in as a raw message, any other piece as the data of an "output" message. Whatever the shell
// prints, the password is typed only after this command's own prompt (its nonce), and the
// command ends only on its own marker, on its own prompt, or when the shell exits.
// Escaping: the rest (NUL bytes dropped) escaped for printf and run by bash prints exactly the
// rest; the input "sweep" checks 100,000 random texts that way.
#include "commandframer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const CommandFramer::Markers Markers{QStringLiteral("__BEGIN_f__"), QStringLiteral("__CMD_f__"),
                                     QStringLiteral("c0ffee00c0ffee00c0ffee00c0ffee00")};

// Runs bash -c <script> and returns its standard output.
QByteArray runBash(const QByteArray &script)
{
    int fds[2];
    if (pipe(fds) != 0)
        abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execlp("bash", "bash", "-c", script.constData(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    QByteArray out;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            out.append(buffer, n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

// Checks the texts in one bash run, each printed and followed by a NUL.
void checkEscaping(const QList<QByteArray> &texts)
{
    QByteArray script;
    for (const QByteArray &t : texts)
        script += "printf '" + CommandFramer::printfEscaped(t).toLatin1() + "'; printf '\\0';";
    QList<QByteArray> back = runBash(script).split('\0');
    back.removeLast();
    if (back != texts)
        abort();
}

void sweep()
{
    QRandomGenerator rng(100000);
    for (int batch = 0; batch < 200; ++batch) {
        QList<QByteArray> texts;
        for (int i = 0; i < 500; ++i) {
            QByteArray t;
            const int length = int(rng.bounded(64));
            for (int k = 0; k < length; ++k)
                t += char(1 + rng.bounded(255));
            texts << t;
        }
        checkEscaping(texts);
    }
}

QString outputMessage(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("output")},
                                                       {QStringLiteral("data"), text}})
                                 .toJson(QJsonDocument::Compact));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    if (mode & 2) {
        if (rest == "sweep")
            sweep();
        else
            checkEscaping({QByteArray(rest).replace('\0', QByteArray())});
        return 0;
    }

    CommandFramer framer(Markers, (mode & 1) ? QStringLiteral("pw") : QString());
    QString seen;          // every output text fed, for the checks
    bool exited = false;
    CommandFramer::Step step;
    const auto feed = [&](const QString &message, bool remember) {
        const QJsonObject o = QJsonDocument::fromJson(message.toUtf8()).object();
        if (remember && o.value(QStringLiteral("type")).toString() == QLatin1String("output"))
            seen += o.value(QStringLiteral("data")).toString();
        exited = exited || o.value(QStringLiteral("type")).toString() == QLatin1String("exit");
        const CommandFramer::Step s = framer.handleMessage(message);
        step.inputs += s.inputs;
        step.finished = s.finished;
        step.exitCode = s.exitCode;
        return s.finished;
    };
    if (mode & 4) {
        QString chunk = QString::fromUtf8(QByteArray(rest).replace('\n', QByteArray()));
        if (chunk.isEmpty())
            chunk = QStringLiteral("x");
        while (chunk.size() < 64 * 1024)
            chunk += chunk;
        // What the checks below look for could only stand in one chunk or across two.
        seen = chunk + chunk;
        for (qsizetype total = 0; total < 32 * 1024 * 1024 && !step.finished; total += chunk.size())
            feed(outputMessage(chunk), false);
    } else {
        for (const QByteArray &piece : rest.split('\x01')) {
            const QString text = QString::fromUtf8(piece);
            if (feed(piece.startsWith('{') ? text : outputMessage(text), true))
                break;
        }
    }
    // Only this command's nonce can make the password go out or end the command at a prompt,
    // and only its marker (or the shell leaving) ends it otherwise.
    const QString shown = CommandFramer::stripEscapes(seen);
    const bool nonce = shown.contains(Markers.nonce);
    if (!step.inputs.isEmpty() && !nonce)
        abort();
    if (step.finished && !exited && !nonce && !shown.contains(Markers.end))
        abort();
    if (step.inputs.size() > 1)
        abort();
    // The one-pass stripping removes exactly what the expression matches.
    const QString sample = QString::fromUtf8(rest.left(1024));
    if (CommandFramer::stripEscapes(sample) != QString(sample).remove(CommandFramer::escapeExpression()))
        abort();
    return 0;
}
