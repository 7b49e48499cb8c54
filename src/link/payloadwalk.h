#pragma once

#include "protocolmodel.h"

#include <QByteArrayView>
#include <QList>

#include <functional>

class ProtocolDescription;

namespace PayloadWalk {
// Called for every known bloc once it was applied, with the changes it caused.
using AppliedFn = std::function<void(quint8 blocClass, quint8 id, const QList<ValueChange> &changes)>;
// Called for every unknown bloc met.
using UnknownFn = std::function<void(quint8 blocClass, quint8 id)>;

// Default hook: the warning "Skipping unknown bloc class" <class> "id" <id>, once per
// (class, id) for the life of the process.
void reportUnknownOnce(quint8 blocClass, quint8 id);

// Walks a received payload (LEAD byte first): decodes and applies each known bloc, stops at
// the first malformed bloc. Returns the number of blocs applied. Bounded: never reads outside
// payload.
int walk(ProtocolDescription &description, QByteArrayView payload, const AppliedFn &onApplied,
         const UnknownFn &onUnknown = reportUnknownOnce);

}
