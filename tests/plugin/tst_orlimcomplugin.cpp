// The plug-in module as a host sees it: found by its metadata, loaded through QPluginLoader and
// used through IComInterfaceModelProvider only.
#include "pluginfixture.h"

#include <icominterfacemodelprovider.h>

#include <QAbstractItemModel>
#include <QDir>
#include <QPluginLoader>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Text of every message that reached recordMessage, in arrival order;
// delegateCreatedOnceAndWiredOnce clears it so that its counts cover only its own calls.
QStringList g_messages;
// Handler that was active before initTestCase installed recordMessage; null when there was none.
// cleanupTestCase puts it back.
QtMessageHandler g_previousHandler = nullptr;

// Records the text first, then forwards the message unchanged, so the test log still shows it.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    g_messages.append(text);
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// Counts recorded messages that contain part, one per message however often part occurs in it.
// Example: messages {"restart requested for usn-x", "other"} with part "restart requested for"
// give 1.
int messagesContaining(const QString &part)
{
    int n = 0;
    for (const QString &m : std::as_const(g_messages))
        n += m.contains(part) ? 1 : 0;
    return n;
}

} // namespace

// The slots share m_provider and the model it creates, so their order matters: QtTest runs private
// slots in declaration order, not definition order, so emptyBeforeModel runs before any model
// exists and algorithmWidgetCreatedOnce runs last.
class tst_OrlimComPlugin : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // The plug-in is one object per process: these run in order against it.
    void foundAndLoadedByInterfaceId();
    void emptyBeforeModel();
    void modelCreatedOnce();
    void delegateCreatedOnceAndWiredOnce();
    void algorithmWidgetCreatedOnce();

private:
    QString m_path;
    // Used as HOME for the whole run; the directory is removed when the test object is destroyed.
    QTemporaryDir m_home;
    IComInterfaceModelProvider *m_provider = nullptr;
    // Parent of the first model() call; later calls with other parents must leave this one in
    // place.
    QObject m_modelParent;
    QObject m_delegateParent;
};

// The handler goes in after the private home is set, so it records messages from every test slot.
void tst_OrlimComPlugin::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Nothing listens there: the update feed fails at once, without leaving the machine.
    usePrivateHome(m_home.path(), QStringLiteral("http://127.0.0.1:9/Korvex/latest/manifest.json"));
    g_previousHandler = qInstallMessageHandler(recordMessage);
}

void tst_OrlimComPlugin::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
}

void tst_OrlimComPlugin::foundAndLoadedByInterfaceId()
{
    const QString iid = QStringLiteral(ORLIM_MODEL_PROVIDER_IID);
    const QDir dir(QStringLiteral(ORLIM_PLUGIN_DIR));
    QStringList matching;
    // Each file is only probed for metadata; exactly one may carry the interface id, otherwise the
    // count comparison fails and m_path stays empty.
    const QFileInfoList files = dir.entryInfoList(QDir::Files);
    for (const QFileInfo &fi : files) {
        QPluginLoader probe(fi.absoluteFilePath());
        if (probe.metaData().value(QLatin1String("IID")).toString() == iid)
            matching << fi.absoluteFilePath();
    }
    QCOMPARE(matching.size(), 1);
    m_path = matching.first();

    QPluginLoader loader(m_path);
    const QJsonObject meta = loader.metaData();
    QCOMPARE(meta.value(QLatin1String("className")).toString(), QStringLiteral("OrlimComPlugin"));
    // No metadata keys of its own.
    QVERIFY(meta.value(QLatin1String("MetaData")).toObject().isEmpty());
    // Reading metadata does not load the module; it is loaded only by instance() below.
    QVERIFY(!loader.isLoaded());

    QObject *instance = loader.instance();
    QVERIFY2(instance, qPrintable(loader.errorString()));
    m_provider = qobject_cast<IComInterfaceModelProvider *>(instance);
    QVERIFY(m_provider);
    // The instance must resolve the interface id itself to the same address qobject_cast returned.
    QCOMPARE(static_cast<void *>(instance->qt_metacast(ORLIM_MODEL_PROVIDER_IID)), static_cast<void *>(m_provider));
    QVERIFY(instance->inherits("OrlimComPlugin"));

    // One object per process, whatever loads it.
    QPluginLoader second(m_path);
    // A second loader on the same file yields the root object already made, not a new one.
    QCOMPARE(second.instance(), instance);

    QCOMPARE(m_provider->providerName(), QStringLiteral("orlim"));
    QCOMPARE(m_provider->providerCategory(), QStringLiteral("Video"));
    QVERIFY(!m_provider->icon().availableSizes().isEmpty());
}

void tst_OrlimComPlugin::algorithmWidgetCreatedOnce()
{
    QWidget *tabs = m_provider->algorithmWidget();
    QVERIFY(tabs);
    QCOMPARE(QByteArray(tabs->metaObject()->className()), QByteArray("AlgoManagerTabs"));
    QVERIFY(!tabs->parent());
    QCOMPARE(m_provider->algorithmWidget(), tabs);
    delete tabs; // the host owns what it embeds; the plug-in forgets a deleted panel
    QVERIFY(m_provider->algorithmWidget() != nullptr);
    delete m_provider->algorithmWidget();
}

