// Feeds arbitrary frames to the bridge client's receive path, one frame per input line, with
// calls of every kind pending under ids "1" to "8" (callbacks that issue further calls included).
#include "rosbridgeclient.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_rosbridgeframe";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const QtMessageHandler quiet = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    Q_UNUSED(quiet)

    RosBridgeClient client;
    int calls = 0;
    client.listNodes([&](const QStringList &nodes, bool) { calls += int(nodes.size()); });
    client.listNodeParameters(QStringLiteral("/n"), [&](const QStringList &names, bool) { calls += int(names.size()); });
    client.getNodeParameters(QStringLiteral("/n"), {QStringLiteral("a")}, [&](const QJsonArray &a, bool) { calls += int(a.size()); });
    client.describeNodeParameters(QStringLiteral("/n"), {QStringLiteral("a")}, [&](const QJsonArray &a, bool) { calls += int(a.size()); });
    client.setNodeParameters(QStringLiteral("/n"), QJsonArray(), [&](const QJsonArray &a, bool) { calls += int(a.size()); });
    client.callService(QStringLiteral("/s"), {}, [&](const QJsonObject &values, bool) {
        // A callback that issues a call and cancels another while the table is being walked.
        client.callService(QStringLiteral("/t"), values, [](const QJsonObject &, bool) {});
        client.cancelCall(QStringLiteral("7"));
    });
    client.callService(QStringLiteral("/s"), {}, [&](const QJsonObject &values, bool ok) { calls += ok + int(values.size()); });
    client.callService(QStringLiteral("/s"), {}, {});

    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &line : bytes.split('\n'))
        client.onTextMessage(QString::fromUtf8(line));
    return calls < 0;
}
