/*
 * Hands a host the device model, the card delegate and the board panels, as a plug-in. model()
 * builds the device model once and relays its selection signal; each selection change rewires the
 * listeners on the selected interfaces' function lists and rebuilds the services object. The
 * settings, algorithm, media and terminal widgets are each made once and follow the selection
 * through selectedInterfacesChanged, taking the board address and name from the selection's JSON
 * descriptions. Each card request from the delegate looks its device up by usn in the model, then
 * opens a box or dialog or starts a short-lived board client.
 */
#include "orlimcomplugin.h"

#include "algomanagertabs.h"
#include "autoupdatedialog.h"
#include "boardcredentials.h"
#include "korvexconfig.h"
#include "mediaexplorerwidget.h"
#include "boardtoolpanel.h"
#include "systemcontrolclient.h"
#include "systemctl.h"

#include "deviceinformationdialog.h"
#include "deviceitemdelegate.h"
#include "deviceupdateservice.h"
#include "linkerdevicemodel.h"
#include "networkjoindialog.h"
#include "packageupdatewidget.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QInputDialog>
#include <QJsonDocument>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>
#include <QTimer>

#include <memory>

// Messages below info level are off by default for this category.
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

// The device name that goes with that address, for the panels' header lines.
QString boardNameOf(const QJsonArray &info)
{
    for (const QJsonValue &v : info) {
        const QJsonObject o = v.toObject();
        // Uses the same test as boardAddressOf, so the name comes from the description that gave
        // the address; a missing name gives an empty string.
        if (!o.value(QLatin1String("srcAddress")).toString().isEmpty())
            return o.value(QLatin1String("name")).toString();
    }
    return QString();
}

SystemControlClient::Credentials adminLogin(const BoardCredentials &c)
{
    // Only the e-mail and password go into the client login; the sudo password is passed on
    // separately, where a command needs it.
    return {c.email, c.password};
}

// A warning over the active window that does not hold up the caller's event loop.
void warn(const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, QApplication::activeWindow());
    // open() is window-modal and returns at once; WA_DeleteOnClose frees the box when it is
    // closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// The outcome of a card action, where the operator acted: a box named for the action.
void tellOutcome(const char *objectName, bool ok, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(ok ? QMessageBox::Information : QMessageBox::Warning, title, text, QMessageBox::Ok,
                                QApplication::activeWindow());
    // The object name tells the result boxes apart, for example "restartResult".
    box->setObjectName(QLatin1String(objectName));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// The name the network join shows and uses for the local interface a device was seen on:
// found by index, else by name; empty when this machine has no such interface.
QString joinInterfaceName(int index, const QString &name)
{
    auto nameOf = [](const QNetworkInterface &i) {
        // An interface with an empty human-readable name falls back to its system name, both when
        // matching and when returning.
        return i.humanReadableName().isEmpty() ? i.name() : i.humanReadableName();
    };
    // Indexes below 1 skip straight to the name search; a record without an index reaches here as
    // -1.
    if (index > 0) {
        const QNetworkInterface byIndex = QNetworkInterface::interfaceFromIndex(index);
        if (byIndex.isValid())
            return nameOf(byIndex);
    }
    if (name.isEmpty())
        return QString();
    // Names are compared in the same display form that is returned, so the system name of an
    // interface that has a human-readable name does not match.
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : all)
        if (nameOf(i) == name)
            return nameOf(i);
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
    // Drops the links to the selected interfaces' fonctionsChanged signals, so none of them
    // reaches this object as it is destroyed.
    for (const auto &c : std::as_const(m_fonctionsConnections))
        disconnect(c);
}

