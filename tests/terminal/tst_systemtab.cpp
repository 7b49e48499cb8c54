/*
 * Integration tests for SystemTabWidget running against a BoardFixture that serves a simulated
 * board from a temporary home folder. init() gives every test a fresh board and widget and points
 * the tab's client at the board's API port. Nothing connects until a test calls setCurrentBoardIp,
 * usually through connectedAndRead(), which waits until the network fields show the board's
 * address. The tests cover the journal and tegrastats streams, network apply with its confirm hook
 * and address move, recovery after a board restart, the terminal toggle, and the private debug
 * panel that talks to a RosBridgeServer on port 5010. cleanup() removes the widget, the server and
 * the board's state folder, so files written by one test do not reach the next.
 */
#include "../webapi/boardfixture.h"

#include "privatedebugpanel.h"
#include "rosbridgeserver.h"
#include "sparklinewidget.h"
#include "systemcontrolclient.h"
#include "systemctl.h"
#include "systemtabwidget.h"
#include "terminaltabswidget.h"
#include "timelinechartview.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// The system page against the simulated board: its shell, stand-in tools and journal.
class TestSystemTab : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void readyStartsStreamsMonitorAndRead();
    void applyRefusalsBeforeAnything();
    void applyOnlyTheGateway();
    void boardConnectionFollowsANewAddress();
    void applySendsEveryFieldAndRefusesAnOffSubnetGateway();
    void streamsComeBackAfterABoardRestart();
    void oldTegrastatsFeedsThePowerCharts();
    void terminalCanBeHidden();
    void privateDebugSwitchesWrittenAndReadBack();
    void privateDebugSwitchesFollowTheBridge();

private:
    // Reads the connection state the simulated board keeps on disk after nmcli changes.
    QByteArray connectionFile() const;
    bool connectedAndRead();

    // Owns the board server and the temporary home folder used for its state.
    BoardFixture m_board;
    // Created in init() and deleted in cleanup(), so every test starts disconnected.
    SystemTabWidget *m_tab = nullptr;
};

void TestSystemTab::initTestCase()
{
    BoardFixture::isolateProcess(QStringLiteral("tst_systemtab"));
}

void TestSystemTab::init()
{
    QVERIFY(m_board.start());
    m_tab = new SystemTabWidget;
    // Accepts every address-move question, so applyNetwork never waits on a dialog. Tests that
    // check the question replace this hook.
    m_tab->setConfirmMove([](const QString &) { return true; });
    m_tab->resize(1200, 1400);
    m_tab->show();
    // Only the port is set here. The tab connects once a board IP is given.
    m_tab->client()->setApiPort(m_board.server->port());
}

void TestSystemTab::cleanup()
{
    // The widget goes first, then the server, then the state folder. The connection file and
    // revert markers a test wrote are then gone before the next init().
    delete m_tab;
    m_board.server.reset();
    QDir(m_board.home.filePath("board")).removeRecursively();
}

