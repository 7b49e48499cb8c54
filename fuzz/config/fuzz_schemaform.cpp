// A schema of any content builds a form, takes a value and gives one back, in bounded time.
// Input: {"schema": ..., "value": ...}, or a schema alone (then also used as the value).
#include "fuzzapplication.h"
#include "jsonschemaform.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    fuzzWidgetApplication("fuzz_schemaform");
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!doc.isObject())
        return 0;
    QJsonObject schema = doc.object();
    QJsonValue value = schema;
    if (schema.value(QLatin1String("schema")).isObject()) {
        value = schema.value(QLatin1String("value"));
        schema = schema.value(QLatin1String("schema")).toObject();
    }
    JsonSchemaForm form;
    form.setSchema(schema);
    form.setValue(value);
    const QJsonValue first = form.value();
    // What the form gives back, it takes again unchanged: loaded again into the same form, and
    // into a fresh form of the same schema (nothing carried over from the first load).
    form.setValue(first);
    if (form.value() != first)
        __builtin_trap();
    JsonSchemaForm fresh;
    fresh.setSchema(schema);
    fresh.setValue(first);
    if (fresh.value() != first)
        __builtin_trap();
    form.setReadOnly(true);
    return 0;
}
