/*
 * Drives terminal panes, and the SystemCtl command queue built on them, against a simulated board
 * that runs a real bash over a WebSocket, and checks what each command answers. Every test starts
 * a fresh board, logs in one session and builds a TerminalCore on it; cleanup tears all three
 * down. Most checks go through run(), which sends one command with an optional sudo password and
 * waits for its single callback. The queue tests read SystemCtl::commandFinished, whose arguments
 * are used as command, ok, output, error and exit code, in that order. Side effects on the board
 * are checked as files in the server's state directory.
 */
#include "../webapi/boardfixture.h"

#include "apisession.h"
#include "shellenvironment.h"
#include "shellquote.h"
#include "systemctl.h"
#include "terminalcore.h"
#include "terminalpane.h"

#include <QElapsedTimer>
#include <QWebSocket>
#include <QtTest>

// Terminal panes and the command queue against the simulated board's real bash.
class tst_TerminalPane : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void shellOpensWithTheSessionToken();
    void commands_data();
    void commands();
    void abortedSudoNeverRunsLater_data();
    void abortedSudoNeverRunsLater();
    void refusalsWithoutSending();
    void droppedSocketAnswersTheRunningCommand();
    void socketErrorFreesTheBusyPane();
    void queueRunsStrictlyInOrder();
    void timeoutInterruptsAndTheQueueMoves();
    void timeoutCountsFromQueueing();
    void shellThatDoesNotComeBackIsReplaced();
    void queueGoesOnOverAFreshPane();
    void sudoPasswordGoesOnlyToSudo_data();
    void sudoPasswordGoesOnlyToSudo();
    void hostileValues_data();
    void hostileValues();
    void standInsKeepTheirState();
    void packageToolsAndStreams();

private:
    // Collects one reply to sendCmd; the reply callback and the test share it.
    struct Answer
    {
        bool answered = false;
        // Counts callback invocations, so a test can show that a command is answered exactly once
        // even after its pane fails or is destroyed.
        int calls = 0;
        QString output;
        QString error;
        // The shell's exit status, or the negative code the pane or queue reports when the command
        // never completed.
        int code = 0;
    };
    TerminalPane *connectedPane();
    bool restartBoard(quint16 columns);
    QString readState(const QString &path) const;
    Answer run(TerminalPane *pane, const QString &command, const QString &password = QString(), int timeoutMs = 15000);

    BoardFixture m_board;
    // Recreated by init or restartBoard and deleted in cleanup, so no session or core carries over
    // between tests.
    ApiSession *m_session = nullptr;
    TerminalCore *m_core = nullptr;
};

void tst_TerminalPane::initTestCase()
{
    BoardFixture::isolateProcess(QStringLiteral("tst_terminalpane"));
}

void tst_TerminalPane::init()
{
    QVERIFY(m_board.start());
    m_session = new ApiSession(this);
    m_session->setBaseUrl(m_board.url());
    QSignalSpy ok(m_session, &ApiSession::loginSucceeded);
    m_session->login("admin@orlim.local", "tarnu");
    QVERIFY(ok.wait(10000));
    m_core = new TerminalCore(m_session, this);
}

// The core was built on the session, so it is deleted first. Removing the board directory under
// the fixture's home means the next test's board starts with no files left by this one.
void tst_TerminalPane::cleanup()
{
    delete m_core;
    delete m_session;
    m_board.server.reset();
    QDir(m_board.home.filePath("board")).removeRecursively();
}

// createPane returns at once while the socket is still connecting; this waits up to ten seconds
// for Connected and returns null otherwise, which callers turn into a failed QVERIFY.
TerminalPane *tst_TerminalPane::connectedPane()
{
    TerminalPane *pane = m_core->createPane();
    if (!QTest::qWaitFor([pane] { return pane->status() == TerminalPane::Connected; }, 10000))
        return nullptr;
    return pane;
}

