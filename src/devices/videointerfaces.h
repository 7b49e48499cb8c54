#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Pure rules for a device's list of video streams and for cameras added by hand.
// Each list entry is "<label>|<url>".
namespace VideoInterfaces {

// The streams of deviceProp "video" followed by the manual cameras of kv "manualVideo",
// duplicates removed, order kept.
QStringList buildVideoInterfaces(const QString &deviceAddress, const QJsonObject &deviceProp,
                                 const QJsonObject &kv);

// Trimmed and lower-cased; "av1" becomes "av".
QString normalizeCameraType(const QString &type);

// Whether a normalised type is one a manual camera may have.
bool isSupportedCameraType(const QString &type);

// The full URL of a manual camera from its type and what the operator typed; empty when the
// result is not a valid URL.
QString buildCameraUrl(const QString &type, const QString &addressOrUrl);

// The name for a new manual camera: the wanted name trimmed, else "manual_<type>", made unique
// among the names in cameras by appending "_2", "_3", ...
QString uniqueCameraName(const QString &wanted, const QString &type, const QJsonArray &cameras);

// Whether cameras already holds one with this type and URL.
bool containsCamera(const QJsonArray &cameras, const QString &type, const QString &url);

// Splits an entry into label and URL (the URL is empty when there is no "|").
QString labelOf(const QString &entry);
QString urlOf(const QString &entry);
// The stream protocol of an entry: the URL's scheme lower-cased ("rtsp", "http", ...).
QString protocolOf(const QString &entry);

} // namespace VideoInterfaces
