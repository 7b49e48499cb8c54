// The plug-in end to end across namespaces: a simulated gimbal (which also publishes the update
// manifest) in its own namespace, the plug-in loaded by this test in the lab's host namespace.
#include "labrunner.h"
#include "pluginfixture.h"

#include <icominterfacemodelprovider.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QPluginLoader>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Address the simulator binds to in namespace dev1. It is also the manifest host given to
// usePrivateHome, the "ip" expected on the model row and the srcAddress expected in the selection
// info.
const char DeviceAddress[] = "198.18.0.11";
// USN the simulator announces. The test finds the model row by it and passes it to setSelected to
// select and unselect the device.
const char DeviceUsn[] = "lab-plugin-one";

// Scans roleNames() for the first role whose name equals name and returns its integer key. An
// unknown name gives -1, so data() returns an invalid QVariant and the comparisons fail instead of
// reading a wrong role.
int roleOf(const QAbstractItemModel *model, const QByteArray &name)
{
    const QHash<int, QByteArray> names = model->roleNames();
    for (auto it = names.constBegin(); it != names.constEnd(); ++it)
        if (it.value() == name)
            return it.key();
    return -1;
}
} // namespace

// Both test functions share one simulator process and one loaded plug-in and run in declaration
// order. deviceListedWithUpdateStatus waits for the row that selectingLinksAndDeliversValues then
// selects.
class tst_PluginLab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void deviceListedWithUpdateStatus();
    void selectingLinksAndDeliversValues();

private:
    // Reads a role of row 0 only, because exactly one device is simulated.
    QVariant rowData(const QByteArray &role) const;

    QTemporaryDir m_home;
    // Guarded pointer: it becomes null if the process object is destroyed, so cleanupTestCase
    // checks it before touching the process.
    QPointer<QProcess> m_sim;
    IComInterfaceModelProvider *m_provider = nullptr;
    QAbstractItemModel *m_model = nullptr;
    // Parent passed to model() and createDelegate(). Members are destroyed in reverse order, so it
    // goes before m_provider and m_sim.
    QObject m_parent;
};

void tst_PluginLab::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Points the manifest URL at the simulator's own HTTP server on port 8080, the same port as
    // --manifest-port below.
    usePrivateHome(m_home.path(), QStringLiteral("http://%1:8080/Korvex/latest/manifest.json").arg(DeviceAddress));

    const QString sim = LabRunner::binaryDir() + QStringLiteral("/bin/orlim-devsim");
    QVERIFY2(QFileInfo::exists(sim), qPrintable(sim));
    // The device reports version 2.4.1 and serves a manifest for 2.5.0, so the plug-in should see
    // a newer version. The row checks below rely on these values.
    m_sim = LabRunner::startIn(QStringLiteral("dev1"), sim,
                               {"--bind", DeviceAddress, "--ssdp", "--beacon", "--usn", DeviceUsn, "--name", "LAB-ONE",
                                "--version", "2.4.1", "--link-port", "14555", "--family", "zephra", "--rate", "20",
                                "--manifest-port", "8080", "--manifest-version", "2.5.0"},
                               this);
    // Confirms only that the process launched, not that its HTTP server listens; the probe below
    // covers that.
    QVERIFY(m_sim->waitForStarted(5000));
    // The plug-in fetches the manifest as soon as the model exists: wait for its server.
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            // QTRY re-evaluates this lambda on each poll. Each pass opens a fresh socket and waits
            // up to 500 ms, within the 10 s total.
            QTcpSocket probe;
            probe.connectToHost(QString::fromLatin1(DeviceAddress), 8080);
            return probe.waitForConnected(500);
        }(),
        10000);

    QString path;
    // Reading metaData() does not instantiate the plug-in. Among the files whose IID matches, the
    // last one in directory order is kept.
    const QFileInfoList files = QDir(QStringLiteral(ORLIM_PLUGIN_DIR)).entryInfoList(QDir::Files);
    for (const QFileInfo &fi : files) {
        if (QPluginLoader(fi.absoluteFilePath()).metaData().value(QLatin1String("IID")).toString()
            == QLatin1String(ORLIM_MODEL_PROVIDER_IID))
            path = fi.absoluteFilePath();
    }
    QVERIFY(!path.isEmpty());
    QPluginLoader loader(path);
    // Null when loading failed or the instance does not implement the interface; errorString()
    // then explains why.
    m_provider = qobject_cast<IComInterfaceModelProvider *>(loader.instance());
    QVERIFY2(m_provider, qPrintable(loader.errorString()));
    // From this call on the model exists, which is why the manifest server had to answer first.
    m_model = m_provider->model(QStringLiteral("lab"), &m_parent);
    QVERIFY(m_model);
    m_provider->createDelegate(&m_parent);
}

void tst_PluginLab::cleanupTestCase()
{
    // Stops only a simulator still running: terminate first, kill if it has not finished within 3
    // s.
    if (m_sim && m_sim->state() != QProcess::NotRunning) {
        m_sim->terminate();
        if (!m_sim->waitForFinished(3000))
            m_sim->kill();
    }
}

