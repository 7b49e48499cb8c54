/*
 * Watches one board's HTTP API: a timer sends a GET for "/" each ProbeIntervalMs, with at most one
 * request in flight. m_lastAnswer holds the time of the last answer, and responding turns false
 * once that time lies SilenceMs back. m_generation counts target changes; a reply carrying an
 * older generation is dropped, so a previous board's answer never counts for the current one.
 */
#include "boardwatch.h"

#include "systemcontrolclient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

Q_LOGGING_CATEGORY(lcBoardWatch, "orlim.terminal.boardwatch", QtInfoMsg)

BoardWatch::BoardWatch(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    m_timer.setInterval(ProbeIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &BoardWatch::probe);
}

BoardWatch::~BoardWatch()
{
    // Raising the generation first makes onProbeDone ignore the aborted reply.
    ++m_generation;
    if (m_reply)
        m_reply->abort();
}

void BoardWatch::follow(SystemControlClient *client)
{
    if (!client)
        return;
    // The port is read each time the address changes; only that signal retargets.
    auto retarget = [this, client] { setTarget(apiUrl(client->currentBoardIp(), client->apiPort())); };
    connect(client, &SystemControlClient::currentBoardIpChanged, this, retarget);
    retarget();
}

QUrl BoardWatch::apiUrl(const QString &ip, quint16 port)
{
    if (ip.isEmpty())
        return QUrl();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(ip);
    url.setPort(port);
    return url;
}

void BoardWatch::setTarget(const QUrl &baseUrl)
{
    if (baseUrl == m_target)
        return;
    ++m_generation; // answers of the previous board say nothing about this one
    if (m_reply)
        m_reply->abort();
    m_target = baseUrl;
    // Starting the clock now gives a new board a full SilenceMs before it is reported silent.
    m_lastAnswer = QDateTime::currentDateTime();
    setResponding(true);
    if (m_target.isEmpty()) {
        m_timer.stop();
        return;
    }
    m_timer.start();
    probe();
}

QString BoardWatch::notRespondingText() const
{
    return tr("Board not responding since %1").arg(m_lastAnswer.toString(QStringLiteral("HH:mm:ss")));
}

void BoardWatch::probe()
{
    if (m_target.isEmpty())
        return;
    // Checked on each tick, so a probe that hangs still lets silence be reported: with the last
    // answer at 0 ms, the tick at 2000 ms reports not responding.
    if (m_lastAnswer.msecsTo(QDateTime::currentDateTime()) >= SilenceMs)
        setResponding(false);
    if (m_reply)
        return; // the previous probe has not ended yet (its time-out is shorter than the silence)
    QUrl url = m_target;
    url.setPath(QStringLiteral("/"));
    QNetworkRequest request(url);
    request.setTransferTimeout(ProbeTimeoutMs);
    // A redirect counts as an answer as it stands and is not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    const quint64 generation = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] { onProbeDone(reply, generation); });
}

void BoardWatch::onProbeDone(QNetworkReply *reply, quint64 generation)
{
    reply->deleteLater();
    // Only the current probe clears m_reply; the reply is deleted either way.
    if (reply == m_reply)
        m_reply = nullptr;
    if (generation != m_generation)
        return;
    // Any HTTP status is an answer; no status means refused, unreachable or timed out.
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (answered) {
        m_lastAnswer = QDateTime::currentDateTime();
        setResponding(true);
        return;
    }
    qCDebug(lcBoardWatch) << "[BoardWatch] no answer from" << m_target.toString() << reply->errorString();
    if (m_lastAnswer.msecsTo(QDateTime::currentDateTime()) >= SilenceMs)
        setResponding(false);
}

void BoardWatch::setResponding(bool responding)
{
    if (responding == m_responding)
        return;
    m_responding = responding;
    if (!responding)
        qCInfo(lcBoardWatch).noquote() << "[BoardWatch]" << m_target.toString() << "not responding";
    else
        qCInfo(lcBoardWatch).noquote() << "[BoardWatch]" << m_target.toString() << "responding again";
    Q_EMIT respondingChanged(responding);
}
