/*
 * Table-driven QtTest checks for the network-join helpers. They cover spotting dotted IPv4 and
 * taking its head, Linux and Windows interface names, and reading an edited host field. They also
 * cover picking a free host number from ARP neighbours, the gate before an address is applied, and
 * the ip command lines and JSON replies. Each _data slot builds named rows that the matching slot
 * reads with QFETCH and compares against one call, so a new case needs only a new row. No slot
 * needs an event loop, so QTEST_APPLESS_MAIN is enough.
 */
#include "networkjoinrules.h"

#include <QtTest>

using namespace NetworkJoinRules;

class TestNetworkJoinRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void addresses_data();
    void addresses();
    void interfaceNames_data();
    void interfaceNames();
    void hostEdits_data();
    void hostEdits();
    void proposedHost_data();
    void proposedHost();
    void neighbours();
    void applyRule();
    void ipCommandsAndAnswers();
};

void TestNetworkJoinRules::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("dotted");
    QTest::addColumn<QString>("head");
    QTest::newRow("device") << "192.168.10.5" << true << "192.168.10.";
    QTest::newRow("zeros") << "0.0.0.0" << true << "0.0.0.";
    // From here the two checks can disagree: an octet over 255, a leading minus or trailing text
    // fails isDottedIPv4, yet headOf still returns the first three dot-parts. Only a wrong part
    // count (three, five, or none as with IPv6, a host name or empty text) makes headOf fall back
    // to 0.0.0.
    QTest::newRow("octet too big") << "192.168.10.256" << false << "192.168.10.";
    QTest::newRow("three parts") << "192.168.10" << false << "0.0.0.";
    QTest::newRow("five parts") << "1.2.3.4.5" << false << "0.0.0.";
    QTest::newRow("IPv6") << "fe80::1" << false << "0.0.0.";
    QTest::newRow("host name") << "board.local" << false << "0.0.0.";
    QTest::newRow("option") << "-1.2.3.4" << false << "-1.2.3.";
    QTest::newRow("trailing text") << "1.2.3.4 dev lo" << false << "1.2.3.";
    // Only ASCII digits count: an Arabic-Indic digit in the last octet is refused.
    QTest::newRow("arabic digits") << QString::fromUtf8("1.2.3.\u0664") << false << "1.2.3.";
    QTest::newRow("empty") << "" << false << "0.0.0.";
}

void TestNetworkJoinRules::addresses()
{
    QFETCH(QString, text);
    QFETCH(bool, dotted);
    QFETCH(QString, head);
    QCOMPARE(isDottedIPv4(text), dotted);
    QCOMPARE(headOf(text), head);
}

void TestNetworkJoinRules::interfaceNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("onLinux");
    QTest::addColumn<bool>("windows");
    QTest::newRow("eth0") << "eth0" << true << true;
    QTest::newRow("vlan") << "enp3s0.100" << true << true;
    QTest::newRow("windows alias") << "Ethernet 2" << false << true;
    // Fifteen characters pass and sixteen fail as a Linux name; the Windows alias check shows no
    // length limit in these rows.
    QTest::newRow("15 characters") << "abcdefghijklmno" << true << true;
    QTest::newRow("16 characters") << "abcdefghijklmnop" << false << true;
    // A leading minus, a slash, dot-dot and a semicolon are refused as Linux names but accepted as
    // Windows aliases, which also take the space in "Ethernet 2".
    QTest::newRow("option") << "-f" << false << true;
    QTest::newRow("path") << "../x" << false << true;
    QTest::newRow("dot dot") << ".." << false << true;
    QTest::newRow("shell") << "eth0;reboot" << false << true;
    // A newline, a double quote, empty text and whitespace-only text fail both checks.
    QTest::newRow("newline") << "eth0\nlo" << false << false;
    QTest::newRow("double quote") << "a\"b" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("blank") << "   " << false << false;
}

void TestNetworkJoinRules::interfaceNames()
{
    QFETCH(QString, name);
    QFETCH(bool, onLinux);
    QFETCH(bool, windows);
    QCOMPARE(isPlainInterfaceName(name), onLinux);
    QCOMPARE(isPlainInterfaceAlias(name), windows);
}

