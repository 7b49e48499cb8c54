#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// orlimctl board against a simulated board run by orlim-devsim: output objects and exit statuses.
class tst_OrlimCtlBoard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void commands_data();
    void commands();
    void mediaRoundTrip();
    void sudoPromptLookAlike();

private:
    struct Run
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    Run run(QStringList args);

    QTemporaryDir m_dir;
    QProcess m_sim;
    QString m_board;
};

void tst_OrlimCtlBoard::initTestCase()
{
    const QString bin = qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/");
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    m_sim.start(bin + "orlim-devsim", {"--api-port", QString::number(port), "--state-dir", m_dir.filePath("state")});
    QVERIFY(m_sim.waitForStarted(5000));
    QVERIFY(m_sim.waitForReadyRead(10000));
    m_board = QStringLiteral("127.0.0.1:%1").arg(port);
    QDir().mkpath(m_dir.filePath("state/board/media/clips"));
    QFile f(m_dir.filePath("state/board/media/clips/take 1.mp4"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(300000, 'v'));
}

void tst_OrlimCtlBoard::cleanupTestCase()
{
    m_sim.terminate();
    m_sim.waitForFinished(5000);
}

tst_OrlimCtlBoard::Run tst_OrlimCtlBoard::run(QStringList args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("home/.config"));
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(m_dir.path());
    p.start(qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/orlimctl"), QStringList{"board"} + args);
    Run r;
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

void tst_OrlimCtlBoard::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");    // exact standard output ("*" prefix: contained)
    QTest::addColumn<QByteArray>("err");    // contained in standard error

    QTest::newRow("login") << QStringList{"login"} << 0 << QByteArray("{\"ok\":true,\"role\":\"admin\"}\n") << QByteArray();
    QTest::newRow("login refused") << QStringList{"--password", "nope", "login"} << 1 << QByteArray()
                                   << QByteArray("login failed");
    QTest::newRow("exec: output and status") << QStringList{"exec", "echo out; (exit 3)"} << 3 << QByteArray("out\n") << QByteArray();
    QTest::newRow("exec: words joined") << QStringList{"exec", "printf", "'%s'", "a"} << 0 << QByteArray("a") << QByteArray();
    QTest::newRow("exec --json") << QStringList{"exec", "--json", "printf x; (exit 4)"} << 0
                                 << QByteArray("{\"error\":\"\",\"exitCode\":4,\"output\":\"x\"}\n") << QByteArray();
    QTest::newRow("exec time-out") << QStringList{"exec", "--timeout", "300", "sleep 3"} << 255 << QByteArray()
                                   << QByteArray("timeout");
    QTest::newRow("exec --json time-out") << QStringList{"exec", "--json", "--timeout", "300", "sleep 3"} << 0
                                          << QByteArray("{\"error\":\"timeout\\n\",\"exitCode\":-100,\"output\":\"\"}\n") << QByteArray();
    QTest::newRow("exec sudo with the settings' password") << QStringList{"exec", "sudo -k; sudo systemctl is-active ssh"} << 0
                                                           << QByteArray("active\n") << QByteArray();
    QTest::newRow("exec sudo, wrong password") << QStringList{"--sudo-password", "x", "exec", "sudo -k; sudo true"} << 255
                                               << QByteArray("Sorry, try again.\n") << QByteArray("bad password");
    QTest::newRow("exec without login") << QStringList{"--password", "nope", "exec", "true"} << 255 << QByteArray()
                                        << QByteArray("login failed");
    QTest::newRow("restart") << QStringList{"restart", "zenith-startup.service"} << 0
                             << QByteArray("{\"error\":\"\",\"exitCode\":0,\"ok\":true}\n") << QByteArray();
    QTest::newRow("restart unknown unit") << QStringList{"restart", "nosuch"} << 1 << QByteArray("*\"exitCode\":5,\"ok\":false")
                                          << QByteArray();
    QTest::newRow("net apply") << QStringList{"net", "apply", "Wired connection 1", "--gateway", "192.168.1.2", "--dns", "9.9.9.9"}
                               << 0 << QByteArray("{\"error\":\"\",\"exitCode\":0,\"ok\":true}\n") << QByteArray();
    QTest::newRow("net apply without settings") << QStringList{"net", "apply", "Wired connection 1"} << 2 << QByteArray()
                                                << QByteArray("usage");
    QTest::newRow("net apply malformed") << QStringList{"net", "apply", "eth", "--address", "10.0.0.1"} << 1 << QByteArray()
                                         << QByteArray("Invalid IPv4 address");
    QTest::newRow("exec: history expansion") << QStringList{"exec", "echo done!"} << 0 << QByteArray("done!\n") << QByteArray();
    QTest::newRow("exec: three lines") << QStringList{"exec", "echo 7\necho x\n(exit 4)"} << 4 << QByteArray("7\nx\n")
                                       << QByteArray();
    QTest::newRow("exec: line-editor keys are text")
        << QStringList{"exec", "printf %s 'a\x15" "b\x03" "c\td\x16" "e' | od -An -c"} << 0
        << QByteArray("   a 025   b 003   c  \\t   d 026   e\n") << QByteArray();
    QTest::newRow("restart: Ctrl-U in the name")
        << QStringList{"restart", "zenith-startup\x15touch pwned; echo '"} << 1
        << QByteArray("{\"error\":\"control character in service name\",\"exitCode\":-1,\"ok\":false}\n") << QByteArray();
    QTest::newRow("net apply: Ctrl-C in the connection name")
        << QStringList{"net", "apply", "Wired connection 1\x03", "--gateway", "10.9.9.9"} << 1
        << QByteArray("{\"error\":\"control character in connection name\",\"exitCode\":-1,\"ok\":false}\n") << QByteArray();
    QTest::newRow("net apply: newline in the gateway")
        << QStringList{"net", "apply", "Wired connection 1", "--gateway", "10.9.9.9\ntouch pwned"} << 1
        << QByteArray("{\"error\":\"control character in gateway\",\"exitCode\":-1,\"ok\":false}\n") << QByteArray();
    QTest::newRow("media ls") << QStringList{"media", "ls", "clips"} << 0 << QByteArray("*\"name\":\"take 1.mp4\",\"size\":300000")
                              << QByteArray();
    QTest::newRow("media ls outside") << QStringList{"media", "ls", "../.."} << 1 << QByteArray() << QByteArray("Bad Request");
    QTest::newRow("media rm missing") << QStringList{"media", "rm", "nothing"} << 1 << QByteArray() << QByteArray("Not Found");
    QTest::newRow("media put unreadable") << QStringList{"media", "put", "/nonexistent/file"} << 1 << QByteArray()
                                          << QByteArray("cannot read");
    QTest::newRow("unreachable board") << QStringList{"127.0.0.1:1", "login"} << 1 << QByteArray() << QByteArray("Connection refused");
    QTest::newRow("bad address") << QStringList{"127.0.0.1:99999", "login"} << 2 << QByteArray() << QByteArray("usage");
}

void tst_OrlimCtlBoard::commands()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    if (args.first() != QLatin1String("127.0.0.1:1") && args.first() != QLatin1String("127.0.0.1:99999"))
        args.prepend(m_board);
    const Run r = run(args);
    QVERIFY2(r.exitCode == exitCode, qPrintable(QString("exit %1, stderr: %2").arg(r.exitCode).arg(QString::fromUtf8(r.err))));
    if (out.startsWith('*'))
        QVERIFY2(r.out.contains(out.mid(1)), r.out.constData());
    else
        QCOMPARE(r.out, out);
    QVERIFY2(r.err.contains(err), r.err.constData());
    QVERIFY(!QFile::exists(m_dir.filePath("state/board/pwned")));
}

