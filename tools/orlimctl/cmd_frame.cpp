#include "commands.h"

#include <QTextStream>

int OrlimCtl::runFrame(const QStringList &)
{
    QTextStream(stderr) << "orlimctl: frame is not available in this build\n";
    return Usage;
}
