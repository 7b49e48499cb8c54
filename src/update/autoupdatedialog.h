#pragma once

#include "artifactdownload.h"
#include "systemcontrolclient.h"
#include "updatemanifest.h"

#include <QDialog>
#include <QList>
#include <QLoggingCategory>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class PackageUpdater;
class QLabel;
class QNetworkAccessManager;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class SystemCtl;

Q_DECLARE_LOGGING_CATEGORY(lcAutoUpdate)

// The one-click update wizard of an on-board computer: connects to the board, downloads the
// release package named by the manifest (checked against its size and SHA-256), uploads it,
// checks its signature and installs it, in five numbered steps.
class AutoUpdateDialog : public QDialog
{
    Q_OBJECT
public:
    enum Stage { Connect = 0, Download = 1, Upload = 2, Verify = 3, Install = 4, Done = 5, Error = 6 };

    AutoUpdateDialog(const UpdateManifest &manifest, const QString &boardIp,
                     const SystemControlClient::Credentials &credentials, const QString &sudoPassword,
                     QWidget *parent = nullptr, quint16 apiPort = SystemControlClient::DefaultApiPort);
    ~AutoUpdateDialog() override;

    // The first of linux-arm64, linux-aarch64, linux-armhf, linux-x64 with a valid URL; else
    // the first artifact in key order; else none (empty name).
    static QString selectArtifact(const UpdateManifest &manifest);

    Stage stage() const { return m_stage; }
    QString statusText() const;
    QString badgeText() const;
    QString localPackagePath() const { return m_localPath; }
    bool successShown() const;
    QProgressBar *progressBar() const { return m_bar; }

public Q_SLOTS:
    void onClientReady();
    void onClientLoginFailed(const QString &message);
    void onClientSessionExpired();
    void startDownload();
    void onDownloadProgress(qint64 received, qint64 total);
    void onDownloadFinished(ArtifactDownload::Result result, const QString &error);
    void onUploadProgress(qint64 sent, qint64 total);
    void onUploadFinished(bool ok, const QString &error);
    void onSignatureChecked(const QString &signature, bool valid);
    void onInstallStarted();
    void onInstallFinished(bool ok);

Q_SIGNALS:
    // Reached the end: success card (true) or the error state (false).
    void finishedWith(bool ok);

private:
    void buildUi();
    void onCloseClicked();
    void setStage(int index, const QString &text);
    void failWith(const QString &message);
    void showProgress(qint64 done, qint64 total, const char *format);
    // Once the verdict, the inspection and the installed version are in: install, ask, or fail.
    void decide();

    UpdateManifest m_manifest;
    QString m_artifactName;
    Artifact m_artifact;
    QString m_boardIp;
    SystemControlClient::Credentials m_credentials;
    QString m_sudoPassword;
    SystemControlClient *m_client = nullptr;
    QPointer<SystemCtl> m_ctl;
    QNetworkAccessManager *m_network = nullptr;
    ArtifactDownload *m_download = nullptr;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QString m_localPath;
    bool m_installedKnown = false;
    bool m_inspected = false;
    bool m_verdictKnown = false;
    bool m_signatureValid = false;
    QString m_signature;
    QPointer<PackageUpdater> m_updater;
    Stage m_stage = Connect;
    bool m_started = false;

    QList<QLabel *> m_steps;
    QLabel *m_pill = nullptr;
    QLabel *m_badge = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_bar = nullptr;
    QStackedWidget *m_cards = nullptr;
    QPushButton *m_close = nullptr;
};
