/*
 * Tests a serial-style framing codec. The encoder sends SYNC 0xAA, a one-byte LEN, a zero byte,
 * the data and a CRC-16/XMODEM sent low byte first. After SYNC, 0xAA is escaped as 5A 00 and 0x5A
 * as 5A 5A. FrameDecoder::feed keeps its state across calls and turns byte chunks into message or
 * error FrameEvents whose payload still starts with that zero byte. ComOrlimProtocol runs both
 * over a QIODevice: it emits messageReceived or parseError and returns from send the bytes it
 * actually wrote.
 */
#include "comorlimprotocol.h"
#include "crc16xmodem.h"
#include "framedecoder.h"
#include "frameencoder.h"

#include <QBuffer>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

namespace {
// Spaces are stripped before fromHex, so table rows can be written as readable byte groups like
// "aa 05 00".
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

FrameEvent msg(const QByteArray &payload)
{
    FrameEvent e;
    e.kind = FrameEvent::Message;
    e.payload = payload;
    return e;
}

FrameEvent err(const QString &text)
{
    FrameEvent e;
    e.kind = FrameEvent::Error;
    e.error = text;
    return e;
}

// Events are rendered as one string so a failing QCOMPARE prints both sequences side by side
// instead of only reporting that two lists differ.
QString describe(const QList<FrameEvent> &events)
{
    QStringList out;
    for (const FrameEvent &e : events)
        out << (e.kind == FrameEvent::Message ? QStringLiteral("message ") + QString::fromLatin1(e.payload.toHex())
                                              : QStringLiteral("error ") + e.error);
    return out.join(QLatin1String(" | "));
}
} // namespace

class TestFrameCodec : public QObject
{
    Q_OBJECT
private slots:
    void crcCheckValue();
    void encodeKnownFrames_data();
    void encodeKnownFrames();
    void stuffedLenRoundTrips_data();
    void stuffedLenRoundTrips();
    void decodeStreams_data();
    void decodeStreams();
    void decodeAnySplit();
    void codecOverSplitTcpStream();
    void codecOverUdpDatagrams();
    void sendOnClosedOrVanishedDevice();
    void receiverMayDeleteCodec();
    void debugLinesWhenEnabled();
};

void TestFrameCodec::crcCheckValue()
{
    const Crc16Xmodem crc;
    // 0x31C3 is the standard CRC-16/XMODEM check value for "123456789", and table entry 1 equals
    // the polynomial 0x1021; an empty input returning 0 shows the initial value is zero.
    QCOMPARE(crc.compute("123456789"), quint16(0x31C3));
    QCOMPARE(crc.table()[1], quint16(0x1021));
    QCOMPARE(crc.compute(QByteArray()), quint16(0));
}

void TestFrameCodec::encodeKnownFrames_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("frame");
    // LEN 05 counts the zero byte plus four data bytes; 99 44 is the CRC 0x4499 (17561) sent low
    // byte first.
    QTest::newRow("probe") << hex("03 00 40 80") << hex("aa 05 00 03 00 40 80 99 44");
    QTest::newRow("empty DATA") << QByteArray() << hex("aa 01 00 31 33");
    QTest::newRow("DATA holds AA and 5A")
        << hex("aa 5a") << hex("aa 03 00 5a 00 5a 5a") + FrameEncoder().encode(hex("aa 5a")).right(2);
    // Each of these rows makes one CRC byte need escaping, showing that stuffing also covers the
    // CRC bytes.
    QTest::newRow("CRC low byte is AA") << hex("82") << hex("aa 02 00 82 5a 00 df");
    QTest::newRow("CRC high byte is 5A") << hex("21") << hex("aa 02 00 21 23 5a 5a");
}

void TestFrameCodec::encodeKnownFrames()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, frame);
    const QByteArray encoded = FrameEncoder().encode(data);
    QCOMPARE(encoded.toHex(' '), frame.toHex(' '));
    // Stuffing must leave 0xAA only at index 0, otherwise a receiver would take a data byte for a
    // new SYNC.
    QCOMPARE(encoded.indexOf(char(0xAA), 1), -1);
    FrameDecoder decoder;
    // The decoder hands back the zero byte the encoder inserted, so the expected payload is 00
    // followed by the data.
    QCOMPARE(describe(decoder.feed(encoded)), describe({msg(QByteArray(1, '\0') + data)}));
}

void TestFrameCodec::stuffedLenRoundTrips_data()
{
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<QByteArray>("prefix");
    // 0xA9 data bytes plus the zero byte give LEN 0xAA, which must itself be escaped to 5A 00
    // right after SYNC.
    QTest::newRow("LEN AA") << 0xA9 << hex("aa 5a 00 00");
    QTest::newRow("LEN 5A") << 0x59 << hex("aa 5a 5a 00");
    // 254 data bytes plus the zero byte fill the one-byte LEN at 0xFF.
    QTest::newRow("LEN FF, largest frame") << 254 << hex("aa ff 00");
}

