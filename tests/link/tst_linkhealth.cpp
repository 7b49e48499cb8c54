// The link's figures against the simulated gimbal over real UDP, with the simulator's link
// faults: loss, corruption, a pause, garbage between frames.
#include "apporlimprotocol.h"
#include "devicelinker.h"
#include "gimbalsimulator.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QHostAddress kDevice(QStringLiteral("127.0.0.2"));
const QString kProtocols = QStringLiteral(":/protocols/Ressources/protocols/");

QByteArray signature(int blocClass, int blocId, const QVariantList &values)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << blocClass << blocId << values;
    return out;
}

// Every value the linker decodes must be one the gimbal sent: a mirror of the gimbal's
// description decodes what the simulator meant to send, before any fault.
struct SentValues
{
    AppOrlimProtocol mirror;
    QSet<QByteArray> sent;
    int foreign = 0; // decoded values the gimbal never sent
    int decoded = 0;

    SentValues(GimbalSimulator &sim, DeviceLinker &linker)
    {
        mirror.parseProtocolFile(kProtocols + QStringLiteral("CorebayV2.json"));
        mirror.parseProtocolFile(kProtocols + QStringLiteral("ZephraXL8V2.json"));
        QObject::connect(&sim, &GimbalSimulator::dataSent, &mirror, [this](const QByteArray &data) {
            mirror.walkPayload(QByteArray(1, '\0') + data, [this](uchar c, uchar id) {
                sent.insert(signature(c, id, mirror.propertyValues(c, id)));
            });
        });
        QObject::connect(&linker, qOverload<int, int, QStringList, QVariantList>(&IComInterface::dataChanged), &mirror,
                         [this](int c, int id, const QStringList &, const QVariantList &values) {
                             ++decoded;
                             if (!sent.contains(signature(c, id, values)))
                                 ++foreign;
                         });
    }
};

// Intact frames the gimbal put on the wire, sampled over time.
struct Sample
{
    qint64 at;
    qint64 intact;
    qint64 corrupted;
};
} // namespace

class TstLinkHealth : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void lossAndCorruption();
    void pauseIsSilentThenRecovers();
    void garbageBetweenFrames();

private:
    bool start(GimbalSimulator &sim, const LinkFaults &faults);
    QTemporaryDir m_home;
};

void TstLinkHealth::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QStandardPaths::setTestModeEnabled(true);
    QLoggingCategory::setFilterRules(QStringLiteral("orlim.devsim.gimbal.info=false\n"
                                                    "orlim.devsim.gimbal.warning=false\n"
                                                    "com.orlim.vizararorar.DeviceLinker.warning=false"));
}

bool TstLinkHealth::start(GimbalSimulator &sim, const LinkFaults &faults)
{
    GimbalSimulator::Options o;
    o.bindAddress = kDevice;
    o.logBlocs = false;
    o.faults = faults;
    return sim.start(o);
}

void TstLinkHealth::lossAndCorruption()
{
    LinkFaults faults;
    faults.loss = 0.2;
    faults.corrupt = 0.05;
    faults.seed = 14;
    GimbalSimulator sim;
    QVERIFY(start(sim, faults));
    DeviceLinker linker;
    SentValues values(sim, linker);
    linker.comConnect(QStringLiteral("udp:127.0.0.2:%1").arg(sim.localPort()));

    // Writes keep the watchdog in play: a second without an answer makes the link probe again.
    QElapsedTimer clock;
    clock.start();
    QList<Sample> samples;
    qint64 notConnectedSince = -1;
    qint64 longestOutage = 0;
    int mode = 0;
    while (clock.elapsed() < 7000) {
        QTest::qWait(100);
        const auto &c = sim.faultCounts();
        samples.append({clock.elapsed(), c.sent - c.corrupted, c.corrupted});
        if (linker.status() == IComInterface::connected) {
            if (notConnectedSince >= 0)
                longestOutage = qMax(longestOutage, clock.elapsed() - notConnectedSince);
            notConnectedSince = -1;
            if (samples.size() % 3 == 0)
                linker.setValue(QStringLiteral("gimbal"), QStringLiteral("SETMODE"), QStringLiteral("mode"), ++mode % 4);
        } else if (notConnectedSince < 0) {
            notConnectedSince = clock.elapsed();
        }
    }
    // The link stays, or comes back within two seconds.
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::connected, 2000);
    QVERIFY2(longestOutage <= 2000, qPrintable(QString::number(longestOutage)));
    // The CRC caught every corrupted frame: nothing decoded differs from what was sent.
    QVERIFY(values.decoded > 50);
    QCOMPARE(values.foreign, 0);

    // Figures of the last five seconds against what the gimbal put on the wire then.
    const QJsonObject figures = linker.linkStatistics();
    const Sample &last = samples.constLast();
    const Sample *first = &samples.constFirst();
    for (const Sample &s : std::as_const(samples)) {
        if (s.at <= last.at - 5000)
            first = &s;
    }
    const double seconds = double(last.at - first->at) / 1000.0;
    const double expectedRate = double(last.intact - first->intact) / seconds;
    const qint64 corrupted = last.corrupted - first->corrupted;
    const double expectedShare = double(corrupted) / double(corrupted + last.intact - first->intact);
    const QString report = QStringLiteral("figures %1; expected rate %2, CRC share %3")
                               .arg(QString::fromUtf8(QJsonDocument(figures).toJson(QJsonDocument::Compact)))
                               .arg(expectedRate)
                               .arg(expectedShare);
    QVERIFY2(qAbs(figures.value("frameRate").toDouble() - expectedRate) <= 1.5, qPrintable(report));
    QVERIFY2(qAbs(figures.value("crcErrorRate").toDouble() - expectedShare) <= 0.03, qPrintable(report));
    // A share above one percent makes the link lossy.
    if (expectedShare > 0.015)
        QCOMPARE(figures.value("state").toString(), QStringLiteral("lossy"));
    // Each corrupted frame is a CRC error or, when the flipped bit broke the framing, a parse
    // error or nothing at all; never more than were corrupted.
    const qint64 bad = qint64(figures.value("crcErrors").toDouble() + figures.value("parseErrors").toDouble());
    QVERIFY2(bad <= sim.faultCounts().corrupted && bad >= sim.faultCounts().corrupted * 8 / 10, qPrintable(report));
}

