// A device whose beacons come from two addresses (two-homed, or one USN on two boards), over
// real sockets in the test's private namespace: its record and the selected row's link stay
// on the address in use while that address keeps talking (the other address's sightings are
// only counted), and move once it falls silent.
#include "linkerdevicemodel.h"
#include "ssdpdevice.h"
#include "ssdpdeviceprovider.h"
#include "udpbeaconscanner.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

namespace {
const QHostAddress first(QStringLiteral("127.0.0.2"));
const QHostAddress second(QStringLiteral("127.0.0.3"));

QByteArray beacon()
{
    const QJsonObject o{{"usn", "uuid:twohomed"},
                        {"id", "TWO"},
                        {"http_nodes", QJsonArray{QJsonObject{{"name", "camera0_HttpServer"}, {"port", 3000}}}},
                        {"ground_nodes", QJsonArray{QJsonObject{{"name", "controlStation_NetworkLayer"}, {"port", 47090}}}}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
} // namespace

class TestTwoHomedDevice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void recordAndLinkKeepTheLiveAddress();

private:
    QTemporaryDir m_home;
};

void TestTwoHomedDevice::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
}

void TestTwoHomedDevice::recordAndLinkKeepTheLiveAddress()
{
    SsdpDeviceProvider::Options options;
    options.beaconPort = 0;
    SsdpDeviceProvider provider(options);
    const quint16 port = provider.beaconScanner()->boundPort();
    QVERIFY(port > 0);
    LinkerDeviceModel model(QStringLiteral("twohomed"), &provider);

    QUdpSocket fromFirst;
    QUdpSocket fromSecond;
    QVERIFY(fromFirst.bind(first, 0));
    QVERIFY(fromSecond.bind(second, 0));
    const QByteArray datagram = beacon();

    QVERIFY(fromFirst.writeDatagram(datagram, QHostAddress::LocalHost, port) > 0);
    QTRY_COMPARE(model.count(), 1);
    QPointer<SsdpDevice> record = provider.availableBoard().value(0);
    QVERIFY(record);
    QTRY_VERIFY(record->connected());
    QVERIFY(model.setData(model.index(0), true, LinkerDeviceModel::SelectedRole));
    IComInterface *const link = model.interfaceForRow(0);
    QVERIFY(link);

    // Six beacons alternating the two addresses, both alive: the second address's are only
    // counted while the first speaks.
    QSignalSpy selections(&model, &LinkerDeviceModel::selectedInterfacesChanged);
    QSet<IComInterface *> links{link};
    for (int i = 0; i < 6; ++i) {
        const QDateTime before = record->updateDateTime();
        const quint64 others = record->otherHostSightings();
        QTest::qWait(20);
        const bool fromTheSecond = i % 2 == 0;
        QVERIFY((fromTheSecond ? fromSecond : fromFirst).writeDatagram(datagram, QHostAddress::LocalHost, port) > 0);
        if (fromTheSecond)
            QTRY_VERIFY(record && record->otherHostSightings() > others);
        else
            QTRY_VERIFY(record && record->updateDateTime() > before);
        links.insert(model.interfaceForRow(0));
    }
    QCOMPARE(record->otherHostSightings(), quint64(3));
    QCOMPARE(links.size() - 1, 0); // no link object replaced
    QCOMPARE(selections.count(), 0);
    QCOMPARE(record->srcAddress(), first);
    QVERIFY(record->connected());
    QVERIFY(model.isSelected(QStringLiteral("twohomed")));

    // The first address falls silent: once it is out of the connectivity window the record and
    // the link follow the second, once.
    QElapsedTimer silence;
    silence.start();
    QTimer keepTalking;
    connect(&keepTalking, &QTimer::timeout, this,
            [&] { fromSecond.writeDatagram(datagram, QHostAddress::LocalHost, port); });
    keepTalking.start(250);
    QTRY_COMPARE_WITH_TIMEOUT(record->srcAddress(), second, 8000);
    QVERIFY2(silence.elapsed() >= SsdpDevice::ConnectedWindowMs, qPrintable(QString::number(silence.elapsed())));
    QTest::qWait(600);
    IComInterface *const moved = model.interfaceForRow(0);
    QVERIFY(moved && moved != link);
    QVERIFY(model.isSelected(QStringLiteral("twohomed")));
    QVERIFY(!selections.isEmpty());
    QCOMPARE(selections.last().at(0).value<QList<IComInterface *>>(), QList<IComInterface *>{moved});
    QVERIFY(record->connected());
}

QTEST_GUILESS_MAIN(TestTwoHomedDevice)
#include "tst_twohomeddevice.moc"
