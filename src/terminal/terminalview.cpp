#include "terminalview.h"

#include "ansipalette.h"
#include "ansisink.h"
#include "terminalkeys.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>

namespace {
constexpr int frameMs = 16;
// Output is drawn in slices of this many characters at most, until the frame's budget is spent.
constexpr qsizetype sliceChars = 8 * 1024;
// A frame's budget for drawing output. Under a flood it grows with what showing a frame costs
// (painting, laying out the lines that came into view), so that drawing output and not showing
// frames takes most of the time: about fifteen times that cost, within these bounds.
constexpr qint64 frameBudgetMs = 20;
constexpr qint64 floodFrameBudgetMs = 35;
constexpr qint64 budgetPerShowCost = 15;
// This much waiting output is a flood's: drawing it takes longer than a frame lasts, so its
// slice gets a flood's budget, and once the output pauses for quietMs it is drawn without
// waiting for the frame tick (there is nothing more to draw it with).
constexpr qsizetype floodChars = 64 * 1024;
constexpr int quietMs = 1;
// A slice goes past its budget to finish the output when, at its pace, it is done within this.
constexpr qint64 sliceLimitMs = 36;
} // namespace

// Draws interpreter actions into the view's document through a cursor of its own, so a click or
// a selection in the view never moves where output lands. It moves by position only: a
// QTextCursor::movePosition lays out (shapes) the line it starts from, and output must not pay
// for laying out lines the view may never show.
class TerminalView::Sink : public AnsiSink
{
public:
    explicit Sink(QTextDocument *document)
        : m_cursor(document)
    {
        m_cursor.movePosition(QTextCursor::End);
    }

    QTextCursor &cursor() { return m_cursor; }

    void text(QStringView text, const AnsiFormat &format) override
    {
        if (m_pad > 0) {
            m_cursor.insertText(QString(m_pad, QLatin1Char(' ')), charFormat(AnsiFormat()));
            m_pad = 0;
        }
        const int left = blockLength() - column();
        const int over = qMin(int(text.size()), left);
        if (over > 0)
            m_cursor.setPosition(m_cursor.position() + over, QTextCursor::KeepAnchor);
        m_cursor.insertText(text.toString(), charFormat(format));
    }
    void newLine() override
    {
        m_pad = 0;
        m_cursor.setPosition(m_cursor.document()->characterCount() - 1);
        m_cursor.insertBlock();
    }
    void carriageReturn() override
    {
        m_pad = 0;
        m_cursor.setPosition(m_cursor.block().position());
    }
    void cursorLeft(int n) override
    {
        const int fromPad = qMin(n, m_pad);
        m_pad -= fromPad;
        n -= fromPad;
        if (n > 0)
            m_cursor.setPosition(m_cursor.block().position() + qMax(0, column() - n));
    }
    void cursorRight(int n) override
    {
        const int step = qMin(n, blockLength() - column());
        if (step > 0)
            m_cursor.setPosition(m_cursor.position() + step);
        m_pad = qMin(m_pad + n - step, 65536);
    }
    void deleteChars(int n) override
    {
        if (m_pad > 0)
            return;
        const int count = qMin(n, blockLength() - column());
        if (count <= 0)
            return;
        m_cursor.setPosition(m_cursor.position() + count, QTextCursor::KeepAnchor);
        m_cursor.removeSelectedText();
    }
    void eraseInLine(int mode) override
    {
        const int col = column();
        const int length = blockLength();
        const int start = m_cursor.block().position();
        if (mode == 0) {
            if (m_pad > 0 || col >= length)
                return;
            m_cursor.setPosition(start + length, QTextCursor::KeepAnchor);
            m_cursor.removeSelectedText();
        } else if (mode == 1) {
            const int end = qMin(length, col + 1);
            if (end <= 0)
                return;
            m_cursor.setPosition(start);
            m_cursor.setPosition(start + end, QTextCursor::KeepAnchor);
            m_cursor.insertText(QString(end, QLatin1Char(' ')), charFormat(AnsiFormat()));
            m_cursor.setPosition(start + col);
        } else {
            m_cursor.setPosition(start);
            m_cursor.setPosition(start + length, QTextCursor::KeepAnchor);
            m_cursor.removeSelectedText();
            m_pad += col; // the cursor keeps its column
        }
    }
    void insertBlanks(int n, const AnsiFormat &format) override
    {
        if (m_pad > 0 || column() >= blockLength())
            return;
        const int at = m_cursor.position();
        m_cursor.insertText(QString(n, QLatin1Char(' ')), charFormat(format));
        m_cursor.setPosition(at);
    }

private:
    int column() const { return m_cursor.positionInBlock(); }
    int blockLength() const { return m_cursor.block().length() - 1; }

