// The settings panel and the configuration window of the loaded plug-in module, against a
// simulated board on 127.0.0.2 (API and rosbridge on the boards' own ports inside the test's
// private network namespace).
#include "pluginfixture.h"

#include <icominterfacemodelprovider.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QListWidget>
#include <QPluginLoader>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Same address as the "board" entry's srcAddress in devices.json and the currentBoardIp value
// expected on the panel and the window.
const QString BoardAddress = QStringLiteral("127.0.0.2");

// Returns the first visible top-level widget whose meta-object inherits className, or null.
// Matching by class name needs no header of the plug-in's types.
QWidget *visibleWindowOf(const char *className)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (w->inherits(className) && w->isVisible())
            return w;
    return nullptr;
}
// Records a watched object's "currentBoardIp" at every change signal.
class AddressRecorder : public QObject
{
    Q_OBJECT
public:
    // Finds the notify signal of the currentBoardIp property through the meta-object and connects
    // it to record(). It works on any object exposing that property without knowing its type at
    // compile time.
    explicit AddressRecorder(QObject *watched)
        : m_watched(watched)
    {
        const QMetaObject *meta = watched->metaObject();
        const QMetaMethod changed = meta->property(meta->indexOfProperty("currentBoardIp")).notifySignal();
        connect(watched, changed, this, metaObject()->method(metaObject()->indexOfSlot("record()")));
    }
    QStringList seen;

public Q_SLOTS:
    // Reads the property after each notification, so seen lists the values in the order they were
    // set.
    void record() { seen << m_watched->property("currentBoardIp").toString(); }

private:
    QObject *m_watched;
};
} // namespace

// The functions run in order against one simulator and one provider. settingsPanelLivesOnce
// deletes the panels it got, so the next request builds a fresh one.
class tst_PluginPanels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void settingsPanelLivesOnce();
    void settingsPanelFollowsSelection();
    void configurationOpensWindow();

private:
    QTemporaryDir m_home;
    // Directory passed to the simulator as --state-dir.
    QTemporaryDir m_state;
    QProcess m_sim;
    IComInterfaceModelProvider *m_provider = nullptr;
    QObject m_modelParent;
};

