/*
 * Qt Test cases for three helpers: the device rules (keys, versions, link addresses, whether a
 * device may be selected), the devices file store, and the device card geometry. Each `_data` slot
 * fills a table of rows, and its paired slot reads one row at a time with QFETCH. Every case calls
 * static or const functions directly. None of them needs an event loop, so the whole suite runs
 * under QTEST_APPLESS_MAIN.
 */
#include "devicecardlayout.h"
#include "devicerules.h"
#include "devicestore.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

// QtTest runs each private slot as a test, and pairs a slot named X with X_data when that slot
// exists.
class TestDeviceRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keys_data();
    void keys();
    void versions();
    void linkAddress_data();
    void linkAddress();
    void selectable_data();
    void selectable();
    void storeRoundTripAndCorruptFiles();
    void failedSaveKeepsPreviousFile();
    void cardGeometry();
    void chipsOverflow();
};

void TestDeviceRules::keys_data()
{
    // Each row gives a raw USN and the key keyOf must derive from it.
    QTest::addColumn<QString>("usn");
    QTest::addColumn<QString>("key");
    QTest::newRow("plain") << " abc " << "abc";
    // The part from "::" onward is cut, so "abc::urn:x" becomes "abc"; the surrounding spaces of
    // the first row are trimmed the same way.
    QTest::newRow("suffix cut") << "abc::urn:x" << "abc";
    // The cut needs at least one character before "::", so a leading "::" stays in the key.
    QTest::newRow(":: at start kept") << "::abc" << "::abc";
    // Whitespace only trims to an empty key.
    QTest::newRow("empty") << "  " << "";
}

void TestDeviceRules::keys()
{
    QFETCH(QString, usn);
    QFETCH(QString, key);
    QCOMPARE(DeviceRules::keyOf(usn), key);
}

void TestDeviceRules::versions()
{
    // The description's version wins when it holds a dotted number: the leading "v" and the "-rc3"
    // tail are dropped, leaving "2.4.1", and the "x/9.9" string is not used.
    QCOMPARE(DeviceRules::deviceVersionFrom(QJsonObject{{"version", "v2.4.1-rc3"}}, "x/9.9"),
             QString("2.4.1"));
    // "7" carries no dotted version, so the result comes from the product token after "/" in the
    // second argument, giving "1.12.0".
    QCOMPARE(DeviceRules::deviceVersionFrom(QJsonObject{{"version", "7"}}, "ORLIM SOFT/1.12.0 UPnP/1.0"),
             QString("1.12.0"));
    // Neither source yields a version, so the result is an empty QString.
    QCOMPARE(DeviceRules::deviceVersionFrom(QJsonObject(), "none"), QString());
    // A description may give its version as a JSON number; it is read like its text.
    QCOMPARE(DeviceRules::deviceVersionFrom(QJsonObject{{"version", 2.6}}, "ORLIM SOFT/1.4.2"), QString("2.6"));
    // A whole number such as 7 is treated like the text "7": no dotted version, so it falls back
    // to "1.4.2" from the second argument.
    QCOMPARE(DeviceRules::deviceVersionFrom(QJsonObject{{"version", 7}}, "ORLIM SOFT/1.4.2"), QString("1.4.2"));

    // The official flag is nested under "attributes" and stored here as the text "false", not as a
    // JSON boolean.
    const QJsonObject attr{{"attributes", QJsonObject{{"user.OfficialVersion", "false"}}}};
    bool ok = false;
    // readBool accepts the text "false", returns false and sets ok to true.
    QCOMPARE(DeviceRules::readBool(DeviceRules::officialVersionAttribute(attr), &ok), false);
    QVERIFY(ok);
    // With no "attributes" object the lookup yields an undefined value rather than false.
    QVERIFY(DeviceRules::officialVersionAttribute(QJsonObject()).isUndefined());
    // Text that is not a boolean word sets ok to false; the return value is not checked.
    DeviceRules::readBool(QJsonValue("maybe"), &ok);
    QVERIFY(!ok);
}

