/*
 * Integration tests for the device list model, fed with discovery records through a provider whose
 * network sources are off, plus one case that uses the provider's real beacon socket. Each test
 * builds SsdpDevice records, publishes them as the provider's board list, and checks rows, roles,
 * selection and the link objects, refusals, the stored devices file per context, manual cameras,
 * update status and link health. HOME and QStandardPaths test mode point all storage at a
 * throwaway folder. init gives every test a fresh provider and a new context number, so each model
 * reads and writes its own file. cleanup deletes the provider first and then every record that
 * still exists.
 */
#include "devicestore.h"
#include "deviceupdateservice.h"
#include "gimbalsimulator.h"
#include "linkerdevicemodel.h"
#include "ssdpdevice.h"
#include "ssdpdeviceprovider.h"
#include "udpbeaconscanner.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

// Devices live on loopback addresses: 127.0.0.x lies in the PC's own 127.0.0.0/8 subnet, so
// a device there is selectable, and its link talks only to this machine.
class TestLinkerDeviceModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Deleting the temporary folder removes every devices file and backup the tests wrote.
    void cleanupTestCase() { delete m_home; }
    void init();
    void cleanup();
    void usnFormsLandOnOneRow();
    void newDeviceOnAnOldAddressGetsANewRow();
    void promotionsCostOneRowEach();
    void rolesFallBackToSnapshotAndDeviceProp();
    void uniqueSelectionTearsDownOtherLink();
    void addressChangeReplacesLinkAndTellsHost();
    void linkPortChangeRelinks();
    void deviceWithoutLinkPortIsSelectableButNeverConnected();
    void connectedDeviceOnOtherSubnetIsRefused();
    void bindFailureUnselectsAndRetriesWhenFree();
    void storageMissingOrCorruptGivesEmptyModel_data();
    void storageMissingOrCorruptGivesEmptyModel();
    void unreadableStorageIsLeftUntouched_data();
    void unreadableStorageIsLeftUntouched();
    void storageReadableAgainIsAdopted();
    void storageReadableAgainAtAnOperatorChangeKeepsStoredDevices();
    void storageRoundTripRestoresRowsAndSelection();
    void contextSwitchKeepsEachContextsDevices();
    void manualCameras_data();
    void manualCameras();
    void manualCamerasNamesDuplicatesAndSelection();
    void deleteSelectedDeviceReleasesHostFirst();
    void refreshTickSignalsEveryRow();
    void updateStatusFollowsManifestAndConnection();
    void linkHealthOfTheSelectedRow();

private:
    // The remaining arguments feed the selection rules: sameSubnet and the PC's interface address
    // on the device's side.
    SsdpDevice *record(const QString &usn, const QString &ip, int linkPort = 0,
                       const QJsonObject &extraProp = {}, bool sameSubnet = true,
                       const QString &ifaceAddress = QStringLiteral("127.0.0.1"));
    void publish(const QList<SsdpDevice *> &records);
    LinkerDeviceModel *newModel(const QString &context = QStringLiteral("ctx"));
    // Files and folders kept aside next to the devices file.
    static QStringList backupsOf(const QString &path);

    // Owned here, created in initTestCase and deleted in cleanupTestCase.
    QTemporaryDir *m_home = nullptr;
    SsdpDeviceProvider *m_provider = nullptr;
    // Guarded pointers: a record a test already deleted reads as null, and deleting null does
    // nothing.
    QList<QPointer<SsdpDevice>> m_records;
    // Incremented by init, so each test's context names differ from the previous test's.
    int m_context = 0;
};

void TestLinkerDeviceModel::initTestCase()
{
    m_home = new QTemporaryDir;
    // HOME is set before any path is asked for, so storage falls under the temporary folder.
    qputenv("HOME", m_home->path().toUtf8());
    // Test mode sends writable standard locations to a test-specific folder instead of the user's
    // real ones.
    QStandardPaths::setTestModeEnabled(true);
}

void TestLinkerDeviceModel::init()
{
    SsdpDeviceProvider::Options opts;
    // No sockets are opened, so records reach the model only through setAvailableBoard.
    opts.startSources = false;
    // One hour, so published records never expire while a test runs.
    opts.staleAfterMs = 3600 * 1000;
    m_provider = new SsdpDeviceProvider(opts);
    ++m_context;
}

void TestLinkerDeviceModel::cleanup()
{
    // The provider is deleted before the records that its board list may still point to.
    delete m_provider;
    for (const auto &r : std::as_const(m_records))
        delete r.data();
    m_records.clear();
}

SsdpDevice *TestLinkerDeviceModel::record(const QString &usn, const QString &ip, int linkPort,
                                          const QJsonObject &extraProp, bool sameSubnet,
                                          const QString &ifaceAddress)
{
    QJsonObject prop = extraProp;
    // A port above 0 adds the controlStation_NetworkLayer node that the link address is read from.
    // A port of 0 leaves extraProp as given, which may carry ground_nodes of its own.
    if (linkPort > 0)
        prop.insert("ground_nodes", QJsonArray{QJsonObject{{"name", "controlStation_NetworkLayer"}, {"port", linkPort}}});
    // The server string yields version 1.4.2, the update time is now so the device counts as live,
    // and "dev-" + usn becomes the row's default name.
    auto *d = new SsdpDevice(QHostAddress(ip), QStringLiteral("http://%1:8080").arg(ip), "ORLIM SOFT/1.4.2",
                             usn, QDateTime::currentDateTimeUtc(), QString(), QString(), "dev-" + usn, prop,
                             "lo", 1, QHostAddress(ifaceAddress), sameSubnet);
    // Kept so that cleanup deletes it.
    m_records.append(d);
    return d;
}

void TestLinkerDeviceModel::publish(const QList<SsdpDevice *> &records)
{
    SsdpDeviceList list;
    for (SsdpDevice *d : records)
        list.append(d);
    // The list replaces the provider's whole board, so any record left out is no longer listed.
    m_provider->setAvailableBoard(list);
}

LinkerDeviceModel *TestLinkerDeviceModel::newModel(const QString &context)
{
    // The suffix gives names such as "ctx-3", so each test works on its own devices file.
    auto *m = new LinkerDeviceModel(QStringLiteral("%1-%2").arg(context).arg(m_context), m_provider, m_provider);
    // Without this, the model's queued start-up pass would run only at the test's first event-loop
    // turn, after rows were already published.
    QCoreApplication::processEvents(); // the queued start-up pass
    return m;
}

