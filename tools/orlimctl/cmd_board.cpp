// orlimctl board: the board's HTTP API and shell from the command line, through the same
// client objects the plug-in uses (SystemControlClient, SystemCtl, MediaService).
#include "commands.h"

#include "apisession.h"
#include "boardcredentials.h"
#include "ipv4settings.h"
#include "mediaservice.h"
#include "networkmove.h"
#include "secretstore.h"
#include "systemcontrolclient.h"
#include "systemctl.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QTextStream>
#include <QTimer>

#include <functional>

namespace {
using namespace OrlimCtl;

constexpr int CannotRun = 255;          // exec: the command could not be run to its end
// The lower bound for the login wait. connectBoard raises it to the session's HTTP time-out plus 5
// s when that sum is larger.
constexpr int LoginTimeoutMs = 20000;

// Prints one compact JSON object per line on stdout. This is the result format of login, restart,
// net, media and `exec --json`.
void printJson(const QJsonObject &o)
{
    QTextStream(stdout) << QJsonDocument(o).toJson(QJsonDocument::Compact) << '\n';
}

void printError(const QString &text)
{
    QTextStream(stderr) << "orlimctl board: " << text << '\n';
}

// Prints the reason, then the full synopsis, on stderr and returns the Usage status. Callers
// return its value unchanged.
int usage(const QString &why)
{
    printError(why);
    QTextStream(stderr) << "usage: orlimctl board <host>[:<port>] [--email E] [--password P] [--sudo-password S] [--http-timeout <s>] <command>\n"
                           "  login\n"
                           "  exec [--json] [--timeout <ms>] <command>\n"
                           "  restart <service>\n"
                           "  net apply <connection> [--address A/N] [--gateway G] [--dns D]\n"
                           "  media ls [<path>] | get <path>... [--to <dir>] [--overwrite] | put <file>... [--to <dir>] | rm <path> | mv <old> <new>\n"
                           "  update <file.deb> [--verify-only] [--allow-downgrade]\n"
                           "  auto-update [--manifest <url>] [--allow-downgrade]\n";
    return Usage;
}

// Waits in an event loop until done() is called or the time runs out.
class Waiter
{
public:
    // Returns true at once if done() has already been called. Otherwise it runs the loop until
    // done() exits it with 0 or the single-shot timer exits it with 1. The timer's context is the
    // loop itself, so a pending time-out is dropped when the Waiter is destroyed.
    bool wait(int timeoutMs)
    {
        if (m_done)
            return true;
        QTimer::singleShot(timeoutMs, &m_loop, [this] { m_loop.exit(1); });
        return m_loop.exec() == 0;
    }
    // The flag lets a wait() that starts after the report still return true. This covers a signal
    // emitted before the loop begins.
    void done()
    {
        m_done = true;
        m_loop.exit(0);
    }

private:
    QEventLoop m_loop;
    bool m_done = false;
};

// The board to reach. The port defaults to the client's API port. The credentials start from the
// settings, and runBoard then overrides them with the command-line options.
struct Target
{
    QString host;
    quint16 port = SystemControlClient::DefaultApiPort;
    BoardCredentials credentials;
    int httpTimeoutMs = 0;   // 0: the setting's
};

bool parseHost(const QString &text, Target *t)
{
    QString host = text;
    QString port;
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        // Whatever follows ']' must be empty or start with ':'. So "[::1]:80" gives port 80, while
        // "[::1]x" is refused.
        port = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!port.isEmpty() && !port.startsWith(QLatin1Char(':')))
            return false;
        port = port.mid(1);
    } else if (host.count(QLatin1Char(':')) == 1) {
        port = host.section(QLatin1Char(':'), 1);
        host = host.section(QLatin1Char(':'), 0, 0);
    }
    // Turns away texts such as ":80" or "[]", which leave no host.
    if (host.isEmpty())
        return false;
    t->host = host;
    if (!port.isEmpty()) {
        bool ok = false;
        const uint p = port.toUInt(&ok);
        // The port must be a number from 1 to 65535. "0", "70000" and "abc" all fail here.
        if (!ok || p < 1 || p > 65535)
            return false;
        t->port = quint16(p);
    }
    return true;
}

