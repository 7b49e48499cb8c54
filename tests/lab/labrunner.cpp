/*
 * Runs a lab test executable in two passes. The outer pass, as root, brings a lab up through
 * scripts/lab under a prefix built from its process id. It then re-executes the same binary with
 * the same arguments through "scripts/lab exec host" with ORLIM_LAB_INNER set, and takes the lab
 * down whatever the result. The inner pass sees that variable and returns -1 at once, so main goes
 * on with the tests.
 */
#include "labrunner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <unistd.h>

namespace LabRunner {

QString sourceDir()
{
    // The environment variable overrides the path fixed at build time; binaryDir follows the same
    // rule.
    return qEnvironmentVariable("ORLIM_SOURCE_DIR", QStringLiteral(ORLIM_SOURCE_DIR_DEFAULT));
}

QString binaryDir()
{
    return qEnvironmentVariable("ORLIM_BINARY_DIR", QStringLiteral(ORLIM_BINARY_DIR_DEFAULT));
}

static QString labScript()
{
    return sourceDir() + QStringLiteral("/scripts/lab");
}

int runOutside(int argc, char **argv, const QStringList &labArgs)
{
    if (qEnvironmentVariableIsSet("ORLIM_LAB_INNER"))
        return -1;
    if (::geteuid() != 0) {
        // Without root the run counts as passed, with a SKIP line on stdout.
        QTextStream(stdout) << "SKIP: lab tests need root (network namespaces)\n";
        return 0;
    }
    QCoreApplication app(argc, argv);
    // Example: process id 4321 gives "olt4321-". It is set before any script starts, so every
    // script process inherits it.
    const QString prefix = QStringLiteral("olt%1-").arg(::getpid());
    qputenv("ORLIM_LAB_PREFIX", prefix.toUtf8());

    QProcess up;
    up.setProcessChannelMode(QProcess::ForwardedChannels);
    up.start(labScript(), QStringList{QStringLiteral("up")} + labArgs);
    // Both a 60 s timeout and a non-zero exit still run "down", so a half-built lab is removed.
    if (!up.waitForFinished(60000) || up.exitCode() != 0) {
        QTextStream(stderr) << "lab up failed\n";
        QProcess::execute(labScript(), {QStringLiteral("down")});
        return 1;
    }
    QStringList args{QStringLiteral("exec"), QStringLiteral("host"), QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath()};
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // Set after "up" and before "exec", so only the re-executed binary sees it.
    qputenv("ORLIM_LAB_INNER", "1");
    const int code = QProcess::execute(labScript(), args);
    QProcess::execute(labScript(), {QStringLiteral("down")});
    return code;
}

QProcess *startIn(const QString &where, const QString &program, const QStringList &args, QObject *parent)
{
    auto *p = new QProcess(parent);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->setStandardOutputFile(QProcess::nullDevice());
    // Returns without waiting, so callers must call waitForStarted. Standard output is discarded
    // and errors are forwarded.
    p->start(labScript(), QStringList{QStringLiteral("exec"), where, program} + args);
    return p;
}

int run(const QString &program, const QStringList &args)
{
    return QProcess::execute(program, args);
}

} // namespace LabRunner