QByteArray TestSystemTab::connectionFile() const
{
    QFile f(m_board.home.filePath("board/sys/net/connections/Wired connection 1"));
    // Returns an empty array when the file is missing, so the contains() checks fail instead of
    // erroring.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool TestSystemTab::connectedAndRead()
{
    m_tab->setCurrentBoardIp(QStringLiteral("127.0.0.1"));
    return QTest::qWaitFor([this] { return m_tab->addressEdit()->text() == QLatin1String("192.168.1.50/24"); }, 20000);
}

void TestSystemTab::readyStartsStreamsMonitorAndRead()
{
    // Nothing is connected yet, because no board IP has been set.
    QCOMPARE(m_tab->statusLabel()->text(), QStringLiteral("Disconnected"));
    QVERIFY(connectedAndRead());
    QCOMPARE(m_tab->statusLabel()->text(), QStringLiteral("Connected"));
    QCOMPARE(m_tab->statusLabel()->styleSheet(), QStringLiteral("color: #6EC8D7;"));
    QCOMPARE(m_tab->gatewayEdit()->text(), QStringLiteral("192.168.1.1"));
    QCOMPARE(m_tab->dnsEdit()->text(), QStringLiteral("8.8.8.8,1.1.1.1"));

    // The service journal streams in, without the shell's prompt or the echoed command.
    QPlainTextEdit *zenith = m_tab->zenithLogView();
    QTRY_VERIFY_WITH_TIMEOUT(zenith->toPlainText().contains(QLatin1String("gimbal link up on udp 14555")), 20000);
    QVERIFY(!zenith->toPlainText().contains(QLatin1String("journalctl")));
    QVERIFY(!zenith->toPlainText().contains(QLatin1String("orlimuser@")));
    // No ESC character may survive the log filter.
    QVERIFY(!zenith->toPlainText().contains(QChar(0x1b)));
    QVERIFY(zenith->property("logPending").isValid());

    // The monitor feeds every sparkline and the timeline, one series per core that is on.
    QTRY_VERIFY_WITH_TIMEOUT(m_tab->sparklines().constFirst()->values().size() >= 3, 20000);
    for (const SparklineWidget *s : m_tab->sparklines())
        QVERIFY(!s->values().isEmpty());
    QVERIFY(m_tab->timeline()->series(QStringLiteral("CPU4")));
    QVERIFY(!m_tab->timeline()->series(QStringLiteral("CPU5"))); // off
    // The timeline tooltip lists the row's columns as "\nName: value" lines.
    QVERIFY(m_tab->timeline()->toolTip().contains(QLatin1String("\nCPU avg: ")));
    QVERIFY(m_tab->timeline()->toolTip().contains(QLatin1String("\nVDD_IN: ")));
    QVERIFY(m_tab->findChild<QLabel *>()); // labels exist
    bool nowShown = false;
    // At least one label must read "Now: ... s".
    for (QLabel *l : m_tab->findChildren<QLabel *>())
        nowShown |= l->text().startsWith(QLatin1String("Now: ")) && l->text().endsWith(QLatin1String(" s"));
    QVERIFY(nowShown);
}

void TestSystemTab::applyRefusalsBeforeAnything()
{
    // Before any board IP is set, apply refuses with a status in the error colour.
    m_tab->applyNetwork();
    QCOMPARE(m_tab->statusLabel()->text(), QStringLiteral("Not connected"));
    QCOMPARE(m_tab->statusLabel()->styleSheet(), QStringLiteral("color: #F6DADA;"));
    QVERIFY(connectedAndRead());
    m_tab->addressEdit()->clear();
    m_tab->gatewayEdit()->clear();
    m_tab->dnsEdit()->clear();
    m_tab->applyNetwork(); // every field empty
    QCOMPARE(m_tab->statusLabel()->text(), QStringLiteral("No network changes"));
    // Empty fields mean nothing to change, so no apply is started.
    QVERIFY(!m_tab->applyPending());
}

void TestSystemTab::applyOnlyTheGateway()
{
    QVERIFY(connectedAndRead());
    // The first signal argument is the command text, which is searched for the nmcli call below.
    QSignalSpy finished(m_tab->systemCtl(), &SystemCtl::commandFinished);
    m_tab->addressEdit()->clear();
    m_tab->dnsEdit()->clear();
    m_tab->gatewayEdit()->setText(QStringLiteral("192.168.1.254"));
    m_tab->applyButton()->click();
    // The status changes as soon as the button is clicked, before any command has finished.
    QCOMPARE(m_tab->statusLabel()->text(), QStringLiteral("Applying network config..."));
    QTRY_COMPARE_WITH_TIMEOUT(m_tab->statusLabel()->text(), QStringLiteral("Network config applied"), 20000);
    QString modify;
    for (const auto &args : finished)
        if (args.at(0).toString().contains(QLatin1String("nmcli connection modify")))
            modify = args.at(0).toString();
    // The new settings, without the revert that follows them.
    modify = modify.section(QLatin1String("sudo nmcli connection modify"), 1).section(QLatin1String(" && "), 0, 0);
    // The cleared fields are left out, so only the gateway is set and the connection method is not
    // switched.
    QVERIFY(modify.contains(QLatin1String("ipv4.gateway")));
    QVERIFY(!modify.contains(QLatin1String("ipv4.method")));
    QVERIFY(!modify.contains(QLatin1String("ipv4.addresses")));
    QVERIFY(!modify.contains(QLatin1String("ipv4.dns")));
    const QByteArray state = connectionFile();
    // The board's stored state has the new gateway and the old, untouched address.
    QVERIFY(state.contains("gateway=192.168.1.254"));
    QVERIFY(state.contains("addresses=192.168.1.50/24"));
    // Read again after the apply; the board connection stays where it is.
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->readPending(), 20000);
    // The address did not change, so the tab stays on its board IP.
    QCOMPARE(m_tab->currentBoardIp(), QStringLiteral("127.0.0.1"));
    QCOMPARE(m_tab->gatewayEdit()->text(), QStringLiteral("192.168.1.254"));
}

