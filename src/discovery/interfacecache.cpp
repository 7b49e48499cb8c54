#include "interfacecache.h"

#include <QElapsedTimer>

namespace {
struct Cache
{
    QList<QNetworkInterface> list;
    QElapsedTimer age;
};
Cache &cache()
{
    static Cache c;
    return c;
}
} // namespace

QList<QNetworkInterface> InterfaceCache::refresh()
{
    Cache &c = cache();
    c.list = QNetworkInterface::allInterfaces();
    c.age.start();
    return c.list;
}

QList<QNetworkInterface> InterfaceCache::interfaces()
{
    Cache &c = cache();
    if (!c.age.isValid() || c.age.elapsed() > MaxAgeMs)
        return refresh();
    return c.list;
}

QNetworkInterface InterfaceCache::byIndex(int index)
{
    if (index > 0) {
        for (const QNetworkInterface &i : interfaces()) {
            if (i.index() == index)
                return i;
        }
    }
    return QNetworkInterface();
}

QNetworkInterface InterfaceCache::byName(const QString &name)
{
    if (!name.isEmpty()) {
        for (const QNetworkInterface &i : interfaces()) {
            if (i.name() == name)
                return i;
        }
    }
    return QNetworkInterface();
}