// Logs in; returns an error text, empty on success.
QString connectBoard(SystemControlClient &client, const Target &t)
{
    // The port, credentials and HTTP time-out are all set before setCurrentBoardIp. That call is
    // the one after which the client reports ready or loginFailed.
    client.setApiPort(t.port);
    client.setCredentials({t.credentials.email, t.credentials.password});
    client.setHttpTimeoutMs(t.httpTimeoutMs);
    Waiter waiter;
    QString error;
    // Both handlers are connected before the login starts, so a report is not missed. Waiter's
    // flag also catches a report that arrives before wait() begins.
    QObject::connect(&client, &SystemControlClient::ready, &client, [&] { waiter.done(); });
    QObject::connect(&client, &SystemControlClient::loginFailed, &client, [&](const QString &message) {
        error = message;
        waiter.done();
    });
    client.setCurrentBoardIp(t.host);
    // The login request has its own time-out; this only guards against no report at all.
    const int waitMs = qMax(LoginTimeoutMs, (client.session() ? client.session()->httpTimeoutMs() : 0) + 5000);
    if (!waiter.wait(waitMs))
        return QStringLiteral("no answer from the board within %1 s").arg(waitMs / 1000);
    // An empty result means the client reported ready, with no loginFailed message.
    return error.isEmpty() ? QString() : QStringLiteral("login failed: ") + error;
}

// The outcome of one queued command. answered is set only when commandFinished arrives. Until then
// exitCode stays -1 and ok stays false.
struct Report
{
    bool answered = false;
    bool ok = false;
    QString output;
    QString error;
    int exitCode = -1;
};

// Queues one command through SystemCtl (or an applyIpv4/restart call) and waits for its report.
Report runOne(SystemControlClient &client, int timeoutMs, const std::function<void(SystemCtl &)> &queue)
{
    Report r;
    // Each call creates its own SystemCtl. The unique_ptr destroys it on return, which ends its
    // connection to this function's locals.
    std::unique_ptr<SystemCtl> ctl(client.createSystemCtl());
    if (!ctl) {
        r.error = QStringLiteral("no shell channel");
        return r;
    }
    Waiter waiter;
    QObject::connect(ctl.get(), &SystemCtl::commandFinished, ctl.get(),
                     [&](const QString &, bool ok, const QString &out, const QString &err, int code) {
                         // Only the first commandFinished counts. A later one cannot overwrite the
                         // report or call done() again.
                         if (r.answered)
                             return;
                         r = {true, ok, out, err, code};
                         waiter.done();
                     });
    // The command is queued only after the handler is connected, so even an immediate report is
    // caught.
    queue(*ctl);
    // The queue's own time-out answers first; this only guards against a report that never comes.
    if (!waiter.wait(timeoutMs + 10000) && !r.answered)
        r.error = QStringLiteral("no report from the command queue");
    return r;
}

int runExec(SystemControlClient &client, const Target &t, QStringList args)
{
    bool json = false;
    int timeoutMs = SystemCtl::DefaultTimeoutMs;
    // Options must come before the command. "--" ends them, so `exec -- --help` runs "--help" on
    // the board.
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString opt = args.takeFirst();
        if (opt == QLatin1String("--"))
            break;
        if (opt == QLatin1String("--json")) {
            json = true;
        } else if (opt == QLatin1String("--timeout") && !args.isEmpty()) {
            bool ok = false;
            timeoutMs = args.takeFirst().toInt(&ok);
            // Turns away non-numbers such as "abc", as well as "0" and negative values.
            if (!ok || timeoutMs <= 0)
                return usage(QStringLiteral("--timeout: expected a positive number of milliseconds"));
        } else {
            return usage(QStringLiteral("exec: unknown option %1").arg(opt));
        }
    }
    if (args.isEmpty())
        return usage(QStringLiteral("exec: no command"));
    // The words are joined with single spaces. For example, ["ls", "-l", "/tmp"] becomes "ls -l
    // /tmp", and any local quoting is lost.
    const QString command = args.join(QLatin1Char(' '));
    // The login happens only after the arguments are checked, so a usage error never contacts the
    // board.
    const QString error = connectBoard(client, t);
    if (!error.isEmpty()) {
        printError(error);
        return CannotRun;
    }
    const Report r = runOne(client, timeoutMs, [&](SystemCtl &ctl) { ctl.runCommand(command, t.credentials.sudoPassword, timeoutMs); });
    // With --json, an answered command prints its whole report and returns Ok, whatever the remote
    // exit code. A command with no report falls through to the plain path.
    if (json && r.answered) {
        printJson({{"output", r.output}, {"error", r.error}, {"exitCode", r.exitCode}});
        return Ok;
    }
    // In plain mode the output and error texts are relayed as they are, with no newline added.
    QTextStream(stdout) << r.output;
    QTextStream(stderr) << r.error;
    // No report, or a negative code, gives CannotRun. Other codes are capped at 255: 3 stays 3,
    // and 300 becomes 255.
    if (!r.answered || r.exitCode < 0)
        return CannotRun;
    return qMin(r.exitCode, 255);
}

