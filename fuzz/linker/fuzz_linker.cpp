// Bytes as they arrive on a link: through the frame codec (on a buffer), then every payload
// into the linker's message handling (family detection and the description walk with the
// per-bloc dataChanged signals), with both gimbal families' descriptions loaded.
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
        LinkerRules::detectFamily(payload);
        LinkerRules::isProbeAnswer(payload);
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
    return 0;
}
