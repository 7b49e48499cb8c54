// Resident memory of a 200 MB media download through the media explorer: the file is streamed
// to disk as it arrives. The board is the simulator in a child process (its memory is its own).
#include "mediaexplorerwidget.h"
#include "residentmemory.h"
#include "systemcontrolclient.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <unistd.h>

namespace {

// Measures how much resident memory grows while the media explorer downloads a 200 MiB file from
// the simulator board. Each run builds a temporary media folder with a large and a small file,
// then starts the simulator on a free port. It waits for the board's API to accept connections and
// logs the client in. A small download runs first as a warm-up. Resident memory is then sampled
// every 20 ms through the large download, and the growth and duration go into globals that main
// prints.
constexpr qint64 FileBytes = 200LL * 1024 * 1024;

// Listening on port 0 lets the system choose an unused local port; the probe closes on return, so
// the simulator can bind that port.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Both stay -1 until a run reaches the end of the large download, so a run that stops early prints
// -1.
double g_growthMb = -1;
double g_seconds = -1;

void BM_Download200MB(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("media"));
        QDir().mkpath(dir.filePath("out"));
        {
            QFile big(dir.filePath("media/big.mp4"));
            big.open(QIODevice::WriteOnly);
            // Resizing gives the file its full length without writing any data; the size check
            // after the download compares against the same constant.
            big.resize(FileBytes);
            QFile small(dir.filePath("media/small.mp4"));
            small.open(QIODevice::WriteOnly);
            small.resize(1024 * 1024);
        }
        const quint16 port = freePort();
        QProcess sim;
        sim.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/orlim-devsim"));
        sim.setArguments({"--bind", "127.0.0.1", "--board", "--api-port", QString::number(port), "--state-dir",
                          dir.filePath("state"), "--media-dir", dir.filePath("media")});
        sim.start();
        QTcpSocket s;
        // Up to 100 tries, each a 100 ms connect wait plus a 100 ms sleep, so the simulator gets
        // about 20 s to start listening.
        for (int i = 0; i < 100; ++i) {
            s.connectToHost(QHostAddress::LocalHost, port);
            if (s.waitForConnected(100))
                break;
            QThread::msleep(100);
        }
        s.abort();

        SystemControlClient client;
        client.setApiPort(port);
        client.setCredentials({QStringLiteral("admin@orlim.local"), QStringLiteral("tarnu")});
        QSignalSpy ready(&client, &SystemControlClient::ready);
        client.setCurrentBoardIp(QStringLiteral("127.0.0.1"));
        if (!ready.wait(20000)) {
            state.SkipWithError("board not ready");
            return;
        }
        MediaExplorerWidget explorer(client.mediaService());
        explorer.setLastDownloadFolder(dir.filePath("out"));
        QSignalSpy done(&explorer, &MediaExplorerWidget::downloadsFinished);
        QTimer accept;
        accept.setInterval(20);
        // Accepts the first visible file dialog it finds, then stops, so it must be started again
        // before each download.
        QObject::connect(&accept, &QTimer::timeout, [&accept] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) {
                    accept.stop();
                    QMetaObject::invokeMethod(d, "accept");
                }
        });
        // A first small download opens the dialogs once, so their own memory is not counted.
        accept.start();
        explorer.downloadSelected({QStringLiteral("small.mp4")});
        done.wait(60000);
        // Closes the windows the warm-up left visible; processing events lets the closes finish
        // before the baseline is read.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != &explorer && w->isVisible())
                w->close();
        QCoreApplication::processEvents();
        done.clear();
        // Growth is the peak minus this baseline. For example, 80 MB before and a 92 MB peak give
        // 12 MB against the 16 MB target.
        const double before = residentMb();
        double peak = before;
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout, [&peak] { peak = qMax(peak, residentMb()); });
        sample.start(20);
        accept.start();
        QElapsedTimer clock;
        clock.start();
        explorer.downloadSelected({QStringLiteral("big.mp4")});
        done.wait(300000);
        g_seconds = clock.elapsed() / 1000.0;
        sample.stop();
        peak = qMax(peak, residentMb());
        g_growthMb = peak - before;
        if (QFileInfo(dir.filePath("out/big.mp4")).size() != FileBytes)
            state.SkipWithError("downloaded file has the wrong size");
        sim.terminate();
        sim.waitForFinished(5000);
    }
}
BENCHMARK(BM_Download200MB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform lets the widgets run without a display, and test mode keeps standard
    // paths apart from the user's own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("200 MB media download: resident growth %.1f MB (target < 16 MB), %.1f s\n", g_growthMb, g_seconds);
    benchmark::Shutdown();
    return 0;
}