void TstLinkHealth::pauseIsSilentThenRecovers()
{
    LinkFaults faults;
    faults.pauseAfterS = 1.5;
    faults.pauseForS = 3.0;
    GimbalSimulator sim;
    QVERIFY(start(sim, faults));
    QElapsedTimer clock;
    clock.start();
    DeviceLinker linker;
    QSignalSpy figures(&linker, &DeviceLinker::linkStatisticsChanged);
    QSignalSpy status(&linker, &IComInterface::statusChanged);
    QSignalSpy connectedSpy(&linker, &DeviceLinker::connectedChanged);
    linker.comConnect(QStringLiteral("udp:127.0.0.2:%1").arg(sim.localPort()));
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::connected, 3000);
    const auto lastState = [&] { return figures.isEmpty() ? QString() : figures.constLast().at(0).toJsonObject().value("state").toString(); };
    QTRY_COMPARE_WITH_TIMEOUT(lastState(), QStringLiteral("good"), 2000);

    // Silence is a second without a good frame; it is reported within half a second more.
    QTRY_VERIFY_WITH_TIMEOUT(sim.linkPaused(), 3000);
    const qint64 pausedAt = clock.elapsed();
    QTRY_COMPARE_WITH_TIMEOUT(lastState(), QStringLiteral("silent"), 3000);
    QVERIFY2(clock.elapsed() - pausedAt <= 1500, qPrintable(QString::number(clock.elapsed() - pausedAt)));
    const int before = figures.size();
    QTest::qWait(1000);
    // Throttled: a few updates a second at most.
    QVERIFY2(figures.size() - before <= 5, qPrintable(QString::number(figures.size() - before)));

    // The gimbal comes back: frames flow again on the same link, nobody selected anything.
    QTRY_VERIFY_WITH_TIMEOUT(!sim.linkPaused(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(lastState() != QLatin1String("silent"), 2000);
    QVERIFY(linker.linkStatistics().value("lastFrameAgeMs").toDouble() < 500);
    // The silence sent the link back to probing, once; the gimbal's answer relinks it.
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::connected, 1000);
    QCOMPARE(status.count(QVariantList{QVariant::fromValue(IComInterface::waitingForEngagment)}), 2);
    QCOMPARE(linker.linkStatistics().value("reengagements").toInt(), 1);
    QCOMPARE(connectedSpy.size(), 1);
    QVERIFY(!status.contains(QVariantList{QVariant::fromValue(IComInterface::noCom)}));
}

void TstLinkHealth::garbageBetweenFrames()
{
    LinkFaults faults;
    faults.garbageBytes = 48;
    faults.seed = 3;
    GimbalSimulator sim;
    QVERIFY(start(sim, faults));
    DeviceLinker linker;
    SentValues values(sim, linker);
    linker.comConnect(QStringLiteral("udp:127.0.0.2:%1").arg(sim.localPort()));
    QTRY_COMPARE_WITH_TIMEOUT(linker.status(), IComInterface::connected, 3000);
    QTest::qWait(3000);
    QVERIFY(values.decoded > 20);
    QCOMPARE(values.foreign, 0);
    const QJsonObject figures = linker.linkStatistics();
    // The garbage was received and dropped; the frames around it mostly came through.
    QVERIFY(figures.value("rxBytes").toDouble() > figures.value("rxFrames").toDouble() * 40);
    QVERIFY(figures.value("rxFrames").toDouble() >= sim.faultCounts().sent / 2);
}

QTEST_MAIN(TstLinkHealth)
#include "tst_linkhealth.moc"
