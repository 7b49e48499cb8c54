/*
 * Drives ApiSession, and MediaService built on it, over real sockets against a BoardServer that
 * BoardFixture runs on loopback. initTestCase isolates settings and standard paths once for the
 * process. init clears the in-memory secret store and QSettings, writes an administrator and a
 * guest account, and starts a fresh server; cleanup destroys it. Some tests restart the server
 * with stalls or redirects, or stand up their own QTcpServer to play a misbehaving host. Every
 * wait on a QSignalSpy or condition has a time-out, so a broken case fails rather than hangs.
 */
#include "apisession.h"
#include "boardcredentials.h"
#include "boardfixture.h"
#include "mediaservice.h"
#include "secretstore.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// The API session against the simulated board over real sockets.
class tst_ApiSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void login_data();
    void login();
    void loginReplyWithoutTokenFails();
    void rememberedTokenIsCheckedWithMe();
    void invalidRememberedTokenIsForgotten();
    void expiryOnServiceRepliesOnly_data();
    void expiryOnServiceRepliesOnly();
    void baseUrlChangeForgetsSession();
    void emptyBaseUrlSendsNowhere();
    void secretServiceFailureFallsBackQuickly();
    void stalledRequestsTimeOut_data();
    void stalledRequestsTimeOut();
    void redirectsAreNotFollowed_data();
    void redirectsAreNotFollowed();
    void endlessRepliesAreCapped();

private:
    // Starts a login and waits up to 10 s for either outcome; true only if loginSucceeded fired
    // exactly once, so a time-out or a failure gives false.
    bool loginAs(ApiSession &session, const QString &email, const QString &password);

    BoardFixture m_board;
};

void tst_ApiSession::initTestCase()
{
    // This must run before any QSettings is made, so every later QSettings lands in the fixture's
    // temporary folder.
    BoardFixture::isolateProcess(QStringLiteral("tst_apisession"));
}

void tst_ApiSession::init()
{
    // Each test starts with no remembered token and no stored settings such as session_role.
    SecretStore::resetMemory();
    QSettings().clear();
    // The accounts file goes into the temporary home's board folder before the server is started.
    m_board.writeAccounts(R"([{"email":"admin@orlim.local","password":"tarnu","role":"admin"},
                              {"email":"guest@orlim.local","password":"guest","role":"guest"}])");
    // Listening on port 0 picks any free loopback port; url() then reads the port back from the
    // server.
    QVERIFY(m_board.start({QString(), QString(), 3600 * 1000, false}));
}

void tst_ApiSession::cleanup()
{
    // Destroying the server closes its port, so the next init can start a fresh one.
    m_board.server.reset();
}

bool tst_ApiSession::loginAs(ApiSession &session, const QString &email, const QString &password)
{
    QSignalSpy ok(&session, &ApiSession::loginSucceeded);
    QSignalSpy failed(&session, &ApiSession::loginFailed);
    session.login(email, password);
    return QTest::qWaitFor([&] { return ok.count() + failed.count() > 0; }, 10000) && ok.count() == 1;
}

void tst_ApiSession::login_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("failureText");
    QTest::newRow("administrator") << "admin@orlim.local" << "tarnu" << true << QString();
    // A wrong password and an unknown account must both fail with the same text.
    QTest::newRow("wrong password") << "admin@orlim.local" << "tarn" << false << "Host requires authentication";
    QTest::newRow("unknown account") << "who@orlim.local" << "tarnu" << false << "Host requires authentication";
}

void tst_ApiSession::login()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, succeeds);
    QFETCH(QString, failureText);

    ApiSession session;
    session.setBaseUrl(m_board.url());
    QSignalSpy auth(&session, &ApiSession::authenticatedChanged);
    QSignalSpy failed(&session, &ApiSession::loginFailed);
    QCOMPARE(loginAs(session, email, password), succeeds);
    QCOMPARE(session.isAuthenticated(), succeeds);
    if (succeeds) {
        QCOMPARE(auth.count(), 1);
        // The role is remembered in QSettings under session_role, but the token never is.
        QCOMPARE(session.user().value("role").toString(), QString("admin"));
        QSettings settings;
        QCOMPARE(settings.value("session_role").toString(), QString("admin"));
        QVERIFY(!settings.contains("session_token"));
    } else {
        // The first argument of loginFailed is the message; QVERIFY2 prints it when the check
        // fails.
        QVERIFY2(failed.first().first().toString().contains(failureText), qPrintable(failed.first().first().toString()));
        QCOMPARE(auth.count(), 0);
    }
}

