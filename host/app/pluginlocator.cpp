#include "pluginlocator.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>

QStringList PluginLocator::defaultDirs(const QString &applicationDir)
{
    const QDir app(applicationDir);
    return {QDir::cleanPath(app.filePath(QStringLiteral("../plugins"))),
            QDir::cleanPath(app.filePath(QStringLiteral("plugins")))};
}

bool PluginLocator::declaresInterface(const QString &path, const QString &iid, QString *className)
{
    if (!QLibrary::isLibrary(path))
        return false;
    QPluginLoader loader(path);
    const QJsonObject meta = loader.metaData();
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
