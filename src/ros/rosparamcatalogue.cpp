/*
 * Scans every node's parameters through a private bridge client and queues edits to write them
 * back, one set request per node. A scan starts with refresh() when the client connects. It lists
 * the nodes, then each node's parameter names, values and descriptors; each answer enqueues the
 * next call, and pump() sends queued calls through a window of m_maxInFlight. A generation
 * counter, bumped by abandonScan(), tags every callback so answers of an abandoned scan are
 * ignored, and armTimeout gives each call up after callTimeout(). Queued writes live in m_pending
 * across scans: dropVanishedPending removes them when a finished scan no longer finds the
 * parameter, and savePending sends the rest.
 */
#include "rosparamcatalogue.h"

#include "rosbridgeclient.h"
#include "roslogging.h"
#include "rosparamvalue.h"

#include <QJsonArray>
#include <QTimer>

RosParamCatalogue::RosParamCatalogue(QObject *parent)
    : QObject(parent)
{
    // Registering the named type lets ParamInfo travel through queued signal connections and
    // QVariant.
    qRegisterMetaType<RosParamCatalogue::ParamInfo>("RosParamCatalogue::ParamInfo");
}

RosParamCatalogue::~RosParamCatalogue()
{
    // m_client is a QPointer, so this deletes the current client only if it still exists; a null
    // pointer is a no-op.
    delete m_client;
}

void RosParamCatalogue::setFilterConfigFile(const QString &path)
{
    if (path == m_filterConfigFile)
        return;
    m_filterConfigFile = path;
    emit filterConfigFileChanged();
    // Virtual hook run after the signal; it does nothing here because the client built in
    // rebuildClient() already follows filterConfigFileChanged.
    filterConfigFileUpdated();
}

void RosParamCatalogue::setRosUrl(const QUrl &url)
{
    if (url == m_rosUrl)
        return;
    m_rosUrl = url;
    emit rosUrlChanged();
    // Any URL change abandons the scan and replaces the client with a new one.
    rebuildClient();
}

void RosParamCatalogue::filterConfigFileUpdated()
{
    // The client follows through the forwarder set up in rebuildClient().
}

void RosParamCatalogue::rebuildClient()
{
    // Callbacks of the old scan belong to the client about to be deleted; bumping the generation
    // first makes any answer that still arrives be ignored.
    abandonScan();
    delete m_client;
    auto *client = new RosBridgeClient(this);
    m_client = client;
    client->setFilterConfigFile(m_filterConfigFile);
    // The lambda reads m_filterConfigFile when the signal fires, so later filter changes reach
    // this client; with the client as context object, the connection goes away with it.
    connect(this, &RosParamCatalogue::filterConfigFileChanged, client,
            [this, client] { client->setFilterConfigFile(m_filterConfigFile); });
    // A new URL always means a new client, which takes the URL here.
    client->setRosUrl(m_rosUrl);
    // Each (re)connection starts a fresh scan; a lost connection abandons the running one but
    // leaves what was already catalogued.
    connect(client, &RosBridgeClient::connected, this, &RosParamCatalogue::refresh, Qt::UniqueConnection);
    connect(client, &RosBridgeClient::closed, this, &RosParamCatalogue::abandonScan);
}

QStringList RosParamCatalogue::parametersOfNode(const QString &node) const
{
    // m_byNode maps a node to full names, so node "/cam" gives entries like "/cam/gain", sorted
    // for a stable order.
    QStringList names = m_byNode.values(node);
    names.sort();
    return names;
}

QStringList RosParamCatalogue::parametersOfType(const QString &type) const
{
    QStringList names = m_byType.values(type);
    names.sort();
    return names;
}

void RosParamCatalogue::abandonScan()
{
    // The new generation invalidates every callback and timer of the scan; unsent calls are
    // discarded and the window count reset.
    ++m_generation;
    m_scanning = false;
    m_outstandingLists = 0;
    m_calls.clear();
    m_inFlight = 0;
}

void RosParamCatalogue::enqueue(std::function<void()> call)
{
    m_calls.append(std::move(call));
}

