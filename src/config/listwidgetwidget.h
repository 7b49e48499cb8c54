/*
 * Declares the list editor. dataChanged reports the whole list after a user change, and
 * rowCountChanged reports any change in the line count. The public slots let other code add or
 * remove lines just as the buttons do.
 */
#pragma once

#include "iconfigwidget.h"

#include <QWidget>

class QListWidget;
class QPushButton;

// A list of lines (text, optionally carrying data) with add and remove buttons.
class ListWidgetWidget : public QWidget, public IConfigWidget
{
    Q_OBJECT
public:
    explicit ListWidgetWidget(QWidget *parent = nullptr);
    QVariant value() const override;
    void setValue(const QJsonValue &value) override;
    QVariant stringListVariant() const;
    QListWidget *listWidget() const { return m_list; }

Q_SIGNALS:
    void dataChanged(QVariant newStringList);
    void rowCountChanged(int newCount);

public Q_SLOTS:
    void onAddRequested();
    void addLine(const QString &label, const QVariant &data = QVariant());
    void removeSelectedLines();

private:
    void appendLine(const QString &label, const QVariant &data);

    QListWidget *m_list = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
};
