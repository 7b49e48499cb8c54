/*
 * Accepts TCP connections and answers one request head per connection. onReadyRead collects the
 * head across reads in a socket property, parses it with parseHead and asks the handler for a
 * response. respond writes that response, marks the socket so later bytes are discarded, and
 * closes the connection.
 */
#include "minihttpserver.h"

#include <QTcpServer>
#include <QTcpSocket>

MiniHttpServer::MiniHttpServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &MiniHttpServer::onNewConnection);
}

bool MiniHttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 MiniHttpServer::port() const
{
    return m_server->serverPort();
}

QHostAddress MiniHttpServer::address() const
{
    return m_server->serverAddress();
}

QString MiniHttpServer::errorString() const
{
    return m_server->errorString();
}

bool MiniHttpServer::parseHead(const QByteArray &head, Request *out)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return false;
    // Lines are split on LF and trimmed, so CRLF and bare LF heads both parse; the request line
    // needs exactly three parts separated by single spaces.
    const QList<QByteArray> first = lines.first().trimmed().split(' ');
    if (first.size() != 3 || !first.at(2).startsWith("HTTP/1."))
        return false;
    Request r;
    r.method = first.at(0);
    const QByteArray target = first.at(1);
    if (!target.startsWith('/'))
        return false;
    const int q = target.indexOf('?');
    r.path = q < 0 ? target : target.left(q);
    r.query = q < 0 ? QByteArray() : target.mid(q + 1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        const int colon = line.indexOf(':');
        // A line with no colon, or a colon at position 0, makes the whole head malformed.
        if (colon <= 0)
            return false;
        // Names are lowercased for Request::header, and a repeated header keeps its last value.
        r.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    if (out)
        *out = r;
    return true;
}

QByteArray MiniHttpServer::reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

void MiniHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Each socket deletes itself once the peer or respond closes it.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    }
}

void MiniHttpServer::onReadyRead(QTcpSocket *socket)
{
    // Once a socket is answered, anything more it sends, such as a request body, is read and
    // thrown away.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray buffer = socket->property("head").toByteArray();
    // The read is capped so the buffer never exceeds MaxHeadSize + 4 bytes (16388), room for a
    // full head plus its blank line.
    buffer += socket->read(MaxHeadSize + 4 - buffer.size());
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        // A head that passes MaxHeadSize without its blank line gets 431; shorter ones wait for
        // more data.
        if (buffer.size() > MaxHeadSize) {
            Response tooLarge;
            tooLarge.status = 431;
            respond(socket, tooLarge, false);
        } else {
            socket->setProperty("head", buffer);
        }
        return;
    }

    Request request;
    Response response;
    bool headOnly = false;
    if (!parseHead(buffer.left(end), &request)) {
        response.status = 400;
    } else if (request.method != "GET" && request.method != "HEAD") {
        response.status = 405;
    } else {
        headOnly = request.method == "HEAD";
        if (m_handler)
            response = m_handler(request);
        else
            response.status = 404;
    }
    // Emitted for rejected heads too; after a 400 the request is default-constructed, because
    // parseHead writes it only on success.
    emit requestServed(request, response.status);
    respond(socket, response, headOnly);
}

void MiniHttpServer::respond(QTcpSocket *socket, const Response &response, bool headOnly)
{
    socket->setProperty("answered", true);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                     + reasonPhrase(response.status) + "\r\n";
    bool hasType = false;
    for (const auto &h : response.headers) {
        hasType = hasType || h.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        out += h.first + ": " + h.second + "\r\n";
    }
    // 304 and 1xx get neither a type nor a length. Every other status gets Content-Length, HEAD
    // included, where the body is left out; a 404 with no body sends Content-Length: 0.
    const bool withBody = response.status != 304 && response.status >= 200;
    if (withBody) {
        if (!hasType)
            out += "Content-Type: application/octet-stream\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (withBody && !headOnly)
        out += response.body;
    socket->write(out);
    socket->disconnectFromHost();
}
