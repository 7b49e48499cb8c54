/*
 * Feeds text carrying ANSI escape sequences into TerminalView and checks what the document then
 * holds: plain text, colours and weight, the bytes sent for each key, where the caret goes, paste,
 * and the frame-paced drawing with its scrollback and pending-output limits. appendAnsi only
 * queues output; flushOutput or the next frame draws it, and feedUtf8 does both at once. Key
 * presses and pastes never change the document. They are emitted through inputReady, because the
 * echo is expected to come back from the shell as output.
 */
#include "ansicases.h"
#include "ansipalette.h"
#include "terminalview.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

namespace {
// Decodes the bytes as UTF-8, queues them, draws them at once and returns the resulting plain
// text.
QString feedUtf8(TerminalView &view, const QByteArray &bytes)
{
    view.appendAnsi(QString::fromUtf8(bytes));
    view.flushOutput();
    return view.toPlainText();
}

QColor foregroundAt(const TerminalView &view, int position)
{
    QTextCursor c(view.document());
    // A cursor's charFormat is that of the character before it, so position + 1 reads the
    // character at position.
    c.setPosition(position + 1); // the format of the character before the cursor
    return c.charFormat().foreground().color();
}
} // namespace

class TestTerminalView : public QObject
{
    Q_OBJECT
private slots:
    // The rows of input bytes and expected text come from addAnsiTextRows in ansicases.h.
    void drawsWhatATerminalShows_data() { addAnsiTextRows(); }
    void drawsWhatATerminalShows();
    void coloursReachTheDocument();
    void keyTable_data();
    void keyTable();
    void returnMovesTheCursorToTheLineEnd();
    void outputLandsAtTheShellCursorWhateverTheOperatorClicks();
    void pasteGoesToTheShell();
    void outputIsDrawnAtFrameRateAndScrollsToTheEnd();
    void aFloodOverManyFramesDrawsWhatOneDrawDoes();
    void scrollbackIsBounded();
    void pendingOutputIsBoundedUnderAFlood();
};

void TestTerminalView::drawsWhatATerminalShows()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, shown);
    TerminalView view;
    QCOMPARE(feedUtf8(view, input), shown);

    // Byte by byte through the pane's text chunks gives the same.
    TerminalView split;
    const QString text = QString::fromUtf8(input);
    // Feeding one QChar at a time splits every escape sequence across calls, so the parser must
    // keep partial sequences between chunks.
    for (QChar c : text)
        split.appendAnsi(QString(c));
    split.flushOutput();
    QCOMPARE(split.toPlainText(), shown);
}

void TestTerminalView::coloursReachTheDocument()
{
    TerminalView view;
    // The drawn text is "red grey hot": position 0 is the "r", position 4 the "g" of "grey" after
    // the reset, and position 9 the "h" of "hot".
    feedUtf8(view, "\x1b[31mred\x1b[0m grey \x1b[1;38;5;196mhot");
    QCOMPARE(foregroundAt(view, 0), QColor(0xd9, 0x84, 0x84));
    QCOMPARE(foregroundAt(view, 4), QColor(QRgb(AnsiPalette::defaultForeground)));
    // Index 196 of the 256-colour set yields (255, 55, 55) in this view.
    QCOMPARE(foregroundAt(view, 9), QColor(255, 55, 55));
    QTextCursor c(view.document());
    // Position 10 reads the format of the character at 9, the "h", which SGR 1 made bold (700 is
    // QFont::Bold).
    c.setPosition(10);
    QCOMPARE(c.charFormat().fontWeight(), 700);
}

void TestTerminalView::keyTable_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sent");

    // The column is int, so the modifier flags are stored as ints and cast back in keyTable.
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("Tab") << int(Qt::Key_Tab) << none << QStringLiteral("\t") << QStringLiteral("\t");
    // Backspace sends DEL (0x7f), not the event's own "\b".
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << QStringLiteral("\b") << QStringLiteral("\x7f");
    QTest::newRow("Return") << int(Qt::Key_Return) << none << QStringLiteral("\r") << QStringLiteral("\r");
    QTest::newRow("Enter") << int(Qt::Key_Enter) << none << QStringLiteral("\r") << QStringLiteral("\r");
    // Rows from here to Page Down have no event text; the view maps each key to its escape
    // sequence.
    QTest::newRow("Delete") << int(Qt::Key_Delete) << none << QString() << QStringLiteral("\x1b[3~");
    QTest::newRow("Home") << int(Qt::Key_Home) << none << QString() << QStringLiteral("\x1b[H");
    QTest::newRow("End") << int(Qt::Key_End) << none << QString() << QStringLiteral("\x1b[F");
    QTest::newRow("Left") << int(Qt::Key_Left) << none << QString() << QStringLiteral("\x1b[D");
    QTest::newRow("Up") << int(Qt::Key_Up) << none << QString() << QStringLiteral("\x1b[A");
    QTest::newRow("Right") << int(Qt::Key_Right) << none << QString() << QStringLiteral("\x1b[C");
    QTest::newRow("Down") << int(Qt::Key_Down) << none << QString() << QStringLiteral("\x1b[B");
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << none << QString() << QStringLiteral("\x1b[5~");
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << none << QString() << QStringLiteral("\x1b[6~");
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << ctrl << QStringLiteral("\x01") << QStringLiteral("\x01");
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << QStringLiteral("\x03") << QStringLiteral("\x03");
    QTest::newRow("Ctrl+Shift+Z") << int(Qt::Key_Z) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                  << QStringLiteral("\x1a") << QStringLiteral("\x1a");
    // A Control+digit press sends nothing even though the event carries "5" as text.
    QTest::newRow("Ctrl+digit sends nothing") << int(Qt::Key_5) << ctrl << QStringLiteral("5") << QString();
    QTest::newRow("letter") << int(Qt::Key_Q) << none << QStringLiteral("q") << QStringLiteral("q");
    QTest::newRow("accented letter as text") << int(Qt::Key_Eacute) << none << QStringLiteral("\u00e9") << QStringLiteral("\u00e9");
    // Key code 0 with text: the text alone decides what is sent, including characters outside
    // Latin-1.
    QTest::newRow("symbol outside Latin-1") << 0 << none << QStringLiteral("\u20ac") << QStringLiteral("\u20ac");
    // Shift alone has no text and sends nothing, yet the event must still be accepted.
    QTest::newRow("modifier alone sends nothing") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << QString() << QString();
}