    const QTextCharFormat &charFormat(const AnsiFormat &format)
    {
        auto it = m_formats.constFind(format);
        if (it != m_formats.constEnd())
            return it.value();
        if (m_formats.size() > 4096)
            m_formats.clear(); // true-colour floods: keep the cache small
        QTextCharFormat f;
        f.setForeground(QColor(QRgb(format.fg < 0 ? AnsiPalette::defaultForeground : format.fg)));
        if (format.bg >= 0)
            f.setBackground(QColor(QRgb(format.bg)));
        f.setFontWeight(format.bold ? 700 : QFont::Normal);
        return m_formats.insert(format, f).value();
    }

    QTextCursor m_cursor;
    int m_pad = 0; // columns past the end of the line (cursor moved right into blank space)
    QHash<AnsiFormat, QTextCharFormat> m_formats;
};

TerminalView::TerminalView(QWidget *parent)
    : QPlainTextEdit(parent)
    , m_sink(new Sink(document()))
{
    setUndoRedoEnabled(false);
    setStyleSheet(QStringLiteral("background:#1e1e1e;font-family:monospace"));
    setCursorWidth(2);
    setFocusPolicy(Qt::StrongFocus);
    setMaximumBlockCount(scrollbackLines);
    QPalette p = palette();
    p.setColor(QPalette::Text, QColor(QRgb(AnsiPalette::defaultForeground)));
    setPalette(p);

    m_frameTimer.setSingleShot(true);
    m_frameTimer.setInterval(frameMs);
    connect(&m_frameTimer, &QTimer::timeout, this, &TerminalView::drawSlice);
}

TerminalView::~TerminalView()
{
    delete m_sink;
}

void TerminalView::onPaneOutput(const QString &data)
{
    appendAnsi(data);
}

void TerminalView::onStatusChanged()
{
    // The tab title shows the pane's status; the view itself keeps its content across reconnects.
}

namespace {
// The size of text in UTF-8, as the board sent it.
qint64 utf8Size(QStringView text)
{
    qint64 n = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : QChar::isSurrogate(u) ? 2 : 3;
    }
    return n;
}
} // namespace

void TerminalView::boundPending()
{
    // Characters stand for bytes here (at least one byte each): the bound holds in bytes too.
    if (m_pending.size() <= maxPendingBytes)
        return;
    qsizetype cut = m_pending.size() - maxPendingBytes;
    // Never split a surrogate pair.
    if (cut < m_pending.size() && m_pending.at(cut).isLowSurrogate())
        ++cut;
    const qint64 bytes = utf8Size(QStringView(m_pending).left(cut));
    m_pending.remove(0, cut);
    m_droppedUnshown += bytes;
    m_droppedTotal += bytes;
}

void TerminalView::drawDropNotice()
{
    if (m_droppedUnshown == 0)
        return;
    const QString notice = QStringLiteral("\r\n") + tr("[output dropped: %1 bytes]").arg(m_droppedUnshown) + QStringLiteral("\r\n");
    m_droppedUnshown = 0;
    m_interpreter.feed(notice, *m_sink);
}

void TerminalView::appendAnsi(const QString &text)
{
    m_pending.append(text);
    boundPending();
    if (!m_frameTimer.isActive()) {
        // Output after a quiet spell (an echoed keystroke) is drawn at once; later output waits
        // for the next frame, so the view never repaints faster than the screen.
        const qint64 sinceDraw = m_lastDraw.isValid() ? m_lastDraw.elapsed() : frameMs;
        m_frameDue.setRemainingTime(qBound<qint64>(0, qint64(frameMs) - sinceDraw, qint64(frameMs)));
    }
    // A flood's worth (or what follows a flood's last slice) waits for the frame tick only while
    // more output keeps coming.
    const bool flood = m_floodTail || m_pending.size() >= floodChars;
    if (m_frameTimer.isActive() && (!flood || m_frameTimer.remainingTime() == 0))
        return;
    const qint64 due = m_frameDue.remainingTime();
    m_frameTimer.start(int(flood ? qMin<qint64>(due, quietMs) : due));
}

