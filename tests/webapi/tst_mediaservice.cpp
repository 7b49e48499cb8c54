/*
 * Exercises MediaService and CodeProject against a BoardFixture server that is started and logged
 * into before each test, then torn down with its board folder afterwards. Tests seed files
 * straight into the server's media folder through write(), drive the client, and wait on its
 * signals with QSignalSpy, checking both the values the signals carry and the files left on disk.
 * The pure BoardReplies helpers (upload answer check, Content-Disposition name, media list and
 * code tree parsing, error reasons) are checked without the network through data rows. Every
 * network test relies on init() having finished the login, because MediaService is built on that
 * session.
 */
#include "apisession.h"
#include "boardfixture.h"
#include "boardreplies.h"
#include "codeproject.h"
#include "mediaservice.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QtTest>

// Media and code-project clients against the simulated board's endpoints.
class tst_MediaService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void listRootAndFolder();
    void downloadNamesTheFile();
    void deleteRenameWithAwkwardNames();
    void uploadSkipsUnreadableFiles();
    void uploadNamesStayNames();
    void uploadAnswerMustListEveryFile_data();
    void uploadAnswerMustListEveryFile();
    void pathsLeavingTheMediaFolderAreRefused_data();
    void pathsLeavingTheMediaFolderAreRefused();
    void tmpSaveWritesUnderTheWorkspace();
    void replyParsers_data();
    void replyParsers();
    void errorReasons_data();
    void errorReasons();

private:
    // Creates any missing parent folders, then writes content to a path relative to the running
    // server's media folder; a failed open marks the current test failed through QVERIFY.
    void write(const QString &relative, const QByteArray &content);

    // Owns the server, which is reset in cleanup(), and the home folder whose board subfolder is
    // removed after each test.
    BoardFixture m_board;
    // Recreated in every init() and deleted in cleanup(); MediaService and CodeProject are both
    // constructed on it.
    ApiSession *m_session = nullptr;
    MediaService *m_media = nullptr;
};

void tst_MediaService::initTestCase()
{
    BoardFixture::isolateProcess(QStringLiteral("tst_mediaservice"));
}

void tst_MediaService::init()
{
    // A new server for every test, so files written by one test never reach the next.
    QVERIFY(m_board.start({QString(), QString(), 3600 * 1000, false}));
    m_session = new ApiSession(this);
    m_session->setBaseUrl(m_board.url());
    QSignalSpy ok(m_session, &ApiSession::loginSucceeded);
    m_session->login("admin@orlim.local", "tarnu");
    // Login is asynchronous, so the wait must succeed before MediaService is created on the
    // session.
    QVERIFY(ok.wait(10000));
    m_media = new MediaService(m_session, this);
}

void tst_MediaService::cleanup()
{
    // The service is deleted before the session it was built on, then the server goes, and finally
    // its folder on disk, so the next init() starts empty.
    delete m_media;
    delete m_session;
    m_board.server.reset();
    QDir(m_board.home.filePath("board")).removeRecursively();
}

