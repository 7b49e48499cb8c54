/*
 * Fetches a release manifest over HTTP, one request at a time, on demand or on a repeating timer,
 * and keeps the last good manifest together with the ETag and Last-Modified it came with. Each
 * request sends those validators back so a 304 needs no parsing, and a body growing past
 * UpdateManifest::MaxSize is aborted while it downloads. onFinished sorts the outcome into a
 * failure, an unchanged manifest or a new one; setState emits stateChanged only on a real change,
 * and manifestChanged fires only when version, commit or build date differ.
 */
#include "updatefeed.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

Q_LOGGING_CATEGORY(lcUpdateFeed, "orlim.webapi.updatefeed", QtInfoMsg)

namespace {
constexpr int TransferTimeoutMs = 30000;
// Dynamic property set on a reply aborted for its size, so onFinished can tell that abort apart
// from a network error.
const char TooLargeProperty[] = "orlimTooLarge";
} // namespace

UpdateFeed::UpdateFeed(QObject *parent)
    : QObject(parent)
    , m_nam(new QNetworkAccessManager(this))
{
    qRegisterMetaType<UpdateManifest>();
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &UpdateFeed::fetch);
}

UpdateFeed::~UpdateFeed()
{
    // Disconnecting first keeps the abort's finished signal from reaching onFinished while this
    // object is being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void UpdateFeed::setUrl(const QUrl &url)
{
    m_url = url;
}

void UpdateFeed::start(int intervalMs)
{
    if (intervalMs > 0) {
        m_timer.setInterval(intervalMs);
        if (!m_timer.isActive())
            m_timer.start();
    }
    fetch();
}

void UpdateFeed::stop()
{
    m_timer.stop();
}

void UpdateFeed::fetch()
{
    // A request still in flight turns a timer tick into a no-op, so slow replies never pile up;
    // m_reply is a QPointer and reads null once its reply is deleted.
    if (!m_url.isValid() || m_url.isEmpty() || m_reply)
        return;

    QNetworkRequest request(m_url);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Aerodeck/UpdateFeed"));
    if (!m_etag.isEmpty())
        request.setRawHeader("If-None-Match", m_etag);
    if (m_lastModified.isValid())
        request.setHeader(QNetworkRequest::IfModifiedSinceHeader, m_lastModified);
    request.setTransferTimeout(TransferTimeoutMs);

    qCDebug(lcUpdateFeed) << "[UpdateFeed] GET" << m_url.toString();
    QNetworkReply *reply = m_nam->get(request);
    m_reply = reply;
    // The manifest is small; refuse to buffer an endless body.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // The property makes the abort happen once even if progress is reported again while
        // aborting. Example: MaxSize is 1048576, so the first progress report above 1048576 bytes
        // aborts.
        if (received > UpdateManifest::MaxSize && !reply->property(TooLargeProperty).toBool()) {
            reply->setProperty(TooLargeProperty, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
    setState(Fetching);
}

void UpdateFeed::onFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    // A reply that is no longer the current one is only released.
    if (reply != m_reply)
        return;
    m_reply = nullptr;

    // checked is emitted for every finished request, failed ones included.
    m_lastCheck = QDateTime::currentDateTime();
    emit checked(m_lastCheck);

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before the status so an oversized body is reported as too large, whatever status the
    // aborted reply carries.
    if (reply->property(TooLargeProperty).toBool()) {
        fail(QStringLiteral("manifest too large"));
        return;
    }
    if (!statusAttr.isValid()) {
        fail(reply->errorString());
        return;
    }

    const int status = statusAttr.toInt();
    // A 304 keeps the stored manifest and validators; the state is Idle when no manifest was ever
    // parsed, so a 304 alone never claims Ready.
    if (status == 304) {
        m_error.clear();
        setState(m_manifest.version.isEmpty() ? Idle : Ready);
        return;
    }
    if (status < 200 || status > 299) {
        fail(QStringLiteral("http %1").arg(status));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(reply->errorString());
        return;
    }

    // Reading one byte past MaxSize lets fromJson reject an oversized body instead of parsing a
    // truncated one.
    const QByteArray body = reply->read(UpdateManifest::MaxSize + 1);
    UpdateManifest parsed;
    QString parseError;
    if (!UpdateManifest::fromJson(body, &parsed, &parseError, m_url)) {
        fail(parseError);
        return;
    }

    // Validators change only after a successful parse, so a body that failed to parse is not
    // answered with 304 on the next request.
    const QByteArray etag = reply->rawHeader("ETag");
    if (!etag.isEmpty())
        m_etag = etag;
    const QDateTime lastModified = reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    if (lastModified.isValid())
        m_lastModified = lastModified;

    const bool changed = parsed.version != m_manifest.version || parsed.commit != m_manifest.commit
                         || parsed.buildDate != m_manifest.buildDate;
    m_manifest = parsed;
    m_error.clear();
    setState(Ready);
    if (changed) {
        qCInfo(lcUpdateFeed) << "[UpdateFeed] manifest version" << m_manifest.version;
        emit manifestChanged(m_manifest);
    }
}

void UpdateFeed::setState(State s)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

void UpdateFeed::fail(const QString &error)
{
    qCWarning(lcUpdateFeed) << "[UpdateFeed]" << error;
    m_error = error;
    setState(Error);
    emit errorChanged(error);
}
