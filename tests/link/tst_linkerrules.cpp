#include "connectionstring.h"
#include "linkerrules.h"

#include <QTest>

Q_DECLARE_METATYPE(LinkerRules::Family)

class TstLinkerRules : public QObject
{
    Q_OBJECT
private slots:
    void connectionString_data();
    void connectionString();
    void familyDetection_data();
    void familyDetection();
    void probeAnswer_data();
    void probeAnswer();
    void requestMerge_data();
    void requestMerge();
    void framePacking();
    void portInUseTexts();
};

void TstLinkerRules::connectionString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("warned");

    const QStringList none;
    const int udp = ConnectionString::Udp;
    QTest::newRow("udp") << "udp:192.168.1.20:5001" << none << udp << "192.168.1.20" << 5001 << false;
    QTest::newRow("upper-case-keyword-non-numeric-port-gives-5001")
        << " UDP :10.0.0.2:abc" << none << udp << "10.0.0.2" << 5001 << true;
    QTest::newRow("empty-fields-dropped") << "udp::10.0.0.2::6000" << none << udp << "10.0.0.2" << 6000 << false;
    QTest::newRow("port-out-of-range-kept") << "udp:10.0.0.2:70000" << none << udp << "10.0.0.2" << 70000 << false;
    QTest::newRow("too-few-fields") << "udp:10.0.0.2" << none << udp << "" << 0 << false;
    QTest::newRow("unknown-keyword") << "tcp:10.0.0.2:5001" << none << udp << "" << 0 << false;
    QTest::newRow("serial-missing-port-falls-back-to-udp")
        << "serial:ttyNOPE:115200" << QStringList{"ttyUSB0"} << udp << "" << 0 << true;
    QTest::newRow("serial-bad-baud-falls-back-to-udp")
        << "serial:ttyUSB0:fast" << QStringList{"ttyUSB0"} << udp << "" << 0 << true;
    QTest::newRow("serial") << "Serial:ttyUSB0:115200" << QStringList{"ttyUSB0"} << int(ConnectionString::Serial) << ""
                            << 0 << false;
}

void TstLinkerRules::connectionString()
{
    QFETCH(QString, text);
    QFETCH(QStringList, ports);
    QFETCH(int, kind);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(bool, warned);
    const ConnectionString cs = ConnectionString::parse(text, ports);
    QCOMPARE(int(cs.kind), kind);
    QCOMPARE(cs.address, address);
    QCOMPARE(cs.port, port);
    QCOMPARE(!cs.warnings.isEmpty(), warned);
    if (cs.kind == ConnectionString::Serial) {
        QCOMPARE(cs.serialPort, QStringLiteral("ttyUSB0"));
        QCOMPARE(cs.baudRate, 115200);
    }
}

void TstLinkerRules::familyDetection_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<LinkerRules::Family>("family");
    const QByteArray zephra = QByteArray::fromHex("00100080" "40e20100030201020101080f0001");
    QCOMPARE(zephra.size(), 18);
    QTest::newRow("18-bytes-lead-0-id-0x80-is-zephra") << zephra << LinkerRules::Family::Zephra;
    QTest::newRow("17-bytes-is-quarlo") << zephra.left(17) << LinkerRules::Family::Quarlo;
    QTest::newRow("19-bytes-is-quarlo") << zephra + '\0' << LinkerRules::Family::Quarlo;
    QTest::newRow("lead-not-0-is-quarlo") << QByteArray(zephra).replace(0, 1, "\x01") << LinkerRules::Family::Quarlo;
    QTest::newRow("id-not-0x80-is-quarlo") << QByteArray(zephra).replace(3, 1, "\x90") << LinkerRules::Family::Quarlo;
    QTest::newRow("empty-is-quarlo") << QByteArray() << LinkerRules::Family::Quarlo;
}

void TstLinkerRules::familyDetection()
{
    QFETCH(QByteArray, payload);
    QFETCH(LinkerRules::Family, family);
    QCOMPARE(LinkerRules::detectFamily(payload), family);
}

