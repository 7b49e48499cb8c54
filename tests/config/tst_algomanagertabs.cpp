// The algorithm manager tabs against the simulated device's managers over a real WebSocket.
#include "algomanagerrules.h"
#include "algomanagertabs.h"
#include "jsonschemaform.h"
#include "rosbridgeserver.h"
#include "rosservicecatalogue.h"

#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <limits>
#include <memory>

using namespace AlgoManagerRules;

namespace {
// Acts on the next modal dialog once it is shown.
void whenModal(std::function<bool(QWidget *)> act)
{
    // Polls every 20 ms because the dialog only appears inside the modal call the test makes next;
    // the timer stops and deletes itself only when act returns true, so a modal widget of another
    // kind is skipped and polling goes on.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        QWidget *w = QApplication::activeModalWidget();
        if (w && act(w)) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

void answerName(const QString &name)
{
    // Accepts the next input dialog with name, which is how savePreset receives the preset's name.
    whenModal([name](QWidget *w) {
        auto *dialog = qobject_cast<QInputDialog *>(w);
        if (!dialog)
            return false;
        dialog->setTextValue(name);
        dialog->accept();
        return true;
    });
}

void answerQuestion(QMessageBox::StandardButton button, QString *text)
{
    // Records the next message box as "title|text" into *text and then clicks button; the QString
    // pointed to must outlive the dialog.
    whenModal([button, text](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box)
            return false;
        *text = box->windowTitle() + QLatin1Char('|') + box->text();
        box->button(button)->click();
        return true;
    });
}

// Page keys join namespace, manager and algorithm class with "||"; this is the tracker page most
// cases edit.
const QString kTracker = QStringLiteral("/camera0||AlgoManager||tracker::KcfTracker");
} // namespace

class TestAlgoManagerTabs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void managerNames_data();
    void managerNames();
    void namespaces();
    void argumentNames();
    void pagesPerManagerAndClass();
    void exportThenReload();
    void unknownManagerUsesTheDefaultClass();
    void presets();
    void editedValues();
    void editsSurviveAReconnect();
    void exportInFlightReportsOnce();
    void schemaChangeKeepsWhatFits();
    void closingWithEditsAsks();
    void unusablePresetsFileKeptAside_data();
    void unusablePresetsFileKeptAside();
    void acceptedConfigurationExportedUntouched();

private:
    std::unique_ptr<AlgoManagerTabs> loadedTabs(int pages);
    // Cuts the bridge and waits until every page has been looked at again.
    void reconnect(AlgoManagerTabs *tabs, int pages);
    std::unique_ptr<RosBridgeServer> m_server;
};

