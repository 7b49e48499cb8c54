/*
 * Checks, through Qt Test data tables, how MediaNames turns a board-side name into a local file
 * name, picks a free local path, maps names to icon resources and a media flag, and joins and
 * splits slash paths. It also walks NavigationHistory through record, back and forward. Each
 * *_data slot fills a table that the slot of the same name reads with QFETCH, so the column names
 * and types must match between the two. No QApplication is created, as QTEST_APPLESS_MAIN shows.
 */
#include "medianames.h"
#include "navigationhistory.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestMediaNames : public QObject
{
    Q_OBJECT
private slots:
    void safeLocalName_data();
    void safeLocalName();
    void uniqueLocalPathNeverReusesAName();
    void icons_data();
    void icons();
    void paths();
    void history();
};

// Each row pairs a board name with the expected local name. Separators of either kind keep only
// the last component. A result that is empty or only dots becomes download, and a single leading
// dot is kept.
void TestMediaNames::safeLocalName_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("local");
    QTest::newRow("plain") << QStringLiteral("clip 1.mp4") << QStringLiteral("clip 1.mp4");
    QTest::newRow("climbing out") << QStringLiteral("../../x") << QStringLiteral("x");
    QTest::newRow("folder in the name") << QStringLiteral("a/b") << QStringLiteral("b");
    QTest::newRow("Windows separator") << QStringLiteral("..\\..\\evil.bat") << QStringLiteral("evil.bat");
    QTest::newRow("empty") << QString() << QStringLiteral("download");
    QTest::newRow("dots only") << QStringLiteral("..") << QStringLiteral("download");
    QTest::newRow("trailing folder separator") << QStringLiteral("media/") << QStringLiteral("download");
    // The control characters \x01, \n and \r are expected to disappear. The reserved characters in
    // the next row instead each become an underscore: a:b*c?.jpg gives a_b_c_.jpg.
    QTest::newRow("control characters") << QStringLiteral("ev\x01il\n.mp4\r") << QStringLiteral("evil.mp4");
    QTest::newRow("characters a Windows name cannot hold") << QStringLiteral("a:b*c?.jpg") << QStringLiteral("a_b_c_.jpg");
    QTest::newRow("hidden file kept") << QStringLiteral(".notes.txt") << QStringLiteral(".notes.txt");
}

void TestMediaNames::safeLocalName()
{
    QFETCH(QString, board);
    QFETCH(QString, local);
    QCOMPARE(MediaNames::safeLocalName(board), local);
}

// An existing file forces a number before the extension. Paths in the reserved set count as taken
// too, so with clip (1).mp4 reserved the next name is clip (2).mp4. A name without an extension
// gets the number at its end.
void TestMediaNames::uniqueLocalPathNeverReusesAName()
{
    QTemporaryDir dir;
    QFile(dir.filePath("clip.mp4")).open(QIODevice::WriteOnly);
    QCOMPARE(MediaNames::uniqueLocalPath(dir.path(), "new.mp4"), dir.filePath("new.mp4"));
    QCOMPARE(MediaNames::uniqueLocalPath(dir.path(), "clip.mp4"), dir.filePath("clip (1).mp4"));
    const QSet<QString> reserved{dir.filePath("clip (1).mp4")};
    QCOMPARE(MediaNames::uniqueLocalPath(dir.path(), "clip.mp4", reserved), dir.filePath("clip (2).mp4"));
    QFile(dir.filePath("README")).open(QIODevice::WriteOnly);
    QCOMPARE(MediaNames::uniqueLocalPath(dir.path(), "README"), dir.filePath("README (1)"));
}

// The media flag is checked apart from the icon. A .ts file shares the video icon but is not
// media. The extension match ignores case, as IMG.JPG shows.
void TestMediaNames::icons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("media");
    QTest::newRow("folder") << "DCIM" << true << ":/new/prefix1/ressources/medias/dossier.png" << false;
    QTest::newRow("picture, upper case") << "IMG.JPG" << false << ":/new/prefix1/ressources/medias/galerie-dimages.png" << true;
    QTest::newRow("video") << "flight.mkv" << false << ":/new/prefix1/ressources/medias/video.png" << true;
    QTest::newRow("transport stream: video icon, not media") << "rec.ts" << false << ":/new/prefix1/ressources/medias/video.png" << false;
    QTest::newRow("audio") << "a.flac" << false << ":/icons/audio.svg" << true;
    QTest::newRow("archive") << "logs.tar.gz" << false << ":/icons/archive.svg" << false;
    QTest::newRow("code") << "x.py" << false << ":/icons/code.svg" << false;
    QTest::newRow("other") << "notes" << false << ":/icons/file.svg" << false;
}

void TestMediaNames::icons()
{
    QFETCH(QString, name);
    QFETCH(bool, isDir);
    QFETCH(QString, icon);
    QFETCH(bool, media);
    QCOMPARE(MediaNames::iconFor(name, isDir), icon);
    QCOMPARE(MediaNames::isMediaFile(name), media);
}

// An empty base adds no leading slash. The parent of a one-component path is an empty string.
void TestMediaNames::paths()
{
    QCOMPARE(MediaNames::joinPath(QString(), "a"), QStringLiteral("a"));
    QCOMPARE(MediaNames::joinPath("DCIM/day1", "a.jpg"), QStringLiteral("DCIM/day1/a.jpg"));
    QCOMPARE(MediaNames::parentPath("DCIM/day1"), QStringLiteral("DCIM"));
    QCOMPARE(MediaNames::parentPath("DCIM"), QString());
}

// After a, b, c and one back, the position is b, so recording d drops the forward entry c. Two
// backs then reach a, where going back is no longer possible, and forward returns b.
void TestMediaNames::history()
{
    NavigationHistory h;
    h.record("a");
    h.record("b");
    h.record("c");
    QCOMPARE(h.back(), QStringLiteral("b"));
    QVERIFY(h.canGoForward());
    h.record("d"); // a new visit drops "c"
    QCOMPARE(h.paths(), QStringList({"a", "b", "d"}));
    QVERIFY(!h.canGoForward());
    QCOMPARE(h.back(), QStringLiteral("b"));
    QCOMPARE(h.back(), QStringLiteral("a"));
    QVERIFY(!h.canGoBack());
    QCOMPARE(h.forward(), QStringLiteral("b"));
}

QTEST_APPLESS_MAIN(TestMediaNames)
#include "tst_medianames.moc"
