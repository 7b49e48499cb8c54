/*
 * Unit tests for the text parsers, fed fixed strings with no process or board behind them.
 * TegrastatsParser turns a tegrastats chunk into a MetricSample and into a named row of columns.
 * LogStreamFilter cuts streamed shell output into whole lines and drops prompts, echoed commands
 * and terminal escape sequences. NetworkInfo reads nmcli-style "KEY:value" output and builds the
 * shell command that reads it. Every parser is called as a static function. Only takeLines keeps
 * state between calls, through the pending string the caller passes in each time.
 */
#include "logstreamfilter.h"
#include "networkinfo.h"
#include "tegrastatsparser.h"

#include <QTest>

namespace {
// Shared sample with one of three cores off, several temperature zones and power in "mW now/mW
// average" form. It is used by sample(), timelineRow() and the blank-line case.
const QString orinLine = QStringLiteral(
    "12-12-2026 21:40:01 RAM 2100/7600MB (lfb 2x4MB) SWAP 0/3800MB (cached 0MB) "
    "CPU [12%@1190,8%@1190,off] EMC_FREQ 0% GR3D_FREQ 15% CPU@45.5C soc2@44.1C GPU@44.2C tj@46C "
    "VDD_IN 5123mW/5000mW VDD_CPU_GPU_CV 812mW/790mW VDD_SOC 1500mW/1490mW");
} // namespace

class TestSystemParsers : public QObject
{
    Q_OBJECT
private slots:
    void sample_data();
    void sample();
    void timelineRow();
    void logLines_data();
    void logLines();
    void noiseLines_data();
    void noiseLines();
    void unendingLineIsBounded();
    void networkRead();
};

void TestSystemParsers::sample_data()
{
    QTest::addColumn<QString>("chunk");
    // Nine values per row, in the order sample() gathers the fields. -1 marks a field the parser
    // must leave unset.
    QTest::addColumn<QList<double>>("expected"); // cpu gpu cpuT gpuT ram% used total vddIn vddCv

    // CPU 10 is the mean of the two cores that are on, (12+8)/2, and the off core does not count.
    // RAM% is 2100/7600*100 = 27.63, and VDD_IN 5123 mW becomes 5.123 W.
    QTest::newRow("Orin line, one core off")
        << orinLine << QList<double>{10, 15, 45.5, 44.2, 27.63, 2100, 7600, 5.123, 0.812};
    // Only the last non-empty line is read. Cores 20 and 40 average to 30 and RAM 3/4 gives 75%,
    // while the first line's 50% is ignored. There is no GR3D_FREQ, temperature or power, so those
    // stay -1.
    QTest::newRow("last non-empty line of a chunk")
        << QStringLiteral("RAM 1/2MB CPU [50%]\r\nRAM 3/4MB CPU [20%@100,40%@100]\r\n")
        << QList<double>{30, -1, -1, -1, 75, 3, 4, -1, -1};
    // A total of 0 MB leaves RAM% at -1 instead of dividing by zero, while used and total are
    // still reported. With both cores off the CPU load is -1. The lower-case cpu@ and gpu@ zones
    // still give temperatures.
    QTest::newRow("lower-case zones, older monitor")
        << QStringLiteral("RAM 500/0MB CPU [off,off] GR3D_FREQ 0%@[305] cpu@40C gpu@39.5C")
        << QList<double>{-1, 0, 40, 39.5, -1, 500, 0, -1, -1};
    // Bare numbers are still read as milliwatts, so 4596 gives 4.596 W and 1234 gives 1.234 W. RAM
    // 2133/3964 gives 53.81%.
    QTest::newRow("older power form, milliwatts without the unit")
        << QStringLiteral("RAM 2133/3964MB (lfb 4x4MB) CPU [20%@102,off] GR3D_FREQ 0%@76 CPU@31C GPU@30.5C "
                          "VDD_IN 4596/4596 VDD_CPU_GPU_CV 1234/1200")
        << QList<double>{20, 0, 31, 30.5, 53.81, 2133, 3964, 4.596, 1.234};
    // A malformed value such as "45.96.1", or a slash with nothing after it, gives no power
    // reading.
    QTest::newRow("half a unit is no power reading")
        << QStringLiteral("VDD_IN 4596/45.96.1 VDD_CPU_GPU_CV 12mW/")
        << QList<double>{-1, -1, -1, -1, -1, -1, -1, -1, -1};
    // A line of spaces counts as the last line and yields nothing, even though a full line comes
    // before it. The empty rest after a final newline, as in the second row, is skipped instead.
    QTest::newRow("blank last line gives nothing")
        << (orinLine + QStringLiteral("\n   \n")) << QList<double>(9, -1);
    QTest::newRow("prompt line gives nothing") << QStringLiteral("user@board:~$ ") << QList<double>(9, -1);
    QTest::newRow("empty chunk") << QString() << QList<double>(9, -1);
}

