/*
 * Keeps the list of discovered boards, fed by SSDP sightings from an SSDPDeviceFinder and JSON
 * beacons from a UdpBeaconScanner. Each sighting is matched to a record by normalized USN, or by
 * address when either side has no USN, and merged into it; unknown senders gather in a pending
 * table keyed by address text until they bring a USN and a usable location, then become records.
 * availableBoardChanged announces either the whole list through publish or one record through
 * announceRecord. Lookups use lazily rebuilt indexes, and memo tables let repeated identical
 * sightings skip work.
 */
#include "ssdpdeviceprovider.h"

#include "discoverylog.h"
#include "interfacecache.h"
#include "locationrules.h"
#include "ssdpdevicefinder.h"
#include "udpbeaconscanner.h"

#include <QJsonArray>
#include <QMetaType>
#include <QTimer>

#include <algorithm>

using namespace DiscoveryRules;

namespace {

// Memo tables hold at most this many entries (one per device address in practice).
constexpr qsizetype MemoLimit = 16384;

// ipAddress is ip parsed once by the caller: the text comparison only runs for the record
// whose address already matches.
bool matchesKey(const SsdpDevice *d, const QString &usn, const QString &ip, const QHostAddress &ipAddress)
{
    // A record matches on either key: its normalized USN equal to usn, or its address equal to ip
    // both parsed and as text.
    if (!usn.isEmpty() && normalizeUsn(d->usn()) == usn)
        return true;
    return !ip.isEmpty() && d->srcAddress() == ipAddress && d->srcAddress().toString() == ip;
}

} // namespace

SsdpDeviceProvider::ResolvedInterface SsdpDeviceProvider::resolveInterface(int ifaceIndex, const QHostAddress &sender)
{
    const quint64 generation = InterfaceCache::generation();
    // The memo is dropped whole when the interface cache moves to a new generation, since indexes
    // and addresses may have changed, or once it reaches MemoLimit entries.
    if (generation != m_resolvedGeneration || m_resolvedInterfaces.size() >= MemoLimit) {
        m_resolvedInterfaces.clear();
        m_resolvedGeneration = generation;
    }
    // Memoised for IPv4 senders, the only ones the sockets bind for.
    const bool memo = sender.protocol() == QAbstractSocket::IPv4Protocol;
    const quint64 key = (quint64(quint32(qMax(ifaceIndex, 0))) << 32) | sender.toIPv4Address();
    if (memo) {
        const auto known = m_resolvedInterfaces.constFind(key);
        if (known != m_resolvedInterfaces.constEnd())
            return *known;
    }
    // A positive index from the datagram names the interface directly; otherwise the sender's
    // address decides.
    const QNetworkInterface iface = ifaceIndex > 0 ? InterfaceCache::byIndex(ifaceIndex) : findInterfaceFor(sender);
    ResolvedInterface r;
    if (iface.isValid()) {
        r.valid = true;
        r.name = displayName(iface);
        r.index = iface.index();
        r.address = localAddressOn(iface, sender);
    }
    // Invalid results are memoised too, so a sender on no known interface is not looked up again
    // until the generation changes.
    if (memo)
        m_resolvedInterfaces.insert(key, r);
    return r;
}

SsdpDeviceProvider::SsdpDeviceProvider(QObject *parent)
    : SsdpDeviceProvider(Options(), parent)
{
}