// The board again, with a pseudo-terminal of this width (the line editor wraps long lines at 80).
bool tst_TerminalPane::restartBoard(quint16 columns)
{
    // Tears down the board that init started and repeats init's steps with the given
    // pseudo-terminal width. The framework still calls cleanup after the test, which then removes
    // this second board.
    cleanup();
    BoardServer::Options options;
    options.ptyColumns = columns;
    if (!m_board.start(options))
        return false;
    m_session = new ApiSession(this);
    m_session->setBaseUrl(m_board.url());
    QSignalSpy ok(m_session, &ApiSession::loginSucceeded);
    m_session->login("admin@orlim.local", "tarnu");
    if (!ok.wait(10000))
        return false;
    m_core = new TerminalCore(m_session, this);
    return true;
}

// Reads a file under the board's state directory; an unreadable or missing file gives an empty
// string, which the history check in sudoPasswordGoesOnlyToSudo polls until it changes.
QString tst_TerminalPane::readState(const QString &path) const
{
    QFile f(m_board.server->stateDir() + QLatin1Char('/') + path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

tst_TerminalPane::Answer tst_TerminalPane::run(TerminalPane *pane, const QString &command, const QString &password, int timeoutMs)
{
    // Held by shared pointer so the callback still writes to live memory if the pane answers after
    // the wait below has given up.
    auto answer = std::make_shared<Answer>();
    pane->sendCmd(command, password, [answer](const QString &out, const QString &err, int code) {
        answer->answered = true;
        ++answer->calls;
        answer->output = out;
        answer->error = err;
        answer->code = code;
    });
    (void)QTest::qWaitFor([answer] { return answer->answered; }, timeoutMs);
    return *answer;
}

void tst_TerminalPane::shellOpensWithTheSessionToken()
{
    // The login reply's user object has no "token": the pane must use the session's.
    QVERIFY(!m_session->user().contains("token"));
    TerminalPane *pane = connectedPane();
    QVERIFY(pane);
    QCOMPARE(pane->title(), QString("Terminal 1"));
    // The Authorization header is read back from the socket's own request, so this checks what was
    // actually sent and not just what the session holds.
    QCOMPARE(pane->socket()->request().rawHeader("Authorization"), "Bearer " + m_session->token().toUtf8());

    // Without a token the board refuses the shell.
    ApiSession anonymous;
    // Blocking the anonymous session's signals keeps it from emitting anything while the pane is
    // made from it.
    anonymous.blockSignals(true);
    anonymous.setBaseUrl(m_board.url());
    TerminalCore core(&anonymous);
    TerminalPane *refused = core.createPane();
    QList<TerminalPane::Status> statuses;
    // Every status is recorded, not just the last, so the test can show the pane never passed
    // through Connected before failing.
    connect(refused, &TerminalPane::statusChanged, this, [&statuses, refused] { statuses << refused->status(); });
    QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(TerminalPane::Failed), 10000);
    QVERIFY(!statuses.contains(TerminalPane::Connected));
}

void tst_TerminalPane::commands_data()
{
    QTest::addColumn<quint16>("columns");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("code");
    // Each case is added twice, at 4000 columns and at 80, so every command is also checked where
    // the line editor wraps; a row name becomes, for example, "no output, 80 columns".
    const auto row = [](const char *name, const QString &command, const QString &password, const QString &output, int code) {
        for (const quint16 columns : {quint16(4000), quint16(80)})
            QTest::addRow("%s, %d columns", name, int(columns)) << columns << command << password << output << code;
    };
    row("output lines and status", "printf 'a\\nb\\n'; (exit 3)", QString(), "a\nb\n", 3);
    row("no output", "true", QString(), QString(), 0);
    row("no final newline", "printf 'x\\nlast'", QString(), "x\nlast", 0);
    // The escape sequences are in the raw stream, but the answer holds only the visible text.
    row("coloured output", "printf '\\033[31mred\\033[0m\\n'", QString(), "red\n", 0);
    row("long line", "printf '%0.s-' $(seq 1 20000); echo", QString(), QString(20000, '-') + "\n", 0);
    // The expected text keeps every "!" and "^" literally, which only holds if the command reaches
    // bash without history expansion.
    row("history expansion characters", "echo done!; echo '!!' \"^x\" !$", QString(), "done!\n!! ^x !$\n", 0);
    row("three lines", "echo 7\necho x\n(exit 4)", QString(), "7\nx\n", 4);
    // Each of the 3000 characters is two bytes in UTF-8, so wc -c counts 6000 plus the newline
    // echo adds: 6001.
    row("long command text", "echo " + QString(3000, QChar(0x00e9)) + " | wc -c", QString(), "6001\n", 0);
    // sudo -k clears any cached credential, so sudo must prompt and the pane must answer with the
    // password.
    row("sudo with the password", "sudo -k; sudo systemctl is-active zenith-startup", "quillfrost", "active\n", 0);
    row("sudo, command fails", "sudo systemctl restart nosuch", "quillfrost",
        "Failed to restart nosuch.service: Unit nosuch.service not found.\n", 5);
}

void tst_TerminalPane::commands()
{
    QFETCH(quint16, columns);
    QFETCH(QString, command);
    QFETCH(QString, password);
    QFETCH(QString, output);
    QFETCH(int, code);
    // 4000-column rows use the board init started; only 80-column rows restart it.
    if (columns != 4000)
        QVERIFY(restartBoard(columns));
    TerminalPane *pane = connectedPane();
    QVERIFY(pane);
    QSignalSpy raw(pane, &TerminalPane::output);
    // The same pane then runs a second command, so a parse that leaves stray output or state
    // behind would show up there.
    const Answer a = run(pane, command, password);
    QVERIFY(a.answered);
    QCOMPARE(a.output, output);
    QCOMPARE(a.code, code);
    QVERIFY(!pane->isBusy());
    QVERIFY(raw.count() > 0);   // the raw stream goes on beside the framing
    // The pane is reusable.
    QCOMPARE(run(pane, "echo again").output, QString("again\n"));
}

void tst_TerminalPane::abortedSudoNeverRunsLater_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    // Without a password the pane reports -3, with a rejected one -4, and in both cases the error
    // text says which.
    QTest::newRow("no password") << QString() << -3 << "sudo password prompt without password\n";
    QTest::newRow("bad password") << "wrong" << -4 << "sudo password prompt with a bad password\n";
}

