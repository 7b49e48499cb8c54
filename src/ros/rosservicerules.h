#pragma once

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// Pure rules of the service catalogue: name globs, the service filter file, default request
// objects built from rosapi type descriptions, and the "only what differs" request.
namespace RosServiceRules {

// "*" or "all" (any case) match everything. Otherwise "**" crosses "/", "*" and "?" do not;
// "\" counts as "/"; anchored and case-sensitive.
bool globMatches(const QString &name, const QString &pattern);

constexpr qsizetype MaxFilterFileSize = 4 * 1024 * 1024;

struct Filter
{
    QStringList include;
    QStringList exclude;
};
// {"include": [...], "exclude": [...]}; any other member holding exactly ["all"] or ["*"]
// excludes its key. False with the parser's error text when it is not a JSON object.
bool parseFilter(QByteArrayView json, Filter *filter, QString *error);
// Empty entries and duplicates removed, order kept.
QStringList cleanPatterns(const QStringList &patterns);

// Default object of the first typedef's type: fixed arrays (length N >= 1) get N defaults,
// unbounded and non-array fields a single default, nested types their own object. A type that
// contains itself ends in an empty object, and building stops after MaxDefaultValues values.
constexpr int MaxDefaultValues = 100000;
QJsonObject makeDefaultObject(const QJsonArray &typedefs);

// A variant map or anything convertible to a JSON object; another valid, non-null value
// becomes {"data": value}; else empty.
QJsonObject argsToObject(const QVariant &args);

// For each key of overlay: two objects merge recursively, otherwise the overlay's value wins.
QJsonObject deepMerge(const QJsonObject &base, const QJsonObject &overlay);
// What of merged differs from defaults (nested objects compared recursively, kept only when
// their difference is not empty).
QJsonObject difference(const QJsonObject &merged, const QJsonObject &defaults);
// Recursively drops "_key" where "key" also exists.
QJsonObject removeShadowedUnderscoreKeys(const QJsonObject &object);

// {"ok", "values", "error" (only when not empty)}.
QVariantMap reply(bool ok, const QJsonObject &values, const QString &error = QString());

} // namespace RosServiceRules
