/*
 * Unit tests for the update logic that need no board. ControlFields is checked on dpkg-deb and apt
 * show text in either language, PackageVersion on dotted version pairs, and SignatureVerdict on a
 * tool's exit status and output. PackageUpdater's board file name and upload chunk size are
 * checked too, along with ThrottledBuffer's per-tick release of an upload body. Each *_data slot
 * builds named rows that QTest feeds one at a time into the slot of the same name, which fetches
 * the columns by the names given to addColumn. The two fixture texts are shared by several rows,
 * and the Trusted constant is the trusted key passed to every signature evaluation.
 */
#include "controlfields.h"
#include "packageversion.h"
#include "packageupdater.h"
#include "signatureverdict.h"
#include "throttledbuffer.h"
#include "updatesettings.h"

#include <QSignalSpy>
#include <QtTest>

// Control-field parsing, version comparison, the fingerprint search and the paced upload
// buffer, without a board.
class tst_UpdateLogic : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void controlFields_data();
    void controlFields();
    void versionComparison_data();
    void versionComparison();
    void signature_data();
    void signature();
    void boardFileName();
    void pacing_data();
    void pacing();
    void bufferRefusesWritesAndEndsWithMinusOne();
};

namespace {
// Real "dpkg-deb --info" output (dpkg 1.21) of a package with continuation lines, a "." line,
// bullets and a continuation that looks like a field.
const QString DebInfo = QStringLiteral(
    " new Debian package, version 2.0.\n"
    " size 772 bytes: control archive=412 bytes.\n"
    "     258 bytes,    11 lines      control              \n"
    " Package: zenith-project\n"
    " Version: 2.5.0\n"
    " Architecture: arm64\n"
    " Description: Logiciel embarqué Zenith\n"
    "  Suivi de cible amélioré.\n"
    "  .\n"
    "  Note: redémarrage requis\n"
    " Description-en: Zenith on-board software\n"
    "  Better target tracking.\n"
    " Fix: Correctifs\n"
    "  - Reprise plus rapide\n"
    "  - Moins de gigue\n"
    " New-Features-en: Temperature log\n");

// "apt show" output as the board prints it (apt 2.6), with its trailing blank line.
const QString AptShow = QStringLiteral(
    "Package: zenith-project\n"
    "Version: 2.4.0\n"
    "Priority: optional\n"
    "Description: Logiciel embarqué Zenith\n"
    " Suivi de cible et stabilisation de la nacelle.\n"
    "Description-en: Zenith on-board software\n"
    " Target tracking and gimbal stabilisation.\n"
    "Fix-en: Faster recovery after a video stream loss\n"
    "New-Features: Journal des températures\n"
    "APT-Manual-Installed: yes\n"
    "\n");

// The trusted key handed to every SignatureVerdict::evaluate call below; the "41 hex digits" row
// appends one digit to it, so a key field must match its exact length.
const QString Trusted = QStringLiteral("8C21D4E0B7F95A3316E2C0D94A7B58E1F0263D9C");
} // namespace

