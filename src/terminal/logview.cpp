/*
 * Feeds a QPlainTextEdit with filtered log lines. The unfinished line lives in a dynamic property
 * on the widget, so each view keeps its own pending text between appendLog calls; resetPending
 * clears it so a fragment left from an earlier stream does not become the start of the next line.
 */
#include "logview.h"

#include "logstreamfilter.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

namespace LogView {

namespace {
const char *const pendingProperty = "logPending";
}

void prepare(QPlainTextEdit *view)
{
    view->setReadOnly(true);
    view->setUndoRedoEnabled(false);
    view->setMaximumBlockCount(maxLines);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
}

void resetPending(QPlainTextEdit *view)
{
    view->setProperty(pendingProperty, QString());
}

void appendLog(QPlainTextEdit *view, const QString &chunk, const QString &command)
{
    QString pending = view->property(pendingProperty).toString();
    const QStringList lines = LogStreamFilter::takeLines(pending, chunk, command);
    view->setProperty(pendingProperty, pending);
    if (lines.isEmpty())
        return;
    QTextCursor c(view->document());
    c.movePosition(QTextCursor::End);
    c.insertText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    // The view is scrolled to the end after each insert, so the newest lines stay in sight.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

} // namespace LogView