// Sending never answers synchronously, so nothing here can restart the scan under us.
void RosParamCatalogue::pump()
{
    // m_client is rechecked because the QPointer becomes null if the client is deleted; the calls
    // then stay queued.
    while (m_inFlight < m_maxInFlight && !m_calls.isEmpty() && m_client) {
        // Calls are taken from the front so they go out in queue order; the slot is counted before
        // the call so its answer has a slot to release.
        const std::function<void()> call = m_calls.takeFirst();
        ++m_inFlight;
        call();
    }
}

void RosParamCatalogue::answered()
{
    // Clamped so the count never goes below zero.
    m_inFlight = qMax(0, m_inFlight - 1);
}

void RosParamCatalogue::armTimeout(const std::shared_ptr<bool> &done, const QString &id, quint64 generation,
                                   const QString &node, std::function<void()> onTimeout)
{
    // With a zero timeout no timer is armed and the call waits for its answer indefinitely.
    if (m_callTimeoutMs <= 0)
        return;
    // Held as a QPointer so a client replaced or deleted in the meantime is not touched.
    QPointer<RosBridgeClient> client = m_client;
    QTimer::singleShot(m_callTimeoutMs, this, [this, done, id, generation, node, client, onTimeout] {
        // done is shared with the answer callback; whichever runs first sets it, so a call is
        // either answered or timed out, not both.
        if (*done)
            return;
        *done = true;
        // The call is cancelled at the client even for an abandoned scan.
        if (client)
            client->cancelCall(id);
        if (generation != m_generation)
            return;
        qCDebug(lcRosParams).noquote() << "[RosParamCatalogue] node" << node << "did not answer within"
                                         << m_callTimeoutMs << "ms";
        // The node-less listNodes call is not reported; a node goes into m_unanswered once per
        // scan however many of its calls time out.
        if (!node.isEmpty() && !m_unanswered.contains(node)) {
            m_unanswered.append(node);
            // A slot of nodeUnanswered may delete the catalogue or start another scan; either way
            // onTimeout is skipped.
            QPointer<RosParamCatalogue> self(this);
            emit nodeUnanswered(node);
            if (!self || generation != m_generation)
                return;
        }
        // onTimeout feeds a failed answer into the normal path, e.g. fetchNode(..., false), so
        // counts and window slots are released as for any failure.
        onTimeout();
    });
}

void RosParamCatalogue::refresh()
{
    // A scan needs a live connection; otherwise nothing happens and the next connected() starts
    // it.
    if (!m_client || !m_client->isConnected())
        return;
    abandonScan();
    // Queued writes stay: a reconnect or a rescan must not lose the operator's edits. They are
    // matched again by full name once the scan is complete.
    for (auto it = m_params.cbegin(); it != m_params.cend(); ++it)
        m_previousNames.insert(it.key());
    // Collects nodes of this scan whose calls fail; dropVanishedPending keeps their queued writes.
    m_unansweredNodes.clear();
    // The catalogue empties before the scan, so lookups during it see only what has been found so
    // far; knowsParameter() still accepts the previous names.
    m_params.clear();
    m_byNode.clear();
    m_byType.clear();
    m_outstandingFetches = 0;
    // m_scanning lets listingDone() finish the scan only once.
    m_scanning = true;
    m_unanswered.clear();
    const quint64 generation = m_generation;
    QPointer<RosParamCatalogue> self(this);
    auto done = std::make_shared<bool>(false);
    // The node list goes to the client directly, outside the window, since nothing else of the
    // scan is queued yet.
    const QString id = m_client->listNodes([self, generation, done](const QStringList &nodes, bool ok) {
        // std::exchange sets done and returns its old value, so only the first of answer and
        // timeout goes on.
        if (std::exchange(*done, true))
            return;
        if (self)
            self->onNodeList(generation, nodes, ok);
    });
    // A timed-out node list ends the scan as a failed one.
    armTimeout(done, id, generation, QString(), [this, generation] { onNodeList(generation, {}, false); });
}

