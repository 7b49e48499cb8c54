/*
 * Exercises CommandFramer, which wraps a command in one shell line with begin and end markers. It
 * then reads the shell's JSON messages back through handleMessage to recover the output, error
 * text, exit status and any sudo password answer. The markers are fixed so that echoed lines and
 * the sudo prompt are known in advance. feed() pushes messages until a step reports finished,
 * collecting what the framer typed back. The file also tests Ipv4Settings::applyCommand and
 * shellQuote. Two tests round-trip escaped text through a real bash process.
 */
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
    void wireForm();
    void escapedTextRoundTripsThroughBash();
    void stripEscapesMatchesTheExpression();
    void stripAnsi();
    void applyIpv4_data();
    void applyIpv4();
    void shellQuoteRoundTripsThroughBash();
};

namespace {
// Fixed begin and end markers and a fixed nonce make every echoed command line and the expected
// sudo prompt reproducible from row to row.
const CommandFramer::Markers Marks{QStringLiteral("__BEGIN_1234__"), QStringLiteral("__CMD_1234__"),
                                   QStringLiteral("0123456789abcdef0123456789abcdef")};
const QString Begin = Marks.begin;
const QString Marker = Marks.end;
// The prompt is derived from the nonce, so a prompt built from any other nonce must not be
// answered.
const QString Prompt = CommandFramer::sudoPrompt(Marks.nonce);

QString out(const QString &data)
{
    // Wraps text in the compact JSON message of type "output", the shape the framer parses.
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "output"}, {"data", data}}).toJson(QJsonDocument::Compact));
}

// The shell's echo of the command line, then the begin line it prints.
QString echoLine(const QString &command)
{
    // trimmed() drops the newline that ends commandLine(). This reproduces what the shell echoes
    // before printing the begin marker on its own line.
    return QStringLiteral("orlimuser@orlim-board:~$ ") + CommandFramer::commandLine(command, Marks).trimmed() + QStringLiteral("\r\n")
           + Begin + QStringLiteral("\r\n");
}

// The same echo as a line editor wraps it on an 80-column terminal.
QString wrappedEcho(const QString &command)
{
    const QString line = QStringLiteral("orlimuser@orlim-board:~$ ") + CommandFramer::commandLine(command, Marks).trimmed();
    QString wrapped;
    // The command line is far longer than 80 characters even for a one-letter command. Cutting
    // every 80 characters can therefore leave the end marker on a row without the "RET=$?" before
    // it.
    for (qsizetype i = 0; i < line.size(); i += 80)
        wrapped += line.mid(i, 80) + QStringLiteral("\r\n");
    return wrapped + Begin + QStringLiteral("\r\n");
}

struct Result
{
    bool finished = false;
    int code = 0;
    QStringList inputs;
};

