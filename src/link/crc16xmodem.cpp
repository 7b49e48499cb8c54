/*
 * Fills the lookup table by running each byte value, placed in the high byte, through eight
 * shift-and-XOR steps.
 */
#include "crc16xmodem.h"

Crc16Xmodem::Crc16Xmodem()
{
    for (int i = 0; i < 256; ++i) {
        quint16 reg = quint16(i << 8);
        for (int step = 0; step < 8; ++step)
            reg = (reg & 0x8000) ? quint16((reg << 1) ^ Polynomial) : quint16(reg << 1);
        // Entry 1, for example, ends as 0x1021.
        m_table[i] = reg;
    }
}

// Continues from crc, so chunks can be chained.
quint16 Crc16Xmodem::compute(QByteArrayView bytes, quint16 crc) const
{
    const auto *p = reinterpret_cast<const quint8 *>(bytes.data());
    const auto *end = p + bytes.size();
    for (; p != end; ++p)
        crc = update(crc, *p);
    return crc;
}
