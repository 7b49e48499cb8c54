/*
 * Supplies one shared set of QtTest data rows that pair raw terminal output bytes with the text a
 * terminal should show for them. The interpreter and view tests call addAnsiTextRows from their
 * _data slots, so both are checked against the same expectations.
 */
#pragma once

#include <QByteArray>
#include <QTest>

// Terminal output and the text a terminal shows for it (trailing blanks kept), shared by the
// interpreter and view tests so both draw the same thing.
inline void addAnsiTextRows()
{
    // The calling test must QFETCH these two column names with these types.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("shown");

    QTest::newRow("carriage return overwrites") << QByteArray("abc\rX") << QStringLiteral("Xbc");
    QTest::newRow("cursor left then overwrite") << QByteArray("abcdef\x1b[2DXY") << QStringLiteral("abcdXY");
    // "ab" leaves the cursor at column 2; nine moves left stop at column 0, and X overwrites a,
    // giving "Xb".
    QTest::newRow("cursor left stops at line start") << QByteArray("ab\x1b[9DX") << QStringLiteral("Xb");
    QTest::newRow("cursor right inside the line") << QByteArray("abcdef\r\x1b[2CX") << QStringLiteral("abXdef");
    // The cursor moves from column 2 to 5, so three blanks come before X.
    QTest::newRow("cursor right past the end leaves blanks") << QByteArray("ab\x1b[3CX") << QStringLiteral("ab   X");
    // A count of 0 acts as 1: the cursor moves from 3 to 2, and X replaces c.
    QTest::newRow("zero count moves one") << QByteArray("abc\x1b[0DX") << QStringLiteral("abX");
    // A count this large is clamped at the line start, like the nine-move row.
    QTest::newRow("huge count is bounded") << QByteArray("abc\x1b[999999999DX") << QStringLiteral("Xbc");
    QTest::newRow("erase to end of line") << QByteArray("abcdef\x1b[3D\x1b[K") << QStringLiteral("abc");
    QTest::newRow("erase whole line then rewrite") << QByteArray("progress 50%\x1b[2K\rdone") << QStringLiteral("done");
    // Moving two left from column 6 puts the cursor at 4; columns 0 through 4 become blanks and f
    // remains.
    QTest::newRow("erase start of line to cursor") << QByteArray("abcdef\x1b[2D\x1b[1K") << QStringLiteral("     f");
    QTest::newRow("delete characters") << QByteArray("abcdef\r\x1b[2P") << QStringLiteral("cdef");
    QTest::newRow("insert one blank (line editing)") << QByteArray("abd\x1b[D\x1b[@c") << QStringLiteral("abcd");
    // Two blanks are inserted at column 0 with the cursor left there, so X overwrites the first
    // blank.
    QTest::newRow("insert blanks keeps the cursor") << QByteArray("abc\r\x1b[2@X") << QStringLiteral("X abc");
    QTest::newRow("backspace moves left") << QByteArray("abc\bX") << QStringLiteral("abX");
    // The cursor sits on b after moving two left from column 3, and b is deleted.
    QTest::newRow("DEL deletes at the cursor") << QByteArray("abc\x1b[2D\x7f") << QStringLiteral("ac");
    QTest::newRow("bell and other controls show nothing") << QByteArray("a\x07\x0e\x01" "b") << QStringLiteral("ab");
    // Both the carriage return plus line feed pair and a bare line feed end a line.
    QTest::newRow("line ends") << QByteArray("a\r\nb\nc") << QStringLiteral("a\nb\nc");
    QTest::newRow("window title dropped") << QByteArray("\x1b]0;user@host: ~\x07$ ls") << QStringLiteral("$ ls");
    QTest::newRow("hyperlink with ST dropped") << QByteArray("\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\") << QStringLiteral("link");
    QTest::newRow("DCS dropped") << QByteArray("\x1bPq#0;1\x1b\\ok") << QStringLiteral("ok");
    QTest::newRow("bracketed paste switches") << QByteArray("\x1b[?2004hme$ \x1b[?2004l") << QStringLiteral("me$ ");
    QTest::newRow("private sequences show nothing") << QByteArray("\x1b[?25lhidden\x1b[?1049h\x1b[>4;2m cursor\x1b[?25h") << QStringLiteral("hidden cursor");
    QTest::newRow("intermediate bytes skipped") << QByteArray("a\x1b[0 qb") << QStringLiteral("ab");
    QTest::newRow("unknown final skipped") << QByteArray("\x1b[2Jx\x1b[Hy") << QStringLiteral("xy");
    // A cursor move with more than one parameter is dropped entirely, not performed.
    QTest::newRow("parameter list on a cursor move skipped") << QByteArray("ab\x1b[1;5Dc") << QStringLiteral("abc");
    QTest::newRow("charset and keypad escapes skipped") << QByteArray("\x1b(B\x1b[m\x1b=plain\x1b" "7") << QStringLiteral("plain");
    QTest::newRow("invalid UTF-8") << QByteArray("a\xff" "b") << QStringLiteral("a\uFFFDb");
    QTest::newRow("invalid UTF-8 cut anywhere") << QByteArray("\xff\xfe\xc3 \xf0\x98\x80\xe2\x80\xa8!") << QStringLiteral("\uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD!");
    QTest::newRow("document markers drawn as replacement") << QByteArray("a\xef\xb7\x90" "b\xef\xbf\xbc") << QStringLiteral("a\uFFFDb\uFFFD");
    QTest::newRow("UTF-8 text") << QByteArray("\xc3\xa9t\xc3\xa9 \xe2\x86\x92 ok\r\xc3\x89") << QStringLiteral("\u00c9t\u00e9 \u2192 ok");
    // A new escape abandons the unfinished sequence before it, so the colour sequence that follows
    // is handled normally.
    QTest::newRow("escape restarts a sequence") << QByteArray("a\x1b[3\x1b[31mb") << QStringLiteral("ab");
    QTest::newRow("tab is kept") << QByteArray("a\tb") << QStringLiteral("a\tb");
}
