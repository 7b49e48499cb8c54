#pragma once

#include <QString>

// Package version comparison: numeric segments compared one by one, a suffix after the
// numbers ("-1", "~rc2") ignored, trailing zero segments not counting ("2.5" == "2.5.0").
namespace PackageVersion {
// True when both texts start with a version number and the candidate's is greater.
bool isNewer(const QString &candidate, const QString &installed);
// True when both texts start with a version number and the candidate's is smaller.
bool isOlder(const QString &candidate, const QString &installed);
// True when both texts start with a version number and they are equal.
bool isSame(const QString &candidate, const QString &installed);
}