void tst_MediaService::write(const QString &relative, const QByteArray &content)
{
    const QString path = m_board.server->mediaDir() + '/' + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

void tst_MediaService::listRootAndFolder()
{
    // Two files in a subfolder whose name has a space, plus one at the root, so the root listing
    // holds exactly one folder and one file.
    write("flight 1/clip.mp4", QByteArray(1234, 'v'));
    write("flight 1/shot.jpg", "jpg");
    write("notes.txt", "n");
    QSignalSpy ready(m_media, &MediaService::listReady);

    std::unique_ptr<QNetworkReply> guard;
    QNetworkReply *root = m_media->list(QString());
    QVERIFY(!root->url().hasQuery());   // the board lists its media root
    QVERIFY(ready.wait(10000));
    // listReady carries the entries as a QVariant holding QList<MediaService::Entry>; the checks
    // below also fix the expected order of the entries.
    auto entries = ready.takeFirst().first().value<QList<MediaService::Entry>>();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].name, QString("flight 1"));
    QVERIFY(entries[0].isDir);
    QCOMPARE(entries[1].name, QString("notes.txt"));
    QVERIFY(!entries[1].isDir);

    m_media->list("flight 1");
    QVERIFY(ready.wait(10000));
    entries = ready.takeFirst().first().value<QList<MediaService::Entry>>();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].name, QString("clip.mp4"));
    QCOMPARE(entries[0].size, qint64(1234));
    // The file was written moments ago, so its mtime must lie within 120 seconds of the current
    // UTC time.
    QVERIFY(qAbs(entries[0].mtime.secsTo(QDateTime::currentDateTimeUtc())) < 120);
    // Only the image gets a thumbnail URL, and its file parameter percent-encodes both the space
    // (%20) and the folder separator (%2F).
    QVERIFY(entries[0].thumbUrl.isEmpty());
    QCOMPARE(entries[1].thumbUrl, QString("/media/raw?file=flight%201%2Fshot.jpg"));
}

void tst_MediaService::downloadNamesTheFile()
{
    write("clip 1.mp4", "movie bytes");
    QSignalSpy ready(m_media, &MediaService::downloadReady);
    // download takes a list of paths; downloadReady carries the bytes first and the suggested file
    // name second.
    m_media->download({"clip 1.mp4"});
    QVERIFY(ready.wait(10000));
    QCOMPARE(ready.first().at(0).toByteArray(), QByteArray("movie bytes"));
    QCOMPARE(ready.first().at(1).toString(), QString("clip 1.mp4"));

    // The direct URL serves the same bytes.
    QCOMPARE(m_media->rawUrl("clip 1.mp4").query(QUrl::FullyEncoded), QString("file=clip%201.mp4"));
}

void tst_MediaService::deleteRenameWithAwkwardNames()
{
    // Ampersands, spaces and later a hash check that these characters survive both JSON bodies and
    // query strings.
    write("a & b c.jpg", "x");
    QSignalSpy deleted(m_media, &MediaService::deleteDone);
    QSignalSpy renamed(m_media, &MediaService::renameDone);
    QSignalSpy error(m_media, &MediaService::requestError);

    QNetworkReply *r = m_media->rename("a & b c.jpg", "d #1.jpg");
    // rename sends its names in a JSON body, so the request must declare that content type.
    QCOMPARE(r->request().rawHeader("Content-Type"), QByteArray("application/json"));
    QVERIFY(renamed.wait(10000));
    QVERIFY(QFile::exists(m_board.server->mediaDir() + "/d #1.jpg"));

    r = m_media->remove("d #1.jpg");
    // The space becomes %20 and # becomes %23; an unencoded # would start a URL fragment and cut
    // the name short.
    QCOMPARE(r->url().query(QUrl::FullyEncoded), QString("file=d%20%231.jpg"));
    QVERIFY(deleted.wait(10000));
    QCOMPARE(deleted.first().first().toBool(), true);
    QVERIFY(!QFile::exists(m_board.server->mediaDir() + "/d #1.jpg"));

    // Deleting what is no longer there is an error of the "delete" operation, with the board's
    // own reason.
    m_media->remove("d #1.jpg");
    QVERIFY(error.wait(10000));
    QCOMPARE(error.first().first().toString(), QString("delete"));
    // The reason joins the board's own message with the HTTP reason phrase in parentheses.
    QCOMPARE(error.first().at(1).toString(), QString("no such file (Not Found)"));
    // The failed delete must not also emit deleteDone.
    QCOMPARE(deleted.count(), 1);
    // Encoding & as %26 keeps a name from splitting the query into a second parameter.
    QCOMPARE(QString(QUrl::toPercentEncoding("a & b")), QString("a%20%26%20b"));
}

