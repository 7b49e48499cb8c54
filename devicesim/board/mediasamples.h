#pragma once

#include <QString>

// Fills a media folder with a few captures that look like a field day's: photos of different
// subjects, sizes and dates, drawn here (no text, so no font is needed), and a flight log.
// Files already there are left alone, so an operator's own media is never touched.
namespace MediaSamples {

// Returns the number of files written, or -1 with *error set when the folder cannot be written.
int write(const QString &mediaRoot, QString *error);

} // namespace MediaSamples
