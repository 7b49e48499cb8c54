/*
 * Tests UDP port-owner lookup in two layers. Pure parsers for Windows netstat and tasklist output
 * and for Linux /proc text get fixed input. LinuxPortOwners is run against live sockets and
 * processes. The live cases start orlim-udpholder from ORLIM_BINARY_DIR or sleep, find the owner
 * with udpPortOwners, end it with killProcessTree, then check through /proc that it and its child
 * are gone. One case gives LinuxPortOwners a made-up process table in a temporary folder, so this
 * test process can appear as a descendant of the process being ended.
 */
#include "linuxportowners.h"
#include "procnettables.h"
#include "windowsporttools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

class TstPortOwners : public QObject
{
    Q_OBJECT
private slots:
    void netstatPids_data();
    void netstatPids();
    void tasklistName_data();
    void tasklistName();
    void systemToolPath_data();
    void systemToolPath();
    void udpTableInodes_data();
    void udpTableInodes();
    void socketLinkAndStat();

    void realOwnerFoundAndKilledWithChild();
    void killRefusesBadIds();
    void killSparesThisProcessInTheTree();
    void noOwnerForFreePort();

private:
    QString holderPath() const;
};

// Port 5001 appears in IPv4, IPv6 and scoped IPv6 rows, with PID 1234 twice. There is also a TCP
// row on that port and a last row whose PID does not fit in qint64. For 5001 the expected list
// keeps each PID once, in table order, without the TCP and overflow rows.
static const char *kNetstat =
    "\r\n"
    "Active Connections\r\n"
    "\r\n"
    "  Proto  Local Address          Foreign Address        State           PID\r\n"
    "  UDP    0.0.0.0:500            *:*                                    4400\r\n"
    "  UDP    0.0.0.0:5001           *:*                                    1234\r\n"
    "  UDP    127.0.0.1:5001         *:*                                    1234\r\n"
    "  UDP    192.168.1.20:5001      *:*                                    5678\r\n"
    "  UDP    0.0.0.0:50010          *:*                                    999\r\n"
    "  UDP    [::]:5001              *:*                                    4321\r\n"
    "  UDP    [fe80::1%12]:5001      *:*                                    77\r\n"
    "  TCP    0.0.0.0:5001           0.0.0.0:0              LISTENING       31\r\n"
    "  UDP    0.0.0.0:5001           *:*                                    99999999999999999999\r\n";

void TstPortOwners::netstatPids_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("port");
    QTest::addColumn<QList<qint64>>("pids");

    const QString sample = QString::fromLatin1(kNetstat);
    QTest::newRow("crlf-ipv4-ipv6-scoped-each-once-tcp-ignored")
        << sample << 5001 << QList<qint64>{1234, 5678, 4321, 77};
    // 50010 begins with 5001 and ends with 10. These two rows therefore check that the whole port
    // after the last colon is compared, not a prefix or suffix.
    QTest::newRow("longer-port-with-same-prefix-not-confused") << sample << 50010 << QList<qint64>{999};
    QTest::newRow("port-suffix-not-confused") << sample << 10 << QList<qint64>{};
    // LF line ends, uneven spacing and a last line without a newline must all still parse.
    QTest::newRow("lf-only") << QStringLiteral("  UDP    0.0.0.0:68   *:*   12\n  UDP 0.0.0.0:68 *:* 13") << 68
                             << QList<qint64>{12, 13};
    QTest::newRow("empty") << QString() << 5001 << QList<qint64>{};
    // Rows with too few fields or a non-numeric PID yield nothing.
    QTest::newRow("garbage") << QStringLiteral("UDP\r\nUDP x y\r\nUDP :5001 * z\r\n") << 5001 << QList<qint64>{};
}

void TstPortOwners::netstatPids()
{
    QFETCH(QString, output);
    QFETCH(int, port);
    QFETCH(QList<qint64>, pids);
    QCOMPARE(WindowsPortTools::parseNetstatUdpPids(output, quint16(port)), pids);
}

void TstPortOwners::tasklistName_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("name");
    // The name is the first quoted field of the first record line; the leading empty line is
    // skipped. An INFO message, an unterminated quote or empty input gives an empty name.
    QTest::newRow("csv-record-crlf") << QStringLiteral("\r\n\"orlim-viewer.exe\",\"1234\",\"Console\",\"1\",\"25 100 K\"\r\n")
                                     << QStringLiteral("orlim-viewer.exe");
    QTest::newRow("first-line-only") << QStringLiteral("\"a.exe\",\"1\"\r\n\"b.exe\",\"2\"") << QStringLiteral("a.exe");
    QTest::newRow("no-match-info")
        << QStringLiteral("INFO: No tasks are running which match the specified criteria.\r\n") << QString();
    QTest::newRow("unterminated-quote") << QStringLiteral("\"abc") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TstPortOwners::tasklistName()
{
    QFETCH(QString, output);
    QFETCH(QString, name);
    QCOMPARE(WindowsPortTools::parseTasklistImageName(output), name);
}

