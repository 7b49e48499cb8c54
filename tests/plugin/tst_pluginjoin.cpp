// The information and network join actions of the loaded plug-in module, and what the operator
// is told when a click on a card does not select the device.
#include "pluginfixture.h"

#include <icominterfacemodelprovider.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPluginLoader>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace {

// Loads the plug-in with a stored list of six devices, each built for one case: this computer's
// own address, a far subnet with a recorded interface index, a taken link port, an interface known
// only by name, an interface absent from this machine, and a plain live device. A list view using
// the provider's delegate shows the model, and clicks land at fixed offsets from a card's corner.
// Provider actions are called by name through the meta-object, JoinDialogCatcher closes dialogs
// that run their own loop, and cleanup closes anything left between cases. The last test removes
// two devices, so it must stay last.
QMessageBox *visibleBox()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// Matches any visible top-level widget by object name, not only dialogs.
QWidget *visibleWindow(const char *objectName)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (w->isVisible() && w->objectName() == QLatin1String(objectName))
            return w;
    return nullptr;
}

// Closes the network join dialog as soon as it runs its own loop, noting what it showed.
class JoinDialogCatcher : public QObject
{
public:
    // Polls every 20 ms from construction; networkJoinIface must exist in the dialog because
    // findChild's result is used unchecked. title and iface stay empty until a dialog is seen, and
    // then the timer stops, so one catcher handles a single dialog.
    JoinDialogCatcher()
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this]() {
            auto *d = qobject_cast<QDialog *>(visibleWindow("NetworkJoinDialog"));
            if (!d)
                return;
            title = d->windowTitle();
            iface = d->findChild<QLabel *>(QStringLiteral("networkJoinIface"))->text();
            // reject ends the dialog's loop, which lets the blocking call that opened it return.
            d->reject();
            m_timer.stop();
        });
        m_timer.start();
    }
    QString title;
    QString iface;

private:
    QTimer m_timer;
};

} // namespace

class tst_PluginJoin : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void informationShowsTheKey();
    void networkJoinOpensOnTheRecordedInterface_data();
    void networkJoinOpensOnTheRecordedInterface();
    void refusedClickSaysWhy_data();
    void refusedClickSaysWhy();
    void otherSubnetOffersNetworkJoin();
    void closeButtonAsksBeforeDroppingALink();

private:
    void clickCard(const QString &usn);

    QTemporaryDir m_home;
    // Keeps the port named in the busy device's record taken for the whole run.
    QUdpSocket m_portHolder;
    IComInterfaceModelProvider *m_provider = nullptr;
    QAbstractItemModel *m_model = nullptr;
    QObject m_modelParent;
    QListView *m_view = nullptr;
};

