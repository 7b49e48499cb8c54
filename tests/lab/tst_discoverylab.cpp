// Discovery across namespaces: simulated devices in their own namespaces, the provider in the
// lab's host namespace. dev1 answers SSDP and sends beacons, dev2 only answers SSDP, dev3 sits
// on another subnet and only sends beacons.
#include "labrunner.h"
#include "ssdpdevicefinder.h"
#include "ssdpdeviceprovider.h"
#include "udpbeaconscanner.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QNetworkInterface>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// Returns the first listed device with that USN, skipping entries whose QPointer is already null,
// or nullptr when none matches. The provider may delete a returned device later, which is why
// silentDeviceDisconnectsThenLeaves holds it in a QPointer.
SsdpDevice *byUsn(SsdpDeviceProvider &p, const QString &usn)
{
    for (const QPointer<SsdpDevice> &d : p.availableBoard()) {
        if (d && d->usn() == usn)
            return d;
    }
    return nullptr;
}
} // namespace

class TestDiscoveryLab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void devicesFoundWithLocationAndInterface();
    void silentDeviceDisconnectsThenLeaves();
    void removedDeviceStaysOutUntilCleared();
    void interfaceTakenDownIsLeft();
    void linkThatComesLaterIsUsed();

private:
    QProcess *startSim(const QString &where, const QStringList &args);
    // Path of the simulator executable, checked to exist in initTestCase.
    QString m_sim;
    // Index order follows initTestCase: 0 is dev1, 1 is dev2, 2 is dev3.
    // silentDeviceDisconnectsThenLeaves relies on index 1 and replaces that entry each time it
    // restarts dev2.
    QList<QPointer<QProcess>> m_sims;
};

QProcess *TestDiscoveryLab::startSim(const QString &where, const QStringList &args)
{
    // The process is a child of the test object, so it lives as long as the test object does.
    QProcess *p = LabRunner::startIn(where, m_sim, args, this);
    m_sims.append(p);
    return p;
}

void TestDiscoveryLab::initTestCase()
{
    m_sim = LabRunner::binaryDir() + QStringLiteral("/bin/orlim-devsim");
    QVERIFY2(QFileInfo::exists(m_sim), qPrintable(m_sim));
    startSim(QStringLiteral("dev1"), {"--bind", "198.18.0.11", "--ssdp", "--beacon", "--usn", "lab-one", "--name",
                                      "OCU-ONE", "--model", "M1", "--link-port", "14601"});
    startSim(QStringLiteral("dev2"), {"--bind", "198.18.0.12", "--ssdp", "--usn", "lab-two"});
    startSim(QStringLiteral("dev3"), {"--bind", "198.19.0.13", "--beacon", "--usn", "lab-three", "--name", "OCU-3"});
    // startIn does not wait, so every simulator is checked here before any test runs.
    for (QProcess *p : std::as_const(m_sims))
        QVERIFY(p->waitForStarted(5000));
}

void TestDiscoveryLab::cleanupTestCase()
{
    for (QProcess *p : std::as_const(m_sims)) {
        // The QPointer check skips processes already deleted; terminate gets 3 s before kill
        // follows.
        if (p && p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
        }
    }
}

void TestDiscoveryLab::devicesFoundWithLocationAndInterface()
{
    SsdpDeviceProvider p;
    // All three devices must appear within 6 s, whichever way each one announces itself.
    QTRY_COMPARE_WITH_TIMEOUT(p.availableBoard().size(), 3, 6000);

    SsdpDevice *one = byUsn(p, "lab-one");
    SsdpDevice *two = byUsn(p, "lab-two");
    SsdpDevice *three = byUsn(p, "lab-three");
    QVERIFY(one && two && three);

    QCOMPARE(two->location(), QStringLiteral("http://198.18.0.12:3000")); // from SSDP only
    QCOMPARE(two->server(), QStringLiteral("ORLIM SOFT/1.0.0"));
    QCOMPARE(three->location(), QStringLiteral("rtsp://198.19.0.13:8554")); // from the beacon only
    QCOMPARE(three->name(), QStringLiteral("OCU-3"));
    QCOMPARE(one->name(), QStringLiteral("OCU-ONE"));
    QCOMPARE(one->deviceProp().value("ground_nodes").toArray().at(0).toObject().value("port").toInt(), 14601);
    QCOMPARE(one->deviceProp().value("attributes").toObject().value("user.OfficialVersion").toString(), QStringLiteral("1.0.0"));
    // Every device, dev3 included, is reached over lab0 with the host's address 198.18.0.1.
    for (SsdpDevice *d : {one, two, three}) {
        QCOMPARE(d->interfaceName(), QStringLiteral("lab0"));
        QVERIFY(d->interfaceIndex() > 0);
        QCOMPARE(d->interfaceAddress(), QHostAddress("198.18.0.1"));
    }
    QTRY_VERIFY(one->connected() && two->connected() && three->connected());
    QVERIFY(one->hostSameSubnet());
    QVERIFY(two->hostSameSubnet());
    QVERIFY(!three->hostSameSubnet()); // another subnet on the same link
}

