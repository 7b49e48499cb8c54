/*
 * Tests ProtocolDescription, which loads JSON protocol descriptions into classes holding blocs of
 * typed items, together with the AppOrlimProtocol wrapper, PayloadWalk and LinkJson that build on
 * it. Most tests load a one-bloc description made by oneBloc, then check the computed layout, the
 * decoding of bloc content, the encoding of whole blocs (length byte, class, id, content), value
 * checks and the signals emitted when values change. A later load adds to or replaces what an
 * object already holds, so several tests reuse one object across loads. The shipped description
 * files are read from Qt resources.
 */
#include "apporlimprotocol.h"
#include "linkjson.h"
#include "payloadwalk.h"
#include "protocoldescription.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {
QByteArray hex(const char *text)
{
    // Spaces group bytes for the reader and are removed before conversion, so "04 01 10 fdff"
    // gives five bytes.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// A description with class "gimbal" (code 1) holding one Status bloc "B" (id 0x10) of the items given.
QByteArray oneBloc(const QByteArray &itemsJson, const QByteArray &extraClassMembers = QByteArray())
{
    // itemsJson may be a single item object or an array of items. extraClassMembers is spliced in
    // before "Status", so it must end with a comma. The padded description lets
    // layoutWithVariablePart check that it is trimmed.
    return "{\"protocol\":{\"classes\":{\"gimbal\":{\"classCode\":1," + extraClassMembers
        + "\"Status\":{\"B\":{\"id\":16,\"description\":\" test bloc \",\"item\":" + itemsJson + "}}}}}}";
}

const QString zephra = QStringLiteral(":/protocols/Ressources/protocols/ZephraXL8V2.json");
const QString quarlo = QStringLiteral(":/protocols/Ressources/protocols/QuarloV2.json");
const QString corebay = QStringLiteral(":/protocols/Ressources/protocols/CorebayV2.json");
} // namespace

class TestProtocolDescription : public QObject
{
    Q_OBJECT
private slots:
    void loadFailures_data();
    void loadFailures();
    void classCodeForms_data();
    void classCodeForms();
    void typeNames_data();
    void typeNames();
    void layoutWithVariablePart();
    void dynamicArrayFusion();
    void bitFieldsCutToWidth();
    void decodeItems_data();
    void decodeItems();
    void encodeItems_data();
    void encodeItems();
    void encodeUsesCurrentValuesAndVariableLength();
    void valueChecks_data();
    void valueChecks();
    void setBitRangeAndSignals();
    void requestBloc();
    void findByNames();
    void payloadWalk_data();
    void payloadWalk();
    void emptyTailOfABloc();
    void unknownBlocReportedOnce();
    void shippedDescriptions();
    void exportJson();
    void valuesAsJson_data();
    void valuesAsJson();
};

void TestProtocolDescription::loadFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("warning");
    QTest::newRow("not JSON") << QByteArray("{nope") << QStringLiteral("^\\[AppOrlimProtocol\\] JSON parse error: ");
    QTest::newRow("document is an array") << QByteArray("[1]") << QStringLiteral("^\\[AppOrlimProtocol\\] JSON parse error:");
    QTest::newRow("protocol is an array")
        << QByteArray("{\"protocol\":[]}") << QStringLiteral("^\\[AppOrlimProtocol\\] Missing 'protocol' object\\.$");
    QTest::newRow("no classes") << QByteArray("{\"protocol\":{\"classes\":1}}")
                                << QStringLiteral("^\\[AppOrlimProtocol\\] Missing 'classes' object inside 'protocol'\\.$");
}

void TestProtocolDescription::loadFailures()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, warning);
    ProtocolDescription d;
    // A valid bloc is loaded first so that the failed load below can be shown to leave it in
    // place.
    QVERIFY(d.loadJson(oneBloc("{\"name\":\"x\",\"type\":\"u8\"}")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QVERIFY(!d.loadJson(json));
    QVERIFY(d.hasBloc(1, 0x10)); // earlier content stays

    QTest::ignoreMessage(QtWarningMsg, "[AppOrlimProtocol] Cannot open file: /nonexistent/x.json");
    QVERIFY(!d.loadFile(QStringLiteral("/nonexistent/x.json")));
}

void TestProtocolDescription::classCodeForms_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("expected");
    QTest::newRow("hex string 0x1F") << QByteArray("\"0x1F\"") << 31;
    QTest::newRow("decimal string") << QByteArray("\" 12 \"") << 12;
    QTest::newRow("number 255") << QByteArray("255") << 255;
    QTest::newRow("number 300 is out of range") << QByteArray("300") << 0;
    QTest::newRow("negative") << QByteArray("-1") << 0;
    QTest::newRow("unreadable") << QByteArray("\"abc\"") << 0;
    QTest::newRow("absent") << QByteArray() << 0;
}

