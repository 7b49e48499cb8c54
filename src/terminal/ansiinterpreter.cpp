#include "ansiinterpreter.h"

#include "ansipalette.h"
#include "ansisink.h"

namespace {
const QLatin1StringView displayNoise("Cannot open display \"default display\"");

constexpr char16_t ESC = 0x1b;
constexpr int maxNumber = 99999;

bool isC0(char16_t c) { return c < 0x20 || c == 0x7f; }
// C1 controls and the Unicode line/paragraph separators show nothing and must not split lines.
bool isC1(char16_t c) { return (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029; }
// Characters a text document keeps for its own structure (frame markers, object placeholder)
// and other non-characters: drawn as the replacement character.
bool isReserved(char16_t c) { return (c >= 0xfdd0 && c <= 0xfdef) || c == 0xfffc || c == 0xfffe || c == 0xffff; }
} // namespace

AnsiInterpreter::AnsiInterpreter() = default;

namespace {
// Length of an incomplete UTF-8 character at the end of data (0 when it ends on a boundary).
qsizetype incompleteTail(QByteArrayView data)
{
    for (qsizetype i = 1; i <= qMin<qsizetype>(3, data.size()); ++i) {
        const uchar b = uchar(data.at(data.size() - i));
        if ((b & 0xC0) == 0x80)
            continue; // continuation byte: look further back for the lead
        if (b >= 0xC2 && b <= 0xF4) {
            const int needed = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            return i < needed ? i : 0;
        }
        return 0;
    }
    return 0;
}
} // namespace

void AnsiInterpreter::feed(QByteArrayView bytes, AnsiSink &sink)
{
    // A character cut between chunks waits for its rest, and every chunk is decoded from a
    // character boundary: invalid bytes give the same replacement characters however the
    // stream is split.
    QByteArray joined;
    QByteArrayView data = bytes;
    if (!m_heldBytes.isEmpty()) {
        joined = m_heldBytes;
        joined.append(bytes);
        data = joined;
    }
    const qsizetype keep = incompleteTail(data);
    const QString text = QString::fromUtf8(data.first(data.size() - keep));
    m_heldBytes = data.last(keep).toByteArray();
    feed(QStringView(text), sink);
}

void AnsiInterpreter::feed(QStringView text, AnsiSink &sink)
{
    // The board's X11 helper prints this when no display exists; the whole chunk is noise.
    if (m_state == State::Ground && text.startsWith(displayNoise))
        return;

    const qsizetype n = text.size();
    qsizetype runStart = -1;
    auto flushRun = [&](qsizetype end) {
        if (runStart >= 0 && end > runStart)
            sink.text(text.mid(runStart, end - runStart), m_format);
        runStart = -1;
    };

    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        switch (m_state) {
        case State::Ground:
            if (c == ESC || isC0(c) || isC1(c)) {
                flushRun(i);
                if (c == ESC)
                    m_state = State::Escape;
                else
                    control(QChar(c), sink);
            } else if (isReserved(c)) {
                flushRun(i);
                sink.text(u"\uFFFD", m_format);
            } else if (runStart < 0) {
                runStart = i;
            }
            break;
        case State::Escape:
            if (c == '[') {
                startCsi();
                m_state = State::Csi;
            } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
                m_stringIsOsc = c == ']';
                m_state = State::String;
            } else if (c >= 0x20 && c <= 0x2f) {
                m_state = State::EscapeIntermediate;
            } else if (c >= 0x30 && c <= 0x7e) {
                m_state = State::Ground; // two-character escape: nothing to draw
            } else if (c == ESC) {
                // stays an escape
            } else if (isC0(c)) {
                control(QChar(c), sink);
            } else {
                m_state = State::Ground;
                runStart = i; // not a sequence after all: the character is text
            }
            break;
        case State::EscapeIntermediate:
            if (c >= 0x30 && c <= 0x7e)
                m_state = State::Ground;
            else if (c == ESC)
                m_state = State::Escape;
            else if (isC0(c))
                control(QChar(c), sink);
            else if (c > 0x7e) {
                m_state = State::Ground;
                runStart = i;
            }
            break;
        case State::Csi:
        case State::CsiIgnore:
            if (c >= '0' && c <= '9') {
                if (m_state == State::Csi) {
                    m_current = qMin(m_current * 10 + (c - '0'), maxNumber);
                    m_currentSeen = true;
                }
            } else if (c == ';') {
                pushParam();
            } else if (c >= 0x3a && c <= 0x3f) {
                m_csiUnusual = true; // ':' sub-parameters or a private marker
            } else if (c >= 0x20 && c <= 0x2f) {
                m_csiUnusual = true;
            } else if (c >= 0x40 && c <= 0x7e) {
                if (m_state == State::Csi && !m_csiUnusual)
                    dispatchCsi(QChar(c), sink);
                m_state = State::Ground;
            } else if (c == ESC) {
                m_state = State::Escape;
            } else if (isC0(c)) {
                control(QChar(c), sink);
            } else {
                // Not part of any sequence: drop what was read and draw the character.
                m_state = State::Ground;
                runStart = i;
            }
            break;
        case State::String:
            if (c == 0x07 && m_stringIsOsc)
                m_state = State::Ground;
            else if (c == ESC)
                m_state = State::StringEscape;
            break;
        case State::StringEscape:
            if (c == '\\')
                m_state = State::Ground;
            else if (c != ESC)
                m_state = State::String;
            break;
        }
    }
    flushRun(n);
}

