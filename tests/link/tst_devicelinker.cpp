#include "devicelinker.h"
#include "framedecoder.h"
#include "frameencoder.h"
#include "gimbalsimulator.h"
#include "linkerrules.h"
#include "portownerlookup.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using Status = IComInterface::ComStatus;

namespace {
const QHostAddress kDevice(QStringLiteral("127.0.0.2"));

QString udpString(quint16 port)
{
    return QStringLiteral("udp:127.0.0.2:%1").arg(port);
}

// The first argument of each emission, as an int, in emission order.
QList<int> statusValues(const QSignalSpy &spy)
{
    QList<int> out;
    for (const auto &args : spy)
        out << args.at(0).toInt();
    return out;
}

// A bare UDP peer on 127.0.0.2 that sees every datagram the linker sends, frame by frame.
struct RawPeer
{
    QUdpSocket socket;
    FrameDecoder decoder;
    FrameEncoder encoder;
    // Sender of the last datagram received; send replies to this address and port.
    QHostAddress host;
    quint16 hostPort = 0;

    // Port 0 asks for an ephemeral port; the share and reuse flags let another socket bind the
    // same address.
    bool bind(quint16 port = 0)
    {
        return socket.bind(kDevice, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
    }
    // Payloads (LEAD + DATA) of the next datagram, waiting up to timeoutMs.
    QList<QByteArray> nextDatagram(int timeoutMs = 2000)
    {
        // The event loop keeps running: the linker sends from its own turns.
        if (!QTest::qWaitFor([this] { return socket.hasPendingDatagrams(); }, timeoutMs))
            return {};
        // One datagram per call. The decoder is a member, so its state carries over from one
        // datagram to the next.
        const QNetworkDatagram d = socket.receiveDatagram();
        host = d.senderAddress();
        hostPort = quint16(d.senderPort());
        QList<QByteArray> payloads;
        for (const FrameEvent &e : decoder.feed(d.data())) {
            // Only Message events are kept; every other event kind is dropped.
            if (e.kind == FrameEvent::Message)
                payloads << e.payload;
        }
        return payloads;
    }
    // The same, passing over probes: a link whose writes go unanswered for a second probes again.
    QList<QByteArray> nextNonProbe(int timeoutMs = 2000)
    {
        // Each wait gets only the time left, so the total wait never exceeds timeoutMs.
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const QList<QByteArray> got = nextDatagram(int(deadline.remainingTime()));
            // An empty list, which is what comes back once the deadline has run out, also differs
            // from the probe, so the loop ends on timeout as well as on any other datagram.
            if (got != QList<QByteArray>{QByteArray::fromHex("0003004080")})
                return got;
        }
    }
    void send(const QByteArray &data) { socket.writeDatagram(encoder.encode(data), host, hostPort); }
    // Discards everything queued, such as the stream that follows a connection, so the next read
    // sees only new datagrams.
    void drain()
    {
        while (socket.hasPendingDatagrams())
            socket.receiveDatagram();
    }
};

// Owners as the test wants them; ending a process always fails.
struct FakeLookup : IPortOwnerLookup
{
    // Returned for every port, since the port argument is ignored.
    QList<PortOwner> owners;
    // Every pid the linker asked to end, in order, so a test can check exactly who was targeted.
    QList<qint64> killed;
    QList<PortOwner> udpPortOwners(quint16) override { return owners; }
    bool killProcessTree(qint64 pid) override
    {
        killed << pid;
        return false;
    }
};

// Returns the first visible QMessageBox among the top-level widgets, or nullptr. Tests use it to
// reach boxes the linker opens without blocking.
QMessageBox *openBox()
{
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget *w : tops) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}
} // namespace

class TstDeviceLinker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    // over UDP
    void detectsFamilyFromProbeAnswer_data();
    void detectsFamilyFromProbeAnswer();
    void degradedWhenDescriptionMissing();
    void watchdogReprobesAndReconnects();
    void keepsProbingUntilDeviceAnswers();
    void serialErrorEndsInNoCom();
    void onlyTheDeviceIsHeard();
    void streamWhileProbingIsNotAnAnswer();
    void writesLeaveBatchedAndMerged();
    void writesBeforeIdentificationWaitForIt();
    void valueWrittenComesBackInStatus();
    void nonDataPayloadsIgnored();
    void udpFallbacks();
    void disconnectAndAbort();
    void lossyLinkNeverTakesOneFamilyForTheOther_data();
    void lossyLinkNeverTakesOneFamilyForTheOther();
    void twoGimbalsOnOnePortEachHeard();
    void silenceNoticedWithoutAWrite();
    void valuesTheItemCannotHoldAreRefused_data();
    void valuesTheItemCannotHoldAreRefused();

    // port held by another process
    void portInUse_data();
    void portInUse();
    void staleAnswerAfterReconnect();
    void yesEndsOnlyWhoStillHoldsThePort();
    void yesLooksOwnersUpAgain();
    void portInUseFailures_data();
    void portInUseFailures();

private:
    // Reads ORLIM_BINARY_DIR with no fallback. When it is unset the path starts at "/bin", and
    // startHolder fails if nothing is there.
    QString holderPath() const { return qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/orlim-udpholder"); }
    bool startHolder(QProcess &holder, quint16 &port, const QStringList &args = {});
    bool connectToSim(DeviceLinker &linker, GimbalSimulator &sim, GimbalSimulator::Family family);

    // Lives for the whole run, holding the redirected HOME.
    QTemporaryDir m_home;
};

