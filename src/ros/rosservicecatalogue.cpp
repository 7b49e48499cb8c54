/*
 * Catalogues a device's ROS services through rosapi calls on its own bridge client, and runs
 * service calls that return futures. refresh() lists the services, keeps those passing the include
 * and exclude lists, and queues them. pump() sends up to MaxInFlight introspections at a time,
 * each a chain of three scanCall() steps (type, request details, response details) whose result is
 * stored from the event loop. A generation counter, bumped by stopScan(), makes answers of an
 * abandoned scan be ignored, and m_scanScope owns the scan's timeout timers. The lists come from a
 * watched JSON file or setFilterPatterns(); a change stops the scan and rescans when connected.
 */
#include "rosservicecatalogue.h"

#include "rosbridgeclient.h"
#include "roslogging.h"
#include "rosservicerules.h"

#include <QFile>
#include <QFileInfo>
#include <QPromise>

#include <algorithm>
#include <memory>

namespace {
// One call's promise. Whoever finishes first wins; a call abandoned without an answer (its
// catalogue or client gone) still finishes, so no waiter is left with an empty future.
struct CallState
{
    QPromise<QVariant> promise;
    QString id;
    bool done = false;

    // Started at once, so the future counts as running until finish().
    CallState() { promise.start(); }
    // The state is shared by the answer callback and the timer; when the last owner drops it
    // without an answer, the waiter gets a failure reply.
    ~CallState() { finish(RosServiceRules::reply(false, {}, QStringLiteral("service call failed"))); }
    void finish(const QVariantMap &reply)
    {
        // The first finish wins; later ones, the destructor's included, do nothing.
        if (done)
            return;
        done = true;
        promise.addResult(QVariant(reply));
        promise.finish();
    }
};
} // namespace

RosServiceCatalogue::RosServiceCatalogue(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<RosServiceCatalogue::ServiceInfo>("RosServiceCatalogue::ServiceInfo");
    // A zero-interval single-shot timer runs pump() from the event loop, outside the callback that
    // asked for it.
    m_pumpTimer.setSingleShot(true);
    m_pumpTimer.setInterval(0);
    connect(&m_pumpTimer, &QTimer::timeout, this, &RosServiceCatalogue::pump);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &RosServiceCatalogue::onFilterFileChanged);
}

RosServiceCatalogue::~RosServiceCatalogue()
{
    // Any scan callback run while the client is deleted sees a changed generation and does
    // nothing.
    ++m_generation;
    delete m_client;
}

void RosServiceCatalogue::setRosUrl(const QUrl &url)
{
    if (url == m_rosUrl)
        return;
    m_rosUrl = url;
    emit rosUrlChanged();
    rosUrlUpdated();
}

void RosServiceCatalogue::rosUrlUpdated()
{
    // The old client's scan ends before the client is dropped.
    stopScan();
    if (m_client) {
        // Disconnected first so the old client's closed or error signals no longer reach this
        // catalogue while it awaits deletion.
        m_client->disconnect(this);
        // Only a client this catalogue owns is deleted.
        if (m_client->parent() == this)
            m_client->deleteLater();
    }
    auto *client = new RosBridgeClient(this);
    m_client = client;
    // Later URL changes replace the client again, so the new one takes the URL only here.
    client->setRosUrl(m_rosUrl);
    // Each connection starts a scan; closing or an error stops it, and closing is also forwarded
    // as disconnected().
    connect(client, &RosBridgeClient::connected, this, &RosServiceCatalogue::refresh, Qt::UniqueConnection);
    connect(client, &RosBridgeClient::closed, this, &RosServiceCatalogue::stopScan, Qt::UniqueConnection);
    connect(client, &RosBridgeClient::errorOccurred, this, &RosServiceCatalogue::stopScan, Qt::UniqueConnection);
    connect(client, &RosBridgeClient::closed, this, &RosServiceCatalogue::disconnected, Qt::UniqueConnection);
}