void tst_MediaService::uploadSkipsUnreadableFiles()
{
    QTemporaryDir local;
    QFile one(local.filePath("one.bin"));
    QVERIFY(one.open(QIODevice::WriteOnly));
    // 70000 bytes, so the size check below catches a partial upload.
    one.write(QByteArray(70000, '1'));
    one.close();
    QFile two(local.filePath("two words.txt"));
    QVERIFY(two.open(QIODevice::WriteOnly));
    two.write("second");
    two.close();
    QDir().mkpath(m_board.server->mediaDir() + "/up");

    QSignalSpy done(m_media, &MediaService::uploadDone);
    QSignalSpy served(m_board.server.get(), &BoardServer::requestServed);
    // missing.bin does not exist: the test expects it to be skipped while the other two still
    // upload in the same call.
    m_media->upload({local.filePath("one.bin"), local.filePath("missing.bin"), local.filePath("two words.txt")}, "up");
    QVERIFY(done.wait(10000));
    QCOMPARE(QDir(m_board.server->mediaDir() + "/up").entryList(QDir::Files), QStringList({"one.bin", "two words.txt"}));
    QCOMPARE(QFileInfo(m_board.server->mediaDir() + "/up/one.bin").size(), qint64(70000));
    // An empty file list sends nothing and returns a null reply.
    QVERIFY(m_media->upload({}, "up") == nullptr);
}

void tst_MediaService::uploadNamesStayNames()
{
    QTemporaryDir local;
    // Creates a small file in the temporary folder and returns its full path, passing the name
    // through unchanged, control characters included.
    const auto make = [&](const QString &name) {
        QFile f(local.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write("picture");
        return f.fileName();
    };
    QDir().mkpath(m_board.server->mediaDir() + "/up");
    QSignalSpy served(m_board.server.get(), &BoardServer::requestServed);
    QSignalSpy error(m_media, &MediaService::requestError);
    QSignalSpy done(m_media, &MediaService::uploadDone);
    // A control character anywhere in one name: nothing at all is sent.
    QVERIFY(!m_media->upload({make("fine.jpg"), make("nl\nX-Injected: 1.jpg")}, "up"));
    QCOMPARE(error.count(), 1);
    QCOMPARE(error.first().at(0).toString(), QStringLiteral("upload"));
    // The newline appears as a backslash followed by n, so the reason stays on one line.
    QCOMPARE(error.first().at(1).toString(), QStringLiteral("file name with a control character: nl\\nX-Injected: 1.jpg"));
    // Waits long enough for a stray request to reach the server; none may arrive.
    QTest::qWait(200);
    QCOMPARE(served.count(), 0);

    // Quotes, a backslash and accents arrive intact (filename*= beside an ASCII filename).
    const QString awkward = QString::fromUtf8("dit \"oui\" \\ \xc3\xa9t\xc3\xa9.jpg");
    // The ASCII filename turns each quote, the backslash and each é into an underscore, while
    // filename*= carries the exact UTF-8 name percent-encoded.
    QCOMPARE(MediaService::contentDisposition(awkward),
             QByteArray("form-data; name=\"file\"; filename=\"dit _oui_ _ _t_.jpg\"; "
                        "filename*=UTF-8''dit%20%22oui%22%20%5C%20%C3%A9t%C3%A9.jpg"));
    // A plain ASCII name gets no filename*= part.
    QCOMPARE(MediaService::contentDisposition("plain.jpg"), QByteArray("form-data; name=\"file\"; filename=\"plain.jpg\""));
    m_media->upload({make(awkward), make("plain.jpg")}, "up");
    QVERIFY(done.wait(10000));
    // The awkward name lands on disk exactly as given.
    QCOMPARE(QDir(m_board.server->mediaDir() + "/up").entryList(QDir::Files), QStringList({awkward, "plain.jpg"}));
}

void tst_MediaService::uploadAnswerMustListEveryFile_data()
{
    // Each row pairs an upload answer body with those of a.jpg and b.jpg that it fails to list.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("missing");
    const QStringList both{"a.jpg", "b.jpg"};
    // The order of names in files does not matter.
    QTest::newRow("every file listed") << QByteArray(R"({"ok":true,"files":["b.jpg","a.jpg"]})") << QStringList();
    QTest::newRow("one dropped") << QByteArray(R"({"ok":true,"files":["a.jpg"]})") << QStringList{"b.jpg"};
    // An empty array, or one holding no strings, lists neither file.
    QTest::newRow("empty list") << QByteArray(R"({"files":[]})") << both;
    QTest::newRow("not strings") << QByteArray(R"({"files":[1,{"a.jpg":1}]})") << both;
    // Only a files array is checked: a body without one, a files value that is not an array, an
    // empty body or a top-level array report nothing missing.
    QTest::newRow("no files member: accepted") << QByteArray(R"({"ok":true})") << QStringList();
    QTest::newRow("files not an array: accepted") << QByteArray(R"({"files":"a.jpg"})") << QStringList();
    QTest::newRow("empty body: accepted") << QByteArray() << QStringList();
    QTest::newRow("an array: accepted") << QByteArray(R"(["a.jpg"])") << QStringList();
}

void tst_MediaService::uploadAnswerMustListEveryFile()
{
    QFETCH(QByteArray, body);
    QTEST(BoardReplies::notStored(body, {"a.jpg", "b.jpg"}), "missing");
}

void tst_MediaService::pathsLeavingTheMediaFolderAreRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("parent") << "..";
    QTest::newRow("parent inside") << "a/../../x";
    QTest::newRow("absolute") << "/etc";
    // out is a symbolic link made by the test to the system temporary folder, so it only leaves
    // the media folder once links are resolved.
    QTest::newRow("link out") << "out";
}

