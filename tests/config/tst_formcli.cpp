// orlimctl form as a child process: the printed value, the PNG and the exit statuses.
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestFormCli : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void printsValue_data();
    void printsValue();
    void rendersPng();
    void badInput_data();
    void badInput();

private:
    QString write(const QString &name, const QByteArray &content);
    // Returns the exit code, or -1 on a timeout or crash, so a crash can never match an expected
    // status of 0, 1 or 2.
    int run(const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr);
    // Shared by all test functions; the files written by badInput_data stay in it for badInput.
    QTemporaryDir m_dir;
};

// Files are named by the caller, so a later row reusing a name overwrites the earlier file.
QString TestFormCli::write(const QString &name, const QByteArray &content)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    f.write(content);
    return path;
}

int TestFormCli::run(const QStringList &args, QByteArray *out, QByteArray *err)
{
    QProcess p;
    // No display and no platform chosen: the tool must draw offscreen by itself.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("ORLIM_BINARY_DIR") + "/bin/orlimctl", QStringList{"form"} + args);
    // After 60 seconds the run counts as failed and its output is not read.
    if (!p.waitForFinished(60000))
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void TestFormCli::printsValue_data()
{
    QTest::addColumn<QByteArray>("schema");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray cam = R"({"properties": {"gain": {"type": "number", "default": 1.5}, "mode": {"enum": ["a", "b"]}}})";
    // With no --value, each property takes its default or the first enum choice, printed as
    // compact JSON.
    QTest::newRow("defaults") << cam << QByteArray() << QByteArray(R"({"gain":1.5,"mode":"a"})");
    // A loaded value's optional members that it leaves out stay out.
    QTest::newRow("value and extras") << cam << QByteArray(R"({"mode": "b", "x": [1]})")
                                      << QByteArray(R"({"mode":"b","x":[1]})");
    // A loaded member of the wrong type is dropped, and the default takes its place.
    QTest::newRow("what does not fit is left") << cam << QByteArray(R"({"gain": "high"})") << QByteArray(R"({"gain":1.5})");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so matching output shows numbers
    // are copied digit for digit; the date-time string also comes back unchanged, and the keys are
    // printed sorted.
    QTest::newRow("given back as given")
        << QByteArray(R"({"properties": {"n": {"type": "integer"}, "d": {"type": "number"}, "t": {"type": "string", "format": "date-time"}}})")
        << QByteArray(R"({"n": 9007199254740993, "d": 1.25e-05, "t": "2024-03-04T07:08:09.123+02:00"})")
        << QByteArray(R"({"d":1.25e-05,"n":9007199254740993,"t":"2024-03-04T07:08:09.123+02:00"})");
    QTest::newRow("scalar value") << QByteArray(R"({"type": "integer"})") << QByteArray("42") << QByteArray("42");
    QTest::newRow("array root") << QByteArray(R"({"type": "array", "items": {"type": "string"}})") << QByteArray(R"(["x", "y"])")
                                << QByteArray(R"(["x","y"])");
}

void TestFormCli::printsValue()
{
    QFETCH(QByteArray, schema);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    QStringList args{write("schema.json", schema)};
    // isNull, not isEmpty, tells rows without a value file apart.
    if (!value.isNull())
        args << "--value" << write("value.json", value);
    QByteArray out;
    QCOMPARE(run(args, &out), 0);
    // The tool prints one compact line ending in a newline.
    QCOMPARE(out, expected + '\n');
}

void TestFormCli::rendersPng()
{
    QByteArray fields;
    for (int i = 0; i < 40; ++i)
        fields += QStringLiteral("%1\"f%2\": {\"type\": \"string\"}").arg(i ? "," : "").arg(i, 2, 10, QLatin1Char('0')).toUtf8();
    const QString png = m_dir.filePath("form.png");
    QByteArray out;
    QCOMPARE(run({write("tall.json", "{\"properties\": {" + fields + "}}"), "--png", png}, &out), 0);
    // Writing a PNG does not stop the value being printed; the first field is an empty string.
    QVERIFY(out.startsWith("{\"f00\":\"\""));
    const QImage image(png);
    QCOMPARE(image.width(), 800);
    // Forty rows are far taller than a window: the image holds every one of them.
    QVERIFY2(image.height() > 40 * 20, qPrintable(QString::number(image.height())));
}

void TestFormCli::badInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("message");
    // Files are written when the data rows are built, so they already exist when badInput runs.
    const QString good = write("good.json", R"({"type": "object"})");
    QTest::newRow("missing schema") << QStringList{m_dir.filePath("absent.json")} << 1 << QByteArray("cannot read");
    QTest::newRow("schema is an array") << QStringList{write("array.json", "[1]")} << 1 << QByteArray("is not a JSON object");
    QTest::newRow("schema is not JSON") << QStringList{write("broken.json", "{\"a\":")} << 1 << QByteArray("is not a JSON object");
    QTest::newRow("value is not JSON") << QStringList{good, "--value", write("v.json", "{oops")} << 1 << QByteArray("is not JSON");
    QTest::newRow("missing value") << QStringList{good, "--value", m_dir.filePath("nothing.json")} << 1 << QByteArray("cannot read");
    // Status 2 marks bad command-line usage, kept apart from status 1 for unreadable or invalid
    // input files.
    QTest::newRow("no schema") << QStringList{} << 2 << QByteArray("usage");
    QTest::newRow("unknown option") << QStringList{good, "--width", "3"} << 2 << QByteArray("usage");
}

void TestFormCli::badInput()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QByteArray, message);
    QByteArray out;
    QByteArray err;
    QCOMPARE(run(args, &out, &err), status);
    // On failure the tool writes nothing to standard output, only the message to standard error.
    QVERIFY(out.isEmpty());
    QVERIFY2(err.contains(message), err.constData());
}

QTEST_GUILESS_MAIN(TestFormCli)
#include "tst_formcli.moc"
