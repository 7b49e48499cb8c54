#include "../webapi/boardfixture.h"

#include "mediaexplorerwidget.h"
#include "systemcontrolclient.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include <functional>

namespace {
// Acts on the next visible top-level dialog of type T once it shows (modal dialogs block the
// call that opened them, so the test answers them from the event loop).
template<typename T>
void whenShown(std::function<void(T *)> act)
{
    // The timer has no parent, so it outlives this function; it removes itself with deleteLater
    // once a dialog is found or polling gives up.
    auto *timer = new QTimer;
    timer->setInterval(20);
    // Shared so every copy of the lambda counts the same polls: 1000 tries at 20 ms is about 20
    // seconds, after which the timer stops without calling act.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, tries] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<T *>(w); d && d->isVisible()) {
                // Stopped before act runs, so the timer cannot fire again while act spins the
                // event loop and act on the same dialog twice.
                timer->stop();
                timer->deleteLater();
                act(d);
                return;
            }
        }
        if (++*tries > 1000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

void writeFile(const QString &path, const QByteArray &data)
{
    // Creates parent folders such as DCIM/day1 so nested media paths can be seeded.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // On failure QVERIFY returns from this helper only; the failure is recorded but the calling
    // test keeps running.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A sentinel instead of an empty array, so a missing file never compares equal to an empty
    // one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Column 0 of each top-level row, in the order the view shows them.
QStringList names(const QTreeWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out.append(list->topLevelItem(i)->text(0));
    return out;
}

// Matches only a visible box whose text equals the given text exactly.
bool messageShown(const QString &text)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->text() == text)
            return true;
    }
    return false;
}
} // namespace

// The media explorer over the simulated board's media folder.
class TestMediaExplorer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void browsingWithHistory();
    void renameStaysInItsFolder();
    void deleteAsksFirst();
    void downloadsKeepEveryFileDistinct();
    void singleDownloadGoesWhereTheOperatorChose();
    void boardNamesBecomeSafeLocalNames_data();
    void boardNamesBecomeSafeLocalNames();
    void failedDownloadLeavesNothing();
    void dropUploadsIntoTheCurrentFolder();
    void dropOfANameWithALineBreakIsRefused();
    void copyGivesPathsAndRawUrls();

private:
    // Maps a relative path into the server's media folder on disk, so tests can check the board's
    // side effects directly.
    QString media(const QString &relative) const { return QDir(m_board.server->mediaDir()).filePath(relative); }
    bool listed(const QStringList &expected);
    void select(const QString &name);

    BoardFixture m_board;
    SystemControlClient *m_client = nullptr;
    MediaExplorerWidget *m_explorer = nullptr;
    // One temporary folder for the whole run; cleanup removes its files but not subfolders.
    QTemporaryDir m_local;
};

void TestMediaExplorer::initTestCase()
{
    // Runs once, before any test.
    BoardFixture::isolateProcess(QStringLiteral("tst_mediaexplorer"));
    MediaExplorerWidget::registerBoardTool();
}

void TestMediaExplorer::init()
{
    // init runs before every test, so each one starts with a newly started server and the same
    // four seeded files.
    QVERIFY(m_board.start());
    writeFile(media("clip.mp4"), "root clip");
    writeFile(media("notes.txt"), "notes");
    writeFile(media("DCIM/clip.mp4"), "dcim clip");
    writeFile(media("DCIM/day1/a.jpg"), "picture");
    m_client = new SystemControlClient(this);
    m_client->setApiPort(m_board.server->port());
    m_client->setCredentials({QStringLiteral("admin@orlim.local"), QStringLiteral("tarnu")});
    // Until the client is ready, no explorer can be created.
    QVERIFY(!m_client->createMediaExplorer());
    // The spy is created before the board IP is set, so a ready signal emitted during that call is
    // not missed.
    QSignalSpy ready(m_client, &SystemControlClient::ready);
    m_client->setCurrentBoardIp(QStringLiteral("127.0.0.1"));
    QVERIFY(ready.wait(15000));
    m_explorer = qobject_cast<MediaExplorerWidget *>(m_client->createMediaExplorer());
    QVERIFY(m_explorer);
    m_explorer->resize(800, 500);
    m_explorer->show();
    // Points download dialogs at the temporary folder.
    m_explorer->setLastDownloadFolder(m_local.path());
    QVERIFY(listed({"clip.mp4", "DCIM", "notes.txt"}));
}

