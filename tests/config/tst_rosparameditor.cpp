// The parameter editor against the simulated device's rosbridge over a real WebSocket.
#include "configipwidget.h"
#include "iconfigwidget.h"
#include "listwidgetwidget.h"
#include "rosbridgeserver.h"
#include "rosparameditorwidget.h"
#include "uifilter.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// Full parameter names shared by the tests. Where a test needs node and name apart, it splits at
// the last slash: kMaxAlgos gives node "/camera0/AlgoManager" and name "max_parallel_algos", the
// pair later passed to graph().parameterValue.
const QString kMaxAlgos = QStringLiteral("/camera0/AlgoManager/max_parallel_algos");
const QString kDevicePath = QStringLiteral("/camera0/camera_driver/device_path");
const QString kBitrate = QStringLiteral("/camera0/RenderImage/stream_bitrate_kbps");
const QString kFrameId = QStringLiteral("/camera0/camera_driver/frame_id");
const QString kDestination = QStringLiteral("/camera0/RenderImage/stream_destination");
const QString kDebugImage = QStringLiteral("/camera0/AlgoManager/publish_debug_image");

// Sets a parameter on the device's side, as another operator or the node itself would.
void setOnDevice(RosSimGraph &graph, const QString &full, const QJsonObject &value)
{
    // Splitting kMaxAlgos at its last slash gives the name "max_parallel_algos" and the service
    // "/camera0/AlgoManager/set_parameters".
    const qsizetype slash = full.lastIndexOf('/');
    // value is the typed ROS value object as the caller builds it, for example {"type": 2,
    // "integer_value": 3} in deviceChangedMeanwhile.
    const QJsonObject parameter{{"name", full.mid(slash + 1)}, {"value", value}};
    // The call goes into the server's graph directly, not over the editor's WebSocket. The tests
    // therefore reconnect afterwards so the editor's rescan reads the new value.
    graph.call(full.left(slash) + "/set_parameters", QJsonObject{{"parameters", QJsonArray{parameter}}});
}
}

// Each test function, and each data row, gets a fresh simulated bridge from init(). Files written
// by write() share one temporary directory that lasts for the whole run.
class TestRosParamEditor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A new server per test keeps one test's parameter writes from reaching the next.
    void init();
    // Editors are local to the test functions and are already destroyed when cleanup runs.
    void cleanup();
    // Rows of filter JSON, node, parameter and the expected accept result.
    void uiFilter_data();
    void uiFilter();
    // Filter files that are absent or malformed.
    void uiFilterFiles();
    void viewsAndEditors();
    void editQueuedUntilSave();
    void refusedWritesMarked();
    void adjustedWritesMarked();
    void editsSurviveAReconnect_data();
    void editsSurviveAReconnect();
    void deviceChangedMeanwhile();
    void vanishedEditsListed();
    void everyExportReports();
    void exportCutByAReconnect();
    void silentNodeShown();

private:
    // Cuts the bridge and waits for the catalogue's scan after the reconnection.
    void reconnect(RosParamEditorWidget *editor);
    // Writes content into the temporary directory and returns the full path. The same name written
    // again is overwritten.
    QString write(const QString &name, const QByteArray &content);
    // Returns an editor already connected to m_server whose first factoryReady has been seen.
    std::unique_ptr<RosParamEditorWidget> loadedEditor();
    // Held by pointer so init() can replace it and cleanup() can destroy it.
    std::unique_ptr<RosBridgeServer> m_server;
    // Shared by all tests. A name such as "none.json" is never written, so it stays absent.
    QTemporaryDir m_dir;
};

// Writes a test file into the shared temporary directory.
QString TestRosParamEditor::write(const QString &name, const QByteArray &content)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    // qFatal rather than QVERIFY, because QVERIFY expands to a bare return, which cannot compile
    // in a function returning QString.
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    f.write(content);
    return path;
}

