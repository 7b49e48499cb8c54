#pragma once

#include "crc16xmodem.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <functional>

// One result of the frame decoder: a valid frame's payload (LEAD then DATA) or an error text.
struct FrameEvent
{
    enum Kind { Message, Error };
    enum ErrorKind { NoError, CrcError, StuffingError, OverflowError };
    Kind kind = Message;
    QByteArray payload;
    QString error;
    ErrorKind errorKind = NoError;

    bool operator==(const FrameEvent &o) const
    {
        return kind == o.kind && payload == o.payload && error == o.error;
    }
};

// Turns a byte stream into frames. Pure state machine, no event loop: bytes go in through
// feed() in chunks of any size; each complete or malformed frame is handed to the sink.
class FrameDecoder
{
public:
    using Sink = std::function<void(const FrameEvent &)>;

    void feed(QByteArrayView bytes, const Sink &sink);
    QList<FrameEvent> feed(QByteArrayView bytes);
    void reset();

    bool synced() const { return m_synced; }
    int expectedLen() const { return m_expectedLen; }
    bool escapePending() const { return m_escapePending; }

private:
    void endFrame();
    void finishFrame(const Sink &sink, bool trace);

    Crc16Xmodem m_crc;
    std::array<quint8, 260> m_buffer{};
    int m_size = 0;
    quint16 m_running = 0; // CRC of LEN and the payload received so far
    int m_expectedLen = -1;
    bool m_synced = false;
    bool m_escapePending = false;
};
