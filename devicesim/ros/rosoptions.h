#pragma once

#include <QHostAddress>
#include <QString>

class QCommandLineParser;
class QObject;

// Command-line face of the simulated rosbridge.
//   --ros-port <port>            serve rosbridge on this TCP port (none without it)
//   --ros-latency <ms>           delay before each answer (default 0)
//   --ros-serial                 answer strictly one call at a time, as a real bridge does
//   --ros-drop-after <N>         close the connection that carries the N-th call (once per run)
//   --ros-never-answer <service> never answer this service, nor rosapi calls about it (repeatable,
//                                or comma-separated)
//   --ros-extra-nodes <N>        add N generated nodes "/bench/node_NNN" ...
//   --ros-extra-params <M>       ... of M parameters each (default 30)
// Written values live in <state dir>/ros/ when --state-dir is given.
namespace RosOptions {
void addTo(QCommandLineParser &parser);
// True when --ros-port was given.
bool requested(const QCommandLineParser &parser);
// Starts the bridge parented to parent; false with an error text.
bool startFrom(const QCommandLineParser &parser, const QHostAddress &bind, const QString &stateDir, QObject *parent,
               QString *error);
} // namespace RosOptions
