#pragma once

#include <QString>
#include <QStringList>

// A parsed link connection string: "udp:<address>:<port>" or "serial:<port name>:<baud>".
struct ConnectionString
{
    enum Kind { Udp, Serial };

    Kind kind = Udp;
    QString address;        // UDP: remote address (the local port is the same number)
    int port = 0;           // UDP port; may lie outside 1..65535 when the string says so
    QString serialPort;     // serial: port name
    int baudRate = 0;       // serial: baud rate
    QStringList warnings;   // what the parse had to fall back on, to be logged as warnings

    // Fields are separated by ':' (empty fields dropped); the keyword is trimmed and compared
    // without regard to case. A serial link needs an integer baud rate and a port name among
    // availableSerialPorts; otherwise, and for unknown keywords or fewer than three fields,
    // the link is UDP with an empty address and port 0. A UDP port that is not an integer
    // gives port 5001.
    static ConnectionString parse(const QString &text, const QStringList &availableSerialPorts);
};
