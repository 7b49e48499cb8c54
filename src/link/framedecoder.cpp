#include "framedecoder.h"

#include "frameencoder.h"
#include "linklogging.h"

#include <cstring>

namespace {
constexpr quint8 Sync = FrameEncoder::Sync;
constexpr quint8 Escape = FrameEncoder::Escape;

// The data byte an escape pair stands for, by its second byte; -1 for an invalid pair.
constexpr std::array<qint16, 256> makeUnescape()
{
    std::array<qint16, 256> t{};
    for (auto &v : t)
        v = -1;
    t[0x00] = Sync;
    t[Escape] = Escape;
    return t;
}
constexpr std::array<qint16, 256> kUnescape = makeUnescape();

// Copies plain bytes and valid escape pairs into buf until limit bytes are held, the input ends,
// or a SYNC, a lone trailing 0x5A or an invalid escape is met (left for the byte-wise steps).
template<bool WithCrc>
inline const quint8 *unstuffRun(const quint8 *p, const quint8 *end, quint8 *buf, int &size, int limit,
                                quint16 &crc, const Crc16Xmodem &table)
{
    int n = size;
    quint16 c16 = crc;
    while (p != end && n < limit) {
        quint8 b = *p;
        if (b == Escape) {
            if (p + 1 == end)
                break;
            // A table rather than compares: 00 and 5A come in any order in stuffed data, and a
            // branch on which one it is would be mispredicted half the time.
            const int v = kUnescape[p[1]];
            if (v < 0)
                break;
            b = quint8(v);
            p += 2;
        } else if (b == Sync) {
            break;
        } else {
            ++p;
        }
        if (WithCrc)
            c16 = table.update(c16, b);
        buf[n++] = b;
    }
    size = n;
    crc = c16;
    return p;
}
}

void FrameDecoder::reset()
{
    m_synced = false;
    m_size = 0;
    m_expectedLen = -1;
    m_escapePending = false;
}

void FrameDecoder::endFrame()
{
    reset();
}

QList<FrameEvent> FrameDecoder::feed(QByteArrayView bytes)
{
    QList<FrameEvent> events;
    feed(bytes, [&events](const FrameEvent &e) { events.append(e); });
    return events;
}

void FrameDecoder::finishFrame(const Sink &sink, bool trace)
{
    const int len = m_expectedLen;
    const quint16 received = quint16(m_buffer[len + 1] | (m_buffer[len + 2] << 8));
    const quint16 computed = m_running;
    FrameEvent e;
    if (received == computed) {
        e.kind = FrameEvent::Message;
        e.payload = QByteArray(reinterpret_cast<const char *>(m_buffer.data()) + 1, len);
    } else {
        if (trace)
            qCDebug(lcLinkCodec) << "[RX]  ** CRC ERROR **";
        e.kind = FrameEvent::Error;
        e.errorKind = FrameEvent::CrcError;
        e.error = QStringLiteral("CRC invalide : %1 / calculé %2").arg(received).arg(computed);
    }
    endFrame();
    if (sink)
        sink(e);
}

void FrameDecoder::feed(QByteArrayView bytes, const Sink &sink)
{
    // Checked once per read so the per-byte path costs nothing when debug is off.
    const bool trace = lcLinkCodec().isDebugEnabled();
    const auto *p = reinterpret_cast<const quint8 *>(bytes.data());
    const auto *const end = p + bytes.size();
    while (p != end) {
        // Fast path inside a frame whose LEN is known: plain bytes and valid escape pairs go
        // straight into the buffer. Everything else falls through to the byte-wise steps below.
        if (m_synced && !m_escapePending && m_expectedLen >= 0) {
            const int complete = m_expectedLen + 3;
            const int crcEnd = m_expectedLen + 1; // the CRC covers LEN and the payload
            quint8 *const buf = m_buffer.data();
            int size = m_size;
            quint16 crc = m_running;
            // Payload bytes feed the running CRC; the two CRC bytes are only stored.
            if (size < crcEnd)
                p = unstuffRun<true>(p, end, buf, size, crcEnd, crc, m_crc);
            if (size >= crcEnd)
                p = unstuffRun<false>(p, end, buf, size, complete, crc, m_crc);
            m_size = size;
            m_running = crc;
            if (size == complete) {
                finishFrame(sink, trace);
                continue;
            }
            if (p == end)
                break;
        } else if (!m_synced && !trace) {
            // Outside a frame only SYNC matters.
            const void *sync = std::memchr(p, Sync, size_t(end - p));
            if (!sync)
                break;
            p = static_cast<const quint8 *>(sync);
        }

        quint8 b = *p++;
        if (!m_escapePending && b == Sync) {
            m_synced = true;
            m_size = 0;
            m_expectedLen = -1;
            continue;
        }
        if (!m_synced) {
            if (trace)
                qCDebug(lcLinkCodec) << "[RX]    ignoré (pas encore sync)";
            continue;
        }
        if (m_escapePending) {
            m_escapePending = false;
            if (b == 0x00) {
                b = Sync;
            } else if (b != Escape) {
                if (trace) {
                    qCDebug(lcLinkCodec).noquote()
                        << "[RX]  ** séquence de stuffing invalide 0x5A"
                        << QString::number(b, 16).rightJustified(2, QLatin1Char('0')).toUpper() << "** – reset";
                }
                endFrame();
                if (sink) {
                    FrameEvent e;
                    e.kind = FrameEvent::Error;
                    e.errorKind = FrameEvent::StuffingError;
                    e.error = QStringLiteral("Séquence de stuffing invalide : 0x5A 0x%1")
                                  .arg(uint(b), 2, 16, QLatin1Char('0'));
                    sink(e);
                }
                continue;
            }
        } else if (b == Escape) {
            m_escapePending = true;
            continue;
        }

        if (m_size >= int(m_buffer.size())) {
            // Cannot happen (LEN + 3 <= 258 < buffer size), kept as a hard bound.
            endFrame();
            continue;
        }
        m_buffer[m_size++] = b;
        if (m_expectedLen < 0) {
            m_expectedLen = b;
            m_running = m_crc.update(0, b);
        } else if (m_size <= m_expectedLen + 1) {
            m_running = m_crc.update(m_running, b);
        }
        const int complete = m_expectedLen + 3;
        if (m_size == complete) {
            finishFrame(sink, trace);
        } else if (m_size > complete) {
            // Unreachable while frames end at exactly LEN + 3 bytes; kept as the stated guard.
            if (trace)
                qCDebug(lcLinkCodec) << "[RX]  ** overflow – reset **";
            const int len = m_expectedLen;
            endFrame();
            if (sink) {
                FrameEvent e;
                e.kind = FrameEvent::Error;
                e.errorKind = FrameEvent::OverflowError;
                e.error = QStringLiteral("Dépassement de taille (LEN %1)").arg(len);
                sink(e);
            }
        }
    }
}
