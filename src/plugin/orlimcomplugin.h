#pragma once

#include "linkerdevicemodel.h"

#include <icominterfacemodelprovider.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QPointer>

#include <functional>

class SystemControlClient;

class DeviceItemDelegate;
class DeviceUpdateService;

Q_DECLARE_LOGGING_CATEGORY(lcPlugin)

// The plug-in entry object: creates the device list model and its delegate on demand,
// forwards the model's selection to the host and keeps the aggregated services object of
// the selected devices.
class OrlimComPlugin : public IComInterfaceModelProvider
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ORLIM_MODEL_PROVIDER_IID)
    Q_INTERFACES(IComInterfaceModelProvider)
public:
    explicit OrlimComPlugin(QObject *parent = nullptr);
    ~OrlimComPlugin() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    DeviceUpdateService *updateService() const { return m_updateService; }

    // Beyond the host interface, for hosts that look for it by name: the shell tabs of the
    // selected board, in a panel that follows the selection like the media panel.
    Q_INVOKABLE QWidget *terminalWidget(QWidget *parent);

public Q_SLOTS:
    QString providerName() override;
    QString providerCategory() override;
    LinkerDeviceModel *model(const QString &context, QObject *parent) override;
    QStyledItemDelegate *createDelegate(QObject *parent) override;
    void selectedInterfaces(QList<IComInterface *> &selectedIfaces, QJsonArray &info) override;
    QWidget *settingsWidget(QWidget *parent) override;
    QWidget *algorithmWidget() override;
    QWidget *mediaWidget(QWidget *parent) override;
    QJsonObject services() override;
    void setHostContext(const QJsonObject &context) override;
    QIcon icon() override;

    void onIfaceFonctionsChanged();

private Q_SLOTS:
    void onModelSelectionChanged(const QList<IComInterface *> &selectedIfaces, const QJsonArray &info);
    void onRestartRequested(const QString &usn);
    void onDeleteRequested(const QString &usn);
    void onUpdateRequested(const QString &usn);
    void onInformationRequested(const QString &usn);
    void onAddCameraRequested(const QString &usn);
    void onIpConfigRequested(const QString &usn);
    void onConfigRequested(const QString &usn);
    void onSelectionRefused(const QString &usn, LinkerDeviceModel::SelectionRefusal reason, const QString &detail);

private:
    void rewireServices(const QList<IComInterface *> &selectedIfaces);
    void takeSettingsAddress(const QJsonArray &info);
    QWidget *makeBoardToolPanel(const std::function<QWidget *(SystemControlClient *, QWidget *)> &makeTool,
                                QWidget *parent);

    QPointer<LinkerDeviceModel> m_model;
    QPointer<DeviceItemDelegate> m_delegate;
    DeviceUpdateService *m_updateService = nullptr;
    QPointer<QWidget> m_algorithmWidget;
    QPointer<QWidget> m_settingsWidget;
    QPointer<QWidget> m_mediaWidget;
    QPointer<QWidget> m_terminalWidget;
    QString m_selectedBoardIp;
    QJsonObject m_services;
    QJsonObject m_hostContext;
    QList<QMetaObject::Connection> m_fonctionsConnections;
};