void tst_MediaService::pathsLeavingTheMediaFolderAreRefused()
{
    QFETCH(QString, path);
    // QFile::link does not overwrite an existing entry, so every row needs a media folder without
    // this link.
    QVERIFY(QFile::link(QDir::tempPath(), m_board.server->mediaDir() + "/out"));
    QSignalSpy error(m_media, &MediaService::requestError);
    QNetworkReply *reply = m_media->list(path);
    QVERIFY(error.wait(10000));
    // A refused list shows as HTTP 400 on the reply itself.
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
    m_media->remove(path + "/x");
    QVERIFY(error.wait(10000));
    // last() is used because the spy already holds the error from the list.
    QCOMPARE(error.last().first().toString(), QString("delete"));
}

void tst_MediaService::tmpSaveWritesUnderTheWorkspace()
{
    CodeProject project(m_session);
    QSignalSpy done(&project, &CodeProject::tmpSaveDone);
    QSignalSpy error(&project, &CodeProject::requestError);
    const QByteArray content("Debian package bytes");
    // Builds the compact JSON body with the path and the content in base64, and hands tmpSave a
    // read-only buffer with its byte length; the buffer is parented to project and is freed with
    // it.
    auto save = [&](const QString &path) {
        QByteArray body = QJsonDocument(QJsonObject{{"path", path}, {"content", QString::fromLatin1(content.toBase64())}})
                              .toJson(QJsonDocument::Compact);
        auto *buffer = new QBuffer(&project);
        buffer->setData(body);
        buffer->open(QIODevice::ReadOnly);
        return project.tmpSave(path, buffer, body.size());
    };
    QNetworkReply *reply = save("/tmp/zenith.deb");
    QCOMPARE(reply->request().header(QNetworkRequest::ContentTypeHeader).toString(), QString("application/json"));
    QVERIFY(done.wait(10000));
    // The absolute path /tmp/zenith.deb is stored below the workspace's tmp folder, giving
    // workspace/tmp/tmp/zenith.deb.
    QFile saved(m_board.server->workspaceDir() + "/tmp/tmp/zenith.deb");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), content);

    // Once the two .. steps are resolved, this path climbs above its root, and the test expects a
    // tmpSave error instead of a file.
    save("/tmp/../../escape.deb");
    QVERIFY(error.wait(10000));
    QCOMPARE(error.first().first().toString(), QString("tmpSave"));
    // A null device sends nothing and returns a null reply.
    QVERIFY(project.tmpSave("x", nullptr, 0) == nullptr);
}

