/*
 * Builds editor widgets from a JSON descriptor array, looked up by configuration key, and keeps
 * those editors in step. load() reads the descriptor file. createWidget() finds the key's entry,
 * builds the editor through the widget factory, applies the entry's properties and rule value, and
 * registers the editor under its key. Several editors may share one key. A change in one editor is
 * forwarded as dataChanged and copied to the others by mirrorValue(). reevaluateRules() recomputes
 * every key whose rules depend on the changed key.
 */
#include "configparser.h"

#include "comboboxwidget.h"
#include "configlogging.h"
#include "descriptorrules.h"
#include "iconfigwidget.h"
#include "widgetfactory.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalBlocker>
#include <QWidget>

namespace {
// Descriptor files are hand-written and small; anything far larger is not one.
constexpr qint64 MaxDescriptorBytes = 16 * 1024 * 1024;
}

ConfigParser::ConfigParser(QObject *parent)
    : QObject(parent)
    , m_factory(new WidgetFactory(this))
{
    // Both slots hang off the same factory signal: one forwards the change outward, the other
    // copies it to sibling editors.
    connect(m_factory, &WidgetFactory::dataChanged, this, &ConfigParser::dataChanged);
    connect(m_factory, &WidgetFactory::dataChanged, this, &ConfigParser::mirrorValue);
}

void ConfigParser::setWidgetDescriptorFile(const QString &path)
{
    // Setting the same path again neither signals nor reloads.
    if (path == m_widgetDescriptorFile)
        return;
    m_widgetDescriptorFile = path;
    Q_EMIT widgetDescriptorFileChanged();
    load();
}

void ConfigParser::load()
{
    // Cleared first, so an unreadable or invalid file leaves no entries from a previous file.
    m_descriptor = QJsonArray();
    QFile file(m_widgetDescriptorFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcConfigParser).noquote() << QStringLiteral("Impossible d’ouvrir le fichier JSON:") << m_widgetDescriptorFile;
        return;
    }
    // At most MaxDescriptorBytes are read, whatever the file's size.
    const QByteArray bytes = file.read(MaxDescriptorBytes);
    DescriptorRules::LoadError error = DescriptorRules::LoadError::None;
    QString errorText;
    const QJsonArray array = DescriptorRules::parse(bytes, &error, &errorText);
    if (error == DescriptorRules::LoadError::Parse) {
        qCWarning(lcConfigParser).noquote() << QStringLiteral("Erreur JSON:") << errorText;
        return;
    }
    if (error == DescriptorRules::LoadError::NotArray) {
        qCWarning(lcConfigParser).noquote() << QStringLiteral("Le JSON racine n’est pas un array.");
        return;
    }
    m_descriptor = array;
}

QJsonObject ConfigParser::entryFor(const QString &key) const
{
    return DescriptorRules::findEntry(m_descriptor, key);
}

QString ConfigParser::labelFor(const QString &key) const
{
    return DescriptorRules::labelFor(entryFor(key), key);
}

QWidget *ConfigParser::createWidget(const QString &key, QWidget *parent, const QString &fallbackType)
{
    const QJsonObject entry = entryFor(key);
    QString type;
    // A key with no entry uses the fallback type, and gets no properties and no rule value, since
    // the entry is empty.
    if (entry.isEmpty()) {
        if (fallbackType.isEmpty())
            return nullptr;
        type = fallbackType;
    } else {
        type = entry.value(QLatin1String("widgetType")).toString();
        // A key that has an entry but no widgetType gets no editor; the fallback type is not used
        // for it.
        if (type.isEmpty()) {
            qCWarning(lcConfigParser).noquote() << QStringLiteral("widgetType vide pour la clé:") << key;
            return nullptr;
        }
    }
    QWidget *editor = m_factory->create(type, parent);
    if (!editor) {
        qCWarning(lcConfigParser).noquote() << QStringLiteral("WidgetFactory inconnue pour le type:") << type;
        return nullptr;
    }
    // The key is set before registration because mirrorValue() finds sibling editors through
    // configKey().
    if (auto *config = dynamic_cast<IConfigWidget *>(editor))
        config->setConfigKey(key);
    registerEditor(key, editor);
    const QJsonObject props = entry.value(QLatin1String("properties")).toObject();
    for (auto it = props.begin(); it != props.end(); ++it)
        editor->setProperty(it.key().toUtf8().constData(), it.value().toVariant());
    // Called without current values, so only the entry's rules decide the initial value.
    applyValue(key);
    return editor;
}

