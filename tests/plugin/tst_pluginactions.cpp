// The device actions and the media panel of the loaded plug-in module, against stored devices
// and a simulated board on 127.0.0.2 (its API on the boards' own port inside the test's
// private network namespace).
#include "pluginfixture.h"

#include <icominterfacemodelprovider.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QPluginLoader>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The simulator binds here in initTestCase, and the stored device "board" carries the same
// address.
const QString BoardAddress = QStringLiteral("127.0.0.2");

// Searches all descendants, not just direct children, and matches by meta-object name with
// inherits, so subclasses count and the test needs no declaration of the type.
QList<QObject *> childrenOfClass(const QObject *parent, const char *className)
{
    QList<QObject *> found;
    const QList<QObject *> all = parent->findChildren<QObject *>();
    for (QObject *o : all)
        if (o->inherits(className))
            found << o;
    return found;
}

// First visible top-level message box, or null; hidden boxes waiting for deletion are skipped.
QMessageBox *visibleBox()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// Answers the input dialogs of an action as they come up, in order: a value accepts, a null
// string cancels. Records the label of every dialog it saw.
class DialogScript : public QObject
{
public:
    // Polls every 20 ms rather than waiting for a signal, so it also answers dialogs running in a
    // nested event loop while the invoked action is still blocked in its call.
    explicit DialogScript(QStringList answers)
        : m_answers(std::move(answers))
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, &DialogScript::tick);
        m_timer.start();
    }
    // Label of each dialog answered, one per dialog in the order seen.
    QStringList labels;
    QStringList titles;
    // Combo items and editability of the first dialog only; later dialogs do not overwrite them.
    QStringList firstItems;
    bool firstEditable = true;

private:
    // Handles at most one visible input dialog per tick and then returns, so each answer goes to
    // exactly one dialog.
    void tick()
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            auto *d = qobject_cast<QInputDialog *>(w);
            if (!d || !d->isVisible())
                continue;
            if (labels.isEmpty()) {
                firstItems = d->comboBoxItems();
                firstEditable = d->isComboBoxEditable();
            }
            labels << d->labelText();
            titles << d->windowTitle();
            // A missing answer rejects as well, so an action that asks more questions than
            // scripted ends at the first extra dialog. An empty but non-null string accepts with
            // empty text.
            if (m_answers.isEmpty() || m_answers.first().isNull()) {
                d->reject();
            } else {
                d->setTextValue(m_answers.first());
                d->accept();
            }
            // The answer is used up whether it accepted or cancelled.
            if (!m_answers.isEmpty())
                m_answers.removeFirst();
            return;
        }
    }
    QStringList m_answers;
    QTimer m_timer;
};

} // namespace

// Shares one provider, model and simulator across slots run in declaration order; the "no manifest
// yet" row of emptyAddressWarns depends on running before updateOpensWizardOnceManifestArrives
// starts the feed.
class tst_PluginActions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void mediaPanelFollowsSelection();
    void terminalPanelRunsTheBoardShell();
    void panelsLogInOnceTheBoardIsUp();
    void emptyAddressWarns_data();
    void emptyAddressWarns();
    void updateOpensWizardOnceManifestArrives();
    void addCamera_data();
    void addCamera();
    void restartRunsOnceAndReleasesClient();

private:
    // Concatenation of every row's "json" role, used as a snapshot: any change to a device changes
    // the bytes.
    QByteArray devicesJson() const;
    // Empty when the simulator has not written the startup service's log yet.
    QString journal() const;

    QTemporaryDir m_home;
    // The simulator's state directory; journal() reads the board's files from it.
    QTemporaryDir m_state;
    QProcess m_sim;
    // State and process of a second simulator that serves only the update manifest; it is started
    // by the update test alone.
    QTemporaryDir m_feedState;
    QProcess m_feed;
    IComInterfaceModelProvider *m_provider = nullptr;
    QAbstractItemModel *m_model = nullptr;
    QObject m_modelParent;
};

