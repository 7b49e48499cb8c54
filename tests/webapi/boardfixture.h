#pragma once

// A simulated board on loopback for the board-service tests, with settings and secrets kept in
// a temporary folder of the test (never the real ones).
#include "boardserver.h"
#include "secretstore.h"

#include <QCoreApplication>
#include <QDir>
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
};
