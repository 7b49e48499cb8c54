// Bytes as they arrive on a link: through the frame codec (on a buffer), then every payload
// into the linker's message handling (family detection and the description walk with the
// per-bloc dataChanged signals), with both gimbal families' descriptions loaded. The input
// also drives a stream of well-formed Status payloads, as a gimbal sends them before it has
// identified itself: none of them may ever decide a family.
#include "apporlimprotocol.h"
#include "comorlimprotocol.h"
#include "devicelinker.h"
#include "linkerrules.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdint>

namespace {
struct Harness
{
    Harness()
    {
        static int argc = 1;
        static char arg0[] = "fuzz_linker";
        static char *argv[] = {arg0, nullptr};
        app = new QCoreApplication(argc, argv);
        QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false\n*.info=false"));
        linker = new DeviceLinker;
        description = new AppOrlimProtocol;
        const QString folder = LinkerRules::defaultProtocolFolder() + QLatin1Char('/');
        description->parseProtocolFile(folder + LinkerRules::controlUnitFile());
        description->parseProtocolFile(folder + LinkerRules::familyFiles(LinkerRules::Family::Quarlo).descriptionFile);
        description->parseProtocolFile(folder + LinkerRules::familyFiles(LinkerRules::Family::Zephra).descriptionFile);
        QObject::connect(linker, qOverload<int, int, QStringList, QVariantList>(&IComInterface::dataChanged), linker,
                         [](int, int, const QStringList &names, const QVariantList &values) {
                             if (names.size() != values.size())
                                 __builtin_trap();
                         });
    }
    QCoreApplication *app = nullptr;
    DeviceLinker *linker = nullptr;
    AppOrlimProtocol *description = nullptr;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness h;
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ComOrlimProtocol codec(&buffer);
    QList<QByteArray> payloads;
    QObject::connect(&codec, &ComOrlimProtocol::messageReceived, [&payloads](const QByteArray &p) { payloads << p; });
    // The codec reads on readyRead; a buffer emits it only when written, so ask directly.
    QMetaObject::invokeMethod(&codec, "onReadyRead", Qt::DirectConnection);
    // The raw input is a payload too: the walk must stand anything a codec could hand over.
    payloads << bytes.left(260);
    for (const QByteArray &payload : std::as_const(payloads)) {
        LinkerRules::identifyFamily(payload);
        QMetaObject::invokeMethod(h.linker, "onProtocolMessage", Qt::DirectConnection, Q_ARG(QByteArray, payload));
        if (LinkerRules::isDataPayload(payload)) {
            h.description->walkPayload(payload, [](uchar c, uchar id) {
                const QStringList names = h.description->propertyNames(c, id);
                const QVariantList values = h.description->propertyValues(c, id);
                if (names.size() != values.size())
                    __builtin_trap();
            });
        }
    }

    // Status blocs of both families and the control unit (their identities aside), chosen and
    // filled by the input, packed into payloads as the gimbal's stream packs them.
    static const QList<const ProtoBloc *> status = [] {
        QList<const ProtoBloc *> out;
        const auto all = h.description->description().blocs();
        for (const ProtoBloc *b : all) {
            const bool identity = (b->blocClass == 0 && b->id == 0x80) || (b->blocClass == 1 && b->id == 0x90);
            if (b->set == QLatin1String("Status") && !b->isRequest && !identity)
                out << b;
        }
        return out;
    }();
    QList<QByteArray> blocs;
    qsizetype at = 0;
    while (at + 2 <= bytes.size() && !status.isEmpty() && blocs.size() < 64) {
        const ProtoBloc *b = status.at(quint8(bytes[at]) % status.size());
        const int extra = b->hasVariablePart ? quint8(bytes[at + 1]) % 24 : 0;
        const int contentLen = (b->hasVariablePart ? b->minLength : b->fixedLength) - 2 + extra;
        at += 2;
        QByteArray bloc;
        bloc.append(char(contentLen + 2)).append(char(b->blocClass)).append(char(b->id));
        for (int i = 0; i < contentLen; ++i)
            bloc.append(at < bytes.size() ? bytes[at++] : '\0');
        blocs << bloc;
    }
    for (const QByteArray &data : LinkerRules::packFrames(blocs)) {
        if (LinkerRules::identifyFamily(QByteArray(1, '\0') + data))
            __builtin_trap();
    }
    return 0;
}