void TestFrameCodec::stuffedLenRoundTrips()
{
    QFETCH(int, dataSize);
    QFETCH(QByteArray, prefix);
    QByteArray data;
    for (int i = 0; i < dataSize; ++i)
        data.append(char(i % 3 == 0 ? 0xAA : (i % 3 == 1 ? 0x5A : i)));
    const QByteArray encoded = FrameEncoder().encode(data);
    QVERIFY(encoded.startsWith(prefix));
    FrameDecoder decoder;
    QCOMPARE(describe(decoder.feed(encoded)), describe({msg(QByteArray(1, '\0') + data)}));
}

void TestFrameCodec::decodeStreams_data()
{
    const QByteArray probe = hex("aa 05 00 03 00 40 80 99 44");
    const QByteArray probePayload = hex("00 03 00 40 80");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<FrameEvent>>("events");

    QTest::newRow("garbage before SYNC is dropped silently")
        << hex("01 02 5a 00 5a ff") + probe << QList<FrameEvent>{msg(probePayload)};
    QTest::newRow("two frames in one read") << probe + probe << QList<FrameEvent>{msg(probePayload), msg(probePayload)};
    QTest::newRow("bytes between frames are dropped")
        << probe + hex("12 34") + probe << QList<FrameEvent>{msg(probePayload), msg(probePayload)};
    QTest::newRow("LEN 0 gives an empty payload") << hex("aa 00 00 00") << QList<FrameEvent>{msg(QByteArray())};
    QTest::newRow("SYNC mid-frame abandons the frame silently")
        << hex("aa 05 00 03") + probe << QList<FrameEvent>{msg(probePayload)};
    // The 0xAA after 5A is consumed as the bad escape byte, so the first probe loses its SYNC and
    // only the second probe decodes.
    QTest::newRow("5A then AA is an invalid escape; the next frame is lost up to its next SYNC")
        << hex("aa 05 00 5a") + probe + probe
        << QList<FrameEvent>{err(QStringLiteral("Séquence de stuffing invalide : 0x5A 0xaa")), msg(probePayload)};
    QTest::newRow("invalid escape value is reported in lower-case hex")
        << hex("aa 05 00 5a 0b") << QList<FrameEvent>{err(QStringLiteral("Séquence de stuffing invalide : 0x5A 0x0b"))};
    QTest::newRow("CRC mismatch, then resync")
        << hex("aa 05 00 03 00 40 80 99 45") + probe
        << QList<FrameEvent>{err(QStringLiteral("CRC invalide : 17817 / calculé 17561")), msg(probePayload)};
    // A partial frame stays buffered inside the decoder and produces no event until more bytes
    // arrive.
    QTest::newRow("unfinished frame yields nothing") << hex("aa 05 00 03") << QList<FrameEvent>{};
}

void TestFrameCodec::decodeStreams()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<FrameEvent>, events);
    FrameDecoder decoder;
    QCOMPARE(describe(decoder.feed(stream)), describe(events));
}

// Every way of cutting a stream in two gives the same events as the whole stream.
void TestFrameCodec::decodeAnySplit()
{
    // The stream mixes leading garbage, a stray SYNC, an escape-heavy frame, an invalid escape and
    // a frame whose CRC needs escaping. Every decoder state is then crossed by some cut.
    const QByteArray stream = hex("00 aa") + FrameEncoder().encode(hex("aa 5a 5a aa 01")) + hex("aa 05 00 5a 07")
        + FrameEncoder().encode(hex("82"));
    FrameDecoder whole;
    const QString expected = describe(whole.feed(stream));
    QCOMPARE(expected.count(QLatin1String("message")), 2);
    // Cut runs from 0 to size inclusive, so an empty first chunk and an empty second chunk are
    // both covered.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        FrameDecoder d;
        QList<FrameEvent> events = d.feed(stream.left(cut));
        events += d.feed(stream.mid(cut));
        QCOMPARE(describe(events), expected);
    }
}

void TestFrameCodec::codecOverSplitTcpStream()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *peer = server.nextPendingConnection();
    QVERIFY(client.waitForConnected(5000));

    ComOrlimProtocol codec(&client);
    QSignalSpy messages(&codec, &ComOrlimProtocol::messageReceived);
    QSignalSpy errors(&codec, &ComOrlimProtocol::parseError);

    const QByteArray frame = FrameEncoder().encode(hex("aa 5a 10 20 5a"));
    // Writing three bytes at a time with short waits makes the decoder receive the frame over
    // several readyRead calls.
    for (int i = 0; i < frame.size(); i += 3) {
        peer->write(frame.mid(i, 3));
        peer->flush();
        QTest::qWait(5);
    }
    QTRY_COMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toByteArray(), hex("00 aa 5a 10 20 5a"));
    QCOMPARE(errors.count(), 0);

    // And the codec's own output, sent the other way, is understood by a second codec.
    ComOrlimProtocol back(peer);
    QSignalSpy backMessages(&back, &ComOrlimProtocol::messageReceived);
    // send returns the exact encoded bytes, which match the known probe frame.
    QCOMPARE(codec.send(hex("03 00 40 80")), hex("aa 05 00 03 00 40 80 99 44"));
    QTRY_COMPARE(backMessages.count(), 1);
    QCOMPARE(backMessages.at(0).at(0).toByteArray(), hex("00 03 00 40 80"));
}

