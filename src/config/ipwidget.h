#pragma once

#include <QList>
#include <QWidget>

class QLineEdit;

// An IPv4 address typed in four fields; "." moves to the next field, an invalid field turns red.
class IPWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly NOTIFY readOnlyChanged)
    Q_PROPERTY(QString ipAddress READ ipAddress WRITE setIpAddress NOTIFY ipAddressChanged USER true)
public:
    explicit IPWidget(QWidget *parent = nullptr);

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);
    QString ipAddress() const { return m_ipAddress; }
    // Fills the fields from dotted text; text that is not an IPv4 address is ignored.
    void setIpAddress(const QString &address);
    QLineEdit *field(int i) const { return m_fields.value(i); }

Q_SIGNALS:
    void ipAddressChanged();
    void readOnlyChanged();
    // Every time the user edits a field.
    void ipChanged();

public Q_SLOTS:
    void validateAndStyle();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QLineEdit *> m_fields;
    QString m_ipAddress;
    bool m_readOnly = false;
};