void TstDeviceLinker::initTestCase()
{
    QVERIFY(m_home.isValid());
    // HOME is redirected first and test mode enabled next, so the writable locations below resolve
    // inside the temporary directory.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QStandardPaths::setTestModeEnabled(true);
    // Silences the simulator's info logging.
    QLoggingCategory::setFilterRules(QStringLiteral("orlim.devsim.gimbal.info=false"));
    // Functions the host publishes for the first family.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/ZiruvuDizoduvav");
    QVERIFY(QDir().mkpath(dir));
    QFile f(dir + QStringLiteral("/configActionZephra.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The two "ref" entries are the 2 functions the first data row of detectsFamilyFromProbeAnswer
    // expects, and that disconnectAndAbort counts before aborting.
    f.write(R"({"ref":[{"id":"stow"},{"id":"lookDown"}],"other":[1]})");
}

void TstDeviceLinker::cleanup()
{
    // No box may outlive its test.
    while (QMessageBox *box = openBox())
        box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---- over UDP -----------------------------------------------------------------------------

bool TstDeviceLinker::connectToSim(DeviceLinker &linker, GimbalSimulator &sim, GimbalSimulator::Family family)
{
    // Starts the simulator on the device address, then connects and waits up to 5 s for connected.
    // A start failure logs the error and returns false.
    GimbalSimulator::Options o;
    o.family = family;
    o.bindAddress = kDevice;
    o.logBlocs = false;
    QString error;
    if (!sim.start(o, &error)) {
        qWarning() << error;
        return false;
    }
    linker.comConnect(udpString(sim.localPort()));
    return QTest::qWaitFor([&] { return linker.status() == IComInterface::connected; }, 5000);
}

void TstDeviceLinker::detectsFamilyFromProbeAnswer_data()
{
    QTest::addColumn<GimbalSimulator::Family>("family");
    QTest::addColumn<QString>("product");
    QTest::addColumn<int>("functions");
    QTest::addColumn<QString>("noCodeFile");
    // The second row's file is never created, so it expects no functions, yet the reported no-code
    // path still ends with its name.
    QTest::newRow("zephra") << GimbalSimulator::Family::Zephra << "Zephra" << 2 << "configActionZephra.json";
    QTest::newRow("quarlo-without-no-code-file") << GimbalSimulator::Family::Quarlo << "Quarlo" << 0
                                                 << "configActionQuarlo.json";
}

void TstDeviceLinker::detectsFamilyFromProbeAnswer()
{
    QFETCH(GimbalSimulator::Family, family);
    QFETCH(QString, product);
    QFETCH(int, functions);
    QFETCH(QString, noCodeFile);

    GimbalSimulator sim;
    DeviceLinker linker;
    // Every spy exists before comConnect, so no emission is missed.
    QSignalSpy status(&linker, &IComInterface::statusChanged);
    QSignalSpy productSpy(&linker, &DeviceLinker::deviceProductChanged);
    QSignalSpy connectedSpy(&linker, &DeviceLinker::connectedChanged);
    QSignalSpy bind(&linker, &DeviceLinker::udpBindStateChanged);
    QSignalSpy noCode(&linker, &IComInterface::noCodeAppChanged);
    QSignalSpy fonctions(&linker, &IComInterface::fonctionsChanged);
    QSignalSpy numbered(&linker, qOverload<int, int, QStringList, QVariantList>(&IComInterface::dataChanged));
    QSignalSpy named(&linker, qOverload<QString, QString, QStringList, QVariantList>(&IComInterface::dataChanged));

    QVERIFY(connectToSim(linker, sim, family));
    // Attaching announces nothing before the device answered: waiting, then the answer.
    QCOMPARE(statusValues(status), (QList<int>{IComInterface::waitingForEngagment, IComInterface::degraded,
                                               IComInterface::connected}));
    // Exactly one bind report, and it is a success.
    QCOMPARE(bind.size(), 1);
    QCOMPARE(bind.at(0).at(0).toBool(), true);
    QCOMPARE(connectedSpy.size(), 1);
    QVERIFY(linker.isConnected());
    QCOMPARE(linker.deviceProduct(), product);
    QCOMPARE(productSpy.size(), 1);
    QCOMPARE(noCode.size(), 1);
    QVERIFY(linker.noCodeApp().value(0).endsWith(QStringLiteral("/ZiruvuDizoduvav/") + noCodeFile));
    QCOMPARE(linker.fonctions().size(), functions);
    // fonctionsChanged is expected only when there are functions to announce.
    QCOMPARE(fonctions.size(), functions > 0 ? 1 : 0);

    // Status blocs arrive in both forms, the named one right after the numbered one.
    QTRY_VERIFY_WITH_TIMEOUT(named.size() >= 3, 3000);
    const auto firstNamed = named.first();
    const auto firstNumbered = numbered.first();
    // Each numbered emission has a named counterpart, so the counts match.
    QCOMPARE(numbered.size(), named.size());
    const QStringList names = firstNamed.at(2).toStringList();
    // Both forms carry the same item names, and the values list has one entry per name.
    QCOMPARE(firstNumbered.at(2).toStringList(), names);
    QCOMPARE(firstNamed.at(3).toList().size(), names.size());
    bool sawAttitude = false;
    // At least one named emission must be for device "gimbal", bloc "ATTITUDE".
    for (const auto &args : named) {
        if (args.at(0).toString() == QLatin1String("gimbal") && args.at(1).toString() == QLatin1String("ATTITUDE"))
            sawAttitude = true;
    }
    QVERIFY(sawAttitude);
    QVERIFY(linker.getValue(QStringLiteral("gimbal"), QStringLiteral("ATTITUDE"), QStringLiteral("roll")).isValid());
    // An unknown bloc gives an invalid QVariant rather than a default value.
    QVERIFY(!linker.getValue(QStringLiteral("gimbal"), QStringLiteral("NOPE"), QStringLiteral("roll")).isValid());
    // The JSON dump must contain the key "device_1".
    QVERIFY(linker.getAllDeviceInfoAsJson().contains(QLatin1String("\"device_1\"")));
}

void TstDeviceLinker::degradedWhenDescriptionMissing()
{
    // Used as the protocol folder, an empty directory holds no description. The device can still
    // be identified but no description loads, so the link stays degraded.
    QTemporaryDir empty;
    GimbalSimulator sim;
    GimbalSimulator::Options o;
    o.bindAddress = kDevice;
    o.logBlocs = false;
    // Options left at their default family, which is reported as "Zephra" below.
    QVERIFY(sim.start(o));
    QSignalSpy probes(&sim, &GimbalSimulator::blocReceived);

    DeviceLinker linker;
    linker.setProtocolFolder(empty.path());
    QSignalSpy status(&linker, &IComInterface::statusChanged);
    QSignalSpy product(&linker, &DeviceLinker::deviceProductChanged);
    linker.comConnect(udpString(sim.localPort()));
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::degraded, 3000);
    QCOMPARE(linker.deviceProduct(), QStringLiteral("Zephra"));
    // The probe keeps going every 200 ms while degraded, and each answer re-detects; the
    // Status stream between the answers never passes for one.
    QTRY_VERIFY_WITH_TIMEOUT(probes.size() >= 9, 5000);
    QCOMPARE(linker.status(), IComInterface::degraded);
    // Re-detection on every answer must not announce the product again.
    QCOMPARE(product.size(), 1);
    QVERIFY(!statusValues(status).contains(IComInterface::connected));
    // Without a description, no functions are published.
    QCOMPARE(linker.fonctions().size(), 0);
}

void TstDeviceLinker::watchdogReprobesAndReconnects()
{
    GimbalSimulator sim;
    DeviceLinker linker;
    QVERIFY(connectToSim(linker, sim, GimbalSimulator::Family::Zephra));
    QSignalSpy status(&linker, &IComInterface::statusChanged);

    // From here the simulator stops answering; the write below starts the watch for an answer.
    sim.setSilent(true);
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("SETMODE"), QStringLiteral("mode"), 2);
    // Nothing comes back for a second after the write: the link probes again.
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::waitingForEngagment, 3000);
    // The first new status is waiting, with no step through noCom.
    QCOMPARE(statusValues(status).value(0), int(IComInterface::waitingForEngagment));
    sim.setSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::connected, 3000);
    QCOMPARE(statusValues(status),
             (QList<int>{IComInterface::waitingForEngagment, IComInterface::degraded, IComInterface::connected}));
    QCOMPARE(linker.deviceProduct(), QStringLiteral("Zephra"));
}