SsdpDeviceProvider::SsdpDeviceProvider(const Options &options, QObject *parent)
    : QObject(parent)
    , m_staleAfterMs(options.staleAfterMs)
    , m_pendingMaxAgeMs(options.pendingMaxAgeMs)
{
    qRegisterMetaType<SsdpDeviceList>("QList<QPointer<SsdpDevice>>");

    // The finder keeps only datagrams whose SERVER header passes its filter; it searches only when
    // options.startSources is set.
    m_finder = new SSDPDeviceFinder(QStringLiteral("SERVER"), QStringLiteral("ORLIM SOFT"), this);
    m_finder->setPort(options.ssdpPort);
    connect(m_finder, &SSDPDeviceFinder::deviceFound, this, &SsdpDeviceProvider::onSsdpDeviceFound);
    if (options.startSources)
        m_finder->start(true, 1000, QStringLiteral("ssdp:digitalsecuritycamera"), 2);

    // Beacons come on their own port and group and go to handleBeacon.
    m_beaconScanner = new UdpBeaconScanner(this, options.beaconPort, QHostAddress(QStringLiteral("239.255.255.251")));
    connect(m_beaconScanner, &UdpBeaconScanner::beaconReceived, this, &SsdpDeviceProvider::handleBeacon);
    // A scanner joined nowhere yet still listens: only a failed bind is worth the warning.
    if (options.startSources && !m_beaconScanner->start() && !m_beaconScanner->isRunning())
        qCWarning(lcProvider) << "Impossible de binder le port beacon" << options.beaconPort;

    m_pendingPurgeTimer = new QTimer(this);
    connect(m_pendingPurgeTimer, &QTimer::timeout, this, &SsdpDeviceProvider::onPendingPurgeTimer);
    m_pendingPurgeTimer->start(options.purgeIntervalMs);
    m_expiryTimer = new QTimer(this);
    connect(m_expiryTimer, &QTimer::timeout, this, &SsdpDeviceProvider::onExpiryTimer);
    m_expiryTimer->start(options.expiryIntervalMs);
}

SsdpDeviceProvider::~SsdpDeviceProvider()
{
    // Records have no parent: they go with the provider that owns them.
    for (const QPointer<SsdpDevice> &d : std::as_const(m_availableBoard))
        delete d.data();
}

SsdpDeviceProvider *SsdpDeviceProvider::instance()
{
    // Created on the first call with default options and shared afterwards; it has no parent.
    static SsdpDeviceProvider *provider = new SsdpDeviceProvider();
    return provider;
}

void SsdpDeviceProvider::setAvailableBoard(const SsdpDeviceList &list)
{
    // An identical list changes nothing and emits nothing.
    if (list == m_availableBoard)
        return;
    // Records handed in from outside are watched so their key changes dirty the index;
    // UniqueConnection keeps an already watched record from gaining second connections.
    for (const QPointer<SsdpDevice> &d : list) {
        if (d)
            watchRecord(d);
    }
    publish(list);
}

void SsdpDeviceProvider::publish(const SsdpDeviceList &list)
{
    m_availableBoard = list;
    m_indexDirty = true;
    const QPointer<SsdpDevice> outer = m_changedRecord;
    // During the signal the changed record is null, which marks a whole-list change; the outer
    // value is restored so a publish nested inside announceRecord does not lose it.
    m_changedRecord = nullptr;
    Q_EMIT availableBoardChanged();
    m_changedRecord = outer;
}

void SsdpDeviceProvider::announceRecord(SsdpDevice *record)
{
    const QPointer<SsdpDevice> outer = m_changedRecord; // a receiver may change another record meanwhile
    m_changedRecord = record;
    Q_EMIT availableBoardChanged();
    m_changedRecord = outer;
}

void SsdpDeviceProvider::watchRecord(SsdpDevice *record)
{
    // Address, USN and destruction each change what the indexes hold, so each only marks them
    // dirty and the rebuild waits for the next lookup.
    connect(record, &SsdpDevice::srcAddressChanged, this, &SsdpDeviceProvider::onRecordKeyChanged, Qt::UniqueConnection);
    connect(record, &SsdpDevice::usnChanged, this, &SsdpDeviceProvider::onRecordKeyChanged, Qt::UniqueConnection);
    connect(record, &QObject::destroyed, this, &SsdpDeviceProvider::onRecordKeyChanged, Qt::UniqueConnection);
}

void SsdpDeviceProvider::onRecordKeyChanged()
{
    m_indexDirty = true;
}