QStringList TestLinkerDeviceModel::backupsOf(const QString &path)
{
    const QFileInfo info(path);
    QStringList out;
    // The pattern matches names such as devices.json followed by any suffix. Hidden entries and
    // folders are included, because a folder kept aside counts as a backup too.
    const QFileInfoList entries = QDir(info.absolutePath())
        .entryInfoList({info.fileName() + ".*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &e : entries)
        out << e.absoluteFilePath();
    return out;
}

void TestLinkerDeviceModel::usnFormsLandOnOneRow()
{
    LinkerDeviceModel *m = newModel();
    // The row's key is the USN cut at "::", so this row is "abc".
    publish({record("abc::urn:schemas-upnp-org:device:Basic:1", "127.0.0.5")});
    QCOMPARE(m->rowCount(), 1);
    QCOMPARE(m->usnForRow(0), QString("abc"));

    // The same device seen under the bare key, even from another address: still one row.
    publish({m_records.at(0), record("abc", "127.0.0.9")});
    QCOMPARE(m->rowCount(), 1);
    QCOMPARE(m->indexOfUsn("abc"), 0);
    // indexOfUsn matches the stored key exactly; it does not cut a suffix from its argument.
    QCOMPARE(m->indexOfUsn("abc::urn"), -1);
    // A row past the end gives an empty string.
    QCOMPARE(m->usnForRow(1), QString());
}

void TestLinkerDeviceModel::newDeviceOnAnOldAddressGetsANewRow()
{
    LinkerDeviceModel *m = newModel();
    publish({record("first", "127.0.0.5", 47060), record("second", "127.0.0.6")});
    QVERIFY(m->setData(m->index(0), "Front gimbal", LinkerDeviceModel::NameRole));
    // An empty return means the camera was added.
    QCOMPARE(m->addManualVideo("first", "rtsp", "127.0.0.5:554/live"), QString());
    QVERIFY(m->setData(m->index(0), true, LinkerDeviceModel::SelectedRole));
    QCOMPARE(m->rowCount(), 2);

    // Another board takes the first one's address: a row of its own, which inherits nothing.
    QSignalSpy inserted(m, &QAbstractItemModel::rowsInserted);
    // The replacement uses the first board's address but has its own USN, so rows are told apart
    // by key, not by address.
    publish({record("replacement", "127.0.0.5", 47061), m_records.at(1)});
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(m->rowCount(), 3);
    QCOMPARE(m->usnForRow(0), QString("first"));
    QCOMPARE(m->usnForRow(2), QString("replacement"));
    QCOMPARE(m->data(m->index(0), LinkerDeviceModel::NameRole).toString(), QString("Front gimbal"));
    // The new row shows its record's default name and has no cameras, so the rename and camera of
    // "first" did not carry over.
    QCOMPARE(m->data(m->index(2), LinkerDeviceModel::NameRole).toString(), QString("dev-replacement"));
    QVERIFY(m->data(m->index(2), LinkerDeviceModel::VideoInterfacesRole).toStringList().isEmpty());
    QVERIFY(m->isSelected("first"));
    QVERIFY(!m->isSelected("replacement"));

    // The first board comes back at another address: found by its key, settings and all.
    publish({record("first", "127.0.0.7", 47060), m_records.at(1), m_records.at(2)});
    QCOMPARE(m->rowCount(), 3);
    QCOMPARE(m->data(m->index(0), LinkerDeviceModel::IpRole).toString(), QString("127.0.0.7"));
    QCOMPARE(m->data(m->index(0), LinkerDeviceModel::NameRole).toString(), QString("Front gimbal"));
}

// 1,000 devices announce themselves by beacon from their own loopback addresses, through the
// provider's socket: each promotion costs its own row (one insertion and a bounded number of
// row signals), not a pass over the rows already there.
void TestLinkerDeviceModel::promotionsCostOneRowEach()
{
    SsdpDeviceProvider::Options opts;
    // Port 0 lets the system pick free ports; unlike init's provider, this one opens its sockets.
    opts.beaconPort = 0;
    opts.ssdpPort = 0;
    SsdpDeviceProvider provider(opts);
    // Beacons are sent to whatever port the scanner got.
    const quint16 port = provider.beaconScanner()->boundPort();
    QVERIFY(port > 0);
    // A model on its own context, fed only by this provider.
    LinkerDeviceModel m(QStringLiteral("fleet-%1").arg(m_context), &provider);
    QCoreApplication::processEvents();

    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    QSignalSpy layout(&m, &QAbstractItemModel::layoutChanged);
    constexpr int Devices = 1000;
    int sent = 0;
    while (sent < Devices) {
        for (int burst = 0; burst < 100; ++burst, ++sent) {
            QUdpSocket s;
            // Each device sends from its own loopback address, 127.0.(10 + n / 200).(1 + n % 200);
            // device 999 uses 127.0.14.200.
            QVERIFY(s.bind(QHostAddress(QStringLiteral("127.0.%1.%2").arg(10 + sent / 200).arg(1 + sent % 200)), 0));
            // The row's name comes from "id", as the check on the last row shows.
            const QJsonObject beacon{{"usn", QStringLiteral("uuid:fleet-%1").arg(sent)},
                                     {"id", QStringLiteral("F%1").arg(sent)},
                                     {"http_nodes", QJsonArray{QJsonObject{{"name", "camera0_HttpServer"}, {"port", 3000}}}}};
            s.writeDatagram(QJsonDocument(beacon).toJson(QJsonDocument::Compact), QHostAddress::LocalHost, port);
        }
        // Each burst of 100 must all appear as rows, within 10 s, before the next is sent.
        QTRY_COMPARE_WITH_TIMEOUT(m.rowCount(), sent, 10000);
    }
    // Exactly one insertion per device, and never a reset or layout change that would touch
    // existing rows.
    QCOMPARE(inserted.size(), Devices);
    QCOMPARE(reset.size(), 0);
    QCOMPARE(layout.size(), 0);
    // Row signals for the new rows only, plus the 500 ms refresh of all rows (one signal each).
    qsizetype rowSignals = 0;
    for (const QList<QVariant> &args : std::as_const(changed)) {
        // A signal whose top and bottom rows are equal concerns a single row; the others span
        // rows, as the refresh tick does.
        if (args.at(0).toModelIndex().row() == args.at(1).toModelIndex().row())
            ++rowSignals;
    }
    // At most two single-row signals per device, and fewer than 200 spanning ones.
    QVERIFY2(rowSignals <= 2 * Devices, qPrintable(QString::number(rowSignals)));
    QVERIFY2(changed.size() - rowSignals < 200, qPrintable(QString::number(changed.size())));
    QCOMPARE(m.data(m.index(Devices - 1), LinkerDeviceModel::NameRole).toString(), QStringLiteral("F%1").arg(Devices - 1));
}

void TestLinkerDeviceModel::rolesFallBackToSnapshotAndDeviceProp()
{
    LinkerDeviceModel *m = newModel();
    SsdpDevice *d = record("abc", "127.0.0.5", 0,
        QJsonObject{{"model", "XL8"}, {"type", "Gimbal"}, {"attributes", QJsonObject{{"user.OfficialVersion", false}}}});
    publish({d});
    const QModelIndex i = m->index(0);
    QCOMPARE(m->roleNames().value(LinkerDeviceModel::OfficialVersionRole), QByteArray("officialVersion"));
    // Role numbers are fixed: UsnRole is Qt::UserRole (256) + 1, and the roles run on up to 274.
    QCOMPARE(int(LinkerDeviceModel::UsnRole), 257);
    QCOMPARE(int(LinkerDeviceModel::OfficialVersionRole), 274);
    // The model and type are joined with "-".
    QCOMPARE(m->data(i, LinkerDeviceModel::ModelRole).toString(), QString("XL8-Gimbal"));
    QCOMPARE(m->data(i, LinkerDeviceModel::ImageRole).toString(), QString(":/icones/ressources/VantorGimbal.png"));
    // The description has no version, so it comes from the record's server string.
    QCOMPARE(m->data(i, LinkerDeviceModel::DeviceVersionRole).toString(), QString("1.4.2"));
    QCOMPARE(m->data(i, LinkerDeviceModel::OfficialVersionRole).toBool(), false);
    QCOMPARE(m->data(i, LinkerDeviceModel::IpRole).toString(), QString("127.0.0.5"));
    // Connected because the record's update time is now.
    QCOMPARE(m->data(i, LinkerDeviceModel::ConnectedRole).toBool(), true);
    // No link object exists for an unselected row, so there is no value.
    QVERIFY(!m->data(i, LinkerDeviceModel::ConInterfaceRole).isValid());
    QCOMPARE(m->data(i, LinkerDeviceModel::UpdateStatusRole).toInt(), 0);
    // Matches the 336 by 112 row used by the card layout.
    QCOMPARE(m->data(i, Qt::SizeHintRole).toSize(), QSize(336, 112));
    const QJsonObject json = QJsonDocument::fromJson(m->data(i, LinkerDeviceModel::JsonRole).toByteArray()).object();
    QCOMPARE(json.value("srcAddress").toString(), QString("127.0.0.5"));
    // JsonRole gives the snapshot, with the derived values under "kv".
    QCOMPARE(json.value("kv").toObject().value("deviceVersion").toString(), QString("1.4.2"));
    // Row 5 does not exist, so the value is invalid.
    QVERIFY(!m->data(m->index(5), LinkerDeviceModel::UsnRole).isValid());

    // The record goes away: the row stays and answers from its snapshot.
    publish({});
    delete d;
    QCOMPARE(m->rowCount(), 1);
    QCOMPARE(m->data(i, LinkerDeviceModel::ModelRole).toString(), QString("XL8-Gimbal"));
    QCOMPARE(m->data(i, LinkerDeviceModel::NameRole).toString(), QString("dev-abc"));
    // Without a record the row no longer counts as connected.
    QCOMPARE(m->data(i, LinkerDeviceModel::ConnectedRole).toBool(), false);
    // The source address still comes from the snapshot.
    QCOMPARE(m->getSourceAddress("abc"), QString("127.0.0.5"));

    // Images set by hand: a path is shown as such, an icon replaces it.
    QVERIFY(m->setData(i, QStringLiteral("/tmp/custom.png"), LinkerDeviceModel::ImageRole));
    QCOMPARE(m->data(i, LinkerDeviceModel::ImageRole).toString(), QString("/tmp/custom.png"));
    // Only string values are taken as images; the USN cannot be set at all.
    QVERIFY(!m->setData(i, 42, LinkerDeviceModel::ImageRole));
    QVERIFY(!m->setData(i, true, LinkerDeviceModel::UsnRole));
}

void TestLinkerDeviceModel::uniqueSelectionTearsDownOtherLink()
{
    LinkerDeviceModel *m = newModel();
    publish({record("a", "127.0.0.5", 47001), record("b", "127.0.0.6", 47002)});
    // The signal carries the selected link objects and a JSON array with one snapshot per selected
    // row.
    QSignalSpy sel(m, &LinkerDeviceModel::selectedInterfacesChanged);

    QVERIFY(m->setData(m->index(0), true, LinkerDeviceModel::SelectedRole));
    QPointer<IComInterface> first = m->interfaceForRow(0);
    QVERIFY(first);
    // With a link port known, the link starts working once the row is selected.
    QVERIFY(first->status() != IComInterface::noCom);
    QCOMPARE(sel.last().at(0).value<QList<IComInterface *>>(), QList<IComInterface *>{first.data()});
    QCOMPARE(sel.last().at(1).toJsonArray().at(0).toObject().value("srcAddress").toString(), QString("127.0.0.5"));

    // Unique selection is on here, so selecting row 1 unselects row 0.
    QVERIFY(m->setData(m->index(1), true, LinkerDeviceModel::SelectedRole));
    QVERIFY(!m->isSelected("a"));
    QVERIFY(m->isSelected("b"));
    QCOMPARE(m->interfaceForRow(0), nullptr);
    // The old link is stopped right away, but its object is freed later, so the guarded pointer is
    // polled.
    QCOMPARE(first->status(), IComInterface::noCom);
    QTRY_VERIFY(first.isNull());
    // The host is told only about the remaining link.
    QCOMPARE(sel.last().at(0).value<QList<IComInterface *>>(), QList<IComInterface *>{m->interfaceForRow(1)});

    // Without the unique rule both stay selected.
    m->setUniqSelection(false);
    m->setSelected("a", true);
    QVERIFY(m->isSelected("a") && m->isSelected("b"));
    QCOMPARE(sel.last().at(0).value<QList<IComInterface *>>().size(), 2);

    // Unselecting drops the link object.
    m->setSelected("b", false);
    QCOMPARE(m->interfaceForRow(1), nullptr);
    // After unselecting "b" only the link of "a" is reported.
    QCOMPARE(sel.last().at(0).value<QList<IComInterface *>>().size(), 1);
}

void TestLinkerDeviceModel::addressChangeReplacesLinkAndTellsHost()
{
    LinkerDeviceModel *m = newModel();
    SsdpDevice *d = record("moving", "127.0.0.5", 47060);
    publish({d});
    QVERIFY(m->setData(m->index(0), true, LinkerDeviceModel::SelectedRole));
    QPointer<IComInterface> old = m->interfaceForRow(0);
    QSignalSpy sel(m, &LinkerDeviceModel::selectedInterfacesChanged);

    // The record changes in place, and the test emits the provider's signal itself so that the
    // model looks again.
    d->setSrcAddress(QHostAddress("127.0.0.8"));
    emit m_provider->availableBoardChanged();
    IComInterface *now = m->interfaceForRow(0);
    // A new address gets a new link object, and the row stays selected.
    QVERIFY(now && now != old.data());
    QVERIFY(m->isSelected("moving"));
    QVERIFY(!sel.isEmpty());
    QCOMPARE(sel.last().at(0).value<QList<IComInterface *>>(), QList<IComInterface *>{now});
    // The host is told the new address in the same notice.
    QCOMPARE(sel.last().at(1).toJsonArray().at(0).toObject().value("srcAddress").toString(), QString("127.0.0.8"));
    // The replaced link is freed later, not at once.
    QTRY_VERIFY(old.isNull());
}

void TestLinkerDeviceModel::linkPortChangeRelinks()
{
    // The device reboots onto another link port, on the same address.
    const QHostAddress at(QStringLiteral("127.0.0.9"));
    GimbalSimulator::Options o;
    o.bindAddress = at;
    o.logBlocs = false;
    o.port = 5001;
    auto sim = std::make_unique<GimbalSimulator>();
    QVERIFY(sim->start(o));
    LinkerDeviceModel *m = newModel();
    SsdpDevice *d = record("porter", at.toString(), 5001);
    publish({d});
    QVERIFY(m->setData(m->index(0), true, LinkerDeviceModel::SelectedRole));
    QPointer<IComInterface> old = m->interfaceForRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(old->status(), IComInterface::connected, 5000);

    // The first simulator is stopped, and a new one listens on 5002 at the same address.
    sim.reset();
    o.port = 5002;
    sim = std::make_unique<GimbalSimulator>();
    QVERIFY(sim->start(o));
    QSignalSpy sel(m, &LinkerDeviceModel::selectedInterfacesChanged);
    QJsonObject prop = d->deviceProp();
    prop.insert("ground_nodes", QJsonArray{QJsonObject{{"name", "controlStation_NetworkLayer"}, {"port", 5002}}});
    // Only the port in ground_nodes changes.
    d->setDeviceProp(prop);
    emit m_provider->availableBoardChanged();
    IComInterface *now = m->interfaceForRow(0);
    QVERIFY(now && now != old.data());
    QVERIFY(m->isSelected("porter"));
    QVERIFY(!sel.isEmpty());
    QCOMPARE(sel.last().at(0).value<QList<IComInterface *>>(), QList<IComInterface *>{now});
    // The new link reaches the simulator on the new port.
    QTRY_COMPARE_WITH_TIMEOUT(now->status(), IComInterface::connected, 2000);

    // The same port again changes nothing.
    emit m_provider->availableBoardChanged();
    // An unchanged port keeps the same link object.
    QCOMPARE(m->interfaceForRow(0), now);
}

void TestLinkerDeviceModel::deviceWithoutLinkPortIsSelectableButNeverConnected()
{
    LinkerDeviceModel *m = newModel();
    // ground_nodes exists but lacks the named node, so no link address can be derived.
    publish({record("nolink", "127.0.0.5", 0, QJsonObject{{"ground_nodes", QJsonArray{
        QJsonObject{{"name", "somethingElse"}, {"port", 47010}}}}})});
    QVERIFY(m->setData(m->index(0), true, LinkerDeviceModel::SelectedRole));
    QVERIFY(m->isSelected("nolink"));
    // A link object is still created for the selected row.
    IComInterface *link = m->interfaceForRow(0);
    QVERIFY(link);
    // After 300 ms the link has still not started, and ConInterfaceRole reads 0.
    QTest::qWait(300);
    QCOMPARE(link->status(), IComInterface::noCom);
    QCOMPARE(m->data(m->index(0), LinkerDeviceModel::ConInterfaceRole).toInt(), 0);

    // Selected on the SSDP answer alone: the beacon that later brings the port connects the link.
    SsdpDevice *d = m_records.last();
    QJsonObject prop = d->deviceProp();
    prop.insert("ground_nodes", QJsonArray{QJsonObject{{"name", "controlStation_NetworkLayer"}, {"port", 47011}}});
    d->setDeviceProp(prop);
    emit m_provider->availableBoardChanged();
    // Once the port arrives, the existing link object is reused and starts, rather than replaced.
    QCOMPARE(m->interfaceForRow(0), link);
    QVERIFY(link->status() != IComInterface::noCom);
}

void TestLinkerDeviceModel::connectedDeviceOnOtherSubnetIsRefused()
{
    LinkerDeviceModel *m = newModel();
    // "far" is on another subnet while the PC has an address on its side, so it is refused.
    // "farNoPcAddress" has no PC address on that side, so it is allowed. "mine" is at the PC's own
    // address.
    publish({record("far", "10.0.0.5", 47020, {}, false, "127.0.0.1"),
             record("farNoPcAddress", "10.0.0.6", 47021, {}, false, QString()),
             record("mine", "127.0.0.1", 47022, {}, true, "127.0.0.1")});
    // Each refusal carries the key, the reason and a detail text.
    QSignalSpy refused(m, &LinkerDeviceModel::selectionRefused);
    QVERIFY(!m->setData(m->index(0), true, LinkerDeviceModel::SelectedRole));
    QVERIFY(!m->isSelected("far"));
    QCOMPARE(m->interfaceForRow(0), nullptr);
    // The refusal says why, for the operator.
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("far"));
    QCOMPARE(refused.at(0).at(1).value<LinkerDeviceModel::SelectionRefusal>(), LinkerDeviceModel::OtherSubnet);
    // For OtherSubnet the detail is the device's address.
    QCOMPARE(refused.at(0).at(2).toString(), QStringLiteral("10.0.0.5"));
    // Other subnet with no PC address known on that side: allowed.
    QVERIFY(m->setData(m->index(1), true, LinkerDeviceModel::SelectedRole));
    // The PC's own address on the device's subnet.
    m->setSelected(QStringLiteral("mine"), true);
    QVERIFY(!m->isSelected("mine"));
    QCOMPARE(refused.size(), 2);
    QCOMPARE(refused.at(1).at(1).value<LinkerDeviceModel::SelectionRefusal>(), LinkerDeviceModel::OwnAddress);
    // For OwnAddress the detail is the PC's address that clashes.
    QCOMPARE(refused.at(1).at(2).toString(), QStringLiteral("127.0.0.1"));
}

void TestLinkerDeviceModel::bindFailureUnselectsAndRetriesWhenFree()
{
    // Hold the link port without sharing it, so the link's own bind fails.
    auto *holder = new QUdpSocket(this);
    // DontShareAddress keeps the port exclusive, so the link's bind on it fails.
    QVERIFY(holder->bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    const int port = holder->localPort();

    LinkerDeviceModel *m = newModel();
    publish({record("busy", "127.0.0.5", port)});
    QSignalSpy refused(m, &LinkerDeviceModel::selectionRefused);
    // The selection is accepted at first; the bind failure arrives afterwards and undoes it, so
    // the next checks poll.
    QVERIFY(m->setData(m->index(0), true, LinkerDeviceModel::SelectedRole));
    QTRY_COMPARE(m->data(m->index(0), LinkerDeviceModel::UdpBindOkRole).toBool(), false);
    QVERIFY(!m->isSelected("busy"));
    const QString bindError = m->data(m->index(0), LinkerDeviceModel::UdpBindErrorRole).toString();
    // The bind error text includes the port number.
    QVERIFY(bindError.contains(QString::number(port)));
    // The dropped selection is explained with the bind error.
    QTRY_COMPARE(refused.size(), 1);
    QCOMPARE(refused.at(0).at(1).value<LinkerDeviceModel::SelectionRefusal>(), LinkerDeviceModel::PortNotBound);
    QCOMPARE(refused.at(0).at(2).toString(), bindError);

    // Still busy: the selection waits and is refused, and said so once the retry fails.
    QVERIFY(!m->setData(m->index(0), true, LinkerDeviceModel::SelectedRole));
    QVERIFY(!m->isSelected("busy"));
    QTRY_COMPARE(refused.size(), 2);

    // Freed: the next try binds and the pending selection completes by itself.
    delete holder;
    // setData still returns false, because the selection stays pending until the retry binds; then
    // it completes with no further refusal.
    QVERIFY(!m->setData(m->index(0), true, LinkerDeviceModel::SelectedRole));
    QTRY_VERIFY(m->isSelected("busy"));
    QCOMPARE(refused.size(), 2);
    QCOMPARE(m->data(m->index(0), LinkerDeviceModel::UdpBindOkRole).toBool(), true);
    QVERIFY(m->interfaceForRow(0)->status() != IComInterface::noCom);
}

void TestLinkerDeviceModel::storageMissingOrCorruptGivesEmptyModel_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("writeFile");
    QTest::newRow("missing file") << QByteArray() << false;
    QTest::newRow("truncated JSON") << QByteArray(R"({"devices":{"a":{"srcAddr)") << true;
    QTest::newRow("array instead of object") << QByteArray("[{\"a\":1}]") << true;
    // The length is given explicitly because the bytes contain a null.
    QTest::newRow("binary junk") << QByteArray("\x00\x01\xff\xfe", 4) << true;
}

void TestLinkerDeviceModel::storageMissingOrCorruptGivesEmptyModel()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, writeFile);
    // The data tag is part of the context, so each row uses its own file.
    const QString context = QStringLiteral("corrupt-%1").arg(QTest::currentDataTag());
    const QString path = DeviceStore::pathFor(context);
    if (writeFile) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    {
        LinkerDeviceModel m(context, m_provider);
        QCOMPARE(m.rowCount(), 0);
        // previousCount is the last count from the file, 0 when nothing was read.
        QCOMPARE(m.previousCount(), 0);
        QCOMPARE(m.count(), 0);
        // A corrupt file is kept aside before the model starts empty.
        const QStringList kept = backupsOf(path);
        // A file that existed is kept aside once, byte for byte; a missing file leaves no backup.
        QCOMPARE(kept.size(), writeFile ? 1 : 0);
        if (writeFile) {
            QFile backup(kept.first());
            QVERIFY(backup.open(QIODevice::ReadOnly));
            QCOMPARE(backup.readAll(), content);
        }
        // Published while the model lives, so the device is part of its final write.
        publish({record("fresh", "127.0.0.5")});
    }
    // The next write starts a sound file and leaves the backup alone.
    QCOMPARE(DeviceStore::load(path).devices.size(), 1);
    QCOMPARE(backupsOf(path).size(), writeFile ? 1 : 0);
}

