// Measures two figures of the update road against orlim-devsim (see scripts/measure-update):
//   download <manifest-url> <dir>   fetches the manifest's package as the wizard does (streamed to a
//                                   save file, hashed as it arrives); peak RSS is read from outside
//   upload <host:port> <file>       uploads a file as the update page does and prints the spread of
//                                   the intervals between progress reports
#include "artifactdownload.h"
#include "autoupdatedialog.h"
#include "boardcredentials.h"
#include "packageupdater.h"
#include "secretstore.h"
#include "systemcontrolclient.h"
#include "systemctl.h"
#include "terminalpane.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace {
// Fetches and parses the manifest, picks an artifact, and streams it to dir/package.deb. It
// returns 0 only when the download result is Ok. The manifest fetch has no time-out.
int download(const QUrl &manifestUrl, const QString &dir)
{
    QNetworkAccessManager network;
    QEventLoop loop;
    QNetworkReply *reply = network.get(QNetworkRequest(manifestUrl));
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    UpdateManifest manifest;
    QString error;
    // A failed fetch is not checked on its own; it shows up here as a parse error.
    if (!UpdateManifest::fromJson(reply->readAll(), &manifest, &error, manifestUrl)) {
        QTextStream(stderr) << "manifest: " << error << '\n';
        return 1;
    }
    // QList::value returns a default Artifact if the selected index is out of range.
    const Artifact artifact = manifest.artifacts.value(AutoUpdateDialog::selectArtifact(manifest));
    ArtifactDownload job(&network);
    // The result stays NetworkError unless the finished signal reports something else.
    ArtifactDownload::Result result = ArtifactDownload::Result::NetworkError;
    QObject::connect(&job, &ArtifactDownload::finished, &loop, [&](ArtifactDownload::Result r) {
        result = r;
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    if (!job.start(artifact, dir + QStringLiteral("/package.deb"), &error)) {
        QTextStream(stderr) << error << '\n';
        return 1;
    }
    loop.exec();
    // The size printed comes from the manifest entry, not from a count of the bytes received.
    QTextStream(stdout) << "downloaded " << artifact.size << " bytes in " << clock.elapsed() << " ms, "
                        << (result == ArtifactDownload::Result::Ok ? "checked" : "FAILED") << '\n';
    return result == ArtifactDownload::Result::Ok ? 0 : 1;
}

// Connects to the board with the factory-default credentials, waits for ready with no time-out,
// then uploads the file. It timestamps each rise of the whole percentage.
int upload(const QString &hostPort, const QString &file)
{
    SecretStore::setServiceEnabled(false);
    const BoardCredentials c = BoardCredentials::factoryDefaults();
    SystemControlClient client;
    client.setApiPort(quint16(hostPort.section(QLatin1Char(':'), 1).toUInt()));
    client.setCredentials({c.email, c.password});
    QEventLoop loop;
    QObject::connect(&client, &SystemControlClient::ready, &loop, &QEventLoop::quit);
    // The board address is set only after the ready signal is connected, so the signal cannot be
    // missed.
    client.setCurrentBoardIp(hostPort.section(QLatin1Char(':'), 0, 0));
    loop.exec();
    SystemCtl *ctl = client.createSystemCtl(nullptr, &client);
    PackageUpdater updater(client.codeProject(), ctl, c.sudoPassword);
    QList<qint64> stamps;
    QElapsedTimer clock;
    clock.start();
    // What the operator sees: the moments the percentage shown moves.
    int shown = 0;
    int reports = 0;
    QObject::connect(&updater, &PackageUpdater::uploadProgress, &loop, [&](qint64 sent, qint64 total) {
        ++reports;
        // Integer division truncates, so sending 3 MB of 200 MB gives 1 percent. A total of 0
        // gives 0, which is never stamped.
        const int percent = total > 0 ? int(sent * 100 / total) : 0;
        // Only strictly increasing values below 100 are stamped, so repeated reports and the final
        // 100 are ignored. That allows at most 99 stamps.
        if (percent > shown && percent < 100) {
            shown = percent;
            stamps << clock.nsecsElapsed();
        }
    });
    bool ok = false;
    QString failure;
    QObject::connect(&updater, &PackageUpdater::uploadFinished, &loop, [&](bool done, const QString &error) {
        ok = done;
        failure = error;
        loop.quit();
    });
    updater.uploadAndCheck(file);
    loop.exec();
    // The gaps between consecutive stamps are in milliseconds, so n stamps give n-1 gaps.
    QList<double> gaps;
    for (int i = 1; i < stamps.size(); ++i)
        gaps << (stamps[i] - stamps[i - 1]) / 1e6;
    std::sort(gaps.begin(), gaps.end());
    // Fewer than 10 intervals count as a failure even when the upload itself succeeded.
    if (!ok || gaps.size() < 10) {
        QTextStream(stderr) << "upload " << (ok ? "done" : "failed: " + failure) << ", " << reports
                            << " progress reports, " << gaps.size() << " intervals\n";
        return 1;
    }
    // The percentile index is q times the count, clamped to the last gap. With 20 gaps, at(0.9)
    // reads index 18 and at(0.5) reads index 10.
    auto at = [&](double q) { return gaps[qMin(gaps.size() - 1, int(q * gaps.size()))]; };
    QTextStream(stdout) << "upload " << QFileInfo(file).size() << " bytes in " << clock.elapsed() << " ms, "
                        << reports << " progress reports, " << gaps.size() + 1
                        << " percentage steps; interval between steps ms: min " << gaps.first() << ", p10 "
                        << at(0.1) << ", median " << at(0.5) << ", p90 " << at(0.9) << ", max " << gaps.last() << '\n';
    return 0;
}
} // namespace

// Exit code 2 means the arguments matched neither form.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == QLatin1String("download"))
        return download(QUrl(args[1]), args[2]);
    if (args.size() == 3 && args[0] == QLatin1String("upload"))
        return upload(args[1], args[2]);
    QTextStream(stderr) << "usage: measure_updateroad download <manifest-url> <dir> | upload <host:port> <file>\n";
    return 2;
}