void TestMediaExplorer::cleanup()
{
    // Closes message boxes left open, such as a completion notice, so messageShown cannot match
    // them in the next test.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox *>(w))
            w->close();
    }
    delete m_explorer;
    m_explorer = nullptr;
    delete m_client;
    // Stops the board, then deletes its folder so the next init seeds it from scratch.
    m_board.server.reset();
    QDir(m_board.home.filePath("board")).removeRecursively();
    // Hidden files are removed too, so no leftover can show up in a later listing of this folder.
    for (const QString &f : QDir(m_local.path()).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(m_local.filePath(f));
}

// Order is ignored because both lists are sorted case-insensitively; the icon view count must also
// match. Gives up after 10 seconds and returns false.
bool TestMediaExplorer::listed(const QStringList &expected)
{
    QStringList sorted = expected;
    sorted.sort(Qt::CaseInsensitive);
    return QTest::qWaitFor([&] {
        QStringList got = names(m_explorer->listView());
        got.sort(Qt::CaseInsensitive);
        return got == sorted && m_explorer->iconView()->count() == expected.size();
    }, 10000);
}

// Clears the selection first, then selects every icon with that text; nothing stays selected if no
// icon matches.
void TestMediaExplorer::select(const QString &name)
{
    QListWidget *icons = m_explorer->iconView();
    icons->clearSelection();
    for (int i = 0; i < icons->count(); ++i) {
        if (icons->item(i)->text() == name)
            icons->item(i)->setSelected(true);
    }
}

void TestMediaExplorer::browsingWithHistory()
{
    QTreeWidget *list = m_explorer->listView();
    QCOMPARE(names(list), QStringList({"DCIM", "clip.mp4", "notes.txt"})); // sorted by name
    auto row = [list](const QString &name) {
        return list->findItems(name, Qt::MatchExactly).value(0);
    };
    QCOMPARE(row("DCIM")->text(2), QStringLiteral("Dossier"));
    QCOMPARE(row("DCIM")->text(3), QString());
    QCOMPARE(row("clip.mp4")->text(2), QStringLiteral("Média"));
    QCOMPARE(row("notes.txt")->text(2), QStringLiteral("Fichier"));
    // notes.txt holds five bytes ("notes"), shown in IEC units with two decimals in the current
    // locale.
    QCOMPARE(row("notes.txt")->text(3), QLocale().formattedDataSize(5, 2, QLocale::DataSizeIecFormat));
    // At the root with a single history entry, neither up nor back is possible.
    QVERIFY(!m_explorer->upAction()->isEnabled());
    QVERIFY(!m_explorer->backAction()->isEnabled());

    m_explorer->listActivated(row("DCIM"));
    QVERIFY(listed({"clip.mp4", "day1"}));
    m_explorer->iconActivated(m_explorer->iconView()->findItems("day1", Qt::MatchExactly).value(0));
    QVERIFY(listed({"a.jpg"}));
    QCOMPARE(m_explorer->currentPath(), QStringLiteral("DCIM/day1"));
    QCOMPARE(m_explorer->pathEdit()->text(), QStringLiteral("DCIM/day1"));

    m_explorer->navigateBack(); // back after three visits: the second
    QVERIFY(listed({"clip.mp4", "day1"}));
    QVERIFY(m_explorer->forwardAction()->isEnabled());
    m_explorer->navigateUp(); // a new visit: the forward entry goes
    QVERIFY(listed({"clip.mp4", "DCIM", "notes.txt"}));
    QCOMPARE(m_explorer->currentPath(), QString());
    QVERIFY(!m_explorer->upAction()->isEnabled());
    QVERIFY(!m_explorer->forwardAction()->isEnabled());
    // The visits were root, DCIM and DCIM/day1; going back and then up drops the day1 entry and
    // appends the root, giving "", "DCIM", "".
    QCOMPARE(m_explorer->history().paths(), QStringList({"", "DCIM", ""}));

    // Typing a path and calling pathEdited jumps straight there, skipping the intermediate folder.
    m_explorer->pathEdit()->setText(QStringLiteral("DCIM/day1"));
    m_explorer->pathEdited();
    QVERIFY(listed({"a.jpg"}));
    QVERIFY(m_explorer->upAction()->isEnabled());
}

