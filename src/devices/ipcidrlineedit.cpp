#include "ipcidrlineedit.h"

#include "networkjoinrules.h"

#include <QKeyEvent>

IpCidrLineEdit::IpCidrLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    connect(this, &QLineEdit::textEdited, this, &IpCidrLineEdit::onTextEdited);
    connect(this, &QLineEdit::cursorPositionChanged, this, &IpCidrLineEdit::onCursorMoved);
    rewrite();
}

void IpCidrLineEdit::setDeviceAddress(const QString &deviceAddress)
{
    m_head = NetworkJoinRules::headOf(deviceAddress);
    rewrite();
    emit valueChanged();
}

void IpCidrLineEdit::setPrefixLength(int prefix)
{
    m_prefix = prefix;
    m_tail = QStringLiteral("/%1").arg(prefix);
    rewrite();
    emit valueChanged();
}

QString IpCidrLineEdit::address() const
{
    return m_head + QString::number(m_host);
}

void IpCidrLineEdit::onTextEdited(const QString &text)
{
    if (m_rewriting)
        return;
    const NetworkJoinRules::HostEdit edit = NetworkJoinRules::parseHostEdit(text, m_head, m_tail, m_host);
    m_hasHost = edit.hasHost;
    m_host = edit.host;
    rewrite();
    emit valueChanged();
}

void IpCidrLineEdit::rewrite()
{
    m_rewriting = true;
    const QString host = m_hasHost ? QString::number(m_host) : QString();
    setText(m_head + host + m_tail);
    setCursorPosition(int(m_head.size() + host.size()));
    m_rewriting = false;
}

void IpCidrLineEdit::onCursorMoved(int, int newPos)
{
    if (m_rewriting)
        return;
    const int low = int(m_head.size());
    const int high = qMax(low, int(text().size() - m_tail.size()));
    const int clamped = qBound(low, newPos, high);
    if (clamped != newPos)
        setCursorPosition(clamped);
}

void IpCidrLineEdit::keyPressEvent(QKeyEvent *event)
{
    // Backspace at the start of the host number or Delete at its end would eat into the
    // fixed parts.
    const int pos = cursorPosition();
    if (!hasSelectedText()) {
        if (event->key() == Qt::Key_Backspace && pos <= m_head.size()) {
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Delete && pos >= text().size() - m_tail.size()) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}
