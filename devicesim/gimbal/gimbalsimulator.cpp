/*
 * Simulates a gimbal of one of two families on a UDP socket. It loads the control-unit and family
 * protocol files into one state description. Incoming datagrams pass fault injection and a frame
 * decoder; each payload is split into length-prefixed blocs that update the state, feed commands
 * to the motion model, or, for request blocs, trigger encoded answers. The last sender becomes the
 * peer, and a timer advances the motion model and streams every non-identification Status bloc to
 * that peer. Nothing is sent while silent, before a peer is known, or during a configured link
 * pause.
 */
#include "gimbalsimulator.h"

#include "linkerrules.h"

#include <QLoggingCategory>
#include <QNetworkDatagram>

Q_LOGGING_CATEGORY(lcSimGimbal, "orlim.devsim.gimbal", QtInfoMsg)

namespace {
constexpr quint8 kRequestId = 0x40;
constexpr quint8 kIdentId = 0x80;
constexpr quint8 kQuarloIdentId = 0x90;
constexpr qint64 kMaxDatagram = 65536;
} // namespace

GimbalSimulator::GimbalSimulator(QObject *parent)
    : QObject(parent)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &GimbalSimulator::onReadyRead);
    connect(&m_streamTimer, &QTimer::timeout, this, &GimbalSimulator::streamStatus);
}

// Accepts the names in any case and with surrounding spaces; on false, *family is left unchanged.
bool GimbalSimulator::parseFamily(const QString &text, Family *family)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("zephra"))
        *family = Family::Zephra;
    else if (t == QLatin1String("quarlo"))
        *family = Family::Quarlo;
    else
        return false;
    return true;
}

QByteArray GimbalSimulator::identification() const
{
    // Zephra answers with the control unit's IDENT (class 0, id 0x80: an 18-byte payload);
    // Quarlo with its own IDENT (class 1, id 0x90).
    if (m_options.family == Family::Zephra)
        return m_state.encodeBloc(0, kIdentId);
    return m_state.encodeBloc(1, kQuarloIdentId);
}

// Writes the identification and status values the simulation starts from into the loaded
// description, and only for the chosen family's items.
void GimbalSimulator::setInitialState()
{
    const auto set = [this](quint8 c, quint8 id, const char *name, const QVariant &v) {
        m_state.setItemValue(c, id, QString::fromLatin1(name), v);
    };
    if (m_options.family == Family::Zephra) {
        set(0, 0x80, "serialNumber", 123456);
        set(0, 0x80, "hwRevision", 3);
        set(0, 0x80, "fwMajor", 2);
        set(0, 0x80, "fwMinor", 1);
        set(0, 0x80, "fwBuild", 258);
        set(0, 0x80, "productCode", 0x0801);
        set(0, 0x80, "capabilities", 0x0F);
        set(0, 0x80, "gimbalCount", 1);
        set(1, 0x11, "mode", 1);
        set(1, 0x11, "state", 0x07); // motors on, stabilized, calibrated
        set(1, 0x12, "hwRevision", 3);
        set(1, 0x12, "model", QStringLiteral("Zephra XL8"));
        set(2, 0x20, "zoom", 1.0);
        set(2, 0x20, "flags", 0x04 | (12 << 5)); // SD card present, 12 % full
        set(2, 0x20, "exposure", 4000);
    } else {
        set(1, 0x10, "roll", 0.0);
        set(1, kQuarloIdentId, "protocolVersion", 2);
        set(1, kQuarloIdentId, "serialNumber", 654321);
        set(1, kQuarloIdentId, "model", QStringLiteral("Quarlo Q2-HD"));
        set(1, 0x11, "alarms", 0);
    }
}

// Order matters: both protocol files must load before setInitialState and the first motion step
// write into them. Any load or bind failure returns false, with error filled when it is given. A
// rate of 0 or less leaves streaming off, so Status goes out only in answers to requests.
bool GimbalSimulator::start(const Options &options, QString *error)
{
    m_options = options;
    m_faults.setFaults(options.faults);
    const auto files = LinkerRules::familyFiles(options.family == Family::Zephra ? LinkerRules::Family::Zephra
                                                                                 : LinkerRules::Family::Quarlo);
    for (const QString &file : {LinkerRules::controlUnitFile(), files.descriptionFile}) {
        const QString path = options.protocolFolder + QLatin1Char('/') + file;
        if (!m_state.loadFile(path)) {
            if (error)
                *error = QStringLiteral("cannot load %1").arg(path);
            return false;
        }
    }
    setInitialState();
    // Share the address: a host on the same machine binds this port number on any address.
    if (!m_socket.bind(options.bindAddress, options.port,
                       QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        if (error)
            *error = m_socket.errorString();
        return false;
    }
    m_clock.start();
    // Stepping at t = 0 sets the Status values before the first request or stream tick, and starts
    // the motion clock at 0.
    m_motion.step(m_state, 0.0);
    if (options.rateHz > 0.0) {
        // Truncates to whole milliseconds with a floor of 1: 50 Hz gives 20 ms, 3 Hz gives 333 ms
        // and 2000 Hz gives 1 ms.
        m_streamTimer.setInterval(qMax(1, int(1000.0 / options.rateHz)));
        m_streamTimer.start();
    }
    qCInfo(lcSimGimbal).noquote() << QStringLiteral("gimbal %1 on %2:%3")
                                         .arg(files.product, options.bindAddress.toString())
                                         .arg(m_socket.localPort());
    return true;
}

// Each accepted datagram replaces the peer, so answers and the stream go to whoever sent last.
// Dropped datagrams leave the peer unchanged.
void GimbalSimulator::onReadyRead()
{
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram(kMaxDatagram);
        if (!datagram.isValid() || m_faults.dropIncoming())
            continue;
        m_peer = datagram.senderAddress();
        m_peerPort = quint16(datagram.senderPort());
        m_decoder.feed(datagram.data(), [this](const FrameEvent &event) {
            if (event.kind == FrameEvent::Message)
                handlePayload(event.payload);
            else
                qCWarning(lcSimGimbal).noquote() << "frame error:" << event.error;
        });
    }
}