// Stops at the first finished step, so messages after it are never handled. The inputs of every
// step up to and including that one are kept.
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
    // The sentinel is checked in framing(): a row using it must not finish, and its code is never
    // compared.
    QTest::addColumn<int>("code");          // -1000: not finished
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("inputs");   // what was typed back

    const QString echo = echoLine(QStringLiteral("ls"));
    const QStringList none;
    // CRLF line ends become "\n". The line after the end marker is the status, here 0.
    QTest::newRow("plain output, status line")
        << QStringList{out(echo + "a\r\nb\r\n" + Marker + "\r\n0\r\n")} << QString() << 0 << "a\nb\n" << QString() << none;
    // "hello wo" has no line end, so it is held until "rld" completes the line in the next
    // message.
    QTest::newRow("line split across two messages")
        << QStringList{out(echo + "hello wo"), out("rld\r\n" + Marker + "\r\n"), out("0\r\n")} << QString() << 0
        << "hello world\n" << QString() << none;
    // The trailing space of an unfinished fragment is not trimmed, because the line is not
    // complete yet.
    QTest::newRow("split at a space keeps the space")
        << QStringList{out(echo + "hello "), out("world\r\n" + Marker + "\r\n0\r\n")} << QString() << 0 << "hello world\n"
        << QString() << none;
    // The SGR sequence is cut inside its parameters and must still be removed once complete,
    // leaving only "red".
    QTest::newRow("escape sequence split across messages")
        << QStringList{out(echo + "\x1b[3"), out("1mred\x1b[0m\r\n" + Marker + "\r\n0\r\n")} << QString() << 0 << "red\n"
        << QString() << none;
    // The coloured prompt, bracketed-paste switches and the CR before the begin marker must not
    // stop the begin line from being found. The status 3 then comes after the marker.
    QTest::newRow("ANSI-coloured prompt and echo")
        << QStringList{out("\x1b[?2004h\x1b[01;32morlimuser@orlim-board\x1b[00m:\x1b[01;34m~\x1b[00m$ "
                           + CommandFramer::commandLine("ls", Marks).trimmed() + "\r\n\x1b[?2004l\r" + Begin + "\r\n"),
                       out("\x1b[0m\x1b[01;34mdir\x1b[0m\r\n" + Marker + "\r\n3\r\n")}
        << QString() << 3 << "dir\n" << QString() << none;
    // A row of the wrapped echo holds the end marker without "RET=$?".
    QTest::newRow("echo wrapped at 80 columns")
        << QStringList{out(wrappedEcho(QString(1, 'x'))), out("x\r\n" + Marker + "\r\n0\r\n")} << QString() << 0
        << "x\n" << QString() << none;
    // Leading whitespace is kept, while trailing blanks and the CRLF are removed from each output
    // line.
    QTest::newRow("output lines keep their indentation, lose their line end")
        << QStringList{out(echo + " Package: p\r\n  more: text  \r\n\t.\r\n" + Marker + "\r\n0\r\n")} << QString() << 0
        << " Package: p\n  more: text\n\t.\n" << QString() << none;
    QTest::newRow("command printing nothing")
        << QStringList{out(echo + Marker + "\r\n"), out("0\r\n")} << QString() << 0 << QString() << QString() << none;
    // "last" has no newline before the marker and stays without one in the output.
    QTest::newRow("output without final newline stands before the marker")
        << QStringList{out(echo + "a\r\nlast" + Marker + "\r\n1\r\n")} << QString() << 1 << "a\nlast" << QString() << none;
    // A marker-like line and a status from something else arrive before the begin line, and all of
    // it is ignored.
    QTest::newRow("what comes before the begin line is not this command's")
        << QStringList{out("42\r\n__CMD_other__\r\n130\r\n" + echo + "x\r\n"), out(Marker + "\r\n0\r\n")} << QString() << 0
        << "x\n" << QString() << none;
    // The line between the end marker and the status is not output, and the status arriving later
    // still finishes the command.
    QTest::newRow("between the marker and the status, other lines wait")
        << QStringList{out(echo + Marker + "\r\nnoise\r\n"), out("5\r\n")} << QString() << 5 << QString() << QString() << none;
    // Leftover "2004h" and "2004l" lines and the empty line are dropped from the output.
    QTest::newRow("bracketed paste leftovers are not output")
        << QStringList{out(echo + "2004h\r\nok\r\n2004l\r\n\r\n" + Marker + "\r\n0\r\n")} << QString() << 0 << "ok\n"
        << QString() << none;
    // Error messages have their escape sequences stripped and gain a newline. An exit message
    // finishes with its code.
    QTest::newRow("error messages are collected, exit message ends")
        << QStringList{R"({"type":"error","data":"\u001b[31mboom\u001b[0m"})", R"({"type":"exit","code":7})"} << QString() << 7
        << QString() << "boom\n" << none;
    // An exit message without a code finishes with -1.
    QTest::newRow("exit without a code")
        << QStringList{R"({"type":"exit"})"} << QString() << -1 << QString() << QString() << none;
    // The prompt is answered once with the password plus "\n", and neither the prompt nor its CRLF
    // reaches the output.
    QTest::newRow("sudo prompt, password typed once, prompt not in the output")
        << QStringList{out(echo + Prompt), out("\r\n"), out("active\r\n" + Marker + "\r\n0\r\n")} << "s3cret" << 0
        << "active\n" << QString() << QStringList{"s3cret\n"};
    // A prompt with no password to give finishes at once with -3 and an explanation in the error
    // text.
    QTest::newRow("sudo prompt without password")
        << QStringList{out(echo + Prompt)} << QString() << -3 << QString() << "sudo password prompt without password\n" << none;
    // A second prompt after the password was sent means it was refused, giving -4. The refusal
    // line stays as output.
    QTest::newRow("prompt again: bad password")
        << QStringList{out(echo + Prompt), out("\r\nSorry, try again.\r\n"), out(Prompt)} << "pw" << -4
        << "Sorry, try again.\n" << "sudo password prompt with a bad password\n" << QStringList{"pw\n"};
    // The refusal text itself is not matched. A French refusal sharing its message with the next
    // prompt still gives -4.
    QTest::newRow("prompt again after a French refusal: bad password")
        << QStringList{out(echo + Prompt), out("\r\nDésolé, essayez de nouveau.\r\n" + Prompt)} << "pw" << -4
        << "Désolé, essayez de nouveau.\n" << "sudo password prompt with a bad password\n" << QStringList{"pw\n"};
    // Text shaped like a sudo prompt but without this nonce is ordinary output, trimmed of its
    // trailing space once the line completes.
    QTest::newRow("a prompt look-alike is output, never answered")
        << QStringList{out(echo + "[sudo] password for orlimuser: "), out(""), out("\r\n" + Marker + "\r\n0\r\n")} << "pw" << 0
        << "[sudo] password for orlimuser:\n" << QString() << none;
    // The look-alike is never completed by a line end, so it stands before the marker with its
    // trailing space.
    QTest::newRow("a French look-alike without password does not abort")
        << QStringList{out(echo + "[sudo] Mot de passe de orlimuser : "), out(Marker + "\r\n0\r\n")} << QString() << 0
        << "[sudo] Mot de passe de orlimuser : " << QString() << none;
    // A prompt built from another nonce is plain output, even with a password available.
    QTest::newRow("the prompt of another command is output")
        << QStringList{out(echo + CommandFramer::sudoPrompt("ffff")), out("\r\n" + Marker + "\r\n0\r\n")} << "pw" << 0
        << CommandFramer::sudoPrompt("ffff").trimmed() + "\n" << QString() << none;
    // A prompt that arrives before the begin line is neither answered nor counted as output.
    QTest::newRow("the prompt before the begin line is not answered")
        << QStringList{out(Prompt), out("\r\n" + echo + Marker + "\r\n0\r\n")} << "pw" << 0 << QString() << QString() << none;
    QTest::newRow("'Sorry, try again.' is plain output")
        << QStringList{out(echo + "Sorry, try again.\r\n" + Marker + "\r\n0\r\n")} << "pw" << 0 << "Sorry, try again.\n"
        << QString() << none;
    // Non-JSON text, unknown message types and empty data change nothing, and the later marker and
    // status still finish.
    QTest::newRow("not JSON, other types and empty data are ignored")
        << QStringList{"garbage", R"({"type":"resize"})", out(QString()), out(echo + Marker + "\r\n0\r\n")} << QString() << 0
        << QString() << QString() << none;
    // The marker without its status line leaves the command unfinished, while the output so far is
    // kept.
    QTest::newRow("marker line without status waits")
        << QStringList{out(echo + "x\r\n" + Marker + "\r\n")} << QString() << -1000 << "x\n" << QString() << none;
}

void tst_CommandFramer::framing()
{
    QFETCH(QStringList, messages);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, output);
    QFETCH(QString, error);
    QFETCH(QStringList, inputs);

    CommandFramer framer(Marks, password);
    const Result r = feed(framer, messages);
    // The code is compared only when the command finished. Output, error text and typed inputs are
    // compared for every row.
    QCOMPARE(r.finished, code != -1000);
    if (r.finished)
        QCOMPARE(r.code, code);
    QCOMPARE(framer.output(), output);
    QCOMPARE(framer.errorText(), error);
    QCOMPARE(r.inputs, inputs);
}