void TerminalView::flushOutput()
{
    m_frameTimer.stop();
    m_flooding = false;
    m_floodTail = false;
    const QString all = std::exchange(m_pending, QString());
    if (m_droppedUnshown > 0) {
        QTextCursor &cursor = m_sink->cursor();
        cursor.beginEditBlock();
        drawDropNotice();
        cursor.endEditBlock();
    }
    render(all);
}

void TerminalView::drawSlice()
{
    QElapsedTimer clock;
    clock.start();
    // Everything drawn in this frame is one document edit: the layout, the scroll bar and the
    // view hear of it once, however many chunks arrived since the last frame.
    QTextCursor &cursor = m_sink->cursor();
    cursor.beginEditBlock();
    drawDropNotice();
    qsizetype done = 0;
    // Between the end of the last slice and now the frame was shown (a flood continues at once).
    if (m_flooding && m_lastDraw.isValid())
        m_showCostMs = m_lastDraw.elapsed();
    // A flood's first slice goes by the last flood's cost of showing a frame, if there was one.
    // What follows a flood's last slice counts as the flood's, not what follows a slice that
    // only drew such a tail.
    const bool flood = m_flooding || m_pending.size() >= floodChars;
    const qint64 floodBudget = m_showCostMs < 0 ? floodFrameBudgetMs : m_showCostMs * budgetPerShowCost;
    const qint64 budget = qBound(frameBudgetMs, flood || m_floodTail ? floodBudget : 0, floodFrameBudgetMs);
    while (done < m_pending.size()) {
        const qint64 elapsed = clock.elapsed();
        // Past the budget the rest is drawn only if, at this slice's pace, it fits the limit:
        // a small remainder does not cost a frame of its own.
        if (elapsed >= budget && done > 0 && elapsed + (m_pending.size() - done) * elapsed / done > sliceLimitMs)
            break;
        const qsizetype n = qMin(sliceChars, m_pending.size() - done);
        m_interpreter.feed(QStringView(m_pending).mid(done, n), *m_sink);
        done += n;
    }
    cursor.endEditBlock();
    m_pending.remove(0, done);
    drawn(clock);
    // Under a flood the next slice follows as soon as input and painting have had their turn;
    // each slice is at least a frame's budget long, so the view still repaints at most at
    // screen rate.
    m_flooding = !m_pending.isEmpty();
    m_floodTail = flood && !m_flooding;
    if (m_flooding) {
        m_frameDue.setRemainingTime(0);
        m_frameTimer.start(0);
    }
}

void TerminalView::render(QStringView text)
{
    if (text.isEmpty())
        return;
    QElapsedTimer clock;
    clock.start();
    QTextCursor &cursor = m_sink->cursor();
    cursor.beginEditBlock();
    m_interpreter.feed(text, *m_sink);
    cursor.endEditBlock();
    drawn(clock);
}

void TerminalView::drawn(const QElapsedTimer &clock)
{
    // A view nobody sees (a background tab) catches up when it is shown.
    if (isVisible())
        followOutput();
    else
        m_followOnShow = true;
    m_lastDraw.start();
    m_longestSliceMs = qMax(m_longestSliceMs, clock.elapsed());
}

void TerminalView::followOutput()
{
    m_followOnShow = false;
    // The caret follows the output unless the operator is selecting text. Placing it lays out
    // its line and the line it leaves, so under a flood it moves once the output pauses; the
    // view scrolls along with every frame.
    if (m_pending.isEmpty() && !textCursor().hasSelection())
        setTextCursor(m_sink->cursor());
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TerminalView::showEvent(QShowEvent *event)
{
    QPlainTextEdit::showEvent(event);
    if (m_followOnShow)
        followOutput();
}

void TerminalView::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QTextCursor c = textCursor();
        c.movePosition(QTextCursor::EndOfBlock);
        setTextCursor(c);
    }
    const QString input = TerminalKeys::inputForKey(event->key(), event->modifiers(), event->text());
    if (!input.isEmpty())
        emit inputReady(input);
}

void TerminalView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu(event->pos());
    QPalette p = menu->palette();
    p.setColor(QPalette::Base, QColor(QStringLiteral("#333")));
    p.setColor(QPalette::WindowText, Qt::white);
    menu->setPalette(p);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TerminalView::insertFromMimeData(const QMimeData *source)
{
    // Pasting types into the shell; the echo comes back as output like any keystroke.
    if (source && source->hasText() && !source->text().isEmpty())
        emit inputReady(source->text());
}
