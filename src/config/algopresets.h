#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The presets file: {"presets": {namespace: {manager: {class: {name: configuration}}}}},
// written whole, indented, through a temporary file that replaces the old one.
class AlgoPresets
{
public:
    explicit AlgoPresets(const QString &path = QString());

    QString path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }
    // The file's content; a missing or unreadable file counts as empty.
    void load();
    bool save() const;

    QStringList names(const QString &ns, const QString &manager, const QString &cls) const;
    bool contains(const QString &ns, const QString &manager, const QString &cls, const QString &name) const;
    QJsonObject preset(const QString &ns, const QString &manager, const QString &cls, const QString &name) const;
    void setPreset(const QString &ns, const QString &manager, const QString &cls, const QString &name,
                   const QJsonObject &config);
    bool removePreset(const QString &ns, const QString &manager, const QString &cls, const QString &name);
    QJsonObject document() const { return m_document; }

    static QString defaultPath();

private:
    QJsonObject classObject(const QString &ns, const QString &manager, const QString &cls) const;

    QString m_path;
    QJsonObject m_document;
};