void tst_CommandFramer::wireForm()
{
    // The expected line sets SUDO_PROMPT with the nonce split into two adjacent single-quoted
    // halves, so the full nonce never appears in the typed text. The command goes through printf
    // with backslash-octal escapes and eval. RET captures the status before the end marker is
    // echoed, and is unset at the end.
    const QString line = CommandFramer::commandLine(QStringLiteral("echo 'a b'! $(x)\n%s\\"), Marks);
    QCOMPARE(line, QStringLiteral("export SUDO_PROMPT='[sudo] password 0123456789abcdef''0123456789abcdef: '; echo __BEGIN_1234__; "
                                  "eval \"$(printf 'echo \\047a b\\047\\041 \\044\\050x\\051\\012\\045s\\134')\"; RET=$?; "
                                  "echo __CMD_1234__; echo $RET; unset RET\n"));
    // Nothing in the typed line for a line editor or history expansion to act on, and the
    // echo never shows the prompt sudo will print.
    const QString typed = CommandFramer::commandLine(QString::fromUtf8("\x15\x03\t\x16\x7f!^é"), Marks);
    // The loop skips the last character, which is the line's trailing newline. Every other
    // character must be printable ASCII other than '!'.
    for (qsizetype i = 0; i + 1 < typed.size(); ++i)
        QVERIFY2(typed.at(i) >= QLatin1Char(' ') && typed.at(i) < QChar(0x7f) && typed.at(i) != QLatin1Char('!'), qPrintable(typed));
    QVERIFY(!typed.contains(Prompt));
    QVERIFY(!typed.contains(Marks.nonce));
    // A leading '-' is not an option for printf.
    QCOMPARE(CommandFramer::printfEscaped("-v x-"), QStringLiteral("\\055v x-"));
    // Fresh markers each time.
    const CommandFramer::Markers a = CommandFramer::newMarkers();
    const CommandFramer::Markers b = CommandFramer::newMarkers();
    // Two calls must differ in all three parts, and the nonce is 32 characters long.
    QVERIFY(a.begin != b.begin && a.end != b.end && a.nonce != b.nonce);
    QCOMPARE(a.nonce.size(), 32);
}