// The device store must exist before the plug-in builds its model; the row count of 2 at the end
// shows the model read it.
void tst_PluginActions::initTestCase()
{
    QVERIFY(m_home.isValid() && m_state.isValid());
    // Nothing listens on the feed's address until the update test starts a server there.
    usePrivateHome(m_home.path(), QStringLiteral("http://127.0.0.3:8080/Korvex/latest/manifest.json"));
    // "board" answers at the simulator; "bare" was never given an address.
    const QString store = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/tst/OrlimCom/devices.json");
    QVERIFY(QDir().mkpath(QFileInfo(store).absolutePath()));
    QFile file(store);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // "board" has the simulator's address and "bare" has none; the address-less cases below use
    // "bare".
    file.write(R"({"devices":{"board":{"srcAddress":"127.0.0.2"},"bare":{}},"lastCount":2})");
    file.close();

    const QString program = qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/orlim-devsim");
    m_sim.start(program, {"--bind", BoardAddress, "--api-port", "3000", "--state-dir", m_state.path()});
    QVERIFY(m_sim.waitForStarted(5000));
    // The first output line is taken as the sign that the simulator is ready to answer.
    QVERIFY(m_sim.waitForReadyRead(20000));

    m_provider = loadModelProvider(QStringLiteral(ORLIM_PLUGIN_DIR));
    QVERIFY(m_provider);
    m_model = m_provider->model(QStringLiteral("tst"), &m_modelParent);
    QVERIFY(m_model);
    QCOMPARE(m_model->rowCount(), 2);
}

// Checking the state skips the feed when its test never started it; each process gets up to 5 s to
// exit.
void tst_PluginActions::cleanupTestCase()
{
    if (m_feed.state() != QProcess::NotRunning) {
        m_feed.terminate();
        m_feed.waitForFinished(5000);
    }
    if (m_sim.state() != QProcess::NotRunning) {
        m_sim.terminate();
        m_sim.waitForFinished(5000);
    }
}

QByteArray tst_PluginActions::devicesJson() const
{
    // The role is looked up by name; if no role is called "json", key() returns 0, the display
    // role.
    const int role = m_model->roleNames().key("json");
    QByteArray all;
    for (int row = 0; row < m_model->rowCount(); ++row)
        all += m_model->data(m_model->index(row, 0), role).toByteArray();
    return all;
}

