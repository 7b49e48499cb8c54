#include "simoptions.h"

#include <QCommandLineParser>

void SimOptions::addOptions(QCommandLineParser &parser)
{
    parser.addOption({QStringLiteral("bind"), QStringLiteral("Address every simulated service binds to."),
                      QStringLiteral("address"), QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("state-dir"), QStringLiteral("Folder where the simulator keeps its state."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("link-port"), QStringLiteral("UDP port of the gimbal link (no gimbal without it)."),
                      QStringLiteral("port")});
    parser.addOption({QStringLiteral("family"), QStringLiteral("Gimbal family: zephra or quarlo."),
                      QStringLiteral("family"), QStringLiteral("zephra")});
    parser.addOption({QStringLiteral("rate"), QStringLiteral("Status stream rate in Hz (default 20)."),
                      QStringLiteral("Hz"), QStringLiteral("20")});
    parser.addOption({QStringLiteral("manifest-port"),
                      QStringLiteral("TCP port of the HTTP server publishing the update manifest (none without it)."),
                      QStringLiteral("port")});
    parser.addOption({QStringLiteral("manifest-version"), QStringLiteral("Version the update manifest announces."),
                      QStringLiteral("version"), QStringLiteral("2.5.0")});
}

bool SimOptions::read(const QCommandLineParser &parser, QString *error)
{
    if (!bindAddress.setAddress(parser.value(QStringLiteral("bind")))) {
        *error = QStringLiteral("--bind: not an IP address: %1").arg(parser.value(QStringLiteral("bind")));
        return false;
    }
    stateDir = parser.value(QStringLiteral("state-dir"));
    if (parser.isSet(QStringLiteral("link-port"))) {
        bool ok = false;
        const uint port = parser.value(QStringLiteral("link-port")).toUInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            *error = QStringLiteral("--link-port: expected 1..65535");
            return false;
        }
        linkPort = quint16(port);
    }
    if (parser.isSet(QStringLiteral("manifest-port"))) {
        bool ok = false;
        const uint port = parser.value(QStringLiteral("manifest-port")).toUInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            *error = QStringLiteral("--manifest-port: expected 1..65535");
            return false;
        }
        manifestPort = quint16(port);
    }
    manifestVersion = parser.value(QStringLiteral("manifest-version")).trimmed();
    if (manifestVersion.isEmpty()) {
        *error = QStringLiteral("--manifest-version: empty");
        return false;
    }
    family = parser.value(QStringLiteral("family")).trimmed().toLower();
    if (family != QLatin1String("zephra") && family != QLatin1String("quarlo")) {
        *error = QStringLiteral("--family: expected zephra or quarlo");
        return false;
    }
    bool ok = false;
    rateHz = parser.value(QStringLiteral("rate")).toDouble(&ok);
    if (!ok || rateHz < 0.0 || rateHz > 1000.0) {
        *error = QStringLiteral("--rate: expected 0..1000");
        return false;
    }
    return true;
}
