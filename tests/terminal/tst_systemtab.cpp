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
    void terminalCanBeHidden();
    void privateDebugSwitchesWrittenAndReadBack();
    void privateDebugSwitchesFollowTheBridge();

private:
    QByteArray connectionFile() const;
    bool connectedAndRead();

    BoardFixture m_board;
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
    m_tab->resize(1200, 1400);
    m_tab->show();
    m_tab->client()->setApiPort(m_board.server->port());
}

void TestSystemTab::cleanup()
{
    delete m_tab;
    m_board.server.reset();
    QDir(m_board.home.filePath("board")).removeRecursively();
}

QByteArray TestSystemTab::connectionFile() const
{
    QFile f(m_board.home.filePath("board/sys/net/connections/Wired connection 1"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool TestSystemTab::connectedAndRead()
{
    m_tab->setCurrentBoardIp(QStringLiteral("127.0.0.1"));
    return QTest::qWaitFor([this] { return m_tab->addressEdit()->text() == QLatin1String("192.168.1.50/24"); }, 20000);
}

void TestSystemTab::readyStartsStreamsMonitorAndRead()
{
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
    QVERIFY(!zenith->toPlainText().contains(QChar(0x1b)));
    QVERIFY(zenith->property("logPending").isValid());

    // The monitor feeds every sparkline and the timeline, one series per core that is on.
    QTRY_VERIFY_WITH_TIMEOUT(m_tab->sparklines().constFirst()->values().size() >= 3, 20000);
    for (const SparklineWidget *s : m_tab->sparklines())
        QVERIFY(!s->values().isEmpty());
    QVERIFY(m_tab->timeline()->series(QStringLiteral("CPU4")));
    QVERIFY(!m_tab->timeline()->series(QStringLiteral("CPU5"))); // off
    QVERIFY(m_tab->timeline()->toolTip().contains(QLatin1String("\nCPU avg: ")));
    QVERIFY(m_tab->timeline()->toolTip().contains(QLatin1String("\nVDD_IN: ")));
    QVERIFY(m_tab->findChild<QLabel *>()); // labels exist
    bool nowShown = false;
    for (QLabel *l : m_tab->findChildren<QLabel *>())
        nowShown |= l->text().startsWith(QLatin1String("Now: ")) && l->text().endsWith(QLatin1String(" s"));
    QVERIFY(nowShown);
}

void TestSystemTab::applyRefusalsBeforeAnything()
{
    m_tab->applyNetwork();
    QCOMPARE(m_tab->statusLabel()->text(), QStringLiteral("Not connected"));
    QCOMPARE(m_tab->statusLabel()->styleSheet(), QStringLiteral("color: #F6DADA;"));
    QVERIFY(connectedAndRead());
    m_tab->applyNetwork(); // nothing edited since the read
    QCOMPARE(m_tab->statusLabel()->text(), QStringLiteral("No network changes"));
    QVERIFY(!m_tab->applyPending());
}

void TestSystemTab::applyOnlyTheGateway()
{
    QVERIFY(connectedAndRead());
    QSignalSpy finished(m_tab->systemCtl(), &SystemCtl::commandFinished);
    m_tab->gatewayEdit()->setText(QStringLiteral("192.168.1.254"));
    m_tab->applyButton()->click();
    QCOMPARE(m_tab->statusLabel()->text(), QStringLiteral("Applying network config..."));
    QTRY_COMPARE_WITH_TIMEOUT(m_tab->statusLabel()->text(), QStringLiteral("Network config applied"), 20000);
    QString modify;
    for (const auto &args : finished)
        if (args.at(0).toString().contains(QLatin1String("nmcli connection modify")))
            modify = args.at(0).toString();
    QVERIFY(modify.contains(QLatin1String("ipv4.gateway")));
    QVERIFY(!modify.contains(QLatin1String("ipv4.method")));
    QVERIFY(!modify.contains(QLatin1String("ipv4.addresses")));
    QVERIFY(!modify.contains(QLatin1String("ipv4.dns")));
    const QByteArray state = connectionFile();
    QVERIFY(state.contains("gateway=192.168.1.254"));
    QVERIFY(state.contains("addresses=192.168.1.50/24"));
    // Read again after the apply; the board connection stays where it is.
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->readPending(), 20000);
    QCOMPARE(m_tab->currentBoardIp(), QStringLiteral("127.0.0.1"));
    QCOMPARE(m_tab->gatewayEdit()->text(), QStringLiteral("192.168.1.254"));
}

void TestSystemTab::boardConnectionFollowsANewAddress()
{
    QVERIFY(connectedAndRead());
    QSignalSpy moved(m_tab, &SystemTabWidget::currentBoardIpChanged);
    m_tab->addressEdit()->setText(QStringLiteral("127.0.0.2/8"));
    m_tab->applyNetwork();
    QVERIFY(moved.wait(20000));
    QCOMPARE(m_tab->currentBoardIp(), QStringLiteral("127.0.0.2"));
    QCOMPARE(m_tab->client()->currentBoardIp(), QStringLiteral("127.0.0.2"));
    QVERIFY(connectionFile().contains("addresses=127.0.0.2/8"));
    QVERIFY(!m_tab->systemCtl()); // the tools of the old connection are gone
}

void TestSystemTab::terminalCanBeHidden()
{
    QVERIFY(connectedAndRead());
    QTRY_VERIFY(m_tab->terminal() && m_tab->terminal()->isVisible());
    m_tab->terminalButton()->click();
    QVERIFY(!m_tab->terminal()->isVisible());
    bool hiddenShown = false;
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
    return bridge->listen(QHostAddress::LocalHost, 5010) ? std::move(bridge) : nullptr;
}

void TestSystemTab::privateDebugSwitchesWrittenAndReadBack()
{
    std::unique_ptr<RosBridgeServer> bridge = startBridge();
    QVERIFY(bridge);
    PrivateDebugPanel *panel = m_tab->debugPanel();
    QCOMPARE(panel->statusLabel()->text(), QStringLiteral("Waiting for connection..."));
    QVERIFY(connectedAndRead());
    QTRY_VERIFY_WITH_TIMEOUT(!panel->switches().isEmpty(), 20000);
    // Boolean parameters named for debugging, and nothing else (not use_sim_time, not the
    // non-boolean debug topics).
    QCOMPARE(panel->switches().keys(), (QStringList{"/camera0/AlgoManager/debug_build", "/camera0/AlgoManager/private_debug_mode",
                                                    "/camera0/AlgoManager/publish_debug_image",
                                                    "/gimbal_controller/debug_telemetry",
                                                    "/gimbal_controller/private_debug_mode"}));
    QVERIFY(panel->statusLabel()->isHidden());
    QVERIFY(panel->switches().value("/gimbal_controller/debug_telemetry")->isChecked());

    QSignalSpy written(panel, &PrivateDebugPanel::switchWritten);
    QCheckBox *mode = panel->switches().value("/gimbal_controller/private_debug_mode");
    QVERIFY(!mode->isChecked());
    mode->click();
    QVERIFY(!mode->isEnabled()); // until the node's value is read back
    QTRY_COMPARE_WITH_TIMEOUT(written.size(), 1, 20000);
    QCOMPARE(written.at(0).at(1).toBool(), true);
    QCOMPARE(written.at(0).at(2).toBool(), true);
    QVERIFY(mode->isChecked() && mode->isEnabled());
    QCOMPARE(bridge->graph().parameterValue("/gimbal_controller", "private_debug_mode"), QJsonValue(true));

    // A switch the node refuses shows the node's own value again, and why.
    QCheckBox *build = panel->switches().value("/camera0/AlgoManager/debug_build");
    build->click();
    QTRY_COMPARE_WITH_TIMEOUT(written.size(), 2, 20000);
    QCOMPARE(written.at(1).at(1).toBool(), false);
    QVERIFY(!build->isChecked());
    QVERIFY(build->isEnabled());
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
    QTRY_VERIFY_WITH_TIMEOUT(!panel->switches().first()->isEnabled(), 20000);
    QCOMPARE(panel->statusLabel()->text(), QStringLiteral("Waiting for debug parameters..."));
    QVERIFY(panel->statusLabel()->isVisible());

    // Back again: the switches are read anew (the value changed meanwhile on the board).
    QSignalSpy listed(panel, &PrivateDebugPanel::switchesListed);
    bridge = startBridge();
    QVERIFY(bridge);
    bridge->graph().call("/gimbal_controller/set_parameters",
                         QJsonObject{{"parameters", QJsonArray{QJsonObject{{"name", "debug_telemetry"},
                                                                           {"value", QJsonObject{{"type", 1}, {"bool_value", false}}}}}}});
    QVERIFY(listed.wait(20000));
    QCOMPARE(listed.first().first().toStringList().size(), 5);
    QVERIFY(!panel->switches().value("/gimbal_controller/debug_telemetry")->isChecked());
    QVERIFY(panel->switches().value("/gimbal_controller/debug_telemetry")->isEnabled());

    // Leaving the board forgets its switches.
    m_tab->setCurrentBoardIp(QStringLiteral("127.0.0.3"));
    QTRY_VERIFY_WITH_TIMEOUT(panel->switches().isEmpty(), 20000);
}

QTEST_MAIN(TestSystemTab)
#include "tst_systemtab.moc"
