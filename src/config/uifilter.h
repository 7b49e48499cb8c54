#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

// Which parameters a view shows: node patterns, each with parameter patterns or "all".
// An empty filter shows everything; otherwise what no entry accepts is hidden.
class UiFilter
{
public:
    struct Entry
    {
        QString nodePattern;
        QStringList paramPatterns;
        bool all = false;
    };

    // {"<node pattern>": ["all" | "<parameter pattern>", ...], ...}; false when not an object.
    static bool parse(QByteArrayView json, UiFilter *filter);
    // Reads the file; a missing or invalid file gives an empty (accept-all) filter, with a warning.
    static UiFilter load(const QString &path);

    bool isEmpty() const { return m_entries.isEmpty(); }
    QList<Entry> entries() const { return m_entries; }
    bool accepts(const QString &node, const QString &parameter) const;

private:
    QList<Entry> m_entries;
};
