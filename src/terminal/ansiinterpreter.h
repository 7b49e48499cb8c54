#pragma once

#include "ansiformat.h"

#include <QByteArrayView>
#include <QList>
#include <QStringView>
#include <QVarLengthArray>

class AnsiSink;

// Turns terminal output into formatted text runs and cursor actions on an AnsiSink.
// Sequences and UTF-8 characters cut between two chunks are kept until the rest arrives,
// so a stream gives the same result however it is split. Any input is accepted: memory
// held between chunks is bounded and unknown sequences are skipped.
class AnsiInterpreter
{
public:
    AnsiInterpreter();

    void feed(QStringView text, AnsiSink &sink);
    // UTF-8 bytes; invalid sequences become U+FFFD.
    void feed(QByteArrayView bytes, AnsiSink &sink);

    const AnsiFormat &format() const { return m_format; }
    void resetFormat() { m_format = AnsiFormat(); }

    // SGR codes, applied in order.
    void applySgr(const QList<int> &numbers);
    // kind 38 sets the foreground, 48 the background, from the 256-colour table.
    void setColor256(int kind, int n);

    static constexpr int maxParams = 32;
    static constexpr int maxCount = 4096;

private:
    enum class State { Ground, Escape, EscapeIntermediate, Csi, CsiIgnore, String, StringEscape };

    void control(QChar c, AnsiSink &sink);
    void dispatchCsi(QChar final, AnsiSink &sink);
    void applySgr(const int *numbers, int count);
    void startCsi();
    void pushParam();

    State m_state = State::Ground;
    AnsiFormat m_format;
    QByteArray m_heldBytes; // an incomplete UTF-8 character at the end of the last chunk
    // CSI being read: parameters so far, the one being typed and whether it had digits.
    QVarLengthArray<int, maxParams> m_params;
    int m_current = 0;
    bool m_currentSeen = false;
    bool m_csiUnusual = false; // private marker, ':' or intermediate bytes
    bool m_stringIsOsc = false;
};
