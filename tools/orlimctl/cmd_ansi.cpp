/*
 * Renders ANSI-coded text from standard input for the `ansi render` subcommand. Standard input is
 * read to its end and passed through an AnsiInterpreter, which fills an AnsiDocument. Each
 * document line is then written to stdout. With the default text format, a line is plain text with
 * trailing blanks cut. With `--format runs`, a line is one compact JSON array of styled runs. Bad
 * options print the usage line and return the Usage status.
 */
#include "commands.h"

#include "ansidocument.h"
#include "ansiinterpreter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

namespace {

// Prints the usage line on stderr and returns the Usage status, so callers can return its result
// directly.
int usage()
{
    QTextStream(stderr) << "usage: orlimctl ansi render [--format text|runs]\n";
    return OrlimCtl::Usage;
}

// Writes the bytes as they are, then a newline, with stdio calls on stdout. The std::fflush at the
// end of runAnsi pushes out whatever is still buffered.
void writeLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
}

// A negative value means no colour and gives JSON null. Any other value becomes six zero-padded
// hex digits: 0xff8000 gives "#ff8000", and 255 gives "#0000ff".
QJsonValue colour(int rgb)
{
    if (rgb < 0)
        return QJsonValue::Null;
    return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0'));
}

// Cuts only trailing spaces and tabs, then encodes the rest as UTF-8. For example, "ab \t" becomes
// "ab".
QByteArray trimmedRight(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && (text.at(end - 1) == QLatin1Char(' ') || text.at(end - 1) == QLatin1Char('\t')))
        --end;
    return QStringView(text).left(end).toUtf8();
}

} // namespace

namespace OrlimCtl {

int runAnsi(const QStringList &args)
{
    if (args.isEmpty() || args.first() != QLatin1String("render"))
        return usage();
    bool runs = false;
    // Accepts both "--format X" and "--format=X". When the option is given more than once, the
    // last value wins. Anything else, including a "--format" with no value after it, is a usage
    // error.
    for (int i = 1; i < args.size(); ++i) {
        QString value;
        if (args.at(i) == QLatin1String("--format") && i + 1 < args.size())
            value = args.at(++i);
        else if (args.at(i).startsWith(QLatin1String("--format=")))
            value = args.at(i).mid(9);
        else
            return usage();
        if (value == QLatin1String("runs"))
            runs = true;
        else if (value == QLatin1String("text"))
            runs = false;
        else
            return usage();
    }

    AnsiInterpreter ansi;
    AnsiDocument doc;
    char buffer[64 * 1024];
    size_t got = 0;
    // Reads in 64 KiB pieces until fread returns 0. The interpreter keeps its state across feed()
    // calls, so an escape sequence that spans two pieces is still handled by one interpreter.
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        ansi.feed(QByteArrayView(buffer, qsizetype(got)), doc);

    // The line the cursor rests on after a final newline is not part of the output.
    int count = doc.lineCount();
    // The empty test runs before any trimming, so a last line that holds only spaces is still
    // printed, as an empty line.
    if (count > 0 && doc.lineText(count - 1).isEmpty())
        --count;
    for (int i = 0; i < count; ++i) {
        if (!runs) {
            writeLine(trimmedRight(doc.lineText(i)));
            continue;
        }
        QJsonArray line;
        for (const AnsiDocument::Run &r : doc.lineRuns(i)) {
            // Each run becomes an object with text, fg, bg and bold. fg and bg are null when the
            // format holds a negative colour.
            line.append(QJsonObject{{QStringLiteral("text"), r.text},
                                    {QStringLiteral("fg"), colour(r.format.fg)},
                                    {QStringLiteral("bg"), colour(r.format.bg)},
                                    {QStringLiteral("bold"), r.format.bold}});
        }
        writeLine(QJsonDocument(line).toJson(QJsonDocument::Compact));
    }
    std::fflush(stdout);
    return Ok;
}

} // namespace OrlimCtl
