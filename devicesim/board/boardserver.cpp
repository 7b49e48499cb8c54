/*
 * Serves the simulated board's HTTP API and WebSocket terminal from a state folder, which is
 * temporary when none is given. handleRequest sees each request first: stall paths are held open
 * unanswered, redirect paths get 307, a terminal upgrade passes to the handshake only with a shell
 * and a valid token, and serve routes the rest. Each answer emits requestServed with the method
 * and path recorded on entry. With followAddress, the server also listens on the address the
 * network tool last brought up and later drops the old one.
 */
#include "boardserver.h"

#include "multipartform.h"
#include "shellenvironment.h"
#include "terminalsession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QMimeDatabase>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

namespace {
using Status = QHttpServerResponder::StatusCode;

// With no state folder the temporary directory's path is used, so temp must be non-null in that
// case. The folder is created if missing and returned as an absolute path.
QString chooseStateDir(const BoardServer::Options &options, QTemporaryDir *temp)
{
    const QString dir = options.stateDir.isEmpty() ? temp->path() : options.stateDir;
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

QString queryValue(const QHttpServerRequest &request, const QString &key)
{
    // Returns the fully decoded value, so percent escapes are already undone when resolve sees the
    // path.
    return request.query().queryItemValue(key, QUrl::FullyDecoded);
}

bool isUpgrade(const QHttpServerRequest &request)
{
    return request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

QByteArray dispositionName(QString name)
{
    name.replace(QLatin1Char('"'), QLatin1Char('_'));
    name.remove(QLatin1Char('\r'));
    name.remove(QLatin1Char('\n'));
    // Quotes become underscores and line breaks are removed, so the name cannot close the quoted
    // string or start a new header line; for example, a"b.txt gives attachment;
    // filename="a_b.txt".
    return "attachment; filename=\"" + name.toUtf8() + '"';
}
} // namespace

// m_stateDir is computed from m_tempState, and m_accounts and the media and tmp paths from
// m_stateDir. Members initialise in declaration order, so the header must keep that order.
BoardServer::BoardServer(const Options &options, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_tempState(options.stateDir.isEmpty() ? std::make_unique<QTemporaryDir>() : nullptr)
    , m_stateDir(chooseStateDir(options, m_tempState.get()))
    , m_accounts(m_stateDir)
    , m_media(options.mediaDir.isEmpty() ? m_stateDir + QStringLiteral("/media") : options.mediaDir)
    , m_tmp(m_stateDir + QStringLiteral("/") + QLatin1String(ShellEnvironment::WorkspaceTmp))
    , m_shell(options.shell)
    , m_ptyColumns(options.ptyColumns)
    , m_redirects(options.redirects)
    , m_stalls(options.stalls)
    , m_followAddress(options.followAddress)
{
    m_deviceName = options.deviceName;
    // The lifetime applies to tokens issued from now on; tokens loaded in m_accounts' constructor
    // keep their stored expiry.
    m_accounts.setTokenLifetimeMs(options.tokenLifetimeMs);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &BoardServer::onNewWebSocket);
}

// Sessions that already ended are null QPointers here, and deleting null does nothing.
BoardServer::~BoardServer()
{
    // Shells end before the state folder (possibly temporary) goes.
    for (const QPointer<TerminalSession> &t : std::as_const(m_terminals))
        delete t.data();
}

bool BoardServer::listen(const QHostAddress &address, quint16 port)
{
    // The shell environment is prepared before listening, so a failed preparation leaves no socket
    // open and m_error holds the reason.
    if (m_shell) {
        ShellEnvironment env(m_stateDir, m_deviceName);
        if (!env.prepare(&m_error))
            return false;
    }
    auto *server = new QTcpServer(this);
    if (!server->listen(address, port)) {
        m_error = server->errorString();
        delete server;
        return false;
    }
    // With port 0 this is the port the system chose; a followed address later listens on this same
    // port.
    m_port = server->serverPort();
    m_address = address;
    bind(server);
    if (m_followAddress) {
        // The stand-in nmcli notes every "connection up" with the addresses it brought up.
        QFile up(m_stateDir + QStringLiteral("/sys/net/last-up"));
        // The file's content at start is the baseline, so a move recorded before listening is not
        // followed.
        if (up.open(QIODevice::ReadOnly))
            m_lastUp = up.readAll();
        auto *poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, &BoardServer::checkAddressMove);
        // The file is polled every 200 ms rather than watched.
        poll->start(200);
    }
    return true;
}

void BoardServer::checkAddressMove()
{
    QFile up(m_stateDir + QStringLiteral("/sys/net/last-up"));
    if (!up.open(QIODevice::ReadOnly))
        return;
    // Only the first 4096 bytes count, for both the comparison and the parse.
    const QByteArray content = up.read(4096);
    if (content == m_lastUp)
        return;
    // The content is stored before parsing, so content that does not parse, or names the current
    // address, is not examined again until the file changes.
    m_lastUp = content;
    const QString first = QString::fromUtf8(content).trimmed().section(QLatin1Char(','), 0, 0).section(QLatin1Char('/'), 0, 0);
    QHostAddress next;
    if (!next.setAddress(first) || next == m_address)
        return;
    auto *server = new QTcpServer(this);
    // Listens on the same port at the new address. If that fails, the server stays on the old
    // address and m_address is unchanged.
    if (!server->listen(next, m_port)) {
        qWarning("orlim-devsim: cannot follow the board to %s: %s", qPrintable(first), qPrintable(server->errorString()));
        delete server;
        return;
    }
    bind(server);
    const QHostAddress old = m_address;
    m_address = next;
    // The old listener keeps accepting for FollowDropMs alongside the new one before dropAddress
    // runs.
    QTimer::singleShot(FollowDropMs, this, [this, old] { dropAddress(old); });
}

void BoardServer::dropAddress(const QHostAddress &address)
{
    if (address == m_address)
        return;   // moved back meanwhile
    // Closes the listeners bound to the old address and aborts the terminal sessions whose local
    // end is on it.
    for (QTcpServer *server : servers()) {
        if (server->serverAddress() == address)
            server->close();
    }
    for (const QPointer<TerminalSession> &t : std::as_const(m_terminals)) {
        if (t && t->localAddress() == address)
            t->abort();
    }
}

QString BoardServer::workspaceDir() const
{
    return m_stateDir + QStringLiteral("/") + QLatin1String(ShellEnvironment::Workspace);
}

int BoardServer::terminalCount() const
{
    int n = 0;
    // Ended sessions stay in the list as null pointers until the next new session prunes them, so
    // they are skipped here.
    for (const QPointer<TerminalSession> &t : m_terminals)
        n += t ? 1 : 0;
    return n;
}

void BoardServer::dropTerminals()
{
    for (const QPointer<TerminalSession> &t : std::as_const(m_terminals)) {
        if (t)
            t->abort();
    }
}

bool BoardServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const QString path = request.url().path();
    // Requests are checked in order: stalls, then redirects, then the terminal upgrade. A path
    // listed both as a stall and as a redirect therefore stalls.
    if (m_stalls.contains(path)) {
        // Accepted and never answered: the connection stays open until the client gives up.
        m_stalled.removeAll(QPointer<QTcpSocket>());
        m_stalled.append(socket);
        return true;
    }
    if (m_redirects.contains(path)) {
        // A WebSocket upgrade accepted here would go to the handshake whatever was written:
        // the redirect is answered from missingHandler instead.
        if (isUpgrade(request))
            return false;
        QHttpServerResponder responder = makeResponder(request, socket);
        redirect(responder, path);
        return true;
    }
    if (path == QLatin1String("/terminal") && isUpgrade(request)) {
        // Returning true hands the connection to the WebSocket handshake; false refuses it in
        // missingHandler with the status below.
        return m_shell && m_accounts.check(request.value("authorization")).status == 200;
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    serve(request, responder);
    return true;
}

void BoardServer::redirect(QHttpServerResponder &responder, const QString &path)
{
    // A 307 carries the configured target and an empty body; under HTTP, 307 asks the client to
    // repeat the same method.
    responder.write({{"Location", m_redirects.value(path).toUtf8()}, {"Content-Length", "0"}}, Status::TemporaryRedirect);
    // Logged as REDIRECT rather than the request's method.
    emit requestServed(QStringLiteral("REDIRECT"), path, 307);
}

void BoardServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    // Reached for refused upgrades and for anything handleRequest declined, which includes an
    // upgrade to a redirect path.
    if (m_redirects.contains(request.url().path()))
        return redirect(responder, request.url().path());
    // WebSocket handshakes are GET requests, so GET is recorded without reading the request's
    // method.
    m_lastMethod = QStringLiteral("GET");
    m_lastPath = request.url().path();
    if (m_lastPath == QLatin1String("/terminal") && m_shell) {
        // A refused terminal request reports 403 for a role without access and otherwise the
        // status check returned.
        const int status = m_accounts.check(request.value("authorization")).status;
        replyError(responder, status, status == 403 ? QStringLiteral("forbidden") : QStringLiteral("unauthorized"));
    } else {
        // This is also the answer for /terminal when there is no shell.
        replyError(responder, 404, QStringLiteral("not found"));
    }
}