void TestProtocolDescription::classCodeForms()
{
    QFETCH(QByteArray, code);
    QFETCH(int, expected);
    // An empty code leaves classCode out of the class entirely, which must behave like an
    // unreadable one and give 0.
    const QByteArray member = code.isEmpty() ? QByteArray() : "\"classCode\":" + code + ",";
    ProtocolDescription d;
    // The class name is padded, the bloc X is an array whose first object carries the id as hex
    // text, and "skipped" is a non-object member of classes. Only one class code results, so that
    // member adds no class.
    QVERIFY(d.loadJson("{\"protocol\":{\"classes\":{\" Pan Tilt \":{" + member
                       + "\"Commands\":{\"X\":[{\"id\":\"0x102\"},7]}},\"skipped\":3}}}"));
    QCOMPARE(d.classCodes(), QList<quint8>{quint8(expected)});
    QCOMPARE(d.deviceName(quint8(expected)), QStringLiteral("Pan Tilt"));
    // 0x102 keeps its low byte 0x02 as the bloc id.
    QVERIFY(d.hasBloc(quint8(expected), 0x02)); // only the low 8 bits of the id count
    // findBloc trims both names and ignores their case.
    QVERIFY(d.findBloc(QStringLiteral(" pan tilt"), QStringLiteral("x ")));
    // Unknown codes fall back to device_<code> and bloc_<id> in decimal, so 0x33 gives bloc_51.
    QCOMPARE(d.deviceName(200), QStringLiteral("device_200"));
    QCOMPARE(d.categoryName(quint8(expected), 0x33), QStringLiteral("bloc_51"));
}

void TestProtocolDescription::typeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<int>("size");
    QTest::newRow("u8") << "u8" << "UInt8" << 1;
    QTest::newRow("char") << "CHAR" << "Int8" << 1;
    QTest::newRow("float, padded") << " float " << "Float32" << 4;
    QTest::newRow("canonical, odd case") << "uint64" << "UInt64" << 8;
    QTest::newRow("bits") << "bits" << "BitField8" << 1;
    QTest::newRow("bf24") << "bf24" << "BitField24" << 3;
    // A size of -1 marks a variable-length type; an unknown type keeps its trimmed name and has
    // size 0.
    QTest::newRow("str") << "Str" << "String" << -1;
    QTest::newRow("unknown kept as written") << " Quaternion " << "Quaternion" << 0;
}

void TestProtocolDescription::typeNames()
{
    QFETCH(QString, name);
    QFETCH(QString, canonical);
    QFETCH(int, size);
    const ProtoTypes::TypeInfo t = ProtoTypes::canonical(name);
    QCOMPARE(t.name, canonical);
    QCOMPARE(t.size, size);
}

void TestProtocolDescription::layoutWithVariablePart()
{
    ProtocolDescription d;
    QTest::ignoreMessage(QtWarningMsg,
                         "[autoLayoutBloc] champ après un champ variable: late dans bloc B - placer les champs "
                         "variables en dernier.");
    // The written offsets 9 and "N+2" are ignored: items are laid out in order from offset 3,
    // after L, class and id. a takes 3, b takes 4 and 5, and s starts at 6, so late, placed after
    // the string, also gets 6 and triggers the warning.
    QVERIFY(d.loadJson(oneBloc("[{\"name\":\"a\",\"type\":\"UInt8\",\"offset\":9},"
                               "{\"name\":\"b\",\"type\":\"Int16\",\"offset\":\"N+2\"},"
                               "{\"name\":\"s\",\"type\":\"String\"},"
                               "{\"name\":\"late\",\"type\":\"UInt8\"}]")));
    const ProtoBloc *b = d.bloc(1, 0x10);
    QVERIFY(b);
    QCOMPARE(b->description, QStringLiteral("test bloc"));
    QList<int> offsets;
    for (const ProtoItem &i : b->items) {
        offsets << i.offset;
        QVERIFY(!i.offsetIsNPlus);
    }
    QCOMPARE(offsets, (QList<int>{3, 4, 6, 6}));
    QVERIFY(b->hasVariablePart);
    QCOMPARE(b->minLength, 6); // UInt8 + Int16 + the UInt8 after the string, + class and id
    QCOMPARE(b->fixedLength, 0);

    ProtocolDescription plain;
    // minLength is 1 + 2 for a and b plus 2 for class and id; the string adds nothing.
    QVERIFY(plain.loadJson(oneBloc("[{\"name\":\"a\",\"type\":\"UInt8\"},{\"name\":\"b\",\"type\":\"Int16\"},"
                                   "{\"name\":\"s\",\"type\":\"String\"}]")));
    QCOMPARE(plain.bloc(1, 0x10)->minLength, 5);
    // An empty item list still has the two bytes of class and id as its fixed length.
    QVERIFY(plain.loadJson(oneBloc("[]")));
    QCOMPARE(plain.bloc(1, 0x10)->fixedLength, 2);
    QVERIFY(!plain.bloc(1, 0x10)->hasVariablePart);
}

