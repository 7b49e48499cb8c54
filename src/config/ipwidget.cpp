/*
 * Four three-character fields edit a dotted IPv4 address. Every typed change restyles all fields
 * and emits ipChanged. ipAddress, with ipAddressChanged, updates only when all four fields hold
 * numbers in 0..255, so a half-typed address keeps the last complete one. The event filter makes
 * "." jump to the next field and Backspace in an empty field jump back.
 */
#include "ipwidget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>

IPWidget::IPWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 4; ++i) {
        auto *f = new QLineEdit(this);
        f->setFixedWidth(40);
        f->setMaxLength(3);
        f->setAlignment(Qt::AlignCenter);
        // The filter lets eventFilter see each field's key presses before the field does.
        f->installEventFilter(this);
        // textEdited fires only for user edits, so setIpAddress never emits ipChanged.
        connect(f, &QLineEdit::textEdited, this, [this] {
            validateAndStyle();
            Q_EMIT ipChanged();
        });
        h->addWidget(f);
        m_fields << f;
    }
}

void IPWidget::setReadOnly(bool readOnly)
{
    if (readOnly == m_readOnly)
        return;
    m_readOnly = readOnly;
    for (QLineEdit *f : std::as_const(m_fields))
        f->setReadOnly(readOnly);
    Q_EMIT readOnlyChanged();
}

void IPWidget::setIpAddress(const QString &address)
{
    const QStringList parts = address.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return;
    for (const QString &p : parts) {
        bool ok = false;
        const int n = p.toInt(&ok);
        if (!ok || n < 0 || n > 255 || p.size() > 3)
            return;
    }
    for (int i = 0; i < 4; ++i)
        m_fields[i]->setText(QString::number(parts[i].toInt()));
    validateAndStyle();
}

void IPWidget::validateAndStyle()
{
    QStringList numbers;
    for (QLineEdit *f : std::as_const(m_fields)) {
        bool ok = false;
        const int n = f->text().toInt(&ok);
        const bool valid = !f->text().isEmpty() && ok && n >= 0 && n <= 255;
        // Each invalid or empty field gets a red border, and a valid one has its style cleared.
        f->setStyleSheet(valid ? QString() : QStringLiteral("border: 1px solid red;"));
        if (valid)
            numbers << QString::number(n);
    }
    // Incomplete input leaves m_ipAddress at its last complete value.
    if (numbers.size() != 4)
        return;
    const QString address = numbers.join(QLatin1Char('.'));
    if (address != m_ipAddress) {
        m_ipAddress = address;
        Q_EMIT ipAddressChanged();
    }
}

bool IPWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int index = int(m_fields.indexOf(static_cast<QLineEdit *>(watched)));
        if (index >= 0) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Period) {
                if (index + 1 < m_fields.size()) {
                    m_fields[index + 1]->setFocus();
                    m_fields[index + 1]->selectAll();
                }
                // The period is consumed even in the last field, so it is never typed into a
                // field.
                return true;
            }
            if (key->key() == Qt::Key_Backspace && index > 0 && m_fields[index]->text().isEmpty()
                && m_fields[index]->cursorPosition() == 0) {
                m_fields[index - 1]->setFocus();
                // end(false) puts the cursor at the end of the previous field without selecting,
                // so the next Backspace deletes its last digit.
                m_fields[index - 1]->end(false);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
