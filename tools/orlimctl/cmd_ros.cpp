// orlimctl ros <host>[:<port>] <command> ...   (port 5010 by default)
//   nodes [--filter <file>] [--timeout <ms>]
//   params [--node <name>] [--filter <file>] [--timeout <ms>]
//   set <full name>=<JSON value> ... [--timeout <ms>]
//   services [<glob>] [--include <glob>]... [--exclude <glob>]...
//   call <service> <JSON args> [--timeout <ms>] [--defaults]
// One JSON object per output line; exit status 0 on success, 1 with the error on standard error.
// --timeout bounds each call (default 10000 ms): params prints what the nodes that answered
// hold and names each silent node on standard error.
#include "commands.h"

#include "rosbridgeclient.h"
#include "rosparamcatalogue.h"
#include "rosparamvalue.h"
#include "rosservicecatalogue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Bounds only the wait for the first rosbridge connection in waitConnected; --timeout does not
// change it.
constexpr int ConnectTimeoutMs = 5000;
// Bounds whole scans, which are made of many calls. It also replaces a --timeout of 0, which
// parseOptions accepts, so that such a wait lasts two minutes instead of ending at once.
constexpr int ScanTimeoutMs = 120000;

const char usage[] = "usage: orlimctl ros <host>[:<port>] nodes [--filter <file>] [--timeout <ms>]\n"
                     "       orlimctl ros <host>[:<port>] params [--node <name>] [--filter <file>] [--timeout <ms>]\n"
                     "       orlimctl ros <host>[:<port>] set <full name>=<JSON value> ... [--timeout <ms>]\n"
                     "       orlimctl ros <host>[:<port>] services [<glob>] [--include <glob>]... [--exclude <glob>]...\n"
                     "       orlimctl ros <host>[:<port>] call <service> <JSON args> [--timeout <ms>] [--defaults]\n";

// Gives BadInput after writing the prefixed message, so every command can end with "return
// fail(...)" as its exit status.
int fail(const QString &error)
{
    QTextStream(stderr) << "orlimctl: " << error << '\n';
    return OrlimCtl::BadInput;
}

// Flushes after every record, so a program reading through a pipe sees each object as soon as it
// is printed and not only when the buffer fills.
void printLine(const QJsonObject &o)
{
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Runs the event loop until done() holds or the time is up; false on time-out.
bool runUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer poll;
    // Polls instead of waiting on a signal, so any condition over captured flags works. At 5 ms
    // per poll, a wait can run up to one poll past ms.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.elapsed() >= ms)
            loop.quit();
    });
    poll.start(5);
    // Checked once before exec, so a condition that already holds returns without entering the
    // loop.
    if (!done())
        loop.exec();
    // Returns the condition and not whether time ran out, so a condition met on the poll that
    // reaches the limit still counts as success.
    return done();
}

bool parseJson(const QString &text, QJsonValue *value)
{
    // Wrapped in an array so that scalars parse too.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text.toUtf8() + "]");
    // '42' becomes '[42]', one element, accepted. '1,2' becomes '[1,2]' and an empty text becomes
    // '[]'; both fail the size check.
    if (!doc.isArray() || doc.array().size() != 1)
        return false;
    *value = doc.array().first();
    return true;
}

// Filled by parseOptions. Option words may appear anywhere among the host, the command and the
// positionals.
struct Options
{
    QUrl url;
    QString command;
    QStringList positional;
    QString filter;
    QString node;
    QStringList include;
    QStringList exclude;
    // Applies to each call. A value of 0 is allowed; the waits below then fall back to
    // ScanTimeoutMs.
    int timeoutMs = 10000;
    bool defaults = false;
};

bool parseTarget(const QString &target, QUrl *url)
{
    QString host = target;
    int port = 5010;
    const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
    // The last colon splits off a port only when no other colon comes before it. 'robot:9090'
    // gives host robot and port 9090; a bare IPv6 address such as 'fe80::1' stays whole as the
    // host and gets port 5010.
    if (colon > 0 && !target.left(colon).contains(QLatin1Char(':'))) {
        bool ok = false;
        port = target.mid(colon + 1).toInt(&ok);
        // A port that is not a number, or is outside 1..65535, rejects the whole target instead of
        // falling back to the default.
        if (!ok || port < 1 || port > 65535)
            return false;
        host = target.left(colon);
    }
    // Removes the brackets of an address such as '[::1]' before it is given to QUrl as a host.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        return false;
    url->setScheme(QStringLiteral("ws"));
    url->setHost(host);
    url->setPort(port);
    return url->isValid();
}

