// The settings panel and the administration window: view files from the settings folder, the
// parameter views against the simulated rosbridge, and the board tools against the simulated
// on-board computer, over real sockets on loopback.
#include "../webapi/boardfixture.h"

#include "boardcredentials.h"
#include "configwidget.h"
#include "korvexconfig.h"
#include "packageupdatewidget.h"
#include "rosbridgeclient.h"
#include "rosbridgeserver.h"
#include "rosparameditorwidget.h"
#include "sparklinewidget.h"
#include "systemcontrolclient.h"
#include "systemctl.h"
#include "systemtabwidget.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
// Answers the next "Unsaved changes" question with button; what it asked goes to the result.
std::shared_ptr<QString> answerUnsaved(QMessageBox::StandardButton button)
{
    auto asked = std::make_shared<QString>();
    auto *timer = new QTimer;
    timer->setInterval(20);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, asked, ticks] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box) {
            *asked = box->text();
            box->button(button)->click();
        }
        if (box || ++*ticks > 500) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return asked;
}

double deviceSpeed(RosBridgeServer &ros)
{
    return ros.graph().parameterValue(QStringLiteral("/gimbal_controller"), QStringLiteral("speed")).toDouble();
}

const QString Board = QStringLiteral("127.0.0.1");
const QString Speed = QStringLiteral("/gimbal_controller/speed");

QStringList groupTitles(const ConfigWidget *config)
{
    QStringList titles;
    const QListWidget *list = config->listWidget();
    for (int i = 0; i < list->count(); ++i) {
        auto *box = qobject_cast<QGroupBox *>(list->itemWidget(list->item(i)));
        titles << (box ? box->title() : QStringLiteral("<no group>"));
    }
    return titles;
}
} // namespace

class TestKorvexConfig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void formAndTabs();
    void viewFilesFromSettingsFolder();
    void viewsShowTheDeviceAndExportWrites();
    void systemPageRetargetsEverything();
    void boardToolsRunOnOneClient();
    void editsSurviveAReconnect();
    void closingWithEditsAsks_data();
    void closingWithEditsAsks();
    void boardChangeWithEditsAsks();

private:
    // A window (made with the Gimbal view) on the simulated board, speed edited to 90.
    void openEdited(KorvexConfig &window, RosBridgeServer &ros);
    void writeView(const QString &name, const QByteArray &json);
    QString m_settings;
    QTemporaryDir m_home;
};

void TestKorvexConfig::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Data files under a temporary home: the test mode's folder is inside it.
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toLocal8Bit());
    BoardFixture::isolateProcess(QStringLiteral("tst_korvexconfig"));
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).startsWith(m_home.path()));
}

void TestKorvexConfig::init()
{
    m_settings = KorvexConfig::settingsDirectory();
    QVERIFY(QFileInfo(m_settings).isDir());
}

void TestKorvexConfig::cleanup()
{
    QDir(m_settings).removeRecursively();
}