void SsdpDeviceProvider::ensureIndex() const
{
    if (!m_indexDirty)
        return;
    m_byIpv4.clear();
    m_byOtherAddress.clear();
    m_byUsn.clear();
    m_listed.clear();
    // Cleared before the loop: indexRecord does nothing while the flag is set, so clearing it
    // afterwards would leave the indexes empty.
    m_indexDirty = false;
    // Null entries are skipped but keep their place in the position numbering.
    for (qsizetype i = 0; i < m_availableBoard.size(); ++i) {
        if (SsdpDevice *d = m_availableBoard.at(i))
            indexRecord(d, i);
    }
}

void SsdpDeviceProvider::indexRecord(SsdpDevice *d, qsizetype position) const
{
    // When promote appends to a list whose index is already dirty, nothing is added here and the
    // full rebuild picks the record up.
    if (m_indexDirty)
        return; // rebuilt whole on the next lookup
    m_listed.insert(d);
    // The first record in list order wins, as a walk through the list would find it.
    const QHostAddress &address = d->srcAddress();
    // IPv4 addresses are keyed by their 32-bit value, other addresses by the QHostAddress itself.
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        if (!m_byIpv4.contains(address.toIPv4Address()))
            m_byIpv4.insert(address.toIPv4Address(), {d, position});
    } else if (!m_byOtherAddress.contains(address)) {
        m_byOtherAddress.insert(address, {d, position});
    }
    const QString usn = normalizeUsn(d->usn());
    if (!usn.isEmpty() && !m_byUsn.contains(usn))
        m_byUsn.insert(usn, {d, position});
}

void SsdpDeviceProvider::setAutoDetectDevice(bool value)
{
    if (value == m_autoDetectDevice)
        return;
    // When off, unknown senders are dropped in upsertDevice; known records still merge.
    m_autoDetectDevice = value;
    Q_EMIT autoDetectDeviceChanged();
}

SsdpDeviceProvider::Indexed SsdpDeviceProvider::indexedAt(const QHostAddress &address) const
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return m_byIpv4.value(address.toIPv4Address());
    return m_byOtherAddress.value(address);
}

bool SsdpDeviceProvider::isDeviceConnected(SsdpDevice *device) const
{
    if (!device)
        return false;
    ensureIndex();
    // Connected means present in the current list and seenRecently on the record itself.
    return m_listed.contains(device) && device->seenRecently();
}

SsdpDevice *SsdpDeviceProvider::findByKey(const QString &usn, const QString &ip) const
{
    ensureIndex();
    Indexed best;
    // Starting past the last position lets any indexed record win the first comparison.
    best.position = m_availableBoard.size();
    if (!usn.isEmpty()) {
        const Indexed byUsn = m_byUsn.value(usn);
        if (byUsn.record)
            best = byUsn;
    }
    // An address hit replaces the USN hit only when it sits earlier in the list, so the result is
    // the first record a walk matching either key would meet. Example: USN match at 5 and address
    // match at 2 return the record at 2.
    if (!ip.isEmpty()) {
        const Indexed byIp = indexedAt(QHostAddress(ip));
        // Every record of one address has the same text: the first one decides.
        if (byIp.record && byIp.position < best.position && byIp.record->srcAddress().toString() == ip)
            best = byIp;
    }
    return best.record;
}

bool SsdpDeviceProvider::removeMatching(const QString &usn, const QString &ip)
{
    const QHostAddress ipAddress(ip);
    SsdpDeviceList kept;
    QList<SsdpDevice *> dropped;
    for (const QPointer<SsdpDevice> &d : std::as_const(m_availableBoard)) {
        // Null entries are left out of the new list, so their removal alone also publishes and
        // returns true.
        if (!d)
            continue;
        if (matchesKey(d, usn, ip, ipAddress))
            dropped.append(d);
        else
            kept.append(d);
    }
    if (kept.size() == m_availableBoard.size())
        return false;
    // Published before deletion: receivers still see live objects, and deleteLater frees them once
    // control returns to the event loop.
    publish(kept);
    for (SsdpDevice *d : dropped)
        d->deleteLater();
    return true;
}

