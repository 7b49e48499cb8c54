/*
 * Registers the simulator's command-line options on a QCommandLineParser and turns the parsed
 * values into SimOptions fields, checking each one. addOptions must run before the parser
 * processes the arguments, and read only after that. read stops at the first unusable value: it
 * writes a message naming the option into *error and returns false, and fields set before that
 * point stay changed. read calls readLinkFaults for the gimbal link's fault options right after
 * the two port options. Several options whose usual setting means "as normal" are stored as an
 * empty string, so their users only test for emptiness.
 */
#include "simoptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QUrl>

// Options given a fourth element (a default value) always have a value in read, so their checks
// run even when the option is absent. Options with only a value name are tested with isSet before
// use. Options with only a description are plain flags.
void SimOptions::addOptions(QCommandLineParser &parser)
{
    parser.addOption({QStringLiteral("bind"), QStringLiteral("Address every simulated service binds to."),
                      QStringLiteral("address"), QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("state-dir"), QStringLiteral("Folder where the simulator keeps its state."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("link-port"), QStringLiteral("UDP port of the gimbal link (no gimbal without it)."),
                      QStringLiteral("port")});
    parser.addOption({QStringLiteral("family"), QStringLiteral("Gimbal family: zephra or quarlo."),
                      QStringLiteral("family"), QStringLiteral("zephra")});
    parser.addOption({QStringLiteral("rate"), QStringLiteral("Status stream rate in Hz (default 20)."),
                      QStringLiteral("Hz"), QStringLiteral("20")});
    parser.addOption({QStringLiteral("link-loss"),
                      QStringLiteral("Drop each frame of the gimbal link, sent or received, with probability p (0..1)."),
                      QStringLiteral("p")});
    parser.addOption({QStringLiteral("link-corrupt"),
                      QStringLiteral("Flip a random bit in each frame the gimbal sends with probability p (0..1)."),
                      QStringLiteral("p")});
    parser.addOption({QStringLiteral("link-delay"), QStringLiteral("Send the gimbal's frames this much later."),
                      QStringLiteral("ms")});
    parser.addOption({QStringLiteral("link-jitter"),
                      QStringLiteral("Vary the delay of each frame by up to this much, either way."), QStringLiteral("ms")});
    // QCommandLineParser shows the value name between angle brackets, so the help reads "<after
    // s>:<for s>".
    parser.addOption({QStringLiteral("link-pause"),
                      QStringLiteral("Go silent <after> seconds after the gimbal started, for <for> seconds, then come back."),
                      QStringLiteral("after s>:<for s")});
    parser.addOption({QStringLiteral("link-garbage"),
                      QStringLiteral("Put up to this many random bytes before each frame the gimbal sends."),
                      QStringLiteral("bytes")});
    parser.addOption({QStringLiteral("link-seed"),
                      QStringLiteral("Seed of the link faults' random draws (the same faults on every run)."),
                      QStringLiteral("n")});
    parser.addOption({QStringLiteral("manifest-port"),
                      QStringLiteral("TCP port of the HTTP server publishing the update manifest (none without it)."),
                      QStringLiteral("port")});
    parser.addOption({QStringLiteral("manifest-version"), QStringLiteral("Version the update manifest announces."),
                      QStringLiteral("version"), QStringLiteral("2.5.0")});
    parser.addOption({QStringLiteral("manifest-fault"),
                      QStringLiteral("Publish a faulty release: wrong-sha256, no-sha256, wrong-size, no-artifacts, no-size or endless."),
                      QStringLiteral("fault"), QStringLiteral("none")});
    parser.addOption({QStringLiteral("package-padding"),
                      QStringLiteral("MiB of payload added to the published package (download figures)."),
                      QStringLiteral("MiB"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("no-content-length"),
                      QStringLiteral("Send published packages without a Content-Length.")});
    parser.addOption({QStringLiteral("signature"),
                      QStringLiteral("What the board's dpkg-sig reports for every package: foreign, bad, none or silent "
                                     "(default: the package's own signature)."),
                      QStringLiteral("mode")});
    parser.addOption({QStringLiteral("install"),
                      QStringLiteral("How the board's dpkg -i behaves: fail or wrong-version (default: installs)."),
                      QStringLiteral("mode")});
    parser.addOption({QStringLiteral("board"),
                      QStringLiteral("Serve the board's HTTP API and WebSocket shell on the advertised --http-port.")});
    parser.addOption({QStringLiteral("api-port"),
                      QStringLiteral("TCP port of the board's HTTP API and WebSocket shell (default: the advertised --http-port)."),
                      QStringLiteral("port")});
    parser.addOption({QStringLiteral("media-dir"), QStringLiteral("Folder the board's media endpoints serve (default: <state>/board/media)."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("media-samples"),
                      QStringLiteral("Put a few sample captures (photos, a flight log) into the media folder; files there are kept.")});
    parser.addOption({QStringLiteral("token-lifetime"), QStringLiteral("Lifetime of the board API's bearer tokens in seconds (default 3600)."),
                      QStringLiteral("seconds"), QStringLiteral("3600")});
    parser.addOption({QStringLiteral("package-version"),
                      QStringLiteral("Publish a package of this version (default: the one the manifest announces)."),
                      QStringLiteral("version")});
    parser.addOption({QStringLiteral("artifact-redirect"),
                      QStringLiteral("The published package's URL answers 302 to this URL."), QStringLiteral("url")});
    parser.addOption({QStringLiteral("artifact-stall"),
                      QStringLiteral("The published package's download stops after its first KiB (the connection stays open).")});
    // As with link-pause, the help shows this value name as "<path>=<url>".
    parser.addOption({QStringLiteral("api-redirect"),
                      QStringLiteral("Answer this path of the board API with a 307 redirect to the URL (repeatable)."),
                      QStringLiteral("path>=<url")});
    parser.addOption({QStringLiteral("api-stall"),
                      QStringLiteral("Accept requests for this path of the board API and never answer them (repeatable)."),
                      QStringLiteral("path")});
    parser.addOption({QStringLiteral("follow-address"),
                      QStringLiteral("When the board's shell brings a connection up with another address, also listen there "
                                     "and stop listening on the old address 10 s later.")});
    parser.addOption({QStringLiteral("tegrastats-format"),
                      QStringLiteral("Output form of the board's tegrastats: new (default) or old (power rails without \"mW\")."),
                      QStringLiteral("form"), QStringLiteral("new")});
    parser.addOption({QStringLiteral("pty-columns"),
                      QStringLiteral("Width of the board shell's pseudo-terminal in columns (default 4000; 80 shows the "
                                     "line editor's wrapping of long lines)."),
                      QStringLiteral("n"), QStringLiteral("4000")});
    parser.addOption({QStringLiteral("sudo-lang"),
                      QStringLiteral("Language of the board's sudo prompts and refusals: en or fr (default en)."),
                      QStringLiteral("lang"), QStringLiteral("en")});
}

// Reads the gimbal link's fault options into linkFaults. An absent option leaves its field as it
// was. A present one must parse as a number inside the given bounds.
bool SimOptions::readLinkFaults(const QCommandLineParser &parser, QString *error)
{
    const auto number = [&](const char *name, double low, double high, double *out) {
        const QString option = QLatin1String(name);
        if (!parser.isSet(option))
            return true;
        bool ok = false;
        const double v = parser.value(option).trimmed().toDouble(&ok);
        // The check is written as a negated range test so that a NaN, for which both comparisons
        // are false, is refused as well.
        if (!ok || !(v >= low && v <= high)) {
            *error = QStringLiteral("--%1: expected %2..%3").arg(option).arg(low).arg(high);
            return false;
        }
        *out = v;
        return true;
    };
    double delay = 0;
    double jitter = 0;
    double garbage = 0;
    double seed = 0;
    // The checks short-circuit in this order. loss and corrupt are written straight into
    // linkFaults, so a bad --link-delay still leaves them changed. The seed bound 4294967295 is
    // the largest quint32, so the later conversion always fits.
    if (!number("link-loss", 0, 1, &linkFaults.loss) || !number("link-corrupt", 0, 1, &linkFaults.corrupt)
        || !number("link-delay", 0, 60000, &delay) || !number("link-jitter", 0, 60000, &jitter)
        || !number("link-garbage", 0, 4096, &garbage) || !number("link-seed", 0, 4294967295.0, &seed))
        return false;
    // int() truncates, so --link-delay 12.7 gives 12 ms. The ranges checked above keep each value
    // inside int.
    linkFaults.delayMs = int(delay);
    linkFaults.jitterMs = int(jitter);
    linkFaults.garbageBytes = int(garbage);
    linkFaults.seed = quint32(seed);
    // link-pause has its own two-number form, which LinkFaults::parsePause reads; only its refusal
    // is handled here.
    if (parser.isSet(QStringLiteral("link-pause"))
        && !LinkFaults::parsePause(parser.value(QStringLiteral("link-pause")), &linkFaults.pauseAfterS,
                                   &linkFaults.pauseForS)) {
        *error = QStringLiteral("--link-pause: expected <after s>:<for s>");
        return false;
    }
    return true;
}

bool SimOptions::read(const QCommandLineParser &parser, QString *error)
{
    // --bind has a default, so this check always runs. setAddress takes only IP literals, so a
    // host name such as "localhost" is refused.
    if (!bindAddress.setAddress(parser.value(QStringLiteral("bind")))) {
        *error = QStringLiteral("--bind: not an IP address: %1").arg(parser.value(QStringLiteral("bind")));
        return false;
    }
    stateDir = parser.value(QStringLiteral("state-dir"));
    // toUInt fails on negative or non-numeric text, and the range test refuses 0 and anything
    // above 65535. linkPort stays 0 (no gimbal) when the option is absent.
    if (parser.isSet(QStringLiteral("link-port"))) {
        bool ok = false;
        const uint port = parser.value(QStringLiteral("link-port")).toUInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            *error = QStringLiteral("--link-port: expected 1..65535");
            return false;
        }
        linkPort = quint16(port);
    }
    if (parser.isSet(QStringLiteral("manifest-port"))) {
        bool ok = false;
        const uint port = parser.value(QStringLiteral("manifest-port")).toUInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            *error = QStringLiteral("--manifest-port: expected 1..65535");
            return false;
        }
        manifestPort = quint16(port);
    }
    if (!readLinkFaults(parser, error))
        return false;
    // --api-port alone is enough to turn the board services on.
    board = parser.isSet(QStringLiteral("board")) || parser.isSet(QStringLiteral("api-port"));
    {
        // The port comes from --api-port when given, else from http-port, an option this file does
        // not register. Without board, a value that fails to parse is not an error: toUInt then
        // returns 0 and apiPort becomes 0.
        const QString name = parser.isSet(QStringLiteral("api-port")) ? QStringLiteral("api-port") : QStringLiteral("http-port");
        bool ok = false;
        const uint port = parser.value(name).toUInt(&ok);
        if (board && (!ok || port < 1 || port > 65535)) {
            *error = QStringLiteral("--%1: expected 1..65535").arg(name);
            return false;
        }
        apiPort = quint16(port);
    }
    mediaDir = parser.value(QStringLiteral("media-dir"));
    mediaSamples = parser.isSet(QStringLiteral("media-samples"));
    {
        bool ok = false;
        // The default is 3600. The value may be fractional (0.5 is accepted), must be above 0 and
        // at most 1e7 seconds.
        tokenLifetimeSeconds = parser.value(QStringLiteral("token-lifetime")).toDouble(&ok);
        if (!ok || tokenLifetimeSeconds <= 0 || tokenLifetimeSeconds > 1e7) {
            *error = QStringLiteral("--token-lifetime: expected a positive number of seconds");
            return false;
        }
    }
    for (const QString &redirect : parser.values(QStringLiteral("api-redirect"))) {
        const qsizetype eq = redirect.indexOf(QLatin1Char('='));
        const QString path = redirect.left(eq).trimmed();
        const QUrl url(redirect.mid(eq + 1).trimmed(), QUrl::StrictMode);
        if (eq <= 0 || !path.startsWith(QLatin1Char('/')) || !url.isValid() || url.scheme().isEmpty()) {
            *error = QStringLiteral("--api-redirect: expected <path>=<url>, for example /api/login=http://127.0.0.2:3000/api/login");
            return false;
        }
        apiRedirects.insert(path, url.toString());
    }
    // Stalled paths are kept in the order given, duplicates included.
    for (const QString &path : parser.values(QStringLiteral("api-stall"))) {
        if (!path.startsWith(QLatin1Char('/'))) {
            *error = QStringLiteral("--api-stall: expected a path starting with /");
            return false;
        }
        apiStalls.append(path);
    }
    followAddress = parser.isSet(QStringLiteral("follow-address"));
    // Trimmed but not lowercased, so "New" is refused. The default "new" is stored as empty,
    // leaving "old" as the only non-empty value.
    tegrastatsFormat = parser.value(QStringLiteral("tegrastats-format")).trimmed();
    if (tegrastatsFormat != QLatin1String("new") && tegrastatsFormat != QLatin1String("old")) {
        *error = QStringLiteral("--tegrastats-format: expected new or old");
        return false;
    }
    if (tegrastatsFormat == QLatin1String("new"))
        tegrastatsFormat.clear();
    // Only an empty or all-blank version is refused; its form is not checked.
    manifestVersion = parser.value(QStringLiteral("manifest-version")).trimmed();
    if (manifestVersion.isEmpty()) {
        *error = QStringLiteral("--manifest-version: empty");
        return false;
    }
    // The fault name is taken as given; read accepts any text here.
    manifestFault = parser.value(QStringLiteral("manifest-fault")).trimmed();
    {
        bool ok = false;
        // MiB become bytes: 1.5 gives 1572864 and 4096 gives 4294967296, which fits qint64.
        // Fractions of a byte are truncated.
        const double mib = parser.value(QStringLiteral("package-padding")).toDouble(&ok);
        if (!ok || mib < 0 || mib > 4096) {
            *error = QStringLiteral("--package-padding: expected 0..4096 MiB");
            return false;
        }
        packagePadding = qint64(mib * 1024 * 1024);
    }
    noContentLength = parser.isSet(QStringLiteral("no-content-length"));
    // --signature has no default, so empty means the option was absent and is accepted.
    signatureMode = parser.value(QStringLiteral("signature")).trimmed();
    if (!signatureMode.isEmpty() && !QStringList{"foreign", "bad", "none", "silent"}.contains(signatureMode)) {
        *error = QStringLiteral("--signature: expected foreign, bad, none or silent");
        return false;
    }
    installMode = parser.value(QStringLiteral("install")).trimmed();
    if (!installMode.isEmpty() && !QStringList{"fail", "wrong-version"}.contains(installMode)) {
        *error = QStringLiteral("--install: expected fail or wrong-version");
        return false;
    }
    // Lowercased before the check, so "Quarlo" is accepted as "quarlo".
    family = parser.value(QStringLiteral("family")).trimmed().toLower();
    if (family != QLatin1String("zephra") && family != QLatin1String("quarlo")) {
        *error = QStringLiteral("--family: expected zephra or quarlo");
        return false;
    }
    // A rate of 0 is allowed. The same ok is reused below for --pty-columns.
    bool ok = false;
    rateHz = parser.value(QStringLiteral("rate")).toDouble(&ok);
    if (!ok || rateHz < 0.0 || rateHz > 1000.0) {
        *error = QStringLiteral("--rate: expected 0..1000");
        return false;
    }
    packageVersion = parser.value(QStringLiteral("package-version")).trimmed();
    // The value must start with a digit, followed by up to 63 of the listed characters, so 1 to 64
    // in all. "2.5.1~rc1" matches and "v2.5" does not. When the option is absent, packageVersion
    // is simply empty.
    if (parser.isSet(QStringLiteral("package-version"))
        && !QRegularExpression(QStringLiteral("^[0-9][0-9A-Za-z.+~-]{0,63}$")).match(packageVersion).hasMatch()) {
        *error = QStringLiteral("--package-version: expected a Debian version (digits first)");
        return false;
    }
    artifactRedirect = parser.value(QStringLiteral("artifact-redirect")).trimmed();
    if (parser.isSet(QStringLiteral("artifact-redirect"))) {
        const QUrl url(artifactRedirect, QUrl::StrictMode);
        // Besides parsing and having a scheme, the text may hold no control characters or spaces.
        // A relative value such as "/pkg.deb" has no scheme and is refused.
        if (!url.isValid() || url.scheme().isEmpty() || artifactRedirect.contains(QRegularExpression(QStringLiteral("[\\x00-\\x20]")))) {
            *error = QStringLiteral("--artifact-redirect: expected an absolute URL");
            return false;
        }
    }
    artifactStall = parser.isSet(QStringLiteral("artifact-stall"));
    // The default is 4000, so the range check always runs.
    ptyColumns = parser.value(QStringLiteral("pty-columns")).toInt(&ok);
    if (!ok || ptyColumns < 20 || ptyColumns > 10000) {
        *error = QStringLiteral("--pty-columns: expected 20..10000");
        return false;
    }
    // Lowercased, and "en" is turned into empty before the check. An explicitly empty value is
    // therefore accepted as English, and anything other than en or fr is refused.
    sudoLanguage = parser.value(QStringLiteral("sudo-lang")).trimmed().toLower();
    if (sudoLanguage == QLatin1String("en"))
        sudoLanguage.clear();
    if (!sudoLanguage.isEmpty() && sudoLanguage != QLatin1String("fr")) {
        *error = QStringLiteral("--sudo-lang: expected en or fr");
        return false;
    }
    return true;
}
