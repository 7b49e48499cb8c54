#pragma once

#include "ansiformat.h"
#include "ansisink.h"

#include <QHash>
#include <QList>
#include <QString>

// A plain terminal document: lines of characters, each with its format, and a cursor on the
// last line. What the terminal view shows, without widgets (used by orlimctl and the tests).
class AnsiDocument : public AnsiSink
{
public:
    struct Run
    {
        QString text;
        AnsiFormat format;
    };

    AnsiDocument();

    int lineCount() const { return int(m_lines.size()); }
    QString lineText(int line) const { return m_lines.at(line).text; }
    QList<Run> lineRuns(int line) const;
    int cursorColumn() const { return m_column; }
    // Every line, each with its trailing blanks removed, joined by "\n".
    QString toPlainText() const;

    void text(QStringView text, const AnsiFormat &format) override;
    void newLine() override;
    void carriageReturn() override;
    void cursorLeft(int n) override;
    void cursorRight(int n) override;
    void deleteChars(int n) override;
    void eraseInLine(int mode) override;
    void insertBlanks(int n, const AnsiFormat &format) override;

private:
    struct Line
    {
        QString text;
        QList<int> formats; // index into m_formats, one per character
    };

    int formatIndex(const AnsiFormat &format);
    void padTo(Line &line, int column);

    QList<Line> m_lines;
    QList<AnsiFormat> m_formats;
    QHash<AnsiFormat, int> m_formatIndex;
    int m_column = 0;
};
