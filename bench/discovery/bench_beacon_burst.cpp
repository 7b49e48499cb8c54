// A burst of 1000 beacons of 1 KB arrives while the GUI thread is blocked for 100 ms: the
// scanner must lose none. The sender runs in a device namespace of the lab and starts its
// burst at an agreed time; the receiver blocks its thread around that time.
// Usage: bench_beacon_burst [runs]
#include "labrunner.h"
#include "ssdpdeviceprovider.h"
#include "udpbeaconscanner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QSet>
#include <QTextStream>
#include <QThread>
#include <QUdpSocket>

namespace {
// Each run sends 1000 datagrams, and every beacon is padded to exactly 1024 bytes.
constexpr int BurstCount = 1000;
constexpr int BeaconBytes = 1024;

int sendBurst(qint64 atMs, int run)
{
    QUdpSocket s;
    // Binding fails with exit code 1. Multicast goes out on the interface named eth0 when one
    // exists.
    if (!s.bind(QHostAddress(QStringLiteral("198.18.0.11")), 0))
        return 1;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if (i.name() == QLatin1String("eth0"))
            s.setMulticastInterface(i);
    }
    QList<QByteArray> beacons;
    // All beacons are serialized before the start time is reached, so the timed burst contains
    // only socket writes.
    for (int n = 0; n < BurstCount; ++n) {
        QJsonObject o{{"usn", "uuid:burst"}, {"id", "burst"}, {"run", run}, {"seq", n}, {"payload", ""}};
        // The padding is measured with an empty payload whose quotes are already counted. For
        // example, an 80-byte compact object gives pad = 944, and 944 'x' characters bring it to
        // 1024 bytes. qMax keeps the pad from going negative.
        const int pad = BeaconBytes - int(QJsonDocument(o).toJson(QJsonDocument::Compact).size());
        o.insert("payload", QString(qMax(0, pad), QLatin1Char('x')));
        beacons.append(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    // The sender polls in 200 µs sleeps until the agreed epoch millisecond.
    while (QDateTime::currentMSecsSinceEpoch() < atMs)
        QThread::usleep(200);
    QElapsedTimer t;
    t.start();
    int sent = 0;
    for (const QByteArray &b : std::as_const(beacons))
        sent += s.writeDatagram(b, QHostAddress(QStringLiteral("239.255.255.251")), 15000) == b.size() ? 1 : 0;
    // The count and elapsed microseconds are written to stdout, where the receiving side reads
    // them back.
    QTextStream(stdout) << sent << ' ' << t.nsecsElapsed() / 1000 << Qt::endl;
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    // This branch is the sender mode, started through the lab's exec with the start time and run
    // number.
    if (argc > 3 && qstrcmp(argv[1], "--send") == 0)
        return sendBurst(QByteArray(argv[2]).toLongLong(), atoi(argv[3]));
    const int outside = LabRunner::runOutside(argc, argv, {"1"});
    // A non-negative result from LabRunner::runOutside ends this process with that code. Otherwise
    // it continues as the receiver.
    if (outside >= 0)
        return outside;
    QCoreApplication app(argc, argv);
    // The run count is clamped to 1..1000, with 20 as the default.
    const int runs = argc > 1 ? qBound(1, atoi(argv[1]), 1000) : 20;
    QTextStream out(stdout);

    SsdpDeviceProvider::Options options;
    options.startSources = false;
    SsdpDeviceProvider provider(options);
    UdpBeaconScanner *scanner = provider.beaconScanner();
    if (!scanner->start())
        return 1;
    QSet<int> seen;
    int currentRun = 0;
    QObject::connect(scanner, &UdpBeaconScanner::beaconReceived, &app,
                     [&](const QHostAddress &, const QJsonObject &o, int) {
                         // Beacons are counted only for the current run, so late datagrams from an
                         // earlier burst are ignored. A set counts each seq number once.
                         if (o.value("run").toInt() == currentRun)
                             seen.insert(o.value("seq").toInt());
                     });

    int worst = BurstCount;
    int lossless = 0;
    for (int run = 1; run <= runs; ++run) {
        currentRun = run;
        seen.clear();
        // The 400 ms lead gives the sender time to start in dev1 and build its beacons.
        const qint64 at = QDateTime::currentMSecsSinceEpoch() + 400;
        QProcess sender;
        sender.start(LabRunner::sourceDir() + "/scripts/lab",
                     {"exec", "dev1", QCoreApplication::applicationFilePath(), "--send", QString::number(at), QString::number(run)});
        sender.waitForStarted(5000);
        // keep the loop alive until just before the burst, then block the thread for 100 ms
        while (QDateTime::currentMSecsSinceEpoch() < at - 5)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::msleep(100);
        QElapsedTimer drain;
        drain.start();
        // Draining stops after 1.5 s or as soon as all 1000 seq numbers have arrived.
        while (drain.elapsed() < 1500 && seen.size() < BurstCount)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        sender.waitForFinished(5000);
        // QList::value yields an empty field if the sender printed nothing.
        const QList<QByteArray> report = sender.readAllStandardOutput().trimmed().split(' ');
        out << "run " << run << ": sent " << report.value(0) << " in " << report.value(1) << " us, received "
            << seen.size() << Qt::endl;
        worst = qMin(worst, int(seen.size()));
        lossless += seen.size() == BurstCount ? 1 : 0;
    }
    out << "bench_beacon_burst: " << runs << " bursts of " << BurstCount << " x " << BeaconBytes
        << " B with the thread blocked 100 ms; lossless in " << lossless << "/" << runs << " runs, fewest received "
        << worst << Qt::endl;
    // The exit code is 0 only when every run received all 1000 beacons.
    return lossless == runs ? 0 : 1;
}