bool SsdpDeviceProvider::isConnectedKey(const QString &usnOrEmpty, const QString &ipOrEmpty) const
{
    // Both keys are normalized as the indexes were built, so a raw USN or an address with
    // surrounding spaces still finds the record.
    const SsdpDevice *d = findByKey(normalizeUsn(usnOrEmpty), ipOrEmpty.trimmed());
    return d && d->seenRecently();
}

QDateTime SsdpDeviceProvider::lastSeenForKey(const QString &usnOrEmpty, const QString &ipOrEmpty) const
{
    const SsdpDevice *d = findByKey(normalizeUsn(usnOrEmpty), ipOrEmpty.trimmed());
    return d ? d->updateDateTime() : QDateTime();
}

void SsdpDeviceProvider::removeDeviceByKey(const QString &usnOrEmpty, const QString &ipOrEmpty, bool ignoreUntilRediscover)
{
    const QString usn = normalizeUsn(usnOrEmpty);
    const QString ip = ipOrEmpty.trimmed();
    removeMatching(usn, ip);
    // Ignored keys make later sightings remove any record again and never become pending, until
    // clearIgnored lifts them.
    if (ignoreUntilRediscover) {
        if (!usn.isEmpty())
            m_ignoredUsns.insert(usn);
        if (!ip.isEmpty())
            m_ignoredIps.insert(ip);
    }
    // A pending sighting at that address goes too, so earlier data cannot promote it.
    if (!ip.isEmpty())
        m_pending.remove(ip);
}

void SsdpDeviceProvider::clearIgnored(const QString &usnOrEmpty, const QString &ipOrEmpty)
{
    // Each key is removed on its own; empty keys are never inserted, so an empty argument removes
    // nothing.
    m_ignoredUsns.remove(normalizeUsn(usnOrEmpty));
    m_ignoredIps.remove(ipOrEmpty.trimmed());
}

void SsdpDeviceProvider::onSsdpDeviceFound(const QHostAddress &sender, const QMap<QString, QString> &headers, int ifaceIndex)
{
    SsdpMemo local;
    SsdpMemo *memo = &local;
    if (sender.protocol() == QAbstractSocket::IPv4Protocol) {
        // Cleared whole when MemoLimit senders are held and a new one arrives; a sender already
        // present keeps its entry.
        if (m_ssdpMemo.size() >= MemoLimit && !m_ssdpMemo.contains(sender.toIPv4Address()))
            m_ssdpMemo.clear();
        memo = &m_ssdpMemo[sender.toIPv4Address()];
    }
    // The finder hands the same map again for a repeated datagram: then this compares at once.
    if (memo->headers.isEmpty() || memo->headers != headers) {
        memo->headers = headers;
        memo->usn = normalizeUsn(headers.value(QStringLiteral("USN")));
        memo->location = headers.value(QStringLiteral("LOCATION"));
        memo->server = headers.value(QStringLiteral("SERVER"));
        // The serial changes only with the content, so identical headers from one sender keep
        // theirs and mergeInto can recognise the repeat. Non-IPv4 senders get 0 and always take
        // the full path.
        memo->serial = memo == &local ? 0 : ++m_lastSerial;
    }
    const SsdpMemo sighting = *memo; // handlers of the signals below may change the table
    // A byebye, found in NTS in any case, removes the record instead of updating it.
    if (headers.value(QStringLiteral("NTS")).contains(QLatin1String("ssdp:byebye"), Qt::CaseInsensitive)) {
        sayGoodbye(sender, sighting.usn);
        return;
    }
    SightingDerived derived;
    derived.serial = sighting.serial;
    upsertDevice("SSDP", sender, sighting.usn, sighting.location, sighting.server, QJsonObject(), ifaceIndex, &derived);
}