bool parseOptions(const QStringList &args, Options *o, QString *error)
{
    QStringList rest;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // Takes the next argument by advancing the loop index, so an option's value is never read
        // again as a positional. A value that itself starts with '--' is accepted as given.
        auto value = [&](QString *out) {
            if (i + 1 >= args.size()) {
                *error = a + QLatin1String(" needs a value");
                return false;
            }
            *out = args.at(++i);
            return true;
        };
        QString v;
        if (a == QLatin1String("--filter")) {
            if (!value(&o->filter))
                return false;
        } else if (a == QLatin1String("--node")) {
            if (!value(&o->node))
                return false;
        } else if (a == QLatin1String("--include") || a == QLatin1String("--exclude")) {
            if (!value(&v))
                return false;
            (a == QLatin1String("--include") ? o->include : o->exclude).append(v);
        } else if (a == QLatin1String("--timeout")) {
            bool ok = false;
            // Parses into timeoutMs and checks the result in one condition. On any failure,
            // including a missing value, this message replaces the 'needs a value' text set by
            // value().
            if (!value(&v) || (o->timeoutMs = v.toInt(&ok), !ok) || o->timeoutMs < 0) {
                *error = QStringLiteral("--timeout wants a number of milliseconds");
                return false;
            }
        } else if (a == QLatin1String("--defaults")) {
            o->defaults = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            *error = QStringLiteral("unknown option ") + a;
            return false;
        } else {
            rest.append(a);
        }
    }
    if (rest.size() < 2) {
        *error = QStringLiteral("missing host or command");
        return false;
    }
    if (!parseTarget(rest.first(), &o->url)) {
        *error = QStringLiteral("not a host[:port]: ") + rest.first();
        return false;
    }
    o->command = rest.at(1);
    o->positional = rest.mid(2);
    return true;
}

// Waits for the first connection of a client; the error text says why not.
bool waitConnected(RosBridgeClient *client, const QUrl &url, QString *error)
{
    QString lastError;
    // Keeps only the most recent error, which is added to the message if the connection is not up
    // within ConnectTimeoutMs.
    QObject::connect(client, &RosBridgeClient::errorOccurred, client, [&lastError](const QString &e) { lastError = e; });
    if (runUntil([client] { return client->isConnected(); }, ConnectTimeoutMs))
        return true;
    *error = QStringLiteral("rosbridge at %1 not reachable%2")
                 .arg(url.toString(), lastError.isEmpty() ? QString() : QLatin1String(": ") + lastError);
    return false;
}

// Turns a lost connection into an error for the waits that follow.
void watchConnection(RosBridgeClient *client, bool *lost)
{
    // Called only after the first connection is up, so the flag records a close during the work
    // that follows.
    QObject::connect(client, &RosBridgeClient::closed, client, [lost] { *lost = true; });
}

int runNodes(const Options &o)
{
    RosBridgeClient client;
    client.setFilterConfigFile(o.filter);
    client.setRosUrl(o.url);
    QString error;
    if (!waitConnected(&client, o.url, &error))
        return fail(error);
    bool lost = false;
    watchConnection(&client, &lost);
    bool answered = false;
    bool ok = false;
    QStringList nodes;
    client.listNodes([&](const QStringList &list, bool success) {
        answered = true;
        ok = success;
        nodes = list;
    });
    // A --timeout of 0 waits up to ScanTimeoutMs. The message is chosen in the order lost,
    // answered, then timed out; a 2500 ms time-out prints as 2.5 s.
    if (!runUntil([&] { return answered || lost; }, o.timeoutMs > 0 ? o.timeoutMs : ScanTimeoutMs) || !ok)
        return fail(lost       ? QStringLiteral("rosbridge connection lost")
                    : answered ? QStringLiteral("listing nodes failed")
                               : QStringLiteral("listing nodes failed: no answer within %1 s").arg(o.timeoutMs / 1000.0));
    for (const QString &n : std::as_const(nodes))
        printLine({{QStringLiteral("node"), n}});
    return OrlimCtl::Ok;
}

