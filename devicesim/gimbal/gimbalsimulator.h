#pragma once

#include "framedecoder.h"
#include "frameencoder.h"
#include "gimbalmotion.h"
#include "linkfaults.h"
#include "protocoldescription.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

// A gimbal on the other end of the link: binds UDP <address>:<port>, answers whoever sent to
// it last, answers the probe with its family's identification, streams its Status blocs,
// applies Commands blocs and answers request blocs with the blocs asked for.
class GimbalSimulator : public QObject
{
    Q_OBJECT
public:
    enum class Family { Zephra, Quarlo };

    struct Options
    {
        Family family = Family::Zephra;
        QHostAddress bindAddress = QHostAddress(QHostAddress::LocalHost);
        quint16 port = 0;            // 0: any free port
        double rateHz = 20.0;        // Status stream rate; 0 streams nothing
        QString protocolFolder = QStringLiteral(":/protocols/Ressources/protocols");
        bool logBlocs = true;        // one line per received bloc on the log
        LinkFaults faults;           // none by default
    };

    explicit GimbalSimulator(QObject *parent = nullptr);

    bool start(const Options &options, QString *error = nullptr);
    quint16 localPort() const { return m_socket.localPort(); }
    // A silent gimbal (as if its link were cut) receives but neither answers nor streams.
    // Once it speaks again it streams at once, as a real gimbal does, whether or not the
    // host's probe was answered yet.
    void setSilent(bool silent);
    ProtocolDescription &state() { return m_state; }
    // What the link faults did so far.
    const LinkFaultInjector::Counts &faultCounts() const { return m_faults.counts(); }
    // Whether the link is in its pause (--link-pause) now.
    bool linkPaused() const;

    static bool parseFamily(const QString &text, Family *family);
    // The bloc answering the probe: the control unit's IDENT for Zephra (17 bytes, an 18-byte
    // payload with LEAD), the gimbal's own IDENT for Quarlo.
    QByteArray identification() const;

Q_SIGNALS:
    // One bloc received from the host (after it was applied).
    void blocReceived(quint8 blocClass, quint8 blocId, QByteArray content);
    // The DATA of one frame, as the gimbal meant to send it (before any fault).
    void dataSent(QByteArray data);

private:
    void setInitialState();
    void onReadyRead();
    void handlePayload(QByteArrayView payload);
    void handleRequest(quint8 blocClass, QByteArrayView ids);
    void streamStatus();
    void sendBlocs(const QList<QByteArray> &blocs);

    Options m_options;
    QUdpSocket m_socket;
    FrameDecoder m_decoder;
    FrameEncoder m_encoder;
    ProtocolDescription m_state;
    GimbalMotion m_motion;
    LinkFaultInjector m_faults;
    QTimer m_streamTimer;
    QElapsedTimer m_clock;
    QHostAddress m_peer;
    quint16 m_peerPort = 0;
    bool m_silent = false;
};