void TestNetworkJoinRules::hostEdits_data()
{
    // Nothing typed is ever rewritten: what does not read as a host number 1..254 is kept as
    // typed and gives no host number (the previous one, 89, stays behind it).
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hasHost");
    QTest::addColumn<int>("host");
    QTest::addColumn<QString>("typed");
    // Each text is the head 192.168.10., the host field and the tail /24 that hostEdits passes in;
    // typed is the slice between head and tail.
    QTest::newRow("host number") << "192.168.10.57/24" << true << 57 << "57";
    QTest::newRow("lowest") << "192.168.10.1/24" << true << 1 << "1";
    QTest::newRow("highest") << "192.168.10.254/24" << true << 254 << "254";
    // Values outside 1..254, leading zeros and four or more digits all give hasHost false, with
    // host left at the previous 89 and typed holding the field verbatim.
    QTest::newRow("999 refused") << "192.168.10.999/24" << false << 89 << "999";
    QTest::newRow("300 refused") << "192.168.10.300/24" << false << 89 << "300";
    QTest::newRow("255 refused") << "192.168.10.255/24" << false << 89 << "255";
    QTest::newRow("zero refused") << "192.168.10.0/24" << false << 89 << "0";
    QTest::newRow("leading zero refused") << "192.168.10.057/24" << false << 89 << "057";
    QTest::newRow("four digits") << "192.168.10.8951/24" << false << 89 << "8951";
    QTest::newRow("letters kept") << "192.168.10.4x2/24" << false << 89 << "4x2";
    QTest::newRow("whole address typed into the last field")
        << "192.168.10.198.19.0.254/24" << false << 89 << "198.19.0.254";
    // A field with no characters left still parses, giving an empty typed string.
    QTest::newRow("all digits gone") << "192.168.10./24" << false << 89 << "";
    QTest::newRow("too long") << "192.168.10.99999999999/24" << false << 89 << "99999999999";
    QTest::newRow("arabic digits") << QString::fromUtf8("192.168.10.\u0664\u0662/24") << false << 89
                                   << QString::fromUtf8("\u0664\u0662");
    // Once the text no longer starts with the head or ends with the tail, typed is the whole text
    // rather than a slice.
    QTest::newRow("head damaged: whole text kept") << "192.168.1089/24" << false << 89 << "192.168.1089/24";
    QTest::newRow("tail damaged") << "192.168.10.89/2" << false << 89 << "192.168.10.89/2";
}

void TestNetworkJoinRules::hostEdits()
{
    QFETCH(QString, text);
    QFETCH(bool, hasHost);
    QFETCH(int, host);
    QFETCH(QString, typed);
    // Head, tail and previous host are fixed, so each row varies only the text; 89 is the value
    // every refusal leaves in host.
    const HostEdit e = parseHostEdit(text, QStringLiteral("192.168.10."), QStringLiteral("/24"), 89);
    QCOMPARE(e.hasHost, hasHost);
    QCOMPARE(e.host, host);
    QCOMPARE(e.typed, typed);
}

void TestNetworkJoinRules::proposedHost_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QList<int>>("taken");
    QTest::addColumn<int>("host");
    // The search starts at 89 when that host is free.
    QTest::newRow("free 89") << "192.168.10.5" << QList<int>{} << 89;
    // The device's own host counts as taken, so a device at .89 moves the proposal to 90.
    QTest::newRow("the device's own") << "192.168.10.89" << QList<int>{} << 90;
    // With 89, 90 and 92 taken, the search steps up to the first gap, 91.
    QTest::newRow("neighbours skipped") << "192.168.10.5" << QList<int>{89, 90, 92} << 91;
    // With 89 to 254 all taken, the search wraps to the low end and gives 2, skipping 1.
    QTest::newRow("wraps below, never .1") << "192.168.10.5" << [] {
        QList<int> t;
        for (int h = 89; h <= 254; ++h)
            t << h;
        return t;
    }() << 2;
    // When every host from 0 to 255 is taken, the result falls back to 89.
    QTest::newRow("all taken") << "192.168.10.5" << [] {
        QList<int> t;
        for (int h = 0; h <= 255; ++h)
            t << h;
        return t;
    }() << 89;
}

void TestNetworkJoinRules::proposedHost()
{
    QFETCH(QString, device);
    QFETCH(QList<int>, taken);
    QFETCH(int, host);
    QCOMPARE(proposeHost(device, taken), host);
}

