// CPU used by the provider in steady state with N live records (500 unless told): a fleet of N
// simulated devices answers SSDP and sends beacons every second; once all are listed, the
// process's CPU time over the measuring window is reported as a share of one core.
// Usage: bench_discovery_steady [seconds=30] [devices=500] [max-percent]   (devices up to 5000)
// The default bound is 1.5 % of one core up to 500 records and 3 % above.
#include "labrunner.h"
#include "ssdpdeviceprovider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <ctime>

namespace {
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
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
    const int seconds = argc > 1 ? qBound(1, atoi(argv[1]), 600) : 30;
    const double maxShare = argc > 3 ? atof(argv[3]) : (devices <= 500 ? 1.5 : 3.0);
    QTextStream out(stdout);

    QProcess *sim = LabRunner::startIn(QStringLiteral("dev1"), LabRunner::binaryDir() + QStringLiteral("/bin/orlim-devsim"),
                                       {"--bind", "198.18.0.11", "--ssdp", "--beacon", "--fleet", QString::number(devices),
                                        "--fleet-base", "198.18.1.1"},
                                       &app);
    if (!sim->waitForStarted(5000))
        return 1;
    QThread::msleep(1000);

    SsdpDeviceProvider provider;
    QElapsedTimer t;
    t.start();
    while (provider.availableBoard().size() < devices && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // settle: every record connected, first polls done
    {
        QEventLoop settle;
        QTimer::singleShot(3000, &settle, &QEventLoop::quit);
        settle.exec();
    }

    // The window runs a real event loop (sleeping while idle), as the host's GUI thread does.
    int minListed = int(provider.availableBoard().size());
    int listSignals = 0;
    QObject::connect(&provider, &SsdpDeviceProvider::availableBoardChanged, &app, [&] {
        ++listSignals;
        minListed = qMin(minListed, int(provider.availableBoard().size()));
    });
    const double cpu0 = cpuSeconds();
    QElapsedTimer window;
    window.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double share = (cpuSeconds() - cpu0) / (window.elapsed() / 1000.0) * 100.0;
    int connected = 0;
    for (const QPointer<SsdpDevice> &d : provider.availableBoard())
        connected += d && d->connected() ? 1 : 0;
    out << "bench_discovery_steady: " << devices << " devices (SSDP + beacons), " << seconds << " s window: "
        << QString::number(share, 'f', 2) << " % of one core; records listed (fewest) " << minListed << ", connected "
        << connected << ", list change signals " << listSignals << Qt::endl;
    sim->terminate();
    sim->waitForFinished(5000);
    return share <= maxShare && minListed >= devices ? 0 : 1;
}
