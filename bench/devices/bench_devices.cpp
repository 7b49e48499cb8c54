// Device list costs: painting a viewport of ten cards out of 1,000 rows with a cold and a warm
// image cache, the same ten cards selected with their link badge, with and without the link's
// figures (the health ring), and the model's 500 ms refresh tick over 1,000 rows. Prints the
// cold/warm ratio, the badge paints against the warm one and the tick cost, all from one run.
// A fleet of 2,000 devices promoted through the provider into the list, against the provider
// alone, with the longest stall of the GUI thread while they come up and the cost of one later
// change at 2,000 rows.
// No sockets: the discovery provider runs with its sources off.
#include "deviceitemdelegate.h"
#include "devicestore.h"
#include "linkerdevicemodel.h"
#include "ssdpdevice.h"
#include "ssdpdeviceprovider.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QImage>
#include <QJsonDocument>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>

namespace {

constexpr int Rows = 1000;
constexpr int Visible = 10;

struct Fixture
{
    QTemporaryDir home;
    std::unique_ptr<SsdpDeviceProvider> provider;
    std::unique_ptr<LinkerDeviceModel> model;
    std::unique_ptr<DeviceItemDelegate> delegate;
    std::unique_ptr<QListView> view;
    QList<SsdpDevice *> records;
    QImage canvas;

