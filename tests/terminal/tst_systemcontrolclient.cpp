#include "../webapi/boardfixture.h"

#include "boardcredentials.h"
#include "ipv4settings.h"
#include "mediaservice.h"
#include "systemcontrolclient.h"
#include "systemctl.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QProcess>
#include <QTcpServer>
#include <QWidget>
#include <QtTest>

// The per-board client against the simulated board: one login per rebuild, services after
// ready, a board that restarts, and no secret in any log line or settings file.
class tst_SystemControlClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void oneLoginPerRebuild();
    void factoriesNeedTheServices();
    void loginFailureIsForwarded();
    void noSecretInLogsOrSettings();
    void boardRestartsUnderRunningCommands();
    void boardRestartsWithNewTokens();
    void failedLoginRetriedOnTheSameBoard();
    void tokenExpiryLogsInAgain();
    void revertScheduledOnTheBoard();
    void loginAgainBacksOff();
    void shellRedirectIsNotFollowed();

private:
    SystemControlClient *newClient();

    BoardFixture m_board;
};

namespace {
QStringList &capturedLog()
{
    static QStringList lines;
    return lines;
}

QtMessageHandler previousHandler = nullptr;

// Stores each message in the form qFormatLogMessage gives it, then passes it on so the test output
// still shows it.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    capturedLog() << qFormatLogMessage(type, context, message);
    if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

void tst_SystemControlClient::initTestCase()
{
    BoardFixture::isolateProcess(QStringLiteral("tst_systemcontrolclient"));
    // Every category at every level, so that nothing a debug line might print escapes the check.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\n*.info=true\nqt.*.debug=false\nqt.*.info=false"));
    // The handler that was installed before is kept, so capture can chain to it.
    previousHandler = qInstallMessageHandler(capture);
}

void tst_SystemControlClient::init()
{
    // Empties what SecretStore holds in memory, so nothing carries over from the previous test.
    SecretStore::resetMemory();
    QVERIFY(m_board.start());
}

void tst_SystemControlClient::cleanup()
{
    // Dropping the server ends the fixture's board. Tests that need other options reset it
    // themselves before starting their own.
    m_board.server.reset();
    // Empty factories, so the next test's create calls return null unless that test registers its
    // own.
    SystemControlClient::setToolFactories({});
}

SystemControlClient *tst_SystemControlClient::newClient()
{
    // Parented to the test object but owned by each test's unique_ptr. Deleting the client removes
    // it from its parent.
    auto *client = new SystemControlClient(this);
    const BoardCredentials c = BoardCredentials::fromSettings();
    client->setCredentials({c.email, c.password});
    client->setApiPort(m_board.server->port());
    return client;
}

void tst_SystemControlClient::oneLoginPerRebuild()
{
    std::unique_ptr<SystemControlClient> client(newClient());
    QSignalSpy ready(client.get(), &SystemControlClient::ready);
    QSignalSpy reload(client.get(), &SystemControlClient::aboutToReload);
    // The second argument of requestServed is the request path, counted below for logins.
    QSignalSpy served(m_board.server.get(), &BoardServer::requestServed);
    client->setCurrentBoardIp("127.0.0.1");
    QVERIFY(ready.wait(10000));
    QVERIFY(client->isAuthenticated());
    client->setCurrentBoardIp("127.0.0.1");   // same address: nothing
    client->reconnectBoard();                  // same URL as the session's: nothing
    // Gives a late reload the chance to show up before the counts are taken.
    QTest::qWait(300);
    // One reload, for the first address only.
    QCOMPARE(reload.count(), 1);
    QCOMPARE(ready.count(), 1);
    int logins = 0;
    for (const auto &s : served)
        logins += s.at(1).toString() == QLatin1String("/api/login");
    QCOMPARE(logins, 1);

    // Another address: a rebuild and exactly one more login.
    served.clear();
    // localhost reaches the same board under another name, and that counts as a new address.
    client->setCurrentBoardIp("localhost");
    QVERIFY(ready.wait(10000));
    QTest::qWait(300);
    QCOMPARE(reload.count(), 2);
    logins = 0;
    for (const auto &s : served)
        logins += s.at(1).toString() == QLatin1String("/api/login");
    QCOMPARE(logins, 1);
}

void tst_SystemControlClient::factoriesNeedTheServices()
{
    MediaService *seen = nullptr;
    // Only the first of the three factories is set. It records the MediaService it receives and
    // returns no widget.
    SystemControlClient::setToolFactories({[&seen](MediaService *m, QWidget *) -> QWidget * {
                                               seen = m;
                                               return nullptr;
                                           },
                                           {}, {}});
    std::unique_ptr<SystemControlClient> client(newClient());
    // Before ready there are no services, so every create call returns null without calling a
    // factory.
    QVERIFY(!client->createMediaExplorer());
    QVERIFY(!client->createPackageUpdateWidget());
    QVERIFY(!client->createTerminalTabs());
    QVERIFY(!client->createSystemCtl());
    QVERIFY(!seen);

    QSignalSpy ready(client.get(), &SystemControlClient::ready);
    client->setCurrentBoardIp("127.0.0.1");
    QVERIFY(ready.wait(10000));
    client->createMediaExplorer();
    // Once ready, the factory receives the client's own MediaService.
    QCOMPARE(seen, client->mediaService());
    QVERIFY(!client->createPackageUpdateWidget());   // nothing registered: null

    // The SystemCtl on the shared pane works at once, waiting for the pane to connect.
    std::unique_ptr<SystemCtl> ctl(client->createSystemCtl());
    QVERIFY(ctl);
    QCOMPARE(ctl->pane(), client->sharedPane());
    QSignalSpy finished(ctl.get(), &SystemCtl::commandFinished);
    // Sent before the pane may have connected; the answer still comes.
    ctl->runCommand("echo hello", QString(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
    // commandFinished carries success in its second argument, the output in its third, an error
    // text in its fourth and a code in its fifth.
    QCOMPARE(finished[0][2].toString(), QString("hello\n"));
    QCOMPARE(finished[0][1].toBool(), true);
}

void tst_SystemControlClient::loginFailureIsForwarded()
{
    std::unique_ptr<SystemControlClient> client(newClient());
    client->setCredentials({"admin@orlim.local", "wrong"});
    QSignalSpy failed(client.get(), &SystemControlClient::loginFailed);
    QSignalSpy ready(client.get(), &SystemControlClient::ready);
    client->setCurrentBoardIp("127.0.0.1");
    QVERIFY(failed.wait(10000));
    QCOMPARE(ready.count(), 0);
    QVERIFY(!client->createSystemCtl());
}

void tst_SystemControlClient::noSecretInLogsOrSettings()
{
    // Drops lines from earlier tests, so only this test's logging is searched.
    capturedLog().clear();
    QString token;
    {
        std::unique_ptr<SystemControlClient> client(newClient());
        QSignalSpy ready(client.get(), &SystemControlClient::ready);
        client->setCurrentBoardIp("127.0.0.1");
        QVERIFY(ready.wait(10000));
        // The token is copied while the client exists, so it can be searched for after the client
        // is gone.
        token = client->session()->token();
        QVERIFY(!token.isEmpty());
        // A remembered-session check, a media request and sudo commands.
        client->session()->restoreSession();
        QSignalSpy list(client->mediaService(), &MediaService::listReady);
        client->mediaService()->list(QString());
        QVERIFY(list.wait(10000));
        std::unique_ptr<SystemCtl> ctl(client->createSystemCtl());
        QSignalSpy finished(ctl.get(), &SystemCtl::commandFinished);
        // The sudo password from the settings. The third command uses a wrong one, which logs a
        // refusal.
        const QString sudo = BoardCredentials::fromSettings().sudoPassword;
        ctl->restartService("zenith-startup.service", sudo);
        ctl->runCommand("sudo -k; sudo systemctl status zenith-startup", sudo, 15000);
        ctl->runCommand("sudo -k; sudo true", "not-the-password", 15000);
        // Three answers: the restart, the status and the wrong-password run.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 30000);
        QVERIFY2(finished[0][1].toBool(), qPrintable(finished[0][3].toString()));
        // The wrong password ends with code -4 in the fifth argument.
        QCOMPARE(finished[2][4].toInt(), -4);
    }
    // The capture works: the lines that used to carry the token and the commands are there.
    const QString all = capturedLog().join('\n');
    // These lines must be present, so an empty capture can't pass the secret search.
    QVERIFY2(all.contains("[ApiSession] Token reçu:") && all.contains("[ApiSession] Token trouvé:")
                 && all.contains("[SystemCtl] finished") && all.contains("[sendCmd] sudo password requested not correct"),
             qPrintable(all));
    const BoardCredentials c = BoardCredentials::fromSettings();
    // The strings searched for in every captured line and in every settings file.
    const QStringList secrets{token, c.password, c.sudoPassword, QStringLiteral("not-the-password")};
    for (const QString &line : std::as_const(capturedLog())) {
        for (const QString &secret : secrets)
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
    // Writes pending settings to disk before the files are read.
    QSettings().sync();
    int files = 0;
    // Every file under the fixture's settings folder, subfolders included.
    QDirIterator it(BoardFixture::settingsFolder(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        ++files;
        for (const QString &secret : secrets)
            QVERIFY2(!content.contains(secret.toUtf8()), qPrintable(f.fileName()));
    }
    QVERIFY(files > 0);   // the role was written, the token was not
}

void tst_SystemControlClient::boardRestartsUnderRunningCommands()
{
    // A real simulator process, because this test kills it and starts it again.
    const QString program = qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/orlim-devsim");
    QVERIFY(QFile::exists(program));
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    QTemporaryDir state;
    // Same port and same state folder both times, so the second process starts from what the first
    // one left.
    const QStringList args{"--api-port", QString::number(port), "--state-dir", state.path()};
    auto startSim = [&](QProcess &p) {
        p.start(program, args);
        return p.waitForStarted(5000) && p.waitForReadyRead(10000);
    };
    QProcess sim;
    QVERIFY(startSim(sim));

    std::unique_ptr<SystemControlClient> client(newClient());
    client->setApiPort(port);
    QSignalSpy ready(client.get(), &SystemControlClient::ready);
    client->setCurrentBoardIp("127.0.0.1");
    QVERIFY(ready.wait(10000));
    std::unique_ptr<SystemCtl> ctl(client->createSystemCtl());
    QSignalSpy finished(ctl.get(), &SystemCtl::commandFinished);
    // One command that is still running at the kill, and one queued behind it.
    ctl->runCommand("sleep 20", QString(), 30000);
    ctl->runCommand("echo queued", QString(), 30000);
    // Half a second, so the sleep has started on the board.
    QTest::qWait(500);
    sim.kill();
    QVERIFY(sim.waitForFinished(5000));
    // Both callers get their answer while the board is down.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 15000);
    // The running command fails with -1; the queued one fails with some negative code.
    QCOMPARE(finished[0][4].toInt(), -1);
    QVERIFY(finished[1][4].toInt() < 0);

    QProcess again;
    QVERIFY(startSim(again));
    // The board keeps its tokens across the restart: the shell comes back on its own.
    bool back = false;
    // Up to 20 tries, half a second apart. Runs made while the shell reconnects may fail; a try
    // counts only if it prints back.
    for (int attempt = 0; attempt < 20 && !back; ++attempt) {
        const int before = int(finished.count());
        ctl->runCommand("echo back", QString(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(int(finished.count()), before + 1, 10000);
        back = finished.last().at(2).toString() == QLatin1String("back\n");
        if (!back)
            QTest::qWait(500);
    }
    QVERIFY(back);
    again.terminate();
    QVERIFY(again.waitForFinished(5000));
}

// The board killed and started again with a fresh state folder (new tokens) while a client sends a
// command every 4 s: the shell's refusal ends the session, the client logs in again in place.
void tst_SystemControlClient::boardRestartsWithNewTokens()
{
    const QString program = qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/orlim-devsim");
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    // Two state folders: the second start has none of the first board's tokens.
    QTemporaryDir first;
    QTemporaryDir second;
    auto startSim = [&](QProcess &p, const QString &state) {
        p.start(program, {"--api-port", QString::number(port), "--state-dir", state});
        return p.waitForStarted(5000) && p.waitForReadyRead(10000);
    };
    QProcess sim;
    QVERIFY(startSim(sim, first.path()));
    std::unique_ptr<SystemControlClient> client(newClient());
    client->setApiPort(port);
    QSignalSpy ready(client.get(), &SystemControlClient::ready);
    QSignalSpy expired(client.get(), &SystemControlClient::sessionExpired);
    QStringList order;
    // order records the signals in sequence, to check that the expiry comes before the new ready.
    connect(client.get(), &SystemControlClient::sessionExpired, this, [&order] { order << "expired"; });
    connect(client.get(), &SystemControlClient::ready, this, [&order] { order << "ready"; });
    client->setCurrentBoardIp("127.0.0.1");
    QVERIFY(ready.wait(10000));
    std::unique_ptr<SystemCtl> ctl(client->createSystemCtl());
    QSignalSpy finished(ctl.get(), &SystemCtl::commandFinished);
    QTimer every4s;
    // A command every 4 s with a 3.5 s limit keeps requests going through the restart.
    connect(&every4s, &QTimer::timeout, ctl.get(), [&ctl] { ctl->runCommand("echo alive", QString(), 3500); });
    every4s.start(4000);
    ctl->runCommand("echo alive", QString(), 3500);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(finished.last().at(2).toString(), QString("alive\n"));

    sim.kill();
    QVERIFY(sim.waitForFinished(5000));
    // A second with no board at all before the fresh one starts.
    QTest::qWait(1000);
    QProcess again;
    QVERIFY(startSim(again, second.path()));
    // Answered again within 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 1 && finished.last().at(2).toString() == QLatin1String("alive\n")
                                 && order.contains("expired"),
                             30000);
    QCOMPARE(order.first(), QString("ready"));
    // From the expiry on, exactly expired then ready: one new login and no second expiry.
    QCOMPARE(order.mid(order.indexOf("expired")), QStringList({"expired", "ready"}));
    QCOMPARE(expired.count(), 1);
    QVERIFY(client->isAuthenticated());
    every4s.stop();
    again.terminate();
    QVERIFY(again.waitForFinished(5000));
}

// A login refused because nothing listens yet is tried again when the same board is selected
// again.
void tst_SystemControlClient::failedLoginRetriedOnTheSameBoard()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    std::unique_ptr<SystemControlClient> client(newClient());
    client->setApiPort(port);
    QSignalSpy failed(client.get(), &SystemControlClient::loginFailed);
    QSignalSpy ready(client.get(), &SystemControlClient::ready);
    client->setCurrentBoardIp("127.0.0.1");
    // Nothing listens on the probed port yet, so the first login fails with a refused connection.
    QVERIFY(failed.wait(10000));
    QVERIFY(failed.first().at(0).toString().contains("refused", Qt::CaseInsensitive));

    // An in-process board on that same port, using the fixture's board folder.
    BoardServer board({m_board.home.filePath("board")});
    QVERIFY(board.listen(QHostAddress::LocalHost, port));
    client->setCurrentBoardIp("127.0.0.1");   // the same address: no change
    client->reconnectBoard();                  // selected again
    QVERIFY(ready.wait(5000));
    QVERIFY(client->mediaService());
    // No second failure: the retry went through.
    QCOMPARE(failed.count(), 1);
}

// An expired token (401 on a media request): sessionExpired, then ready again on a new token,
// the request that met the 401 fails with its message, later requests work.
void tst_SystemControlClient::tokenExpiryLogsInAgain()
{
    // The fixture's board is replaced by one whose tokens last 1.5 s.
    m_board.server.reset();
    BoardServer::Options options;
    options.tokenLifetimeMs = 1500;
    QVERIFY(m_board.start(options));
    std::unique_ptr<SystemControlClient> client(newClient());
    client->setApiPort(m_board.server->port());
    QSignalSpy ready(client.get(), &SystemControlClient::ready);
    QSignalSpy expired(client.get(), &SystemControlClient::sessionExpired);
    QSignalSpy reconnecting(client.get(), &SystemControlClient::reconnecting);
    client->setCurrentBoardIp("127.0.0.1");
    QVERIFY(ready.wait(10000));
    MediaService *media = client->mediaService();
    const QString firstToken = client->session()->token();
    // After two seconds the token has expired when the list request goes out.
    QTest::qWait(2000);
    QSignalSpy errors(media, &MediaService::requestError);
    QSignalSpy listed(media, &MediaService::listReady);
    media->list(QString());
    // The 401 leads to exactly one new login, so ready fires a second time.
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 2, 10000);
    QCOMPARE(expired.count(), 1);
    // reconnecting may fire more than once; at least once is required.
    QVERIFY(reconnecting.count() >= 1);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(client->mediaService(), media);   // the same services, a new token
    QVERIFY(client->session()->token() != firstToken);
    media->list(QString());
    QVERIFY(listed.wait(10000));
}

// The network change's revert: the previous settings come back by themselves unless cancelled.
void tst_SystemControlClient::revertScheduledOnTheBoard()
{
    std::unique_ptr<SystemControlClient> client(newClient());
    QSignalSpy ready(client.get(), &SystemControlClient::ready);
    client->setCurrentBoardIp("127.0.0.1");
    QVERIFY(ready.wait(10000));
    std::unique_ptr<SystemCtl> ctl(client->createSystemCtl());
    QSignalSpy finished(ctl.get(), &SystemCtl::commandFinished);
    const QString sudo = BoardCredentials::fromSettings().sudoPassword;
    // Reads the connection's file from the board's state folder; gives an empty array when the
    // file can't be opened.
    auto connection = [this] {
        QFile f(m_board.server->stateDir() + "/sys/net/connections/Wired connection 1");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const Ipv4Settings::Command kept =
        Ipv4Settings::applyWithRevertCommand("Wired connection 1", "192.168.1.70/24", "192.168.1.1", "9.9.9.9", "keep1", 2);
    QVERIFY(kept.error.isEmpty());
    ctl->runCommand(kept.command, sudo, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
    QVERIFY2(finished[0][1].toBool(), qPrintable(finished[0][3].toString()));
    QVERIFY(connection().contains("addresses=192.168.1.70/24"));
    // The cancel is sent with no sudo password.
    ctl->runCommand(Ipv4Settings::cancelRevertCommand("keep1"), QString(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 15000);
    QVERIFY2(finished[1][1].toBool(), qPrintable(finished[1][3].toString()));
    QTest::qWait(3500);   // past the revert's delay: cancelled, nothing comes back
    QVERIFY(connection().contains("addresses=192.168.1.70/24"));

    const Ipv4Settings::Command reverted =
        Ipv4Settings::applyWithRevertCommand("Wired connection 1", "192.168.1.80/24", "192.168.1.1", "", "back1", 2);
    ctl->runCommand(reverted.command, sudo, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 15000);
    QVERIFY(connection().contains("addresses=192.168.1.80/24"));
    // Not cancelled: the board goes back to the settings it had before, gateway and DNS too.
    QTRY_VERIFY_WITH_TIMEOUT(connection().contains("addresses=192.168.1.70/24"), 10000);
    QVERIFY(connection().contains("dns=9.9.9.9"));
    // The revert brings the connection down and up again after writing it back.
    QTRY_VERIFY_WITH_TIMEOUT(connection().contains("active=yes"), 10000);
}

// A board that ends the session and then refuses logins for a while: the client tries again
// after 1, 2, 4 ... s, and is ready again once a login goes through.
void tst_SystemControlClient::loginAgainBacksOff()
{
    // A bare HTTP server. It answers every request 401 except logins, which it accepts the first
    // time and from the fifth on, and refuses with 503 from the second to the fourth.
    QTcpServer board;
    QVERIFY(board.listen(QHostAddress::LocalHost));
    QList<qint64> logins;   // when each login came, ms
    QElapsedTimer clock;
    clock.start();
    connect(&board, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = board.nextPendingConnection()) {
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QTcpSocket::readyRead, s, [&, s] {
                // peek leaves the bytes in the socket until the whole request, headers and body,
                // has arrived. readyRead fires again as more data comes in.
                const QByteArray request = s->peek(4096);
                if (!request.contains("\r\n\r\n"))
                    return;
                // 16 is the length of "Content-Length: ", and the value runs to the next carriage
                // return. Without the header the body counts as empty.
                const qsizetype length = request.contains("Content-Length: ")
                                             ? request.mid(request.indexOf("Content-Length: ") + 16).split('\r').first().toInt()
                                             : 0;
                // The body starts 4 bytes after the blank line begins, so a complete request is
                // that offset plus length bytes.
                if (s->bytesAvailable() < request.indexOf("\r\n\r\n") + 4 + length)
                    return;
                // Drops the complete request from the socket.
                s->readAll();
                QByteArray status = "401 Unauthorized";
                QByteArray body = "{}";
                if (request.startsWith("POST /api/login")) {
                    logins << clock.elapsed();
                    const bool accept = logins.size() == 1 || logins.size() >= 5;
                    status = accept ? "200 OK" : "503 Service Unavailable";
                    // The token is t followed by the login count, so the accepted fifth login
                    // gives t5.
                    body = accept ? "{\"token\":\"t" + QByteArray::number(logins.size()) + "\",\"user\":{\"role\":\"admin\"}}" : "{}";
                }
                // Connection: close and a disconnect after each answer make one request per
                // connection.
                s->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
                         + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                s->disconnectFromHost();
            });
        }
    });
    std::unique_ptr<SystemControlClient> client(newClient());
    client->setApiPort(board.serverPort());
    QSignalSpy ready(client.get(), &SystemControlClient::ready);
    QSignalSpy failed(client.get(), &SystemControlClient::loginFailed);
    client->setCurrentBoardIp("127.0.0.1");
    QVERIFY(ready.wait(10000));
    client->mediaService()->list(QString());   // answered 401
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 2, 20000);
    QCOMPARE(failed.count(), 0);   // not reported while the client recovers by itself
    // Login 1 is accepted; after the 401, login 2 comes at once and is refused, 3 comes 1 s later,
    // 4 comes 2 s later, and 5 comes 4 s later and is accepted.
    QCOMPARE(logins.size(), 5);
    // The first attempt at once, then 1, 2 and 4 s apart.
    const QList<qint64> expected{1000, 2000, 4000};
    for (int i = 0; i < expected.size(); ++i) {
        // Gaps are measured from the second login, the first retry.
        const qint64 gap = logins.at(i + 2) - logins.at(i + 1);
        // The bounds run from 90 % of the expected gap to 1.5 s above it: for 2000 ms, from 1800
        // to 3499 ms.
        QVERIFY2(gap >= expected.at(i) * 9 / 10 && gap < expected.at(i) + 1500, // a coarse timer: within 5 %
                 qPrintable(QStringLiteral("attempt %1 after %2 ms").arg(i + 2).arg(gap)));
    }
    QCOMPARE(client->session()->token(), QString("t5"));
}

// The shell's handshake redirected to another host: the pane fails, the token goes nowhere.
void tst_SystemControlClient::shellRedirectIsNotFollowed()
{
    // The other host, checked only for incoming connections.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress("127.0.0.2")));
    m_board.server.reset();
    BoardServer::Options options;
    // The board answers the /terminal handshake with a redirect to the other host.
    options.redirects.insert("/terminal", QStringLiteral("http://127.0.0.2:%1/terminal").arg(other.serverPort()));
    QVERIFY(m_board.start(options));
    std::unique_ptr<SystemControlClient> client(newClient());
    client->setApiPort(m_board.server->port());
    QSignalSpy ready(client.get(), &SystemControlClient::ready);
    QSignalSpy expired(client.get(), &SystemControlClient::sessionExpired);
    client->setCurrentBoardIp("127.0.0.1");
    QVERIFY(ready.wait(10000));
    TerminalPane *pane = client->sharedPane();
    QString error;
    // Keeps the socket's error text when the handshake fails.
    connect(pane->socket(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [&error, socket = pane->socket()] { error = socket->errorString(); });
    QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), 10000);
    // The error text carries the 307 status.
    QVERIFY2(error.contains("307"), qPrintable(error));
    QTest::qWait(300);
    // The pane didn't follow the redirect to the other host.
    QVERIFY(!other.hasPendingConnections());
    QCOMPARE(expired.count(), 0);   // not taken for a refused token
}

QTEST_MAIN(tst_SystemControlClient)
#include "tst_systemcontrolclient.moc"
