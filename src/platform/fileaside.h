#pragma once

#include <QString>

// A file the operator made that cannot be read is kept, never overwritten: it is moved aside
// before anything new is written in its place.
namespace FileAside {

// Moves whatever is at path (file or folder) to "<path>.<reason>-<yyyyMMdd-HHmmss>" (a number
// is added when that name is taken). Returns the new path, or an empty string when nothing
// could be moved.
QString keepAside(const QString &path, const QString &reason);

} // namespace FileAside
