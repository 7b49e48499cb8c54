/*
 * Owns one UpdateFeed and turns its manifest and fetch state into update information for a device.
 * The feed's signals are forwarded, and every manifest, state or error change also raises
 * updateInfoChanged so that readers fetch the derived values again. The static statusFor and
 * descriptionFor hold the decision rules without touching the feed. The manifest URL comes from a
 * validated setting or, failing that, from a host fixed at build time.
 */
#include "deviceupdateservice.h"

#include <QLocale>
#include <QSettings>
#include <QVersionNumber>

#ifndef ORLIM_UPDATE_MANIFEST_HOST
// The build may define its own host; this value applies only when it does not.
#define ORLIM_UPDATE_MANIFEST_HOST "downloads.orlim.example"
#endif

DeviceUpdateService::DeviceUpdateService(QObject *parent)
    : QObject(parent)
    , m_feed(new UpdateFeed(this))
{
    // Both the specific signal and updateInfoChanged fire, because latestVersion,
    // localizedDescription and updateStatusFor all depend on the manifest and the feed state.
    connect(m_feed, &UpdateFeed::manifestChanged, this, [this](const UpdateManifest &m) {
        emit manifestChanged(m);
        emit updateInfoChanged();
    });
    connect(m_feed, &UpdateFeed::stateChanged, this, [this](UpdateFeed::State s) {
        emit stateChanged(s);
        emit updateInfoChanged();
    });
    connect(m_feed, &UpdateFeed::errorChanged, this, &DeviceUpdateService::updateInfoChanged);
}

void DeviceUpdateService::setUrl(const QUrl &url)
{
    m_feed->setUrl(url);
}

void DeviceUpdateService::start(int intervalMs)
{
    m_feed->start(intervalMs);
}

QString DeviceUpdateService::latestVersion() const
{
    return m_feed->manifest().version;
}

QString DeviceUpdateService::localizedDescription() const
{
    return descriptionFor(m_feed->manifest(), QLocale::system().language() == QLocale::French);
}

int DeviceUpdateService::updateStatusFor(const QString &deviceVersion) const
{
    return statusFor(m_feed->manifest(), m_feed->state(), deviceVersion);
}

UpdateManifest DeviceUpdateService::manifest() const
{
    return m_feed->manifest();
}

int DeviceUpdateService::statusFor(const UpdateManifest &manifest, UpdateFeed::State feedState,
                                   const QString &deviceVersion)
{
    // With no manifest version yet, only the feed state can say something: an error, a fetch in
    // progress, or nothing known.
    if (manifest.version.isEmpty()) {
        if (feedState == UpdateFeed::Error)
            return StatusError;
        if (feedState == UpdateFeed::Fetching)
            return Checking;
        return NoStatus;
    }
    const QString device = UpdateManifest::normalizeVersion(deviceVersion);
    if (device.isEmpty())
        return NoStatus;
    const QVersionNumber deviceNumber = QVersionNumber::fromString(device);
    // The pre-parsed number is preferred, and the text is parsed only when it is null; for
    // example, a device at "2.5" against a manifest at "2.5.0" normalizes to 2.5 on both sides,
    // compares equal and gives UpToDate, while "2.4.9" gives UpdateAvailable and a device newer
    // than the manifest also counts as up to date.
    QVersionNumber latest = manifest.versionNumber;
    if (latest.isNull())
        latest = QVersionNumber::fromString(UpdateManifest::normalizeVersion(manifest.version));
    if (deviceNumber.isNull() || latest.isNull())
        return NoStatus;
    // Trailing zero segments carry no meaning: 2.5 and 2.5.0 are the same release.
    return QVersionNumber::compare(deviceNumber.normalized(), latest.normalized()) >= 0
               ? UpToDate
               : UpdateAvailable;
}

QString DeviceUpdateService::descriptionFor(const UpdateManifest &manifest, bool french)
{
    // An empty French text falls back to English, and an empty English text falls back to French.
    if (french)
        return manifest.descriptionFr.isEmpty() ? manifest.descriptionEn : manifest.descriptionFr;
    return manifest.descriptionEn.isEmpty() ? manifest.descriptionFr : manifest.descriptionEn;
}

QUrl DeviceUpdateService::defaultManifestUrl()
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral(ORLIM_UPDATE_MANIFEST_HOST));
    url.setPath(QStringLiteral("/Korvex/latest/manifest.json"));
    return url;
}

QUrl DeviceUpdateService::configuredManifestUrl()
{
    const QString text = QSettings().value(QStringLiteral("update/manifestUrl")).toString().trimmed();
    if (!text.isEmpty()) {
        // StrictMode rejects malformed text instead of guessing. Only a valid http or https URL
        // with a host is accepted; anything else is logged and replaced by the default.
        const QUrl url(text, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && !url.host().isEmpty()
            && (scheme == QLatin1String("https") || scheme == QLatin1String("http")))
            return url;
        qCWarning(lcUpdateFeed) << "[UpdateFeed] ignoring invalid update/manifestUrl setting" << text;
    }
    return defaultManifestUrl();
}