void TestSystemTab::boardConnectionFollowsANewAddress()
{
    // A board that moves to its new address (and leaves the old one 10 s later).
    m_board.server.reset();
    BoardServer::Options options;
    // With followAddress set, the restarted board moves to the address it is given.
    options.followAddress = true;
    QVERIFY(m_board.start(options));
    m_tab->client()->setApiPort(m_board.server->port());
    QVERIFY(connectedAndRead());
    QString asked;
    // The hook records the address it is asked about. It is expected without the prefix length.
    m_tab->setConfirmMove([&asked](const QString &to) {
        asked = to;
        return true;
    });
    QSignalSpy moved(m_tab, &SystemTabWidget::currentBoardIpChanged);
    m_tab->addressEdit()->setText(QStringLiteral("127.0.0.2/8"));
    m_tab->gatewayEdit()->setText(QStringLiteral("127.0.0.1"));
    m_tab->applyNetwork();
    QCOMPARE(asked, QStringLiteral("127.0.0.2"));
    // The wait is 30 s, longer than the 10 s the board keeps its old address.
    QVERIFY(moved.wait(30000));
    QCOMPARE(m_tab->currentBoardIp(), QStringLiteral("127.0.0.2"));
    // The API client moves along with the tab.
    QCOMPARE(m_tab->client()->currentBoardIp(), QStringLiteral("127.0.0.2"));
    QCOMPARE(m_tab->statusLabel()->text(), QStringLiteral("Network config applied"));
    QVERIFY(connectionFile().contains("addresses=127.0.0.2/8"));
    // The revert scheduled on the board was cancelled from the new address.
    QVERIFY(QDir(m_board.home.filePath("board/home/orlimuser")).entryList({".orlim-net-revert-*"}, QDir::Hidden | QDir::Files).isEmpty());
    // The page works on the new address.
    QTRY_COMPARE_WITH_TIMEOUT(m_tab->statusLabel()->text(), QStringLiteral("Connected"), 20000);
    QVERIFY(m_tab->systemCtl());
    QTRY_VERIFY_WITH_TIMEOUT(m_tab->addressEdit()->text() == QLatin1String("127.0.0.2/8") && !m_tab->readPending(), 20000);
}

void TestSystemTab::applySendsEveryFieldAndRefusesAnOffSubnetGateway()
{
    QVERIFY(connectedAndRead());
    // DHCP -> static: the connection keeps its gateway and DNS.
    {
        // The connection is rewritten as DHCP (method=auto). An apply with the fields as read must
        // then switch it to manual. The block closes the file before the apply runs.
        QFile f(m_board.home.filePath("board/sys/net/connections/Wired connection 1"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("device=eth0\nmethod=auto\naddresses=192.168.1.50/24\ngateway=192.168.1.1\ndns=8.8.8.8,1.1.1.1\nactive=yes\n");
    }
    QSignalSpy finished(m_tab->systemCtl(), &SystemCtl::commandFinished);
    // No field was edited, so every field as read is sent.
    m_tab->applyButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_tab->statusLabel()->text(), QStringLiteral("Network config applied"), 20000);
    QString modify;
    for (const auto &args : finished)
        if (args.at(0).toString().contains(QLatin1String("nmcli connection modify")))
            modify = args.at(0).toString().section(QLatin1String("sudo nmcli connection modify"), 1).section(QLatin1String(" && "), 0, 0);
    QCOMPARE(modify, QStringLiteral(" 'Wired connection 1' ipv4.method manual ipv4.addresses '192.168.1.50/24' "
                                    "ipv4.gateway '192.168.1.1' ipv4.dns '8.8.8.8,1.1.1.1'"));
    QByteArray state = connectionFile();
    QVERIFY2(state.contains("method=manual") && state.contains("gateway=192.168.1.1") && state.contains("dns=8.8.8.8,1.1.1.1"),
             state.constData());

    // A gateway outside the new subnet is refused, nothing is sent and no question asked.
    bool asked = false;
    // This hook records the question and accepts it.
    m_tab->setConfirmMove([&asked](const QString &) { return asked = true; });
    // Waits for the read that follows the apply before the fields are edited.
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->readPending(), 20000);
    m_tab->addressEdit()->setText(QStringLiteral("192.168.1.60/24"));
    m_tab->gatewayEdit()->setText(QStringLiteral("10.0.0.1"));
    m_tab->applyNetwork();
    QVERIFY(m_tab->statusLabel()->text().contains(QLatin1String("not in the subnet")));
    QVERIFY(!m_tab->applyPending());
    QVERIFY(!asked);
    // The half-second wait gives any stray command time to reach the board before the file is
    // checked.
    QTest::qWait(500);
    QVERIFY(connectionFile().contains("addresses=192.168.1.50/24"));

    // Declining the question sends nothing either.
    m_tab->gatewayEdit()->setText(QStringLiteral("192.168.1.1"));
    m_tab->setConfirmMove([&asked](const QString &) {
        asked = true;
        return false;
    });
    m_tab->applyNetwork();
    QVERIFY(asked);
    QVERIFY(!m_tab->applyPending());
    QTest::qWait(500);
    QVERIFY(connectionFile().contains("addresses=192.168.1.50/24"));
}

