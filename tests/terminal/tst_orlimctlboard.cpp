/*
 * Runs the orlimctl binary's board subcommand as a child process against simulated boards run by
 * orlim-devsim, and checks exit statuses, standard output and standard error. initTestCase starts
 * one shared simulator on a free local port, keeps its state under a temporary folder, and seeds a
 * 300000-byte clip. Most tests talk to that shared board, so the commands rows and the media tests
 * change one board state in the order the slots run. run gives each call its own HOME and
 * configuration folder inside the temporary folder. startBoard brings up extra simulators with
 * fault or move options for single tests, which stop them themselves.
 */
#include <QDir>
#include <QElapsedTimer>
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
    void mediaPutNamesStayNames();
    void mediaGetKeepsLocalFiles();
    void stalledAndRedirectedRequests();
    void netApplyFollowsTheBoard();
    void sudoPromptLookAlike();

private:
    // Result of one orlimctl run. exitCode stays -1 when the process doesn't finish within a
    // minute or ends by a crash.
    struct Run
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    Run run(QStringList args);
    // Another simulated board on 127.0.0.1 with extra options; returns its "host:port".
    QString startBoard(QProcess &sim, const QString &state, const QStringList &extra);

    // Holds the simulator's state folder, the HOME of every run and the download folders; it is
    // removed with the test object.
    QTemporaryDir m_dir;
    // The shared simulator, stopped in cleanupTestCase.
    QProcess m_sim;
    // host:port of the shared simulator, which commands puts in front of most rows.
    QString m_board;
};

