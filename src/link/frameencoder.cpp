#include "frameencoder.h"

#include <array>

namespace {
// Stuffed form of every byte value: the two bytes to write and how many of them count.
struct Stuffing
{
    std::array<quint8, 256> first{};
    std::array<quint8, 256> second{};
    std::array<quint8, 256> length{};
};

constexpr Stuffing makeStuffing()
{
    Stuffing s;
    for (int b = 0; b < 256; ++b) {
        s.first[b] = quint8(b);
        s.length[b] = 1;
    }
    s.first[FrameEncoder::Sync] = FrameEncoder::Escape;
    s.second[FrameEncoder::Sync] = 0x00;
    s.length[FrameEncoder::Sync] = 2;
    s.first[FrameEncoder::Escape] = FrameEncoder::Escape;
    s.second[FrameEncoder::Escape] = FrameEncoder::Escape;
    s.length[FrameEncoder::Escape] = 2;
    return s;
}
constexpr Stuffing kStuffing = makeStuffing();

// Always writes two bytes and advances by the stuffed length: no branch on the byte value, which
// stuffed-heavy data would mispredict. The output is sized for the worst case plus one byte.
inline void putStuffed(char *&out, quint8 b)
{
    out[0] = char(kStuffing.first[b]);
    out[1] = char(kStuffing.second[b]);
    out += kStuffing.length[b];
}
} // namespace

QByteArray FrameEncoder::encode(QByteArrayView data) const
{
    QByteArray out;
    encodeInto(data, out);
    return out;
}

void FrameEncoder::encodeInto(QByteArrayView data, QByteArray &out) const
{
    const qsizetype start = out.size();
    // Worst case: SYNC plus every other byte doubled.
    out.resize(start + 2 * data.size() + 8);
    char *const begin = out.data() + start;
    char *p = begin;
    *p++ = char(Sync);
    const quint8 len = quint8(data.size() + 1);
    putStuffed(p, len);
    putStuffed(p, Lead);
    quint16 crc = m_crc.update(0, len);
    crc = m_crc.update(crc, Lead);
    const auto *d = reinterpret_cast<const quint8 *>(data.data());
    const auto *end = d + data.size();
    for (; d != end; ++d) {
        crc = m_crc.update(crc, *d);
        putStuffed(p, *d);
    }
    putStuffed(p, quint8(crc & 0xFF));
    putStuffed(p, quint8(crc >> 8));
    out.resize(start + (p - begin));
}
