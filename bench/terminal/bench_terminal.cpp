// Terminal view costs: 1 MB of typical shell output (80-column lines, mixed colours) drawn at
// once and delivered in 4 KB chunks each drawn on its own, 256-colour text against plain text,
// the longest 4 KB chunk, and the resident memory of a log view fed 2,000 lines a second for a
// minute's worth of lines. Prints the ratios measured side by side in the same run.
#include "ansidocument.h"
#include "ansiinterpreter.h"
#include "logview.h"
#include "terminalview.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>

#include <map>
#include <memory>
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

void drawWhole(benchmark::State &state, const QString &text)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<TerminalView>();
        state.ResumeTiming();
        view->appendAnsi(text);
        view->flushOutput();
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_ViewTypicalWhole(benchmark::State &state) { drawWhole(state, typical()); }
void BM_ViewPlainWhole(benchmark::State &state) { drawWhole(state, plain()); }
void BM_View256Whole(benchmark::State &state) { drawWhole(state, colour256()); }

void BM_ViewTypicalChunks4K(benchmark::State &state)
{
    const QString &text = typical();
    QElapsedTimer chunkClock;
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<TerminalView>();
        state.ResumeTiming();
        for (qsizetype i = 0; i < text.size(); i += Chunk) {
            chunkClock.start();
            view->appendAnsi(text.mid(i, Chunk));
            view->flushOutput();
            g_longestChunkMs = qMax(g_longestChunkMs, chunkClock.nsecsElapsed() / 1e6);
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

BENCHMARK(BM_ViewTypicalWhole)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ViewTypicalChunks4K)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ViewPlainWhole)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_View256Whole)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InterpreterTypicalWhole)->Unit(benchmark::kMillisecond);

class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> millis;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                millis[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

double residentMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : -1;
}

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
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto get = [&reporter](const char *name) {
        const auto it = reporter.millis.find(name);
        return it == reporter.millis.end() ? -1.0 : it->second;
    };
    const double whole = get("BM_ViewTypicalWhole/min_time:2.000");
    const double chunks = get("BM_ViewTypicalChunks4K/min_time:2.000");
    const double plainMs = get("BM_ViewPlainWhole/min_time:2.000");
    const double c256 = get("BM_View256Whole/min_time:2.000");
    if (whole > 0 && chunks > 0)
        std::printf("1 MB typical output: at once %.1f ms, in 4 KB chunks %.1f ms, chunks/once = %.2fx (target <= 1.25x)\n",
                    whole, chunks, chunks / whole);
    if (plainMs > 0 && c256 > 0)
        std::printf("1 MB of 256-colour text %.1f ms, plain text %.1f ms: 256-colour throughput = %.2f of plain (target >= 0.5)\n",
                    c256, plainMs, plainMs / c256);
    std::printf("longest single 4 KB chunk: %.2f ms (target <= 50 ms)\n", g_longestChunkMs);
    logStreamMemory();
    benchmark::Shutdown();
    return 0;
}