// Each test gets a fresh simulated bridge on a free local port (port 0) and no ALGOTABS_MANAGERS
// override, so one case's environment cannot leak into the next.
void TestAlgoManagerTabs::init()
{
    qunsetenv("ALGOTABS_MANAGERS");
    m_server = std::make_unique<RosBridgeServer>(RosBridgeServer::Options{});
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestAlgoManagerTabs::cleanup()
{
    m_server.reset();
    qunsetenv("ALGOTABS_MANAGERS");
}

void TestAlgoManagerTabs::managerNames_data()
{
    // Rows cover the manager list rules: items trimmed, empty ones dropped, duplicates removed
    // keeping first order, settings winning over the environment, and the defaults when nothing
    // usable is left.
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("defaults") << QString() << QStringList() << defaultManagers();
    QTest::newRow("blanks and an empty item") << QStringLiteral("  StabManager , ,RenderImage  ") << QStringList()
                                              << QStringList{"StabManager", "RenderImage"};
    QTest::newRow("only separators") << QStringLiteral(" , ,") << QStringList() << defaultManagers();
    QTest::newRow("settings win") << QStringLiteral("A,B") << QStringList{"C", " ", "C", "D"} << QStringList{"C", "D"};
    QTest::newRow("duplicates") << QStringLiteral("A,A,B") << QStringList() << QStringList{"A", "B"};
}

void TestAlgoManagerTabs::managerNames()
{
    QFETCH(QString, environment);
    QFETCH(QStringList, settings);
    QFETCH(QStringList, expected);
    QCOMPARE(AlgoManagerRules::managerNames(environment, settings), expected);
}

void TestAlgoManagerTabs::namespaces()
{
    const QStringList services{"/camera0/AlgoManager/get_config", "/camera1/AlgoManager/get_config",
                               "/camera0/AlgoManager/register_config", "/x/y/AlgoManager/get_config",
                               "/camera2/StabManager/get_config", "/AlgoManager/get_config"};
    // Only a single-segment namespace directly above the manager counts: /x/y and the bare
    // /AlgoManager are not listed, and register_config does not add camera0 a second time.
    QCOMPARE(namespacesOf(services, "AlgoManager"), (QStringList{"/camera0", "/camera1"}));
    QVERIFY(namespacesOf(services, "RenderImage").isEmpty());
}

void TestAlgoManagerTabs::argumentNames()
{
    // Services may name their arguments with or without a leading underscore; the helpers follow
    // whichever form the given argument object uses.
    const QJsonObject plain{{"algo_class", ""}, {"config_json", ""}};
    const QJsonObject old{{"_algo_class", ""}, {"_config_json", ""}};
    QCOMPARE(classArgs(" cls ", plain), (QJsonObject{{"algo_class", "cls"}}));
    QCOMPARE(classArgs("cls", old), (QJsonObject{{"_algo_class", "cls"}}));
    // A blank class produces no argument at all rather than an empty one.
    QCOMPARE(classArgs("  ", plain), QJsonObject());
    QCOMPARE(configArgs("", QJsonObject{{"a", 1}}, old), (QJsonObject{{"_config_json", "{\"a\":1}"}}));
    QCOMPARE(field(QJsonObject{{"_found", true}}, "found"), QJsonValue(true));
    // When both forms are present, the plain name wins.
    QCOMPARE(field(QJsonObject{{"found", false}, {"_found", true}}, "found"), QJsonValue(false));
}

std::unique_ptr<AlgoManagerTabs> TestAlgoManagerTabs::loadedTabs(int pages)
{
    auto tabs = std::make_unique<AlgoManagerTabs>();
    // The spy is attached before setRosUrl so no pageLoaded emitted while connecting is missed.
    QSignalSpy loaded(tabs.get(), &AlgoManagerTabs::pageLoaded);
    tabs->setRosUrl(m_server->url());
    // QTRY_COMPARE_WITH_TIMEOUT contains a bare return, which a function returning unique_ptr
    // cannot hold, so it runs inside a void lambda; on time-out the test is already marked failed
    // and the caller still gets the tabs.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), pages, 60000); }();
    return tabs;
}

void TestAlgoManagerTabs::pagesPerManagerAndClass()
{
    // Five pages, one per manager and algorithm class the simulated device offers under /camera0.
    auto tabs = loadedTabs(5);
    QStringList keys = tabs->pageKeys();
    keys.sort();
    QCOMPARE(keys, (QStringList{"/camera0||AlgoManager||detector::YoloDetector", kTracker,
                                "/camera0||RenderImage||render::ColorMap", "/camera0||RenderImage||render::OsdOverlay",
                                "/camera0||StabManager||stab::GyroStabilizer"}));
    for (const QString &key : std::as_const(keys)) {
        // RenderImage answers "_json_schema" and "_config_json": its pages load like the others.
        JsonSchemaForm *form = tabs->form(key);
        QVERIFY2(form, qPrintable(key));
        QVERIFY(!tabs->lastConfig(key).isEmpty());
        // A freshly loaded form shows exactly the configuration last read from the device.
        QCOMPARE(form->value().toObject(), tabs->lastConfig(key));
        // A placeholder label remains only on a page without a form, as in the GhostManager case.
        QVERIFY(!tabs->page(key)->findChild<QLabel *>("placeholder"));
        auto *exportButton = tabs->page(key)->findChild<QToolButton *>("btnExport");
        QCOMPARE(exportButton->toolTip(), QStringLiteral("Enregistrer la configuration sur le device (/camera0)"));
        QVERIFY(tabs->page(key)->findChild<QToolButton *>("btnPresets"));
    }
    QCOMPARE(tabs->page(kTracker)->findChild<QLabel *>()->text(), QStringLiteral("/camera0 · AlgoManager/tracker::KcfTracker"));

    // For the documentation: ORLIM_SCREENSHOT_DIR=<dir> saves what the tabs look like.
    const QString shots = qEnvironmentVariable("ORLIM_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        tabs->resize(900, 900);
        tabs->show();
        QVERIFY(tabs->grab().save(shots + "/algorithm-tabs.png"));
    }
}

void TestAlgoManagerTabs::exportThenReload()
{
    auto tabs = loadedTabs(5);
    JsonSchemaForm *form = tabs->form(kTracker);
    QJsonObject config = form->value().toObject();
    QVERIFY(!config.isEmpty());
    // Change every number field the form shows by one step: the device must get the new values.
    for (QSpinBox *spin : form->findChildren<QSpinBox *>())
        spin->stepBy(spin->value() < spin->maximum() ? 1 : -1);
    // Stepping down at the maximum makes every spin box change, so edited always differs from
    // config.
    const QJsonObject edited = form->value().toObject();
    QVERIFY(edited != config);
    QSignalSpy exported(tabs.get(), &AlgoManagerTabs::exported);
    tabs->exportPage(kTracker);
    QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 1, 30000);
    // The second argument of exported is read as the success flag.
    QVERIFY(exported.at(0).at(1).toBool());
    // lastConfig is polled on its own, as it may be updated after exported is emitted.
    QTRY_COMPARE_WITH_TIMEOUT(tabs->lastConfig(kTracker), edited, 30000);

    // A new set of tabs reads the stored configuration back from the device.
    auto again = loadedTabs(5);
    QCOMPARE(again->form(kTracker)->value().toObject(), edited);

    // A configuration the device turns down is reported as not exported and changes nothing.
    auto *spin = again->form(kTracker)->findChildren<QSpinBox *>().first();
    // The maximum is raised first so the form can hold INT_MAX, the value the simulated device
    // turns down.
    spin->setMaximum(std::numeric_limits<int>::max());
    spin->setValue(std::numeric_limits<int>::max());
    QSignalSpy refused(again.get(), &AlgoManagerTabs::exported);
    again->exportPage(kTracker);
    QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, 30000);
    QVERIFY(!refused.at(0).at(1).toBool());
    // The refused export leaves lastConfig at the previously accepted values.
    QCOMPARE(again->lastConfig(kTracker), edited);
}