void TestProtocolDescription::dynamicArrayFusion()
{
    ProtocolDescription d;
    // Buf(0) and " buf (N-1) " match despite case and spaces and fuse into one dynamic array named
    // Buf, which is moved to the end; z(0) has no (N-1) partner and stays an ordinary item. Buf
    // starts at 6 because n occupies 3 and 4 and z occupies 5. minLength is 2 + 1 + 2.
    QVERIFY(d.loadJson(oneBloc("[{\"name\":\"Buf(0)\",\"type\":\"UInt8\"},{\"name\":\"n\",\"type\":\"UInt16\"},"
                               "{\"name\":\" buf (N-1) \",\"type\":\"byte\"},{\"name\":\"z(0)\",\"type\":\"Int8\"}]")));
    const ProtoBloc *b = d.bloc(1, 0x10);
    QStringList names;
    for (const ProtoItem &i : b->items)
        names << i.name;
    QCOMPARE(names, (QStringList{"n", "z(0)", "Buf"}));
    const ProtoItem &dyn = b->items.last();
    QVERIFY(dyn.isDynamicArray);
    QCOMPARE(dyn.elementType, QStringLiteral("Uint8"));
    QCOMPARE(dyn.description, QStringLiteral("Dynamic array of Buf"));
    QCOMPARE(dyn.offset, 6);
    QCOMPARE(b->minLength, 5);

    // Decoding takes the rest of the bloc; encoding takes hex text and grows L.
    const QVariantMap values = d.decodeContent(1, 0x10, hex("0100 ff aa bb"));
    QCOMPARE(values.value("Buf").toByteArray(), hex("aa bb"));
    // 258 is written little-endian as 02 01 and -2 as fe; the hex text gives three bytes, so L = 2
    // + 2 + 1 + 3 = 8.
    QCOMPARE(d.encodeBloc(1, 0x10, {{"n", 258}, {"z(0)", -2}, {"Buf", "0a0b0c"}}), hex("08 01 10 0201 fe 0a0b0c"));
}

void TestProtocolDescription::bitFieldsCutToWidth()
{
    ProtocolDescription d;
    // Bits are allotted in order within the item's 16 bits. "one" (1 bit) becomes single bit 0,
    // "three" (size given in hex) becomes range 1..3, "rest" asks for 20 but is cut to 4..15, and
    // "dropped" finds no bit left and is not kept.
    QVERIFY(d.loadJson(oneBloc("{\"name\":\"f\",\"type\":\"BitField16\",\"bit\":["
                               "{\"name\":\"one\",\"size\":1,\"description\":\"first\"},"
                               "{\"name\":\"three\",\"size\":\"0x3\"},"
                               "{\"name\":\"rest\",\"size\":20},"
                               "{\"name\":\"dropped\",\"size\":1}]}")));
    const ProtoItem &f = d.bloc(1, 0x10)->items.first();
    QCOMPARE(f.bits.size(), 1);
    QCOMPARE(f.bits[0].num, 0);
    QCOMPARE(f.bits[0].description, QStringLiteral("first"));
    QCOMPARE(f.ranges.size(), 2);
    QCOMPARE(qMakePair(f.ranges[0].first, f.ranges[0].last), qMakePair(1, 3));
    QCOMPARE(qMakePair(f.ranges[1].first, f.ranges[1].last), qMakePair(4, 15));
    // Property names list the item first, then its single bits and its ranges by dotted name.
    QCOMPARE(d.propertyNames(1, 0x10), (QStringList{"f", "f.one", "f.three", "f.rest"}));

    QVERIFY(d.loadJson(oneBloc("{\"name\":\"g\",\"type\":\"bf8\",\"bit\":[{\"name\":\"a\",\"size\":0},{\"name\":\"b\",\"size\":\"x\"},{\"name\":\"c\"}]}")));
    const ProtoItem &g = d.bloc(1, 0x10)->items.first();
    QCOMPARE(g.bits.size(), 3); // sizes 0, unreadable and missing all mean 1
    QCOMPARE(g.bits[2].num, 2);
}

void TestProtocolDescription::decodeItems_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<double>("scaling");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QVariant>("expected");
    // Decoding reads little-endian and multiplies by the scaling: ff 7f is 32767, times 0.5 gives
    // 16383.5.
    QTest::newRow("Int16 FF 7F scaled 0.5") << "Int16" << 0.5 << hex("ff7f") << QVariant(16383.5);
    QTest::newRow("Int16 00 80 scaled 0.5 is negative") << "Int16" << 0.5 << hex("0080") << QVariant(-16384.0);
    QTest::newRow("UInt16 00 80") << "UInt16" << 1.0 << hex("0080") << QVariant(32768.0);
    QTest::newRow("Int8 FF") << "Int8" << 1.0 << hex("ff") << QVariant(-1.0);
    QTest::newRow("UInt32 max") << "UInt32" << 1.0 << hex("ffffffff") << QVariant(4294967295.0);
    // 18 fc ff ff is -1000, times 0.001 gives -1.
    QTest::newRow("Int32 scaled 0.001") << "Int32" << 0.001 << hex("18fcffff") << QVariant(-1.0);
    QTest::newRow("Int64 -2") << "Int64" << 1.0 << hex("feffffffffffffff") << QVariant(-2.0);
    QTest::newRow("Float32 1.5 scaled 2") << "Float32" << 2.0 << hex("0000c03f") << QVariant(3.0);
    // A bit field comes back as an unscaled qulonglong even with a scaling of 10.
    QTest::newRow("bit field is not scaled") << "BitField24" << 10.0 << hex("563412") << QVariant(qulonglong(0x123456));
    QTest::newRow("String to the end, UTF-8") << "String" << 1.0 << QByteArray("Caméra") << QVariant(QStringLiteral("Caméra"));
    // Two bytes cannot hold a UInt32, so the item is left out of the map altogether rather than
    // set to a default.
    QTest::newRow("short content skips the item") << "UInt32" << 1.0 << hex("0102") << QVariant();
    QTest::newRow("string ending the bloc with no bytes is empty") << "String" << 1.0 << QByteArray()
                                                                    << QVariant(QString());
}

