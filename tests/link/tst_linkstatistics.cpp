/*
 * Checks LinkStatistics only through timestamps passed in by the caller, so every result follows
 * from the times given and not from a clock. stateAndRate feeds tables of timed phases of good
 * frames and bad-CRC frames through feed(), then reads the state, frame rate and CRC share at one
 * chosen time. figuresAsJson walks one object through probes, bytes, frame events, connection
 * changes, re-engagement and reset, and reads the outcome through toJson.
 */
#include "linkstatistics.h"

#include <QJsonObject>
#include <QTest>

namespace {
// Good frames evenly spread over [from, to) at perSecond; every crcEvery-th one (0: none)
// arrives with a bad CRC instead.
void feed(LinkStatistics &s, qint64 from, qint64 to, double perSecond, int crcEvery = 0)
{
    // Milliseconds between two events: 20 per second gives 50 ms, so [0, 10000) receives 200
    // events at 0, 50, ..., 9950.
    const double step = 1000.0 / perSecond;
    int n = 0;
    // t accumulates as a double and is truncated to a whole millisecond when recorded, so a
    // non-integer step such as 1000/12 still stays inside [from, to).
    for (double t = double(from); t < double(to); t += step) {
        // n counts only when crcEvery is positive, thanks to the short-circuit. With crcEvery 50,
        // events 50, 100, 150 and 200 of a 10 s phase are CRC errors, 4 of 200, which is the 0.02
        // share the lossy row expects. crcEvery 1 turns every event into a CRC error.
        if (crcEvery > 0 && ++n % crcEvery == 0)
            s.recordCrcError(qint64(t));
        else
            s.recordFrame(qint64(t));
    }
}

// One stretch of traffic for feed(), written in the rows as {from, to, perSecond, crcEvery}.
struct Phase
{
    qint64 from;
    qint64 to;
    double perSecond;
    int crcEvery;
};
} // namespace

// Needed before QList<Phase> can be a QTest data column.
Q_DECLARE_METATYPE(QList<Phase>)

class TstLinkStatistics : public QObject
{
    Q_OBJECT
private slots:
    void stateAndRate_data();
    void stateAndRate();
    void figuresAsJson();
};

void TstLinkStatistics::stateAndRate_data()
{
    QTest::addColumn<QList<Phase>>("phases");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QString>("state");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("crcShare");

    QTest::newRow("steady stream is good") << QList<Phase>{{0, 10000, 20, 0}} << qint64(10000) << "good" << 20.0 << 0.0;
    QTest::newRow("young link measured over its life") << QList<Phase>{{0, 2000, 20, 0}} << qint64(2000) << "good" << 20.0 << 0.0;
    // With no phases nothing is recorded, so the state is silent and both rates are 0.
    QTest::newRow("nothing yet is silent") << QList<Phase>{} << qint64(3000) << "silent" << 0.0 << 0.0;
    // At 20 per second over [0, 5000) the last good frame lands at 4950, so 5950 is exactly 1000
    // ms without one. That makes the link silent, while 5949, 999 ms, still counts as good.
    QTest::newRow("a second without a good frame is silent")
        << QList<Phase>{{0, 5000, 20, 0}} << qint64(5950) << "silent" << 16.0 << 0.0;
    QTest::newRow("just under a second is not") << QList<Phase>{{0, 5000, 20, 0}} << qint64(5949) << "good" << 16.2 << 0.0;
    // The second phase has every event bad, so 40 of 100 events are CRC errors; 0.41 is within the
    // 0.01 tolerance. No good frame for 1000 ms keeps the link silent whatever arrives instead.
    QTest::newRow("bad CRCs without good frames stay silent")
        << QList<Phase>{{0, 3000, 20, 0}, {3000, 5000, 20, 1}} << qint64(5000) << "silent" << 11.8 << 0.41;
    QTest::newRow("two percent bad CRC is lossy") << QList<Phase>{{0, 10000, 20, 50}} << qint64(10000) << "lossy" << 19.6
                                                  << 0.02;
    // One bad frame in 400 is far below the two percent that the row above calls lossy.
    QTest::newRow("a quarter percent is not") << QList<Phase>{{0, 10000, 20, 400}} << qint64(10000) << "good" << 20.0
                                              << 0.0;
    // A minute at 20 per second followed by 6 s at 12 per second: the recent rate is 40 % below
    // the minute's 20, whereas the next row's 18 is only 10 % below.
    QTest::newRow("rate fallen by 40 % against the minute is lossy")
        << QList<Phase>{{0, 60000, 20, 0}, {60000, 66000, 12, 0}} << qint64(66000) << "lossy" << 12.0 << 0.0;
    QTest::newRow("rate fallen by 10 % is good")
        << QList<Phase>{{0, 60000, 20, 0}, {60000, 66000, 18, 0}} << qint64(66000) << "good" << 18.0 << 0.0;
    // The 190 s gap between the phases means the earlier 50 per second traffic must no longer
    // count, or the rate would not read 20.
    QTest::newRow("a long gap leaves nothing stale")
        << QList<Phase>{{0, 10000, 50, 0}, {200000, 206000, 20, 0}} << qint64(206000) << "good" << 20.0 << 0.0;
}