void TestRosParamEditor::init()
{
    // Default options. silentNodeShown builds its own server with services that never answer.
    m_server = std::make_unique<RosBridgeServer>(RosBridgeServer::Options{});
    // Port 0 lets the system pick a free port, and url() then carries the port actually chosen.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestRosParamEditor::cleanup()
{
    // Destroying the server closes its connections before the next init() opens a new one.
    m_server.reset();
}

void TestRosParamEditor::uiFilter_data()
{
    // The raw filter JSON handed to UiFilter::parse.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("param");
    QTest::addColumn<bool>("shown");
    // A filter that names one node and accepts all of its parameters.
    const QByteArray camAll = R"({"/cam": ["all"]})";
    QTest::newRow("node with all") << camAll << "/cam" << "gain" << true;
    // The filter names only "/cam", so a parameter on any other node is rejected.
    QTest::newRow("other node hidden") << camAll << "/gimbal" << "gain" << false;
    // "/cam*" matches by prefix ("/cam2", "/camera", "/cam") and "*" matches every node. In the
    // list, "exp*" is a prefix, "*_width" a suffix, "mode" an exact name, and 7 is not a string;
    // the rows below show that parsing still succeeds and the string entries still work.
    const QByteArray patterns = R"({"/cam*": ["exp*", "*_width", 7, "mode"], "*": ["use_sim_time"]})";
    QTest::newRow("prefix pattern") << patterns << "/cam2" << "exposure" << true;
    QTest::newRow("suffix pattern") << patterns << "/camera" << "output_width" << true;
    QTest::newRow("equality") << patterns << "/cam" << "mode" << true;
    QTest::newRow("equality is case-sensitive") << patterns << "/cam" << "Mode" << false;
    // "gain" is not listed under "/cam*" and not under "*", so it is rejected.
    QTest::newRow("not listed") << patterns << "/cam" << "gain" << false;
    // "/cam" matches "/cam*", which does not list use_sim_time, and also "*", which does. It is
    // shown, so the first matching node entry does not settle the answer alone.
    QTest::newRow("a later entry also decides") << patterns << "/cam" << "use_sim_time" << true;
    // An empty object puts no restriction on any node or parameter.
    QTest::newRow("empty filter shows all") << QByteArray("{}") << "/x" << "y" << true;
}

void TestRosParamEditor::uiFilter()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, node);
    QFETCH(QString, param);
    QFETCH(bool, shown);
    UiFilter filter;
    // parse must return true on every row, including the one whose list holds a number.
    QVERIFY(UiFilter::parse(json, &filter));
    QCOMPARE(filter.accepts(node, param), shown);
}

void TestRosParamEditor::uiFilterFiles()
{
    // ignoreMessage both expects the warning and keeps it from failing the test. If the warning
    // never comes, the test fails.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UiFilter file .*absent.json not found – using accept‑all$"));
    // An absent file gives an empty filter, and an empty filter accepts everything, as the last
    // uiFilter row shows.
    QVERIFY(UiFilter::load(m_dir.filePath("absent.json")).isEmpty());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UiFilter file .*array.json invalid – accept‑all$"));
    // A top-level array instead of an object is also loaded as an empty filter.
    QVERIFY(UiFilter::load(write("array.json", R"(["all"])")).isEmpty());
}

std::unique_ptr<RosParamEditorWidget> TestRosParamEditor::loadedEditor()
{
    auto editor = std::make_unique<RosParamEditorWidget>();
    // The spy exists before setRosUrl, so a factoryReady emitted while connecting is still
    // counted.
    QSignalSpy ready(editor.get(), &RosParamEditorWidget::factoryReady);
    editor->setRosUrl(m_server->url());
    // QTRY_VERIFY returns on failure, which a function returning a pointer cannot do, so it runs
    // inside a void lambda. On a timeout the failure is recorded and the editor is still returned.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(ready.size() >= 1, 60000); }();
    return editor;
}