void TestDiscoveryLab::silentDeviceDisconnectsThenLeaves()
{
    SsdpDeviceProvider p;
    QTRY_VERIFY_WITH_TIMEOUT(byUsn(p, "lab-two") && byUsn(p, "lab-two")->connected(), 6000);
    QPointer<SsdpDevice> two = byUsn(p, "lab-two");

    // Index 1 is dev2, by the order of initTestCase.
    QProcess *sim = m_sims.at(1);
    sim->kill(); // goes silent without a word
    QVERIFY(sim->waitForFinished(5000));

    // Measured from the record's own last sighting, so a slow machine cannot make it look early.
    QTRY_VERIFY_WITH_TIMEOUT(!two->connected(), 6000);
    const QDateTime lastSeen = two->updateDateTime();
    const qint64 disconnectedAfter = lastSeen.msecsTo(QDateTime::currentDateTimeUtc());
    // Disconnection must come more than 2 s after the last sighting, and removal below more than 5
    // s after it.
    QVERIFY2(disconnectedAfter > 2000, qPrintable(QString::number(disconnectedAfter)));
    QTRY_VERIFY_WITH_TIMEOUT(two.isNull(), 12000); // dropped from the list and deleted
    const qint64 leftAfter = lastSeen.msecsTo(QDateTime::currentDateTimeUtc());
    QVERIFY2(leftAfter > 5000, qPrintable(QString::number(leftAfter)));
    QVERIFY(!byUsn(p, "lab-two"));
    QVERIFY(byUsn(p, "lab-one"));

    // The new process replaces the entry; the finished one stays a child of the test object.
    m_sims[1] = startSim(QStringLiteral("dev2"), {"--bind", "198.18.0.12", "--ssdp", "--usn", "lab-two"});
    QTRY_VERIFY_WITH_TIMEOUT(byUsn(p, "lab-two") && byUsn(p, "lab-two")->connected(), 5000);

    // Stopped properly, the device says byebye: disconnected and out of the list at once,
    // long before the connection window would have run out.
    QPointer<SsdpDevice> back = byUsn(p, "lab-two");
    QElapsedTimer clock;
    clock.start();
    m_sims.at(1)->terminate();
    QTRY_VERIFY_WITH_TIMEOUT(back.isNull(), 3000);
    // Staying under SsdpDevice::ConnectedWindowMs shows that the removal came from the byebye and
    // not from the silence timeout.
    QVERIFY2(clock.elapsed() < SsdpDevice::ConnectedWindowMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!byUsn(p, "lab-two"));
    // The stopped dev2 must have exited before another one binds its address.
    QVERIFY(m_sims.at(1)->state() == QProcess::NotRunning || m_sims.at(1)->waitForFinished(5000));
    // dev2 is started once more so that later tests again find three devices.
    m_sims[1] = startSim(QStringLiteral("dev2"), {"--bind", "198.18.0.12", "--ssdp", "--usn", "lab-two"});
    QTRY_VERIFY_WITH_TIMEOUT(byUsn(p, "lab-two"), 5000);
}

void TestDiscoveryLab::removedDeviceStaysOutUntilCleared()
{
    SsdpDeviceProvider p;
    QTRY_VERIFY_WITH_TIMEOUT(byUsn(p, "lab-one"), 6000);
    // The key passed here is the USN with a "uuid:" prefix, while clearIgnored below takes the
    // bare USN. The second argument is an empty string in both calls.
    p.removeDeviceByKey(QStringLiteral("uuid:lab-one"), QString());
    QVERIFY(!byUsn(p, "lab-one"));
    QTest::qWait(2500); // several searches, notifications and beacons later
    QVERIFY(!byUsn(p, "lab-one"));
    // lab-three is still listed, so only the removed device is kept out.
    QVERIFY(byUsn(p, "lab-three"));
    p.clearIgnored(QStringLiteral("lab-one"), QString());
    QTRY_VERIFY_WITH_TIMEOUT(byUsn(p, "lab-one"), 6000);
}