void tst_OrlimCtlBoard::sudoPromptLookAlike()
{
    // A file whose last line looks like sudo's prompt, left waiting on the terminal: output like
    // any other, and the password goes nowhere (output, the board's history).
    QFile notes(m_dir.filePath("state/board/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("[sudo] password for orlimuser: ");
    notes.close();
    const Run r = run({m_board, "exec", "--json", "cat notes.txt; sleep 1"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("{\"error\":\"\",\"exitCode\":0,\"output\":\"[sudo] password for orlimuser: \"}\n"));
    QVERIFY(!r.out.contains("quillfrost"));
    // The shell writes its history as it ends, once the tool has closed the connection.
    QFile history(m_dir.filePath("state/board/home/orlimuser/.bash_history"));
    QTRY_VERIFY_WITH_TIMEOUT(history.exists() && history.size() > 0, 10000);
    QVERIFY(history.open(QIODevice::ReadOnly));
    QVERIFY(!history.readAll().contains("quillfrost"));
}

void tst_OrlimCtlBoard::mediaRoundTrip()
{
    QDir().mkpath(m_dir.filePath("down"));
    Run r = run({m_board, "media", "get", "clips/take 1.mp4", "--to", m_dir.filePath("down")});
    QCOMPARE(r.exitCode, 0);
    const QJsonObject got = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(got.value("remote").toString(), QString("clips/take 1.mp4"));
    QCOMPARE(got.value("file").toString(), m_dir.filePath("down/take 1.mp4"));
    QCOMPARE(got.value("bytes").toInt(), 300000);
    QCOMPARE(QFileInfo(m_dir.filePath("down/take 1.mp4")).size(), qint64(300000));

    QCOMPARE(run({m_board, "media", "put", m_dir.filePath("down/take 1.mp4"), "--to", "clips"}).exitCode, 0);   // same name: replaced
    r = run({m_board, "media", "mv", "clips/take 1.mp4", "clips/take 2.mp4"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("{\"ok\":true}\n"));
    QVERIFY(QFile::exists(m_dir.filePath("state/board/media/clips/take 2.mp4")));
    QCOMPARE(run({m_board, "media", "rm", "clips/take 2.mp4"}).exitCode, 0);
    QVERIFY(!QFile::exists(m_dir.filePath("state/board/media/clips/take 2.mp4")));
}

QTEST_GUILESS_MAIN(tst_OrlimCtlBoard)
#include "tst_orlimctlboard.moc"
