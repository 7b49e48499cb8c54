/*
 * Reads, parses, writes and sets aside the device list's JSON file, all through static functions
 * that share no state. load checks existence and size before handing the bytes to parse, which
 * splits each device's "kv" member from the rest of its snapshot. serialize puts kv back into each
 * snapshot, and save writes the bytes through QSaveFile, so a failed write leaves the previous
 * file in place.
 */
#include "devicestore.h"

#include "fileaside.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcDeviceStore, "orlim.devices.store", QtInfoMsg)

QString DeviceStore::pathFor(const QString &context)
{
    // For the context "main" this gives "<AppDataLocation>/main/OrlimCom/devices.json"; the
    // context is used as given, with no checks.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/')
        + context + QStringLiteral("/OrlimCom") + QStringLiteral("/devices.json");
}

DeviceStore::Content DeviceStore::parse(const QByteArray &bytes)
{
    Content content;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Both a parse error and valid JSON that is not an object (an array, for instance) end as
    // Corrupt. valid stays false, so lastCount is 0 and there are no devices.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        content.status = Status::Corrupt;
        content.error = error.error != QJsonParseError::NoError ? error.errorString()
                                                                : QStringLiteral("not a JSON object");
        return content;
    }
    const QJsonObject root = doc.object();
    content.valid = true;
    content.status = Status::Ok;
    // A missing or non-integer lastCount reads as 0, and a negative one is clamped to 0.
    content.lastCount = qMax(0, root.value(QLatin1String("lastCount")).toInt(0));
    const QJsonObject devices = root.value(QLatin1String("devices")).toObject();
    // Entries with an empty key or a non-object value are skipped without error. Devices come out
    // in QJsonObject key order, which is sorted, and not in the order the file lists them.
    for (auto it = devices.constBegin(); it != devices.constEnd(); ++it) {
        if (it.key().isEmpty() || !it.value().isObject())
            continue;
        Device d;
        d.key = it.key();
        d.snapshot = it.value().toObject();
        // A missing or non-object "kv" gives an empty kv. It is removed from the snapshot so that
        // the snapshot never carries it, as Device states.
        d.kv = d.snapshot.value(QLatin1String("kv")).toObject();
        d.snapshot.remove(QLatin1String("kv"));
        content.devices.append(d);
    }
    return content;
}

QByteArray DeviceStore::serialize(const Content &content)
{
    QJsonObject devices;
    for (const Device &d : content.devices) {
        QJsonObject o = d.snapshot;
        // kv is inserted after copying the snapshot, so a stray "kv" left in a snapshot is
        // overwritten. When two devices share a key, the later one wins.
        o.insert(QLatin1String("kv"), d.kv);
        devices.insert(d.key, o);
    }
    QJsonObject root;
    root.insert(QLatin1String("devices"), devices);
    root.insert(QLatin1String("lastCount"), content.lastCount);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

DeviceStore::Content DeviceStore::load(const QString &path)
{
    const QFileInfo info(path);
    // A dangling symlink is not "missing": exists() follows the link and is false, but isSymLink()
    // is true, so the open below fails and reports Unreadable.
    if (!info.exists() && !info.isSymLink())
        return {};
    Content unreadable;
    unreadable.status = Status::Unreadable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        unreadable.error = file.errorString();
        return unreadable;
    }
    // The limit is 32 MiB (33554432 bytes); a file of exactly that size still passes.
    if (file.size() > MaxFileSize) {
        unreadable.error = QStringLiteral("file too large (%1 bytes)").arg(file.size());
        return unreadable;
    }
    // Read one byte more than allowed: a file that grows meanwhile is refused too.
    const QByteArray bytes = file.read(MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        unreadable.error = file.errorString();
        return unreadable;
    }
    if (bytes.size() > MaxFileSize) {
        unreadable.error = QStringLiteral("file too large");
        return unreadable;
    }
    return parse(bytes);
}

QString DeviceStore::keepAside(const QString &path, const QString &reason)
{
    // An empty result is logged and passed on; the caller decides whether storage must stay
    // blocked.
    const QString target = FileAside::keepAside(path, reason);
    if (target.isEmpty()) {
        qCWarning(lcDeviceStore).noquote() << "[LinkerDeviceModel] cannot keep" << path << "aside";
        return {};
    }
    qCInfo(lcDeviceStore).noquote() << "[LinkerDeviceModel]" << path << "kept aside as" << target;
    return target;
}

bool DeviceStore::save(const QString &path, const QByteArray &bytes)
{
    // The result of mkpath is ignored; a folder that cannot be created shows up as the open
    // failure below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcDeviceStore) << "[LinkerDeviceModel] save: open fail";
        return false;
    }
    const qint64 written = file.write(bytes);
    if (written != bytes.size()) {
        qCWarning(lcDeviceStore).noquote() << "[LinkerDeviceModel] save: short write" << written
                                           << "of" << bytes.size();
        // Discarding the temporary file here means the target is never replaced by a partial
        // write.
        file.cancelWriting();
        return false;
    }
    // Only a successful commit replaces the target. On failure QSaveFile leaves the old file, so
    // callers can retry later.
    if (!file.commit()) {
        qCWarning(lcDeviceStore) << "[LinkerDeviceModel] save: commit fail";
        return false;
    }
    return true;
}
