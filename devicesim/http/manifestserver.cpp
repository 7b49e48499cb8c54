/*
 * Serves a release manifest and registered package files, with switches that make the server
 * misbehave for tests. handleRequest counts and records each request, then picks in order: a
 * forced status, an endless manifest, a registered file through sendFile, or the manifest with
 * ETag and Last-Modified and a 304 on a matching conditional. setManifest and setVersion replace
 * the body and move its modification date. listen should succeed first, because baseUrl and
 * setVersion use the address and port it records.
 */
#include "manifestserver.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QLocale>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

QByteArray httpDate(const QDateTime &dt)
{
    // The C locale keeps day and month names in English, as HTTP dates need whatever the system
    // locale is.
    return QLocale::c()
        .toString(dt.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

QDateTime parseHttpDate(const QByteArray &text)
{
    QDateTime dt = QLocale::c().toDateTime(QString::fromLatin1(text).trimmed(),
                                           QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    // The text carries no zone, so it is marked UTC to compare with m_modified; text that does not
    // parse gives an invalid date.
    dt.setTimeSpec(Qt::UTC);
    return dt;
}

} // namespace

QByteArray ManifestServer::Request::header(const QByteArray &name) const
{
    // Linear, case-insensitive search: the first header of that name wins, and an absent header
    // returns the same empty value as an empty one.
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

ManifestServer::ManifestServer(QObject *parent)
    : QAbstractHttpServer(parent)
{
}

bool ManifestServer::listen(const QHostAddress &address, quint16 port)
{
    auto *server = new QTcpServer(this);
    // On failure the error text is kept for errorString and the unused server is deleted; on
    // success bind hands it to the base class.
    if (!server->listen(address, port)) {
        m_error = server->errorString();
        delete server;
        return false;
    }
    m_address = server->serverAddress();
    m_port = server->serverPort();
    bind(server);
    return true;
}

QString ManifestServer::baseUrl() const
{
    QHostAddress a = m_address;
    QString host = a.toString();
    if (a.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("http://%1:%2").arg(host).arg(port());
}

QString ManifestServer::manifestUrl() const
{
    return baseUrl() + QLatin1String(ManifestPath);
}

void ManifestServer::sendEndless(QTcpSocket *socket)
{
    // There is no Content-Length, and the JSON string opened here is never closed, so only the
    // client's own limits can end the read.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                  "{\"version\": \"9.9.9\", \"padding\": \"");
    // Keeps a bounded amount queued, for as long as the client reads.
    auto *timer = new QTimer(socket);
    const QByteArray chunk(64 * 1024, 'a');
    // Every 5 ms, 64 KiB chunks are queued until a mebibyte waits unwritten, so memory stays
    // bounded while the client reads; the timer is a child of the socket and goes with it.
    connect(timer, &QTimer::timeout, socket, [socket, chunk] {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024)
            socket->write(chunk);
    });
    timer->start(5);
}

void ManifestServer::sendFile(const QString &localFile, const QHttpServerRequest &request, QTcpSocket *socket)
{
    // A redirect takes precedence over every other file mode, even before the file is checked to
    // exist.
    if (!m_redirect.isEmpty()) {
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + m_redirect.toUtf8() + "\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    auto *file = new QFile(localFile);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
        return;
    }
    if (m_stall) {
        // The length of the whole file, its first KiB, then silence (the connection stays open).
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.debian.binary-package\r\nContent-Length: "
                      + QByteArray::number(file->size()) + "\r\n\r\n");
        // The file is dropped after its first KiB while the socket stays open, so the client waits
        // for announced bytes that never come.
        socket->write(file->read(1024));
        delete file;
        return;
    }
    if (!m_omitLength) {
        // Here the open file goes to the responder instead of being deleted as in the other
        // branches.
        makeResponder(request, socket).write(file, {{"Content-Type", "application/vnd.debian.binary-package"}});
        return;
    }
    // HTTP/1.0-style body: no length, the end of the connection ends it.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.debian.binary-package\r\nConnection: close\r\n\r\n");
    // The whole file is read into memory; disconnectFromHost closes only after pending data is
    // written, and that close marks the end of the body.
    socket->write(file->readAll());
    delete file;
    socket->disconnectFromHost();
}

void ManifestServer::setManifest(const QByteArray &body, const QByteArray &etag)
{
    m_body = body;
    // An empty tag becomes the first 16 hex digits of the body's SHA-1 in double quotes, so the
    // same body always gets the same tag.
    m_etag = etag.isEmpty()
                 ? '"' + QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex().left(16) + '"'
                 : etag;
    // HTTP dates have a resolution of one second.
    m_modified = QDateTime::currentDateTimeUtc();
    // Dropping milliseconds lets an If-Modified-Since that echoes Last-Modified compare equal:
    // with 12:00:00.700 kept, an echoed 12:00:00 would look older and no 304 would come.
    m_modified.setTime(QTime(m_modified.time().hour(), m_modified.time().minute(),
                             m_modified.time().second()));
}

void ManifestServer::setVersion(const QString &version)
{
    setManifest(manifestFor(version, QStringLiteral("http://%1:%2")
                                         .arg(m_address.toString())
                                         .arg(port())));
}

QByteArray ManifestServer::manifestFor(const QString &version, const QString &baseUrl)
{
    // The artifact's size and sha256 describe these few bytes, not a file on disk, and its URL is
    // not registered with serveFile here.
    const QByteArray fakePackage = "korvex " + version.toUtf8();
    QJsonObject artifact{
        {QStringLiteral("url"), baseUrl + QStringLiteral("/Korvex/latest/korvex_%1_arm64.deb").arg(version)},
        {QStringLiteral("size"), fakePackage.size()},
        {QStringLiteral("sha256"),
         QString::fromLatin1(QCryptographicHash::hash(fakePackage, QCryptographicHash::Sha256).toHex())}};
    QJsonObject o{
        {QStringLiteral("version"), version},
        {QStringLiteral("channel"), QStringLiteral("stable")},
        {QStringLiteral("description"),
         QJsonObject{{QStringLiteral("fr"), QStringLiteral("Version %1 du logiciel embarqué.").arg(version)},
                     {QStringLiteral("en"), QStringLiteral("On-board software release %1.").arg(version)}}},
        {QStringLiteral("fixes"),
         QJsonObject{{QStringLiteral("fr"), QJsonArray{QStringLiteral("Stabilisation plus douce au démarrage")}},
                     {QStringLiteral("en"), QJsonArray{QStringLiteral("Smoother stabilisation at start-up")}}}},
        {QStringLiteral("features"),
         QJsonObject{{QStringLiteral("fr"), QJsonArray{QStringLiteral("Suivi de cible amélioré")}},
                     {QStringLiteral("en"), QJsonArray{QStringLiteral("Better target tracking")}}}},
        {QStringLiteral("build"),
         QJsonObject{{QStringLiteral("pipeline"), 4242},
                     {QStringLiteral("commit"), QStringLiteral("5e1f0c2")},
                     {QStringLiteral("date"), QStringLiteral("2026-11-30T09:15:00.000Z")}}},
        {QStringLiteral("artifacts"), QJsonObject{{QStringLiteral("korvex"), artifact}}}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool ManifestServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    using Status = QHttpServerResponder::StatusCode;
    ++m_requests;
    // Any method other than HEAD is recorded as GET. The count and the record come before any
    // branch, so requests answered by a forced status or a file count too.
    m_lastRequest = {request.method() == QHttpServerRequest::Method::Head ? QByteArray("HEAD") : QByteArray("GET"),
                     request.url().path().toUtf8(), request.headers()};
    if (!m_forcedStatus && m_endless && m_lastRequest.path == ManifestPath) {
        sendEndless(socket);
        emit served(200);
        return true;
    }
    if (!m_forcedStatus && m_files.contains(QString::fromUtf8(m_lastRequest.path))) {
        sendFile(m_files.value(QString::fromUtf8(m_lastRequest.path)), request, socket);
        emit served(200);
        return true;
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    int status = 200;
    if (m_forcedStatus) {
        status = m_forcedStatus;
        responder.write(Status(status));
    } else if (m_lastRequest.path != ManifestPath || m_body.isEmpty()) {
        status = 404;
        responder.write(Status(status));
    } else {
        // When If-None-Match is present it decides alone and If-Modified-Since is ignored; its
        // comma-separated tags match exactly or by "*", so a weak W/ tag does not match.
        const QByteArray inm = m_lastRequest.header("if-none-match");
        const QByteArray ims = m_lastRequest.header("if-modified-since");
        bool notModified = false;
        if (!inm.isEmpty()) {
            for (const QByteArray &tag : inm.split(','))
                notModified = notModified || tag.trimmed() == m_etag || tag.trimmed() == "*";
        } else if (!ims.isEmpty()) {
            const QDateTime since = parseHttpDate(ims);
            // A date that fails to parse counts as modified, and the body is sent.
            notModified = since.isValid() && m_modified <= since;
        }
        const QByteArray modified = httpDate(m_modified);
        if (notModified) {
            status = 304;
            responder.write({{"ETag", m_etag}, {"Last-Modified", modified}}, Status::NotModified);
        } else {
            responder.write(m_body, {{"ETag", m_etag}, {"Last-Modified", modified}, {"Content-Type", "application/json"}});
        }
    }
    emit served(status);
    // Returning true marks every request as handled, so missingHandler is not reached through
    // here.
    return true;
}

void ManifestServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}
