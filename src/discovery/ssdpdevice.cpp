/*
 * Holds one discovered device's state and keeps two derived flags current: connected and
 * hostSameSubnet. Each record registers with its thread's ConnectivityTick when built and removes
 * itself when destroyed. Setters wake the tick when a change may flip a flag, and the tick polls
 * the record back. Most property setters follow one pattern: ignore an equal value, store the new
 * one, take a new process-wide revision, then emit the change signal. The connected flag follows
 * updateDateTime against ConnectedWindowMs. hostSameSubnet is recomputed from the cached interface
 * list.
 */
#include "ssdpdevice.h"

#include "connectivitytick.h"
#include "interfacecache.h"
#include "locationrules.h"

#include <QDebug>
#include <QMetaType>

#include <atomic>

using namespace DiscoveryRules;

SsdpDevice::SsdpDevice(const QHostAddress &srcAddress, const QString &location, const QString &server,
                       const QString &usn, const QDateTime &updateDateTime, const QString &boardModel,
                       const QString &modelType, const QString &name, const QJsonObject &deviceProp,
                       const QString &interfaceName, int interfaceIndex, const QHostAddress &interfaceAddress,
                       bool hostSameSubnet, QObject *parent)
    : QObject(parent)
    , m_srcAddress(srcAddress)
    , m_location(location)
    , m_server(server)
    , m_usn(usn)
    , m_updateDateTime(updateDateTime)
    , m_boardModel(boardModel)
    , m_modelType(modelType)
    , m_name(name)
    , m_interfaceName(interfaceName)
    , m_interfaceIndex(interfaceIndex)
    , m_interfaceAddress(interfaceAddress)
    , m_hostSameSubnet(hostSameSubnet)
    , m_deviceProp(deviceProp)
    , m_addressSeenDateTime(updateDateTime)
{
    // Gives the record a revision at once, so it never shares the initial 0 with another record.
    touch();
    // The static initialiser runs once per process, so the pointer type is registered with the
    // meta-type system only once.
    static const int registered = qRegisterMetaType<SsdpDevice *>("SsdpDevice");
    Q_UNUSED(registered)
    m_tick = ConnectivityTick::forCurrentThread();
    m_tick->add(this);
    // A record built from a sighting wakes the tick so its connected flag is evaluated on the next
    // tick; one with an invalid time waits for setUpdateDateTime.
    if (m_updateDateTime.isValid())
        m_tick->wake(this);
    // A change of interfaceAddress alone triggers no re-check, because only the index and the name
    // choose the interface.
    connect(this, &SsdpDevice::srcAddressChanged, this, &SsdpDevice::refreshHostSameSubnet);
    connect(this, &SsdpDevice::interfaceIndexChanged, this, &SsdpDevice::refreshHostSameSubnet);
    connect(this, &SsdpDevice::interfaceNameChanged, this, &SsdpDevice::refreshHostSameSubnet);
}

SsdpDevice::~SsdpDevice()
{
    if (m_tick)
        m_tick->remove(this);
}

void SsdpDevice::wakeTick()
{
    if (!m_awake && m_tick)
        m_tick->wake(this);
}

namespace {
// Shared by every record and never reset, so no revision is handed out twice; relaxed order is
// enough because the value only has to be unique.
std::atomic<quint64> lastRevision{0};
}

