#pragma once

#include "framedecoder.h"
#include "frameencoder.h"

#include <QIODevice>
#include <QObject>
#include <QPointer>

class LinkStatistics;

// Frame codec on top of a transport (serial port or connected UDP socket). It does not own
// the device and never closes it.
class ComOrlimProtocol : public QObject
{
    Q_OBJECT
public:
    explicit ComOrlimProtocol(QIODevice *device, QObject *parent = nullptr);

    // Frames DATA (adds LEAD 0x00), writes it in one call and returns the bytes written;
    // empty when the device is gone, not open or refuses the write.
    QByteArray send(const QByteArray &data);

    QIODevice *device() const { return m_device; }
    // Counts received bytes and frames into stats (not owned; null: no counting).
    void setStatistics(LinkStatistics *stats) { m_stats = stats; }

Q_SIGNALS:
    void messageReceived(QByteArray payload);
    void parseError(QString error);

private Q_SLOTS:
    void onReadyRead();

private:
    QPointer<QIODevice> m_device;
    FrameEncoder m_encoder;
    FrameDecoder m_decoder;
    LinkStatistics *m_stats = nullptr;
};