void SsdpDeviceProvider::sayGoodbye(const QHostAddress &sender, const QString &usn)
{
    const QString ip = sender.toString();
    m_pending.remove(ip);
    ensureIndex();
    // With a USN the record is found by it alone; without one, by the sender's address.
    SsdpDevice *found = usn.isEmpty() ? indexedAt(sender).record : m_byUsn.value(usn).record;
    if (!found)
        return;
    if (found->srcAddress() != sender) {
        // Only the address that speaks for the device may take it away.
        if (found->noteOtherHost(sender))
            qCWarning(lcProvider).noquote() << "[Provider] another host answers for" << found->usn() << "from" << ip
                                            << "(byebye) while" << found->srcAddress().toString() << "speaks; ignored";
        return;
    }
    qCInfo(lcProvider).noquote() << "[Provider]" << found->usn() << "at" << ip << "says byebye";
    QPointer<SsdpDevice> record(found);
    // Times are cleared and the record marked disconnected before it leaves the list, so receivers
    // see it as gone.
    record->setUpdateDateTime(QDateTime());
    record->setAddressSeenDateTime(QDateTime());
    record->setConnected(false);
    if (!record)
        return; // deleted by a receiver of connectedChanged; the list lets go of it by itself
    SsdpDeviceList kept;
    kept.reserve(m_availableBoard.size());
    for (const QPointer<SsdpDevice> &d : std::as_const(m_availableBoard)) {
        if (d && d != record)
            kept.append(d);
    }
    publish(kept);
    // Deleted only after publish, so receivers of the list signal still hold a live pointer.
    record->deleteLater();
}

void SsdpDeviceProvider::handleBeacon(const QHostAddress &sender, const QJsonObject &json, int ifaceIndex)
{
    BeaconMemo local;
    BeaconMemo *memo = &local;
    if (sender.protocol() == QAbstractSocket::IPv4Protocol) {
        if (m_beaconMemo.size() >= MemoLimit && !m_beaconMemo.contains(sender.toIPv4Address()))
            m_beaconMemo.clear();
        memo = &m_beaconMemo[sender.toIPv4Address()];
    }
    // Equal objects compare in no time when the scanner hands the same one again.
    if (memo->raw.isEmpty() || memo->raw != json) {
        memo->raw = json;
        memo->normalized = normalizeBeacon(json);
        memo->usn = normalizeUsn(memo->normalized.value(QLatin1String("usn")).toString());
        // Derived once per distinct beacon: a fresh serial (0 when not memoised), the beacon flag,
        // the server and the trimmed id, which mergeInto reads instead of the JSON.
        memo->derived = {memo == &local ? 0 : ++m_lastSerial, true, serverFromJson(memo->normalized),
                         memo->normalized.value(QLatin1String("id")).toString().trimmed()};
    }
    // Copies: handlers of the signals emitted below may come back here and change the table.
    const BeaconMemo beacon = *memo;
    upsertDevice("BEACON", sender, beacon.usn, QString(), QString(), beacon.normalized, ifaceIndex, &beacon.derived);
}