void tst_PluginJoin::initTestCase()
{
    QVERIFY(m_home.isValid());
    usePrivateHome(m_home.path(), QStringLiteral("http://127.0.0.3:8080/Korvex/latest/manifest.json"));
    // Held without sharing, so the device link cannot bind it.
    QVERIFY(m_portHolder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const int busyPort = m_portHolder.localPort();

    // Seen "now" for good: the stored time lies ahead.
    const QString live = QStringLiteral("2099-01-01T00:00:00.000Z");
    // Each key is the usn that later tests pass to clickCard and to the provider's slots.
    const QJsonObject devices{
        {"own", QJsonObject{{"srcAddress", "127.0.0.9"}, {"hostSameSubnet", true}, {"interfaceAddress", "127.0.0.9"},
                            {"updateDateTime", live}}},
        {"far", QJsonObject{{"srcAddress", "10.9.8.7"}, {"hostSameSubnet", false}, {"interfaceAddress", "127.0.0.1"},
                            {"interfaceName", "lo"}, {"interfaceIndex", 1}, {"updateDateTime", live}}},
        {"busy", QJsonObject{{"srcAddress", "127.0.0.5"},
                             {"deviceProp", QJsonObject{{"ground_nodes", QJsonArray{QJsonObject{
                                                                             {"name", "controlStation_NetworkLayer"},
                                                                             {"port", busyPort}}}}}}}},
        {"named", QJsonObject{{"srcAddress", "10.9.8.8"}, {"interfaceName", "lo"}}},
        {"gone", QJsonObject{{"srcAddress", "10.9.8.9"}, {"interfaceName", "eth7"}, {"interfaceIndex", 99}}},
        {"linked", QJsonObject{{"srcAddress", "127.0.0.6"}, {"updateDateTime", live}}},
    };
    const QString store = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/tst/OrlimCom/devices.json");
    QVERIFY(QDir().mkpath(QFileInfo(store).absolutePath()));
    QFile file(store);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // lastCount matches the six devices written.
    file.write(QJsonDocument(QJsonObject{{"devices", devices}, {"lastCount", 6}}).toJson());
    file.close();

    m_provider = loadModelProvider(QStringLiteral(ORLIM_PLUGIN_DIR));
    QVERIFY(m_provider);
    m_model = m_provider->model(QStringLiteral("tst"), &m_modelParent);
    QVERIFY(m_model);
    // Every stored device becomes one row, with none merged or dropped.
    QCOMPARE(m_model->rowCount(), 6);

    m_view = new QListView;
    m_view->setModel(m_model);
    // The clicks on cards rely on the provider's delegate drawing them.
    m_view->setItemDelegate(m_provider->createDelegate(m_view));
    m_view->resize(400, 700);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
}

void tst_PluginJoin::cleanup()
{
    // No box or dialog of one case is left for the next.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (w != m_view && w->isVisible() && (qobject_cast<QMessageBox *>(w) || qobject_cast<QDialog *>(w)))
            w->close();
    // Flushes deferred deletions, so closed boxes are deleted and not just hidden before the next
    // case looks through the top-level widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_PluginJoin::clickCard(const QString &usn)
{
    int row = -1;
    // indexOfUsn is called by name, so the model must expose it as invokable; a row of -1 means no
    // device has that usn.
    QVERIFY(QMetaObject::invokeMethod(m_model, "indexOfUsn", Q_RETURN_ARG(int, row), Q_ARG(QString, usn)));
    QVERIFY(row >= 0);
    const QModelIndex index = m_model->index(row, 0);
    // Scrolling first puts the click point inside the viewport.
    m_view->scrollTo(index);
    // 200 across and 40 down lands in the card body, away from the close button at 18,18.
    const QPoint at = m_view->visualRect(index).topLeft() + QPoint(200, 40);
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, at);
}

void tst_PluginJoin::informationShowsTheKey()
{
    QVERIFY(QMetaObject::invokeMethod(m_provider, "onInformationRequested", Q_ARG(QString, QStringLiteral("named"))));
    QTRY_VERIFY(visibleWindow("DeviceInformationDialog"));
    QWidget *d = visibleWindow("DeviceInformationDialog");
    // The read-only field shows the usn the request was made with.
    QCOMPARE(d->findChild<QPlainTextEdit *>(QStringLiteral("infoReadonly"))->toPlainText(), QStringLiteral("named"));
    d->findChild<QPushButton *>(QStringLiteral("infoGhost"))->click();
    QTRY_VERIFY(!visibleWindow("DeviceInformationDialog"));

    // An unknown device opens nothing.
    QVERIFY(QMetaObject::invokeMethod(m_provider, "onInformationRequested", Q_ARG(QString, QStringLiteral("nowhere"))));
    // One pass of the event loop, then no information dialog may be visible.
    QCoreApplication::processEvents();
    QVERIFY(!visibleWindow("DeviceInformationDialog"));
}

void tst_PluginJoin::networkJoinOpensOnTheRecordedInterface_data()
{
    QTest::addColumn<QString>("usn");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("iface");
    QTest::newRow("by index") << "far" << "Network Join - 10.9.8.7" << "Interface: lo";
    QTest::newRow("by name") << "named" << "Network Join - 10.9.8.8" << "Interface: lo";
    QTest::newRow("not on this machine") << "gone" << "Network Join - 10.9.8.9" << "Interface: <unknown>";
}

void tst_PluginJoin::networkJoinOpensOnTheRecordedInterface()
{
    QFETCH(QString, usn);
    QFETCH(QString, title);
    QFETCH(QString, iface);
    // Armed before the call, which returns only after the dialog's loop has ended, so the captured
    // texts can be compared straight away.
    JoinDialogCatcher catcher;
    // Runs the dialog's own loop; the catcher closes it.
    QVERIFY(QMetaObject::invokeMethod(m_provider, "onIpConfigRequested", Q_ARG(QString, usn)));
    QCOMPARE(catcher.title, title);
    QCOMPARE(catcher.iface, iface);
    QVERIFY(!visibleWindow("NetworkJoinDialog"));
}

void tst_PluginJoin::refusedClickSaysWhy_data()
{
    QTest::addColumn<QString>("usn");
    QTest::addColumn<QString>("text");
    QTest::newRow("this computer's own address")
        << "own" << "This device uses this computer's own address (127.0.0.9), so it cannot be selected.";
    QTest::newRow("link port taken")
        << "busy" << QStringLiteral("The link port could not be bound: Port UDP %1:");
}

void tst_PluginJoin::refusedClickSaysWhy()
{
    QFETCH(QString, usn);
    QFETCH(QString, text);
    // The busy case's expected text carries the port, which is only known at run time; anything
    // after the colon is not compared.
    if (text.contains(QLatin1String("%1")))
        text = text.arg(m_portHolder.localPort());
    clickCard(usn);
    QTRY_VERIFY_WITH_TIMEOUT(visibleBox(), 10000);
    QMessageBox *box = visibleBox();
    QCOMPARE(box->windowTitle(), QStringLiteral("Device selection"));
    QVERIFY2(box->text().startsWith(text), qPrintable(box->text()));
    QCOMPARE(box->buttons().size(), 1); // nothing to offer
    int row = -1;
    QVERIFY(QMetaObject::invokeMethod(m_model, "indexOfUsn", Q_RETURN_ARG(int, row), Q_ARG(QString, usn)));
    // The refused card must not be marked selected; the flag is read through the model's selected
    // role.
    QVERIFY(!m_model->data(m_model->index(row, 0), m_model->roleNames().key("selected")).toBool());
    box->button(QMessageBox::Ok)->click();
}

void tst_PluginJoin::otherSubnetOffersNetworkJoin()
{
    clickCard(QStringLiteral("far"));
    QTRY_VERIFY(visibleBox());
    QMessageBox *box = visibleBox();
    QCOMPARE(box->windowTitle(), QStringLiteral("Device selection"));
    QCOMPARE(box->text(), QStringLiteral("This device (10.9.8.7) is on a subnet this computer cannot reach. "
                                         "Join its network to select it."));
    QAbstractButton *join = nullptr;
    for (QAbstractButton *b : box->buttons())
        if (b->text() == QLatin1String("Network Join"))
            join = b;
    QVERIFY(join);
    // Armed before the click, because the click runs the join dialog's loop.
    JoinDialogCatcher catcher;
    join->click();
    QTRY_COMPARE(catcher.title, QStringLiteral("Network Join - 10.9.8.7"));
    QCOMPARE(catcher.iface, QStringLiteral("Interface: lo"));
}

void tst_PluginJoin::closeButtonAsksBeforeDroppingALink()
{
    const int selectedRole = m_model->roleNames().key("selected");
    auto rowOf = [this](const QString &usn) {
        int row = -1;
        // The return value of invokeMethod is ignored here; a failed call leaves the row at -1.
        QMetaObject::invokeMethod(m_model, "indexOfUsn", Q_RETURN_ARG(int, row), Q_ARG(QString, usn));
        return row;
    };
    auto clickClose = [this, &rowOf](const QString &usn) {
        const QModelIndex index = m_model->index(rowOf(usn), 0);
        m_view->scrollTo(index);
        // 18,18 from the card's corner hits its close button.
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, m_view->visualRect(index).topLeft() + QPoint(18, 18));
    };
    auto question = []() -> QMessageBox * {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows)
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->objectName() == "deleteQuestion")
                return box;
        return nullptr;
    };

    // The device has to be selected before its close button asks anything.
    clickCard(QStringLiteral("linked"));
    QTRY_VERIFY(m_model->data(m_model->index(rowOf("linked"), 0), selectedRole).toBool());
    const int rows = m_model->rowCount();

    // The selected, linked device: asked first; No keeps it and its link.
    clickClose(QStringLiteral("linked"));
    QTRY_VERIFY(question());
    // No is the default button, so pressing Enter keeps the device and its link.
    QCOMPARE(question()->defaultButton(), question()->button(QMessageBox::No));
    question()->button(QMessageBox::No)->click();
    QTRY_VERIFY(!question());
    QCOMPARE(m_model->rowCount(), rows);
    QVERIFY(m_model->data(m_model->index(rowOf("linked"), 0), selectedRole).toBool());
    clickClose(QStringLiteral("linked"));
    QTRY_VERIFY(question());
    question()->button(QMessageBox::Yes)->click();
    // The row may be removed only after the click has returned, hence the retrying compare.
    QTRY_COMPARE(m_model->rowCount(), rows - 1);
    QCOMPARE(rowOf("linked"), -1);

    // A device without a link goes at once.
    clickClose(QStringLiteral("gone"));
    // Compared without retrying: a device with no link is removed during the click itself, with no
    // question asked.
    QCOMPARE(m_model->rowCount(), rows - 2);
    QVERIFY(!question());
}

QTEST_MAIN(tst_PluginJoin)
#include "tst_pluginjoin.moc"
