/*
 * Checks the link rules as plain functions, with no sockets or processes: parsing a connection
 * string against a list of serial ports, recognising a device family from a payload, merging
 * request blocs, packing pieces into frames, and the port-in-use messages. Each data-driven slot's
 * `_data` function supplies rows that the paired slot fetches and compares with the function's
 * result.
 */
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
    void familyOnlyFromAnIdentity_data();
    void familyOnlyFromAnIdentity();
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
    // Kinds are stored as int to fit the int column and cast back in the test. Failed parses still
    // report `Udp`, with an empty address and port 0.
    const int udp = ConnectionString::Udp;
    QTest::newRow("udp") << "udp:192.168.1.20:5001" << none << udp << "192.168.1.20" << 5001 << false;
    // The keyword is trimmed and case-insensitive. A non-numeric port becomes 5001 with a warning,
    // whereas 70000 in a later row is kept as given with no warning.
    QTest::newRow("upper-case-keyword-non-numeric-port-gives-5001")
        << " UDP :10.0.0.2:abc" << none << udp << "10.0.0.2" << 5001 << true;
    QTest::newRow("empty-fields-dropped") << "udp::10.0.0.2::6000" << none << udp << "10.0.0.2" << 6000 << false;
    QTest::newRow("port-out-of-range-kept") << "udp:10.0.0.2:70000" << none << udp << "10.0.0.2" << 70000 << false;
    QTest::newRow("too-few-fields") << "udp:10.0.0.2" << none << udp << "" << 0 << false;
    QTest::newRow("unknown-keyword") << "tcp:10.0.0.2:5001" << none << udp << "" << 0 << false;
    // A serial port not in the supplied list, or a non-numeric baud, falls back to the `Udp` kind
    // with an empty address and a warning.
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
    // Only whether any warning was raised is checked, not its text.
    QCOMPARE(!cs.warnings.isEmpty(), warned);
    // Every `Serial` row uses `ttyUSB0` at 115200, so these fixed values apply to all of them.
    if (cs.kind == ConnectionString::Serial) {
        QCOMPARE(cs.serialPort, QStringLiteral("ttyUSB0"));
        QCOMPARE(cs.baudRate, 115200);
    }
}

void TstLinkerRules::familyOnlyFromAnIdentity_data()
{
    // -1: no identity, no family.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("family");
    const int none = -1;
    const int zephra = int(LinkerRules::Family::Zephra);
    const int quarlo = int(LinkerRules::Family::Quarlo);
    const QByteArray ident = QByteArray::fromHex("00100080" "40e20100030201020101080f0001");
    // Pins the literal's length, so the variants below change a known byte or length.
    QCOMPARE(ident.size(), 18);
    const QByteArray quarloIdent = QByteArray::fromHex("00" "0d0190" "02f1fb0900" "517561726c6f");
    const QByteArray health = QByteArray::fromHex("06008160092a1e");
    // Streamed Status payloads of both families, as a lossy link delivers them between probes.
    const QByteArray zephraAttitude = QByteArray::fromHex("00" "160110" "0000c0c1" "000040c1" "00000000" "0102030405060708");
    const QByteArray quarloAttitude = QByteArray::fromHex("00" "080110" "6009" "a0fb" "0000");
    QTest::newRow("control-unit-ident-is-zephra") << ident << zephra;
    QTest::newRow("second-family-ident-is-quarlo") << quarloIdent << quarlo;
    QTest::newRow("quarlo-ident-without-model") << QByteArray::fromHex("00" "070190" "0201020304") << quarlo;
    // Dropping the last byte, adding one, or replacing any one of bytes 0 to 3 each loses the
    // identity.
    QTest::newRow("ident-cut-short") << ident.left(17) << none;
    QTest::newRow("ident-one-byte-long") << ident + '\0' << none;
    QTest::newRow("ident-with-wrong-length-byte") << QByteArray(ident).replace(1, 1, "\x11") << none;
    QTest::newRow("ident-of-class-1") << QByteArray(ident).replace(2, 1, "\x01") << none;
    QTest::newRow("lead-not-0") << QByteArray(ident).replace(0, 1, "\x01") << none;
    QTest::newRow("id-not-0x80") << QByteArray(ident).replace(3, 1, "\x90") << none;
    QTest::newRow("quarlo-ident-cut-short") << quarloIdent.chopped(1) << none;
    QTest::newRow("quarlo-ident-too-short-for-its-items") << QByteArray::fromHex("00" "060190" "02010203") << none;
    // An identity placed after another bloc in the same payload is not recognised.
    QTest::newRow("quarlo-ident-behind-a-status-bloc") << QByteArray(1, '\0') + health + quarloIdent.mid(1) << none;
    QTest::newRow("ident-behind-a-status-bloc") << QByteArray(1, '\0') + health + ident.mid(1) << none;
    QTest::newRow("control-unit-health") << QByteArray(1, '\0') + health << none;
    // Streamed attitude payloads of either family must never be taken for an identity.
    QTest::newRow("zephra-attitude") << zephraAttitude << none;
    QTest::newRow("quarlo-attitude") << quarloAttitude << none;
    QTest::newRow("class-without-id") << QByteArray::fromHex("000200") << none;
    QTest::newRow("empty") << QByteArray() << none;
}

