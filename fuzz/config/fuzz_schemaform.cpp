// A schema of any content builds a form, takes a value and gives one back, in bounded time.
// Input: {"schema": ..., "value": ...}, or a schema alone (then also used as the value).
#include "jsonschemaform.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

namespace {
QApplication *app()
{
    static int argc = 1;
    static char name[] = "fuzz_schemaform";
    static char *argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication *instance = new QApplication(argc, argv);
    return instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    app();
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
    // What the form gives back, it takes again unchanged.
    form.setValue(first);
    if (form.value() != first)
        __builtin_trap();
    form.setReadOnly(true);
    return 0;
}
