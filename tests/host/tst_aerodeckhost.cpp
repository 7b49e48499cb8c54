// The reference host: how it finds the plug-in, how it reads typed values, and the executable
// itself run with screenshots and bad plug-in paths.
#include "pluginlocator.h"
#include "selectionpanel.h"

#include <icominterfacemodelprovider.h>

#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

// A link as the plug-in's: a status, the link figures and a refusal signal beside the interface.
class FakeLink : public IComInterface
{
    Q_OBJECT
    Q_PROPERTY(QJsonObject linkStatistics READ linkStatistics)
public:
    // status() returns this value; tests set it directly, or through setLinkStatus to also emit
    // the signal.
    ComStatus current = connected;
    // Returned through the linkStatistics property, which the panel reads to describe the link.
    QJsonObject figures;
    QJsonObject linkStatistics() const { return figures; }
    void comConnect(QString) override {}
    void comDisconnect() override {}
    void abort() override {}
    DeviceType deviceType() override { return gimbal; }
    QString getAllDeviceInfoAsJson() override { return {}; }
    void setValue(QString d, QString c, QString p, QVariant v) override
    {
        // Only the text abc is refused, with a fixed reason; every other value is silently
        // accepted.
        if (v.toString() == QLatin1String("abc"))
            emit valueRefused(d, c, p, QStringLiteral("abc is not a number"));
    }
    void setValue(int, int, QString, QVariant) override {}
    int fixedValue() override { return 1; }
    QStringList noCodeApp() override { return {}; }
    QVariant getValue(QString, QString, QString) override { return {}; }
    ComStatus status() override { return current; }
    QJsonArray fonctions() override { return {}; }
    void setLinkStatus(ComStatus s)
    {
        // The status is stored before the signal, so a listener that calls status() sees the new
        // value.
        current = s;
        emit statusChanged(s);
    }
Q_SIGNALS:
    void valueRefused(QString deviceName, QString catName, QString propertyName, QString reason);
};

class tst_AerodeckHost : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void locatorFindsModuleByInterfaceId();
    void parseValue_data();
    void parseValue();
    void refusesWrongModules_data();
    void refusesWrongModules();
    void screenshotWithoutDevices();
    void panelShowsRefusedWriteAndSilence();
    void valuesOfAnUnlinkedDeviceAreGreyed();
};

void tst_AerodeckHost::valuesOfAnUnlinkedDeviceAreGreyed()
{
    FakeLink a;
    FakeLink b;
    SelectionPanel panel;
    // Device names are matched to links by position in the array.
    panel.setSelection({&a, &b}, QJsonArray{QJsonObject{{"name", "ZEPHRA-12"}}, QJsonObject{{"name", "QUARLO-13"}}});
    emit a.dataChanged(QStringLiteral("gimbal"), QStringLiteral("attitude"), {"yaw", "pitch"}, {1.5, 2.5});
    emit b.dataChanged(QStringLiteral("gimbal"), QStringLiteral("attitude"), {"yaw"}, {7.0});
    // The two values from the first link and the one from the second give three rows: rows 0 and 1
    // belong to the first link, row 2 to the second.
    QCOMPARE(panel.valueRowCount(), 3);
    for (int row = 0; row < 3; ++row)
        QVERIFY(!panel.valueRowGreyed(row));

    // A's link drops: its last values stay, greyed; B's stay live. The status shown is the link's.
    a.setLinkStatus(IComInterface::noCom);
    QVERIFY(panel.valueRowGreyed(0));
    QVERIFY(panel.valueRowGreyed(1));
    QVERIFY(!panel.valueRowGreyed(2));
    auto *table = panel.findChildren<QTableWidget *>().first();
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("noCom"));
    // degraded still counts as live and removes the grey, while waitingForEngagment greys the
    // second link's row.
    a.setLinkStatus(IComInterface::degraded);
    QVERIFY(!panel.valueRowGreyed(0));
    b.setLinkStatus(IComInterface::waitingForEngagment);
    QVERIFY(panel.valueRowGreyed(2));
}

void tst_AerodeckHost::locatorFindsModuleByInterfaceId()
{
    const QString iid = QStringLiteral(ORLIM_MODEL_PROVIDER_IID);
    QStringList searched;
    // The first folder does not exist; searched collects every candidate examined, and the module
    // found is among them.
    const QString found = PluginLocator::find({QStringLiteral("/nonexistent"), QStringLiteral(ORLIM_PLUGIN_DIR)},
                                              iid, &searched);
    QVERIFY(!found.isEmpty());
    QVERIFY(searched.contains(found));
    QString className;
    // Besides matching the interface id, the check reports the plug-in's class name through the
    // out-parameter.
    QVERIFY(PluginLocator::declaresInterface(found, iid, &className));
    QCOMPARE(className, QStringLiteral("OrlimComPlugin"));
    QVERIFY(!PluginLocator::declaresInterface(found, QStringLiteral("fr.orlim.Other/1.0")));
    // A shared library that is no plug-in, and a folder without modules.
    QVERIFY(!PluginLocator::declaresInterface(QStringLiteral(HOSTAPI_LIBRARY), iid));
    QVERIFY(PluginLocator::find({QFileInfo(QStringLiteral(HOSTAPI_LIBRARY)).absolutePath()}, iid).isEmpty());

    const QStringList dirs = PluginLocator::defaultDirs(QStringLiteral("/opt/x/bin"));
    // From a bin folder, the first default folder is the plugins folder beside it.
    QCOMPARE(dirs.first(), QStringLiteral("/opt/x/plugins"));
}

