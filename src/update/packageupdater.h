#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class CodeProject;
class QNetworkReply;
class SystemCtl;
class ThrottledBuffer;
class QTimer;

Q_DECLARE_LOGGING_CATEGORY(lcPackageUpdater)

// Brings a package of the on-board software from the operator's disk onto the board and
// installs it: a paced upload through the code-project store, inspection of its control
// fields, the signature check against the trusted key, and the installation, each a board
// command on the shared command queue.
class PackageUpdater : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *WorkspaceTempRoot = "/home/orlimuser/Documents/WS_ZNT/tmp";
    static constexpr const char *PackageName = "zenith-project";
    static constexpr int CommandTimeoutMs = 15000;
    static constexpr int TickMs = 30;

    PackageUpdater(CodeProject *codeProject, SystemCtl *ctl, const QString &sudoPassword, QObject *parent = nullptr);

    Q_INVOKABLE void uploadAndCheck(const QString &localDebPath);
    Q_INVOKABLE void triggerInstall();
    Q_INVOKABLE void signVerify();
    Q_INVOKABLE void verifySignatureOnly();
    Q_INVOKABLE void cancelUpload();
    Q_INVOKABLE void fetchInstalledVersion();
    Q_INVOKABLE bool updateNeeded() const { return m_updateNeeded; }

    // Whether an installation may go on with this signature: a valid one at once; otherwise
    // only when the operator confirms and types the pass phrase (modal dialogs).
    bool confirmInstall(const QString &fingerprint, bool valid);

    // What the inspection of the current upload found: nothing yet, an unreadable package, a
    // package of another name, or a package of the on-board software.
    enum class Inspection { Pending, Unreadable, OtherPackage, Ok };

    // The current upload: every new upload gets the next number; reports of the commands run for
    // an older one are dropped, never emitted.
    int uploadId() const { return m_upload; }
    bool uploadDone() const { return m_uploadDone; }
    Inspection inspection() const { return m_inspection; }
    // Why the inspection failed (Unreadable), one line.
    QString inspectionError() const { return m_inspectionError; }
    // The installer's version compared with the installed one (both known and parsable).
    bool isOlderThanInstalled() const;
    bool isReinstall() const;

    // The name the package gets on the board, made here from its content:
    // "update-<first 16 hex digits of its SHA-256>.deb".
    static QString boardFileName(const QByteArray &sha256);

    QString remotePath() const { return m_remotePath; }
    // The package's full path on the board, as the board commands receive it (quoted).
    QString boardPath() const;
    QString packageName() const { return m_packageName; }
    QString installerVersionText() const { return m_installerVersion; }
    // "Package" of the current upload's control fields (empty until inspected).
    QString installerPackageName() const { return m_installerPackage; }
    QString installedVersionText() const { return m_installedVersion; }

    // Chunk and body size of the last upload (for progress and pacing checks).
    static qint64 chunkFor(qint64 bodySize);

Q_SIGNALS:
    void uploadProgress(qint64 sent, qint64 total);
    void uploadFinished(bool ok, QString error);
    void currentVersion(QString package, QString currentVersion, QString currentDesc, QString currentFixes,
                        QString currentFeatures);
    void signatureChecked(QString signature, bool valid);
    void installStarted();
    void installerVersion(QString package, QString installerVersion, QString installerDesc, QString installerFixes,
                          QString installerFeatures);
    void installFinished(bool ok);
    void requestError(QString operation, QString message);
    // After an installation that the installer reported as done: the version the package
    // manager now reports (empty when it could not be read).
    void installedVersionReread(QString version);

private:
    using Handler = std::function<void(bool ok, const QString &out, const QString &err, int code)>;

    void runStep(const QString &command, Handler handler);
    void dropRunningUpload();
    void inspectPackage();
    void compareVersions(const QString &text);
    void checkSignature(bool installAfter);
    void onUploadReplyFinished();
    void rereadAfterInstall(const QString &expected);

    QPointer<CodeProject> m_codeProject;
    QPointer<SystemCtl> m_ctl;
    QString m_sudoPassword;
    QString m_localPath;
    QString m_remotePath;
    QString m_packageName;
    QString m_installerPackage;
    QString m_installerVersion;
    QString m_installedVersion;
    bool m_updateNeeded = false;
    int m_upload = 0;
    bool m_uploadDone = false;
    Inspection m_inspection = Inspection::Pending;
    QString m_inspectionError;
    qint64 m_total = 0;
    QPointer<QNetworkReply> m_reply;
    QPointer<ThrottledBuffer> m_buffer;
    QTimer *m_uploadStall = nullptr;
};