bool OrlimComPlugin::eventFilter(QObject *watched, QEvent *event)
{
    // The panel follows the selection at once (takeSettingsAddress); coming into view it only
    // makes sure of it. Passing through an empty address would make it drop and fetch again
    // everything of the same board at every activation.
    QWidget *panel = m_settingsWidget;
    // m_settingsWidget is a guarded pointer, null once the settings panel is gone.
    if (panel && watched == panel) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WindowActivate:
        case QEvent::ShowToParent:
        case QEvent::WindowStateChange:
            // The stored address is pushed only when it differs, so repeated show or activation
            // events on the same board do nothing.
            if (panel->isVisible() && !m_selectedBoardIp.isEmpty()
                && panel->property("currentBoardIp").toString() != m_selectedBoardIp)
                panel->setProperty("currentBoardIp", m_selectedBoardIp);
            break;
        default:
            break;
        }
    }
    // The event is never consumed here; the base class decides.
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
    // One model per plug-in: later calls return it whatever context and parent they pass.
    if (m_model)
        return m_model;

    m_model = new LinkerDeviceModel(context, parent);
    // The update service is made once, starts polling its manifest, and is shared with the model.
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
    connect(m_model.data(), &LinkerDeviceModel::selectionRefused, this, &OrlimComPlugin::onSelectionRefused);

    // Runs the handler once on the current selection, so the services are filled before any
    // selection change arrives.
    QList<IComInterface *> present;
    QJsonArray info;
    selectedInterfaces(present, info);
    onModelSelectionChanged(present, info);
    return m_model;
}

QStyledItemDelegate *OrlimComPlugin::createDelegate(QObject *parent)
{
    // A single delegate too: the parent of a later call is ignored.
    if (m_delegate)
        return m_delegate;

    m_delegate = new DeviceItemDelegate(parent);
    DeviceItemDelegate *d = m_delegate;
    connect(d, &DeviceItemDelegate::requestDelete, this, &OrlimComPlugin::onDeleteRequested);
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
    // Both outputs are reset first, so without a model the caller gets an empty list and an empty
    // array.
    info = QJsonArray();
    if (!m_model)
        return;
    m_model->buildSelection(&selectedIfaces, &info);
}

QWidget *OrlimComPlugin::settingsWidget(QWidget *parent)
{
    if (!m_settingsWidget) {
        auto *panel = new KorvexConfig(parent);
        m_settingsWidget = panel;
        // The filter lets eventFilter push the board address again whenever the panel comes into
        // view.
        panel->installEventFilter(this);
        panel->setWindowTitle(tr("Korvex"));
        // With the panel as context, this connection goes away with the panel.
        connect(this, &IComInterfaceModelProvider::selectedInterfacesChanged, panel,
                [this](const QList<IComInterface *> &, const QJsonArray &info) { takeSettingsAddress(info); });
        QList<IComInterface *> present;
        QJsonArray info;
        selectedInterfaces(present, info);
        takeSettingsAddress(info);
    }
    // Runs on every call, not only the first, so the services are recomputed each time the widget
    // is handed out.
    onIfaceFonctionsChanged();
    return m_settingsWidget;
}

// The settings panel keeps the last board selected: an empty selection leaves it in place.
// A new board is pushed at once, shown or not, so the panel never acts on the previous one.
void OrlimComPlugin::takeSettingsAddress(const QJsonArray &info)
{
    const QString address = boardAddressOf(info);
    if (address.isEmpty())
        return;
    // Kept for eventFilter even when the panel has gone, in which case the cast below gives null
    // and only the address is stored.
    m_selectedBoardIp = address;
    if (auto *panel = qobject_cast<KorvexConfig *>(m_settingsWidget.data())) {
        panel->setBoardName(boardNameOf(info));
        if (panel->currentBoardIp() != address)
            panel->setCurrentBoardIp(address);
    }
}

QWidget *OrlimComPlugin::algorithmWidget()
{
    // Created once, without a parent: the host embeds it where it wants.
    if (!m_algorithmWidget) {
        auto *tabs = new AlgoManagerTabs;
        m_algorithmWidget = tabs;
        // Like every board panel, from the plug-in's own selection signal: a selection with a
        // board address moves the tabs to that board; an empty one leaves them in place.
        auto follow = [tabs](const QList<IComInterface *> &, const QJsonArray &info) {
            const QString address = boardAddressOf(info);
            if (address.isEmpty())
                return;
            tabs->setBoardName(boardNameOf(info));
            tabs->setDeviceAddress(address);
        };
        connect(this, &IComInterfaceModelProvider::selectedInterfacesChanged, tabs, follow);
        QList<IComInterface *> present;
        QJsonArray info;
        selectedInterfaces(present, info);
        // Called once by hand, so the tabs start on the board selected now.
        follow(present, info);
    }
    return m_algorithmWidget;
}

