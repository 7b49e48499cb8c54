/*
 * Prepares a state folder for an interactive bash and gives the program, arguments and environment
 * to start it with. prepare creates the folder tree, reinstalls the programs bundled under
 * :/board/standins into <state>/bin, rewrites the bash start-up file, and seeds unit, journal,
 * connection, package and password-digest files only when they are absent, so changes made in
 * earlier sessions survive a restart. environment puts <state>/bin first on PATH so those programs
 * shadow system tools of the same name. prepare has to run before a shell starts, since it writes
 * the rc file that arguments names.
 */
#include "shellenvironment.h"

#include "boardcredentials.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>

// Resources of a static library are registered by hand.
static void initBoardResources()
{
    // Kept at global scope because Q_INIT_RESOURCE cannot be used inside a namespace.
    Q_INIT_RESOURCE(board);
}

namespace {
bool writeIfMissing(const QString &path, const QByteArray &content, QString *error)
{
    if (QFile::exists(path))
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves
    // nothing at path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

QByteArray unitFile(const char *description)
{
    // Since holds the time the unit file was first written, and as it is written only when
    // missing, that time carries over across restarts.
    return QByteArray("Description=") + description + "\nActiveState=active\nSince="
           + QByteArray::number(QDateTime::currentSecsSinceEpoch()) + '\n';
}

// Package metadata in the Debian control layout: continuation lines start with a space, and the
// -en fields repeat the text in English.
const char *const InstalledControl =
    "Package: zenith-project\n"
    "Version: 2.4.0\n"
    "Architecture: arm64\n"
    "Maintainer: Orlim Soft <support@orlim.local>\n"
    "Installed-Size: 48213\n"
    "Section: misc\n"
    "Priority: optional\n"
    "Description: Logiciel embarqué Zenith\n"
    " Suivi de cible et stabilisation de la nacelle.\n"
    "Description-en: Zenith on-board software\n"
    " Target tracking and gimbal stabilisation.\n"
    "Fix: Reprise plus rapide après perte du flux vidéo\n"
    "Fix-en: Faster recovery after a video stream loss\n"
    "New-Features: Journal des températures\n"
    "New-Features-en: Temperature log\n";
} // namespace

ShellEnvironment::ShellEnvironment(const QString &stateDir, const QString &hostName)
    : m_stateDir(QDir(stateDir).absolutePath())
    , m_hostName(hostNameFor(hostName))
{
}

QString ShellEnvironment::hostNameFor(const QString &deviceName)
{
    QString host;
    // Only the first 63 characters are kept; every character other than an ASCII letter or digit
    // becomes '-', so "Drone #2 " becomes "Drone--2-" and then "Drone--2" once the edge dashes are
    // trimmed.
    for (const QChar c : deviceName.left(63)) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        host += plain ? c : QLatin1Char('-');
    }
    while (host.startsWith(QLatin1Char('-')))
        host.remove(0, 1);
    while (host.endsWith(QLatin1Char('-')))
        host.chop(1);
    // A name made only of dashes or other characters ends empty and falls back to a fixed host
    // name.
    return host.isEmpty() ? QStringLiteral("orlim-board") : host;
}

QString ShellEnvironment::shell() const
{
    return QStringLiteral("/bin/bash");
}

QStringList ShellEnvironment::arguments() const
{
    // --noprofile skips the login profiles, and -i makes bash interactive, which is when it reads
    // the --rcfile.
    return {QStringLiteral("--noprofile"), QStringLiteral("--rcfile"), m_stateDir + QStringLiteral("/sys/bashrc"),
            QStringLiteral("-i")};
}

QStringList ShellEnvironment::environment() const
{
    const QString home = m_stateDir + QLatin1Char('/') + QLatin1String(Home);
    // <state>/bin comes before the system folders, so its programs win over tools of the same
    // name.
    return {QStringLiteral("PATH=%1/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin").arg(m_stateDir),
            QStringLiteral("HOME=") + home,
            QStringLiteral("USER=orlimuser"),
            QStringLiteral("LOGNAME=orlimuser"),
            QStringLiteral("SHELL=/bin/bash"),
            QStringLiteral("TERM=xterm-256color"),
            QStringLiteral("LANG=C.UTF-8"),
            QStringLiteral("ORLIM_SIM_HOST=") + m_hostName,
            QStringLiteral("ORLIM_SIM_STATE=") + m_stateDir};
}