QString tst_PluginActions::journal() const
{
    QFile f(m_state.filePath(QStringLiteral("board/sys/journal/zenith-startup.service.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void tst_PluginActions::mediaPanelFollowsSelection()
{
    QWidget host;
    // A second request with the same host must return the same panel, not build another.
    QWidget *panel = m_provider->mediaWidget(&host);
    QVERIFY(panel);
    QCOMPARE(m_provider->mediaWidget(&host), panel);
    auto *label = panel->findChild<QLabel *>();
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("No device selected"));
    // The panel owns exactly one control client, whose currentBoardIp shows which board it
    // targets.
    const QList<QObject *> clients = childrenOfClass(panel, "SystemControlClient");
    QCOMPARE(clients.size(), 1);
    QObject *client = clients.first();
    auto explorers = [panel]() { return childrenOfClass(panel, "MediaExplorerWidget"); };

    // Descriptions without an address select no board.
    emit m_provider->selectedInterfacesChanged({}, QJsonArray{QJsonObject{{"usn", "bare"}}, QJsonObject{}});
    QCOMPARE(label->text(), QStringLiteral("No device selected"));
    QVERIFY(client->property("currentBoardIp").toString().isEmpty());

    const QJsonArray board{QJsonObject{{"usn", "board"}, {"srcAddress", BoardAddress}}};
    emit m_provider->selectedInterfacesChanged({}, board);
    // The label and client update synchronously on the signal; the explorer appears only after the
    // login, which may take up to 20 s.
    QCOMPARE(label->text(), QStringLiteral("Connecting..."));
    QCOMPARE(client->property("currentBoardIp").toString(), BoardAddress);
    QTRY_COMPARE_WITH_TIMEOUT(explorers().size(), 1, 20000);
    // QPointer turns null if the explorer is deleted, which the next checks rely on.
    QPointer<QObject> explorer = explorers().first();
    QCOMPARE(explorer->parent(), panel);
    QVERIFY(label->isHidden());

    // The board already shown: the same explorer stays, nothing reconnects.
    emit m_provider->selectedInterfacesChanged({}, board);
    // Runs pending deferred deletions, so a deleteLater of the explorer would take effect before
    // the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QVERIFY(explorer);
    QCOMPARE(explorers().size(), 1);
    QVERIFY(label->isHidden());

    // Back to no board: the explorer goes, the label comes back.
    emit m_provider->selectedInterfacesChanged({}, QJsonArray());
    QCOMPARE(label->text(), QStringLiteral("No device selected"));
    QVERIFY(!label->isHidden());
    // The explorer is removed asynchronously, hence the retrying check.
    QTRY_VERIFY(!explorer);

    delete panel; // the host owns what it embeds: a new panel is built on the next request
    // A null parent is accepted; the panel is rebuilt because the previous one was deleted.
    QWidget *again = m_provider->mediaWidget(nullptr);
    QVERIFY(again && again != panel);
    delete again;
}

// A board selected while it does not answer yet: the panels say why and offer "Retry"; once the
// board is up, Retry or selecting the same board again logs in.
void tst_PluginActions::panelsLogInOnceTheBoardIsUp()
{
    // Nothing listens on this address until the second simulator starts below, so the first login
    // fails.
    const QString lateAddress = QStringLiteral("127.0.0.4");
    QWidget host;
    QWidget *media = m_provider->mediaWidget(&host);
    QWidget *terminal = nullptr;
    // Reached by name and returned through Q_RETURN_ARG, since terminalWidget is not part of the
    // provider interface.
    QVERIFY(QMetaObject::invokeMethod(m_provider, "terminalWidget", Q_RETURN_ARG(QWidget *, terminal), Q_ARG(QWidget *, &host)));
    QVERIFY(media && terminal);
    auto label = [](QWidget *panel) { return panel->findChild<QLabel *>()->text(); };
    // Finds the button by its text; null when the panel has none.
    auto retry = [](QWidget *panel) {
        for (QPushButton *b : panel->findChildren<QPushButton *>())
            if (b->text() == QLatin1String("Retry"))
                return b;
        return static_cast<QPushButton *>(nullptr);
    };
    const QJsonArray late{QJsonObject{{"usn", "late"}, {"srcAddress", lateAddress}}};
    emit m_provider->selectedInterfacesChanged({}, late);
    QTRY_VERIFY_WITH_TIMEOUT(label(media).startsWith("Login failed: ") && label(terminal).startsWith("Login failed: "), 20000);
    QVERIFY(retry(media) && !retry(media)->isHidden());
    QVERIFY(retry(terminal) && !retry(terminal)->isHidden());

    // A separate simulator with its own state directory, both removed at the end of this test.
    QTemporaryDir state;
    QProcess sim;
    sim.start(qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/orlim-devsim"),
              {"--bind", lateAddress, "--api-port", "3000", "--state-dir", state.path()});
    QVERIFY(sim.waitForStarted(5000));
    QVERIFY(sim.waitForReadyRead(20000));

    // Retry on one panel logs that one in.
    retry(terminal)->click();
    QTRY_COMPARE_WITH_TIMEOUT(childrenOfClass(terminal, "TerminalTabsWidget").size(), 1, 5000);
    QVERIFY(label(media).startsWith("Login failed: "));
    // Selecting the same board again logs the other in, and leaves the first as it is.
    QPointer<QObject> tabs = childrenOfClass(terminal, "TerminalTabsWidget").first();
    emit m_provider->selectedInterfacesChanged({}, late);
    QTRY_COMPARE_WITH_TIMEOUT(childrenOfClass(media, "MediaExplorerWidget").size(), 1, 5000);
    QVERIFY(retry(media)->isHidden());
    QVERIFY(tabs);

    // Away and back to the same board, still logged in: the tool comes back without a login.
    emit m_provider->selectedInterfacesChanged({}, QJsonArray());
    QCOMPARE(label(media), QStringLiteral("No device selected"));
    // The explorer returns and the label hides within 5 s, well under the 20 s a first login was
    // allowed.
    emit m_provider->selectedInterfacesChanged({}, late);
    QTRY_VERIFY_WITH_TIMEOUT(!childrenOfClass(media, "MediaExplorerWidget").isEmpty() && media->findChild<QLabel *>()->isHidden(), 5000);

    // The panels are deleted before the simulator stops.
    delete media;
    delete terminal;
    sim.terminate();
    sim.waitForFinished(5000);
}

// The terminal panel is found by name, as a host that knows only the provider interface does.
void tst_PluginActions::terminalPanelRunsTheBoardShell()
{
    QWidget host;
    QWidget *panel = nullptr;
    QVERIFY(QMetaObject::invokeMethod(m_provider, "terminalWidget", Q_RETURN_ARG(QWidget *, panel), Q_ARG(QWidget *, &host)));
    QVERIFY(panel);
    QWidget *same = nullptr;
    QMetaObject::invokeMethod(m_provider, "terminalWidget", Q_RETURN_ARG(QWidget *, same), Q_ARG(QWidget *, &host));
    QCOMPARE(same, panel);
    auto *label = panel->findChild<QLabel *>();
    QCOMPARE(label->text(), QStringLiteral("No device selected"));
    host.resize(800, 500);
    host.show();

    emit m_provider->selectedInterfacesChanged({}, QJsonArray{QJsonObject{{"usn", "board"}, {"srcAddress", BoardAddress}}});
    auto view = [panel]() -> QPlainTextEdit * {
        const QList<QObject *> views = childrenOfClass(panel, "TerminalView");
        return views.isEmpty() ? nullptr : qobject_cast<QPlainTextEdit *>(views.first());
    };
    // The prompt "$ " in the view shows the shell is connected; the status label hides then.
    QTRY_VERIFY_WITH_TIMEOUT(view() && view()->toPlainText().contains(QLatin1String("$ ")), 20000);
    QVERIFY(label->isHidden());

    // Typed as keys; the shell's coloured answer is drawn in the palette's red.
    const QString command = QStringLiteral("printf '\\e[31m%s\\e[0m\\n' sixty-one");
    // Each character is sent as its own key click, as typing would.
    for (const QChar c : command)
        QTest::keyClick(view(), c.toLatin1());
    QTest::keyClick(view(), Qt::Key_Return);
    // The newlines on both sides match only the output line; the echoed command line also ends in
    // sixty-one but has other text before it.
    QTRY_VERIFY_WITH_TIMEOUT(view()->toPlainText().contains(QLatin1String("\nsixty-one\n")), 20000);
    QTextBlock block = view()->document()->firstBlock();
    // Walks the blocks to the one whose whole text is the output word.
    while (block.isValid() && block.text() != QLatin1String("sixty-one"))
        block = block.next();
    QVERIFY(block.isValid());
    // The colour of the first fragment of that block.
    QCOMPARE(block.begin().fragment().charFormat().foreground().color(), QColor(QStringLiteral("#d98484")));

    emit m_provider->selectedInterfacesChanged({}, QJsonArray());
    QCOMPARE(label->text(), QStringLiteral("No device selected"));
    QTRY_VERIFY(!view());
    delete panel;
}

// Each row invokes an action slot by name for one device and expects a single warning box;
// "nowhere" is not in the store, and "board" has an address but no manifest has been fetched yet.
void tst_PluginActions::emptyAddressWarns_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("usn");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const QString noAddress = QStringLiteral("No IP address found for the selected device.");
    QTest::newRow("update, no address") << QByteArray("onUpdateRequested") << "bare" << "Update" << noAddress;
    QTest::newRow("update, unknown device") << QByteArray("onUpdateRequested") << "nowhere" << "Update" << noAddress;
    QTest::newRow("configuration, no address") << QByteArray("onConfigRequested") << "bare" << "Configuration" << noAddress;
    QTest::newRow("network join, no address") << QByteArray("onIpConfigRequested") << "bare" << "Network Join" << noAddress;
    QTest::newRow("update, no manifest yet")
        << QByteArray("onUpdateRequested") << "board" << "Update" << "Update manifest not available yet.";
}

void tst_PluginActions::emptyAddressWarns()
{
    QFETCH(QByteArray, action);
    QFETCH(QString, usn);
    QFETCH(QString, title);
    QFETCH(QString, text);
    // Counts windows first, so the check below can show the box is the only one added.
    const int windowsBefore = int(QApplication::topLevelWidgets().size());
    const QByteArray before = devicesJson();

    QVERIFY(QMetaObject::invokeMethod(m_provider, action.constData(), Q_ARG(QString, usn)));
    QTRY_VERIFY(visibleBox());
    QMessageBox *box = visibleBox();
    QCOMPARE(box->windowTitle(), title);
    QCOMPARE(box->text(), text);
    // The box is the only new window, and the devices are as they were.
    QCOMPARE(int(QApplication::topLevelWidgets().size()), windowsBefore + 1);
    QCOMPARE(devicesJson(), before);
    QPointer<QMessageBox> guard(box);
    // Clicking Ok must close and delete the box; the guard turns null once it is gone.
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!guard);
}

void tst_PluginActions::updateOpensWizardOnceManifestArrives()
{
    // A second simulator serves the manifest on the address and port set in initTestCase.
    const QString program = qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/orlim-devsim");
    m_feed.start(program, {"--bind", "127.0.0.3", "--manifest-port", "8080", "--manifest-version", "2.6.0",
                           "--state-dir", m_feedState.path()});
    QVERIFY(m_feed.waitForStarted(5000));
    QVERIFY(m_feed.waitForReadyRead(20000));
    const QList<QObject *> feeds = childrenOfClass(m_provider, "UpdateFeed");
    QCOMPARE(feeds.size(), 1);
    QObject *feed = feeds.first();
    const QMetaObject *meta = feed->metaObject();
    // The signal is found by its signature string, so the spy works without the feed's type being
    // known to the test.
    QSignalSpy manifest(feed, meta->method(meta->indexOfSignal("manifestChanged(UpdateManifest)")));
    QVERIFY(manifest.isValid());
    QVERIFY(QMetaObject::invokeMethod(feed, "fetch"));
    QVERIFY(manifest.wait(20000));

    QVERIFY(QMetaObject::invokeMethod(m_provider, "onUpdateRequested", Q_ARG(QString, QStringLiteral("board"))));
    QDialog *wizard = nullptr;
    // The lambda runs on each retry and keeps the last visible matching window.
    QTRY_VERIFY([&wizard]() {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows)
            if (w->inherits("AutoUpdateDialog") && w->isVisible())
                wizard = qobject_cast<QDialog *>(w);
        return wizard != nullptr;
    }());
    QVERIFY(!visibleBox());
    QCOMPARE(wizard->windowModality(), Qt::NonModal);
    // Closing a dialog with this attribute deletes it, which the guard then confirms.
    QVERIFY(wizard->testAttribute(Qt::WA_DeleteOnClose));
    QPointer<QDialog> guard(wizard);
    wizard->close();
    QTRY_VERIFY(!guard);
}

