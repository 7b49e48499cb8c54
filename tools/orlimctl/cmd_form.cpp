/*
 * Loads a JSON schema and an optional value from files, builds a JsonSchemaForm from them, prints
 * the value the form reports as one compact JSON line, and can render the whole form to a PNG.
 * readFile caps what is read at MaxFileBytes, parseValue accepts any JSON value by wrapping the
 * text in an array, and compact strips that same wrapper off again. The value line is written and
 * flushed before any rendering, so it reaches stdout even when the PNG cannot be saved.
 */
#include "commands.h"

#include "jsonschemaform.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QTextStream>

#include <cstdio>

namespace {

// Schemas and values are small documents; this bounds what a wrong file name can pull in.
constexpr qint64 MaxFileBytes = 64 * 1024 * 1024;

bool readFile(const QString &path, QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "orlimctl form: cannot read " << path << ": " << f.errorString() << '\n';
        return false;
    }
    // Reads at most MaxFileBytes; a longer file is cut at that size, and the truncated text is
    // what parseValue then sees.
    bytes = f.read(MaxFileBytes);
    return true;
}

// Any JSON value, scalars included.
bool parseValue(const QByteArray &bytes, QJsonValue &value)
{
    QJsonParseError error;
    // QJsonDocument only accepts an object or an array at the top level, so wrapping lets scalars
    // through; for example 42 becomes [42\n], an array of one. An empty file gives an array of
    // zero elements and "1,2" gives two, and both are rejected.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + bytes + QByteArray("\n]"), &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        return false;
    value = doc.array().at(0);
    return true;
}

QByteArray compact(const QJsonValue &value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Drops the leading [ and the trailing ] of the compact one-element array; for example, the
    // value "a" gives ["a"], which returns "a" with its quotes.
    return wrapped.mid(1, wrapped.size() - 2);
}

// The whole form, width pixels wide and as tall as its content wants.
QImage render(JsonSchemaForm &form, int width)
{
    // Shows the form at a provisional size so that layout exists before the content is measured.
    form.resize(width, 200);
    form.show();
    auto *scroll = form.findChild<QScrollArea *>();
    QWidget *content = scroll->widget();
    const int frame = 2 * scroll->frameWidth();
    // Asks for the content height at the viewport width, which is the width minus the frame on
    // both sides; for example 800 - 2 = 798 when the frame is 1. Falls back to sizeHint when
    // height-for-width is unsupported or gives no positive height.
    int height = content->hasHeightForWidth() ? content->heightForWidth(width - frame) : -1;
    if (height <= 0)
        height = content->sizeHint().height();
    // Sizes the form so the scroll area has nothing to scroll, then processes events so the
    // relayout is applied before grabbing.
    form.resize(width, height + frame);
    QApplication::processEvents();
    return form.grab().toImage();
}

} // namespace

namespace OrlimCtl {

int runForm(const QStringList &args)
{
    QString schemaPath;
    QString valuePath;
    QString pngPath;
    // The single positional argument is the schema path; a second positional or any other --
    // option prints usage, while --value or --png with nothing after it returns Usage without
    // printing.
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        if (a == QLatin1String("--value") || a == QLatin1String("--png")) {
            if (i + 1 >= args.size())
                return Usage;
            (a == QLatin1String("--value") ? valuePath : pngPath) = args.at(++i);
        } else if (a.startsWith(QLatin1String("--")) || !schemaPath.isEmpty()) {
            QTextStream(stderr) << "usage: orlimctl form <schema.json> [--value <value.json>] [--png <file>]\n";
            return Usage;
        } else {
            schemaPath = a;
        }
    }
    if (schemaPath.isEmpty()) {
        QTextStream(stderr) << "usage: orlimctl form <schema.json> [--value <value.json>] [--png <file>]\n";
        return Usage;
    }

    QByteArray bytes;
    if (!readFile(schemaPath, bytes))
        return BadInput;
    QJsonValue schema;
    if (!parseValue(bytes, schema) || !schema.isObject()) {
        QTextStream(stderr) << "orlimctl form: " << schemaPath << " is not a JSON object\n";
        return BadInput;
    }
    // Undefined means no --value was given; a file holding null is a defined value and is still
    // passed to setValue.
    QJsonValue value(QJsonValue::Undefined);
    if (!valuePath.isEmpty()) {
        if (!readFile(valuePath, bytes))
            return BadInput;
        if (!parseValue(bytes, value)) {
            QTextStream(stderr) << "orlimctl form: " << valuePath << " is not JSON\n";
            return BadInput;
        }
    }

    JsonSchemaForm form;
    form.setSchema(schema.toObject());
    if (!value.isUndefined())
        form.setValue(value);
    // What is printed is the form's own value after the schema and the optional value were
    // applied, not the input echoed back.
    const QByteArray line = compact(form.value());
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);

    if (!pngPath.isEmpty()) {
        const QImage image = render(form, 800);
        if (!image.save(pngPath, "PNG")) {
            QTextStream(stderr) << "orlimctl form: cannot write " << pngPath << '\n';
            return BadInput;
        }
    }
    return Ok;
}

} // namespace OrlimCtl
