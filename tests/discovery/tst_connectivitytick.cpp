// The records' connectivity on the one shared tick: the timing rules over real sockets in the
// test's private namespace, and the tick's own book-keeping when records come, go and die in
// the middle of it.
#include "connectivitytick.h"
#include "interfacecache.h"
#include "ssdpdevice.h"
#include "ssdpdeviceprovider.h"
#include "udpbeaconscanner.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

namespace {
QByteArray beacon(const QString &usn)
{
    return QJsonDocument(QJsonObject{{"usn", usn}, {"id", usn}, {"video", QJsonArray{QJsonObject{{"protocol", "rtsp"}, {"port", 8554}}}}})
        .toJson(QJsonDocument::Compact);
}

SsdpDevice *byUsn(const SsdpDeviceProvider &p, const QString &usn)
{
    for (const QPointer<SsdpDevice> &d : p.availableBoard()) {
        if (d && d->usn() == usn)
            return d;
    }
    return nullptr;
}

SsdpDevice *newRecord(const QDateTime &seen)
{
    return new SsdpDevice(QHostAddress(QStringLiteral("127.0.0.9")), QString(), QString(), QStringLiteral("r"), seen,
                          QString(), QString(), QString(), QJsonObject(), QString(), 0, QHostAddress(), false);
}
} // namespace

class TestConnectivityTick : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void timingRulesOverRealSockets();
    void recordsComeGoAndDieDuringTheTick();
    void deletedFromASignalWhileInterfacesChange_data();
    void deletedFromASignalWhileInterfacesChange();
};

// Three devices beacon every 300 ms from their own loopback addresses; one falls silent. It
// is disconnected no sooner than 2000 ms after its last sighting (and within a tick or two
// after), leaves the list no sooner than 5000 ms after it; the others stay connected.
void TestConnectivityTick::timingRulesOverRealSockets()
{
    SsdpDeviceProvider::Options options;
    options.beaconPort = 0;
    SsdpDeviceProvider provider(options);
    const quint16 port = provider.beaconScanner()->boundPort();
    QVERIFY(port > 0);

    const QStringList names{"tick-a", "tick-b", "tick-c"};
    std::vector<std::unique_ptr<QUdpSocket>> devices;
    for (int i = 0; i < names.size(); ++i) {
        devices.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(devices.back()->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i)), 0));
    }
    bool silent = false;
    QTimer talk;
    connect(&talk, &QTimer::timeout, this, [&] {
        for (int i = 0; i < names.size(); ++i) {
            if (!(silent && i == 1))
                devices[i]->writeDatagram(beacon(names.at(i)), QHostAddress::LocalHost, port);
        }
    });
    talk.start(300);

    QTRY_VERIFY_WITH_TIMEOUT(byUsn(provider, "tick-a") && byUsn(provider, "tick-b") && byUsn(provider, "tick-c"), 5000);
    QPointer<SsdpDevice> a = byUsn(provider, "tick-a");
    QPointer<SsdpDevice> b = byUsn(provider, "tick-b");
    QSignalSpy aChanged(a.data(), &SsdpDevice::connectedChanged);
    QSignalSpy bReconnection(b.data(), &SsdpDevice::reconnection);
    QTRY_VERIFY_WITH_TIMEOUT(a->connected() && b->connected() && byUsn(provider, "tick-c")->connected(), 2000);
    QCOMPARE(bReconnection.count(), 1); // announced once, after connectedChanged
    QVERIFY(a->everConnected());

    silent = true;
    QDateTime disconnectedAt;
    connect(b.data(), &SsdpDevice::connectedChanged, this, [&] {
        if (!b->connected())
            disconnectedAt = QDateTime::currentDateTimeUtc();
    });
    QTRY_VERIFY_WITH_TIMEOUT(disconnectedAt.isValid(), 6000);
    const QDateTime lastSeen = b->updateDateTime();
    const qint64 disconnectedAfter = lastSeen.msecsTo(disconnectedAt);
    QVERIFY2(disconnectedAfter > SsdpDevice::ConnectedWindowMs, qPrintable(QString::number(disconnectedAfter)));
    // one 500 ms tick after the window, with room for a loaded machine
    QVERIFY2(disconnectedAfter < SsdpDevice::ConnectedWindowMs + 2000, qPrintable(QString::number(disconnectedAfter)));

    QTRY_VERIFY_WITH_TIMEOUT(b.isNull(), 10000);
    const qint64 goneAfter = lastSeen.msecsTo(QDateTime::currentDateTimeUtc());
    QVERIFY2(goneAfter > 5000, qPrintable(QString::number(goneAfter)));
    QVERIFY(a && a->connected());
    QCOMPARE(aChanged.count(), 1); // connected once, never dropped
    QVERIFY(byUsn(provider, "tick-c")->connected());
    QVERIFY(a->findChildren<QTimer *>().isEmpty()); // no timer of its own
}