// Connects the catalogue and waits for the full scan its connection starts.
bool scanParameters(RosParamCatalogue &catalogue, const Options &o, QString *error)
{
    bool finished = false;
    bool ok = false;
    // Connected before the URL is set, so a scanFinished that comes with the connection is not
    // missed.
    QObject::connect(&catalogue, &RosParamCatalogue::scanFinished, &catalogue, [&](bool success) {
        finished = true;
        ok = success;
    });
    // Bounds each call of the scan. The scan as a whole is bounded by ScanTimeoutMs whatever
    // --timeout says.
    catalogue.setCallTimeout(o.timeoutMs);
    catalogue.setFilterConfigFile(o.filter);
    catalogue.setRosUrl(o.url);
    if (!waitConnected(catalogue.client(), o.url, error))
        return false;
    bool lost = false;
    watchConnection(catalogue.client(), &lost);
    if (!runUntil([&] { return finished || lost; }, ScanTimeoutMs) || !ok) {
        *error = lost ? QStringLiteral("rosbridge connection lost")
                      : finished ? QStringLiteral("listing nodes failed") : QStringLiteral("parameter scan timed out");
        return false;
    }
    return true;
}

QJsonValue jsonOf(const QVariant &v)
{
    // An invalid variant, a parameter with no value, is printed as JSON null.
    return v.isValid() ? QJsonValue::fromVariant(v) : QJsonValue();
}

int runParams(const Options &o)
{
    RosParamCatalogue catalogue;
    QString error;
    if (!scanParameters(catalogue, o, &error))
        return fail(error);
    const QMap<QString, RosParamCatalogue::ParamInfo> &params = catalogue.parameters();
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        // --node compares exactly with the node the catalogue gives for each parameter.
        if (!o.node.isEmpty() && it->node != o.node)
            continue;
        printLine({{QStringLiteral("name"), it.key()},
                   {QStringLiteral("node"), it->node},
                   {QStringLiteral("type"), it->type},
                   {QStringLiteral("value"), jsonOf(it->value)}});
    }
    // The nodes that answered are printed; each silent one is named, and the run fails.
    int silent = 0;
    // Also limited by --node, so a silent node outside the chosen node does not fail the run. The
    // parameters already printed stay on standard output.
    for (const QString &node : catalogue.unansweredNodes()) {
        if (!o.node.isEmpty() && node != o.node)
            continue;
        QTextStream(stderr) << "orlimctl: node " << node << " did not answer within " << o.timeoutMs / 1000.0 << " s\n";
        ++silent;
    }
    return silent > 0 ? OrlimCtl::BadInput : OrlimCtl::Ok;
}

// A JSON number takes the parameter's catalogued number type; everything else goes as is.
QVariant valueFor(const QJsonValue &json, const QString &type)
{
    // Every JSON number arrives as a double. Type 'int' with 3 sends qint64 3; type 'double' with
    // 3 sends 3.0; 3.5 for an 'int' fails the round-trip check and goes through toVariant
    // unchanged.
    if (json.isDouble()) {
        const double d = json.toDouble();
        if (type == QLatin1String("double"))
            return d;
        if (type == QLatin1String("int") && d == double(qint64(d)))
            return qint64(d);
    }
    return json.toVariant();
}