void TestAlgoManagerTabs::unknownManagerUsesTheDefaultClass()
{
    // No service of any listed manager: its page goes under "/camera0".
    qputenv("ALGOTABS_MANAGERS", " GhostManager , ");
    // One page only: ALGOTABS_MANAGERS replaces the default list with GhostManager alone.
    auto tabs = loadedTabs(1);
    QCOMPARE(tabs->managers(), QStringList{"GhostManager"});
    const QString ghost = QStringLiteral("/camera0||GhostManager||");
    QVERIFY(tabs->pageKeys().contains(ghost));
    // No schema arrives, so the page has no form and keeps its loading placeholder.
    QVERIFY(!tabs->form(ghost));
    QCOMPARE(tabs->page(ghost)->findChild<QLabel *>("placeholder")->text(),
             QStringLiteral("Chargement du schéma pour [GhostManager] …"));
    // The default class is sent as no class at all.
    bool askedSchema = false;
    // receivedCalls holds every call the bridge got, so the schema request's arguments can be
    // inspected.
    for (const QJsonObject &c : m_server->receivedCalls()) {
        if (c.value("service").toString() != QLatin1String("/camera0/GhostManager/get_config_schema"))
            continue;
        askedSchema = true;
        const QJsonObject args = c.value("args").toObject();
        QVERIFY2(!args.contains("algo_class") && !args.contains("_algo_class"),
                 QJsonDocument(args).toJson(QJsonDocument::Compact).constData());
    }
    // Keeps the loop above from passing trivially when the schema was never requested.
    QVERIFY(askedSchema);
}

