#pragma once

#include "hostapi_export.h"
#include "icominterface.h"

#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

class QAbstractItemModel;
class QStyledItemDelegate;
class QWidget;

#define ORLIM_MODEL_PROVIDER_IID "fr.orlim.IComInterfaceModelProvider/1.0"

// What the host asks a device plug-in for: a device list model, a delegate to paint it,
// the selected devices as IComInterface objects and a few panels.
class HOSTAPI_EXPORT IComInterfaceModelProvider : public QObject
{
    Q_OBJECT
public:
    explicit IComInterfaceModelProvider(QObject *parent = nullptr);
    ~IComInterfaceModelProvider() override;

Q_SIGNALS:
    void selectedInterfacesChanged(QList<IComInterface *> selectedIfaces, QJsonArray info);
    void servicesChanged(QJsonObject services);

public Q_SLOTS:
    virtual QString providerName() = 0;
    virtual QString providerCategory() = 0;
    virtual QAbstractItemModel *model(const QString &context, QObject *parent) = 0;
    virtual QStyledItemDelegate *createDelegate(QObject *parent) = 0;
    virtual void selectedInterfaces(QList<IComInterface *> &selectedIfaces, QJsonArray &info) = 0;
    virtual QWidget *settingsWidget(QWidget *parent) = 0;
    virtual QWidget *algorithmWidget() = 0;
    virtual QWidget *mediaWidget(QWidget *parent) = 0;
    virtual QJsonObject services() = 0;
    virtual void setHostContext(const QJsonObject &context) = 0;
    virtual QIcon icon() = 0;
};

Q_DECLARE_INTERFACE(IComInterfaceModelProvider, ORLIM_MODEL_PROVIDER_IID)
