/*
 * Maps colour indexes to 0xRRGGBB values: 16 fixed base colours, then a 6×6×6 cube and a grey ramp
 * for the 256-colour table.
 */
#include "ansipalette.h"

namespace AnsiPalette {

int palette16(int index)
{
    static const int colours[16] = {
        0x2d2d2d, 0xd98484, 0x7ec79c, 0xd7c77e, 0x688af5, 0xc49ec4, 0x60c0c0, 0xdcdcdc,
        0x6c6c6c, 0xff6b6b, 0x9be39b, 0xffe37e, 0x7aa2f7, 0xf29df2, 0x8de6e6, 0xffffff,
    };
    if (index < 0 || index > 15)
        return defaultForeground;
    return colours[index];
}

int color256(int index)
{
    // Three-digit indexes reach us from the wire; past 255 the grey ramp would leave 0..255.
    if (index < 0)
        index = 0;
    if (index > 255)
        index = 255;
    if (index < 16)
        return palette16(index);
    if (index < 232) {
        const int i = index - 16;
        auto level = [](int k) { return 55 + 40 * k; };
        // Each channel level is 55 + 40·k for k = 0..5: index 16 gives 0x373737, index 231 gives
        // 0xffffff.
        return (level(i / 36) << 16) | (level((i / 6) % 6) << 8) | level(i % 6);
    }
    // Index 232 gives grey 8, index 255 gives grey 238.
    const int grey = 10 * index - 2312;
    return (grey << 16) | (grey << 8) | grey;
}

} // namespace AnsiPalette