void TestAlgoManagerTabs::presets()
{
    auto tabs = loadedTabs(5);
    JsonSchemaForm *form = tabs->form(kTracker);
    const QJsonObject first = form->value().toObject();
    answerName("reglage");
    tabs->savePreset(kTracker);
    // The path lies under the test HOME set in main; the check further down also makes sure it is
    // not the real /root home.
    const QString path = tabs->presets().path();
    auto readFile = [&path] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QByteArray stored = readFile();
    // Four spaces after a newline show the file is written indented rather than compact.
    QVERIFY(stored.contains("\n    ")); // indented
    QCOMPARE(QJsonDocument::fromJson(stored)["presets"]["/camera0"]["AlgoManager"]["tracker::KcfTracker"]["reglage"].toObject(),
             first);

    // The menu is rebuilt as it opens and lists the page's presets.
    QMenu *menu = tabs->page(kTracker)->findChild<QToolButton *>("btnPresets")->menu();
    // Emitting aboutToShow by hand runs the rebuild without opening the menu; the empty texts are
    // separators.
    Q_EMIT menu->aboutToShow();
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << a->text();
    QCOMPARE(texts, (QStringList{"Enregistrer comme preset…", "Recharger depuis le device", "", "reglage", "", "Supprimer…",
                                 "Ouvrir le dossier des presets"}));

    for (QSpinBox *spin : form->findChildren<QSpinBox *>())
        spin->stepBy(spin->value() < spin->maximum() ? 1 : -1);
    const QJsonObject second = form->value().toObject();

    // The same name again: nothing is replaced before the operator says so.
    QString question;
    answerName("reglage");
    // Both answers are queued before savePreset: the name dialog comes first, and answerQuestion's
    // polling ignores it because it is not a QMessageBox.
    answerQuestion(QMessageBox::No, &question);
    tabs->savePreset(kTracker);
    QCOMPARE(question, QStringLiteral("Remplacer ?|Le preset « reglage » existe déjà.\nLe remplacer ?"));
    // Answering No must leave the file byte for byte as it was.
    QCOMPARE(readFile(), stored);
    QVERIFY(path.startsWith(QDir::homePath()) && QDir::homePath() != QLatin1String("/root"));
    answerName("reglage");
    answerQuestion(QMessageBox::Yes, &question);
    tabs->savePreset(kTracker);
    stored = readFile();
    QCOMPARE(QJsonDocument::fromJson(stored)["presets"]["/camera0"]["AlgoManager"]["tracker::KcfTracker"]["reglage"].toObject(),
             second);

    // The form is reset to the first values so applying the preset visibly brings back the second.
    form->setValue(first);
    tabs->applyPreset(kTracker, "reglage");
    QCOMPARE(form->value().toObject(), second);
    tabs->deletePreset(kTracker, "reglage");
    // Deleting the only preset leaves no names for that namespace, manager and class.
    QVERIFY(tabs->presets().names("/camera0", "AlgoManager", "tracker::KcfTracker").isEmpty());
}

void TestAlgoManagerTabs::editedValues()
{
    // Edits are listed per leaf as slash paths in sorted order: a changed array is one edit at its
    // own path, a changed nested member is reported at its leaf, and a new member counts.
    const QJsonObject base{{"a", 1}, {"o", QJsonObject{{"x", 1}, {"y", 2}}}, {"l", QJsonArray{1, 2}}};
    QJsonObject edited = base;
    edited["a"] = 2;
    edited["o"] = QJsonObject{{"x", 1}, {"y", 3}};
    edited["l"] = QJsonArray{1};
    edited["n"] = true;
    const QList<AlgoManagerRules::Edit> edits = AlgoManagerRules::editedValues(base, edited);
    QStringList paths;
    for (const auto &e : edits)
        paths << e.path;
    QCOMPARE(paths, (QStringList{"/a", "/l", "/n", "/o/y"}));
    // After sorting, index 3 is /o/y, holding the new value 3.
    QCOMPARE(edits.at(3).value, QJsonValue(3));
    QCOMPARE(AlgoManagerRules::valueAt(edited, "/o/y"), QJsonValue(3));
    // A path that goes through a non-object value yields undefined instead of failing.
    QVERIFY(AlgoManagerRules::valueAt(edited, "/a/b").isUndefined());
    // withValueAt creates missing intermediate objects and keeps the siblings already there.
    QCOMPARE(AlgoManagerRules::withValueAt(base, "/o/z/w", 5).toObject()["o"].toObject(),
             (QJsonObject{{"x", 1}, {"y", 2}, {"z", QJsonObject{{"w", 5}}}}));
}

