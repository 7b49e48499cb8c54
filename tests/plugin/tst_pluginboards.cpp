// The plug-in's board panels (settings window with its System and Update pages, algorithm tabs,
// media and terminal panels) against two boards: ZEPHRA-12, a simulated board on 127.0.0.2
// (API, shell and rosbridge on the boards' own ports inside the test's private network
// namespace), and QUARLO-13 on 127.0.0.4, whose board is down. No panel may show one board's
// data while another is selected; a board that stops answering is said to within 5 s.
#include "pluginfixture.h"

#include <icominterfacemodelprovider.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBox>
#include <QToolButton>
#include <QtTest>

namespace {
// Drives the plug-in's panels through board selections made by emitting the provider's
// selectedInterfacesChanged signal. It then finds widgets by object name or class name to tell
// whether a panel shows board data, which board its header names and what state text it gives.
// initTestCase writes a device store, a Camera config view and two media files, starts the
// simulator and creates every panel once, so all test functions share the same widgets and the
// same simulator process. switchFromLiveToDownBoard runs only on the first data row of
// noPanelShowsThePreviousBoard, and silentBoardSaidWithinFiveSeconds kills the simulator and then
// starts it again through startBoardA.
const QString AddressA = QStringLiteral("127.0.0.2");
const QString AddressB = QStringLiteral("127.0.0.4"); // nothing listens there
const QString NameA = QStringLiteral("ZEPHRA-12");
const QString NameB = QStringLiteral("QUARLO-13");

// Builds the one-element selection list that the provider's signal carries; usn is a device key
// from the store written by initTestCase, "a" or "b" here.
QJsonArray selectionOf(const QString &usn, const QString &address, const QString &name)
{
    return QJsonArray{QJsonObject{{"usn", usn}, {"srcAddress", address}, {"name", name}}};
}

// Children of a class that are still shown in their panel (a dropped tool is hidden at once and
// deleted later).
QList<QWidget *> shownOfClass(const QWidget *parent, const char *className)
{
    QList<QWidget *> found;
    // findChildren searches the whole subtree, so a match nested at any depth counts, and inherits
    // checks the meta-object class chain, so subclasses of the named class match too.
    const QList<QWidget *> all = parent->findChildren<QWidget *>();
    for (QWidget *w : all)
        if (w->inherits(className) && !w->isHidden())
            found << w;
    return found;
}

// Tries the name as a label first, then a line edit, then a plain text edit, and returns the text
// of the first match found; a hidden label and a name with no match both read as empty, so callers
// cannot tell a missing widget from an empty field.
QString textOf(const QWidget *parent, const char *objectName)
{
    if (const auto *label = parent->findChild<QLabel *>(QLatin1String(objectName)))
        return label->isHidden() ? QString() : label->text();
    if (const auto *edit = parent->findChild<QLineEdit *>(QLatin1String(objectName)))
        return edit->text();
    if (const auto *text = parent->findChild<QPlainTextEdit *>(QLatin1String(objectName)))
        return text->toPlainText();
    return QString();
}

// Only top-level windows are searched, so a box created with a parent widget is never found; a box
// matches only if it is visible and its object name equals the one given, which may be empty.
QMessageBox *visibleBox(const QString &objectName)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->objectName() == objectName)
            return box;
    return nullptr;
}

// Answers the next input dialog with a text, once.
void answerNextInput(const QString &text)
{
    // The timer has no parent and polls every 20 ms; it deletes itself only after it has found and
    // accepted a visible QInputDialog. When the call that opens the dialog blocks in the dialog's
    // loop, the timer must be armed before that call, as actionsAnswer does.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, text] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            if (auto *d = qobject_cast<QInputDialog *>(w); d && d->isVisible()) {
                d->setTextValue(text);
                d->accept();
                timer->deleteLater();
                return;
            }
        }
    });
    timer->start();
}
} // namespace

// Fixture state kept for the whole run: temporary directories for home, simulator state and media,
// the simulator process, the provider and every panel it created.
class tst_PluginBoards : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void noPanelShowsThePreviousBoard_data();
    void noPanelShowsThePreviousBoard();
    void settingsFollowWhileShown();
    void actionsAnswer_data();
    void actionsAnswer();
    void silentBoardSaidWithinFiveSeconds();

