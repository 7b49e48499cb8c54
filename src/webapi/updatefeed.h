#pragma once

#include "updatemanifest.h"

#include <QByteArray>
#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

Q_DECLARE_LOGGING_CATEGORY(lcUpdateFeed)

// Polls the release manifest with conditional GET requests (entity tag and modification
// date) and reports when it changes.
class UpdateFeed : public QObject
{
    Q_OBJECT
public:
    enum State { Idle = 0, Fetching = 1, Ready = 2, Error = 3 };
    Q_ENUM(State)

    explicit UpdateFeed(QObject *parent = nullptr);
    ~UpdateFeed() override;

    void setUrl(const QUrl &url);
    QUrl url() const { return m_url; }

    // Sets the poll interval (when positive), starts the timer if idle, then fetches at once.
    void start(int intervalMs);
    void stop();

    State state() const { return m_state; }
    QString errorString() const { return m_error; }
    UpdateManifest manifest() const { return m_manifest; }
    QDateTime lastChecked() const { return m_lastCheck; }
    QByteArray entityTag() const { return m_etag; }

public Q_SLOTS:
    void fetch();

Q_SIGNALS:
    void manifestChanged(UpdateManifest manifest);
    void stateChanged(UpdateFeed::State state);
    void errorChanged(QString error);
    void checked(QDateTime when);

private:
    void onFinished(QNetworkReply *reply);
    void setState(State s);
    void fail(const QString &error);

    QNetworkAccessManager *m_nam = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    QUrl m_url;
    State m_state = Idle;
    QString m_error;
    QByteArray m_etag;
    QDateTime m_lastModified;
    QDateTime m_lastCheck;
    UpdateManifest m_manifest;
};
