#include "frameencoder.h"

namespace {
inline void putStuffed(char *&out, quint8 b)
{
    if (b == FrameEncoder::Sync) {
        *out++ = char(FrameEncoder::Escape);
        *out++ = 0x00;
    } else if (b == FrameEncoder::Escape) {
        *out++ = char(FrameEncoder::Escape);
        *out++ = char(FrameEncoder::Escape);
    } else {
        *out++ = char(b);
    }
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