void BoardServer::onNewWebSocket()
{
    while (hasPendingWebSocketConnections()) {
        // Null entries are skipped, and the loop drains every pending connection.
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (!socket)
            continue;
        // The token was checked before the handshake; check again in case it expired meanwhile.
        if (m_accounts.check(socket->request().rawHeader("Authorization")).status != 200) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unauthorized"));
            // Ownership is released and deletion is deferred to the event loop rather than done
            // inside this loop.
            socket.release()->deleteLater();
            continue;
        }
        // The session takes the socket and gets its own shell environment for this state folder;
        // dead entries are pruned before it is added.
        auto *session = new TerminalSession(socket.release(), ShellEnvironment(m_stateDir, m_deviceName), m_ptyColumns, this);
        m_terminals.removeAll(QPointer<TerminalSession>());
        m_terminals.append(session);
    }
}

void BoardServer::serve(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    using Method = QHttpServerRequest::Method;
    const QString path = request.url().path();
    const Method method = request.method();
    // Uppercases the enum key, so Method::Post, whose key is "Post", is recorded as "POST".
    m_lastMethod = QString::fromLatin1(QMetaEnum::fromType<Method>().valueToKey(int(method))).toUpper();
    m_lastPath = path;

    // Login and me come before the token check: login issues tokens, and me answers 401 itself.
    if (path == QLatin1String("/api/login"))
        return method == Method::Post ? login(request, responder) : replyError(responder, 405, QStringLiteral("method not allowed"));
    if (path == QLatin1String("/api/me"))
        return me(request, responder);

    struct Route
    {
        const char *path;
        Method method;
        void (BoardServer::*handler)(const QHttpServerRequest &, QHttpServerResponder &);
    };
    static const Route routes[] = {
        {"/media/list", Method::Get, &BoardServer::mediaList},
        {"/media/download", Method::Post, &BoardServer::mediaDownload},
        {"/media/raw", Method::Get, &BoardServer::mediaRaw},
        {"/media/delete", Method::Delete, &BoardServer::mediaDelete},
        {"/media/rename", Method::Post, &BoardServer::mediaRename},
        {"/media/upload", Method::Post, &BoardServer::mediaUpload},
        {"/api/codeproject/tmp/save", Method::Post, &BoardServer::tmpSave},
    };
    for (const Route &route : routes) {
        if (path != QLatin1String(route.path))
            continue;
        const BoardAccounts::Check access = m_accounts.check(request.value("authorization"));
        // The token is checked before the method, so a request without access gets 401 or 403 even
        // with the wrong method, and only an authorised request can see 405.
        if (access.status != 200)
            return replyError(responder, access.status, access.status == 403 ? QStringLiteral("forbidden") : QStringLiteral("unauthorized"));
        if (method != route.method)
            return replyError(responder, 405, QStringLiteral("method not allowed"));
        return (this->*route.handler)(request, responder);
    }
    // Unknown paths get 404 without any token check.
    replyError(responder, 404, QStringLiteral("not found"));
}