void TestFrameCodec::codecOverUdpDatagrams()
{
    QUdpSocket a;
    QUdpSocket b;
    QVERIFY(a.bind(QHostAddress::LocalHost, 0));
    QVERIFY(b.bind(QHostAddress::LocalHost, 0));
    a.connectToHost(QHostAddress::LocalHost, b.localPort());
    b.connectToHost(QHostAddress::LocalHost, a.localPort());
    QVERIFY(a.waitForConnected(1000));
    QVERIFY(b.waitForConnected(1000));

    ComOrlimProtocol receiver(&a);
    QSignalSpy messages(&receiver, &ComOrlimProtocol::messageReceived);
    // The five sends happen before the event loop runs, so all datagrams are queued when the
    // receiver first reads.
    ComOrlimProtocol sender(&b);
    // Several datagrams queued before the receiver gets to read: each one must be read.
    for (int i = 0; i < 5; ++i)
        QVERIFY(!sender.send(QByteArray(1, char(i))).isEmpty());
    QTRY_COMPARE(messages.count(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(messages.at(i).at(0).toByteArray(), QByteArray(1, '\0') + QByteArray(1, char(i)));
}

void TestFrameCodec::sendOnClosedOrVanishedDevice()
{
    QBuffer closed;
    ComOrlimProtocol codec(&closed);
    // A device that was never opened makes send return an empty array.
    QCOMPARE(codec.send(hex("01")), QByteArray());

    auto *buffer = new QBuffer;
    QVERIFY(buffer->open(QIODevice::ReadWrite));
    ComOrlimProtocol codec2(buffer);
    // Data 01 encodes to SYNC, LEN, zero byte, data and two CRC bytes, which is six bytes with no
    // escaping.
    QCOMPARE(codec2.send(hex("01")).size(), 6);
    QCOMPARE(buffer->data().size(), 6);
    delete buffer;
    // After the device is deleted, send still returns empty instead of writing through the gone
    // device.
    QCOMPARE(codec2.send(hex("01")), QByteArray());

    // Open but refusing the write: nothing was sent, so nothing is reported as sent.
    QBuffer readOnly;
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    ComOrlimProtocol codec3(&readOnly);
    // The ignored warning comes from Qt when writing to a read-only QBuffer; it must appear, or
    // the test fails.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
    QCOMPARE(codec3.send(hex("01")), QByteArray());
}

void TestFrameCodec::receiverMayDeleteCodec()
{
    QBuffer device;
    QVERIFY(device.open(QIODevice::ReadWrite));
    auto *codec = new ComOrlimProtocol(&device);
    int delivered = 0;
    connect(codec, &ComOrlimProtocol::messageReceived, this, [&delivered, &codec] {
        ++delivered;
        delete codec;
        codec = nullptr;
    });
    const QByteArray frame = FrameEncoder().encode(hex("01"));
    // Two frames are queued but the slot deletes the codec on the first one. The codec must stop
    // processing the rest once it has been destroyed.
    device.write(frame + frame);
    // Writing moved the buffer position to the end, so it is rewound before readyRead is emitted
    // to let the codec read both frames.
    device.seek(0);
    emit device.readyRead();
    QCOMPARE(delivered, 1);
    QVERIFY(!codec);
}

void TestFrameCodec::debugLinesWhenEnabled()
{
    // The filter enables the codec's debug category so the decoder's trace lines are emitted and
    // can be matched.
    QLoggingCategory::setFilterRules(QStringLiteral("orlim.link.codec.debug=true"));
    FrameDecoder decoder;
    // Bytes 01 and 02 before the first SYNC each give one "not yet synced" line.
    QTest::ignoreMessage(QtDebugMsg, "[RX]    ignoré (pas encore sync)");
    QTest::ignoreMessage(QtDebugMsg, "[RX]    ignoré (pas encore sync)");
    QTest::ignoreMessage(QtDebugMsg, "[RX]  ** séquence de stuffing invalide 0x5A 0B ** – reset");
    QTest::ignoreMessage(QtDebugMsg, "[RX]  ** CRC ERROR **");
    const QList<FrameEvent> events = decoder.feed(hex("01 02 aa 05 00 5a 0b aa 05 00 03 00 40 80 99 45 aa 00 00 00"));
    // Rules are cleared right away so debug output does not leak into the rest of the test.
    QLoggingCategory::setFilterRules(QString());
    // The three events are the stuffing error, the CRC error and the empty LEN 0 message.
    QCOMPARE(events.size(), 3);
    QCOMPARE(events.last().kind, FrameEvent::Message);

    QBuffer closed;
    ComOrlimProtocol codec(&closed);
    QLoggingCategory::setFilterRules(QStringLiteral("orlim.link.codec.debug=true"));
    QTest::ignoreMessage(QtDebugMsg, "[ComOrlimProtocol] send message error !!");
    QCOMPARE(codec.send(hex("01")), QByteArray());
    QLoggingCategory::setFilterRules(QString());
}

QTEST_GUILESS_MAIN(TestFrameCodec)
#include "tst_framecodec.moc"
