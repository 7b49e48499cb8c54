#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <functional>

class QWidget;

// Creates configuration editors by type name and reports their edits as dataChanged.
class WidgetFactory : public QObject
{
    Q_OBJECT
public:
    using Creator = std::function<QWidget *(QWidget *parent)>;

    explicit WidgetFactory(QObject *parent = nullptr);

    void registerCreator(const QString &type, Creator creator);
    QStringList types() const { return m_order; }
    // Null for a type without a creator.
    QWidget *create(const QString &type, QWidget *parent = nullptr);

Q_SIGNALS:
    void dataChanged(QWidget *sender, QVariant value);

private:
    void forward(QWidget *editor);

    QHash<QString, Creator> m_creators;
    QStringList m_order;
};
