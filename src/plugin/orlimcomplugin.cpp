#include "orlimcomplugin.h"

#include "algomanagertabs.h"
#include "mediaexplorerwidget.h"

#include "deviceitemdelegate.h"
#include "deviceupdateservice.h"
#include "linkerdevicemodel.h"
#include "packageupdatewidget.h"

#include <QIcon>

Q_LOGGING_CATEGORY(lcPlugin, "orlim.plugin", QtInfoMsg)

namespace {

// The board address of a selection: the first non-empty "srcAddress" of its descriptions.
QString boardAddressOf(const QJsonArray &info)
{
    for (const QJsonValue &v : info) {
        const QString address = v.toObject().value(QLatin1String("srcAddress")).toString();
        if (!address.isEmpty())
            return address;
    }
    return QString();
}

} // namespace

OrlimComPlugin::OrlimComPlugin(QObject *parent)
    : IComInterfaceModelProvider(parent)
{
    HostApi::registerMetaTypes();
    // The board client hands out tools of libraries above it: they register here.
    PackageUpdateWidget::registerFactory();
    MediaExplorerWidget::registerBoardTool();
}

OrlimComPlugin::~OrlimComPlugin()
{
    for (const auto &c : std::as_const(m_fonctionsConnections))
        disconnect(c);
}

bool OrlimComPlugin::eventFilter(QObject *watched, QEvent *event)
{
    return IComInterfaceModelProvider::eventFilter(watched, event);
}

QString OrlimComPlugin::providerName()
{
    return QStringLiteral("orlim");
}

QString OrlimComPlugin::providerCategory()
{
    return QStringLiteral("Video");
}

LinkerDeviceModel *OrlimComPlugin::model(const QString &context, QObject *parent)
{
    if (m_model)
        return m_model;

    m_model = new LinkerDeviceModel(context, parent);
    if (!m_updateService) {
        m_updateService = new DeviceUpdateService(this);
        const QUrl url = DeviceUpdateService::configuredManifestUrl();
        qCInfo(lcPlugin) << "[OrlimComPlugin] update manifest" << url.toString();
        m_updateService->setUrl(url);
        m_updateService->start(DeviceUpdateService::DefaultPollIntervalMs);
    }
    m_model->setUpdateService(m_updateService);

    connect(m_model.data(), &LinkerDeviceModel::selectedInterfacesChanged, this,
            &IComInterfaceModelProvider::selectedInterfacesChanged);
    connect(m_model.data(), &LinkerDeviceModel::selectedInterfacesChanged, this,
            &OrlimComPlugin::onModelSelectionChanged);

    QList<IComInterface *> present;
    QJsonArray info;
    selectedInterfaces(present, info);
    onModelSelectionChanged(present, info);
    return m_model;
}

QStyledItemDelegate *OrlimComPlugin::createDelegate(QObject *parent)
{
    if (m_delegate)
        return m_delegate;

    m_delegate = new DeviceItemDelegate(parent);
    DeviceItemDelegate *d = m_delegate;
    connect(d, &DeviceItemDelegate::requestDelete, this, [this](const QString &usn) {
        if (m_model)
            m_model->deleteDevice(usn);
    });
    connect(d, &DeviceItemDelegate::toggledSelect, this, [this](const QString &usn, bool selected) {
        if (m_model)
            m_model->setSelected(usn, selected);
    });
    connect(d, &DeviceItemDelegate::requestRestart, this, &OrlimComPlugin::onRestartRequested);
    connect(d, &DeviceItemDelegate::requestUpdate, this, &OrlimComPlugin::onUpdateRequested);
    connect(d, &DeviceItemDelegate::requestInformation, this, &OrlimComPlugin::onInformationRequested);
    connect(d, &DeviceItemDelegate::requestAddCamera, this, &OrlimComPlugin::onAddCameraRequested);
    connect(d, &DeviceItemDelegate::requestIpConfig, this, &OrlimComPlugin::onIpConfigRequested);
    connect(d, &DeviceItemDelegate::requestConfig, this, &OrlimComPlugin::onConfigRequested);
    return d;
}

void OrlimComPlugin::selectedInterfaces(QList<IComInterface *> &selectedIfaces, QJsonArray &info)
{
    selectedIfaces.clear();
    info = QJsonArray();
    if (!m_model)
        return;
    m_model->buildSelection(&selectedIfaces, &info);
}

QWidget *OrlimComPlugin::settingsWidget(QWidget *parent)
{
    Q_UNUSED(parent)
    return m_settingsWidget;
}

QWidget *OrlimComPlugin::algorithmWidget()
{
    // Created once, without a parent: the host embeds it where it wants.
    if (!m_algorithmWidget) {
        auto *tabs = new AlgoManagerTabs;
        m_algorithmWidget = tabs;
        if (!m_selectedBoardIp.isEmpty())
            tabs->setDeviceAddress(m_selectedBoardIp);
    }
    return m_algorithmWidget;
}

QWidget *OrlimComPlugin::mediaWidget(QWidget *parent)
{
    Q_UNUSED(parent)
    return m_mediaWidget;
}

QJsonObject OrlimComPlugin::services()
{
    return m_services;
}

void OrlimComPlugin::setHostContext(const QJsonObject &context)
{
    m_hostContext = context;
}

QIcon OrlimComPlugin::icon()
{
    return QIcon(QStringLiteral(":/icon/ressources/stabilisateur.png"));
}

void OrlimComPlugin::onModelSelectionChanged(const QList<IComInterface *> &selectedIfaces, const QJsonArray &info)
{
    m_selectedBoardIp = boardAddressOf(info);
    if (auto *tabs = qobject_cast<AlgoManagerTabs *>(m_algorithmWidget.data());
        tabs && !selectedIfaces.isEmpty() && !m_selectedBoardIp.isEmpty())
        tabs->setDeviceAddress(m_selectedBoardIp);
    rewireServices(selectedIfaces);
    onIfaceFonctionsChanged();
}

void OrlimComPlugin::rewireServices(const QList<IComInterface *> &selectedIfaces)
{
    for (const auto &c : std::as_const(m_fonctionsConnections))
        disconnect(c);
    m_fonctionsConnections.clear();
    for (IComInterface *iface : selectedIfaces) {
        if (!iface)
            continue;
        m_fonctionsConnections << connect(iface, &IComInterface::fonctionsChanged, this,
                                          &OrlimComPlugin::onIfaceFonctionsChanged);
    }
}

void OrlimComPlugin::onIfaceFonctionsChanged()
{
    if (!m_model)
        return;
    QList<IComInterface *> selection;
    QJsonArray info;
    selectedInterfaces(selection, info);
    QJsonArray all;
    for (IComInterface *iface : std::as_const(selection)) {
        if (!iface)
            continue;
        const QJsonArray f = iface->fonctions();
        for (const QJsonValue &v : f)
            if (v.isObject())
                all.append(v);
    }
    const QJsonObject services{{QLatin1String("ref"), all}};
    if (services == m_services)
        return;
    m_services = services;
    emit servicesChanged(m_services);
}

// Device actions: wired here, carried out by the action handlers once they exist.
void OrlimComPlugin::onRestartRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] restart requested for" << usn;
}

void OrlimComPlugin::onUpdateRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] update requested for" << usn;
}

void OrlimComPlugin::onInformationRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] information requested for" << usn;
}

void OrlimComPlugin::onAddCameraRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] add camera requested for" << usn;
}

void OrlimComPlugin::onIpConfigRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] network join requested for" << usn;
}

void OrlimComPlugin::onConfigRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] configuration requested for" << usn;
}