void tst_TerminalPane::abortedSudoNeverRunsLater()
{
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, error);
    TerminalPane *pane = connectedPane();
    QVERIFY(pane);
    if (qEnvironmentVariableIsSet("DEBUG_RAW"))
        connect(pane, &TerminalPane::output, this, [](const QString &d) { qDebug() << "RAW" << d; });
    // touch writes aborted-ran into the state directory only if sudo ever ran it.
    const Answer a = run(pane, "sudo touch aborted-ran", password);
    QCOMPARE(a.code, code);
    QCOMPARE(a.error, error);
    // The next command is not taken as a password and the aborted one never runs.
    const Answer next = run(pane, "echo next", "quillfrost");
    QVERIFY(next.answered);
    QCOMPARE(next.code, 0);
    QCOMPARE(next.output, QString("next\n"));
    // The short wait gives a command that was still pending time to create the file before its
    // absence is checked.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(m_board.server->stateDir() + "/aborted-ran"));
}

void tst_TerminalPane::refusalsWithoutSending()
{
    // The pane is still connecting, so the command is refused with -1 and never written to the
    // socket.
    TerminalPane *pane = m_core->createPane();   // still connecting
    Answer a = run(pane, "true");
    QCOMPARE(a.code, -1);
    QCOMPARE(a.error, QString("WebSocket not connected"));
    QVERIFY(a.output.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(pane->status(), TerminalPane::Connected, 10000);

    auto first = std::make_shared<Answer>();
    // sleep 0.3 keeps the pane busy long enough for the second send to be refused with -2, while
    // the first command still finishes with 0.
    pane->sendCmd("sleep 0.3", QString(), [first](const QString &, const QString &, int code) {
        first->answered = true;
        first->code = code;
    });
    QVERIFY(pane->isBusy());
    a = run(pane, "true");
    QCOMPARE(a.code, -2);
    QCOMPARE(a.error, QString("A command is already running"));
    QTRY_VERIFY_WITH_TIMEOUT(first->answered, 10000);
    QCOMPARE(first->code, 0);
}

void tst_TerminalPane::droppedSocketAnswersTheRunningCommand()
{
    TerminalPane *pane = connectedPane();
    QVERIFY(pane);
    QPointer<TerminalPane> guard(pane);
    auto answer = std::make_shared<Answer>();
    pane->sendCmd("sleep 30", QString(), [answer](const QString &, const QString &err, int code) {
        ++answer->calls;
        answer->answered = true;
        answer->error = err;
        answer->code = code;
    });
    // Lets the sleep actually start before the board drops every terminal socket.
    QTest::qWait(200);
    QElapsedTimer t;
    t.start();
    m_board.server->dropTerminals();
    QTRY_VERIFY_WITH_TIMEOUT(answer->answered, 10000);
    // The command was a 30-second sleep, so an answer within five seconds shows it came from the
    // closing socket and not the shell.
    QVERIFY(t.elapsed() < 5000);
    QCOMPARE(answer->code, -1);
    QVERIFY(!answer->error.isEmpty());
    // Closed panes leave the core.
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 10000);
    // A short extra wait after the pane is gone catches any second callback; calls must stay at 1.
    QTest::qWait(100);
    QCOMPARE(answer->calls, 1);
}

