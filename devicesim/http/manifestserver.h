#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

// Serves the release manifest at "/Korvex/latest/manifest.json" with an entity tag and a
// modification date, answering 304 to a matching If-None-Match or If-Modified-Since.
class ManifestServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    static constexpr const char *ManifestPath = "/Korvex/latest/manifest.json";

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray &name) const;
    };

    explicit ManifestServer(QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port = 0);
    quint16 port() const { return m_port; }
    QHostAddress address() const { return m_address; }
    QString errorString() const { return m_error; }
    QString manifestUrl() const;

    // Serves this body; an empty tag derives one from the content. The modification date
    // moves to now.
    void setManifest(const QByteArray &body, const QByteArray &etag = QByteArray());
    // Builds and serves a plausible manifest for this version.
    void setVersion(const QString &version);
    // Answers every request with this status (0: normal service).
    void setForcedStatus(int status) { m_forcedStatus = status; }
    // Serves a file (a release package) at this URL path, streamed from disk.
    void serveFile(const QString &urlPath, const QString &localFile) { m_files.insert(urlPath, localFile); }
    // Sends served files without a Content-Length (the body ends when the connection closes).
    void setOmitContentLength(bool on) { m_omitLength = on; }
    // The manifest's body never ends (a hostile or broken server).
    void setEndlessManifest(bool on) { m_endless = on; }
    // Served files answer 302 to this URL instead (empty: served normally).
    void setFileRedirect(const QString &url) { m_redirect = url; }
    // Served files announce their length, send their first KiB, then nothing more.
    void setStallFiles(bool on) { m_stall = on; }
    // http://<address>:<port> of this server.
    QString baseUrl() const;

    QByteArray manifest() const { return m_body; }
    QByteArray etag() const { return m_etag; }
    int requestCount() const { return m_requests; }
    Request lastRequest() const { return m_lastRequest; }

    static QByteArray manifestFor(const QString &version, const QString &baseUrl);

Q_SIGNALS:
    void served(int status);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void sendFile(const QString &localFile, const QHttpServerRequest &request, QTcpSocket *socket);
    void sendEndless(QTcpSocket *socket);

    QByteArray m_body;
    QByteArray m_etag;
    QDateTime m_modified;
    int m_forcedStatus = 0;
    QMap<QString, QString> m_files;
    bool m_omitLength = false;
    bool m_endless = false;
    bool m_stall = false;
    QString m_redirect;
    int m_requests = 0;
    Request m_lastRequest;
    QHostAddress m_address;
    quint16 m_port = 0;
    QString m_error;
};