QWidget *OrlimComPlugin::mediaWidget(QWidget *parent)
{
    if (!m_mediaWidget)
        m_mediaWidget = makeBoardToolPanel(
            [](SystemControlClient *client, QWidget *panel) { return client->createMediaExplorer(panel); }, parent);
    return m_mediaWidget;
}

QWidget *OrlimComPlugin::terminalWidget(QWidget *parent)
{
    if (!m_terminalWidget)
        m_terminalWidget = makeBoardToolPanel(
            [](SystemControlClient *client, QWidget *panel) { return client->createTerminalTabs(panel); }, parent);
    return m_terminalWidget;
}

// A panel of one tool of the selected board, following the selection from now on.
QWidget *OrlimComPlugin::makeBoardToolPanel(const std::function<QWidget *(SystemControlClient *, QWidget *)> &makeTool,
                                            QWidget *parent)
{
    // The credentials are read from the settings once, when the panel is built.
    auto *panel = new BoardToolPanel(adminLogin(BoardCredentials::fromSettings()), makeTool, parent);
    connect(this, &IComInterfaceModelProvider::selectedInterfacesChanged, panel,
            [panel](const QList<IComInterface *> &, const QJsonArray &info) {
                // Unlike the settings and algorithm widgets, an empty address is passed through
                // here, and it clears the panel.
                panel->showBoard(boardAddressOf(info), boardNameOf(info));
            });
    QList<IComInterface *> present;
    QJsonArray info;
    selectedInterfaces(present, info);
    panel->showBoard(boardAddressOf(info), boardNameOf(info));
    return panel;
}

QJsonObject OrlimComPlugin::services()
{
    // Holds {"ref": [...]} with the object entries of the selected interfaces' function lists.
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
    Q_UNUSED(info)
    rewireServices(selectedIfaces);
    onIfaceFonctionsChanged();
}

void OrlimComPlugin::rewireServices(const QList<IComInterface *> &selectedIfaces)
{
    // Old connections go first, so an interface that left the selection no longer triggers a
    // recompute.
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
    // For example, interfaces with fonctions [{a}, 3] and [{b}] give {"ref": [{a}, {b}]}; entries
    // that are not objects are dropped.
    for (IComInterface *iface : std::as_const(selection)) {
        if (!iface)
            continue;
        const QJsonArray f = iface->fonctions();
        for (const QJsonValue &v : f)
            if (v.isObject())
                all.append(v);
    }
    const QJsonObject services{{QLatin1String("ref"), all}};
    // Equal content emits nothing, so repeated selection or function signals do not announce the
    // same services again.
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
    // A fresh client per request, parented to the plug-in; the handlers below delete it when they
    // end.
    auto *client = new SystemControlClient(this);
    client->setCredentials(adminLogin(credentials));
    if (address.isEmpty()) {
        // Nothing to connect to; the client would otherwise stay until the plug-in goes.
        client->deleteLater();
        tellOutcome("restartResult", false, tr("Restart"), tr("No IP address found for the selected device."));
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
        const QString board = client->currentBoardIp();
        // No SystemCtl means the board offers no shell: the operator is told and the client is
        // released.
        if (!ctl) {
            qCWarning(lcPlugin) << "[OrlimComPlugin] restart: no terminal on the board";
            tellOutcome("restartResult", false, tr("Restart"),
                        tr("Restart failed on %1: the board offers no shell.").arg(board));
            client->deleteLater();
            return;
        }
        // Only the exit code is logged: the shell's output may echo what sudo was given. The
        // operator is shown the command's last error line, which carries the board's reason.
        auto finish = [client, board](const QString &, bool ok, const QString &, const QString &err, int exitCode) {
            if (!ok)
                qCWarning(lcPlugin) << "[OrlimComPlugin] restart failed, exit code" << exitCode;
            qCDebug(lcPlugin) << "finish restart service";
            if (ok) {
                tellOutcome("restartResult", true, tr("Restart"),
                            tr("zenith-startup.service restarted on %1.").arg(board));
            } else {
                const QStringList lines = err.trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                // For example, err "note\nFailed to restart unit\n" gives "Failed to restart
                // unit", cut to 200 characters; exit code -100 is shown as a timeout, and an empty
                // err falls back to the exit code.
                const QString reason = exitCode == -100 ? tr("no answer within the time limit")
                                       : !lines.isEmpty() ? lines.last().trimmed().left(200)
                                                          : tr("exit code %1").arg(exitCode);
                tellOutcome("restartResult", false, tr("Restart"), tr("Restart failed on %1: %2").arg(board, reason));
            }
            client->deleteLater(); // takes its SystemCtl along
        };
        connect(ctl.data(), &SystemCtl::commandFinished, client, finish);
        // The restart is sent 100 ms after ready, through a guarded pointer, so nothing is sent if
        // the SystemCtl is gone by then.
        QTimer::singleShot(100, ctl.data(), [ctl, sudoPassword]() {
            if (ctl)
                ctl->restartService(QStringLiteral("zenith-startup.service"), sudoPassword);
        });
    });
    // A refused login never reaches ready: release the client instead of keeping it forever.
    connect(client, &SystemControlClient::loginFailed, client, [client, address](const QString &message) {
        qCWarning(lcPlugin).noquote() << "[OrlimComPlugin] restart: login failed:" << message;
        tellOutcome("restartResult", false, tr("Restart"), tr("Restart failed on %1: %2").arg(address, message));
        client->deleteLater();
    });
    // Both handlers are connected before this, so they are in place whatever reconnectBoard emits.
    if (address != client->currentBoardIp())
        client->setCurrentBoardIp(address);
    client->reconnectBoard();
}

