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
    // What reading the file found.
    enum class Status {
        Missing,    // no file: a fresh start
        Ok,         // a JSON object
        Unreadable, // something is there but could not be read (open failed, over the size limit)
        Corrupt,    // read, but not a JSON object
    };
    struct Content
    {
        bool valid = false; // the file held a JSON object
        Status status = Status::Missing;
        QString error; // why an existing file could not be read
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

    // Reads the file; a missing, unreadable, oversized or corrupt file gives an invalid content
    // whose status tells which.
    static Content load(const QString &path);
    // Moves whatever is at the path (file or folder) aside to "<path>.<reason>-<time>" so that
    // it survives the next save. Returns the new path, empty when it could not be moved.
    static QString keepAside(const QString &path, const QString &reason);
    // Writes the file atomically (the folder is created first). On any failure the previous
    // file stays as it was and false is returned.
    static bool save(const QString &path, const QByteArray &bytes);
};
