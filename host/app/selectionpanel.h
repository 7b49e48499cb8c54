#pragma once

#include <icominterface.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

// Shows the interfaces the plug-in reports as selected: their status and product, every
// value they deliver, their published functions and the aggregated services object, and
// lets the operator write a value by names.
class SelectionPanel : public QWidget
{
    Q_OBJECT
public:
    explicit SelectionPanel(QWidget *parent = nullptr);

    void setSelection(const QList<IComInterface *> &interfaces, const QJsonArray &infos);
    void setServices(const QJsonObject &services);

    int valueRowCount() const;
    // Whether a value row is shown greyed (its device no longer linked).
    bool valueRowGreyed(int row) const;

    // Text typed in the value field, turned into the most specific variant it reads as.
    static QVariant parseValue(const QString &text);

Q_SIGNALS:
    void valuesReceived();

private Q_SLOTS:
    void refreshInterfaces();
    // A write the interface refused (the link's valueRefused), shown under the form.
    void onValueRefused(const QString &device, const QString &category, const QString &property,
                        const QString &reason);

private:
    void onData(IComInterface *iface, const QString &device, const QString &category,
                const QStringList &names, const QVariantList &values);
    void refreshFunctions();
    void onSetClicked();
    QString labelFor(int index) const;
    bool isLinked(int index) const;
    void greyUnlinkedValues();

    QList<QPointer<IComInterface>> m_interfaces;
    QJsonArray m_infos;
    QList<QMetaObject::Connection> m_connections;
    QHash<QString, int> m_valueRows;

    QTableWidget *m_ifaceTable = nullptr;
    QTableWidget *m_valueTable = nullptr;
    QPlainTextEdit *m_functions = nullptr;
    QPlainTextEdit *m_services = nullptr;
    QComboBox *m_target = nullptr;
    QLineEdit *m_device = nullptr;
    QLineEdit *m_category = nullptr;
    QLineEdit *m_property = nullptr;
    QLineEdit *m_value = nullptr;
    QLabel *m_writeResult = nullptr;
    QLabel *m_empty = nullptr;
};