// Calls of a scan go through one window, oldest first: the node lists, then each node's values
// and descriptors as the answers before them arrive. Each answer frees its place before it is
// read, so the next calls travel while it is being stored.
void RosParamCatalogue::onNodeList(quint64 generation, const QStringList &nodes, bool ok)
{
    if (generation != m_generation)
        return;
    // Without a node list there is nothing to scan: the catalogue stays empty and
    // scanFinished(false) is emitted.
    if (!ok) {
        m_scanning = false;
        emit scanFinished(false);
        return;
    }
    QPointer<RosParamCatalogue> self(this);
    // Node listings still to come; listingDone waits until this and m_outstandingFetches both
    // reach zero.
    m_outstandingLists = int(nodes.size());
    for (const QString &node : nodes) {
        // Each node's listing is queued as a closure, so its client call and timer start only when
        // pump() gives it a slot.
        enqueue([this, self, generation, node] {
            auto done = std::make_shared<bool>(false);
            const QString id = m_client->listNodeParameters(node, [self, generation, node, done](const QStringList &names, bool ok) {
                if (std::exchange(*done, true))
                    return;
                if (self)
                    self->fetchNode(generation, node, names, ok);
            });
            armTimeout(done, id, generation, node, [this, generation, node] { fetchNode(generation, node, {}, false); });
        });
    }
    pump();
    // Needed for an empty node list: with no outstanding lists or fetches the scan finishes here
    // with scanFinished(true).
    listingDone(generation);
}

void RosParamCatalogue::fetchNode(quint64 generation, const QString &node, const QStringList &listed, bool ok)
{
    if (generation != m_generation)
        return;
    // The slot is freed and the next calls sent before this answer is processed, so the bridge
    // stays busy meanwhile.
    answered();
    pump();
    // This node's listing no longer holds the scan open, whether it succeeded or failed.
    --m_outstandingLists;
    if (!ok)
        m_unansweredNodes.insert(node);
    if (ok) {
        QStringList names;
        for (const QString &name : listed) {
            // Names hidden by the client's filter are never fetched, so they stay out of the
            // catalogue and their queued writes are dropped at scan end.
            if (!m_client->isParamFiltered(node, name))
                names.append(name);
        }
        if (!names.isEmpty()) {
            // Counted before queueing, so the scan cannot finish between this listing and its
            // fetch.
            ++m_outstandingFetches;
            QPointer<RosParamCatalogue> self(this);
            enqueue([this, self, generation, node, names] {
                auto done = std::make_shared<bool>(false);
                const QString id = m_client->getNodeParameters(
                    node, names, [self, generation, node, names, done](const QJsonArray &values, bool ok) {
                        if (std::exchange(*done, true))
                            return;
                        if (self)
                            self->onValues(generation, node, names, values, ok);
                    });
                armTimeout(done, id, generation, node,
                           [this, generation, node, names] { onValues(generation, node, names, {}, false); });
            });
            pump();
        }
    }
    // May finish the scan when this was the last listing and no fetch remains, as for a node with
    // no visible parameters.
    listingDone(generation);
}

void RosParamCatalogue::onValues(quint64 generation, const QString &node, const QStringList &names,
                                 const QJsonArray &values, bool ok)
{
    if (generation != m_generation)
        return;
    answered();
    if (!ok) {
        // A failed value fetch ends this node's fetch without a descriptor call; fetchDone()
        // releases its count.
        m_unansweredNodes.insert(node);
        pump();
        fetchDone();
        return;
    }
    QPointer<RosParamCatalogue> self(this);
    // The values ride along to the descriptor call, which supplies their types; the fetch stays
    // counted until onDescriptors finishes.
    enqueue([this, self, generation, node, names, values] {
        auto done = std::make_shared<bool>(false);
        const QString id = m_client->describeNodeParameters(
            node, names, [self, generation, node, names, values, done](const QJsonArray &descriptors, bool ok) {
                if (std::exchange(*done, true))
                    return;
                if (self)
                    self->onDescriptors(generation, node, names, values, descriptors, ok);
            });
        armTimeout(done, id, generation, node,
                   [this, generation, node, names, values] { onDescriptors(generation, node, names, values, {}, false); });
    });
    pump();
}

