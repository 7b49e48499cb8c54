#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// One process holding a local port: its id and its image name (empty when unknown).
struct PortOwner
{
    qint64 pid = 0;
    QString name;

    friend bool operator==(const PortOwner &a, const PortOwner &b)
    {
        return a.pid == b.pid && a.name == b.name;
    }
};