void RosServiceCatalogue::setFilterFile(const QString &path)
{
    if (path == m_filterFile)
        return;
    m_filterFile = path;
    emit filterFileChanged();
    filterFileUpdated();
}

void RosServiceCatalogue::filterFileUpdated()
{
    // Both flags set: a change rescans when connected, and the file is watched.
    loadFilterFile(true, true);
}

bool RosServiceCatalogue::loadFilterFile(bool signal, bool watch)
{
    // The previous file is unwatched first, so only the current filter file is ever watched.
    const QStringList watched = m_watcher.files();
    if (!watched.isEmpty())
        m_watcher.removePaths(watched);
    m_watchedPath.clear();

    const QString path = m_filterFile.trimmed();
    // An empty path clears both lists, which accepts every service.
    if (path.isEmpty()) {
        setLists({}, {}, signal);
        return true;
    }
    QFile file(path);
    // An unreadable file keeps the current lists and leaves the file unwatched.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcRosServices) << "RosServiceCatalogue: can't open filter file" << path;
        return false;
    }
    // One byte past the limit is read, so an oversized file is told apart from one exactly at the
    // limit without reading all of it.
    const QByteArray bytes = file.read(RosServiceRules::MaxFilterFileSize + 1);
    RosServiceRules::Filter filter;
    QString error;
    if (bytes.size() > RosServiceRules::MaxFilterFileSize) {
        error = QStringLiteral("file too large");
    } else if (RosServiceRules::parseFilter(bytes, &filter, &error)) {
        // A failed parse leaves the current lists in place.
        setLists(filter.include, filter.exclude, signal);
    }
    if (!error.isEmpty())
        qCWarning(lcRosServices) << "RosServiceCatalogue: invalid JSON in filter file" << path << error;
    // Watched even when invalid, so the corrected file is taken as soon as it is saved.
    if (watch && QFileInfo::exists(path)) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        // canonicalFilePath resolves links and is empty when that fails; the absolute path is used
        // then.
        m_watchedPath = canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
        m_watcher.addPath(m_watchedPath);
    }
    // True only when the file was read and parsed; an unreadable file returned false earlier.
    return error.isEmpty();
}

void RosServiceCatalogue::setFilterPatterns(const QStringList &include, const QStringList &exclude)
{
    setLists(include, exclude, true);
}

void RosServiceCatalogue::setLists(const QStringList &include, const QStringList &exclude, bool signal)
{
    // Patterns are cleaned before comparing, so a change that cleans to the same lists does
    // nothing.
    const QStringList in = RosServiceRules::cleanPatterns(include);
    const QStringList ex = RosServiceRules::cleanPatterns(exclude);
    if (in == m_include && ex == m_exclude)
        return;
    m_include = in;
    m_exclude = ex;
    emit filtersChanged();
    // Results filtered with the old lists are stale, so the scan stops; with signal set and a live
    // connection a new one starts.
    stopScan();
    if (signal && m_client && m_client->isConnected())
        refresh();
}

void RosServiceCatalogue::onFilterFileChanged(const QString &path)
{
    // A path that no longer exists clears both lists.
    if (!path.isEmpty() && QFileInfo::exists(path))
        loadFilterFile(true, true);
    else
        setLists({}, {}, true);
}

bool RosServiceCatalogue::accepted(const QString &service) const
{
    // A non-empty include list admits only names matching one of its patterns; any exclude match
    // then rejects, so exclusion wins.
    if (!m_include.isEmpty()
        && std::none_of(m_include.cbegin(), m_include.cend(),
                        [&](const QString &p) { return RosServiceRules::globMatches(service, p); }))
        return false;
    return std::none_of(m_exclude.cbegin(), m_exclude.cend(),
                        [&](const QString &p) { return RosServiceRules::globMatches(service, p); });
}