// Prints ok, exitCode and error as one JSON object. The exit status is Ok when ok is true and
// BadInput otherwise.
int printOutcome(const Report &r)
{
    printJson({{"ok", r.ok}, {"exitCode", r.exitCode}, {"error", r.error}});
    return r.ok ? Ok : BadInput;
}

int runRestart(SystemControlClient &client, const Target &t, const QStringList &args)
{
    if (args.size() != 1)
        return usage(QStringLiteral("restart: expected one service name"));
    // Refused before anything is sent.
    const QString refused = SystemCtl::serviceNameError(args.first());
    // A refused name is reported in the same JSON form as a board failure, with exit code -1. The
    // board is not contacted.
    if (!refused.isEmpty())
        return printOutcome({true, false, QString(), refused, -1});
    const QString error = connectBoard(client, t);
    if (!error.isEmpty())
        return printOutcome({true, false, QString(), error, -1});
    return printOutcome(runOne(client, SystemCtl::DefaultTimeoutMs,
                               [&](SystemCtl &ctl) { ctl.restartService(args.first(), t.credentials.sudoPassword); }));
}

int runNet(SystemControlClient &client, const Target &t, QStringList args)
{
    // The size test runs before takeFirst, so "apply" and the connection name are both known to be
    // there.
    if (args.size() < 2 || args.takeFirst() != QLatin1String("apply"))
        return usage(QStringLiteral("net: expected apply <connection>"));
    const QString connection = args.takeFirst();
    QString address, gateway, dns;
    bool any = false;
    // Options come in pairs, and an option with no value after it is a usage error. An empty value
    // such as `--dns ""` still counts toward any.
    while (!args.isEmpty()) {
        const QString opt = args.takeFirst();
        if (args.isEmpty())
            return usage(QStringLiteral("net apply: %1 needs a value").arg(opt));
        const QString value = args.takeFirst();
        if (opt == QLatin1String("--address"))
            address = value;
        else if (opt == QLatin1String("--gateway"))
            gateway = value;
        else if (opt == QLatin1String("--dns"))
            dns = value;
        else
            return usage(QStringLiteral("net apply: unknown option %1").arg(opt));
        any = true;
    }
    if (!any)
        return usage(QStringLiteral("net apply: give at least one of --address, --gateway, --dns"));
    // Checked before anything is sent.
    const QString refused = Ipv4Settings::controlCharacterError(connection, address, gateway, dns);
    if (!refused.isEmpty())
        return printOutcome({true, false, QString(), refused, -1});
    const Ipv4Settings::Command built = Ipv4Settings::applyCommand(connection, address, gateway, dns);
    // Errors from building the command locally are printed as plain text, not as outcome JSON,
    // with BadInput.
    if (!built.error.isEmpty()) {
        printError(built.error);
        return BadInput;
    }
    // Catches the case where every given value was empty, so the built command has nothing in it.
    if (built.command.isEmpty())
        return usage(QStringLiteral("net apply: give at least one non-empty value"));
    const QString error = connectBoard(client, t);
    if (!error.isEmpty())
        return printOutcome({true, false, QString(), error, -1});
    // Made with a revert scheduled on the board; when the address moves (or the channel drops)
    // the board is reached again where it now answers, and the revert cancelled from there.
    std::unique_ptr<SystemCtl> ctl(client.createSystemCtl());
    if (!ctl)
        return printOutcome({true, false, QString(), QStringLiteral("no shell channel"), -1});
    NetworkMove::Request request;
    request.connection = connection;
    request.address = address;
    request.gateway = gateway;
    request.dns = dns;
    request.sudoPassword = t.credentials.sudoPassword;
    // The current address, port, credentials and HTTP time-out let NetworkMove log in again
    // wherever the board answers after the change.
    request.currentAddress = t.host;
    request.apiPort = t.port;
    request.credentials = {t.credentials.email, t.credentials.password};
    request.httpTimeoutMs = t.httpTimeoutMs;
    NetworkMove move(ctl.get(), request);
    Waiter waiter;
    bool ok = false;
    QString where;
    QString message;
    QObject::connect(&move, &NetworkMove::finished, &move, [&](bool done, const QString &address, const QString &text) {
        ok = done;
        where = address;
        message = text;
        waiter.done();
    });
    move.start();
    // The result of wait is not used. If finished never arrives, ok stays false and the message
    // stays empty. The bound is the apply time-out, plus the follow time-out, plus 30 s.
    waiter.wait(NetworkMove::ApplyTimeoutMs + NetworkMove::FollowTimeoutMs + 30000);
    // On failure, exitCode comes from the apply step of the move. On success it is 0.
    QJsonObject outcome{{"ok", ok}, {"exitCode", ok ? 0 : move.applyExitCode()}, {"error", message}};
    // The "address" field appears only when the board ended up at an address other than the one
    // given.
    if (ok && where != t.host)
        outcome.insert(QStringLiteral("address"), where);
    printJson(outcome);
    return ok ? Ok : BadInput;
}