void TestRosParamEditor::viewsAndEditors()
{
    // Expected because of addView on the absent file below.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UiFilter file .* not found"));
    auto editor = std::make_unique<RosParamEditorWidget>();
    // The descriptor key ends in "*", so it matches output_width. That row becomes a SpinBox
    // labelled "Sortie" with maximum 4096, as checked further down.
    editor->setWidgetDescriptorFile(write("descriptor.json", R"([
        {"key": "/camera0/RenderImage/output_*", "widgetType": "SpinBox", "labelText": "Sortie", "properties": {"maximum": 4096}}])"));
    // One view before the scan fills as parameters arrive, one after fills from the catalogue.
    editor->addView(m_dir.filePath("absent.json"));
    QSignalSpy ready(editor.get(), &RosParamEditorWidget::factoryReady);
    editor->setRosUrl(m_server->url());
    QTRY_VERIFY_WITH_TIMEOUT(ready.size() >= 1, 60000);
    // This view is added after factoryReady, so it is built from what the catalogue already holds.
    editor->addView(write("stab.json", R"({"/camera0/StabManager": ["all"]})"));

    const QStringList all = editor->catalogue()->parameters().keys();
    QVERIFY(all.size() > 20);
    // View 0 has no filter file, so it shows every parameter in the catalogue.
    QCOMPARE(editor->shownParameters(0), all);
    QCOMPARE(editor->shownParameters(1), editor->catalogue()->parametersOfNode("/camera0/StabManager"));
    QVERIFY(!editor->shownParameters(1).isEmpty());

    // A list-valued parameter gets a ListWidgetWidget holding the three strings.
    auto *layers = qobject_cast<ListWidgetWidget *>(editor->editor(0, "/camera0/RenderImage/overlay_layers"));
    QVERIFY(layers);
    QCOMPARE(layers->value().toStringList(), (QStringList{"reticle", "telemetry", "tracks"}));
    auto *width = qobject_cast<QSpinBox *>(editor->editor(0, "/camera0/RenderImage/output_width"));
    QCOMPARE(width->value(), 1280);
    QCOMPARE(width->maximum(), 4096);
    QCOMPARE(editor->rowLabel(0, "/camera0/RenderImage/output_width"), QStringLiteral("Sortie"));
    // Without a descriptor entry, the row label is the parameter name after the last slash.
    QCOMPARE(editor->rowLabel(0, kMaxAlgos), QStringLiteral("max_parallel_algos"));
    QVERIFY(qobject_cast<QCheckBox *>(editor->editor(1, "/camera0/StabManager/enabled"))->isChecked());
    // Each editor widget carries its full parameter name in the dynamic property "rosParam".
    QCOMPARE(editor->editor(0, kDevicePath)->property("rosParam").toString(), kDevicePath);
    // Filling the rows is not an edit.
    QCOMPARE(editor->catalogue()->pendingCount(), 0);

    // For the documentation: ORLIM_SCREENSHOT_DIR=<dir> saves what a view looks like.
    const QString shots = qEnvironmentVariable("ORLIM_SCREENSHOT_DIR");
    // Runs only when the environment variable is set; otherwise nothing is saved.
    if (!shots.isEmpty()) {
        // The view grabbed is the parent widget of the layers editor.
        QWidget *view = editor->findChildren<QWidget *>().isEmpty() ? nullptr : layers->parentWidget();
        QVERIFY(view);
        view->resize(700, view->sizeHint().height());
        view->show();
        QVERIFY(view->grab().save(shots + "/parameters.png"));
    }
}

