/*
 * Implements the hub. Each new URL replaces the catalogue with a fresh one, which follows later
 * URL and filter changes and whose ready, call and disconnect signals the hub re-emits. Calls and
 * queries go to the current catalogue, with fixed fallbacks while there is none.
 */
#include "rosservicehub.h"

#include "rosservicecatalogue.h"
#include "rosservicerules.h"

#include <QPromise>

RosServiceHub::RosServiceHub(QObject *parent)
    : QObject(parent)
{
}

RosServiceHub::~RosServiceHub()
{
    // The catalogue is created without a parent, so the hub deletes it here.
    delete m_catalogue;
}

void RosServiceHub::setRosUrl(const QUrl &url)
{
    if (url == m_rosUrl)
        return;
    m_rosUrl = url;
    emit rosUrlChanged();
    rosUrlUpdated();
}

void RosServiceHub::setFilterFile(const QString &path)
{
    if (path == m_filterFile)
        return;
    m_filterFile = path;
    emit filterFileChanged();
}

void RosServiceHub::rosUrlUpdated()
{
    // Deleting the old catalogue also drops its connections, so only the new one follows the hub's
    // signals.
    delete m_catalogue;
    auto *catalogue = new RosServiceCatalogue;
    m_catalogue = catalogue;
    // rosUrlChanged was emitted before this call, so the new catalogue gets the current values
    // directly rather than through the connections below.
    catalogue->setFilterFile(m_filterFile);
    catalogue->setRosUrl(m_rosUrl);
    connect(this, &RosServiceHub::filterFileChanged, catalogue, [this, catalogue] { catalogue->setFilterFile(m_filterFile); });
    connect(this, &RosServiceHub::rosUrlChanged, catalogue, [this, catalogue] { catalogue->setRosUrl(m_rosUrl); });
    connect(catalogue, &RosServiceCatalogue::catalogueReady, this, &RosServiceHub::ready);
    connect(catalogue, &RosServiceCatalogue::callFinished, this, &RosServiceHub::callFinished);
    connect(catalogue, &RosServiceCatalogue::disconnected, this, &RosServiceHub::disconnected);
}

QFuture<QVariant> RosServiceHub::callService(const QString &service, const QVariant &args, int timeoutMs)
{
    if (m_catalogue)
        return m_catalogue->callServiceWithDefaults(service, args, timeoutMs);
    // Without a catalogue, callers still get an already finished future holding a failed reply.
    QPromise<QVariant> promise;
    promise.start();
    promise.addResult(QVariant(RosServiceRules::reply(false, {}, QStringLiteral("no catalogue"))));
    promise.finish();
    return promise.future();
}

QJsonObject RosServiceHub::defaultRequest(const QString &service) const
{
    return m_catalogue ? m_catalogue->defaultRequest(service) : QJsonObject();
}

QStringList RosServiceHub::services(const QString &pattern) const
{
    return m_catalogue ? m_catalogue->services(pattern) : QStringList();
}
