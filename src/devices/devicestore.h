#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The devices file of the device list: a JSON object with "devices" (key -> snapshot with
// a "kv" member holding the operator's settings) and "lastCount" (rows at the last save).
class DeviceStore
{
public:
    struct Device
    {
        QString key;
        QJsonObject snapshot; // without "kv"
        QJsonObject kv;
    };
    struct Content
    {
        bool valid = false; // the file held a JSON object
        int lastCount = 0;
        QList<Device> devices;
    };

    // Files larger than this are not read (treated as corrupt).
    static constexpr qint64 MaxFileSize = 32 * 1024 * 1024;

    // <AppDataLocation>/<context>/OrlimCom/devices.json
    static QString pathFor(const QString &context);

    // Parses file content; anything but a JSON object gives an invalid, empty content.
    static Content parse(const QByteArray &bytes);
    static QByteArray serialize(const Content &content);

    // Reads the file; a missing, unreadable, oversized or corrupt file gives an invalid content.
    static Content load(const QString &path);
    // Writes the file atomically (the folder is created first). On any failure the previous
    // file stays as it was and false is returned.
    static bool save(const QString &path, const QByteArray &bytes);
};