void RosParamCatalogue::onDescriptors(quint64 generation, const QString &node, const QStringList &names,
                                      const QJsonArray &values, const QJsonArray &descriptors, bool ok)
{
    if (generation != m_generation)
        return;
    answered();
    pump();
    if (!ok)
        m_unansweredNodes.insert(node);
    if (ok) {
        QPointer<RosParamCatalogue> self(this);
        // names, values and descriptors are matched by position: element i of each array belongs
        // to names[i].
        for (qsizetype i = 0; i < names.size(); ++i) {
            ParamInfo info;
            info.node = node;
            info.name = names.at(i);
            // The type comes from the descriptor, the value from the value object; e.g. descriptor
            // type 3 gives "double".
            info.type = RosParamValue::typeName(descriptors.at(i).toObject().value(QLatin1String("type")).toInt());
            info.value = RosParamValue::toVariant(values.at(i).toObject());
            // Node "/cam" and name "gain" give "/cam/gain", the key of m_params and of both
            // indexes.
            const QString fullName = node + QLatin1Char('/') + info.name;
            const auto existing = m_params.find(fullName);
            // A parameter seen twice replaces its entry, and its old index entries go first so
            // each index holds it only once.
            if (existing != m_params.end()) {
                m_byNode.remove(existing->node, fullName);
                m_byType.remove(existing->type, fullName);
                *existing = info;
            } else {
                m_params.insert(fullName, info);
            }
            m_byNode.insert(node, fullName);
            m_byType.insert(info.type, fullName);
            emit parameterDiscovered(fullName, info);
            // A listener may have restarted the scan or deleted us.
            if (!self || generation != m_generation)
                return;
        }
    }
    // One fetch of the scan is done, whether its descriptors came back or not.
    fetchDone();
}

void RosParamCatalogue::fetchDone()
{
    // Saved before the signal, since a catalogueReady slot may start a new scan and change
    // m_generation.
    const quint64 generation = m_generation;
    --m_outstandingFetches;
    // Emitted whenever no fetch remains, which can happen more than once per scan while listings
    // are still arriving; scanFinished marks the end.
    if (m_outstandingFetches <= 0) {
        QPointer<RosParamCatalogue> self(this);
        emit catalogueReady();
        if (!self)
            return;
    }
    // listingDone compares the saved generation, so a scan restarted by a slot is not finished
    // here.
    listingDone(generation);
}

void RosParamCatalogue::listingDone(quint64 generation)
{
    // Finishes only the current scan, only once, and only when none of its listings or fetches is
    // outstanding.
    if (generation != m_generation || !m_scanning || m_outstandingLists > 0 || m_outstandingFetches > 0)
        return;
    m_scanning = false;
    QPointer<RosParamCatalogue> self(this);
    // Queued writes are reconciled before scanFinished, so listeners see the final pending set.
    dropVanishedPending();
    if (self)
        emit scanFinished(true);
}

void RosParamCatalogue::dropVanishedPending()
{
    // The scan is complete, so the previous catalogue's names are no longer needed by
    // knowsParameter().
    m_previousNames.clear();
    QStringList dropped;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const QString &full = it.key();
        const qsizetype slash = full.lastIndexOf(QLatin1Char('/'));
        // Same split as RosParamValue::splitFullName: "/cam/gain" gives node "/cam", and "/gain",
        // whose slash is at 0, gives node "/".
        const QString node = slash > 0 ? full.left(slash) : QStringLiteral("/");
        // A node that did not answer this time may still have it: its writes wait.
        if (m_params.contains(full) || m_unansweredNodes.contains(node)) {
            ++it;
            continue;
        }
        dropped << full;
        it = m_pending.erase(it);
    }
    // m_dirty follows what is left, so dropping every write clears it.
    m_dirty = !m_pending.isEmpty();
    if (dropped.isEmpty())
        return;
    dropped.sort();
    qCInfo(lcRosParams).noquote() << "queued writes dropped, the parameters are gone:" << dropped.join(QLatin1String(", "));
    emit pendingDropped(dropped);
}

