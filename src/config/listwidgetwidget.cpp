/*
 * Implements a list editor whose lines carry a label and, optionally, data under Qt::UserRole.
 * setValue fills it from a JSON array, and value or stringListVariant reads back each line's data,
 * or its label when it has none. The buttons and public slots add or remove lines and announce
 * both dataChanged and rowCountChanged. setValue announces only rowCountChanged.
 */
#include "listwidgetwidget.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

ListWidgetWidget::ListWidgetWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    m_list = new QListWidget(this);
    // ExtendedSelection lets several lines go in one removal.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    v->addWidget(m_list);
    auto *buttons = new QHBoxLayout;
    m_add = new QPushButton(tr("Ajouter une ligne"), this);
    m_remove = new QPushButton(tr("Supprimer la sélection"), this);
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addStretch();
    v->addLayout(buttons);
    connect(m_add, &QPushButton::clicked, this, &ListWidgetWidget::onAddRequested);
    connect(m_remove, &QPushButton::clicked, this, &ListWidgetWidget::removeSelectedLines);
}

QVariant ListWidgetWidget::value() const
{
    return stringListVariant();
}

QVariant ListWidgetWidget::stringListVariant() const
{
    QVariantList out;
    for (int i = 0; i < m_list->count(); ++i) {
        const QListWidgetItem *item = m_list->item(i);
        const QVariant data = item->data(Qt::UserRole);
        // Example: setValue([{"label":"A","data":3},"b"]) reads back [3,"b"], because "A" carries
        // data and "b" has only its label.
        out << (data.isValid() ? data : QVariant(item->text()));
    }
    return out;
}

void ListWidgetWidget::setValue(const QJsonValue &value)
{
    // A non-array value leaves the list untouched and emits nothing.
    if (!value.isArray())
        return;
    const int before = m_list->count();
    m_list->clear();
    for (const QJsonValue &e : value.toArray()) {
        if (e.isObject()) {
            const QJsonObject o = e.toObject();
            // A missing "label" gives an empty line text; a missing "data" gives an invalid
            // variant, so the label is read back.
            appendLine(o.value(QLatin1String("label")).toVariant().toString(), o.value(QLatin1String("data")).toVariant());
        } else if (e.isString()) {
            appendLine(e.toString(), QVariant());
        } else {
            // Numbers, booleans and null are shown as text but kept as data, so reading back keeps
            // their type; 2.5 shows "2.5" and reads back 2.5.
            appendLine(e.toVariant().toString(), e.toVariant());
        }
    }
    // Setting a value is not an edit: only the row count is announced.
    if (m_list->count() != before)
        Q_EMIT rowCountChanged(m_list->count());
}

void ListWidgetWidget::onAddRequested()
{
    bool ok = false;
    // A cancelled dialog or an empty label adds nothing.
    const QString label = QInputDialog::getText(this, tr("Nouvelle entrée"), tr("Libellé :"), QLineEdit::Normal,
                                                QString(), &ok);
    if (ok && !label.isEmpty())
        addLine(label);
}

void ListWidgetWidget::addLine(const QString &label, const QVariant &data)
{
    appendLine(label, data);
    // dataChanged carries the whole list, not just the new line.
    Q_EMIT dataChanged(stringListVariant());
    Q_EMIT rowCountChanged(m_list->count());
}

void ListWidgetWidget::removeSelectedLines()
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    // Deleting a QListWidgetItem takes it out of its list, so the count below is already reduced.
    qDeleteAll(selected);
    Q_EMIT dataChanged(stringListVariant());
    Q_EMIT rowCountChanged(m_list->count());
}

void ListWidgetWidget::appendLine(const QString &label, const QVariant &data)
{
    // Passing m_list as parent appends the item at the end.
    auto *item = new QListWidgetItem(label, m_list);
    if (data.isValid())
        item->setData(Qt::UserRole, data);
}