void TestRosParamEditor::editQueuedUntilSave()
{
    auto editor = loadedEditor();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UiFilter file"));
    // "none.json" is never written, so this view accepts every parameter, after the expected
    // UiFilter warning.
    editor->addView(m_dir.filePath("none.json"));
    auto *spin = qobject_cast<QSpinBox *>(editor->editor(0, kMaxAlgos));
    // The device's initial value is 2.
    QCOMPARE(spin->value(), 2);
    spin->setValue(5);
    QCOMPARE(editor->catalogue()->pendingCount(), 1);
    QCOMPARE(editor->mark(kMaxAlgos), RosParamEditorWidget::Mark::Edited);
    // Nothing reaches the device before saveAll.
    QTest::qWait(200);
    QCOMPARE(m_server->graph().parameterValue("/camera0/AlgoManager", "max_parallel_algos").toInt(), 2);

    // The test treats the first argument as writes not confirmed and the second as writes the
    // device holds with a different value. Both are 0 here.
    QSignalSpy checked(editor.get(), &RosParamEditorWidget::saveChecked);
    editor->saveAll();
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 30000);
    QCOMPARE(checked.at(0).at(0).toInt(), 0);
    QCOMPARE(checked.at(0).at(1).toInt(), 0);
    QCOMPARE(m_server->graph().parameterValue("/camera0/AlgoManager", "max_parallel_algos").toInt(), 5);
    // A confirmed write clears the row's mark.
    QCOMPARE(editor->mark(kMaxAlgos), RosParamEditorWidget::Mark::None);
    // The rows were read again from the device.
    QCOMPARE(qobject_cast<QSpinBox *>(editor->editor(0, kMaxAlgos))->value(), 5);
}

void TestRosParamEditor::refusedWritesMarked()
{
    auto editor = loadedEditor();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UiFilter file"));
    editor->addView(m_dir.filePath("none.json"));
    // 20 lies outside the range the device accepts.
    qobject_cast<QSpinBox *>(editor->editor(0, kMaxAlgos))->setValue(20); // allowed 1..8
    auto *path = qobject_cast<QLineEdit *>(editor->editor(0, kDevicePath));
    path->setText("/dev/video9");
    // setText alone does not emit textEdited, which Qt emits only for user edits. Emitting it by
    // hand makes the editor queue the change as typed.
    Q_EMIT path->textEdited(path->text()); // as typed by the user
    // Both rows are queued, and neither has been sent yet.
    QCOMPARE(editor->catalogue()->pendingCount(), 2);
    QSignalSpy checked(editor.get(), &RosParamEditorWidget::saveChecked);
    editor->saveAll();
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 30000);
    // Both writes are refused, so the first argument counts 2.
    QCOMPARE(checked.at(0).at(0).toInt(), 2);
    QCOMPARE(editor->mark(kMaxAlgos), RosParamEditorWidget::Mark::Refused);
    // The device's refusal reasons become the mark text of each row.
    QVERIFY2(editor->markText(kMaxAlgos).contains("range"), qPrintable(editor->markText(kMaxAlgos)));
    QVERIFY(editor->markText(kDevicePath).contains("read-only"));
    // The mark survives the re-read: the new row shows it, with the device's value.
    QWidget *row = editor->editor(0, kMaxAlgos);
    QCOMPARE(qobject_cast<QSpinBox *>(row)->value(), 2);
    QCOMPARE(row->toolTip(), editor->markText(kMaxAlgos));
}

