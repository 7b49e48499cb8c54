// A widget-descriptor file of any content: entries looked up, rules evaluated against values
// taken from the file itself, and every value and choice applied to each kind of editor.
#include "fuzzapplication.h"
#include "descriptorrules.h"
#include "iconfigwidget.h"
#include "widgetfactory.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Inputs over 64 KiB are skipped so each run stays short.
    if (size > 64 * 1024)
        return 0;
    fuzzWidgetApplication("fuzz_descriptor");
    const QJsonArray descriptor = DescriptorRules::parse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    QVariantHash current;
    QStringList keys;
    // Each entry adds its key and two derived keys, so lookups also meet names absent from the
    // file. current maps each key to the entry's own value, and the rules read from it. A repeated
    // key keeps the later entry's value.
    for (const QJsonValue &e : descriptor) {
        const QString key = e.toObject().value(QLatin1String("key")).toString();
        keys << key << key + QStringLiteral("/x") << QStringLiteral("/node/") + key;
        current.insert(key, e.toObject().value(QLatin1String("value")).toVariant());
    }
    WidgetFactory factory;
    std::vector<std::unique_ptr<QWidget>> editors;
    for (const QString &type : factory.types())
        editors.emplace_back(factory.create(type));
    // At most 200 keys are processed, since the loop breaks once budget drops below zero. That is
    // about 66 entries' worth, which bounds the run time.
    int budget = 200;
    for (const QString &key : std::as_const(keys)) {
        if (--budget < 0)
            break;
        const QJsonObject entry = DescriptorRules::findEntry(descriptor, key);
        (void)DescriptorRules::labelFor(entry, key);
        (void)DescriptorRules::dependsOn(entry, key, key);
        const QJsonValue v = DescriptorRules::resolveValue(entry, key, [&current](const QString &k) { return current.value(k); });
        for (const auto &w : editors) {
            auto *config = dynamic_cast<IConfigWidget *>(w.get());
            QJsonValue applied = v;
            // A choice's value is settled against the editor's current value before being applied.
            // Each editor's earlier state therefore feeds the next key.
            if (DescriptorRules::isChoice(v)) {
                QJsonObject choice = v.toObject();
                choice.insert(QLatin1String("value"), DescriptorRules::settleChoice(choice, config->value()));
                applied = choice;
            }
            config->setValue(applied);
            (void)config->value();
        }
    }
    return 0;
}
