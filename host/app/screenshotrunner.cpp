/*
 * Walks the host window through a fixed series of screens and saves a PNG of each. The series
 * covers the discovered list, a selected device, the Algorithms and Media tabs, three settings
 * pages, two device dialogs, the update wizard and a terminal session. m_step names the current
 * stage, and most callbacks check it, so stale timer signals are ignored. Three shared timers are
 * rewired per stage: m_timeout bounds the wait, m_retry polls for readiness, and m_settle delays
 * the picture so late paints land. finish emits the exit code, set to 1 when a picture was not
 * saved and 2 when something came too late.
 */
#include "screenshotrunner.h"

#include "hostwindow.h"
#include "selectionpanel.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QLoggingCategory>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QRegularExpression>
#include <QTabWidget>
#include <QVersionNumber>

// Messages from info level up are shown, unless logging rules say otherwise.
Q_LOGGING_CATEGORY(lcShots, "orlim.host.screenshots", QtInfoMsg)

namespace {
// Time left for painting after the awaited event, so badges and values are on screen.
constexpr int SettleMs = 1500;
}

// At least one device is always awaited; a value of 0 or less becomes 1.
ScreenshotRunner::ScreenshotRunner(HostWindow *window, const QString &dir, int expectedDevices,
                                   int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_dir(dir)
    , m_expected(qMax(1, expectedDevices))
    , m_timeoutMs(timeoutMs)
{
    // The deadline and the settle delay each fire once per start; m_retry stays repeating so it
    // can poll.
    m_timeout.setSingleShot(true);
    m_settle.setSingleShot(true);
}

void ScreenshotRunner::start()
{
    // A folder that cannot be created ends the run with code 1 before any timer starts.
    if (!m_dir.mkpath(QStringLiteral("."))) {
        qCWarning(lcShots) << "[Screenshots] cannot create" << m_dir.path();
        m_exitCode = 1;
        finish();
        return;
    }
    m_step = Discovering;
    QAbstractItemModel *model = m_window->deviceModel();
    if (model) {
        // New or reset rows re-test the device count. The first test runs below right away, in
        // case the model already holds enough rows.
        connect(model, &QAbstractItemModel::rowsInserted, this, &ScreenshotRunner::checkDiscovery);
        connect(model, &QAbstractItemModel::modelReset, this, &ScreenshotRunner::checkDiscovery);
    }
    // This handler stays connected through discovery and selection; showAlgorithms drops it before
    // wiring its own.
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        if (m_step == Discovering)
            onDiscoveryDone(true);
        else if (m_step == Selecting)
            onSelectTimeout();
    });
    m_timeout.start(m_timeoutMs);
    checkDiscovery();
}

void ScreenshotRunner::checkDiscovery()
{
    // An active settle timer means the count was already reached, so repeated row signals must not
    // restart it.
    if (m_step != Discovering || m_settle.isActive())
        return;
    QAbstractItemModel *model = m_window ? m_window->deviceModel() : nullptr;
    if (!model || model->rowCount() < m_expected)
        return;
    // For example, with 1 expected device and 1 row, the deadline stops and the picture follows
    // 3000 ms later.
    m_timeout.stop();
    // Cards fill in over the next updates (connected flag, versions): let them arrive.
    m_settle.disconnect();
    connect(&m_settle, &QTimer::timeout, this, [this] { onDiscoveryDone(false); });
    m_settle.start(SettleMs * 2);
}

void ScreenshotRunner::onDiscoveryDone(bool timedOut)
{
    if (m_step != Discovering || !m_window)
        return;
    const int rows = m_window->deviceModel() ? m_window->deviceModel()->rowCount() : 0;
    // A time-out still saves the picture with whatever rows exist. With no rows at all, the run
    // ends after this picture.
    if (timedOut) {
        qCWarning(lcShots) << "[Screenshots] discovery timed out with" << rows << "of" << m_expected << "devices";
        m_exitCode = 2;
    }
    if (!save(QStringLiteral("01-discovered.png")))
        m_exitCode = 1;
    if (rows == 0) {
        finish();
        return;
    }
    m_step = Selecting;
    // The panel's valuesReceived marks the selection as done. The deadline restarts with the full
    // time for this stage.
    connect(m_window->selectionPanel(), &SelectionPanel::valuesReceived, this, &ScreenshotRunner::onValues);
    m_timeout.start(m_timeoutMs);
    // Discovery may not yet know how a device is reached; ask again until one accepts.
    connect(&m_retry, &QTimer::timeout, this, &ScreenshotRunner::trySelect);
    m_retry.start(500);
    trySelect();
}