namespace {
// Kinds of unreadable storage, passed through the table as ints.
enum Unreadable { DirectoryInPlace, OverSizeLimit };

// Puts something at the devices file's path that exists but cannot be read as the file: a
// folder (opening it fails, for root too) or a file beyond the size guard (sparse, so cheap).
void makeUnreadable(const QString &path, int kind)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (kind == DirectoryInPlace) {
        QVERIFY(QDir().mkpath(path));
        QFile inner(path + "/names.txt");
        QVERIFY(inner.open(QIODevice::WriteOnly));
        inner.write("operator data");
        return;
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The content is valid JSON, so only its size makes it unreadable.
    f.write(R"({"devices":{"old":{"srcAddress":"127.0.0.9","kv":{"nameOverride":"Big"}}},"lastCount":1})");
    QVERIFY(f.resize(DeviceStore::MaxFileSize + 1));
}

// True when what makeUnreadable() put at the path is still there, as it was.
bool stillUnreadable(const QString &path, int kind)
{
    const QFileInfo info(path);
    if (kind == DirectoryInPlace) {
        QFile inner(path + "/names.txt");
        // The folder must still hold its inner file with the same text.
        return info.isDir() && inner.open(QIODevice::ReadOnly) && inner.readAll() == "operator data";
    }
    QFile f(path);
    // The size must be unchanged and the file must still begin with the 12 bytes written first.
    return info.isFile() && info.size() == DeviceStore::MaxFileSize + 1 && f.open(QIODevice::ReadOnly)
           && f.read(12) == R"({"devices":{)";
}
} // namespace