void TestAlgoManagerTabs::reconnect(AlgoManagerTabs *tabs, int pages)
{
    // Spies are made before the drop so signals emitted during the reconnect are counted.
    QSignalSpy loaded(tabs, &AlgoManagerTabs::pageLoaded);
    QSignalSpy rebuilt(tabs, &AlgoManagerTabs::rebuilt);
    const int connections = m_server->connectionCount();
    m_server->dropConnections();
    // A higher connection count shows the client opened a new socket, not merely that the old one
    // closed.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->connectionCount() > connections, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!rebuilt.isEmpty(), 60000);
    // At least rather than exactly, since a page may report loading more than once during the
    // rescan.
    QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= pages, 60000);
}

namespace {
// Every number field of a form one step up (or down at its top).
void stepEveryNumber(JsonSchemaForm *form)
{
    for (QSpinBox *spin : form->findChildren<QSpinBox *>())
        spin->stepBy(spin->value() < spin->maximum() ? 1 : -1);
}
} // namespace

// A reconnect rescans the bridge: the edited page is the same page afterwards, with its edits,
// the pages nobody edited show the device's configuration, and Export writes the edits.
void TestAlgoManagerTabs::editsSurviveAReconnect()
{
    auto tabs = loadedTabs(5);
    // QPointer shows whether the form object was destroyed and built again across the reconnect.
    QPointer<JsonSchemaForm> form = tabs->form(kTracker);
    const QJsonObject device = form->value().toObject();
    stepEveryNumber(form);
    const QJsonObject edited = form->value().toObject();
    QVERIFY(edited != device);
    QVERIFY(tabs->isPageEdited(kTracker));

    reconnect(tabs.get(), 5);
    QVERIFY(form);
    // The same form object: with the schema unchanged, the page is kept rather than rebuilt.
    QCOMPARE(tabs->form(kTracker), form.data());
    QCOMPARE(form->value().toObject(), edited);
    QVERIFY(tabs->isPageEdited(kTracker));
    QCOMPARE(tabs->pageKeys().size(), 5);
    // Nothing is dropped because every edit still fits the unchanged schema.
    QVERIFY(tabs->droppedEditsText(kTracker).isEmpty());

    QSignalSpy exported(tabs.get(), &AlgoManagerTabs::exported);
    tabs->page(kTracker)->findChild<QToolButton *>("btnExport")->click();
    QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 1, 30000);
    QVERIFY(exported.at(0).at(1).toBool());
    QTRY_COMPARE_WITH_TIMEOUT(tabs->lastConfig(kTracker), edited, 30000);
    // After a confirmed export no page counts as unsaved.
    QVERIFY(!tabs->hasUnsavedChanges());
    auto again = loadedTabs(5);
    QCOMPARE(again->form(kTracker)->value().toObject(), edited);
}

// An export still waiting for its answer while the pages are rescanned, then while the bridge
// drops, is reported exactly once; the page then still counts as edited.
void TestAlgoManagerTabs::exportInFlightReportsOnce()
{
    auto tabs = loadedTabs(5);
    // A short introspection time-out keeps the rescan quick while one service never answers.
    tabs->hub()->catalogue()->setIntrospectionTimeout(500);
    // register_config is held unanswered so the export stays pending across the rescan.
    m_server->setNeverAnswer({"/camera0/AlgoManager/register_config"});
    stepEveryNumber(tabs->form(kTracker));
    QSignalSpy exported(tabs.get(), &AlgoManagerTabs::exported);
    QSignalSpy rebuilt(tabs.get(), &AlgoManagerTabs::rebuilt);
    tabs->exportPage(kTracker);
    tabs->hub()->catalogue()->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!rebuilt.isEmpty(), 30000);
    QCOMPARE(exported.size(), 0); // still on its way

    // Answers are allowed again before the drop so the reconnect's rescan can finish; the held
    // export can only end through the dropped connection.
    m_server->setNeverAnswer({});
    reconnect(tabs.get(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 1, 30000);
    // The lost export is reported as failed and the page keeps its edit.
    QVERIFY(!exported.at(0).at(1).toBool());
    QVERIFY(tabs->isPageEdited(kTracker));

    tabs->exportPage(kTracker);
    QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 2, 30000);
    QVERIFY(exported.at(1).at(1).toBool());
    // The short wait gives a late duplicate report of the first export time to show up.
    QTest::qWait(300);
    QCOMPARE(exported.size(), 2);
}

