/*
 * Board-tool page that lets the operator pick a .deb, follow its upload, compare the installer's
 * version and changelog with the installed ones, check the signature and install. It owns a
 * PackageUpdater built on the client's code project and a SystemCtl it creates, rebuilds the
 * updater when the client becomes ready with another code project, and drops it before a reload.
 * m_loadedUpload keeps the updater's upload number for the package this page loaded, and
 * isCurrentUpload compares against it so reports for older or cancelled uploads are ignored. A
 * timer moves the progress bar smoothly toward the last reported percentage.
 */
#include "packageupdatewidget.h"

#include "ui_packageupdatewidget.h"

#include "boardcredentials.h"
#include "codeproject.h"
#include "controlfields.h"
#include "packageupdater.h"
#include "systemcontrolclient.h"
#include "systemctl.h"
#include "terminalpane.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

Q_LOGGING_CATEGORY(lcUpdatePage, "orlim.update.page", QtInfoMsg)

namespace {
const char *const NeutralStyle = "color:#9FB3C1;";
const char *const AccentStyle = "color:#6EC8D7; font-weight:700;";
const char *const RedStyle = "color:#E5484D; font-weight:700;";

QString linesHtml(const QString &text)
{
    // Escaping happens before newlines become <br/>, so package text shows as plain text.
    return text.toHtmlEscaped().split(QLatin1Char('\n')).join(QStringLiteral("<br/>"));
}

QString section(const QString &title, const QString &body)
{
    // The title goes in as given; only the body is escaped.
    return QStringLiteral("<div style=\"margin-top:8px;\"><div style=\"color:#6EC8D7; font-size:12px; letter-spacing:2px; "
                          "font-weight:700;\">%1</div><div>%2</div></div>")
        .arg(title, linesHtml(body));
}
} // namespace

PackageUpdateWidget::PackageUpdateWidget(SystemControlClient *client, const QString &sudoPassword, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::PackageUpdateWidget>())
    , m_client(client)
    , m_sudoPassword(sudoPassword)
{
    m_ui->setupUi(this);
    // The changelogs are light text, written for a dark page.
    for (QTextEdit *edit : {m_ui->textEditFuturChangelog, m_ui->textEditCurrentChangelog})
        edit->setStyleSheet(QStringLiteral("QTextEdit { background: #10181F; border: 1px solid #23414F; }"));
    // A 120 ms tick advances at most 3 points, so the bar moves at most 25 percent per second.
    m_progressTimer.setInterval(120);
    connect(&m_progressTimer, &QTimer::timeout, this, &PackageUpdateWidget::onProgressTick);
    connect(m_ui->pushButtonUpdate, &QPushButton::clicked, this, &PackageUpdateWidget::onUpdateClicked);
    // The page starts empty, with Update disabled, before any binding.
    resetForm();
    if (client) {
        connect(client, &SystemControlClient::ready, this, &PackageUpdateWidget::rebindToClient);
        connect(client, &SystemControlClient::loginFailed, this, &PackageUpdateWidget::onLoginFailed);
        connect(client, &SystemControlClient::sessionExpired, this, &PackageUpdateWidget::onSessionExpired);
        connect(client, &SystemControlClient::aboutToReload, this, [this] {
            // The services are rebuilt (maybe for another board): the updater and queue of the
            // old ones go with them, and so does everything the page knew about a package.
            m_reconnecting = true;
            resetForm(); // nothing of the previous board stays on the page
            // The pending wait for the old terminal pane is dropped together with the old queue.
            disconnect(m_waitForPane);
            delete m_updater;
            m_ctl = nullptr;
            // A null code project makes the next rebindToClient see a different one and build a
            // new updater.
            m_codeProject = nullptr;
            resetForm();
        });
    }
    rebindToClient();
}

PackageUpdateWidget::~PackageUpdateWidget() = default;