void TestTerminalView::keyTable()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QString, sent);
    TerminalView view;
    feedUtf8(view, "$ ");
    QSignalSpy input(&view, &TerminalView::inputReady);
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    QApplication::sendEvent(&view, &press);
    // Every row must accept the event, including the rows that send nothing.
    QVERIFY(press.isAccepted());
    if (sent.isEmpty()) {
        QCOMPARE(input.count(), 0);
    } else {
        QCOMPARE(input.count(), 1);
        QCOMPARE(input.at(0).at(0).toString(), sent);
    }
    // The prompt stays as it was: no key is echoed locally.
    QCOMPARE(view.toPlainText(), QStringLiteral("$ ")); // the echo comes back from the shell
}

void TestTerminalView::returnMovesTheCursorToTheLineEnd()
{
    TerminalView view;
    feedUtf8(view, "$ ls -l");
    QTextCursor c = view.textCursor();
    // The caret is placed inside the command line, just after "$ ".
    c.setPosition(2);
    view.setTextCursor(c);
    QTest::keyClick(&view, Qt::Key_Return);
    // Return moves the caret to the end of "$ ls -l", position 7.
    QCOMPARE(view.textCursor().position(), 7);
}

void TestTerminalView::outputLandsAtTheShellCursorWhateverTheOperatorClicks()
{
    TerminalView view;
    view.resize(400, 300);
    view.show();
    feedUtf8(view, "first line\r\n$ ");
    // The operator clicks into the first line and then selects a word of it.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(QTextCursor(view.document())).center());
    QTextCursor select(view.document());
    select.setPosition(0);
    select.setPosition(5, QTextCursor::KeepAnchor);
    view.setTextCursor(select);
    // New output arrives while the operator's selection is active.
    feedUtf8(view, "echo hi\r\nhi\r\n$ ");
    QCOMPARE(view.toPlainText(), QStringLiteral("first line\n$ echo hi\nhi\n$ "));
    // The selection of positions 0 to 5 is kept across the output.
    QCOMPARE(view.textCursor().selectedText(), QStringLiteral("first")); // selection survives output
    view.setTextCursor(QTextCursor(view.document()));
    feedUtf8(view, "x");
    // Even with the caret put at 0, new output moves it to the last position: characterCount
    // includes the final paragraph separator, hence minus 1.
    QCOMPARE(view.textCursor().position(), view.document()->characterCount() - 1);
}

void TestTerminalView::pasteGoesToTheShell()
{
    TerminalView view;
    feedUtf8(view, "$ ");
    QSignalSpy input(&view, &TerminalView::inputReady);
    // The clipboard text includes non-ASCII letters so the test also checks that the text is
    // passed on unchanged.
    QApplication::clipboard()->setText(QStringLiteral("ls \u00e9t\u00e9"));
    view.paste();
    QCOMPARE(input.count(), 1);
    QCOMPARE(input.at(0).at(0).toString(), QStringLiteral("ls \u00e9t\u00e9"));
    // The pasted text only goes out through inputReady and is not inserted.
    QCOMPARE(view.toPlainText(), QStringLiteral("$ "));
}

void TestTerminalView::outputIsDrawnAtFrameRateAndScrollsToTheEnd()
{
    TerminalView view;
    view.resize(400, 200);
    view.show();
    // 200 lines are queued without a flush.
    for (int i = 0; i < 200; ++i)
        view.appendAnsi(QStringLiteral("line %1\r\n").arg(i));
    // Until a frame fires, the document is still empty.
    QCOMPARE(view.toPlainText(), QString()); // nothing drawn before the next frame
    QTRY_VERIFY_WITH_TIMEOUT(!view.hasPendingOutput(), 10000);
    // 200 lines each ending in "\r\n" leave 201 blocks, the last one empty.
    QCOMPARE(view.document()->blockCount(), 201);
    QCOMPARE(view.document()->findBlockByNumber(199).text(), QStringLiteral("line 199"));
    // Once drawing is done the view is scrolled to the bottom.
    QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
}