// The encoder keeps its bitrate in 250 kbit/s steps: the write is accepted, and the re-read after
// the save marks the row with the value the device holds; a write kept as sent stays unmarked.
void TestRosParamEditor::adjustedWritesMarked()
{
    auto editor = loadedEditor();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UiFilter file"));
    editor->addView(m_dir.filePath("none.json"));
    // The device starts at 4000.
    auto *bitrate = qobject_cast<QSpinBox *>(editor->editor(0, kBitrate));
    QVERIFY(bitrate);
    QCOMPARE(bitrate->value(), 4000);
    // 4400 is not a multiple of 250; the device stores 4500 instead.
    bitrate->setValue(4400);
    // A second edit that the device keeps exactly as sent.
    qobject_cast<QSpinBox *>(editor->editor(0, kMaxAlgos))->setValue(3);
    // Spies on refusals to show that an adjusted value is not counted as a refusal.
    QSignalSpy refused(editor->catalogue(), &RosParamCatalogue::parameterRefused);
    QSignalSpy checked(editor.get(), &RosParamEditorWidget::saveChecked);
    editor->saveAll();
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 30000);
    QCOMPARE(refused.size(), 0);
    QCOMPARE(checked.at(0).at(0).toInt(), 0);
    // One write was adjusted (the bitrate) and none was refused.
    QCOMPARE(checked.at(0).at(1).toInt(), 1);
    QCOMPARE(m_server->graph().parameterValue("/camera0/RenderImage", "stream_bitrate_kbps").toInt(), 4500);

    // Differs marks the row, and its text names the value 4500 that the device holds.
    QCOMPARE(editor->mark(kBitrate), RosParamEditorWidget::Mark::Differs);
    QVERIFY2(editor->markText(kBitrate).contains("4500"), qPrintable(editor->markText(kBitrate)));
    QWidget *row = editor->editor(0, kBitrate);
    QCOMPARE(qobject_cast<QSpinBox *>(row)->value(), 4500);
    QCOMPARE(row->toolTip(), editor->markText(kBitrate));
    // The write kept as sent has no mark, and its tool tip is just the full parameter name.
    QCOMPARE(editor->mark(kMaxAlgos), RosParamEditorWidget::Mark::None);
    QCOMPARE(editor->editor(0, kMaxAlgos)->toolTip(), kMaxAlgos);
}

void TestRosParamEditor::reconnect(RosParamEditorWidget *editor)
{
    // The spy is created before the drop, so the scan after the reconnection is not missed.
    QSignalSpy scanned(editor->catalogue(), &RosParamCatalogue::scanFinished);
    // A connection count above this value proves the client reconnected by itself.
    const int connections = m_server->connectionCount();
    m_server->dropConnections();
    QTRY_VERIFY_WITH_TIMEOUT(m_server->connectionCount() > connections, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!scanned.isEmpty(), 60000);
    // The first argument true means the rescan completed.
    QVERIFY(scanned.last().at(0).toBool());
}

// An edit made before the bridge drops is still on its row, marked and queued after the
// reconnection's rescan, and Export writes it. The address editor's edits are queued too.
void TestRosParamEditor::editsSurviveAReconnect_data()
{
    QTest::addColumn<QString>("full");
    QTest::addColumn<QJsonValue>("written");
    // Each row puts a different editor type through the same drop-and-save path.
    QTest::newRow("spin box") << kMaxAlgos << QJsonValue(5);
    QTest::newRow("line edit") << kFrameId << QJsonValue("cam0_link");
    QTest::newRow("address editor") << kDestination << QJsonValue("192.168.1.20");
}

