#include "icominterface.h"
#include "icominterfacemodelprovider.h"

#include <QMetaType>

IComInterface::IComInterface(QObject *parent)
    : QObject(parent)
{
}

IComInterface::~IComInterface() = default;

IComInterfaceModelProvider::IComInterfaceModelProvider(QObject *parent)
    : QObject(parent)
{
}

IComInterfaceModelProvider::~IComInterfaceModelProvider() = default;

void HostApi::registerMetaTypes()
{
    qRegisterMetaType<IComInterface *>("IComInterface*");
    qRegisterMetaType<QList<IComInterface *>>("QList<IComInterface*>");
    qRegisterMetaType<IComInterface::ComStatus>("IComInterface::ComStatus");
    qRegisterMetaType<IComInterface::DeviceType>("IComInterface::DeviceType");
}

// Registered as soon as the library is loaded, so host and plug-in see the same ids
// before either of them queues a signal carrying these types.
namespace {
void registerOnLoad()
{
    HostApi::registerMetaTypes();
}
} // namespace
Q_CONSTRUCTOR_FUNCTION(registerOnLoad)