void tst_ApiSession::loginReplyWithoutTokenFails()
{
    // The server answers the login without a token, and the session must count that as a failure.
    m_board.server->setLoginWithoutToken(true);
    ApiSession session;
    session.setBaseUrl(m_board.url());
    QSignalSpy auth(&session, &ApiSession::authenticatedChanged);
    QSignalSpy failed(&session, &ApiSession::loginFailed);
    QVERIFY(!loginAs(session, "admin@orlim.local", "tarnu"));
    QCOMPARE(failed.count(), 1);
    QVERIFY(!session.isAuthenticated());
    QCOMPARE(auth.count(), 0);
}

void tst_ApiSession::rememberedTokenIsCheckedWithMe()
{
    QString token;
    {
        ApiSession first;
        first.setBaseUrl(m_board.url());
        QVERIFY(loginAs(first, "admin@orlim.local", "tarnu"));
        token = first.token();
    }
    // A second session of the same run finds the remembered token (in the secret store's
    // in-memory copy here) and confirms it with /api/me.
    ApiSession second;
    QSignalSpy checked(&second, &ApiSession::sessionCheckedChanged);
    QSignalSpy auth(&second, &ApiSession::authenticatedChanged);
    // setBaseUrl always forgets the session first; the remembered token is put back after it.
    second.blockSignals(true);
    second.setBaseUrl(m_board.url());
    second.blockSignals(false);
    SecretStore::write(QString::fromLatin1(ApiSession::TokenSecretKey), token);
    // restoreSession sends the remembered token to /api/me, and sessionCheckedChanged fires once
    // when the answer arrives.
    second.restoreSession();
    QTRY_COMPARE_WITH_TIMEOUT(checked.count(), 1, 10000);
    QCOMPARE(auth.last().first().toBool(), true);
    QCOMPARE(second.token(), token);
    QCOMPARE(second.user().value("email").toString(), QString("admin@orlim.local"));
    QVERIFY(second.sessionChecked());
}

void tst_ApiSession::invalidRememberedTokenIsForgotten()
{
    ApiSession session;
    session.blockSignals(true);
    session.setBaseUrl(m_board.url());
    session.blockSignals(false);
    // An invalid token plus a stale session_role: rejecting the token must remove both.
    SecretStore::write(QString::fromLatin1(ApiSession::TokenSecretKey), QStringLiteral("not-a-token"));
    QSettings().setValue("session_role", "admin");
    QSignalSpy checked(&session, &ApiSession::sessionCheckedChanged);
    QSignalSpy auth(&session, &ApiSession::authenticatedChanged);
    QSignalSpy expired(&session, &ApiSession::sessionExpired);
    session.restoreSession();
    QTRY_COMPARE_WITH_TIMEOUT(checked.count(), 1, 10000);
    QCOMPARE(auth.last().first().toBool(), false);
    QVERIFY(session.token().isEmpty());
    QVERIFY(!QSettings().contains("session_role"));
    QCOMPARE(expired.count(), 0);   // a 401 on /api/me is no expiry
    // Still checked after the clear.
    session.clearSession();
    QVERIFY(session.sessionChecked());
}

void tst_ApiSession::expiryOnServiceRepliesOnly_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<qint64>("lifetimeMs");
    QTest::addColumn<int>("status");
    // A 300 ms token lifetime followed by a 400 ms wait lets the admin token lapse; the guest
    // token stays valid but has no access to media.
    QTest::newRow("token expired: 401") << "admin@orlim.local" << "tarnu" << qint64(300) << 401;
    QTest::newRow("role without access: 403") << "guest@orlim.local" << "guest" << qint64(3600000) << 403;
}

void tst_ApiSession::expiryOnServiceRepliesOnly()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(qint64, lifetimeMs);
    QFETCH(int, status);
    m_board.server->accounts().setTokenLifetimeMs(lifetimeMs);

    ApiSession session;
    session.setBaseUrl(m_board.url());
    QVERIFY(loginAs(session, email, password));
    if (lifetimeMs < 1000)
        QTest::qWait(int(lifetimeMs) + 100);
    QSignalSpy expired(&session, &ApiSession::sessionExpired);
    QSignalSpy auth(&session, &ApiSession::authenticatedChanged);

    // /api/me with the same token: refused, but no expiry is signalled for it.
    std::unique_ptr<QNetworkReply> me(session.get("/api/me"));
    QTRY_VERIFY_WITH_TIMEOUT(me->isFinished(), 10000);
    // /api/me still answers 200 for the valid guest token and 401 for the lapsed one, and neither
    // signals expiry.
    QCOMPARE(me->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status == 403 ? 200 : 401);
    QCOMPARE(expired.count(), 0);

    MediaService media(&session);
    QSignalSpy error(&media, &MediaService::requestError);
    // Only a service reply (401 or 403) signals sessionExpired, exactly once, and drops
    // authentication; requestError's first argument names the operation, "list".
    media.list(QString());
    QTRY_COMPARE_WITH_TIMEOUT(error.count(), 1, 10000);
    QCOMPARE(error.first().first().toString(), QString("list"));
    QCOMPARE(expired.count(), 1);
    QCOMPARE(auth.last().first().toBool(), false);
    QVERIFY(!session.isAuthenticated());
}

