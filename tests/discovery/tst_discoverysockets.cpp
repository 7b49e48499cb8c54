// The SSDP finder and the beacon scanner on real sockets, in the private namespace ctest gives
// each test: first with loopback only, then with a veth interface (its peer has no address) whose multicast is looped
// back to the local sockets. Refuses to run where any other interface exists.
#include "ssdpdatagram.h"
#include "ssdpdevicefinder.h"
#include "udpbeaconscanner.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

namespace {
const QHostAddress testAddress(QStringLiteral("10.77.0.1"));
const QHostAddress ssdpGroup(QStringLiteral("239.255.255.250"));

bool ip(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("ip"), args) == 0;
}

QNetworkInterface testInterface()
{
    return QNetworkInterface::interfaceFromName(QStringLiteral("orl0"));
}
} // namespace

class TestDiscoverySockets : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void withoutInterfacesListenAndJoinLater();
    void searchesOnTheTestInterface();
    void responsesFilteredAndReported();
    void beaconsExtracted();
    void interfaceDownIsLeftAndUpIsJoined();
};

void TestDiscoverySockets::initTestCase()
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if (!i.flags().testFlag(QNetworkInterface::IsLoopBack))
            QSKIP("not in a private network namespace (run through ctest / scripts/netns-run)");
    }
}

void TestDiscoverySockets::withoutInterfacesListenAndJoinLater()
{
    const QHostAddress lo(QHostAddress::LocalHost);
    SSDPDeviceFinder finder(QStringLiteral("SERVER"), QStringLiteral("ORLIM SOFT"));
    QSignalSpy errors(&finder, &SSDPDeviceFinder::errorOccurred);
    QSignalSpy found(&finder, &SSDPDeviceFinder::deviceFound);
    QVERIFY(!finder.start(true, 1000, QString(), 2));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(),
             QStringLiteral("[SSDP] Impossible de joindre le groupe 239.255.255.250 sur les interfaces actives."));
    QVERIFY(finder.isRunning());

    UdpBeaconScanner multicast(nullptr, 0, QHostAddress(QStringLiteral("239.255.255.251")));
    QSignalSpy beacons(&multicast, &UdpBeaconScanner::beaconReceived);
    QVERIFY(!multicast.start());
    QVERIFY(multicast.isRunning());
    UdpBeaconScanner unicast(nullptr, 0, QHostAddress());
    QVERIFY(unicast.start());
    QVERIFY(unicast.joinedInterfaces().isEmpty());

    // Not joined anywhere, yet unicast answers and beacons still arrive.
    QUdpSocket device;
    QVERIFY(device.bind(lo, 0));
    device.writeDatagram("HTTP/1.1 200 OK\r\nSERVER: orlim soft\r\nUSN: uuid:lo\r\n\r\n", lo, 1900);
    device.writeDatagram("{\"usn\":\"lo\"}", lo, multicast.boundPort());
    QVERIFY(found.wait(2000));
    QTRY_COMPARE(beacons.count(), 1);

    // The test interface of the next cases appears: both join it without being restarted.
    QVERIFY(ip({"link", "add", "orl0", "type", "veth", "peer", "name", "orl1"}));
    QVERIFY(ip({"addr", "add", "10.77.0.1/24", "dev", "orl0"}));
    QVERIFY(ip({"link", "set", "orl1", "up"}));
    QVERIFY(ip({"link", "set", "orl0", "up"}));
    QVERIFY(ip({"route", "add", "224.0.0.0/4", "dev", "orl0"}));
    QTRY_COMPARE_WITH_TIMEOUT(finder.joinedInterfaces().size(), 1, 4000);
    QTRY_COMPARE_WITH_TIMEOUT(multicast.joinedInterfaces().size(), 1, 4000);
    QCOMPARE(finder.joinedInterfaces().first().first, testAddress);
}

