#pragma once

#include "algopresets.h"
#include "rosservicecatalogue.h" // the hub holds a guarded pointer to it
#include "rosservicehub.h"

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class BoardHeader;
class BoardWatch;
class JsonSchemaForm;
class QLabel;
class QToolBox;
class QVBoxLayout;

// The configuration of a device's algorithm managers: one page per (namespace, manager,
// plug-in class) with the class's schema form, written back with "Exporter", and named presets
// kept in a local file.
class AlgoManagerTabs : public QWidget
{
    Q_OBJECT
public:
    static constexpr int CallTimeoutMs = 10000;

    explicit AlgoManagerTabs(QWidget *parent = nullptr);
    ~AlgoManagerTabs() override;

    QStringList managers() const { return m_managers; }
    // Connects to the device's rosbridge on "ws://%1:5010".
    void setDeviceAddress(const QString &address);
    // The bridge at another URL (a simulator on another port).
    void setRosUrl(const QUrl &url);
    // The device's name for the header line "<device name> — <address>".
    void setBoardName(const QString &name);
    BoardHeader *header() const { return m_header; }
    // What the tabs are waiting for, or what the last action gave.
    QString statusText() const;
    RosServiceHub *hub() const { return m_hub; }
    AlgoPresets &presets() { return m_presets; }

    // Keys of the pages, "namespace||manager||class", in creation order.
    QStringList pageKeys() const { return m_order; }
    QWidget *page(const QString &key) const;
    JsonSchemaForm *form(const QString &key) const;
    QJsonObject lastConfig(const QString &key) const;

    // What the presets menu and the export button do, for one page.
    void exportPage(const QString &key);
    void reloadPage(const QString &key);
    void savePreset(const QString &key);
    void applyPreset(const QString &key, const QString &name);
    void deletePreset(const QString &key, const QString &name);

Q_SIGNALS:
    // A page's schema and configuration calls have all answered (or failed).
    void pageLoaded(QString key);
    // After "Exporter": whether the device took the configuration.
    void exported(QString key, bool ok);
    void rebuilt();

private:
    struct Page
    {
        QString ns;
        QString manager;
        QString cls;
        QPointer<QWidget> widget;
        QPointer<QVBoxLayout> layout;
        QPointer<QLabel> placeholder;
        QPointer<JsonSchemaForm> form;
        QJsonObject lastConfig;
    };
    using Done = std::function<void(const QVariantMap &reply)>;

    void createHub();
    void clearPages();
    void showStatus(const QString &text, bool error);
    void rebuild();
    void loadManager(const QString &ns, const QString &manager);
    void addPage(const QString &ns, const QString &manager, const QString &cls);
    void loadSchema(const QString &key);
    void loadConfig(const QString &key, bool announce);
    void call(const QString &service, const QJsonObject &args, Done done);
    void fillPresetsMenu(const QString &key, class QMenu *menu);

    QStringList m_managers;
    QToolBox *m_toolBox = nullptr;
    BoardHeader *m_header = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_boardState = nullptr;
    BoardWatch *m_watch = nullptr;
    QString m_boardName;
    QPointer<RosServiceHub> m_hub;
    QHash<QString, Page> m_pages;
    QStringList m_order;
    AlgoPresets m_presets;
    quint64 m_generation = 0;
};