void SsdpDeviceProvider::upsertDevice(const char *source, const QHostAddress &sender, const QString &usnIn,
                                      const QString &location, const QString &server, const QJsonObject &json,
                                      int ifaceIndex, const SightingDerived *derived)
{
    const QString &usn = usnIn; // the handlers pass it normalised
    qCDebug(lcProvider) << "[Provider]" << source << sender << usn;

    // An ignored USN or sender address drops the sighting and removes any record or pending entry
    // it would feed.
    if ((!usn.isEmpty() && m_ignoredUsns.contains(usn)) || (!m_ignoredIps.isEmpty() && m_ignoredIps.contains(sender.toString()))) {
        const QString ip = sender.toString();
        removeMatching(usn, ip);
        m_pending.remove(ip);
        return;
    }

    // The key first: a device that moved is found under its key, and a new device given an
    // old device's address is not taken for it. The address alone finds the record only when
    // the sighting or the record has no key.
    ensureIndex();
    SsdpDevice *found = usn.isEmpty() ? nullptr : m_byUsn.value(usn).record;
    if (!found) {
        SsdpDevice *atAddress = indexedAt(sender).record;
        if (atAddress && (usn.isEmpty() || normalizeUsn(atAddress->usn()).isEmpty()))
            found = atAddress;
    }
    if (found) {
        mergeInto(found, sender, usn, location, server, json, ifaceIndex, derived);
        return;
    }

    if (!m_autoDetectDevice)
        return;

    const QString ip = sender.toString();
    // Each sighting adds what it brings; an empty USN, location or server leaves the earlier
    // value.
    PendingSighting &entry = m_pending[ip];
    entry.srcAddress = sender;
    entry.lastSeen = QDateTime::currentDateTimeUtc();
    if (!usn.isEmpty())
        entry.usn = usn;
    if (!location.isEmpty())
        entry.location = location;
    if (!server.isEmpty())
        entry.server = server;
    mergeKeysBounded(entry.json, json);
    const bool hasInterface = !entry.interfaceName.isEmpty() && entry.interfaceIndex >= 1 && !entry.interfaceAddress.isNull();
    // Resolved again unless the sighting has no index and an interface is already known, so such a
    // sighting cannot replace a resolved interface.
    if (!(ifaceIndex < 1 && hasInterface)) {
        const ResolvedInterface r = resolveInterface(ifaceIndex, sender);
        if (r.valid) {
            entry.interfaceName = r.name;
            entry.interfaceIndex = r.index;
            entry.interfaceAddress = r.address;
        }
    }
    // Promotion needs a USN and a usable location off the beacon port; until then the entry waits,
    // and the purge timer drops it after m_pendingMaxAgeMs without news.
    if (normalizeUsn(entry.usn).isEmpty())
        return;
    const QString loc = computeLocation(QString(), entry.location, entry.json, entry.srcAddress, BeaconPort);
    if (loc.isEmpty() || isUnusableLocation(loc) || locationPort(loc) == BeaconPort)
        return;
    // Copied before removal: entry refers into m_pending and would dangle after remove.
    const PendingSighting complete = entry;
    m_pending.remove(ip);
    promote(complete);
}

