#pragma once

#include "portowner.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// Rules of the device linker that need no event loop: family detection, request-bloc merging,
// the port-in-use texts and where each family's files live.
namespace LinkerRules {

enum class Family { Zephra, Quarlo };

struct FamilyFiles
{
    QString descriptionFile;   // file name in the protocol folder
    QString product;           // deviceProduct
    QString noCodeFile;        // relative to the application data folder
    QString detectedLog;       // "PROTOCOL DETECTED ..."
};

FamilyFiles familyFiles(Family family);
QString controlUnitFile();
QString defaultProtocolFolder();

// The probe: a request bloc of class 0 asking for bloc id 0x80.
QByteArray probeData();

// The family whose identity this payload is, in the form each family's description gives
// it, or false when it is no identity. A first-family gimbal answers with the control unit's
// IDENT (class 0, id 0x80, L 16): an 18-byte payload. A second-family gimbal answers with its
// own IDENT (class 1, id 0x90, L at least 7), the only bloc of the payload. Anything else (the
// Status blocs a gimbal streams, a cut answer, a bloc behind another) decides nothing.
bool identifyFamily(QByteArrayView payload, Family *family = nullptr);

// A payload carrying data: non-empty and LEAD 0x00.
bool isDataPayload(QByteArrayView payload);

// Largest number of ids one request bloc carries so that it still fits one frame.
constexpr int kMaxRequestIds = 251;
// Largest DATA of one frame.
constexpr int kMaxFrameData = 254;

// Union of two encoded request blocs [L][class][0x40][ids...] of one class: old ids first,
// each id once, at most kMaxRequestIds; rebuilt with L = count + 2.
QByteArray mergeRequestBlocs(QByteArrayView oldBloc, QByteArrayView newBloc);

// Splits concatenated blocs into DATA chunks of at most kMaxFrameData bytes, keeping blocs
// whole; a bloc that cannot fit a frame on its own is dropped.
QList<QByteArray> packFrames(const QList<QByteArray> &blocs, int *dropped = nullptr);

// Whether a process listed earlier is among the port's current owners: same id, and the same
// image name when both are known (an id reused by another program is another process).
bool stillHolds(const PortOwner &listed, const QList<PortOwner> &current);

QString ownersText(const QList<PortOwner> &owners);
QString portInUseQuestion(int port, const QList<PortOwner> &owners);
QString portStillBusyText(int port, bool someNotEnded);

} // namespace LinkerRules
