/*
 * Keeps visited folders in a list with a cursor; back and forward move the cursor, never past
 * either end.
 */
#include "navigationhistory.h"

void NavigationHistory::record(const QString &path)
{
    m_paths = m_paths.mid(0, m_index + 1);
    m_paths.append(path);
    m_index = m_paths.size() - 1;
}

QString NavigationHistory::back()
{
    if (canGoBack())
        --m_index;
    return current();
}

QString NavigationHistory::forward()
{
    if (canGoForward())
        ++m_index;
    return current();
}
