#include "../webapi/boardfixture.h"

#include "apisession.h"
#include "shellquote.h"
#include "terminalcore.h"
#include "terminalpane.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

// The command sent is the command run: 2,000 random UTF-8 texts of up to 4 KiB, each printed on
// the simulated board through a framed command on an 80-column terminal and read back as bytes.
// A long command line costs the board's line editor a tenth of a second or so: this runs for
// minutes, hence its own test.
class tst_CommandRoundTrip : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void randomTexts();

private:
    BoardFixture m_board;
};

void tst_CommandRoundTrip::initTestCase()
{
    BoardFixture::isolateProcess(QStringLiteral("tst_commandroundtrip"));
}

namespace {
QString randomText(QRandomGenerator &rng)
{
    QString text;
    const int budget = int(rng.bounded(4097));
    qsizetype bytes = 0;
    for (;;) {
        char32_t c;
        switch (rng.bounded(4)) {
        case 0: c = 1 + rng.bounded(0x7f); break;
        case 1: c = 0x80 + rng.bounded(0x780); break;
        case 2: c = 0x800 + rng.bounded(0xf800); break;
        default: c = 0x10000 + rng.bounded(0x100000); break;
        }
        if (c >= 0xd800 && c <= 0xdfff)
            continue;
        const QString ch = QString::fromUcs4(&c, 1);
        const qsizetype size = ch.toUtf8().size();
        if (bytes + size > budget)
            return text;
        bytes += size;
        text += ch;
    }
}
} // namespace

void tst_CommandRoundTrip::randomTexts()
{
    BoardServer::Options options;
    options.ptyColumns = 80;
    QVERIFY(m_board.start(options));
    ApiSession session;
    session.setBaseUrl(m_board.url());
    QSignalSpy ok(&session, &ApiSession::loginSucceeded);
    session.login("admin@orlim.local", "tarnu");
    QVERIFY(ok.wait(10000));
    TerminalCore core(&session);
    TerminalPane *pane = core.createPane();
    QTRY_COMPARE_WITH_TIMEOUT(pane->status(), TerminalPane::Connected, 10000);

    QRandomGenerator rng(2126);
    QElapsedTimer clock;
    clock.start();
    const int count = qEnvironmentVariableIntValue("ROUND_TRIPS") > 0 ? qEnvironmentVariableIntValue("ROUND_TRIPS") : 2000;
    for (int i = 0; i < count; ++i) {
        const QString text = randomText(rng);
        bool answered = false;
        QString output;
        int code = 0;
        pane->sendCmd("printf %s " + shellQuote(text) + " | od -An -tx1 -v", QString(),
                      [&](const QString &out, const QString &, int exitCode) {
                          answered = true;
                          output = out;
                          code = exitCode;
                      });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
        QVERIFY2(code == 0, qPrintable(QString("text %1: exit code %2").arg(i).arg(code)));
        QCOMPARE(QByteArray::fromHex(output.toLatin1()), text.toUtf8());
    }
    qInfo() << count << "round trips in" << clock.elapsed() << "ms";
}

int main(int argc, char **argv)
{
    // Minutes, not the usual five.
    qputenv("QTEST_FUNCTION_TIMEOUT", "1500000");
    QCoreApplication app(argc, argv);
    tst_CommandRoundTrip test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commandroundtrip.moc"
