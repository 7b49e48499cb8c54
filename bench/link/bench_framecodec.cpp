// Throughput of the frame codec over a 1 MiB stream of frames with 254-byte DATA, for random
// DATA and for DATA made only of the two stuffed values, against a bare one-table CRC loop
// over the same bytes. After the runs it prints each codec figure as a fraction of the CRC loop.
#include "crc16xmodem.h"
#include "framedecoder.h"
#include "frameencoder.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

constexpr int StreamBytes = 1 << 20;
constexpr int DataSize = FrameEncoder::MaxData;

struct Workload
{
    QList<QByteArray> datas; // DATA of every frame
    QByteArray stream;       // the frames on the wire
    qint64 dataBytes = 0;
};

Workload makeWorkload(bool worst)
{
    Workload w;
    std::mt19937 rng(worst ? 2 : 1);
    const FrameEncoder encoder;
    while (w.stream.size() < StreamBytes) {
        QByteArray data(DataSize, Qt::Uninitialized);
        for (char &c : data)
            c = worst ? char((rng() & 1) ? 0xAA : 0x5A) : char(rng());
        encoder.encodeInto(data, w.stream);
        w.dataBytes += data.size();
        w.datas.append(data);
    }
    return w;
}

const Workload &workload(bool worst)
{
    static const Workload random = makeWorkload(false);
    static const Workload stuffed = makeWorkload(true);
    return worst ? stuffed : random;
}

void setRates(benchmark::State &state, const Workload &w)
{
    state.SetBytesProcessed(state.iterations() * w.stream.size());
    state.counters["data_bytes_per_second"] =
        benchmark::Counter(double(w.dataBytes), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CrcLoop(benchmark::State &state)
{
    const Workload &w = workload(false);
    const Crc16Xmodem crc;
    for (auto _ : state)
        benchmark::DoNotOptimize(crc.compute(w.stream));
    setRates(state, w);
}

void BM_Encode(benchmark::State &state)
{
    const Workload &w = workload(state.range(0) != 0);
    const FrameEncoder encoder;
    QByteArray out;
    out.reserve(w.stream.size() + 1024);
    for (auto _ : state) {
        out.resize(0);
        for (const QByteArray &d : w.datas)
            encoder.encodeInto(d, out);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != w.stream)
        state.SkipWithError("encoder output differs from the reference stream");
    setRates(state, w);
}

void BM_Decode(benchmark::State &state)
{
    const Workload &w = workload(state.range(0) != 0);
    constexpr qsizetype Chunk = 64 * 1024; // a typical read
    qint64 messages = 0;
    const FrameDecoder::Sink sink = [&messages](const FrameEvent &e) { messages += e.kind == FrameEvent::Message; };
    for (auto _ : state) {
        FrameDecoder decoder;
        for (qsizetype pos = 0; pos < w.stream.size(); pos += Chunk)
            decoder.feed(QByteArrayView(w.stream).sliced(pos, qMin(Chunk, w.stream.size() - pos)), sink);
    }
    if (messages != state.iterations() * w.datas.size())
        state.SkipWithError("decoder lost frames");
    setRates(state, w);
}

BENCHMARK(BM_CrcLoop);
BENCHMARK(BM_Encode)->Arg(0)->ArgName("worst");
BENCHMARK(BM_Encode)->Arg(1)->ArgName("worst");
BENCHMARK(BM_Decode)->Arg(0)->ArgName("worst");
BENCHMARK(BM_Decode)->Arg(1)->ArgName("worst");

// Keeps the wire-byte and DATA-byte rates of every run for the summary.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    struct Rates
    {
        double wire = 0;
        double data = 0;
    };
    std::map<std::string, Rates> rates;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            Rates &x = rates[r.benchmark_name()];
            auto wire = r.counters.find("bytes_per_second");
            auto data = r.counters.find("data_bytes_per_second");
            if (wire != r.counters.end())
                x.wire = wire->second.value;
            if (data != r.counters.end())
                x.data = data->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto &r = reporter.rates;
    auto get = [&r](const char *name) {
        auto it = r.find(name);
        return it == r.end() ? CollectingReporter::Rates{} : it->second;
    };
    const auto crc = get("BM_CrcLoop");
    const auto encRandom = get("BM_Encode/worst:0");
    const auto encWorst = get("BM_Encode/worst:1");
    const auto decRandom = get("BM_Decode/worst:0");
    const auto decWorst = get("BM_Decode/worst:1");
    if (crc.wire <= 0)
        return 0; // filtered run: nothing to compare with
    std::printf("\nframe codec throughput (wire bytes/s) as a fraction of the bare CRC loop (%.0f MiB/s):\n",
                crc.wire / (1 << 20));
    std::printf("  decode, random DATA      %.2f\n", ratio(decRandom.wire, crc.wire));
    std::printf("  encode, random DATA      %.2f\n", ratio(encRandom.wire, crc.wire));
    std::printf("  decode, AA/5A-only DATA  %.2f\n", ratio(decWorst.wire, crc.wire));
    std::printf("  encode, AA/5A-only DATA  %.2f\n", ratio(encWorst.wire, crc.wire));
    std::printf("AA/5A-only DATA as a fraction of random DATA (DATA bytes/s):\n");
    std::printf("  decode                   %.2f\n", ratio(decWorst.data, decRandom.data));
    std::printf("  encode                   %.2f\n", ratio(encWorst.data, encRandom.data));
    return 0;
}