void tst_UpdateLogic::controlFields_data()
{
    // These column names must match the strings used by QFETCH and QTEST in controlFields(); a row
    // whose value has the wrong type fails at fetch time.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("french");
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("fixes");
    QTest::addColumn<QString>("features");

    // The dpkg-deb text indents every line, field lines included; unindentInfo is applied first so
    // it parses like the apt show text, where only continuation lines are indented.
    const QString info = ControlFields::unindentInfo(DebInfo);
    // The indented "Note: ..." line stays inside Description because it is a continuation, the "
    // ." line becomes an empty line, and Fix keeps its bullet lines; features falls back to
    // New-Features-en because there is no plain New-Features field.
    QTest::newRow("dpkg-deb info, French: continuation, '.' line, 'x: y' continuation, bullets, fallback")
        << info << true << "zenith-project" << "2.5.0"
        << QStringLiteral("Logiciel embarqué Zenith\nSuivi de cible amélioré.\n\nNote: redémarrage requis")
        << "Correctifs\n- Reprise plus rapide\n- Moins de gigue" << "Temperature log";
    // In English the -en field is preferred when present (Description-en); Fix has no -en variant
    // here, so the plain field is used.
    QTest::newRow("dpkg-deb info, English: -en first, plain fallback")
        << info << false << "zenith-project" << "2.5.0" << "Zenith on-board software\nBetter target tracking."
        << "Correctifs\n- Reprise plus rapide\n- Moins de gigue" << "Temperature log";
    // The blank line ending apt show adds nothing to the last field; Fix is absent, so Fix-en
    // supplies the fixes.
    QTest::newRow("apt show, French: trailing blank line dropped, -en fallback for fixes")
        << AptShow << true << "zenith-project" << "2.4.0"
        << "Logiciel embarqué Zenith\nSuivi de cible et stabilisation de la nacelle."
        << "Faster recovery after a video stream loss" << QStringLiteral("Journal des températures");
    // New-Features has no -en variant in this text, so the French plain field is the English
    // fallback.
    QTest::newRow("apt show, English: plain fallback for features")
        << AptShow << false << "zenith-project" << "2.4.0"
        << "Zenith on-board software\nTarget tracking and gimbal stabilisation."
        << "Faster recovery after a video stream loss" << QStringLiteral("Journal des températures");
    // " b" joins as a continuation and the column-zero "- c" is appended to the open field as a
    // bullet, while the column-zero line with neither colon nor dash is not added to it.
    QTest::newRow("indented '.' line gives an empty line; unindented bullet joins the field")
        << "Package: p\nVersion: 1\nDescription: a\n .\n b\n- c\nnoise without colon\n" << true << "p" << "1"
        << "a\n\nb\n- c" << QString() << QString();
    // An empty "Fix:" still counts as present, so the French choice stays empty instead of taking
    // Fix-en.
    QTest::newRow("preferred field present but empty: no fallback")
        << "Package: p\nVersion: 1\nFix:\nFix-en: english\n" << true << "p" << "1" << QString() << QString()
        << QString();
    // An indented line before any field, a blank line and ":::" yield nothing, and parsing still
    // finds Package afterwards; Version never appears, so it stays empty.
    QTest::newRow("continuation without a field and garbage are ignored")
        << "  orphan\n\n:::\nPackage: p\n" << true << "p" << QString() << QString() << QString() << QString();
    // Without their indentation, continuation lines read as fields of their own: "Note: b" leaves
    // Description as just "a". This is why channel output must not be trimmed.
    QTest::newRow("trimmed channel output (no indentation) would turn continuations into fields")
        << "Package: p\nVersion: 1\nDescription: a\nNote: b\n" << true << "p" << "1" << "a" << QString() << QString();
}

void tst_UpdateLogic::controlFields()
{
    QFETCH(QString, text);
    QFETCH(bool, french);
    const ControlFields c = ControlFields::fromText(text, french ? ControlFields::Language::French
                                                                 : ControlFields::Language::English);
    QTEST(c.package, "package");
    QTEST(c.version, "version");
    QTEST(c.description, "description");
    QTEST(c.fixes, "fixes");
    QTEST(c.features, "features");
}

void tst_UpdateLogic::versionComparison_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("installed");
    // Order 2 means neither side parses as a version, and then all three predicates must be false.
    QTest::addColumn<int>("order");     // 1 newer, 0 same, -1 older, 2 not comparable
    QTest::newRow("greater patch") << "2.5.1" << "2.5.0" << 1;
    QTest::newRow("numeric, not textual") << "2.10.0" << "2.9.9" << 1;
    QTest::newRow("equal") << "2.5.0" << "2.5.0" << 0;
    QTest::newRow("older") << "2.4.9" << "2.5.0" << -1;
    QTest::newRow("older, numeric") << "2.9.0" << "2.10.0" << -1;
    // Text after '-', '~' or '+' does not take part, so these two count as the same version.
    QTest::newRow("suffixes ignored") << "2.5.0-1" << "2.5.0~rc2" << 0;
    QTest::newRow("suffix on the newer one") << "2.6.0+build7" << "2.5.0" << 1;
    // A missing component counts as zero, so 2.5 equals 2.5.0.
    QTest::newRow("trailing zero does not count") << "2.5.0" << "2.5" << 0;
    QTest::newRow("installed empty") << "9.0.0" << "" << 2;
    QTest::newRow("installer not a version") << "latest" << "1.0" << 2;
}

void tst_UpdateLogic::versionComparison()
{
    QFETCH(QString, candidate);
    QFETCH(QString, installed);
    QFETCH(int, order);
    // The three checks are separate predicates, not one derived from the others: for order 2
    // isOlder must also be false, so it is not simply "neither newer nor same".
    QCOMPARE(PackageVersion::isNewer(candidate, installed), order == 1);
    QCOMPARE(PackageVersion::isSame(candidate, installed), order == 0);
    QCOMPARE(PackageVersion::isOlder(candidate, installed), order == -1);
}