QVariant tst_PluginLab::rowData(const QByteArray &role) const
{
    // Before the device appears this gives an invalid QVariant (empty string, 0, false), so the
    // QTRY polls keep retrying instead of indexing a missing row.
    if (!m_model || m_model->rowCount() < 1)
        return QVariant();
    return m_model->index(0, 0).data(roleOf(m_model, role));
}

void tst_PluginLab::deviceListedWithUpdateStatus()
{
    // Discovery is asynchronous, so the single row is polled for up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), 1, 10000);
    QCOMPARE(rowData("usn").toString(), QString::fromLatin1(DeviceUsn));
    QCOMPARE(rowData("ip").toString(), QString::fromLatin1(DeviceAddress));
    QCOMPARE(rowData("deviceVersion").toString(), QStringLiteral("2.4.1"));
    // The manifest comes from the simulator's HTTP server: 2.5.0 is newer than the device.
    QTRY_COMPARE_WITH_TIMEOUT(rowData("latestVersion").toString(), QStringLiteral("2.5.0"), 10000);
    // Polled on its own because it may settle after latestVersion; 3 is the value expected for
    // device 2.4.1 against manifest 2.5.0.
    QTRY_COMPARE_WITH_TIMEOUT(rowData("updateStatus").toInt(), 3, 10000);
}

void tst_PluginLab::selectingLinksAndDeliversValues()
{
    // The spy is created before any selection so no emission is missed.
    QSignalSpy selection(m_provider, &IComInterfaceModelProvider::selectedInterfacesChanged);
    // Selection is refused until discovery knows how the device is reached: ask again, as an
    // operator clicking the card would.
    QTRY_VERIFY_WITH_TIMEOUT(
        [this] {
            // Called by name through the meta-object because setSelected is not part of
            // QAbstractItemModel. The result is read back from the "selected" role.
            QMetaObject::invokeMethod(m_model, "setSelected", Q_ARG(QString, QString::fromLatin1(DeviceUsn)),
                                      Q_ARG(bool, true));
            return rowData("selected").toBool();
        }(),
        10000);
    // Argument 0 is the interface list and argument 1 the JSON info of each interface. An emission
    // with an empty list does not count, so the wait continues until one is non-empty.
    QTRY_VERIFY_WITH_TIMEOUT(!selection.isEmpty()
                                 && !selection.last().at(0).value<QList<IComInterface *>>().isEmpty(),
                             5000);
    const QList<IComInterface *> ifaces = selection.last().at(0).value<QList<IComInterface *>>();
    const QJsonArray info = selection.last().at(1).toJsonArray();
    QCOMPARE(ifaces.size(), 1);
    QCOMPARE(info.size(), 1);
    QCOMPARE(info.at(0).toObject().value("srcAddress").toString(), QString::fromLatin1(DeviceAddress));

    // The host's pull gives the same selection.
    QList<IComInterface *> pulled;
    QJsonArray pulledInfo;
    m_provider->selectedInterfaces(pulled, pulledInfo);
    // Compares pointers, so the pull must return the very objects the signal pushed.
    QCOMPARE(pulled, ifaces);

    IComInterface *iface = ifaces.first();
    // qOverload selects the four-argument dataChanged; the spy waits up to 10 s for the first
    // delivery.
    QSignalSpy values(iface, qOverload<QString, QString, QStringList, QVariantList>(&IComInterface::dataChanged));
    QVERIFY(values.wait(10000));
    QCOMPARE(iface->status(), IComInterface::connected);
    const QList<QVariant> first = values.first();
    QVERIFY(!first.at(0).toString().isEmpty());
    QVERIFY(!first.at(2).toStringList().isEmpty());
    // Arguments 2 and 3 are parallel lists of names and values and must have the same length.
    QCOMPARE(first.at(2).toStringList().size(), first.at(3).toList().size());
    QTRY_COMPARE_WITH_TIMEOUT(rowData("product").toString(), QStringLiteral("Zephra"), 5000);

    // The services object gathers the function objects the selection publishes.
    QJsonArray expected;
    // Only object entries of fonctions() are kept, since services() is expected to be exactly
    // {"ref": those}.
    for (const QJsonValue &v : iface->fonctions())
        if (v.isObject())
            expected.append(v);
    QCOMPARE(m_provider->services(), QJsonObject({{"ref", expected}}));

    // Unselecting lets go of the interface.
    QVERIFY(QMetaObject::invokeMethod(m_model, "setSelected", Q_ARG(QString, QString::fromLatin1(DeviceUsn)),
                                      Q_ARG(bool, false)));
    // Unselecting emits again with an empty interface list, so the last emission is polled.
    QTRY_VERIFY_WITH_TIMEOUT(selection.last().at(0).value<QList<IComInterface *>>().isEmpty(), 5000);
    QCOMPARE(m_provider->services(), QJsonObject({{"ref", QJsonArray()}}));
}

int main(int argc, char **argv)
{
    // A non-negative result is this process's exit code and no tests run here. A negative one
    // means the tests run in this process.
    const int outside = LabRunner::runOutside(argc, argv, {"1"});
    if (outside >= 0)
        return outside;
    QApplication app(argc, argv);
    tst_PluginLab test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pluginlab.moc"
