// Feeds arbitrary terminal output to the ANSI interpreter, whole and cut into chunks at
// places chosen by the input, and checks both draw the same document.
#include "ansidocument.h"
#include "ansiinterpreter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
QString dump(const AnsiDocument &doc)
{
    QString out;
    for (int i = 0; i < doc.lineCount(); ++i) {
        for (const auto &r : doc.lineRuns(i))
            out += r.text + QChar(0xe000) + QString::number(r.format.fg) + QLatin1Char(',')
                + QString::number(r.format.bg) + QLatin1Char(',') + QString::number(r.format.bold);
        out += QLatin1Char('\n');
    }
    return out + QString::number(doc.cursorColumn());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int step = 1 + data[0] % 17;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    AnsiDocument whole;
    AnsiInterpreter a;
    a.feed(bytes, whole);

    AnsiDocument split;
    AnsiInterpreter b;
    for (qsizetype i = 0; i < bytes.size(); i += step)
        b.feed(bytes.sliced(i, qMin<qsizetype>(step, bytes.size() - i)), split);

    // A chunk that starts with the display warning is dropped whole, so only then may they differ.
    if (!bytes.contains(QByteArrayView("Cannot open display")) && dump(whole) != dump(split))
        std::abort();
    whole.toPlainText();
    return 0;
}