void ScreenshotRunner::trySelect()
{
    if (m_step != Selecting || !m_window) {
        m_retry.stop();
        return;
    }
    QAbstractItemModel *model = m_window->deviceModel();
    const int rows = model ? model->rowCount() : 0;
    // The first device that accepts the selection (a device outside the PC's subnets may not).
    for (int row = 0; row < rows; ++row) {
        // Rows are tried in order until selectRow confirms one, and then polling stops. Otherwise
        // all rows are tried again 500 ms later.
        if (m_window->selectRow(row)) {
            qCInfo(lcShots) << "[Screenshots] selected row" << row;
            m_retry.stop();
            return;
        }
    }
}

void ScreenshotRunner::onValues()
{
    // The first values after a selection start the settle delay; later values are ignored while it
    // runs.
    if (m_step != Selecting || m_settle.isActive())
        return;
    m_timeout.stop();
    m_settle.disconnect();
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (!save(QStringLiteral("02-selected.png")))
            m_exitCode = 1;
        showAlgorithms();
    });
    m_settle.start(SettleMs);
}

void ScreenshotRunner::onSelectTimeout()
{
    // The second picture is saved as it stands, and the run moves on with code 2.
    qCWarning(lcShots) << "[Screenshots] no values from the selected device in time";
    m_exitCode = 2;
    if (!save(QStringLiteral("02-selected.png")))
        m_exitCode = 1;
    showAlgorithms();
}

void ScreenshotRunner::showAlgorithms()
{
    if (!m_window) {
        finish();
        return;
    }
    m_step = Algorithms;
    // The window switches tabs and, through its tab handler, the plug-in's panel is already in the
    // returned page.
    m_algorithmsPage = m_window->showAlgorithms();
    // The selection stage's handlers (trySelect and the discovery/selection deadline) are dropped
    // before the new ones are connected.
    m_retry.disconnect();
    m_timeout.disconnect();
    connect(&m_retry, &QTimer::timeout, this, &ScreenshotRunner::checkAlgorithms);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        qCWarning(lcShots) << "[Screenshots] the algorithm pages did not load in time";
        m_exitCode = 2;
        if (!save(QStringLiteral("03-algorithms.png")))
            m_exitCode = 1;
        showMedia();
    });
    m_timeout.start(m_timeoutMs);
    m_retry.start(500);
}

// The host knows the panel only as a widget: its pages are loaded once they show their
// export buttons and no loading placeholder is left.
void ScreenshotRunner::checkAlgorithms()
{
    if (m_step != Algorithms || !m_algorithmsPage || m_settle.isActive())
        return;
    // Checked every 500 ms anywhere under the page. The pages count as loaded once a "btnExport"
    // widget exists and no "placeholder" widget is left.
    const bool pages = m_algorithmsPage->findChild<QWidget *>(QStringLiteral("btnExport")) != nullptr;
    const bool loading = m_algorithmsPage->findChild<QWidget *>(QStringLiteral("placeholder")) != nullptr;
    if (!pages || loading)
        return;
    m_retry.stop();
    m_timeout.stop();
    m_settle.disconnect();
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (!save(QStringLiteral("03-algorithms.png")))
            m_exitCode = 1;
        showMedia();
    });
    m_settle.start(SettleMs);
}

void ScreenshotRunner::showMedia()
{
    if (!m_window) {
        finish();
        return;
    }
    m_step = Media;
    m_mediaPage = m_window->showMedia();
    m_retry.disconnect();
    m_timeout.disconnect();
    m_settle.stop();
    connect(&m_retry, &QTimer::timeout, this, &ScreenshotRunner::checkMedia);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        qCWarning(lcShots) << "[Screenshots] the media explorer did not load in time";
        m_exitCode = 2;
        if (!save(QStringLiteral("04-media.png")))
            m_exitCode = 1;
        showSettings();
    });
    m_timeout.start(m_timeoutMs);
    m_retry.start(500);
}

// The media panel holds the explorer once the selected board's login went through.
void ScreenshotRunner::checkMedia()
{
    if (m_step != Media || !m_mediaPage || m_settle.isActive())
        return;
    bool explorer = false;
    const QList<QWidget *> widgets = m_mediaPage->findChildren<QWidget *>();
    // Matched by class name through the meta-object; a hidden explorer does not count.
    for (const QWidget *w : widgets)
        explorer = explorer || (w->inherits("MediaExplorerWidget") && w->isVisible());
    if (!explorer)
        return;
    m_retry.stop();
    m_timeout.stop();
    m_settle.disconnect();
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (!save(QStringLiteral("04-media.png")))
            m_exitCode = 1;
        showSettings();
    });
    m_settle.start(SettleMs);
}