void tst_TerminalPane::socketErrorFreesTheBusyPane()
{
    TerminalPane *pane = connectedPane();
    QVERIFY(pane);
    auto answer = std::make_shared<Answer>();
    pane->sendCmd("sleep 1", QString(), [answer](const QString &, const QString &, int code) {
        ++answer->calls;
        answer->answered = true;
        answer->code = code;
    });
    // An error reported without a close (the socket stays as it is).
    pane->onError(QAbstractSocket::NetworkError);
    QVERIFY(answer->answered);
    QCOMPARE(answer->code, -1);
    QVERIFY(!pane->isBusy());
    QCOMPARE(pane->status(), TerminalPane::Failed);
    // Waits past the end of the one-second sleep: if the shell's late output still reached the
    // callback, calls would be 2.
    QTest::qWait(1500);
    QCOMPARE(answer->calls, 1);
}

void tst_TerminalPane::queueRunsStrictlyInOrder()
{
    TerminalPane *pane = connectedPane();
    QVERIFY(pane);
    SystemCtl ctl(pane);
    QSignalSpy finished(&ctl, &SystemCtl::commandFinished);
    // Each command checks that the previous one has finished.
    ctl.runCommand("sleep 0.2; echo one > order", QString(), 15000);
    ctl.runCommand("cat order; echo two >> order", QString(), 15000);
    QVERIFY(ctl.isRunning());
    // With the first command on the pane, exactly one waits in the queue.
    QCOMPARE(ctl.pendingCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 15000);
    QCOMPARE(finished[0][0].toString(), QString("sleep 0.2; echo one > order"));
    QCOMPARE(finished[0][1].toBool(), true);
    QCOMPARE(finished[1][2].toString(), QString("one\n"));
    QCOMPARE(finished[1][4].toInt(), 0);

    // A failing command reports ok = false with its own code.
    ctl.restartService("nosuch", "quillfrost");
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 15000);
    QCOMPARE(finished[2][0].toString(), QString("sudo systemctl restart 'nosuch'"));
    QCOMPARE(finished[2][1].toBool(), false);
    QCOMPARE(finished[2][4].toInt(), 5);

    // No pane and no way to get one: an immediate failure.
    SystemCtl orphan(nullptr);
    QSignalSpy orphanFinished(&orphan, &SystemCtl::commandFinished);
    orphan.runCommand("true", QString(), 1000);
    QCOMPARE(orphanFinished.count(), 1);
    QCOMPARE(orphanFinished[0][3].toString(), QString("no TerminalPane"));
}