void TestProtocolDescription::decodeItems()
{
    QFETCH(QString, type);
    QFETCH(double, scaling);
    QFETCH(QByteArray, content);
    QFETCH(QVariant, expected);
    ProtocolDescription d;
    // Here the scaling is given as JSON text, while encodeItems gives it as a number; both forms
    // are read.
    QVERIFY(d.loadJson(oneBloc("{\"name\":\"v\",\"type\":\"" + type.toUtf8() + "\",\"scaling\":\""
                               + QByteArray::number(scaling) + "\"}")));
    const QVariantMap values = d.decodeContent(1, 0x10, content);
    QCOMPARE(values.value("v"), expected);
    // An invalid expected value means the key must be absent.
    QCOMPARE(values.contains("v"), expected.isValid());
}

void TestProtocolDescription::encodeItems_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<double>("scaling");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("bloc");
    // Encoding divides by the scaling: -1.5 / 0.5 = -3, written as fd ff. L = 4 covers class, id
    // and two bytes.
    QTest::newRow("Int16 -1.5 scaled 0.5") << "Int16" << 0.5 << QVariant(-1.5) << hex("04 01 10 fdff");
    QTest::newRow("truncated toward zero") << "Int16" << 1.0 << QVariant(-2.9) << hex("04 01 10 feff");
    // Text is read as a number: "12.34" / 0.01 = 1234 = 0x04d2, written d2 04.
    QTest::newRow("text holding a number") << "UInt16" << 0.01 << QVariant("12.34") << hex("04 01 10 d204");
    // The value is 2^64 - 2048, a double that does not fit a signed 64-bit integer, yet it comes
    // out as 0xFFFFFFFFFFFFF800 little-endian.
    QTest::newRow("UInt64 above 2^63") << "UInt64" << 1.0 << QVariant(18446744073709549568.0)
                                       << hex("0a 01 10 00f8ffffffffffff");
    QTest::newRow("Float32") << "Float32" << 1.0 << QVariant(1.5) << hex("06 01 10 0000c03f");
    // A scaling of 0 would divide by zero, so the value is written as given.
    QTest::newRow("scaling 0 is not divided") << "UInt8" << 0.0 << QVariant(7) << hex("03 01 10 07");
    QTest::newRow("NaN gives zero") << "Int32" << 1.0 << QVariant(qQNaN()) << hex("06 01 10 00000000");
    // A bit field ignores its scaling of 5 and is written as the plain unsigned value.
    QTest::newRow("bit field, unsigned little-endian") << "BitField24" << 5.0 << QVariant(0x123456) << hex("05 01 10 563412");
}

void TestProtocolDescription::encodeItems()
{
    QFETCH(QString, type);
    QFETCH(double, scaling);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, bloc);
    ProtocolDescription d;
    QVERIFY(d.loadJson(oneBloc("{\"name\":\"v\",\"type\":\"" + type.toUtf8() + "\",\"scaling\":"
                               + QByteArray::number(scaling, 'g', 17) + "}")));
    QCOMPARE(d.encodeBloc(1, 0x10, {{"v", value}}).toHex(' '), bloc.toHex(' '));
}

void TestProtocolDescription::encodeUsesCurrentValuesAndVariableLength()
{
    ProtocolDescription d;
    QVERIFY(d.loadJson(oneBloc("[{\"name\":\"a\",\"type\":\"UInt8\"},{\"name\":\"b\",\"type\":\"UInt16\"},"
                               "{\"name\":\"s\",\"type\":\"String\"}]")));
    // Empty string: L is at least 3.
    QCOMPARE(d.encodeBloc(1, 0x10), hex("05 01 10 00 0000"));
    // The name "A" finds item a, so item names ignore case.
    QVERIFY(d.setItemValue(1, 0x10, "A", 9));
    QVERIFY(d.setItemValue(1, 0x10, "s", QStringLiteral("é")));
    // b comes from the call while a and s keep the values set above; é is two UTF-8 bytes, so L =
    // 2 + 1 + 2 + 2 = 7.
    QCOMPARE(d.encodeBloc(1, 0x10, {{"b", 0x0102}}), hex("07 01 10 09 0201 c3a9"));
    // A very long string is cut so L still fits in one byte.
    const QByteArray longBloc = d.encodeBloc(1, 0x10, {{"s", QString(400, QLatin1Char('x'))}});
    // L = 255 is the largest length byte: 2 for class and id plus 3 for a and b leave 250 bytes of
    // the string, and the L byte makes 256 in all.
    QCOMPARE(longBloc.size(), 256);
    QCOMPARE(quint8(longBloc[0]), quint8(255));

    QTest::ignoreMessage(QtWarningMsg, "[encodeBloc] unknown bloc class 1 id 99");
    QCOMPARE(d.encodeBloc(1, 99), QByteArray());
}

