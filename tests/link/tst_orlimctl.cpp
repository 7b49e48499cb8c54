/*
 * Runs the orlimctl command-line tool as a child process and checks its exit code and exact
 * standard output for the frame and protocol subcommands. Each table row gives the arguments, the
 * bytes written to standard input, the expected exit code and the output; run() starts the
 * program, writes the input, closes the input and collects both streams. The rows expect 0 on
 * success, 1 for bad data or unreadable files and 2 for wrong usage, and every failing run must
 * print something on standard error. The description files are passed as Qt resource paths, so
 * those rows pass only if the tool can read them.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace {
// Protocol description files are given by Qt resource path and passed unchanged on the command
// line.
const QString zephra = QStringLiteral(":/protocols/Ressources/protocols/ZephraXL8V2.json");
const QString corebay = QStringLiteral(":/protocols/Ressources/protocols/CorebayV2.json");

// The result of one run. exitCode stays -1 when the program does not start within 5 s, does not
// finish within 20 s or crashes, so such a run fails every row, since every row expects 0, 1 or 2.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
} // namespace

class TestOrlimCtl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void dumpIsTheExportJson();

private:
    Run run(const QStringList &args, const QByteArray &input = QByteArray());
    QString m_program;
};

void TestOrlimCtl::initTestCase()
{
    // ORLIM_BINARY_DIR names the build directory. If it is unset the path becomes "/bin/orlimctl",
    // and the existence check then fails with that path printed.
    m_program = qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/orlimctl");
    QVERIFY2(QFile::exists(m_program), qPrintable(m_program));
}

Run TestOrlimCtl::run(const QStringList &args, const QByteArray &input)
{
    QProcess p;
    // Arguments go straight to the program as a list, with no shell, so a row's strings reach it
    // unchanged.
    p.start(m_program, args);
    Run r;
    if (!p.waitForStarted(5000))
        return r;
    p.write(input);
    // Closing the input is what lets a decoding command see the end of its data; without it the
    // run would wait until the 20 s timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(20000))
        return r;
    // A crash counts as -1 rather than as whatever exit code Qt reports for it.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

void TestOrlimCtl::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");

    // The same nine bytes as the output expected from "frame encode 03004080"; fromHex skips the
    // space.
    const QByteArray probe = QByteArray::fromHex("aa05000300408099 44");
    QTest::newRow("frame encode")
        << QStringList{"frame", "encode", "03004080"} << QByteArray() << 0 << QByteArray("aa0500030040809944\n");
    // Upper-case hex input is accepted, and the output is longer than a plain encoding of two
    // bytes would be, which is the stuffing the row name refers to.
    QTest::newRow("frame encode stuffs") << QStringList{"frame", "encode", "AA5A"} << QByteArray() << 0
                                         << QByteArray("aa03005a005a5ad692\n");
    QTest::newRow("frame encode bad hex") << QStringList{"frame", "encode", "0g"} << QByteArray() << 1 << QByteArray();
    QTest::newRow("frame encode odd digits") << QStringList{"frame", "encode", "123"} << QByteArray() << 1 << QByteArray();
    // 510 hex digits make 255 bytes, which is refused with exit code 1.
    QTest::newRow("frame encode too long")
        << QStringList{"frame", "encode", QString(510, QLatin1Char('0'))} << QByteArray() << 1 << QByteArray();
    // A missing argument is a usage error, code 2, whereas unreadable data is code 1.
    QTest::newRow("frame encode without data") << QStringList{"frame", "encode"} << QByteArray() << 2 << QByteArray();
    // Raw bytes on standard input: the two leading garbage bytes give no line, each probe gives
    // its own message line, and the last frame gives "message" with nothing after it.
    QTest::newRow("frame decode raw, garbage, two frames, empty payload")
        << QStringList{"frame", "decode"} << QByteArray::fromHex("0102") + probe + probe + QByteArray::fromHex("aa000000")
        << 0 << QByteArray("message 0003004080\nmessage 0003004080\nmessage\n");
    // With --hex, spaces and newlines between digits are ignored. A bad frame prints an "error"
    // line on standard output and decoding continues with the next frame.
    QTest::newRow("frame decode hex with errors")
        << QStringList{"frame", "decode", "--hex"}
        << QByteArray("aa 05 00 5a 07\n aa 05 00 03 00 40 80 99 45\naa0500030040809944\n") << 0
        << QByteArray("error Séquence de stuffing invalide : 0x5A 0x07\nerror CRC invalide : 17817 / calculé 17561\n"
                      "message 0003004080\n");
    // The invalid "zz" ends the run with code 1, yet the frame decoded before it has already been
    // printed.
    QTest::newRow("frame decode bad hex keeps earlier output")
        << QStringList{"frame", "decode", "--hex"} << QByteArray("aa0500030040809944 zz") << 1
        << QByteArray("message 0003004080\n");
    QTest::newRow("frame decode unknown option") << QStringList{"frame", "decode", "--raw"} << QByteArray() << 2
                                                 << QByteArray();
    QTest::newRow("frame without subcommand") << QStringList{"frame"} << QByteArray() << 2 << QByteArray();

    // Each decoded bloc becomes one JSON line with class, id, device, category and values; a bit
    // field appears both whole and as dotted sub-names.
    QTest::newRow("protocol decode identification")
        << QStringList{"protocol", "decode", corebay, "--payload", "00100080 40e20100 03020102 0101080f 0001"}
        << QByteArray() << 0
        << QByteArray("{\"class\":0,\"id\":128,\"device\":\"controlUnit\",\"category\":\"IDENT\",\"values\":{"
                      "\"serialNumber\":123456,\"hwRevision\":3,\"fwMajor\":2,\"fwMinor\":1,\"fwBuild\":258,"
                      "\"productCode\":2049,\"capabilities\":15,\"capabilities.serialLink\":true,"
                      "\"capabilities.udpLink\":true,\"capabilities.camera\":true,\"capabilities.tracker\":true,"
                      "\"capabilities.reserved\":0,\"gimbalCount\":1}}\n");
    // Two blocs in one payload give two lines, in payload order.
    QTest::newRow("protocol decode two blocs, string and dynamic array")
        << QStringList{"protocol", "decode", zephra, "--payload", "00 05 01 12 02 58 4c 05 01 13 07 00 aa"}
        << QByteArray() << 0
        << QByteArray("{\"class\":1,\"id\":18,\"device\":\"gimbal\",\"category\":\"INFO\",\"values\":{\"hwRevision\":2,"
                      "\"model\":\"XL\"}}\n"
                      "{\"class\":1,\"id\":19,\"device\":\"gimbal\",\"category\":\"LOG\",\"values\":{\"sequence\":7,"
                      "\"data\":\"aa\"}}\n");
    // A payload whose first byte is not 0 is skipped without any output and still exits 0.
    QTest::newRow("protocol decode ignores a LEAD other than 0")
        << QStringList{"protocol", "decode", zephra, "--payload", "01 05 01 12 02 58 4c"} << QByteArray() << 0
        << QByteArray();
    // After the first bloc, the bloc with L = 1 ends the walk, so only one line is printed.
    QTest::newRow("protocol decode stops at a bloc with L = 1")
        << QStringList{"protocol", "decode", zephra, "--payload", "00 03 01 12 02 01 01 13 07"} << QByteArray() << 0
        << QByteArray("{\"class\":1,\"id\":18,\"device\":\"gimbal\",\"category\":\"INFO\",\"values\":{\"hwRevision\":2,"
                      "\"model\":\"\"}}\n"); // the bloc ends where the string starts: empty
    QTest::newRow("protocol decode bad hex")
        << QStringList{"protocol", "decode", zephra, "--payload", "0x12"} << QByteArray() << 1 << QByteArray();
    QTest::newRow("protocol decode missing file")
        << QStringList{"protocol", "decode", "/nonexistent.json", "--payload", "00"} << QByteArray() << 1 << QByteArray();
    QTest::newRow("protocol decode without payload") << QStringList{"protocol", "decode", zephra} << QByteArray() << 2
                                                     << QByteArray();
    // REQID=80 is taken as hex text; the output is the bloc alone, without frame bytes.
    QTest::newRow("protocol encode request")
        << QStringList{"protocol", "encode", corebay, "--device", "controlUnit", "--category", "REQCMD", "--set",
                       "REQID=80"}
        << QByteArray() << 0 << QByteArray("03004080\n");
    // The category is matched whatever its case ("setmode" here, "SETMODE" below), and a single
    // bit may be set by the word "on".
    QTest::newRow("protocol encode with bits and range")
        << QStringList{"protocol", "encode", zephra, "--device", "gimbal", "--category", "setmode", "--set", "mode=2",
                       "--set", "options.motorsOn=on", "--set", "options.speedProfile=5"}
        << QByteArray() << 0 << QByteArray("0401010229\n");
    // Each value is divided by its item's scaling before encoding, so the decimal roll of 1.5 is
    // accepted.
    QTest::newRow("protocol encode scaled")
        << QStringList{"protocol", "encode", zephra, "--device", "gimbal", "--category", "SETPOSITION", "--set",
                       "tilt=-90", "--set", "roll=1.5"}
        << QByteArray() << 0 << QByteArray("0c01020000000070a0feff9600\n");
    QTest::newRow("protocol encode unknown bloc")
        << QStringList{"protocol", "encode", zephra, "--device", "gimbal", "--category", "NOPE"} << QByteArray() << 1
        << QByteArray();
    QTest::newRow("protocol encode unknown property")
        << QStringList{"protocol", "encode", zephra, "--device", "gimbal", "--category", "SETMODE", "--set", "x=1"}
        << QByteArray() << 1 << QByteArray();
    // A value the item cannot hold is refused, never encoded as another one.
    for (const char *value : {"abc", "70000", "-1", "2.5"}) {
        // The four values are not a number, too large, negative and a fraction; each must end with
        // code 1 and no output.
        QTest::addRow("protocol encode refuses mode=%s", value)
            << QStringList{"protocol", "encode", zephra, "--device", "gimbal", "--category", "SETMODE", "--set",
                           QStringLiteral("mode=%1").arg(QLatin1String(value))}
            << QByteArray() << 1 << QByteArray();
    }
    // 99 needs more bits than the speedProfile range holds.
    QTest::newRow("protocol encode refuses a range beyond its bits")
        << QStringList{"protocol", "encode", zephra, "--device", "gimbal", "--category", "SETMODE", "--set",
                       "options.speedProfile=99"}
        << QByteArray() << 1 << QByteArray();
    QTest::newRow("protocol encode without category")
        << QStringList{"protocol", "encode", zephra, "--device", "gimbal"} << QByteArray() << 2 << QByteArray();
    QTest::newRow("protocol dump missing file") << QStringList{"protocol", "dump", "/nonexistent.json"} << QByteArray()
                                                << 1 << QByteArray();
    QTest::newRow("protocol without subcommand") << QStringList{"protocol", "frob"} << QByteArray() << 2 << QByteArray();
}

void TestOrlimCtl::commands()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    const Run r = run(args, input);
    // Outputs are compared as text so that a failure shows readable lines; standard error is
    // checked only for failing rows.
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(QString::fromUtf8(r.out), QString::fromUtf8(out));
    if (exitCode != 0) {
        // One clear line on standard error.
        QVERIFY2(!r.err.trimmed().isEmpty(), r.err.constData());
    }
}

void TestOrlimCtl::dumpIsTheExportJson()
{
    // Dumping two files merges them, so the classes of both appear as device_0 to device_2.
    const Run r = run({"protocol", "dump", corebay, zephra});
    QCOMPARE(r.exitCode, 0);
    QJsonParseError e;
    // A failed parse yields an empty object, so the parse error is checked separately rather than
    // relying on the key comparison.
    const QJsonObject root = QJsonDocument::fromJson(r.out, &e).object();
    QCOMPARE(e.error, QJsonParseError::NoError);
    QCOMPARE(root.keys(), (QStringList{"device_0", "device_1", "device_2"}));
    QCOMPARE(root["device_0"]["IDENT"]["id"].toInt(), 0x80);
}

QTEST_GUILESS_MAIN(TestOrlimCtl)
#include "tst_orlimctl.moc"
