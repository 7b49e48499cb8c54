#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>

class QWidget;
class WidgetFactory;

// Builds one editor per configuration key from a widget-descriptor file, fills it by the
// descriptor's rules and keeps the editors of one key in step.
class ConfigParser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString widgetDescriptorFile READ widgetDescriptorFile WRITE setWidgetDescriptorFile NOTIFY
                   widgetDescriptorFileChanged)
public:
    explicit ConfigParser(QObject *parent = nullptr);

    QString widgetDescriptorFile() const { return m_widgetDescriptorFile; }
    void setWidgetDescriptorFile(const QString &path);
    QJsonArray descriptor() const { return m_descriptor; }
    WidgetFactory *factory() const { return m_factory; }

    // The descriptor entry for key (empty when none matches).
    QJsonObject entryFor(const QString &key) const;
    QString labelFor(const QString &key) const;
    // The editor styled by the descriptor entry for key; without an entry, fallbackType (when
    // given) is created instead. Null, with a warning, when nothing can be created.
    QWidget *createWidget(const QString &key, QWidget *parent = nullptr, const QString &fallbackType = QString());
    QList<QWidget *> editors(const QString &key) const;

    void applyValue(const QString &key, const QVariantHash &current = QVariantHash());
    void reevaluateRules(const QString &changedKey, const QVariantHash &currentValues);

Q_SIGNALS:
    void dataChanged(QWidget *sender, QVariant value);
    void widgetDescriptorFileChanged();

public Q_SLOTS:
    void mirrorValue(QWidget *editor, const QVariant &value);

private:
    void load();
    void registerEditor(const QString &key, QWidget *editor);

    QString m_widgetDescriptorFile;
    QJsonArray m_descriptor;
    WidgetFactory *m_factory = nullptr;
    QHash<QString, QList<QPointer<QWidget>>> m_editors;
    bool m_mirroring = false;
};
