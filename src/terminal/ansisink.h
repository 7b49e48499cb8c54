#pragma once

#include "ansiformat.h"

#include <QStringView>

// What the ANSI interpreter asks of whatever holds the text: a plain document or a text view.
// The cursor only ever works on the last line; columns may lie past its end (cursor-right),
// in which case the next text is preceded by blanks.
class AnsiSink
{
public:
    virtual ~AnsiSink() = default;
    // Writes over the characters at the cursor, appending past the end of the line.
    virtual void text(QStringView text, const AnsiFormat &format) = 0;
    virtual void newLine() = 0;
    virtual void carriageReturn() = 0;
    virtual void cursorLeft(int n) = 0;
    virtual void cursorRight(int n) = 0;
    // Removes n characters at the cursor; the rest of the line moves left.
    virtual void deleteChars(int n) = 0;
    // 0: cursor to end of line, 1: start of line to cursor (inclusive), 2: whole line.
    virtual void eraseInLine(int mode) = 0;
    // Inserts n blanks at the cursor, which stays where it is.
    virtual void insertBlanks(int n, const AnsiFormat &format) = 0;
};