QStringList RosServiceCatalogue::services(const QString &pattern) const
{
    QStringList names;
    for (auto it = m_services.cbegin(); it != m_services.cend(); ++it) {
        // Every catalogued name is tested against the pattern, and the matches are sorted.
        if (RosServiceRules::globMatches(it.key(), pattern))
            names.append(it.key());
    }
    std::sort(names.begin(), names.end());
    return names;
}

QStringList RosServiceCatalogue::servicesOfType(const QString &type) const
{
    QStringList names = m_byType.values(type);
    std::sort(names.begin(), names.end());
    return names;
}

QJsonObject RosServiceCatalogue::defaultRequest(const QString &service) const
{
    const auto it = m_services.constFind(service);
    // An unknown service gives an empty object.
    return it == m_services.cend() ? QJsonObject() : makeDefaultObject(it->requestTypedefs);
}

QJsonObject RosServiceCatalogue::makeDefaultObject(const QJsonArray &typedefs)
{
    return RosServiceRules::makeDefaultObject(typedefs);
}

void RosServiceCatalogue::stopScan()
{
    // The new generation invalidates every pending callback and queued store; deleting m_scanScope
    // takes the scan's timeout timers with it.
    ++m_generation;
    m_queue.clear();
    m_inFlight = 0;
    m_total = 0;
    m_pumpTimer.stop();
    delete m_scanScope;
}

void RosServiceCatalogue::refresh()
{
    if (!m_client || !m_client->isConnected())
        return;
    stopScan();
    // stopScan already bumped the generation; this second increment gives the new scan its own
    // number.
    const quint64 generation = ++m_generation;
    // The timers of this scan's calls become children of this object, so stopScan drops them all
    // at once.
    m_scanScope = new QObject(this);
    m_services.clear();
    m_byType.clear();
    scanCall(QStringLiteral("/rosapi/services"), QJsonObject(), generation,
             [this](const QJsonObject &values, bool ok) { onServiceList(values, ok); });
}

void RosServiceCatalogue::postReady(quint64 generation)
{
    QPointer<RosServiceCatalogue> self(this);
    // Queued so catalogueReady comes from the event loop, and skipped if the catalogue is gone or
    // the scan changed meanwhile.
    QMetaObject::invokeMethod(
        this,
        [self, generation] {
            if (self && generation == self->m_generation)
                emit self->catalogueReady();
        },
        Qt::QueuedConnection);
}

void RosServiceCatalogue::onServiceList(const QJsonObject &values, bool ok)
{
    const QJsonArray listed = values.value(QLatin1String("services")).toArray();
    // A failed listing is kept in m_scanError; an empty list is not an error.
    m_scanError = ok ? QString() : QStringLiteral("listing services failed");
    // Nothing to introspect: the scan is reported ready.
    if (!ok || listed.isEmpty()) {
        postReady(m_generation);
        return;
    }
    for (const QJsonValue &v : listed) {
        const QString name = v.toString();
        // Filtering happens here, so rejected services are never introspected.
        if (!name.isEmpty() && accepted(name))
            m_queue.append(name);
    }
    m_total = int(m_queue.size());
    m_finished = 0;
    m_inFlight = 0;
    emit progressChanged(0, m_total);
    // The first batch goes out from the event loop through the pump timer.
    if (m_total > 0)
        m_pumpTimer.start();
    else
        postReady(m_generation);
}

void RosServiceCatalogue::pump()
{
    // Without a connection the queue waits; the next connected() starts a new scan anyway.
    if (!m_client || !m_client->isConnected())
        return;
    const quint64 generation = m_generation;
    // The generation test stops the loop if sending restarted the scan.
    while (m_inFlight < MaxInFlight && !m_queue.isEmpty() && generation == m_generation) {
        const QString name = m_queue.takeFirst();
        ++m_inFlight;
        doIntrospect(name, generation);
    }
    // Reports ready here only when every service is already finished; normally finishService()
    // does it.
    if (generation == m_generation && m_total > 0 && m_queue.isEmpty() && m_inFlight == 0 && m_finished >= m_total)
        emit catalogueReady();
}

