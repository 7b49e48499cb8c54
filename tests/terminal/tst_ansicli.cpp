/*
 * Runs the orlimctl binary's "ansi render" subcommand as a child process once per data row. Each
 * run feeds the row's bytes on standard input, then compares the exit code and standard output
 * with the row. initTestCase must run first, because it builds m_program from ORLIM_BINARY_DIR and
 * render() starts that path. Rows that expect exit code 2 must also show the usage text on
 * standard error.
 */
#include <QProcess>
#include <QTest>

class TestAnsiCli : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void render_data();
    void render();

private:
    QString m_program;
};

void TestAnsiCli::initTestCase()
{
    m_program = qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/orlimctl");
    // The failure message carries the resolved path, so a wrong or unset directory shows up
    // directly in the report.
    QVERIFY2(QFile::exists(m_program), qPrintable(m_program));
}

void TestAnsiCli::render_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");

    const QStringList text{QStringLiteral("ansi"), QStringLiteral("render")};
    const QStringList runs = text + QStringList{QStringLiteral("--format"), QStringLiteral("runs")};

    // The title string and the cursor-hiding sequence leave no text, and the blanks before CRLF
    // are dropped. On the second line, "abc" then CR puts the cursor back at column 0, so X
    // overwrites a. One step right skips b, and y overwrites c, giving "Xby".
    QTest::newRow("text: sequences acted on, trailing blanks removed")
        << text << QByteArray("\x1b]0;title\x07\x1b[31mred\x1b[0m  \r\nabc\rX\x1b[?25l\x1b[1Cy\x1b[K\n")
        << 0 << QByteArray("red\nXby\n");
    // The input ends with "b" and no newline, yet the output still ends that line with "\n".
    QTest::newRow("text: explicit format, last line without newline")
        << (text + QStringList{QStringLiteral("--format"), QStringLiteral("text")}) << QByteArray("a\n\nb")
        << 0 << QByteArray("a\n\nb\n");
    QTest::newRow("text: empty input") << text << QByteArray() << 0 << QByteArray();
    // Each input line becomes one JSON array of runs, and the empty line gives "[]". The
    // background set before "c" is never reset, so it still applies to the character on the third
    // line.
    QTest::newRow("runs: colours and defaults")
        << runs << QByteArray("\x1b[1;31mA\x1b[0mb\x1b[48;5;244mc\n\n\xc3\xa9")
        << 0
        << QByteArray("[{\"bg\":null,\"bold\":true,\"fg\":\"#d98484\",\"text\":\"A\"},"
                      "{\"bg\":null,\"bold\":false,\"fg\":null,\"text\":\"b\"},"
                      "{\"bg\":\"#808080\",\"bold\":false,\"fg\":null,\"text\":\"c\"}]\n"
                      "[]\n"
                      "[{\"bg\":\"#808080\",\"bold\":false,\"fg\":null,\"text\":\"\xc3\xa9\"}]\n");
    QTest::newRow("usage: no subcommand") << QStringList{QStringLiteral("ansi")} << QByteArray() << 2 << QByteArray();
    QTest::newRow("usage: unknown format")
        << (text + QStringList{QStringLiteral("--format"), QStringLiteral("html")}) << QByteArray() << 2 << QByteArray();
    QTest::newRow("usage: format without value")
        << (text + QStringList{QStringLiteral("--format")}) << QByteArray() << 2 << QByteArray();
}

void TestAnsiCli::render()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QProcess p;
    p.start(m_program, args);
    QVERIFY(p.waitForStarted(10000));
    p.write(input);
    // Closing the write channel gives the program end of input. Without it, a renderer reading
    // until EOF would never exit, and waitForFinished would time out.
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    QCOMPARE(p.readAllStandardOutput(), out);
    // Usage failures leave standard output empty, as the comparison above already checks. The
    // message is looked for only on standard error.
    if (exitCode == 2)
        QVERIFY(p.readAllStandardError().contains("usage: orlimctl ansi render"));
}

QTEST_GUILESS_MAIN(TestAnsiCli)
#include "tst_ansicli.moc"
