// Walks arbitrary payloads over the shipped protocol descriptions, then encodes every applied
// bloc back and reads every property, so decoded values of any shape reach the encoder.
#include "linkjson.h"
#include "payloadwalk.h"
#include "protocoldescription.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

ProtocolDescription &description()
{
    static ProtocolDescription *d = [] {
        qInstallMessageHandler(quiet);
        auto *p = new ProtocolDescription;
        for (const char *f : {":/protocols/Ressources/protocols/CorebayV2.json",
                              ":/protocols/Ressources/protocols/QuarloV2.json",
                              ":/protocols/Ressources/protocols/ZephraXL8V2.json"}) {
            if (!p->loadFile(QString::fromLatin1(f)))
                std::abort();
        }
        return p;
    }();
    return *d;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ProtocolDescription &d = description();
    const QByteArrayView payload(reinterpret_cast<const char *>(data), qsizetype(size));
    PayloadWalk::walk(
        d, payload,
        [&d](quint8 blocClass, quint8 id, const QList<ValueChange> &) {
            const QByteArray encoded = d.encodeBloc(blocClass, id);
            if (encoded.size() < 3 || quint8(encoded[0]) != encoded.size() - 1)
                std::abort();
            LinkJson::blocToJson(d, blocClass, id);
        },
        [](quint8, quint8) {});
    return 0;
}