void PackageUpdateWidget::registerFactory()
{
    BoardToolFactories factories = SystemControlClient::toolFactories();
    // The registered factories are copied, only the packageUpdate entry is replaced, and the
    // result is stored back. The sudo password is read from settings each time a page is made.
    factories.packageUpdate = [](SystemControlClient *client, QWidget *parent) -> QWidget * {
        return new PackageUpdateWidget(client, BoardCredentials::fromSettings().sudoPassword, parent);
    };
    SystemControlClient::setToolFactories(factories);
}

void PackageUpdateWidget::rebindToClient()
{
    // A new SystemCtl is made when there is none or when the current one has no pane.
    if (m_client && m_client->codeProject() && (!m_ctl || !m_ctl->pane()))
        m_ctl = m_client->createSystemCtl(nullptr, this);
    if (!m_client || !m_client->codeProject() || !m_ctl) {
        m_ui->labelUpdatStatus->setText(tr("Connexion en cours…"));
        return;
    }
    m_ui->labelUpdatStatus->setText(tr("Connecté"));
    // The updater is rebuilt only for a new code project. A ready signal for the same one keeps
    // it, together with its upload state.
    const bool fresh = !m_updater || m_codeProject != m_client->codeProject();
    if (fresh) {
        delete m_updater;
        m_codeProject = m_client->codeProject();
        m_updater = new PackageUpdater(m_codeProject, m_ctl, m_sudoPassword, this);
        // Queued so these reports arrive after uploadAndCheck has returned and loadPackage has
        // stored the new upload number; a failure emitted inside the call would otherwise be
        // compared with the old one.
        connect(m_updater, &PackageUpdater::uploadProgress, this, &PackageUpdateWidget::onUploadProgress, Qt::QueuedConnection);
        connect(m_updater, &PackageUpdater::uploadFinished, this, &PackageUpdateWidget::onUploadFinished, Qt::QueuedConnection);
        connect(m_updater, &PackageUpdater::installerVersion, this, &PackageUpdateWidget::onInstallerVersion, Qt::UniqueConnection);
        connect(m_updater, &PackageUpdater::currentVersion, this, &PackageUpdateWidget::onCurrentVersion, Qt::UniqueConnection);
        connect(m_updater, &PackageUpdater::signatureChecked, this, &PackageUpdateWidget::onSignatureChecked, Qt::UniqueConnection);
        connect(m_updater, &PackageUpdater::installStarted, this, &PackageUpdateWidget::onInstallStarted, Qt::UniqueConnection);
        connect(m_updater, &PackageUpdater::installFinished, this, &PackageUpdateWidget::onInstallFinished, Qt::UniqueConnection);
    }
    m_reconnecting = false;
    // With a connected pane the installed version is fetched now. Otherwise one wait on
    // statusChanged is set up, and only when none is pending.
    TerminalPane *pane = m_ctl->pane();
    if (pane && pane->status() == TerminalPane::Connected) {
        onCurrentVersionCmd();
    } else if (pane && !m_waitForPane) {
        m_waitForPane = connect(pane, &TerminalPane::statusChanged, this, [this, pane] {
            if (pane->status() != TerminalPane::Connected)
                return;
            disconnect(m_waitForPane);
            onCurrentVersionCmd();
        });
    }
}

void PackageUpdateWidget::onCurrentVersionCmd()
{
    if (m_updater)
        m_updater->fetchInstalledVersion();
}

void PackageUpdateWidget::onSessionExpired()
{
    resetForm();
    // While reconnecting, the page shows reconnection rather than an expired session.
    m_ui->labelUpdatStatus->setText(m_reconnecting ? tr("Reconnexion…") : tr("Session expirée"));
}

void PackageUpdateWidget::onLoginFailed(const QString &message)
{
    resetForm();
    m_ui->labelUpdatStatus->setText(m_reconnecting ? tr("Reconnexion…") : tr("Connexion refusée: %1").arg(message));
}