void TestLinkerDeviceModel::unreadableStorageIsLeftUntouched_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("folder in the file's place") << int(DirectoryInPlace);
    QTest::newRow("file over the size limit") << int(OverSizeLimit);
}

void TestLinkerDeviceModel::unreadableStorageIsLeftUntouched()
{
    QFETCH(int, kind);
    // Kind and context number make the name unique per row and per test.
    const QString context = QStringLiteral("unreadable-%1-%2").arg(kind).arg(m_context);
    const QString path = DeviceStore::pathFor(context);
    makeUnreadable(path, kind);
    QVERIFY(stillUnreadable(path, kind));

    // Discovery alone never writes over a file that could not be read.
    {
        // The model warns that the file cannot be read; ignoreMessage expects that warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be read"));
        LinkerDeviceModel m(context, m_provider);
        QCOMPARE(m.rowCount(), 0);
        publish({record("seen", "127.0.0.5")});
        // The discovered device still gets a row.
        QCOMPARE(m.rowCount(), 1);
    } // a pending write is flushed here
    // After the model is gone, the path holds exactly what was put there and nothing was kept
    // aside.
    QVERIFY(stillUnreadable(path, kind));
    QVERIFY(backupsOf(path).isEmpty());

    // An operator's change is written, after the unreadable file was kept aside.
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be read"));
        LinkerDeviceModel m(context, m_provider);
        // The record published above is still in the provider.
        QCoreApplication::processEvents(); // the queued start-up pass brings the live device
        QCOMPARE(m.rowCount(), 1);
        // A rename is an operator's change, which is enough to write.
        QVERIFY(m.setData(m.index(0), "Named", LinkerDeviceModel::NameRole));
    }
    const QStringList kept = backupsOf(path);
    // The unreadable original is moved aside once, unchanged.
    QCOMPARE(kept.size(), 1);
    QVERIFY(stillUnreadable(kept.first(), kind));
    const DeviceStore::Content now = DeviceStore::load(path);
    QCOMPARE(now.devices.size(), 1);
    // The new file holds only the live device with its new name; the device inside the unreadable
    // file was never read, so it is not merged.
    QCOMPARE(now.devices.first().key, QString("seen"));
    QCOMPARE(now.devices.first().kv.value("nameOverride").toString(), QString("Named"));
}

