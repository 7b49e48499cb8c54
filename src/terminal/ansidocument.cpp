/*
 * Holds terminal output as lines of text, each character paired with an index into a list of
 * distinct formats, plus a cursor column that acts only on the last line. formatIndex stores each
 * format once, so lines keep small integers, and lineRuns turns those indexes back into runs of
 * equal format. The AnsiSink calls all edit the last line; text pads it to the cursor, then
 * overwrites and extends it.
 */
#include "ansidocument.h"

#include "ansiinterpreter.h"

namespace {
// Cursor-right past the end of a line is bounded like a (very wide) screen.
constexpr int maxColumn = 65536;
}

AnsiDocument::AnsiDocument()
{
    // Starting with one line keeps m_lines.last() valid for every edit.
    m_lines.append(Line());
    // Storing the default format first gives it index 0, which padTo and eraseInLine write
    // directly.
    formatIndex(AnsiFormat());
}

int AnsiDocument::formatIndex(const AnsiFormat &format)
{
    auto it = m_formatIndex.constFind(format);
    if (it != m_formatIndex.constEnd())
        return it.value();
    const int index = int(m_formats.size());
    m_formats.append(format);
    m_formatIndex.insert(format, index);
    return index;
}

void AnsiDocument::padTo(Line &line, int column)
{
    const int missing = column - int(line.text.size());
    if (missing <= 0)
        return;
    line.text.append(QString(missing, QLatin1Char(' ')));
    line.formats.append(QList<int>(missing, 0));
}

QList<AnsiDocument::Run> AnsiDocument::lineRuns(int line) const
{
    QList<Run> runs;
    const Line &l = m_lines.at(line);
    // Each run is a longest stretch of equal format indexes: formats 0,0,1,0 give runs of 2, 1 and
    // 1 characters.
    for (int i = 0; i < l.text.size();) {
        int j = i + 1;
        while (j < l.text.size() && l.formats.at(j) == l.formats.at(i))
            ++j;
        runs.append({l.text.mid(i, j - i), m_formats.at(l.formats.at(i))});
        i = j;
    }
    return runs;
}

QString AnsiDocument::toPlainText() const
{
    QString out;
    for (int i = 0; i < m_lines.size(); ++i) {
        if (i)
            out.append(QLatin1Char('\n'));
        const QString &t = m_lines.at(i).text;
        qsizetype end = t.size();
        while (end > 0 && (t.at(end - 1) == QLatin1Char(' ') || t.at(end - 1) == QLatin1Char('\t')))
            --end;
        out.append(QStringView(t).left(end));
    }
    return out;
}

void AnsiDocument::text(QStringView text, const AnsiFormat &format)
{
    Line &line = m_lines.last();
    // Padding first keeps m_column within the line, so the overwritten count below is never
    // negative.
    padTo(line, m_column);
    const int f = formatIndex(format);
    const int n = int(text.size());
    // Line "abcdef", cursor 4, text "XYZ": 2 characters are overwritten and 1 appended, giving
    // "abcdXYZ" with the cursor at 7.
    const int overwritten = qMin(n, int(line.text.size()) - m_column);
    line.text.replace(m_column, overwritten, text.toString());
    line.formats.remove(m_column, overwritten);
    line.formats.insert(m_column, n, f);
    m_column += n;
}

void AnsiDocument::newLine()
{
    m_lines.append(Line());
    m_column = 0;
}

void AnsiDocument::carriageReturn()
{
    m_column = 0;
}

void AnsiDocument::cursorLeft(int n)
{
    m_column = qMax(0, m_column - n);
}

void AnsiDocument::cursorRight(int n)
{
    m_column = qMin(maxColumn, m_column + n);
}

void AnsiDocument::deleteChars(int n)
{
    Line &line = m_lines.last();
    // A cursor at or past the end gives a count of zero or less, so nothing is deleted.
    const int count = qMin(n, int(line.text.size()) - m_column);
    if (count <= 0)
        return;
    line.text.remove(m_column, count);
    line.formats.remove(m_column, count);
}

void AnsiDocument::eraseInLine(int mode)
{
    Line &line = m_lines.last();
    const int size = int(line.text.size());
    if (mode == 0) {
        if (m_column < size) {
            line.text.truncate(m_column);
            line.formats.resize(m_column);
        }
    } else if (mode == 1) {
        // Mode 1 blanks up to and including the cursor but keeps the line's length; any mode other
        // than 0 and 1 clears the whole line.
        const int end = qMin(size, m_column + 1);
        for (int i = 0; i < end; ++i) {
            line.text[i] = QLatin1Char(' ');
            line.formats[i] = 0;
        }
    } else {
        line.text.clear();
        line.formats.clear();
    }
}

void AnsiDocument::insertBlanks(int n, const AnsiFormat &format)
{
    Line &line = m_lines.last();
    if (m_column >= line.text.size())
        return; // blanks past the end of the text change nothing that shows
    line.text.insert(m_column, QString(n, QLatin1Char(' ')));
    line.formats.insert(m_column, n, formatIndex(format));
}