void TestMediaExplorer::renameStaysInItsFolder()
{
    m_explorer->navigateTo(QStringLiteral("DCIM"), true);
    QVERIFY(listed({"clip.mp4", "day1"}));
    // Records every request the board serves; argument 1 holds the request path.
    QSignalSpy served(m_board.server.get(), &BoardServer::requestServed);

    // The same name or an empty one sends nothing.
    for (const QString &typed : {QStringLiteral("clip.mp4"), QString()}) {
        select(QStringLiteral("clip.mp4"));
        // Scheduled before slotRename because the input dialog blocks that call until it is
        // answered.
        whenShown<QInputDialog>([typed](QInputDialog *d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Renommer"));
            QCOMPARE(d->labelText(), QStringLiteral("Nouveau nom :"));
            QCOMPARE(d->textValue(), QStringLiteral("clip.mp4"));
            d->setTextValue(typed);
            // accept is invoked through the meta-object, as for every dialog answered in this
            // file.
            QMetaObject::invokeMethod(d, "accept");
        });
        m_explorer->slotRename();
    }
    select(QStringLiteral("clip.mp4"));
    whenShown<QInputDialog>([](QInputDialog *d) {
        d->setTextValue(QStringLiteral("renamed.mp4"));
        QMetaObject::invokeMethod(d, "accept");
    });
    m_explorer->slotRename();
    QVERIFY(listed({"renamed.mp4", "day1"}));
    QVERIFY(QFile::exists(media("DCIM/renamed.mp4")));
    QVERIFY(!QFile::exists(media("renamed.mp4")));
    // The root clip.mp4 is untouched, so the rename acted only inside DCIM.
    QCOMPARE(readFile(media("clip.mp4")), QByteArray("root clip"));
    // The two earlier attempts must send no rename, so exactly one /media/rename request is
    // expected.
    int renames = 0;
    for (const auto &args : served)
        renames += args.value(1).toString().startsWith(QLatin1String("/media/rename")) ? 1 : 0;
    QCOMPARE(renames, 1);
}

void TestMediaExplorer::deleteAsksFirst()
{
    // No first, then Yes, on the same file.
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        select(QStringLiteral("notes.txt"));
        whenShown<QMessageBox>([answer](QMessageBox *box) {
            QCOMPARE(box->windowTitle(), QStringLiteral("Supprimer"));
            QCOMPARE(box->text(), QStringLiteral("Voulez-vous vraiment supprimer ces éléments ?"));
            box->button(answer)->click();
        });
        m_explorer->slotDelete();
        if (answer == QMessageBox::No) {
            // Gives any request sent after the No answer time to reach the board before the file
            // is checked.
            QTest::qWait(400);
            QVERIFY(QFile::exists(media("notes.txt")));
        }
    }
    QVERIFY(listed({"clip.mp4", "DCIM"}));
    QVERIFY(!QFile::exists(media("notes.txt")));
}