void TestTerminalView::aFloodOverManyFramesDrawsWhatOneDrawDoes()
{
    // Coloured lines with carriage-return rewrites and line erasing, far more than one frame draws.
    QString flood;
    // Lines are appended until the string holds 600 Ki QChars. Each line writes coloured "word i"
    // and a progress figure, returns with "\r", erases with "\x1b[K" and writes "done i ok", so
    // only the rewrite should remain.
    for (int i = 0; flood.size() < 600 * 1024; ++i)
        flood += QStringLiteral("\x1b[3%1mword %2\x1b[0m progress %3%\r\x1b[Kdone %2 \x1b[1;34mok\x1b[0m\r\n")
                     .arg(i % 8).arg(i).arg(i % 100);
    TerminalView once;
    // The reference view draws the whole flood in a single flush.
    once.appendAnsi(flood);
    once.flushOutput();

    TerminalView view;
    view.resize(400, 200);
    view.show();
    // 4096-character chunks cut escape sequences and lines at arbitrary points.
    for (qsizetype i = 0; i < flood.size(); i += 4096)
        view.appendAnsi(flood.mid(i, 4096));
    // Some frames are shown while output still waits: the view stays live during a flood.
    QTRY_VERIFY_WITH_TIMEOUT(view.document()->blockCount() > 1, 10000);
    // Right after those first frames output is still pending, so each frame draws only part of the
    // queue.
    QVERIFY(view.hasPendingOutput());
    QTRY_VERIFY_WITH_TIMEOUT(!view.hasPendingOutput(), 60000);

    QCOMPARE(view.toPlainText(), once.toPlainText());
    // The first block, one in the middle and the last non-empty block are compared.
    for (int n : {0, 1234, once.document()->blockCount() - 2}) {
        const QTextBlock a = view.document()->findBlockByNumber(n);
        const QTextBlock b = once.document()->findBlockByNumber(n);
        QCOMPARE(a.text(), b.text());
        // Same number of format ranges, each with the same foreground, so the colours agree as
        // well as the text.
        QCOMPARE(a.textFormats().size(), b.textFormats().size());
        for (int f = 0; f < a.textFormats().size(); ++f)
            QCOMPARE(a.textFormats().at(f).format.foreground(), b.textFormats().at(f).format.foreground());
    }
    // Once the flood is over the caret stands at the shell's cursor and the view at the end.
    QCOMPARE(view.textCursor().position(), view.document()->characterCount() - 1);
    QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
}

void TestTerminalView::scrollbackIsBounded()
{
    TerminalView view;
    QString chunk;
    // The view gets 500 more lines than scrollbackLines, each coloured green.
    for (int i = 0; i < TerminalView::scrollbackLines + 500; ++i)
        chunk += QStringLiteral("\x1b[32mline\x1b[0m %1\r\n").arg(i);
    view.appendAnsi(chunk);
    // "\r" returns to the line start and "X" overwrites the "a", so the last line must read "Xbc"
    // even after old lines were dropped.
    view.appendAnsi(QStringLiteral("abc\rX"));
    view.flushOutput();
    // The trimmed document holds exactly scrollbackLines blocks.
    QCOMPARE(view.document()->blockCount(), TerminalView::scrollbackLines);
    QCOMPARE(view.document()->lastBlock().text(), QStringLiteral("Xbc"));
}

void TestTerminalView::pendingOutputIsBoundedUnderAFlood()
{
    // 6 MiB arrive before the view gets a chance to draw: the oldest goes, the view says so.
    TerminalView view;
    // Each line is 1000 characters, so one chunk of 64 lines is 64000.
    const QString line = QString(999, QLatin1Char('y')) + QStringLiteral("\n");
    QString chunk;
    for (int i = 0; i < 64; ++i)
        chunk += line;
    // Chunks go in until at least 6 MiB is sent: 99 chunks, 6336000 characters, since 98 chunks
    // (6272000) fall short of 6291456.
    const qint64 total = 6 * 1024 * 1024;
    qint64 sent = 0;
    while (sent < total) {
        view.appendAnsi(chunk);
        sent += chunk.size();
    }
    QVERIFY(view.hasPendingOutput());
    // Everything beyond maxPendingBytes counts as dropped, and this count is kept without drawing
    // anything.
    QCOMPARE(view.droppedBytes(), sent - TerminalView::maxPendingBytes);
    view.flushOutput();
    const QString text = view.toPlainText();
    // The drawn text carries a notice giving the same count.
    QVERIFY(text.contains(QStringLiteral("[output dropped: %1 bytes]").arg(view.droppedBytes())));
    // What is kept is the newest output, whole lines after the cut.
    QVERIFY(text.endsWith(QString(999, QLatin1Char('y')) + QStringLiteral("\n")) || text.endsWith(QString(999, QLatin1Char('y'))));
}

QTEST_MAIN(TestTerminalView)
#include "tst_terminalview.moc"
