// orlim-devsim: plays a device's side of every protocol, on the address it is given.
// Each component is started from here when its options are given:
//   gimbal link  --link-port <port> [--family zephra|quarlo] [--rate <Hz>]
//                [--link-loss <p>] [--link-corrupt <p>] [--link-delay <ms>] [--link-jitter <ms>]
//                [--link-pause <after s>:<for s>] [--link-garbage <bytes>] [--link-seed <n>]
//   manifest     --manifest-port <port> [--manifest-version <version>] [--manifest-fault <fault>]
//                [--package-padding <MiB>] [--no-content-length] [--package-version <v>]
//                [--artifact-redirect <url>] [--artifact-stall] (a real package next to the manifest)
//   board        --api-port <port> | --board [--media-dir <dir>] [--media-samples] [--token-lifetime <s>]
//                [--signature foreign|bad|none|silent] [--install fail|wrong-version] (HTTP API and shell)
//                [--api-redirect <path>=<url>] [--api-stall <path>] [--follow-address] [--tegrastats-format old]
//   announcers   --ssdp --beacon [--usn ...] [--fleet N --fleet-base <address>] (announce/announceoptions.h)
//   rosbridge    --ros-port <port> [--ros-latency <ms>] [--ros-serial] ... (ros/rosoptions.h)
#include "announce/announceoptions.h"
#include "board/boardserver.h"
#include "board/mediasamples.h"
#include "gimbal/gimbalsimulator.h"
#include "http/manifestserver.h"
#include "http/releasepublisher.h"
#include "ros/rosoptions.h"
#include "simoptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

namespace {
// Writes the message with the program's prefix to standard error and returns 1, so callers can
// return the result straight from main as the exit status.
int fail(const QString &text)
{
    QTextStream(stderr) << "orlim-devsim: " << text << '\n';
    return 1;
}

bool startGimbal(const SimOptions &options, QObject *parent, QString *error)
{
    GimbalSimulator::Options gimbal;
    GimbalSimulator::parseFamily(options.family, &gimbal.family);
    gimbal.bindAddress = options.bindAddress;
    gimbal.port = options.linkPort;
    gimbal.rateHz = options.rateHz;
    gimbal.faults = options.linkFaults;
    // Parented to the application, which deletes it at exit whether or not start succeeds.
    auto *sim = new GimbalSimulator(parent);
    return sim->start(gimbal, error);
}

// Listens before building anything, so a port conflict fails before a package is made; then maps
// the manifest options onto a release and publishes it.
bool startManifest(const SimOptions &options, QObject *parent, QString *error)
{
    auto *server = new ManifestServer(parent);
    if (!server->listen(options.bindAddress, options.manifestPort)) {
        *error = server->errorString();
        return false;
    }
    ReleasePublisher::Options release;
    release.version = options.manifestVersion;
    release.padding = options.packagePadding;
    release.packageVersion = options.packageVersion;
    // An unknown fault name is rejected, with the option's name in the message, before anything is
    // published.
    if (!ReleasePublisher::parseFault(options.manifestFault, &release.fault)) {
        *error = QStringLiteral("--manifest-fault: unknown fault ") + options.manifestFault;
        return false;
    }
    // Static, so the folder is created on the first call and kept until the program exits; a local
    // QTemporaryDir would delete its folder on return, taking the served package with it.
    static QTemporaryDir scratch;
    // With a state directory the package goes in its "release" subfolder; otherwise it goes in the
    // scratch folder. The folder is created here because the build requires it to exist.
    release.folder = options.stateDir.isEmpty() ? scratch.path() : options.stateDir + QStringLiteral("/release");
    QDir().mkpath(release.folder);
    // The serving behaviours are set before publishing, so the first request already sees them.
    server->setOmitContentLength(options.noContentLength);
    server->setFileRedirect(options.artifactRedirect);
    server->setStallFiles(options.artifactStall);
    if (!ReleasePublisher::publish(*server, release, error))
        return false;
    QTextStream(stdout) << "orlim-devsim: update manifest at " << server->manifestUrl() << Qt::endl;
    return true;
}
bool startBoard(const SimOptions &options, const QString &deviceName, QObject *parent, QString *error)
{
    BoardServer::Options board;
    board.deviceName = deviceName;
    if (!options.stateDir.isEmpty())
        board.stateDir = options.stateDir + QStringLiteral("/board");
    board.mediaDir = options.mediaDir;
    // Seconds become milliseconds; e.g. a lifetime of 30 becomes 30000.
    board.tokenLifetimeMs = qint64(options.tokenLifetimeSeconds * 1000);
    board.redirects = options.apiRedirects;
    board.stalls = options.apiStalls;
    board.followAddress = options.followAddress;
    board.ptyColumns = quint16(options.ptyColumns);
    auto *server = new BoardServer(board, parent);
    if (!server->listen(options.bindAddress, options.apiPort)) {
        *error = server->errorString();
        return false;
    }
    // A negative result from MediaSamples::write marks failure, with error already filled in.
    if (options.mediaSamples && MediaSamples::write(server->mediaDir(), error) < 0)
        return false;
    // Behaviours of the package stand-ins (see board/standins/pkglib.sh).
    for (const auto &[name, mode] : {std::pair{QStringLiteral("dpkg-sig"), options.signatureMode},
                                     std::pair{QStringLiteral("dpkg-install"), options.installMode},
                                     std::pair{QStringLiteral("tegrastats"), options.tegrastatsFormat},
                                     std::pair{QStringLiteral("sudo-lang"), options.sudoLanguage}}) {
        // Each mode file is removed first, so a mode left by an earlier run in the same state
        // directory does not linger; an empty mode leaves no file, and a non-empty one is written
        // as a single line ending in a newline.
        const QString path = server->stateDir() + QStringLiteral("/sys/%1.mode").arg(name);
        QFile::remove(path);
        QFile file(path);
        if (!mode.isEmpty() && (!file.open(QIODevice::WriteOnly) || file.write(mode.toUtf8() + '\n') < 0)) {
            *error = QStringLiteral("cannot write ") + path;
            return false;
        }
    }
    QString host = options.bindAddress.toString();
    if (options.bindAddress.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QTextStream(stdout) << "orlim-devsim: board API and shell at http://" << host << ':' << server->port()
                        << " (state " << server->stateDir() << ", media " << server->mediaDir() << ')' << Qt::endl;
    return true;
}
} // namespace

// Reads every option group with one parser, then starts each component whose options were given;
// the first one that cannot start ends the program with status 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orlim-devsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated device: gimbal link and on-board services."));
    parser.addHelpOption();
    SimOptions::addOptions(parser);
    AnnounceOptions::addTo(parser);
    RosOptions::addTo(parser);
    // process itself exits on --help and on unknown options.
    parser.process(app);