void tst_TerminalPane::timeoutInterruptsAndTheQueueMoves()
{
    TerminalPane *pane = connectedPane();
    QVERIFY(pane);
    SystemCtl ctl(pane);
    QSignalSpy finished(&ctl, &SystemCtl::commandFinished);
    QSignalSpy timedOut(&ctl, &SystemCtl::commandTimedOut);
    QElapsedTimer clock;
    clock.start();
    // The 1500 ms timeout fires long before the 4-second sleep ends; the timed-out command reports
    // ok false, the error "timeout\n" and the code -100, and the queue moves on to the next
    // command.
    ctl.runCommand("sleep 4; touch late", QString(), 1500);
    ctl.runCommand("echo after", QString(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 6000);
    QVERIFY(clock.elapsed() < 6000);
    QCOMPARE(timedOut.count(), 1);
    QCOMPARE(finished[0][1].toBool(), false);
    QCOMPARE(finished[0][3].toString(), QString("timeout\n"));
    QCOMPARE(finished[0][4].toInt(), -100);
    QCOMPARE(finished[1][2].toString(), QString("after\n"));
    QCOMPARE(finished[1][4].toInt(), 0);
    // The interrupted command never finishes on the board, and nothing late is reported.
    QTest::qWait(3500);
    QCOMPARE(finished.count(), 2);
    QVERIFY(!QFile::exists(m_board.server->stateDir() + "/late"));
    QVERIFY(!pane->isBusy());
    QCOMPARE(run(pane, "echo still").output, QString("still\n"));
}

void tst_TerminalPane::timeoutCountsFromQueueing()
{
    TerminalPane *pane = connectedPane();
    QVERIFY(pane);
    SystemCtl ctl(pane);
    QSignalSpy finished(&ctl, &SystemCtl::commandFinished);
    // The 500 ms limit is counted from when runCommand queues the command, so it expires while the
    // 1.5 s sleep still holds the pane. The queued command is reported first with -100 and is
    // never sent; the sleep finishes afterwards with 0.
    ctl.runCommand("sleep 1.5", QString(), 10000);
    ctl.runCommand("touch queued-ran", QString(), 500);   // times out while waiting: never sent
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 3000);
    QCOMPARE(finished[0][0].toString(), QString("touch queued-ran"));
    QCOMPARE(finished[0][4].toInt(), -100);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 5000);
    QCOMPARE(finished[1][0].toString(), QString("sleep 1.5"));
    QCOMPARE(finished[1][4].toInt(), 0);
    QTest::qWait(300);
    QCOMPARE(finished.count(), 2);
    QVERIFY(!QFile::exists(m_board.server->stateDir() + "/queued-ran"));
}