void TestProtocolDescription::valueChecks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("reason"); // empty: the value is written
    // min and max apply to the scaled value: -90 is allowed here, while 30.5 below is outside
    // -90..30.
    QTest::newRow("scaled within min/max") << "pitch" << QVariant("-90") << "";
    // A scaled value is truncated to a whole raw step (12.345 becomes 1234.5 raw) instead of being
    // refused as a fraction.
    QTest::newRow("scaled value truncated to its step") << "pitch" << QVariant(12.345) << "";
    QTest::newRow("above max") << "pitch" << QVariant("30.5") << "30.5 is outside -90..30";
    QTest::newRow("hexadecimal text") << "small" << QVariant("0x10") << "";
    QTest::newRow("not a number") << "small" << QVariant("abc") << "abc is not a number";
    // The reason starts with the value itself, so empty text leaves a leading space.
    QTest::newRow("empty text") << "small" << QVariant("") << " is not a number";
    QTest::newRow("not finite") << "small" << QVariant("nan") << "nan is not a number";
    QTest::newRow("unsigned top") << "small" << QVariant(255) << "";
    QTest::newRow("beyond an unsigned byte") << "small" << QVariant(256) << "256 does not fit UInt8";
    QTest::newRow("negative for unsigned") << "small" << QVariant(-1) << "-1 does not fit UInt8";
    // Unlike the scaled pitch above, an unscaled integer item refuses a fraction.
    QTest::newRow("fraction for a plain integer") << "small" << QVariant(2.5) << "2.5 is not a whole number for UInt8";
    QTest::newRow("signed bottom") << "wide" << QVariant(-32768) << "";
    QTest::newRow("beyond signed 16 bits") << "wide" << QVariant(32768) << "32768 does not fit Int16";
    // true is taken as the number 1.
    QTest::newRow("a boolean is a number") << "small" << QVariant(true) << "";
    QTest::newRow("bit as on") << "flags.armed" << QVariant("on") << "";
    QTest::newRow("bit as a word it does not know") << "flags.armed" << QVariant("yes")
                                                    << "yes is not a bit value (0, 1, true, false, on, off)";
    QTest::newRow("range within its bits") << "flags.level" << QVariant(7) << "";
    QTest::newRow("range beyond its bits") << "flags.level" << QVariant(8) << "8 does not fit 3 bits (0..7)";
    QTest::newRow("unknown sub-name") << "flags.nope" << QVariant(1) << "flags has no bit or range nope";
    // The type "bits" is BitField8, so 256 is one past its width.
    QTest::newRow("whole bit field beyond its width") << "flags" << QVariant(256) << "256 does not fit BitField8";
    QTest::newRow("string takes anything") << "label" << QVariant("70000 abc") << "";
    // buf is the dynamic array fused from buf(0) and buf(N-1), so it takes hex byte text.
    QTest::newRow("dynamic array of hex bytes") << "buf" << QVariant("a0 ff") << "";
    QTest::newRow("dynamic array not hex") << "buf" << QVariant("xyz") << "xyz is not hexadecimal bytes";
    QTest::newRow("unknown item") << "nope" << QVariant(1) << "no property nope in B";
}

void TestProtocolDescription::valueChecks()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(QString, reason);
    ProtocolDescription d;
    QVERIFY(d.loadJson(oneBloc("[{\"name\":\"pitch\",\"type\":\"i16\",\"scaling\":\"0.01\",\"min\":\"-90\",\"max\":\"30\"},"
                               "{\"name\":\"small\",\"type\":\"UInt8\"},{\"name\":\"wide\",\"type\":\"Int16\"},"
                               "{\"name\":\"flags\",\"type\":\"bits\",\"bit\":[{\"name\":\"armed\"},{\"name\":\"level\",\"size\":3}]},"
                               "{\"name\":\"buf(0)\",\"type\":\"UInt8\"},{\"name\":\"buf(N-1)\",\"type\":\"UInt8\"},"
                               "{\"name\":\"label\",\"type\":\"String\"}]")));
    // An empty reason means the value is accepted.
    QCOMPARE(d.checkItemValue(1, 0x10, name, value), reason);
}