void TestMediaExplorer::downloadsKeepEveryFileDistinct()
{
    // A local clip.mp4 already exists, which forces numbered names for both downloads.
    writeFile(m_local.filePath("clip.mp4"), "already here");
    QSignalSpy done(m_explorer, &MediaExplorerWidget::downloadsFinished);
    // With two files the explorer asks for a folder rather than a file name.
    whenShown<QFileDialog>([this](QFileDialog *d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("Select download folder"));
        d->setDirectory(m_local.path());
        d->selectFile(m_local.path());
        QMetaObject::invokeMethod(d, "accept");
    });
    m_explorer->downloadSelected({QStringLiteral("clip.mp4"), QStringLiteral("DCIM/clip.mp4")});
    QVERIFY(done.wait(20000));
    // The first argument of downloadsFinished is 2 here, one per downloaded file.
    QCOMPARE(done.first().at(0).toInt(), 2);
    QCOMPARE(readFile(m_local.filePath("clip.mp4")), QByteArray("already here"));
    // Both board files are named clip.mp4: the root one gets "clip (1).mp4" and the DCIM one "clip
    // (2).mp4", while the existing local file keeps its content.
    QCOMPARE(readFile(m_local.filePath("clip (1).mp4")), QByteArray("root clip"));
    QCOMPARE(readFile(m_local.filePath("clip (2).mp4")), QByteArray("dcim clip"));
    QTRY_VERIFY(messageShown(QStringLiteral("Téléchargement terminé.")));
}

void TestMediaExplorer::singleDownloadGoesWhereTheOperatorChose()
{
    writeFile(m_local.filePath("a.jpg"), "older picture");
    QSignalSpy done(m_explorer, &MediaExplorerWidget::downloadsFinished);
    const QString chosen = m_local.filePath("chosen.jpg");
    whenShown<QFileDialog>([this, chosen](QFileDialog *d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("Save Media"));
        // For a single file the save dialog proposes the board file name inside the last download
        // folder, even though a local a.jpg already exists.
        QCOMPARE(d->selectedFiles().value(0), m_local.filePath("a.jpg"));
        d->selectFile(chosen);
        QMetaObject::invokeMethod(d, "accept");
    });
    m_explorer->downloadSelected({QStringLiteral("DCIM/day1/a.jpg")});
    QVERIFY(done.wait(20000));
    QCOMPARE(readFile(chosen), QByteArray("picture"));
    QCOMPARE(readFile(m_local.filePath("a.jpg")), QByteArray("older picture"));
    // The chosen file lies in the same folder, so the remembered download folder is unchanged.
    QCOMPARE(m_explorer->lastDownloadFolder(), m_local.path());
}

void TestMediaExplorer::boardNamesBecomeSafeLocalNames_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("local");
    // "../../x" must not climb out, "a/b" keeps only its last part, and an empty name falls back
    // to "download".
    QTest::newRow("climbing out") << QStringLiteral("../../x") << QStringLiteral("x");
    QTest::newRow("folders") << QStringLiteral("a/b") << QStringLiteral("b");
    QTest::newRow("empty") << QString() << QStringLiteral("download");
}

void TestMediaExplorer::boardNamesBecomeSafeLocalNames()
{
    QFETCH(QString, board);
    QFETCH(QString, local);
    // The target is nested three levels deep, so a name that climbed out would land in outer or
    // outer/a, which the last check looks for.
    QTemporaryDir outer;
    const QString inner = outer.filePath("a/b/downloads");
    QDir().mkpath(inner);
    m_explorer->setLastDownloadFolder(inner);
    // The operator takes the name the dialog offers.
    whenShown<QFileDialog>([](QFileDialog *d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("Enregistrer sous"));
        QMetaObject::invokeMethod(d, "accept");
    });
    // Feeds the bytes in directly, without a server request, to exercise only the naming.
    m_explorer->onDownloadReady("bytes", board);
    QCOMPARE(readFile(QDir(inner).filePath(local)), QByteArray("bytes"));
    // Exactly one file must exist in the folder, under the expected name.
    QCOMPARE(QDir(inner).entryList(QDir::Files), QStringList{local});
    QVERIFY(!QFile::exists(outer.filePath("x")) && !QFile::exists(outer.filePath("a/x")));
}