void TestDeviceRules::linkAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("deviceProp");
    QTest::addColumn<QString>("expected");
    QTest::newRow("port found") << "10.0.0.5"
        << QByteArray(R"({"ground_nodes":[{"name":"x","port":1},{"name":"controlStation_NetworkLayer","port":5001}]})")
        << "udp:10.0.0.5:5001";
    QTest::newRow("no such node") << "10.0.0.5"
        << QByteArray(R"({"ground_nodes":[{"name":"other","port":5001}]})") << "";
    // A port of 0 counts as no port and gives an empty address.
    QTest::newRow("port 0") << "10.0.0.5"
        << QByteArray(R"({"ground_nodes":[{"name":"controlStation_NetworkLayer","port":0}]})") << "";
    // An empty device address gives no link even when the port is known.
    QTest::newRow("no address") << ""
        << QByteArray(R"({"ground_nodes":[{"name":"controlStation_NetworkLayer","port":5001}]})") << "";
}

void TestDeviceRules::linkAddress()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, deviceProp);
    QFETCH(QString, expected);
    QCOMPARE(DeviceRules::udpLinkAddress(address, QJsonDocument::fromJson(deviceProp).object()), expected);
}

void TestDeviceRules::selectable_data()
{
    // An age of -1 leaves "updateDateTime" out of the snapshot entirely.
    QTest::addColumn<int>("ageMs"); // -1: never seen
    QTest::addColumn<bool>("sameSubnet");
    QTest::addColumn<QString>("iface");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("refusal"); // DeviceRules::SelectRefusal
    // Refusals are carried as ints so the enum fits a table column; the slot casts the result back
    // to int to compare.
    const int none = int(DeviceRules::SelectRefusal::None);
    // A device last seen 5000 ms ago counts as silent, and a silent device is selectable whatever
    // its subnet, so the subnet rules apply only to live devices.
    QTest::newRow("silent device") << 5000 << false << "192.168.1.2" << true << none;
    QTest::newRow("never seen") << -1 << false << "192.168.1.2" << true << none;
    // Another subnet alone does not refuse: it is allowed while the PC has no address known on
    // that side.
    QTest::newRow("live, other subnet, no PC address") << 100 << false << "" << true << none;
    // An age of 100 ms counts as live. On another subnet with a PC address known, selection is
    // refused as OtherSubnet.
    QTest::newRow("live, other subnet, PC address known")
        << 100 << false << "192.168.1.2" << false << int(DeviceRules::SelectRefusal::OtherSubnet);
    QTest::newRow("live, same subnet") << 100 << true << "10.0.0.2" << true << none;
    QTest::newRow("live, same subnet, PC address is the device's")
        << 100 << true << "10.0.0.5" << false << int(DeviceRules::SelectRefusal::OwnAddress);
}

void TestDeviceRules::selectable()
{
    QFETCH(int, ageMs);
    QFETCH(bool, sameSubnet);
    QFETCH(QString, iface);
    QFETCH(bool, expected);
    // One instant is passed to both calls, so the snapshot's age is measured against the same time
    // in each.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonObject snap{{"srcAddress", "10.0.0.5"}, {"hostSameSubnet", sameSubnet}, {"interfaceAddress", iface}};
    if (ageMs >= 0)
        snap.insert("updateDateTime", now.addMSecs(-ageMs).toString(Qt::ISODateWithMs));
    QCOMPARE(DeviceRules::canSelectSnapshot(snap, now), expected);
    QFETCH(int, refusal);
    // Across the rows, canSelectSnapshot is true exactly where the refusal is None, so both
    // functions must agree.
    QCOMPARE(int(DeviceRules::selectRefusalSnapshot(snap, now)), refusal);
}