void TestLinkerDeviceModel::storageReadableAgainIsAdopted()
{
    const QString context = QStringLiteral("readable-again-%1").arg(m_context);
    const QString path = DeviceStore::pathFor(context);
    makeUnreadable(path, DirectoryInPlace);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be read"));
    auto *m = new LinkerDeviceModel(context, m_provider, m_provider);
    publish({record("seen", "127.0.0.5")});
    QCOMPARE(m->rowCount(), 1);

    // Whatever held the path lets go and a sound file appears: its devices join the list and
    // the file is written again with both.
    QVERIFY(QDir(path).removeRecursively());
    QVERIFY(DeviceStore::save(path, R"({"devices":{"stored":{"srcAddress":"127.0.0.9","kv":{"nameOverride":"Kept"}}},"lastCount":1})"));
    // Publishing again makes the model look at the file again.
    publish({m_records.first()});
    QTRY_COMPARE(m->rowCount(), 2);
    QCOMPARE(m->data(m->index(m->indexOfUsn("stored")), LinkerDeviceModel::NameRole).toString(), QString("Kept"));
    QVERIFY(m->indexOfUsn("seen") >= 0);
    // The file is rewritten with both devices and nothing is kept aside.
    QTRY_COMPARE(DeviceStore::load(path).devices.size(), 2);
    QVERIFY(backupsOf(path).isEmpty());
}