void TstDeviceLinker::keepsProbingUntilDeviceAnswers()
{
    // A free port on the device's address: nobody listens there yet, so every probe draws a
    // "port unreachable" until the device has booted.
    quint16 port = 0;
    {
        // Binds an ephemeral port and releases it when this scope ends, leaving a known port that
        // is free.
        QUdpSocket probe;
        QVERIFY(probe.bind(kDevice, 0));
        port = probe.localPort();
    }
    DeviceLinker linker;
    QSignalSpy status(&linker, &IComInterface::statusChanged);
    linker.comConnect(udpString(port));
    // Set synchronously by comConnect, before any probe has gone out.
    QCOMPARE(linker.status(), IComInterface::waitingForEngagment);
    QTest::qWait(1000); // five probes into the void

    GimbalSimulator::Options o;
    o.bindAddress = kDevice;
    // The simulator takes the same port the linker has been probing.
    o.port = port;
    o.logBlocs = false;
    auto sim = std::make_unique<GimbalSimulator>();
    QVERIFY(sim->start(o));
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::connected, 3000);
    QCOMPARE(statusValues(status),
             (QList<int>{IComInterface::waitingForEngagment, IComInterface::degraded, IComInterface::connected}));

    // The device reboots: silence and unreachable port again, then it answers on the same port.
    sim.reset();
    // The write starts the silence watch now that the device is gone.
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("SETMODE"), QStringLiteral("mode"), 2);
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::waitingForEngagment, 3000);
    // Lets a few probes go unanswered before the device comes back.
    QTest::qWait(600);
    sim = std::make_unique<GimbalSimulator>();
    QVERIFY(sim->start(o));
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::connected, 3000);
    QVERIFY(linker.isConnected());
    // Writes reach the device again.
    QSignalSpy received(sim.get(), &GimbalSimulator::blocReceived);
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("SETMODE"), QStringLiteral("mode"), 3);
    // The second argument is the bloc id. 0x01 is the bloc that setValue(1, 0x01, ...) addresses
    // as SETMODE in valuesTheItemCannotHoldAreRefused.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(received.cbegin(), received.cend(),
                                         [](const QList<QVariant> &a) { return a.at(1).toInt() == 0x01; }),
                             3000);
}

void TstDeviceLinker::serialErrorEndsInNoCom()
{
    // A pseudo-terminal stands for the serial cable: closing its master side is the cable
    // pulled out.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    // Non-blocking, so each read inside the QTRY loop returns at once when nothing is waiting.
    QVERIFY(::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));

    DeviceLinker linker;
    // The slave side is listed as available, so comConnect opens it instead of falling back to
    // UDP.
    linker.setAvailableSerialPorts({slave});
    QSignalSpy status(&linker, &IComInterface::statusChanged);
    linker.comConnect(QStringLiteral("serial:%1:115200").arg(slave));
    QVERIFY(linker.isConnected());
    QCOMPARE(linker.status(), IComInterface::waitingForEngagment);
    // The probe goes out on the line.
    QByteArray line;
    // The lambda runs on every retry and appends whatever arrived, so a probe split across reads
    // is still found.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        char buf[64];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0)
            line.append(buf, int(n));
        // The probe's bytes as they appear on the serial line.
        return line.contains(QByteArray::fromHex("aa050003004080"));
    }(), 3000);

    ::close(master);
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::noCom, 3000);
    QVERIFY(!linker.isConnected());
    // Whatever came before, the last status reported is noCom.
    QCOMPARE(statusValues(status).constLast(), int(IComInterface::noCom));
}

void TstDeviceLinker::onlyTheDeviceIsHeard()
{
    // The identity answer, the same bytes streamWhileProbingIsNotAnAnswer names controlUnit/IDENT.
    const QByteArray ident = QByteArray::fromHex("100080" "40e20100030201020101080f0001");
    RawPeer device;
    QVERIFY(device.bind());
    DeviceLinker linker;
    linker.comConnect(udpString(device.socket.localPort()));
    // Waiting for the probe fills device.host and device.hostPort with the linker's address.
    QVERIFY(!device.nextDatagram().isEmpty());
    // Another program on the device's address (other port) and one on another address.
    for (const char *address : {"127.0.0.2", "127.0.0.3"}) {
        RawPeer stranger;
        QVERIFY(stranger.socket.bind(QHostAddress(QLatin1String(address)), 0));
        // The strangers send to the linker's own address and port. The first differs from the
        // device only by its port, the second by its address.
        stranger.host = device.host;
        stranger.hostPort = device.hostPort;
        stranger.send(ident);
    }
    // After 300 ms the link is still waiting, so neither stranger counted as the device.
    QTest::qWait(300);
    QCOMPARE(linker.status(), IComInterface::waitingForEngagment);
    device.send(ident);
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::connected, 3000);
}

