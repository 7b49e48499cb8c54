#pragma once

#include <QString>

class QPlainTextEdit;

// A plain-text view fed with a streamed command's output: complete, non-noise lines only,
// the partial last line kept in the view's "logPending" property, a bounded number of lines.
namespace LogView {
constexpr int maxLines = 5000;

void prepare(QPlainTextEdit *view);
void resetPending(QPlainTextEdit *view);
void appendLog(QPlainTextEdit *view, const QString &chunk, const QString &command);
}
