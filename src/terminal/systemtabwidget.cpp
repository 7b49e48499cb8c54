/*
 * Builds the board's system page: network fields with an apply button, a debug panel, seven load
 * sparklines, a timeline chart, two live log views and the terminal tabs, all fed from one
 * SystemControlClient. On each ready the page creates what is missing: its own SystemCtl queue on
 * a fresh pane, three streaming panes (two journals and the load monitor), the terminal tabs, and
 * a network read whose report comes back through onCommandFinished, matched by command text. On
 * aboutToReload everything tied to the old services is disconnected and dropped, and the board
 * data is cleared. A network change runs as one NetworkMove at a time, and it may move the page to
 * the board's new address.
 */
#include "systemtabwidget.h"

#include "boardcredentials.h"
#include "boardwatch.h"
#include "logstreamfilter.h"
#include "ipv4settings.h"
#include "logview.h"
#include "networkmove.h"
#include "privatedebugpanel.h"
#include "sparklinewidget.h"
#include "systemcontrolclient.h"
#include "systemctl.h"
#include "tegrastatsparser.h"
#include "terminalcore.h"
#include "terminalpane.h"
#include "terminaltabswidget.h"
#include "timelinechartview.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

Q_LOGGING_CATEGORY(lcSystemTab, "orlim.terminal.systemtab", QtInfoMsg)

namespace {
const QString accentStyle = QStringLiteral("color: #6EC8D7;");
const QString errorStyle = QStringLiteral("color: #F6DADA;");
// Time-out of the network read; SystemCtl counts it from the moment the command is queued, so a
// wait behind other commands uses it up too.
constexpr int readTimeoutMs = 15000;
// As often as a pane tries its own socket again.
constexpr int streamRestoreDelayMs = TerminalPane::ReconnectDelayMs;
} // namespace

// The three stream commands never end by themselves: each is typed into its own pane and keeps
// writing output for as long as the pane lives.
const QString SystemTabWidget::zenithLogCommand = QStringLiteral("journalctl -u zenith-startup.service -f");
const QString SystemTabWidget::systemLogCommand = QStringLiteral("journalctl -f");
const QString SystemTabWidget::monitorCommand = QStringLiteral("tegrastats --interval 200");

// A page with a client of its own: the credentials come from the settings, and the client is a
// child, so it dies with the page's children.
SystemTabWidget::SystemTabWidget(QWidget *parent)
    : QWidget(parent)
    , m_client(new SystemControlClient(this))
{
    const BoardCredentials credentials = BoardCredentials::fromSettings();
    m_client->setCredentials({credentials.email, credentials.password});
    m_sudoPassword = credentials.sudoPassword;
    // The UI comes first: the handlers bound next write to the status label and to the widgets.
    buildUi();
    bindClient();
}