void TstLinkStatistics::stateAndRate()
{
    QFETCH(QList<Phase>, phases);
    QFETCH(qint64, now);
    QFETCH(QString, state);
    QFETCH(double, rate);
    QFETCH(double, crcShare);
    LinkStatistics s(0);
    for (const Phase &p : phases)
        feed(s, p.from, p.to, p.perSecond, p.crcEvery);
    QCOMPARE(LinkStatistics::stateName(s.state(now)), state);
    // Rates are compared with tolerances of 0.25 frames per second and 0.01 of share; the message
    // prints the actual value.
    QVERIFY2(qAbs(s.frameRate(now) - rate) <= 0.25, qPrintable(QString::number(s.frameRate(now))));
    QVERIFY2(qAbs(s.crcErrorRate(now) - crcShare) <= 0.01, qPrintable(QString::number(s.crcErrorRate(now))));
}

void TstLinkStatistics::figuresAsJson()
{
    LinkStatistics s(1000);
    QJsonObject j = s.toJson(1500);
    // QJsonObject::keys() comes back sorted, so this list is alphabetical, not the order of
    // insertion.
    QCOMPARE(j.keys(), (QStringList{"connectedMs", "crcErrorRate", "crcErrors", "frameRate", "lastFrameAgeMs",
                                    "parseErrors", "probeRttMs", "reengagements", "rxBytes", "rxFrames", "state"}));
    // -1 stands for no frame seen and no probe answered yet.
    QCOMPARE(j.value("lastFrameAgeMs").toInt(), -1);
    QCOMPARE(j.value("probeRttMs").toInt(), -1);
    QCOMPARE(j.value("connectedMs").toInt(), 0);

    s.probeSent(1100);
    s.probeSent(1300); // the round trip counts from the last probe sent
    s.addBytes(40);
    FrameEvent good;
    // The good frame at 1340 answers the probe sent at 1300, giving the 40 ms round trip checked
    // below.
    s.record(good, 1340);
    s.identified(1340);
    s.setConnected(true, 1340);
    FrameEvent crc;
    crc.kind = FrameEvent::Error;
    crc.errorKind = FrameEvent::CrcError;
    s.record(crc, 1400);
    FrameEvent stuffing;
    stuffing.kind = FrameEvent::Error;
    stuffing.errorKind = FrameEvent::StuffingError;
    s.record(stuffing, 1410);
    s.setConnected(true, 1500); // still the same connection
    // At 2340 the last good frame is 1000 ms old and the connection began at 1340, so both ages
    // read 1000. One good frame and one CRC error give a share of 0.5; the stuffing error counts
    // only as a parse error. 1000 ms without a good frame is silent, as in stateAndRate.
    j = s.toJson(2340);
    QCOMPARE(j.value("rxFrames").toInt(), 1);
    QCOMPARE(j.value("rxBytes").toInt(), 40);
    QCOMPARE(j.value("crcErrors").toInt(), 1);
    QCOMPARE(j.value("parseErrors").toInt(), 1);
    QCOMPARE(j.value("crcErrorRate").toDouble(), 0.5);
    QCOMPARE(j.value("probeRttMs").toInt(), 40);
    QCOMPARE(j.value("lastFrameAgeMs").toInt(), 1000);
    QCOMPARE(j.value("connectedMs").toInt(), 1000);
    QCOMPARE(j.value("state").toString(), QStringLiteral("silent"));

    // Disconnecting drops connectedMs to 0, while the re-engagement count and everConnected
    // persist until reset.
    s.setConnected(false, 2400);
    s.reengaged();
    QCOMPARE(s.toJson(2500).value("connectedMs").toInt(), 0);
    QCOMPARE(s.toJson(2500).value("reengagements").toInt(), 1);
    QVERIFY(s.everConnected());

    s.reset(3000);
    QCOMPARE(s.toJson(3000).value("rxFrames").toInt(), 0);
    QVERIFY(!s.everConnected());
}

QTEST_APPLESS_MAIN(TstLinkStatistics)
#include "tst_linkstatistics.moc"
