// One LAN host floods the SSDP port with large datagrams of thousands of header lines, each
// from a new source port, over real sockets in the test's private namespace. The finder and
// the provider behind it keep a bounded state: the process's resident memory stays flat.
#include "ssdpdatagram.h"
#include "ssdpdevicefinder.h"
#include "ssdpdeviceprovider.h"

#include <QFile>
#include <QTest>
#include <QUdpSocket>

#include <unistd.h>

namespace {
// This process's resident memory in MiB.
double residentMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : -1;
}

// About 60 KB: a device's headers first, then thousands of lines; n makes each one different.
QByteArray floodDatagram(int n)
{
    QByteArray d = "HTTP/1.1 200 OK\r\nSERVER: Linux UPnP/1.0 ORLIM SOFT/2.0\r\nUSN: uuid:flood::urn:x\r\n"
                   "LOCATION: http://127.0.0.9:8080/d.xml\r\nX-N: " + QByteArray::number(n) + "\r\n";
    d.reserve(61000);
    for (int i = 0; d.size() < 60000; ++i)
        d += "H" + QByteArray::number(i) + ": v\r\n";
    return d + "\r\n";
}
} // namespace

class TestSsdpFlood : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void floodFromNewSourcePortsKeepsMemoryFlat();
};

void TestSsdpFlood::floodFromNewSourcePortsKeepsMemoryFlat()
{
    const QByteArray sample = floodDatagram(0);
    QVERIFY(sample.count("\r\n") > 6000);
    QCOMPARE(SsdpDatagram::parseDatagram(sample).size(), SsdpDatagram::MaxHeaderLines + 2);

    SsdpDeviceProvider::Options options;
    options.beaconPort = 0;
    SsdpDeviceProvider provider(options);
    SSDPDeviceFinder *finder = provider.finder();
    QVERIFY(finder->isRunning());
    // Counted, not kept: a spy would hold every header map.
    int found = 0;
    qsizetype lastHeaders = 0;
    connect(finder, &SSDPDeviceFinder::deviceFound, this,
            [&](const QHostAddress &, const QMap<QString, QString> &headers, int) {
                ++found;
                lastHeaders = headers.size();
            });

    const QHostAddress from(QStringLiteral("127.0.0.9"));
    int sent = 0;
    // In bursts the socket's receive buffer holds, each datagram from a socket of its own.
    auto burst = [&](int count) {
        for (int i = 0; i < count; ++i) {
            QUdpSocket s;
            if (!s.bind(from, 0) || s.writeDatagram(floodDatagram(sent), QHostAddress::LocalHost, 1900) <= 0)
                return false;
            ++sent;
        }
        return true;
    };
    while (sent < 40) { // the first ones set the allocator's pools up
        QVERIFY(burst(8));
        QTRY_COMPARE_WITH_TIMEOUT(found, sent, 5000);
    }
    const double before = residentMb();
    QVERIFY(before > 0);

    while (sent < 1040) {
        QVERIFY(burst(8));
        QTRY_COMPARE_WITH_TIMEOUT(found, sent, 5000);
    }
    const double growth = residentMb() - before;
    qInfo("resident memory growth over 1,000 datagrams of 60 KB from new source ports: %.1f MB; "
          "finder cache %lld bytes for %lld senders",
          growth, qlonglong(finder->cachedBytes()), qlonglong(finder->cachedSenders()));
    QVERIFY2(growth < 50, qPrintable(QString::number(growth)));
    QVERIFY(finder->cachedBytes() <= SSDPDeviceFinder::CacheByteLimit);
    QVERIFY(finder->cachedSenders() < 100);
    // Only the headers within the bound were read.
    QCOMPARE(lastHeaders, SsdpDatagram::MaxHeaderLines + 4);
    QCOMPARE(provider.availableBoard().size(), 1); // one device, however it was sent

    // Datagrams that do not pass the filter (other hosts' searches) are not kept at all.
    const qsizetype senders = finder->cachedSenders();
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.10")), 0));
    other.writeDatagram(SsdpDatagram::buildSearch(QStringLiteral("ssdp:all"), 2), QHostAddress::LocalHost, 1900);
    QTest::qWait(200);
    QCOMPARE(finder->cachedSenders(), senders);
}

QTEST_GUILESS_MAIN(TestSsdpFlood)
#include "tst_ssdpflood.moc"
