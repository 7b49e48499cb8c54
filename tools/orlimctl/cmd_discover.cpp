#include "commands.h"

#include <QTextStream>

int OrlimCtl::runDiscover(const QStringList &)
{
    QTextStream(stderr) << "orlimctl: discover is not available in this build\n";
    return Usage;
}