void BoardServer::reply(QHttpServerResponder &responder, int status, const QJsonObject &body)
{
    // The int is cast straight to the status code, so any value is sent as given.
    responder.write(QJsonDocument(body), Status(status));
    emit requestServed(m_lastMethod, m_lastPath, status);
}

void BoardServer::replyError(QHttpServerResponder &responder, int status, const QString &message)
{
    reply(responder, status, {{QStringLiteral("error"), message}});
}

void BoardServer::login(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    QJsonObject user;
    const QString token = m_accounts.login(body.value(QStringLiteral("email")).toString(),
                                           body.value(QStringLiteral("password")).toString(), &user);
    // Fails unless an account matches; a non-JSON body is read as empty credentials.
    if (token.isEmpty())
        return replyError(responder, 401, QStringLiteral("invalid e-mail or password"));
    QJsonObject answer{{QStringLiteral("user"), user}};
    // With m_loginWithoutToken set, the token is still issued and saved but left out of the
    // answer.
    if (!m_loginWithoutToken)
        answer.insert(QStringLiteral("token"), token);
    reply(responder, 200, answer);
}

void BoardServer::me(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    const BoardAccounts::Check access = m_accounts.check(request.value("authorization"));
    // Any known, unexpired token passes here, even one whose role gives 403 elsewhere, because
    // check fills user for every such token.
    if (access.user.isEmpty())
        return replyError(responder, 401, QStringLiteral("unauthorized"));
    reply(responder, 200, {{QStringLiteral("user"), access.user}});
}