void AnsiInterpreter::startCsi()
{
    m_params.clear();
    m_current = 0;
    m_currentSeen = false;
    m_csiUnusual = false;
}

void AnsiInterpreter::pushParam()
{
    if (m_params.size() < maxParams)
        m_params.append(m_current);
    else
        m_state = State::CsiIgnore; // a real terminal gives up on such lists as well
    m_current = 0;
    m_currentSeen = false;
}

void AnsiInterpreter::control(QChar c, AnsiSink &sink)
{
    switch (c.unicode()) {
    case '\n':
        sink.newLine();
        break;
    case '\r':
        sink.carriageReturn();
        break;
    case '\b':
        sink.cursorLeft(1);
        break;
    case 0x7f:
        sink.deleteChars(1);
        break;
    case '\t':
        sink.text(u"\t", m_format);
        break;
    default:
        break; // BEL and the other controls show nothing
    }
}

void AnsiInterpreter::dispatchCsi(QChar final, AnsiSink &sink)
{
    const bool single = m_params.isEmpty();
    if (final == QLatin1Char('m')) {
        pushParam();
        applySgr(m_params.constData(), int(m_params.size()));
        return;
    }
    // Cursor and editing sequences take one number at most.
    if (!single)
        return;
    const int value = m_current;
    const int count = qBound(1, value, maxCount);
    switch (final.unicode()) {
    case 'D':
        sink.cursorLeft(count);
        break;
    case 'C':
        sink.cursorRight(count);
        break;
    case 'P':
        sink.deleteChars(count);
        break;
    case 'K':
        if (value <= 2)
            sink.eraseInLine(value);
        break;
    case '@':
        sink.insertBlanks(count, m_format);
        break;
    default:
        break; // complete but not acted on: skipped
    }
}

void AnsiInterpreter::applySgr(const QList<int> &numbers)
{
    applySgr(numbers.constData(), int(numbers.size()));
}

void AnsiInterpreter::applySgr(const int *numbers, int count)
{
    for (int i = 0; i < count; ++i) {
        const int n = numbers[i];
        if (n == 0) {
            m_format = AnsiFormat();
        } else if (n == 1) {
            m_format.bold = true;
        } else if (n == 22) {
            m_format.bold = false;
        } else if (n >= 30 && n <= 37) {
            m_format.fg = AnsiPalette::palette16(n - 30);
        } else if (n >= 90 && n <= 97) {
            m_format.fg = AnsiPalette::palette16(n - 82);
        } else if (n >= 40 && n <= 47) {
            m_format.bg = AnsiPalette::palette16(n - 40);
        } else if (n >= 100 && n <= 107) {
            m_format.bg = AnsiPalette::palette16(n - 92);
        } else if (n == 39) {
            m_format.fg = -1;
        } else if (n == 49) {
            m_format.bg = -1;
        } else if (n == 38 || n == 48) {
            // Extended colours take their arguments with them, wherever they stand in the list.
            int colour = -2;
            if (i + 2 < count && numbers[i + 1] == 5) {
                colour = AnsiPalette::color256(numbers[i + 2]);
                i += 2;
            } else if (i + 4 < count && numbers[i + 1] == 2) {
                auto c = [&](int k) { return qBound(0, numbers[i + k], 255); };
                colour = (c(2) << 16) | (c(3) << 8) | c(4);
                i += 4;
            } else {
                return; // malformed: the rest of the list has no meaning
            }
            (n == 38 ? m_format.fg : m_format.bg) = colour;
        }
    }
}

void AnsiInterpreter::setColor256(int kind, int n)
{
    const int colour = AnsiPalette::color256(n);
    if (kind == 38)
        m_format.fg = colour;
    else if (kind == 48)
        m_format.bg = colour;
}
