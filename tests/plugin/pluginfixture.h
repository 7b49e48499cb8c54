#pragma once

#include <QByteArray>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

// Set-up shared by the plug-in tests: settings and data files in a private home, and the update
// manifest URL the plug-in polls as soon as its model exists.
inline void usePrivateHome(const QString &home, const QString &manifestUrl)
{
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QSettings().setValue(QStringLiteral("update/manifestUrl"), manifestUrl);
}
