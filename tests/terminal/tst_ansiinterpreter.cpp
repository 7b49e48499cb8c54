/*
 * Checks AnsiInterpreter by feeding it bytes into an AnsiDocument, then flattening the document
 * into strings that can be compared. render() feeds input either whole or in fixed-size slices, so
 * the same rows can test split and unsplit feeding. The shared text rows come from
 * addAnsiTextRows. Other tests cover AnsiPalette lookups, direct SGR application, dropping a
 * display-noise chunk, trailing-blank trimming and the limits under oversized sequences.
 */
#include "ansicases.h"
#include "ansidocument.h"
#include "ansiinterpreter.h"
#include "ansipalette.h"

#include <QTest>

namespace {
QString linesOf(const AnsiDocument &doc)
{
    QStringList lines;
    for (int i = 0; i < doc.lineCount(); ++i)
        lines.append(doc.lineText(i));
    return lines.join(QLatin1Char('\n'));
}

QString colour(int rgb)
{
    // A negative value means the default colour and prints as "-". Others print as six zero-padded
    // hex digits, so 0x010203 gives "10203" padded to "010203".
    return rgb < 0 ? QStringLiteral("-") : QString::number(rgb, 16).rightJustified(6, QLatin1Char('0'));
}

// "text@fg/bg[/b]" per run, runs separated by " | ", lines by "\n".
QString runsOf(const AnsiDocument &doc)
{
    QStringList lines;
    for (int i = 0; i < doc.lineCount(); ++i) {
        QStringList runs;
        for (const auto &r : doc.lineRuns(i))
            runs.append(r.text + QLatin1Char('@') + colour(r.format.fg) + QLatin1Char('/') + colour(r.format.bg)
                        + (r.format.bold ? QStringLiteral("/b") : QString()));
        lines.append(runs.join(QStringLiteral(" | ")));
    }
    return lines.join(QLatin1Char('\n'));
}

AnsiDocument render(const QByteArray &input, int chunk = 0)
{
    AnsiDocument doc;
    AnsiInterpreter ansi;
    // A chunk of zero or less feeds everything in one call. Otherwise the last slice holds what is
    // left, so 7 bytes with chunk 3 are fed as 3, 3 and 1.
    if (chunk <= 0) {
        ansi.feed(QByteArrayView(input), doc);
    } else {
        for (qsizetype i = 0; i < input.size(); i += chunk)
            ansi.feed(QByteArrayView(input).sliced(i, qMin<qsizetype>(chunk, input.size() - i)), doc);
    }
    return doc;
}
} // namespace

class TestAnsiInterpreter : public QObject
{
    Q_OBJECT
private slots:
    void shownText_data() { addAnsiTextRows(); }
    void shownText();
    void anySplitDrawsTheSame_data() { addAnsiTextRows(); }
    void anySplitDrawsTheSame();
    void colours_data();
    void colours();
    void colourTables();
    void displayNoiseChunkDropped();
    void plainTextTrimsTrailingBlanks();
    void boundedUnderHostileInput();
};

void TestAnsiInterpreter::shownText()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, shown);
    QCOMPARE(linesOf(render(input)), shown);
}

void TestAnsiInterpreter::anySplitDrawsTheSame()
{
    // Sequences and UTF-8 characters cut between chunks are kept until the rest arrives.
    QFETCH(QByteArray, input);
    const AnsiDocument whole = render(input);
    // Size 1 cuts every multi-byte sequence and UTF-8 character. Both the runs and the final
    // cursor column must match the unsplit result.
    for (int chunk : {1, 2, 3, 5}) {
        const AnsiDocument split = render(input, chunk);
        QCOMPARE(runsOf(split), runsOf(whole));
        QCOMPARE(split.cursorColumn(), whole.cursorColumn());
    }
}