void TestRosParamEditor::editsSurviveAReconnect()
{
    QFETCH(QString, full);
    QFETCH(QJsonValue, written);
    auto editor = std::make_unique<RosParamEditorWidget>();
    // Only stream_destination is mapped to the ConfigIP widget; the other rows use their default
    // editors.
    editor->setWidgetDescriptorFile(write("ip.json", R"([{"key": "/camera0/RenderImage/stream_destination", "widgetType": "ConfigIP"}])"));
    QSignalSpy ready(editor.get(), &RosParamEditorWidget::factoryReady);
    editor->setRosUrl(m_server->url());
    QTRY_VERIFY_WITH_TIMEOUT(ready.size() >= 1, 60000);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UiFilter file"));
    editor->addView(m_dir.filePath("none.json"));

    QWidget *row = editor->editor(0, full);
    QVERIFY(row);
    // Edits the row the way its widget type allows.
    if (auto *spin = qobject_cast<QSpinBox *>(row)) {
        spin->setValue(written.toInt());
    } else if (auto *ip = qobject_cast<ConfigIPWidget *>(row)) {
        QCOMPARE(ip->ipAddress(), QStringLiteral("192.168.1.10"));
        // field(3) is the fourth field, selected so that the typed "20" replaces "10".
        ip->field(3)->selectAll();
        QTest::keyClicks(ip->field(3), "20"); // as typed
    } else {
        auto *line = qobject_cast<QLineEdit *>(row);
        QVERIFY(line);
        line->selectAll();
        // keyClicks sends real key events, so textEdited fires as it would for a user.
        QTest::keyClicks(line, written.toString());
    }
    // Exactly one queued edit, named by its full parameter name.
    QCOMPARE(editor->catalogue()->pendingNames(), QStringList{full});
    QCOMPARE(editor->mark(full), RosParamEditorWidget::Mark::Edited);

    reconnect(editor.get());
    // The row is compared by pointer. A rebuilt row would have lost the typed value.
    QCOMPARE(editor->editor(0, full), row); // the same row, not one made again
    // IConfigWidget::value() holds the edited value, compared as a QVariant with what will be
    // written.
    QCOMPARE(dynamic_cast<IConfigWidget *>(row)->value(), written.toVariant());
    QCOMPARE(editor->mark(full), RosParamEditorWidget::Mark::Edited);
    // The mark text the interface shows for an edit not yet saved.
    QCOMPARE(editor->markText(full), QStringLiteral("Modifié, pas encore enregistré"));
    QCOMPARE(editor->catalogue()->pendingNames(), QStringList{full});
    QVERIFY(editor->hasUnsavedChanges());

    QSignalSpy checked(editor.get(), &RosParamEditorWidget::saveChecked);
    editor->saveAll();
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 30000);
    QCOMPARE(checked.at(0).at(0).toInt(), 0);
    const qsizetype slash = full.lastIndexOf('/');
    // The device value, split into node and name, must equal the written value exactly.
    QCOMPARE(m_server->graph().parameterValue(full.left(slash), full.mid(slash + 1)), written);
    QCOMPARE(editor->mark(full), RosParamEditorWidget::Mark::None);
    QVERIFY(!editor->hasUnsavedChanges());
}

// The device's own value moved while the edit waited: the row keeps the operator's value, its
// mark names the device's, and Export writes the operator's.
void TestRosParamEditor::deviceChangedMeanwhile()
{
    auto editor = loadedEditor();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UiFilter file"));
    editor->addView(m_dir.filePath("none.json"));
    auto *spin = qobject_cast<QSpinBox *>(editor->editor(0, kMaxAlgos));
    spin->setValue(5);
    // Behind the editor's back, the device moves the edited parameter from 2 to 3.
    setOnDevice(m_server->graph(), kMaxAlgos, {{"type", 2}, {"integer_value", 3}});
    // A row nobody edited follows the device.
    setOnDevice(m_server->graph(), kBitrate, {{"type", 2}, {"integer_value", 6000}});

    // The rescan sees both device-side changes.
    reconnect(editor.get());
    // The operator's 5 wins over the device's 3 on the row.
    QCOMPARE(spin->value(), 5);
    // The mark names the device's current value 3 in parentheses.
    QCOMPARE(editor->markText(kMaxAlgos), QStringLiteral("Modifié, pas encore enregistré (appareil : 3)"));
    QCOMPARE(spin->toolTip(), editor->markText(kMaxAlgos));
    // The bitrate row, which nobody edited, now shows the device's 6000.
    QCOMPARE(qobject_cast<QSpinBox *>(editor->editor(0, kBitrate))->value(), 6000);
    QCOMPARE(editor->catalogue()->pendingNames(), QStringList{kMaxAlgos});

    QSignalSpy checked(editor.get(), &RosParamEditorWidget::saveChecked);
    editor->saveAll();
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 30000);
    // The save writes 5 even though the device had moved to 3.
    QCOMPARE(m_server->graph().parameterValue("/camera0/AlgoManager", "max_parallel_algos").toInt(), 5);
}

