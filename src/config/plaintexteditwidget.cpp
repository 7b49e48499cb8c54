/*
 * A plain-text editor for configuration values. value returns the text as typed. setValue turns a
 * JSON value into text through textFor and writes it only when it differs, so an object read back
 * is its indented JSON text.
 */
#include "plaintexteditwidget.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

PlainTextEditWidget::PlainTextEditWidget(QWidget *parent)
    : QPlainTextEdit(parent)
{
}

QVariant PlainTextEditWidget::value() const
{
    return toPlainText();
}

QString PlainTextEditWidget::textFor(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented));
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // Up to 15 significant digits: 0.1 shows "0.1" and 1e20 shows "1e+20".
        return QString::number(value.toDouble(), 'g', 15);
    default:
        // Null and undefined values show an empty text.
        return QString();
    }
}

void PlainTextEditWidget::setValue(const QJsonValue &value)
{
    const QString text = textFor(value);
    // textChanged fires even for the same text: keep mirrored editors from echoing forever.
    if (text != toPlainText())
        setPlainText(text);
}
