// Cost of a board command through SystemCtl against the shell's bare round trip, on the same
// WebSocket to the simulated board's real bash: 100 commands in a row each. The bare round trip
// is one input line sent and its echo seen; a SystemCtl command adds the framing (marker, exit
// status line), the queue and the time-out timer. Prints both medians and their ratio.
#include "apisession.h"
#include "boardserver.h"
#include "secretstore.h"
#include "systemctl.h"
#include "terminalcore.h"
#include "terminalpane.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
// Both benchmarks run exactly this many iterations, so the two medians come from equal sample
// counts.
constexpr int Commands = 100;

// Members are destroyed in reverse declaration order: ctl first, then core, session, server and
// finally the temporary directory. pane is not deleted here; it comes from core->createPane().
struct Board
{
    QTemporaryDir dir;
    std::unique_ptr<BoardServer> server;
    std::unique_ptr<ApiSession> session;
    std::unique_ptr<TerminalCore> core;
    TerminalPane *pane = nullptr;
    std::unique_ptr<SystemCtl> ctl;

    // Starts the server, logs in and waits for the pane to connect, returning false at the first
    // step that fails. Each wait is bounded by a 10 s timer.
    bool start()
    {
        BoardServer::Options options;
        options.stateDir = dir.filePath(QStringLiteral("board"));
        server = std::make_unique<BoardServer>(options);
        // Port 0 lets the system choose a free port, which server->port() reads back for the base
        // URL.
        if (!server->listen(QHostAddress::LocalHost, 0))
            return false;
        session = std::make_unique<ApiSession>();
        session->setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server->port())));
        QEventLoop loop;
        QObject::connect(session.get(), &ApiSession::loginSucceeded, &loop, &QEventLoop::quit);
        QObject::connect(session.get(), &ApiSession::loginFailed, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        session->login(QStringLiteral("admin@orlim.local"), QStringLiteral("tarnu"));
        loop.exec();
        // Success is judged by isAuthenticated rather than by which signal ended the wait, because
        // the 10 s timer also quits the loop.
        if (!session->isAuthenticated())
            return false;
        core = std::make_unique<TerminalCore>(session.get());
        pane = core->createPane();
        // Only the first status change is awaited. start then succeeds only if that change left
        // the pane Connected.
        QObject::connect(pane, &TerminalPane::statusChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        // ctl is created even when the pane did not connect, but start returns false in that case.
        ctl = std::make_unique<SystemCtl>(pane);
        return pane->status() == TerminalPane::Connected;
    }
};

// main sets this before the benchmarks run and clears it afterwards, and the benchmarks
// dereference it without checking.
Board *board = nullptr;
// Each iteration's time in seconds is recorded here so main can take the medians after all runs.
std::vector<double> echoTimes;
std::vector<double> commandTimes;

// The argument is taken by value, so sorting leaves the recorded vector untouched. With 100 values
// this returns index 50, the 51st smallest; an empty vector gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ShellRoundTrip(benchmark::State &state)
{
    int n = 0;
    for (auto _ : state) {
        // Each probe is numbered so that a late echo of an earlier line cannot end this wait.
        const QString probe = QStringLiteral("#probe%1").arg(++n);
        // The echo can arrive split across several output signals, so the text is accumulated
        // before searching for the probe.
        QString seen;
        QEventLoop loop;
        auto c = QObject::connect(board->pane, &TerminalPane::output, &loop, [&](const QString &data) {
            seen += data;
            if (seen.contains(probe))
                loop.quit();
        });
        // If the echo never arrives, the loop still ends after 10 s, and that wait is recorded as
        // the iteration time.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        QElapsedTimer t;
        t.start();
        // A comment line: the shell echoes it and runs nothing.
        board->pane->sendInput(probe + QLatin1Char('\n'));
        loop.exec();
        // The time is taken before disconnecting and before the 20 ms pause, so neither is
        // counted.
        const double s = t.nsecsElapsed() / 1e9;
        QObject::disconnect(c);
        // Let the prompt that follows the echo arrive before the next line.
        QEventLoop settle;
        QTimer::singleShot(20, &settle, &QEventLoop::quit);
        settle.exec();
        // Under UseManualTime this value, not the framework's own clock, is what gets reported.
        state.SetIterationTime(s);
        echoTimes.push_back(s);
    }
}

void BM_SystemCtlCommand(benchmark::State &state)
{
    for (auto _ : state) {
        QEventLoop loop;
        // Connected before runCommand, so the finish signal cannot arrive before anyone is
        // listening.
        auto c = QObject::connect(board->ctl.get(), &SystemCtl::commandFinished, &loop, [&] { loop.quit(); });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        QElapsedTimer t;
        t.start();
        // The command's own time-out of 15 s is longer than the loop's 10 s timer, so a stalled
        // command ends the wait first.
        board->ctl->runCommand(QStringLiteral("true"), QString(), 15000);
        loop.exec();
        const double s = t.nsecsElapsed() / 1e9;
        QObject::disconnect(c);
        state.SetIterationTime(s);
        commandTimes.push_back(s);
    }
}

// Both benchmarks report only the times set with SetIterationTime, in milliseconds.
BENCHMARK(BM_ShellRoundTrip)->UseManualTime()->Iterations(Commands)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SystemCtlCommand)->UseManualTime()->Iterations(Commands)->Unit(benchmark::kMillisecond);
} // namespace

// The application object must exist before Board, since start runs event loops and creates Qt
// objects.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // This is turned off before any session is created or any login happens.
    SecretStore::setServiceEnabled(false);
    Board b;
    if (!b.start()) {
        std::fprintf(stderr, "bench_systemctl: the simulated board did not start\n");
        return 1;
    }
    board = &b;
    benchmark::Initialize(&argc, argv);
    // If a command-line filter runs only one benchmark, the other median stays 0 and the ratio
    // line below is skipped.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double echo = median(echoTimes);
    const double command = median(commandTimes);
    if (echo > 0 && command > 0) {
        std::printf("median shell round trip %.3f ms, median SystemCtl command %.3f ms, ratio %.2f (target <= 2)\n",
                    echo * 1000, command * 1000, command / echo);
    }
    // board is cleared before b goes out of scope at return.
    board = nullptr;
    return 0;
}
