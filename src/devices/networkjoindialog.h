#pragma once

#include "networkjoinrunner.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

class IpCidrLineEdit;
class QComboBox;

class QPushButton;

// Gives this PC an IPv4 address in a device's subnet on the interface the device was seen on,
// so that a device on another subnet becomes reachable and selectable.
class NetworkJoinDialog : public QDialog
{
    Q_OBJECT
public:
    NetworkJoinDialog(const QString &deviceAddress, const QString &interfaceAlias, int prefixLength,
                      QWidget *parent = nullptr);

    QString deviceAddress() const { return m_deviceAddress; }
    QString interfaceAlias() const { return m_interfaceAlias; }
    int prefixLength() const { return m_prefixLength; }
    IpCidrLineEdit *addressEditor() const { return m_editor; }
    NetworkJoinRunner *runner() const { return m_runner; }
    // The last warning shown, while it is open.
    QMessageBox *lastWarning() const { return m_lastWarning; }

    // This computer's IPv4 addresses and its known neighbours' (the ARP table, where readable).
    static QStringList addressesInUse();

private:
    void updateApply();
    void apply();
    void onFinished(NetworkJoinRunner::Result result, const QString &detail);
    void warn(const QString &text, QWidget *over);

    QString m_deviceAddress;
    QString m_interfaceAlias;
    int m_prefixLength = 24;
    IpCidrLineEdit *m_editor = nullptr;
    QComboBox *m_prefix = nullptr;
    QPushButton *m_apply = nullptr;
    NetworkJoinRunner *m_runner = nullptr;
    QPointer<QMessageBox> m_lastWarning;
};
