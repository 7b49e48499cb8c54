/*
 * Builds a Debian package for a version with dpkg-deb and appends an extra archive member with ar.
 * It registers the package with a ManifestServer and gives that server a manifest describing it,
 * possibly falsified by one Fault so clients can be tested against bad metadata. buildPackage only
 * writes files and runs tools. publish hashes the result, builds the artifact entry, and sets the
 * server's body and endless mode.
 */
#include "releasepublisher.h"

#include "manifestserver.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

namespace {
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    // True only when the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

bool run(const QString &program, const QStringList &args, const QString &dir, QString *error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Waits up to 300000 ms, five minutes; a timeout, a crash or a nonzero exit all fail with the
    // merged output in error, which must not be null.
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

QByteArray control(const QString &version)
{
    // Every %1 takes the version; continuation lines start with a space, and " ." stands for an
    // empty line, as the control file format requires.
    return QStringLiteral("Package: zenith-project\n"
                          "Version: %1\n"
                          "Architecture: arm64\n"
                          "Maintainer: Orlim Soft <support@orlim.local>\n"
                          "Section: misc\n"
                          "Priority: optional\n"
                          "Description: Logiciel embarqué Zenith %1\n"
                          " Suivi de cible amélioré et stabilisation plus douce.\n"
                          " .\n"
                          " Remarque: la nacelle se recalibre au premier démarrage.\n"
                          "Description-en: Zenith on-board software %1\n"
                          " Better target tracking and smoother stabilisation.\n"
                          " .\n"
                          " Note: the gimbal recalibrates at first start.\n"
                          "Fix: - Reprise plus rapide après perte du flux vidéo\n"
                          " - Dérive du cap supprimée\n"
                          "Fix-en: - Faster recovery after a video stream loss\n"
                          " - Heading drift removed\n"
                          "New-Features: - Suivi de cible multi-objets\n"
                          "New-Features-en: - Multi-object target tracking\n")
        .arg(version)
        .toUtf8();
}
} // namespace

QString ReleasePublisher::makerFingerprint()
{
    return QStringLiteral("8C21D4E0B7F95A3316E2C0D94A7B58E1F0263D9C");
}

bool ReleasePublisher::parseFault(const QString &text, Fault *fault)
{
    static const QList<QPair<QString, Fault>> names{{QStringLiteral("none"), Fault::None},
                                                    {QStringLiteral("wrong-sha256"), Fault::WrongSha256},
                                                    {QStringLiteral("no-sha256"), Fault::NoSha256},
                                                    {QStringLiteral("wrong-size"), Fault::WrongSize},
                                                    {QStringLiteral("no-artifacts"), Fault::NoArtifacts},
                                                    {QStringLiteral("no-size"), Fault::NoSize},
                                                    {QStringLiteral("endless"), Fault::Endless}};
    for (const auto &n : names) {
        // Names match exactly and case-sensitively; an unknown name leaves fault unchanged and
        // returns false.
        if (n.first == text) {
            *fault = n.second;
            return true;
        }
    }
    return false;
}

QString ReleasePublisher::buildPackage(const Options &o, QString *error)
{
    const QString name = QStringLiteral("zenith-project_%1_arm64").arg(o.version);
    QDir dir(o.folder);
    const QString tree = dir.filePath(name);
    // A tree left by an earlier build is removed first, so stale files cannot end up in the
    // package.
    QDir(tree).removeRecursively();
    if (!QDir().mkpath(tree + QStringLiteral("/DEBIAN")) || !QDir().mkpath(tree + QStringLiteral("/opt/zenith"))
        || !writeFile(tree + QStringLiteral("/DEBIAN/control"), control(o.version))
        || !writeFile(tree + QStringLiteral("/opt/zenith/VERSION"), o.version.toUtf8() + '\n')) {
        *error = QStringLiteral("cannot write the package tree in %1").arg(tree);
        return QString();
    }
    if (o.padding > 0) {
        QFile pad(tree + QStringLiteral("/opt/zenith/payload.bin"));
        if (!pad.open(QIODevice::WriteOnly)) {
            *error = pad.errorString();
            return QString();
        }
        QByteArray block(1 << 20, Qt::Uninitialized);
        // Random bytes are written in 1 MiB blocks with the last one cut short: 2.5 MiB of padding
        // writes 1, 1 and 0.5 MiB. fillRange fills the block as block.size() / 4 32-bit words.
        for (qint64 left = o.padding; left > 0; left -= block.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            pad.write(block.constData(), qMin<qint64>(left, block.size()));
        }
    }
    const QString deb = dir.filePath(name + QStringLiteral(".deb"));
    QFile::remove(deb);
    QStringList args{QStringLiteral("--root-owner-group")};
    // -Znone stores the members uncompressed, so the package grows with the padding.
    if (o.padding > 0)
        args << QStringLiteral("-Znone");
    args << QStringLiteral("--build") << tree << deb;
    if (!run(QStringLiteral("dpkg-deb"), args, o.folder, error))
        return QString();
    QDir(tree).removeRecursively();
    // The signature member dpkg-sig appends.
    const QString member = dir.filePath(QStringLiteral("_gpgbuilder"));
    // An empty signer falls back to makerFingerprint.
    const QString signer = o.signer.isEmpty() ? makerFingerprint() : o.signer;
    if (!writeFile(member, QStringLiteral("Version: 4\nSigner: Orlim release builder\nDate: %1\nRole: builder\n"
                                          "Files:\nFingerprint: %2\n")
                               .arg(QDateTime::currentSecsSinceEpoch())
                               .arg(signer)
                               .toUtf8())
        || !run(QStringLiteral("ar"), {QStringLiteral("q"), deb, QStringLiteral("_gpgbuilder")}, o.folder, error))
        return QString();
    QFile::remove(member);
    // Returns the package's path, or an empty string with error set on any failure.
    return deb;
}

bool ReleasePublisher::publish(ManifestServer &server, const Options &o, QString *error)
{
    Options build = o;
    // packageVersion gives the package, its file name and its URL a version other than the
    // manifest's own "version" field, which keeps o.version.
    if (!o.packageVersion.isEmpty())
        build.version = o.packageVersion;
    const QString deb = buildPackage(build, error);
    if (deb.isEmpty())
        return false;
    QFile f(deb);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The digest is read from the built file itself, so it covers the appended member too.
    hash.addData(&f);
    const QString urlPath = QStringLiteral("/Korvex/latest/zenith-project_%1_arm64.deb").arg(build.version);
    server.serveFile(urlPath, deb);

    // baseUrl uses the port that listen recorded, so the server should listen before publishing.
    QJsonObject artifact{{QStringLiteral("url"), server.baseUrl() + urlPath},
                         {QStringLiteral("size"), f.size() + (o.fault == Fault::WrongSize ? 1 : 0)}};
    QString sha = QString::fromLatin1(hash.result().toHex());
    if (o.fault == Fault::WrongSha256)
        sha = QString::fromLatin1(QCryptographicHash::hash(sha.toLatin1(), QCryptographicHash::Sha256).toHex());
    if (o.fault != Fault::NoSha256)
        artifact.insert(QStringLiteral("sha256"), sha);
    if (o.fault == Fault::NoSize)
        artifact.remove(QStringLiteral("size"));

    QJsonObject manifest = QJsonDocument::fromJson(ManifestServer::manifestFor(o.version, server.baseUrl())).object();
    // The template's own artifact is replaced by this one under another key, or by an empty object
    // for NoArtifacts.
    manifest.insert(QStringLiteral("artifacts"), o.fault == Fault::NoArtifacts
                                                     ? QJsonObject()
                                                     : QJsonObject{{QStringLiteral("linux-arm64"), artifact}});
    server.setManifest(QJsonDocument(manifest).toJson(QJsonDocument::Indented));
    // This is set on every publish, so an endless body left by an earlier Endless fault does not
    // stay on.
    server.setEndlessManifest(o.fault == Fault::Endless);
    return true;
}
