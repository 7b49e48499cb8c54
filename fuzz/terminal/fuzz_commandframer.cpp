// Feeds shell output of any content to the framed-command line handling. The input is cut at
// 0x01 bytes into WebSocket messages; a piece starting with '{' goes in as a raw message, any
// other piece as the data of an "output" message. The first byte chooses whether a sudo
// password is known.
#include "commandframer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool password = data[0] & 1;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    CommandFramer framer(QStringLiteral("__CMD_f__"), password ? QStringLiteral("pw") : QString());
    for (const QByteArray &piece : rest.split('\x01')) {
        const QString text = QString::fromUtf8(piece);
        const QString message = piece.startsWith('{')
                                    ? text
                                    : QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("output")},
                                                                                  {QStringLiteral("data"), text}})
                                                            .toJson(QJsonDocument::Compact));
        if (framer.handleMessage(message).finished)
            break;
    }
    CommandFramer::stripAnsi(QString::fromUtf8(rest.left(4096)));
    return 0;
}
