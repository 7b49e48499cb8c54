/*
 * An IP editor used as a configuration widget: its value is the editor's address, and it accepts
 * only strings that parse as IPv4.
 */
#include "configipwidget.h"

#include <QHostAddress>

ConfigIPWidget::ConfigIPWidget(QWidget *parent)
    : IPWidget(parent)
{
}

QVariant ConfigIPWidget::value() const
{
    return ipAddress();
}

void ConfigIPWidget::setValue(const QJsonValue &value)
{
    if (!value.isString())
        return;
    // Surrounding spaces are trimmed before parsing, and the address is shown in QHostAddress's
    // normalized form.
    const QHostAddress address(value.toString().trimmed());
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        setIpAddress(address.toString());
}