void TstDeviceLinker::streamWhileProbingIsNotAnAnswer()
{
    const QByteArray probe = QByteArray::fromHex("0003004080");
    const QByteArray health = QByteArray::fromHex("06008160092a1e"); // controlUnit/HEALTH, as streamed
    const QByteArray ident = QByteArray::fromHex("100080" "40e20100030201020101080f0001"); // controlUnit/IDENT
    RawPeer peer;
    QVERIFY(peer.bind());
    DeviceLinker linker;
    QSignalSpy status(&linker, &IComInterface::statusChanged);
    linker.comConnect(udpString(peer.socket.localPort()));
    // The first datagram is exactly the probe, with nothing else in it.
    QCOMPARE(peer.nextDatagram(), QList<QByteArray>{probe});

    // Stream data ahead of the identification does not decide the family.
    peer.send(health);
    peer.send(ident);
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::connected, 3000);
    QCOMPARE(linker.deviceProduct(), QStringLiteral("Zephra"));
    QCOMPARE(statusValues(status),
             (QList<int>{IComInterface::waitingForEngagment, IComInterface::degraded, IComInterface::connected}));

    // Silence after a write: the link probes again and the stream alone is no answer ...
    QTest::qWait(50);
    // Drops the stream that followed the connection, so the probes counted below are new.
    peer.drain();
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("SETMODE"), QStringLiteral("mode"), 2);
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::waitingForEngagment, 5000);
    int probes = 0; // seen by the device since the silence
    // Reads datagrams until the count of probes seen reaches count. Datagrams that are not probes
    // are skipped. Returns false if 2 s pass with nothing.
    const auto waitForProbes = [&](int count) {
        while (probes < count) {
            const QList<QByteArray> got = peer.nextDatagram();
            if (got.isEmpty())
                return false;
            probes += got == QList<QByteArray>{probe} ? 1 : 0;
        }
        return true;
    };
    peer.send(health);
    // Two probes after the HEALTH message show that it did not end the probing.
    QVERIFY(waitForProbes(2));
    QCOMPARE(linker.status(), IComInterface::waitingForEngagment);
    QCOMPARE(linker.deviceProduct(), QStringLiteral("Zephra"));

    // ... however many probes go unanswered (a lossy link): no family without an identity,
    // and never the other family's.
    QVERIFY(waitForProbes(12));
    peer.send(health);
    QVERIFY(waitForProbes(14));
    QCOMPARE(linker.status(), IComInterface::waitingForEngagment);
    QCOMPARE(linker.deviceProduct(), QStringLiteral("Zephra"));
    peer.send(ident);
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::connected, 3000);
    QCOMPARE(linker.deviceProduct(), QStringLiteral("Zephra"));
}

void TstDeviceLinker::writesLeaveBatchedAndMerged()
{
    RawPeer peer;
    QVERIFY(peer.bind());
    DeviceLinker linker;
    linker.comConnect(udpString(peer.socket.localPort()));
    const QList<QByteArray> probe = peer.nextDatagram();
    QCOMPARE(probe, QList<QByteArray>{QByteArray::fromHex("0003004080")});
    // The host's bound port is the device's port number.
    QCOMPARE(peer.hostPort, peer.socket.localPort());
    peer.send(QByteArray::fromHex("100080" "40e20100030201020101080f0001"));
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::connected, 3000);
    // Waits for the stream that follows the connection and then drops it, so the next datagram is
    // the write.
    QTest::qWait(50);
    peer.drain();

    // Two writes in one turn of the event loop leave as one frame, blocs in (class, id) order.
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("SETPOSITION"), QStringLiteral("pan"), 12.5);
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("SETMODE"), QStringLiteral("mode"), 1);
    QList<QByteArray> got = peer.nextDatagram();
    QCOMPARE(got.size(), 1);
    // One payload carrying both blocs.
    QCOMPARE(got.first(), QByteArray::fromHex("00" "040101" "0100" "0c0102" "d4300000" "00000000" "0000"));

    // Two request blocs for one class merge; a second class keeps its own.
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("REQCMD"), QStringLiteral("REQID"), QStringLiteral("10"));
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("REQCMD"), QStringLiteral("REQID"), QStringLiteral("1112"));
    linker.setValue(2, 0x40, QStringLiteral("REQID"), QStringLiteral("20"));
    // nextNonProbe skips probes that may come between the writes, since a write left unanswered
    // makes the link probe again.
    got = peer.nextNonProbe();
    QCOMPARE(got, QList<QByteArray>{QByteArray::fromHex("00" "05014010" "1112" "03024020")});

    // A Status bloc, an unknown bloc, an unknown class and numbers beyond a byte leave nothing.
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("STATUS"), QStringLiteral("mode"), 3);
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("NOPE"), QStringLiteral("mode"), 3);
    linker.setValue(99, 1, QStringLiteral("x"), 3);
    linker.setValue(256 + 1, 1, QStringLiteral("mode"), 3);
    linker.setValue(1, 256 + 1, QStringLiteral("mode"), 3);
    // 300 ms of nothing but probes.
    QVERIFY(peer.nextNonProbe(300).isEmpty());
    // ... while the value was kept: a Status item set by name is readable again.
    QCOMPARE(linker.getValue(QStringLiteral("gimbal"), QStringLiteral("STATUS"), QStringLiteral("mode")).toInt(), 3);

    // By numbers, through the meta-object system as the host calls it.
    QVERIFY(QMetaObject::invokeMethod(&linker, "setValue", Q_ARG(int, 2), Q_ARG(int, 6), Q_ARG(QString, "zoom"),
                                      Q_ARG(QVariant, 2.0)));
    got = peer.nextNonProbe();
    QCOMPARE(got, QList<QByteArray>{QByteArray::fromHex("00" "060206" "1400" "0000")});
}

void TstDeviceLinker::writesBeforeIdentificationWaitForIt()
{
    RawPeer peer;
    QVERIFY(peer.bind());
    DeviceLinker linker;
    linker.comConnect(udpString(peer.socket.localPort()));
    QCOMPARE(peer.nextDatagram(), QList<QByteArray>{QByteArray::fromHex("0003004080")});

    // The gimbal's blocs are not known before it has said which family it is: the writes wait.
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("SETMODE"), QStringLiteral("mode"), 2);
    linker.setValue(1, 0x02, QStringLiteral("pan"), 12.5);
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("SETMODE"), QStringLiteral("mode"), 1);
    // For 400 ms nothing but probes leaves.
    QVERIFY(peer.nextNonProbe(400).isEmpty());

    peer.send(QByteArray::fromHex("100080" "40e20100030201020101080f0001"));
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::connected, 3000);
    // Sent once the description is loaded, in one frame, the last value of each bloc.
    QCOMPARE(peer.nextNonProbe(), QList<QByteArray>{QByteArray::fromHex("00" "0401010100" "0c0102" "d4300000" "00000000" "0000")});
    // The three earlier writes produce this single frame and nothing more.
    QVERIFY(peer.nextNonProbe(300).isEmpty());
}