void tst_ApiSession::baseUrlChangeForgetsSession()
{
    ApiSession session;
    session.setBaseUrl(m_board.url());
    QVERIFY(loginAs(session, "admin@orlim.local", "tarnu"));
    QSignalSpy changed(&session, &ApiSession::baseUrlChanged);
    QSignalSpy checked(&session, &ApiSession::sessionCheckedChanged);
    QSignalSpy auth(&session, &ApiSession::authenticatedChanged);
    session.setBaseUrl(m_board.url());   // same URL: nothing
    QCOMPARE(changed.count(), 0);
    QUrl other = m_board.url();
    // Another host counts as a change: it must fire one sessionCheckedChanged and one
    // authenticatedChanged(false), and remove session_role.
    other.setHost("127.0.0.2");
    session.setBaseUrl(other);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!session.isAuthenticated());
    QCOMPARE(checked.count(), 1);
    QCOMPARE(auth.count(), 1);
    QCOMPARE(auth.first().first().toBool(), false);
    QVERIFY(!QSettings().contains("session_role"));
}

void tst_ApiSession::emptyBaseUrlSendsNowhere()
{
    ApiSession session;
    // With no base URL every path resolves to an empty URL. Login then fails through loginFailed,
    // and sendRequest returns nullptr instead of sending.
    QVERIFY(session.resolveUrl("/api/login").isEmpty());
    QSignalSpy failed(&session, &ApiSession::loginFailed);
    session.login("admin@orlim.local", "tarnu");
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    QVERIFY(session.sendRequest(session.buildRequest(QUrl()), {}, "PATCH") == nullptr);
}

void tst_ApiSession::secretServiceFailureFallsBackQuickly()
{
    // A session bus address that leads nowhere: the store must answer from memory at once or
    // within its time-out, never hang.
    SecretStore::resetMemory();
    // The bus address leads nowhere; the read must still answer, with an empty value, within the
    // service time-out plus 3 s.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlim-test-bus");
    QObject context;
    bool answered = false;
    QElapsedTimer timer;
    timer.start();
    SecretStore::read(QStringLiteral("probe"), &context, [&](const QString &value) {
        answered = true;
        QVERIFY(value.isEmpty());
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered, SecretStore::ServiceTimeoutMs + 3000);
    QVERIFY(timer.elapsed() < SecretStore::ServiceTimeoutMs + 3000);
    // Written secrets stay readable from memory.
    SecretStore::write(QStringLiteral("probe"), QStringLiteral("v"));
    QString value;
    // The value is compared right after read returns, so after a write the callback must run
    // before read returns.
    SecretStore::read(QStringLiteral("probe"), &context, [&](const QString &v) { value = v; });
    QCOMPARE(value, QString("v"));
    // The bus variable and the memory copy are restored so later tests see the state init expects.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    SecretStore::resetMemory();
}

void tst_ApiSession::stalledRequestsTimeOut_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("fromSetting");
    QTest::newRow("login, time-out given") << "/api/login" << false;
    QTest::newRow("login, time-out from the setting") << "/api/login" << true;
    QTest::newRow("media list") << "/media/list" << false;
}

// A board that accepts a request and never answers: the request fails with a clear message
// once nothing moved for the time-out.
void tst_ApiSession::stalledRequestsTimeOut()
{
    QFETCH(QString, path);
    QFETCH(bool, fromSetting);
    m_board.server.reset();
    BoardServer::Options options;
    options.shell = false;
    // The server accepts a request for this path and never answers it.
    options.stalls = {path};
    QVERIFY(m_board.start(options));
    if (fromSetting)
        QSettings().setValue(ApiSession::HttpTimeoutSettingKey, 1);
    ApiSession session;
    QCOMPARE(session.httpTimeoutMs(), fromSetting ? 1000 : ApiSession::DefaultHttpTimeoutS * 1000);
    if (!fromSetting)
        session.setHttpTimeoutMs(1000);
    session.setBaseUrl(m_board.url());
    QElapsedTimer clock;
    clock.start();
    QString message;
    if (path == QLatin1String("/api/login")) {
        QSignalSpy failed(&session, &ApiSession::loginFailed);
        session.login("admin@orlim.local", "tarnu");
        QVERIFY(failed.wait(10000));
        message = failed.first().first().toString();
    } else {
        QVERIFY(loginAs(session, "admin@orlim.local", "tarnu"));
        // Login is not stalled on this row; the clock restarts so only the media request is timed.
        clock.restart();
        MediaService media(&session);
        QSignalSpy error(&media, &MediaService::requestError);
        media.list(QString());
        QVERIFY(error.wait(10000));
        // requestError's second argument carries the message.
        message = error.first().at(1).toString();
    }
    QCOMPARE(message, QString("No answer from the board within 1 s."));
    // At least 900 ms shows the whole time-out is waited; under 5000 ms shows it fired.
    QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void tst_ApiSession::redirectsAreNotFollowed_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("login (e-mail and password)") << "/api/login";
    QTest::newRow("media request (bearer token)") << "/media/list";
}

