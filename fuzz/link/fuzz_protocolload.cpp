// Loads arbitrary bytes as a protocol description, then exercises every bloc it produced:
// layout invariants, decode of the input bytes as content, set by every property name, encode
// and export.
#include "protocoldescription.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    Q_UNUSED(installed);
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    ProtocolDescription d;
    if (!d.loadJson(bytes))
        return 0;
    const QList<const ProtoBloc *> blocs = d.blocs();
    for (const ProtoBloc *b : blocs) {
        const quint8 c = b->blocClass;
        const quint8 id = b->id;
        for (const ProtoItem &i : b->items) {
            if (i.offset < 3 || i.bits.size() + i.ranges.size() > i.bitWidth())
                std::abort();
        }
        QList<ValueChange> changes;
        d.applyDecoded(c, id, d.decodeContent(c, id, bytes.left(300)), &changes);
        const QStringList names = d.propertyNames(c, id);
        for (const QString &n : names) {
            d.setItemValue(c, id, n, QStringLiteral("on"));
            d.itemValue(c, id, n);
        }
        const QByteArray encoded = d.encodeBloc(c, id);
        if (encoded.size() < 3 || quint8(encoded[0]) != encoded.size() - 1)
            std::abort();
    }
    d.findBloc(QStringLiteral("gimbal"), QStringLiteral("reqcmd"));
    d.toJsonText();
    return 0;
}