// A plug-in updated on the board changes its schema: the page is built again, the edits the
// new schema still takes stay, the others are listed and the device's values come back there.
void TestAlgoManagerTabs::schemaChangeKeepsWhatFits()
{
    auto tabs = loadedTabs(5);
    QPointer<JsonSchemaForm> form = tabs->form(kTracker);
    const QJsonObject device = form->value().toObject();
    // Three edits: confidence_threshold still fits the changed schema, lost_frames_before_drop is
    // about to be removed, and 12 is about to exceed the new maximum of 8.
    qobject_cast<QSpinBox *>(form->widgetAt("/max_targets"))->setValue(12);
    qobject_cast<QSpinBox *>(form->widgetAt("/lost_frames_before_drop"))->setValue(60);
    qobject_cast<QDoubleSpinBox *>(form->widgetAt("/confidence_threshold"))->setValue(0.8);
    QPointer<JsonSchemaForm> other = tabs->form("/camera0||AlgoManager||detector::YoloDetector");

    RosSimManagers &managers = m_server->graph().managers();
    QJsonObject schema = managers.schema("/camera0/AlgoManager", "tracker::KcfTracker");
    QJsonObject props = schema["properties"].toObject();
    props.remove("lost_frames_before_drop");
    QJsonObject maxTargets = props["max_targets"].toObject();
    // The schema changes on the simulated device directly; the tabs only see it after
    // reconnecting.
    maxTargets["maximum"] = 8;
    props["max_targets"] = maxTargets;
    schema["properties"] = props;
    QVERIFY(managers.setSchema("/camera0/AlgoManager", "tracker::KcfTracker", schema));

    reconnect(tabs.get(), 5);
    QVERIFY(!form); // built again for the new schema
    QVERIFY(other); // the others are kept
    JsonSchemaForm *rebuiltForm = tabs->form(kTracker);
    QVERIFY(rebuiltForm);
    const QJsonObject now = rebuiltForm->value().toObject();
    QCOMPARE(now["confidence_threshold"].toDouble(), 0.8);
    // max_targets falls back to the device's value because 12 no longer fits.
    QCOMPARE(now["max_targets"], device["max_targets"]);
    // The dropped paths are listed in sorted order.
    QCOMPARE(tabs->droppedEditsText(kTracker),
             QStringLiteral("Modifications non conservées : /lost_frames_before_drop, /max_targets"));
    auto *notice = tabs->page(kTracker)->findChild<QLabel *>("droppedEdits");
    QVERIFY(notice);
    QCOMPARE(notice->text(), tabs->droppedEditsText(kTracker));
    // The kept confidence edit still marks the page as edited.
    QVERIFY(tabs->isPageEdited(kTracker));
}

// Closing the tabs with an edited page asks; Save closes once the device took the export.
void TestAlgoManagerTabs::closingWithEditsAsks()
{
    auto tabs = loadedTabs(5);
    // Shown so close runs through the close event and isVisible means something.
    tabs->show();
    stepEveryNumber(tabs->form(kTracker));
    const QJsonObject edited = tabs->form(kTracker)->value().toObject();
    QString asked;
    answerQuestion(QMessageBox::Cancel, &asked);
    // With Cancel the window stays open and close returns false.
    QVERIFY(!tabs->close());
    QCOMPARE(asked, QStringLiteral("Unsaved changes|Unsaved changes: save, discard or cancel?"));
    QVERIFY(tabs->isVisible());

    QSignalSpy exported(tabs.get(), &AlgoManagerTabs::exported);
    answerQuestion(QMessageBox::Save, &asked);
    tabs->close();
    // The window goes away asynchronously after the export answer, so visibility is polled instead
    // of read right after close.
    QTRY_VERIFY_WITH_TIMEOUT(!tabs->isVisible(), 30000);
    QCOMPARE(exported.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(tabs->lastConfig(kTracker), edited, 30000);
}

void TestAlgoManagerTabs::unusablePresetsFileKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("size"); // grown to this size with zeros when above the content's
    QTest::newRow("truncated copy") << QByteArray(R"({"presets": {"/camera0": {"AlgoManager": {)") << qint64(0);
    QTest::newRow("not an object") << QByteArray("[1, 2]") << qint64(0);
    QTest::newRow("presets not an object") << QByteArray(R"({"presets": "mine"})") << qint64(0);
    // Valid JSON padded with zeros to 65 MB, past the size the presets reader accepts.
    QTest::newRow("over 64 MB") << QByteArray(R"({"presets": {}})") << qint64(65) * 1024 * 1024;
}

