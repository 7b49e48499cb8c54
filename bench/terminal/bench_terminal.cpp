// Terminal view costs on a shown view: 1 MB of typical shell output (80-column lines, mixed
// colours) drawn at once, delivered in 4 KB chunks through the event loop as the pane delivers
// them (the view draws once per frame), and in 4 KB chunks each forced to draw on its own (the
// worst case: every chunk in a frame of its own); 256-colour text against plain text; the
// longest single 4 KB chunk; and the resident memory of a log view fed 2,000 lines a second for
// a minute's worth of lines. Prints the ratios measured side by side in the same run (medians of
// interleaved repetitions), from CPU
// time (the machine is shared) and from wall time.
#include "ansidocument.h"
#include "ansiinterpreter.h"
#include "logview.h"
#include "residentmemory.h"
#include "terminalview.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>

#include <map>
#include <memory>
#include <string>
#include <vector>
#include <ctime>
#include <unistd.h>

namespace {

constexpr qsizetype Megabyte = 1024 * 1024;
constexpr qsizetype Chunk = 4096;

// ls/grep/compiler-like lines: a few coloured words, padded to 80 columns.
QString typicalOutput()
{
    static const char *const colours[] = {"\x1b[01;34m", "\x1b[01;32m", "\x1b[0;1;31m", "\x1b[33m", "\x1b[01;36m", ""};
    QString out;
    quint32 seed = 12345;
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return (seed >> 16) & 0x7fff; };
    while (out.size() < Megabyte) {
        QString line;
        int visible = 0;
        while (visible < 72) {
            const QString word = QStringLiteral("item_%1").arg(next() % 100000);
            const char *colour = colours[next() % 6];
            line += QLatin1String(colour) + word + (colour[0] ? QStringLiteral("\x1b[0m") : QString()) + QStringLiteral("  ");
            visible += int(word.size()) + 2;
        }
        out += line + QStringLiteral("\r\n");
    }
    out.truncate(Megabyte);
    return out;
}

QString colour256Output()
{
    QString out;
    int n = 0;
    while (out.size() < Megabyte) {
        out += QStringLiteral("\x1b[38;5;%1mword%2 ").arg(n % 256).arg(n % 10);
        if (++n % 10 == 0)
            out += QStringLiteral("\r\n");
    }
    out.truncate(Megabyte);
    return out;
}

QString plainOutput()
{
    QString out;
    const QString line = QString(78, QLatin1Char('x')) + QStringLiteral("\r\n");
    while (out.size() < Megabyte)
        out += line;
    out.truncate(Megabyte);
    return out;
}

const QString &typical() { static const QString s = typicalOutput(); return s; }
const QString &colour256() { static const QString s = colour256Output(); return s; }
const QString &plain() { static const QString s = plainOutput(); return s; }

double g_longestChunkMs = 0;
double g_longestChunkCpuMs = 0;
qint64 g_longestSliceMs = 0;

double threadCpuMs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::unique_ptr<TerminalView> shownView()
{
    auto view = std::make_unique<TerminalView>();
    view->resize(800, 600);
    view->show();
    QCoreApplication::processEvents();
    return view;
}

void drawWhole(benchmark::State &state, const QString &text)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto view = shownView();
        state.ResumeTiming();
        view->appendAnsi(text);
        view->flushOutput();
        QCoreApplication::processEvents(); // the one repaint
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_ViewTypicalWhole(benchmark::State &state) { drawWhole(state, typical()); }
void BM_ViewPlainWhole(benchmark::State &state) { drawWhole(state, plain()); }
void BM_View256Whole(benchmark::State &state) { drawWhole(state, colour256()); }