void tst_CommandFramer::escapedTextRoundTripsThroughBash()
{
    // Random byte strings (no NUL), 40 bash runs of 50 each: printf with the escaped text as its
    // format prints the bytes back exactly.
    QRandomGenerator rng(20261213);
    for (int run = 0; run < 40; ++run) {
        QList<QByteArray> values;
        QString script;
        for (int i = 0; i < 50; ++i) {
            QByteArray v;
            const int length = int(rng.bounded(200));
            for (int k = 0; k < length; ++k)
                v += char(1 + rng.bounded(255));
            values << v;
            // The escaped bytes are used as printf's format, and a separate printf of a NUL marks
            // where each value ends.
            script += QStringLiteral("printf '%1'; printf '\\0';").arg(CommandFramer::printfEscaped(v));
        }
        QProcess bash;
        bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
        QVERIFY(bash.waitForFinished(30000));
        QCOMPARE(bash.exitCode(), 0);
        QList<QByteArray> back = bash.readAllStandardOutput().split('\0');
        // The trailing NUL leaves one empty piece at the end, which is removed before comparing.
        QCOMPARE(back.takeLast(), QByteArray());
        QCOMPARE(back, values);
    }
}

void tst_CommandFramer::stripEscapesMatchesTheExpression()
{
    // The one-pass stripping removes exactly what the expression matches.
    const QString alphabet = QStringLiteral("\x1b\x1b\x1b[]P^_\\\x07\r?20;4hlm@~ -/Aa\u00e9\n");
    QRandomGenerator rng(77);
    const QRegularExpression expression = CommandFramer::escapeExpression();
    for (int i = 0; i < 20000; ++i) {
        QString s;
        const int length = int(rng.bounded(40));
        for (int k = 0; k < length; ++k)
            s += alphabet.at(int(rng.bounded(alphabet.size())));
        // The expected result removes every match of escapeExpression(). stripEscapes must give
        // exactly the same string for each of the 20000 inputs.
        const QString expected = QString(s).remove(expression);
        QCOMPARE(CommandFramer::stripEscapes(s), expected);
    }
    // A long line of unterminated sequences is handled in one pass.
    const QString flood = QStringLiteral("\x1b]0;x\x1bPy").repeated(200000);
    QCOMPARE(CommandFramer::stripEscapes(flood).size(), flood.size());
}