void ScreenshotRunner::showSettings()
{
    if (!m_window) {
        finish();
        return;
    }
    m_step = Settings;
    m_settingsPage = m_window->showSettings();
    // The three settings pages run in sequence. Each saves its picture before the next tab is
    // selected, each waits on its own readiness test, and the Update page leads on to the dialogs.
    showSettingsTab(QStringLiteral("Settings"), QStringLiteral("05-settings.png"), [this] { return settingsViewsFilled(); },
                    [this] {
                        showSettingsTab(QStringLiteral("System"), QStringLiteral("06-system.png"),
                                        [this] { return systemChartsLive(); }, [this] {
                                            showSettingsTab(QStringLiteral("Update"), QStringLiteral("07-update.png"),
                                                            [this] { return updatePageRead(); }, [this] { showDialogs(); });
                                        });
                    });
}

// Brings one tab of the plug-in's settings panel forward, waits until it shows what it should
// (or the time-out), saves the picture and goes on.
void ScreenshotRunner::showSettingsTab(const QString &tabText, const QString &file, std::function<bool()> ready,
                                       std::function<void()> next)
{
    if (!m_window || !m_settingsPage) {
        finish();
        return;
    }
    const QList<QTabWidget *> tabWidgets = m_settingsPage->findChildren<QTabWidget *>();
    // Every tab widget under the settings page is searched, so a matching title in any nested tab
    // widget is brought forward.
    for (QTabWidget *tabs : tabWidgets) {
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == tabText)
                tabs->setCurrentIndex(i);
    }
    m_retry.disconnect();
    m_timeout.disconnect();
    m_settle.stop();
    m_settle.disconnect();
    // Stops polling and the deadline, then saves after the settle delay and calls next. The retry
    // handler's settle check keeps a later poll from calling it again.
    auto shoot = [this, file, next] {
        m_retry.stop();
        m_timeout.stop();
        m_settle.disconnect();
        connect(&m_settle, &QTimer::timeout, this, [this, file, next] {
            if (!save(file))
                m_exitCode = 1;
            next();
        });
        m_settle.start(SettleMs);
    };
    connect(&m_retry, &QTimer::timeout, this, [this, ready, shoot] {
        if (m_step == Settings && !m_settle.isActive() && ready())
            shoot();
    });
    // On the deadline the picture is saved as it stands with code 2, and the chain still moves on.
    connect(&m_timeout, &QTimer::timeout, this, [this, tabText, shoot] {
        qCWarning(lcShots) << "[Screenshots] the settings panel's" << tabText << "page did not fill in time";
        m_exitCode = 2;
        shoot();
    });
    m_timeout.start(m_timeoutMs);
    m_retry.start(500);
}

// Two parameter views, each with rows of the board's parameters.
bool ScreenshotRunner::settingsViewsFilled() const
{
    // Ready when "listWidgetConfig" has at least 2 items and each item's widget holds at least 3
    // labels. An item without a widget fails the test.
    auto *list = m_settingsPage ? m_settingsPage->findChild<QListWidget *>(QStringLiteral("listWidgetConfig")) : nullptr;
    if (!list || list->count() < 2)
        return false;
    for (int i = 0; i < list->count(); ++i) {
        QWidget *view = list->itemWidget(list->item(i));
        if (!view || view->findChildren<QLabel *>().size() < 3)
            return false;
    }
    return true;
}

// The system page is connected and its charts have taken samples for several seconds.
bool ScreenshotRunner::systemChartsLive() const
{
    if (!m_settingsPage)
        return false;
    // Matches labels such as "Now: 12.5 s" and captures 12.5, keeping the largest value across
    // labels. A label reading exactly "Connected" must also exist, and the page is ready at 8
    // seconds or more.
    static const QRegularExpression now(QStringLiteral("^Now: (\\d+(?:\\.\\d+)?) s$"));
    bool connected = false;
    double seconds = 0;
    const QList<QLabel *> labels = m_settingsPage->findChildren<QLabel *>();
    for (const QLabel *label : labels) {
        connected = connected || label->text() == QLatin1String("Connected");
        const QRegularExpressionMatch m = now.match(label->text());
        if (m.hasMatch())
            seconds = qMax(seconds, m.captured(1).toDouble());
    }
    return connected && seconds >= 8;
}