    Fixture()
    {
        qputenv("HOME", home.path().toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        SsdpDeviceProvider::Options opts;
        opts.startSources = false;
        opts.staleAfterMs = 24 * 3600 * 1000;
        provider = std::make_unique<SsdpDeviceProvider>(opts);
        model = std::make_unique<LinkerDeviceModel>(QStringLiteral("bench"), provider.get());

        // Device pictures as a camera would publish them: large images scaled down per card.
        QStringList images;
        for (int i = 0; i < Visible; ++i) {
            QImage img(1024, 1024, QImage::Format_ARGB32);
            QPainter p(&img);
            QLinearGradient g(0, 0, 1024, 1024);
            g.setColorAt(0, QColor::fromHsv(i * 36, 200, 220));
            g.setColorAt(1, QColor(20, 30, 40));
            p.fillRect(img.rect(), g);
            p.setPen(QPen(Qt::white, 24));
            p.drawEllipse(QRect(200, 200, 624, 624));
            p.end();
            const QString path = home.filePath(QStringLiteral("device%1.png").arg(i));
            img.save(path);
            images << path;
        }

        SsdpDeviceList list;
        for (int i = 0; i < Rows; ++i) {
            const QString ip = QStringLiteral("127.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
            const QJsonObject prop{{"model", "XL8"}, {"type", "Gimbal"}, {"version", "2.4.1"},
                                   {"video", QJsonArray{QJsonObject{{"protocol", "rtsp"}, {"port", 8554}, {"video_path", "video"}},
                                                        QJsonObject{{"protocol", "http"}, {"port", 8080}, {"name", "web"}}}}};
            auto *d = new SsdpDevice(QHostAddress(ip), QStringLiteral("http://%1:8080").arg(ip), "ORLIM SOFT/2.4.1",
                                     QStringLiteral("device-%1").arg(i), QDateTime::currentDateTimeUtc(), QString(),
                                     QString(), QStringLiteral("Gimbal %1").arg(i), prop, "lo", 1,
                                     QHostAddress("127.0.0.1"), true);
            records << d;
            list << d;
        }
        provider->setAvailableBoard(list);
        for (int i = 0; i < Rows; ++i)
            model->setData(model->index(i), images.at(i % Visible), LinkerDeviceModel::ImageRole);

        delegate = std::make_unique<DeviceItemDelegate>();
        view = std::make_unique<QListView>();
        view->setModel(model.get());
        view->setItemDelegate(delegate.get());
        view->resize(360, Visible * 112 + 4);
        view->show();
        QCoreApplication::processEvents();
        canvas = QImage(336, Visible * 112, QImage::Format_ARGB32_Premultiplied);
    }
    // The viewport's ten rows copied into a plain model with the same role names, selected and
    // linked, each with the link's figures when withHealth.
    std::unique_ptr<QStandardItemModel> badgeModel(bool withHealth) const
    {
        auto m = std::make_unique<QStandardItemModel>();
        const QHash<int, QByteArray> names = model->roleNames();
        m->setItemRoleNames(names);
        const char *states[] = {"good", "lossy", "silent"};
        for (int i = 0; i < Visible; ++i) {
            const QModelIndex src = model->index(Rows / 2 + i);
            auto *item = new QStandardItem;
            for (auto it = names.constBegin(); it != names.constEnd(); ++it)
                item->setData(src.data(it.key()), it.key());
            item->setData(src.data(Qt::DecorationRole), Qt::DecorationRole);
            item->setData(true, LinkerDeviceModel::SelectedRole);
            item->setData(int(IComInterface::connected), LinkerDeviceModel::ConInterfaceRole);
            if (withHealth)
                item->setData(QJsonObject{{"rxFrames", 1200}, {"rxBytes", 96000}, {"frameRate", 20.0}, {"crcErrors", i},
                                          {"parseErrors", 0}, {"crcErrorRate", 0.0}, {"lastFrameAgeMs", 100},
                                          {"probeRttMs", 3}, {"reengagements", 0}, {"connectedMs", 60000},
                                          {"state", states[i % 3]}},
                              LinkerDeviceModel::LinkHealthRole);
            m->appendRow(item);
        }
        return m;
    }

    // Paints the ten selected cards of a badge model.
    void paintBadges(const QAbstractItemModel *m, DeviceItemDelegate *d)
    {
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        QStyleOptionViewItem opt;
        opt.initFrom(view.get());
        opt.state |= QStyle::State_Enabled;
        for (int i = 0; i < Visible; ++i) {
            opt.rect = QRect(0, i * 112, 336, 112);
            d->paint(&p, opt, m->index(i, 0));
        }
    }

    ~Fixture()
    {
        view.reset();
        model.reset();
        provider.reset(); // the provider deletes the records it lists
    }

    // Paints the ten cards of a viewport scrolled to the middle of the list.
    void paintViewport()
    {
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        QStyleOptionViewItem opt;
        opt.initFrom(view.get());
        opt.state |= QStyle::State_Enabled;
        const int first = Rows / 2;
        for (int i = 0; i < Visible; ++i) {
            opt.rect = QRect(0, i * 112, 336, 112);
            delegate->paint(&p, opt, model->index(first + i));
        }
    }
};

Fixture *fixture()
{
    static Fixture *f = new Fixture;
    return f;
}

void BM_PaintViewportColdCache(benchmark::State &state)
{
    Fixture *f = fixture();
    for (auto _ : state) {
        f->delegate->clearPixmapCache();
        f->paintViewport();
    }
}
BENCHMARK(BM_PaintViewportColdCache)->Unit(benchmark::kMicrosecond);

void BM_PaintViewportWarmCache(benchmark::State &state)
{
    Fixture *f = fixture();
    f->paintViewport();
    for (auto _ : state)
        f->paintViewport();
}
BENCHMARK(BM_PaintViewportWarmCache)->Unit(benchmark::kMicrosecond);

// The warm viewport, the same cards selected with their link badge, and with the link's figures
// too (health ring), painted in turn in every iteration so that all three see the same machine
// load; the fastest paint of each is kept.
void BM_PaintLinkBadges(benchmark::State &state)
{
    Fixture *f = fixture();
    const auto plain = f->badgeModel(false);
    const auto health = f->badgeModel(true);
    DeviceItemDelegate plainDelegate;
    DeviceItemDelegate healthDelegate;
    f->paintViewport(); // warm every image cache
    f->paintBadges(plain.get(), &plainDelegate);
    f->paintBadges(health.get(), &healthDelegate);
    using Clock = std::chrono::steady_clock;
    double best[3] = {1e300, 1e300, 1e300};
    const auto timed = [&best](int which, const std::function<void()> &paint) {
        const auto t0 = Clock::now();
        paint();
        best[which] = std::min(best[which], std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    };
    for (auto _ : state) {
        timed(0, [f] { f->paintViewport(); });
        timed(1, [&] { f->paintBadges(plain.get(), &plainDelegate); });
        timed(2, [&] { f->paintBadges(health.get(), &healthDelegate); });
    }
    state.counters["warm_us"] = best[0];
    state.counters["badge_us"] = best[1];
    state.counters["health_us"] = best[2];
}
BENCHMARK(BM_PaintLinkBadges)->Unit(benchmark::kMicrosecond);

void BM_RefreshTick1000Rows(benchmark::State &state)
{
    Fixture *f = fixture();
    for (auto _ : state)
        f->model->refreshConnectionTimerTick();
}
BENCHMARK(BM_RefreshTick1000Rows)->Unit(benchmark::kMicrosecond);

// The tick together with the viewport repaint it causes in a shown view.
void BM_RefreshTickWithRepaint(benchmark::State &state)
{
    Fixture *f = fixture();
    for (auto _ : state) {
        f->model->refreshConnectionTimerTick();
        f->view->viewport()->repaint();
    }
}
BENCHMARK(BM_RefreshTickWithRepaint)->Unit(benchmark::kMicrosecond);

// One pass over the provider's 1,000 records (rows updated; the file write is deferred).
void BM_ProviderPass1000Rows(benchmark::State &state)
{
    Fixture *f = fixture();
    for (auto _ : state)
        f->model->onProviderChanged();
}
BENCHMARK(BM_ProviderPass1000Rows)->Unit(benchmark::kMillisecond);

// Writing the devices file of 1,000 devices (done at most once per save delay).
void BM_WriteDevicesFile1000Rows(benchmark::State &state)
{
    Fixture *f = fixture();
    DeviceStore::Content content;
    content.valid = true;
    content.lastCount = Rows;
    for (int i = 0; i < Rows; ++i) {
        QJsonObject o = QJsonDocument::fromJson(f->model->data(f->model->index(i), LinkerDeviceModel::JsonRole).toByteArray()).object();
        const QJsonObject kv = o.take(QStringLiteral("kv")).toObject();
        content.devices.append({f->model->usnForRow(i), o, kv});
    }
    const QString path = f->home.filePath(QStringLiteral("write-bench/devices.json"));
    for (auto _ : state)
        benchmark::DoNotOptimize(DeviceStore::save(path, DeviceStore::serialize(content)));
}
BENCHMARK(BM_WriteDevicesFile1000Rows)->Unit(benchmark::kMillisecond);

// ---- A fleet coming up ----------------------------------------------------------------------

constexpr int Fleet = 2000;

QJsonObject fleetBeacon(int i, const QString &version)
{
    return QJsonObject{{"usn", QStringLiteral("uuid:fleet-%1").arg(i)},
                       {"id", QStringLiteral("F%1").arg(i)},
                       {"vendor", "ORLIM SOFT"},
                       {"version", version},
                       {"model", "XL8"},
                       {"type", "Gimbal"},
                       {"http_nodes", QJsonArray{QJsonObject{{"name", "camera0_HttpServer"}, {"port", 3000}}}},
                       {"rtsp_nodes", QJsonArray{QJsonObject{{"name", "cam_RtspServer"}, {"port", 8554}}}},
                       {"ground_nodes", QJsonArray{QJsonObject{{"name", "controlStation_NetworkLayer"}, {"port", 47000}}}}};
}

QHostAddress fleetAddress(int i)
{
    return QHostAddress(QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1));
}

// This thread's CPU time in milliseconds: the machine the figures come from is shared, and
// wall time there also counts the time other processes had the CPU.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct FleetRun
{
    double totalMs = 0;    // handling the 2,000 first sightings
    double longestMs = 0;  // the longest single turn of the event loop meanwhile and just after
    double changeUs = 0;   // one later change of one device at 2,000 rows, on average
    double longestSightingMs = 0;
};

// The fleet's first beacons, one event-loop turn each as datagrams would come, into a fresh
// provider; with the list model listening when withModel. Then the loop runs on for 700 ms
// (the devices file write and the refresh tick), and one device changes its description a few
// times.
FleetRun runFleet(bool withModel, int run)
{
    SsdpDeviceProvider::Options opts;
    opts.startSources = false;
    opts.staleAfterMs = 24 * 3600 * 1000;
    SsdpDeviceProvider provider(opts);
    std::unique_ptr<LinkerDeviceModel> model;
    if (withModel)
        model = std::make_unique<LinkerDeviceModel>(QStringLiteral("fleet-%1").arg(run), &provider);
    QCoreApplication::processEvents();
    QList<QJsonObject> beacons;
    QList<QHostAddress> senders;
    for (int i = 0; i < Fleet; ++i) {
        beacons << fleetBeacon(i, QStringLiteral("2.4.1"));
        senders << fleetAddress(i);
    }
    FleetRun r;
    for (int i = 0; i < Fleet; ++i) {
        const double t0 = threadCpuMs();
        provider.handleBeacon(senders.at(i), beacons.at(i), 1);
        const double ms = threadCpuMs() - t0;
        r.totalMs += ms;
        r.longestMs = std::max(r.longestMs, ms);
        r.longestSightingMs = std::max(r.longestSightingMs, ms);
        if (i % 50 == 49) {
            const double t1 = threadCpuMs();
            QCoreApplication::processEvents();
            r.longestMs = std::max(r.longestMs, threadCpuMs() - t1);
        }
    }
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 700) {
        const double t1 = threadCpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        r.longestMs = std::max(r.longestMs, threadCpuMs() - t1);
    }
    if (model && model->rowCount() != Fleet)
        std::fprintf(stderr, "fleet: %d rows instead of %d\n", model->rowCount(), Fleet);
    constexpr int Changes = 40;
    for (int c = 0; c < Changes; ++c) {
        const QJsonObject changed = fleetBeacon(Fleet / 2, QStringLiteral("2.5.%1").arg(c));
        const double t0 = threadCpuMs();
        provider.handleBeacon(senders.at(Fleet / 2), changed, 1);
        r.changeUs += (threadCpuMs() - t0) * 1e3 / Changes;
    }
    model.reset();
    return r;
}

// Provider alone and provider with the list, side by side in every iteration; the fastest
// run of each is kept.
void BM_FleetPromotion2000(benchmark::State &state)
{
    FleetRun alone{1e300, 1e300, 1e300, 1e300};
    FleetRun listed{1e300, 1e300, 1e300, 1e300};
    int run = 0;
    for (auto _ : state) {
        const FleetRun a = runFleet(false, run);
        const FleetRun b = runFleet(true, run++);
        alone = {std::min(alone.totalMs, a.totalMs), std::min(alone.longestMs, a.longestMs),
                 std::min(alone.changeUs, a.changeUs), std::min(alone.longestSightingMs, a.longestSightingMs)};
        listed = {std::min(listed.totalMs, b.totalMs), std::min(listed.longestMs, b.longestMs),
                  std::min(listed.changeUs, b.changeUs), std::min(listed.longestSightingMs, b.longestSightingMs)};
    }
    state.counters["provider_ms"] = alone.totalMs;
    state.counters["listed_ms"] = listed.totalMs;
    state.counters["stall_ms"] = listed.longestMs;
    state.counters["sighting_ms"] = listed.longestSightingMs;
    state.counters["stall_provider_ms"] = alone.longestMs;
    state.counters["change_provider_us"] = alone.changeUs;
    state.counters["change_listed_us"] = listed.changeUs;
}
BENCHMARK(BM_FleetPromotion2000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Keeps every run's time per iteration (microseconds) to print ratios at the end.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> micros;
    std::map<std::string, double> badges; // the side-by-side paints, best of repetitions
    std::map<std::string, double> fleet;  // the fleet's figures
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0)
                continue;
            for (const char *k : {"provider_ms", "listed_ms", "stall_ms", "sighting_ms", "stall_provider_ms", "change_provider_us", "change_listed_us"}) {
                const auto c = r.counters.find(k);
                if (c != r.counters.end())
                    fleet[k] = c->second.value;
            }
            for (const char *k : {"warm_us", "badge_us", "health_us"}) {
                const auto c = r.counters.find(k);
                if (c != r.counters.end() && (!badges.count(k) || c->second.value < badges[k]))
                    badges[k] = c->second.value;
            }
        }
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                micros[r.benchmark_name()] = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1000.0 : r.time_unit == benchmark::kNanosecond ? 0.001 : 1.0);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Devices files go to a folder of this run, whichever benchmarks are picked.
    QTemporaryDir benchHome;
    qputenv("HOME", benchHome.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto &m = reporter.micros;
    auto get = [&m](const char *name) {
        const auto it = m.find(name);
        return it == m.end() ? -1.0 : it->second;
    };
    const double cold = get("BM_PaintViewportColdCache");
    const double warm = get("BM_PaintViewportWarmCache");
    const double tick = get("BM_RefreshTick1000Rows");
    const double tickRepaint = get("BM_RefreshTickWithRepaint");
    const double pass = get("BM_ProviderPass1000Rows");
    const double write = get("BM_WriteDevicesFile1000Rows");
    if (cold > 0 && warm > 0)
        std::printf("viewport of %d cards out of %d rows: cold cache %.0f us, warm cache %.0f us, cold/warm = %.1fx (target >= 5x)\n",
                    Visible, Rows, cold, warm, cold / warm);
    if (reporter.badges.count("warm_us") && reporter.badges.at("warm_us") > 0) {
        const double w = reporter.badges.at("warm_us");
        const double b = reporter.badges.at("badge_us");
        const double h = reporter.badges.at("health_us");
        std::printf("ten cards, fastest of each side by side: warm %.0f us; selected with link badge %.0f us (%.2fx warm); "
                    "with the health ring and figures %.0f us (%.2fx warm, %.2fx the plain badge)\n",
                    w, b, b / w, h, h / w, h / b);
    }
    if (tick > 0)
        std::printf("refresh tick over %d rows: %.1f us = %.3f ms (budget 2 ms); with the viewport repaint it causes: %.0f us\n",
                    Rows, tick, tick / 1000.0, tickRepaint);
    if (pass > 0)
        std::printf("provider pass over %d records: %.1f ms; devices file of %d devices written in %.1f ms\n", Rows,
                    pass / 1000.0, Rows, write / 1000.0);
    if (reporter.fleet.count("provider_ms")) {
        const auto &f = reporter.fleet;
        std::printf("fleet of %d devices promoted: provider alone %.1f ms, provider and list %.1f ms = %.2fx (target <= 3x); "
                    "longest GUI-thread stall %.1f ms (target < 50 ms; longest single sighting %.1f ms; %.1f ms for the provider alone); one later change at %d rows: %.0f us with the list, "
                    "%.0f us for the provider alone\n",
                    Fleet, f.at("provider_ms"), f.at("listed_ms"), f.at("listed_ms") / f.at("provider_ms"), f.at("stall_ms"),
                    f.at("sighting_ms"), f.at("stall_provider_ms"), Fleet, f.at("change_listed_us"), f.at("change_provider_us"));
    }
    delete fixture();
    benchmark::Shutdown();
    return 0;
}