void SsdpDeviceProvider::mergeInto(SsdpDevice *d, const QHostAddress &sender, const QString &usn,
                                   const QString &location, const QString &server, const QJsonObject &json,
                                   int ifaceIndex, const SightingDerived *derived)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const quint64 serial = derived ? derived->serial : 0;
    const quint32 ipv4 = sender.protocol() == QAbstractSocket::IPv4Protocol ? sender.toIPv4Address() : 0;
    const quint64 interfaces = InterfaceCache::generation();
    // Fast path for a repeat: same content serial, IPv4 sender and interface index with an
    // unchanged record revision and interface generation mean the merge would change nothing, so
    // only the times move and no signal is sent.
    if (serial != 0 && ipv4 != 0) {
        const auto last = m_fingerprints.constFind(d);
        if (last != m_fingerprints.constEnd()) {
            for (const Fingerprint &f : last->slot) {
                if (f.serial == serial && f.sender == ipv4 && f.ifaceIndex == ifaceIndex
                    && f.revision == d->revision() && f.interfaces == interfaces) {
                    d->setAddressSeenDateTime(now);
                    d->setUpdateDateTime(now);
                    return;
                }
            }
        }
    }

    bool changed = false;
    // A record's description belongs to its address. While that address speaks, the same key
    // heard from another host (an impostor, or a second board given the same key) changes
    // nothing: it is counted and logged, and the record keeps its address, description and
    // liveness. Once the address has been silent for the connection window the device moves.
    if (d->srcAddress() != sender && d->addressAlive(now)) {
        if (d->noteOtherHost(sender))
            qCWarning(lcProvider).noquote() << "[Provider] another host answers for" << d->usn() << "from"
                                            << sender.toString() << "while" << d->srcAddress().toString()
                                            << "speaks; ignored";
        return;
    }
    // A settled location is what computeLocation would return anyway, and is never replaced.
    const bool settled = d->locationSettled();
    const QString loc = !settled ? computeLocation(d->location(), location, json, sender, BeaconPort)
                                               : QString();
    QString srv = server.trimmed();
    const bool fromBeacon = derived && derived->beacon;
    // Without a SERVER header the server comes from the beacon's derived value or, for other
    // sources, from the JSON.
    if (srv.isEmpty())
        srv = fromBeacon ? derived->server : serverFromJson(json);
    const QString id = fromBeacon ? derived->id : json.value(QLatin1String("id")).toString().trimmed();

    if (d->srcAddress() != sender) {
        d->setSrcAddress(sender);
        changed = true;
    }
    d->setAddressSeenDateTime(now);
    if (!usn.isEmpty() && d->usn().isEmpty()) {
        d->setUsn(usn);
        changed = true;
    }
    if (!loc.isEmpty() && !settled && loc != d->location()) {
        d->setLocation(loc);
        changed = true;
    }
    if (!srv.isEmpty() && srv != d->server()) {
        d->setServer(srv);
        changed = true;
    }
    if (!id.isEmpty() && d->name() != id) {
        const QString current = d->name().trimmed();
        // The id replaces a name only while it is empty or still the address text promote gave it,
        // so a name set otherwise stays.
        if (current.isEmpty() || current == d->srcAddress().toString()) {
            d->setName(id);
            changed = true;
        }
    }
    if (!json.isEmpty()) {
        const auto memo = m_mergeMemo.constFind(d);
        // The same JSON merged into the same deviceProp as last time is skipped; the memo is keyed
        // by the record pointer.
        const bool absorbed = memo != m_mergeMemo.constEnd() && memo->first == json && memo->second == d->deviceProp();
        if (!absorbed) {
            const QJsonObject merged = mergeDeviceProp(d->deviceProp(), json);
            if (merged != d->deviceProp()) {
                d->setDeviceProp(merged);
                d->applyDeviceProp(merged);
                changed = true;
            }
            if (m_mergeMemo.size() >= MemoLimit)
                m_mergeMemo.clear();
            m_mergeMemo.insert(d, {json, d->deviceProp()});
        }
    }
    // Interface fields only take valid values; an unresolved interface keeps the old ones.
    const ResolvedInterface r = resolveInterface(ifaceIndex, sender);
    if (r.valid) {
        if (!r.name.isEmpty() && r.name != d->interfaceName()) {
            d->setInterfaceName(r.name);
            changed = true;
        }
        if (r.index >= 1 && r.index != d->interfaceIndex()) {
            d->setInterfaceIndex(r.index);
            changed = true;
        }
        if (!r.address.isNull() && r.address != d->interfaceAddress()) {
            d->setInterfaceAddress(r.address);
            changed = true;
        }
    }
    // The update time moves on every accepted sighting, changed or not; onExpiryTimer reads it.
    d->setUpdateDateTime(now);
    if (serial != 0 && ipv4 != 0) {
        if (m_fingerprints.size() >= MemoLimit && !m_fingerprints.contains(d))
            m_fingerprints.clear();
        // Taken before the signal: a receiver changing the record makes the next sighting a full one.
        Fingerprints &f = m_fingerprints[d];
        f.slot[f.next] = {serial, ipv4, ifaceIndex, d->revision(), interfaces};
        // Three fingerprints per record cycle through slots 0, 1 and 2, so a device alternating
        // among up to three distinct datagrams still takes the fast path. Example: next 2 writes
        // slot 2 and wraps to 0.
        f.next = quint8((f.next + 1) % 3);
    }
    if (changed)
        announceRecord(d);
}