// The file cannot be read at start-up, reads again by the time the operator changes
// something (renaming a row or selecting one): it is adopted and merged before the write, so
// every stored device survives, and nothing is kept aside.
void TestLinkerDeviceModel::storageReadableAgainAtAnOperatorChangeKeepsStoredDevices()
{
    const QString context = QStringLiteral("operator-readable-%1").arg(m_context);
    const QString path = DeviceStore::pathFor(context);
    makeUnreadable(path, DirectoryInPlace);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be read"));
    auto *m = new LinkerDeviceModel(context, m_provider, m_provider);
    publish({record("live", "127.0.0.5"), record("both", "127.0.0.6")});
    QCOMPARE(m->rowCount(), 2);

    QVERIFY(QDir(path).removeRecursively());
    // Three stored devices; "both" is also live, with a stored name and product.
    const QByteArray stored = "{\"devices\":{"
        "\"stored-a\":{\"srcAddress\":\"127.0.0.20\",\"name\":\"A\",\"kv\":{\"nameOverride\":\"Kept A\","
        "\"manualVideo\":[{\"type\":\"rtsp\",\"url\":\"rtsp://127.0.0.20:554/x\",\"name\":\"cam\"}]}},"
        "\"stored-b\":{\"srcAddress\":\"127.0.0.21\",\"name\":\"B\",\"kv\":{\"product\":\"Quarlo\"}},"
        "\"both\":{\"srcAddress\":\"127.0.0.6\",\"kv\":{\"nameOverride\":\"Stored name\",\"product\":\"Zephra\"}}},"
        "\"lastCount\":3}";
    QVERIFY(DeviceStore::save(path, stored));
    // The operator renames a live row before the file was looked at again.
    QVERIFY(m->setData(m->index(m->indexOfUsn("both")), "Operator name", LinkerDeviceModel::NameRole));
    // The two live rows plus stored-a and stored-b make 4.
    QTRY_COMPARE(m->rowCount(), 4);
    QTRY_COMPARE(DeviceStore::load(path).devices.size(), 4);
    QVERIFY(backupsOf(path).isEmpty());

    QHash<QString, QJsonObject> kv;
    for (const DeviceStore::Device &d : DeviceStore::load(path).devices)
        kv.insert(d.key, d.kv);
    QCOMPARE(kv.value("stored-a").value("nameOverride").toString(), QString("Kept A"));
    QCOMPARE(kv.value("stored-a").value("manualVideo").toArray().size(), 1);
    QCOMPARE(kv.value("stored-b").value("product").toString(), QString("Quarlo"));
    QCOMPARE(kv.value("both").value("nameOverride").toString(), QString("Operator name")); // the latest word
    // The stored product is kept beside the operator's name.
    QCOMPARE(kv.value("both").value("product").toString(), QString("Zephra"));
    QVERIFY(kv.contains("live"));
    QCOMPARE(m->data(m->index(m->indexOfUsn("stored-a")), LinkerDeviceModel::NameRole).toString(), QString("Kept A"));
    // The stored camera comes back as one video interface.
    QCOMPARE(m->data(m->index(m->indexOfUsn("stored-a")), LinkerDeviceModel::VideoInterfacesRole).toStringList().size(), 1);
}

void TestLinkerDeviceModel::storageRoundTripRestoresRowsAndSelection()
{
    const QString context = QStringLiteral("roundtrip-%1").arg(m_context);
    {
        LinkerDeviceModel m(context, m_provider);
        publish({record("keep", "127.0.0.5", 47030), record("other", "127.0.0.6")});
        // A rename, a selection and a manual camera are all saved.
        QVERIFY(m.setData(m.index(1), "Renamed", LinkerDeviceModel::NameRole));
        QVERIFY(m.setData(m.index(0), true, LinkerDeviceModel::SelectedRole));
        QCOMPARE(m.addManualVideo("other", "rtsp", "127.0.0.6:554/live"), QString());
        // Written shortly after the changes, while the model lives.
        auto stored = [&context]() {
            for (const DeviceStore::Device &d : DeviceStore::load(DeviceStore::pathFor(context)).devices)
                if (d.key == "other")
                    return d.kv.value("nameOverride").toString();
            return QString();
        };
        QTRY_COMPARE(stored(), QString("Renamed"));
        // Unpublished so that neither device is live when the second model starts.
        publish({});
    }
    // The file outlives the model.
    QVERIFY(QFile::exists(DeviceStore::pathFor(context)));

    // The devices are silent now (the snapshot is older than the connection window).
    QTest::qWait(2100);
    LinkerDeviceModel m(context, m_provider);
    QCOMPARE(m.rowCount(), 2);
    // The count from the file is 2.
    QCOMPARE(m.previousCount(), 2);
    const int keep = m.indexOfUsn("keep");
    const int other = m.indexOfUsn("other");
    QVERIFY(keep >= 0 && other >= 0);
    QCOMPARE(m.data(m.index(other), LinkerDeviceModel::NameRole).toString(), QString("Renamed"));
    QCOMPARE(m.data(m.index(other), LinkerDeviceModel::VideoInterfacesRole).toStringList(),
             QStringList{"manual_rtsp|rtsp://127.0.0.6:554/live"});
    // The stored selection comes back and its link starts even though the device is silent.
    QVERIFY(m.isSelected("keep"));
    QVERIFY(m.interfaceForRow(keep));
    QVERIFY(m.interfaceForRow(keep)->status() != IComInterface::noCom);
}