// Takes "--to <dir>" out of the arguments.
QString takeTo(QStringList &args, bool *bad)
{
    QString to;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] != QLatin1String("--to"))
            continue;
        if (i + 1 >= args.size()) {
            *bad = true;
            return QString();
        }
        to = args[i + 1];
        args.remove(i, 2);
        // After the pair is removed, the element that now sits at i has not been checked yet. This
        // step makes the loop look at it.
        --i;
    }
    return to;
}

// The local file name for a download: the name the board suggests, without any folder part.
QString localName(const QString &suggested, const QString &remote)
{
    for (const QString &candidate : {suggested, remote}) {
        const QString name = QFileInfo(QString(candidate).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
        if (!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String(".."))
            return name;
    }
    return QStringLiteral("download");
}

// Downloads the paths one after another. The first failure stops the loop with BadInput, and files
// already saved stay in place. Each body goes into "<name>.part" and is renamed to its final name
// only when complete.
int mediaGet(MediaService &media, const QStringList &paths, const QString &toDir, bool overwrite)
{
    const QDir dir(toDir.isEmpty() ? QDir::currentPath() : toDir);
    if (!dir.exists()) {
        printError(QStringLiteral("no such folder: %1").arg(dir.path()));
        return BadInput;
    }
    for (const QString &remote : paths) {
        QNetworkReply *reply = media.download({remote});
        reply->setProperty(MediaService::ExternalConsumerProperty, true);
        // Bounded buffering: the body flows to disk as it arrives.
        reply->setReadBufferSize(1 << 20);
        QFile part;
        QString finalPath;
        qint64 bytes = 0;
        QString error;
        // The local file is opened on the first call. Its name comes from a `filename=` in
        // Content-Disposition, with quotes removed and spaces trimmed: `attachment; filename="a
        // b.mp4"` gives "a b.mp4". Otherwise it comes from the remote path.
        auto drain = [&] {
            if (reply->error() != QNetworkReply::NoError)
                return;
            if (!part.isOpen()) {
                const QString name = localName(
                    QString::fromUtf8(reply->rawHeader("Content-Disposition")).contains(QLatin1String("filename="))
                        ? QString::fromUtf8(reply->rawHeader("Content-Disposition")).section(QLatin1String("filename="), 1).remove(QLatin1Char('"')).trimmed()
                        : QString(),
                    remote);
                finalPath = dir.filePath(name);
                // A local file of the same name is kept unless asked otherwise.
                if (!overwrite && QFileInfo::exists(finalPath)) {
                    error = QStringLiteral("%1 exists (use --overwrite)").arg(finalPath);
                    reply->abort();
                    return;
                }
                // Writing to ".part" keeps an incomplete download from ever taking the final name.
                // Truncate replaces any earlier ".part" file left under that name.
                part.setFileName(finalPath + QStringLiteral(".part"));
                if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    error = QStringLiteral("cannot write %1: %2").arg(part.fileName(), part.errorString());
                    reply->abort();
                    return;
                }
            }
            // Empties the read buffer in pieces of up to 256 KiB. A short write aborts the reply,
            // which in turn makes finished arrive.
            while (reply->bytesAvailable() > 0) {
                const QByteArray chunk = reply->read(256 * 1024);
                if (part.write(chunk) != chunk.size()) {
                    error = QStringLiteral("cannot write %1: %2").arg(part.fileName(), part.errorString());
                    reply->abort();
                    return;
                }
                bytes += chunk.size();
            }
        };
        Waiter waiter;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
        // finished drains any tail still buffered before waking the waiter, so the last bytes are
        // written.
        QObject::connect(reply, &QNetworkReply::finished, reply, [&] {
            drain();
            waiter.done();
        });
        // The result of wait is not used. After the one-day bound, the reply's error state and the
        // error text decide the outcome.
        waiter.wait(24 * 3600 * 1000);
        // An error set by drain, such as an existing file or a failed write, has priority over the
        // reply's own error, which is often just the abort.
        if (error.isEmpty() && reply->error() != QNetworkReply::NoError)
            error = ApiSession::errorText(reply);
        if (!error.isEmpty()) {
            // Deletes the partial ".part" file, so a failed download leaves nothing behind.
            if (part.isOpen())
                part.remove();
            printError(QStringLiteral("%1: %2").arg(remote, error));
            return BadInput;
        }
        if (!part.isOpen()) {   // an empty body: no readyRead came
            // Calling drain again opens the ".part" file when no file was opened before. An empty
            // body then still ends as a zero-byte file after the rename.
            drain();
            if (!error.isEmpty()) {
                printError(QStringLiteral("%1: %2").arg(remote, error));
                return BadInput;
            }
        }
        part.close();
        // QFile::rename does not replace an existing target. The old file is removed first; either
        // it is absent or --overwrite allowed replacing it.
        QFile::remove(finalPath);
        if (!part.rename(finalPath)) {
            printError(QStringLiteral("cannot write %1").arg(finalPath));
            return BadInput;
        }
        // The byte count is passed as a double, because JSON numbers are doubles.
        printJson({{"remote", remote}, {"file", QFileInfo(finalPath).absoluteFilePath()}, {"bytes", double(bytes)}});
    }
    return Ok;
}

