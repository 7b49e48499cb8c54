#pragma once

#include "rosparamcatalogue.h"
#include "uifilter.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QVariantHash>
#include <QWidget>

class ConfigParser;
class QFormLayout;

// The ROS 2 parameters of one device as editable rows, in views filtered by UiFilter files.
// Edits are queued and written by saveAll(); the device is then read again and every parameter
// it refused or holds at another value is marked, with the device's reason in its tool tip.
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

Q_SIGNALS:
    void factoryReady();
    void rosUrlChanged();
    void filterConfigFileChanged();
    void widgetDescriptorFileChanged();
    // After saveAll: the device has answered every write and has been read again.
    void saveChecked(int refused, int differing);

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
    void onSaveAnswer(const QString &full, const QString &refusal);
    void checkAfterSave();

    RosParamCatalogue *m_catalogue = nullptr;
    ConfigParser *m_parser = nullptr;
    QUrl m_rosUrl;
    QString m_filterConfigFile;
    QString m_widgetDescriptorFile;
    QList<View> m_views;
    QVariantHash m_current;                // last known value of each parameter, for the rules
    QHash<QString, QVariant> m_edited;     // queued, not yet saved
    QHash<QString, QVariant> m_written;    // sent by the last save, waiting for the device's answer
    QHash<QString, QString> m_refusals;
    int m_awaitingAnswers = 0;
    bool m_checkPending = false;
    QHash<QString, MarkInfo> m_marks;
};