    SimOptions options;
    QString error;
    if (!options.read(parser, &error))
        return fail(error);

    // Counts the components started; zero means the command line asked for nothing.
    int started = 0;
    if (options.linkPort != 0) {
        if (!startGimbal(options, &app, &error))
            return fail(QStringLiteral("gimbal: ") + error);
        ++started;
    }
    if (options.manifestPort != 0) {
        if (!startManifest(options, &app, &error))
            return fail(QStringLiteral("manifest: ") + error);
        ++started;
    }
    if (options.board) {
        // The board's shell is named like the device the announcers describe (--name).
        const QString deviceName = parser.isSet(QStringLiteral("name")) ? parser.value(QStringLiteral("name")) : QString();
        if (!startBoard(options, deviceName, &app, &error))
            return fail(QStringLiteral("board: ") + error);
        ++started;
    }
    if (parser.isSet(QStringLiteral("ssdp")) || parser.isSet(QStringLiteral("beacon"))) {
        // The announcers advertise the gimbal link port, or 14555 when no link is simulated.
        if (!AnnounceOptions::startFrom(parser, options.bindAddress, options.linkPort ? options.linkPort : 14555, &app, &error))
            return fail(QStringLiteral("announce: ") + error);
        ++started;
    }
    if (RosOptions::requested(parser)) {
        if (!RosOptions::startFrom(parser, options.bindAddress, options.stateDir, &app, &error))
            return fail(QStringLiteral("rosbridge: ") + error);
        ++started;
    }
    if (started == 0)
        return fail(QStringLiteral("nothing to simulate (see --help)"));
    // From here the event loop runs every started component until a quit.
    AnnounceOptions::quitOnSignals();
    return app.exec();
}