void TestSystemTab::streamsComeBackAfterABoardRestart()
{
    QVERIFY(connectedAndRead());
    QTRY_VERIFY_WITH_TIMEOUT(m_tab->sparklines().constFirst()->values().size() >= 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_tab->zenithLogView()->toPlainText().contains(QLatin1String("gimbal link up")), 20000);
    // The port is kept so the restarted board listens where the tab already looks.
    const quint16 port = m_board.server->port();
    // The board restarts with the same state folder (its tokens survive): the shells drop.
    m_board.server.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_tab->statusLabel()->text(), QStringLiteral("Reconnecting..."), 10000);
    // The server is rebuilt on the same "board" folder that cleanup() later removes.
    m_board.server = std::make_unique<BoardServer>(BoardServer::Options{m_board.home.filePath("board")});
    QVERIFY(m_board.server->listen(QHostAddress::LocalHost, port));
    // The view is cleared so a later match proves the journal stream restarted.
    m_tab->zenithLogView()->clear();
    // The sample count before recovery. More than two new samples prove the monitor came back.
    const qsizetype samples = m_tab->sparklines().constFirst()->values().size();
    QTRY_VERIFY_WITH_TIMEOUT(m_tab->sparklines().constFirst()->values().size() > samples + 2, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(m_tab->zenithLogView()->toPlainText().contains(QLatin1String("gimbal link up")), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_tab->statusLabel()->text(), QStringLiteral("Connected"), 15000);
    // The network read works again too.
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->readPending(), 15000);
}

void TestSystemTab::oldTegrastatsFeedsThePowerCharts()
{
    // The simulated tegrastats is switched to its "old" mode before connecting.
    QVERIFY(m_board.setToolMode(QStringLiteral("tegrastats"), QStringLiteral("old")));
    QVERIFY(connectedAndRead());
    // VDD_IN and VDD_CPU_GPU_CV, the last two sparklines, in watts.
    QTRY_VERIFY_WITH_TIMEOUT(m_tab->sparklines().at(5)->values().size() >= 2, 20000);
    QVERIFY(!m_tab->sparklines().at(6)->values().isEmpty());
    const double watts = m_tab->sparklines().at(5)->values().constLast();
    // The 4 to 6 range checks that the readings arrive converted to watts, not as milliwatts.
    QVERIFY2(watts > 4 && watts < 6, qPrintable(QString::number(watts)));
}

void TestSystemTab::terminalCanBeHidden()
{
    QVERIFY(connectedAndRead());
    // QTRY waits because the terminal may appear some time after connecting.
    QTRY_VERIFY(m_tab->terminal() && m_tab->terminal()->isVisible());
    m_tab->terminalButton()->click();
    QVERIFY(!m_tab->terminal()->isVisible());
    bool hiddenShown = false;
    // A visible "Terminal hidden" label stands in for the hidden terminal.
    for (QLabel *l : m_tab->findChildren<QLabel *>())
        hiddenShown |= l->text() == QLatin1String("Terminal hidden") && l->isVisible();
    QVERIFY(hiddenShown);
    m_tab->terminalButton()->click();
    QVERIFY(m_tab->terminal()->isVisible());
}

// The board's bridge listens where the panel looks for it: port 5010 of the board's address.
static std::unique_ptr<RosBridgeServer> startBridge()
{
    auto bridge = std::make_unique<RosBridgeServer>(RosBridgeServer::Options());
    // Returns null if port 5010 cannot be bound, which the callers' QVERIFY catches.
    return bridge->listen(QHostAddress::LocalHost, 5010) ? std::move(bridge) : nullptr;
}

