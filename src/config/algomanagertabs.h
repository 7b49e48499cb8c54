#pragma once

#include "algomanagerrules.h"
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
class QCloseEvent;
class QLabel;
class QToolBox;
class QVBoxLayout;

// The configuration of a device's algorithm managers: one page per (namespace, manager,
// plug-in class) with the class's schema form, written back with "Exporter", and named presets
// kept in a local file. A rescan of the bridge (a reconnect, a filter change) keeps the pages
// whose schema did not change, with the operator's edits on them.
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

    // A page whose form differs from what was last read from or written to the device.
    bool isPageEdited(const QString &key) const;
    bool hasUnsavedChanges() const;
    // With edits pending, asks "Unsaved changes: save, discard or cancel?": Save exports every
    // edited page, Discard puts the device's configuration back. False when the operator
    // cancels. A board change waits for the exports still on their way.
    bool askUnsavedChanges();
    // Exports every edited page; how many went out.
    int exportAll();
    // "Modifications non conservées : %1" of a page whose new schema could not take every edit.
    QString droppedEditsText(const QString &key) const;

    // What the presets menu and the export button do, for one page.
    void exportPage(const QString &key);
    void reloadPage(const QString &key);
    void savePreset(const QString &key);
    void applyPreset(const QString &key, const QString &name);
    void deletePreset(const QString &key, const QString &name);

Q_SIGNALS:
    // A page's schema and configuration calls have all answered (or failed).
    void pageLoaded(QString key);
    // After "Exporter": whether the device took the configuration; once per export.
    void exported(QString key, bool ok);
    void rebuilt();

protected:
    void closeEvent(QCloseEvent *event) override;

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
        QJsonObject schema;                      // the form's schema
        QJsonValue baseline;                     // the form's value as last loaded or sent
        QList<AlgoManagerRules::Edit> carried;   // edits waiting for a rebuilt form's configuration
        QPointer<QLabel> notice;                 // edits a rebuilt form could not take
        quint64 listedIn = 0;                    // last rescan that listed this page
        QJsonValue sending;                      // the configuration of the last export
        int exports = 0;                         // exports of this page waiting for their answer
    };
    using Done = std::function<void(const QVariantMap &reply)>;

    void createHub();
    void switchTo(const QUrl &url);
    void clearPages();
    void showStatus(const QString &text, bool error);
    void rebuild();
    void loadManager(const QString &ns, const QString &manager, quint64 rescan);
    void finishRebuild(quint64 rescan);
    void addPage(const QString &ns, const QString &manager, const QString &cls);
    void removePage(const QString &key);
    void loadSchema(const QString &key);
    void buildForm(const QString &key, const QJsonObject &schema);
    void loadConfig(const QString &key, bool announce, bool force = false);
    void applyCarried(const QString &key);
    void discardEdits();
    void exportSettled();
    static bool isEdited(const Page &p);
    // Edited, and not just what an export on its way carries.
    static bool isUnsaved(const Page &p);
    // always: the answer is wanted even after the pages were rebuilt (an export must report).
    void call(const QString &service, const QJsonObject &args, Done done, bool always = false);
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
    quint64 m_rescan = 0;         // rescans of the current bridge
    int m_listsOutstanding = 0;   // plug-in lists of the rescan under way
    int m_exportsInFlight = 0;
    QUrl m_deferredUrl;           // a board change waiting for the exports in flight
    bool m_closeAfterExport = false;
    int m_exportFailures = 0;
};