void TstDeviceLinker::valueWrittenComesBackInStatus()
{
    GimbalSimulator sim;
    DeviceLinker linker;
    QVERIFY(connectToSim(linker, sim, GimbalSimulator::Family::Zephra));
    // Reads an item of a "gimbal" bloc by name.
    const auto status = [&](const char *bloc, const char *item) {
        return linker.getValue(QStringLiteral("gimbal"), QLatin1String(bloc), QLatin1String(item));
    };
    QTRY_VERIFY_WITH_TIMEOUT(status("STATUS", "mode").isValid(), 3000);
    // The simulator starts in mode 1.
    QCOMPARE(status("STATUS", "mode").toInt(), 1);
    // A mode comes back as the current mode; a position is reached by the measured attitude.
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("SETMODE"), QStringLiteral("mode"), 2);
    QTRY_COMPARE_WITH_TIMEOUT(status("STATUS", "mode").toInt(), 2, 3000);
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("SETPOSITION"), QStringLiteral("pan"), -30.0);
    // The measured pan must come within 0.01 of -30.
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(status("ATTITUDE", "pan").toDouble() + 30.0) < 0.01, 5000);
}

void TstDeviceLinker::nonDataPayloadsIgnored()
{
    // Never connected: payloads reach the handler straight through the meta-object system, which
    // also shows onProtocolMessage can be invoked by name.
    DeviceLinker linker;
    QSignalSpy named(&linker, qOverload<QString, QString, QStringList, QVariantList>(&IComInterface::dataChanged));
    QSignalSpy status(&linker, &IComInterface::statusChanged);
    const QByteArray health = QByteArray::fromHex("06008160092a" "1e"); // controlUnit/HEALTH
    const auto deliver = [&](const QByteArray &payload) {
        return QMetaObject::invokeMethod(&linker, "onProtocolMessage", Q_ARG(QByteArray, payload));
    };
    QVERIFY(deliver(QByteArray()));
    QVERIFY(deliver(QByteArray(1, '\0')));
    // An empty payload, a lone zero byte and a HEALTH message behind a 0x01 byte must all give no
    // data.
    QVERIFY(deliver(QByteArray("\x01", 1) + health));
    QCOMPARE(named.size(), 0);
    // The same HEALTH message behind a zero byte is decoded.
    QVERIFY(deliver(QByteArray(1, '\0') + health));
    QCOMPARE(named.size(), 1);
    QCOMPARE(named.at(0).at(0).toString(), QStringLiteral("controlUnit"));
    QCOMPARE(named.at(0).at(1).toString(), QStringLiteral("HEALTH"));
    QCOMPARE(named.at(0).at(3).toList().value(0).toDouble(), 24.0);
    // None of these payloads changes the status.
    QCOMPARE(status.size(), 0);
}

void TstDeviceLinker::udpFallbacks()
{
    // Upper-case keyword and a port that is not a number: port 5001 on both ends.
    {
        RawPeer peer;
        QVERIFY(peer.bind(5001));
        DeviceLinker linker;
        QSignalSpy bind(&linker, &DeviceLinker::udpBindStateChanged);
        linker.comConnect(QStringLiteral("UDP:127.0.0.2:port"));
        QCOMPARE(peer.nextDatagram(), QList<QByteArray>{QByteArray::fromHex("0003004080")});
        // The host bound port 5001 as well.
        QCOMPARE(peer.hostPort, quint16(5001));
        QCOMPARE(bind.size(), 1);
        QVERIFY(bind.at(0).at(0).toBool());
    }
    // A host name is looked up; the probe reaches the address it names.
    {
        QUdpSocket device;
        // Bound on the IPv4 loopback address, which the name "localhost" must resolve to.
        QVERIFY(device.bind(QHostAddress::LocalHost, 0, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
        DeviceLinker linker;
        linker.comConnect(QStringLiteral("udp:localhost:%1").arg(device.localPort()));
        QTRY_VERIFY_WITH_TIMEOUT(device.hasPendingDatagrams(), 3000);
        FrameDecoder decoder;
        // The first decoded payload is the probe.
        QCOMPARE(decoder.feed(device.receiveDatagram().data()).value(0).payload, QByteArray::fromHex("0003004080"));
    }
    // A serial port that does not exist: UDP on an ephemeral port, still attached.
    {
        DeviceLinker linker;
        QSignalSpy bind(&linker, &DeviceLinker::udpBindStateChanged);
        linker.comConnect(QStringLiteral("serial:ttyDOESNOTEXIST:115200"));
        // Attached on UDP even though the serial port does not exist.
        QVERIFY(linker.isConnected());
        QCOMPARE(linker.status(), IComInterface::waitingForEngagment);
        QCOMPARE(bind.size(), 1);
        QVERIFY(bind.at(0).at(0).toBool());
    }
    // A port out of range cannot be bound: failure reported, no question asked.
    {
        DeviceLinker linker;
        QSignalSpy bind(&linker, &DeviceLinker::udpBindStateChanged);
        QSignalSpy status(&linker, &IComInterface::statusChanged);
        // 70000 is above the highest UDP port, 65535.
        linker.comConnect(QStringLiteral("udp:127.0.0.2:70000"));
        QCOMPARE(bind.size(), 1);
        QCOMPARE(bind.at(0).at(0).toBool(), false);
        // The exact failure text is carried by the signal.
        QCOMPARE(bind.at(0).at(1).toString(), QStringLiteral("Impossible de lier le port UDP."));
        // A single noCom status and nothing else.
        QCOMPARE(statusValues(status), QList<int>{IComInterface::noCom});
        // No box asks about releasing the port.
        QVERIFY(!openBox());
    }
}

void TstDeviceLinker::disconnectAndAbort()
{
    GimbalSimulator sim;
    DeviceLinker linker;
    QVERIFY(connectToSim(linker, sim, GimbalSimulator::Family::Zephra));
    // The two functions come from the file written in initTestCase.
    QCOMPARE(linker.fonctions().size(), 2);
    QSignalSpy fonctions(&linker, &IComInterface::fonctionsChanged);
    QSignalSpy finished(&linker, &IComInterface::finished);
    QSignalSpy named(&linker, qOverload<QString, QString, QStringList, QVariantList>(&IComInterface::dataChanged));
    // abort works synchronously: status, functions and finished are all settled when it returns.
    linker.abort();
    QCOMPARE(linker.status(), IComInterface::noCom);
    QVERIFY(!linker.isConnected());
    QCOMPARE(fonctions.size(), 1);
    QVERIFY(linker.fonctions().isEmpty());
    QCOMPARE(finished.size(), 1);
    // Nothing is received any more, and writing without transport sends nothing.
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("SETMODE"), QStringLiteral("mode"), 1);
    QTest::qWait(200);
    QCOMPARE(named.size(), 0);
    // These two values hold whether or not the link is attached.
    QCOMPARE(linker.deviceType(), IComInterface::gimbal);
    QCOMPARE(linker.fixedValue(), 1);
}

void TstDeviceLinker::lossyLinkNeverTakesOneFamilyForTheOther_data()
{
    QTest::addColumn<GimbalSimulator::Family>("family");
    QTest::addColumn<double>("loss");
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 10; ++seed)
        QTest::addRow("zephra-60%%-loss-seed-%u", seed) << GimbalSimulator::Family::Zephra << 0.6 << seed;
    QTest::newRow("quarlo-no-loss") << GimbalSimulator::Family::Quarlo << 0.0 << 1u;
    QTest::newRow("quarlo-30%-loss") << GimbalSimulator::Family::Quarlo << 0.3 << 3u;
}