void tst_UpdateLogic::signature_data()
{
    // ok is the tool's success, out and err its standard output and error, fingerprint the
    // expected reported key ("ERROR" when no well-formed GOODSIG line is found), and valid the
    // expected verdict.
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<bool>("valid");

    const QString foreign = QStringLiteral("3D51A0C7E29B44F8A1C6D0E5B7F38A2C94E1D6B0");
    const QString processing = QStringLiteral("Processing /home/orlimuser/Documents/WS_ZNT/tmp/tmp/update-0123456789abcdef.deb...\n");
    // This file name embeds the trusted fingerprint, to show that a fingerprint outside a GOODSIG
    // key field never counts.
    const QString namedAfterKey = "Processing /tmp/zenith-fingerprint-" + Trusted + ".deb...\n";
    const QString error = QStringLiteral("ERROR");

    QTest::newRow("GOODSIG with the trusted fingerprint")
        << true << processing + "GOODSIG _gpgbuilder " + Trusted + " 1700000000\n" << QString() << Trusted << true;
    // Tabs, repeated spaces and CRLF still split the fields, and lower-case hex still matches the
    // trusted key; the reported fingerprint keeps the case it was printed in.
    QTest::newRow("GOODSIG, lower case, CRLF and tabs")
        << true << "GOODSIG\t_gpgbuilder  " + Trusted.toLower() + " 1700000000\r\n" << QString() << Trusted.toLower()
        << true;
    // A failed exit makes the verdict invalid even though the line names the trusted key, and that
    // key is still reported.
    QTest::newRow("GOODSIG with the trusted fingerprint but exit 2") << false << "GOODSIG _gpgbuilder " + Trusted + " 1\n"
                                                                      << QString() << Trusted << false;
    QTest::newRow("foreign key") << true << processing + "GOODSIG _gpgbuilder " + foreign + " 1\n" << QString()
                                 << foreign << false;
    QTest::newRow("foreign key, file named after the trusted fingerprint")
        << true << namedAfterKey + "GOODSIG _gpgbuilder " + foreign + " 1700000000\n" << QString() << foreign << false;
    QTest::newRow("exit 0 naming no key, file named after the trusted fingerprint")
        << true << namedAfterKey << QString() << error << false;
    // "GOODSIG" inside the Processing line does not start a line, so it is not taken as a status
    // line.
    QTest::newRow("NOSIG, file named like a GOODSIG line")
        << false << "Processing GOODSIG _gpgbuilder " + Trusted + " 1700000000...\nNOSIG\n" << QString() << error << false;
    QTest::newRow("exit 0, file named like a GOODSIG line")
        << true << "Processing GOODSIG _gpgbuilder " + Trusted + " 1700000000...\n" << QString() << error << false;
    // Only the third field, the key, is compared; the trusted fingerprint in the signer-name field
    // does not count.
    QTest::newRow("role name carrying the trusted fingerprint")
        << true << "GOODSIG fingerprint-" + Trusted + " " + foreign + " 1700000000\n" << QString() << foreign << false;
    // The key field must be a full fingerprint: short (8-digit) and long (16-digit) key IDs and a
    // 41-digit value are all rejected.
    QTest::newRow("role name only: short key ID in the key field")
        << true << "GOODSIG " + Trusted + " F0263D9C 1700000000\n" << QString() << error << false;
    QTest::newRow("short key ID of the trusted key") << true << "GOODSIG _gpgbuilder F0263D9C 1700000000\n" << QString()
                                                     << error << false;
    QTest::newRow("long key ID of the trusted key")
        << true << "GOODSIG _gpgbuilder 4A7B58E1F0263D9C 1700000000\n" << QString() << error << false;
    QTest::newRow("41 hex digits") << true << "GOODSIG _gpgbuilder " + Trusted + "0 1700000000\n" << QString() << error
                                   << false;
    // A GOODSIG line must have exactly four fields: one more or one fewer makes it a look-alike.
    QTest::newRow("GOODSIG look-alike with a fifth field")
        << true << "GOODSIG _gpgbuilder " + Trusted + " 1700000000 x\n" << QString() << error << false;
    QTest::newRow("GOODSIG look-alike without a timestamp") << true << "GOODSIG _gpgbuilder " + Trusted + "\n"
                                                            << QString() << error << false;
    // The token must open the line and be the exact word.
    QTest::newRow("GOODSIG look-alike inside a line") << true << "warning: GOODSIG _gpgbuilder " + Trusted + " 1\n"
                                                      << QString() << error << false;
    QTest::newRow("GOODSIGX look-alike") << true << "GOODSIGX _gpgbuilder " + Trusted + " 1\n" << QString() << error
                                         << false;
    QTest::newRow("BADSIG naming the trusted key") << false << "BADSIG _gpgbuilder " + Trusted + "\n" << QString()
                                                   << error << false;
    QTest::newRow("gpg 'fingerprint' line") << true << "Primary key fingerprint: " + Trusted + "\n" << QString() << error
                                            << false;
    QTest::newRow("Description carrying the fingerprint")
        << true << "Description: signed by fingerprint " + Trusted + "\n" << QString() << error << false;
    // Only standard output is searched for GOODSIG lines.
    QTest::newRow("GOODSIG on the error output only") << true << "NOSIG\n"
                                                      << "GOODSIG _gpgbuilder " + Trusted + " 1700000000\n" << error
                                                      << false;
    // With several GOODSIG lines the trusted one wins even when it is not first.
    QTest::newRow("two signatures, the trusted one second")
        << true << "GOODSIG _other " + foreign + " 1\nGOODSIG _gpgbuilder " + Trusted + " 2\n" << QString() << Trusted
        << true;
    QTest::newRow("nothing at all") << true << QString() << QString() << error << false;
}