void TestDeviceRules::storeRoundTripAndCorruptFiles()
{
    DeviceStore::Content c;
    c.valid = true;
    c.lastCount = 2;
    // Each entry is key, snapshot, kv. They are given in the order "b", "a".
    c.devices = {{"b", QJsonObject{{"srcAddress", "10.0.0.6"}}, QJsonObject{{"selected", true}}},
                 {"a", QJsonObject{{"srcAddress", "10.0.0.5"}}, QJsonObject()}};
    const DeviceStore::Content back = DeviceStore::parse(DeviceStore::serialize(c));
    QVERIFY(back.valid);
    QCOMPARE(back.lastCount, 2);
    QCOMPARE(back.devices.size(), 2);
    // Devices come back in key order, so "b" is at index 1 although it was written first.
    QCOMPARE(back.devices.at(1).key, QString("b"));
    QCOMPARE(back.devices.at(1).kv.value("selected").toBool(), true);
    // kv is stored beside the snapshot, and parsing keeps it out of the snapshot object.
    QVERIFY(!back.devices.at(1).snapshot.contains("kv"));

    // Empty input, a top-level array, truncated JSON and invalid bytes must all give the same
    // empty, invalid result.
    for (const char *bad : {"", "[1,2]", "{\"devices\":", "\xff\xfe garbage"}) {
        const DeviceStore::Content d = DeviceStore::parse(bad);
        QVERIFY2(!d.valid && d.devices.isEmpty() && d.lastCount == 0, bad);
    }
    // The JSON parses but has odd parts: the negative lastCount becomes 0, the empty key and the
    // non-object entry "x" are dropped, and "ok" survives with its non-object kv read as empty.
    const DeviceStore::Content odd = DeviceStore::parse(
        R"({"lastCount":-4,"devices":{"":{},"x":3,"ok":{"kv":7}}})");
    QCOMPARE(odd.lastCount, 0);
    QCOMPARE(odd.devices.size(), 1);
    QVERIFY(odd.devices.at(0).kv.isEmpty());
    // A file that does not exist loads as invalid.
    QVERIFY(!DeviceStore::load(QDir::tempPath() + "/does-not-exist/devices.json").valid);
}

