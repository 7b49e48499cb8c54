#pragma once

#include <QHashFunctions>

// Character attributes of one run of terminal text. Colours are 0xRRGGBB, -1 for the default.
struct AnsiFormat
{
    int fg = -1;
    int bg = -1;
    bool bold = false;

    bool operator==(const AnsiFormat &o) const { return fg == o.fg && bg == o.bg && bold == o.bold; }
    bool operator!=(const AnsiFormat &o) const { return !(*this == o); }
};

inline size_t qHash(const AnsiFormat &f, size_t seed = 0)
{
    return qHashMulti(seed, f.fg, f.bg, f.bold);
}
