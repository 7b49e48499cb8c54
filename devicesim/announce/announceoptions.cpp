/*
 * Registers the announcement options on a command-line parser and, once the arguments are parsed,
 * turns them into one or many AnnouncedDevice values. It then starts an SSDP responder, a beacon
 * sender, or both for those devices. addTo must run before parsing and startFrom after it, with
 * the bind address and link port supplied by the caller. quitOnSignals turns SIGTERM and SIGINT
 * into QCoreApplication::quit through a socket pair that the event loop watches.
 */
#include "announceoptions.h"

#include "announcedevice.h"
#include "announcesockets.h"
#include "beaconsender.h"
#include "ssdpresponder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace AnnounceOptions {

// Options declared with a default value (the ports, intervals, padding and fleet) always yield a
// value, so startFrom reads them without checking isSet.
void addTo(QCommandLineParser &p)
{
    p.addOptions({
        {QStringLiteral("ssdp"), QStringLiteral("Answer SSDP searches and send NOTIFY.")},
        {QStringLiteral("beacon"), QStringLiteral("Send a JSON beacon every second.")},
        {QStringLiteral("usn"), QStringLiteral("Unique service name."), QStringLiteral("usn")},
        {QStringLiteral("name"), QStringLiteral("Device name (beacon id; the board shell prompt's host name)."), QStringLiteral("name")},
        {QStringLiteral("model"), QStringLiteral("Board model."), QStringLiteral("model")},
        {QStringLiteral("type"), QStringLiteral("Device type."), QStringLiteral("type")},
        {QStringLiteral("version"), QStringLiteral("Software version."), QStringLiteral("version")},
        {QStringLiteral("official-version"), QStringLiteral("Official version attribute."), QStringLiteral("version")},
        {QStringLiteral("http-port"), QStringLiteral("Advertised HTTP port."), QStringLiteral("port"), QStringLiteral("3000")},
        {QStringLiteral("rtsp-port"), QStringLiteral("Advertised RTSP port, 0 for none."), QStringLiteral("port"), QStringLiteral("8554")},
        {QStringLiteral("notify-interval"), QStringLiteral("NOTIFY period in ms."), QStringLiteral("ms"), QStringLiteral("3000")},
        {QStringLiteral("beacon-interval"), QStringLiteral("Beacon period in ms."), QStringLiteral("ms"), QStringLiteral("1000")},
        {QStringLiteral("beacon-padding"), QStringLiteral("Extra bytes in each beacon."), QStringLiteral("bytes"), QStringLiteral("0")},
        {QStringLiteral("fleet"), QStringLiteral("Simulate N devices from consecutive addresses."), QStringLiteral("N"), QStringLiteral("1")},
        {QStringLiteral("fleet-base"), QStringLiteral("First fleet address."), QStringLiteral("address")},
    });
}

bool startFrom(const QCommandLineParser &p, const QHostAddress &bind, quint16 linkPort, QObject *parent, QString *error)
{
    const bool ssdp = p.isSet(QStringLiteral("ssdp"));
    const bool beacon = p.isSet(QStringLiteral("beacon"));
    // When neither --ssdp nor --beacon is given, nothing is started and the call still reports
    // success.
    if (!ssdp && !beacon)
        return true;
    // Every datagram is sent from the device's own address, so loopback, the IPv4 wildcard and any
    // non-IPv4 address are rejected.
    if (bind.protocol() != QAbstractSocket::IPv4Protocol || bind.isLoopback() || bind == QHostAddress::AnyIPv4) {
        if (error)
            *error = QStringLiteral("--ssdp and --beacon need --bind with the device's own IPv4 address");
        return false;
    }
    AnnouncedDevice base;
    base.address = bind;
    base.usn = p.isSet(QStringLiteral("usn")) ? p.value(QStringLiteral("usn")) : QStringLiteral("sim-%1").arg(bind.toString());
    base.name = p.isSet(QStringLiteral("name")) ? p.value(QStringLiteral("name"))
                                                 : QStringLiteral("OCU-%1").arg(bind.toIPv4Address() & 0xff);
    if (p.isSet(QStringLiteral("model")))
        base.model = p.value(QStringLiteral("model"));
    if (p.isSet(QStringLiteral("type")))
        base.type = p.value(QStringLiteral("type"));
    if (p.isSet(QStringLiteral("version")))
        base.version = p.value(QStringLiteral("version"));
    // The official version follows the version unless it is given on its own.
    base.officialVersion = p.isSet(QStringLiteral("official-version")) ? p.value(QStringLiteral("official-version")) : base.version;
    base.linkPort = linkPort;
    // A port that is not a number becomes 0, and values above 65535 are truncated by the quint16
    // cast. An rtsp-port of 0 leaves the RTSP node out of the beacon.
    base.httpPort = quint16(p.value(QStringLiteral("http-port")).toUInt());
    base.rtspPort = quint16(p.value(QStringLiteral("rtsp-port")).toUInt());
    base.beaconPadding = qBound(0, p.value(QStringLiteral("beacon-padding")).toInt(), 60000);

    // The count is clamped to 1..5000, and a value that is not a number becomes 1. The fleet path
    // is taken whenever --fleet is given, even as 1, so those devices get suffixed names.
    const int count = qBound(1, p.value(QStringLiteral("fleet")).toInt(), 5000);
    QList<AnnouncedDevice> devices;
    if (p.isSet(QStringLiteral("fleet"))) {
        // The fleet starts at the bind address unless --fleet-base is given. An unparsable address
        // is null and fails the IPv4 check below.
        const QHostAddress first = p.isSet(QStringLiteral("fleet-base")) ? QHostAddress(p.value(QStringLiteral("fleet-base"))) : bind;
        if (first.protocol() != QAbstractSocket::IPv4Protocol) {
            if (error)
                *error = QStringLiteral("--fleet-base needs an IPv4 address");
            return false;
        }
        devices = AnnounceMessages::fleet(base, first, count);
        AnnounceSockets::raiseFileLimit();
    } else {
        devices.append(base);
    }

    if (ssdp) {
        // The NOTIFY period is at least 200 ms and the beacon period at least 10 ms, whatever is
        // passed.
        auto *r = new SsdpResponder(devices, qMax(200, p.value(QStringLiteral("notify-interval")).toInt()), parent);
        if (!r->start(error)) {
            // A starter that fails is deleted before returning false. An SSDP responder that
            // already started stays alive under parent even if the beacon then fails.
            delete r;
            return false;
        }
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, r, &SsdpResponder::stop);
    }
    if (beacon) {
        auto *b = new BeaconSender(devices, qMax(10, p.value(QStringLiteral("beacon-interval")).toInt()), parent);
        if (!b->start(error)) {
            delete b;
            return false;
        }
    }
    return true;
}

namespace {
// The signal handler writes to end [1] of this pair, and the event loop reads end [0].
int signalPipe[2] = {-1, -1};
// The handler only writes one byte, and the quit itself happens later in the event loop, outside
// signal context.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}
} // namespace

void quitOnSignals()
{
    // A second call returns at once, and so does a call where socketpair fails, in which case no
    // handlers are installed.
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char c;
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // With SA_RESTART, system calls interrupted by these signals resume instead of failing.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace AnnounceOptions
