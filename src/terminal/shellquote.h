#pragma once

#include <QString>

// Quotes one value for a POSIX shell: wrapped in single quotes, each single quote inside
// becoming '\''. Every outside value placed in a board command goes through it.
QString shellQuote(const QString &value);
