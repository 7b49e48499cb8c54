#pragma once

#include "protocoldescription.h"

#include <QObject>
#include <QVariant>

#include <functional>

// Protocol description of one device link: loads description files, decodes received blocs
// into named values, encodes blocs to send and reports value changes.
class AppOrlimProtocol : public QObject
{
    Q_OBJECT
public:
    explicit AppOrlimProtocol(QObject *parent = nullptr);

    // Loads one description file; classes from several files add up.
    bool parseProtocolFile(const QString &path);

    ProtocolDescription &description() { return m_description; }
    const ProtocolDescription &description() const { return m_description; }

    bool hasBloc(uchar blocClass, uchar blocId) const;
    const ProtoBloc *findBloc(uchar blocClass, uchar blocId) const;
    // Names trimmed, compared in lower case; "reqcmd" gives (and creates) the request bloc.
    const ProtoBloc *findBloc(const QString &deviceName, const QString &blocName, const QString &set = QString());

    QString deviceName(uchar blocClass) const;
    QString categoryName(uchar blocClass, uchar blocId) const;
    QStringList propertyNames(uchar blocClass, uchar blocId) const;
    QVariantList propertyValues(uchar blocClass, uchar blocId) const;

    QVariantMap decodeBloc(uchar blocClass, uchar blocId, QByteArrayView content) const;
    bool applyDecodedBloc(uchar blocClass, uchar blocId, const QVariantMap &values);

    bool setItemValue(uchar blocClass, uchar blocId, const QString &name, const QVariant &value);
    bool setItemValue(const QString &deviceName, const QString &blocName, const QString &name,
                      const QVariant &value, const QString &set = QString());
    QVariant getItemValue(uchar blocClass, uchar blocId, const QString &name) const;

    QByteArray encodeBloc(uchar blocClass, uchar blocId, const QVariantMap &values = QVariantMap()) const;

    // Walks a received payload (LEAD byte first), applying each known bloc (value signals are
    // emitted) and calling onBloc(class, id) after each. Unknown blocs are reported once per
    // (class, id) for the life of the process. Returns the number of blocs applied.
    int walkPayload(QByteArrayView payload, const std::function<void(uchar, uchar)> &onBloc = {});

    QString getAllDeviceInfoAsJson() const;

Q_SIGNALS:
    void itemValueChanged(uchar blocClass, uchar blocId, QString name, QVariant newValue);
    void dataChanged(uchar blocClass, uchar blocId, QString name, QVariant newValue);
    void dataChanged(uchar blocClass, uchar blocId, QString itemName, QString subName, QVariant newValue);

private:
    void emitChanges(uchar blocClass, uchar blocId, const QList<ValueChange> &changes);

    ProtocolDescription m_description;
};
