/*
 * Runs the shell command built by NetworkInfo::readCommand under a real bash whose PATH puts
 * scripted ip, resolvectl and nmcli first, then parses the output with NetworkInfo::parse and
 * checks the device, connection, address, gateway and DNS it found. initTestCase writes the ip and
 * resolvectl scripts once. Each script row writes its own nmcli just before run. A second
 * data-driven test checks that Ipv4Settings refuses a gateway outside the subnet of the new
 * address, and that the plain and the reverting command builders return the same error.
 */
#include "ipv4settings.h"
#include "networkinfo.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The network read script run by a real bash, with stand-ins for the board's tools in the
// output forms of the real ones.
class TestNetworkRead : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void script_data();
    void script();
    void gatewayMustLieInTheNewSubnet_data();
    void gatewayMustLieInTheNewSubnet();

private:
    // Writes an executable bash script called name into m_bin. A later call with the same name
    // replaces it, which is how each script row sets its own nmcli.
    void tool(const QString &name, const QByteArray &body);
    NetworkInfo run(const QString &device);

    // Folder of scripted tools, put ahead of /usr/bin and /bin in the PATH of every run; it lives
    // as long as the test object.
    QTemporaryDir m_bin;
};

void TestNetworkRead::tool(const QString &name, const QByteArray &body)
{
    QFile f(m_bin.filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The shebang is added here, so a body holds only the script text.
    f.write("#!/bin/bash\n" + body);
    f.close();
    // Owner execute permission lets bash run the file when it finds it through PATH.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The ip script answers only the exact argument strings listed in its case. Any other call prints
// nothing and exits 0, so the command under test gets no data from it.
void TestNetworkRead::initTestCase()
{
    // eth0 is absent; wlan0 carries the default route.
    tool("ip", R"(case "$*" in
  "link show eth0") echo "Device \"eth0\" does not exist." >&2; exit 1 ;;
  "link show wlan0") echo "3: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500"; exit 0 ;;
  "-4 route show default") echo "default via 10.0.0.1 dev wlan0 proto dhcp src 10.0.0.23 metric 600" ;;
  "-o -4 addr show") echo "1: lo    inet 127.0.0.1/8 scope host lo\       valid_lft forever preferred_lft forever"
                     echo "3: wlan0    inet 10.0.0.23/24 brd 10.0.0.255 scope global dynamic wlan0\       valid_lft 86000sec" ;;
  "-o -4 addr show dev wlan0") echo "3: wlan0    inet 10.0.0.23/24 brd 10.0.0.255 scope global dynamic wlan0\       valid_lft 86000sec" ;;
  "-4 route show default dev wlan0") echo "default via 10.0.0.1 proto dhcp src 10.0.0.23 metric 600" ;;
esac
)");
    // Only "dns wlan0" gets an answer. The list mixes IPv4 and IPv6 servers, and the fallback row
    // expects only the two IPv4 ones back.
    tool("resolvectl", R"([ "$1 $2" = "dns wlan0" ] && echo "Link 3 (wlan0): 10.0.0.1 fe80::1%3 9.9.9.9"
)");
}

// Runs the read command for device in a bash started with no profile or rc file, then parses
// whatever reached standard output. The wait's result isn't checked, so a run that hangs is parsed
// on the output read so far.
NetworkInfo TestNetworkRead::run(const QString &device)
{
    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The scripted tools come first, and the system folders stay so that bash still finds the
    // tools the scripts don't cover.
    env.insert("PATH", m_bin.path() + ":/usr/bin:/bin");
    bash.setProcessEnvironment(env);
    bash.start("bash", {"--noprofile", "--norc", "-c", NetworkInfo::readCommand(device)});
    bash.waitForFinished(20000);
    const QString out = QString::fromUtf8(bash.readAllStandardOutput());
    return NetworkInfo::parse(out);
}