void OrlimComPlugin::onDeleteRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] delete requested for" << usn;
    if (!m_model)
        return;
    const int row = m_model->indexOfUsn(usn);
    if (row < 0)
        return;
    const QModelIndex index = m_model->index(row);
    // A device counts as linked only when it is selected and has a live interface; any other
    // device is deleted without a question.
    const bool linked = m_model->data(index, LinkerDeviceModel::SelectedRole).toBool()
        && m_model->data(index, LinkerDeviceModel::ConInterfaceRole).isValid();
    if (!linked) {
        m_model->deleteDevice(usn);
        return;
    }
    // The selected device's live link goes with it: the operator confirms first.
    const QString name = m_model->data(index, LinkerDeviceModel::NameRole).toString();
    auto *box = new QMessageBox(QMessageBox::Question, tr("Delete"),
                                tr("Remove %1 from the list? Its live link will be closed.")
                                    .arg(name.isEmpty() ? usn : name),
                                QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    box->setObjectName(QStringLiteral("deleteQuestion"));
    // No is the default, so pressing Enter keeps the device.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // self and the model check guard against the plug-in or its model going while the box is open.
    QPointer<OrlimComPlugin> self(this);
    connect(box, &QMessageBox::finished, this, [self, box, usn]() {
        if (self && self->m_model && box->standardButton(box->clickedButton()) == QMessageBox::Yes)
            self->m_model->deleteDevice(usn);
    });
    box->open();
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
    // Checks run in order: an address, a loaded manifest, then a compatible artifact with a valid
    // URL; each failure warns and stops.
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
    // Non-modal and self-deleting: the operator keeps using the device list while the update
    // dialog is up.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
}

void OrlimComPlugin::onInformationRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] information requested for" << usn;
    if (!m_model)
        return;
    const int row = m_model->indexOfUsn(usn);
    if (row < 0)
        return;
    const QString key = m_model->data(m_model->index(row), LinkerDeviceModel::UsnRole).toString();
    auto *dialog = new DeviceInformationDialog(key, QApplication::activeWindow());
    QString otherHost;
    // Fills otherHost and returns its sighting count; both go to the dialog together.
    const quint64 otherSightings = m_model->otherHostSightings(key, &otherHost);
    dialog->setOtherHost(otherHost, otherSightings);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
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
    // A fixed, non-editable list of types; Cancel at any of the three prompts stops without a
    // change.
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
    // Any problem with the entries comes back as a non-empty error string and is shown as a
    // warning.
    const QString error = m_model->addManualVideo(usn, type, address, name);
    if (!error.isEmpty())
        warn(title, error);
}

