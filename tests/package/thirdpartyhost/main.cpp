// Finds the device plug-in in the folder the OrlimHostApi package names, loads it and asks it
// for its name. Prints one line per finding; exit status 0 when the plug-in answered.
#include <icominterfacemodelprovider.h>

#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QMetaType>
#include <QPluginLoader>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QDir dir(QStringLiteral(PLUGIN_DIR));
    for (const QFileInfo &fi : dir.entryInfoList(QDir::Files)) {
        QPluginLoader loader(fi.absoluteFilePath());
        if (loader.metaData().value(QLatin1String("IID")).toString() != QLatin1String(ORLIM_MODEL_PROVIDER_IID))
            continue;
        auto *provider = qobject_cast<IComInterfaceModelProvider *>(loader.instance());
        if (!provider) {
            std::printf("error %s\n", qPrintable(loader.errorString()));
            return 1;
        }
        std::printf("module %s\n", qPrintable(fi.absoluteFilePath()));
        std::printf("provider %s %s\n", qPrintable(provider->providerName()), qPrintable(provider->providerCategory()));
        std::printf("status type %s\n", QMetaType::fromName("IComInterface::ComStatus").isValid() ? "registered" : "missing");
        return 0;
    }
    std::printf("no module in %s\n", qPrintable(dir.path()));
    return 1;
}
