/*
 * Checks the PowerShell text used to add an IPv4 address on Windows: single-quote quoting, the
 * generated address script, its Base64 UTF-16LE encoding, the elevated launcher and the powershell
 * arguments and path. addressScript embeds the alias through quote, so quoting is what keeps a
 * name inside its string literal. encodeCommand's output is what elevatedLauncher hands to
 * -EncodedCommand, and the test decodes it by hand to prove the round trip.
 */
#include "networkjoinscript.h"

#include <QtTest>

class TestNetworkJoinScript : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void quoting_data();
    void quoting();
    void addressScript();
    void launcherCarriesTheEncodedScript();
};

void TestNetworkJoinScript::quoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");
    // Quoting wraps the text in single quotes and doubles each quote inside it.
    QTest::newRow("plain") << "Ethernet 2" << "'Ethernet 2'";
    QTest::newRow("single quote doubled") << "Bob's LAN" << "'Bob''s LAN'";
    QTest::newRow("only quotes") << "''" << "''''''";
    // The typographic right quote is doubled just like the ASCII one.
    QTest::newRow("typographic quote doubled") << QString::fromUtf8("Bob\u2019s") << QString::fromUtf8("'Bob\u2019\u2019s'");
    // Text shaped like a command stays one literal: every quote in it is doubled, so nothing
    // closes the string early.
    QTest::newRow("command text stays text") << "x'; Remove-Item C:\\ -Recurse; '"
                                             << "'x''; Remove-Item C:\\ -Recurse; '''";
    QTest::newRow("empty") << "" << "''";
}

void TestNetworkJoinScript::quoting()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    QCOMPARE(NetworkJoinScript::quote(text), quoted);
}

void TestNetworkJoinScript::addressScript()
{
    // Values are set first and the rest is fixed text. The script prints OK:EXISTS and exits 0 if
    // the address with that prefix is already there; otherwise it adds the address and prints
    // OK:ADDED. Stop makes any failing cmdlet end the script.
    QCOMPARE(NetworkJoinScript::addressScript(QStringLiteral("Bob's LAN"), QStringLiteral("192.168.10.89"), 24),
             QStringLiteral("$ErrorActionPreference='Stop';$iface='Bob''s LAN';$ip='192.168.10.89';$prefix=24;"
                            "$existing = Get-NetIPAddress -InterfaceAlias $iface -AddressFamily IPv4 | "
                            "Where-Object { $_.IPAddress -eq $ip -and $_.PrefixLength -eq $prefix };"
                            "if ($existing) { Write-Output 'OK:EXISTS'; exit 0 };"
                            "New-NetIPAddress -InterfaceAlias $iface -IPAddress $ip -PrefixLength $prefix "
                            "-AddressFamily IPv4 -Type Unicast;Write-Output 'OK:ADDED';"));
    // Placeholders inside a name are text, never filled in.
    const QString odd = NetworkJoinScript::addressScript(QStringLiteral("%1%3"), QStringLiteral("10.0.0.9"), 16);
    QVERIFY(odd.contains(QStringLiteral("$iface='%1%3';$ip='10.0.0.9';$prefix=16;")));
}

void TestNetworkJoinScript::launcherCarriesTheEncodedScript()
{
    const QString script = NetworkJoinScript::addressScript(QString::fromUtf8("R\u00e9seau 'lab'"),
                                                            QStringLiteral("10.1.2.3"), 8);
    const QString encoded = NetworkJoinScript::encodeCommand(script);
    // Decodes back (Base64, then UTF-16LE) to the very script.
    const QByteArray raw = QByteArray::fromBase64(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // UTF-16LE uses two bytes per character, so the decoded byte count must be even.
    QCOMPARE(raw.size() % 2, 0);
    QString back;
    // Each character is rebuilt from a low byte followed by a high byte.
    for (int i = 0; i < raw.size(); i += 2)
        back += QChar(char16_t(quint8(raw[i]) | (quint8(raw[i + 1]) << 8)));
    QCOMPARE(back, script);
    // "ab" is four UTF-16LE bytes, which Base64 writes as eight characters ending in two padding
    // marks.
    QCOMPARE(NetworkJoinScript::encodeCommand(QStringLiteral("ab")), QStringLiteral("YQBiAA=="));

    // The launcher starts a hidden powershell with RunAs, passes the encoded script, waits for it
    // and exits with its exit code, so the caller gets the elevated script's result.
    QCOMPARE(NetworkJoinScript::elevatedLauncher(encoded),
             QStringLiteral("$ErrorActionPreference='Stop';$p = Start-Process -Verb RunAs -WindowStyle Hidden "
                            "-FilePath powershell -ArgumentList '-NoProfile -ExecutionPolicy Bypass -WindowStyle "
                            "Hidden -EncodedCommand %1' -PassThru;$p.WaitForExit();exit $p.ExitCode;")
                 .arg(encoded));
    QCOMPARE(NetworkJoinScript::powerShellArguments(QStringLiteral("cmd")),
             QStringList({"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-Command", "cmd"}));
    // A Windows directory gives the full System32 path with forward slashes and no doubled
    // separator; an empty one gives the bare name powershell.
    QCOMPARE(NetworkJoinScript::powerShellProgram(QStringLiteral("C:\\Windows\\")),
             QStringLiteral("C:/Windows/System32/WindowsPowerShell/v1.0/powershell.exe"));
    QCOMPARE(NetworkJoinScript::powerShellProgram(QString()), QStringLiteral("powershell"));
}

QTEST_APPLESS_MAIN(TestNetworkJoinScript)
#include "tst_networkjoinscript.moc"
