#pragma once

#include "boardaccounts.h"
#include "mediafolder.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QStringList>
#include <QPointer>
#include <QString>

#include <memory>

class QHttpServerResponder;
class QTcpSocket;
class QTemporaryDir;
class TerminalSession;

// The simulated on-board computer's HTTP API and WebSocket shell, on one port: login and
// session ("/api/login", "/api/me"), the media endpoints over a media folder, the code
// project's temporary store, and "/terminal", a real bash in a pseudo-terminal whose PATH
// starts with stand-ins for the system tools (see ShellEnvironment).
class BoardServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    struct Options
    {
        QString stateDir;           // the board's state folder; a temporary one when empty
        QString mediaDir;           // default: <state>/media
        qint64 tokenLifetimeMs = 3600 * 1000;
        bool shell = true;          // serve "/terminal"
        QHash<QString, QString> redirects;  // path -> URL answered with a 307
        QStringList stalls;         // paths accepted and never answered
        // After "nmcli connection up" gives the board another address, also listen there and
        // stop listening on (and drop the shells of) the old one FollowDropMs later.
        bool followAddress = false;
        QString deviceName = QString(); // the shell prompt's host name comes from it
        quint16 ptyColumns = 4000;  // the shell's terminal width (80 shows the line editor's wrapping)
    };
    static constexpr int FollowDropMs = 10000;

    explicit BoardServer(const Options &options, QObject *parent = nullptr);
    ~BoardServer() override;

    bool listen(const QHostAddress &address, quint16 port = 0);
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }
    QString stateDir() const { return m_stateDir; }
    QString mediaDir() const { return m_media.root(); }
    QString workspaceDir() const;
    BoardAccounts &accounts() { return m_accounts; }

    // Faults a test can switch on.
    void setLoginWithoutToken(bool on) { m_loginWithoutToken = on; }
    // Drops every shell connection at once, as a broken network would (no close handshake).
    void dropTerminals();
    int terminalCount() const;

Q_SIGNALS:
    void requestServed(QString method, QString path, int status);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void onNewWebSocket();
    void serve(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void login(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void me(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void mediaList(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void mediaDownload(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void mediaRaw(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void mediaDelete(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void mediaRename(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void mediaUpload(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void tmpSave(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void reply(QHttpServerResponder &responder, int status, const QJsonObject &body);
    void replyError(QHttpServerResponder &responder, int status, const QString &message);

    std::unique_ptr<QTemporaryDir> m_tempState;
    QString m_stateDir;
    QString m_deviceName;
    BoardAccounts m_accounts;
    MediaFolder m_media;
    MediaFolder m_tmp;
    bool m_shell = true;
    quint16 m_ptyColumns = 4000;
    bool m_loginWithoutToken = false;
    quint16 m_port = 0;
    QString m_error;
    QString m_lastMethod;
    QString m_lastPath;
    QList<QPointer<TerminalSession>> m_terminals;
    QHash<QString, QString> m_redirects;
    QStringList m_stalls;
    QList<QPointer<QTcpSocket>> m_stalled;
    bool m_followAddress = false;
    QHostAddress m_address;
    QByteArray m_lastUp;
    void checkAddressMove();
    void redirect(QHttpServerResponder &responder, const QString &path);
    void dropAddress(const QHostAddress &address);
};