void TstDeviceLinker::lossyLinkNeverTakesOneFamilyForTheOther()
{
    QFETCH(GimbalSimulator::Family, family);
    QFETCH(double, loss);
    QFETCH(quint32, seed);
    const QString product = family == GimbalSimulator::Family::Zephra ? QStringLiteral("Zephra") : QStringLiteral("Quarlo");
    GimbalSimulator sim;
    GimbalSimulator::Options o;
    o.family = family;
    o.bindAddress = kDevice;
    o.logBlocs = false;
    o.faults.loss = loss;
    o.faults.seed = seed;
    QVERIFY(sim.start(o));
    DeviceLinker linker;
    QStringList products;
    // Records every product change, so a wrong family announced and later corrected would still
    // show up.
    connect(&linker, &DeviceLinker::deviceProductChanged, &linker, [&] { products << linker.deviceProduct(); });
    linker.comConnect(udpString(sim.localPort()));
    // Many probes go unanswered and the stream flows meanwhile: only the identity decides.
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::connected, 15000);
    // Waits longer at high loss so more of the stream arrives after the connection.
    QTest::qWait(loss > 0.5 ? 1500 : 500);
    // Exactly one product was ever announced, and it is the right one.
    QCOMPARE(products, QStringList{product});
    QCOMPARE(linker.deviceProduct(), product);
}

void TstDeviceLinker::twoGimbalsOnOnePortEachHeard()
{
    // Two devices of one product publish one link port: both links bind it.
    GimbalSimulator first;
    GimbalSimulator second;
    GimbalSimulator::Options o;
    o.bindAddress = kDevice;
    o.logBlocs = false;
    QVERIFY(first.start(o));
    o.family = GimbalSimulator::Family::Quarlo;
    o.bindAddress = QHostAddress(QStringLiteral("127.0.0.3"));
    o.port = first.localPort();
    QVERIFY(second.start(o));

    DeviceLinker a;
    DeviceLinker b;
    a.comConnect(udpString(first.localPort()));
    b.comConnect(QStringLiteral("udp:127.0.0.3:%1").arg(first.localPort()));
    QTRY_VERIFY_WITH_TIMEOUT(a.status() == IComInterface::connected && b.status() == IComInterface::connected, 5000);
    QCOMPARE(a.deviceProduct(), QStringLiteral("Zephra"));
    QCOMPARE(b.deviceProduct(), QStringLiteral("Quarlo"));
    // Both keep receiving their own device's stream, for as long as they run side by side.
    for (int i = 0; i < 10; ++i) {
        QTest::qWait(200);
        for (DeviceLinker *l : {&a, &b}) {
            // For ten checks 200 ms apart, each link's last frame must be under a second old.
            const int age = l->linkStatistics().value(QStringLiteral("lastFrameAgeMs")).toInt();
            QVERIFY2(age >= 0 && age < 1000, qPrintable(QStringLiteral("%1: %2 ms").arg(l->deviceProduct()).arg(age)));
            QCOMPARE(l->status(), IComInterface::connected);
        }
    }
    // Each decodes its own family's blocs only.
    QVERIFY(a.getValue(QStringLiteral("gimbal"), QStringLiteral("ATTITUDE"), QStringLiteral("pan")).isValid());
    QVERIFY(b.getValue(QStringLiteral("gimbal"), QStringLiteral("ATTITUDE"), QStringLiteral("yaw")).isValid());
    // No CRC errors, so a never heard any of b's frames.
    QCOMPARE(a.linkStatistics().value(QStringLiteral("crcErrors")).toInt(), 0);

    // One link going leaves the other hearing its device.
    a.comDisconnect();
    // 1.2 s after a disconnects, b must still be connected and fed.
    QTest::qWait(1200);
    QCOMPARE(b.status(), IComInterface::connected);
    QVERIFY(b.linkStatistics().value(QStringLiteral("lastFrameAgeMs")).toInt() < 1000);
}

void TstDeviceLinker::silenceNoticedWithoutAWrite()
{
    auto sim = std::make_unique<GimbalSimulator>();
    DeviceLinker linker;
    QVERIFY(connectToSim(linker, *sim, GimbalSimulator::Family::Zephra));
    // Kept so the next simulator can be started on the same port.
    const quint16 port = sim->localPort();
    QSignalSpy status(&linker, &IComInterface::statusChanged);

    // The gimbal dies; the host only listens.
    sim.reset();
    // Silence alone, with no write, must end the connection within 2.5 s.
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::waitingForEngagment, 2500);
    QCOMPARE(statusValues(status), QList<int>{IComInterface::waitingForEngagment});
    // The counter records one reengagement for that silence.
    QCOMPARE(linker.linkStatistics().value(QStringLiteral("reengagements")).toInt(), 1);
    QTest::qWait(1500); // probes into an unreachable port meanwhile

    // It comes back on the same port: values flow again with no write from the host.
    QSignalSpy named(&linker, qOverload<QString, QString, QStringList, QVariantList>(&IComInterface::dataChanged));
    sim = std::make_unique<GimbalSimulator>();
    GimbalSimulator::Options o;
    o.bindAddress = kDevice;
    o.port = port;
    o.logBlocs = false;
    QVERIFY(sim->start(o));
    QTRY_VERIFY_WITH_TIMEOUT(!named.isEmpty(), 3000);
    QCOMPARE(linker.status(), IComInterface::connected);
    // Still 1: the device coming back adds no reengagement.
    QCOMPARE(linker.linkStatistics().value(QStringLiteral("reengagements")).toInt(), 1);
}

void TstDeviceLinker::valuesTheItemCannotHoldAreRefused_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("reason");
    // SETMODE/mode is a UInt8 between 0 and 5; options a BitField8 with single bits.
    QTest::newRow("text") << "mode" << QVariant(QStringLiteral("abc")) << "abc is not a number";
    QTest::newRow("beyond-the-type") << "mode" << QVariant(70000) << "70000 is outside 0..5";
    QTest::newRow("below-min") << "mode" << QVariant(QStringLiteral("-1")) << "-1 is outside 0..5";
    QTest::newRow("above-max") << "mode" << QVariant(6) << "6 is outside 0..5";
    QTest::newRow("not-whole") << "mode" << QVariant(2.5) << "2.5 is not a whole number for UInt8";
    QTest::newRow("bits-beyond-the-field") << "options" << QVariant(256) << "256 does not fit BitField8";
}

