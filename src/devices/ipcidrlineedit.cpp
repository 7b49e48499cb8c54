/*
 * Keeps the line edit's text as head + typed host + tail. The head and tail are set from code, and
 * the operator edits only the middle. Setters rebuild the text through rewrite, which raises
 * m_rewriting so the text and cursor handlers ignore the programmatic setText. Operator edits are
 * parsed by NetworkJoinRules::parseHostEdit and only their validity is shown. Cursor clamping and
 * the key filter keep the caret inside the host part.
 */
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
    // When the typed host was invalid, a new head brings back the last host number as text. A
    // valid typed host is kept as it is under the new head.
    if (!m_hasHost) { // a fresh head: the proposal again
        m_typed = QString::number(m_host);
        m_hasHost = true;
    }
    rewrite();
    emit valueChanged();
}

void IpCidrLineEdit::setPrefixLength(int prefix)
{
    const QString oldTail = m_tail;
    m_prefix = prefix;
    // For a prefix of 16 the tail becomes "/16"; m_prefix is stored even when the text is not
    // rebuilt.
    m_tail = QStringLiteral("/%1").arg(prefix);
    // Only the tail changes; a text whose fixed parts were damaged is left as it is.
    if (text().startsWith(m_head) && text().endsWith(oldTail))
        rewrite();
    emit valueChanged();
}

void IpCidrLineEdit::setHostNumber(int host)
{
    m_host = host;
    m_typed = QString::number(host);
    // Outside 1 to 254 (0 or 255, say) the number is still shown as given, only marked invalid.
    m_hasHost = host >= 1 && host <= 254;
    rewrite();
    emit valueChanged();
}

QString IpCidrLineEdit::address() const
{
    // This uses m_host whatever m_hasHost says, so callers check hasHostNumber first.
    return m_head + QString::number(m_host);
}

void IpCidrLineEdit::onTextEdited(const QString &text)
{
    if (m_rewriting)
        return;
    // The text stays as typed: only its validity is shown.
    const NetworkJoinRules::HostEdit edit = NetworkJoinRules::parseHostEdit(text, m_head, m_tail, m_host);
    m_hasHost = edit.hasHost;
    m_host = edit.host;
    m_typed = edit.typed;
    showValidity();
    emit valueChanged();
}

void IpCidrLineEdit::rewrite()
{
    m_rewriting = true;
    setText(m_head + m_typed + m_tail);
    // The caret goes to the end of the host part: head "10.0.0." (7 characters) and typed "89" put
    // it at 9.
    setCursorPosition(int(m_head.size() + m_typed.size()));
    m_rewriting = false;
    showValidity();
}

void IpCidrLineEdit::showValidity()
{
    const bool invalid = !m_hasHost;
    // This returns early when the property and the presence of a style sheet already match, so the
    // same state is not applied again on every keystroke. The valid state clears the whole style
    // sheet.
    if (property("invalid").toBool() == invalid && !styleSheet().isEmpty() == invalid)
        return;
    setProperty("invalid", invalid);
    setStyleSheet(invalid ? QStringLiteral("QLineEdit { color: #F08080; border: 1px solid #E06C6C; }") : QString());
    setToolTip(invalid ? tr("Invalid address: the last number must be 1 to 254.") : QString());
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
    // With a selection, every key is passed on to QLineEdit unfiltered.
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