void TstPortOwners::systemToolPath_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    // Backslashes become forward slashes, a trailing separator is not doubled, and System32 and
    // .exe are added. With no root, the bare tool name is returned.
    QTest::newRow("system-folder") << QStringLiteral("C:\\Windows") << QStringLiteral("C:/Windows/System32/netstat.exe");
    QTest::newRow("trailing-separator") << QStringLiteral("D:\\WINNT\\") << QStringLiteral("D:/WINNT/System32/netstat.exe");
    QTest::newRow("no-root-bare-name") << QString() << QStringLiteral("netstat");
}

void TstPortOwners::systemToolPath()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QCOMPARE(WindowsPortTools::systemToolPath(QStringLiteral("netstat"), root), path);
}

// The local port is the hexadecimal part after the colon, so 1389 is 5001 and C36A is 50026. For
// 5001 only 44001 and 44002 are expected. The third row repeats 44001, and the row with inode 0
// and the truncated last row are skipped.
static const char *kUdpTable =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
    "  123: 00000000:1389 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 44001 2 0000000000000000 0\n"
    "  124: 0200007F:1389 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 44002 2 0000000000000000 0\n"
    "  125: 0100007F:1389 0200007F:1389 01 00000000:00000000 00:00000000 00000000  1000        0 44001 2 0000000000000000 0\n"
    "  126: 00000000:C36A 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 45000 2 0000000000000000 0\n"
    "  127: 00000000:1389 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 0 2 0000000000000000 0\n"
    "  128: 00000000:1389 short\n";

static const char *kUdp6Table =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
    "  40: 00000000000000000000000000000000:1389 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 46000 2 0000000000000000 0\n";

void TstPortOwners::udpTableInodes_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("port");
    QTest::addColumn<QList<quint64>>("inodes");
    QTest::newRow("udp-each-once-zero-inode-and-short-rows-skipped")
        << QByteArray(kUdpTable) << 5001 << QList<quint64>{44001, 44002};
    QTest::newRow("udp-other-port") << QByteArray(kUdpTable) << 50026 << QList<quint64>{45000};
    QTest::newRow("udp6") << QByteArray(kUdp6Table) << 5001 << QList<quint64>{46000};
    // The first 100 bytes lie inside the header line, so no data row remains.
    QTest::newRow("header-only") << QByteArray(kUdpTable).left(100) << 5001 << QList<quint64>{};
    // Here 0044 is port 68. The inode, 77, is the tenth field and is read without a trailing
    // newline.
    QTest::newRow("no-trailing-newline") << QByteArray("0: 00000000:0044 0:0 07 0 0 0 0 0 77") << 68 << QList<quint64>{77};
    // A port field too long for 16 bits must not match 5001, even though it ends in 1389.
    QTest::newRow("overlong-hex-port") << QByteArray("0: 00000000:10000000000000001389 0:0 07 0 0 0 0 0 77") << 5001
                                       << QList<quint64>{};
}

void TstPortOwners::udpTableInodes()
{
    QFETCH(QByteArray, table);
    QFETCH(int, port);
    QFETCH(QList<quint64>, inodes);
    QCOMPARE(ProcNetTables::parseUdpSocketInodes(table, quint16(port)), inodes);
}

void TstPortOwners::socketLinkAndStat()
{
    // Only the exact socket:[digits] form gives an inode. Another link kind, a non-digit, an empty
    // bracket or an unclosed bracket all give 0.
    QCOMPARE(ProcNetTables::parseSocketLinkInode("socket:[12345]"), quint64(12345));
    QCOMPARE(ProcNetTables::parseSocketLinkInode("pipe:[12345]"), quint64(0));
    QCOMPARE(ProcNetTables::parseSocketLinkInode("socket:[12a]"), quint64(0));
    QCOMPARE(ProcNetTables::parseSocketLinkInode("socket:[]"), quint64(0));
    QCOMPARE(ProcNetTables::parseSocketLinkInode("socket:["), quint64(0));

    // A command name may hold blanks and parentheses.
    const auto s = ProcNetTables::parseStat("4242 (a) b (c) S 17 4242 4242 0 -1");
    // The command ends at the last closing parenthesis, so a) b (c is skipped whole and S and 17
    // are read as the state and the parent.
    QVERIFY(s.valid);
    QCOMPARE(s.state, 'S');
    QCOMPARE(s.ppid, qint64(17));
    // A missing closing parenthesis, a state longer than one character, a missing parent field or
    // empty input all make the result invalid.
    QVERIFY(!ProcNetTables::parseStat("4242 (x").valid);
    QVERIFY(!ProcNetTables::parseStat("4242 (x) ZZ 1").valid);
    QVERIFY(!ProcNetTables::parseStat("4242 (x) S").valid);
    QVERIFY(!ProcNetTables::parseStat("").valid);

    // The trailing newline is dropped, and the name is capped at 64 characters.
    QCOMPARE(ProcNetTables::parseComm("orlim-udpholde\n"), QStringLiteral("orlim-udpholde"));
    QCOMPARE(ProcNetTables::parseComm(QByteArray(500, 'x')).size(), 64);
}

