/*
 * Pins down the meta-object contract of IComInterface and IComInterfaceModelProvider as seen
 * through Qt's meta-object system. StubInterface is the one concrete instance the tests need, both
 * to invoke slots by name and to emit signals. methodsOfKind lists a class's own signals or slots
 * in index order. Each test checks one part of the contract: enum keys and values, meta-type
 * registration, the exact order and signatures of signals and slots with their parameter names,
 * overload choice through invokeMethod, queued delivery of the status signal, and the provider's
 * interface id and signals.
 */
#include "icominterface.h"
#include "icominterfacemodelprovider.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>

namespace {
// A minimal implementation, to reach the meta-object through a real instance.
class StubInterface : public IComInterface
{
public:
    // Records which setValue overload ran and with which arguments, so setValueIsInvocableByName
    // can tell the two overloads apart.
    QString lastCall;
    void comConnect(QString) override {}
    void comDisconnect() override {}
    void abort() override {}
    DeviceType deviceType() override { return gimbal; }
    QString getAllDeviceInfoAsJson() override { return {}; }
    void setValue(QString d, QString c, QString p, QVariant v) override
    {
        // Example: ("gimbal", "attitude", "yaw", 12) gives "names gimbal/attitude/yaw=12".
        lastCall = QStringLiteral("names %1/%2/%3=%4").arg(d, c, p, v.toString());
    }
    void setValue(int d, int c, QString p, QVariant v) override
    {
        // The two numbers fill %1 and %2, one arg() call each, then the last arg() fills %3 and
        // %4. Example: (1, 2, "yaw", 3) gives "numbers 1/2/yaw=3".
        lastCall = QStringLiteral("numbers %1/%2/%3=%4").arg(d).arg(c).arg(p, v.toString());
    }
    int fixedValue() override { return 1; }
    QStringList noCodeApp() override { return {}; }
    QVariant getValue(QString, QString, QString) override { return {}; }
    ComStatus status() override { return noCom; }
    QJsonArray fonctions() override { return {}; }
};

// Starts at methodOffset, so only methods the class itself declares are listed and QObject's own,
// such as destroyed() and deleteLater(), are left out. Names keep the meta-object's index order
// and come in normalized form, without spaces or parameter names.
QStringList methodsOfKind(const QMetaObject &mo, QMetaMethod::MethodType kind)
{
    QStringList names;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        if (m.methodType() == kind)
            names << QString::fromLatin1(m.methodSignature());
    }
    return names;
}
} // namespace

class TestHostApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void enumerationsHaveTheirValues()
    {
        // keyToValue returns -1 for a key the enum does not have, so a renamed key fails here just
        // as a renumbered one does.
        const QMetaEnum status = QMetaEnum::fromType<IComInterface::ComStatus>();
        QCOMPARE(status.keyToValue("noCom"), 0);
        QCOMPARE(status.keyToValue("waitingForEngagment"), 1);
        QCOMPARE(status.keyToValue("degraded"), 2);
        QCOMPARE(status.keyToValue("connected"), 3);
        const QMetaEnum type = QMetaEnum::fromType<IComInterface::DeviceType>();
        // For DeviceType only the key count and the first and last keys are pinned. A key added or
        // removed anywhere changes the count.
        QCOMPARE(type.keyCount(), 8);
        QCOMPARE(type.keyToValue("gimbal"), 0);
        QCOMPARE(type.keyToValue("mavlink"), 7);
    }

    void metaTypesAreRegisteredOnLoad()
    {
        // fromName only finds types the meta-type system already knows, so each name must be
        // registered by the time the test runs. On failure, the message is the missing name.
        for (const char *name : {"IComInterface*", "QList<IComInterface*>", "IComInterface::ComStatus",
                                 "IComInterface::DeviceType"})
            QVERIFY2(QMetaType::fromName(name).isValid(), name);
    }

    void signalsAndSlotsKeepTheirOrder()
    {
        const QMetaObject &mo = IComInterface::staticMetaObject;
        // Both sides are compared as whole ordered lists. Adding, removing, renaming or moving one
        // signal or slot fails the test, since each of these shifts the method indices.
        QCOMPARE(methodsOfKind(mo, QMetaMethod::Signal),
                 QStringList({"finished()", "statusChanged(IComInterface::ComStatus)", "noCodeAppChanged(QStringList)",
                              "fonctionsChanged(QJsonArray)", "dataChanged(int,int,QStringList,QVariantList)",
                              "dataChanged(QString,QString,QStringList,QVariantList)"}));
        QCOMPARE(methodsOfKind(mo, QMetaMethod::Slot),
                 QStringList({"comConnect(QString)", "comDisconnect()", "abort()", "deviceType()",
                              "getAllDeviceInfoAsJson()", "setValue(QString,QString,QString,QVariant)",
                              "setValue(int,int,QString,QVariant)", "fixedValue()", "noCodeApp()",
                              "getValue(QString,QString,QString)", "status()", "fonctions()"}));
        // indexOfMethod needs the normalized signature. An unknown signature gives -1, whose
        // invalid method has no parameter names, so the comparison below fails as well.
        const QMetaMethod byNames = mo.method(mo.indexOfMethod("setValue(QString,QString,QString,QVariant)"));
        QCOMPARE(byNames.parameterNames(),
                 QList<QByteArray>({"deviceName", "catName", "propertyName", "value"}));
        const QMetaMethod byNumbers = mo.method(mo.indexOfMethod("setValue(int,int,QString,QVariant)"));
        QCOMPARE(byNumbers.parameterNames(), QList<QByteArray>({"deviceId", "catId", "propertyName", "value"}));
    }

    void setValueIsInvocableByName()
    {
        StubInterface iface;
        // invokeMethod looks the slot up by name and picks the overload whose parameter types
        // match the Q_ARG types, here the QString one. It returns false when no overload matches.
        QVERIFY(QMetaObject::invokeMethod(&iface, "setValue", Q_ARG(QString, "gimbal"), Q_ARG(QString, "attitude"),
                                          Q_ARG(QString, "yaw"), Q_ARG(QVariant, 12)));
        QCOMPARE(iface.lastCall, QStringLiteral("names gimbal/attitude/yaw=12"));
        // Two int arguments select the numbered overload instead.
        QVERIFY(QMetaObject::invokeMethod(&iface, "setValue", Q_ARG(int, 1), Q_ARG(int, 2), Q_ARG(QString, "yaw"),
                                          Q_ARG(QVariant, 3)));
        QCOMPARE(iface.lastCall, QStringLiteral("numbers 1/2/yaw=3"));
    }

    void statusTravelsThroughQueuedConnections()
    {
        StubInterface iface;
        // QSignalSpy connects directly, so the emission is recorded as soon as Q_EMIT returns,
        // without running the event loop.
        QSignalSpy spy(&iface, &IComInterface::statusChanged);
        QObject receiver;
        // A queued connection makes Qt copy the ComStatus argument into an event, which it can
        // only do for a registered meta type. The empty lambda itself never needs to run.
        connect(&iface, &IComInterface::statusChanged, &receiver, [] {}, Qt::QueuedConnection);
        Q_EMIT iface.statusChanged(IComInterface::degraded);
        QCOMPARE(spy.count(), 1);
        // The spy keeps the argument as a QVariant; value<ComStatus>() converts it back for the
        // comparison.
        QCOMPARE(spy.at(0).at(0).value<IComInterface::ComStatus>(), IComInterface::degraded);
    }

    void providerDeclaresItsInterfaceId()
    {
        // qobject_interface_iid returns the id declared for the interface type. The whole string
        // is compared, version suffix included.
        QCOMPARE(QByteArray(qobject_interface_iid<IComInterfaceModelProvider *>()),
                 QByteArray("fr.orlim.IComInterfaceModelProvider/1.0"));
        QCOMPARE(methodsOfKind(IComInterfaceModelProvider::staticMetaObject, QMetaMethod::Signal),
                 QStringList({"selectedInterfacesChanged(QList<IComInterface*>,QJsonArray)",
                              "servicesChanged(QJsonObject)"}));
    }
};

// Creates only a QCoreApplication, since no widgets are involved. The .moc include is needed
// because TestHostApi declares Q_OBJECT inside this .cpp.
QTEST_GUILESS_MAIN(TestHostApi)
#include "tst_hostapi.moc"