// The update page has read the installed package of the board and, with a package to show,
// uploaded it, read its changelog and checked its signature.
bool ScreenshotRunner::updatePageRead()
{
    auto *installed = m_settingsPage ? m_settingsPage->findChild<QLineEdit *>(QStringLiteral("lineEditCurrentVersion")) : nullptr;
    // Without a package, the page is ready as soon as "lineEditCurrentVersion" shows text.
    if (!installed || installed->text().isEmpty())
        return false;
    if (m_updatePackage.isEmpty())
        return true;
    QWidget *page = nullptr;
    // The update page is the nearest ancestor whose class is "PackageUpdateWidget". Without one,
    // the test keeps failing until the deadline.
    for (QWidget *w = installed->parentWidget(); w && !page; w = w->parentWidget())
        if (w->inherits("PackageUpdateWidget"))
            page = w;
    if (!page)
        return false;
    // The upload is requested once, on the first poll that finds the page, and that poll reports
    // not ready. m_packageLoaded is not reset, so later polls only wait for the results.
    if (!m_packageLoaded) {
        m_packageLoaded = true;
        qCInfo(lcShots) << "[Screenshots] uploading" << m_updatePackage;
        QMetaObject::invokeMethod(page, "loadPackage", Q_ARG(QString, m_updatePackage));
        return false;
    }
    auto *future = page->findChild<QLineEdit *>(QStringLiteral("lineEditFuturVersion"));
    auto *signature = page->findChild<QLabel *>(QStringLiteral("labelSignature"));
    // Ready when the future version field has text and the signature label no longer reads "None".
    return future && !future->text().isEmpty() && signature && signature->text() != QLatin1String("None");
}

void ScreenshotRunner::showDialogs()
{
    QAbstractItemModel *model = m_window ? m_window->deviceModel() : nullptr;
    QAbstractItemDelegate *delegate = m_window ? m_window->deviceList()->itemDelegate() : nullptr;
    // Without a delegate or any rows, the run ends here and skips the dialogs, the wizard and the
    // terminal.
    if (!model || !delegate || model->rowCount() == 0) {
        finish();
        return;
    }
    m_step = Dialogs;
    m_retry.stop();
    m_timeout.stop();
    m_settle.stop();
    // The device the join is for: one on another subnet when listed, else the first.
    const QHash<int, QByteArray> roles = model->roleNames();
    // A role missing from roleNames gives -1. data() then returns an invalid value, so the checks
    // below match nothing.
    const int usnRole = roles.key("usn", -1);
    const int jsonRole = roles.key("json", -1);
    int row = 0;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QJsonObject json = QJsonDocument::fromJson(model->index(r, 0).data(jsonRole).toByteArray()).object();
        // Only an explicit false counts. A missing key is undefined and differs from false, so row
        // 0 is used when no row matches.
        if (json.value(QLatin1String("hostSameSubnet")) == QJsonValue(false)) {
            row = r;
            break;
        }
    }
    const QString usn = model->index(row, 0).data(usnRole).toString();
    // The context menu's requests, as the delegate sends them. The join dialog runs its own
    // loop: it is saved and closed from inside it.
    captureDialog(QStringLiteral("NetworkJoinDialog"), QStringLiteral("network-join.png"));
    // The join dialog's poll is already running. This request opens the dialog in its own event
    // loop, so the call returns only after the poll has saved and closed it.
    QMetaObject::invokeMethod(delegate, "requestIpConfig", Q_ARG(QString, usn));
    captureDialog(QStringLiteral("DeviceInformationDialog"), QStringLiteral("information.png"));
    QMetaObject::invokeMethod(delegate, "requestInformation", Q_ARG(QString, usn));
}