QStringList RosParamCatalogue::pendingNames() const
{
    QStringList names = m_pending.keys();
    names.sort();
    return names;
}

bool RosParamCatalogue::knowsParameter(const QString &fullName) const
{
    // During a scan m_params is still filling, so names from before it count too and edits of rows
    // still shown are accepted.
    return m_params.contains(fullName) || m_previousNames.contains(fullName);
}

void RosParamCatalogue::clearPending()
{
    m_pending.clear();
    m_dirty = false;
}

void RosParamCatalogue::queueParameter(const QString &fullName, const QVariant &newValue)
{
    // Writes to names neither catalogued nor in the previous catalogue are ignored without a
    // signal.
    if (!knowsParameter(fullName))
        return;
    // A second edit of the same parameter replaces the first; the stored object's type follows the
    // variant, e.g. a QString gives type 4 with string_value.
    m_pending.insert(fullName, RosParamValue::toValueObject(newValue));
    m_dirty = true;
    emit parameterQueued(fullName, newValue);
}

void RosParamCatalogue::savePending()
{
    if (!m_client || m_pending.isEmpty())
        return;
    // One group per node, so each node gets a single set request for all its queued parameters.
    const QList<RosParamValue::WriteGroup> groups = RosParamValue::groupByNode(m_pending);
    // Cleared at once: the device's answers come as parameterSaved/parameterRefused, and the
    // caller refreshes to see the values the device keeps.
    m_pending.clear();
    m_dirty = false;
    QPointer<RosParamCatalogue> self(this);
    for (const RosParamValue::WriteGroup &group : groups) {
        // Full names are kept in request order so each result can be matched to its parameter by
        // position.
        const QStringList fullNames = group.fullNames;
        auto done = std::make_shared<bool>(false);
        // Set requests go to the client directly, not through the scan window, and are not tied to
        // a scan generation.
        const QString id = m_client->setNodeParameters(group.node, group.parameters,
                                                       [self, fullNames, done](const QJsonArray &results, bool ok) {
                                                           if (std::exchange(*done, true))
                                                               return;
                                                           if (self)
                                                               self->onSetResults(fullNames, results, ok);
                                                       });
        // Without a timeout the request waits for its answer indefinitely.
        if (m_callTimeoutMs <= 0)
            continue;
        QPointer<RosBridgeClient> client = m_client;
        // On timeout every parameter of the group is refused, unless the answer came first.
        QTimer::singleShot(m_callTimeoutMs, this, [this, done, id, client, fullNames] {
            if (std::exchange(*done, true))
                return;
            if (client)
                client->cancelCall(id);
            QPointer<RosParamCatalogue> self(this);
            for (const QString &name : fullNames) {
                emit parameterRefused(name, QStringLiteral("node did not answer"));
                // A slot may delete the catalogue; the loop stops then.
                if (!self)
                    return;
            }
        });
    }
}

void RosParamCatalogue::onSetResults(const QStringList &fullNames, const QJsonArray &results, bool ok)
{
    if (!ok)
        qCWarning(lcRosParams) << "setNodeParameters failed";
    QPointer<RosParamCatalogue> self(this);
    // The loop also ends if a slot deletes the catalogue; a failed call refuses every parameter of
    // the group.
    for (qsizetype i = 0; i < fullNames.size() && self; ++i) {
        if (!ok) {
            emit parameterRefused(fullNames.at(i), QStringLiteral("setNodeParameters failed"));
            continue;
        }
        // A result array shorter than the request refuses the rest, e.g. 3 names and 2 results
        // refuse the third.
        if (i >= results.size()) {
            emit parameterRefused(fullNames.at(i), QStringLiteral("no result from the device"));
            continue;
        }
        const QJsonObject result = results.at(i).toObject();
        if (result.value(QLatin1String("successful")).toBool()) {
            emit parameterSaved(fullNames.at(i));
        } else {
            // The device's reason is passed on when it gives one.
            QString reason = result.value(QLatin1String("reason")).toString();
            if (reason.isEmpty())
                reason = QStringLiteral("refused by the device");
            emit parameterRefused(fullNames.at(i), reason);
        }
    }
}