int runSet(const Options &o)
{
    if (o.positional.isEmpty())
        return fail(QStringLiteral("set wants <full name>=<JSON value> ..."));
    QStringList order;
    QHash<QString, QJsonValue> values;
    for (const QString &arg : o.positional) {
        // Splits at the first '=', so the value may contain '='. An empty name or a missing '='
        // gives eq <= 0 and is rejected.
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        QJsonValue value;
        if (eq <= 0 || !parseJson(arg.mid(eq + 1), &value))
            return fail(QStringLiteral("set wants <full name>=<JSON value>, got ") + arg);
        const QString name = arg.left(eq);
        // A name given twice keeps the position of its first use and the value of its last:
        // '/n/p=1 /n/p=2' sends 2 once.
        if (!values.contains(name))
            order.append(name);
        values.insert(name, value);
    }

    RosParamCatalogue catalogue;
    QString error;
    // The scan runs before any set, so each name can be checked and its catalogued type used by
    // valueFor.
    if (!scanParameters(catalogue, o, &error))
        return fail(error);
    QHash<QString, QJsonObject> results;
    // Results are keyed by name and printed later in the order the names were given, not in the
    // order the answers arrive.
    QObject::connect(&catalogue, &RosParamCatalogue::parameterSaved, &catalogue, [&](const QString &name) {
        results.insert(name, {{QStringLiteral("name"), name}, {QStringLiteral("ok"), true}, {QStringLiteral("reason"), QString()}});
    });
    QObject::connect(&catalogue, &RosParamCatalogue::parameterRefused, &catalogue, [&](const QString &name, const QString &reason) {
        results.insert(name, {{QStringLiteral("name"), name}, {QStringLiteral("ok"), false}, {QStringLiteral("reason"), reason}});
    });
    int queued = 0;
    for (const QString &name : std::as_const(order)) {
        // A name the scan did not find gets its result at once, so the wait below can count it as
        // answered.
        const auto it = catalogue.parameters().constFind(name);
        if (it == catalogue.parameters().cend()) {
            // A parameter of a node that did not answer the scan is not known to be missing.
            QString node;
            QString parameter;
            RosParamValue::splitFullName(name, &node, &parameter);
            bool silent = false;
            // Matches either the node part from splitFullName or a node prefix. With silent node
            // '/arm', the name '/arm/speed' is reported as 'node did not answer' instead of
            // 'unknown parameter'.
            for (const QString &n : catalogue.unansweredNodes())
                silent = silent || n == node || name.startsWith(n + QLatin1Char('/'));
            results.insert(name, {{QStringLiteral("name"), name}, {QStringLiteral("ok"), false},
                                  {QStringLiteral("reason"), silent ? QStringLiteral("node did not answer")
                                                                    : QStringLiteral("unknown parameter")}});
            continue;
        }
        catalogue.queueParameter(name, valueFor(values.value(name), it->type));
        ++queued;
    }
    // Sends every queued value in one go. Their answers come back through parameterSaved or
    // parameterRefused while runUntil spins the loop.
    catalogue.savePending();
    // The catalogue gives each set request up after the time-out; this bound is a backstop.
    runUntil([&] { return results.size() == order.size(); }, o.timeoutMs > 0 ? o.timeoutMs + 5000 : ScanTimeoutMs);
    bool allOk = true;
    for (const QString &name : std::as_const(order)) {
        QJsonObject r = results.value(name);
        // A name still without a result when the wait ends is reported as failed and not left out.
        if (r.isEmpty())
            r = {{QStringLiteral("name"), name}, {QStringLiteral("ok"), false}, {QStringLiteral("reason"), QStringLiteral("no answer from the device")}};
        allOk = allOk && r.value(QLatin1String("ok")).toBool();
        printLine(r);
    }
    Q_UNUSED(queued)
    if (!allOk)
        return fail(QStringLiteral("not every value was accepted"));
    return OrlimCtl::Ok;
}

bool scanServices(RosServiceCatalogue &catalogue, const Options &o, const QStringList &include, QString *error)
{
    bool ready = false;
    // Connected before the URL is set, so a catalogueReady that follows the connection is not
    // missed.
    QObject::connect(&catalogue, &RosServiceCatalogue::catalogueReady, &catalogue, [&] { ready = true; });
    catalogue.setFilterPatterns(include, o.exclude);
    catalogue.setRosUrl(o.url);
    if (!waitConnected(catalogue.client(), o.url, error))
        return false;
    bool lost = false;
    watchConnection(catalogue.client(), &lost);
    // Reaching ready is not enough; a non-empty scanError after ready fails the scan and its text
    // becomes the message.
    if (!runUntil([&] { return ready || lost; }, ScanTimeoutMs) || !catalogue.scanError().isEmpty()) {
        *error = lost ? QStringLiteral("rosbridge connection lost")
                      : ready ? catalogue.scanError() : QStringLiteral("service scan timed out");
        return false;
    }
    return true;
}

