/*
 * Generates the simulated Status values of a protocol description and mirrors received commands
 * into them. step() walks every non-request Status bloc, classifies each numeric item by its name,
 * computes a value from time and writes it back, clamped to what the item can encode. Angle items
 * follow fixed sine curves until applyCommand records a target or a rate for their key; from then
 * on, angle() integrates from a stored position instead. Keys join bloc class, bloc id and
 * lower-cased item name, so the three hashes, step() and applyCommand all refer to the same item.
 */
#include "gimbalmotion.h"

#include "protocoldescription.h"

#include <QtMath>

#include <cmath>

namespace {
// Only fixed-size scalars are moved; strings, dynamic arrays and bit fields keep their loaded or
// commanded values.
bool isNumeric(const ProtoItem &item)
{
    return !item.isString && !item.isDynamicArray && !item.isBitField && item.typeSize > 0;
}

// Keeps a moved value inside what the item can carry once scaled, so that it still encodes.
double clampToItem(const ProtoItem &item, double v)
{
    if (item.isFloat)
        return v;
    // The bounds are the raw integer limits multiplied by the scaling factor, and a zero scaling
    // counts as 1. For example, an unsigned 2-byte item with scaling 0.01 allows 0 to 655.35.
    const double scale = item.scaling == 0.0 ? 1.0 : std::abs(item.scaling);
    // The cap at 53 bits keeps the ldexp limits exact in a double.
    const int bits = qMin(8 * item.typeSize, 53);
    const double lo = item.isSigned ? -std::ldexp(1.0, bits - 1) : 0.0;
    const double hi = item.isSigned ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
    return qBound(lo * scale, v, hi * scale);
}

// Maps any angle into [-180, 180): 190 gives -170, -190 gives 170 and 180 gives -180. The
// correction is needed because fmod keeps the sign of a negative dividend.
double wrap180(double a)
{
    a = std::fmod(a + 180.0, 360.0);
    if (a < 0)
        a += 360.0;
    return a - 180.0;
}
} // namespace

// Matches case-insensitive substrings and the first match wins, so order matters. "temp" is tested
// first, so "pitchTemp" counts as a temperature. "rate" and "speed" come before the angle words,
// so "panRate" is None rather than Yaw.
GimbalMotion::Kind GimbalMotion::kindOf(const QString &itemName)
{
    const QString n = itemName.toLower();
    if (n.contains(QLatin1String("temp")))
        return Kind::Temperature;
    if (n.contains(QLatin1String("volt")))
        return Kind::Voltage;
    if (n.contains(QLatin1String("load")))
        return Kind::Load;
    if (n == QLatin1String("timestamp"))
        return Kind::Micros;
    if (n.contains(QLatin1String("framecount")))
        return Kind::Frames;
    if (n.contains(QLatin1String("uptime")) || n == QLatin1String("sequence"))
        return Kind::Counter;
    if (n.contains(QLatin1String("rate")) || n.contains(QLatin1String("speed")))
        return Kind::None;
    if (n.contains(QLatin1String("yaw")) || n.contains(QLatin1String("pan")))
        return Kind::Yaw;
    if (n.contains(QLatin1String("pitch")) || n.contains(QLatin1String("tilt")))
        return Kind::Pitch;
    if (n.contains(QLatin1String("roll")))
        return Kind::Roll;
    return Kind::None;
}

// Lower-casing the item name lets applyCommand's lower-cased command names meet the same keys.
QString GimbalMotion::key(quint8 blocClass, quint8 blocId, const QString &item)
{
    return QStringLiteral("%1/%2/%3").arg(blocClass).arg(blocId).arg(item.toLower());
}

// A commanded item moves from its stored position, or from its current value when none is stored.
// A rate adds rate times dt and wraps; a target is approached by at most 60·dt, so from 0 with dt
// 0.1 a target of 30 gives 6. Without a command, yaw swings ±25 degrees, pitch ±8 around -15, and
// roll ±1.5.
double GimbalMotion::angle(const QString &k, Kind kind, const ProtoItem &item, double t, double dt, double phase)
{
    if (m_targets.contains(k) || m_rates.contains(k)) {
        double pos = m_positions.value(k, item.value.toDouble());
        if (m_rates.contains(k)) {
            pos = wrap180(pos + m_rates.value(k) * dt);
        } else {
            // Slew toward the commanded angle at 60 degrees per second.
            const double stepMax = 60.0 * dt;
            pos += qBound(-stepMax, m_targets.value(k) - pos, stepMax);
        }
        m_positions.insert(k, pos);
        return pos;
    }
    switch (kind) {
    case Kind::Yaw:
        return 25.0 * std::sin(0.2 * t + phase);
    case Kind::Pitch:
        return -15.0 + 8.0 * std::sin(0.15 * t + phase);
    default:
        return 1.5 * std::sin(0.5 * t + phase);
    }
}

