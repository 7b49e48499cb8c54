#pragma once

#include "gimbal/linkfaults.h"

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>

class QCommandLineParser;

// Command-line options of the simulator. Each component adds its options in addOptions()
// and reads them in read(); main starts the components whose options were given.
struct SimOptions
{
    QHostAddress bindAddress = QHostAddress(QHostAddress::LocalHost);
    QString stateDir;           // where components keep state between runs, one folder each

    // Gimbal link.
    quint16 linkPort = 0;       // 0: no gimbal
    QString family = QStringLiteral("zephra");
    double rateHz = 20.0;
    LinkFaults linkFaults;      // --link-loss, --link-corrupt, --link-delay, ...

    // Update manifest over HTTP.
    quint16 manifestPort = 0;   // 0: no manifest server
    QString manifestVersion = QStringLiteral("2.5.0");
    QString manifestFault = QStringLiteral("none");   // see ReleasePublisher::parseFault
    qint64 packagePadding = 0;  // bytes of payload added to the published package
    bool noContentLength = false;

    // Package tools of the board's shell.
    QString signatureMode;      // dpkg-sig: empty (the package's own), foreign, bad, none, silent
    QString installMode;        // dpkg -i: empty (installs), fail, wrong-version

    // Board services: HTTP API, media, WebSocket shell (board/ under the state folder).
    bool board = false;         // --board or --api-port given
    quint16 apiPort = 0;        // default: the advertised --http-port
    QString mediaDir;           // default: <state>/board/media
    bool mediaSamples = false;  // draw sample captures into the media folder
    double tokenLifetimeSeconds = 3600;
    QHash<QString, QString> apiRedirects;   // --api-redirect <path>=<url>
    QStringList apiStalls;                  // --api-stall <path>
    bool followAddress = false;             // --follow-address
    QString tegrastatsFormat;               // --tegrastats-format: empty or "old"

    // Release publishing (with --manifest-port).
    QString packageVersion;     // the published package's version; the announced one when empty
    QString artifactRedirect;   // the package's URL answers 302 to this URL
    bool artifactStall = false; // the package's download stops after its first KiB
    int ptyColumns = 4000;      // width of the shell's pseudo-terminal
    QString sudoLanguage;       // sudo's prompts and refusals: empty (English) or fr

    static void addOptions(QCommandLineParser &parser);
    // Returns false with an error text when an option's value is unusable.
    bool read(const QCommandLineParser &parser, QString *error);

private:
    bool readLinkFaults(const QCommandLineParser &parser, QString *error);
};
