/*
 * Walks the blocs of one received payload and applies each known bloc to the protocol description.
 * Unknown blocs go to a hook, which by default warns once per class and id.
 */
#include "payloadwalk.h"

#include "linklogging.h"
#include "protocoldescription.h"

#include <QSet>

namespace PayloadWalk {

void reportUnknownOnce(quint8 blocClass, quint8 id)
{
    // Once per (class, id) for the life of the process; everything runs on one thread.
    static QSet<quint16> reported;
    // Class in the high byte, id in the low: class 1 id 0x90 gives 0x0190.
    const quint16 key = quint16((blocClass << 8) | id);
    if (reported.contains(key))
        return;
    reported.insert(key);
    qCWarning(lcLinkProtocol).noquote() << "Skipping unknown bloc class" << blocClass << "id" << id;
}

int walk(ProtocolDescription &description, QByteArrayView payload, const AppliedFn &onApplied,
         const UnknownFn &onUnknown)
{
    if (payload.size() < 2)
        return 0;
    const QByteArrayView body = payload.sliced(1); // skip LEAD
    const qsizetype n = body.size();
    const auto *bytes = reinterpret_cast<const quint8 *>(body.data());
    qsizetype pos = 0;
    int applied = 0;
    while (pos < n) {
        const int len = bytes[pos];
        // L counts the bytes after itself, so an L of 0 or 1 leaves no room for class and id.
        if (len <= 1 || pos + len > n)
            break;
        if (pos + 2 >= n) // class and id must both be there
            break;
        const quint8 blocClass = bytes[pos + 1];
        const quint8 id = bytes[pos + 2];
        const qsizetype start = pos + 3;
        // Content is L - 2 bytes, cut to what the payload still holds.
        const qsizetype count = qMax<qsizetype>(0, qMin<qsizetype>(len - 2, n - start));
        if (const ProtoBloc *bloc = description.bloc(blocClass, id)) {
            const QVariantMap values = ProtocolDescription::decodeContent(*bloc, body.sliced(start, count));
            QList<ValueChange> changes;
            description.applyDecoded(blocClass, id, values, &changes);
            ++applied;
            if (onApplied)
                onApplied(blocClass, id, changes);
        } else if (onUnknown) {
            onUnknown(blocClass, id);
        }
        // Each bloc takes L + 1 bytes: with L 5 at 0, the content is bytes 3 to 5 and the next
        // bloc starts at 6. Unknown blocs are skipped the same way.
        pos += len + 1;
    }
    return applied;
}

} // namespace PayloadWalk