void TstDeviceLinker::valuesTheItemCannotHoldAreRefused()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QString, reason);
    GimbalSimulator sim;
    DeviceLinker linker;
    QVERIFY(connectToSim(linker, sim, GimbalSimulator::Family::Zephra));
    QSignalSpy received(&sim, &GimbalSimulator::blocReceived);
    QSignalSpy refused(&linker, &DeviceLinker::valueRefused);
    // Counts received blocs of class 1 with id 0x01, the bloc setValue(1, 0x01, ...) addresses.
    const auto setModes = [&received] {
        int n = 0;
        for (const auto &args : received)
            n += args.at(0).toInt() == 1 && args.at(1).toInt() == 0x01 ? 1 : 0;
        return n;
    };

    // By names and by numbers: refused with the reason, nothing set, nothing sent.
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("SETMODE"), property, value);
    linker.setValue(1, 0x01, property, value);
    // Two refusals, one per overload. Both name "gimbal" and "SETMODE", even the call made with
    // numbers.
    QCOMPARE(refused.size(), 2);
    for (const auto &args : refused) {
        QCOMPARE(args.at(0).toString(), QStringLiteral("gimbal"));
        QCOMPARE(args.at(1).toString(), QStringLiteral("SETMODE"));
        QCOMPARE(args.at(2).toString(), property);
        QCOMPARE(args.at(3).toString(), reason);
    }
    // Gives 400 ms for anything wrongly sent to arrive.
    QTest::qWait(400);
    QCOMPARE(setModes(), 0);
    // The refused value is not stored either.
    QVERIFY(!linker.getValue(QStringLiteral("gimbal"), QStringLiteral("SETMODE"), property).isValid());

    // A value the item holds still goes.
    linker.setValue(QStringLiteral("gimbal"), QStringLiteral("SETMODE"), QStringLiteral("mode"), QStringLiteral("3"));
    QTRY_COMPARE_WITH_TIMEOUT(setModes(), 1, 3000);
    // The accepted write adds no refusal.
    QCOMPARE(refused.size(), 2);
}

// ---- port held by another process ---------------------------------------------------------

bool TstDeviceLinker::startHolder(QProcess &holder, quint16 &port, const QStringList &args)
{
    // A missing holder binary makes the calling QVERIFY fail instead of hanging.
    if (!QFile::exists(holderPath()))
        return false;
    holder.start(holderPath(), args);
    if (!holder.waitForStarted(5000))
        return false;
    QByteArray out;
    // Accumulates the holder's output until a first newline arrives, for up to 5 s.
    if (!QTest::qWaitFor([&] { return (out += holder.readAllStandardOutput()).contains('\n'); }, 5000))
        return false;
    // Skips the first five characters of the trimmed output and reads the rest as the port.
    // Anything unreadable gives 0, and so false.
    port = quint16(out.trimmed().mid(5).toUInt());
    return port != 0;
}

void TstDeviceLinker::portInUse_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes-ends-the-owner-and-binds") << true;
    QTest::newRow("no-declines") << false;
}

void TstDeviceLinker::portInUse()
{
    QFETCH(bool, yes);
    QProcess holder;
    quint16 port = 0;
    QVERIFY(startHolder(holder, port));

    DeviceLinker linker;
    QSignalSpy bind(&linker, &DeviceLinker::udpBindStateChanged);
    QSignalSpy declined(&linker, &DeviceLinker::userDeclinedPortRelease);
    QSignalSpy status(&linker, &IComInterface::statusChanged);
    linker.comConnect(udpString(port));
    // The question does not block: comConnect returned, the box is open.
    QMessageBox *box = openBox();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Port UDP utilise"));
    QVERIFY2(box->text().contains(QStringLiteral("PID %1 - orlim-udpholder").arg(holder.processId())),
             qPrintable(box->text()));
    QVERIFY(box->text().startsWith(QStringLiteral("Le port UDP %1 est deja utilise par:\n").arg(port)));
    // No is the default button.
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    QVERIFY(box->styleSheet().contains(QLatin1String("rgb(26, 42, 54)")));
    QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
    // While the box is open, neither a bind result nor a status is reported.
    QCOMPARE(bind.size(), 0);
    QCOMPARE(status.size(), 0);

    box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    if (yes) {
        // Yes ends the holder, then the bind succeeds with an empty message.
        QVERIFY(holder.waitForFinished(3000));
        QTRY_COMPARE_WITH_TIMEOUT(bind.size(), 1, 3000);
        QCOMPARE(bind.at(0).at(0).toBool(), true);
        QCOMPARE(bind.at(0).at(1).toString(), QString());
        QVERIFY(linker.isConnected());
        QCOMPARE(linker.status(), IComInterface::waitingForEngagment);
        QCOMPARE(declined.size(), 0);
    } else {
        // No reports the refusal once, a failed bind and noCom, and leaves the holder running, so
        // the test ends it itself.
        QCOMPARE(declined.size(), 1);
        QCOMPARE(bind.size(), 1);
        QCOMPARE(bind.at(0).at(0).toBool(), false);
        QCOMPARE(bind.at(0).at(1).toString(), QStringLiteral("Fermeture des processus refusée."));
        QCOMPARE(statusValues(status), QList<int>{IComInterface::noCom});
        QCOMPARE(holder.state(), QProcess::Running);
        holder.kill();
        holder.waitForFinished(3000);
    }
}

void TstDeviceLinker::staleAnswerAfterReconnect()
{
    QProcess holder;
    quint16 port = 0;
    QVERIFY(startHolder(holder, port));
    DeviceLinker linker;
    QSignalSpy bind(&linker, &DeviceLinker::udpBindStateChanged);
    QSignalSpy declined(&linker, &DeviceLinker::userDeclinedPortRelease);
    linker.comConnect(udpString(port));
    QMessageBox *box = openBox();
    QVERIFY(box);
    QPointer<QMessageBox> guard(box);

    RawPeer peer;
    QVERIFY(peer.bind());
    // A second comConnect, made while the box is still open, binds a free port at once.
    linker.comConnect(udpString(peer.socket.localPort()));
    QCOMPARE(bind.size(), 1);
    QVERIFY(bind.at(0).at(0).toBool());

    // The old question's answer changes nothing: the owner lives, the new link stays.
    box->button(QMessageBox::Yes)->click();
    QTest::qWait(300);
    QCOMPARE(holder.state(), QProcess::Running);
    QCOMPARE(bind.size(), 1);
    QCOMPARE(declined.size(), 0);
    QVERIFY(linker.isConnected());
    QVERIFY(!peer.nextDatagram().isEmpty());
    holder.kill();
    holder.waitForFinished(3000);
}

