/*
 * Drives the terminal tab widget against the simulated board's shell. Each test starts the board,
 * points a SystemControlClient at its API port, waits for the client's ready signal and then asks
 * the client for the tab widget. The tests check that the factory is gated on readiness, that
 * typed keys reach the shell and its coloured answer comes back, and that tabs follow their panes
 * when moved, closed or ended by the shell. cleanup deletes the client and server and wipes the
 * board's state folder, so each test starts from a fresh board.
 */
#include "../webapi/boardfixture.h"

#include "systemcontrolclient.h"
#include "terminalcore.h"
#include "terminalpane.h"
#include "terminaltabswidget.h"
#include "terminalview.h"

#include <QSignalSpy>
#include <QTabBar>
#include <QTextBlock>
#include <QToolButton>
#include <QtTest>

// Terminal tabs over the simulated board's real shell.
class TestTerminalTabs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void factoryGivesTabsOnceReady();
    void typedCommandsRunInTheShell();
    void tabsOpenCloseAndFollowTheirPane();

private:
    TerminalTabsWidget *readyTabs();

    BoardFixture m_board;
    SystemControlClient *m_client = nullptr;
};

void TestTerminalTabs::initTestCase()
{
    BoardFixture::isolateProcess(QStringLiteral("tst_terminaltabs"));
}

void TestTerminalTabs::init()
{
    // The board must be running before its server port can be read on the next lines.
    QVERIFY(m_board.start());
    m_client = new SystemControlClient(this);
    m_client->setApiPort(m_board.server->port());
    m_client->setCredentials({QStringLiteral("admin@orlim.local"), QStringLiteral("tarnu")});
}

void TestTerminalTabs::cleanup()
{
    delete m_client;
    m_board.server.reset();
    // Wiping the board folder resets the simulated board's state, so the next test does not see
    // this one's shells or files.
    QDir(m_board.home.filePath("board")).removeRecursively();
}

TerminalTabsWidget *TestTerminalTabs::readyTabs()
{
    // The spy exists before the IP is set, so a ready signal emitted during setCurrentBoardIp is
    // not missed.
    QSignalSpy ready(m_client, &SystemControlClient::ready);
    m_client->setCurrentBoardIp(QStringLiteral("127.0.0.1"));
    // Gives null after 15 s without ready; every caller QVERIFYs the result.
    if (!ready.wait(15000))
        return nullptr;
    // qobject_cast also yields null if the factory returns some other widget type.
    return qobject_cast<TerminalTabsWidget *>(m_client->createTerminalTabs());
}

void TestTerminalTabs::factoryGivesTabsOnceReady()
{
    // Before the client has signalled ready, the factory returns null.
    QVERIFY(!m_client->createTerminalTabs());
    // Nothing parents the widget here, so the unique_ptr deletes it at the end of the test.
    std::unique_ptr<TerminalTabsWidget> tabs(readyTabs());
    QVERIFY(tabs);
    QVERIFY(tabs->isVisible());
    QCOMPARE(tabs->tabBar()->count(), 1);
    QCOMPARE(tabs->newTabButton()->width(), 24);
    // The tab text may reach this form only after the shell connects, so the compare retries for
    // up to 15 s.
    QTRY_COMPARE_WITH_TIMEOUT(tabs->tabBar()->tabText(0), QStringLiteral("Terminal 1 \u25CF"), 15000);
    tabs->setCustomName(tabs->paneAt(0), QStringLiteral("Build"));
    // A custom name replaces the default "Terminal 1" but keeps the trailing marker.
    QCOMPARE(tabs->tabBar()->tabText(0), QStringLiteral("Build \u25CF"));
}

void TestTerminalTabs::typedCommandsRunInTheShell()
{
    std::unique_ptr<TerminalTabsWidget> tabs(readyTabs());
    QVERIFY(tabs);
    TerminalView *view = tabs->viewAt(0);
    // Keys are only typed once the pane reports Connected; earlier input would have no shell to go
    // to.
    QTRY_COMPARE_WITH_TIMEOUT(tabs->paneAt(0)->status(), TerminalPane::Connected, 15000);
    // The shell computes 6*7 and printf wraps the result in a red-colour sequence and a reset, so
    // "42" only appears if the command really ran.
    QTest::keyClicks(view, QStringLiteral("printf '\\033[31m%s\\033[0m\\n' $((6*7))"));
    QTest::keyClick(view, Qt::Key_Return);
    // The answer comes back in red on a line of its own; the escape sequences never show.
    QTextBlock answer;
    // The lambda scans every block for one whose text is exactly "42" and keeps it for the colour
    // check below.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
                if (b.text() == QLatin1String("42")) {
                    answer = b;
                    return true;
                }
            }
            return false;
        }(),
        15000);
    // No raw escape character (0x1b) may reach the document.
    QVERIFY(!view->toPlainText().contains(QChar(0x1b)));
    QTextCursor c(answer);
    // Stepping one character makes charFormat report the format of the "4", the first character of
    // the answer.
    c.movePosition(QTextCursor::NextCharacter);
    // This colour is the one TerminalView gives to SGR 31, the same value tst_terminalview checks.
    QCOMPARE(c.charFormat().foreground().color(), QColor(0xd9, 0x84, 0x84));
}

void TestTerminalTabs::tabsOpenCloseAndFollowTheirPane()
{
    std::unique_ptr<TerminalTabsWidget> tabs(readyTabs());
    QVERIFY(tabs);
    TerminalCore *core = m_client->terminalCore();
    tabs->newTabButton()->click();
    QCOMPARE(tabs->tabBar()->count(), 2);
    // The new tab becomes the current one.
    QCOMPARE(tabs->tabBar()->currentIndex(), 1);
    QVERIFY(tabs->tabBar()->tabText(1).startsWith(QStringLiteral("Terminal 2 ")));
    QTRY_COMPARE_WITH_TIMEOUT(tabs->paneAt(1)->status(), TerminalPane::Connected, 15000);

    // Moving a tab keeps its view with it.
    TerminalView *second = tabs->viewAt(1);
    // Moving the second tab to the front must move its view too, so viewAt(0) is now the second
    // view.
    tabs->tabBar()->moveTab(1, 0);
    QCOMPARE(tabs->viewAt(0), second);

    // Closing a tab closes its shell.
    QPointer<TerminalPane> closedPane = tabs->paneAt(0);
    tabs->closeTab(0);
    QCOMPARE(tabs->tabBar()->count(), 1);
    // The pane is deleted asynchronously; the QPointer turns null once it is gone.
    QTRY_VERIFY_WITH_TIMEOUT(closedPane.isNull(), 15000);
    // The core's pane list shrinks along with the tab bar.
    QCOMPARE(core->panes().size(), 1);

    // A shell that ends on the board takes its tab with it.
    QTRY_COMPARE_WITH_TIMEOUT(tabs->paneAt(0)->status(), TerminalPane::Connected, 15000);
    QTest::keyClicks(tabs->viewAt(0), QStringLiteral("exit"));
    QTest::keyClick(tabs->viewAt(0), Qt::Key_Return);
    // Typing exit ends the shell on the board, and its tab is removed without any call from the
    // test.
    QTRY_COMPARE_WITH_TIMEOUT(tabs->tabBar()->count(), 0, 15000);
    // With no tabs left, viewAt answers null for index 0.
    QCOMPARE(tabs->viewAt(0), nullptr);
}

QTEST_MAIN(TestTerminalTabs)
#include "tst_terminaltabs.moc"