int runServices(const Options &o)
{
    if (o.positional.size() > 1)
        return fail(QStringLiteral("services takes at most one glob"));
    RosServiceCatalogue catalogue;
    QString error;
    // The services that pass --include and --exclude here are the only ones the glob below can
    // list.
    if (!scanServices(catalogue, o, o.include, &error))
        return fail(error);
    // Without a glob, '*' lists every service the filters kept.
    const QString glob = o.positional.isEmpty() ? QStringLiteral("*") : o.positional.first();
    for (const QString &name : catalogue.services(glob))
        printLine({{QStringLiteral("name"), name}, {QStringLiteral("type"), catalogue.serviceInfo(name).type}});
    return OrlimCtl::Ok;
}

int runCall(const Options &o)
{
    // Exactly two positionals; the JSON arguments must be one shell word.
    if (o.positional.size() != 2)
        return fail(QStringLiteral("call wants <service> <JSON args>"));
    const QString service = o.positional.at(0);
    QJsonValue args;
    if (!parseJson(o.positional.at(1), &args))
        return fail(QStringLiteral("not a JSON value: ") + o.positional.at(1));

    RosServiceCatalogue catalogue;
    QString error;
    // Only this service is introspected, and only when its defaults are wanted.
    if (o.defaults) {
        if (!scanServices(catalogue, o, {service}, &error))
            return fail(error);
    } else {
        catalogue.setFilterPatterns({}, {QStringLiteral("**")});
        catalogue.setRosUrl(o.url);
        if (!waitConnected(catalogue.client(), o.url, &error))
            return fail(error);
    }
    // A JSON object becomes a QVariantMap so that its members arrive as named fields. Any other
    // JSON value is passed on as its plain variant.
    const QVariant variantArgs = args.isObject() ? QVariant(args.toObject().toVariantMap()) : args.toVariant();
    QFuture<QVariant> future = o.defaults ? catalogue.callServiceWithDefaults(service, variantArgs, o.timeoutMs)
                                          : catalogue.callService(service, variantArgs, o.timeoutMs);
    // The catalogue's own time-out answers first; this bound only covers a time-out of 0.
    runUntil([&] { return future.isFinished(); }, o.timeoutMs > 0 ? o.timeoutMs + 5000 : ScanTimeoutMs);
    // The future may still be pending when the backstop ends; that gives 'no reply' instead of
    // reading an unfinished result.
    if (!future.isFinished())
        return fail(QStringLiteral("no reply"));
    const QVariantMap reply = future.result().toMap();
    // The reply is printed even when it reports failure, so the caller sees every field before the
    // error line.
    printLine(QJsonObject::fromVariantMap(reply));
    if (!reply.value(QStringLiteral("ok")).toBool())
        return fail(reply.value(QStringLiteral("error")).toString());
    return OrlimCtl::Ok;
}

} // namespace

int OrlimCtl::runRos(const QStringList &args)
{
    // --help or -h anywhere in the arguments prints the usage to standard output and succeeds
    // before any parsing, so neither word reaches parseOptions.
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        QTextStream(stdout) << usage;
        return Ok;
    }
    Options o;
    QString error;
    if (!parseOptions(args, &o, &error)) {
        // A parse error is followed by the usage. The exit status is BadInput, not Usage, as
        // commands.h states for runRos.
        QTextStream(stderr) << "orlimctl: " << error << '\n' << usage;
        return BadInput;
    }
    if (o.command == QLatin1String("nodes"))
        return runNodes(o);
    if (o.command == QLatin1String("params"))
        return runParams(o);
    if (o.command == QLatin1String("set"))
        return runSet(o);
    if (o.command == QLatin1String("services"))
        return runServices(o);
    if (o.command == QLatin1String("call"))
        return runCall(o);
    // An unknown ros command also gives BadInput, after the usage.
    QTextStream(stderr) << "orlimctl: unknown ros command " << o.command << '\n' << usage;
    return BadInput;
}