bool ShellEnvironment::prepare(QString *error) const
{
    QDir state(m_stateDir);
    // mkpath also succeeds when a folder already exists.
    for (const char *dir : {"bin", "sys/units", "sys/journal", "sys/net/connections", "sys/dpkg", Workspace, WorkspaceTmp}) {
        if (!state.mkpath(QLatin1String(dir))) {
            *error = QStringLiteral("cannot create %1").arg(state.filePath(QLatin1String(dir)));
            return false;
        }
    }
    initBoardResources();
    // The stand-ins are replaced at every start, the state they keep is not.
    QDirIterator it(QStringLiteral(":/board/standins"));
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = state.filePath(QStringLiteral("bin/") + it.fileName());
        // Removed first because QFile::copy does not overwrite an existing target.
        QFile::remove(target);
        // Files copied out of resources come out read-only, so owner and group get read and
        // execute again and others get nothing.
        if (!QFile::copy(source, target)
            || !QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup)) {
            *error = QStringLiteral("cannot install %1").arg(target);
            return false;
        }
    }
    // Only the SHA-256 hex digest of the factory sudo password is stored; as it is written only
    // when missing, a changed digest persists.
    const QByteArray sudoDigest =
        QCryptographicHash::hash(BoardCredentials::factoryDefaults().sudoPassword.toUtf8(), QCryptographicHash::Sha256).toHex();
    // Timestamps in syslog style, local time, shared by the three journal lines.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("MMM dd HH:mm:ss"));
    struct Initial
    {
        const char *path;
        QByteArray content;
    };
    const Initial files[] = {
        {"sys/sudo.sha256", sudoDigest + '\n'},
        {"sys/units/zenith-startup.service", unitFile("Zenith on-board startup")},
        {"sys/units/rosbridge.service", unitFile("ROS 2 rosbridge server")},
        {"sys/units/ssh.service", unitFile("OpenBSD Secure Shell server")},
        {"sys/units/NetworkManager.service", unitFile("Network Manager")},
        {"sys/units/systemd-resolved.service", unitFile("Network Name Resolution")},
        {"sys/journal/zenith-startup.service.log",
         (stamp + QStringLiteral(" orlim-board systemd[1]: Started Zenith on-board startup.\n")
          + stamp + QStringLiteral(" orlim-board zenith[812]: camera pipeline ready\n")
          + stamp + QStringLiteral(" orlim-board zenith[812]: gimbal link up on udp 14555\n")).toUtf8()},
        {"sys/net/connections/Wired connection 1",
         "device=eth0\nmethod=manual\naddresses=192.168.1.50/24\ngateway=192.168.1.1\ndns=8.8.8.8,1.1.1.1\nactive=yes\n"},
        {"sys/dpkg/zenith-project.control", InstalledControl},
    };
    // The shell's start-up file is the simulator's, not state: written at every start, so that
    // the prompt names the board the simulator was started as (--name).
    {
        QSaveFile rc(state.filePath(QStringLiteral("sys/bashrc")));
        // The prompt takes the host name from the variable that environment sets, with a fixed
        // fallback, and the history file lives in the shell's HOME.
        if (!rc.open(QIODevice::WriteOnly)
            || rc.write("PS1='orlimuser@${ORLIM_SIM_HOST:-orlim-board}:\\w$ '\nHISTFILE=\"$HOME/.bash_history\"\n") < 0
            || !rc.commit()) {
            *error = QStringLiteral("cannot write %1").arg(rc.fileName());
            return false;
        }
    }
    // Stops at the first file that cannot be written; existing files are kept untouched.
    for (const Initial &f : files) {
        if (!writeIfMissing(state.filePath(QLatin1String(f.path)), f.content, error))
            return false;
    }
    return true;
}
