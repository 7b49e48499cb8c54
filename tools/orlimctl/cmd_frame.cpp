/*
 * Provides the frame command with two subcommands: encode turns a hex argument into one framed
 * byte string printed as hex, and decode streams standard input through a FrameDecoder and prints
 * one line per event it reports. With --hex, decode reads the input as hex text, and HexReader
 * keeps an unpaired digit between chunks, so hex split across 64 KiB reads still pairs correctly.
 * Output goes straight through stdio and is flushed before any error message goes to stderr.
 */
#include "commands.h"

#include "framedecoder.h"
#include "frameencoder.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

void writeLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
}

void printEvent(const FrameEvent &e)
{
    // A message with no payload prints the bare word "message"; otherwise the payload follows in
    // hex, so bytes 01 ff give "message 01ff".
    if (e.kind == FrameEvent::Message)
        writeLine(e.payload.isEmpty() ? QByteArray("message") : "message " + e.payload.toHex());
    else
        writeLine("error " + e.error.toUtf8());
}

// Gives the value of one hex digit in either case, or -1 for any other character, which feed
// treats as invalid input.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Streaming hex reader: whitespace allowed anywhere, keeps a half byte across chunks.
class HexReader
{
public:
    // Appends each completed byte to out and returns false at the first invalid character. Bytes
    // already appended stay in out and any pending half byte is kept. For example, "a b\nc"
    // appends 0xab and leaves 12 pending.
    bool feed(const QByteArray &text, QByteArray &out)
    {
        for (char c : text) {
            if (isSpace(c))
                continue;
            const int v = hexValue(c);
            if (v < 0)
                return false;
            if (m_high < 0) {
                m_high = v;
            } else {
                out.append(char((m_high << 4) | v));
                m_high = -1;
            }
        }
        return true;
    }
    // True when no half byte is pending, that is, when an even number of digits has been fed so
    // far.
    bool complete() const { return m_high < 0; }

private:
    // The pending high nibble (0..15), or -1 when there is none.
    int m_high = -1;
};

int runEncode(const QStringList &args)
{
    if (args.size() != 1) {
        QTextStream(stderr) << "usage: orlimctl frame encode <HEX>\n";
        return OrlimCtl::Usage;
    }
    HexReader reader;
    QByteArray data;
    // Whitespace inside the argument is allowed; "0 1 f" has three digits, so complete() refuses
    // it.
    if (!reader.feed(args.first().toLatin1(), data) || !reader.complete()) {
        QTextStream(stderr) << "orlimctl: bad hex: " << args.first() << '\n';
        return OrlimCtl::BadInput;
    }
    if (data.size() > FrameEncoder::MaxData) {
        QTextStream(stderr) << "orlimctl: DATA too long (" << data.size() << " bytes, at most "
                            << FrameEncoder::MaxData << ")\n";
        return OrlimCtl::BadInput;
    }
    writeLine(FrameEncoder().encode(data).toHex());
    return OrlimCtl::Ok;
}

int runDecode(const QStringList &args)
{
    bool hex = false;
    for (const QString &a : args) {
        if (a == QLatin1String("--hex")) {
            hex = true;
        } else {
            QTextStream(stderr) << "usage: orlimctl frame decode [--hex]\n";
            return OrlimCtl::Usage;
        }
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        QTextStream(stderr) << "orlimctl: cannot read standard input\n";
        return OrlimCtl::BadInput;
    }
    FrameDecoder decoder;
    HexReader reader;
    for (;;) {
        // Reads in 64 KiB chunks until read returns an empty chunk, which happens both at end of
        // input and on a read error.
        const QByteArray chunk = in.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        if (hex) {
            QByteArray bytes;
            const bool ok = reader.feed(chunk, bytes);
            // Bytes decoded before a bad character are still fed to the decoder, so events they
            // complete are printed before the error is reported.
            decoder.feed(bytes, printEvent);
            if (!ok) {
                std::fflush(stdout);
                QTextStream(stderr) << "orlimctl: bad hex on standard input\n";
                return OrlimCtl::BadInput;
            }
        } else {
            decoder.feed(chunk, printEvent);
        }
    }
    std::fflush(stdout);
    // A leftover digit is only reported after every event has been printed and flushed.
    if (hex && !reader.complete()) {
        QTextStream(stderr) << "orlimctl: odd number of hex digits on standard input\n";
        return OrlimCtl::BadInput;
    }
    return OrlimCtl::Ok;
}

} // namespace

int OrlimCtl::runFrame(const QStringList &args)
{
    // value(0) gives an empty string when there are no arguments, which falls through to the usage
    // line.
    const QString sub = args.value(0);
    if (sub == QLatin1String("encode"))
        return runEncode(args.mid(1));
    if (sub == QLatin1String("decode"))
        return runDecode(args.mid(1));
    QTextStream(stderr) << "usage: orlimctl frame encode <HEX> | frame decode [--hex]\n";
    return Usage;
}