void tst_PluginActions::addCamera_data()
{
    QTest::addColumn<QString>("usn");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("added");
    // A null string cancels the dialog it answers; the empty string in "unknown device" accepts a
    // blank name, so the warning comes only after all three dialogs.
    const QString cancel;
    QTest::newRow("type cancelled") << "board" << QStringList{cancel} << QString() << false;
    QTest::newRow("address cancelled") << "board" << QStringList{"rtsp", cancel} << QString() << false;
    QTest::newRow("name cancelled") << "board" << QStringList{"rtsp", "127.0.0.2:8554/cam", cancel} << QString() << false;
    QTest::newRow("unknown device") << "nowhere" << QStringList{"rtsp", "127.0.0.2:8554/cam", ""}
                                    << QStringLiteral("Device not found.") << false;
    QTest::newRow("added") << "board" << QStringList{"udp", "127.0.0.2:5600", "Nose"} << QString() << true;
}

void tst_PluginActions::addCamera()
{
    QFETCH(QString, usn);
    QFETCH(QStringList, answers);
    QFETCH(QString, warning);
    QFETCH(bool, added);
    const QByteArray before = devicesJson();

    DialogScript script(answers);
    QVERIFY(QMetaObject::invokeMethod(m_provider, "onAddCameraRequested", Q_ARG(QString, usn)));

    // Every dialog until the first cancel came up, and none after it.
    const QStringList labels{"Type", "Address or URL", "Display name (optional)"};
    // Example: answers {"rtsp", cancel} give the first two labels; the third dialog never opens.
    QCOMPARE(script.labels, labels.mid(0, answers.size()));
    QCOMPARE(script.titles, QStringList(answers.size(), QStringLiteral("Add camera")));
    // The first dialog offers a fixed, non-editable list of types.
    QCOMPARE(script.firstItems, (QStringList{"rtsp", "http", "https", "rtp", "udp"}));
    QVERIFY(!script.firstEditable);

    if (warning.isEmpty()) {
        // Lets any posted box appear before checking that none is shown.
        QCoreApplication::processEvents();
        QVERIFY(!visibleBox());
    } else {
        QTRY_VERIFY(visibleBox());
        QMessageBox *box = visibleBox();
        QCOMPARE(box->windowTitle(), QStringLiteral("Add camera"));
        QCOMPARE(box->text(), warning);
        QPointer<QMessageBox> guard(box);
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!guard);
    }
    // The stored devices change exactly when a camera was added; the added entry carries its type
    // as a scheme prefix on the address.
    QCOMPARE(devicesJson() != before, added);
    if (added)
        QVERIFY(devicesJson().contains("udp://127.0.0.2:5600"));
}