void tst_PluginPanels::initTestCase()
{
    QVERIFY(m_home.isValid() && m_state.isValid());
    usePrivateHome(m_home.path(), QStringLiteral("http://127.0.0.3:8080/Korvex/latest/manifest.json"));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Confirms the app data location resolves inside the temporary home before the files below are
    // written there.
    QVERIFY(data.startsWith(m_home.path()));
    // "board" answers at the simulator; "bare" was never given an address.
    QVERIFY(QDir().mkpath(data + QStringLiteral("/tst/OrlimCom")));
    QFile store(data + QStringLiteral("/tst/OrlimCom/devices.json"));
    QVERIFY(store.open(QIODevice::WriteOnly));
    // Two device entries: "board" with the simulator's address and "bare" without one; lastCount
    // matches the two entries.
    store.write(R"({"devices":{"board":{"srcAddress":"127.0.0.2"},"bare":{}},"lastCount":2})");
    store.close();
    // Two parameter views in the settings folder.
    const QString views = data + QStringLiteral("/ZiruvuDizoduvav/settings/configviews");
    QVERIFY(QDir().mkpath(views));
    // Each view maps a node name to parameter patterns. The group titles checked at the end are
    // these file names without the extension.
    for (const auto &[name, json] : {std::pair{"Camera.json", R"({"/camera0/camera_driver": ["all"]})"},
                                     std::pair{"Gimbal.json", R"({"/gimbal_controller": ["all"]})"}}) {
        QFile f(views + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(json);
    }

    const QString program = qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/orlim-devsim");
    // API on port 3000 and rosbridge on port 5010 at the board address.
    m_sim.start(program, {"--bind", BoardAddress, "--api-port", "3000", "--ros-port", "5010", "--state-dir", m_state.path()});
    QVERIFY(m_sim.waitForStarted(5000));
    // The first output from the simulator is taken as the sign that it is ready, waiting up to 20
    // s.
    QVERIFY(m_sim.waitForReadyRead(20000));

    m_provider = loadModelProvider(QStringLiteral(ORLIM_PLUGIN_DIR));
    QVERIFY(m_provider);
    // Only checked for non-null; the model is parented to m_modelParent and lives for the whole
    // test.
    QVERIFY(m_provider->model(QStringLiteral("tst"), &m_modelParent));
}

void tst_PluginPanels::cleanupTestCase()
{
    if (m_sim.state() != QProcess::NotRunning) {
        m_sim.terminate();
        m_sim.waitForFinished(5000);
    }
}

void tst_PluginPanels::settingsPanelLivesOnce()
{
    QWidget host;
    // The panel is built on the first request and parented to host. Later requests, even with a
    // null parent, return the same object until it is deleted.
    QWidget *panel = m_provider->settingsWidget(&host);
    QVERIFY(panel);
    QVERIFY(panel->inherits("KorvexConfig"));
    QCOMPARE(panel->windowTitle(), QStringLiteral("Korvex"));
    QCOMPARE(panel->parentWidget(), &host);
    QCOMPARE(m_provider->settingsWidget(&host), panel);
    QCOMPARE(m_provider->settingsWidget(nullptr), panel);

    QPointer<QWidget> old(panel);
    delete panel; // closed and destroyed by the host: the next request builds a new one
    QVERIFY(!old);
    QWidget *again = m_provider->settingsWidget(&host);
    QVERIFY(again);
    QCOMPARE(again->windowTitle(), QStringLiteral("Korvex"));
    QCOMPARE(m_provider->settingsWidget(&host), again);
    delete again;
}

void tst_PluginPanels::settingsPanelFollowsSelection()
{
    QWidget *panel = m_provider->settingsWidget(nullptr);
    QVERIFY(panel);
    // The panel was requested with a null parent, so unique_ptr deletes it at the end. recorder is
    // declared later and is therefore destroyed first.
    std::unique_ptr<QWidget> owner(panel);
    AddressRecorder recorder(panel);
    QStringList &seen = recorder.seen;
    // Sends WindowActivate synchronously, as a window system would when the panel gains focus.
    auto activate = [panel] {
        QEvent event(QEvent::WindowActivate);
        QCoreApplication::sendEvent(panel, &event);
    };

    // A selection is pushed at once, shown or not; a selection without address changes nothing.
    emit m_provider->selectedInterfacesChanged({}, QJsonArray{QJsonObject{{"usn", "board"}, {"srcAddress", BoardAddress}}});
    QCOMPARE(seen, QStringList{BoardAddress});
    // An entry with no srcAddress leaves the address alone, even after an activation.
    emit m_provider->selectedInterfacesChanged({}, QJsonArray{QJsonObject{{"usn", "bare"}}});
    activate();
    QCOMPARE(seen, QStringList{BoardAddress});

    panel->resize(1000, 700);
    panel->show();
    QCOMPARE(panel->property("currentBoardIp").toString(), BoardAddress);

    // Coming into view or being activated keeps the board: nothing of it is dropped and fetched again.
    seen.clear();
    activate();
    QVERIFY(seen.isEmpty());
    // FocusIn must not trigger a change either.
    QEvent other(QEvent::FocusIn);
    QCoreApplication::sendEvent(panel, &other);
    QVERIFY(seen.isEmpty());

    // The panel's parameter views show the simulated device's nodes.
    auto *list = panel->findChild<QListWidget *>(QStringLiteral("listWidgetConfig"));
    QVERIFY(list);
    QCOMPARE(list->count(), 2);
    // Counts every descendant widget of the group box at row i, or 0 if the item has no group box.
    // More than 10 in both is taken as loaded, polled for up to 60 s.
    auto rows = [list](int i) {
        auto *box = qobject_cast<QGroupBox *>(list->itemWidget(list->item(i)));
        return box ? box->findChildren<QWidget *>().size() : 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(rows(0) > 10 && rows(1) > 10, 60000);
    QCOMPARE(qobject_cast<QGroupBox *>(list->itemWidget(list->item(0)))->title(), QStringLiteral("Camera"));
    QCOMPARE(qobject_cast<QGroupBox *>(list->itemWidget(list->item(1)))->title(), QStringLiteral("Gimbal"));
}

void tst_PluginPanels::configurationOpensWindow()
{
    // Invoked by name with the "board" key from devices.json. The window is looked up right after
    // the call, so it must already be shown when the call returns.
    QVERIFY(QMetaObject::invokeMethod(m_provider, "onConfigRequested", Q_ARG(QString, QStringLiteral("board"))));
    QWidget *window = visibleWindowOf("KorvexConfig");
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("Korvex - Configuration"));
    // A parentless window that deletes itself on close. QPointer turns null after the deferred
    // deletion, which is why the last check polls.
    QVERIFY(!window->parentWidget());
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(window->property("currentBoardIp").toString(), BoardAddress);
    QPointer<QWidget> guard(window);
    window->close();
    QTRY_VERIFY(!guard);
}

QTEST_MAIN(tst_PluginPanels)
#include "tst_pluginpanels.moc"
