#pragma once

#include <QHash>
#include <QString>

class ProtocolDescription;
struct ProtoBloc;

// How the simulated gimbal's Status values move: attitude angles drift (or move toward a
// commanded target), temperatures and voltages wander slowly, counters count. Commands
// written by the host are echoed into Status items of the same name (a mode comes back as
// the current mode) and "target"/"cmd"/"setpoint" items steer the matching angle.
// Plain logic over a protocol description; no event loop.
class GimbalMotion
{
public:
    // Advances the simulation to time t (seconds since start) and writes the Status values.
    void step(ProtocolDescription &description, double t);
    // Applies what a received Commands bloc asks for to the Status values.
    void applyCommand(ProtocolDescription &description, const ProtoBloc &command);

    // The target currently steering a Status item (class, bloc id, item), if any.
    bool hasTarget(quint8 blocClass, quint8 blocId, const QString &item) const;

private:
    enum class Kind { None, Yaw, Pitch, Roll, Temperature, Voltage, Counter };
    static Kind kindOf(const QString &itemName);
    static QString key(quint8 blocClass, quint8 blocId, const QString &item);

    QHash<QString, double> m_targets;   // key -> commanded angle
    QHash<QString, double> m_positions; // key -> current angle while steered
    double m_lastT = 0.0;
};
