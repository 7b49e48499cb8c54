/*
 * These are functions over a parsed widget-descriptor array. parse checks the bytes, and findEntry
 * picks the first entry whose key pattern matches. resolveValue then walks that entry's
 * valueRules, resolving each dependsOn against the key and asking the caller's lookup for the
 * dependency's current value. dependsOn tells which keys must be resolved again when one changes,
 * and settleChoice reduces a choice object to one of its data values.
 */
#include "descriptorrules.h"

#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>

namespace DescriptorRules {

QJsonArray parse(const QByteArray &bytes, LoadError *error, QString *errorText)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &pe);
    if (pe.error != QJsonParseError::NoError) {
        if (error)
            *error = LoadError::Parse;
        if (errorText)
            *errorText = pe.errorString();
        return QJsonArray();
    }
    // A valid document that is not an array sets NotArray but leaves errorText untouched.
    if (!doc.isArray()) {
        if (error)
            *error = LoadError::NotArray;
        return QJsonArray();
    }
    if (error)
        *error = LoadError::None;
    return doc.array();
}

bool keyMatches(const QString &pattern, const QString &key)
{
    // Descriptor files are small and read often: keep the compiled patterns.
    static QHash<QString, QRegularExpression> cache;
    auto it = cache.constFind(pattern);
    if (it == cache.constEnd()) {
        // Once the cache holds more than 4096 patterns it is emptied wholesale; the only cost is
        // recompiling patterns on their next use.
        if (cache.size() > 4096)
            cache.clear();
        it = cache.insert(pattern, QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)));
    }
    // An invalid pattern is cached as well and never matches any key.
    return it->isValid() && it->match(key).hasMatch();
}

QJsonObject findEntry(const QJsonArray &descriptor, const QString &key)
{
    for (const QJsonValue &v : descriptor) {
        const QJsonObject entry = v.toObject();
        const QJsonValue pattern = entry.value(QLatin1String("key"));
        if (pattern.isString() && keyMatches(pattern.toString(), key))
            return entry;
    }
    return QJsonObject();
}

QString resolveDependsOn(const QString &key, const QString &dependsOn)
{
    if (dependsOn.startsWith(QLatin1Char('/')))
        return dependsOn;
    // Key "/cam/gain" with dependsOn "mode" gives "/cam/mode"; a key with no "/" gives slash = -1,
    // so left(0) is empty and the result is "mode".
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    return key.left(slash + 1) + dependsOn;
}

QString labelFor(const QJsonObject &entry, const QString &key)
{
    const QString text = entry.value(QLatin1String("labelText")).toString();
    if (!text.isEmpty())
        return text;
    // An empty labelText falls back as well: "/cam/gain" gives "gain".
    return key.section(QLatin1Char('/'), -1);
}

namespace {
bool ruleMatches(const QJsonObject &rule, const QVariant &current)
{
    const auto equalsAny = [&current](const QJsonValue &candidates) {
        if (candidates.isArray()) {
            for (const QJsonValue &c : candidates.toArray()) {
                if (c.toVariant() == current)
                    return true;
            }
            return false;
        }
        return candidates.toVariant() == current;
    };
    // "equals" may be a scalar or an array, while "in" counts only when it is an array; either
    // match is enough, compared by QVariant equality.
    if (rule.contains(QLatin1String("equals")) && equalsAny(rule.value(QLatin1String("equals"))))
        return true;
    const QJsonValue in = rule.value(QLatin1String("in"));
    return in.isArray() && equalsAny(in);
}
} // namespace

QJsonValue resolveValue(const QJsonObject &entry, const QString &key,
                        const std::function<QVariant(const QString &)> &lookup)
{
    for (const QJsonValue &r : entry.value(QLatin1String("valueRules")).toArray()) {
        if (!r.isObject())
            continue;
        const QJsonObject rule = r.toObject();
        const QJsonValue depends = rule.value(QLatin1String("dependsOn"));
        if (!depends.isString())
            continue;
        // With no lookup, or an unknown dependency, the rule is skipped rather than counted as a
        // mismatch.
        const QVariant current = lookup ? lookup(resolveDependsOn(key, depends.toString())) : QVariant();
        if (!current.isValid())
            continue;
        // The first matching rule wins, and a rule without "value" is passed over even when it
        // matches. With /cam/mode = "auto", the rule {dependsOn:"mode", equals:"auto", value:0}
        // for /cam/gain gives 0.
        if (rule.contains(QLatin1String("value")) && ruleMatches(rule, current))
            return rule.value(QLatin1String("value"));
    }
    // This is undefined when the entry has no "value" either.
    return entry.value(QLatin1String("value"));
}

bool dependsOn(const QJsonObject &entry, const QString &key, const QString &changedKey)
{
    for (const QJsonValue &r : entry.value(QLatin1String("valueRules")).toArray()) {
        const QJsonValue depends = r.toObject().value(QLatin1String("dependsOn"));
        // Only the resolved dependency path counts here, not whether the rule has a value or would
        // match.
        if (depends.isString() && resolveDependsOn(key, depends.toString()) == changedKey)
            return true;
    }
    return false;
}

bool isChoice(const QJsonValue &value)
{
    const QJsonObject o = value.toObject();
    return value.isObject() && o.value(QLatin1String("label")).isArray() && o.value(QLatin1String("data")).isArray();
}

QJsonValue settleChoice(const QJsonObject &choice, const QVariant &current)
{
    const QJsonArray data = choice.value(QLatin1String("data")).toArray();
    const QJsonValue own = choice.value(QLatin1String("value"));
    const auto find = [&data](const QVariant &v) {
        for (int i = 0; i < data.size(); ++i) {
            if (data.at(i).toVariant() == v)
                return i;
        }
        return -1;
    };
    // With data [1,2,3]: an own value of 2 wins; own 5 with current 3 gives 3; own 5 with current
    // 9 gives 1; with empty data the own value comes back, possibly undefined.
    if (!own.isUndefined() && find(own.toVariant()) >= 0)
        return own;
    const int held = current.isValid() ? find(current) : -1;
    if (held >= 0)
        return data.at(held);
    if (!data.isEmpty())
        return data.at(0);
    return own;
}

} // namespace DescriptorRules
