#pragma once

#include "hostapi_export.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// The contract between the host and one communicating device. The host declares it; the
// plug-in implements it (the device linker) and hands instances out through the selection.
class HOSTAPI_EXPORT IComInterface : public QObject
{
    Q_OBJECT
public:
    enum ComStatus {
        noCom = 0,
        waitingForEngagment = 1,
        degraded = 2,
        connected = 3,
    };
    Q_ENUM(ComStatus)

    enum DeviceType {
        gimbal = 0,
        videoprocessing = 1,
        gps = 2,
        controler = 3,
        gamepade = 4,
        motor = 5,
        userType = 6,
        mavlink = 7,
    };
    Q_ENUM(DeviceType)

    explicit IComInterface(QObject *parent = nullptr);
    ~IComInterface() override;

Q_SIGNALS:
    void finished();
    void statusChanged(IComInterface::ComStatus status);
    void noCodeAppChanged(QStringList files);
    void fonctionsChanged(QJsonArray fonctions);
    void dataChanged(int deviceId, int catId, QStringList propertyName, QVariantList values);
    void dataChanged(QString deviceName, QString catName, QStringList propertyName, QVariantList values);

public Q_SLOTS:
    virtual void comConnect(QString src) = 0;
    virtual void comDisconnect() = 0;
    virtual void abort() = 0;
    virtual IComInterface::DeviceType deviceType() = 0;
    virtual QString getAllDeviceInfoAsJson() = 0;
    virtual void setValue(QString deviceName, QString catName, QString propertyName, QVariant value) = 0;
    virtual void setValue(int deviceId, int catId, QString propertyName, QVariant value) = 0;
    virtual int fixedValue() = 0;
    virtual QStringList noCodeApp() = 0;
    virtual QVariant getValue(QString deviceName, QString catName, QString propertyName) = 0;
    virtual IComInterface::ComStatus status() = 0;
    virtual QJsonArray fonctions() = 0;
};

Q_DECLARE_METATYPE(IComInterface *)
Q_DECLARE_METATYPE(QList<IComInterface *>)

namespace HostApi {
// Registers IComInterface*, QList<IComInterface*> and both enumerations with the meta-type
// system. Runs once when the library loads; calling it again is harmless.
HOSTAPI_EXPORT void registerMetaTypes();
}
