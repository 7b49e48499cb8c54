/*
 * Loads a JSON object that maps node-name patterns to lists of parameter-name patterns, and
 * answers whether a node or one of its parameters is filtered. A pattern may carry '*' at its
 * start, at its end or at both; "*" and "all" alone match every name, and any other star is
 * literal.
 */
#include "rosfilterrules.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace RosFilterRules {

bool matches(const QString &name, const QString &pattern)
{
    if (pattern == QLatin1String("*") || pattern == QLatin1String("all"))
        return true;
    const bool leading = pattern.startsWith(QLatin1Char('*'));
    // The length check stops a lone leading star from also counting as a trailing one. Example:
    // "/cam*" matches "/camera" by prefix, "*_node" matches by suffix, and "*cam*" matches by
    // substring.
    const bool trailing = pattern.size() > (leading ? 1 : 0) && pattern.endsWith(QLatin1Char('*'));
    QStringView core(pattern);
    if (leading)
        core = core.mid(1);
    if (trailing)
        core.chop(1);
    if (leading && trailing)
        return name.contains(core);
    if (leading)
        return name.endsWith(core);
    if (trailing)
        return name.startsWith(core);
    // No edge star: exact match, so an empty pattern matches only an empty name.
    return name == pattern;
}

Table parse(QByteArrayView json)
{
    Table table;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toByteArray());
    if (!doc.isObject())
        return table;
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        // Non-array values are skipped; non-string entries become empty patterns.
        if (!it.value().isArray())
            continue;
        QStringList patterns;
        const QJsonArray array = it.value().toArray();
        patterns.reserve(array.size());
        for (const QJsonValue &v : array)
            patterns.append(v.toString());
        table.insert(it.key(), patterns);
    }
    return table;
}

Table load(const QString &path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Reading one byte past the limit detects an oversized file without reading all of it; such a
    // file gives an empty table.
    const QByteArray bytes = file.read(MaxFileSize + 1);
    if (bytes.size() > MaxFileSize)
        return {};
    return parse(bytes);
}

bool isNodeFiltered(const Table &table, const QString &node)
{
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        // The probe name "dummy" stands for any parameter, so an entry whose only pattern is "*"
        // or "all" marks the whole node, as does any single pattern that happens to match "dummy".
        if (it.value().size() == 1 && matches(node, it.key()) && matches(QStringLiteral("dummy"), it.value().first()))
            return true;
    }
    return false;
}

bool isParamFiltered(const Table &table, const QString &node, const QString &parameter)
{
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        // Every node pattern that matches is checked, so several entries can add parameter
        // patterns for one node.
        if (!matches(node, it.key()))
            continue;
        for (const QString &pattern : it.value()) {
            if (matches(parameter, pattern))
                return true;
        }
    }
    return false;
}

} // namespace RosFilterRules