void BoardServer::mediaList(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    const QString relative = queryValue(request, QStringLiteral("path"));
    QString error;
    const QString dir = m_media.resolve(relative, &error);
    // An empty result means resolve refused the path, and its error text goes back with 400.
    if (dir.isEmpty())
        return replyError(responder, 400, error);
    if (!QFileInfo(dir).isDir())
        return replyError(responder, 404, QStringLiteral("no such folder"));
    // A path that cleans to ".", such as "./", is passed on as an empty string, like the root
    // itself.
    responder.write(QJsonDocument(m_media.list(dir, QDir::cleanPath(relative) == QLatin1String(".") ? QString() : relative)));
    // The list is sent with the default status of 200, not through reply, so the event is emitted
    // here.
    emit requestServed(m_lastMethod, m_lastPath, 200);
}

void BoardServer::mediaDownload(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    const QJsonArray paths = QJsonDocument::fromJson(request.body()).object().value(QStringLiteral("paths")).toArray();
    // A missing, non-array or empty paths value gives 400.
    if (paths.isEmpty())
        return replyError(responder, 400, QStringLiteral("no paths"));
    QStringList absolute;
    // Every path is resolved and checked before anything is sent, and the first bad one decides
    // the answer.
    for (const QJsonValue &v : paths) {
        QString error;
        const QString path = m_media.resolve(v.toString(), &error);
        if (path.isEmpty())
            return replyError(responder, 400, error);
        if (!QFileInfo::exists(path))
            return replyError(responder, 404, QStringLiteral("no such file: %1").arg(v.toString()));
        absolute << path;
    }
    // Only a single regular file is sent as itself; a single folder is archived like several
    // paths.
    if (absolute.size() == 1 && QFileInfo(absolute.first()).isFile()) {
        // The responder takes ownership of the QFile and releases it when it is done with it.
        auto *file = new QFile(absolute.first());
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            return replyError(responder, 500, QStringLiteral("cannot read the file"));
        }
        // The file streams from disk as the socket drains; it is never read whole.
        responder.write(file, {{"Content-Type", "application/octet-stream"},
                               {"Content-Disposition", dispositionName(QFileInfo(absolute.first()).fileName())}});
        emit requestServed(m_lastMethod, m_lastPath, 200);
        return;
    }
    // Several paths, or a folder: one tar archive.
    auto *archive = new QTemporaryFile();
    // The responder takes the archive as well; deleting a QTemporaryFile removes its file, so the
    // tar goes away after sending.
    if (!archive->open()) {
        delete archive;
        return replyError(responder, 500, QStringLiteral("cannot pack the files"));
    }
    // -C makes the stored names relative to the media root, and "--" ends option parsing so a name
    // beginning with '-' is taken as a file.
    QStringList args{QStringLiteral("-cf"), archive->fileName(), QStringLiteral("-C"), m_media.root(), QStringLiteral("--")};
    for (const QString &path : std::as_const(absolute))
        args << QDir(m_media.root()).relativeFilePath(path);
    QProcess tar;
    tar.start(QStringLiteral("tar"), args);
    // Blocks the event loop for up to 60 seconds; a timeout or a non-zero exit gives 500.
    if (!tar.waitForFinished(60000) || tar.exitCode() != 0) {
        delete archive;
        return replyError(responder, 500, QStringLiteral("cannot pack the files"));
    }
    // Sending starts from the beginning of the archive.
    archive->seek(0);
    // One folder "photos" gives "photos.tar"; several paths give "media.tar".
    const QString name = absolute.size() == 1 ? QFileInfo(absolute.first()).fileName() + QStringLiteral(".tar")
                                              : QStringLiteral("media.tar");
    responder.write(archive, {{"Content-Type", "application/x-tar"}, {"Content-Disposition", dispositionName(name)}});
    emit requestServed(m_lastMethod, m_lastPath, 200);
}

