#pragma once

#include <QJsonValue>
#include <QString>
#include <QVariant>

// What every descriptor-driven editor offers besides its Qt widget: its value, a tolerant
// setter, and the configuration key it edits.
class IConfigWidget
{
public:
    virtual ~IConfigWidget() = default;
    virtual QVariant value() const = 0;
    virtual void setValue(const QJsonValue &value) = 0;

    QString configKey() const { return m_configKey; }
    void setConfigKey(const QString &key) { m_configKey = key; }

private:
    QString m_configKey;
};