// A redirect to another host is an error naming it; nothing reaches that host.
void tst_ApiSession::redirectsAreNotFollowed()
{
    QFETCH(QString, path);
    QTcpServer other;
    // A second loopback address plays the other host; each connection to it is counted and closed.
    QVERIFY(other.listen(QHostAddress("127.0.0.2")));
    int reached = 0;
    connect(&other, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = other.nextPendingConnection()) {
            ++reached;
            s->deleteLater();
        }
    });
    m_board.server.reset();
    BoardServer::Options options;
    options.shell = false;
    // The redirect points to an absolute URL on the other host with the same path.
    options.redirects.insert(path, QStringLiteral("http://127.0.0.2:%1%2").arg(other.serverPort()).arg(path));
    QVERIFY(m_board.start(options));
    ApiSession session;
    session.setBaseUrl(m_board.url());
    QString message;
    if (path == QLatin1String("/api/login")) {
        QSignalSpy failed(&session, &ApiSession::loginFailed);
        session.login("admin@orlim.local", "tarnu");
        QVERIFY(failed.wait(10000));
        message = failed.first().first().toString();
        QVERIFY(!session.isAuthenticated());
    } else {
        QVERIFY(loginAs(session, "admin@orlim.local", "tarnu"));
        MediaService media(&session);
        QSignalSpy error(&media, &MediaService::requestError);
        QSignalSpy listed(&media, &MediaService::listReady);
        media.list(QString());
        QVERIFY(error.wait(10000));
        QCOMPARE(listed.count(), 0);
        message = error.first().at(1).toString();
    }
    // The error must name the other host and port and mention the redirect.
    QVERIFY2(message.contains(QStringLiteral("127.0.0.2:%1").arg(other.serverPort())) && message.contains("redirect"),
             qPrintable(message));
    // The 300 ms pause gives any late connection time to arrive before the count is checked.
    QTest::qWait(300);
    QCOMPARE(reached, 0);
}

// A reply that never ends (or is far too large) fails once past the cap, in bounded memory.
void tst_ApiSession::endlessRepliesAreCapped()
{
    QTcpServer endless;
    QVERIFY(endless.listen(QHostAddress::LocalHost));
    const QByteArray chunk(1 << 20, 'x');
    connect(&endless, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = endless.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, s, [s, &chunk] {
                // This property makes each socket start its reply only once, however often
                // readyRead fires.
                if (s->property("answering").toBool())
                    return;
                s->setProperty("answering", true);
                // No Content-Length and Connection: close let the body run until the socket
                // closes. The opening "[" begins a JSON array that is never closed, so the reply
                // can never parse as complete.
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[");
                s->write(chunk);
            });
            // More body for as long as the client reads (bounded: 64 MiB at most).
            connect(s, &QTcpSocket::bytesWritten, s, [s, &chunk] {
                // sent counts bytesWritten notifications. A new chunk is queued only while less
                // than one chunk is pending and the count is below 64 * 4, which keeps the
                // server's own memory bounded.
                const int sent = s->property("sent").toInt() + 1;
                s->setProperty("sent", sent);
                if (s->bytesToWrite() < chunk.size() && sent < 64 * 4)
                    s->write(chunk);
            });
            // Each socket deletes itself once the client drops the connection.
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    ApiSession session;
    // No login happens here; the media list request goes straight to the endless server.
    session.setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(endless.serverPort())));
    MediaService media(&session);
    QSignalSpy error(&media, &MediaService::requestError);
    media.list(QString());
    QVERIFY(error.wait(30000));
    // The reply must be abandoned past the 32 MiB cap with this exact message.
    QCOMPARE(error.first().at(1).toString(), QString("The board's reply is larger than 32 MiB."));
}

QTEST_GUILESS_MAIN(tst_ApiSession)
#include "tst_apisession.moc"