int runMedia(SystemControlClient &client, const Target &t, QStringList args)
{
    if (args.isEmpty())
        return usage(QStringLiteral("media: expected ls, get, put, rm or mv"));
    const QString verb = args.takeFirst();
    bool bad = false;
    // "--to" is taken out for every verb. "--overwrite" is removed only for get; for other verbs
    // it stays and counts as an argument.
    const QString to = takeTo(args, &bad);
    if (bad)
        return usage(QStringLiteral("--to needs a folder"));
    const bool overwrite = verb == QLatin1String("get") && args.removeAll(QStringLiteral("--overwrite")) > 0;
    // Argument counts: ls takes at most one path, get and put need at least one, rm takes exactly
    // one, and mv takes exactly two.
    if ((verb == QLatin1String("ls") && args.size() > 1) || ((verb == QLatin1String("get") || verb == QLatin1String("put")) && args.isEmpty())
        || (verb == QLatin1String("rm") && args.size() != 1) || (verb == QLatin1String("mv") && args.size() != 2))
        return usage(QStringLiteral("media %1: wrong arguments").arg(verb));
    if (!QStringList{"ls", "get", "put", "rm", "mv"}.contains(verb))
        return usage(QStringLiteral("media: unknown command %1").arg(verb));
    if (verb == QLatin1String("put")) {
        // Local files are checked before the login, so an unreadable file or a refused name never
        // contacts the board.
        for (const QString &file : std::as_const(args)) {
            const QFileInfo info(file);
            if (!info.isFile() || !info.isReadable()) {
                printError(QStringLiteral("cannot read %1").arg(MediaService::printableName(file)));
                return BadInput;
            }
            const QString nameError = MediaService::uploadNameError(file);
            if (!nameError.isEmpty()) {
                printError(nameError);
                return BadInput;
            }
        }
    }
    const QString error = connectBoard(client, t);
    // Here a failed login returns BadInput, whereas exec uses CannotRun.
    if (!error.isEmpty()) {
        printError(error);
        return BadInput;
    }
    MediaService &media = *client.mediaService();
    if (verb == QLatin1String("get"))
        return mediaGet(media, args, to, overwrite);

    // ls, put, rm and mv share one waiter. Whichever completion or error signal comes first ends
    // the wait.
    Waiter waiter;
    QString failure;
    int status = Ok;
    QObject::connect(&media, &MediaService::requestError, &media, [&](const QString &, const QString &message) {
        failure = message;
        waiter.done();
    });
    QObject::connect(&media, &MediaService::listReady, &media, [&](const QList<MediaService::Entry> &entries) {
        for (const MediaService::Entry &e : entries) {
            // Each entry is printed as its own JSON line. mtime is in seconds since the epoch, or
            // null when the board gave no valid time.
            printJson({{"name", e.name}, {"isDir", e.isDir}, {"size", double(e.size)},
                       {"mtime", e.mtime.isValid() ? QJsonValue(double(e.mtime.toSecsSinceEpoch())) : QJsonValue()},
                       {"thumbUrl", e.thumbUrl}});
        }
        waiter.done();
    });
    // Upload, delete and rename completion all print {"ok": true}. The bool argument of those
    // signals is ignored.
    auto okDone = [&](bool) {
        printJson({{"ok", true}});
        waiter.done();
    };
    QObject::connect(&media, &MediaService::uploadDone, &media, okDone);
    QObject::connect(&media, &MediaService::deleteDone, &media, okDone);
    QObject::connect(&media, &MediaService::renameDone, &media, okDone);
    if (verb == QLatin1String("ls"))
        media.list(args.value(0));
    else if (verb == QLatin1String("put"))
        media.upload(args, to);
    else if (verb == QLatin1String("rm"))
        media.remove(args.first());
    else
        media.rename(args[0], args[1]);
    if (!waiter.wait(24 * 3600 * 1000))
        failure = QStringLiteral("no answer");
    if (!failure.isEmpty()) {
        printError(failure);
        status = BadInput;
    }
    return status;
}
} // namespace