void tst_OrlimComPlugin::emptyBeforeModel()
{
    QVERIFY(m_provider);
    QSignalSpy services(m_provider, &IComInterfaceModelProvider::servicesChanged);
    // Both outputs start non-empty, so the check shows selectedInterfaces clears them instead of
    // leaving old content.
    QList<IComInterface *> list{nullptr};
    QJsonArray info{1};
    m_provider->selectedInterfaces(list, info);
    QVERIFY(list.isEmpty());
    QVERIFY(info.isEmpty());
    QVERIFY(m_provider->services().isEmpty());
    // Invoked by name because the slot is not part of the interface; with no model it must emit
    // nothing.
    QVERIFY(QMetaObject::invokeMethod(m_provider, "onIfaceFonctionsChanged"));
    QCOMPARE(services.count(), 0);
    QVERIFY(m_provider->findChildren<QAbstractItemModel *>().isEmpty());
}

void tst_OrlimComPlugin::modelCreatedOnce()
{
    QVERIFY(m_provider);
    QSignalSpy services(m_provider, &IComInterfaceModelProvider::servicesChanged);
    QSignalSpy selection(m_provider, &IComInterfaceModelProvider::selectedInterfacesChanged);

    // The first call creates the model under the given parent; later calls return it whatever name
    // and parent they pass.
    QAbstractItemModel *model = m_provider->model(QStringLiteral("tst"), &m_modelParent);
    QVERIFY(model);
    QCOMPARE(model->parent(), &m_modelParent);
    QObject otherParent;
    QCOMPARE(m_provider->model(QStringLiteral("other"), &otherParent), model);
    QCOMPARE(model->parent(), &m_modelParent);

    // Exactly one update service, a child of the plug-in.
    int updateServices = 0;
    // Only direct children of the plug-in are counted.
    for (QObject *child : m_provider->children())
        updateServices += child->inherits("DeviceUpdateService") ? 1 : 0;
    QCOMPARE(updateServices, 1);

    // An empty selection publishes {"ref": []} once.
    const QJsonObject empty{{QStringLiteral("ref"), QJsonArray()}};
    QCOMPARE(services.count(), 1);
    QCOMPARE(services.first().first().toJsonObject(), empty);
    QCOMPARE(m_provider->services(), empty);

    // The model's selection report reaches the host once, and an unchanged result is silent.
    QVERIFY(QMetaObject::invokeMethod(model, "syncSelected"));
    QCOMPARE(selection.count(), 1);
    QVERIFY(selection.first().at(0).value<QList<IComInterface *>>().isEmpty());
    // The selection has not changed, so services stays at the single emission from model creation.
    QVERIFY(QMetaObject::invokeMethod(m_provider, "onIfaceFonctionsChanged"));
    QCOMPARE(services.count(), 1);

    QList<IComInterface *> list;
    QJsonArray info;
    m_provider->selectedInterfaces(list, info);
    QVERIFY(list.isEmpty());
    QVERIFY(info.isEmpty());
}

void tst_OrlimComPlugin::delegateCreatedOnceAndWiredOnce()
{
    QVERIFY(m_provider);
    // Same pattern as model(): the first parent sticks, a later parent is ignored.
    QStyledItemDelegate *delegate = m_provider->createDelegate(&m_delegateParent);
    QVERIFY(delegate);
    QCOMPARE(delegate->parent(), &m_delegateParent);
    QObject otherParent;
    QCOMPARE(m_provider->createDelegate(&otherParent), delegate);

    // Each request reaches its handler once.
    g_messages.clear();
    QVERIFY(QMetaObject::invokeMethod(delegate, "requestRestart", Q_ARG(QString, QStringLiteral("usn-x"))));
    QVERIFY(QMetaObject::invokeMethod(delegate, "requestConfig", Q_ARG(QString, QStringLiteral("usn-x"))));
    // Each handler logs one line per request, so a handler connected twice would give 2 here.
    QCOMPARE(messagesContaining(QStringLiteral("restart requested for")), 1);
    QCOMPARE(messagesContaining(QStringLiteral("configuration requested for")), 1);

    // Requests about unknown devices go to the model and change nothing.
    QAbstractItemModel *model = m_provider->model(QString(), nullptr);
    const int rows = model->rowCount();
    QVERIFY(QMetaObject::invokeMethod(delegate, "toggledSelect", Q_ARG(QString, QStringLiteral("nobody")),
                                      Q_ARG(bool, true)));
    QVERIFY(QMetaObject::invokeMethod(delegate, "requestDelete", Q_ARG(QString, QStringLiteral("nobody"))));
    QCOMPARE(model->rowCount(), rows);
}

QTEST_MAIN(tst_OrlimComPlugin)
#include "tst_orlimcomplugin.moc"
