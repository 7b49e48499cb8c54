// Feeds arbitrary bytes to the frame decoder in chunks whose sizes come from the input, checks
// every delivered payload against a re-encode/decode round trip, and round-trips the input
// itself as DATA.
#include "framedecoder.h"
#include "frameencoder.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    // First byte chooses the chunk size, so splits across reads are explored too.
    const qsizetype chunk = (data[0] % 32) + 1;
    FrameDecoder decoder;
    const FrameEncoder encoder;
    QList<FrameEvent> events;
    for (qsizetype pos = 1; pos < input.size(); pos += chunk)
        events += decoder.feed(input.sliced(pos, qMin(chunk, input.size() - pos)));

    // The whole input at once must give the same events.
    FrameDecoder whole;
    if (!(whole.feed(input.sliced(1)) == events))
        std::abort();

    for (const FrameEvent &e : std::as_const(events)) {
        if (e.kind != FrameEvent::Message || e.payload.isEmpty() || e.payload.size() > 255)
            continue;
        // A payload is LEAD + DATA; frames this codec sends have LEAD 0, so only those round-trip.
        if (e.payload.at(0) != 0)
            continue;
        FrameDecoder again;
        const QList<FrameEvent> back = again.feed(encoder.encode(e.payload.sliced(1)));
        if (back.size() != 1 || back.first().payload != e.payload)
            std::abort();
    }
    // And any DATA up to the limit survives encode then decode, whatever it holds.
    const QByteArrayView asData = input.sliced(1, qMin<qsizetype>(input.size() - 1, FrameEncoder::MaxData));
    FrameDecoder roundTrip;
    const QList<FrameEvent> one = roundTrip.feed(encoder.encode(asData));
    if (one.size() != 1 || one.first().kind != FrameEvent::Message || one.first().payload.sliced(1) != asData)
        std::abort();
    return 0;
}