// A process counts as gone when its stat file cannot be opened, or when its state is Z. A zombie
// keeps its /proc entry until its parent reaps it.
static bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    return ProcNetTables::parseStat(stat.readAll()).state == 'Z';
}

QString TstPortOwners::holderPath() const
{
    return qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/orlim-udpholder");
}

// The holder started with --child must print two lines. The port is read after the first five
// characters of line one, and the child PID after the first six of line two. QTRY keeps appending
// output until the child line appears, for up to five seconds.
void TstPortOwners::realOwnerFoundAndKilledWithChild()
{
#ifndef Q_OS_LINUX
    QSKIP("the kernel-table form runs on Linux");
#endif
    QVERIFY2(QFile::exists(holderPath()), qPrintable(holderPath()));
    QProcess holder;
    holder.start(holderPath(), {QStringLiteral("--child")});
    QVERIFY(holder.waitForStarted(5000));
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += holder.readAllStandardOutput()).contains("child "), 5000);
    const QList<QByteArray> lines = out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const quint16 port = quint16(lines[0].mid(5).toUInt());
    const qint64 childPid = lines[1].mid(6).toLongLong();
    QVERIFY(port > 0);
    QVERIFY(childPid > 0);

    LinuxPortOwners lookup;
    const QList<PortOwner> owners = lookup.udpPortOwners(port);
    QCOMPARE(owners.size(), 1);
    // Only the holder's PID is expected as the owner, not the child's.
    QCOMPARE(owners.first().pid, holder.processId());
    // comm holds at most 15 characters of the image name.
    QCOMPARE(owners.first().name, QStringLiteral("orlim-udpholder").left(15));

    // The holder must end by a signal, which QProcess reports as CrashExit, and its child must end
    // too.
    QVERIFY(lookup.killProcessTree(holder.processId()));
    QVERIFY(holder.waitForFinished(3000));
    QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
    // The child was ended too.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(childPid), 3000);

    // The port is free again.
    QUdpSocket again;
    // DontShareAddress makes the bind fail while any socket still holds the port, so success shows
    // the port was released. Afterwards this test process is the only owner.
    QVERIFY(again.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));
    QVERIFY(lookup.udpPortOwners(port).size() == 1); // ourselves now
}

// Zero, a negative value, this process's own PID and a PID far beyond any real one must each be
// refused with false.
void TstPortOwners::killRefusesBadIds()
{
    LinuxPortOwners lookup;
    QVERIFY(!lookup.killProcessTree(0));
    QVERIFY(!lookup.killProcessTree(-5));
    QVERIFY(!lookup.killProcessTree(QCoreApplication::applicationPid()));
    QVERIFY(!lookup.killProcessTree(std::numeric_limits<qint64>::max()));
}

void TstPortOwners::killSparesThisProcessInTheTree()
{
#ifndef Q_OS_LINUX
    QSKIP("the kernel-table form runs on Linux");
#endif
    // An owner that is this process's parent: its tree, read from a process table made up for
    // the test, holds this process, which must survive the end of its parent.
    QProcess owner;
    owner.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(owner.waitForStarted(5000));
    const qint64 ownerPid = owner.processId();
    const qint64 self = QCoreApplication::applicationPid();
    QTemporaryDir proc;
    QVERIFY(proc.isValid());
    // Writes <folder>/<pid>/stat, made of the PID and rest, in the /proc layout. It returns false
    // if creating the folder, opening the file or writing fails.
    const auto writeStat = [&](qint64 pid, const QByteArray &rest) {
        const QString dir = proc.path() + QLatin1Char('/') + QString::number(pid);
        QFile f(dir + QStringLiteral("/stat"));
        return QDir().mkpath(dir) && f.open(QIODevice::WriteOnly)
            && f.write(QByteArray::number(pid) + rest) > 0;
    };
    QVERIFY(writeStat(ownerPid, " (sleep) Z 1 1 1 0 -1")); // reads as gone once signalled
    // This entry gives ownerPid as this process's parent, but only in the made-up table.
    QVERIFY(writeStat(self, " (tst_portowners) S " + QByteArray::number(ownerPid) + " 1 1 0 -1"));

    // Process stats are read from the temporary folder here. The real sleep process still receives
    // the signal, and this test process must survive it to reach the checks below.
    LinuxPortOwners lookup(proc.path());
    QVERIFY(lookup.killProcessTree(ownerPid));
    QVERIFY(owner.waitForFinished(3000));
    QCOMPARE(owner.exitStatus(), QProcess::CrashExit);
}

// Binding port 0 lets the system choose a free port. While the probe is open, this process is its
// only owner. After close, no owner is found.
void TstPortOwners::noOwnerForFreePort()
{
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::AnyIPv4, 0));
    const quint16 port = probe.localPort();
    LinuxPortOwners lookup;
    const auto owners = lookup.udpPortOwners(port);
    QCOMPARE(owners.size(), 1);
    QCOMPARE(owners.first().pid, QCoreApplication::applicationPid());
    probe.close();
    QVERIFY(lookup.udpPortOwners(port).isEmpty());
}

QTEST_GUILESS_MAIN(TstPortOwners)
#include "tst_portowners.moc"
