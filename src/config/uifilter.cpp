/*
 * Builds a parameter visibility filter from a JSON object of node patterns, and checks a node and
 * parameter pair against its entries in order with the shared pattern matcher.
 */
#include "uifilter.h"

#include "configlogging.h"
#include "rosfilterrules.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Files larger than this count as invalid rather than being partly read.
constexpr qint64 MaxUiFilterBytes = 4 * 1024 * 1024;
}

bool UiFilter::parse(QByteArrayView json, UiFilter *filter)
{
    // Clearing first means a failed parse leaves the filter empty, which accepts everything.
    filter->m_entries.clear();
    const QJsonDocument doc = QJsonDocument::fromJson(json.toByteArray());
    if (!doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        Entry entry;
        entry.nodePattern = it.key();
        // A value that is not an array reads as empty, so its entry matches the node but accepts
        // no parameter; non-string elements are skipped.
        for (const QJsonValue &v : it.value().toArray()) {
            if (!v.isString())
                continue;
            if (v.toString() == QLatin1String("all"))
                entry.all = true;
            else
                entry.paramPatterns << v.toString();
        }
        filter->m_entries << entry;
    }
    return true;
}

UiFilter UiFilter::load(const QString &path)
{
    UiFilter filter;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcParamEditor).noquote() << "UiFilter file" << path << "not found – using accept‑all";
        return filter;
    }
    if (f.size() > MaxUiFilterBytes || !parse(f.read(MaxUiFilterBytes), &filter)) {
        qCWarning(lcParamEditor).noquote() << "UiFilter file" << path << "invalid – accept‑all";
        return UiFilter();
    }
    return filter;
}

bool UiFilter::accepts(const QString &node, const QString &parameter) const
{
    if (m_entries.isEmpty())
        return true;
    // An entry whose node matches but whose patterns reject the parameter does not end the search;
    // a later entry for the same node can still accept it.
    for (const Entry &e : m_entries) {
        if (!RosFilterRules::matches(node, e.nodePattern))
            continue;
        if (e.all)
            return true;
        for (const QString &p : e.paramPatterns) {
            if (RosFilterRules::matches(parameter, p))
                return true;
        }
    }
    return false;
}