void BoardServer::mediaRaw(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    QString error;
    const QString path = m_media.resolve(queryValue(request, QStringLiteral("file")), &error);
    if (path.isEmpty())
        return replyError(responder, 400, error);
    if (!QFileInfo(path).isFile())
        return replyError(responder, 404, QStringLiteral("no such file"));
    auto *file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return replyError(responder, 500, QStringLiteral("cannot read the file"));
    }
    // The content type is guessed from the file by QMimeDatabase.
    responder.write(file, QMimeDatabase().mimeTypeForFile(path).name().toLatin1());
    emit requestServed(m_lastMethod, m_lastPath, 200);
}

void BoardServer::mediaDelete(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    QString error;
    const QString relative = queryValue(request, QStringLiteral("file"));
    const QString path = m_media.resolve(relative, &error);
    if (path.isEmpty())
        return replyError(responder, 400, error);
    // The comparison comes after resolve, so any spelling that resolves to the root is refused.
    if (path == m_media.root())
        return replyError(responder, 400, QStringLiteral("the media folder itself cannot be deleted"));
    const QFileInfo info(path);
    // QFileInfo reports that a dangling symbolic link does not exist, but the link itself can
    // still be deleted.
    if (!info.exists() && !info.isSymLink())
        return replyError(responder, 404, QStringLiteral("no such file"));
    // A symbolic link to a folder is removed as a link and never followed; only real folders are
    // removed recursively.
    const bool ok = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!ok)
        return replyError(responder, 500, QStringLiteral("cannot delete"));
    reply(responder, 200, {{QStringLiteral("ok"), true}});
}

