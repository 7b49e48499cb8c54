// Discovery on a LAN where other hosts say things they should not, over real sockets in the
// test's private namespace (devices on their own loopback addresses): another host using a
// live device's key, SSDP byebye from the device and from someone else, and a new device
// given an old device's address.
#include "ssdpdevice.h"
#include "ssdpdevicefinder.h"
#include "ssdpdeviceprovider.h"
#include "udpbeaconscanner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

namespace {
QByteArray beacon(const QString &usn, const QString &id, const QString &version, int linkPort)
{
    const QJsonObject o{{"usn", "uuid:" + usn},
                        {"id", id},
                        {"version", version},
                        {"http_nodes", QJsonArray{QJsonObject{{"name", "camera0_HttpServer"}, {"port", 3000}}}},
                        {"ground_nodes", QJsonArray{QJsonObject{{"name", "controlStation_NetworkLayer"}, {"port", linkPort}}}}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray ssdp(const QString &firstLine, const QString &usn, const QHostAddress &at, const QByteArray &extra = {})
{
    return firstLine.toUtf8() + "\r\nSERVER: Linux UPnP/1.0 ORLIM SOFT/2.0\r\nUSN: uuid:" + usn.toUtf8()
        + "::urn:schemas-upnp-org:device:Basic:1\r\nLOCATION: http://" + at.toString().toUtf8() + ":8080/d.xml\r\n"
        + extra + "\r\n";
}

SsdpDevice *byUsn(const SsdpDeviceProvider &p, const QString &usn)
{
    for (const QPointer<SsdpDevice> &d : p.availableBoard()) {
        if (d && d->usn() == usn)
            return d;
    }
    return nullptr;
}

// A host on its own loopback address.
std::unique_ptr<QUdpSocket> host(const QString &address)
{
    auto s = std::make_unique<QUdpSocket>();
    if (!s->bind(QHostAddress(address), 0))
        return nullptr;
    return s;
}
} // namespace

class TestHostileLan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void impostorChangesNothingWhileTheDeviceSpeaks();
    void byebyeFromTheDeviceOnlyDisconnectsAndRemoves();
    void newDeviceOnAnOldAddressIsAnotherRecord();
};

void TestHostileLan::impostorChangesNothingWhileTheDeviceSpeaks()
{
    SsdpDeviceProvider::Options options;
    options.beaconPort = 0;
    SsdpDeviceProvider provider(options);
    const quint16 port = provider.beaconScanner()->boundPort();
    QVERIFY(port > 0);
    auto device = host(QStringLiteral("127.0.0.2"));
    auto impostor = host(QStringLiteral("127.0.0.3"));
    QVERIFY(device && impostor);

    bool deviceSpeaks = true;
    QTimer talk;
    connect(&talk, &QTimer::timeout, this, [&] {
        if (deviceSpeaks)
            device->writeDatagram(beacon("twin", "REAL", "1.0", 47090), QHostAddress::LocalHost, port);
        impostor->writeDatagram(beacon("twin", "FAKE", "9.9", 47999), QHostAddress::LocalHost, port);
    });
    device->writeDatagram(beacon("twin", "REAL", "1.0", 47090), QHostAddress::LocalHost, port);
    QTRY_VERIFY(byUsn(provider, "twin"));
    QPointer<SsdpDevice> d = byUsn(provider, "twin");
    QCOMPARE(d->srcAddress(), QHostAddress("127.0.0.2"));
    const QJsonObject description = d->deviceProp();

    // One log line for the other host, however often it speaks.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("another host answers for twin from 127.0.0.3 while 127.0.0.2"));
    QSignalSpy changed(&provider, &SsdpDeviceProvider::availableBoardChanged);
    talk.start(200);
    QTRY_VERIFY(d->otherHostSightings() >= 6);
    QCOMPARE(d->srcAddress(), QHostAddress("127.0.0.2"));
    QCOMPARE(d->deviceProp(), description);
    QCOMPARE(d->name(), QStringLiteral("REAL"));
    QCOMPARE(d->otherHostAddress(), QHostAddress("127.0.0.3"));
    QCOMPARE(changed.count(), 0);
    QVERIFY(d->connected());

    // The device falls silent: after the connection window the key moves to the host that
    // still answers, as a device that changed its address would.
    deviceSpeaks = false;
    QTRY_COMPARE_WITH_TIMEOUT(d->srcAddress(), QHostAddress("127.0.0.3"), 5000);
    QTRY_COMPARE(d->deviceProp().value("version").toString(), QStringLiteral("9.9"));
}

void TestHostileLan::byebyeFromTheDeviceOnlyDisconnectsAndRemoves()
{
    SsdpDeviceProvider::Options options;
    options.beaconPort = 0;
    SsdpDeviceProvider provider(options); // the finder on the SSDP port of this namespace
    QVERIFY(provider.finder()->isRunning());
    const QHostAddress at(QStringLiteral("127.0.0.4"));
    auto device = host(at.toString());
    auto other = host(QStringLiteral("127.0.0.5"));
    QVERIFY(device && other);
    const QHostAddress finder = QHostAddress::LocalHost;

    device->writeDatagram(ssdp("HTTP/1.1 200 OK", "leaving", at), finder, 1900);
    QTRY_VERIFY(byUsn(provider, "leaving"));
    QPointer<SsdpDevice> d = byUsn(provider, "leaving");
    QTRY_VERIFY(d->connected());

    // Someone else's byebye for the device is ignored (and counted).
    other->writeDatagram(ssdp("NOTIFY * HTTP/1.1", "leaving", at, "NTS: ssdp:byebye\r\n"), finder, 1900);
    QTRY_COMPARE(d->otherHostSightings(), quint64(1));
    QVERIFY(d->connected());
    QVERIFY(byUsn(provider, "leaving"));

    // The device's own byebye: disconnected at once and out of the list, as silence would do
    // after five seconds.
    QSignalSpy connectedChanged(d.data(), &SsdpDevice::connectedChanged);
    QSignalSpy listChanged(&provider, &SsdpDeviceProvider::availableBoardChanged);
    device->writeDatagram(ssdp("NOTIFY * HTTP/1.1", "leaving", at, "NTS: ssdp:byebye\r\n"), finder, 1900);
    QTRY_COMPARE_WITH_TIMEOUT(connectedChanged.count(), 1, 1000);
    QVERIFY(!d || !d->connected());
    QVERIFY(!byUsn(provider, "leaving"));
    QVERIFY(listChanged.count() >= 1);
    QTRY_VERIFY(d.isNull());
    QVERIFY(!provider.isConnectedKey(QStringLiteral("leaving"), QString()));

    // It comes back with its next answer.
    device->writeDatagram(ssdp("HTTP/1.1 200 OK", "leaving", at), finder, 1900);
    QTRY_VERIFY(byUsn(provider, "leaving"));
}

void TestHostileLan::newDeviceOnAnOldAddressIsAnotherRecord()
{
    SsdpDeviceProvider::Options options;
    options.beaconPort = 0;
    SsdpDeviceProvider provider(options);
    const quint16 port = provider.beaconScanner()->boundPort();
    auto sender = host(QStringLiteral("127.0.0.6"));
    QVERIFY(sender);

    sender->writeDatagram(beacon("old-board", "OLD", "1.0", 47090), QHostAddress::LocalHost, port);
    QTRY_VERIFY(byUsn(provider, "old-board"));
    QPointer<SsdpDevice> old = byUsn(provider, "old-board");

    // The board is replaced by another one that gets the same address.
    sender->writeDatagram(beacon("new-board", "NEW", "2.0", 47091), QHostAddress::LocalHost, port);
    QTRY_VERIFY(byUsn(provider, "new-board"));
    SsdpDevice *fresh = byUsn(provider, "new-board");
    QVERIFY(fresh != old.data());
    QCOMPARE(fresh->name(), QStringLiteral("NEW"));
    QVERIFY(old);
    QCOMPARE(old->usn(), QStringLiteral("old-board"));
    QCOMPARE(old->name(), QStringLiteral("OLD"));
    QCOMPARE(old->deviceProp().value("version").toString(), QStringLiteral("1.0"));

    // A sighting without a key from that address still finds a record there.
    const int before = int(provider.availableBoard().size());
    sender->writeDatagram(R"({"id":"anonymous"})", QHostAddress::LocalHost, port);
    QTest::qWait(200);
    QCOMPARE(int(provider.availableBoard().size()), before);
}

QTEST_GUILESS_MAIN(TestHostileLan)
#include "tst_hostilelan.moc"
