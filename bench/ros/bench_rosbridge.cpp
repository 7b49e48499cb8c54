// rosbridge client costs against the simulated bridge, which runs in a second thread of this
// process (the client keeps the main thread, as in the host):
//  - one callService at a time, interleaved with a bare QWebSocket echo of the same JSON text:
//    the ratio of the two median round trips;
//  - a parameter scan of 100 nodes x 30 parameters with 5 ms per call, once with a bridge that
//    answers one call at a time (ratio to calls x 5 ms) and then with one that answers calls
//    concurrently (ratio to calls x single-call round trip / the most calls the client had in
//    flight at once), with the catalogue's scan window, a smaller and a larger one, and none.
#include "rosbridgeclient.h"
#include "rosbridgeserver.h"
#include "rosparamcatalogue.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int ScanNodes = 100;
constexpr int ScanParams = 30;
constexpr int ScanLatencyMs = 5;

// CPU time of the calling thread.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Servers living in the worker thread; created and queried there through blocking calls.
class ServerThread
{
public:
    ServerThread()
    {
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
    }
    ~ServerThread()
    {
        run([this] {
            delete m_echo;
            qDeleteAll(m_bridges);
            delete m_context;
        });
        m_thread.quit();
        m_thread.wait();
    }
    template<typename F>
    void run(F f)
    {
        QMetaObject::invokeMethod(m_context, f, Qt::BlockingQueuedConnection);
    }
    QUrl startEcho()
    {
        QUrl url;
        run([&] {
            m_echo = new QWebSocketServer(QStringLiteral("echo"), QWebSocketServer::NonSecureMode);
            m_echo->listen(QHostAddress::LocalHost, 0);
            QObject::connect(m_echo, &QWebSocketServer::newConnection, m_echo, [this] {
                QWebSocket *s = m_echo->nextPendingConnection();
                s->setParent(m_echo);
                QObject::connect(s, &QWebSocket::textMessageReceived, s, [s](const QString &t) { s->sendTextMessage(t); });
            });
            url = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_echo->serverPort()));
        });
        return url;
    }
    RosBridgeServer *startBridge(const RosBridgeServer::Options &options)
    {
        RosBridgeServer *server = nullptr;
        run([&] {
            server = new RosBridgeServer(options);
            server->listen(QHostAddress::LocalHost, 0);
            m_bridges.append(server);
        });
        return server;
    }

private:
    QThread m_thread;
    QObject *m_context = nullptr;
    QWebSocketServer *m_echo = nullptr;
    QList<RosBridgeServer *> m_bridges;
};

ServerThread *servers()
{
    static ServerThread *s = new ServerThread;
    return s;
}

// Sleeps in the event loop until done() holds (each completion comes with an event).
bool waitFor(const std::function<bool()> &done, int ms = 30000)
{
    bool late = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&late] { late = true; });
    deadline.start(ms);
    while (!done() && !late)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// One concurrent-bridge run: a scan window and what it gave.
struct ConcurrentFigures
{
    int window = 0;         // the catalogue's window (0: unbounded)
    double medianMs = 0;
    double minMs = 0;
    int calls = 0;
    int inFlight = 0;       // the most calls the client had in flight at once
    double roundTripMs = 0; // one call at a time through the same bridge
    double averageInFlight = 0;
    double clientCpuMs = 0; // per scan, the client's thread
    double bridgeCpuMs = 0; // per scan, the bridge's thread
};

struct Figures
{
    double echoMedianUs = 0;
    double callMedianUs = 0;
    double serialMs = 0;
    int serialCalls = 0;
    std::vector<ConcurrentFigures> concurrent;
} figures;

// The same frame the client sends for the call below, so both sides move the same bytes out.
const QString callFrame = QStringLiteral(
    R"({"op":"call_service","id":"1","service":"/rosapi/service_type","args":{"service":"/rosapi/nodes"}})");