int OrlimCtl::runBoard(const QStringList &arguments)
{
    // The command-line tool keeps the session token in memory only, and its log quiet.
    SecretStore::setServiceEnabled(false);
    // The rule turns off the info level of every logging category whose name starts with "orlim.".
    QLoggingCategory::setFilterRules(QStringLiteral("orlim.*.info=false"));

    QStringList args = arguments;
    if (args.isEmpty())
        return usage(QStringLiteral("no board address"));
    Target target;
    if (!parseHost(args.takeFirst(), &target))
        return usage(QStringLiteral("bad board address (expected <host>[:<port>])"));
    // Options are applied after the settings are read, so a value given on the command line
    // overrides the stored one.
    target.credentials = BoardCredentials::fromSettings();
    // Global options come between the address and the command, each as a "--name value" pair.
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString opt = args.takeFirst();
        if (args.isEmpty())
            return usage(QStringLiteral("%1 needs a value").arg(opt));
        const QString value = args.takeFirst();
        if (opt == QLatin1String("--email"))
            target.credentials.email = value;
        else if (opt == QLatin1String("--password"))
            target.credentials.password = value;
        else if (opt == QLatin1String("--sudo-password"))
            target.credentials.sudoPassword = value;
        else if (opt == QLatin1String("--http-timeout")) {
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            // The !(seconds > 0) form also turns away NaN. Values above one day are refused.
            if (!ok || !(seconds > 0) || seconds > 24 * 3600)
                return usage(QStringLiteral("--http-timeout: expected a positive number of seconds"));
            // Seconds become milliseconds: 0.5 gives 500. A tiny value such as 0.0001 gives
            // int(0.1) = 0, which qMax raises to 1 ms.
            target.httpTimeoutMs = qMax(1, int(seconds * 1000));
        } else
            return usage(QStringLiteral("unknown option %1").arg(opt));
    }
    if (args.isEmpty())
        return usage(QStringLiteral("no command"));
    const QString command = args.takeFirst();
    SystemControlClient client;
    if (command == QLatin1String("login")) {
        if (!args.isEmpty())
            return usage(QStringLiteral("login takes no arguments"));
        const QString error = connectBoard(client, target);
        if (!error.isEmpty()) {
            printError(error);
            return BadInput;
        }
        // The role is read from the user object of the session that the login opened.
        printJson({{"ok", true}, {"role", client.session()->user().value(QStringLiteral("role")).toString()}});
        return Ok;
    }
    if (command == QLatin1String("exec"))
        return runExec(client, target, args);
    if (command == QLatin1String("restart"))
        return runRestart(client, target, args);
    if (command == QLatin1String("net"))
        return runNet(client, target, args);
    if (command == QLatin1String("media"))
        return runMedia(client, target, args);
    if (command == QLatin1String("update") || command == QLatin1String("auto-update")) {
        // update and auto-update get a plain BoardTarget without the HTTP time-out. runBoardUpdate
        // logs in with its own SystemControlClient.
        const BoardTarget board{target.host, target.port, target.credentials.email, target.credentials.password,
                                target.credentials.sudoPassword};
        const int status = runBoardUpdate(board, command, args);
        // A negative status from runBoardUpdate means its arguments were bad, and it is shown as a
        // usage error.
        return status < 0 ? usage(QStringLiteral("%1: bad arguments").arg(command)) : status;
    }
    return usage(QStringLiteral("unknown command %1").arg(command));
}