void tst_AerodeckHost::parseValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("int") << "42" << QVariant(42);
    // Numbers are trimmed before parsing; a value past the int range becomes a 64-bit integer, and
    // bool is recognised whatever the case.
    QTest::newRow("negative int") << " -7 " << QVariant(-7);
    QTest::newRow("beyond int") << "5000000000" << QVariant(Q_INT64_C(5000000000));
    QTest::newRow("double") << "1.5" << QVariant(1.5);
    QTest::newRow("bool") << "True" << QVariant(true);
    // Text that parses as nothing else is returned untouched, leading space included.
    QTest::newRow("text kept as typed") << " pan left" << QVariant(QStringLiteral(" pan left"));
}

void tst_AerodeckHost::parseValue()
{
    QFETCH(QString, text);
    QFETCH(QVariant, expected);
    const QVariant v = SelectionPanel::parseValue(text);
    // The type is compared separately because QVariant equality can hold across numeric types, for
    // example an int and a double of equal value.
    QCOMPARE(v.metaType(), expected.metaType());
    QCOMPARE(v, expected);
}

void tst_AerodeckHost::refusesWrongModules_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("missing file") << QStringList{"--plugin", "/nonexistent/libOrlimCom.so"};
    QTest::newRow("library without the interface") << QStringList{"--plugin", HOSTAPI_LIBRARY};
    QTest::newRow("folder without modules") << QStringList{"--plugin-dir", "/nonexistent"};
}

void tst_AerodeckHost::refusesWrongModules()
{
    QFETCH(QStringList, args);
    QTemporaryDir settings;
    QProcess host;
    // A temporary settings folder keeps the user's own settings out of the run.
    host.start(QStringLiteral(AERODECK_HOST), args + QStringList{"--settings-dir", settings.path()});
    QVERIFY(host.waitForFinished(30000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    // Each bad module case must end normally with exit code 1 and name the expected interface id
    // on standard error.
    QCOMPARE(host.exitCode(), 1);
    QVERIFY(host.readAllStandardError().contains(ORLIM_MODEL_PROVIDER_IID));
}

void tst_AerodeckHost::screenshotWithoutDevices()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    // No device answers on loopback: the first picture comes after the time-out, exit code 2.
    host.start(QStringLiteral(AERODECK_HOST),
               {"--settings-dir", dir.filePath("settings"), "--setting",
                "update/manifestUrl=http://127.0.0.1:9/Korvex/latest/manifest.json", "--screenshot",
                dir.filePath("shots"), "--expect-devices", "1", "--timeout", "2"});
    QVERIFY(host.waitForFinished(60000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 2);
    const QImage shot(dir.filePath("shots/01-discovered.png"));
    QVERIFY(!shot.isNull());
    QVERIFY(shot.width() >= 800);
    QVERIFY(!QFile::exists(dir.filePath("shots/02-selected.png")));
    // The settings stayed in the folder given.
    QVERIFY(QFile::exists(dir.filePath("settings/config/Aerodeck/aerodeck-host.ini")));
}

void tst_AerodeckHost::panelShowsRefusedWriteAndSilence()
{
    FakeLink link;
    SelectionPanel panel;
    panel.setSelection({&link}, QJsonArray{QJsonObject{{"name", "g1"}, {"srcAddress", "10.0.0.5"}}});
    const QList<QLineEdit *> fields = panel.findChildren<QLineEdit *>();
    // The four fields are found in the order device, category, property, value, and the test fills
    // them in that order.
    QCOMPARE(fields.size(), 4); // device, category, property, value
    fields.at(0)->setText("gimbal");
    fields.at(1)->setText("SETMODE");
    fields.at(2)->setText("mode");
    fields.at(3)->setText("abc");
    auto *result = panel.findChild<QLabel *>("writeResult");
    QVERIFY(result);
    emit fields.at(3)->returnPressed();
    // The refusal text joins the device, category and property paths with slashes and then the
    // reason from valueRefused.
    QCOMPARE(result->text(), QString("Not sent: gimbal/SETMODE/mode: abc is not a number"));
    fields.at(3)->setText("2");
    emit fields.at(3)->returnPressed();
    // An accepted write clears the result label.
    QCOMPARE(result->text(), QString());

    // A link gone silent probes again: its status says so.
    link.current = IComInterface::waitingForEngagment;
    link.figures = QJsonObject{{"reengagements", 1}};
    emit link.statusChanged(link.current);
    QTableWidget *interfaces = nullptr;
    // The interface table is the one with five columns and Status as its third header.
    for (QTableWidget *t : panel.findChildren<QTableWidget *>()) {
        if (t->columnCount() == 5 && t->horizontalHeaderItem(2)->text() == QLatin1String("Status"))
            interfaces = t;
    }
    QVERIFY(interfaces);
    const QString status = interfaces->item(0, 2)->text();
    // The status cell joins the link status, a note that it is probing again, and the
    // re-engagement count taken from linkStatistics.
    QCOMPARE(status, QString("waitingForEngagment · silent, probing again · re-engaged 1×"));
}

QTEST_MAIN(tst_AerodeckHost)
#include "tst_aerodeckhost.moc"