void ScreenshotRunner::captureDialog(const QString &objectName, const QString &file)
{
    auto *poll = new QTimer(this);
    // Kept on the heap so every poll of the lambda shares it; it is deleted in the same pass that
    // stops the poll.
    auto *deadline = new QElapsedTimer;
    deadline->start();
    connect(poll, &QTimer::timeout, this, [this, poll, deadline, objectName, file] {
        QWidget *dialog = nullptr;
        // Of several visible top-level widgets with this object name, the last one listed is used.
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows)
            if (w->isVisible() && w->objectName() == objectName)
                dialog = w;
        // The poll stops once the dialog is visible or m_timeoutMs has passed since this capture
        // was set up.
        const bool late = deadline->elapsed() > m_timeoutMs;
        if (!dialog && !late)
            return;
        poll->stop();
        poll->deleteLater();
        delete deadline;
        bool ok = false;
        if (dialog) {
            const QString path = m_dir.filePath(file);
            ok = dialog->grab().save(path, "PNG");
            qCInfo(lcShots) << "[Screenshots]" << (ok ? "saved" : "could not save") << path;
            dialog->close();
        } else {
            qCWarning(lcShots) << "[Screenshots] no" << objectName << "in time";
            m_exitCode = 2;
        }
        // Code 1 when the dialog appeared but its picture could not be written; code 2 when it
        // never appeared.
        if (dialog && !ok)
            m_exitCode = 1;
        // Only the information dialog, the second one requested, moves the run on to the update
        // wizard.
        if (objectName == QLatin1String("DeviceInformationDialog"))
            // Closed dialogs are deleted on the next turn: go on after that.
            QTimer::singleShot(0, this, &ScreenshotRunner::showUpdateWizard);
    });
    // Time to paint once shown.
    poll->start(SettleMs / 3);
}

// The update request of the device with the oldest software, as its card's menu sends it: the
// wizard downloads the release, uploads, verifies and installs it on the simulated board, and is
// saved on its success card (or as it stands at the time-out).
void ScreenshotRunner::showUpdateWizard()
{
    QAbstractItemModel *model = m_window ? m_window->deviceModel() : nullptr;
    QAbstractItemDelegate *delegate = m_window ? m_window->deviceList()->itemDelegate() : nullptr;
    if (!model || !delegate) {
        showTerminal();
        return;
    }
    m_step = Wizard;
    const QHash<int, QByteArray> roles = model->roleNames();
    const int usnRole = roles.key("usn", -1);
    const int versionRole = roles.key("deviceVersion", -1);
    int row = -1;
    QVersionNumber oldest;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QVersionNumber version = QVersionNumber::fromString(model->index(r, 0).data(versionRole).toString());
        // Rows whose version is empty or unparsable are skipped. Versions compare numerically by
        // segment, so between "2.10.0" and "2.3.1" the row with 2.3.1 is chosen.
        if (!version.isNull() && (row < 0 || version < oldest)) {
            row = r;
            oldest = version;
        }
    }
    if (row < 0) {
        qCWarning(lcShots) << "[Screenshots] no device gives its software version: no update wizard";
        m_exitCode = 2;
        showTerminal();
        return;
    }
    // The request names the device by its "usn" role, as the card's menu would.
    QMetaObject::invokeMethod(delegate, "requestUpdate", Q_ARG(QString, model->index(row, 0).data(usnRole).toString()));
    // The wizard is found by class name among visible top-level widgets, looked up again on each
    // call.
    auto wizard = [] () -> QWidget * {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows)
            if (w->isVisible() && w->inherits("AutoUpdateDialog"))
                return w;
        return nullptr;
    };
    // Saves the wizard as it stands, closes it, and continues to the terminal on the next
    // event-loop turn. When no wizard is open, it continues with code 2 and no picture.
    auto shoot = [this, wizard] {
        m_retry.stop();
        m_timeout.stop();
        QWidget *dialog = wizard();
        if (!dialog) {
            qCWarning(lcShots) << "[Screenshots] the update wizard did not open";
            m_exitCode = 2;
            showTerminal();
            return;
        }
        const QString path = m_dir.filePath(QStringLiteral("08-update-wizard.png"));
        const bool ok = dialog->grab().save(path, "PNG");
        qCInfo(lcShots) << "[Screenshots]" << (ok ? "saved" : "could not save") << path;
        if (!ok)
            m_exitCode = 1;
        dialog->close();
        QTimer::singleShot(0, this, &ScreenshotRunner::showTerminal);
    };
    m_retry.disconnect();
    m_timeout.disconnect();
    m_settle.stop();
    m_settle.disconnect();
    connect(&m_retry, &QTimer::timeout, this, [this, wizard, shoot] {
        QWidget *dialog = wizard();
        // Waits until the wizard's "successPin" child is visible, then shoots after SettleMs / 2,
        // 750 ms. The settle check keeps later polls from connecting shoot a second time.
        auto *pin = dialog ? dialog->findChild<QWidget *>(QStringLiteral("successPin")) : nullptr;
        if (m_step != Wizard || m_settle.isActive() || !pin || !pin->isVisible())
            return;
        connect(&m_settle, &QTimer::timeout, this, shoot);
        m_settle.start(SettleMs / 2);
    });
    // This deadline starts at twice the stage time, 60 s with the default 30 s. When it passes,
    // the wizard is saved as it stands with code 2.
    connect(&m_timeout, &QTimer::timeout, this, [this, shoot] {
        qCWarning(lcShots) << "[Screenshots] the update wizard did not succeed in time";
        m_exitCode = 2;
        shoot();
    });
    // Downloading, uploading and installing take longer than the other steps.
    m_timeout.start(m_timeoutMs * 2);
    m_retry.start(500);
}

