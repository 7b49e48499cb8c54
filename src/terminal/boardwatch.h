#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class SystemControlClient;

Q_DECLARE_LOGGING_CATEGORY(lcBoardWatch)

// Tells whether a board still answers: asks its HTTP API for its root once a second and counts
// any HTTP answer (whatever its status) as a sign of life. A board that has not answered for
// SilenceMs is reported as not responding (a killed board within about a second, a board
// gone silent within four); the first answer after that reports it back.
class BoardWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int ProbeIntervalMs = 1000;
    static constexpr int ProbeTimeoutMs = 1500;
    static constexpr int SilenceMs = 2000;

    explicit BoardWatch(QObject *parent = nullptr);
    ~BoardWatch() override;

    // Follows the client's board address and API port from now on.
    void follow(SystemControlClient *client);
    // "http://<ip>:<port>", or an empty URL for an empty address.
    static QUrl apiUrl(const QString &ip, quint16 port);
    // The board's API base URL; an empty URL stops watching.
    void setTarget(const QUrl &baseUrl);
    QUrl target() const { return m_target; }

    // True until the board has been silent for SilenceMs.
    bool isResponding() const { return m_responding; }
    // The last answer (or the start of watching when none came yet), local time.
    QDateTime silentSince() const { return m_lastAnswer; }
    // "Board not responding since %1" with the time of the last answer.
    QString notRespondingText() const;

Q_SIGNALS:
    void respondingChanged(bool responding);

private:
    void probe();
    void onProbeDone(QNetworkReply *reply, quint64 generation);
    void setResponding(bool responding);

    QNetworkAccessManager *m_network = nullptr;
    QTimer m_timer;
    QUrl m_target;
    QPointer<QNetworkReply> m_reply;
    QDateTime m_lastAnswer;
    quint64 m_generation = 0;
    bool m_responding = true;
};
