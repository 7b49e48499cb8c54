#include "commands.h"

#include <QTextStream>

int OrlimCtl::runProtocol(const QStringList &)
{
    QTextStream(stderr) << "orlimctl: protocol is not available in this build\n";
    return Usage;
}