void ScreenshotRunner::showTerminal()
{
    if (!m_window) {
        finish();
        return;
    }
    m_step = Terminal;
    // What an operator might type: listings with ls's own colours, then the 16 and 256 colours.
    m_toType = {QStringLiteral("ls -F --color=always; ls -l --color=always bin"),
                QStringLiteral("for c in 31 32 33 34 35 36; do printf \"\\e[1;${c}m colour $c \\e[0m\"; done; echo"),
                QStringLiteral("for i in $(seq 16 6 231); do printf \"\\e[48;5;${i}m  \"; done; printf \"\\e[0m\\n\"")};
    // The commands are typed one at a time by checkTerminal, each after the prompt returns.
    m_terminalPage = m_window->showTerminal();
    m_retry.disconnect();
    m_timeout.disconnect();
    m_settle.stop();
    // Polled every 300 ms. On the deadline the terminal is saved as it stands, and the run ends
    // with code 2.
    connect(&m_retry, &QTimer::timeout, this, &ScreenshotRunner::checkTerminal);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        qCWarning(lcShots) << "[Screenshots] the terminal did not answer in time";
        m_exitCode = 2;
        if (!save(QStringLiteral("09-terminal.png")))
            m_exitCode = 1;
        finish();
    });
    m_timeout.start(m_timeoutMs);
    m_retry.start(300);
}

// The host knows the shell only as a text view: it types into it like the operator, one
// command each time the prompt is back at the end of the view.
void ScreenshotRunner::checkTerminal()
{
    if (m_step != Terminal || !m_terminalPage || m_settle.isActive())
        return;
    QPlainTextEdit *view = nullptr;
    // Found by class name; of several visible TerminalView editors, the last one found is used.
    const QList<QPlainTextEdit *> edits = m_terminalPage->findChildren<QPlainTextEdit *>();
    for (QPlainTextEdit *e : edits)
        if (e->inherits("TerminalView") && e->isVisible())
            view = e;
    if (!view)
        return;
    const QTextBlock last = view->document()->lastBlock();
    // A command is typed only when the last block lies past the line where the previous command
    // went in and ends with "$". The prompt that received the previous command therefore does not
    // count again.
    if (last.blockNumber() <= m_typedAtLine || !last.text().trimmed().endsWith(QLatin1Char('$')))
        return; // output still coming, or no prompt yet
    if (!m_toType.isEmpty()) {
        view->setFocus();
        m_typedAtLine = last.blockNumber();
        const QString line = m_toType.takeFirst();
        for (const QChar c : line) {
            // The key code is the character's upper-case code point, which matches Qt's key code
            // for Latin letters, and the text carries the character itself.
            QKeyEvent key(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(view, &key);
        }
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(view, &enter);
        return;
    }
    // All commands are typed and the last prompt is back, so the picture follows after the settle
    // delay and the run ends.
    m_retry.stop();
    m_timeout.stop();
    m_settle.disconnect();
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (!save(QStringLiteral("09-terminal.png")))
            m_exitCode = 1;
        finish();
    });
    m_settle.start(SettleMs);
}

bool ScreenshotRunner::save(const QString &name)
{
    if (!m_window)
        return false;
    const QString path = m_dir.filePath(name);
    // Grabs the whole host window, not only the current tab; returns false when the window is
    // gone.
    const bool ok = m_window->grab().save(path, "PNG");
    qCInfo(lcShots) << "[Screenshots]" << (ok ? "saved" : "could not save") << path;
    return ok;
}

void ScreenshotRunner::finish()
{
    // Stops every shared timer so no pending callback runs after the signal; main quits the
    // application on it.
    m_step = Done;
    m_retry.stop();
    m_timeout.stop();
    m_settle.stop();
    emit finished(m_exitCode);
}
