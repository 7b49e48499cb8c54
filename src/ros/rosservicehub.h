/*
 * Declares the hub, which stores the bridge URL and filter path and keeps one catalogue for that
 * URL. It forwards the catalogue's ready, call and disconnect signals and passes calls on with
 * defaults stripped.
 */
#pragma once

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariant>

class RosServiceCatalogue;

// Keeps exactly one service catalogue for the current bridge URL and calls services with
// only the fields that differ from their defaults.
class RosServiceHub : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl rosUrl READ rosUrl WRITE setRosUrl NOTIFY rosUrlChanged)
    Q_PROPERTY(QString filterFile READ filterFile WRITE setFilterFile NOTIFY filterFileChanged)
public:
    explicit RosServiceHub(QObject *parent = nullptr);
    ~RosServiceHub() override;

    QUrl rosUrl() const { return m_rosUrl; }
    void setRosUrl(const QUrl &url);
    QString filterFile() const { return m_filterFile; }
    void setFilterFile(const QString &path);

    // Null until the first URL is set.
    RosServiceCatalogue *catalogue() const { return m_catalogue; }

    QFuture<QVariant> callService(const QString &service, const QVariant &args, int timeoutMs = 0);
    QJsonObject defaultRequest(const QString &service) const;
    QStringList services(const QString &pattern = QStringLiteral("*")) const;

Q_SIGNALS:
    void ready();
    void callFinished(QString service, QVariant reply);
    void rosUrlChanged();
    void filterFileChanged();
    void disconnected();

protected:
    // Runs after rosUrlChanged is emitted; the base version replaces the catalogue.
    virtual void rosUrlUpdated();

private:
    QUrl m_rosUrl;
    QString m_filterFile;
    // Owned by the hub; becomes null if the catalogue is deleted elsewhere.
    QPointer<RosServiceCatalogue> m_catalogue;
};
