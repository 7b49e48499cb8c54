#pragma once

#include <QString>

// Quotes one value for a POSIX shell: wrapped in single quotes, each single quote inside
// becoming '\''. Every outside value placed in a board command goes through it.
QString shellQuote(const QString &value);

// True when the value holds a control character (below 0x20, or 0x7F). Such a value is refused
// before it gets near a shell line: a terminal's line editor acts on those keys.
bool hasControlCharacter(const QString &value);
