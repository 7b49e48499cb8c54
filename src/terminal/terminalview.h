#pragma once

#include "ansiinterpreter.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>

// A terminal: shows a shell's output through the ANSI interpreter and turns key presses into
// shell input (inputReady). Output is queued and drawn at most once per screen frame, each
// frame's output as one document edit, in slices that keep the GUI thread responsive under a
// flood (where a frame draws for longer, so showing frames does not eat the time). A flood does
// not wait for a frame tick once its output pauses: there is nothing more to draw it with.
class TerminalView : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TerminalView(QWidget *parent = nullptr);
    ~TerminalView() override;

    // Queues output for drawing at the next frame.
    void appendAnsi(const QString &text);
    // Draws everything queued now.
    void flushOutput();
    bool hasPendingOutput() const { return !m_pending.isEmpty(); }
    // Longest time one drawing slice took since the view was created, in milliseconds.
    qint64 longestSliceMs() const { return m_longestSliceMs; }

    static constexpr int scrollbackLines = 10000;
    // Output waiting to be drawn is kept to this many bytes: under a flood the oldest goes, and
    // the view says how much ("[output dropped: %1 bytes]").
    static constexpr qsizetype maxPendingBytes = 4 * 1024 * 1024;
    qint64 droppedBytes() const { return m_droppedTotal; }

signals:
    // Bytes for the shell's standard input (keystrokes, pasted text).
    void inputReady(const QString &data);

public slots:
    void onPaneOutput(const QString &data);
    void onStatusChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    void showEvent(QShowEvent *event) override;

private:
    class Sink;
    void drawSlice();
    void render(QStringView text);
    void drawn(const QElapsedTimer &clock);
    void followOutput();
    void boundPending();
    void drawDropNotice();

    AnsiInterpreter m_interpreter;
    Sink *m_sink;
    QString m_pending;
    qint64 m_droppedUnshown = 0; // dropped since the last notice
    qint64 m_droppedTotal = 0;
    QTimer m_frameTimer;
    QDeadlineTimer m_frameDue; // when the frame timer draws without more output
    qint64 m_longestSliceMs = 0;
    qint64 m_showCostMs = -1; // how long showing a frame took between a flood's slices, if known
    QElapsedTimer m_lastDraw;
    bool m_flooding = false; // the last slice left output waiting
    bool m_floodTail = false; // the last slice was a flood's and drew all there was
    bool m_followOnShow = false;
};
