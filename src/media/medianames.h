#pragma once

#include <QSet>
#include <QString>

// Names and paths of the media explorer: remote paths on the board, icons by file type, and the
// local file names that board names become on the operator's disk.
namespace MediaNames {
// "dir/name", or "name" at the media root.
QString joinPath(const QString &dir, const QString &name);
// The part of a path before its last "/" (empty at the first level).
QString parentPath(const QString &path);
QString baseName(const QString &path);

QString iconFor(const QString &name, bool isDir);
bool isMediaFile(const QString &name);

// Whether a name typed for a rename is one plain name in its folder: not empty, not "." or "..",
// no "/" or "\\" and no control character.
bool isPlainNewName(const QString &name);

// A name from the board reduced to a safe base name: no folders, no "." or "..", no control
// characters; "download" when nothing usable is left.
QString safeLocalName(const QString &boardName);
// A path in dir for name that neither exists nor is in reserved: "name", then "name (1).ext"...
QString uniqueLocalPath(const QString &dir, const QString &name, const QSet<QString> &reserved = {});
}
