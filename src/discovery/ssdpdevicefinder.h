#pragma once

#include <QHostAddress>
#include <QHash>
#include <QList>
#include <QMap>
#include <QNetworkInterface>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include "datagrampacer.h"
#include "multicastmembership.h"

class QUdpSocket;

// Finds devices by SSDP: one socket on the SSDP port, the group joined on every usable
// interface, M-SEARCH sent periodically or on demand, every datagram turned into a header
// map, filtered on one header and reported with deviceFound.
class SSDPDeviceFinder : public QObject
{
    Q_OBJECT
public:
    SSDPDeviceFinder(const QString &filterKey, const QString &filterValue, QObject *parent = nullptr);
    ~SSDPDeviceFinder() override;

    // False when the socket could not be bound (nothing runs) or when no interface could be
    // joined yet; in that case the finder keeps its socket and joins interfaces as they come up.
    bool start(bool periodic, int intervalMs, const QString &st, int mx);
    void stop();

    // Port and group used by the next start; 0 and a null address mean 1900 and 239.255.255.250.
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }
    void setGroup(const QHostAddress &group) { m_group = group; }
    QHostAddress group() const { return m_group; }

    bool isRunning() const { return m_socket != nullptr; }
    int intervalMs() const { return m_intervalMs; }
    QList<QPair<QHostAddress, QNetworkInterface>> joinedInterfaces() const { return m_membership.joined(); }

Q_SIGNALS:
    void deviceFound(const QHostAddress &sender, const QMap<QString, QString> &headers, int ifaceIndex);
    void errorOccurred(const QString &message);
    void debug(const QString &message);

public Q_SLOTS:
    void onReadyRead();
    void onSearchTimer();
    void onInterfaceTimer();
    void searchOnce(const QString &st = QString(), int mx = -1);

private:
    bool openSocket();
    void leaveAll();
    MulticastMembership::Reporter reporter();
    bool refreshInterfaces();
    void sendSearch(const QString &st, int mx);
    quint16 effectivePort() const;
    QHostAddress effectiveGroup() const;

    QUdpSocket *m_socket = nullptr;
    quint16 m_port = 1900;
    QHostAddress m_group{QStringLiteral("239.255.255.250")};
    MulticastMembership m_membership{true};
    QTimer m_searchTimer;
    QTimer m_interfaceTimer;
    DatagramPacer m_pacer{[this] { onReadyRead(); }};
    int m_intervalMs = 0;
    QString m_st = QStringLiteral("ssdp:all");
    int m_mx = 2;
    bool m_periodic = true;
    QString m_filterKey;
    QString m_filterValue;
    // The last two datagrams of each IPv4 sender and port that passed the filter, parsed (with
    // "SENDER" and "SPORT"): devices answer every search and notify with the same bytes. The
    // whole table holds at most CacheByteLimit bytes (as counted by costOf) and
    // RecentSenderLimit senders; the senders heard least recently go first.
    struct Parsed
    {
        QByteArray payload;
        QMap<QString, QString> headers;
        qsizetype cost = 0;
    };
    struct Recent
    {
        Parsed slot[2];
        quint8 older = 0;
        quint64 lastUse = 0;
    };
    void touchRecent(quint64 key, Recent &recent);
    void remember(quint64 key, const Parsed &parsed);
    void evictOldest();
    QHash<quint64, Recent> m_recent;
    QMap<quint64, quint64> m_recentByUse; // lastUse -> key, oldest first
    quint64 m_useSerial = 0;
    qsizetype m_recentBytes = 0;

public:
    static constexpr qsizetype CacheByteLimit = 4 * 1024 * 1024;
    static constexpr qsizetype RecentSenderLimit = 8192;
    // What the table of recent datagrams holds now.
    qsizetype cachedBytes() const { return m_recentBytes; }
    qsizetype cachedSenders() const { return m_recent.size(); }
};