void SsdpDevice::touch()
{
    // fetch_add returns the old value: the first call yields 1, the second 2.
    m_revision = lastRevision.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Because of the early return, writing an equal value changes neither the revision nor emits a
// signal.
#define ORLIM_SETTER(Setter, member, Signal, Type) \
    void SsdpDevice::Setter(Type value)            \
    {                                              \
        if (member == value)                       \
            return;                                \
        member = value;                            \
        touch();                                   \
        Q_EMIT Signal();                           \
    }

ORLIM_SETTER(setSrcAddress, m_srcAddress, srcAddressChanged, const QHostAddress &)
ORLIM_SETTER(setServer, m_server, serverChanged, const QString &)
ORLIM_SETTER(setUsn, m_usn, usnChanged, const QString &)
ORLIM_SETTER(setBoardModel, m_boardModel, boardModelChanged, const QString &)
ORLIM_SETTER(setModelType, m_modelType, modelTypeChanged, const QString &)
ORLIM_SETTER(setName, m_name, nameChanged, const QString &)
ORLIM_SETTER(setInterfaceName, m_interfaceName, interfaceNameChanged, const QString &)
ORLIM_SETTER(setInterfaceIndex, m_interfaceIndex, interfaceIndexChanged, int)
ORLIM_SETTER(setInterfaceAddress, m_interfaceAddress, interfaceAddressChanged, const QHostAddress &)
ORLIM_SETTER(setDeviceProp, m_deviceProp, devicePropChanged, const QJsonObject &)

#undef ORLIM_SETTER

void SsdpDevice::setLocation(const QString &value)
{
    if (m_location == value)
        return;
    m_location = value;
    // Drops the cached verdict so that locationSettled works it out again for the new text.
    m_locationSettled = -1;
    touch();
    Q_EMIT locationChanged();
}

bool SsdpDevice::locationSettled() const
{
    // Example: an unusable location, or one on port 15000 (BeaconPort), caches 0; any other usable
    // location caches 1.
    if (m_locationSettled < 0)
        m_locationSettled = !isUnusableLocation(m_location) && locationPort(m_location) != BeaconPort ? 1 : 0;
    return m_locationSettled == 1;
}

void SsdpDevice::setUpdateDateTime(const QDateTime &value)
{
    // No equality check, no touch and no signal: a new sighting time only affects connectivity,
    // which the woken tick works out.
    m_updateDateTime = value;
    wakeTick();
}

void SsdpDevice::setHostSameSubnet(bool value)
{
    if (m_hostSameSubnet == value)
        return;
    m_hostSameSubnet = value;
    if (m_tick)
        m_tick->checkSubnet(this); // set from outside: the next tick sets it right again
    Q_EMIT hostSameSubnetChanged();
}

void SsdpDevice::setConnected(bool value)
{
    if (m_connected == value)
        return;
    m_connected = value;
    wakeTick(); // the tick sets it right again if no sighting backs it
    Q_EMIT connectedChanged();
}

void SsdpDevice::applyDeviceProp(const QJsonObject &prop)
{
    // toVariant().toString() also turns numbers and booleans into text; keys that prop lacks leave
    // their fields unchanged.
    if (prop.contains(QLatin1String("id")))
        setName(prop.value(QLatin1String("id")).toVariant().toString());
    if (prop.contains(QLatin1String("model")))
        setBoardModel(prop.value(QLatin1String("model")).toVariant().toString());
    if (prop.contains(QLatin1String("type")))
        setModelType(prop.value(QLatin1String("type")).toVariant().toString());
    // The record's usn is its key: keep it in the normalised form whatever the description holds.
    if (prop.contains(QLatin1String("usn")))
        setUsn(normalizeUsn(prop.value(QLatin1String("usn")).toVariant().toString()));
}

bool SsdpDevice::seenRecently(const QDateTime &now) const
{
    // A time in the future gives a negative msecsTo and counts as recent; a sighting 1500 ms old
    // is connected, one 2500 ms old is not.
    return m_updateDateTime.isValid() && m_updateDateTime.msecsTo(now) <= ConnectedWindowMs;
}

bool SsdpDevice::addressAlive(const QDateTime &now) const
{
    return m_addressSeenDateTime.isValid() && m_addressSeenDateTime.msecsTo(now) <= ConnectedWindowMs;
}

bool SsdpDevice::noteOtherHost(const QHostAddress &address)
{
    // Every call is counted. Only the change of address decides the result: sightings from A, A,
    // then B return true, false, true and leave a count of 3.
    ++m_otherHostSightings;
    if (m_otherHostAddress == address)
        return false;
    m_otherHostAddress = address;
    return true;
}

void SsdpDevice::pollConnectivity()
{
    // If a connectedChanged slot deletes the record, self becomes null and refreshHostSameSubnet
    // is skipped.
    QPointer<SsdpDevice> self(this);
    pollConnectedAt(QDateTime::currentDateTimeUtc());
    if (self)
        refreshHostSameSubnet();
}

bool SsdpDevice::pollConnectedAt(const QDateTime &now)
{
    const bool nowConnected = seenRecently(now);
    if (nowConnected != m_connected) {
        // Set directly, so setConnected and its wakeTick call are bypassed.
        m_connected = nowConnected;
        QPointer<SsdpDevice> self(this);
        Q_EMIT connectedChanged();
        if (self)
            onConnectedChanged();
    }
    return nowConnected;
}

void SsdpDevice::refreshHostSameSubnet()
{
    const bool same = computeSameSubnet();
    if (same == m_hostSameSubnet)
        return;
    // Set directly, bypassing setHostSameSubnet, so no checkSubnet call is made for a value that
    // was just computed.
    m_hostSameSubnet = same;
    Q_EMIT hostSameSubnetChanged();
}

void SsdpDevice::onConnectedChanged()
{
    if (m_connected) {
        // everConnected stays true after later disconnects; reconnection fires on every change
        // from false to true, including the first.
        m_everConnected = true;
        Q_EMIT reconnection();
    }
}

bool SsdpDevice::computeSameSubnet() const
{
    // IPv6 and null sources are never counted as same-subnet.
    if (m_srcAddress.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    QNetworkInterface iface;
    // Index 0 means no index is known. The lookup then tries the system name, then the display
    // name.
    if (m_interfaceIndex > 0)
        iface = InterfaceCache::byIndex(m_interfaceIndex);
    if (!iface.isValid() && !m_interfaceName.isEmpty()) {
        iface = InterfaceCache::byName(m_interfaceName);
        if (!iface.isValid()) {
            for (const QNetworkInterface &i : InterfaceCache::interfaces()) {
                if (displayName(i) == m_interfaceName) {
                    iface = i;
                    break;
                }
            }
        }
    }
    auto contains = [this](const QNetworkInterface &i) {
        for (const QNetworkAddressEntry &e : i.addressEntries()) {
            if (entryContains(e, m_srcAddress))
                return true;
        }
        return false;
    };
    // Once an interface is found, only that interface is checked, even if another interface's
    // network contains the address.
    if (iface.isValid())
        return contains(iface);
    for (const QNetworkInterface &i : InterfaceCache::interfaces()) {
        if (i.flags().testFlag(QNetworkInterface::IsUp) && !i.flags().testFlag(QNetworkInterface::IsLoopBack)
            && contains(i))
            return true;
    }
    return false;
}

QDebug operator<<(QDebug dbg, const SsdpDevice *d)
{
    QDebugStateSaver saver(dbg);
    if (!d)
        return dbg << "SsdpDevice(null)";
    dbg.nospace() << "SsdpDevice(" << "Name: " << d->name() << ", " << "IP source: " << d->srcAddress().toString()
                  << ", " << "Iface: " << d->interfaceName() << "(" << d->interfaceIndex() << "), "
                  << "SameSubnet: " << d->hostSameSubnet() << ", " << "LOCATION: " << d->location() << ", "
                  << "SERVER: " << d->server() << ", " << "USN: " << d->usn() << ", "
                  << "Last Update: " << d->updateDateTime().toString() << ", " << "Model: " << d->boardModel()
                  << ", " << "Type: " << d->modelType() << ")";
    return dbg;
}
