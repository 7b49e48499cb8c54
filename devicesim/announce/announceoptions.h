#pragma once

#include <QHostAddress>
#include <QString>

class QCommandLineParser;
class QObject;

// Command-line face of the announcers in the simulator.
//   --ssdp                 answer M-SEARCH and send NOTIFY
//   --beacon               send a JSON beacon every second
//   --usn <text>           unique name (default: sim-<bind address>)
//   --name <text>          beacon "id" (default: OCU-<last octet>)
//   --model, --type, --version, --official-version <text>
//   --http-port <port>     LOCATION and "http_nodes" port (default 3000)
//   --rtsp-port <port>     "rtsp_nodes" port, 0 for none (default 8554)
//   --notify-interval <ms> NOTIFY alive period (default 3000)
//   --beacon-interval <ms> beacon period (default 1000)
//   --beacon-padding <n>   extra bytes in each beacon
//   --fleet <N>            N devices, numbered, from consecutive addresses
//   --fleet-base <address> first fleet address (default: the bind address)
namespace AnnounceOptions {
void addTo(QCommandLineParser &parser);
// Starts what the options ask for, parented to parent; false with an error text on failure.
// Nothing is started (and true returned) when neither --ssdp nor --beacon is given.
bool startFrom(const QCommandLineParser &parser, const QHostAddress &bind, quint16 linkPort, QObject *parent,
               QString *error);
// SIGTERM and SIGINT quit the application's event loop, so announcers say byebye on exit.
void quitOnSignals();
} // namespace AnnounceOptions
