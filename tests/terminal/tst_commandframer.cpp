#include "commandframer.h"
#include "ipv4settings.h"
#include "shellquote.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

// The framed-command line handling, the IPv4 command builder and shellQuote, without sockets.
class tst_CommandFramer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void framing_data();
    void framing();
    void sudoPasswordIsSentOnce();
    void stripAnsi();
    void applyIpv4_data();
    void applyIpv4();
    void shellQuoteRoundTripsThroughBash();
};

namespace {
const QString Marker = QStringLiteral("__CMD_1234__");

QString out(const QString &data)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "output"}, {"data", data}}).toJson(QJsonDocument::Compact));
}

QString echoLine(const QString &command)
{
    return QStringLiteral("orlimuser@orlim-board:~$ ") + CommandFramer::commandLine(command, Marker).trimmed() + QStringLiteral("\r\n");
}

struct Result
{
    bool finished = false;
    int code = 0;
    QStringList inputs;
};

Result feed(CommandFramer &framer, const QStringList &messages)
{
    Result r;
    for (const QString &m : messages) {
        const CommandFramer::Step step = framer.handleMessage(m);
        r.inputs += step.inputs;
        if (step.finished) {
            r.finished = true;
            r.code = step.exitCode;
            break;
        }
    }
    return r;
}
} // namespace

void tst_CommandFramer::framing_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");          // -1000: not finished
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("error");

    const QString echo = echoLine(QStringLiteral("ls"));
    QTest::newRow("plain output, status line")
        << QStringList{out(echo + "a\r\nb\r\n" + Marker + "\r\n0\r\n")} << QString() << 0 << "a\nb\n" << QString();
    QTest::newRow("line split across two messages")
        << QStringList{out(echo + "hello wo"), out("rld\r\n" + Marker + "\r\n"), out("0\r\n")} << QString() << 0
        << "hello world\n" << QString();
    QTest::newRow("split at a space keeps the space")
        << QStringList{out(echo + "hello "), out("world\r\n" + Marker + "\r\n0\r\n")} << QString() << 0 << "hello world\n"
        << QString();
    QTest::newRow("escape sequence split across messages")
        << QStringList{out(echo + "\x1b[3"), out("1mred\x1b[0m\r\n" + Marker + "\r\n0\r\n")} << QString() << 0 << "red\n"
        << QString();
    QTest::newRow("ANSI-coloured prompt and echo")
        << QStringList{out("\x1b[?2004h\x1b[01;32morlimuser@orlim-board\x1b[00m:\x1b[01;34m~\x1b[00m$ "
                           + CommandFramer::commandLine("ls", Marker).trimmed() + "\r\n\x1b[?2004l\r"),
                       out("\x1b[0m\x1b[01;34mdir\x1b[0m\r\n" + Marker + "\r\n3\r\n")}
        << QString() << 3 << "dir\n" << QString();
    QTest::newRow("command printing nothing")
        << QStringList{out(echo + Marker + "\r\n"), out("0\r\n")} << QString() << 0 << QString() << QString();
    QTest::newRow("output without final newline stands before the marker")
        << QStringList{out(echo + "a\r\nlast" + Marker + "\r\n1\r\n")} << QString() << 1 << "a\nlast" << QString();
    QTest::newRow("bare integer before the echo ends the command")
        << QStringList{out("42\r\n" + echo + "x\r\n")} << QString() << 42 << QString() << QString();
    QTest::newRow("bracketed paste leftovers are not output")
        << QStringList{out(echo + "2004h\r\nok\r\n2004l\r\n\r\n" + Marker + "\r\n0\r\n")} << QString() << 0 << "ok\n"
        << QString();
    QTest::newRow("error messages are collected, exit message ends")
        << QStringList{R"({"type":"error","data":"\u001b[31mboom\u001b[0m"})", R"({"type":"exit","code":7})"} << QString() << 7
        << QString() << "boom\n";
    QTest::newRow("exit without a code")
        << QStringList{R"({"type":"exit"})"} << QString() << -1 << QString() << QString();
    QTest::newRow("sudo prompt without password")
        << QStringList{out(echo + "[sudo] password for orlimuser: ")} << QString() << -3 << QString()
        << "sudo password prompt without password\n";
    QTest::newRow("bad sudo password")
        << QStringList{out(echo + "[sudo] password for orlimuser: "), out("\r\nSorry, try again.\r\n")} << "pw" << -4
        << QString() << "sudo password prompt with a bad password\n";
    QTest::newRow("'Sorry, try again.' without a password sent is plain output")
        << QStringList{out(echo + "Sorry, try again.\r\n" + Marker + "\r\n0\r\n")} << QString() << 0 << "Sorry, try again.\n"
        << QString();
    QTest::newRow("not JSON, other types and empty data are ignored")
        << QStringList{"garbage", R"({"type":"resize"})", out(QString()), out(echo + Marker + "\r\n0\r\n")} << QString() << 0
        << QString() << QString();
    QTest::newRow("marker line without status waits")
        << QStringList{out(echo + "x\r\n" + Marker + "\r\n")} << QString() << -1000 << "x\n" << QString();
}

void tst_CommandFramer::framing()
{
    QFETCH(QStringList, messages);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, output);
    QFETCH(QString, error);

    CommandFramer framer(Marker, password);
    const Result r = feed(framer, messages);
    QCOMPARE(r.finished, code != -1000);
    if (r.finished)
        QCOMPARE(r.code, code);
    QCOMPARE(framer.output(), output);
    QCOMPARE(framer.errorText(), error);
}

