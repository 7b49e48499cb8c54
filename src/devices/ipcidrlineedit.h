#pragma once

#include <QLineEdit>

// Address editor of the network join: a fixed head (the device's first three octets), the
// host number the operator types, and a fixed tail ("/" and the prefix length). Only the host
// number can be edited; what the operator types is never rewritten, an invalid host number is
// shown as such.
class IpCidrLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit IpCidrLineEdit(QWidget *parent = nullptr);

    void setDeviceAddress(const QString &deviceAddress);
    void setPrefixLength(int prefix);
    // Shows a proposed host number (the dialog's free address).
    void setHostNumber(int host);

    QString head() const { return m_head; }
    QString tail() const { return m_tail; }
    int hostNumber() const { return m_host; }
    int prefixLength() const { return m_prefix; }
    bool hasHostNumber() const { return m_hasHost; }
    // The host part as the operator typed it; marked invalid when it gives no host number.
    QString typedHost() const { return m_typed; }
    // head + host number: the address to add (meaningless without a host number).
    QString address() const;

Q_SIGNALS:
    // The host number or the prefix changed.
    void valueChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void onTextEdited(const QString &text);
    void onCursorMoved(int oldPos, int newPos);
    void rewrite();
    void showValidity();

    QString m_head = QStringLiteral("0.0.0.");
    QString m_tail = QStringLiteral("/24");
    int m_host = 89;
    int m_prefix = 24;
    bool m_hasHost = true;
    QString m_typed = QStringLiteral("89");
    bool m_rewriting = false;
};