// A rescan that no longer finds an edited parameter (here: the filter now hides it) drops its
// edit and says so; the other edits are kept and written.
void TestRosParamEditor::vanishedEditsListed()
{
    auto editor = loadedEditor();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UiFilter file"));
    editor->addView(m_dir.filePath("none.json"));
    // Two edits are queued, on two parameters of the same node.
    qobject_cast<QSpinBox *>(editor->editor(0, kMaxAlgos))->setValue(4);
    qobject_cast<QCheckBox *>(editor->editor(0, kDebugImage))->setChecked(true);
    QCOMPARE(editor->catalogue()->pendingCount(), 2);
    QVERIFY(editor->droppedEditsText().isEmpty());

    QSignalSpy dropped(editor.get(), &RosParamEditorWidget::editsDropped);
    // The new filter file takes effect only at the next scan, which the reconnect below triggers.
    editor->setFilterConfigFile(write("filter.json", R"({"/camera0/AlgoManager": ["publish_debug_image"]})"));
    reconnect(editor.get());
    // editsDropped is emitted once, listing only the dropped parameter.
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped.at(0).at(0).toStringList(), QStringList{kDebugImage});
    QCOMPARE(editor->droppedEditsText(), QStringLiteral("Modifications non conservées : ") + kDebugImage);
    // The notice label "droppedEdits" is shown and carries the same text.
    auto *notice = editor->findChild<QLabel *>("droppedEdits");
    QVERIFY(notice && !notice->isHidden());
    QCOMPARE(notice->text(), editor->droppedEditsText());
    // The dropped parameter has no row in view 0 any more.
    QVERIFY(!editor->editor(0, kDebugImage)); // its row went with it
    QCOMPARE(editor->catalogue()->pendingNames(), QStringList{kMaxAlgos});

    QSignalSpy checked(editor.get(), &RosParamEditorWidget::saveChecked);
    editor->saveAll();
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 30000);
    QCOMPARE(m_server->graph().parameterValue("/camera0/AlgoManager", "max_parallel_algos").toInt(), 4);
    // The dropped edit was never written, so the device keeps false.
    QCOMPARE(m_server->graph().parameterValue("/camera0/AlgoManager", "publish_debug_image").toBool(), false);
    // A save hides the dropped-edits notice.
    QVERIFY(notice->isHidden());
}

// saveChecked comes once per saveAll(): with nothing to write, and for a second Export made
// while the first one is still being checked.
void TestRosParamEditor::everyExportReports()
{
    auto editor = loadedEditor();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UiFilter file"));
    editor->addView(m_dir.filePath("none.json"));
    QSignalSpy checked(editor.get(), &RosParamEditorWidget::saveChecked);
    // With nothing queued, saveAll reports at once, before control returns to the event loop.
    editor->saveAll();
    QCOMPARE(checked.size(), 1);

    auto *spin = qobject_cast<QSpinBox *>(editor->editor(0, kMaxAlgos));
    spin->setValue(6);
    editor->saveAll();
    // With an edit queued, the save is still running when saveAll returns.
    QVERIFY(editor->isSaving());
    editor->saveAll(); // nothing new: answered after the first
    // Three reports in all: the empty save, the real save, and the second call made during it.
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 3, 30000);
    // The 300 ms wait makes sure no fourth report arrives late.
    QTest::qWait(300);
    QCOMPARE(checked.size(), 3);
    QCOMPARE(m_server->graph().parameterValue("/camera0/AlgoManager", "max_parallel_algos").toInt(), 6);
}

