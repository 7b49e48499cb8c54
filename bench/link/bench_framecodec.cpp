// Throughput of the frame codec over a 1 MiB stream of frames with 254-byte DATA, for random
// DATA and for DATA made only of the two stuffed values, against a bare one-table CRC loop
// over the same bytes. After the runs it prints each codec figure as a fraction of the CRC loop.
// The codec's receive step (decode, count into the link statistics or not, deliver) is measured
// with statistics on and off side by side, for reads of one frame (datagrams) and of 64 KiB
// (a serial port), with full frames and with small ones as a gimbal streams; the summary prints
// each "on" figure as a fraction of its "off" twin.
#include "crc16xmodem.h"
#include "framedecoder.h"
#include "frameencoder.h"
#include "linkstatistics.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

constexpr int StreamBytes = 1 << 20;
constexpr int DataSize = FrameEncoder::MaxData;

// DATA of a small frame, as a gimbal streams its Status blocs.
constexpr int SmallDataSize = 24;

struct Workload
{
    QList<QByteArray> datas;     // DATA of every frame
    QByteArray stream;           // the frames on the wire
    QList<qsizetype> frameEnds;  // where each frame ends in the stream
    qint64 dataBytes = 0;
};

Workload makeWorkload(bool worst, int dataSize = DataSize)
{
    Workload w;
    std::mt19937 rng(worst ? 2 : 1);
    const FrameEncoder encoder;
    while (w.stream.size() < StreamBytes) {
        QByteArray data(dataSize, Qt::Uninitialized);
        for (char &c : data)
            c = worst ? char((rng() & 1) ? 0xAA : 0x5A) : char(rng());
        encoder.encodeInto(data, w.stream);
        w.frameEnds.append(w.stream.size());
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

const Workload &smallFrames()
{
    static const Workload small = makeWorkload(false, SmallDataSize);
    return small;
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

// One read as the codec handles it: the decoder's events, counted when stats is given, then
// delivered (the payload handed on stands for the signal).
inline qint64 receive(FrameDecoder &decoder, QByteArrayView read, LinkStatistics *stats)
{
    const QList<FrameEvent> events = decoder.feed(read);
    const qint64 now = stats ? LinkStatistics::nowMs() : 0;
    if (stats)
        stats->addBytes(read.size());
    qint64 delivered = 0;
    for (const FrameEvent &e : events) {
        if (stats)
            stats->record(e, now);
        delivered += e.kind == FrameEvent::Message ? e.payload.size() : 0;
    }
    return delivered;
}

// One pass over the workload through the receive step; returns the payload bytes delivered.
qint64 receivePass(const Workload &w, bool perFrame, LinkStatistics *stats)
{
    constexpr qsizetype Chunk = 64 * 1024;
    FrameDecoder decoder;
    const QByteArrayView stream(w.stream);
    qint64 delivered = 0;
    if (perFrame) {
        qsizetype start = 0;
        for (const qsizetype end : w.frameEnds) {
            delivered += receive(decoder, stream.sliced(start, end - start), stats);
            start = end;
        }
    } else {
        for (qsizetype pos = 0; pos < stream.size(); pos += Chunk)
            delivered += receive(decoder, stream.sliced(pos, qMin(Chunk, stream.size() - pos)), stats);
    }
    return delivered;
}

// Statistics off and on side by side: every iteration runs one pass of each, in alternating
// order, so both see the same machine load; the fastest pass of each is compared.
// Args: small frames, one frame per read.
void BM_ReceiveStats(benchmark::State &state)
{
    const Workload &w = state.range(0) ? smallFrames() : workload(false);
    const bool perFrame = state.range(1) != 0;
    LinkStatistics stats(LinkStatistics::nowMs());
    using Clock = std::chrono::steady_clock;
    double bestOff = 1e300;
    double bestOn = 1e300;
    qint64 delivered = 0;
    bool onFirst = false;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const bool on = (k == 0) == onFirst;
            const auto t0 = Clock::now();
            delivered += receivePass(w, perFrame, on ? &stats : nullptr);
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            (on ? bestOn : bestOff) = std::min(on ? bestOn : bestOff, seconds);
        }
        onFirst = !onFirst;
    }
    if (delivered != 2 * state.iterations() * (w.dataBytes + w.datas.size()))
        state.SkipWithError("frames lost");
    if (stats.rxFrames() != state.iterations() * w.datas.size())
        state.SkipWithError("frames not counted");
    state.counters["off_bytes_per_second"] = double(w.stream.size()) / bestOff;
    state.counters["on_bytes_per_second"] = double(w.stream.size()) / bestOn;
    state.counters["on_vs_off"] = bestOff / bestOn;
}

BENCHMARK(BM_CrcLoop);
BENCHMARK(BM_Encode)->Arg(0)->ArgName("worst");
BENCHMARK(BM_Encode)->Arg(1)->ArgName("worst");
BENCHMARK(BM_Decode)->Arg(0)->ArgName("worst");
BENCHMARK(BM_Decode)->Arg(1)->ArgName("worst");
BENCHMARK(BM_ReceiveStats)->ArgNames({"small", "perFrame"})->ArgsProduct({{0, 1}, {0, 1}});

// Keeps the wire-byte and DATA-byte rates of every run for the summary.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    struct Rates
    {
        double wire = 0;
        double data = 0;
        double onVsOff = 0;
    };
    std::map<std::string, Rates> rates;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            // Repetitions keep their best figure: the least disturbed by other work.
            Rates &x = rates[r.benchmark_name()];
            auto wire = r.counters.find("bytes_per_second");
            auto data = r.counters.find("data_bytes_per_second");
            if (wire != r.counters.end())
                x.wire = std::max(x.wire, double(wire->second.value));
            if (data != r.counters.end())
                x.data = std::max(x.data, double(data->second.value));
            auto onVsOff = r.counters.find("on_vs_off");
            if (onVsOff != r.counters.end())
                x.onVsOff = std::max(x.onVsOff, double(onVsOff->second.value));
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
    std::printf("\nreceive step with link statistics on, as a fraction of the same step without them:\n");
    for (const char *small : {"0", "1"}) {
        for (const char *perFrame : {"1", "0"}) {
            const auto r = get((std::string("BM_ReceiveStats/small:") + small + "/perFrame:" + perFrame).c_str());
            if (r.onVsOff > 0)
                std::printf("  %-5s frames, %-14s  %.3f (target >= 0.95)\n", *small == '1' ? "small" : "full",
                            *perFrame == '1' ? "frame per read" : "64 KiB reads", r.onVsOff);
        }
    }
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