void BM_RoundTripInterleaved(benchmark::State &state)
{
    const QUrl echoUrl = servers()->startEcho();
    RosBridgeServer *bridge = servers()->startBridge({});
    QUrl bridgeUrl;
    servers()->run([&] { bridgeUrl = bridge->url(); });

    QWebSocket echo;
    echo.open(echoUrl);
    RosBridgeClient client;
    client.setRosUrl(bridgeUrl);
    if (!waitFor([&] { return echo.state() == QAbstractSocket::ConnectedState && client.isConnected(); })) {
        state.SkipWithError("no connection");
        return;
    }
    bool echoed = false;
    QObject::connect(&echo, &QWebSocket::textMessageReceived, &echo, [&](const QString &) { echoed = true; });
    const QJsonObject args{{QStringLiteral("service"), QStringLiteral("/rosapi/nodes")}};
    std::vector<double> echoUs, callUs;
    QElapsedTimer t;
    for (auto _ : state) {
        echoed = false;
        t.start();
        echo.sendTextMessage(callFrame);
        waitFor([&] { return echoed; });
        echoUs.push_back(t.nsecsElapsed() / 1000.0);

        bool answered = false;
        t.start();
        client.callService(QStringLiteral("/rosapi/service_type"), args, [&](const QJsonObject &, bool) { answered = true; });
        waitFor([&] { return answered; });
        callUs.push_back(t.nsecsElapsed() / 1000.0);
    }
    figures.echoMedianUs = median(echoUs);
    figures.callMedianUs = median(callUs);
    state.counters["echo_median_us"] = figures.echoMedianUs;
    state.counters["call_median_us"] = figures.callMedianUs;
    client.disconnectFromBridge();
}
BENCHMARK(BM_RoundTripInterleaved)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// One full parameter scan per iteration; the bridge's own count gives the calls made.
// window: the catalogue's scan window; 0 leaves it unbounded (every call sent at once).
void scanBench(benchmark::State &state, bool serial, int window)
{
    RosBridgeServer::Options options;
    options.graph.extraNodes = ScanNodes;
    options.graph.extraParams = ScanParams;
    options.latencyMs = ScanLatencyMs;
    options.serial = serial;
    RosBridgeServer *bridge = servers()->startBridge(options);
    QUrl url;
    servers()->run([&] { url = bridge->url(); });

    // Only the generated nodes: the device's own nodes are filtered out.
    QTemporaryDir dir;
    QFile filter(dir.filePath(QStringLiteral("filter.json")));
    filter.open(QIODevice::WriteOnly);
    filter.write(R"({"/camera0/*": ["*"], "/gimbal_controller": ["*"], "/rosapi": ["*"], "/rosbridge_websocket": ["*"]})");
    filter.close();

    RosParamCatalogue catalogue;
    catalogue.setMaxInFlight(window > 0 ? window : 1 << 20);
    bool finished = false;
    QObject::connect(&catalogue, &RosParamCatalogue::scanFinished, &catalogue, [&](bool) { finished = true; });
    catalogue.setFilterConfigFile(filter.fileName());
    catalogue.setRosUrl(url);
    if (!waitFor([&] { return finished; })) {
        state.SkipWithError("first scan did not finish");
        return;
    }

    // Round trip of one call at a time through this bridge (its latency included).
    ConcurrentFigures c;
    c.window = window;
    if (!serial) {
        std::vector<double> rt;
        for (int i = 0; i < 50; ++i) {
            bool answered = false;
            QElapsedTimer t;
            t.start();
            catalogue.client()->callService(QStringLiteral("/bench/node_000/list_parameters"), {},
                                            [&](const QJsonObject &, bool) { answered = true; });
            waitFor([&] { return answered; });
            rt.push_back(t.nsecsElapsed() / 1e6);
        }
        c.roundTripMs = median(rt);
    }

    std::vector<double> totals;
    std::vector<double> averages;
    std::vector<double> clientCpu, bridgeCpu;
    int calls = 0;
    int inFlight = 0;
    int bridgeInFlight = 0;
    QElapsedTimer t;
    RosBridgeClient *client = catalogue.client();
    for (auto _ : state) {
        double bridgeCpuStart = 0;
        servers()->run([&] {
            bridge->resetCounters();
            bridgeCpuStart = threadCpuMs();
        });
        client->resetMaxPendingCount();
        const double clientCpuStart = threadCpuMs();
        finished = false;
        t.start();
        catalogue.refresh();
        // Calls in flight at the client, averaged over the scan (the count only moves while
        // events are processed; each step is taken as the mean of its two ends).
        double area = 0;
        qint64 last = t.nsecsElapsed();
        int lastCount = client->pendingCount();
        while (!finished) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const qint64 now = t.nsecsElapsed();
            const int count = client->pendingCount();
            area += (lastCount + count) / 2.0 * double(now - last);
            last = now;
            lastCount = count;
        }
        const double ms = t.nsecsElapsed() / 1e6;
        clientCpu.push_back(threadCpuMs() - clientCpuStart);
        averages.push_back(area / double(t.nsecsElapsed()));
        state.SetIterationTime(ms / 1000.0);
        totals.push_back(ms);
        // The client's own count: calls it had sent and not yet seen answered.
        inFlight = qMax(inFlight, client->maxPendingCount());
        servers()->run([&] {
            calls = bridge->callCount();
            bridgeInFlight = qMax(bridgeInFlight, bridge->maxOutstanding());
            bridgeCpu.push_back(threadCpuMs() - bridgeCpuStart);
        });
        if (int(catalogue.parameters().size()) != ScanNodes * ScanParams)
            state.SkipWithError("incomplete scan");
    }
    state.counters["calls"] = calls;
    state.counters["in_flight"] = inFlight;
    state.counters["bridge_in_flight"] = bridgeInFlight;
    if (serial) {
        figures.serialMs = median(totals);
        figures.serialCalls = calls;
    } else {
        c.medianMs = median(totals);
        c.minMs = *std::min_element(totals.begin(), totals.end());
        c.calls = calls;
        c.inFlight = inFlight;
        c.averageInFlight = median(averages);
        c.clientCpuMs = median(clientCpu);
        c.bridgeCpuMs = median(bridgeCpu);
        figures.concurrent.push_back(c);
    }
}

void BM_ScanSerialBridge(benchmark::State &state) { scanBench(state, true, RosParamCatalogue::MaxInFlight); }
// The catalogue's own window first, then smaller and larger ones and none, side by side.
void BM_ScanConcurrentBridge(benchmark::State &state) { scanBench(state, false, int(state.range(0))); }
BENCHMARK(BM_ScanSerialBridge)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanConcurrentBridge)
    ->Arg(RosParamCatalogue::MaxInFlight)
    ->Arg(32)
    ->Arg(64)
    ->Arg(0)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("ros.bridge.warning=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    const Figures &f = figures;
    if (f.echoMedianUs > 0)
        std::printf("one call at a time: callService median %.1f us, bare echo of the same JSON %.1f us, ratio %.2f (target <= 1.2)\n",
                    f.callMedianUs, f.echoMedianUs, f.callMedianUs / f.echoMedianUs);
    if (f.serialCalls > 0) {
        const double bound = f.serialCalls * double(ScanLatencyMs);
        std::printf("scan %dx%d, bridge one call at a time: %.1f ms for %d calls, calls x %d ms = %.0f ms, ratio %.3f (target <= 1.2)\n",
                    ScanNodes, ScanParams, f.serialMs, f.serialCalls, ScanLatencyMs, bound, f.serialMs / bound);
    }
    for (const ConcurrentFigures &c : f.concurrent) {
        if (c.calls <= 0 || c.inFlight <= 0)
            continue;
        const double bound = c.calls * c.roundTripMs / c.inFlight;
        const QByteArray window = c.window > 0 ? QByteArray::number(c.window) : QByteArray("none");
        std::printf("scan %dx%d, concurrent bridge, window %s%s: %.1f ms for %d calls, single-call round trip %.2f ms, "
                    "%d calls in flight, calls x round trip / in flight = %.1f ms, ratio %.3f (target <= 1.5)\n",
                    ScanNodes, ScanParams, window.constData(),
                    c.window == RosParamCatalogue::MaxInFlight ? " (the catalogue's)" : "", c.medianMs, c.calls,
                    c.roundTripMs, c.inFlight, bound, c.medianMs / bound);
        const double averageBound = c.calls * c.roundTripMs / c.averageInFlight;
        std::printf("  fastest scan %.1f ms (ratio %.3f); with the calls in flight averaged over the scan (%.1f): bound %.1f ms, "
                    "ratio %.3f; CPU per scan: client thread %.1f ms, bridge thread %.1f ms\n",
                    c.minMs, c.minMs / bound, c.averageInFlight, averageBound, c.medianMs / averageBound, c.clientCpuMs,
                    c.bridgeCpuMs);
    }
    delete servers();
    benchmark::Shutdown();
    return 0;
}