void OrlimComPlugin::onIpConfigRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] network join requested for" << usn;
    if (!m_model)
        return;
    const QString address = m_model->getSourceAddress(usn);
    if (address.isEmpty()) {
        warn(tr("Network Join"), tr("No IP address found for the selected device."));
        return;
    }
    const int row = m_model->indexOfUsn(usn);
    const QJsonObject record =
        QJsonDocument::fromJson(m_model->data(m_model->index(row), LinkerDeviceModel::JsonRole).toByteArray()).object();
    const QString interfaceName = record.value(QLatin1String("interfaceName")).toString();
    // A record without interfaceIndex gives -1, which sends joinInterfaceName straight to its name
    // search.
    const int interfaceIndex = record.value(QLatin1String("interfaceIndex")).toInt(-1);
    const QString alias = joinInterfaceName(interfaceIndex, interfaceName);
    // No matching local interface is only logged, with the name cut to 64 characters; the dialog
    // still opens with an empty alias.
    if (alias.isEmpty())
        qCInfo(lcPlugin).noquote() << "[OrlimComPlugin] network join: no local interface" << interfaceIndex
                                   << interfaceName.left(64);
    QPointer<NetworkJoinDialog> dialog = new NetworkJoinDialog(address, alias, 0, QApplication::activeWindow());
    // Unlike the other card actions, this one blocks in the dialog's own event loop until it
    // closes.
    dialog->exec();
    delete dialog; // null when its parent went while it was open
}

void OrlimComPlugin::onConfigRequested(const QString &usn)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] configuration requested for" << usn;
    if (!m_model)
        return;
    const QString address = m_model->getSourceAddress(usn);
    if (address.isEmpty()) {
        warn(tr("Configuration"), tr("No IP address found for the selected device."));
        return;
    }
    // A new parentless window for each request, deleted on close and kept apart from the embedded
    // settings panel.
    auto *window = new KorvexConfig;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(tr("Korvex - Configuration"));
    const int row = m_model->indexOfUsn(usn);
    window->setBoardName(m_model->data(m_model->index(row), LinkerDeviceModel::NameRole).toString());
    if (window->currentBoardIp() != address)
        window->setCurrentBoardIp(address);
    window->show();
}

void OrlimComPlugin::onSelectionRefused(const QString &usn, LinkerDeviceModel::SelectionRefusal reason,
                                        const QString &detail)
{
    qCInfo(lcPlugin) << "[OrlimComPlugin] selection refused for" << usn << reason;
    const QString title = tr("Device selection");
    // An own address or an unbound port ends with a warning; only OtherSubnet goes on to the offer
    // to join.
    switch (reason) {
    case LinkerDeviceModel::OwnAddress:
        warn(title, tr("This device uses this computer's own address (%1), so it cannot be selected.").arg(detail));
        return;
    case LinkerDeviceModel::PortNotBound:
        // An empty detail falls back to a fixed message.
        warn(title, tr("The link port could not be bound: %1")
                        .arg(detail.isEmpty() ? tr("DeviceLinker: echec bind UDP") : detail));
        return;
    case LinkerDeviceModel::OtherSubnet:
        break;
    }
    // Not reachable from this computer's subnets: offer to join the device's network.
    auto *box = new QMessageBox(QMessageBox::Warning, title,
                                tr("This device (%1) is on a subnet this computer cannot reach. "
                                   "Join its network to select it.")
                                    .arg(detail),
                                QMessageBox::Close, QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The join button sits next to Close; comparing clickedButton with it tells joining apart from
    // closing.
    QPushButton *join = box->addButton(tr("Network Join"), QMessageBox::AcceptRole);
    box->setDefaultButton(join);
    QPointer<OrlimComPlugin> self(this);
    connect(box, &QMessageBox::finished, this, [self, box, join, usn]() {
        if (self && box->clickedButton() == join)
            // Queued: the box finishes closing before the join dialog runs its own loop.
            QTimer::singleShot(0, self, [self, usn]() {
                if (self)
                    self->onIpConfigRequested(usn);
            });
    });
    box->open();
}
