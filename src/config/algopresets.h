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
    // The file's content; a missing file counts as empty. A file that cannot be read, is too
    // large or does not hold a presets document is moved aside ("<path>.corrupt-<stamp>")
    // first, so saving never overwrites it; when it cannot be moved, save() refuses.
    // False when the file was not usable.
    bool load();
    bool save() const;
    // Where the last load() moved an unusable file (empty when it did not).
    QString keptAsidePath() const { return m_keptAside; }
    // The unusable file could not be moved aside: nothing is written over it.
    bool isBlocked() const { return m_blocked; }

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
    QString m_keptAside;
    bool m_blocked = false;
};
