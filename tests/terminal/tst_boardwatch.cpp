#include "../webapi/boardfixture.h"

#include "boardwatch.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// Whether a board still answers, against the simulated board's HTTP API on loopback: a board
// that answers stays "responding", a killed one and one that accepts but never answers are
// reported within 5 s, and a board that comes back is reported back by itself.
namespace {
// The API alone: no shell is needed to answer.
BoardServer::Options apiOnly(const QString &stateDir = QString())
{
    BoardServer::Options options;
    options.stateDir = stateDir;
    options.shell = false;
    return options;
}
} // namespace

class tst_BoardWatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { BoardFixture::isolateProcess(QStringLiteral("tst_boardwatch")); }
    void killedBoardReportedThenBack();
    void silentBoardReported();
    void anotherBoardStartsAfresh();
};

void tst_BoardWatch::killedBoardReportedThenBack()
{
    BoardFixture board;
    QVERIFY(board.start(apiOnly()));
    const quint16 port = board.server->port();
    BoardWatch watch;
    QSignalSpy changes(&watch, &BoardWatch::respondingChanged);
    watch.setTarget(board.url());
    // A board that answers (with 404 for the root) is never reported.
    QTest::qWait(3 * BoardWatch::ProbeIntervalMs);
    QVERIFY(watch.isResponding());
    QCOMPARE(changes.count(), 0);

    const QDateTime beforeKill = QDateTime::currentDateTime();
    board.server.reset();
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(!watch.isResponding(), 5000);
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.first().first().toBool(), false);
    QVERIFY(watch.silentSince() <= beforeKill);
    QVERIFY(beforeKill.secsTo(watch.silentSince()) > -3);
    QCOMPARE(watch.notRespondingText(),
             QStringLiteral("Board not responding since %1").arg(watch.silentSince().toString(QStringLiteral("HH:mm:ss"))));

    // The same board on the same port: back without anyone asking.
    board.server = std::make_unique<BoardServer>(apiOnly(board.home.filePath(QStringLiteral("board"))));
    QVERIFY(board.server->listen(QHostAddress::LocalHost, port));
    QTRY_VERIFY_WITH_TIMEOUT(watch.isResponding(), 5000);
    QCOMPARE(changes.count(), 2);
}

void tst_BoardWatch::silentBoardReported()
{
    // Takes connections and never answers, as a board whose software hangs.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket *> held;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = silent.nextPendingConnection())
            held << s;
    });
    BoardWatch watch;
    QElapsedTimer clock;
    clock.start();
    watch.setTarget(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())));
    QTRY_VERIFY_WITH_TIMEOUT(!watch.isResponding(), 5000);
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(!held.isEmpty());
}

void tst_BoardWatch::anotherBoardStartsAfresh()
{
    QTcpServer closed; // a port nothing listens on any more
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    BoardWatch watch;
    watch.setTarget(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    QTRY_VERIFY_WITH_TIMEOUT(!watch.isResponding(), 5000);

    // The next board is not blamed for the previous one's silence; no board, no watching.
    BoardFixture board;
    QVERIFY(board.start(apiOnly()));
    QSignalSpy changes(&watch, &BoardWatch::respondingChanged);
    watch.setTarget(board.url());
    QVERIFY(watch.isResponding());
    QCOMPARE(changes.count(), 1);
    watch.setTarget(QUrl());
    QTest::qWait(3 * BoardWatch::ProbeIntervalMs);
    QVERIFY(watch.isResponding());
    QCOMPARE(changes.count(), 1);
}

QTEST_MAIN(tst_BoardWatch)
#include "tst_boardwatch.moc"