void BoardServer::mediaRename(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    QString error;
    const QString from = m_media.resolve(body.value(QStringLiteral("old")).toString(), &error);
    if (from.isEmpty())
        return replyError(responder, 400, error);
    const QString to = m_media.resolve(body.value(QStringLiteral("new")).toString(), &error);
    if (to.isEmpty())
        return replyError(responder, 400, error);
    // Both ends are compared after resolve, so no spelling of the root can be moved or replaced.
    if (from == m_media.root() || to == m_media.root())
        return replyError(responder, 400, QStringLiteral("the media folder itself cannot be renamed"));
    if (!QFileInfo::exists(from))
        return replyError(responder, 404, QStringLiteral("no such file"));
    // Nothing is overwritten: an existing target gives 409.
    if (QFileInfo::exists(to))
        return replyError(responder, 409, QStringLiteral("the new name exists already"));
    // The target's parent folder must already exist; nothing is created here.
    if (!QFileInfo(QFileInfo(to).absolutePath()).isDir())
        return replyError(responder, 404, QStringLiteral("no such folder"));
    if (!QDir().rename(from, to))
        return replyError(responder, 500, QStringLiteral("cannot rename"));
    reply(responder, 200, {{QStringLiteral("ok"), true}});
}

void BoardServer::mediaUpload(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    QString error;
    const QString relativeDir = queryValue(request, QStringLiteral("path"));
    const QString dir = m_media.resolve(relativeDir, &error);
    if (dir.isEmpty())
        return replyError(responder, 400, error);
    if (!QFileInfo(dir).isDir())
        return replyError(responder, 404, QStringLiteral("no such folder"));
    const QList<MultipartForm::Part> parts =
        MultipartForm::parse(request.body(), MultipartForm::boundaryOf(request.value("content-type")));
    QJsonArray saved;
    for (const MultipartForm::Part &part : parts) {
        // Form fields without a file name are skipped.
        if (part.fileName.isEmpty())
            continue;
        const QString name = QFileInfo(part.fileName).fileName();
        // The name must be bare: "a/b.txt" has the file name "b.txt", which differs from the
        // part's name, so it gives 400.
        if (name.isEmpty() || name == QLatin1String("..") || name == QLatin1String(".") || name != part.fileName)
            return replyError(responder, 400, QStringLiteral("bad file name: %1").arg(part.fileName));
        // Joined under the upload folder and resolved again, so the target is checked like any
        // other path.
        const QString target = m_media.resolve(relativeDir.isEmpty() ? name : relativeDir + QLatin1Char('/') + name, &error);
        if (target.isEmpty())
            return replyError(responder, 400, error);
        QFile file(target);
        // Existing files are overwritten. A failure here, or a bad name in a later part, leaves
        // the earlier parts written.
        if (!file.open(QIODevice::WriteOnly) || file.write(part.data) != part.data.size())
            return replyError(responder, 500, QStringLiteral("cannot write %1").arg(name));
        saved.append(name);
    }
    reply(responder, 200, {{QStringLiteral("ok"), true}, {QStringLiteral("files"), saved}});
}

void BoardServer::tmpSave(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    const QString relative = body.value(QStringLiteral("path")).toString();
    QString error;
    // Paths are relative to the temporary root; a leading "/" names that root, as the client sends "/tmp/x".
    QString cleaned = relative;
    while (cleaned.startsWith(QLatin1Char('/')))
        cleaned.remove(0, 1);
    // "/tmp/x" becomes "tmp/x" under the temporary root, while "/" or "" becomes empty and gives
    // 400 "no path".
    const QString target = cleaned.isEmpty() ? QString() : m_tmp.resolve(cleaned, &error);
    // A path that resolves to the temporary root itself is refused like an empty one.
    if (target.isEmpty() || target == m_tmp.root())
        return replyError(responder, 400, error.isEmpty() ? QStringLiteral("no path") : error);
    const auto decoded = QByteArray::fromBase64Encoding(body.value(QStringLiteral("content")).toString().toLatin1());
    // Decoding errors stop the request here, before any folder is created.
    if (!decoded)
        return replyError(responder, 400, QStringLiteral("content is not Base64"));
    // Missing parent folders are created, and an existing file is replaced.
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(decoded.decoded) != decoded.decoded.size())
        return replyError(responder, 500, QStringLiteral("cannot write"));
    // Echoes the path as sent, leading slashes included.
    reply(responder, 200, {{QStringLiteral("ok"), true}, {QStringLiteral("path"), relative}});
}
