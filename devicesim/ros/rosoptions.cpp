/*
 * Declares the simulated rosbridge's command-line options and turns their values into a running
 * RosBridgeServer. addTo must register the options before the parser runs, because requested and
 * startFrom only read them back. startFrom checks each number against a fixed range, gathers the
 * services never to answer, and hands the options to a server that listens on the given address.
 * Any failure returns false with a single message in error.
 */
#include "rosoptions.h"

#include "rosbridgeserver.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace RosOptions {

void addTo(QCommandLineParser &p)
{
    // ros-port and ros-drop-after have no default, so their values read as empty text until given.
    // The other numeric options fall back to the defaults listed here.
    p.addOptions({
        {QStringLiteral("ros-port"), QStringLiteral("TCP port of the rosbridge WebSocket (no rosbridge without it)."),
         QStringLiteral("port")},
        {QStringLiteral("ros-latency"), QStringLiteral("Delay before each rosbridge answer, in ms."), QStringLiteral("ms"),
         QStringLiteral("0")},
        {QStringLiteral("ros-serial"), QStringLiteral("Answer rosbridge calls strictly one at a time.")},
        {QStringLiteral("ros-drop-after"), QStringLiteral("Close the rosbridge connection carrying the N-th call (once)."),
         QStringLiteral("N")},
        {QStringLiteral("ros-never-answer"), QStringLiteral("Never answer calls of this service (repeatable)."),
         QStringLiteral("service")},
        {QStringLiteral("ros-extra-nodes"), QStringLiteral("Add N generated nodes to the ROS graph."), QStringLiteral("N"),
         QStringLiteral("0")},
        {QStringLiteral("ros-extra-params"), QStringLiteral("Parameters of each generated node (default 30)."),
         QStringLiteral("M"), QStringLiteral("30")},
    });
}

bool requested(const QCommandLineParser &p)
{
    return p.isSet(QStringLiteral("ros-port"));
}

namespace {
// Reads one option as an integer within min..max, inclusive; text that is not a number also fails.
// For example, --ros-latency 70000 gives "--ros-latency: expected 0..60000" and leaves out
// unchanged.
bool number(const QCommandLineParser &p, const char *name, int min, int max, int *out, QString *error)
{
    bool ok = false;
    const int v = p.value(QLatin1String(name)).toInt(&ok);
    if (!ok || v < min || v > max) {
        *error = QStringLiteral("--%1: expected %2..%3").arg(QLatin1String(name)).arg(min).arg(max);
        return false;
    }
    *out = v;
    return true;
}
} // namespace

bool startFrom(const QCommandLineParser &p, const QHostAddress &bind, const QString &stateDir, QObject *parent,
               QString *error)
{
    // Without --ros-port no server is made, and that is not an error.
    if (!requested(p))
        return true;
    int port = 0;
    RosBridgeServer::Options o;
    o.graph.stateDir = stateDir;
    o.serial = p.isSet(QStringLiteral("ros-serial"));
    // The checks stop at the first bad option, so error names only that one.
    if (!number(p, "ros-port", 1, 65535, &port, error) || !number(p, "ros-latency", 0, 60000, &o.latencyMs, error)
        || !number(p, "ros-extra-nodes", 0, 10000, &o.graph.extraNodes, error)
        || !number(p, "ros-extra-params", 0, 1000, &o.graph.extraParams, error))
        return false;
    if (p.isSet(QStringLiteral("ros-drop-after")) && !number(p, "ros-drop-after", 1, 1 << 30, &o.dropAfter, error))
        return false;
    // Repeated and comma-separated forms combine: "--ros-never-answer a,b --ros-never-answer c"
    // gives a, b and c, with empty pieces dropped and each name trimmed.
    for (const QString &v : p.values(QStringLiteral("ros-never-answer"))) {
        for (const QString &s : v.split(QLatin1Char(','), Qt::SkipEmptyParts))
            o.neverAnswer.append(s.trimmed());
    }
    auto *server = new RosBridgeServer(o, parent);
    // A server that cannot listen is deleted here rather than being kept under its parent.
    if (!server->listen(bind, quint16(port), error)) {
        delete server;
        return false;
    }
    QTextStream(stdout) << "orlim-devsim: rosbridge at " << server->url().toString() << Qt::endl;
    return true;
}

} // namespace RosOptions