QList<QWidget *> ConfigParser::editors(const QString &key) const
{
    QList<QWidget *> out;
    // Editors already destroyed are skipped through their QPointer.
    for (const QPointer<QWidget> &w : m_editors.value(key)) {
        if (w)
            out << w;
    }
    return out;
}

void ConfigParser::registerEditor(const QString &key, QWidget *editor)
{
    m_editors[key].append(editor);
    // The raw pointer is used only for comparison. A key whose list becomes empty is erased, so
    // m_editors.keys() lists only keys that still have editors.
    connect(editor, &QObject::destroyed, this, [this, key, editor] {
        auto it = m_editors.find(key);
        if (it == m_editors.end())
            return;
        it->removeIf([editor](const QPointer<QWidget> &w) { return w.isNull() || w.data() == editor; });
        if (it->isEmpty())
            m_editors.erase(it);
    });
}

void ConfigParser::applyValue(const QString &key, const QVariantHash &current)
{
    const QJsonValue result = DescriptorRules::resolveValue(
        entryFor(key), key, [&current](const QString &k) { return current.value(k); });
    // An undefined result means the rules give no value, so every editor keeps what it shows.
    if (result.isUndefined())
        return;
    for (QWidget *w : editors(key)) {
        auto *config = dynamic_cast<IConfigWidget *>(w);
        if (!config)
            continue;
        if (!DescriptorRules::isChoice(result)) {
            config->setValue(result);
            continue;
        }
        QJsonObject choice = result.toObject();
        // The choice's selected value is settled against what this editor currently shows, so each
        // editor is handled separately.
        const QJsonValue settled = DescriptorRules::settleChoice(choice, config->value());
        choice.insert(QLatin1String("value"), settled);
        if (auto *combo = qobject_cast<ComboBoxWidget *>(w)) {
            // Leave a combo alone when it already shows these choices with this selection, so
            // re-evaluating rules does not reset what the user is looking at.
            const QJsonArray labels = choice.value(QLatin1String("label")).toArray();
            const QJsonArray data = choice.value(QLatin1String("data")).toArray();
            const int n = int(qMin(labels.size(), data.size()));
            // Same only if the count and every label/data pair match, in order.
            bool same = combo->count() == n;
            for (int i = 0; same && i < n; ++i)
                same = combo->itemText(i) == labels.at(i).toVariant().toString() && combo->itemData(i) == data.at(i).toVariant();
            if (same && combo->value() == settled.toVariant())
                continue;
        }
        config->setValue(choice);
    }
}

void ConfigParser::reevaluateRules(const QString &changedKey, const QVariantHash &currentValues)
{
    const QStringList keys = m_editors.keys();
    // Only keys with registered editors are checked; dependencies are read from each key's own
    // entry.
    for (const QString &key : keys) {
        if (DescriptorRules::dependsOn(entryFor(key), key, changedKey))
            applyValue(key, currentValues);
    }
}

void ConfigParser::mirrorValue(QWidget *editor, const QVariant &value)
{
    // Guards against re-entry while copies are being set on the siblings.
    if (m_mirroring)
        return;
    auto *source = dynamic_cast<IConfigWidget *>(editor);
    if (!source)
        return;
    const QJsonValue json = QJsonValue::fromVariant(value);
    m_mirroring = true;
    // Siblings are the other live editors registered under the source's key; the source itself is
    // skipped.
    for (QWidget *w : editors(source->configKey())) {
        if (w == editor)
            continue;
        if (auto *config = dynamic_cast<IConfigWidget *>(w)) {
            // The copy is not a new edit: it must not be reported (and written) a second time.
            const QSignalBlocker block(w);
            config->setValue(json);
        }
    }
    m_mirroring = false;
}
