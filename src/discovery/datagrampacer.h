#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// Paces the reads of a busy UDP socket. The first datagram after a quiet spell is read at
// once; while datagrams keep coming, the socket is drained at most once per interval, on
// boundaries common to every pacer of the process so that the finder's and the scanner's
// drains share one wake-up. Thousands of datagrams a second then cost a few dozen wake-ups
// of the GUI thread instead of hundreds; nothing is lost meanwhile, the kernel buffers them.
class DatagramPacer : public QObject
{
    Q_OBJECT
public:
    static constexpr int IntervalMs = 50;

    DatagramPacer(std::function<void()> drain, QObject *parent = nullptr);

    // Connected to the socket's readyRead. While a read is put off, the socket does not signal
    // again: it waits for the pending datagrams to be read.
    void onReadyRead();
    // Forgets a drain that is due (the socket is going away).
    void cancel() { m_timer.stop(); }

private:
    void drainNow();

    std::function<void()> m_drain;
    QTimer m_timer;
    qint64 m_lastDrainMs = -1;
};