void tst_TerminalPane::shellThatDoesNotComeBackIsReplaced()
{
    TerminalPane *pane = connectedPane();
    QVERIFY(pane);
    QPointer<TerminalPane> first(pane);
    SystemCtl ctl(pane);
    // Gives the queue a way to get a fresh pane when its current one is given up.
    ctl.setPaneProvider([this] { return m_core->createPane(); });
    QSignalSpy finished(&ctl, &SystemCtl::commandFinished);
    // The shell ignores the interrupt: the pane gives up on it and the queue goes on elsewhere.
    ctl.runCommand("trap '' INT; sleep 30", QString(), 1000);
    ctl.runCommand("echo fresh", QString(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 12000);
    QCOMPARE(finished[0][4].toInt(), -100);
    QCOMPARE(finished[1][2].toString(), QString("fresh\n"));
    QCOMPARE(finished[1][4].toInt(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000);
    QVERIFY(ctl.pane() && ctl.pane() != pane);
}

void tst_TerminalPane::sudoPasswordGoesOnlyToSudo_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English sudo") << QString();
    QTest::newRow("French sudo") << "fr";
}

void tst_TerminalPane::sudoPasswordGoesOnlyToSudo()
{
    QFETCH(QString, language);
    // setToolMode switches the simulated sudo to another prompt language; the empty row keeps the
    // default prompt.
    if (!language.isEmpty())
        QVERIFY(m_board.setToolMode("sudo-lang", language));
    // These lines look like sudo prompts but are only file content; the last one has no newline,
    // so it is left waiting at the end of the output while the command sleeps.
    const QString lookAlikes = "[sudo] password for orlimuser: \n[sudo] Mot de passe de orlimuser : \n"
                               "password for sudo\n[sudo] password for orlimuser: ";
    QFile notes(m_board.server->stateDir() + "/notes.txt");
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write(lookAlikes.toUtf8());
    notes.close();
    TerminalPane *pane = connectedPane();
    QVERIFY(pane);
    QString raw;
    connect(pane, &TerminalPane::output, this, [&raw](const QString &d) { raw += d; });

    // A look-alike, even left waiting at the end of the output, is output like any other.
    Answer a = run(pane, "cat notes.txt; sleep 1", "quillfrost");
    QCOMPARE(a.code, 0);
    // The expected answer drops a space only where it comes before a newline, so the final
    // look-alike, which has no newline after it, keeps its trailing space.
    QCOMPARE(a.output, QString(lookAlikes).replace(" \n", "\n"));
    // The real prompt, in either language, is answered; a wrong password is told apart.
    a = run(pane, "sudo -k; sudo systemctl is-active ssh", "quillfrost");
    QCOMPARE(a.output, QString("active\n"));
    QCOMPARE(a.code, 0);
    a = run(pane, "sudo -k; sudo true", "wrong");
    QCOMPARE(a.code, -4);
    QCOMPARE(a.error, QString("sudo password prompt with a bad password\n"));
    // The rejected attempt's message comes back as output, in the prompt's language.
    QCOMPARE(a.output, language.isEmpty() ? QString("Sorry, try again.\n") : QString("Désolé, essayez de nouveau.\n"));
    a = run(pane, "history", QString());
    QCOMPARE(a.code, 0);
    QVERIFY(!a.output.contains("quillfrost"));
    QVERIFY(!a.output.contains("wrong"));
    // Neither the answers nor the raw stream may ever show the password.
    QVERIFY2(!raw.contains("quillfrost"), qPrintable(raw));
    // Nor does it reach the history the shell writes as it ends.
    m_core->closePane(pane);
    const QString history = QString(ShellEnvironment::Home) + "/.bash_history";
    QTRY_VERIFY_WITH_TIMEOUT(!readState(history).isEmpty(), 10000);
    QVERIFY(!readState(history).contains("quillfrost"));
}

void tst_TerminalPane::queueGoesOnOverAFreshPane()
{
    TerminalPane *pane = connectedPane();
    QVERIFY(pane);
    SystemCtl ctl(pane);
    ctl.setPaneProvider([this] { return m_core->createPane(); });
    QSignalSpy finished(&ctl, &SystemCtl::commandFinished);
    // Both commands get long limits, so the first one's -1 can only come from the dropped socket
    // and not from a timeout.
    ctl.runCommand("sleep 30", QString(), 20000);
    ctl.runCommand("echo survived", QString(), 20000);
    QTest::qWait(300);
    m_board.server->dropTerminals();
    // The running command fails at once; the next one runs on a fresh pane.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 15000);
    QCOMPARE(finished[0][4].toInt(), -1);
    QCOMPARE(finished[1][2].toString(), QString("survived\n"));
    QCOMPARE(finished[1][4].toInt(), 0);
    QVERIFY(ctl.pane() && ctl.pane() != pane);
}

void tst_TerminalPane::hostileValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("control");
    // Rows marked true hold a control character (Ctrl-U, Ctrl-C, Tab, Ctrl-V, newline, DEL) that
    // must be refused before sending; the others are printable text that shell quoting must pass
    // through unchanged.
    QTest::newRow("Ctrl-U") << "zenith-startup\x15touch pwned; echo '" << true;
    QTest::newRow("Ctrl-C") << "zenith-startup\x03touch pwned" << true;
    QTest::newRow("Tab") << "zenith\tstartup" << true;
    QTest::newRow("Ctrl-V") << "zenith\x16\x03touch pwned" << true;
    QTest::newRow("newline") << "zenith-startup\ntouch pwned" << true;
    QTest::newRow("DEL") << "zenith\x7fstartup" << true;
    QTest::newRow("history expansion") << "zenith!!; !-1 ^a^b" << false;
    QTest::newRow("quotes") << "a'b\"c`touch pwned`" << false;
    QTest::newRow("command substitution") << "$(touch pwned)" << false;
}