void TestAnsiInterpreter::colours_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("runs");

    // The space before "grey" belongs to the second run, which is why two spaces follow the " | "
    // separator.
    QTest::newRow("red then reset to light grey")
        << QByteArray("\x1b[31mred\x1b[0m grey") << QStringLiteral("red@d98484/- |  grey@-/-");
    QTest::newRow("256-colour cube foreground") << QByteArray("\x1b[38;5;196mX") << QStringLiteral("X@ff3737/-");
    QTest::newRow("256-colour grey background") << QByteArray("\x1b[48;5;244mX") << QStringLiteral("X@-/808080");
    // Index 999 is expected to give the same colour as index 255, which colourTables also checks
    // through color256(256).
    QTest::newRow("256-colour index above 255 clamped") << QByteArray("\x1b[38;5;999mX") << QStringLiteral("X@eeeeee/-");
    QTest::newRow("bright foreground and background") << QByteArray("\x1b[92;104mX") << QStringLiteral("X@9be39b/7aa2f7");
    // Bold then red are set, 0 clears both, then green is set, so the result is green with no
    // bold.
    QTest::newRow("codes applied in order") << QByteArray("\x1b[1;31;0;32mX") << QStringLiteral("X@7ec79c/-");
    QTest::newRow("bold") << QByteArray("\x1b[1;33mX\x1b[22mY") << QStringLiteral("X@d7c77e/-/b | Y@d7c77e/-");
    // An empty parameter acts as a reset. A and B then share the default format and merge into one
    // run.
    QTest::newRow("empty parameters reset") << QByteArray("\x1b[31m\x1b[mA\x1b[32;mB") << QStringLiteral("AB@-/-");
    QTest::newRow("256 colour inside a longer list")
        << QByteArray("\x1b[0;38;5;34;1mX") << QStringLiteral("X@37af37/-/b");
    QTest::newRow("true colour inside a list") << QByteArray("\x1b[1;38;2;1;2;3mX") << QStringLiteral("X@010203/-/b");
    QTest::newRow("default colours 39 and 49")
        << QByteArray("\x1b[31;41mA\x1b[39mB\x1b[49mC") << QStringLiteral("A@d98484/d98484 | B@-/d98484 | C@-/-");
    QTest::newRow("sequence later in the chunk applies only from there")
        << QByteArray("plain\x1b[34mblue") << QStringLiteral("plain@-/- | blue@688af5/-");
    // CR returns to column 0 and the background is set. The insert then puts one blank at column 0
    // in that background, pushing "ab" right with its old format.
    QTest::newRow("inserted blanks take the current format")
        << QByteArray("ab\r\x1b[41m\x1b[@") << QStringLiteral(" @-/d98484 | ab@-/-");
    // A private-mode m sequence must leave the red foreground as it was.
    QTest::newRow("private SGR changes nothing") << QByteArray("\x1b[31m\x1b[?0mX") << QStringLiteral("X@d98484/-");
}

void TestAnsiInterpreter::colours()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, runs);
    QCOMPARE(runsOf(render(input)), runs);
}

void TestAnsiInterpreter::colourTables()
{
    QCOMPARE(AnsiPalette::palette16(1), 0xd98484);
    QCOMPARE(AnsiPalette::palette16(15), 0xffffff);
    // Index 16 is past the 16-entry table and falls back to the default foreground.
    QCOMPARE(AnsiPalette::palette16(16), AnsiPalette::defaultForeground);
    QCOMPARE(AnsiPalette::color256(16), 0x373737);
    QCOMPARE(AnsiPalette::color256(231), 0xffffff);
    QCOMPARE(AnsiPalette::color256(232), 0x080808);
    QCOMPARE(AnsiPalette::color256(255), 0xeeeeee);
    QCOMPARE(AnsiPalette::color256(256), 0xeeeeee);

    AnsiInterpreter ansi;
    ansi.setColor256(38, 196);
    ansi.setColor256(48, 244);
    QCOMPARE(ansi.format().fg, 0xff3737);
    QCOMPARE(ansi.format().bg, 0x808080);
    // Parameter 0 must restore the default-constructed format, clearing both colours set above.
    ansi.applySgr({0});
    QCOMPARE(ansi.format(), AnsiFormat());
}

void TestAnsiInterpreter::displayNoiseChunkDropped()
{
    AnsiDocument doc;
    AnsiInterpreter ansi;
    // The whole first chunk is dropped, including its "more noise" line. Only the text fed in the
    // next call reaches the document.
    ansi.feed(QStringView(u"Cannot open display \"default display\"\nmore noise\n"), doc);
    ansi.feed(QStringView(u"ok"), doc);
    QCOMPARE(doc.toPlainText(), QStringLiteral("ok"));
}

void TestAnsiInterpreter::plainTextTrimsTrailingBlanks()
{
    // The tab counts as a trailing blank, and the cursor move after "b" adds no text. The
    // blank-only line ends up empty, and the final newline leaves an empty fourth line, giving
    // "a\nb\n\n".
    const AnsiDocument doc = render("a  \t\nb\x1b[5C\n  \n");
    QCOMPARE(doc.toPlainText(), QStringLiteral("a\nb\n\n"));
}

void TestAnsiInterpreter::boundedUnderHostileInput()
{
    // A parameter list without end, an escape string without terminator and a cursor far
    // to the right: nothing grows without bound and the text after them still shows.
    QByteArray input("\x1b[");
    input.append(QByteArray(200000, ';'));
    input.append("mA");
    input.append("\x1b]0;");
    input.append(QByteArray(200000, 'x'));
    input.append("\x07" "B\x1b[99999C\x1b[99999C" "C");
    // 4096-byte slices make both 200000-byte sequences span many feed() calls.
    const AnsiDocument doc = render(input, 4096);
    QCOMPARE(doc.lineCount(), 1);
    // The cursor moves after B are filled with blanks, so a space follows "AB". C is written at
    // the far end after two moves of 99999 columns.
    QVERIFY(doc.lineText(0).startsWith(QStringLiteral("AB ")));
    QVERIFY(doc.lineText(0).endsWith(QLatin1Char('C')));
    QVERIFY(doc.lineText(0).size() <= 65536 + 3);
}

QTEST_APPLESS_MAIN(TestAnsiInterpreter)
#include "tst_ansiinterpreter.moc"
