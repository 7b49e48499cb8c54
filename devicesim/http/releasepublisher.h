#pragma once

#include <QString>

class ManifestServer;

// Publishes a release on the simulator's manifest server the way the maker's download server
// does: a real package of "zenith-project" built with dpkg-deb for the version, signed with the
// maker's key (a "_gpgbuilder" member, as dpkg-sig adds), served next to the manifest, and a
// manifest naming it under "linux-arm64" with its size and SHA-256.
class ReleasePublisher
{
public:
    enum class Fault { None, WrongSha256, NoSha256, WrongSize, NoArtifacts, NoSize, Endless };

    struct Options
    {
        QString version = QStringLiteral("2.5.0");
        QString packageVersion;         // the package's own version; the announced one when empty
        QString folder;                 // where the package is built (must exist)
        QString signer;                 // fingerprint in the signature member; the maker's when empty
        qint64 padding = 0;             // bytes of incompressible payload (large-download figures)
        Fault fault = Fault::None;
    };

    // The fingerprint of the key the simulated maker signs its packages with.
    static QString makerFingerprint();

    // Builds the package alone; returns its path, or an empty string with *error set.
    static QString buildPackage(const Options &options, QString *error);
    // Builds, serves and announces it. Returns false with *error set when the build failed.
    static bool publish(ManifestServer &server, const Options &options, QString *error);

    static bool parseFault(const QString &text, Fault *fault);
};