void TestConnectivityTick::recordsComeGoAndDieDuringTheTick()
{
    ConnectivityTick *tick = ConnectivityTick::forCurrentThread();
    const qsizetype before = tick->recordCount();
    const QDateTime now = QDateTime::currentDateTimeUtc();

    // Half the records are deleted by a receiver of their own signal, mid-tick.
    QList<QPointer<SsdpDevice>> records;
    for (int i = 0; i < 40; ++i) {
        SsdpDevice *d = newRecord(now);
        records.append(d);
        if (i % 2 == 0)
            connect(d, &SsdpDevice::connectedChanged, this, [d] { delete d; });
    }
    // Never seen: not connected, and nothing for the tick to visit.
    std::unique_ptr<SsdpDevice> idle(newRecord(QDateTime()));
    // Set connected from outside without a sighting behind it: the tick sets it right.
    std::unique_ptr<SsdpDevice> forced(newRecord(now.addSecs(-60)));
    forced->setConnected(true);

    QTRY_COMPARE(tick->recordCount(), before + 22);
    for (int i = 0; i < records.size(); ++i)
        QVERIFY(i % 2 == 0 ? records.at(i).isNull() : records.at(i)->connected());
    QTRY_VERIFY(!forced->connected());
    QVERIFY(!idle->connected());

    // Silent records are disconnected and leave the tick's round.
    for (const QPointer<SsdpDevice> &d : std::as_const(records)) {
        if (d)
            d->setUpdateDateTime(now.addSecs(-60));
    }
    QTRY_VERIFY(std::none_of(records.cbegin(), records.cend(), [](const QPointer<SsdpDevice> &d) { return d && d->connected(); }));
    QTRY_COMPARE(tick->awakeCount(), qsizetype(0));
    qDeleteAll(records);
    idle.reset();
    forced.reset();
    QCOMPARE(tick->recordCount(), before);
}

void TestConnectivityTick::deletedFromASignalWhileInterfacesChange_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("connectedChanged") << 0;
    QTest::newRow("reconnection") << 1;
    QTest::newRow("hostSameSubnetChanged") << 2;
}

// Records deleted by a receiver of one of their own signals on the very tick that finds the
// PC's interfaces changed (a network cable plugged in while devices come up).
void TestConnectivityTick::deletedFromASignalWhileInterfacesChange()
{
    QFETCH(int, signal);
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if (!i.flags().testFlag(QNetworkInterface::IsLoopBack) && !i.name().startsWith(QLatin1String("orlt")))
            QSKIP("not in a private network namespace (run through ctest / scripts/netns-run)");
    }
    const QString name = QStringLiteral("orlt%1").arg(signal);
    auto ip = [](const QStringList &args) { return QProcess::execute(QStringLiteral("ip"), args) == 0; };
    if (!ip({"link", "add", name, "type", "veth", "peer", "name", name + "p"}))
        QSKIP("cannot add a veth interface here");
    const QString subnet = QStringLiteral("10.79.%1.").arg(signal);

    ConnectivityTick *tick = ConnectivityTick::forCurrentThread();
    const qsizetype before = tick->recordCount();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QPointer<SsdpDevice>> records;
    for (int i = 0; i < 12; ++i) {
        auto *d = new SsdpDevice(QHostAddress(subnet + QString::number(10 + i)), QString(), QString(),
                                 QStringLiteral("r%1").arg(i), now, QString(), QString(), QString(), QJsonObject(),
                                 QString(), 0, QHostAddress(), false);
        records.append(d);
        switch (signal) {
        case 0:
            connect(d, &SsdpDevice::connectedChanged, this, [d] { delete d; });
            break;
        case 1:
            connect(d, &SsdpDevice::reconnection, this, [d] { delete d; });
            break;
        default:
            connect(d, &SsdpDevice::hostSameSubnetChanged, this, [d] { delete d; });
            break;
        }
    }
    // The interfaces change before the tick that visits the new records: it re-checks every
    // record's subnet after their connected flags (the new interface's network holds them).
    QVERIFY(ip({"addr", "add", subnet + "1/24", "dev", name}));
    QVERIFY(ip({"link", "set", name, "up"}));
    InterfaceCache::refresh();
    QTRY_VERIFY(std::all_of(records.cbegin(), records.cend(), [](const QPointer<SsdpDevice> &d) { return d.isNull(); }));
    QCOMPARE(tick->recordCount(), before);
    ip({"link", "del", name});
}

QTEST_GUILESS_MAIN(TestConnectivityTick)
#include "tst_connectivitytick.moc"