void SsdpDeviceProvider::promote(const PendingSighting &entry)
{
    QString ifName = entry.interfaceName;
    int ifIndex = entry.interfaceIndex;
    QHostAddress ifAddress = entry.interfaceAddress;
    // Only when the pending entry holds no interface at all is it looked up from the address
    // alone.
    if (ifName.isEmpty() && ifIndex < 1 && ifAddress.isNull()) {
        const ResolvedInterface r = resolveInterface(0, entry.srcAddress);
        if (r.valid) {
            ifName = r.name;
            ifIndex = r.index;
            ifAddress = r.address;
        }
    }
    const QString usn = normalizeUsn(entry.usn);
    const QString location = computeLocation(QString(), entry.location, entry.json, entry.srcAddress, BeaconPort);
    QString server = entry.server.trimmed();
    if (server.isEmpty())
        server = serverFromJson(entry.json);
    QString name = entry.json.value(QLatin1String("id")).toString().trimmed();
    if (name.isEmpty())
        name = entry.srcAddress.toString();

    // The record has no parent; the provider deletes it, at destruction or with deleteLater when
    // it leaves the list.
    auto *d = new SsdpDevice(entry.srcAddress, location, server, usn, QDateTime::currentDateTimeUtc(), QString(),
                             QString(), name, entry.json, ifName, ifIndex, ifAddress, false, nullptr);
    // Known before the record is published: the model decides selections on it.
    d->refreshHostSameSubnet();
    if (!entry.json.isEmpty()) {
        QJsonObject copy = entry.json;
        // A video array is passed through fixVideoAddresses before it becomes the device
        // properties.
        const QJsonValue video = copy.value(QLatin1String("video"));
        if (video.isArray())
            copy.insert(QStringLiteral("video"), fixVideoAddresses(video.toArray()));
        if (copy != d->deviceProp()) {
            d->setDeviceProp(copy);
            d->applyDeviceProp(copy);
        }
    }
    watchRecord(d);
    m_availableBoard.append(QPointer<SsdpDevice>(d));
    indexRecord(d, m_availableBoard.size() - 1); // a fleet coming up must not rebuild it per device
    announceRecord(d);
    qCInfo(lcProvider).noquote() << "\n=== Device promu (COMPLET) ===" << "\nIP:" << entry.srcAddress.toString()
                                 << "USN:" << usn << "LOCATION:" << location << "SERVER:" << server << "NAME:" << name;
}

void SsdpDeviceProvider::onExpiryTimer()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A null pointer or a record never updated counts as stale too.
    const auto stale = [&](const QPointer<SsdpDevice> &d) {
        return !d || !d->updateDateTime().isValid() || d->updateDateTime().msecsTo(now) > m_staleAfterMs;
    };
    // Mostly nothing expires: look before building a new list.
    if (std::none_of(m_availableBoard.cbegin(), m_availableBoard.cend(), stale))
        return;
    SsdpDeviceList kept;
    QList<SsdpDevice *> dropped;
    for (const QPointer<SsdpDevice> &d : std::as_const(m_availableBoard)) {
        if (!d)
            continue;
        const QDateTime t = d->updateDateTime();
        // Staleness is measured from the last update: with a limit of 500 ms, a record updated
        // 1000 ms ago goes.
        if (!t.isValid() || t.msecsTo(now) > m_staleAfterMs)
            dropped.append(d);
        else
            kept.append(d);
    }
    if (kept.size() == m_availableBoard.size())
        return;
    publish(kept);
    for (SsdpDevice *d : dropped)
        d->deleteLater();
}

void SsdpDeviceProvider::onPendingPurgeTimer()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        // An entry without a valid time is kept; upsertDevice sets it on every sighting.
        if (it->lastSeen.isValid() && it->lastSeen.msecsTo(now) > m_pendingMaxAgeMs)
            it = m_pending.erase(it);
        else
            ++it;
    }
}
