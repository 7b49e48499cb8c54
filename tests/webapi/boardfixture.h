#pragma once

// A simulated board on loopback for the board-service tests, with settings and secrets kept in
// a temporary folder of the test (never the real ones).
#include "boardserver.h"
#include "secretstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

struct BoardFixture
{
    QTemporaryDir home;
    std::unique_ptr<BoardServer> server;

    // Call once per test process, before any QSettings is made.
    static void isolateProcess(const QString &name)
    {
        QStandardPaths::setTestModeEnabled(true);
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        static QTemporaryDir settingsDir;
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        QCoreApplication::setOrganizationName(QStringLiteral("orlim-tests"));
        QCoreApplication::setApplicationName(name);
    }

    static QString settingsFolder()
    {
        return QFileInfo(QSettings().fileName()).absolutePath();
    }

    bool start(BoardServer::Options options = {})
    {
        if (options.stateDir.isEmpty())
            options.stateDir = home.filePath(QStringLiteral("board"));
        server = std::make_unique<BoardServer>(options);
        return server->listen(QHostAddress::LocalHost, 0);
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server->port())); }

    void writeAccounts(const QByteArray &json)
    {
        QDir().mkpath(home.filePath(QStringLiteral("board")));
        QFile f(home.filePath(QStringLiteral("board/accounts.json")));
        f.open(QIODevice::WriteOnly);
        f.write(json);
    }

    // Switches a stand-in tool of the board (dpkg-sig, dpkg-install, ...) to one of its fault modes.
    bool setToolMode(const QString &tool, const QString &mode) const
    {
        QFile f(server->stateDir() + QStringLiteral("/sys/%1.mode").arg(tool));
        return f.open(QIODevice::WriteOnly) && f.write(mode.toUtf8() + '\n') > 0;
    }

    // The version the board's package database records for the installed package.
    QString installedVersion() const
    {
        QFile f(server->stateDir() + QStringLiteral("/sys/dpkg/zenith-project.control"));
        f.open(QIODevice::ReadOnly);
        return QRegularExpression(QStringLiteral("^Version: (.*)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(f.readAll()))
            .captured(1);
    }
};
