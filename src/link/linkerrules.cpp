/*
 * Holds the device linker's decisions that need no event loop, as plain functions of their
 * arguments. A reply payload is matched against two identity shapes to pick a family, and
 * familyFiles then gives that family's file names. Request blocs of one class are merged into one
 * bloc, and packFrames groups blocs into DATA chunks that each fit one frame. The remaining
 * functions compare port owners and build the translated texts shown when the UDP port is busy.
 */
#include "linkerrules.h"

#include <QCoreApplication>

namespace LinkerRules {

FamilyFiles familyFiles(Family family)
{
    // Any family other than the first gets the second family's files.
    if (family == Family::Zephra)
        return {QStringLiteral("ZephraXL8V2.json"), QStringLiteral("Zephra"),
                QStringLiteral("ZiruvuDizoduvav/configActionZephra.json"), QStringLiteral("PROTOCOL DETECTED ZephraXL8V2")};
    return {QStringLiteral("QuarloV2.json"), QStringLiteral("Quarlo"),
            QStringLiteral("ZiruvuDizoduvav/configActionQuarlo.json"), QStringLiteral("PROTOCOL DETECTED QuarloV2")};
}

QString controlUnitFile()
{
    return QStringLiteral("CorebayV2.json");
}

QString defaultProtocolFolder()
{
    return QStringLiteral(":/protocols/Ressources/protocols");
}

QByteArray probeData()
{
    return QByteArray::fromHex("03004080");
}

bool identifyFamily(QByteArrayView payload, Family *family)
{
    // [LEAD 0x00][L][class][id][content]
    if (payload.size() < 4 || quint8(payload[0]) != 0x00)
        return false;
    const int len = quint8(payload[1]);
    const quint8 blocClass = quint8(payload[2]);
    const quint8 id = quint8(payload[3]);
    Family found;
    // The first shape fills the payload exactly: LEAD, L and 16 bytes, 18 in all. The second needs
    // size L + 2, so a bloc with L 7 makes a 9-byte payload and nothing may follow it.
    if (payload.size() == 18 && len == 16 && blocClass == 0 && id == 0x80)
        found = Family::Zephra;
    else if (len >= 7 && blocClass == 1 && id == 0x90 && payload.size() == len + 2)
        found = Family::Quarlo;
    else
        return false;
    // The out-parameter is optional, so a null pointer only asks whether the payload is an
    // identity.
    if (family)
        *family = found;
    return true;
}

bool isDataPayload(QByteArrayView payload)
{
    return !payload.isEmpty() && quint8(payload[0]) == 0x00;
}

QByteArray mergeRequestBlocs(QByteArrayView oldBloc, QByteArrayView newBloc)
{
    QByteArray ids;
    quint8 blocClass = 0;
    const auto addIds = [&ids](QByteArrayView bloc) {
        if (bloc.size() < 3)
            return;
        // L counts the bytes after itself; never read past the encoding.
        const qsizetype end = qMin<qsizetype>(bloc.size(), qsizetype(quint8(bloc[0])) + 1);
        // Ids start after L, class and 0x40. Example: old 04 01 40 05 07 and new 03 01 40 07 give
        // ids 05 07 and the result 04 01 40 05 07.
        for (qsizetype i = 3; i < end && ids.size() < kMaxRequestIds; ++i) {
            if (!ids.contains(bloc[i]))
                ids.append(bloc[i]);
        }
    };
    // The class comes from the old bloc when it has at least two bytes, otherwise from the new
    // one; the other bloc's class byte is not read.
    if (oldBloc.size() >= 2)
        blocClass = quint8(oldBloc[1]);
    else if (newBloc.size() >= 2)
        blocClass = quint8(newBloc[1]);
    addIds(oldBloc);
    addIds(newBloc);
    QByteArray out;
    out.reserve(ids.size() + 3);
    // 251 ids give L 253 and a 254-byte bloc, exactly kMaxFrameData; with no ids at all the result
    // is L 2, the class and 0x40.
    out.append(char(ids.size() + 2));
    out.append(char(blocClass));
    out.append(char(0x40));
    out.append(ids);
    return out;
}

QList<QByteArray> packFrames(const QList<QByteArray> &blocs, int *dropped)
{
    QList<QByteArray> frames;
    QByteArray current;
    int lost = 0;
    for (const QByteArray &bloc : blocs) {
        if (bloc.size() > kMaxFrameData) {
            ++lost;
            continue;
        }
        // Greedy and in order: blocs of 200, 60 and 50 bytes give a frame of 200 and one of 110,
        // since 200 + 60 exceeds 254.
        if (current.size() + bloc.size() > kMaxFrameData) {
            frames.append(current);
            current.clear();
        }
        current.append(bloc);
    }
    if (!current.isEmpty())
        frames.append(current);
    if (dropped)
        *dropped = lost;
    return frames;
}

bool stillHolds(const PortOwner &listed, const QList<PortOwner> &current)
{
    for (const PortOwner &o : current) {
        // An empty name on either side counts as unknown, and the id alone decides.
        if (o.pid == listed.pid && (o.name.isEmpty() || listed.name.isEmpty() || o.name == listed.name))
            return true;
    }
    return false;
}

QString ownersText(const QList<PortOwner> &owners)
{
    QStringList lines;
    for (const PortOwner &o : owners)
        lines << QStringLiteral("PID %1 - %2").arg(o.pid).arg(o.name.isEmpty() ? QStringLiteral("<unknown>") : o.name);
    return lines.join(QLatin1Char('\n'));
}

QString portInUseQuestion(int port, const QList<PortOwner> &owners)
{
    return QCoreApplication::translate("DeviceLinker",
                                       "Le port UDP %1 est deja utilise par:\n%2\n\nVoulez-vous fermer ce(s) processus et reessayer ?")
        .arg(port)
        .arg(ownersText(owners));
}

QString portStillBusyText(int port, bool someNotEnded)
{
    // Both texts are translated under the DeviceLinker context; someNotEnded picks the one saying
    // some processes could not be closed.
    if (someNotEnded)
        return QCoreApplication::translate("DeviceLinker", "Impossible de fermer tous les processus. Le port UDP %1 reste occupe.").arg(port);
    return QCoreApplication::translate("DeviceLinker", "Le port UDP %1 reste occupe.").arg(port);
}

} // namespace LinkerRules