// Each chunk arrives as its own event, as the pane's output signal delivers it.
void BM_ViewTypicalChunks4KEventLoop(benchmark::State &state)
{
    const QString &text = typical();
    for (auto _ : state) {
        state.PauseTiming();
        auto view = shownView();
        state.ResumeTiming();
        for (qsizetype i = 0; i < text.size(); i += Chunk) {
            QMetaObject::invokeMethod(view.get(), "onPaneOutput", Qt::QueuedConnection, Q_ARG(QString, text.mid(i, Chunk)));
            QCoreApplication::processEvents();
        }
        while (view->hasPendingOutput())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        g_longestSliceMs = qMax(g_longestSliceMs, view->longestSliceMs());
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_ViewTypicalChunks4KForced(benchmark::State &state)
{
    const QString &text = typical();
    QElapsedTimer chunkClock;
    for (auto _ : state) {
        state.PauseTiming();
        auto view = shownView();
        state.ResumeTiming();
        for (qsizetype i = 0; i < text.size(); i += Chunk) {
            chunkClock.start();
            const double cpu0 = threadCpuMs();
            view->appendAnsi(text.mid(i, Chunk));
            view->flushOutput();
            g_longestChunkMs = qMax(g_longestChunkMs, chunkClock.nsecsElapsed() / 1e6);
            g_longestChunkCpuMs = qMax(g_longestChunkCpuMs, threadCpuMs() - cpu0);
        }
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_InterpreterTypicalWhole(benchmark::State &state)
{
    for (auto _ : state) {
        AnsiDocument doc;
        AnsiInterpreter ansi;
        ansi.feed(QStringView(typical()), doc);
        benchmark::DoNotOptimize(doc.lineCount());
    }
    state.SetBytesProcessed(state.iterations() * typical().size());
}

BENCHMARK(BM_ViewTypicalWhole)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ViewTypicalChunks4KEventLoop)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ViewTypicalChunks4KForced)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ViewPlainWhole)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_View256Whole)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_InterpreterTypicalWhole)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time by its name: the median of the repetitions when there are
// several, else the single run.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> millis;
    std::map<std::string, double> cpuMillis;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            const std::string name = r.run_name.str();
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const bool single = r.run_type == Run::RT_Iteration && r.iterations > 0 && r.repetitions <= 1;
            if (median || single) {
                millis[name] = r.GetAdjustedRealTime();
                cpuMillis[name] = r.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// 2,000 journal lines a second for 60 s, fed in 100-line chunks (as fast as the view takes
// them: the bound on memory, not the pacing, is what is measured).
void logStreamMemory()
{
    QPlainTextEdit view;
    LogView::prepare(&view);
    const QString command = QStringLiteral("journalctl -u zenith-startup.service -f");
    auto chunkAt = [](int first) {
        QString chunk;
        for (int i = first; i < first + 100; ++i)
            chunk += QStringLiteral("Dec 12 21:40:%1 board zenith[812]: \x1b[1mframe %2\x1b[0m processed in 12 ms, queue 3\r\n")
                         .arg(i % 60, 2, 10, QLatin1Char('0')).arg(i);
        return chunk;
    };
    for (int first = 0; first < 20000; first += 100) // warm-up: the view fills to its bound
        LogView::appendLog(&view, chunkAt(first), command);
    QCoreApplication::processEvents();
    const double before = residentMb();
    QElapsedTimer clock;
    clock.start();
    for (int first = 0; first < 120000; first += 100) {
        LogView::appendLog(&view, chunkAt(first), command);
        if (first % 2000 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const double after = residentMb();
    std::printf("log view, 120,000 lines (2,000/s x 60 s) fed in %.0f ms: %d lines kept, resident %.1f MB -> %.1f MB "
                "(growth %.1f MB after the view filled to its bound)\n",
                double(clock.elapsed()), view.document()->blockCount(), before, after, after - before);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The ratios compare runs side by side on a shared machine: by default every benchmark runs
    // five times, the repetitions interleaved in random order, and the medians are compared.
    std::vector<char *> args(argv, argv + argc);
    bool repetitionsGiven = false;
    for (int i = 1; i < argc; ++i)
        repetitionsGiven = repetitionsGiven || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!repetitionsGiven) {
        args.insert(args.begin() + 1, repetitions);
        args.insert(args.begin() + 2, interleave);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (int cpu = 1; cpu >= 0; --cpu) {
        const auto &m = cpu ? reporter.cpuMillis : reporter.millis;
        auto get = [&m](const char *name) {
            const auto it = m.find(std::string(name) + "/min_time:1.000");
            return it == m.end() ? -1.0 : it->second;
        };
        const double whole = get("BM_ViewTypicalWhole");
        const double loop = get("BM_ViewTypicalChunks4KEventLoop");
        const double forced = get("BM_ViewTypicalChunks4KForced");
        const double plainMs = get("BM_ViewPlainWhole");
        const double c256 = get("BM_View256Whole");
        std::printf("[%s time] 1 MB typical output: at once %.1f ms; 4 KB chunks through the event loop %.1f ms "
                    "(%.2fx, target <= 1.25x); 4 KB chunks each drawn alone %.1f ms (%.2fx)\n",
                    cpu ? "CPU" : "wall", whole, loop, loop / whole, forced, forced / whole);
        std::printf("[%s time] 1 MB of 256-colour text %.1f ms, plain text %.1f ms: 256-colour throughput = %.2f of plain "
                    "(target >= 0.5)\n",
                    cpu ? "CPU" : "wall", c256, plainMs, plainMs / c256);
    }
    std::printf("longest single 4 KB chunk drawn alone: %.2f ms wall, %.2f ms CPU (target <= 50 ms); longest frame slice "
                "through the event loop: %lld ms wall\n",
                g_longestChunkMs, g_longestChunkCpuMs, static_cast<long long>(g_longestSliceMs));
    logStreamMemory();
    benchmark::Shutdown();
    return 0;
}