void PackageUpdateWidget::resetForm()
{
    m_ui->pushButtonLoadDeb->setText(tr("Load"));
    m_ui->progressBar->setRange(0, 100);
    m_ui->progressBar->setValue(0);
    m_ui->progressBar->setTextVisible(true);
    setSignatureLabel(tr("None"), NeutralStyle);
    m_signatureValid = false;
    // -1 makes isCurrentUpload false, so every updater report is ignored until a package is
    // loaded.
    m_loadedUpload = -1;
    m_verdictUpload = -1;
    m_ui->labelUpdatStatus->clear();
    for (QLineEdit *e : {m_ui->lineEditFuturPackage, m_ui->lineEditFuturVersion, m_ui->lineEditCurrentPackage,
                         m_ui->lineEditCurrentVersion})
        e->clear();
    m_ui->textEditFuturChangelog->clear();
    m_ui->textEditCurrentChangelog->clear();
    m_progressTimer.stop();
    m_uploading = false;
    m_ui->pushButtonUpdate->setEnabled(false);
    m_ui->pushButtonUpdate->setToolTip(tr("Load a package first: nothing to install yet."));
}

void PackageUpdateWidget::setSignatureLabel(const QString &text, const char *style)
{
    m_ui->labelSignature->setText(text);
    m_ui->labelSignature->setStyleSheet(QLatin1String(style));
}

void PackageUpdateWidget::on_pushButtonLoadDeb_clicked()
{
    // While uploading, the button acts as Cancel. Cancelling bumps the updater's upload number,
    // and taking the new number lets the queued "Annulé" report still reach the page.
    if (m_uploading) {
        m_uploading = false;
        m_ui->pushButtonLoadDeb->setText(tr("Load"));
        if (m_updater) {
            m_updater->cancelUpload();
            m_loadedUpload = m_updater->uploadId();
        }
        return;
    }
    const QString path = QFileDialog::getOpenFileName(this, tr("Sélectionner le paquet .deb"), QString(),
                                                      QStringLiteral("*.deb"));
    if (!path.isEmpty())
        loadPackage(path);
}

void PackageUpdateWidget::loadPackage(const QString &path)
{
    // A file name containing a space is refused before any upload starts.
    if (QFileInfo(path).fileName().contains(QLatin1Char(' '))) {
        QMessageBox box(QMessageBox::Warning, tr("Nom de fichier invalide"),
                        tr("Le nom du fichier .deb ne doit pas contenir d'espace.\nVeuillez le renommer puis reessayer."),
                        QMessageBox::Ok, this);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
        m_ui->labelUpdatStatus->setText(tr("Nom de fichier invalide"));
        return;
    }
    if (!m_updater) {
        m_ui->labelUpdatStatus->setText(tr("Connexion en cours…"));
        return;
    }
    m_ui->progressBar->setRange(0, 100);
    m_ui->progressBar->setValue(0);
    m_ui->progressBar->setTextVisible(true);
    // A zero target keeps the tick from moving the reset bar.
    m_target = 0;
    m_uploading = true;
    m_progressTimer.start();
    m_ui->pushButtonLoadDeb->setText(tr("Cancel"));
    setSignatureLabel(tr("None"), NeutralStyle);
    m_signatureValid = false;
    m_ui->labelUpdatStatus->setText(tr("Téléversement du paquet…"));
    m_ui->pushButtonUpdate->setEnabled(false);
    for (QLineEdit *e : {m_ui->lineEditFuturPackage, m_ui->lineEditFuturVersion})
        e->clear();
    m_ui->textEditFuturChangelog->clear();
    m_updater->uploadAndCheck(path);
    m_loadedUpload = m_updater->uploadId();
}

bool PackageUpdateWidget::isCurrentUpload() const
{
    // False until a package is loaded, and again once the updater has started another upload or
    // cancelled.
    return m_updater && m_loadedUpload >= 0 && m_updater->uploadId() == m_loadedUpload;
}

