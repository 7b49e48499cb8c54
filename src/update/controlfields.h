#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Control data of a Debian package as printed by "dpkg-deb --info" or "apt show": a map from
// field name to its lines, and the text fields the update tools show.
struct ControlFields
{
    enum class Language { French, English };

    QString package;
    QString version;
    QString description;
    QString fixes;
    QString features;

    bool isComplete() const { return !package.isEmpty() && !version.isEmpty(); }

    // Outside text is cut to this size before it is parsed.
    static constexpr qsizetype MaxText = 4 * 1024 * 1024;

    static QMap<QString, QStringList> parseControlFields(const QString &text);
    // Package, Version and the description, fixes and features in the given language (the
    // other one as fallback when the preferred field is absent).
    static ControlFields fromText(const QString &text, Language language);
    // The system locale's choice.
    static Language systemLanguage();
    // "dpkg-deb --info" indents the whole control file by one space; when every non-empty line
    // is indented, one leading blank is removed from each line so fields start at column 0
    // and continuation lines keep their own indentation.
    static QString unindentInfo(const QString &text);
    // Trailing blank lines dropped, the rest joined with "\n" and trimmed.
    static QString render(const QStringList &lines);
};