void TstLinkerRules::probeAnswer_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("answer");
    const QByteArray ident = QByteArray::fromHex("00100080" "40e20100030201020101080f0001");
    const QByteArray health = QByteArray::fromHex("06008160092a1e");
    QTest::newRow("control-unit-ident") << ident << true;
    QTest::newRow("ident-cut-short") << ident.left(17) << true;
    QTest::newRow("second-family-ident") << QByteArray::fromHex("00" "0601900201020304") << true;
    QTest::newRow("ident-after-a-status-bloc") << QByteArray(1, '\0') + health + ident.mid(1) << true;
    QTest::newRow("status-stream") << QByteArray(1, '\0') + health << false;
    QTest::newRow("lead-not-0") << QByteArray(ident).replace(0, 1, "\x01") << false;
    QTest::newRow("ident-behind-a-bloc-too-long") << QByteArray::fromHex("00" "30008160") + ident.mid(1) << false;
    QTest::newRow("ident-behind-a-bloc-of-length-1") << QByteArray::fromHex("00" "0100") + ident.mid(1) << false;
    QTest::newRow("class-without-id") << QByteArray::fromHex("000200") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TstLinkerRules::probeAnswer()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, answer);
    QCOMPARE(LinkerRules::isProbeAnswer(payload), answer);
}

void TstLinkerRules::requestMerge_data()
{
    QTest::addColumn<QByteArray>("oldBloc");
    QTest::addColumn<QByteArray>("newBloc");
    QTest::addColumn<QByteArray>("merged");
    QTest::newRow("union-old-first") << QByteArray::fromHex("04014010ff") << QByteArray::fromHex("0401401110")
                                     << QByteArray::fromHex("05014010ff11");
    QTest::newRow("duplicates-once") << QByteArray::fromHex("0501401010ff") << QByteArray::fromHex("030140ff")
                                     << QByteArray::fromHex("04014010ff");
    QTest::newRow("length-byte-bounds-the-ids") << QByteArray::fromHex("03014010aabb") << QByteArray::fromHex("030140cc")
                                                << QByteArray::fromHex("04014010cc");
    QByteArray many = QByteArray::fromHex("ff0140");
    for (int i = 0; i < 252; ++i)
        many.append(char(i));
    QByteArray capped = QByteArray::fromHex("fd0140");
    for (int i = 0; i < LinkerRules::kMaxRequestIds; ++i)
        capped.append(char(i));
    QTest::newRow("capped-to-fit-one-frame") << many << QByteArray::fromHex("030140fe") << capped;
}

void TstLinkerRules::requestMerge()
{
    QFETCH(QByteArray, oldBloc);
    QFETCH(QByteArray, newBloc);
    QFETCH(QByteArray, merged);
    QCOMPARE(LinkerRules::mergeRequestBlocs(oldBloc, newBloc).toHex(), merged.toHex());
}

void TstLinkerRules::framePacking()
{
    const QByteArray a(200, 'a');
    const QByteArray b(54, 'b');
    const QByteArray c(10, 'c');
    const QByteArray huge(255, 'h');
    int dropped = -1;
    const auto frames = LinkerRules::packFrames({a, b, huge, c}, &dropped);
    QCOMPARE(dropped, 1);
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames.at(0), a + b); // exactly 254 bytes
    QCOMPARE(frames.at(1), c);
}

void TstLinkerRules::portInUseTexts()
{
    const QList<PortOwner> owners{{1234, QStringLiteral("viewer.exe")}, {77, QString()}};
    QCOMPARE(LinkerRules::portInUseQuestion(5001, owners),
             QStringLiteral("Le port UDP 5001 est deja utilise par:\nPID 1234 - viewer.exe\nPID 77 - <unknown>\n\n"
                            "Voulez-vous fermer ce(s) processus et reessayer ?"));
    QCOMPARE(LinkerRules::portStillBusyText(5001, true),
             QStringLiteral("Impossible de fermer tous les processus. Le port UDP 5001 reste occupe."));
    QCOMPARE(LinkerRules::portStillBusyText(5001, false), QStringLiteral("Le port UDP 5001 reste occupe."));
}

QTEST_APPLESS_MAIN(TstLinkerRules)
#include "tst_linkerrules.moc"