void tst_OrlimCtlBoard::initTestCase()
{
    // ORLIM_BINARY_DIR must point at the build's output folder. When it is unset, bin is just
    // "/bin/".
    const QString bin = qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/");
    quint16 port = 0;
    {
        // Listening on port 0 gets a free port from the system. The probe closes at the end of the
        // block, so the simulator can bind the port.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    m_sim.start(bin + "orlim-devsim", {"--api-port", QString::number(port), "--state-dir", m_dir.filePath("state")});
    QVERIFY(m_sim.waitForStarted(5000));
    // Waits for the first bytes on the simulator's standard output before the test uses it.
    QVERIFY(m_sim.waitForReadyRead(10000));
    m_board = QStringLiteral("127.0.0.1:%1").arg(port);
    // The board's media root is state/board/media under the state folder, as every media path
    // below shows. The clip's name holds a space, so paths with spaces are covered.
    QDir().mkpath(m_dir.filePath("state/board/media/clips"));
    QFile f(m_dir.filePath("state/board/media/clips/take 1.mp4"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(300000, 'v'));
}

void tst_OrlimCtlBoard::cleanupTestCase()
{
    // terminate asks the simulator to stop; waitForFinished gives it five seconds.
    m_sim.terminate();
    m_sim.waitForFinished(5000);
}

tst_OrlimCtlBoard::Run tst_OrlimCtlBoard::run(QStringList args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A private HOME and configuration folder, so each run reads and writes orlimctl settings only
    // inside the temporary folder.
    env.insert("HOME", m_dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("home/.config"));
    // Without a session bus address the tool can't reach D-Bus session services.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(m_dir.path());
    // Every call goes through the board subcommand. args start with the board address or a global
    // option.
    p.start(qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/orlimctl"), QStringList{"board"} + args);
    Run r;
    // A one-minute limit. On time-out the Run keeps exitCode -1 and empty output, and destroying p
    // kills the unfinished process.
    if (!p.waitForFinished(60000))
        return r;
    // A crash counts as -1, the same as a time-out.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Each row holds the arguments, the expected exit status, the expected standard output and a piece
// expected in standard error. An empty err column matches any standard error, because every byte
// array contains the empty one.
void tst_OrlimCtlBoard::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");    // exact standard output ("*" prefix: contained)
    QTest::addColumn<QByteArray>("err");    // contained in standard error

    QTest::newRow("login") << QStringList{"login"} << 0 << QByteArray("{\"ok\":true,\"role\":\"admin\"}\n") << QByteArray();
    QTest::newRow("login refused") << QStringList{"--password", "nope", "login"} << 1 << QByteArray()
                                   << QByteArray("login failed");
    // exec passes the board command's own exit status through: 3 here.
    QTest::newRow("exec: output and status") << QStringList{"exec", "echo out; (exit 3)"} << 3 << QByteArray("out\n") << QByteArray();
    // Several words after exec are joined into one command line, so the quotes around %s reach the
    // board's shell.
    QTest::newRow("exec: words joined") << QStringList{"exec", "printf", "'%s'", "a"} << 0 << QByteArray("a") << QByteArray();
    // With --json the tool itself exits 0, and the board's status goes into the object.
    QTest::newRow("exec --json") << QStringList{"exec", "--json", "printf x; (exit 4)"} << 0
                                 << QByteArray("{\"error\":\"\",\"exitCode\":4,\"output\":\"x\"}\n") << QByteArray();
    // A 300 ms limit on sleep 3. The plain form exits 255 and writes timeout to standard error.
    QTest::newRow("exec time-out") << QStringList{"exec", "--timeout", "300", "sleep 3"} << 255 << QByteArray()
                                   << QByteArray("timeout");
    // The JSON form of the same time-out exits 0 and reports exitCode -100 with the message in
    // error.
    QTest::newRow("exec --json time-out") << QStringList{"exec", "--json", "--timeout", "300", "sleep 3"} << 0
                                          << QByteArray("{\"error\":\"timeout\\n\",\"exitCode\":-100,\"output\":\"\"}\n") << QByteArray();
    // sudo -k drops any cached credential, so sudo has to prompt, and the tool answers with the
    // sudo password from its settings.
    QTest::newRow("exec sudo with the settings' password") << QStringList{"exec", "sudo -k; sudo systemctl is-active ssh"} << 0
                                                           << QByteArray("active\n") << QByteArray();
    // With a wrong --sudo-password, sudo's retry line reaches standard output and the tool exits
    // 255.
    QTest::newRow("exec sudo, wrong password") << QStringList{"--sudo-password", "x", "exec", "sudo -k; sudo true"} << 255
                                               << QByteArray("Sorry, try again.\n") << QByteArray("bad password");
    // A failed login before exec gives 255, while the login command on its own gives 1.
    QTest::newRow("exec without login") << QStringList{"--password", "nope", "exec", "true"} << 255 << QByteArray()
                                        << QByteArray("login failed");
    QTest::newRow("restart") << QStringList{"restart", "zenith-startup.service"} << 0
                             << QByteArray("{\"error\":\"\",\"exitCode\":0,\"ok\":true}\n") << QByteArray();
    // Only part of the object is checked; its other fields aren't fixed by this row.
    QTest::newRow("restart unknown unit") << QStringList{"restart", "nosuch"} << 1 << QByteArray("*\"exitCode\":5,\"ok\":false")
                                          << QByteArray();
    QTest::newRow("net apply") << QStringList{"net", "apply", "Wired connection 1", "--gateway", "192.168.1.2", "--dns", "9.9.9.9"}
                               << 0 << QByteArray("{\"error\":\"\",\"exitCode\":0,\"ok\":true}\n") << QByteArray();
    // net apply with no setting given is a usage error, status 2.
    QTest::newRow("net apply without settings") << QStringList{"net", "apply", "Wired connection 1"} << 2 << QByteArray()
                                                << QByteArray("usage");
    // An address without a prefix length is refused with status 1.
    QTest::newRow("net apply malformed") << QStringList{"net", "apply", "eth", "--address", "10.0.0.1"} << 1 << QByteArray()
                                         << QByteArray("Invalid IPv4 address");
    // The gateway subnet check refuses this with status 1 and its "not in the subnet" message.
    QTest::newRow("net apply, gateway off the new subnet") << QStringList{"net", "apply", "Wired connection 1", "--address", "192.168.1.60/24", "--gateway", "10.0.0.1"}
                                                           << 1 << QByteArray() << QByteArray("not in the subnet");
    // 0 isn't accepted as an HTTP time-out: usage error.
    QTest::newRow("bad --http-timeout") << QStringList{"--http-timeout", "0", "login"} << 2 << QByteArray() << QByteArray("--http-timeout");
    // The output shows the ! reached the board's shell unchanged, with no history expansion acting
    // on it.
    QTest::newRow("exec: history expansion") << QStringList{"exec", "echo done!"} << 0 << QByteArray("done!\n") << QByteArray();
    // Embedded newlines make three lines for the board's shell. The status of the last line, 4,
    // becomes the exit status.
    QTest::newRow("exec: three lines") << QStringList{"exec", "echo 7\necho x\n(exit 4)"} << 4 << QByteArray("7\nx\n")
                                       << QByteArray();
    // Bytes that act as line-editor keys on a terminal (Ctrl-U, Ctrl-C, Tab, Ctrl-V) must reach
    // printf as plain text; od -c shows them as octal escapes and \t. The literal is split after
    // each \x escape so that the following b, c or e isn't read as another hex digit.
    QTest::newRow("exec: line-editor keys are text")
        << QStringList{"exec", "printf %s 'a\x15" "b\x03" "c\td\x16" "e' | od -An -c"} << 0
        << QByteArray("   a 025   b 003   c  \\t   d 026   e\n") << QByteArray();
    // The tool refuses a control character in a service name and reports exitCode -1 in the
    // object. The file check after each row shows that the touch after the Ctrl-U never ran.
    QTest::newRow("restart: Ctrl-U in the name")
        << QStringList{"restart", "zenith-startup\x15touch pwned; echo '"} << 1
        << QByteArray("{\"error\":\"control character in service name\",\"exitCode\":-1,\"ok\":false}\n") << QByteArray();
    QTest::newRow("net apply: Ctrl-C in the connection name")
        << QStringList{"net", "apply", "Wired connection 1\x03", "--gateway", "10.9.9.9"} << 1
        << QByteArray("{\"error\":\"control character in connection name\",\"exitCode\":-1,\"ok\":false}\n") << QByteArray();
    // A newline would end the command line on the board. It is refused the same way as the other
    // control characters.
    QTest::newRow("net apply: newline in the gateway")
        << QStringList{"net", "apply", "Wired connection 1", "--gateway", "10.9.9.9\ntouch pwned"} << 1
        << QByteArray("{\"error\":\"control character in gateway\",\"exitCode\":-1,\"ok\":false}\n") << QByteArray();
    // Relies on the clip seeded in initTestCase. commands runs before mediaRoundTrip renames and
    // removes that clip.
    QTest::newRow("media ls") << QStringList{"media", "ls", "clips"} << 0 << QByteArray("*\"name\":\"take 1.mp4\",\"size\":300000")
                              << QByteArray();
    // A path that climbs out of the media root is answered Bad Request by the board.
    QTest::newRow("media ls outside") << QStringList{"media", "ls", "../.."} << 1 << QByteArray() << QByteArray("Bad Request");
    QTest::newRow("media rm missing") << QStringList{"media", "rm", "nothing"} << 1 << QByteArray() << QByteArray("Not Found");
    QTest::newRow("media put unreadable") << QStringList{"media", "put", "/nonexistent/file"} << 1 << QByteArray()
                                          << QByteArray("cannot read");
    // Nothing is expected to listen on port 1 of the loopback address, so the tool reports the
    // refused connection with status 1.
    QTest::newRow("unreachable board") << QStringList{"127.0.0.1:1", "login"} << 1 << QByteArray() << QByteArray("Connection refused");
    // A port above 65535 makes the address itself a usage error.
    QTest::newRow("bad address") << QStringList{"127.0.0.1:99999", "login"} << 2 << QByteArray() << QByteArray("usage");
}

void tst_OrlimCtlBoard::commands()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    // The two address rows carry their own address; every other row gets the shared board's.
    if (args.first() != QLatin1String("127.0.0.1:1") && args.first() != QLatin1String("127.0.0.1:99999"))
        args.prepend(m_board);
    const Run r = run(args);
    // The message shows standard error next to the actual status.
    QVERIFY2(r.exitCode == exitCode, qPrintable(QString("exit %1, stderr: %2").arg(r.exitCode).arg(QString::fromUtf8(r.err))));
    // A leading * in the out column means "contained". Otherwise the output must match byte for
    // byte.
    if (out.startsWith('*'))
        QVERIFY2(r.out.contains(out.mid(1)), r.out.constData());
    else
        QCOMPARE(r.out, out);
    QVERIFY2(r.err.contains(err), r.err.constData());
    // Checked after every row: none of the control-character rows may have run the touch command
    // it carries.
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
    // The sleep keeps the prompt-like line last on the terminal for a second while the command is
    // still running.
    const Run r = run({m_board, "exec", "--json", "cat notes.txt; sleep 1"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("{\"error\":\"\",\"exitCode\":0,\"output\":\"[sudo] password for orlimuser: \"}\n"));
    // The searched string must be neither in the output nor, below, in the board user's shell
    // history.
    QVERIFY(!r.out.contains("quillfrost"));
    // The shell writes its history as it ends, once the tool has closed the connection.
    QFile history(m_dir.filePath("state/board/home/orlimuser/.bash_history"));
    // The history file appears only once the board's shell ends, so this waits up to ten seconds
    // for a non-empty file.
    QTRY_VERIFY_WITH_TIMEOUT(history.exists() && history.size() > 0, 10000);
    QVERIFY(history.open(QIODevice::ReadOnly));
    QVERIFY(!history.readAll().contains("quillfrost"));
}

void tst_OrlimCtlBoard::mediaRoundTrip()
{
    QDir().mkpath(m_dir.filePath("down"));
    // Fetches the clip from initTestCase into down. The JSON names the remote path, the local file
    // and the byte count.
    Run r = run({m_board, "media", "get", "clips/take 1.mp4", "--to", m_dir.filePath("down")});
    QCOMPARE(r.exitCode, 0);
    const QJsonObject got = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(got.value("remote").toString(), QString("clips/take 1.mp4"));
    QCOMPARE(got.value("file").toString(), m_dir.filePath("down/take 1.mp4"));
    QCOMPARE(got.value("bytes").toInt(), 300000);
    QCOMPARE(QFileInfo(m_dir.filePath("down/take 1.mp4")).size(), qint64(300000));

    QCOMPARE(run({m_board, "media", "put", m_dir.filePath("down/take 1.mp4"), "--to", "clips"}).exitCode, 0);   // same name: replaced
    // mv renames within the media root. The check looks straight into the simulator's state
    // folder.
    r = run({m_board, "media", "mv", "clips/take 1.mp4", "clips/take 2.mp4"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("{\"ok\":true}\n"));
    QVERIFY(QFile::exists(m_dir.filePath("state/board/media/clips/take 2.mp4")));
    // Removing the renamed clip leaves clips empty of it for the tests that run next.
    QCOMPARE(run({m_board, "media", "rm", "clips/take 2.mp4"}).exitCode, 0);
    QVERIFY(!QFile::exists(m_dir.filePath("state/board/media/clips/take 2.mp4")));
}

void tst_OrlimCtlBoard::mediaPutNamesStayNames()
{
    QDir().mkpath(m_dir.filePath("names"));
    // make writes the bytes "picture" to a file under names and returns its full path.
    const auto make = [&](const QString &name) {
        QFile f(m_dir.filePath("names/") + name);
        f.open(QIODevice::WriteOnly);
        f.write("picture");
        return f.fileName();
    };
    // A line break in the name would have become a header of the part: refused, nothing sent.
    Run r = run({m_board, "media", "put", make("nl\nX-Injected: 1.jpg"), "--to", "clips"});
    QCOMPARE(r.exitCode, 1);
    // The tool prints the name with the newline written as \n.
    QVERIFY2(r.err.contains("control character: nl\\nX-Injected: 1.jpg"), r.err.constData());
    // No file with Injected in its name reached the board's clips folder.
    QCOMPARE(QDir(m_dir.filePath("state/board/media/clips")).entryList({"*Injected*"}, QDir::Files), QStringList());
    // Quotes and accents arrive as they are.
    const QString awkward = QString::fromUtf8("dit \"oui\" \\ \xc3\xa9t\xc3\xa9.jpg");
    r = run({m_board, "media", "put", make(awkward), "--to", "clips"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray("{\"ok\":true}\n"));
    // On the board, the name is the local name unchanged.
    QVERIFY(QFile::exists(m_dir.filePath("state/board/media/clips/") + awkward));
}

// Same start-up as initTestCase, but failure comes back as an empty string, because QVERIFY only
// works in functions returning void. The caller stops sim.
QString tst_OrlimCtlBoard::startBoard(QProcess &sim, const QString &state, const QStringList &extra)
{
    quint16 port = 0;
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            return QString();
        port = probe.serverPort();
    }
    sim.start(qEnvironmentVariable("ORLIM_BINARY_DIR") + "/bin/orlim-devsim",
              QStringList{"--api-port", QString::number(port), "--state-dir", state} + extra);
    // Both a failed start and no output within ten seconds give an empty result.
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(10000))
        return QString();
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

void tst_OrlimCtlBoard::mediaGetKeepsLocalFiles()
{
    const QString down = m_dir.filePath("keep");
    QDir().mkpath(down);
    QDir().mkpath(m_dir.filePath("state/board/media/keep"));
    // write reports whether the file opened and every byte was written.
    auto write = [](const QString &path, const QByteArray &data) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    };
    // The local a.bin holds 4 bytes and the board's copies 7, so a file's size shows which copy it
    // is.
    QVERIFY(write(down + "/a.bin", "mine"));
    QVERIFY(write(m_dir.filePath("state/board/media/keep/a.bin"), "board a"));
    QVERIFY(write(m_dir.filePath("state/board/media/keep/b.bin"), "board b"));

    // The existing file stays, and the paths after it are not fetched.
    Run r = run({m_board, "media", "get", "keep/a.bin", "keep/b.bin", "--to", down});
    QCOMPARE(r.exitCode, 1);
    // The whole of standard error is compared. That fixes the message's form: the remote path, the
    // local path in file-name encoding, and the hint.
    QCOMPARE(r.err, QByteArray("orlimctl board: keep/a.bin: " + QFile::encodeName(down) + "/a.bin exists (use --overwrite)\n"));
    QCOMPARE(QFileInfo(down + "/a.bin").size(), qint64(4));
    // b.bin comes after the refused a.bin, so it is not fetched.
    QVERIFY(!QFile::exists(down + "/b.bin"));
    // No partial download is left beside the kept file.
    QVERIFY(!QFile::exists(down + "/a.bin.part"));

    // Files fetched before the one that exists stay.
    r = run({m_board, "media", "get", "keep/b.bin", "keep/a.bin", "--to", down});
    // Still status 1 because of a.bin, but b.bin was fetched first and stays, at the board's 7
    // bytes.
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(QFileInfo(down + "/b.bin").size(), qint64(7));
    QCOMPARE(QFileInfo(down + "/a.bin").size(), qint64(4));

    // --overwrite replaces the local copy, whose size becomes the board's 7 bytes.
    r = run({m_board, "media", "get", "--overwrite", "keep/a.bin", "--to", down});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(QFileInfo(down + "/a.bin").size(), qint64(7));
}

// A board that never answers a request, and one that redirects elsewhere: each ends in a clear
// error, and nothing reaches the other host.
void tst_OrlimCtlBoard::stalledAndRedirectedRequests()
{
    QTcpServer elsewhere;
    QVERIFY(elsewhere.listen(QHostAddress("127.0.0.2")));
    const QString target = QStringLiteral("http://127.0.0.2:%1").arg(elsewhere.serverPort());
    QProcess sim;
    // --api-stall leaves /media/list unanswered; each --api-redirect sends one path to the other
    // host.
    const QString board = startBoard(sim, m_dir.filePath("state-faults"),
                                     {"--api-stall", "/media/list", "--api-redirect", "/media/download=" + target + "/media/download",
                                      "--api-redirect", "/media/rename=" + target + "/x"});
    QVERIFY(!board.isEmpty());
    QElapsedTimer clock;
    clock.start();
    // A two-second HTTP limit must end the stalled listing well within the 15 s bound checked
    // below.
    Run r = run({board, "--http-timeout", "2", "media", "ls"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("No answer from the board within 2 s"), r.err.constData());
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));

    r = run({board, "media", "get", "anything", "--to", m_dir.path()});
    QCOMPARE(r.exitCode, 1);
    // The error names the redirect target's address and port.
    QVERIFY2(r.err.contains("redirect") && r.err.contains(QByteArray("127.0.0.2:") + QByteArray::number(elsewhere.serverPort())),
             r.err.constData());
    r = run({board, "media", "mv", "a", "b"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("redirect"), r.err.constData());
    // Lets the listener take note of any connection attempt before the test asks whether one came.
    QCoreApplication::processEvents();
    // Neither the download redirect nor the rename redirect was followed.
    QVERIFY(!elsewhere.hasPendingConnections());
    sim.terminate();
    sim.waitForFinished(5000);
}

// A new address: the tool follows the board there and reports where it now answers.
void tst_OrlimCtlBoard::netApplyFollowsTheBoard()
{
    QProcess sim;
    const QString board = startBoard(sim, m_dir.filePath("state-move"), {"--follow-address"});
    QVERIFY(!board.isEmpty());
    const Run r = run({board, "net", "apply", "Wired connection 1", "--address", "127.0.0.3/8", "--gateway", "127.0.0.1"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // The answer adds address, where the board now answers.
    QCOMPARE(r.out, QByteArray("{\"address\":\"127.0.0.3\",\"error\":\"\",\"exitCode\":0,\"ok\":true}\n"));
    // The board answers on its new address.
    const Run login = run({"127.0.0.3:" + board.section(':', 1), "login"});
    QCOMPARE(login.exitCode, 0);
    // No .orlim-net-revert-* file stays in the board user's home after the apply. QDir::Hidden is
    // needed because those names start with a dot.
    QVERIFY(QDir(m_dir.filePath("state-move/board/home/orlimuser")).entryList({".orlim-net-revert-*"}, QDir::Hidden | QDir::Files).isEmpty());
    sim.terminate();
    sim.waitForFinished(5000);
}

QTEST_GUILESS_MAIN(tst_OrlimCtlBoard)
#include "tst_orlimctlboard.moc"
