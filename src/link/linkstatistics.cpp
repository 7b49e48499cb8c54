#include "linkstatistics.h"

#include <chrono>
#include <cmath>

#if defined(Q_OS_LINUX)
#include <time.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

qint64 LinkStatistics::nowMs()
{
    // Read for every datagram: the coarse clock costs a fraction of the precise one, and its
    // few milliseconds of resolution are plenty for 100 ms buckets and frame ages.
#if defined(Q_OS_LINUX)
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0)
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#elif defined(Q_OS_WIN)
    return qint64(GetTickCount64());
#endif
    return preciseNowMs();
}

qint64 LinkStatistics::preciseNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void LinkStatistics::reset(qint64 now)
{
    m_frames.fill(0);
    m_crc.fill(0);
    m_bucket = now / BucketMs;
    m_bucketEnd = (m_bucket + 1) * BucketMs;
    m_slot = size_t(m_bucket % Buckets);
    m_start = now;
    m_rxFrames = m_rxBytes = m_crcErrors = m_parseErrors = m_reengagements = 0;
    m_lastFrame = m_lastProbe = m_probeRtt = m_connectedSince = -1;
    m_everConnected = false;
}

void LinkStatistics::moveTo(qint64 bucket)
{
    if (bucket < m_bucket)
        return; // the clock is monotonic; keep counting in the current bucket
    // Empty the buckets the clock went past, at most the whole ring.
    const qint64 steps = qMin<qint64>(bucket - m_bucket, Buckets);
    for (qint64 i = 1; i <= steps; ++i) {
        const size_t at = size_t((m_bucket + i) % Buckets);
        m_frames[at] = 0;
        m_crc[at] = 0;
    }
    m_bucket = bucket;
    m_bucketEnd = (bucket + 1) * BucketMs;
    m_slot = size_t(bucket % Buckets);
}

qint64 LinkStatistics::sum(const std::array<quint32, Buckets> &buckets, qint64 now, int windowMs) const
{
    const qint64 last = now / BucketMs;
    const qint64 first = last - windowMs / BucketMs + 1;
    qint64 total = 0;
    // Buckets after the last write hold nothing yet; those a whole ring older are gone.
    const qint64 oldest = qMax(m_start / BucketMs, m_bucket - Buckets + 1);
    for (qint64 b = qMax(first, oldest); b <= qMin(last, m_bucket); ++b)
        total += buckets[size_t(b % Buckets)];
    return total;
}

qint64 LinkStatistics::span(qint64 now, int windowMs) const
{
    // The time the window's buckets cover: from the start of its first bucket (or of the link,
    // when younger) to now, the current bucket being only partly gone.
    const qint64 first = (now / BucketMs - windowMs / BucketMs + 1) * BucketMs;
    return qMax(qint64(BucketMs), now - qMax(first, m_start));
}

double LinkStatistics::rate(qint64 now, int windowMs) const
{
    return double(sum(m_frames, now, windowMs)) * 1000.0 / double(span(now, windowMs));
}

double LinkStatistics::crcErrorRate(qint64 now) const
{
    const qint64 bad = sum(m_crc, now, RateWindowMs);
    const qint64 all = bad + sum(m_frames, now, RateWindowMs);
    return all > 0 ? double(bad) / double(all) : 0.0;
}

void LinkStatistics::identified(qint64 now)
{
    if (m_lastProbe >= 0)
        m_probeRtt = qMax<qint64>(0, now - m_lastProbe);
}

void LinkStatistics::setConnected(bool connected, qint64 now)
{
    if (connected) {
        if (m_connectedSince < 0)
            m_connectedSince = now;
        m_everConnected = true;
    } else {
        m_connectedSince = -1;
    }
}

LinkStatistics::State LinkStatistics::state(qint64 now) const
{
    if (m_lastFrame < 0 || now - m_lastFrame >= SilentAfterMs)
        return State::Silent;
    if (crcErrorRate(now) > LossyCrcShare)
        return State::Lossy;
    if (rate(now, RateWindowMs) < (1.0 - LossyRateFall) * rate(now, LongWindowMs))
        return State::Lossy;
    return State::Good;
}

QString LinkStatistics::stateName(State state)
{
    switch (state) {
    case State::Good: return QStringLiteral("good");
    case State::Lossy: return QStringLiteral("lossy");
    case State::Silent: break;
    }
    return QStringLiteral("silent");
}

QJsonObject LinkStatistics::toJson(qint64 now) const
{
    const auto rounded = [](double v, double scale) { return std::round(v * scale) / scale; };
    return QJsonObject{
        {QLatin1String("rxFrames"), double(m_rxFrames)},
        {QLatin1String("rxBytes"), double(m_rxBytes)},
        {QLatin1String("frameRate"), rounded(frameRate(now), 100.0)},
        {QLatin1String("crcErrors"), double(m_crcErrors)},
        {QLatin1String("parseErrors"), double(m_parseErrors)},
        {QLatin1String("crcErrorRate"), rounded(crcErrorRate(now), 10000.0)},
        {QLatin1String("lastFrameAgeMs"), double(m_lastFrame < 0 ? -1 : qMax<qint64>(0, now - m_lastFrame))},
        {QLatin1String("probeRttMs"), double(m_probeRtt)},
        {QLatin1String("reengagements"), double(m_reengagements)},
        {QLatin1String("connectedMs"), double(m_connectedSince < 0 ? 0 : qMax<qint64>(0, now - m_connectedSince))},
        {QLatin1String("state"), stateName(state(now))},
    };
}