void TstDeviceLinker::yesEndsOnlyWhoStillHoldsThePort()
{
    // The owner lets the port go while the question is open, and goes on running.
    QProcess holder;
    quint16 port = 0;
    // This option makes the holder give up the port when it reads "release" on its input, while it
    // keeps running.
    QVERIFY(startHolder(holder, port, {QStringLiteral("--release-on-input")}));
    DeviceLinker linker;
    QSignalSpy bind(&linker, &DeviceLinker::udpBindStateChanged);
    linker.comConnect(udpString(port));
    QMessageBox *box = openBox();
    QVERIFY(box);
    QVERIFY(box->text().contains(QStringLiteral("PID %1 - orlim-udpholder").arg(holder.processId())));
    holder.write("release\n");
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += holder.readAllStandardOutput()).contains("released"), 5000);

    // The holder is left running: it no longer holds the port, so it is not ended.
    box->button(QMessageBox::Yes)->click();
    QTRY_COMPARE_WITH_TIMEOUT(bind.size(), 1, 3000);
    QVERIFY(bind.at(0).at(0).toBool());
    QVERIFY(linker.isConnected());
    QCOMPARE(holder.state(), QProcess::Running);
    holder.kill();
    holder.waitForFinished(3000);
}

void TstDeviceLinker::yesLooksOwnersUpAgain()
{
    QUdpSocket holder;
    // Holds the port exclusively on all IPv4 addresses, so the linker's bind fails.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const quint16 port = holder.localPort();
    DeviceLinker linker;
    auto lookup = std::make_unique<FakeLookup>();
    lookup->owners = {{424241, QStringLiteral("gone.exe")}, {424242, QStringLiteral("stays.exe")}};
    FakeLookup *fake = lookup.get();
    linker.setPortOwnerLookup(std::move(lookup));
    QSignalSpy bind(&linker, &DeviceLinker::udpBindStateChanged);
    linker.comConnect(udpString(port));
    QMessageBox *box = openBox();
    QVERIFY(box);
    QVERIFY(box->text().contains(QStringLiteral("PID 424241 - gone.exe")));

    // By the time of the answer one owner has gone and a process never shown holds the port;
    // a listed id now naming another program is not the process the operator agreed to end.
    fake->owners = {{424242, QStringLiteral("stays.exe")}, {424243, QStringLiteral("new.exe")},
                    {424241, QStringLiteral("other.exe")}};
    box->button(QMessageBox::Yes)->click();
    // Only 424242 was shown and still holds the port under the same name. 424243 was never shown,
    // and 424241 now names another program.
    QCOMPARE(fake->killed, QList<qint64>{424242});
    QTRY_COMPARE_WITH_TIMEOUT(bind.size(), 1, 3000);
    // The fake fails to end 424242, so the failure text reports the port as still taken.
    QCOMPARE(bind.at(0).at(1).toString(),
             QStringLiteral("Impossible de fermer tous les processus. Le port UDP %1 reste occupe.").arg(port));
}

void TstDeviceLinker::portInUseFailures_data()
{
    QTest::addColumn<QList<PortOwner>>("owners");
    QTest::addColumn<bool>("asks");
    QTest::newRow("owner-not-found") << QList<PortOwner>{} << false;
    // This process's own id, 0 and a negative id are all left out, so there is nobody to ask
    // about.
    QTest::newRow("only-this-process-and-bad-ids")
        << QList<PortOwner>{{QCoreApplication::applicationPid(), "self"}, {0, "idle"}, {-4, "bad"}} << false;
    // An owner is found, so the question is asked, but ending it fails.
    QTest::newRow("owner-cannot-be-ended") << QList<PortOwner>{{424242, "stubborn.exe"}} << true;
}

void TstDeviceLinker::portInUseFailures()
{
    QFETCH(QList<PortOwner>, owners);
    QFETCH(bool, asks);
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const quint16 port = holder.localPort();

    DeviceLinker linker;
    auto lookup = std::make_unique<FakeLookup>();
    lookup->owners = owners;
    FakeLookup *fake = lookup.get();
    linker.setPortOwnerLookup(std::move(lookup));
    QSignalSpy bind(&linker, &DeviceLinker::udpBindStateChanged);
    QSignalSpy status(&linker, &IComInterface::statusChanged);
    linker.comConnect(udpString(port));

    if (!asks) {
        QVERIFY(!openBox());
        QCOMPARE(bind.size(), 1);
        QCOMPARE(bind.at(0).at(0).toBool(), false);
        // Failures without a question start with "Port UDP <port>: ".
        QVERIFY2(bind.at(0).at(1).toString().startsWith(QStringLiteral("Port UDP %1: ").arg(port)),
                 qPrintable(bind.at(0).at(1).toString()));
        QCOMPARE(statusValues(status), QList<int>{IComInterface::noCom});
        return;
    }
    QMessageBox *question = openBox();
    QVERIFY(question);
    QVERIFY(question->text().contains(QStringLiteral("PID 424242 - stubborn.exe")));
    question->button(QMessageBox::Yes)->click();
    QCOMPARE(fake->killed, QList<qint64>{424242});
    QTRY_COMPARE_WITH_TIMEOUT(bind.size(), 1, 3000);
    const QString text = QStringLiteral("Impossible de fermer tous les processus. Le port UDP %1 reste occupe.").arg(port);
    QCOMPARE(bind.at(0).at(0).toBool(), false);
    QCOMPARE(bind.at(0).at(1).toString(), text);
    QCOMPARE(statusValues(status), QList<int>{IComInterface::noCom});
    // The same text in a warning box that does not block either.
    QTRY_VERIFY_WITH_TIMEOUT(openBox() && openBox()->text() == text, 3000);
    QCOMPARE(openBox()->windowTitle(), QStringLiteral("Port UDP utilise"));
    // The warning box carries the warning icon.
    QCOMPARE(openBox()->icon(), QMessageBox::Warning);
}

// QTEST_MAIN sets up a widget application when the widgets module is linked, which the message
// boxes need. The .moc include is needed because the test class declares Q_OBJECT in this .cpp.
QTEST_MAIN(TstDeviceLinker)
#include "tst_devicelinker.moc"