// Uses a client owned elsewhere, which may be null; then nothing is bound and the page stays
// "Disconnected". Copying the client's address makes a later setCurrentBoardIp with the same
// address a no-op.
SystemTabWidget::SystemTabWidget(SystemControlClient *client, const QString &sudoPassword, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
    , m_sudoPassword(sudoPassword)
{
    buildUi();
    if (m_client) {
        m_currentBoardIp = m_client->currentBoardIp();
        bindClient();
    }
}

void SystemTabWidget::bindClient()
{
    // Single-shot, so several panes destroyed close together restart one countdown and lead to a
    // single ensureStreams call, which rebuilds all missing streams at once.
    m_streamRestore.setSingleShot(true);
    m_streamRestore.setInterval(streamRestoreDelayMs);
    connect(&m_streamRestore, &QTimer::timeout, this, &SystemTabWidget::ensureStreams);
    connect(m_client, &SystemControlClient::reconnecting, this, [this] { showStatus(tr("Reconnecting..."), false); });
    // Whether the board still answers, whatever the shell panes say.
    m_watch = new BoardWatch(this);
    m_watch->follow(m_client);
    connect(m_watch, &BoardWatch::respondingChanged, this, &SystemTabWidget::onRespondingChanged);
    connect(m_client, &SystemControlClient::ready, this, &SystemTabWidget::onReady);
    connect(m_client, &SystemControlClient::aboutToReload, this, &SystemTabWidget::onAboutToReload);
    // While the board is silent, that says more than a failed login to it.
    connect(m_client, &SystemControlClient::sessionExpired, this, [this] {
        // When the board has stopped answering, the watch's own text (set in onRespondingChanged)
        // stays on the status line instead.
        if (m_watch->isResponding())
            showStatus(tr("Session expired"), true);
    });
    connect(m_client, &SystemControlClient::loginFailed, this, [this](const QString &message) {
        if (m_watch->isResponding())
            showStatus(tr("Login failed: %1").arg(message), true);
    });
}

SystemTabWidget::~SystemTabWidget()
{
    // A client of its own dies with the page's children, after this object stopped being a
    // page: its panes' last signals must not reach it.
    m_streamRestore.stop();
    // A network change still running must not report into a page that is being destroyed.
    if (m_move)
        disconnect(m_move, nullptr, this, nullptr);
    detachPanes();
    // Every pane of the core, including panes no longer held in the page's pointers, stops sending
    // to this object.
    if (m_client && m_client->terminalCore()) {
        for (TerminalPane *pane : m_client->terminalCore()->panes())
            disconnect(pane, nullptr, this, nullptr);
    }
}

// Only the connections whose receiver is this page are cut; the queue and the panes themselves
// live on until their owners delete them.
void SystemTabWidget::detachPanes()
{
    // The panes (and the queue) of a connection the page lets go of speak no more to it.
    if (m_ctl) {
        disconnect(m_ctl, nullptr, this, nullptr);
        if (m_ctl->pane())
            disconnect(m_ctl->pane(), nullptr, this, nullptr);
    }
    for (const QPointer<TerminalPane> &pane : {m_zenithPane, m_systemPane, m_monitorPane}) {
        if (pane)
            disconnect(pane, nullptr, this, nullptr);
    }
}

void SystemTabWidget::setCurrentBoardIp(const QString &ip)
{
    // A repeated address is ignored, so the client is not rebuilt for it; a new one is forwarded,
    // and the client then rebuilds its services.
    if (ip == m_currentBoardIp)
        return;
    m_currentBoardIp = ip;
    emit currentBoardIpChanged();
    if (m_client)
        m_client->setCurrentBoardIp(ip);
}

void SystemTabWidget::buildUi()
{
    setStyleSheet(QStringLiteral("QWidget{background:#0f1720;color:#dce7ee;}"
                                 "QGroupBox{border:1px solid #24384a;border-radius:6px;margin-top:14px;}"
                                 "QGroupBox::title{subcontrol-origin:margin;left:8px;color:#6EC8D7;}"
                                 "QLineEdit,QPlainTextEdit,QListWidget{background:#16212c;border:1px solid #2a3a48;}"));
    m_status = new QLabel(tr("Disconnected"));

    auto *network = new QGroupBox(tr("Network settings"));
    m_address = new QLineEdit;
    m_gateway = new QLineEdit;
    m_dns = new QLineEdit;
    m_apply = new QPushButton(tr("Apply"));
    auto *form = new QFormLayout(network);
    form->addRow(tr("IP/CIDR"), m_address);
    form->addRow(tr("Gateway"), m_gateway);
    form->addRow(tr("DNS"), m_dns);
    form->addRow(m_apply);
    connect(m_apply, &QPushButton::clicked, this, &SystemTabWidget::applyNetwork);
    // Object names let the widgets be found with findChild.
    m_status->setObjectName(QStringLiteral("systemStatus"));
    m_address->setObjectName(QStringLiteral("systemAddress"));
    m_gateway->setObjectName(QStringLiteral("systemGateway"));
    m_dns->setObjectName(QStringLiteral("systemDns"));
    m_apply->setObjectName(QStringLiteral("systemApply"));

    auto *debug = new QGroupBox(tr("Private debug"));
    m_debug = new PrivateDebugPanel;
    auto *debugLayout = new QVBoxLayout(debug);
    debugLayout->addWidget(m_debug);

    auto *logs = new QGroupBox(tr("Korvex Log"));
    m_systemLog = new QPlainTextEdit;
    m_zenithLog = new QPlainTextEdit;
    LogView::prepare(m_systemLog);
    LogView::prepare(m_zenithLog);
    m_systemLog->setObjectName(QStringLiteral("systemLog"));
    m_zenithLog->setObjectName(QStringLiteral("zenithLog"));
    auto *logLayout = new QGridLayout(logs);
    logLayout->addWidget(new QLabel(tr("System logs")), 0, 0);
    logLayout->addWidget(new QLabel(tr("Zenith logs")), 0, 1);
    logLayout->addWidget(m_systemLog, 1, 0);
    logLayout->addWidget(m_zenithLog, 1, 1);

    auto *load = new QGroupBox(tr("System Load"));
    auto *loadLayout = new QGridLayout(load);
    // The order of this table is the order of the values in onMonitorOutput: sparkline i receives
    // value i.
    const struct
    {
        const char *title;
        const char *unit;
        QColor accent;
    } metrics[] = {
        {"CPU", "%", QColor(110, 200, 215)},      {"GPU", "%", QColor(150, 120, 230)},
        {"CPU temp", "°C", QColor(240, 160, 80)}, {"GPU temp", "°C", QColor(230, 110, 110)},
        {"RAM", "%", QColor(120, 210, 140)},      {"VDD_IN", " W", QColor(230, 210, 100)},
        {"VDD_CPU_GPU_CV", " W", QColor(200, 140, 200)},
    };
    int i = 0;
    for (const auto &m : metrics) {
        auto *spark = new SparklineWidget(tr(m.title), QString::fromUtf8(m.unit));
        spark->setAccent(m.accent);
        m_sparks.append(spark);
        // Four per row: with seven metrics, RAM (i = 4) starts row 1 at column 0, and row 1 holds
        // three.
        loadLayout->addWidget(spark, i / 4, i % 4);
        ++i;
    }

    auto *timelineBox = new QGroupBox(tr("System Timeline"));
    m_timeline = new TimelineChartView;
    m_followLive = new QCheckBox(tr("Follow live"));
    m_followLive->setChecked(true);
    m_now = new QLabel(tr("Now: --"));
    m_cursor = new QLabel(tr("Cursor: --"));
    m_series = new QListWidget;
    m_series->setMaximumWidth(180);
    auto *timelineBar = new QHBoxLayout;
    timelineBar->addWidget(m_followLive);
    timelineBar->addStretch(1);
    timelineBar->addWidget(m_now);
    timelineBar->addWidget(m_cursor);
    auto *seriesColumn = new QVBoxLayout;
    seriesColumn->addWidget(new QLabel(tr("Series")));
    seriesColumn->addWidget(m_series, 1);
    auto *timelineRow = new QHBoxLayout;
    timelineRow->addWidget(m_timeline, 1);
    timelineRow->addLayout(seriesColumn);
    auto *timelineLayout = new QVBoxLayout(timelineBox);
    timelineLayout->addLayout(timelineBar);
    timelineLayout->addLayout(timelineRow, 1);
    // A two-way link with no loop: setChecked with an unchanged state emits no toggled.
    connect(m_followLive, &QCheckBox::toggled, m_timeline, &TimelineChartView::setFollowLive);
    connect(m_timeline, &TimelineChartView::followLiveChanged, m_followLive, &QCheckBox::setChecked);
    connect(m_timeline, &TimelineChartView::nowChanged, this,
            [this](double s) { m_now->setText(tr("Now: %1 s").arg(s, 0, 'f', 1)); });
    connect(m_timeline, &TimelineChartView::cursorMoved, this,
            [this](double s) { m_cursor->setText(tr("Cursor: %1 s").arg(s, 0, 'f', 1)); });
    // Every new series gets a checked list entry, so every series starts visible.
    connect(m_timeline, &TimelineChartView::seriesAdded, this, [this](const QString &name) {
        auto *item = new QListWidgetItem(name, m_series);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    });
    connect(m_series, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        // An entry whose name has no series in the chart is ignored.
        if (QLineSeries *s = m_timeline->series(item->text()))
            s->setVisible(item->checkState() == Qt::Checked);
    });

    auto *terminalBox = new QGroupBox;
    m_terminalButton = new QPushButton(tr("Terminal"));
    m_terminalButton->setCheckable(true);
    m_terminalButton->setChecked(true);
    m_terminalStack = new QStackedWidget;
    // The stack has two fixed pages: index 0 while there is no terminal, index 1 while the
    // terminal is hidden. The terminal tabs are added later, in onReady.
    m_terminalStack->addWidget(new QLabel(tr("Waiting for connection...")));
    m_terminalStack->addWidget(new QLabel(tr("Terminal hidden")));
    auto *terminalLayout = new QVBoxLayout(terminalBox);
    terminalLayout->addWidget(m_terminalButton, 0, Qt::AlignLeft);
    terminalLayout->addWidget(m_terminalStack, 1);
    connect(m_terminalButton, &QPushButton::toggled, this, &SystemTabWidget::setTerminalShown);

    auto *top = new QHBoxLayout;
    top->addWidget(network, 1);
    top->addWidget(debug, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addLayout(top);
    layout->addWidget(load);
    layout->addWidget(timelineBox, 2);
    layout->addWidget(logs, 2);
    layout->addWidget(terminalBox, 2);
}

void SystemTabWidget::setTerminalShown(bool shown)
{
    // For example, when shown without terminal tabs the stack shows index 0 ("Waiting for
    // connection..."), and when hidden it shows index 1, whether or not tabs exist.
    if (shown && m_terminal)
        m_terminalStack->setCurrentWidget(m_terminal);
    else
        m_terminalStack->setCurrentIndex(shown ? 0 : 1);
}

void SystemTabWidget::showStatus(const QString &text, bool error)
{
    m_status->setText(text);
    m_status->setStyleSheet(error ? errorStyle : accentStyle);
}

void SystemTabWidget::onAboutToReload()
{
    // The client is about to dispose of the services these tools ride on. A network change
    // still running is let go: unless it reached the board, the board reverts it by itself.
    if (m_move) {
        // Disconnected before deleteLater, so its finished signal cannot reach onMoveFinished
        // anymore.
        disconnect(m_move, nullptr, this, nullptr);
        m_move->deleteLater();
        m_move.clear();
        m_applyPending = false;
        m_followAddress.clear();
    }
    // The panes are detached before the queue is dropped, so none of their last signals reach the
    // page.
    detachPanes();
    if (m_ctl)
        m_ctl->deleteLater();
    // Cleared pointers are what make the next onReady and ensureStreams build everything again.
    m_ctl.clear();
    m_zenithPane.clear();
    m_systemPane.clear();
    m_monitorPane.clear();
    m_readPending = false;
    m_waitingForPane = false;
    m_streamRestore.stop();
    // Reset so that the next ready starts the debug panel on the address then current.
    m_debugStarted = false;
    if (m_terminal) {
        m_terminalStack->removeWidget(m_terminal);
        m_terminal->deleteLater();
        m_terminal = nullptr;
    }
    // The terminal page was just removed, so the stack must be pointed at one of its fixed pages
    // again.
    setTerminalShown(m_terminalButton->isChecked());
    m_debug->stop();
    // Nothing of the previous board stays on the page while the next one connects.
    clearBoardData();
    // An address means a rebuild is on its way; with none, the plain style is put back after
    // showStatus applied the accent colour.
    if (m_client && !m_client->currentBoardIp().isEmpty()) {
        showStatus(tr("Connecting..."), false);
    } else {
        showStatus(tr("Disconnected"), false);
        m_status->setStyleSheet(QString());
    }
}

void SystemTabWidget::clearBoardData()
{
    for (QLineEdit *edit : {m_address, m_gateway, m_dns})
        edit->clear();
    m_lastRead = NetworkInfo();
    m_connectionName.clear();
    // The device the next network read asks for, until a read reports another one.
    m_preferredDevice = QStringLiteral("eth0");
    m_applyPending = false;
    m_followAddress.clear();
    // A half monitor line of the previous board must not be joined to the next board's first
    // chunk.
    m_monitorPending.clear();
    for (QPlainTextEdit *view : {m_zenithLog, m_systemLog}) {
        view->clear();
        LogView::resetPending(view);
    }
    for (SparklineWidget *spark : std::as_const(m_sparks))
        spark->clear();
    m_timeline->clear();
    m_timeline->setToolTip(QString());
    m_series->clear();
    m_now->setText(tr("Now: --"));
    m_cursor->setText(tr("Cursor: --"));
}

void SystemTabWidget::onRespondingChanged(bool responding)
{
    // A silent board: its charts and fields are greyed and nothing can be applied to it until
    // it answers again.
    for (SparklineWidget *spark : std::as_const(m_sparks))
        spark->setEnabled(responding);
    m_timeline->setEnabled(responding);
    m_timeline->chart()->setOpacity(responding ? 1.0 : 0.35);
    for (QWidget *w : std::initializer_list<QWidget *>{m_address, m_gateway, m_dns, m_apply, m_zenithLog, m_systemLog})
        w->setEnabled(responding);
    if (!responding) {
        showStatus(m_watch->notRespondingText(), true);
        return;
    }
    // "Connected" only once the client has a terminal core; with an address but no core yet, the
    // login is still under way.
    if (m_client && m_client->terminalCore())
        showStatus(tr("Connected"), false);
    else if (m_client && !m_client->currentBoardIp().isEmpty())
        showStatus(tr("Connecting..."), false);
}

void SystemTabWidget::onReady()
{
    showStatus(tr("Connected"), false);
    TerminalCore *core = m_client->terminalCore();
    // A pane of its own: the client's shared pane may carry the commands of other tools of the
    // same window (the update page), and a pane runs one command at a time. A ready after a
    // login again in place keeps what is there and brings back what went away.
    if (!m_ctl) {
        // With no terminal core there is no queue, and readNetworkInfo below then does nothing.
        m_ctl = core ? m_client->createSystemCtl(core->createPane(), this) : nullptr;
        if (m_ctl)
            connect(m_ctl, &SystemCtl::commandFinished, this, &SystemTabWidget::onCommandFinished);
    }
    ensureStreams();
    if (core && !m_terminal) {
        m_terminal = new TerminalTabsWidget(core);
        m_terminalStack->addWidget(m_terminal);
        setTerminalShown(m_terminalButton->isChecked());
    }
    // Runs on every ready; m_readPending keeps a read still under way from being queued twice.
    readNetworkInfo();
    // Started once per connection; onAboutToReload resets the flag.
    if (!m_debugStarted) {
        m_debugStarted = true;
        m_debug->start(m_client->currentBoardIp());
    }
}

void SystemTabWidget::ensureStreams()
{
    // Only the streams whose pane is gone are rebuilt; live ones keep their connections and
    // output.
    TerminalCore *core = m_client ? m_client->terminalCore() : nullptr;
    if (!core)
        return;
    const struct
    {
        QPointer<TerminalPane> *pane;
        QPlainTextEdit *view;
        const QString &command;
    } streams[] = {
        {&m_zenithPane, m_zenithLog, zenithLogCommand},
        {&m_systemPane, m_systemLog, systemLogCommand},
        {&m_monitorPane, nullptr, monitorCommand},
    };
    for (const auto &stream : streams) {
        if (*stream.pane)
            continue;
        TerminalPane *pane = core->createPane();
        *stream.pane = pane;
        // Only the monitor stream has no view: it feeds the charts, and its pane's status drives
        // the status line.
        if (!stream.view) {
            m_monitorPending.clear();
            connect(pane, &TerminalPane::output, this, &SystemTabWidget::onMonitorOutput);
            connect(pane, &TerminalPane::statusChanged, this, &SystemTabWidget::onStreamPaneStatus);
        }
        startStream(pane, stream.view, stream.command);
        // The core deletes a pane whose socket closed: the stream comes back on a fresh one.
        connect(pane, &QObject::destroyed, this, [this] {
            onStreamPaneStatus();
            m_streamRestore.start();
        });
    }
}

void SystemTabWidget::onStreamPaneStatus()
{
    // "Connected" only while the board's shell answers: the monitor's pane tells.
    const QString text = m_status->text();
    // For example, with "Connected" showing and the monitor pane back to Connecting, the status
    // becomes "Reconnecting..."; once the pane is connected again and the client is not logging in
    // anew, it returns to "Connected". Any other text, such as an error, is left alone.
    const bool up = m_monitorPane && m_monitorPane->status() == TerminalPane::Connected;
    if (!up && text == tr("Connected"))
        showStatus(tr("Reconnecting..."), false);
    else if (up && text == tr("Reconnecting...") && m_client && !m_client->isRecovering())
        showStatus(tr("Connected"), false);
}

void SystemTabWidget::startStream(TerminalPane *pane, QPlainTextEdit *view, const QString &command)
{
    if (!pane)
        return;
    if (view) {
        LogView::resetPending(view);
        // Tied to the view, so the log appending lasts as long as the view does, not the page.
        connect(pane, &TerminalPane::output, view,
                [view, command](const QString &chunk) { LogView::appendLog(view, chunk, command); });
    }
    // A newline ends the typed command, as if Enter were pressed in the shell.
    auto send = [pane, command] { pane->sendInput(command + QLatin1Char('\n')); };
    if (pane->status() == TerminalPane::Connected)
        send();
    // Sent again whenever the pane connects again: the stream survives reconnects.
    connect(pane, &TerminalPane::statusChanged, this, [pane, send] {
        if (pane->status() == TerminalPane::Connected)
            send();
    });
}

void SystemTabWidget::onMonitorOutput(const QString &chunk)
{
    // Whole lines only: a monitor line cut between two messages is read once complete.
    const QStringList lines = LogStreamFilter::takeLines(m_monitorPending, chunk, monitorCommand);
    for (const QString &line : lines) {
        // A value of -1 marks a metric the parser did not find; those are skipped, and the other
        // sparklines still get their values.
        const MetricSample s = TegrastatsParser::parseTegrastatsSample(line);
        const double values[] = {s.cpuLoad, s.gpuLoad, s.cpuTemp, s.gpuTemp, s.ramUsage, s.vddIn, s.vddCpuGpuCv};
        bool any = false;
        // Bounded by both sizes, so a table and an array of different lengths never index past
        // either.
        for (int i = 0; i < m_sparks.size() && i < int(std::size(values)); ++i) {
            if (values[i] != -1) {
                m_sparks.at(i)->addValue(values[i]);
                any = true;
            }
        }
        // A line without any known value (an echo of the command, a shell prompt) adds nothing to
        // the timeline or the tooltip.
        if (!any)
            continue;
        m_timeline->addSample(s, TegrastatsParser::cpuCores(line));
        // The latest monitor line, column by column, under the pointer.
        QStringList row;
        for (const auto &column : TegrastatsParser::parseTimelineRow(line))
            row.append(column.first + QStringLiteral(": ") + column.second);
        m_timeline->setToolTip(row.join(QLatin1Char('\n')));
    }
}

void SystemTabWidget::readNetworkInfo()
{
    // With no queue (no terminal core) or a read already queued, nothing is sent.
    if (!m_ctl || m_readPending)
        return;
    TerminalPane *pane = m_ctl->pane();
    // A pane that went away is replaced by the queue itself (which waits for the fresh one to
    // connect): the read goes ahead.
    if (pane && pane->status() != TerminalPane::Connected) {
        // The flag keeps repeated calls from stacking up waiters on the same pane.
        if (!m_waitingForPane) {
            m_waitingForPane = true;
            // Held in shared pointers so that each handler can cut both connections, its own and
            // its partner's, once one of them fires.
            auto connection = std::make_shared<QMetaObject::Connection>();
            auto gone = std::make_shared<QMetaObject::Connection>();
            *connection = connect(pane, &TerminalPane::statusChanged, this, [this, pane, connection, gone] {
                if (pane->status() != TerminalPane::Connected)
                    return;
                disconnect(*connection);
                disconnect(*gone);
                m_waitingForPane = false;
                readNetworkInfo();
            });
            // Deleted while waiting: stop waiting, and read over the pane that replaces it.
            *gone = connect(pane, &QObject::destroyed, this, [this, connection, gone] {
                disconnect(*connection);
                disconnect(*gone);
                m_waitingForPane = false;
                // Queued, so that the new read runs from the event loop after the deletion is
                // over, not from inside the destroyed signal.
                QMetaObject::invokeMethod(this, &SystemTabWidget::readNetworkInfo, Qt::QueuedConnection);
            });
        }
        return;
    }
    m_readPending = true;
    // Remembered so that onCommandFinished can tell this read's report from other commands by its
    // text.
    m_readCommand = NetworkInfo::readCommand(m_preferredDevice);
    m_ctl->runCommand(m_readCommand, m_sudoPassword, readTimeoutMs);
}

void SystemTabWidget::applyNetwork()
{
    if (!m_ctl) {
        showStatus(tr("Not connected"), true);
        return;
    }
    if (m_connectionName.isEmpty()) {
        showStatus(tr("Connection name required"), true);
        return;
    }
    // Only one network change at a time; a second click just shows the status again.
    if (m_move) {
        showStatus(tr("Applying network config..."), false);
        return;
    }
    // Every non-empty field is sent: a connection made static keeps its gateway and DNS.
    const QString address = m_address->text().trimmed();
    const QString gateway = m_gateway->text().trimmed();
    const QString dns = m_dns->text().trimmed();
    if (address.isEmpty() && gateway.isEmpty() && dns.isEmpty()) {
        showStatus(tr("No network changes"), false);
        return;
    }
    // Refused input (an off-subnet gateway above all) is reported before anything is sent.
    const Ipv4Settings::Command check = Ipv4Settings::applyCommand(m_connectionName, address, gateway, dns);
    if (!check.error.isEmpty()) {
        showStatus(check.error, true);
        return;
    }
    NetworkMove::Request request;
    request.connection = m_connectionName;
    request.address = address;
    request.gateway = gateway;
    request.dns = dns;
    request.sudoPassword = m_sudoPassword;
    request.currentAddress = m_client ? m_client->currentBoardIp() : m_currentBoardIp;
    request.readAddress = m_lastRead.address;
    if (m_client) {
        request.apiPort = m_client->apiPort();
        request.credentials = m_client->credentials();
    }
    // Parented to the page; when the user declines the move, it is deleted at once and never
    // started.
    auto *move = new NetworkMove(m_ctl, request, this);
    if (move->movesAddress()) {
        const QString target = move->targetAddress();
        // A confirmation hook, when set, takes the place of the message box.
        const bool go = m_confirmMove ? m_confirmMove(target)
                                      : QMessageBox::question(this, tr("Apply"),
                                                              tr("The board will move to %1; this connection will drop. Apply?").arg(target))
                                            == QMessageBox::Yes;
        if (!go) {
            delete move;
            return;
        }
    }
    m_move = move;
    m_applyPending = true;
    // The address to follow is kept only when the change moves the board.
    m_followAddress = move->movesAddress() ? move->targetAddress() : QString();
    showStatus(tr("Applying network config..."), false);
    connect(move, &NetworkMove::following, this,
            [this](const QString &where) { showStatus(tr("Reaching the board on %1...").arg(where), false); });
    connect(move, &NetworkMove::finished, this, &SystemTabWidget::onMoveFinished);
    move->start();
}

void SystemTabWidget::onMoveFinished(bool ok, const QString &address, const QString &message)
{
    if (m_move)
        m_move->deleteLater();
    m_move.clear();
    m_applyPending = false;
    m_followAddress.clear();
    if (!ok) {
        showStatus(message.isEmpty() ? tr("Network config failed") : message, true);
        return;
    }
    // A new address hands the page to setCurrentBoardIp: the client rebuilds, aboutToReload clears
    // the page, and the next ready reads again, so no read is queued here.
    if (!address.isEmpty() && address != m_currentBoardIp) {
        setCurrentBoardIp(address); // the board connection follows the board to its new address
        showStatus(tr("Network config applied"), false);
        return;
    }
    showStatus(tr("Network config applied"), false);
    // On the same address, the fields are filled again from what the board now reports.
    readNetworkInfo();
}

void SystemTabWidget::onCommandFinished(const QString &command, bool ok, const QString &out, const QString &err, int code)
{
    Q_UNUSED(code);
    // A report counts as the read only while one is pending and its command text matches exactly.
    if (m_readPending && command == m_readCommand) {
        m_readPending = false;
        if (!ok) {
            // The message shown is stderr if it is not blank, otherwise stdout, otherwise a
            // generic text.
            const QString text = !err.trimmed().isEmpty() ? err.trimmed()
                                 : !out.trimmed().isEmpty() ? out.trimmed()
                                                            : tr("Failed to read network info");
            showStatus(text, true);
            return;
        }
        m_lastRead = NetworkInfo::parse(out);
        // The next read asks for the device this one reported.
        if (!m_lastRead.device.isEmpty())
            m_preferredDevice = m_lastRead.device;
        // Always taken, even when empty; applyNetwork then refuses with "Connection name
        // required".
        m_connectionName = m_lastRead.connection;
        // Empty values leave whatever the user has typed in the field.
        if (!m_lastRead.address.isEmpty())
            m_address->setText(m_lastRead.address);
        if (!m_lastRead.gateway.isEmpty())
            m_gateway->setText(m_lastRead.gateway);
        // The DNS servers are shown in one field, separated by commas.
        if (!m_lastRead.dns.isEmpty())
            m_dns->setText(m_lastRead.dns.join(QLatin1Char(',')));
        return;
    }
    // The apply's own report is handled by the network change (onMoveFinished).
}