// The bridge drops while an Export waits for the device: it reports once, and the edit, which
// never reached the device, is still there to be saved after the reconnection.
void TestRosParamEditor::exportCutByAReconnect()
{
    auto editor = loadedEditor();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UiFilter file"));
    editor->addView(m_dir.filePath("none.json"));
    auto *spin = qobject_cast<QSpinBox *>(editor->editor(0, kMaxAlgos));
    spin->setValue(5);
    // A 2000 ms latency holds the device's answer, so the drop below lands while the write is in
    // flight.
    m_server->setLatency(2000);
    QSignalSpy checked(editor.get(), &RosParamEditorWidget::saveChecked);
    QSignalSpy scanned(editor->catalogue(), &RosParamCatalogue::scanFinished);
    editor->saveAll();
    // Waits until the last call the server received is the set_parameters write.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->receivedCalls().last().value("service").toString().endsWith("/set_parameters"), 5000);
    m_server->dropConnections();
    // The report comes well within 10 s, without waiting out the 2000 ms latency.
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 10000);
    // One write unconfirmed: the cut one.
    QCOMPARE(checked.at(0).at(0).toInt(), 1);
    // The edit stays queued with its value, since it never reached the device.
    QCOMPARE(editor->mark(kMaxAlgos), RosParamEditorWidget::Mark::Edited);
    QCOMPARE(editor->catalogue()->pendingNames(), QStringList{kMaxAlgos});
    QCOMPARE(spin->value(), 5);

    // With the latency removed, the rescan after the reconnection is not slowed.
    m_server->setLatency(0);
    QTRY_VERIFY_WITH_TIMEOUT(!scanned.isEmpty(), 60000);
    editor->saveAll();
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 2, 30000);
    QCOMPARE(checked.at(1).at(0).toInt(), 0);
    QCOMPARE(m_server->graph().parameterValue("/camera0/AlgoManager", "max_parallel_algos").toInt(), 5);
    // Still two reports: the cut save produced no late second one.
    QCOMPARE(checked.size(), 2);
}

// A node that does not answer is named above the editors; the other nodes are shown.
void TestRosParamEditor::silentNodeShown()
{
    // get_parameters on the gimbal node never answers, so its parameters cannot be read.
    // set_parameters on AlgoManager never answers, so writes there hang.
    RosBridgeServer::Options options;
    options.neverAnswer = {QStringLiteral("/gimbal_controller/get_parameters"),
                           QStringLiteral("/camera0/AlgoManager/set_parameters")};
    RosBridgeServer server(options);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^UiFilter file .* not found"));
    RosParamEditorWidget editor;
    // A 300 ms call timeout keeps the waits on silent services short.
    editor.catalogue()->setCallTimeout(300);
    editor.addView(m_dir.filePath("absent.json"));
    // Created before setRosUrl, so the scan's end is not missed.
    QSignalSpy finished(editor.catalogue(), &RosParamCatalogue::scanFinished);
    editor.setRosUrl(server.url());
    QVERIFY(finished.wait(20000));
    auto *line = editor.findChild<QLabel *>("unansweredNodes");
    QVERIFY(line);
    // The editor is never shown, so isVisible() would be false. isVisibleTo(&editor) checks only
    // the label's own visibility within the editor.
    QVERIFY(line->isVisibleTo(&editor));
    QCOMPARE(line->text(), QStringLiteral("Nœud sans réponse : /gimbal_controller"));
    // The other nodes still fill the view, while the gimbal node contributes nothing.
    QVERIFY(!editor.shownParameters(0).isEmpty());
    QVERIFY(editor.catalogue()->parametersOfNode("/gimbal_controller").isEmpty());

    // A save to a node that never answers still ends, with the write marked refused.
    qobject_cast<QSpinBox *>(editor.editor(0, kMaxAlgos))->setValue(5);
    QSignalSpy checked(&editor, &RosParamEditorWidget::saveChecked);
    editor.saveAll();
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 10000);
    // The write to the silent AlgoManager times out and counts as one unconfirmed write.
    QCOMPARE(checked.at(0).at(0).toInt(), 1);
    QCOMPARE(editor.markText(kMaxAlgos), QStringLiteral("Refusé par le device : node did not answer"));
}

// QTEST_MAIN creates the QApplication that these widgets need when the test is built with Qt
// Widgets.
QTEST_MAIN(TestRosParamEditor)
#include "tst_rosparameditor.moc"
