#pragma once

// Colours of the terminal view, as 0xRRGGBB.
namespace AnsiPalette {
constexpr int defaultForeground = 0xc0c0c0; // light grey
constexpr int defaultBackground = 0x1e1e1e;

// The 16 base colours; any other index gives light grey.
int palette16(int index);
// The xterm 256-colour table; indexes above 255 are clamped to 255, below 0 to 0.
int color256(int index);
}