void TestProtocolDescription::setBitRangeAndSignals()
{
    AppOrlimProtocol app;
    QVERIFY(app.description().loadJson(
        oneBloc("[{\"name\":\"mode\",\"type\":\"u8\"},{\"name\":\"state\",\"type\":\"BitField16\",\"bit\":["
                "{\"name\":\"motors\",\"size\":1},{\"name\":\"armed\",\"size\":1},{\"name\":\"code\",\"size\":4}]}]")));
    QSignalSpy items(&app, &AppOrlimProtocol::itemValueChanged);
    // The four-argument dataChanged reports an item by name; the five-argument one adds the name
    // of the bit or range that moved.
    QSignalSpy four(&app, qOverload<uchar, uchar, QString, QVariant>(&AppOrlimProtocol::dataChanged));
    QSignalSpy five(&app, qOverload<uchar, uchar, QString, QString, QVariant>(&AppOrlimProtocol::dataChanged));

    // Item and sub-names ignore case and " On " is trimmed. armed is bit 1, so state becomes 2,
    // and one signal of each kind fires.
    QVERIFY(app.setItemValue(1, 0x10, "STATE.Armed", QStringLiteral(" On ")));
    QCOMPARE(app.getItemValue(1, 0x10, "state"), QVariant(qulonglong(2)));
    QCOMPARE(items.count(), 1);
    QCOMPARE(four.count(), 1);
    QCOMPARE(four.at(0).at(2).toString(), QStringLiteral("state"));
    QCOMPARE(five.count(), 1);
    QCOMPARE(five.at(0).at(3).toString(), QStringLiteral("armed"));
    QCOMPARE(five.at(0).at(4), QVariant(true));

    // Unchanged: nothing emitted, failure reported.
    QVERIFY(!app.setItemValue(1, 0x10, "state.armed", true));
    QCOMPARE(items.count(), 1);

    // A range takes the value masked to its width.
    QVERIFY(app.setItemValue(1, 0x10, "state.code", 0x1F));
    // code is the range over bits 2..5, so 0x1F is masked to 0xF, and state = 2 | 0xF << 2 = 0x3E.
    QCOMPARE(app.getItemValue(1, 0x10, "state.code"), QVariant(qulonglong(0xF)));
    QCOMPARE(app.getItemValue(1, 0x10, "state"), QVariant(qulonglong(0x3E)));
    QCOMPARE(five.last().at(3).toString(), QStringLiteral("code"));

    // Decoding a whole new value reports every bit and range that moved.
    five.clear();
    // The content 04 01 00 sets mode 4 and state 1. motors goes from false to true, armed from
    // true to false and code from 15 to 0, so all three are reported in bit order.
    QVERIFY(app.applyDecodedBloc(1, 0x10, app.decodeBloc(1, 0x10, hex("04 0100"))));
    QStringList moved;
    for (const QList<QVariant> &args : std::as_const(five))
        moved << args.at(3).toString() + "=" + args.at(4).toString();
    QCOMPARE(moved, (QStringList{"motors=true", "armed=false", "code=0"}));
    // Values come in property-name order: the items mode and state, then the bits motors and
    // armed, then the range code.
    QCOMPARE(app.propertyValues(1, 0x10), (QVariantList{4.0, qulonglong(1), true, false, qulonglong(0)}));

    // Unknown names fail softly and change nothing.
    QVERIFY(!app.setItemValue(1, 0x10, "state.nothing", 1));
    // mode is not a bit field, so it has no sub-names.
    QVERIFY(!app.setItemValue(1, 0x10, "mode.x", 1));
    QVERIFY(!app.setItemValue(1, 0x10, "nope", 1));
    QCOMPARE(app.getItemValue(1, 0x10, "nope"), QVariant());
    QCOMPARE(app.getItemValue(1, 0x10, "mode"), QVariant(4.0));

    QTest::ignoreMessage(QtWarningMsg, "[setItemValue(name)] bloc not found: gimbal/B (Commands)");
    // The name-based overload searches only the set given: B is a Status bloc, so the Commands set
    // finds nothing, while names of either case and with padding match in the Status set.
    QVERIFY(!app.setItemValue("gimbal", "B", "mode", 1, ProtoTypes::commandsSet()));
    QVERIFY(app.setItemValue("GIMBAL ", "b", "mode", 1, ProtoTypes::statusSet()));
}

void TestProtocolDescription::requestBloc()
{
    ProtocolDescription d;
    // A Commands bloc named reqCmd with id 0x40 becomes a request bloc, and its declared items are
    // replaced by a single REQID item.
    QVERIFY(d.loadJson(oneBloc("[]", "\"Commands\":{\"reqCmd\":{\"id\":\"0x40\",\"item\":[{\"name\":\"x\",\"type\":\"u32\"}]}},")));
    const ProtoBloc *req = d.bloc(1, 0x40);
    QVERIFY(req && req->isRequest);
    QCOMPARE(req->items.size(), 1);
    QCOMPARE(req->items[0].name, QStringLiteral("REQID"));
    // REQID is hex text, so "8081" becomes two bytes and L = 4.
    QVERIFY(d.setItemValue(1, 0x40, "REQID", QStringLiteral("8081")));
    QCOMPARE(d.encodeBloc(1, 0x40), hex("04 01 40 80 81"));
    // A received request keeps its bytes and encodes back the same.
    QList<ValueChange> changes;
    // A received request keeps its content whatever its length: three bytes give L = 5.
    d.applyDecoded(1, 0x40, d.decodeContent(1, 0x40, hex("10 11 12")), &changes);
    QCOMPARE(d.encodeBloc(1, 0x40), hex("05 01 40 10 11 12"));

    // A class without one gets it created on first use by name.
    ProtocolDescription e;
    QVERIFY(e.loadJson(oneBloc("[]")));
    QVERIFY(!e.hasBloc(1, 0x40));
    // Asking by name for REQCMD creates the request bloc with id 0x40 in a class that lacks one.
    ProtoBloc *created = e.findBloc(QStringLiteral("gimbal"), QStringLiteral(" REQCMD"));
    QVERIFY(created);
    QCOMPARE(created->name, QStringLiteral("REQCMD"));
    QCOMPARE(created->description, QStringLiteral("Request one or more bloc IDs"));
    QVERIFY(e.hasBloc(1, 0x40));
    QCOMPARE(e.encodeBloc(1, 0x40, {{"REQID", "80"}}), hex("03 01 40 80"));
}

void TestProtocolDescription::findByNames()
{
    ProtocolDescription d;
    QVERIFY(d.loadFile(zephra));
    // The third argument names the set and also ignores case.
    QVERIFY(d.findBloc(" Gimbal", "setmode", "commands"));
    QVERIFY(!d.findBloc("gimbal", "setmode", "Status"));
    QCOMPARE(d.findBloc("gimbal", "status")->id, quint8(0x11)); // no set: Commands, then Status
    QVERIFY(!d.findBloc("nothing", "setmode"));
    // A later file replaces blocs with the same (class, id); the old name no longer finds it.
    QVERIFY(d.loadFile(quarlo));
    // SETANGLES now answers id 2 after the second file replaced that bloc.
    QCOMPARE(d.findBloc("gimbal", "SETANGLES")->id, quint8(2));
    QVERIFY(!d.findBloc("gimbal", "SETPOSITION"));
    QVERIFY(d.findBloc("camera", "ZOOM")); // other classes stay
}