// After a leading 0x00 byte, each bloc is a length byte, then class, id and content; the next bloc
// starts len + 1 bytes on. For example, 04 01 11 AA BB is class 1, id 0x11, with content AA BB.
// Parsing stops at the first length under 2, or when the length or the class and id run past the
// data.
void GimbalSimulator::handlePayload(QByteArrayView payload)
{
    if (payload.size() < 2 || quint8(payload[0]) != 0x00)
        return;
    const QByteArrayView data = payload.sliced(1);
    qsizetype pos = 0;
    QList<QByteArray> toDecode;
    while (pos < data.size()) {
        const int len = quint8(data[pos]);
        if (len < 2 || pos + len > data.size() || pos + 2 >= data.size())
            break;
        const quint8 blocClass = quint8(data[pos + 1]);
        const quint8 blocId = quint8(data[pos + 2]);
        const qsizetype contentStart = pos + 3;
        const qsizetype contentLen = qMin<qsizetype>(len - 2, data.size() - contentStart);
        const QByteArrayView content = contentLen > 0 ? data.sliced(contentStart, contentLen) : QByteArrayView();
        const ProtoBloc *bloc = m_state.bloc(blocClass, blocId);
        if (m_options.logBlocs) {
            qCInfo(lcSimGimbal).noquote() << QStringLiteral("rx bloc class=%1 id=0x%2 len=%3 %4/%5 %6")
                                                 .arg(blocClass)
                                                 .arg(blocId, 2, 16, QLatin1Char('0'))
                                                 .arg(len)
                                                 .arg(m_state.deviceName(blocClass), m_state.categoryName(blocClass, blocId),
                                                      QString::fromLatin1(content.toByteArray().toHex(' ')));
        }
        // A request bloc's content lists the ids to answer. Other blocs known to the description
        // are decoded into the state, and Commands blocs also drive the motion model. Every bloc,
        // known or not, is reported through blocReceived.
        if (blocId == kRequestId) {
            handleRequest(blocClass, content);
        } else if (bloc) {
            m_state.applyDecoded(blocClass, blocId, m_state.decodeContent(blocClass, blocId, content));
            if (bloc->set == QLatin1String("Commands"))
                m_motion.applyCommand(m_state, *bloc);
        }
        emit blocReceived(blocClass, blocId, content.toByteArray());
        pos += len + 1;
    }
}

// Answers each requested id of the class with its encoded bloc and skips ids that encode to
// nothing. The control unit's ident id gets the family's identification instead, so a Quarlo
// answers it with its class 1 ident. All answers go out together in one sendBlocs call.
void GimbalSimulator::handleRequest(quint8 blocClass, QByteArrayView ids)
{
    QList<QByteArray> answer;
    for (char c : ids) {
        const quint8 id = quint8(c);
        if (blocClass == 0 && id == kIdentId) {
            answer.append(identification());
            continue;
        }
        const QByteArray encoded = m_state.encodeBloc(blocClass, id);
        if (!encoded.isEmpty())
            answer.append(encoded);
    }
    sendBlocs(answer);
}

void GimbalSimulator::setSilent(bool silent)
{
    m_silent = silent;
}

bool GimbalSimulator::linkPaused() const
{
    // Pauses are looked up by seconds since start(); before start the link never counts as paused.
    return m_clock.isValid() && m_options.faults.pausedAt(double(m_clock.elapsed()) / 1000.0);
}

void GimbalSimulator::streamStatus()
{
    // No stream is sent before some datagram has named a peer.
    if (m_peerPort == 0 || m_silent || linkPaused())
        return;
    m_motion.step(m_state, double(m_clock.elapsed()) / 1000.0);
    QList<QByteArray> blocs;
    const auto all = m_state.blocs();
    for (const ProtoBloc *bloc : all) {
        // Identification blocs go out only in answers to requests, not in the stream.
        const bool ident = (bloc->blocClass == 0 && bloc->id == kIdentId) || (bloc->blocClass == 1 && bloc->id == kQuarloIdentId);
        if (bloc->set == QLatin1String("Status") && !bloc->isRequest && !ident)
            blocs.append(m_state.encodeBloc(*bloc));
    }
    sendBlocs(blocs);
}

void GimbalSimulator::sendBlocs(const QList<QByteArray> &blocs)
{
    if (m_silent || m_peerPort == 0 || blocs.isEmpty() || linkPaused())
        return;
    // Each frame from packFrames is reported through dataSent before encoding, then sent to the
    // peer through the fault layer.
    for (const QByteArray &data : LinkerRules::packFrames(blocs)) {
        emit dataSent(data);
        m_faults.send(&m_socket, m_encoder.encode(data), m_peer, m_peerPort);
    }
}