void TestSystemParsers::sample()
{
    QFETCH(QString, chunk);
    QFETCH(QList<double>, expected);
    const MetricSample s = TegrastatsParser::parseTegrastatsSample(chunk);
    const QList<double> got{s.cpuLoad, s.gpuLoad, s.cpuTemp, s.gpuTemp, s.ramUsage,
                            s.ramUsedMb, s.ramTotalMb, s.vddIn, s.vddCpuGpuCv};
    // The 0.005 tolerance lets rounded percentages like 27.63 match, and the failure message names
    // the field index.
    for (int i = 0; i < got.size(); ++i)
        QVERIFY2(qAbs(got.at(i) - expected.at(i)) < 0.005,
                 qPrintable(QStringLiteral("field %1: %2 != %3").arg(i).arg(got.at(i)).arg(expected.at(i))));
}

void TestSystemParsers::timelineRow()
{
    // Row is a list of (name, value) pairs, in the order the columns are produced.
    const TegrastatsParser::Row row = TegrastatsParser::parseTimelineRow(orinLine);
    QStringList names;
    for (const auto &c : row)
        names.append(c.first);
    // Every core gets its own column, even one that is off.
    QCOMPARE(names, QStringList({"Timestamp", "RAM", "RAM lfb", "SWAP", "SWAP cached", "CPU avg", "CPU1", "CPU2",
                                 "CPU3", "EMC_FREQ", "GR3D_FREQ", "GPU load", "CPU temp", "GPU temp",
                                 "soc2 temp", "tj temp", "VDD_IN", "VDD_CPU_GPU_CV", "VDD_SOC"}));
    // Returns the first column with that name, or "<missing>", so an absent column fails the
    // compare with a readable value.
    auto value = [&row](const char *name) {
        for (const auto &c : row)
            if (c.first == QLatin1String(name))
                return c.second;
        return QStringLiteral("<missing>");
    };
    QCOMPARE(value("Timestamp"), QStringLiteral("12-12-2026 21:40:01"));
    QCOMPARE(value("RAM"), QStringLiteral("2100/7600MB"));
    QCOMPARE(value("RAM lfb"), QStringLiteral("2x4MB"));
    QCOMPARE(value("SWAP cached"), QStringLiteral("0MB"));
    // The average is formatted with two decimals, (12+8)/2 = "10.00".
    QCOMPARE(value("CPU avg"), QStringLiteral("10.00"));
    QCOMPARE(value("CPU3"), QStringLiteral("off"));
    QCOMPARE(value("GPU load"), QStringLiteral("15"));
    QCOMPARE(value("tj temp"), QStringLiteral("46"));
    // Power values are kept as raw text, units included.
    QCOMPARE(value("VDD_IN"), QStringLiteral("5123mW/5000mW"));
    // One value per core, with -1 for a core that is off.
    QCOMPARE(TegrastatsParser::cpuCores(orinLine), QList<double>({12, 8, -1}));

    // Only RAM, VDD_IN and VDD_SYS_GPU are present, so three columns are expected. The bare power
    // text is kept as it is.
    const auto older = TegrastatsParser::parseTimelineRow(QStringLiteral("RAM 1/2MB VDD_IN 4596/4596 VDD_SYS_GPU 12/11"));
    QCOMPARE(older.size(), 3);
    QCOMPARE(older.at(1), qMakePair(QStringLiteral("VDD_IN"), QStringLiteral("4596/4596")));

    // Without the optional parts the plain forms are read.
    const auto bare = TegrastatsParser::parseTimelineRow(QStringLiteral("RAM 1/2MB SWAP 0/0MB"));
    QCOMPARE(bare.size(), 2);
    QCOMPARE(bare.at(1), qMakePair(QStringLiteral("SWAP"), QStringLiteral("0/0MB")));
}

void TestSystemParsers::logLines_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("pending");

    const QString cmd = QStringLiteral("journalctl -u zenith-startup.service -f");
    // Only completed lines are returned. The unfinished tail "Dec 12 rea" stays in the pending
    // string for the next chunk.
    QTest::newRow("a line cut in two shows once complete")
        << QStringList{"Dec 12 boot", "ing zenith\r\nDec 12 rea"} << QStringList{"Dec 12 booting zenith"}
        << QStringLiteral("Dec 12 rea");
    QTest::newRow("colours removed")
        << QStringList{"\x1b[0;1;31mfailed\x1b[0m unit\r\n"} << QStringList{"failed unit"} << QString();
    // Both the escape sequence and the CR/LF pair are split across chunks. The partial sequence
    // has to be held until it completes, or its leftover text would leak into a line.
    QTest::newRow("escape sequence cut between chunks")
        << QStringList{"\x1b[0;1;3", "1mred\x1b", "[0m\r", "\nnext\n"} << QStringList{"red", "next"} << QString();
    // The window-title sequence ended by BEL and the ?2004h mode switch are removed along with
    // colours.
    QTest::newRow("window title and bracketed paste removed")
        << QStringList{"\x1b]0;orlimuser@board: ~\x07\x1b[?2004hline\n"} << QStringList{"line"} << QString();
    // The empty line from the final "\r\n\r\n" is kept, because an empty line is not noise, as
    // noiseLines() also checks.
    QTest::newRow("echo, prompt and sudo noise dropped")
        << QStringList{"orlimuser@board:~$ " + cmd + "\r\n", "sudo: a password is required\r\n",
                       "Sorry, try again.\r\nCannot open display \"default display\"\r\nreal line\r\n\r\n"}
        << QStringList{"real line", ""} << QString();
}

