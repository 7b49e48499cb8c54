#pragma once

#include "protocolmodel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// The loaded description: classes and blocs from one or more description files, plus the
// current value of every item. Plain class without event loop; AppOrlimProtocol wraps it.
class ProtocolDescription
{
public:
    // Loads a file (Qt resource paths work). Failures are logged as warnings and leave
    // earlier content in place.
    bool loadFile(const QString &path);
    bool loadJson(const QByteArray &json);

    bool hasBloc(quint8 blocClass, quint8 id) const;
    ProtoBloc *bloc(quint8 blocClass, quint8 id);
    const ProtoBloc *bloc(quint8 blocClass, quint8 id) const;
    // Device, bloc and set names are trimmed and compared in lower case. "reqcmd" always means
    // the class's request bloc (created when missing); an empty set searches Commands, then Status.
    ProtoBloc *findBloc(const QString &deviceName, const QString &blocName, const QString &set = QString());
    // Same lookup without creating a request bloc.
    const ProtoBloc *findBloc(const QString &deviceName, const QString &blocName, const QString &set = QString()) const;

    QList<quint8> classCodes() const;
    QList<const ProtoBloc *> blocs() const; // ordered by (class, id)
    bool hasClass(const QString &deviceName) const;
    QString deviceName(quint8 blocClass) const;
    QString categoryName(quint8 blocClass, quint8 id) const;
    QStringList propertyNames(quint8 blocClass, quint8 id) const;
    static QStringList propertyNames(const ProtoBloc &bloc);
    QVariantList propertyValues(quint8 blocClass, quint8 id) const;

    // Decodes bloc content (the bytes after class and id). Never reads outside content.
    QVariantMap decodeContent(quint8 blocClass, quint8 id, QByteArrayView content) const;
    static QVariantMap decodeContent(const ProtoBloc &bloc, QByteArrayView content);
    // Sets every decoded value; true when anything changed. Changes are appended to changes.
    bool applyDecoded(quint8 blocClass, quint8 id, const QVariantMap &values, QList<ValueChange> *changes = nullptr);

    // name is an item name or "item.sub" (a single bit or range of a bit field); case-insensitive.
    // Returns true when the value changed.
    bool setItemValue(quint8 blocClass, quint8 id, const QString &name, const QVariant &value,
                      QList<ValueChange> *changes = nullptr);
    QVariant itemValue(quint8 blocClass, quint8 id, const QString &name) const;
    // Why value cannot be written to the item name of the bloc (see BlocCodec::checkValue), or
    // an empty text when it can.
    QString checkItemValue(quint8 blocClass, quint8 id, const QString &name, const QVariant &value) const;

    // [L][class][id][content]; empty for an unknown bloc.
    QByteArray encodeBloc(quint8 blocClass, quint8 id, const QVariantMap &values = QVariantMap()) const;
    static QByteArray encodeBloc(const ProtoBloc &bloc, const QVariantMap &values = QVariantMap());

    QJsonObject toJson() const;
    QString toJsonText() const; // indented

private:
    void parseSet(quint8 classCode, const QJsonValue &set, const QString &setName);
    void addBloc(ProtoBloc bloc);
    int classCodeOf(const QString &deviceName) const; // -1 when unknown

    QMap<quint16, ProtoBloc> m_blocs;                  // key: class << 8 | id
    QHash<QString, quint8> m_classCodes;               // lower-case name -> code
    QMap<quint8, QString> m_classNames;                // code -> name
    QHash<QString, quint16> m_blocsByName;             // "class\nset\nlower name" -> key
};
