#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <memory>

class QLabel;
class QListWidget;
class RosParamEditorWidget;

namespace Ui {
class ConfigWidget;
}

// The "Settings" panel: one group per view file, each showing the device parameters its
// UiFilter accepts, and an Export button that writes the edited values to the device.
class ConfigWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString currentBoardIp READ currentBoardIp WRITE setCurrentBoardIp NOTIFY currentBoardIpChanged)
    Q_PROPERTY(QUrl rosUrl READ rosUrl WRITE setRosUrl NOTIFY rosUrlChanged)
    Q_PROPERTY(QString filterConfigFile READ filterConfigFile WRITE setFilterConfigFile NOTIFY filterConfigFileChanged)
    Q_PROPERTY(QString widgetDescriptorFile READ widgetDescriptorFile WRITE setWidgetDescriptorFile NOTIFY
                   widgetDescriptorFileChanged)
    Q_PROPERTY(QStringList centralWidgetDescriptors READ centralWidgetDescriptors WRITE setCentralWidgetDescriptors
                   NOTIFY centralWidgetDescriptorsChanged)
public:
    static constexpr quint16 RosPort = 5010;

    explicit ConfigWidget(QWidget *parent = nullptr);
    ~ConfigWidget() override;

    QString currentBoardIp() const { return m_currentBoardIp; }
    void setCurrentBoardIp(const QString &ip);
    QUrl rosUrl() const { return m_rosUrl; }
    void setRosUrl(const QUrl &url);
    QString filterConfigFile() const { return m_filterConfigFile; }
    void setFilterConfigFile(const QString &path);
    QString widgetDescriptorFile() const { return m_widgetDescriptorFile; }
    void setWidgetDescriptorFile(const QString &path);
    QStringList centralWidgetDescriptors() const { return m_centralWidgetDescriptors; }
    void setCentralWidgetDescriptors(const QStringList &paths);

    RosParamEditorWidget *editor() const;
    QListWidget *listWidget() const;
    // "Modifications non conservées : %1" while a rescan has dropped edits.
    QLabel *droppedEditsLabel() const { return m_droppedLabel; }

    // Edits not yet written to the device.
    bool hasUnsavedChanges() const;
    // With edits pending, asks "Unsaved changes: save, discard or cancel?": Save exports them,
    // Discard drops them. False when the operator cancels (the caller then stays where it is).
    // A board change right after a Save lets the save finish on the board it was made for.
    bool askUnsavedChanges();
    // What the last Export gave: the device's reason when it refused a value.
    QString exportStatus() const;

Q_SIGNALS:
    void currentBoardIpChanged();
    void rosUrlChanged();
    void filterConfigFileChanged();
    void widgetDescriptorFileChanged();
    void centralWidgetDescriptorsChanged();
    // An Export has been answered and the device read again.
    void saveFinished(int refused, int differing);

public Q_SLOTS:
    void on_pushButtonExport_clicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createEditor();
    // The current editor goes; one still saving stays until the device has answered.
    void retireEditor();
    void rebuildViews();
    void updateSizeHints();
    void showExportStatus(const QString &text, bool error);

    std::unique_ptr<Ui::ConfigWidget> m_ui;
    QPointer<RosParamEditorWidget> m_editor;
    QLabel *m_exportStatus = nullptr;
    QString m_firstRefusal;
    QString m_currentBoardIp;
    QUrl m_rosUrl;
    QString m_filterConfigFile;
    QString m_widgetDescriptorFile;
    QStringList m_centralWidgetDescriptors;
    QStringList m_builtViews; // the view files the list shows
    QLabel *m_droppedLabel = nullptr;
};