void TestNetworkJoinRules::neighbours()
{
    // An ARP table in the Linux layout: a header line, complete entries with flags 0x2, an
    // incomplete 0x0 entry with an all-zero hardware address, an entry on another subnet and a
    // garbage line.
    const QByteArray arp = "IP address       HW type     Flags       HW address            Mask     Device\n"
                           "192.168.10.1     0x1         0x2         aa:bb:cc:dd:ee:01     *        eth0\n"
                           "192.168.10.89    0x1         0x2         aa:bb:cc:dd:ee:59     *        eth0\n"
                           "192.168.10.90    0x1         0x0         00:00:00:00:00:00     *        eth0\n"
                           "10.0.0.7         0x1         0x2         aa:bb:cc:dd:ee:07     *        eth1\n"
                           "garbage\n";
    const QStringList seen = arpNeighbours(arp);
    QCOMPARE(seen, (QStringList{"192.168.10.1", "192.168.10.89", "10.0.0.7"})); // incomplete .90 is free
    QCOMPARE(hostsInSubnet(QStringLiteral("192.168.10.5"), seen), (QList<int>{1, 89}));
    // Chained together: neighbour .89 holds the default, so the proposal becomes 90.
    QCOMPARE(proposeHost(QStringLiteral("192.168.10.5"), hostsInSubnet(QStringLiteral("192.168.10.5"), seen)), 90);
    // Input over MaxArpTableBytes yields an empty list instead of being parsed.
    QVERIFY(arpNeighbours(QByteArray(MaxArpTableBytes * 2, 'x')).isEmpty());
}

void TestNetworkJoinRules::applyRule()
{
    // Passes only with an interface name, a host number, prefix 24 and an address other than the
    // device's own.
    QVERIFY(canApply("eth0", true, "192.168.10.89", 24, "192.168.10.5"));
    QVERIFY(!canApply("eth0", true, "192.168.10.5", 24, "192.168.10.5"));  // the device's own
    QVERIFY(!canApply("eth0", false, "192.168.10.89", 24, "192.168.10.5")); // no host number
    QVERIFY(!canApply("", true, "192.168.10.89", 24, "192.168.10.5"));
    // Prefix 20 is refused; in these rows only /24 passes.
    QVERIFY(!canApply("eth0", true, "192.168.10.89", 20, "192.168.10.5"));
    QVERIFY(!canApply("eth0", true, "0.0.0.89", 24, "fe80::1")); // no dotted device address
#ifndef Q_OS_WIN
    QVERIFY(!canApply("eth0;id", true, "192.168.10.89", 24, "192.168.10.5"));
#endif
}

void TestNetworkJoinRules::ipCommandsAndAnswers()
{
    // Each argument is its own list entry, with address and prefix joined as address/prefix.
    QCOMPARE(ipAddArguments("nj0", "198.18.5.89", 24),
             QStringList({"address", "add", "198.18.5.89/24", "dev", "nj0"}));
    // -j asks ip for JSON and -4 limits it to IPv4, the form listsAddress reads.
    QCOMPARE(ipShowArguments("nj0"), QStringList({"-j", "-4", "address", "show", "dev", "nj0"}));

    // As "ip -j -4 address show dev nj0" prints it.
    const QByteArray listing = R"([{"ifindex":3,"ifname":"nj0","addr_info":[
        {"family":"inet","local":"198.18.5.89","prefixlen":24,"label":"nj0"}]}])";
    QVERIFY(listsAddress(listing, "198.18.5.89", 24));
    QVERIFY(!listsAddress(listing, "198.18.5.89", 16));
    QVERIFY(!listsAddress(listing, "198.18.5.8", 24));
    // An empty array, unparsable text and input one byte over MaxIpJsonBytes all answer false.
    QVERIFY(!listsAddress("[]", "198.18.5.89", 24));
    QVERIFY(!listsAddress("not json", "198.18.5.89", 24));
    QVERIFY(!listsAddress(QByteArray(MaxIpJsonBytes + 1, ' ') + listing, "198.18.5.89", 24));

    // Both the netlink "File exists" wording and the "already assigned" wording mean the address
    // is present; a missing-device error does not.
    QVERIFY(isAddressExistsError("RTNETLINK answers: File exists"));
    QVERIFY(isAddressExistsError("Error: ipv4: Address already assigned."));
    QVERIFY(!isAddressExistsError("Cannot find device \"nj9\""));
}

QTEST_APPLESS_MAIN(TestNetworkJoinRules)
#include "tst_networkjoinrules.moc"