void TestDiscoverySockets::searchesOnTheTestInterface()
{
    QUdpSocket listener;
    QVERIFY(listener.bind(QHostAddress::AnyIPv4, 1900, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    QVERIFY(listener.joinMulticastGroup(ssdpGroup, testInterface()));

    SSDPDeviceFinder finder{QString(), QString()};
    QSignalSpy debug(&finder, &SSDPDeviceFinder::debug);
    QVERIFY(finder.start(true, 100, QStringLiteral(" ssdp:x "), 9));
    QCOMPARE(finder.intervalMs(), 500);
    QCOMPARE(finder.joinedInterfaces().size(), 1);
    QCOMPARE(finder.joinedInterfaces().first().first, testAddress);

    QVERIFY(QTest::qWaitFor([&] { return listener.hasPendingDatagrams(); }, 2000));
    QMap<QString, QString> search;
    while (listener.hasPendingDatagrams()) {
        const auto h = SsdpDatagram::parseDatagram(listener.receiveDatagram().data());
        if (h.value("TYPE") == QLatin1String("M-SEARCH"))
            search = h;
    }
    QCOMPARE(search.value("ST"), QStringLiteral("ssdp:x"));
    QCOMPARE(search.value("MX"), QStringLiteral("5"));
    QCOMPARE(search.value("USER-AGENT"), QStringLiteral("Aerodeck"));
    QStringList lines;
    for (const auto &args : std::as_const(debug))
        lines << args.first().toString();
    QVERIFY2(lines.contains(QStringLiteral("[SSDP] M-SEARCH sent via 'orl0' (ST=ssdp:x MX=9)")), qPrintable(lines.join('\n')));

    // on demand: mx 0 and an empty target use the stored ones
    debug.clear();
    finder.searchOnce(QString(), 0);
    QVERIFY(debug.count() >= 1);
    QCOMPARE(debug.last().first().toString(), QStringLiteral("[SSDP] M-SEARCH sent via 'orl0' (ST=ssdp:x MX=9)"));
}

void TestDiscoverySockets::responsesFilteredAndReported()
{
    SSDPDeviceFinder finder(QStringLiteral(" server "), QStringLiteral("ORLIM SOFT"));
    QSignalSpy found(&finder, &SSDPDeviceFinder::deviceFound);
    QVERIFY(finder.start(false, 0, QString(), -1));

    QUdpSocket device;
    QVERIFY(device.bind(testAddress, 0));
    device.writeDatagram("HTTP/1.1 200 OK\r\nSERVER: Linux other\r\nUSN: uuid:no\r\n\r\n", testAddress, 1900);
    device.writeDatagram("HTTP/1.1 200 OK\r\nUSN: uuid:no2\r\n\r\n", testAddress, 1900);
    device.writeDatagram("HTTP/1.1 200 OK\r\nserver: Linux orlim soft/2\r\nUSN: uuid:yes\r\nSENDER: forged\r\n\r\n",
                         testAddress, 1900);
    QVERIFY(found.wait(2000));
    QTest::qWait(100);
    QCOMPARE(found.count(), 1);
    const auto headers = found.first().at(1).value<QMap<QString, QString>>();
    QCOMPARE(headers.value("USN"), QStringLiteral("uuid:yes"));
    QCOMPARE(headers.value("SENDER"), testAddress.toString());
    QCOMPARE(headers.value("SPORT"), QString::number(device.localPort()));
    QCOMPARE(found.first().first().value<QHostAddress>(), testAddress);
}

void TestDiscoverySockets::beaconsExtracted()
{
    UdpBeaconScanner scanner(nullptr, 0, QHostAddress(QStringLiteral("239.255.255.251")));
    QSignalSpy beacons(&scanner, &UdpBeaconScanner::beaconReceived);
    QVERIFY(scanner.start());
    QCOMPARE(scanner.joinedInterfaces().size(), 1);
    QUdpSocket device;
    QVERIFY(device.bind(testAddress, 0));
    device.writeDatagram("[1,2]", testAddress, scanner.boundPort());
    device.writeDatagram("{broken}", testAddress, scanner.boundPort());
    device.writeDatagram(QByteArray("BEACON {\"usn\":\"b1\"} trailer\0", 28), testAddress, scanner.boundPort());
    QVERIFY(beacons.wait(2000));
    QTest::qWait(100);
    QCOMPARE(beacons.count(), 1);
    QCOMPARE(beacons.first().at(1).toJsonObject().value("usn").toString(), QStringLiteral("b1"));
    QCOMPARE(beacons.first().at(2).toInt(), testInterface().index());
}

void TestDiscoverySockets::interfaceDownIsLeftAndUpIsJoined()
{
    SSDPDeviceFinder finder{QString(), QString()};
    QVERIFY(finder.start(false, 0, QString(), -1)); // on demand: interfaces checked every 2000 ms
    UdpBeaconScanner scanner(nullptr, 0, QHostAddress(QStringLiteral("239.255.255.251")));
    QVERIFY(scanner.start());

    QVERIFY(ip({"link", "set", "orl0", "down"}));
    QTRY_VERIFY_WITH_TIMEOUT(finder.joinedInterfaces().isEmpty(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(scanner.joinedInterfaces().isEmpty(), 3000);
    QVERIFY(finder.isRunning());

    QVERIFY(ip({"link", "set", "orl0", "up"}));
    QTRY_COMPARE_WITH_TIMEOUT(finder.joinedInterfaces().size(), 1, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(scanner.joinedInterfaces().size(), 1, 3000);
}

QTEST_GUILESS_MAIN(TestDiscoverySockets)
#include "tst_discoverysockets.moc"