// A presets file that does not read is moved aside whole before the new preset is written.
void TestAlgoManagerTabs::unusablePresetsFileKeptAside()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, size);
    auto tabs = loadedTabs(5);
    const QString path = tabs->presets().path();
    const QFileInfo info(path);
    QDir dir = info.dir();
    QVERIFY(dir.mkpath("."));
    // Earlier rows may have left copies aside; clearing them lets a count of one below mean this
    // row's copy.
    for (const QString &old : dir.entryList({info.fileName() + ".corrupt-*"}))
        QVERIFY(dir.remove(old));
    {
        // The scope closes the file so it is complete on disk before savePreset reads it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        if (size > content.size())
            QVERIFY(f.resize(size));
    }
    answerName("nouveau");
    tabs->savePreset(kTracker);
    const QStringList aside = dir.entryList({info.fileName() + ".corrupt-*"});
    QCOMPARE(aside.size(), 1);
    QFile kept(dir.filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The copy keeps the original size, padding included, showing the file was moved whole rather
    // than rewritten.
    QCOMPARE(kept.size(), qMax<qint64>(size, content.size()));
    QCOMPARE(kept.read(content.size()), content);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QJsonObject presets = QJsonDocument::fromJson(written.readAll())["presets"].toObject();
    // The new file holds only the new preset; nothing from the unusable file is merged in.
    QCOMPARE(presets["/camera0"]["AlgoManager"]["tracker::KcfTracker"].toObject().keys(), QStringList{"nouveau"});
    kept.close();
    // Removing the copy keeps the 65 MB file from piling up in the test home.
    QVERIFY(kept.remove());
}

// A configuration the device accepted, with optional members left out, goes back unchanged
// when exported untouched: the form adds nothing the operator did not set.
void TestAlgoManagerTabs::acceptedConfigurationExportedUntouched()
{
    const QString osd = QStringLiteral("/camera0||RenderImage||render::OsdOverlay");
    // One third written in full and optional members left out check that the form gives the value
    // back exactly as stored.
    const QJsonObject config = QJsonDocument::fromJson(R"({"font_scale": 0.3333333333333333, "line_width": 3,
        "elements": [{"kind": "text"}, {"kind": "reticle", "color": "#00ff00", "opacity": 0.35}]})").object();
    const QByteArray text = QJsonDocument(config).toJson(QJsonDocument::Compact);
    // Stored on the simulated graph directly, not through the tabs, so the tabs load a
    // configuration they never produced.
    const auto stored = m_server->graph().call(QStringLiteral("/camera0/RenderImage/register_config"),
                                               QJsonObject{{"_algo_class", "render::OsdOverlay"}, {"_config_json", QString::fromUtf8(text)}});
    QVERIFY(stored.result);
    auto tabs = loadedTabs(5);
    QCOMPARE(tabs->form(osd)->value().toObject(), config);
    QSignalSpy exported(tabs.get(), &AlgoManagerTabs::exported);
    tabs->exportPage(osd);
    QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 1, 30000);
    QVERIFY(exported.at(0).at(1).toBool());
    const auto back = m_server->graph().call(QStringLiteral("/camera0/RenderImage/get_config"),
                                             QJsonObject{{"_algo_class", "render::OsdOverlay"}});
    const QJsonObject values = back.values.toObject();
    // Either argument name is read, as the device may answer with or without the underscore.
    QCOMPARE(QJsonDocument::fromJson(values.value(values.contains("_config_json") ? "_config_json" : "config_json")
                                         .toString().toUtf8()).object(), config);
}

int main(int argc, char **argv)
{
    // Presets and settings go to a folder of this run, never the real home.
    QTemporaryDir home;
    // The variables are set before QApplication exists, so every path it and QStandardPaths
    // compute already points into the temporary directory, which is removed when main returns.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    // Test mode moves the standard locations into test-specific folders, on top of the redirected
    // home.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    TestAlgoManagerTabs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_algomanagertabs.moc"
