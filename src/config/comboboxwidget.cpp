/*
 * A combo box used as a configuration widget. Its value is the current item's data, or its text
 * when that data is unset. setValue() either selects an item from a scalar or rebuilds the items
 * from a choice object.
 */
#include "comboboxwidget.h"

#include <QJsonArray>
#include <QJsonObject>

ComboBoxWidget::ComboBoxWidget(QWidget *parent)
    : QComboBox(parent)
{
}

QVariant ComboBoxWidget::value() const
{
    const QVariant data = currentData();
    // Items added without data give an invalid QVariant, so their text is reported instead.
    return data.isValid() ? data : QVariant(currentText());
}

void ComboBoxWidget::setValue(const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject choice = value.toObject();
        const QJsonArray labels = choice.value(QLatin1String("label")).toArray();
        const QJsonArray data = choice.value(QLatin1String("data")).toArray();
        // Signals are blocked while the list is rebuilt, so clearing and refilling report no
        // change.
        QSignalBlocker block(this);
        clear();
        // Labels or data without a partner at the same index are dropped.
        const int n = int(qMin(labels.size(), data.size()));
        for (int i = 0; i < n; ++i)
            addItem(labels.at(i).toVariant().toString(), data.at(i).toVariant());
        // Reset to -1 while still blocked, so the unblocked selection below always emits a change,
        // even for index 0.
        setCurrentIndex(-1);
        block.unblock();
        const QVariant wanted = choice.value(QLatin1String("value")).toVariant();
        const int index = findData(wanted);
        // If the wanted value matches no item, the first item is selected; an empty list ends with
        // no selection.
        setCurrentIndex(index >= 0 ? index : (count() > 0 ? 0 : -1));
        return;
    }
    // Arrays, null and undefined leave the current selection untouched.
    if (value.isArray() || value.isNull() || value.isUndefined())
        return;
    const QVariant wanted = value.toVariant();
    for (int i = 0; i < count(); ++i) {
        const QVariant d = itemData(i);
        if (d.isValid() && d == wanted) {
            setCurrentIndex(i);
            return;
        }
    }
    if (value.isString()) {
        // MatchFixedString compares without case, so "Auto" selects an item labelled "auto".
        const int index = findText(value.toString(), Qt::MatchFixedString);
        if (index >= 0)
            setCurrentIndex(index);
    }
}
