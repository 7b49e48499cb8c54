/*
 * Renames a file aside under a timestamped name so that a new file can be written in its place.
 */
#include "fileaside.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace FileAside {

QString keepAside(const QString &path, const QString &reason)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + QLatin1Char('.') + reason + QLatin1Char('-') + stamp;
    QString target = base;
    // A taken name, including a dangling symlink, gets "-2", "-3" and so on. After 1000 tries, or
    // if the rename fails, an empty string is returned.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n) {
        if (n > 1000)
            return {};
        target = base + QLatin1Char('-') + QString::number(n);
    }
    if (!QDir().rename(path, target))
        return {};
    return target;
}

} // namespace FileAside
