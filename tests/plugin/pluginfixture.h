#pragma once

#include <icominterfacemodelprovider.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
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

// The plug-in as the host finds it: the module of the folder whose metadata names the provider
// interface. Null when there is none.
inline IComInterfaceModelProvider *loadModelProvider(const QString &pluginDir)
{
    IComInterfaceModelProvider *provider = nullptr;
    const QFileInfoList files = QDir(pluginDir).entryInfoList(QDir::Files);
    for (const QFileInfo &fi : files) {
        QPluginLoader loader(fi.absoluteFilePath());
        if (loader.metaData().value(QLatin1String("IID")).toString() == QLatin1String(ORLIM_MODEL_PROVIDER_IID))
            provider = qobject_cast<IComInterfaceModelProvider *>(loader.instance());
    }
    return provider;
}