void TestProtocolDescription::payloadWalk_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("applied");
    // Bloc (1, 0x10) holds a UInt8 and a UInt16.
    QTest::newRow("two blocs") << hex("00 05 01 10 07 0201 05 01 10 08 0302") << QStringList{"7/258", "8/515"};
    QTest::newRow("second bloc with L = 1 stops the walk") << hex("00 05 01 10 07 0201 01 01 10 08")
                                                            << QStringList{"7/258"};
    // An L of 0 ends the walk before the valid bloc that follows.
    QTest::newRow("L = 0 stops the walk") << hex("00 00 05 01 10 07 0201") << QStringList{};
    // L = 9 asks for more bytes than remain, so nothing is applied.
    QTest::newRow("L beyond the payload") << hex("00 09 01 10 07 0201") << QStringList{};
    // L = 5 but only four bytes follow it: a is applied, and b, missing from the changes, shows as
    // empty.
    QTest::newRow("last bloc one byte short decodes what is there")
        << hex("00 05 01 10 07 02") << QStringList{"7/"};
    QTest::newRow("class and id cut off") << hex("00 02 01") << QStringList{};
    QTest::newRow("lead only") << hex("00") << QStringList{};
    QTest::newRow("empty") << QByteArray() << QStringList{};
}

void TestProtocolDescription::payloadWalk()
{
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, applied);
    ProtocolDescription d;
    QVERIFY(d.loadJson(oneBloc("[{\"name\":\"a\",\"type\":\"u8\"},{\"name\":\"b\",\"type\":\"u16\"}]")));
    QStringList seen;
    // walk returns the number of blocs applied; the first callback receives each applied bloc's
    // value changes, and the second, for unknown blocs, must not fire here.
    const int n = PayloadWalk::walk(
        d, payload,
        [&](quint8 c, quint8 id, const QList<ValueChange> &changes) {
            QCOMPARE(qMakePair(c, id), qMakePair(quint8(1), quint8(0x10)));
            QString a, b;
            for (const ValueChange &ch : changes)
                (ch.itemName == "a" ? a : b) = QString::number(ch.value.toInt());
            seen << a + "/" + b;
        },
        [](quint8, quint8) { QFAIL("no unknown bloc here"); });
    QCOMPARE(seen, applied);
    QCOMPARE(n, applied.size());
}

void TestProtocolDescription::emptyTailOfABloc()
{
    // A string or dynamic array that ends the bloc with no bytes is empty, not left as it was.
    AppOrlimProtocol app;
    QVERIFY(app.description().loadFile(zephra));
    QSignalSpy changed(&app, qOverload<uchar, uchar, QString, QVariant>(&AppOrlimProtocol::dataChanged));
    // gimbal/LOG: sequence 1 with data 41, then sequence 2 with no data.
    QCOMPARE(app.walkPayload(hex("00 05 01 13 01 00 41 04 01 13 02 00")), 2);
    QCOMPARE(app.getItemValue(1, 0x13, "sequence"), QVariant(2.0));
    QCOMPARE(app.getItemValue(1, 0x13, "data").toByteArray(), QByteArray());
    QCOMPARE(changed.size(), 4);
    QCOMPARE(changed.at(3).at(2).toString(), QStringLiteral("data"));
    // gimbal/INFO: a model name, then none.
    QCOMPARE(app.walkPayload(hex("00 05 01 12 03 41 42 03 01 12 03")), 2);
    QCOMPARE(app.getItemValue(1, 0x12, "model").toString(), QString());
    QVERIFY(app.getItemValue(1, 0x12, "model").isValid());
}

void TestProtocolDescription::unknownBlocReportedOnce()
{
    AppOrlimProtocol app;
    QVERIFY(app.description().loadJson(oneBloc("{\"name\":\"a\",\"type\":\"u8\"}")));
    QList<QPair<uchar, uchar>> blocs;
    // An unknown bloc 7/0x70, the known bloc 1/0x10 with a = 5, then an unknown 7/0x71: both
    // unknown blocs are skipped, the walk continues past them and only the middle bloc counts.
    const QByteArray payload = hex("00 03 07 70 01 03 01 10 05 03 07 71 01");
    QTest::ignoreMessage(QtWarningMsg, "Skipping unknown bloc class 7 id 112");
    QTest::ignoreMessage(QtWarningMsg, "Skipping unknown bloc class 7 id 113");
    // The callback receives the blocs that were applied, so only (1, 0x10) is listed.
    QCOMPARE(app.walkPayload(payload, [&](uchar c, uchar id) { blocs.append({c, id}); }), 1);
    QCOMPARE(blocs, (QList<QPair<uchar, uchar>>{{1, 0x10}}));
    QCOMPARE(app.getItemValue(1, 0x10, "a"), QVariant(5.0));
    // Second time: no warning at all (an unexpected one would fail the test).
    QTest::failOnWarning(QRegularExpression("Skipping"));
    QCOMPARE(app.walkPayload(payload), 1);
}

