#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <array>

// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final XOR),
// computed byte-wise with a 256-entry table built from the polynomial at construction.
class Crc16Xmodem
{
public:
    static constexpr quint16 Polynomial = 0x1021;

    Crc16Xmodem();

    quint16 update(quint16 crc, quint8 byte) const
    {
        return quint16(quint16(crc << 8) ^ m_table[quint8((crc >> 8) ^ byte)]);
    }
    quint16 compute(QByteArrayView bytes, quint16 crc = 0) const;
    const std::array<quint16, 256> &table() const { return m_table; }

private:
    std::array<quint16, 256> m_table;
};
