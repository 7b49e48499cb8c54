#pragma once

#include <QDialog>

class QPlainTextEdit;

// Shows a device's key (its USN) for reading and copying.
class DeviceInformationDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DeviceInformationDialog(const QString &usn, QWidget *parent = nullptr);

    QString usn() const { return m_usn; }

public Q_SLOTS:
    // Puts the key on the system clipboard.
    void copyKey();

private:
    QString m_usn;
};