void tst_PluginActions::restartRunsOnceAndReleasesClient()
{
    const QString stopping = QStringLiteral("Stopping Zenith on-board startup...");
    QCOMPARE(journal().count(stopping), 0);

    // No address: no client is left behind.
    QVERIFY(QMetaObject::invokeMethod(m_provider, "onRestartRequested", Q_ARG(QString, QStringLiteral("bare"))));
    // A device without an address must leave no control client behind.
    QTRY_COMPARE(childrenOfClass(m_provider, "SystemControlClient").size(), 0);

    QVERIFY(QMetaObject::invokeMethod(m_provider, "onRestartRequested", Q_ARG(QString, QStringLiteral("board"))));
    // The client exists right after the call returns, aimed at the board's address.
    const QList<QObject *> clients = childrenOfClass(m_provider, "SystemControlClient");
    QCOMPARE(clients.size(), 1);
    QCOMPARE(clients.first()->property("currentBoardIp").toString(), BoardAddress);
    // The stop line appearing once within 30 s shows the restart reached the board.
    QTRY_COMPARE_WITH_TIMEOUT(journal().count(stopping), 1, 30000);
    // The stand-in writes the two lines one after the other: the second may follow a moment later.
    QTRY_VERIFY_WITH_TIMEOUT(journal().trimmed().endsWith(QStringLiteral("Started Zenith on-board startup.")), 10000);
    // Released once the command reported back; the service was restarted only once.
    QTRY_COMPARE_WITH_TIMEOUT(childrenOfClass(m_provider, "SystemControlClient").size(), 0, 20000);
    QCOMPARE(journal().count(stopping), 1);
}

QTEST_MAIN(tst_PluginActions)
#include "tst_pluginactions.moc"
