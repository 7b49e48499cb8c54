#include "gimbalmotion.h"

#include "protocoldescription.h"

#include <QtMath>

namespace {
bool isNumeric(const ProtoItem &item)
{
    return !item.isString && !item.isDynamicArray && !item.isBitField && item.typeSize > 0;
}

// Largest magnitude an item can carry after scaling, so that a moved value still encodes.
double clampToItem(const ProtoItem &item, double v)
{
    if (item.isFloat)
        return qBound(item.minValue, v, item.maxValue);
    const double scale = item.scaling == 0.0 ? 1.0 : item.scaling;
    const int bits = 8 * item.typeSize;
    double lo = 0.0;
    double hi = 0.0;
    if (item.isSigned) {
        lo = -std::ldexp(1.0, bits - 1);
        hi = std::ldexp(1.0, bits - 1) - 1;
    } else {
        hi = std::ldexp(1.0, bits) - 1;
    }
    lo *= std::abs(scale);
    hi *= std::abs(scale);
    return qBound(qMax(lo, item.minValue), v, qMin(hi, item.maxValue));
}

QString stripSteering(const QString &lowerName)
{
    static const char *const prefixes[] = {"target", "cmd", "command", "set", "desired"};
    static const char *const suffixes[] = {"target", "cmd", "setpoint", "command"};
    QString n = lowerName;
    n.remove(QLatin1Char('_'));
    for (const char *p : prefixes) {
        if (n.startsWith(QLatin1String(p)) && n.size() > int(qstrlen(p)))
            return n.mid(int(qstrlen(p)));
    }
    for (const char *s : suffixes) {
        if (n.endsWith(QLatin1String(s)) && n.size() > int(qstrlen(s)))
            return n.left(n.size() - int(qstrlen(s)));
    }
    return {};
}
} // namespace

GimbalMotion::Kind GimbalMotion::kindOf(const QString &itemName)
{
    const QString n = itemName.toLower();
    if (n.contains(QLatin1String("temp")))
        return Kind::Temperature;
    if (n.contains(QLatin1String("volt")))
        return Kind::Voltage;
    if (n.contains(QLatin1String("uptime")) || n.contains(QLatin1String("counter")) || n.contains(QLatin1String("tick")))
        return Kind::Counter;
    if (n.contains(QLatin1String("rate")) || n.contains(QLatin1String("speed")) || n.contains(QLatin1String("vel")))
        return Kind::None;
    if (n.contains(QLatin1String("yaw")) || n.contains(QLatin1String("pan")) || n.contains(QLatin1String("azim")))
        return Kind::Yaw;
    if (n.contains(QLatin1String("pitch")) || n.contains(QLatin1String("tilt")) || n.contains(QLatin1String("elev")))
        return Kind::Pitch;
    if (n.contains(QLatin1String("roll")))
        return Kind::Roll;
    return Kind::None;
}

QString GimbalMotion::key(quint8 blocClass, quint8 blocId, const QString &item)
{
    return QStringLiteral("%1/%2/%3").arg(blocClass).arg(blocId).arg(item.toLower());
}

bool GimbalMotion::hasTarget(quint8 blocClass, quint8 blocId, const QString &item) const
{
    return m_targets.contains(key(blocClass, blocId, item));
}

void GimbalMotion::step(ProtocolDescription &description, double t)
{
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
            double v = 0.0;
            bool write = true;
            // Each item gets its own phase so that values of one bloc do not move in lockstep.
            const double phase = double(qHash(k) % 628) / 100.0;
            switch (kindOf(item.name)) {
            case Kind::Yaw:
            case Kind::Pitch:
            case Kind::Roll:
                if (m_targets.contains(k)) {
                    // Slew toward the commanded angle at 30 degrees per second.
                    double pos = m_positions.value(k, item.value.toDouble());
                    const double target = m_targets.value(k);
                    const double stepMax = 30.0 * dt;
                    pos += qBound(-stepMax, target - pos, stepMax);
                    m_positions.insert(k, pos);
                    v = pos + 0.05 * std::sin(7.0 * t + phase);
                } else if (kindOf(item.name) == Kind::Yaw) {
                    v = 25.0 * std::sin(0.2 * t + phase);
                } else if (kindOf(item.name) == Kind::Pitch) {
                    v = -15.0 + 8.0 * std::sin(0.15 * t + phase);
                } else {
                    v = 1.5 * std::sin(0.5 * t + phase);
                }
                break;
            case Kind::Temperature:
                v = 38.0 + 4.0 * std::sin(0.05 * t + phase) + 0.2 * std::sin(3.0 * t);
                break;
            case Kind::Voltage:
                v = 24.0 + 0.3 * std::sin(0.3 * t + phase);
                break;
            case Kind::Counter:
                v = std::floor(t);
                break;
            case Kind::None:
                write = false;
                break;
            }
            if (write)
                description.setItemValue(bloc->blocClass, bloc->id, item.name, clampToItem(item, v));
        }
    }
}

void GimbalMotion::applyCommand(ProtocolDescription &description, const ProtoBloc &command)
{
    const auto blocs = description.blocs();
    for (const ProtoItem &cmdItem : command.items) {
        if (!cmdItem.value.isValid())
            continue;
        const QString cmdName = cmdItem.name.toLower();
        const QString steered = stripSteering(cmdName);
        for (const ProtoBloc *bloc : blocs) {
            if (bloc->set != QLatin1String("Status") || bloc->blocClass != command.blocClass || bloc->isRequest)
                continue;
            for (const ProtoItem &item : bloc->items) {
                const QString statusName = item.name.toLower();
                const QString statusPlain = QString(statusName).remove(QLatin1Char('_'));
                if (statusName == cmdName) {
                    // A mode, a setting: comes back as the current value.
                    description.setItemValue(bloc->blocClass, bloc->id, item.name, cmdItem.value);
                } else if (!steered.isEmpty() && kindOf(item.name) != Kind::None
                           && (statusPlain == steered || statusPlain.endsWith(steered)
                               || statusPlain.startsWith(steered))) {
                    const QString k = key(bloc->blocClass, bloc->id, item.name);
                    m_targets.insert(k, cmdItem.value.toDouble());
                    if (!m_positions.contains(k))
                        m_positions.insert(k, item.value.toDouble());
                }
            }
        }
    }
}
