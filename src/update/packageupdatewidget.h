#pragma once

#include "packageupdater.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class CodeProject;
class PackageUpdater;
class SystemControlClient;
class SystemCtl;

namespace Ui {
class PackageUpdateWidget;
}

Q_DECLARE_LOGGING_CATEGORY(lcUpdatePage)

// The "Update" page: pick a package file, upload it, compare the installer's package with the
// installed one (versions and changelogs side by side), check the signature and install.
class PackageUpdateWidget : public QWidget
{
    Q_OBJECT
public:
    PackageUpdateWidget(SystemControlClient *client, const QString &sudoPassword, QWidget *parent = nullptr);
    ~PackageUpdateWidget() override;

    // Makes SystemControlClient hand out this page (sudo password from the settings).
    static void registerFactory();

    // What the Load button does once a file is chosen: refuses a name with a space (warning
    // box), otherwise starts the upload.
    Q_INVOKABLE void loadPackage(const QString &path);
    // The changelog block of one side.
    static QString changelogHtml(const QString &description, const QString &fixes, const QString &features, bool french);

    PackageUpdater *updater() const { return m_updater; }

public Q_SLOTS:
    void rebindToClient();
    void onSessionExpired();
    void onLoginFailed(const QString &message);
    void onInstallerVersion(const QString &package, const QString &installerVersion, const QString &installerDesc,
                            const QString &installerFixes, const QString &installerFeatures);
    void onCurrentVersion(const QString &package, const QString &currentVersion, const QString &currentDesc,
                          const QString &currentFixes, const QString &currentFeatures);
    void onSignatureChecked(const QString &signature, bool valid);
    void onInstallStarted();
    void onInstallFinished(bool ok);
    void onCurrentVersionCmd();
    void on_pushButtonLoadDeb_clicked();

private:
    void onUploadProgress(qint64 sent, qint64 total);
    void onUploadFinished(bool ok, const QString &error);
    void onUpdateClicked();
    void onProgressTick();
    void resetForm();
    // The updater's current package is the one this page loaded last.
    bool isCurrentUpload() const;
    void setSignatureLabel(const QString &text, const char *style);

    std::unique_ptr<Ui::PackageUpdateWidget> m_ui;
    QPointer<SystemControlClient> m_client;
    QPointer<CodeProject> m_codeProject;
    QPointer<SystemCtl> m_ctl;
    QString m_sudoPassword;
    QPointer<PackageUpdater> m_updater;
    bool m_signatureValid = false;
    int m_loadedUpload = -1;     // the updater's upload number of the package loaded here
    int m_verdictUpload = -1;    // the upload the signature verdict was given on
    bool m_reconnecting = false;
    bool m_uploading = false;
    int m_target = 0;
    QMetaObject::Connection m_waitForPane;
    QTimer m_progressTimer;
};
