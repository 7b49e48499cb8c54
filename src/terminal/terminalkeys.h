#pragma once

#include <QString>
#include <Qt>

namespace TerminalKeys {
// What a key press sends to the shell; empty when it sends nothing. Text outside ASCII is
// sent as the characters themselves (the channel carries text, not bytes).
QString inputForKey(int key, Qt::KeyboardModifiers modifiers, const QString &text);
}