void tst_TerminalPane::hostileValues()
{
    QFETCH(QString, value);
    QFETCH(bool, control);
    // The restart at 80 columns puts the line editor's wrapping in play for these values.
    QVERIFY(restartBoard(80));
    TerminalPane *pane = connectedPane();
    QVERIFY(pane);
    SystemCtl ctl(pane);
    QSignalSpy finished(&ctl, &SystemCtl::commandFinished);

    // restart: a control character is refused before anything is sent; anything else is a name.
    ctl.restartService(value, "quillfrost");
    if (control) {
        // A refusal is synchronous: the finished signal has already fired when restartService
        // returns.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][3].toString(), QString("control character in service name"));
        QCOMPARE(finished[0][4].toInt(), -1);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
        QCOMPARE(finished[0][4].toInt(), 5);   // no such unit
    }
    QVERIFY(!ctl.isRunning());
    // net apply: likewise, and the gateway is left alone.
    const QString refused = ctl.applyIpv4(value, QString(), "10.9.9.9", QString(), "quillfrost");
    if (control) {
        QCOMPARE(refused, QString("control character in connection name"));
        QCOMPARE(finished.count(), 2);
    } else {
        QVERIFY(refused.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 15000);
        QVERIFY(finished[1][4].toInt() != 0);   // no such connection
    }
    // A control character in the gateway alone is enough to refuse the whole change, and the
    // connection's stored state must not gain that address.
    QCOMPARE(ctl.applyIpv4("Wired connection 1", QString(), "10.9.9.9\x15", QString(), "quillfrost"),
             QString("control character in gateway"));
    QVERIFY(!readState("sys/net/connections/Wired connection 1").contains("10.9.9.9"));
    // exec: the command sent is the command run, whatever the value holds.
    const Answer a = run(pane, "printf %s " + shellQuote(value) + " | od -An -tx1 -v");
    QCOMPARE(a.code, 0);
    QCOMPARE(QByteArray::fromHex(a.output.toLatin1()), value.toUtf8());
    QTest::qWait(200);
    QVERIFY(!QFile::exists(m_board.server->stateDir() + "/pwned"));
}