void TestDeviceRules::failedSaveKeepsPreviousFile()
{
    QTemporaryDir dir;
    // None of the folders on this path exist yet, so the first save must create them.
    const QString path = dir.filePath("ctx/OrlimCom/devices.json");
    QVERIFY(DeviceStore::save(path, "{\"lastCount\":1}"));
    QCOMPARE(DeviceStore::load(path).lastCount, 1);

    // A file size limit makes the write fail half-way (this works for root too).
    struct rlimit old {};
    // The current limits are saved so they can be put back once the failing write is done.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring it
    // makes the write fail with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    // The soft limit of 4096 bytes is far below the payload of more than 64 KiB, so the write
    // cannot complete.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Either warning is accepted, depending on whether the failure shows during the write or while
    // committing the file.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("save: (short write|commit fail)"));
    const bool saved = DeviceStore::save(path, "{\"lastCount\":2,\"pad\":\"" + QByteArray(64 * 1024, 'x') + "\"}");
    // The limit is restored before any check, because a failing QVERIFY returns at once and would
    // leave it in place.
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(!saved);
    QCOMPARE(DeviceStore::load(path).lastCount, 1);
    // Only devices.json remains in the folder: a failed save leaves no partial or temporary file
    // beside it.
    QCOMPARE(QDir(dir.filePath("ctx/OrlimCom")).entryList(QDir::Files), QStringList{"devices.json"});

    // A path that cannot be opened at all.
    QVERIFY(QDir().mkpath(dir.filePath("blocked/devices.json")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("save: open fail"));
    QVERIFY(!DeviceStore::save(dir.filePath("blocked/devices.json"), "{}"));
}

void TestDeviceRules::cardGeometry()
{
    // A row 336 wide and 112 high, starting at y 112. The card is inset 6 on every side: x 6, y
    // 118, width 336 - 12 = 324, height 112 - 12 = 100.
    const DeviceCardLayout row(QRect(0, 112, 336, 112));
    QVERIFY(!row.isTall());
    QCOMPARE(row.card(), QRect(6, 118, 324, 100));
    QCOMPARE(row.closeButton(), QRect(6, 118, 24, 24));
    QCOMPARE(row.image().size(), QSize(88, 88));
    QVERIFY(row.card().contains(row.image()));
    QCOMPARE(row.linkBadge().topLeft(), row.image().topRight() + QPoint(-25, -2));
    // The card's bottom edge is 118 + 100 = 218. The subnet warning sits 12 in from the card's
    // left at x 18, its top 30 above that edge; the bind warning sits 22 higher.
    QCOMPARE(row.subnetWarning(), QRect(18, 218 - 30, 18, 18));
    QCOMPARE(row.bindWarning(), QRect(18, 218 - 52, 18, 18));
    // The card's right edge is 6 + 324 = 330; the dot sits 26 in from it, and 12 below the card's
    // top at y 130.
    QCOMPARE(row.connectionDot(), QRect(330 - 26, 130, 14, 14));
    // Nothing painted beside the image may run into it.
    for (const QRect &r : {row.textLine(0), row.textLine(2), row.videoStrip(), row.updateBadge(36),
                           row.subnetWarning(), row.bindWarning()})
        QVERIFY(!r.intersects(row.image()));
    // The update badge sits beside the close button, not under it.
    for (const DeviceCardLayout &L : {row, DeviceCardLayout(QRect(0, 0, 336, DeviceCardLayout::TallHeight))}) {
        QVERIFY(!L.updateBadge(36).intersects(L.closeButton()));
        QCOMPARE(L.updateBadge(36).top(), L.card().top() + 10);
    }
    QVERIFY(!row.textLine(0).intersects(row.connectionDot()));
    QVERIFY(row.card().contains(row.videoStrip()));

    const DeviceCardLayout tall(QRect(0, 0, 336, DeviceCardLayout::TallHeight));
    QVERIFY(tall.isTall());
    // In the tall layout the 88 px image is centred across the width, at x (336 - 88) / 2 = 124,
    // and sits 16 below the card's top at 6.
    QCOMPARE(tall.image(), QRect((336 - 88) / 2, 6 + 16, 88, 88));
    QCOMPARE(tall.videoStrip().left(), 6 + 12);
    // The tall layout stacks parts vertically: image, then text lines, then the video strip.
    QVERIFY(tall.textLine(0).top() > tall.image().bottom());
    QVERIFY(tall.videoStrip().top() > tall.textLine(2).bottom());
    QVERIFY(tall.card().contains(tall.videoStrip()));

    // Hit-testing follows the tooltip order; hidden parts are not hit.
    DeviceCardLayout::Shown shown;
    // With a default Shown the warnings are hidden, so the centre of the subnet warning hits
    // nothing, although the image hits.
    QCOMPARE(row.regionAt(row.image().center(), shown, {}), DeviceCardLayout::ImageRegion);
    QCOMPARE(row.regionAt(row.subnetWarning().center(), shown, {}), DeviceCardLayout::NoRegion);
    // Once the warnings are flagged as shown, each one is found at its own centre.
    shown.subnetWarning = shown.bindWarning = true;
    QCOMPARE(row.regionAt(row.subnetWarning().center(), shown, {}), DeviceCardLayout::SubnetWarningRegion);
    QCOMPARE(row.regionAt(row.bindWarning().center(), shown, {}), DeviceCardLayout::BindWarningRegion);
}

void TestDeviceRules::chipsOverflow()
{
    const DeviceCardLayout row(QRect(0, 0, 336, 112));
    const int avail = row.videoStrip().width();
    // The "+N" overflow chip is 30 wide for any hidden count.
    auto overflow = [](int) { return 30; };

    auto all = row.layoutChips({40, 40}, overflow);
    QCOMPARE(all.size(), 2);
    // QRect::right() is left + width - 1, hence the + 1 before ChipSpacing.
    QCOMPARE(all.at(1).rect.left(), all.at(0).rect.right() + 1 + DeviceCardLayout::ChipSpacing);

    // The two half-width chips plus the spacing overrun the strip. The first chip stays, and an
    // overflow chip with index -1 takes the second slot, counting the 3 chips left out.
    auto some = row.layoutChips({avail / 2, avail / 2, 20, 20}, overflow);
    QCOMPARE(some.size(), 2);
    QCOMPARE(some.at(1).index, -1);
    QCOMPARE(some.at(1).hiddenCount, 3);
    QVERIFY(some.at(1).rect.right() <= row.videoStrip().right());

    // A chip wider than the strip is not drawn at all; only the overflow chip appears, with a
    // count of 1.
    auto none = row.layoutChips({avail + 10}, overflow);
    QCOMPARE(none.size(), 1);
    QCOMPARE(none.at(0).hiddenCount, 1);

    // Set to -2 so the check can tell that regionAt wrote the chip index.
    int idx = -2;
    DeviceCardLayout::Shown shown;
    QCOMPARE(row.regionAt(some.at(0).rect.center(), shown, some, &idx), DeviceCardLayout::ChipRegion);
    QCOMPARE(idx, 0);
}

QTEST_APPLESS_MAIN(TestDeviceRules)
#include "tst_devicerules.moc"