void TestLinkerDeviceModel::contextSwitchKeepsEachContextsDevices()
{
    // The context name ends up as "first-" plus the test's number.
    LinkerDeviceModel *m = newModel(QStringLiteral("first"));
    const QString first = m->context();
    publish({record("a", "127.0.0.5")});
    QVERIFY(m->setData(m->index(0), "Named in first", LinkerDeviceModel::NameRole));
    // With no record left, the row exists only through the model's own data.
    publish({});
    QSignalSpy reset(m, &QAbstractItemModel::modelReset);

    m->setContext(first + "-other"); // the pending write goes to the first context's file
    // The new context has no file, so the list and the stored count are empty.
    QCOMPARE(m->rowCount(), 0);
    QCOMPARE(m->previousCount(), 0);
    m->setContext(first);
    // Back on the first context, its file brings the row and its name again.
    QCOMPARE(m->rowCount(), 1);
    QCOMPARE(m->previousCount(), 1);
    QCOMPARE(m->data(m->index(0), LinkerDeviceModel::NameRole).toString(), QString("Named in first"));
    // Each switch resets the model once.
    QCOMPARE(reset.size(), 2);
}

void TestLinkerDeviceModel::manualCameras_data()
{
    QTest::addColumn<QString>("usn");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("storedType");
    QTest::addColumn<QString>("storedUrl");

    QTest::newRow("AV1 becomes av") << "cam" << "AV1" << "@239.0.0.1:5000" << "" << "av" << "";
    QTest::newRow("rtp drops the @") << "cam" << "rtp" << "@239.0.0.1:5000" << "" << "rtp" << "rtp://239.0.0.1:5000";
    QTest::newRow("type from the URL scheme") << "cam::urn:x" << "" << "rtsp://127.0.0.9:554/x" << "" << "rtsp" << "rtsp://127.0.0.9:554/x";
    QTest::newRow("empty identifier") << "  " << "rtsp" << "127.0.0.9" << "Invalid device identifier." << "" << "";
    QTest::newRow("unknown device") << "nobody" << "rtsp" << "127.0.0.9" << "Device not found." << "" << "";
    QTest::newRow("no type") << "cam" << "" << "127.0.0.9:554" << "Camera type is required." << "" << "";
    QTest::newRow("unsupported type") << "cam" << "srt" << "127.0.0.9" << "Unsupported camera type: srt" << "" << "";
    QTest::newRow("bad URL") << "cam" << "rtsp" << "  " << "Invalid camera URL." << "" << "";
}

void TestLinkerDeviceModel::manualCameras()
{
    QFETCH(QString, usn);
    QFETCH(QString, type);
    QFETCH(QString, address);
    QFETCH(QString, error);
    QFETCH(QString, storedType);
    QFETCH(QString, storedUrl);

    LinkerDeviceModel *m = newModel();
    publish({record("cam", "127.0.0.5")});
    // The returned text is empty on success and names the problem otherwise.
    QCOMPARE(m->addManualVideo(usn, type, address), error);
    // The stored cameras are read from the row's kv in JsonRole.
    const QJsonObject kv = QJsonDocument::fromJson(m->data(m->index(0), LinkerDeviceModel::JsonRole).toByteArray())
                               .object().value("kv").toObject();
    const QJsonArray cams = kv.value("manualVideo").toArray();
    // A rejected camera stores nothing.
    if (!error.isEmpty()) {
        QVERIFY(cams.isEmpty());
        return;
    }
    QCOMPARE(cams.size(), 1);
    QCOMPARE(cams.at(0).toObject().value("type").toString(), storedType);
    // An empty expected URL means the URL is not checked for that row.
    if (!storedUrl.isEmpty())
        QCOMPARE(cams.at(0).toObject().value("url").toString(), storedUrl);
    QCOMPARE(m->data(m->index(0), LinkerDeviceModel::VideoInterfacesRole).toStringList().size(), 1);
}

void TestLinkerDeviceModel::manualCamerasNamesDuplicatesAndSelection()
{
    LinkerDeviceModel *m = newModel();
    // The device advertises an rtsp camera on port 8554 at path "video", which becomes its first
    // interface, at the device's own address.
    publish({record("cam", "127.0.0.5", 47040, QJsonObject{{"video", QJsonArray{
        QJsonObject{{"protocol", "rtsp"}, {"port", 8554}, {"video_path", "video"}}}}})});
    QVERIFY(m->setData(m->index(0), true, LinkerDeviceModel::SelectedRole));
    QSignalSpy sel(m, &LinkerDeviceModel::selectedInterfacesChanged);

    QCOMPARE(m->addManualVideo("cam", "rtsp", "127.0.0.7:554/a"), QString());
    QCOMPARE(m->addManualVideo("cam", "rtsp", "127.0.0.7:554/b"), QString());
    // The type is compared without case and the URL after its scheme is added, so this matches the
    // first camera.
    QCOMPARE(m->addManualVideo("cam", "RTSP", "rtsp://127.0.0.7:554/a"), QString("This camera is already configured."));
    // A second camera of the same type gets "_2" after its id.
    QCOMPARE(m->data(m->index(0), LinkerDeviceModel::VideoInterfacesRole).toStringList(),
             (QStringList{"RTSP /video|rtsp://127.0.0.5:8554/video", "manual_rtsp|rtsp://127.0.0.7:554/a",
                          "manual_rtsp_2|rtsp://127.0.0.7:554/b"}));

    // The selection tells the host about the cameras of the selected row.
    QCOMPARE(sel.size(), 2);
    const QJsonObject info = sel.last().at(1).toJsonArray().at(0).toObject();
    QCOMPARE(info.value("kv").toObject().value("manualVideo").toArray().size(), 2);
}