private:
    void startBoardA();
    void select(const QString &usn, const QString &address, const QString &name);
    bool hasBoardData(const QString &panel) const;
    QWidget *panelOf(const QString &panel) const;
    void switchFromLiveToDownBoard();

    QTemporaryDir m_home;
    QTemporaryDir m_state;
    QTemporaryDir m_media;
    // Started by startBoardA, killed in silentBoardSaidWithinFiveSeconds and started again there
    // with the same arguments and directories.
    QProcess m_sim;
    IComInterfaceModelProvider *m_provider = nullptr;
    QObject m_modelParent;
    std::unique_ptr<QWidget> m_settings;
    std::unique_ptr<QWidget> m_algorithms;
    // Passed as parent to mediaWidget and terminalWidget; those two panels are held by raw
    // pointers and are not reset in cleanupTestCase, unlike the settings and algorithm panels.
    QWidget m_host;
    QWidget *m_mediaPanel = nullptr;
    QWidget *m_terminalPanel = nullptr;
    // Makes the switch in switchFromLiveToDownBoard happen once, so the later data rows check
    // panels that are already on the down board.
    bool m_switched = false;
};

void tst_PluginBoards::initTestCase()
{
    QVERIFY(m_home.isValid() && m_state.isValid() && m_media.isValid());
    usePrivateHome(m_home.path(), QStringLiteral("http://127.0.0.3:8080/Korvex/latest/manifest.json"));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(QDir().mkpath(data + QStringLiteral("/tst/OrlimCom")));
    QFile store(data + QStringLiteral("/tst/OrlimCom/devices.json"));
    QVERIFY(store.open(QIODevice::WriteOnly));
    // Two stored devices keyed "a" and "b", the usns that select() passes, with lastCount matching
    // their number.
    store.write(R"({"devices":{"a":{"srcAddress":"127.0.0.2"},"b":{"srcAddress":"127.0.0.4"}},"lastCount":2})");
    store.close();
    // A Camera config view naming one node, written before the plug-in loads.
    const QString views = data + QStringLiteral("/ZiruvuDizoduvav/settings/configviews");
    QVERIFY(QDir().mkpath(views));
    QFile view(views + QStringLiteral("/Camera.json"));
    QVERIFY(view.open(QIODevice::WriteOnly));
    view.write(R"({"/camera0/camera_driver": ["all"]})");
    view.close();
    // The simulator serves this directory; the rename cases rely on exactly these two files,
    // one.jpg and two.jpg.
    for (const char *name : {"one.jpg", "two.jpg"}) {
        QFile f(m_media.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("jpeg");
    }

    // The simulator is up before the plug-in loads, so board A can answer as soon as it is
    // selected.
    startBoardA();
    m_provider = loadModelProvider(QStringLiteral(ORLIM_PLUGIN_DIR));
    QVERIFY(m_provider);
    // model() must return a model before the panels are requested; the result is not kept, and
    // m_modelParent is passed as its parent.
    QVERIFY(m_provider->model(QStringLiteral("tst"), &m_modelParent));

    // Every panel exists before any board is chosen, none is shown.
    m_settings.reset(m_provider->settingsWidget(nullptr));
    m_algorithms.reset(m_provider->algorithmWidget());
    m_mediaPanel = m_provider->mediaWidget(&m_host);
    // terminalWidget is reached through the meta-object rather than the interface, so it must be
    // invokable on the provider; if it is not, QVERIFY fails here.
    QVERIFY(QMetaObject::invokeMethod(m_provider, "terminalWidget", Q_RETURN_ARG(QWidget *, m_terminalPanel),
                                      Q_ARG(QWidget *, &m_host)));
    QVERIFY(m_settings && m_algorithms && m_mediaPanel && m_terminalPanel);
}

void tst_PluginBoards::startBoardA()
{
    // The simulator binary is looked up under the directory named by the ORLIM_BINARY_DIR
    // environment variable.
    const QString program = qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/orlim-devsim");
    m_sim.start(program, {"--bind", AddressA, "--api-port", "3000", "--ros-port", "5010", "--name", NameA,
                          "--state-dir", m_state.path(), "--media-dir", m_media.path()});
    QVERIFY(m_sim.waitForStarted(5000));
    // The first output of the simulator is taken as the sign that it is ready, with up to 20 s
    // allowed; waitForStarted only means the process exists.
    QVERIFY(m_sim.waitForReadyRead(20000));
}

void tst_PluginBoards::cleanupTestCase()
{
    // Panels held by unique_ptr are destroyed before the simulator is stopped.
    m_settings.reset();
    m_algorithms.reset();
    if (m_sim.state() != QProcess::NotRunning) {
        m_sim.terminate();
        m_sim.waitForFinished(5000);
    }
}

void tst_PluginBoards::select(const QString &usn, const QString &address, const QString &name)
{
    // The previous selection is always sent empty, so every call looks like a fresh pick, whatever
    // was selected before.
    emit m_provider->selectedInterfacesChanged({}, selectionOf(usn, address, name));
}

QWidget *tst_PluginBoards::panelOf(const QString &panel) const
{
    if (panel == QLatin1String("Algorithms"))
        return m_algorithms.get();
    if (panel == QLatin1String("Media"))
        return m_mediaPanel;
    if (panel == QLatin1String("Terminal"))
        return m_terminalPanel;
    // Any name other than the three above maps to the settings window.
    return m_settings.get(); // Settings, System and Update are the pages of one window
}

// Whether a panel shows anything that came from a board.
bool tst_PluginBoards::hasBoardData(const QString &panel) const
{
    QWidget *w = panelOf(panel);
    if (panel == QLatin1String("Settings")) {
        // The Settings page counts as filled when any group box in listWidgetConfig holds more
        // than ten child widgets; with ten or fewer it counts as empty.
        auto *list = w->findChild<QListWidget *>(QStringLiteral("listWidgetConfig"));
        for (int i = 0; list && i < list->count(); ++i) {
            auto *box = qobject_cast<QGroupBox *>(list->itemWidget(list->item(i)));
            if (box && box->findChildren<QWidget *>().size() > 10)
                return true;
        }
        return false;
    }
    if (panel == QLatin1String("System")) {
        // System counts as filled if any shown sparkline has samples, any shown timeline has
        // series names, or any of four text fields is non-empty.
        bool charts = false;
        for (QWidget *spark : shownOfClass(w, "SparklineWidget"))
            charts = charts || spark->property("sampleCount").toInt() > 0;
        for (QWidget *timeline : shownOfClass(w, "TimelineChartView"))
            charts = charts || !timeline->property("seriesNames").toStringList().isEmpty();
        return charts || !textOf(w, "systemAddress").isEmpty() || !textOf(w, "systemGateway").isEmpty()
            || !textOf(w, "zenithLog").isEmpty() || !textOf(w, "systemLog").isEmpty();
    }
    if (panel == QLatin1String("Update"))
        return !textOf(w, "lineEditCurrentPackage").isEmpty() || !textOf(w, "lineEditCurrentVersion").isEmpty();
    if (panel == QLatin1String("Algorithms"))
        return w->findChild<QToolBox *>()->count() > 0;
    if (panel == QLatin1String("Media"))
        return !shownOfClass(w, "MediaExplorerWidget").isEmpty();
    // Any other name, Terminal included, is judged by whether a TerminalTabsWidget is still shown.
    return !shownOfClass(w, "TerminalTabsWidget").isEmpty();
}

void tst_PluginBoards::switchFromLiveToDownBoard()
{
    // The first row of noPanelShowsThePreviousBoard performs the switch; later rows return here at
    // once and only check its outcome.
    if (m_switched)
        return;
    m_switched = true;
    select("a", AddressA, NameA);
    // Everything of board A has arrived, in every panel, none of them shown.
    const QStringList panels{"Settings", "System", "Update", "Algorithms", "Media", "Terminal"};
    // Each panel gets up to 60 s, one after another, so the total wait can be several times that.
    for (const QString &panel : panels)
        QTRY_VERIFY2_WITH_TIMEOUT(hasBoardData(panel), qPrintable(panel), 60000);
    // The System page's address and zenithLog fields can fill later than the first data that makes
    // hasBoardData true, so they are awaited on their own.
    QTRY_VERIFY_WITH_TIMEOUT(!textOf(m_settings.get(), "systemAddress").isEmpty()
                                 && !textOf(m_settings.get(), "zenithLog").isEmpty(),
                             30000);
    // All panels are checked again together, so no panel lost A's data while another one was being
    // awaited.
    for (const QString &panel : panels)
        QVERIFY2(hasBoardData(panel), qPrintable(panel));
    // The board's shell is named after the device the simulator plays (--name).
    auto prompt = [this] {
        // Only shown TerminalView children are searched, and the cast assumes each of them is a
        // QPlainTextEdit.
        for (QWidget *view : shownOfClass(m_terminalPanel, "TerminalView"))
            if (qobject_cast<QPlainTextEdit *>(view)->toPlainText().contains(QLatin1String("orlimuser@ZEPHRA-12:")))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(prompt(), 20000);
    // Board B is selected only once A's data is in every panel, so anything a panel shows
    // afterwards can only be A's.
    select("b", AddressB, NameB);
}

void tst_PluginBoards::noPanelShowsThePreviousBoard_data()
{
    QTest::addColumn<QString>("panel");
    for (const char *panel : {"Settings", "System", "Update", "Algorithms", "Media", "Terminal"})
        QTest::newRow(panel) << QString::fromLatin1(panel);
}

void tst_PluginBoards::noPanelShowsThePreviousBoard()
{
    QFETCH(QString, panel);
    switchFromLiveToDownBoard();
    QWidget *w = panelOf(panel);
    // Cleared at once, before the new board could answer anything (it never will).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!hasBoardData(panel));
    // The header joins the board's name and address with an em dash.
    QCOMPARE(textOf(w, "boardHeader"), QStringLiteral("QUARLO-13 — 127.0.0.4"));
    // It says what it waits for, then why nothing comes, and never shows board A again.
    if (panel == QLatin1String("Media") || panel == QLatin1String("Terminal")) {
        // The panel's first QLabel, whatever its name, must carry a waiting message at once.
        QVERIFY(!w->findChild<QLabel *>()->text().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(textOf(w, "boardState").startsWith(QLatin1String("Board not responding since")), 5000);
    } else if (panel == QLatin1String("Algorithms")) {
        QVERIFY(!textOf(w, "algoStatus").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(textOf(w, "boardState").startsWith(QLatin1String("Board not responding since")), 5000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(textOf(w, "boardState").startsWith(QLatin1String("Board not responding since")), 5000);
        if (panel == QLatin1String("System"))
            QVERIFY(textOf(w, "systemStatus").startsWith(QLatin1String("Board not responding since")));
    }
    // A short pause lets late replies and timers run, and the panel must still hold no board data
    // after it.
    QTest::qWait(300);
    QVERIFY(!hasBoardData(panel));
}

void tst_PluginBoards::settingsFollowWhileShown()
{
    auto *tabs = m_settings->findChild<QTabWidget *>();
    QVERIFY(tabs);
    tabs->setCurrentIndex(0); // "Settings"
    m_settings->resize(1000, 700);
    m_settings->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_settings.get()));
    QStringList seen;
    const QMetaObject *meta = m_settings->metaObject();
    // The notify signal is found through the meta-object, so currentBoardIp must be declared with
    // NOTIFY for the spy to see changes.
    const QMetaMethod notify = meta->property(meta->indexOfProperty("currentBoardIp")).notifySignal();
    QSignalSpy changes(m_settings.get(), notify);

    // The selection moves the open tab at once: no show or activation needed.
    select("a", AddressA, NameA);
    QCOMPARE(m_settings->property("currentBoardIp").toString(), AddressA);
    QCOMPARE(textOf(m_settings.get(), "boardHeader"), QStringLiteral("ZEPHRA-12 — 127.0.0.2"));
    select("b", AddressB, NameB);
    QCOMPARE(m_settings->property("currentBoardIp").toString(), AddressB);
    QCOMPARE(changes.count(), 2);
    // Activating the window keeps the board it shows: no pass through an empty address.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(m_settings.get(), &activate);
    QCOMPARE(changes.count(), 2);
    QCOMPARE(tabs->currentIndex(), 0);
    m_settings->hide();
}

void tst_PluginBoards::actionsAnswer_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("restart on a board that is down") << "restart down";
    QTest::newRow("restart done") << "restart";
    QTest::newRow("media rename onto an existing name") << "rename exists";
    QTest::newRow("media rename to a path") << "rename path";
    QTest::newRow("algorithm export refused by the device") << "export refused";
    QTest::newRow("update without a package") << "update";
}

void tst_PluginBoards::actionsAnswer()
{
    QFETCH(QString, action);
    if (action == QLatin1String("restart down") || action == QLatin1String("restart")) {
        const bool down = action == QLatin1String("restart down");
        // The restart cases call the provider's slot directly with a usn and make no selection
        // first.
        QVERIFY(QMetaObject::invokeMethod(m_provider, "onRestartRequested", Q_ARG(QString, down ? "b" : "a")));
        QTRY_VERIFY_WITH_TIMEOUT(visibleBox(QStringLiteral("restartResult")), 30000);
        QMessageBox *box = visibleBox(QStringLiteral("restartResult"));
        if (down) {
            QCOMPARE(box->icon(), QMessageBox::Warning);
            QVERIFY2(box->text().startsWith(QLatin1String("Restart failed on 127.0.0.4: ")), qPrintable(box->text()));
            // The text must go past the prefix, so it carries a reason for the failure.
            QVERIFY(box->text().size() > int(qstrlen("Restart failed on 127.0.0.4: ")));
        } else {
            QCOMPARE(box->icon(), QMessageBox::Information);
            QCOMPARE(box->text(), QStringLiteral("zenith-startup.service restarted on 127.0.0.2."));
        }
        box->close();
        return;
    }

    // The remaining cases all need board A selected.
    select("a", AddressA, NameA);
    if (action.startsWith(QLatin1String("rename"))) {
        QTRY_VERIFY_WITH_TIMEOUT(!shownOfClass(m_mediaPanel, "MediaExplorerWidget").isEmpty(), 30000);
        QWidget *explorer = shownOfClass(m_mediaPanel, "MediaExplorerWidget").first();
        auto *icons = explorer->findChild<QListWidget *>();
        // Two icons, one for each file written by initTestCase.
        QTRY_VERIFY_WITH_TIMEOUT(icons->count() == 2, 20000);
        icons->clearSelection();
        // Exactly one item is selected, so slotRename acts on one.jpg alone.
        icons->findItems(QStringLiteral("one.jpg"), Qt::MatchExactly).first()->setSelected(true);
        const bool path = action == QLatin1String("rename path");
        // Armed before slotRename, because that slot opens the input dialog.
        answerNextInput(path ? QStringLiteral("../one.jpg") : QStringLiteral("two.jpg"));
        QVERIFY(QMetaObject::invokeMethod(explorer, "slotRename"));
        if (path) {
            // The status is compared without waiting, so this name is refused within slotRename
            // itself, before any request to the board.
            QCOMPARE(textOf(explorer, "mediaStatus"), QStringLiteral("Nom invalide : « ../one.jpg »"));
            QTRY_VERIFY(visibleBox(QString())); // the rule, in a box the operator must read
            visibleBox(QString())->close();
        } else {
            // The existing-name case waits for the board's answer, which puts its reason and
            // status word after the prefix.
            QTRY_VERIFY_WITH_TIMEOUT(!textOf(explorer, "mediaStatus").isEmpty(), 10000);
            QCOMPARE(textOf(explorer, "mediaStatus"), QStringLiteral("Échec du renommage : the new name exists already (Conflict)"));
        }
        // Neither file may be moved or overwritten on disk in either case.
        QVERIFY(QFile::exists(m_media.filePath(QStringLiteral("one.jpg"))));
        QVERIFY(QFile::exists(m_media.filePath(QStringLiteral("two.jpg"))));
        return;
    }
    if (action == QLatin1String("export refused")) {
        // An overlay colour the device's schema refuses.
        auto *toolBox = m_algorithms->findChild<QToolBox *>();
        QWidget *page = nullptr;
        QLineEdit *color = nullptr;
        // Scans every OsdOverlay page for a line edit whose text starts with a hash; if there are
        // several, the last one wins, and page is kept together with it.
        auto findColor = [&] {
            for (int i = 0; i < toolBox->count(); ++i) {
                if (!toolBox->itemText(i).contains(QLatin1String("OsdOverlay")))
                    continue;
                for (QLineEdit *edit : toolBox->widget(i)->findChildren<QLineEdit *>()) {
                    if (edit->text().startsWith(QLatin1Char('#'))) {
                        page = toolBox->widget(i);
                        color = edit;
                    }
                }
            }
            return color != nullptr;
        };
        // The algorithm pages can take up to 60 s to load from the board.
        QTRY_VERIFY_WITH_TIMEOUT(findColor(), 60000);
        color->setText(QStringLiteral("red"));
        // The export is clicked on the same page as the edited field.
        page->findChild<QToolButton *>(QStringLiteral("btnExport"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(textOf(m_algorithms.get(), "algoStatus").startsWith(QStringLiteral("Échec de l'export : ")), 15000);
        // The failure text must come from the device's schema check, not from any other error.
        QVERIFY2(textOf(m_algorithms.get(), "algoStatus").contains(QLatin1String("does not match")),
                 qPrintable(textOf(m_algorithms.get(), "algoStatus")));
        return;
    }
    // Nothing loaded: the page says why it cannot install.
    auto *update = m_settings->findChild<QPushButton *>(QStringLiteral("pushButtonUpdate"));
    QVERIFY(update);
    QTRY_VERIFY_WITH_TIMEOUT(!textOf(m_settings.get(), "lineEditCurrentPackage").isEmpty(), 30000);
    QVERIFY(!update->isEnabled());
    QVERIFY(!update->toolTip().isEmpty());
}

void tst_PluginBoards::silentBoardSaidWithinFiveSeconds()
{
    select("a", AddressA, NameA);
    QWidget *settings = m_settings.get();
    // Waits for the connected status, the media listing and system data, so the silence that
    // follows is a change from a live state.
    QTRY_COMPARE_WITH_TIMEOUT(textOf(settings, "systemStatus"), QStringLiteral("Connected"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!shownOfClass(m_mediaPanel, "MediaExplorerWidget").isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(hasBoardData(QStringLiteral("System")), 30000);
    auto *apply = settings->findChild<QPushButton *>(QStringLiteral("systemApply"));
    QVERIFY(apply->isEnabled());
    // While the board answers, the settings window shows no board state text.
    QVERIFY(textOf(settings, "boardState").isEmpty());

    // kill stops the simulator at once, with no orderly shutdown.
    m_sim.kill();
    QVERIFY(m_sim.waitForFinished(5000));
    // The clock starts only once the process has ended, so the 5 s limit is measured from the
    // moment the board went silent.
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(textOf(settings, "systemStatus").startsWith(QLatin1String("Board not responding since")), 5000);
    // QTRY returns as soon as its condition holds, so the elapsed time is the delay before the
    // silence was detected.
    QVERIFY(clock.elapsed() < 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!textOf(m_mediaPanel, "boardState").isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!textOf(m_algorithms.get(), "boardState").isEmpty(), 5000);
    // The algorithm tools are disabled as a whole while the board is silent.
    QVERIFY(!m_algorithms->findChild<QToolBox *>()->isEnabled());
    QVERIFY(textOf(settings, "boardState").startsWith(QLatin1String("Board not responding since")));
    // Greyed: charts, fields and actions of the silent board.
    QVERIFY(!apply->isEnabled());
    for (QWidget *spark : shownOfClass(settings, "SparklineWidget"))
        QVERIFY(!spark->isEnabled());
    QWidget *explorer = shownOfClass(m_mediaPanel, "MediaExplorerWidget").first();
    QVERIFY(!explorer->isEnabled());
    // A refresh of the silent board's listing drops the listing it can no longer vouch for.
    QVERIFY(QMetaObject::invokeMethod(explorer, "slotRefresh"));
    QTRY_VERIFY_WITH_TIMEOUT(textOf(explorer, "mediaStatus").startsWith(QLatin1String("Impossible de lister")), 10000);
    // The count is read right after the status changes, so the listing must be emptied no later
    // than the failure message appears.
    QCOMPARE(explorer->findChild<QListWidget *>()->count(), 0);

    // Back by itself once the board answers again.
    startBoardA();
    QTRY_VERIFY_WITH_TIMEOUT(textOf(settings, "boardState").isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(textOf(m_mediaPanel, "boardState").isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(textOf(m_algorithms.get(), "boardState").isEmpty(), 10000);
    // The action is enabled again once the board is back.
    QVERIFY(apply->isEnabled());
    QVERIFY(!textOf(settings, "systemStatus").startsWith(QLatin1String("Board not responding")));
}

QTEST_MAIN(tst_PluginBoards)
#include "tst_pluginboards.moc"