void GimbalMotion::step(ProtocolDescription &description, double t)
{
    // Clamping dt to 0..1 s keeps a backward time step or a long pause from moving commanded
    // angles by more than one second's worth.
    const double dt = qBound(0.0, t - m_lastT, 1.0);
    m_lastT = t;
    const auto blocs = description.blocs();
    for (const ProtoBloc *bloc : blocs) {
        if (bloc->set != QLatin1String("Status") || bloc->isRequest)
            continue;
        for (const ProtoItem &item : bloc->items) {
            if (!isNumeric(item))
                continue;
            const QString k = key(bloc->blocClass, bloc->id, item.name);
            // Each item has its own phase so that the values of one bloc do not move in lockstep.
            const double phase = double(qHash(k) % 628) / 100.0;
            const Kind kind = kindOf(item.name);
            double v = 0.0;
            switch (kind) {
            case Kind::Yaw:
            case Kind::Pitch:
            case Kind::Roll:
                v = angle(k, kind, item, t, dt, phase);
                break;
            case Kind::Temperature:
                // Temperature swings slowly by ±4 around 38 with a faster 0.3 ripple; voltage
                // stays within 24 ± 0.3; load is rounded to whole numbers from 20 to 40.
                v = 38.0 + 4.0 * std::sin(0.05 * t + phase) + 0.3 * std::sin(3.0 * t);
                break;
            case Kind::Voltage:
                v = 24.0 + 0.3 * std::sin(0.3 * t + phase);
                break;
            case Kind::Load:
                v = std::round(30.0 + 10.0 * std::sin(0.4 * t + phase));
                break;
            case Kind::Micros:
                // The time stamp is in microseconds, frames count 30 per second and counters 10
                // per second, all derived from t rather than accumulated.
                v = std::floor(t * 1e6);
                break;
            case Kind::Frames:
                v = std::floor(t * 30.0);
                break;
            case Kind::Counter:
                v = std::floor(t * 10.0);
                break;
            case Kind::None:
                // Skips the write below, so unclassified items keep their values.
                continue;
            }
            description.setItemValue(bloc->blocClass, bloc->id, item.name, clampToItem(item, v));
        }
    }
}

// For each command item that has a value, searches the Status blocs of the same class. A name
// ending in "rate" and longer than that word sets a rate on the angle named by its stem and clears
// any target. Otherwise, a same-named angle gets a target and its rate is cleared, while other
// same-named items take the value directly.
void GimbalMotion::applyCommand(ProtocolDescription &description, const ProtoBloc &command)
{
    const auto blocs = description.blocs();
    for (const ProtoItem &cmdItem : command.items) {
        if (!cmdItem.value.isValid())
            continue;
        const QString cmdName = cmdItem.name.toLower();
        // "panRate" turns the "pan" angle.
        const bool isRate = cmdName.endsWith(QLatin1String("rate")) && cmdName.size() > 4;
        const QString target = isRate ? cmdName.left(cmdName.size() - 4) : cmdName;
        for (const ProtoBloc *bloc : blocs) {
            if (bloc->set != QLatin1String("Status") || bloc->blocClass != command.blocClass || bloc->isRequest)
                continue;
            for (const ProtoItem &item : bloc->items) {
                const QString statusName = item.name.toLower();
                const QString k = key(bloc->blocClass, bloc->id, item.name);
                if (statusName == target && isAngle(kindOf(item.name))) {
                    // Seeding from the Status value makes motion start where the item currently
                    // stands instead of at 0.
                    if (!m_positions.contains(k))
                        m_positions.insert(k, item.value.toDouble());
                    if (isRate) {
                        m_rates.insert(k, cmdItem.value.toDouble());
                        m_targets.remove(k);
                    } else {
                        m_targets.insert(k, cmdItem.value.toDouble());
                        m_rates.remove(k);
                    }
                } else if (statusName == cmdName && !isRate) {
                    description.setItemValue(bloc->blocClass, bloc->id, item.name, cmdItem.value);
                }
                // Flags of a command bit field come back in Status bits of the same name
                // ("stabilize" -> "stabilized").
                if (cmdItem.isBitField && item.isBitField && !cmdItem.bits.isEmpty()) {
                    // Every command bit whose name is a prefix of a Status bit's name copies its
                    // decoded value there, so one command bit can set several Status bits.
                    for (const ProtoBit &cmdBit : cmdItem.bits) {
                        for (const ProtoBit &bit : item.bits) {
                            if (bit.name.startsWith(cmdBit.name, Qt::CaseInsensitive)) {
                                const QString sub = cmdItem.name + QLatin1Char('.') + cmdBit.name;
                                description.setItemValue(bloc->blocClass, bloc->id, item.name + QLatin1Char('.') + bit.name,
                                                         description.itemValue(command.blocClass, command.id, sub));
                            }
                        }
                    }
                }
            }
        }
    }
}