void TestSystemParsers::logLines()
{
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, lines);
    QFETCH(QString, pending);
    const QString cmd = QStringLiteral("journalctl -u zenith-startup.service -f");
    // The pending string starts empty and is passed to every call, so partial lines carry over
    // from chunk to chunk.
    QString held;
    QStringList got;
    for (const QString &chunk : chunks)
        got += LogStreamFilter::takeLines(held, chunk, cmd);
    QCOMPARE(got, lines);
    QCOMPARE(held, pending);
}

void TestSystemParsers::noiseLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("noise");
    QTest::newRow("empty passes") << QString() << false;
    QTest::newRow("echo of the command") << QStringLiteral("$ tegrastats --interval 200") << true;
    QTest::newRow("prompt") << QStringLiteral("orlimuser@board:~/Documents$ ") << true;
    QTest::newRow("root prompt") << QStringLiteral("root@board:/# ") << true;
    QTest::newRow("ordinary log line") << QStringLiteral("Dec 12 21:40:01 board zenith[812]: ready") << false;
    // A colon alone does not make a prompt.
    QTest::newRow("address with a colon is not a prompt") << QStringLiteral("listening on 10.0.0.2:3000") << false;
}

void TestSystemParsers::noiseLines()
{
    QFETCH(QString, line);
    QFETCH(bool, noise);
    // The command is given without "$ ", yet its "$ "-prefixed echo still counts as noise.
    QCOMPARE(LogStreamFilter::isNoiseLine(QStringLiteral("tegrastats --interval 200"), line), noise);
}

void TestSystemParsers::unendingLineIsBounded()
{
    QString pending;
    const QString piece(1000, QLatin1Char('x'));
    int shown = 0;
    // 200 chunks of 1000 characters with no newline anywhere.
    for (int i = 0; i < 200; ++i)
        shown += int(LogStreamFilter::takeLines(pending, piece, QStringLiteral("cmd")).size());
    // The pending text must stay within maxPending, and the overlong text must still come out as
    // at least two lines.
    QVERIFY(pending.size() <= LogStreamFilter::maxPending);
    QVERIFY(shown >= 2);
}

void TestSystemParsers::networkRead()
{
    // "--" values count as empty, so the first address is skipped and the second one is taken. The
    // gateway stays empty. DNS entries are collected in index order, and IP4.DNSSEC is not taken
    // as a DNS server.
    const NetworkInfo nm = NetworkInfo::parse(QStringLiteral(
        "GENERAL.DEVICE:eth0\nGENERAL.CONNECTION:Wired connection 1\nIP4.ADDRESS[1]:--\nIP4.ADDRESS[2]:10.0.0.2/8\n"
        "IP4.GATEWAY:--\nIP4.DNS[1]:8.8.8.8\nIP4.DNS[2]:1.1.1.1\nIP4.DNSSEC:x\n"));
    QCOMPARE(nm.device, QStringLiteral("eth0"));
    QCOMPARE(nm.connection, QStringLiteral("Wired connection 1"));
    QCOMPARE(nm.address, QStringLiteral("10.0.0.2/8"));
    QCOMPARE(nm.gateway, QString());
    QCOMPARE(nm.dns, QStringList({"8.8.8.8", "1.1.1.1"}));

    // The fallback prints the DNS servers joined by commas on one line.
    const NetworkInfo own = NetworkInfo::parse(QStringLiteral("IP4.DNS[1]:9.9.9.9,149.112.112.112\n"));
    QCOMPARE(own.dns, QStringList({"9.9.9.9", "149.112.112.112"}));

    // The read command names the device quoted and leaves nothing behind in the shell.
    const QString cmd = NetworkInfo::readCommand(QStringLiteral("eth0; reboot"));
    // The device name sits inside single quotes, so "; reboot" is part of the value and not a
    // second shell command.
    QVERIFY(cmd.startsWith(QLatin1String("( dev='eth0; reboot';")));
    QVERIFY(cmd.endsWith(QLatin1Char(')')));
}

// No QApplication is created, since the parsers need neither widgets nor an event loop.
QTEST_APPLESS_MAIN(TestSystemParsers)
#include "tst_systemparsers.moc"