void RosServiceCatalogue::scanCall(const QString &service, const QJsonObject &args, quint64 generation,
                                   ScanCallback done)
{
    QPointer<RosServiceCatalogue> self(this);
    auto answered = std::make_shared<bool>(false);
    QPointer<QTimer> timer;
    // A timer exists only with a positive timeout and a scan scope; otherwise the call waits for
    // its answer.
    if (m_introspectionTimeoutMs > 0 && m_scanScope) {
        timer = new QTimer(m_scanScope);
        timer->setSingleShot(true);
    }
    const QString id = m_client->callService(service, args, [self, generation, answered, timer, done](const QJsonObject &values, bool ok) {
        // answered is shared with the timeout, so only the first of the two reaches done.
        if (*answered)
            return;
        *answered = true;
        if (timer)
            timer->deleteLater();
        // Answers of an abandoned scan or of a deleted catalogue are dropped.
        if (self && generation == self->m_generation)
            done(values, ok);
    });
    if (!timer)
        return;
    QPointer<RosBridgeClient> client = m_client;
    const int ms = m_introspectionTimeoutMs;
    // timer is held as a QPointer because stopScan may delete it with the scan scope.
    connect(timer, &QTimer::timeout, this, [this, generation, answered, client, id, service, ms, done, timer] {
        if (timer)
            timer->deleteLater();
        if (*answered)
            return;
        *answered = true;
        // The call is cancelled at the client even when the scan has moved on.
        if (client)
            client->cancelCall(id);
        if (generation != m_generation)
            return;
        qCWarning(lcRosServices).noquote() << "[RosServices] no answer from" << service << "within" << ms << "ms";
        // A timeout reaches done as a failed answer.
        done(QJsonObject(), false);
    });
    timer->start(ms);
}

void RosServiceCatalogue::doIntrospect(const QString &name, quint64 generation)
{
    QPointer<RosServiceCatalogue> self(this);
    scanCall(QStringLiteral("/rosapi/service_type"), QJsonObject{{QStringLiteral("service"), name}}, generation,
             [this, self, name, generation](const QJsonObject &values, bool ok) {
        const QString type = values.value(QLatin1String("type")).toString();
        // Without a type nothing more can be asked; the service counts as finished without an
        // entry.
        if (!ok || type.isEmpty()) {
            finishService(generation);
            return;
        }
        const QJsonObject typeArgs{{QStringLiteral("type"), type}};
        scanCall(QStringLiteral("/rosapi/service_request_details"), typeArgs, generation,
                 [this, self, name, type, typeArgs, generation](const QJsonObject &request, bool ok) {
            // A failed request-details call still goes on, with no request typedefs, so the
            // service is catalogued with what is known.
            const QJsonArray requestTypedefs = ok ? request.value(QLatin1String("typedefs")).toArray() : QJsonArray();
            scanCall(QStringLiteral("/rosapi/service_response_details"), typeArgs, generation,
                     [this, self, name, type, requestTypedefs, generation](const QJsonObject &response, bool ok) {
                ServiceInfo info;
                info.name = name;
                info.type = type;
                info.requestTypedefs = requestTypedefs;
                info.responseTypedefs = ok ? response.value(QLatin1String("typedefs")).toArray() : QJsonArray();
                // Stored after the bridge callback has returned.
                QMetaObject::invokeMethod(
                    this,
                    [self, info, generation] {
                        if (!self || generation != self->m_generation)
                            return;
                        self->m_services.insert(info.name, info);
                        self->m_byType.insert(info.type, info.name);
                        // A slot may delete the catalogue, so self is checked again before
                        // finishing.
                        emit self->serviceDiscovered(info.name, info);
                        if (self)
                            self->finishService(generation);
                    },
                    Qt::QueuedConnection);
            });
        });
    });
}