void tst_CommandFramer::stripAnsi()
{
    // The title string, SGR codes, the string ended by ESC backslash, the private mode and the
    // ESC= sequence are removed. So are the CR and trailing blanks, leaving "ABC".
    QCOMPARE(CommandFramer::stripAnsi("\x1b]0;title\x07\x1b[1;31mA\x1b[0m\x1bP1$r\x1b\\B\x1b[?2004h\x1b=C\r  "), QString("ABC"));
}

void tst_CommandFramer::applyIpv4_data()
{
    QTest::addColumn<QStringList>("input");   // connection, address, gateway, dns
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("refused");
    // Every accepted change ends by taking the quoted connection down and up again.
    const QString tail = QStringLiteral(" && sudo nmcli connection down 'eth' && sudo nmcli connection up 'eth'");
    // With an address given, the command also sets ipv4.method manual. Each given value is
    // single-quoted in the order address, gateway, DNS.
    QTest::newRow("all three") << QStringList{"eth", "10.0.0.5/24", "10.0.0.1", "8.8.8.8,1.1.1.1"}
                               << "sudo nmcli connection modify 'eth' ipv4.method manual ipv4.addresses '10.0.0.5/24' "
                                  "ipv4.gateway '10.0.0.1' ipv4.dns '8.8.8.8,1.1.1.1'" + tail
                               << false;
    // Empty fields are left out of the modify command.
    QTest::newRow("gateway only") << QStringList{"eth", "", "10.0.0.1", ""}
                                  << "sudo nmcli connection modify 'eth' ipv4.gateway '10.0.0.1'" + tail << false;
    // A gateway of only blanks counts as empty, so nothing is built and nothing is refused.
    QTest::newRow("nothing to change") << QStringList{"eth", "", " ", ""} << QString() << false;
    // The single quote in the name becomes '\'' inside single quotes, so the $(...) stays literal.
    // A space-separated DNS list is accepted.
    QTest::newRow("connection name quoted")
        << QStringList{"a'b $(reboot)", "", "", "1.1.1.1 8.8.4.4"}
        << QStringLiteral("sudo nmcli connection modify 'a'\\''b $(reboot)' ipv4.dns '1.1.1.1 8.8.4.4' && sudo nmcli connection "
                          "down 'a'\\''b $(reboot)' && sudo nmcli connection up 'a'\\''b $(reboot)'")
        << false;
    // Each refused row builds no command and must set an error.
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
    // A row counts as refused exactly when the error text is non-empty.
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
        // printf reuses its format for every argument, so each quoted value is printed followed by
        // a NUL.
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
        // The output is decoded from UTF-8 and split on NUL, and the trailing empty piece is
        // removed before comparing.
        QStringList back = QString::fromUtf8(bash.readAllStandardOutput()).split(QChar(0));
        QCOMPARE(back.takeLast(), QString());
        QCOMPARE(back, values);
    }
}

QTEST_APPLESS_MAIN(tst_CommandFramer)
#include "tst_commandframer.moc"
