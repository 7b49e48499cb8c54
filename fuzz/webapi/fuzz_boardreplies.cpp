// Feeds arbitrary bytes to the board API's reply parsers: media list, code-project tree and
// read, the download's Content-Disposition, and the upload's answer.
#include "boardreplies.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    BoardReplies::parseMediaList(bytes);
    BoardReplies::parseCodeTree(bytes);
    BoardReplies::parseReadContent(bytes);
    BoardReplies::errorReason(bytes);
    BoardReplies::suggestedName(bytes.first(qMin<qsizetype>(bytes.size(), 4096)));
    // Only names that were uploaded can be missing.
    const QStringList uploaded{QStringLiteral("a.jpg"), QStringLiteral("b c.mp4")};
    for (const QString &name : BoardReplies::notStored(bytes, uploaded)) {
        if (!uploaded.contains(name))
            __builtin_trap();
    }
    return 0;
}