void tst_UpdateLogic::signature()
{
    QFETCH(bool, ok);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const SignatureVerdict v = SignatureVerdict::evaluate(ok, out, err, Trusted);
    QTEST(v.fingerprint, "fingerprint");
    QTEST(v.valid, "valid");
}

void tst_UpdateLogic::boardFileName()
{
    // The name on the board comes from the content, never from the file's own name.
    const QByteArray sha = QCryptographicHash::hash("package", QCryptographicHash::Sha256);
    // The expected name is "update-" plus the first 16 hex digits (8 bytes) of the content's
    // SHA-256, plus ".deb".
    QCOMPARE(PackageUpdater::boardFileName(sha),
             QStringLiteral("update-%1.deb").arg(QString::fromLatin1(sha.toHex().left(16))));
}

void tst_UpdateLogic::pacing_data()
{
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<qint64>("chunk");
    // chunkFor gives 1 024 bytes per tick for a 50 000-byte body and 100 000 for a 10 000 000-byte
    // one.
    QTest::newRow("50 000 bytes: 1 024 per tick") << 50000 << qint64(1024);
    QTest::newRow("10 000 000 bytes: 100 000 per tick") << 10000000 << qint64(100000);
}

void tst_UpdateLogic::pacing()
{
    QFETCH(int, bodySize);
    QFETCH(qint64, chunk);
    QCOMPARE(PackageUpdater::chunkFor(bodySize), chunk);

    const QByteArray body(bodySize, 'x');
    qint64 reported = 0;
    // The budget per tick is the chunk from chunkFor; the callback gets the running count of bytes
    // read, and the test keeps its last value to check that the whole body was reported.
    ThrottledBuffer buffer(body, chunk, 5, [&](qint64 read, qint64) { reported = read; });
    QSignalSpy ready(&buffer, &QIODevice::readyRead);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // Opening signals readyRead once and makes the first budget readable at once, before any tick.
    QCOMPARE(ready.count(), 1);
    QCOMPARE(buffer.bytesAvailable(), chunk);

    // A greedy reader never gets more than one budget per tick.
    QByteArray got;
    int ticks = 0;
    // The 1000-tick guard ends the loop even if the buffer never finishes.
    while (got.size() < bodySize && ticks < 1000) {
        // The request asks for four budgets to show that one read returns at most one.
        const QByteArray part = buffer.read(4 * chunk);
        QVERIFY(part.size() <= chunk);
        QCOMPARE(buffer.read(1).size(), 0);     // budget spent: nothing more until the tick
        got += part;
        if (got.size() < bodySize) {
            // Each readyRead marks a new tick with a fresh budget; waiting up to 2 s fails the
            // test if the ticks stop.
            QVERIFY(ready.wait(2000));
            ++ticks;
        }
    }
    QCOMPARE(got, body);
    QCOMPARE(reported, qint64(bodySize));
    // The first budget comes with open, so the waits number one less than the budgets: 50 000 / 1
    // 024 needs 49 budgets and 48 waits, and 10 000 000 / 100 000 needs 100 and 99.
    QCOMPARE(ticks, int((bodySize + chunk - 1) / chunk) - 1);
    // The timer must stop by itself once the body is fully read.
    QVERIFY(!buffer.isTicking());
    QCOMPARE(buffer.read(1), QByteArray());
}

void tst_UpdateLogic::bufferRefusesWritesAndEndsWithMinusOne()
{
    // With a 3-byte body and a 1 024-byte budget, the whole body is readable at once.
    ThrottledBuffer buffer(QByteArray("abc"), 1024, 30);
    // Opening for writing is refused, and write() on the read-only buffer returns -1.
    QVERIFY(!buffer.open(QIODevice::ReadWrite));
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(buffer.write("x"), qint64(-1));
    char c[8];
    QCOMPARE(buffer.read(c, 8), qint64(3));
    // Once the body is used up, read returns -1 (end of data) rather than 0, which would mean only
    // that nothing is available yet.
    QCOMPARE(buffer.read(c, 8), qint64(-1));
    QVERIFY(!buffer.isTicking());
}

// Q_OBJECT is declared in this .cpp, so the generated .moc must be included here.
QTEST_GUILESS_MAIN(tst_UpdateLogic)
#include "tst_updatelogic.moc"