void tst_MediaService::replyParsers_data()
{
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QString>("name");
    // suggestedName accepts quoted and bare filename values, decodes UTF-8, and falls back to
    // download when there is no header.
    QTest::newRow("quoted") << QByteArray("attachment; filename=\"clip 1.mp4\"") << "clip 1.mp4";
    QTest::newRow("bare") << QByteArray("attachment; filename=a.tar") << "a.tar";
    QTest::newRow("none") << QByteArray() << "download";
    QTest::newRow("UTF-8") << QString("attachment; filename=\"vidéo.mp4\"").toUtf8() << QString("vidéo.mp4");
}

void tst_MediaService::replyParsers()
{
    QFETCH(QByteArray, disposition);
    QFETCH(QString, name);
    QCOMPARE(BoardReplies::suggestedName(disposition), name);

    // Members of the wrong type or missing give the documented empty values.
    const auto entries = BoardReplies::parseMediaList(R"([{"name":5,"type":"DIR","size":"7","mtime":"x"}, 3, {"name":"a","type":"dir","size":1e300,"mtime":1e300}])");
    // The bare number 3 still yields an entry, so all three elements count.
    QCOMPARE(entries.size(), 3);
    QVERIFY(entries[0].name.isEmpty());
    QVERIFY(!entries[0].isDir);
    QCOMPARE(entries[0].size, qint64(0));
    QVERIFY(!entries[0].mtime.isValid());
    // "DIR" gave a file while "dir" gives a folder, so the type is matched with its letter case.
    QVERIFY(entries[2].isDir);
    // An mtime of 1e300 is out of range and gives an invalid date.
    QVERIFY(!entries[2].mtime.isValid());
    // A top-level object instead of an array gives no entries.
    QVERIFY(BoardReplies::parseMediaList("{}").isEmpty());
    // An empty object still counts as a code tree node.
    QCOMPARE(BoardReplies::parseCodeTree(R"([{"name":"a","path":"/a","isDir":true},{}])").size(), 2);
}

void tst_MediaService::errorReasons_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");
    // errorReason prefers error over message, turns each control character into a space, cuts the
    // reason to 200 characters, and returns an empty string for a body that is not JSON or a
    // reason that is not a string.
    QTest::newRow("error") << QByteArray(R"({"error":"the new name exists already"})") << "the new name exists already";
    QTest::newRow("message") << QByteArray(R"({"message":"busy"})") << "busy";
    QTest::newRow("error first") << QByteArray(R"({"message":"m","error":"e"})") << "e";
    // The escape character and the newline each become one space, giving a, space, [31mb, space,
    // c.
    QTest::newRow("control characters") << QByteArray(R"({"error":"a\u001b[31mb\nc"})") << "a [31mb c";
    QTest::newRow("cut") << (QByteArray(R"({"error":")") + QByteArray(500, 'x') + "\"}") << QString(200, 'x');
    QTest::newRow("not JSON") << QByteArray("<html>502</html>") << QString();
    QTest::newRow("no reason") << QByteArray(R"({"error":42})") << QString();
    // A body longer than MaxReasonBody gives no reason at all, even though it holds a valid error
    // member.
    QTest::newRow("too large") << (QByteArray(R"({"error":"x","pad":")") + QByteArray(BoardReplies::MaxReasonBody, 'p') + "\"}")
                               << QString();
}

void tst_MediaService::errorReasons()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);
    QCOMPARE(BoardReplies::errorReason(body), reason);
}

// QTEST_GUILESS_MAIN uses a QCoreApplication, which supplies the event loop the network calls
// need.
QTEST_GUILESS_MAIN(tst_MediaService)
#include "tst_mediaservice.moc"
