#pragma once

#include "updatefeed.h"
#include "updatemanifest.h"

#include <QObject>
#include <QString>
#include <QUrl>

// Wraps one update feed for the plug-in and tells, for a device's software version, whether
// an update is available.
class DeviceUpdateService : public QObject
{
    Q_OBJECT
public:
    // Status codes of updateStatusFor().
    enum Status { NoStatus = 0, Checking = 1, UpToDate = 2, UpdateAvailable = 3, StatusError = 4 };
    Q_ENUM(Status)

    static constexpr int DefaultPollIntervalMs = 60000;

    explicit DeviceUpdateService(QObject *parent = nullptr);

    void setUrl(const QUrl &url);
    void start(int intervalMs = DefaultPollIntervalMs);

    QString latestVersion() const;
    QString localizedDescription() const;
    int updateStatusFor(const QString &deviceVersion) const;

    UpdateManifest manifest() const;
    UpdateFeed *feed() const { return m_feed; }

    // Pure rule behind updateStatusFor().
    static int statusFor(const UpdateManifest &manifest, UpdateFeed::State feedState,
                         const QString &deviceVersion);
    // Picks the description for a language: French when asked and present, else English,
    // else whichever is present.
    static QString descriptionFor(const UpdateManifest &manifest, bool french);

    // The manifest URL: the "update/manifestUrl" setting when it holds an http(s) URL,
    // otherwise https://<deployment host>/Korvex/latest/manifest.json.
    static QUrl configuredManifestUrl();
    static QUrl defaultManifestUrl();

Q_SIGNALS:
    void updateInfoChanged();
    void manifestChanged(UpdateManifest manifest);
    void stateChanged(UpdateFeed::State state);

private:
    UpdateFeed *m_feed = nullptr;
};