void PackageUpdateWidget::onUploadProgress(qint64 sent, qint64 total)
{
    if (!isCurrentUpload())
        return;
    qCDebug(lcUpdatePage).nospace() << "[UI UploadProgress] " << sent << "/" << total;
    // A total below 1 switches the bar to busy mode and stops the smoothing.
    if (total < 1) {
        m_ui->progressBar->setRange(0, 0);
        m_progressTimer.stop();
        m_uploading = false;
        return;
    }
    // For example, 333 of 1000 gives 33.3, which rounds to 33. The result is clamped to 0..100 and
    // also becomes the tick's target.
    const int percent = int(qBound<double>(0.0, qRound(double(sent) / double(total) * 100.0), 100.0));
    m_ui->progressBar->setRange(0, 100);
    m_ui->progressBar->setValue(percent);
    m_target = percent;
    m_uploading = true;
}

void PackageUpdateWidget::onProgressTick()
{
    const int value = m_ui->progressBar->value();
    // The bar rises by at most 3 toward the target, e.g. from 40 to 43 on the way to 50. Once it
    // has caught up and no upload runs, the timer stops.
    if (value < m_target)
        m_ui->progressBar->setValue(qMin(qMin(value + 3, m_target), 100));
    else if (!m_uploading)
        m_progressTimer.stop();
}

void PackageUpdateWidget::onUploadFinished(bool ok, const QString &error)
{
    // Queued: another package may have been loaded since this one's upload ended.
    if (!isCurrentUpload())
        return;
    m_uploading = false;
    m_progressTimer.stop();
    m_ui->progressBar->setRange(0, 100);
    m_ui->progressBar->setValue(100);
    m_ui->progressBar->setTextVisible(true);
    m_ui->labelUpdatStatus->setText(ok ? tr("✅ Téléversement terminé") : tr("❌ %1").arg(error));
    m_ui->pushButtonLoadDeb->setText(tr("Load"));
    // Only the signature is checked here; the updater has already started the inspection on its
    // own.
    if (ok && m_updater)
        m_updater->verifySignatureOnly();
}

QString PackageUpdateWidget::changelogHtml(const QString &description, const QString &fixes, const QString &features,
                                           bool french)
{
    // The synopsis (first line) heads the block; the long description, fixes and features follow
    // as titled sections.
    const QString synopsis = description.section(QLatin1Char('\n'), 0, 0);
    const QString longDescription = description.section(QLatin1Char('\n'), 1).trimmed();
    QString html = QStringLiteral("<div style=\"color:#E8F0F5; font-size:12px;\">");
    html += QStringLiteral("<div style=\"margin:6px 0 10px 0;\">%1</div>").arg(linesHtml(synopsis));
    if (!longDescription.isEmpty())
        html += section(QStringLiteral("DESCRIPTION"), longDescription);
    if (!fixes.isEmpty())
        html += section(french ? QStringLiteral("CORRECTIONS") : QStringLiteral("FIXES"), fixes);
    if (!features.isEmpty())
        html += section(french ? QStringLiteral("NOUVEAUTES") : QStringLiteral("NEW FEATURES"), features);
    return html + QStringLiteral("</div>");
}