void TestLinkerDeviceModel::deleteSelectedDeviceReleasesHostFirst()
{
    LinkerDeviceModel *m = newModel();
    publish({record("gone", "127.0.0.5", 47050), record("stay", "127.0.0.6")});
    QVERIFY(m->setData(m->index(0), true, LinkerDeviceModel::SelectedRole));
    QPointer<IComInterface> link = m->interfaceForRow(0);
    QSignalSpy sel(m, &LinkerDeviceModel::selectedInterfacesChanged);
    QSignalSpy count(m, &LinkerDeviceModel::countChanged);

    QVERIFY(m->deleteDevice("gone"));
    QVERIFY(sel.size() >= 2);
    // The first notice still lists the link, with an empty snapshot array, so the host lets go
    // before the link goes away.
    QCOMPARE(sel.at(0).at(0).value<QList<IComInterface *>>(), QList<IComInterface *>{link.data()});
    QVERIFY(sel.at(0).at(1).toJsonArray().isEmpty());
    // The second notice lists no link at all.
    QVERIFY(sel.at(1).at(0).value<QList<IComInterface *>>().isEmpty());
    QCOMPARE(m->rowCount(), 1);
    QCOMPARE(m->usnForRow(0), QString("stay"));
    QCOMPARE(count.size(), 1);
    QTRY_VERIFY(link.isNull());
    // A second delete finds nothing.
    QVERIFY(!m->deleteDevice("gone"));

    // Not ignored: the device comes back when it is seen again, in the place it was taken from,
    // so the cards under the pointer do not move.
    QVERIFY(m_provider->availableBoard().size() == 1);
    publish({record("gone", "127.0.0.5"), m_records.at(1)});
    QCOMPARE(m->rowCount(), 2);
    // The returning device takes row 0 again, where it was deleted from.
    QCOMPARE(m->usnForRow(0), QString("gone"));
    QCOMPARE(m->usnForRow(1), QString("stay"));
    QCOMPARE(m->indexOfUsn("stay"), 1);
    // A device never deleted still joins at the end.
    publish({m_records.at(m_records.size() - 1), m_records.at(1), record("new", "127.0.0.7")});
    QCOMPARE(m->usnForRow(2), QString("new"));
}

void TestLinkerDeviceModel::refreshTickSignalsEveryRow()
{
    LinkerDeviceModel *m = newModel();
    publish({record("a", "127.0.0.5"), record("b", "127.0.0.6"), record("c", "127.0.0.7")});
    QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
    // True once a single signal spans rows 0 to 2 and names both ConnectedRole and
    // UpdateStatusRole.
    auto tickSeen = [&changed]() {
        for (const QList<QVariant> &args : std::as_const(changed)) {
            const QList<int> roles = args.at(2).value<QList<int>>();
            if (args.at(0).toModelIndex().row() == 0 && args.at(1).toModelIndex().row() == 2
                && roles.contains(LinkerDeviceModel::ConnectedRole)
                && roles.contains(LinkerDeviceModel::UpdateStatusRole))
                return true;
        }
        return false;
    };
    // Three refresh intervals leave room for at least one tick.
    QTRY_VERIFY_WITH_TIMEOUT(tickSeen(), LinkerDeviceModel::RefreshIntervalMs * 3);
}

void TestLinkerDeviceModel::updateStatusFollowsManifestAndConnection()
{
    // A manifest served over HTTP on loopback.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, &server, [&server]() {
        QTcpSocket *s = server.nextPendingConnection();
        connect(s, &QTcpSocket::readyRead, s, [s]() {
            // The reply is sent only after the blank line that ends the request headers.
            if (!s->readAll().contains("\r\n\r\n"))
                return;
            const QByteArray body = R"({"version":"2.0.0","description":{"en":"Faster","fr":"Plus rapide"}})";
            // Content-Length and Connection: close let the client know where the body ends.
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                     + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            s->disconnectFromHost();
        });
    });
    DeviceUpdateService service;
    service.setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/Korvex/latest/manifest.json").arg(server.serverPort())));

    LinkerDeviceModel *m = newModel();
    SsdpDevice *old = record("old", "127.0.0.5"); // SERVER says 1.4.2
    publish({old});
    // The service is set after the row exists, so the manifest answer must reach rows already
    // present.
    m->setUpdateService(&service);
    QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
    service.start(0);
    QTRY_COMPARE(m->data(m->index(0), LinkerDeviceModel::LatestVersionRole).toString(), QString("2.0.0"));
    QVERIFY(!changed.isEmpty());
    // The manifest's 2.0.0 is newer than the device's 1.4.2 and the device is connected, which the
    // model reports as 3.
    QCOMPARE(m->data(m->index(0), LinkerDeviceModel::UpdateStatusRole).toInt(), 3);
    QVERIFY(!m->data(m->index(0), LinkerDeviceModel::UpdateDescriptionRole).toString().isEmpty());

    // A device that is not connected shows no status.
    old->setUpdateDateTime(QDateTime::currentDateTimeUtc().addSecs(-10));
    QCOMPARE(m->data(m->index(0), LinkerDeviceModel::UpdateStatusRole).toInt(), 0);
}

void TestLinkerDeviceModel::linkHealthOfTheSelectedRow()
{
    GimbalSimulator sim;
    GimbalSimulator::Options o;
    // No port is set; the simulator reports the one it got through localPort().
    o.bindAddress = QHostAddress(QStringLiteral("127.0.0.7"));
    o.logBlocs = false;
    QVERIFY(sim.start(o));
    LinkerDeviceModel *m = newModel();
    // A role of its own after the others, which keep their numbers and names.
    QCOMPARE(int(LinkerDeviceModel::LinkHealthRole), 275);
    QCOMPARE(m->roleNames().value(LinkerDeviceModel::LinkHealthRole), QByteArray("linkHealth"));
    // LinkHealthRole comes right after 274, and 19 role names are listed in all.
    QCOMPARE(m->roleNames().size(), 19);

    publish({record("g", "127.0.0.7", sim.localPort()), record("idle", "127.0.0.8", 47011)});
    // Before selection the row has no link, so it has no health.
    QCOMPARE(m->data(m->index(0), LinkerDeviceModel::LinkHealthRole), QVariant());
    QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
    QVERIFY(m->setData(m->index(0), true, LinkerDeviceModel::SelectedRole));
    const auto health = [&] { return m->data(m->index(0), LinkerDeviceModel::LinkHealthRole).toJsonObject(); };
    // Health figures come from the simulator's traffic: more than 10 frames received, then state
    // "good" and a frame rate above 10.
    QTRY_VERIFY_WITH_TIMEOUT(health().value("rxFrames").toInt() > 10, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(health().value("state").toString(), QStringLiteral("good"), 3000);
    QVERIFY(health().value("frameRate").toDouble() > 10);
    // The row tells its views when the figures change, and only that row.
    bool healthRowSignalled = false;
    for (const auto &args : std::as_const(changed)) {
        const auto roles = args.at(2).value<QList<int>>();
        if (roles.contains(LinkerDeviceModel::LinkHealthRole)) {
            // Each health notice spans row 0 alone.
            QCOMPARE(args.at(0).toModelIndex().row(), 0);
            QCOMPARE(args.at(1).toModelIndex().row(), 0);
            healthRowSignalled = true;
        }
    }
    QVERIFY(healthRowSignalled);
    // The other row has no link, so it has no health.
    QCOMPARE(m->data(m->index(1), LinkerDeviceModel::LinkHealthRole), QVariant());
    m->setSelected("g", false);
    // Unselecting removes the link and its health.
    QCOMPARE(m->data(m->index(0), LinkerDeviceModel::LinkHealthRole), QVariant());
}

// The model needs an application object and an event loop for its sockets, timers and queued
// calls.
QTEST_MAIN(TestLinkerDeviceModel)
#include "tst_linkerdevicemodel.moc"
