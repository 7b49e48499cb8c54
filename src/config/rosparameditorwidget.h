#pragma once

#include "rosparamcatalogue.h"
#include "uifilter.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVariantHash>
#include <QWidget>

class ConfigParser;
class QFormLayout;
class QLabel;

// The ROS 2 parameters of one device as editable rows, in views filtered by UiFilter files.
// Edits are queued and written by saveAll(); the device is then read again and every parameter
// it refused or holds at another value is marked, with the device's reason in its tool tip.
// Edits live until they are saved or discarded: a reconnect or a rescan keeps them on their
// rows (matched by full name), and one whose parameter is gone is listed as not kept.
class RosParamEditorWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QUrl rosUrl READ rosUrl WRITE setRosUrl NOTIFY rosUrlChanged)
    Q_PROPERTY(QString filterConfigFile READ filterConfigFile WRITE setFilterConfigFile NOTIFY filterConfigFileChanged)
    Q_PROPERTY(QString widgetDescriptorFile READ widgetDescriptorFile WRITE setWidgetDescriptorFile NOTIFY
                   widgetDescriptorFileChanged)
public:
    enum class Mark { None, Edited, Refused, Differs };

    explicit RosParamEditorWidget(QWidget *parent = nullptr);

    QUrl rosUrl() const { return m_rosUrl; }
    void setRosUrl(const QUrl &url);
    QString filterConfigFile() const { return m_filterConfigFile; }
    void setFilterConfigFile(const QString &path);
    QString widgetDescriptorFile() const { return m_widgetDescriptorFile; }
    void setWidgetDescriptorFile(const QString &path);

    RosParamCatalogue *catalogue() const { return m_catalogue; }
    ConfigParser *parser() const { return m_parser; }

    // A view showing what the UiFilter file accepts. It sits in this widget's own layout until
    // the caller places the returned widget elsewhere.
    QWidget *addView(const QString &uiFilterFile);
    // Drops every view (and deletes the view widgets still alive), before views are added anew.
    void clearViews();
    int viewCount() const { return int(m_views.size()); }
    // The editors of a parameter in one view (null when it does not show it).
    QWidget *editor(int view, const QString &fullName) const;
    QString rowLabel(int view, const QString &fullName) const;
    QStringList shownParameters(int view) const;
    Mark mark(const QString &fullName) const { return m_marks.value(fullName).kind; }
    QString markText(const QString &fullName) const { return m_marks.value(fullName).text; }

    // Edits not yet written to the device.
    bool hasUnsavedChanges() const;
    QStringList editedParameters() const;
    // Drops the edits: the rows show the device's values again.
    void discardEdits();
    // A save is on its way (written, or waiting for the device's answers and the re-read).
    bool isSaving() const { return m_saving; }
    // "Modifications non conservées : %1" after a rescan dropped edits; empty otherwise.
    QString droppedEditsText() const;

Q_SIGNALS:
    void factoryReady();
    void rosUrlChanged();
    void filterConfigFileChanged();
    void widgetDescriptorFileChanged();
    // After saveAll: the device has answered every write and has been read again. refused also
    // counts writes the bridge lost on the way; those stay edited, to be saved again.
    void saveChecked(int refused, int differing);
    // A rescan no longer found these edited parameters: their edits were dropped.
    void editsDropped(QStringList fullNames);

public Q_SLOTS:
    void refresh();
    void saveAll();
    void onParameterDiscovered(const QString &full, const RosParamCatalogue::ParamInfo &info);
    void onEditorChanged(QWidget *ed, const QVariant &value);

private:
    struct View
    {
        UiFilter filter;
        QPointer<QWidget> widget;
        QPointer<QFormLayout> form;
        QHash<QString, QPointer<QWidget>> editors;
    };
    struct MarkInfo
    {
        Mark kind = Mark::None;
        QString text;
    };
    void createRow(View &view, const QString &full, const RosParamCatalogue::ParamInfo &info);
    void showMark(const QString &full);
    // The mark of an edited row; it names the device's value when that moved since the edit.
    MarkInfo editMark(const QString &full) const;
    void onSaveAnswer(const QString &full, const QString &refusal);
    void checkAfterSave();
    void onPendingDropped(const QStringList &names);
    void onScanFinished(bool ok);
    // Shows value in every row of full without it counting as an edit.
    void showValue(const QString &full, const QVariant &value);
    void removeRows(const QString &full);

    RosParamCatalogue *m_catalogue = nullptr;
    ConfigParser *m_parser = nullptr;
    QUrl m_rosUrl;
    QString m_filterConfigFile;
    QString m_widgetDescriptorFile;
    QList<View> m_views;
    QVariantHash m_current;                // last known value of each parameter, for the rules
    QHash<QString, QVariant> m_edited;     // queued, not yet saved
    QHash<QString, QVariant> m_editBase;   // the device's value when each edit began
    QHash<QString, QVariant> m_device;     // last value read from the device
    QStringList m_dropped;                 // edits the last rescan could not keep
    QLabel *m_droppedLabel = nullptr;
    bool m_filling = false;                // rows being filled: their changes are not edits
    bool m_saving = false;
    int m_queuedSaves = 0;                 // saveAll() calls made while a save was under way
    QHash<QString, QVariant> m_written;    // sent by the last save, waiting for the device's answer
    QHash<QString, QString> m_refusals;
    QSet<QString> m_unsent;                // written while the bridge went down: still to be saved
    int m_awaitingAnswers = 0;
    bool m_checkPending = false;
    QHash<QString, MarkInfo> m_marks;
};