void PackageUpdateWidget::onInstallerVersion(const QString &package, const QString &installerVersion,
                                             const QString &installerDesc, const QString &installerFixes,
                                             const QString &installerFeatures)
{
    // The updater reports only on its current package; the page acts only on the one it loaded.
    if (!isCurrentUpload())
        return;
    const bool french = ControlFields::systemLanguage() == ControlFields::Language::French;
    m_ui->lineEditFuturPackage->setText(package);
    m_ui->lineEditFuturVersion->setText(installerVersion);
    m_ui->textEditFuturChangelog->setHtml(package.isEmpty()
                                              ? QString()
                                              : changelogHtml(installerDesc, installerFixes, installerFeatures, french));
    // Update is enabled only for an inspection that is Ok. Pending is shown as unreadable, with
    // the updater's error line.
    switch (m_updater->inspection()) {
    case PackageUpdater::Inspection::Ok:
        m_ui->labelUpdatStatus->setText(m_updater->updateNeeded() ? tr("🛈 Mise à jour disponible")
                                                                  : tr("✔️ Déjà à jour"));
        m_ui->pushButtonUpdate->setEnabled(true);
        m_ui->pushButtonUpdate->setToolTip(QString());
        return;
    case PackageUpdater::Inspection::OtherPackage:
        m_ui->labelUpdatStatus->setText(
            tr("Paquet inattendu: %1 %2 (attendu %3)").arg(package, installerVersion, QLatin1String(PackageUpdater::PackageName)));
        break;
    case PackageUpdater::Inspection::Unreadable:
    case PackageUpdater::Inspection::Pending:
        m_ui->labelUpdatStatus->setText(tr("Paquet illisible: %1").arg(m_updater->inspectionError()));
        break;
    }
    // Nothing to install, not even with the pass phrase.
    m_ui->pushButtonUpdate->setEnabled(false);
}

void PackageUpdateWidget::onCurrentVersion(const QString &package, const QString &currentVersion,
                                           const QString &currentDesc, const QString &currentFixes,
                                           const QString &currentFeatures)
{
    // Not filtered by upload: the installed version concerns the board, not the loaded package.
    const bool french = ControlFields::systemLanguage() == ControlFields::Language::French;
    m_ui->lineEditCurrentPackage->setText(package);
    m_ui->lineEditCurrentVersion->setText(currentVersion);
    m_ui->textEditCurrentChangelog->setHtml(
        package.isEmpty() ? QString() : changelogHtml(currentDesc, currentFixes, currentFeatures, french));
}

void PackageUpdateWidget::onSignatureChecked(const QString &signature, bool valid)
{
    if (!isCurrentUpload())
        return;
    m_signatureValid = valid;
    // The verdict is remembered together with the upload it was given for.
    m_verdictUpload = m_loadedUpload;
    // An empty fingerprint shows "None", whatever the valid flag says.
    if (signature.isEmpty())
        setSignatureLabel(tr("None"), NeutralStyle);
    else if (valid)
        setSignatureLabel(tr("Valide"), AccentStyle);
    else
        setSignatureLabel(tr("KO"), RedStyle);
}

void PackageUpdateWidget::onUpdateClicked()
{
    // Acts only on the page's own package, and only once it was inspected as Ok.
    if (!isCurrentUpload() || m_updater->inspection() != PackageUpdater::Inspection::Ok)
        return;
    if (m_updater->isOlderThanInstalled()) {
        const auto answer = QMessageBox::question(
            this, tr("Version plus ancienne"),
            tr("La version %1 est plus ancienne que la version installée %2.\nInstaller quand même ?")
                .arg(m_updater->installerVersionText(), m_updater->installedVersionText()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // The modal question runs an event loop, so the upload is checked again after it.
        if (answer != QMessageBox::Yes || !isCurrentUpload())
            return;
    }
    // The verdict counts only for the package it was given on.
    if (m_signatureValid && m_verdictUpload == m_loadedUpload)
        m_updater->triggerInstall();
    else
        m_updater->signVerify();
}

void PackageUpdateWidget::onInstallStarted()
{
    m_ui->labelUpdatStatus->setText(tr("Installation en cours..."));
    m_ui->pushButtonUpdate->setEnabled(false);
    m_progressTimer.stop();
    // Busy indicator while the package manager runs.
    m_ui->progressBar->setRange(0, 0);
}

void PackageUpdateWidget::onInstallFinished(bool ok)
{
    m_ui->labelUpdatStatus->setText(ok ? tr("✅ Installation réussie") : tr("❌ Échec de l’installation"));
    m_ui->progressBar->setRange(0, 100);
    m_ui->progressBar->setValue(ok ? 100 : 0);
    m_progressTimer.stop();
    // Update is enabled again only after a failure, so the operator can retry.
    m_ui->pushButtonUpdate->setEnabled(!ok);
}
