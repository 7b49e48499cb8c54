#include "../webapi/boardfixture.h"

#include "sparklinewidget.h"
#include "systemcontrolclient.h"
#include "systemctl.h"
#include "systemtabwidget.h"
#include "terminaltabswidget.h"
#include "timelinechartview.h"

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

QTEST_MAIN(TestSystemTab)
#include "tst_systemtab.moc"