void tst_CommandFramer::sudoPasswordIsSentOnce()
{
    CommandFramer framer(Marker, QStringLiteral("s3cret"));
    const Result r = feed(framer, {out(echoLine("sudo true") + "[sudo] password for orlimuser: "), out("\r\n"),
                                   out("[sudo] password for orlimuser: "), out("\r\n" + Marker + "\r\n0\r\n")});
    QVERIFY(r.finished);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.inputs, QStringList{QStringLiteral("s3cret\n")});
}

void tst_CommandFramer::stripAnsi()
{
    QCOMPARE(CommandFramer::stripAnsi("\x1b]0;title\x07\x1b[1;31mA\x1b[0m\x1bP1$r\x1b\\B\x1b[?2004h\x1b=C\r  "), QString("ABC"));
}

void tst_CommandFramer::applyIpv4_data()
{
    QTest::addColumn<QStringList>("input");   // connection, address, gateway, dns
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("refused");
    const QString tail = QStringLiteral(" && sudo nmcli connection down 'eth' && sudo nmcli connection up 'eth'");
    QTest::newRow("all three") << QStringList{"eth", "10.0.0.5/24", "10.0.0.1", "8.8.8.8,1.1.1.1"}
                               << "sudo nmcli connection modify 'eth' ipv4.method manual ipv4.addresses '10.0.0.5/24' "
                                  "ipv4.gateway '10.0.0.1' ipv4.dns '8.8.8.8,1.1.1.1'" + tail
                               << false;
    QTest::newRow("gateway only") << QStringList{"eth", "", "10.0.0.1", ""}
                                  << "sudo nmcli connection modify 'eth' ipv4.gateway '10.0.0.1'" + tail << false;
    QTest::newRow("nothing to change") << QStringList{"eth", "", " ", ""} << QString() << false;
    QTest::newRow("connection name quoted")
        << QStringList{"a'b $(reboot)", "", "", "1.1.1.1 8.8.4.4"}
        << QStringLiteral("sudo nmcli connection modify 'a'\\''b $(reboot)' ipv4.dns '1.1.1.1 8.8.4.4' && sudo nmcli connection "
                          "down 'a'\\''b $(reboot)' && sudo nmcli connection up 'a'\\''b $(reboot)'")
        << false;
    QTest::newRow("address without prefix") << QStringList{"eth", "10.0.0.5", "", ""} << QString() << true;
    QTest::newRow("prefix out of range") << QStringList{"eth", "10.0.0.5/33", "", ""} << QString() << true;
    QTest::newRow("octet out of range") << QStringList{"eth", "10.0.0.256/24", "", ""} << QString() << true;
    QTest::newRow("injected gateway") << QStringList{"eth", "", "10.0.0.1; reboot", ""} << QString() << true;
    QTest::newRow("dns with a quote") << QStringList{"eth", "", "", "8.8.8.8\" ; rm -rf ~ ; \""} << QString() << true;
    QTest::newRow("no connection name") << QStringList{"", "10.0.0.5/24", "", ""} << QString() << true;
}

void tst_CommandFramer::applyIpv4()
{
    QFETCH(QStringList, input);
    QFETCH(QString, command);
    QFETCH(bool, refused);
    const Ipv4Settings::Command built = Ipv4Settings::applyCommand(input[0], input[1], input[2], input[3]);
    QCOMPARE(built.command, command);
    QCOMPARE(!built.error.isEmpty(), refused);
}

void tst_CommandFramer::shellQuoteRoundTripsThroughBash()
{
    // 100,000 random strings of shell-meaningful characters, in batches of 500 per bash run;
    // bash prints each argument back followed by a NUL.
    const QString alphabet = QStringLiteral("ab '\"\\$`(){}[]*?~!#&;|<>\n\t\r%^=,.-_/") + QStringLiteral("éß漢😀\u00a0");
    QRandomGenerator rng(20240611);
    constexpr int Total = 100000;
    constexpr int Batch = 500;
    for (int done = 0; done < Total; done += Batch) {
        QStringList values;
        QString script = QStringLiteral("printf '%s\\0'");
        for (int i = 0; i < Batch; ++i) {
            QString s;
            const int length = int(rng.bounded(24));
            for (int k = 0; k < length; ++k) {
                const QChar c = alphabet.at(int(rng.bounded(alphabet.size())));
                // Keep surrogate pairs whole.
                if (c.isHighSurrogate()) {
                    s += c;
                    s += alphabet.at(alphabet.indexOf(c) + 1);
                } else if (!c.isLowSurrogate()) {
                    s += c;
                }
            }
            values << s;
            script += QLatin1Char(' ') + shellQuote(s);
        }
        QProcess bash;
        bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
        QVERIFY(bash.waitForFinished(30000));
        QCOMPARE(bash.exitCode(), 0);
        QStringList back = QString::fromUtf8(bash.readAllStandardOutput()).split(QChar(0));
        QCOMPARE(back.takeLast(), QString());
        QCOMPARE(back, values);
    }
}

QTEST_APPLESS_MAIN(tst_CommandFramer)
#include "tst_commandframer.moc"