void TestKorvexConfig::writeView(const QString &name, const QByteArray &json)
{
    QDir(m_settings).mkpath(QStringLiteral("configviews"));
    QFile f(m_settings + QStringLiteral("/configviews/") + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(json);
}

void TestKorvexConfig::formAndTabs()
{
    ConfigWidget config;
    QCOMPARE(config.size(), QSize(800, 525));
    QVERIFY(config.findChild<QGridLayout *>(QStringLiteral("gridLayout")));
    auto *label = config.findChild<QLabel *>(QStringLiteral("label"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Configuration Panel:"));
    QCOMPARE(config.findChild<QListWidget *>(QStringLiteral("listWidgetConfig")), config.listWidget());
    auto *exportButton = config.findChild<QPushButton *>(QStringLiteral("pushButtonExport"));
    QVERIFY(exportButton);
    QCOMPARE(exportButton->text(), QStringLiteral("Export"));
    QVERIFY(exportButton->minimumWidth() >= 100 && exportButton->minimumHeight() >= 40);
    QVERIFY(config.styleSheet().contains(QLatin1String("#E8F0F5")));

    KorvexConfig window;
    QVERIFY(window.findChild<QFrame *>(QStringLiteral("kvxBackdrop")));
    QCOMPARE(window.tabs()->count(), 3);
    QCOMPARE(window.tabs()->tabText(0), QStringLiteral("Settings"));
    QCOMPARE(window.tabs()->tabText(1), QStringLiteral("System"));
    QCOMPARE(window.tabs()->tabText(2), QStringLiteral("Update"));
    QCOMPARE(window.tabs()->widget(0), window.configWidget());
    QVERIFY(window.tabs()->widget(1)->isAncestorOf(window.systemTab()));
    QCOMPARE(window.tabs()->widget(2), window.updateWidget());
    // One board client for the whole window, logged in with the account from the settings.
    QCOMPARE(window.systemTab()->client(), window.client());
    const BoardCredentials credentials = BoardCredentials::fromSettings();
    QCOMPARE(window.client()->credentials().email, credentials.email);
    QCOMPARE(window.client()->credentials().password, credentials.password);
    QCOMPARE(window.findChildren<SystemControlClient *>().size(), 1);
}

void TestKorvexConfig::viewFilesFromSettingsFolder()
{
    // The descriptor file is optional and its parser says so; nothing may complain about views.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("UiFilter|configviews|view")));
    const QDir dir(m_settings);
    {
        // No "configviews" folder, then an empty one: no views, and nothing to complain about.
        KorvexConfig window;
        QVERIFY(window.configWidget()->centralWidgetDescriptors().isEmpty());
        QCOMPARE(window.configWidget()->listWidget()->count(), 0);
        QVERIFY(dir.mkpath(QStringLiteral("configviews")));
        KorvexConfig again;
        QCOMPARE(again.configWidget()->listWidget()->count(), 0);
        QCOMPARE(again.configWidget()->filterConfigFile(), dir.filePath(QStringLiteral("filter_config.json")));
        QCOMPARE(again.configWidget()->widgetDescriptorFile(), dir.filePath(QStringLiteral("EditorConfig.json")));
    }
    writeView(QStringLiteral("Gimbal.json"), R"({"/gimbal_controller": ["speed", "mode"]})");
    writeView(QStringLiteral("Camera.json"), R"({"/camera0/camera_driver": ["all"]})");
    writeView(QStringLiteral("notes.txt"), "not a view");
    KorvexConfig window;
    const QStringList expected{dir.absoluteFilePath(QStringLiteral("configviews/Camera.json")),
                               dir.absoluteFilePath(QStringLiteral("configviews/Gimbal.json"))};
    QCOMPARE(window.configWidget()->centralWidgetDescriptors(), expected);
    QCOMPARE(groupTitles(window.configWidget()), (QStringList{"Camera", "Gimbal"}));

    // The same list again rebuilds nothing; another list rebuilds the views.
    ConfigWidget *config = window.configWidget();
    QSignalSpy changed(config, &ConfigWidget::centralWidgetDescriptorsChanged);
    QPointer<QWidget> first = config->listWidget()->itemWidget(config->listWidget()->item(0));
    config->setCentralWidgetDescriptors(expected);
    QCOMPARE(changed.size(), 0);
    QVERIFY(first);
    config->setCentralWidgetDescriptors({expected.last()});
    QCOMPARE(changed.size(), 1);
    QCOMPARE(groupTitles(config), QStringList{"Gimbal"});
}

void TestKorvexConfig::viewsShowTheDeviceAndExportWrites()
{
    RosBridgeServer ros({});
    QString error;
    QVERIFY2(ros.listen(QHostAddress(Board), ConfigWidget::RosPort, &error), qPrintable(error));
    writeView(QStringLiteral("Camera.json"), R"({"/camera0/camera_driver": ["all"]})");
    writeView(QStringLiteral("Gimbal.json"), R"({"/gimbal_controller": ["speed", "mode"]})");

    KorvexConfig window;
    window.show();
    ConfigWidget *config = window.configWidget();
    window.setCurrentBoardIp(Board);
    QCOMPARE(config->currentBoardIp(), Board);
    QCOMPARE(config->rosUrl(), QUrl(QStringLiteral("ws://127.0.0.1:5010")));
    RosParamEditorWidget *editor = config->editor();
    QVERIFY(editor);
    QCOMPARE(editor->rosUrl(), config->rosUrl());
    QCOMPARE(editor->filterConfigFile(), config->filterConfigFile());
    QCOMPARE(editor->widgetDescriptorFile(), config->widgetDescriptorFile());
    QTRY_COMPARE_WITH_TIMEOUT(editor->shownParameters(1),
                              (QStringList{"/gimbal_controller/mode", "/gimbal_controller/speed"}), 60000);
    QTRY_VERIFY(editor->shownParameters(0).contains(QStringLiteral("/camera0/camera_driver/exposure_us")));
    QVERIFY(!editor->shownParameters(0).contains(Speed));
    QCOMPARE(groupTitles(config), (QStringList{"Camera", "Gimbal"}));
    // The list item is as tall as its group with every row in it.
    QListWidgetItem *item = config->listWidget()->item(1);
    QTRY_COMPARE(item->sizeHint().height(), config->listWidget()->itemWidget(item)->sizeHint().height());
    QVERIFY(item->sizeHint().height() > 60);

    auto *spin = qobject_cast<QDoubleSpinBox *>(editor->editor(1, Speed));
    QVERIFY(spin);
    spin->setValue(90.0);
    QCOMPARE(editor->catalogue()->pendingCount(), 1);
    // Pointed at the same device again (as on every activation of the panel): the unsaved edit
    // stays, with the editor that holds it.
    window.setCurrentBoardIp(QString());
    window.setCurrentBoardIp(Board);
    QCOMPARE(config->editor(), editor);
    QCOMPARE(editor->catalogue()->pendingCount(), 1);
    QCOMPARE(ros.graph().parameterValue(QStringLiteral("/gimbal_controller"), QStringLiteral("speed")).toDouble(), 45.0);

    config->findChild<QPushButton *>(QStringLiteral("pushButtonExport"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        ros.graph().parameterValue(QStringLiteral("/gimbal_controller"), QStringLiteral("speed")).toDouble(), 90.0, 20000);
    QCOMPARE(editor->catalogue()->pendingCount(), 0);
    // The export answers beside its button.
    QTRY_COMPARE_WITH_TIMEOUT(config->exportStatus(), QStringLiteral("Exported."), 20000);
    config->findChild<QPushButton *>(QStringLiteral("pushButtonExport"))->click();
    QCOMPARE(config->exportStatus(), QStringLiteral("Nothing to export: no value was changed."));

    // Without unsaved edits the panel reads the device afresh.
    window.setCurrentBoardIp(QString());
    window.setCurrentBoardIp(Board);
    QVERIFY(config->editor() != editor);
    QTRY_COMPARE_WITH_TIMEOUT(config->editor()->shownParameters(1).size(), 2, 60000);

    // An export while the device's bridge is gone says so and keeps the edit for later.
    editor = config->editor();
    QTRY_VERIFY(qobject_cast<QDoubleSpinBox *>(editor->editor(1, Speed)));
    qobject_cast<QDoubleSpinBox *>(editor->editor(1, Speed))->setValue(95.0);
    QCOMPARE(editor->catalogue()->pendingCount(), 1);
    ros.dropConnections();
    QTRY_VERIFY(!editor->catalogue()->client()->isConnected());
    config->findChild<QPushButton *>(QStringLiteral("pushButtonExport"))->click();
    QCOMPARE(config->exportStatus(),
             QStringLiteral("Export failed: the device's ROS bridge (ws://127.0.0.1:5010) is not connected."));
    QCOMPARE(editor->catalogue()->pendingCount(), 1);
}

void TestKorvexConfig::systemPageRetargetsEverything()
{
    KorvexConfig window;
    QSignalSpy changed(&window, &KorvexConfig::currentBoardIpChanged);
    window.setCurrentBoardIp(QStringLiteral("127.0.0.2"));
    QCOMPARE(window.systemTab()->currentBoardIp(), QStringLiteral("127.0.0.2"));
    QCOMPARE(window.client()->currentBoardIp(), QStringLiteral("127.0.0.2"));

    // The system page moves the board (as after a new address is applied there).
    window.systemTab()->setCurrentBoardIp(QStringLiteral("127.0.0.3"));
    QCOMPARE(window.currentBoardIp(), QStringLiteral("127.0.0.3"));
    QCOMPARE(window.configWidget()->currentBoardIp(), QStringLiteral("127.0.0.3"));
    QCOMPARE(window.configWidget()->editor()->rosUrl(), QUrl(QStringLiteral("ws://127.0.0.3:5010")));
    QCOMPARE(window.client()->currentBoardIp(), QStringLiteral("127.0.0.3"));
    QCOMPARE(changed.size(), 2);
}

void TestKorvexConfig::boardToolsRunOnOneClient()
{
    BoardFixture board;
    QVERIFY(board.start());
    KorvexConfig window;
    window.resize(1200, 1400);
    window.show();
    window.client()->setApiPort(board.server->port());
    window.setCurrentBoardIp(Board);

    // The system page streams the board's monitor into its charts ...
    auto *status = window.systemTab()->statusLabel();
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Connected"), 30000);
    SparklineWidget *cpu = window.systemTab()->sparklines().first();
    QTRY_VERIFY_WITH_TIMEOUT(cpu->values().size() >= 3, 30000);
    // ... and the update page reads the installed package over the same client.
    auto *installed = window.updateWidget()->findChild<QLineEdit *>(QStringLiteral("lineEditCurrentVersion"));
    QVERIFY(installed);
    QTRY_VERIFY_WITH_TIMEOUT(!installed->text().isEmpty(), 30000);
    QCOMPARE(installed->text(), board.installedVersion());
    QCOMPARE(board.server->terminalCount() > 0, true);
}

void TestKorvexConfig::openEdited(KorvexConfig &window, RosBridgeServer &ros)
{
    QString error;
    QVERIFY2(ros.listen(QHostAddress(Board), ConfigWidget::RosPort, &error), qPrintable(error));
    window.show();
    window.setCurrentBoardIp(Board);
    QTRY_VERIFY_WITH_TIMEOUT(window.configWidget()->editor()->editor(0, Speed), 60000);
    auto *spin = qobject_cast<QDoubleSpinBox *>(window.configWidget()->editor()->editor(0, Speed));
    QVERIFY(spin);
    spin->setValue(90.0);
    QVERIFY(window.hasUnsavedChanges());
}

// Through the settings panel: the views are not rebuilt under the edit when the bridge comes
// back, and Export writes it.
void TestKorvexConfig::editsSurviveAReconnect()
{
    RosBridgeServer ros({});
    writeView(QStringLiteral("Gimbal.json"), R"({"/gimbal_controller": ["speed", "mode"]})");
    KorvexConfig window;
    openEdited(window, ros);
    if (QTest::currentTestFailed())
        return;
    RosParamEditorWidget *editor = window.configWidget()->editor();
    QSignalSpy ready(editor, &RosParamEditorWidget::factoryReady);
    const int connections = ros.connectionCount();
    ros.dropConnections();
    QTRY_VERIFY_WITH_TIMEOUT(ros.connectionCount() > connections, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 60000);
    auto *spin = qobject_cast<QDoubleSpinBox *>(editor->editor(0, Speed));
    QVERIFY(spin);
    QCOMPARE(spin->value(), 90.0);
    QCOMPARE(editor->mark(Speed), RosParamEditorWidget::Mark::Edited);

    QSignalSpy saved(window.configWidget(), &ConfigWidget::saveFinished);
    window.configWidget()->findChild<QPushButton *>(QStringLiteral("pushButtonExport"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 30000);
    QCOMPARE(deviceSpeed(ros), 90.0);
}

// Closing the window with an edit pending asks; Cancel keeps it open with the edit, Discard
// closes without writing, Save closes once the device holds the value.
void TestKorvexConfig::closingWithEditsAsks_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<double>("kept");
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << 45.0;
    QTest::newRow("discard") << int(QMessageBox::Discard) << true << 45.0;
    QTest::newRow("save") << int(QMessageBox::Save) << true << 90.0;
}

void TestKorvexConfig::closingWithEditsAsks()
{
    QFETCH(int, button);
    QFETCH(bool, closed);
    QFETCH(double, kept);
    RosBridgeServer ros({});
    writeView(QStringLiteral("Gimbal.json"), R"({"/gimbal_controller": ["speed", "mode"]})");
    KorvexConfig window;
    openEdited(window, ros);
    if (QTest::currentTestFailed())
        return;
    const auto asked = answerUnsaved(QMessageBox::StandardButton(button));
    window.close();
    QCOMPARE(*asked, QStringLiteral("Unsaved changes: save, discard or cancel?"));
    QTRY_COMPARE_WITH_TIMEOUT(window.isVisible(), !closed, 30000);
    QCOMPARE(deviceSpeed(ros), kept);
    QCOMPARE(window.hasUnsavedChanges(), !closed);
}

// Moving the window to another board with an edit pending asks too: Cancel stays on the board
// with the edit; Save moves on and the edit still reaches the board it was made for.
void TestKorvexConfig::boardChangeWithEditsAsks()
{
    RosBridgeServer ros({});
    writeView(QStringLiteral("Gimbal.json"), R"({"/gimbal_controller": ["speed", "mode"]})");
    KorvexConfig window;
    openEdited(window, ros);
    if (QTest::currentTestFailed())
        return;
    const QString other = QStringLiteral("127.0.0.2");
    auto asked = answerUnsaved(QMessageBox::Cancel);
    window.systemTab()->setCurrentBoardIp(other); // the system page moves the board
    QCOMPARE(*asked, QStringLiteral("Unsaved changes: save, discard or cancel?"));
    QCOMPARE(window.currentBoardIp(), Board);
    QCOMPARE(window.configWidget()->currentBoardIp(), Board);
    QCOMPARE(window.systemTab()->currentBoardIp(), Board);
    QVERIFY(window.hasUnsavedChanges());

    asked = answerUnsaved(QMessageBox::Save);
    window.setCurrentBoardIp(other);
    QVERIFY(!asked->isEmpty());
    QCOMPARE(window.configWidget()->currentBoardIp(), other);
    QCOMPARE(window.configWidget()->editor()->rosUrl(), QUrl(QStringLiteral("ws://127.0.0.2:5010")));
    QTRY_COMPARE_WITH_TIMEOUT(deviceSpeed(ros), 90.0, 30000);
    QVERIFY(!window.hasUnsavedChanges());
}

QTEST_MAIN(TestKorvexConfig)
#include "tst_korvexconfig.moc"
