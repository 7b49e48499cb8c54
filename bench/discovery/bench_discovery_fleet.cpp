// How fast a fleet of simulated devices is listed: N devices (500 unless told) answer SSDP from
// their own addresses in the lab; each run starts a fresh provider and measures the time until
// all are in its list. Runs in its own lab (needs root).
// Usage: bench_discovery_fleet [runs=20] [devices=500]   (devices up to 5000)
#include "labrunner.h"
#include "ssdpdeviceprovider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>
#include <QThread>

#include <algorithm>

namespace {
// The lab gives one namespace this many extra addresses at most.
constexpr int MaxDevices = 5000;
} // namespace

int main(int argc, char **argv)
{
    const int devices = argc > 2 ? qBound(1, atoi(argv[2]), MaxDevices) : 500;
    const int outside = LabRunner::runOutside(argc, argv, {"1", "--addresses", QString::number(devices)});
    if (outside >= 0)
        return outside;
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? qBound(1, atoi(argv[1]), 1000) : 20;
    const int mx = 2;
    const qint64 limitMs = (mx + 1) * 1000;
    QTextStream out(stdout);

    QProcess *sim = LabRunner::startIn(QStringLiteral("dev1"), LabRunner::binaryDir() + QStringLiteral("/bin/orlim-devsim"),
                                       {"--bind", "198.18.0.11", "--ssdp", "--notify-interval", "600000", "--fleet",
                                        QString::number(devices), "--fleet-base", "198.18.1.1"},
                                       &app);
    if (!sim->waitForStarted(5000))
        return 1;
    QThread::msleep(1500);

    QList<qint64> times;
    int within = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        qint64 allListed = -1;
        {
            SsdpDeviceProvider provider;
            while (t.elapsed() < limitMs + 4000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                if (provider.availableBoard().size() >= devices) {
                    allListed = t.elapsed();
                    break;
                }
            }
            if (allListed < 0)
                out << "run " << run + 1 << ": only " << provider.availableBoard().size() << " listed" << Qt::endl;
        }
        times.append(allListed < 0 ? 999999 : allListed);
        if (allListed >= 0 && allListed <= limitMs)
            ++within;
        // let the answers to this run's searches die out before the next provider starts
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < (mx * 1000 + 300))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    std::sort(times.begin(), times.end());
    out << "bench_discovery_fleet: " << devices << " devices, " << runs << " runs, all listed within " << limitMs
        << " ms in " << within << "/" << runs << " runs; median " << times.at(times.size() / 2) << " ms, worst "
        << times.last() << " ms" << Qt::endl;
    sim->terminate();
    sim->waitForFinished(5000);
    return within * 100 >= runs * 99 ? 0 : 1;
}
