#pragma once

#include <QHash>
#include <QString>

class ProtocolDescription;
struct ProtoBloc;
struct ProtoItem;

// How the simulated gimbal's Status values move: attitude angles drift, or slew toward a
// commanded angle, or turn at a commanded rate; temperatures, voltages and loads wander
// slowly; time stamps and counters count. A Commands bloc is echoed into the Status items of
// the same class and name (a mode comes back as the current mode, a zoom as the zoom), and
// its bit-field flags into Status bits of the same name. Plain logic over a protocol
// description; no event loop.
class GimbalMotion
{
public:
    // Advances the simulation to time t (seconds since start) and writes the Status values.
    void step(ProtocolDescription &description, double t);
    // Applies what a received Commands bloc asks for to the Status values.
    void applyCommand(ProtocolDescription &description, const ProtoBloc &command);

private:
    enum class Kind { None, Yaw, Pitch, Roll, Temperature, Voltage, Load, Micros, Frames, Counter };
    static Kind kindOf(const QString &itemName);
    static bool isAngle(Kind kind) { return kind == Kind::Yaw || kind == Kind::Pitch || kind == Kind::Roll; }
    static QString key(quint8 blocClass, quint8 blocId, const QString &item);
    double angle(const QString &key, Kind kind, const ProtoItem &item, double t, double dt, double phase);

    QHash<QString, double> m_targets;   // key -> commanded angle
    QHash<QString, double> m_rates;     // key -> commanded rate, degrees per second
    QHash<QString, double> m_positions; // key -> current angle while commanded
    double m_lastT = 0.0;
};
