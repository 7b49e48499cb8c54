/*
 * A selectable label naming the chosen board; setBoard keeps the name and address and shows the
 * text built by textFor.
 */
#include "boardheader.h"

BoardHeader::BoardHeader(QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("boardHeader"));
    setStyleSheet(QStringLiteral("QLabel#boardHeader { color: #6EC8D7; font-weight: 600; padding: 2px 4px; }"));
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setText(textFor(QString(), QString()));
}

void BoardHeader::setBoard(const QString &name, const QString &address)
{
    m_name = name;
    m_address = address;
    setText(textFor(name, address));
}

QString BoardHeader::textFor(const QString &name, const QString &address)
{
    // Without an address the name alone shows, or the placeholder when both are empty.
    if (address.isEmpty())
        return name.isEmpty() ? tr("No device selected") : name;
    if (name.isEmpty())
        return address;
    return tr("%1 — %2").arg(name, address);
}
