#pragma once

#include <QString>
#include <QStringList>

// Browser-like history of visited folders.
class NavigationHistory
{
public:
    // A new visit drops the entries ahead of the current one.
    void record(const QString &path);
    bool canGoBack() const { return m_index > 0; }
    bool canGoForward() const { return m_index + 1 < m_paths.size(); }
    QString back();
    QString forward();
    QString current() const { return m_index >= 0 ? m_paths.at(m_index) : QString(); }
    const QStringList &paths() const { return m_paths; }

private:
    QStringList m_paths;
    qsizetype m_index = -1;
};
