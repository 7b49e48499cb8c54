#pragma once

#include <QString>
#include <QStringList>

// Finds a device plug-in module by the interface id in its metadata, without loading it.
class PluginLocator
{
public:
    // Folders searched by default: ../plugins next to the executable and plugins/ beside it (a
    // build tree), then the installed plug-in folder relative to the executable.
    static QStringList defaultDirs(const QString &applicationDir);

    // True when the file is a Qt plug-in whose metadata declares this interface id.
    static bool declaresInterface(const QString &path, const QString &iid, QString *className = nullptr);

    // The first module in these folders declaring the interface id; empty when none does.
    // *searched receives every file looked at, for error messages.
    static QString find(const QStringList &dirs, const QString &iid, QStringList *searched = nullptr);
};
