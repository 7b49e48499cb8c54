// orlimctl discover [--seconds N] [--watch]
// Runs the discovery provider for N seconds (default 5) and prints one compact JSON object per
// device record, in list order. With --watch it also prints a line whenever the list changes.
// It joins multicast groups and searches on every interface: run it only inside a lab namespace.
#include "commands.h"

#include "ssdpdevice.h"
#include "ssdpdeviceprovider.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

namespace {

// Builds one device record as a JSON object from the device's accessors; a null interface address
// is written as an empty QString instead of being converted with toString.
QJsonObject recordJson(const SsdpDevice *d)
{
    return QJsonObject{
        {QStringLiteral("usn"), d->usn()},
        {QStringLiteral("name"), d->name()},
        {QStringLiteral("srcAddress"), d->srcAddress().toString()},
        {QStringLiteral("location"), d->location()},
        {QStringLiteral("server"), d->server()},
        {QStringLiteral("boardModel"), d->boardModel()},
        {QStringLiteral("modelType"), d->modelType()},
        {QStringLiteral("interfaceName"), d->interfaceName()},
        {QStringLiteral("interfaceIndex"), d->interfaceIndex()},
        {QStringLiteral("interfaceAddress"), d->interfaceAddress().isNull() ? QString() : d->interfaceAddress().toString()},
        {QStringLiteral("hostSameSubnet"), d->hostSameSubnet()},
        {QStringLiteral("connected"), d->connected()},
        {QStringLiteral("deviceProp"), d->deviceProp()},
    };
}

// Collects the usn of each device in the list, skipping entries whose QPointer has gone null
// because the device object was destroyed, so the watch handler can compare two snapshots as plain
// string lists.
QStringList keysOf(const SsdpDeviceList &list)
{
    QStringList keys;
    for (const QPointer<SsdpDevice> &d : list) {
        if (d)
            keys.append(d->usn());
    }
    return keys;
}

} // namespace

int OrlimCtl::runDiscover(const QStringList &args)
{
    int seconds = 5;
    bool watch = false;
    // Flags are read in order, and the last --seconds wins; a trailing --seconds with no value
    // after it falls through to the usage branch.
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--watch")) {
            watch = true;
        } else if (a == QLatin1String("--seconds") && i + 1 < args.size()) {
            bool ok = false;
            seconds = args.at(++i).toInt(&ok);
            // For example, "--seconds 0" and "--seconds abc" both return Usage; the upper bound of
            // 86400 keeps seconds * 1000 at 86,400,000, well inside int range for the timer below.
            if (!ok || seconds < 1 || seconds > 86400) {
                QTextStream(stderr) << "orlimctl: --seconds expects 1..86400\n";
                return Usage;
            }
        } else {
            QTextStream(stderr) << "usage: orlimctl discover [--seconds N] [--watch]\n";
            return Usage;
        }
    }

    QTextStream out(stdout);
    SsdpDeviceProvider *provider = SsdpDeviceProvider::instance();
    // Starts empty, so a change signal that leaves the list empty prints nothing, while the first
    // non-empty list is printed.
    QStringList lastKeys;
    if (watch) {
        // The lambda captures out, lastKeys and provider by reference; this is sound because they
        // live on this frame and the signal can only be delivered inside exec below.
        QObject::connect(provider, &SsdpDeviceProvider::availableBoardChanged, provider, [&] {
            const QStringList keys = keysOf(provider->availableBoard());
            if (keys == lastKeys)
                return;
            lastKeys = keys;
            const QJsonObject line{{QStringLiteral("event"), QStringLiteral("changed")},
                                   {QStringLiteral("count"), int(keys.size())},
                                   {QStringLiteral("usns"), QJsonArray::fromStringList(keys)}};
            out << QJsonDocument(line).toJson(QJsonDocument::Compact) << Qt::endl;
        });
    }
    // Discovery only makes progress while the event loop runs, so the final dump below reflects
    // what was found within these seconds.
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();

    // The final dump follows the list order after exec returns, skipping devices that were
    // destroyed in the meantime.
    for (const QPointer<SsdpDevice> &d : provider->availableBoard()) {
        if (d)
            out << QJsonDocument(recordJson(d)).toJson(QJsonDocument::Compact) << '\n';
    }
    out.flush();
    return Ok;
}
