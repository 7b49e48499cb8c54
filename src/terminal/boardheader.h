#pragma once

#include <QLabel>
#include <QString>

// The line at the top of a board panel naming the board it acts on: "<device name> — <address>"
// (the address alone when the device has no name), "No device selected" without a board.
class BoardHeader : public QLabel
{
    Q_OBJECT
public:
    explicit BoardHeader(QWidget *parent = nullptr);

    void setBoard(const QString &name, const QString &address);
    QString boardName() const { return m_name; }
    QString boardAddress() const { return m_address; }

    static QString textFor(const QString &name, const QString &address);

private:
    QString m_name;
    QString m_address;
};
