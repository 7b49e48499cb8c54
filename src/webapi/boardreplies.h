#pragma once

#include "codeproject.h"
#include "mediaservice.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

// Pure parsers of the board API's replies. Any input is accepted: what is not of the expected
// shape gives empty values, nothing is trusted beyond MaxBodySize.
namespace BoardReplies {
constexpr qsizetype MaxBodySize = 32 * 1024 * 1024;

QList<MediaService::Entry> parseMediaList(QByteArrayView body);
QList<CodeProject::Node> parseCodeTree(QByteArrayView body);
QString parseReadContent(QByteArrayView body);
// The file name a "Content-Disposition" header suggests, or "download".
QString suggestedName(QByteArrayView contentDisposition);
// The names of `uploaded` that an upload answer does not list: only an answer that is a JSON
// object with a "files" array lists names; any other answer lists nothing and gives an
// empty result (it is accepted as it is).
QStringList notStored(QByteArrayView body, const QStringList &uploaded);
// The reason an error reply gives in its "error" (else "message") member, at most
// MaxReasonLength characters without control characters; empty when it gives none.
constexpr qsizetype MaxReasonBody = 64 * 1024;
constexpr qsizetype MaxReasonLength = 200;
QString errorReason(QByteArrayView body);
}
