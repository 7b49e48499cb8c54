#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

// Shows a device's key (its USN) for reading and copying.
class DeviceInformationDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DeviceInformationDialog(const QString &usn, QWidget *parent = nullptr);

    QString usn() const { return m_usn; }
    // Another host sent this device's key while the device's own address spoke: its address
    // and how many of its sightings were ignored. Shown only when there were any.
    void setOtherHost(const QString &address, quint64 sightings);

public Q_SLOTS:
    // Puts the key on the system clipboard.
    void copyKey();

private:
    QString m_usn;
    QLabel *m_otherHost = nullptr;
};
