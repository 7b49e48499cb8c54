#pragma once

#include "mediaservice.h"
#include "navigationhistory.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QNetworkReply;
class QProgressDialog;
class QSaveFile;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

// A small remote file manager for the media on the board: folders with history, icons or a
// detailed list, downloads streamed to disk one at a time, uploads by paste or drop, delete and
// rename. Every remote action goes through the media service.
class MediaExplorerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MediaExplorerWidget(MediaService *service, QWidget *parent = nullptr);
    ~MediaExplorerWidget() override;

    // Makes SystemControlClient hand out this explorer (called once by the plug-in).
    static void registerBoardTool();

    QString currentPath() const { return m_currentPath; }
    const NavigationHistory &history() const { return m_history; }
    QAction *backAction() const { return m_back; }
    QAction *forwardAction() const { return m_forward; }
    QAction *upAction() const { return m_up; }
    QListWidget *iconView() const { return m_iconView; }
    QTreeWidget *listView() const { return m_listView; }
    QLineEdit *pathEdit() const { return m_pathEdit; }
    bool listViewShown() const;
    // The status line's text (empty when hidden).
    QString statusText() const;
    QString lastDownloadFolder() const { return m_lastDownloadFolder; }
    void setLastDownloadFolder(const QString &folder) { m_lastDownloadFolder = folder; }

    void navigateTo(const QString &path, bool record);
    void downloadSelected(const QStringList &paths);
    // Uploads the local files among urls into the current folder.
    void uploadUrls(const QList<QUrl> &urls);

signals:
    void downloadRequested(QStringList paths);
    // The download queue ran empty: how many files were saved and how many failed.
    void downloadsFinished(int saved, int failed);
    // Shown in the status line (also for tests).
    void statusShown(QString text, bool error);

public slots:
    void onListReady(QList<MediaService::Entry> entries);
    void onDownloadReady(QByteArray bytes, QString name);
    void navigateUp();
    void navigateBack();
    void navigateForward();
    void pathEdited();
    void toggleView();
    void slotRefresh();
    void slotCopy();
    void slotPaste();
    void slotDelete();
    void slotDownload();
    void slotRename();
    void iconActivated(QListWidgetItem *item);
    void listActivated(QTreeWidgetItem *item);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    struct Selected
    {
        QString name;
        bool isDir = false;
        QString path;
    };
    struct Job
    {
        QString remotePath;
        QString localPath;
        bool chosenInDialog = false;
    };

    void buildUi();
    QList<Selected> selection() const;
    void activate(const QString &name, bool isDir);
    void updateNavigation();
    void refreshLater();
    void notify(bool error, const QString &title, const QString &text);
    // The panel's status line: what the last operation gave, the board's reason on failure.
    void showStatus(const QString &text, bool error);
    void onRequestError(const QString &operation, const QString &message);
    QString startFolder() const;
    void startNextDownload();
    // message: what the operator reads when ok is false.
    void finishDownload(bool ok, const QString &message);
    void cancelDownloads();
    void closeProgress();

    QPointer<MediaService> m_service;
    QString m_currentPath;
    NavigationHistory m_history;
    QString m_lastDownloadFolder;

    QList<Job> m_jobs;
    QSet<QString> m_reserved;
    int m_jobIndex = 0;
    int m_jobCount = 0;
    int m_saved = 0;
    int m_failed = 0;
    QPointer<QProgressDialog> m_progress;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    int m_generation = 0;

    QAction *m_back = nullptr;
    QAction *m_forward = nullptr;
    QAction *m_up = nullptr;
    QAction *m_copy = nullptr;
    QAction *m_paste = nullptr;
    QAction *m_delete = nullptr;
    QAction *m_refresh = nullptr;
    QAction *m_download = nullptr;
    QAction *m_rename = nullptr;
    QAction *m_toggle = nullptr;
    QLineEdit *m_pathEdit = nullptr;
    QLabel *m_status = nullptr;
    bool m_listFailed = false; // the status line says the last listing failed
    QStackedWidget *m_stack = nullptr;
    QListWidget *m_iconView = nullptr;
    QTreeWidget *m_listView = nullptr;
};
