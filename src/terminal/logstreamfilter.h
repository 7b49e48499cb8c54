#pragma once

#include <QString>
#include <QStringList>

// Turns a streamed command's raw terminal output into the log lines worth showing: escape
// sequences removed, lines cut across chunks joined again, the shell's echo, prompts and
// display noise dropped.
namespace LogStreamFilter {
// A line that never ends is shown in pieces of this size rather than held forever.
constexpr int maxPending = 64 * 1024;

// Appends a chunk to the text still pending (updated in place) and returns the complete lines
// that are not noise, without their newlines.
QStringList takeLines(QString &pending, const QString &chunk, const QString &command);
bool isNoiseLine(const QString &command, const QString &line);
QString clean(const QString &text);
}