void TstLinkerRules::familyOnlyFromAnIdentity()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, family);
    // `got` is only read when `identifyFamily` returns true. Its starting value never decides a
    // row.
    LinkerRules::Family got = LinkerRules::Family::Zephra;
    const bool identity = LinkerRules::identifyFamily(payload, &got);
    QCOMPARE(identity ? int(got) : -1, family);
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
    // `many` carries 252 ids, more than `kMaxRequestIds`. The merged bloc keeps the first
    // `kMaxRequestIds` and drops the new id.
    QTest::newRow("capped-to-fit-one-frame") << many << QByteArray::fromHex("030140fe") << capped;
}

void TstLinkerRules::requestMerge()
{
    QFETCH(QByteArray, oldBloc);
    QFETCH(QByteArray, newBloc);
    QFETCH(QByteArray, merged);
    // Comparing as hex makes a failure print readable bytes.
    QCOMPARE(LinkerRules::mergeRequestBlocs(oldBloc, newBloc).toHex(), merged.toHex());
}

void TstLinkerRules::framePacking()
{
    const QByteArray a(200, 'a');
    const QByteArray b(54, 'b');
    const QByteArray c(10, 'c');
    const QByteArray huge(255, 'h');
    // Starting at -1 proves `packFrames` writes the dropped count.
    int dropped = -1;
    // 200 + 54 = 254 fills the first frame exactly. The 255-byte piece fits no frame and is
    // dropped, giving `dropped` 1. `c` starts a second frame.
    const auto frames = LinkerRules::packFrames({a, b, huge, c}, &dropped);
    QCOMPARE(dropped, 1);
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames.at(0), a + b); // exactly 254 bytes
    QCOMPARE(frames.at(1), c);
}

void TstLinkerRules::portInUseTexts()
{
    // An owner with an empty name is shown as "<unknown>".
    const QList<PortOwner> owners{{1234, QStringLiteral("viewer.exe")}, {77, QString()}};
    QCOMPARE(LinkerRules::portInUseQuestion(5001, owners),
             QStringLiteral("Le port UDP 5001 est deja utilise par:\nPID 1234 - viewer.exe\nPID 77 - <unknown>\n\n"
                            "Voulez-vous fermer ce(s) processus et reessayer ?"));
    // The true argument adds the sentence saying the processes could not all be closed.
    QCOMPARE(LinkerRules::portStillBusyText(5001, true),
             QStringLiteral("Impossible de fermer tous les processus. Le port UDP 5001 reste occupe."));
    QCOMPARE(LinkerRules::portStillBusyText(5001, false), QStringLiteral("Le port UDP 5001 reste occupe."));
}

// No application object is created, because nothing here needs an event loop.
QTEST_APPLESS_MAIN(TstLinkerRules)
#include "tst_linkerrules.moc"
