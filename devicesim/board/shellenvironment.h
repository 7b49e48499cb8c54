#pragma once

#include <QString>
#include <QStringList>

// The simulated board's shell: its state folder holds a home for "orlimuser", the workspace,
// and "bin/" with stand-ins for the system tools (sudo, systemctl, journalctl, nmcli,
// resolvectl, ip, dpkg, apt, dpkg-sig, tegrastats) that keep their state in "sys/" and print
// what the real tools print. dpkg-deb and everything else are the machine's own.
class ShellEnvironment
{
public:
    static constexpr const char *Home = "home/orlimuser";
    static constexpr const char *Workspace = "home/orlimuser/Documents/WS_ZNT";
    static constexpr const char *WorkspaceTmp = "home/orlimuser/Documents/WS_ZNT/tmp";

    explicit ShellEnvironment(const QString &stateDir, const QString &hostName = QString());

    // The prompt's host name for a device name: letters, digits and '-' (others become '-'),
    // at most 63 characters; "orlim-board" when nothing is left.
    static QString hostNameFor(const QString &deviceName);

    // Installs the stand-ins and, where missing, the initial system state. Existing state (a
    // restarted simulator's) is kept.
    bool prepare(QString *error) const;

    QString stateDir() const { return m_stateDir; }
    QString hostName() const { return m_hostName; }
    QString shell() const;
    QStringList arguments() const;
    // The shell's environment: KEY=value entries.
    QStringList environment() const;

private:
    QString m_stateDir;
    QString m_hostName;
};