void TestDiscoveryLab::interfaceTakenDownIsLeft()
{
    SsdpDeviceProvider p;
    QTRY_VERIFY_WITH_TIMEOUT(!p.finder()->joinedInterfaces().isEmpty(), 6000);
    // The second member of the first joined entry is the interface, which must be the lab's lab0.
    QCOMPARE(p.finder()->joinedInterfaces().first().second.name(), QStringLiteral("lab0"));
    QCOMPARE(p.beaconScanner()->joinedInterfaces().size(), 1);

    // This runs as root inside the lab namespace, so the link can be taken down and brought back
    // up.
    QCOMPARE(LabRunner::run("ip", {"link", "set", "lab0", "down"}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(p.finder()->joinedInterfaces().isEmpty(), 6000);
    QTRY_VERIFY_WITH_TIMEOUT(p.beaconScanner()->joinedInterfaces().isEmpty(), 6000);

    QCOMPARE(LabRunner::run("ip", {"link", "set", "lab0", "up"}), 0);
    // Puts the multicast route back on lab0; its exit code is not checked.
    LabRunner::run("ip", {"route", "replace", "224.0.0.0/4", "dev", "lab0"});
    QTRY_VERIFY_WITH_TIMEOUT(!p.finder()->joinedInterfaces().isEmpty(), 6000);
    QTRY_VERIFY_WITH_TIMEOUT(!p.beaconScanner()->joinedInterfaces().isEmpty(), 6000);
    // Discovery must resume on the restored link for both the SSDP device and the beacon-only
    // device.
    QTRY_VERIFY_WITH_TIMEOUT(byUsn(p, "lab-one") && byUsn(p, "lab-three"), 8000);
}

// The laptop's network comes up after the host started: only loopback at first, then the link.
void TestDiscoveryLab::linkThatComesLaterIsUsed()
{
    const QString lab = LabRunner::sourceDir() + QStringLiteral("/scripts/lab");
    // The link is unplugged before the provider exists, so the provider starts with only loopback.
    QCOMPARE(LabRunner::run(lab, {"unplug"}), 0);
    // Any interface that is not loopback fails here, and the message names it.
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        QVERIFY2(i.flags().testFlag(QNetworkInterface::IsLoopBack), qPrintable(i.name()));

    SsdpDeviceProvider p;
    // One full second with only loopback must find nothing.
    QTest::qWait(1000);
    QVERIFY(p.availableBoard().isEmpty());
    QCOMPARE(LabRunner::run(lab, {"plug"}), 0);

    // SSDP only, beacons only, and both: the finder and the scanner each joined the new link.
    QTRY_VERIFY_WITH_TIMEOUT(byUsn(p, "lab-one") && byUsn(p, "lab-two") && byUsn(p, "lab-three"), 10000);
    // Once the link is back, each side has joined exactly one interface.
    QCOMPARE(p.finder()->joinedInterfaces().size(), 1);
    QCOMPARE(p.beaconScanner()->joinedInterfaces().size(), 1);

    // and a link that goes is dropped again
    QCOMPARE(LabRunner::run(lab, {"unplug"}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(p.finder()->joinedInterfaces().isEmpty(), 6000);
    QTRY_VERIFY_WITH_TIMEOUT(p.beaconScanner()->joinedInterfaces().isEmpty(), 6000);
    // The link is plugged back in so the lab is left as it was found.
    QCOMPARE(LabRunner::run(lab, {"plug"}), 0);
}

int main(int argc, char **argv)
{
    // The three arguments are passed unchanged after "up". A result of -1 means this is the inner
    // pass; any other value is the outer pass's exit code.
    const int outside = LabRunner::runOutside(argc, argv, {"3", "--other-subnet", "3"});
    if (outside >= 0)
        return outside;
    // Only the inner pass reaches this point, and it creates its own application object for the
    // tests.
    QCoreApplication app(argc, argv);
    TestDiscoveryLab test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_discoverylab.moc"
