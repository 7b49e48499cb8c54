/*
 * Reads, edits and writes the presets document, held in memory as one JSON object. load() replaces
 * that object with the file's content; when the file is unusable it moves the file aside instead,
 * and if that move fails it blocks save(). save() writes the whole object back through QSaveFile.
 * The lookups walk presets/namespace/manager/class and give an empty object at any missing level.
 * setPreset() and removePreset() rebuild that path level by level, because every QJsonObject taken
 * out of the document is a copy.
 */
#include "algopresets.h"

#include "configlogging.h"
#include "fileaside.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
// Root member holding the nested namespace/manager/class/name tree.
const QLatin1String kPresets("presets");
// Files larger than this are treated as unusable and are never read.
constexpr qint64 MaxPresetsBytes = 64 * 1024 * 1024;
} // namespace

AlgoPresets::AlgoPresets(const QString &path)
    : m_path(path.isEmpty() ? defaultPath() : path)
{
}

QString AlgoPresets::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/algo_presets.json");
}

bool AlgoPresets::load()
{
    // Reset first, so a failed load leaves neither the previous file's presets nor an earlier
    // aside path or block.
    m_document = QJsonObject();
    m_keptAside.clear();
    m_blocked = false;
    const QFileInfo info(m_path);
    // Only a truly missing path counts as an empty, usable document. A dangling symlink is not
    // missing; it fails isFile() below and is moved aside.
    if (!info.exists() && !info.isSymLink())
        return true;
    QFile f(m_path);
    QJsonParseError error{};
    QJsonDocument doc;
    // Short-circuit order matters: a non-file is never opened, and an oversized file is never
    // read.
    const bool readable = info.isFile() && f.open(QIODevice::ReadOnly) && f.size() <= MaxPresetsBytes;
    if (readable)
        doc = QJsonDocument::fromJson(f.read(MaxPresetsBytes + 1), &error);
    f.close();
    // For a non-object document, doc.object() is empty, so this value is undefined; the check
    // below still requires doc.isObject().
    const QJsonValue presets = doc.object().value(kPresets);
    // Accepted only when the file parses, the root is an object, and "presets" is absent or an
    // object. For example, {"presets": []} is rejected and moved aside.
    if (readable && error.error == QJsonParseError::NoError && doc.isObject() && (presets.isUndefined() || presets.isObject())) {
        m_document = doc.object();
        return true;
    }
    // The operator's file is kept: a hand edit or a truncated copy is never written over.
    m_keptAside = FileAside::keepAside(m_path, QStringLiteral("corrupt"));
    // An empty aside path means the move failed, so the unusable file is still at m_path and must
    // not be overwritten.
    m_blocked = m_keptAside.isEmpty();
    if (m_blocked)
        qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] presets file" << m_path
                                           << "is unusable and cannot be moved aside: presets are not saved";
    else
        qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] presets file" << m_path << "is unusable, kept as"
                                           << m_keptAside;
    // False both when the file was moved aside and when it is blocked; in both cases the document
    // stays empty.
    return false;
}

bool AlgoPresets::save() const
{
    // Writing now would replace the unusable file that could not be moved aside.
    if (m_blocked)
        return false;
    // The data directory may not exist yet on first save.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(m_document).toJson(QJsonDocument::Indented));
    // commit() replaces the file only if every write succeeded; otherwise the old file is left as
    // it was.
    return f.commit();
}

QJsonObject AlgoPresets::classObject(const QString &ns, const QString &manager, const QString &cls) const
{
    // toObject() on a missing or non-object value yields an empty object, so the chain never
    // fails; it only comes back empty.
    return m_document.value(kPresets).toObject().value(ns).toObject().value(manager).toObject().value(cls).toObject();
}

QStringList AlgoPresets::names(const QString &ns, const QString &manager, const QString &cls) const
{
    return classObject(ns, manager, cls).keys();
}

bool AlgoPresets::contains(const QString &ns, const QString &manager, const QString &cls, const QString &name) const
{
    return classObject(ns, manager, cls).contains(name);
}

QJsonObject AlgoPresets::preset(const QString &ns, const QString &manager, const QString &cls, const QString &name) const
{
    return classObject(ns, manager, cls).value(name).toObject();
}

void AlgoPresets::setPreset(const QString &ns, const QString &manager, const QString &cls, const QString &name,
                            const QJsonObject &config)
{
    // Each level is a copy, so each one is modified and then reinserted outward up to m_document.
    // An existing name is overwritten.
    QJsonObject presets = m_document.value(kPresets).toObject();
    QJsonObject nsObj = presets.value(ns).toObject();
    QJsonObject mgr = nsObj.value(manager).toObject();
    QJsonObject c = mgr.value(cls).toObject();
    c.insert(name, config);
    mgr.insert(cls, c);
    nsObj.insert(manager, mgr);
    presets.insert(ns, nsObj);
    m_document.insert(kPresets, presets);
}

bool AlgoPresets::removePreset(const QString &ns, const QString &manager, const QString &cls, const QString &name)
{
    // Checked first, so removing an unknown name does not create empty intermediate objects.
    if (!contains(ns, manager, cls, name))
        return false;
    QJsonObject presets = m_document.value(kPresets).toObject();
    QJsonObject nsObj = presets.value(ns).toObject();
    QJsonObject mgr = nsObj.value(manager).toObject();
    QJsonObject c = mgr.value(cls).toObject();
    c.remove(name);
    // A class whose last preset is removed stays in the document as an empty object.
    mgr.insert(cls, c);
    nsObj.insert(manager, mgr);
    presets.insert(ns, nsObj);
    m_document.insert(kPresets, presets);
    return true;
}
