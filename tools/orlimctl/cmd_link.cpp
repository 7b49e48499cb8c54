/*
 * Connects a DeviceLinker to a connection string for a fixed number of seconds and prints its
 * signals as one JSON object per line. Status changes, product changes, data updates and the
 * optional health figures each become an event line, while refused values and UDP bind failures go
 * to stderr. The --set values are sent once, on the first connected status. The exit code is Ok
 * only if the link reached degraded or connected and no value was refused; writeLine flushes after
 * every line, so a reader sees each event as it happens.
 */
#include "commands.h"

#include "devicelinker.h"
#include "linkjson.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonArray>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

void writeLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// For example, the text a"b gives ["a\"b"], which returns "a\"b" including its quotes.
QByteArray jsonText(const QString &s)
{
    // A one-element array gives the string's JSON form without writing an escaper here.
    const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}

// One --set request, split into device/category/property=value.
struct SetRequest
{
    QString device;
    QString category;
    QString property;
    QString value;
};

// Splits at the first '=', so the value may itself contain '=': "g/axis/speed=1=2" gives the value
// "1=2". "=5" (the '=' is at 0) and "a//b=1" (an empty part) are refused.
bool parseSet(const QString &text, SetRequest &out)
{
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return false;
    const QStringList path = text.left(eq).split(QLatin1Char('/'));
    if (path.size() != 3 || path.contains(QString()))
        return false;
    out = {path.at(0).trimmed(), path.at(1).trimmed(), path.at(2).trimmed(), text.mid(eq + 1)};
    return true;
}

} // namespace

int OrlimCtl::runLink(const QStringList &args)
{
    QString connection;
    int seconds = 5;
    QList<SetRequest> sets;
    bool health = false;
    // Unlike discover, --seconds 0 is accepted here; the quit timer then fires on the first turn
    // of the event loop.
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        if (a == QLatin1String("--seconds") && i + 1 < args.size()) {
            bool ok = false;
            seconds = args.at(++i).toInt(&ok);
            if (!ok || seconds < 0 || seconds > 86400) {
                QTextStream(stderr) << "orlimctl: --seconds wants 0..86400\n";
                return Usage;
            }
        } else if (a == QLatin1String("--health")) {
            health = true;
        } else if (a == QLatin1String("--set") && i + 1 < args.size()) {
            SetRequest s;
            if (!parseSet(args.at(++i), s)) {
                QTextStream(stderr) << "orlimctl: --set wants <device>/<category>/<property>=<value>, got "
                                    << args.at(i) << '\n';
                return Usage;
            }
            sets.append(s);
        } else if (!a.startsWith(QLatin1String("--")) && connection.isEmpty()) {
            connection = a;
        } else {
            QTextStream(stderr) << "usage: orlimctl link <connection string> [--seconds N] "
                                   "[--set <device>/<category>/<property>=<value>]... [--health]\n";
            return Usage;
        }
    }
    if (connection.isEmpty()) {
        QTextStream(stderr) << "usage: orlimctl link <connection string> [--seconds N] "
                               "[--set <device>/<category>/<property>=<value>]... [--health]\n";
        return Usage;
    }

    DeviceLinker linker;
    bool engaged = false;
    bool setsSent = false;
    // Status lines carry the numeric enum value. Once engaged is set by degraded or connected, it
    // is never cleared.
    QObject::connect(&linker, &DeviceLinker::statusChanged, &linker, [&](IComInterface::ComStatus status) {
        writeLine("{\"event\":\"status\",\"status\":" + QByteArray::number(int(status)) + '}');
        if (status == IComInterface::degraded || status == IComInterface::connected)
            engaged = true;
        if (status != IComInterface::connected)
            return;
        // The functions are rebuilt right after the status is announced.
        QTimer::singleShot(0, &linker, [&linker] {
            writeLine("{\"event\":\"functions\",\"count\":" + QByteArray::number(linker.fonctions().size()) + '}');
        });
        // Every connected status prints a functions line, reconnects included, but the --set
        // values go out only on the first one.
        if (setsSent)
            return;
        setsSent = true;
        // Every value is sent as a QString variant; the linker decides how to convert it.
        for (const SetRequest &s : std::as_const(sets))
            linker.setValue(s.device, s.category, s.property, QVariant(s.value));
    });
    QObject::connect(&linker, &DeviceLinker::deviceProductChanged, &linker, [&linker] {
        writeLine("{\"event\":\"product\",\"product\":" + jsonText(linker.deviceProduct()) + '}');
    });
    // qOverload picks the dataChanged overload that carries device, category, names and values.
    QObject::connect(&linker, qOverload<QString, QString, QStringList, QVariantList>(&IComInterface::dataChanged),
                     &linker, [](const QString &device, const QString &category, const QStringList &names,
                                 const QVariantList &values) {
                         writeLine("{\"event\":\"data\",\"device\":" + jsonText(device) + ",\"category\":"
                                   + jsonText(category) + ",\"values\":" + LinkJson::valuesToJson(names, values) + '}');
                     });
    // A value the gimbal's description refuses is an error of the command line: say why, leave.
    bool refused = false;
    // A refusal stops the event loop at once, cutting the seconds window short, and makes the exit
    // code BadInput.
    QObject::connect(&linker, &DeviceLinker::valueRefused, &linker,
                     [&refused](const QString &device, const QString &category, const QString &property,
                                const QString &reason) {
                         QTextStream(stderr) << "orlimctl: " << device << '/' << category << '/' << property << ": "
                                             << reason << '\n';
                         refused = true;
                         QCoreApplication::quit();
                     });
    // A bind failure is only reported; it neither ends the run nor changes the exit code.
    QObject::connect(&linker, &DeviceLinker::udpBindStateChanged, &linker, [](bool ok, const QString &reason) {
        if (!ok)
            QTextStream(stderr) << "orlimctl: " << reason << '\n';
    });

    // The link's figures every second, and once more before leaving.
    const auto printHealth = [&linker] {
        const QByteArray figures = QJsonDocument(linker.linkStatistics()).toJson(QJsonDocument::Compact);
        // Replaces the opening brace of the statistics object with the event field, so {"rtt":3}
        // becomes {"event":"health","rtt":3}; an empty object "{}" has size 2 and gives
        // {"event":"health"}.
        writeLine("{\"event\":\"health\"" + (figures.size() > 2 ? ',' + figures.mid(1) : QByteArray("}")));
    };
    QTimer healthTimer;
    healthTimer.setInterval(1000);
    QObject::connect(&healthTimer, &QTimer::timeout, &linker, printHealth);
    if (health)
        healthTimer.start();

    // Started before comConnect, so the window also covers the time spent connecting.
    QTimer::singleShot(seconds * 1000, QCoreApplication::instance(), &QCoreApplication::quit);
    linker.comConnect(connection);
    QCoreApplication::exec();
    // Stopped before the final print so that no extra tick can duplicate it.
    healthTimer.stop();
    if (health)
        printHealth();
    linker.comDisconnect();
    return engaged && !refused ? Ok : BadInput;
}
