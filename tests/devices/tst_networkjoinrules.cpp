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
    QTest::newRow("octet too big") << "192.168.10.256" << false << "192.168.10.";
    QTest::newRow("three parts") << "192.168.10" << false << "0.0.0.";
    QTest::newRow("five parts") << "1.2.3.4.5" << false << "0.0.0.";
    QTest::newRow("IPv6") << "fe80::1" << false << "0.0.0.";
    QTest::newRow("host name") << "board.local" << false << "0.0.0.";
    QTest::newRow("option") << "-1.2.3.4" << false << "-1.2.3.";
    QTest::newRow("trailing text") << "1.2.3.4 dev lo" << false << "1.2.3.";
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
    QTest::newRow("15 characters") << "abcdefghijklmno" << true << true;
    QTest::newRow("16 characters") << "abcdefghijklmnop" << false << true;
    QTest::newRow("option") << "-f" << false << true;
    QTest::newRow("path") << "../x" << false << true;
    QTest::newRow("dot dot") << ".." << false << true;
    QTest::newRow("shell") << "eth0;reboot" << false << true;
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
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hasHost");
    QTest::addColumn<int>("host");
    QTest::newRow("typed digit") << "192.168.10.895/24" << true << 254;
    QTest::newRow("300 clamps") << "192.168.10.300/24" << true << 254;
    QTest::newRow("zero clamps") << "192.168.10.0/24" << true << 1;
    QTest::newRow("letters ignored") << "192.168.10.4x2/24" << true << 42;
    QTest::newRow("all digits gone") << "192.168.10./24" << false << 89;
    QTest::newRow("too long keeps previous") << "192.168.10.99999999999/24" << true << 89;
    QTest::newRow("head damaged: whole text read") << "192.168.1089/24" << true << 254;
}

void TestNetworkJoinRules::hostEdits()
{
    QFETCH(QString, text);
    QFETCH(bool, hasHost);
    QFETCH(int, host);
    const HostEdit e = parseHostEdit(text, QStringLiteral("192.168.10."), QStringLiteral("/24"), 89);
    QCOMPARE(e.hasHost, hasHost);
    QCOMPARE(e.host, host);
}

void TestNetworkJoinRules::applyRule()
{
    QVERIFY(canApply("eth0", true, "192.168.10.89", 24, "192.168.10.5"));
    QVERIFY(!canApply("eth0", true, "192.168.10.5", 24, "192.168.10.5"));  // the device's own
    QVERIFY(!canApply("eth0", false, "192.168.10.89", 24, "192.168.10.5")); // no host number
    QVERIFY(!canApply("", true, "192.168.10.89", 24, "192.168.10.5"));
    QVERIFY(!canApply("eth0", true, "192.168.10.89", 20, "192.168.10.5"));
    QVERIFY(!canApply("eth0", true, "0.0.0.89", 24, "fe80::1")); // no dotted device address
#ifndef Q_OS_WIN
    QVERIFY(!canApply("eth0;id", true, "192.168.10.89", 24, "192.168.10.5"));
#endif
}

void TestNetworkJoinRules::ipCommandsAndAnswers()
{
    QCOMPARE(ipAddArguments("nj0", "198.18.5.89", 24),
             QStringList({"address", "add", "198.18.5.89/24", "dev", "nj0"}));
    QCOMPARE(ipShowArguments("nj0"), QStringList({"-j", "-4", "address", "show", "dev", "nj0"}));

    // As "ip -j -4 address show dev nj0" prints it.
    const QByteArray listing = R"([{"ifindex":3,"ifname":"nj0","addr_info":[
        {"family":"inet","local":"198.18.5.89","prefixlen":24,"label":"nj0"}]}])";
    QVERIFY(listsAddress(listing, "198.18.5.89", 24));
    QVERIFY(!listsAddress(listing, "198.18.5.89", 16));
    QVERIFY(!listsAddress(listing, "198.18.5.8", 24));
    QVERIFY(!listsAddress("[]", "198.18.5.89", 24));
    QVERIFY(!listsAddress("not json", "198.18.5.89", 24));
    QVERIFY(!listsAddress(QByteArray(MaxIpJsonBytes + 1, ' ') + listing, "198.18.5.89", 24));

    QVERIFY(isAddressExistsError("RTNETLINK answers: File exists"));
    QVERIFY(isAddressExistsError("Error: ipv4: Address already assigned."));
    QVERIFY(!isAddressExistsError("Cannot find device \"nj9\""));
}

QTEST_APPLESS_MAIN(TestNetworkJoinRules)
#include "tst_networkjoinrules.moc"