void TestProtocolDescription::shippedDescriptions()
{
    ProtocolDescription d;
    QVERIFY(d.loadFile(corebay));
    QVERIFY(d.loadFile(zephra));
    // The two files together define classes 0, 1 and 2.
    QCOMPARE(d.classCodes(), (QList<quint8>{0, 1, 2}));

    // The control unit's identification answer makes the first family's 18-byte probe reply.
    const QByteArray ident = QByteArray(1, '\0') + d.encodeBloc(0, 0x80);
    // Byte 3 is the bloc id, after the lead byte, L and class; the lead byte plus the 17 encoded
    // bytes make the 18.
    QCOMPARE(ident.size(), 18);
    QCOMPARE(quint8(ident[3]), quint8(0x80));
    QCOMPARE(d.encodeBloc(0, 0x40, {{"REQID", "80"}}), hex("03 00 40 80"));

    // Every canonical type is used by the shipped files.
    QSet<QString> types;
    // Each file gets its own description, so blocs replaced by a later file cannot hide the types
    // of an earlier one.
    for (const QString &file : {corebay, zephra, quarlo}) {
        ProtocolDescription one;
        QVERIFY(one.loadFile(file));
        for (const ProtoBloc *b : one.blocs())
            for (const ProtoItem &i : b->items)
                if (!i.isDynamicArray)
                    types.insert(i.type);
    }
    for (const char *t : {"UInt8", "Int8", "UInt16", "Int16", "UInt32", "Int32", "UInt64", "Int64", "Float32",
                          "BitField8", "BitField16", "BitField24", "BitField32", "String"})
        QVERIFY2(types.contains(QLatin1String(t)), t);

    // The second family answers with its own identification, which is not the first family's form.
    ProtocolDescription q;
    QVERIFY(q.loadFile(quarlo));
    const QByteArray answer = QByteArray(1, '\0') + q.encodeBloc(1, 0x90, {{"model", "Quarlo Q2-HD"}});
    // The check passes if either the size or the id byte differs from the first family's reply.
    QVERIFY(answer.size() != 18 || quint8(answer[3]) != 0x80);
}

void TestProtocolDescription::exportJson()
{
    AppOrlimProtocol app;
    QVERIFY(app.parseProtocolFile(zephra));
    // The export is JSON text keyed by device_<code>, then by category name in upper case.
    const QJsonObject root = QJsonDocument::fromJson(app.getAllDeviceInfoAsJson().toUtf8()).object();
    QCOMPARE(root.keys(), (QStringList{"device_1", "device_2"}));
    const QJsonObject status = root["device_1"]["STATUS"].toObject();
    QCOMPARE(status["id"].toInt(), 0x11);
    QCOMPARE(status["blocDescription"].toString(), QStringLiteral("Mode, state flags and supply of the gimbal"));
    const QJsonObject state = status["propertyNames"].toArray().at(1).toObject();
    QCOMPARE(state["name"].toString(), QStringLiteral("state"));
    QCOMPARE(state["type"].toString(), QStringLiteral("BitField16"));
    // The offset counts from the L byte, as in layoutWithVariablePart.
    QCOMPARE(state["offset"].toInt(), 4);
    QVERIFY(state["isBitField"].toBool());
    QCOMPARE(state["bitsSingle"].toArray().size(), 4);
    QCOMPARE(state["bitsRange"].toArray().at(0).toObject()["first"].toInt(), 4);
    QCOMPARE(state["bitsRange"].toArray().at(0).toObject()["last"].toInt(), 7);
    const QJsonObject voltage = status["propertyNames"].toArray().at(3).toObject();
    QCOMPARE(voltage["scaling"].toDouble(), 0.01);
    QCOMPARE(voltage["unit"].toString(), QStringLiteral("V"));
    QCOMPARE(voltage["bitsSingle"].toArray().size(), 0);
    QCOMPARE(voltage["minValue"].toDouble(), -1e9);
    // The fused data array of LOG is flagged as a dynamic array in the export.
    QCOMPARE(root["device_1"]["LOG"]["propertyNames"].toArray().at(1).toObject()["isDynamicArray"].toBool(), true);
}

void TestProtocolDescription::valuesAsJson_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("scaled number") << QVariant(16383.5) << QByteArray("16383.5");
    QTest::newRow("whole double") << QVariant(-3.0) << QByteArray("-3");
    // A 48-bit bit field is written as an exact integer, not in exponent form.
    QTest::newRow("bit field") << QVariant(qulonglong(0xFFFFFFFFFFFFull)) << QByteArray("281474976710655");
    QTest::newRow("single bit") << QVariant(true) << QByteArray("true");
    // The quote is escaped and é stays as UTF-8 text.
    QTest::newRow("string with quote") << QVariant(QStringLiteral("a\"é")) << QByteArray("\"a\\\"é\"");
    // Bytes become a lower-case hex string.
    QTest::newRow("dynamic array") << QVariant(hex("0aff")) << QByteArray("\"0aff\"");
    // A value that was never set becomes JSON null.
    QTest::newRow("never set") << QVariant() << QByteArray("null");
}

void TestProtocolDescription::valuesAsJson()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, json);
    QCOMPARE(LinkJson::valueToJson(value), json);
}

QTEST_APPLESS_MAIN(TestProtocolDescription)
#include "tst_protocoldescription.moc"