void TestSystemTab::privateDebugSwitchesWrittenAndReadBack()
{
    std::unique_ptr<RosBridgeServer> bridge = startBridge();
    QVERIFY(bridge);
    PrivateDebugPanel *panel = m_tab->debugPanel();
    // This is the panel's status before any board is connected.
    QCOMPARE(panel->statusLabel()->text(), QStringLiteral("Waiting for connection..."));
    QVERIFY(connectedAndRead());
    QTRY_VERIFY_WITH_TIMEOUT(!panel->switches().isEmpty(), 20000);
    // Boolean parameters named for debugging, and nothing else (not use_sim_time, not the
    // non-boolean debug topics).
    QCOMPARE(panel->switches().keys(), (QStringList{"/camera0/AlgoManager/debug_build", "/camera0/AlgoManager/private_debug_mode",
                                                    "/camera0/AlgoManager/publish_debug_image",
                                                    "/gimbal_controller/debug_telemetry",
                                                    "/gimbal_controller/private_debug_mode"}));
    // The status label is hidden once switches are listed.
    QVERIFY(panel->statusLabel()->isHidden());
    QVERIFY(panel->switches().value("/gimbal_controller/debug_telemetry")->isChecked());

    // For the accepted write, arguments 1 and 2 are both true. For the refused write, argument 1
    // is false.
    QSignalSpy written(panel, &PrivateDebugPanel::switchWritten);
    QCheckBox *mode = panel->switches().value("/gimbal_controller/private_debug_mode");
    QVERIFY(!mode->isChecked());
    mode->click();
    QVERIFY(!mode->isEnabled()); // until the node's value is read back
    QTRY_COMPARE_WITH_TIMEOUT(written.size(), 1, 20000);
    QCOMPARE(written.at(0).at(1).toBool(), true);
    QCOMPARE(written.at(0).at(2).toBool(), true);
    QVERIFY(mode->isChecked() && mode->isEnabled());
    // The value is checked on the bridge's own graph, not only in the widget.
    QCOMPARE(bridge->graph().parameterValue("/gimbal_controller", "private_debug_mode"), QJsonValue(true));

    // A switch the node refuses shows the node's own value again, and why.
    QCheckBox *build = panel->switches().value("/camera0/AlgoManager/debug_build");
    build->click();
    QTRY_COMPARE_WITH_TIMEOUT(written.size(), 2, 20000);
    QCOMPARE(written.at(1).at(1).toBool(), false);
    QVERIFY(!build->isChecked());
    QVERIFY(build->isEnabled());
    // The tooltip carries the node's reason for refusing.
    QVERIFY(build->toolTip().contains(QLatin1String("read-only")));
    QCOMPARE(bridge->graph().parameterValue("/camera0/AlgoManager", "debug_build"), QJsonValue(false));
}

void TestSystemTab::privateDebugSwitchesFollowTheBridge()
{
    std::unique_ptr<RosBridgeServer> bridge = startBridge();
    QVERIFY(bridge);
    PrivateDebugPanel *panel = m_tab->debugPanel();
    QVERIFY(connectedAndRead());
    QTRY_VERIFY_WITH_TIMEOUT(!panel->switches().isEmpty(), 20000);

    bridge.reset(); // the bridge goes away: nothing can be written
    // The test waits until the switches are disabled, then expects the status label back in view.
    QTRY_VERIFY_WITH_TIMEOUT(!panel->switches().first()->isEnabled(), 20000);
    QCOMPARE(panel->statusLabel()->text(), QStringLiteral("Waiting for debug parameters..."));
    QVERIFY(panel->statusLabel()->isVisible());

    // Back again: the switches are read anew (the value changed meanwhile on the board).
    QSignalSpy listed(panel, &PrivateDebugPanel::switchesListed);
    bridge = startBridge();
    QVERIFY(bridge);
    // debug_telemetry is changed through the node's set_parameters service on the new bridge,
    // before the panel reads it again.
    bridge->graph().call("/gimbal_controller/set_parameters",
                         QJsonObject{{"parameters", QJsonArray{QJsonObject{{"name", "debug_telemetry"},
                                                                           {"value", QJsonObject{{"type", 1}, {"bool_value", false}}}}}}});
    QVERIFY(listed.wait(20000));
    // The signal's first argument lists the five switch names again.
    QCOMPARE(listed.first().first().toStringList().size(), 5);
    QVERIFY(!panel->switches().value("/gimbal_controller/debug_telemetry")->isChecked());
    QVERIFY(panel->switches().value("/gimbal_controller/debug_telemetry")->isEnabled());

    // Leaving the board forgets its switches.
    m_tab->setCurrentBoardIp(QStringLiteral("127.0.0.3"));
    QTRY_VERIFY_WITH_TIMEOUT(panel->switches().isEmpty(), 20000);
}

// A full application is created, since the tests show widgets.
QTEST_MAIN(TestSystemTab)
#include "tst_systemtab.moc"
