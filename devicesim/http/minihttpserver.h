#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A very small HTTP/1.1 server: GET/HEAD requests without bodies, one response per
// connection ("Connection: close"). Enough for serving a few files from the simulator
// and for tests that need a real server on loopback.
class MiniHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;                    // without the query
        QByteArray query;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    struct Response
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };

    using Handler = std::function<Response(const Request &)>;

    // Largest request head accepted.
    static constexpr int MaxHeadSize = 16 * 1024;

    explicit MiniHttpServer(QObject *parent = nullptr);

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    bool listen(const QHostAddress &address, quint16 port = 0);
    quint16 port() const;
    QHostAddress address() const;
    QString errorString() const;

    // Parses a request head ("GET /x HTTP/1.1\r\nName: value\r\n..."). False when malformed.
    static bool parseHead(const QByteArray &head, Request *out);
    static QByteArray reasonPhrase(int status);

Q_SIGNALS:
    void requestServed(const MiniHttpServer::Request &request, int status);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Response &response, bool headOnly);

    QTcpServer *m_server = nullptr;
    Handler m_handler;
};
