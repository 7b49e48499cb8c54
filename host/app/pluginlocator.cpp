/*
 * Locates a plug-in module from Qt plug-in metadata alone. defaultDirs lists candidate folders
 * relative to the executable, and find walks their files in name order. For each file,
 * declaresInterface compares the declared IID with the one wanted, so main can choose a module
 * before creating any instance.
 */
#include "pluginlocator.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>

// Where the installed module lies, seen from the installed executable's folder (set by the build).
#ifndef AERODECK_PLUGINDIR_FROM_BINDIR
#define AERODECK_PLUGINDIR_FROM_BINDIR "../lib/aerodeck/plugins"
#endif

QStringList PluginLocator::defaultDirs(const QString &applicationDir)
{
    const QDir app(applicationDir);
    // Resolved against the executable's folder and normalized, so "/opt/x/bin" gives
    // "/opt/x/plugins", then "/opt/x/bin/plugins", then the build-set folder.
    return {QDir::cleanPath(app.filePath(QStringLiteral("../plugins"))),
            QDir::cleanPath(app.filePath(QStringLiteral("plugins"))),
            QDir::cleanPath(app.filePath(QStringLiteral(AERODECK_PLUGINDIR_FROM_BINDIR)))};
}

bool PluginLocator::declaresInterface(const QString &path, const QString &iid, QString *className)
{
    // isLibrary judges the file name's suffix, so other files are rejected without being opened.
    if (!QLibrary::isLibrary(path))
        return false;
    QPluginLoader loader(path);
    const QJsonObject meta = loader.metaData();
    // A file without plug-in metadata yields an empty object and fails this comparison.
    if (meta.value(QLatin1String("IID")).toString() != iid)
        return false;
    if (className)
        *className = meta.value(QLatin1String("className")).toString();
    return true;
}

QString PluginLocator::find(const QStringList &dirs, const QString &iid, QStringList *searched)
{
    for (const QString &dirPath : dirs) {
        const QDir dir(dirPath);
        // A missing folder gives no entries. Files are tried by name, so the alphabetically first
        // match in the earliest folder wins.
        const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &fi : files) {
            if (searched)
                searched->append(fi.absoluteFilePath());
            if (declaresInterface(fi.absoluteFilePath(), iid))
                return fi.absoluteFilePath();
        }
    }
    return QString();
}
