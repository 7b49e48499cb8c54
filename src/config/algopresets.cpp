#include "algopresets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
const QLatin1String kPresets("presets");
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

void AlgoPresets::load()
{
    m_document = QJsonObject();
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    m_document = QJsonDocument::fromJson(f.read(MaxPresetsBytes)).object();
}

bool AlgoPresets::save() const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(m_document).toJson(QJsonDocument::Indented));
    return f.commit();
}

QJsonObject AlgoPresets::classObject(const QString &ns, const QString &manager, const QString &cls) const
{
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
    if (!contains(ns, manager, cls, name))
        return false;
    QJsonObject presets = m_document.value(kPresets).toObject();
    QJsonObject nsObj = presets.value(ns).toObject();
    QJsonObject mgr = nsObj.value(manager).toObject();
    QJsonObject c = mgr.value(cls).toObject();
    c.remove(name);
    mgr.insert(cls, c);
    nsObj.insert(manager, mgr);
    presets.insert(ns, nsObj);
    m_document.insert(kPresets, presets);
    return true;
}
