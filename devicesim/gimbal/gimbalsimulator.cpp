#include "gimbalsimulator.h"

#include "linkerrules.h"

#include <QLoggingCategory>
#include <QNetworkDatagram>

Q_LOGGING_CATEGORY(lcSimGimbal, "orlim.devsim.gimbal", QtInfoMsg)

namespace {
constexpr quint8 kRequestId = 0x40;
constexpr quint8 kIdentId = 0x80;
constexpr qint64 kMaxDatagram = 65536;
} // namespace

GimbalSimulator::GimbalSimulator(QObject *parent)
    : QObject(parent)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &GimbalSimulator::onReadyRead);
    connect(&m_streamTimer, &QTimer::timeout, this, &GimbalSimulator::streamStatus);
}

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

QByteArray GimbalSimulator::identification(Family family)
{
    // [L][class 0][0x80][content]: a product code, hardware and firmware versions, a serial.
    QByteArray content = family == Family::Zephra ? QByteArray("ZXL8", 4) : QByteArray("QRL2", 4);
    content += QByteArray::fromHex("0201");          // hardware 2.1
    content += QByteArray::fromHex("010400");        // firmware 1.4.0
    content += family == Family::Zephra ? QByteArray::fromHex("0000303132") // serial
                                        : QByteArray::fromHex("31");
    QByteArray bloc;
    bloc.append(char(content.size() + 2));
    bloc.append(char(0));
    bloc.append(char(kIdentId));
    bloc.append(content);
    return bloc;
}

bool GimbalSimulator::start(const Options &options, QString *error)
{
    m_options = options;
    const auto files = LinkerRules::familyFiles(options.family == Family::Zephra ? LinkerRules::Family::Zephra
                                                                                 : LinkerRules::Family::Quarlo);
    const QString path = options.protocolFolder + QLatin1Char('/') + files.descriptionFile;
    if (!m_state.loadFile(path)) {
        if (error)
            *error = QStringLiteral("cannot load %1").arg(path);
        return false;
    }
    // Share the address: a host on the same machine binds this port number on any address.
    if (!m_socket.bind(options.bindAddress, options.port,
                       QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        if (error)
            *error = m_socket.errorString();
        return false;
    }
    m_clock.start();
    m_motion.step(m_state, 0.0);
    if (options.rateHz > 0.0) {
        m_streamTimer.setInterval(qMax(1, int(1000.0 / options.rateHz)));
        m_streamTimer.start();
    }
    qCInfo(lcSimGimbal).noquote() << QStringLiteral("gimbal %1 on %2:%3")
                                         .arg(files.product, options.bindAddress.toString())
                                         .arg(m_socket.localPort());
    return true;
}

void GimbalSimulator::onReadyRead()
{
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram(kMaxDatagram);
        if (!datagram.isValid())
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

void GimbalSimulator::handleRequest(quint8 blocClass, QByteArrayView ids)
{
    QList<QByteArray> answer;
    for (char c : ids) {
        const quint8 id = quint8(c);
        if (blocClass == 0 && id == kIdentId) {
            answer.append(identification(m_options.family));
            m_engaged = !m_silent;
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
    m_engaged = false;
}

void GimbalSimulator::streamStatus()
{
    if (m_peerPort == 0 || !m_engaged)
        return;
    m_motion.step(m_state, double(m_clock.elapsed()) / 1000.0);
    QList<QByteArray> blocs;
    const auto all = m_state.blocs();
    for (const ProtoBloc *bloc : all) {
        if (bloc->set == QLatin1String("Status") && !bloc->isRequest && !(bloc->blocClass == 0 && bloc->id == kIdentId))
            blocs.append(m_state.encodeBloc(*bloc));
    }
    sendBlocs(blocs);
}

void GimbalSimulator::sendBlocs(const QList<QByteArray> &blocs)
{
    if (m_silent || m_peerPort == 0 || blocs.isEmpty())
        return;
    for (const QByteArray &data : LinkerRules::packFrames(blocs))
        m_socket.writeDatagram(m_encoder.encode(data), m_peer, m_peerPort);
}
