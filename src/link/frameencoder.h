#pragma once

#include "crc16xmodem.h"

#include <QByteArray>
#include <QByteArrayView>

// Builds wire frames: SYNC 0xAA, then LEN, LEAD 0x00, DATA and the CRC (low byte first),
// every byte after SYNC stuffed (0xAA -> 5A 00, 0x5A -> 5A 5A).
class FrameEncoder
{
public:
    static constexpr quint8 Sync = 0xAA;
    static constexpr quint8 Escape = 0x5A;
    static constexpr quint8 Lead = 0x00;
    static constexpr int MaxData = 254;

    // Returns the stuffed frame for DATA. DATA longer than MaxData is the caller's fault:
    // LEN wraps like the one-byte field it is.
    QByteArray encode(QByteArrayView data) const;
    // Appends the stuffed frame to out.
    void encodeInto(QByteArrayView data, QByteArray &out) const;

private:
    Crc16Xmodem m_crc;
};
