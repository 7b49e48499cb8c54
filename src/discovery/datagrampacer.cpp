/*
 * Drains a ready socket at once after a quiet interval; otherwise it waits for the next boundary
 * of the steady clock shared by every pacer.
 */
#include "datagrampacer.h"

#include <QDeadlineTimer>

namespace {
qint64 steadyMs()
{
    return QDeadlineTimer::current().deadline();
}
} // namespace

DatagramPacer::DatagramPacer(std::function<void()> drain, QObject *parent)
    : QObject(parent)
    , m_drain(std::move(drain))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer); // boundaries shared with the other pacers
    connect(&m_timer, &QTimer::timeout, this, &DatagramPacer::drainNow);
}

void DatagramPacer::onReadyRead()
{
    if (m_timer.isActive())
        return;
    const qint64 now = steadyMs();
    // -1 means nothing has been drained yet, so the very first datagram is read at once.
    if (m_lastDrainMs < 0 || now - m_lastDrainMs >= IntervalMs) {
        drainNow();
        return;
    }
    // Waits until the next multiple of IntervalMs on the steady clock: at now = 1030 ms it waits
    // 20 ms, to 1050, the same boundary any other pacer computes.
    m_timer.start(int(IntervalMs - now % IntervalMs));
}

void DatagramPacer::drainNow()
{
    m_lastDrainMs = steadyMs();
    m_drain();
}
