/*
 * Parses Debian-style control text into a map from field name to its lines, and picks out Package,
 * Version and three text fields in the preferred language. parseControlFields files each
 * continuation line under the last field header it saw, and render joins a field's lines back into
 * display text. textField chooses between a field and its "-en" twin. unindentInfo brings the
 * fields of "dpkg-deb --info" output back to column 0 before they are parsed.
 */
#include "controlfields.h"

#include <QLocale>
#include <QRegularExpression>

namespace {
void addLine(QStringList &lines, const QString &value)
{
    // A lone "." marks an empty paragraph line in control text, so it is stored as an empty entry.
    lines << (value.trimmed() == QLatin1String(".") ? QString() : value);
}

QString textField(const QMap<QString, QStringList> &fields, const QString &name, ControlFields::Language language)
{
    const QString english = name + QStringLiteral("-en");
    // French reads the plain field first and English the "-en" one: for Description in English,
    // "Description-en" is tried, then "Description".
    const QString &preferred = language == ControlFields::Language::French ? name : english;
    const QString &fallback = language == ControlFields::Language::French ? english : name;
    const auto it = fields.constFind(preferred);
    if (it != fields.constEnd())
        return ControlFields::render(*it);
    return ControlFields::render(fields.value(fallback));
}

QString firstLine(const QMap<QString, QStringList> &fields, const QString &name)
{
    const QStringList lines = fields.value(name);
    return lines.isEmpty() ? QString() : lines.first().trimmed();
}
} // namespace

QMap<QString, QStringList> ControlFields::parseControlFields(const QString &text)
{
    static const QRegularExpression fieldLine(QStringLiteral("^\\s*([^:]+):\\s*(.*)$"));
    QMap<QString, QStringList> fields;
    QString current;
    const QStringList lines = text.left(MaxText).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // A blank line stays in the current field as an empty entry, which keeps paragraph breaks;
        // render drops the trailing ones.
        if (line.trimmed().isEmpty()) {
            if (!current.isEmpty())
                fields[current] << QString();
            continue;
        }
        if (line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t'))) {
            if (!current.isEmpty())
                addLine(fields[current], line.mid(1).trimmed());
            continue;
        }
        // The name is everything before the first colon. A repeated header appends to the same
        // list rather than replacing it.
        const QRegularExpressionMatch m = fieldLine.match(line);
        if (m.hasMatch()) {
            current = m.captured(1).trimmed();
            addLine(fields[current], m.captured(2).trimmed());
            continue;
        }
        // An unindented line that starts with "-" still belongs to the current field, as a list
        // item.
        if (!current.isEmpty() && line.trimmed().startsWith(QLatin1Char('-')))
            addLine(fields[current], line.trimmed());
    }
    return fields;
}

QString ControlFields::render(const QStringList &lines)
{
    qsizetype end = lines.size();
    // For example, {"a", "", "  "} moves end from 3 to 1, so the result is "a".
    while (end > 0 && lines.at(end - 1).trimmed().isEmpty())
        --end;
    return lines.mid(0, end).join(QLatin1Char('\n')).trimmed();
}

ControlFields ControlFields::fromText(const QString &text, Language language)
{
    const QMap<QString, QStringList> fields = parseControlFields(text);
    ControlFields c;
    c.package = firstLine(fields, QStringLiteral("Package"));
    c.version = firstLine(fields, QStringLiteral("Version"));
    c.description = textField(fields, QStringLiteral("Description"), language);
    c.fixes = textField(fields, QStringLiteral("Fix"), language);
    c.features = textField(fields, QStringLiteral("New-Features"), language);
    return c;
}

ControlFields::Language ControlFields::systemLanguage()
{
    return QLocale::system().language() == QLocale::French ? Language::French : Language::English;
}

QString ControlFields::unindentInfo(const QString &text)
{
    QStringList lines = text.left(MaxText).split(QLatin1Char('\n'));
    // A single non-empty line without a leading space leaves the text unchanged, apart from the
    // MaxText cut.
    for (const QString &line : std::as_const(lines)) {
        if (!line.trimmed().isEmpty() && !line.startsWith(QLatin1Char(' ')))
            return text.left(MaxText);
    }
    for (QString &line : lines) {
        if (line.startsWith(QLatin1Char(' ')))
            line.remove(0, 1);
    }
    return lines.join(QLatin1Char('\n'));
}