void TestMediaExplorer::failedDownloadLeavesNothing()
{
    QSignalSpy done(m_explorer, &MediaExplorerWidget::downloadsFinished);
    // gone.mp4 was never seeded, so the board cannot serve it.
    whenShown<QFileDialog>([](QFileDialog *d) { QMetaObject::invokeMethod(d, "accept"); });
    m_explorer->downloadSelected({QStringLiteral("gone.mp4")});
    QVERIFY(done.wait(20000));
    // The second argument of downloadsFinished counts failures: 1 for the one missing file.
    QCOMPARE(done.first().at(1).toInt(), 1);
    // Hidden files are listed too, so nothing at all may be left behind locally.
    QCOMPARE(QDir(m_local.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QTRY_VERIFY([] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->text().startsWith("Download failed: "))
                return true;
        return false;
    }());
}

void TestMediaExplorer::dropUploadsIntoTheCurrentFolder()
{
    m_explorer->navigateTo(QStringLiteral("DCIM"), true);
    QVERIFY(listed({"clip.mp4", "day1"}));
    writeFile(m_local.filePath("dropped.png"), "dropped bytes");
    QMimeData mime;
    // The second URL is not a local file; only dropped.png is expected to arrive on the board.
    mime.setUrls({QUrl::fromLocalFile(m_local.filePath("dropped.png")), QUrl(QStringLiteral("https://example.invalid/x.png"))});
    // The drag must be accepted on enter before the drop is delivered.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_explorer, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_explorer, &drop);
    QVERIFY(listed({"clip.mp4", "day1", "dropped.png"}));
    QCOMPARE(readFile(media("DCIM/dropped.png")), QByteArray("dropped bytes"));
    QTRY_VERIFY(messageShown(QStringLiteral("Import terminé.")));
}

void TestMediaExplorer::dropOfANameWithALineBreakIsRefused()
{
    m_explorer->navigateTo(QStringLiteral("DCIM"), true);
    QVERIFY(listed({"clip.mp4", "day1"}));
    writeFile(m_local.filePath("fine.png"), "fine");
    writeFile(m_local.filePath("nl\nX-Injected: 1.png"), "hostile");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(m_local.filePath("fine.png")), QUrl::fromLocalFile(m_local.filePath("nl\nX-Injected: 1.png"))});
    // Built before the enter event but sent after it, in the usual drag order.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_explorer, &enter);
    QApplication::sendEvent(m_explorer, &drop);
    // Refused with the file named; nothing of the drop reaches the board.
    QTRY_VERIFY(messageShown(QStringLiteral("Nom de fichier refusé: nl\\nX-Injected: 1.png")));
    // Leaves time for any upload that was still sent; even fine.png must not arrive, because the
    // whole drop is refused.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(media("DCIM/fine.png")));
    QCOMPARE(QDir(media("DCIM")).entryList({"*Injected*"}, QDir::Files), QStringList());
}

void TestMediaExplorer::copyGivesPathsAndRawUrls()
{
    // Switches to the list view so the selection made in the tree is the one copied.
    m_explorer->toggleView();
    QVERIFY(m_explorer->listViewShown());
    QTreeWidget *list = m_explorer->listView();
    list->findItems("clip.mp4", Qt::MatchExactly).value(0)->setSelected(true);
    list->findItems("notes.txt", Qt::MatchExactly).value(0)->setSelected(true);
    m_explorer->slotCopy();
    const QMimeData *mime = QApplication::clipboard()->mimeData();
    // The text holds the selected paths joined by newlines; each URL points at /media/raw with the
    // path in its file query item.
    QCOMPARE(mime->text(), QStringLiteral("clip.mp4\nnotes.txt"));
    QCOMPARE(mime->urls().size(), 2);
    QCOMPARE(QUrlQuery(mime->urls().at(1)).queryItemValue("file"), QStringLiteral("notes.txt"));
    QVERIFY(mime->urls().at(1).path().endsWith(QLatin1String("/media/raw")));
}

// Creates the QApplication that the widgets, clipboard and dialogs need.
QTEST_MAIN(TestMediaExplorer)
#include "tst_mediaexplorer.moc"
