#include "comorlimprotocol.h"

#include "linklogging.h"
#include "linkstatistics.h"

ComOrlimProtocol::ComOrlimProtocol(QIODevice *device, QObject *parent)
    : QObject(parent)
    , m_device(device)
{
    if (device)
        connect(device, &QIODevice::readyRead, this, &ComOrlimProtocol::onReadyRead);
}

QByteArray ComOrlimProtocol::send(const QByteArray &data)
{
    if (!m_device || !m_device->isOpen()) {
        qCDebug(lcLinkCodec) << "[ComOrlimProtocol] send message error !!";
        return QByteArray();
    }
    QByteArray frame;
    frame.reserve(2 * data.size() + 8);
    m_encoder.encodeInto(data, frame);
    // A refused write (an unconnected socket, say) sent nothing: not reported as sent.
    if (m_device->write(frame) != frame.size()) {
        qCDebug(lcLinkCodec) << "[ComOrlimProtocol] send message error !!";
        return QByteArray();
    }
    return frame;
}

void ComOrlimProtocol::onReadyRead()
{
    // A datagram socket hands out one datagram per read: keep reading while data is waiting,
    // bounded so a flooding peer cannot hold the event loop.
    QPointer<ComOrlimProtocol> self(this);
    for (int round = 0; round < 64 && m_device; ++round) {
        const QByteArray bytes = m_device->readAll();
        if (bytes.isEmpty())
            break;
        const QList<FrameEvent> events = m_decoder.feed(bytes);
        // The clock is read once per read, not per frame.
        LinkStatistics *const stats = m_stats;
        const qint64 now = stats ? LinkStatistics::nowMs() : 0;
        if (stats)
            stats->addBytes(bytes.size());
        for (const FrameEvent &e : events) {
            // A receiver may delete the codec from a slot; stop delivering then.
            if (!self)
                return;
            if (stats)
                stats->record(e, now);
            if (e.kind == FrameEvent::Message)
                emit messageReceived(e.payload);
            else
                emit parseError(e.error);
        }
        if (!self || !m_device || m_device->bytesAvailable() <= 0)
            break;
    }
}