void RosServiceCatalogue::finishService(quint64 generation)
{
    if (generation != m_generation)
        return;
    // Clamped so the count never goes below zero.
    m_inFlight = qMax(0, m_inFlight - 1);
    ++m_finished;
    // With 10 accepted services, progress runs 1/10 through 10/10.
    emit progressChanged(m_finished, m_total);
    // A progress slot may have stopped or restarted the scan.
    if (generation != m_generation)
        return;
    if (!m_queue.isEmpty()) {
        // The next sends go through the timer, so they leave this callback's stack.
        if (!m_pumpTimer.isActive())
            m_pumpTimer.start();
    } else if (m_inFlight == 0) {
        emit catalogueReady();
    }
}

QFuture<QVariant> RosServiceCatalogue::callService(const QString &service, const QVariant &args, int timeoutMs)
{
    // Shared by the answer callback and the timer; whichever finishes first settles the future.
    auto state = std::make_shared<CallState>();
    QFuture<QVariant> future = state->promise.future();
    // Without a connection the future finishes at once with a failure, and callFinished still
    // reports it.
    if (!m_client || !m_client->isConnected()) {
        const QVariantMap reply = RosServiceRules::reply(false, {}, QStringLiteral("rosbridge not connected"));
        state->finish(reply);
        emit callFinished(service, reply);
        return future;
    }
    const QJsonObject object = RosServiceRules::argsToObject(args);
    // guard bounds the call: the timer is its child, deleting it after either outcome deletes the
    // timer, and its absence tells a late answer to do nothing.
    QPointer<QObject> guard = new QObject(this);
    QPointer<QTimer> timer;
    if (timeoutMs > 0) {
        timer = new QTimer(guard);
        timer->setSingleShot(true);
    }
    QPointer<RosServiceCatalogue> self(this);
    QPointer<RosBridgeClient> caller = m_client;
    state->id = m_client->callService(service, object, [self, state, guard, timer, service, caller](const QJsonObject &values, bool ok) {
        // An answer to a call already timed out, or whose guard is gone, is ignored.
        if (!guard || state->done)
            return;
        if (timer)
            timer->stop();
        // The bridge's own reason, when it gave one, says more than a generic failure.
        QString error;
        if (!ok) {
            // The client may be gone by now; the generic text is used then.
            error = caller ? caller->callFailureText() : QString();
            if (error.isEmpty())
                error = QStringLiteral("service call failed");
        }
        const QVariantMap reply = RosServiceRules::reply(ok, values, error);
        state->finish(reply);
        guard->deleteLater();
        if (self)
            emit self->callFinished(service, reply);
    });
    if (timer) {
        QPointer<RosBridgeClient> client = m_client;
        connect(timer, &QTimer::timeout, this, [this, state, guard, client, service] {
            if (!guard || state->done)
                return;
            // A timeout settles the future with "timeout" and cancels the call at the client.
            const QVariantMap reply = RosServiceRules::reply(false, {}, QStringLiteral("timeout"));
            state->finish(reply);
            if (client)
                client->cancelCall(state->id);
            guard->deleteLater();
            emit callFinished(service, reply);
        });
        // Without a positive timeout no timer exists and the call waits for its answer.
        timer->start(timeoutMs);
    }
    return future;
}

QFuture<QVariant> RosServiceCatalogue::callServiceWithDefaults(const QString &service, const QVariant &args, int timeoutMs)
{
    const QJsonObject defaults = defaultRequest(service);
    const QJsonObject user = RosServiceRules::argsToObject(args);
    // The user's arguments are laid over the default request built from the service's typedefs.
    const QJsonObject merged = RosServiceRules::deepMerge(defaults, user);
    const QJsonObject sent = RosServiceRules::removeShadowedUnderscoreKeys(RosServiceRules::difference(merged, defaults));
    // Sent through callService, so its connection check, timeout and callFinished apply alike.
    return callService(service, sent.toVariantMap(), timeoutMs);
}
