#pragma once

#include "framedecoder.h"

#include <QJsonObject>
#include <QString>

#include <array>

// Figures of one device link: frames and bytes received, bad frames, rates over the last
// seconds, the probe's round trip, re-engagements and how long the link has been connected.
// Pure bookkeeping: every call takes the time (milliseconds of a monotonic clock) from the
// caller, so the cost per frame is a few additions and the figures are testable.
class LinkStatistics
{
public:
    static constexpr int BucketMs = 100;
    static constexpr int RateWindowMs = 5000;   // frameRate, crcErrorRate
    static constexpr int LongWindowMs = 60000;  // the rate a fall is measured against
    static constexpr int SilentAfterMs = 1000;  // no good frame for this long: silent
    static constexpr double LossyCrcShare = 0.01;
    static constexpr double LossyRateFall = 0.20;

    enum class State { Good, Lossy, Silent };

    // Milliseconds of the monotonic clock the link counts frames with (coarse: cheap to read).
    static qint64 nowMs();
    // The same clock read precisely, for round trips.
    static qint64 preciseNowMs();

    explicit LinkStatistics(qint64 now = 0) { reset(now); }
    void reset(qint64 now);

    void addBytes(qint64 count) { m_rxBytes += count; }
    // One result of the frame decoder.
    void record(const FrameEvent &event, qint64 now)
    {
        if (event.kind == FrameEvent::Message)
            recordFrame(now);
        else if (event.errorKind == FrameEvent::CrcError)
            recordCrcError(now);
        else
            ++m_parseErrors;
    }
    void recordFrame(qint64 now)
    {
        advance(now);
        ++m_frames[m_slot];
        ++m_rxFrames;
        m_lastFrame = now;
    }
    void recordCrcError(qint64 now)
    {
        advance(now);
        ++m_crc[m_slot];
        ++m_crcErrors;
    }

    void probeSent(qint64 now) { m_lastProbe = now; }
    // The device identified itself: the round trip from the last probe sent.
    void identified(qint64 now);
    // The link started probing again after it had been connected.
    void reengaged() { ++m_reengagements; }
    void setConnected(bool connected, qint64 now);
    bool everConnected() const { return m_everConnected; }

    qint64 rxFrames() const { return m_rxFrames; }
    qint64 crcErrors() const { return m_crcErrors; }
    qint64 parseErrors() const { return m_parseErrors; }
    double frameRate(qint64 now) const { return rate(now, RateWindowMs); }
    double crcErrorRate(qint64 now) const;
    State state(qint64 now) const;
    static QString stateName(State state);

    // {"rxFrames", "rxBytes", "frameRate", "crcErrors", "parseErrors", "crcErrorRate",
    //  "lastFrameAgeMs", "probeRttMs", "reengagements", "connectedMs", "state"};
    // -1 for an age or a round trip not known yet.
    QJsonObject toJson(qint64 now) const;

private:
    static constexpr int Buckets = LongWindowMs / BucketMs;

    // Per frame only a comparison, until the clock leaves the current bucket.
    void advance(qint64 now)
    {
        if (now >= m_bucketEnd)
            moveTo(now / BucketMs);
    }
    void moveTo(qint64 bucket);
    // Frames or CRC errors of the buckets that end the window at now.
    qint64 sum(const std::array<quint32, Buckets> &buckets, qint64 now, int windowMs) const;
    double rate(qint64 now, int windowMs) const;
    qint64 span(qint64 now, int windowMs) const;

    std::array<quint32, Buckets> m_frames{};
    std::array<quint32, Buckets> m_crc{};
    qint64 m_bucket = 0;    // bucket the counters were last written in
    qint64 m_bucketEnd = 0; // when that bucket ends
    size_t m_slot = 0;      // its place in the ring
    qint64 m_start = 0;
    qint64 m_rxFrames = 0;
    qint64 m_rxBytes = 0;
    qint64 m_crcErrors = 0;
    qint64 m_parseErrors = 0;
    qint64 m_lastFrame = -1;
    qint64 m_lastProbe = -1;
    qint64 m_probeRtt = -1;
    qint64 m_reengagements = 0;
    qint64 m_connectedSince = -1;
    bool m_everConnected = false;
};
