/*
 * Wraps a protocol description loaded by parseProtocolFile and answers bloc questions by class and
 * id, or by device, bloc and set names. Writes (applyDecodedBloc, setItemValue, walkPayload) have
 * the description record each value it changes as a ValueChange, then pass that list to
 * emitChanges. Listeners therefore hear about a change only after the stored value has already
 * been updated.
 */
#include "apporlimprotocol.h"

#include "linklogging.h"
#include "payloadwalk.h"

AppOrlimProtocol::AppOrlimProtocol(QObject *parent)
    : QObject(parent)
{
}

bool AppOrlimProtocol::parseProtocolFile(const QString &path)
{
    return m_description.loadFile(path);
}

bool AppOrlimProtocol::hasBloc(uchar blocClass, uchar blocId) const
{
    return m_description.hasBloc(blocClass, blocId);
}

const ProtoBloc *AppOrlimProtocol::findBloc(uchar blocClass, uchar blocId) const
{
    return m_description.bloc(blocClass, blocId);
}

const ProtoBloc *AppOrlimProtocol::findBloc(const QString &deviceName, const QString &blocName, const QString &set)
{
    return m_description.findBloc(deviceName, blocName, set);
}

QString AppOrlimProtocol::deviceName(uchar blocClass) const
{
    return m_description.deviceName(blocClass);
}

QString AppOrlimProtocol::categoryName(uchar blocClass, uchar blocId) const
{
    return m_description.categoryName(blocClass, blocId);
}

QStringList AppOrlimProtocol::propertyNames(uchar blocClass, uchar blocId) const
{
    return m_description.propertyNames(blocClass, blocId);
}

QVariantList AppOrlimProtocol::propertyValues(uchar blocClass, uchar blocId) const
{
    return m_description.propertyValues(blocClass, blocId);
}

QVariantMap AppOrlimProtocol::decodeBloc(uchar blocClass, uchar blocId, QByteArrayView content) const
{
    return m_description.decodeContent(blocClass, blocId, content);
}

bool AppOrlimProtocol::applyDecodedBloc(uchar blocClass, uchar blocId, const QVariantMap &values)
{
    QList<ValueChange> changes;
    // emitChanges runs whatever changed says; an empty change list emits nothing.
    const bool changed = m_description.applyDecoded(blocClass, blocId, values, &changes);
    emitChanges(blocClass, blocId, changes);
    return changed;
}

bool AppOrlimProtocol::setItemValue(uchar blocClass, uchar blocId, const QString &name, const QVariant &value)
{
    QList<ValueChange> changes;
    const bool changed = m_description.setItemValue(blocClass, blocId, name, value, &changes);
    emitChanges(blocClass, blocId, changes);
    return changed;
}

// Resolves the bloc by names, then goes through the class and id overload, so its signals are the
// same as those of a direct call.
bool AppOrlimProtocol::setItemValue(const QString &deviceName, const QString &blocName, const QString &name,
                                    const QVariant &value, const QString &set)
{
    const ProtoBloc *bloc = m_description.findBloc(deviceName, blocName, set);
    // An unknown device, bloc or set is logged and returns false without touching any value.
    if (!bloc) {
        qCWarning(lcLinkProtocol).noquote() << "[setItemValue(name)] bloc not found:"
                                            << deviceName + QLatin1Char('/') + blocName
                                            << QStringLiteral("(%1)").arg(set);
        return false;
    }
    return setItemValue(bloc->blocClass, bloc->id, name, value);
}

QVariant AppOrlimProtocol::getItemValue(uchar blocClass, uchar blocId, const QString &name) const
{
    return m_description.itemValue(blocClass, blocId, name);
}

QByteArray AppOrlimProtocol::encodeBloc(uchar blocClass, uchar blocId, const QVariantMap &values) const
{
    return m_description.encodeBloc(blocClass, blocId, values);
}

int AppOrlimProtocol::walkPayload(QByteArrayView payload, const std::function<void(uchar, uchar)> &onBloc)
{
    // For each bloc the walk reports, that bloc's changes are emitted before onBloc runs, so the
    // callback sees signals already sent. A null onBloc is skipped. The count returned is whatever
    // PayloadWalk::walk returns.
    return PayloadWalk::walk(m_description, payload,
                             [this, &onBloc](quint8 blocClass, quint8 id, const QList<ValueChange> &changes) {
                                 emitChanges(blocClass, id, changes);
                                 if (onBloc)
                                     onBloc(blocClass, id);
                             });
}

QString AppOrlimProtocol::getAllDeviceInfoAsJson() const
{
    const QString text = m_description.toJsonText();
    qCDebug(lcLinkProtocol).noquote() << "getAllDeviceInfoAsJson() renvoie:\n" + text;
    return text;
}

void AppOrlimProtocol::emitChanges(uchar blocClass, uchar blocId, const QList<ValueChange> &changes)
{
    for (const ValueChange &c : changes) {
        // A change with no subName concerns a whole item and raises both itemValueChanged and the
        // four-argument dataChanged. A change with a subName raises only the five-argument
        // dataChanged. Signals keep the order of the list.
        if (c.subName.isEmpty()) {
            emit itemValueChanged(blocClass, blocId, c.itemName, c.value);
            emit dataChanged(blocClass, blocId, c.itemName, c.value);
        } else {
            emit dataChanged(blocClass, blocId, c.itemName, c.subName, c.value);
        }
    }
}