void tst_TerminalPane::standInsKeepTheirState()
{
    TerminalPane *pane = connectedPane();
    QVERIFY(pane);
    SystemCtl ctl(pane);
    QSignalSpy finished(&ctl, &SystemCtl::commandFinished);
    // An empty return means applyIpv4 accepted the values and queued the change; the reads that
    // follow show the simulated network and package tools keep what it set.
    QCOMPARE(ctl.applyIpv4("Wired connection 1", "10.1.2.3/16", "10.1.0.1", "9.9.9.9, 1.1.1.1", "quillfrost"), QString());
    ctl.runCommand("nmcli -t -f GENERAL.DEVICE,GENERAL.CONNECTION,IP4.ADDRESS,IP4.GATEWAY,IP4.DNS device show eth0", QString(), 15000);
    ctl.runCommand("ip -4 route show default; resolvectl dns eth0", QString(), 15000);
    ctl.runCommand("apt show zenith-project 2>/dev/null | head -n 2", QString(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 4, 20000);
    QVERIFY2(finished[0][1].toBool(), qPrintable(finished[0][3].toString()));
    QVERIFY(finished[0][2].toString().contains("successfully activated"));
    QCOMPARE(finished[1][2].toString(), QString("GENERAL.DEVICE:eth0\nGENERAL.CONNECTION:Wired connection 1\n"
                                                "IP4.ADDRESS[1]:10.1.2.3/16\nIP4.GATEWAY:10.1.0.1\nIP4.DNS[1]:9.9.9.9\nIP4.DNS[2]:1.1.1.1\n"));
    QCOMPARE(finished[2][2].toString(), QString("default via 10.1.0.1 dev eth0 proto static metric 100\nLink 2 (eth0): 9.9.9.9 1.1.1.1\n"));
    QCOMPARE(finished[3][2].toString(), QString("Package: zenith-project\nVersion: 2.4.0\n"));

    // Refused input is reported and nothing reaches the shell.
    const QString refused = ctl.applyIpv4("Wired connection 1", "10.1.2.3", "", "", "quillfrost");
    QVERIFY(!refused.isEmpty());
    QCOMPARE(finished.count(), 5);
    QVERIFY(finished[4][0].toString().contains("nmcli connection modify"));
    QCOMPARE(finished[4][1].toBool(), false);
    QVERIFY(!ctl.isRunning());
    // With no values to change nothing is queued and no signal is emitted, so the count stays at
    // 5.
    ctl.applyIpv4("Wired connection 1", "", "", "", "quillfrost");
    QCOMPARE(finished.count(), 5);
    QVERIFY(!ctl.isRunning());
}

void tst_TerminalPane::packageToolsAndStreams()
{
    // A package built with the real dpkg-deb, then signed the way the simulated dpkg-sig reads.
    const QString work = m_board.server->stateDir() + "/pkg";
    QDir().mkpath(work + "/root/DEBIAN");
    QFile control(work + "/root/DEBIAN/control");
    QVERIFY(control.open(QIODevice::WriteOnly));
    // dpkg-deb requires the indented continuation line in Description.
    control.write("Package: zenith-project\nVersion: 2.5.1\nArchitecture: all\nMaintainer: t <t@t>\n"
                  "Description: test\n build\n");
    control.close();
    TerminalPane *pane = connectedPane();
    QVERIFY(pane);
    SystemCtl ctl(pane);
    QSignalSpy finished(&ctl, &SystemCtl::commandFinished);
    // unsigned.deb is copied before the _gpgbuilder member is appended with ar, so one package
    // carries the fingerprint file and the other does not.
    ctl.runCommand("cd pkg && dpkg-deb --build root z.deb >/dev/null && cp z.deb unsigned.deb"
                   " && printf 'Fingerprint: 0123456789ABCDEF0123456789ABCDEF01234567\\n' > _gpgbuilder"
                   " && ar q z.deb _gpgbuilder 2>/dev/null; cd ..", QString(), 15000);
    ctl.runCommand("dpkg-sig --verify pkg/z.deb", QString(), 15000);
    ctl.runCommand("dpkg-sig --verify pkg/unsigned.deb", QString(), 15000);
    // Installing 2.5.1 over the 2.4.0 the board starts with produces the "over (2.4.0)" line
    // checked below.
    ctl.runCommand("sudo dpkg -i --force-overwrite pkg/z.deb", "quillfrost", 15000);
    ctl.runCommand("apt show zenith-project 2>/dev/null | sed -n 2p", QString(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 5, 30000);
    QVERIFY2(finished[0][1].toBool(), qPrintable(finished[0][2].toString()));
    QVERIFY(finished[1][2].toString().contains("GOODSIG _gpgbuilder 0123456789ABCDEF0123456789ABCDEF01234567"));
    QCOMPARE(finished[1][4].toInt(), 0);
    QVERIFY(finished[2][2].toString().contains("NOSIG"));
    QVERIFY(finished[2][4].toInt() != 0);
    QVERIFY(finished[3][2].toString().contains("Unpacking zenith-project (2.5.1) over (2.4.0)"));
    QCOMPARE(finished[4][2].toString(), QString("Version: 2.5.1\n"));

    // Streams: a followed journal shows a restart as it happens; the monitor prints its lines.
    TerminalPane *stream = connectedPane();
    QVERIFY(stream);
    QString log;
    connect(stream, &TerminalPane::output, this, [&log](const QString &d) { log += d; });
    // sendInput writes raw keystrokes with no command framing, so the followed journal keeps the
    // pane occupied and its text arrives only through the output signal.
    stream->sendInput("journalctl -u zenith-startup.service -f\n");
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("camera pipeline ready"), 10000);
    // The restart runs on the queue's own pane, and its journal lines must appear live in the
    // other pane's stream.
    ctl.restartService("zenith-startup.service", "quillfrost");
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("Started Zenith on-board startup."), 10000);
    // Ctrl-C ends the journal follow before the monitor starts on the same line.
    stream->sendInput("\x03tegrastats --interval 100\n");
    const QRegularExpression line("\\d{2}-\\d{2}-\\d{4} \\d{2}:\\d{2}:\\d{2} RAM \\d+/\\d+MB .*CPU \\[\\d+%@\\d+,.*GR3D_FREQ \\d+%"
                                  ".*CPU@[0-9.]+C.*VDD_IN \\d+mW/\\d+mW VDD_CPU_GPU_CV \\d+mW/\\d+mW");
    // At least two matching lines show the monitor keeps printing at its interval, not just once.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(line) >= 2, 10000);
}

QTEST_GUILESS_MAIN(tst_TerminalPane)
#include "tst_terminalpane.moc"
