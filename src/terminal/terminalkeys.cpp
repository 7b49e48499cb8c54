/*
 * Turns a key press into shell input: editing and cursor keys give fixed terminal sequences
 * whatever the modifiers, Ctrl with a letter gives its control character, and other keys give
 * their own text.
 */
#include "terminalkeys.h"

namespace TerminalKeys {

QString inputForKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    switch (key) {
    case Qt::Key_Tab:
        return QStringLiteral("\t");
    case Qt::Key_Backspace:
        return QStringLiteral("\x7f");
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("\r");
    case Qt::Key_Delete:
        return QStringLiteral("\x1b[3~");
    case Qt::Key_Home:
        return QStringLiteral("\x1b[H");
    case Qt::Key_End:
        return QStringLiteral("\x1b[F");
    case Qt::Key_Left:
        return QStringLiteral("\x1b[D");
    case Qt::Key_Up:
        return QStringLiteral("\x1b[A");
    case Qt::Key_Right:
        return QStringLiteral("\x1b[C");
    case Qt::Key_Down:
        return QStringLiteral("\x1b[B");
    case Qt::Key_PageUp:
        return QStringLiteral("\x1b[5~");
    case Qt::Key_PageDown:
        return QStringLiteral("\x1b[6~");
    default:
        break;
    }
    // Ctrl+A gives code 1 and Ctrl+C gives 3 (key - Key_A + 1); Ctrl with a non-letter sends
    // nothing rather than its text.
    if (modifiers & Qt::ControlModifier) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return QString(QChar(char16_t(key - Qt::Key_A + 1)));
        return QString();
    }
    return text;
}

} // namespace TerminalKeys
