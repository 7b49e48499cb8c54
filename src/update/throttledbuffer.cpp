/*
 * Serves a byte array to a reader in paced chunks. open grants the first chunk. Each timer tick
 * adds another chunk to the readable budget and signals readyRead. readData consumes the budget,
 * reports progress and stops the timer once the body is fully read.
 */
#include "throttledbuffer.h"

#include <cstring>

ThrottledBuffer::ThrottledBuffer(const QByteArray &body, qint64 chunk, int tickMs, Progress progress, QObject *parent)
    : QIODevice(parent)
    , m_body(body)
    , m_chunk(qMax<qint64>(1, chunk))
    , m_progress(std::move(progress))
{
    m_timer.setInterval(tickMs);
    connect(&m_timer, &QTimer::timeout, this, &ThrottledBuffer::onTick);
}

bool ThrottledBuffer::open(OpenMode mode)
{
    // Write modes are refused. Opening unbuffered keeps QIODevice from reading ahead past the
    // budget.
    if ((mode & WriteOnly) || !QIODevice::open(mode | Unbuffered))
        return false;
    m_pos = 0;
    m_budget = qMin(m_chunk, qint64(m_body.size()));
    emit readyRead();
    m_timer.start();
    return true;
}

void ThrottledBuffer::close()
{
    m_timer.stop();
    QIODevice::close();
}

qint64 ThrottledBuffer::bytesAvailable() const
{
    return m_budget + QIODevice::bytesAvailable();
}

void ThrottledBuffer::onTick()
{
    const qint64 left = m_body.size() - m_pos;
    if (left <= 0) {
        m_timer.stop();
        return;
    }
    // The budget never exceeds what is left. For example, chunk 4096 with 1000 bytes left caps it
    // at 1000.
    m_budget = qMin(m_budget + m_chunk, left);
    emit readyRead();
}

qint64 ThrottledBuffer::readData(char *data, qint64 maxSize)
{
    const qint64 left = m_body.size() - m_pos;
    if (left <= 0)
        return -1;
    const qint64 n = qMin(qMin(maxSize, m_budget), left);
    if (n <= 0)
        return 0;
    std::memcpy(data, m_body.constData() + m_pos, size_t(n));
    m_pos += n;
    m_budget -= n;
    if (m_progress)
        m_progress(m_pos, m_body.size());
    if (m_pos >= m_body.size())
        m_timer.stop();
    return n;
}

qint64 ThrottledBuffer::writeData(const char *, qint64)
{
    return -1;
}
