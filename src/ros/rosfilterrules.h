#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

// Node and parameter filter: a JSON object mapping node patterns to lists of parameter
// patterns. A node mapped to a single match-all pattern is hidden entirely.
namespace RosFilterRules {

using Table = QHash<QString, QStringList>;

// Largest filter file read; anything longer is treated as malformed.
constexpr qsizetype MaxFileSize = 4 * 1024 * 1024;

// "*" or "all" match everything; otherwise one leading and/or trailing "*" make the pattern
// a suffix, prefix or substring test; without stars the name must equal the pattern.
bool matches(const QString &name, const QString &pattern);

// Every member whose value is an array becomes one entry (non-string elements become empty
// strings); other members are skipped. Not a JSON object: an empty table.
Table parse(QByteArrayView json);
// Reads and parses the file; a missing, unreadable, oversized or malformed file gives an empty table.
Table load(const QString &path);

bool isNodeFiltered(const Table &table, const QString &node);
bool isParamFiltered(const Table &table, const QString &node, const QString &parameter);

} // namespace RosFilterRules
