#include "commands.h"

#include <QTextStream>

int OrlimCtl::runLink(const QStringList &)
{
    QTextStream(stderr) << "orlimctl: link is not available in this build\n";
    return Usage;
}
