#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

// This process's resident memory in MiB, as the kernel counts it; -1 when it cannot be read.
inline double residentMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : -1;
}