void TestNetworkRead::script_data()
{
    QTest::addColumn<QByteArray>("nmcli");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QStringList>("dns");

    // The nmcli script exits 10 unless it gets exactly this field list for wlan0. The row thus
    // also checks that the read asks about the default route's device and not the absent eth0.
    QTest::newRow("nmcli answers for the default route's device")
        << QByteArray(R"([ "$*" = "-t -f GENERAL.DEVICE,GENERAL.CONNECTION,IP4.ADDRESS,IP4.GATEWAY,IP4.DNS device show wlan0" ] || exit 10
printf 'GENERAL.DEVICE:wlan0\nGENERAL.CONNECTION:Field AP\nIP4.ADDRESS[1]:10.0.0.23/24\nIP4.GATEWAY:10.0.0.1\nIP4.DNS[1]:10.0.0.1\n')")
        << "wlan0" << "Field AP" << "10.0.0.23/24" << "10.0.0.1" << QStringList{"10.0.0.1"};
    // nmcli exiting 8 makes the read fall back to ip and resolvectl. The connection name is then
    // the device name, and DNS comes from resolvectl in its order, without the IPv6 entry.
    QTest::newRow("without NetworkManager the same keys come from ip and resolvectl")
        << QByteArray("exit 8\n") << "wlan0" << "wlan0" << "10.0.0.23/24" << "10.0.0.1" << QStringList{"10.0.0.1", "9.9.9.9"};
}

void TestNetworkRead::script()
{
    QFETCH(QByteArray, nmcli);
    QFETCH(QString, device);
    QFETCH(QString, connection);
    QFETCH(QString, address);
    QFETCH(QString, gateway);
    QFETCH(QStringList, dns);
    // Replaced for each row, after initTestCase wrote the other tools.
    tool("nmcli", nmcli);
    const NetworkInfo info = run(QStringLiteral("eth0")); // absent: the default route decides
    QCOMPARE(info.device, device);
    QCOMPARE(info.connection, connection);
    QCOMPARE(info.address, address);
    QCOMPARE(info.gateway, gateway);
    QCOMPARE(info.dns, dns);
}

void TestNetworkRead::gatewayMustLieInTheNewSubnet_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("same /24") << "192.168.1.60/24" << "192.168.1.1" << true;
    QTest::newRow("another network, the lock-out") << "192.168.1.60/24" << "10.0.0.1" << false;
    QTest::newRow("neighbour /24") << "192.168.1.60/24" << "192.168.2.1" << false;
    QTest::newRow("inside a /22") << "192.168.1.60/22" << "192.168.3.254" << true;
    QTest::newRow("just outside a /25") << "10.0.0.5/25" << "10.0.0.129" << false;
    QTest::newRow("/32: only itself") << "10.0.0.5/32" << "10.0.0.5" << true;
    QTest::newRow("/1") << "10.0.0.5/1" << "127.0.0.1" << true;
    // With no address there is no subnet to check the gateway against, so it is accepted.
    QTest::newRow("gateway alone: not checked") << "" << "10.0.0.1" << true;
}

void TestNetworkRead::gatewayMustLieInTheNewSubnet()
{
    QFETCH(QString, address);
    QFETCH(QString, gateway);
    QFETCH(bool, accepted);
    // Exactly one of error and command is filled. Accepted input gives a command and no error;
    // refused input gives an error and no command.
    const Ipv4Settings::Command built = Ipv4Settings::applyCommand("eth", address, gateway, "");
    QCOMPARE(built.error.isEmpty(), accepted);
    QCOMPARE(built.command.isEmpty(), !accepted);
    if (!accepted)
        QCOMPARE(built.error, QStringLiteral("The gateway %1 is not in the subnet of %2").arg(gateway, address));
    // The form with a revert refuses the same input.
    const Ipv4Settings::Command safe = Ipv4Settings::applyWithRevertCommand("eth", address, gateway, "", "m1", 90);
    // Only the errors are compared, so on an accepted row both builders must return an empty
    // error.
    QCOMPARE(safe.error, built.error);
}

QTEST_GUILESS_MAIN(TestNetworkRead)
#include "tst_networkread.moc"
