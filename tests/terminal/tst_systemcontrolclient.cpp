#include "../webapi/boardfixture.h"

#include "boardcredentials.h"
#include "mediaservice.h"
#include "systemcontrolclient.h"
#include "systemctl.h"

#include <QDirIterator>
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
    previousHandler = qInstallMessageHandler(capture);
}

void tst_SystemControlClient::init()
{
    SecretStore::resetMemory();
    QVERIFY(m_board.start());
}

void tst_SystemControlClient::cleanup()
{
    m_board.server.reset();
    SystemControlClient::setToolFactories({});
}

SystemControlClient *tst_SystemControlClient::newClient()
{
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
    QSignalSpy served(m_board.server.get(), &BoardServer::requestServed);
    client->setCurrentBoardIp("127.0.0.1");
    QVERIFY(ready.wait(10000));
    QVERIFY(client->isAuthenticated());
    client->setCurrentBoardIp("127.0.0.1");   // same address: nothing
    client->reconnectBoard();                  // same URL as the session's: nothing
    QTest::qWait(300);
    QCOMPARE(reload.count(), 1);
    QCOMPARE(ready.count(), 1);
    int logins = 0;
    for (const auto &s : served)
        logins += s.at(1).toString() == QLatin1String("/api/login");
    QCOMPARE(logins, 1);

    // Another address: a rebuild and exactly one more login.
    served.clear();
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
    SystemControlClient::setToolFactories({[&seen](MediaService *m, QWidget *) -> QWidget * {
                                               seen = m;
                                               return nullptr;
                                           },
                                           {}, {}});
    std::unique_ptr<SystemControlClient> client(newClient());
    QVERIFY(!client->createMediaExplorer());
    QVERIFY(!client->createPackageUpdateWidget());
    QVERIFY(!client->createTerminalTabs());
    QVERIFY(!client->createSystemCtl());
    QVERIFY(!seen);

    QSignalSpy ready(client.get(), &SystemControlClient::ready);
    client->setCurrentBoardIp("127.0.0.1");
    QVERIFY(ready.wait(10000));
    client->createMediaExplorer();
    QCOMPARE(seen, client->mediaService());
    QVERIFY(!client->createPackageUpdateWidget());   // nothing registered: null

    // The SystemCtl on the shared pane works at once, waiting for the pane to connect.
    std::unique_ptr<SystemCtl> ctl(client->createSystemCtl());
    QVERIFY(ctl);
    QCOMPARE(ctl->pane(), client->sharedPane());
    QSignalSpy finished(ctl.get(), &SystemCtl::commandFinished);
    ctl->runCommand("echo hello", QString(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 15000);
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
    capturedLog().clear();
    QString token;
    {
        std::unique_ptr<SystemControlClient> client(newClient());
        QSignalSpy ready(client.get(), &SystemControlClient::ready);
        client->setCurrentBoardIp("127.0.0.1");
        QVERIFY(ready.wait(10000));
        token = client->session()->token();
        QVERIFY(!token.isEmpty());
        // A remembered-session check, a media request and sudo commands.
        client->session()->restoreSession();
        QSignalSpy list(client->mediaService(), &MediaService::listReady);
        client->mediaService()->list(QString());
        QVERIFY(list.wait(10000));
        std::unique_ptr<SystemCtl> ctl(client->createSystemCtl());
        QSignalSpy finished(ctl.get(), &SystemCtl::commandFinished);
        const QString sudo = BoardCredentials::fromSettings().sudoPassword;
        ctl->restartService("zenith-startup.service", sudo);
        ctl->runCommand("sudo -k; sudo systemctl status zenith-startup", sudo, 15000);
        ctl->runCommand("sudo -k; sudo true", "not-the-password", 15000);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 30000);
        QVERIFY2(finished[0][1].toBool(), qPrintable(finished[0][3].toString()));
        QCOMPARE(finished[2][4].toInt(), -4);
    }
    // The capture works: the lines that used to carry the token and the commands are there.
    const QString all = capturedLog().join('\n');
    QVERIFY2(all.contains("[ApiSession] Token reçu:") && all.contains("[ApiSession] Token trouvé:")
                 && all.contains("[SystemCtl] finished") && all.contains("[sendCmd] sudo password requested not correct"),
             qPrintable(all));
    const BoardCredentials c = BoardCredentials::fromSettings();
    const QStringList secrets{token, c.password, c.sudoPassword, QStringLiteral("not-the-password")};
    for (const QString &line : std::as_const(capturedLog())) {
        for (const QString &secret : secrets)
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
    QSettings().sync();
    int files = 0;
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
    const QString program = qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/orlim-devsim");
    QVERIFY(QFile::exists(program));
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    QTemporaryDir state;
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
    ctl->runCommand("sleep 20", QString(), 30000);
    ctl->runCommand("echo queued", QString(), 30000);
    QTest::qWait(500);
    sim.kill();
    QVERIFY(sim.waitForFinished(5000));
    // Both callers get their answer while the board is down.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 15000);
    QCOMPARE(finished[0][4].toInt(), -1);
    QVERIFY(finished[1][4].toInt() < 0);

    QProcess again;
    QVERIFY(startSim(again));
    // The board keeps its tokens across the restart: the shell comes back on its own.
    bool back = false;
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

QTEST_MAIN(tst_SystemControlClient)
#include "tst_systemcontrolclient.moc"
