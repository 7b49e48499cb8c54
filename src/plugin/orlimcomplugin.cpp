#include "orlimcomplugin.h"

#include "algomanagertabs.h"
#include "autoupdatedialog.h"
#include "boardcredentials.h"
#include "mediaexplorerwidget.h"
#include "mediapanel.h"
#include "terminalpanel.h"
#include "systemcontrolclient.h"
#include "systemctl.h"

#include "deviceitemdelegate.h"
#include "deviceupdateservice.h"
#include "linkerdevicemodel.h"
#include "packageupdatewidget.h"

#include <QApplication>
#include <QIcon>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>

#include <memory>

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

SystemControlClient::Credentials adminLogin(const BoardCredentials &c)
{
    return {c.email, c.password};
}

// A warning over the active window that does not hold up the caller's event loop.
void warn(const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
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
    if (m_mediaWidget)
        return m_mediaWidget;
    auto *panel = new MediaPanel(adminLogin(BoardCredentials::fromSettings()), parent);
    m_mediaWidget = panel;
    connect(this, &IComInterfaceModelProvider::selectedInterfacesChanged, panel,
            [panel](const QList<IComInterface *> &, const QJsonArray &info) { panel->showBoard(boardAddressOf(info)); });
    QList<IComInterface *> present;
    QJsonArray info;
    selectedInterfaces(present, info);
    panel->showBoard(boardAddressOf(info));
    return panel;
}

QWidget *OrlimComPlugin::terminalWidget(QWidget *parent)
{
    if (m_terminalWidget)
        return m_terminalWidget;
    auto *panel = new TerminalPanel(adminLogin(BoardCredentials::fromSettings()), parent);
    m_terminalWidget = panel;
    connect(this, &IComInterfaceModelProvider::selectedInterfacesChanged, panel,
            [panel](const QList<IComInterface *> &, const QJsonArray &info) { panel->showBoard(boardAddressOf(info)); });
    QList<IComInterface *> present;
    QJsonArray info;
    selectedInterfaces(present, info);
    panel->showBoard(boardAddressOf(info));
    return panel;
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

void OrlimComPlugin::onRestartRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] restart requested for" << usn;
    if (!m_model)
        return;
    const QString address = m_model->getSourceAddress(usn);
    const BoardCredentials credentials = BoardCredentials::fromSettings();
    auto *client = new SystemControlClient(this);
    client->setCredentials(adminLogin(credentials));
    if (address.isEmpty()) {
        // Nothing to connect to; the client would otherwise stay until the plug-in goes.
        client->deleteLater();
        return;
    }
    const QString sudoPassword = credentials.sudoPassword;
    // Once only: a later re-login of the same client must not restart the service again.
    auto started = std::make_shared<bool>(false);
    connect(client, &SystemControlClient::ready, client, [client, sudoPassword, started]() {
        if (*started)
            return;
        *started = true;
        QPointer<SystemCtl> ctl = client->createSystemCtl(nullptr, client);
        if (!ctl) {
            qCWarning(lcPlugin) << "[OrlimComPlugin] restart: no terminal on the board";
            client->deleteLater();
            return;
        }
        // Only the exit code is logged: the shell's output may echo what sudo was given.
        auto finish = [client](const QString &, bool ok, const QString &, const QString &, int exitCode) {
            if (!ok)
                qCWarning(lcPlugin) << "[OrlimComPlugin] restart failed, exit code" << exitCode;
            qCDebug(lcPlugin) << "finish restart service";
            client->deleteLater(); // takes its SystemCtl along
        };
        connect(ctl.data(), &SystemCtl::commandFinished, client, finish);
        QTimer::singleShot(100, ctl.data(), [ctl, sudoPassword]() {
            if (ctl)
                ctl->restartService(QStringLiteral("zenith-startup.service"), sudoPassword);
        });
    });
    // A refused login never reaches ready: release the client instead of keeping it forever.
    connect(client, &SystemControlClient::loginFailed, client, [client](const QString &message) {
        qCWarning(lcPlugin).noquote() << "[OrlimComPlugin] restart: login failed:" << message;
        client->deleteLater();
    });
    if (address != client->currentBoardIp())
        client->setCurrentBoardIp(address);
    client->reconnectBoard();
}

void OrlimComPlugin::onUpdateRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] update requested for" << usn;
    if (!m_model)
        return;
    const QString address = m_model->getSourceAddress(usn);
    if (address.isEmpty()) {
        warn(tr("Update"), tr("No IP address found for the selected device."));
        return;
    }
    const UpdateManifest manifest = m_updateService ? m_updateService->manifest() : UpdateManifest();
    if (manifest.isEmpty()) {
        warn(tr("Update"), tr("Update manifest not available yet."));
        return;
    }
    const QString artifact = AutoUpdateDialog::selectArtifact(manifest);
    if (artifact.isEmpty() || !manifest.artifacts.value(artifact).url.isValid()) {
        warn(tr("Update"), tr("No compatible update package found."));
        return;
    }
    const BoardCredentials credentials = BoardCredentials::fromSettings();
    auto *dialog = new AutoUpdateDialog(manifest, address, adminLogin(credentials), credentials.sudoPassword,
                                        QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
}

void OrlimComPlugin::onInformationRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] information requested for" << usn;
}

void OrlimComPlugin::onAddCameraRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] add camera requested for" << usn;
    if (!m_model)
        return;
    QWidget *parent = QApplication::activeWindow();
    const QString title = tr("Add camera");
    const QStringList types{QStringLiteral("rtsp"), QStringLiteral("http"), QStringLiteral("https"),
                            QStringLiteral("rtp"), QStringLiteral("udp")};
    bool ok = false;
    const QString type = QInputDialog::getItem(parent, title, tr("Type"), types, 0, false, &ok).trimmed();
    if (!ok || type.isEmpty())
        return;
    const QString address = QInputDialog::getText(parent, title, tr("Address or URL"), QLineEdit::Normal, QString(), &ok);
    if (!ok)
        return;
    const QString name =
        QInputDialog::getText(parent, title, tr("Display name (optional)"), QLineEdit::Normal, QString(), &ok);
    if (!ok || !m_model) // the model may have gone while the dialogs were up
        return;
    const QString error = m_model->addManualVideo(usn, type, address, name);
    if (!error.isEmpty())
        warn(title, error);
}

void OrlimComPlugin::onIpConfigRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] network join requested for" << usn;
    if (!m_model)
        return;
    if (m_model->getSourceAddress(usn).isEmpty()) {
        warn(tr("Network Join"), tr("No IP address found for the selected device."));
        return;
    }
    qCInfo(lcPlugin) << "[OrlimComPlugin] network join: the dialog is not available in this build";
}

void OrlimComPlugin::onConfigRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] configuration requested for" << usn;
    if (!m_model)
        return;
    if (m_model->getSourceAddress(usn).isEmpty()) {
        warn(tr("Configuration"), tr("No IP address found for the selected device."));
        return;
    }
    qCInfo(lcPlugin) << "[OrlimComPlugin] configuration: the settings panel is not available in this build";
}
