/*
 * Runs one update of a board as a chain of asynchronous steps: the client's ready signal starts
 * the download, its result starts a PackageUpdater upload, the upload's end starts the signature
 * check, and decide() installs once three separate answers are in. m_stage is the state every
 * handler checks first, so a late or repeated signal for an earlier step is ignored, and failWith
 * moves to Error from any step. The package lives in a private temporary folder held by m_tempDir.
 * The step strip, pill, badge, bar and stacked cards only mirror m_stage.
 */
#include "autoupdatedialog.h"

#include "packageupdater.h"
#include "updatesettings.h"
#include "systemctl.h"
#include "terminalpane.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcAutoUpdate, "orlim.update.wizard", QtInfoMsg)

namespace {
// Texts of one numbered step: its label in the strip, the pill above the bar and the header badge;
// the badge is not marked for translation.
struct StageText
{
    const char *step;
    const char *pill;
    const char *badge;
};
// Indexed by Stage, so the five entries must stay in the order Connect to Install; Done and Error
// have no entry.
const StageText Stages[] = {
    {QT_TRANSLATE_NOOP("AutoUpdateDialog", "1  Connexion"), QT_TRANSLATE_NOOP("AutoUpdateDialog", "CONNEXION"), "CONNECT"},
    {QT_TRANSLATE_NOOP("AutoUpdateDialog", "2  Telechargement"), QT_TRANSLATE_NOOP("AutoUpdateDialog", "TELECHARGEMENT"), "DOWNLOAD"},
    {QT_TRANSLATE_NOOP("AutoUpdateDialog", "3  Televersement"), QT_TRANSLATE_NOOP("AutoUpdateDialog", "TELEVERSEMENT"), "UPLOAD"},
    {QT_TRANSLATE_NOOP("AutoUpdateDialog", "4  Verification"), QT_TRANSLATE_NOOP("AutoUpdateDialog", "VERIFICATION"), "VERIFY"},
    {QT_TRANSLATE_NOOP("AutoUpdateDialog", "5  Installation"), QT_TRANSLATE_NOOP("AutoUpdateDialog", "INSTALLATION"), "INSTALL"},
};

// Rules match widgets by object name; the stepItem[selected="true"] rule depends on the dynamic
// property that setStage sets and then repolishes.
const char *const StyleSheet = R"(
QWidget#autoUpdateCard { background: #10181F; color: #E8F0F5; }
QWidget#updateHeader { background: #16222B; border-radius: 10px; }
QLabel#headerTitle { font-size: 18px; font-weight: 700; color: #FFFFFF; }
QLabel#headerSub, QLabel#headerMeta { color: #9FB3C1; }
QLabel#headerBadge { background: #23414F; color: #6EC8D7; border-radius: 8px; padding: 2px 10px; font-weight: 700; }
QWidget#updateSteps { background: transparent; }
QLabel#stepItem { color: #6A7F8C; padding: 4px 8px; border-radius: 6px; }
QLabel#stepItem[selected="true"] { color: #10181F; background: #6EC8D7; font-weight: 700; }
QWidget#progressCard { background: #16222B; border-radius: 10px; }
QLabel#stagePill { color: #6EC8D7; letter-spacing: 2px; font-weight: 700; }
QLabel#successPin { color: #7BD88F; font-size: 16px; font-weight: 700; }
QPushButton#primary { background: #6EC8D7; color: #10181F; border-radius: 6px; padding: 6px 16px; }
QPushButton#ghost { background: transparent; color: #E8F0F5; border: 1px solid #3A4F5C; border-radius: 6px; padding: 6px 16px; }
QProgressBar { background: #0C1318; border: 1px solid #23414F; border-radius: 5px; color: #E8F0F5; text-align: center; }
QProgressBar::chunk { background: #6EC8D7; border-radius: 4px; }
)";
} // namespace

AutoUpdateDialog::AutoUpdateDialog(const UpdateManifest &manifest, const QString &boardIp,
                                   const SystemControlClient::Credentials &credentials, const QString &sudoPassword,
                                   QWidget *parent, quint16 apiPort)
    : QDialog(parent)
    , m_manifest(manifest)
    , m_boardIp(boardIp)
    , m_credentials(credentials)
    , m_sudoPassword(sudoPassword)
{
    m_artifactName = selectArtifact(manifest);
    // If no artifact was selected, value() yields a default Artifact and startDownload reports
    // that no package exists when its URL is empty or invalid.
    m_artifact = manifest.artifacts.value(m_artifactName);
    buildUi();
    m_network = new QNetworkAccessManager(this);
    m_download = new ArtifactDownload(m_network, this);
    connect(m_download, &ArtifactDownload::progress, this, &AutoUpdateDialog::onDownloadProgress);
    connect(m_download, &ArtifactDownload::finished, this, &AutoUpdateDialog::onDownloadFinished);

    m_client = new SystemControlClient(this);
    m_client->setApiPort(apiPort);
    m_client->setCredentials(credentials);
    connect(m_client, &SystemControlClient::ready, this, &AutoUpdateDialog::onClientReady);
    connect(m_client, &SystemControlClient::loginFailed, this, &AutoUpdateDialog::onClientLoginFailed);
    connect(m_client, &SystemControlClient::sessionExpired, this, &AutoUpdateDialog::onClientSessionExpired);
    // The board address is handed over last, once all of the client's signals are connected.
    setStage(Connect, tr("Connexion au boitier..."));
    m_client->setCurrentBoardIp(boardIp);
}

AutoUpdateDialog::~AutoUpdateDialog()
{
    // The package was only a carrier for the upload: the private folder goes with it.
    delete m_download;
    m_download = nullptr;
    // Removed after the download object, whose save file is inside this folder.
    m_tempDir.reset();
}

QString AutoUpdateDialog::selectArtifact(const UpdateManifest &manifest)
{
    // Preference order; a key present with an invalid or empty URL is skipped.
    for (const char *key : {"linux-arm64", "linux-aarch64", "linux-armhf", "linux-x64"}) {
        const auto it = manifest.artifacts.constFind(QLatin1String(key));
        if (it != manifest.artifacts.constEnd() && it->url.isValid() && !it->url.isEmpty())
            return it.key();
    }
    // The fallback ignores URL validity: with only "linux-arm64" without URL and "macos", firstKey
    // gives "linux-arm64" and startDownload then reports no package for the platform.
    return manifest.artifacts.isEmpty() ? QString() : manifest.artifacts.firstKey();
}

void AutoUpdateDialog::buildUi()
{
    setWindowTitle(tr("Mise a jour automatique"));
    setStyleSheet(QLatin1String(StyleSheet));
    setMinimumWidth(720);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new QWidget(this);
    card->setObjectName(QStringLiteral("autoUpdateCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(card);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto *header = new QWidget(card);
    header->setObjectName(QStringLiteral("updateHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto *headerLayout = new QHBoxLayout(header);
    auto *titles = new QVBoxLayout;
    auto *title = new QLabel(tr("Update Korvex"), header);
    title->setObjectName(QStringLiteral("headerTitle"));
    auto *sub = new QLabel(tr("Boitier: %1").arg(m_boardIp), header);
    sub->setObjectName(QStringLiteral("headerSub"));
    auto *meta = new QLabel(tr("Version cible: %1").arg(m_manifest.version), header);
    meta->setObjectName(QStringLiteral("headerMeta"));
    titles->addWidget(title);
    titles->addWidget(sub);
    titles->addWidget(meta);
    headerLayout->addLayout(titles, 1);
    m_badge = new QLabel(tr("PRET"), header);
    m_badge->setObjectName(QStringLiteral("headerBadge"));
    headerLayout->addWidget(m_badge, 0, Qt::AlignTop);
    layout->addWidget(header);

    auto *steps = new QWidget(card);
    steps->setObjectName(QStringLiteral("updateSteps"));
    auto *stepsLayout = new QHBoxLayout(steps);
    stepsLayout->setContentsMargins(0, 0, 0, 0);
    // One label per Stages entry, so m_steps[i] matches Stage i.
    for (const StageText &s : Stages) {
        auto *label = new QLabel(tr(s.step), steps);
        label->setObjectName(QStringLiteral("stepItem"));
        label->setProperty("selected", false);
        stepsLayout->addWidget(label);
        m_steps << label;
    }
    layout->addWidget(steps);

    m_cards = new QStackedWidget(card);
    auto *progressCard = new QWidget(m_cards);
    progressCard->setObjectName(QStringLiteral("progressCard"));
    progressCard->setAttribute(Qt::WA_StyledBackground);
    auto *progressLayout = new QVBoxLayout(progressCard);
    m_pill = new QLabel(progressCard);
    m_pill->setObjectName(QStringLiteral("stagePill"));
    m_bar = new QProgressBar(progressCard);
    m_status = new QLabel(progressCard);
    m_status->setWordWrap(true);
    progressLayout->addWidget(m_pill);
    progressLayout->addWidget(m_bar);
    progressLayout->addWidget(m_status);
    // Card index 0 is progress and index 1 success; successShown and onInstallFinished rely on
    // this order.
    m_cards->addWidget(progressCard);

    auto *successCard = new QWidget(m_cards);
    successCard->setObjectName(QStringLiteral("progressCard"));
    successCard->setAttribute(Qt::WA_StyledBackground);
    auto *successLayout = new QVBoxLayout(successCard);
    auto *pin = new QLabel(tr("INSTALLATION SUCCES"), successCard);
    pin->setObjectName(QStringLiteral("successPin"));
    auto *done = new QLabel(tr("Mise a jour terminee"), successCard);
    done->setObjectName(QStringLiteral("headerTitle"));
    auto *installed = new QLabel(tr("Korvex %1 installee").arg(m_manifest.version), successCard);
    installed->setObjectName(QStringLiteral("headerSub"));
    auto *closeSuccess = new QPushButton(tr("Fermer"), successCard);
    closeSuccess->setObjectName(QStringLiteral("primary"));
    connect(closeSuccess, &QPushButton::clicked, this, &QDialog::accept);
    successLayout->addWidget(pin);
    successLayout->addWidget(done);
    successLayout->addWidget(installed);
    successLayout->addWidget(closeSuccess, 0, Qt::AlignRight);
    m_cards->addWidget(successCard);
    layout->addWidget(m_cards);

    m_close = new QPushButton(tr("Fermer"), card);
    m_close->setObjectName(QStringLiteral("ghost"));
    // Disabled until setStage reaches a transfer or failWith ends the run.
    m_close->setEnabled(false);
    connect(m_close, &QPushButton::clicked, this, &AutoUpdateDialog::onCloseClicked);
    layout->addWidget(m_close, 0, Qt::AlignRight);
}

QString AutoUpdateDialog::statusText() const
{
    return m_status->text();
}

QString AutoUpdateDialog::badgeText() const
{
    return m_badge->text();
}

bool AutoUpdateDialog::successShown() const
{
    return m_cards->currentIndex() == 1;
}

void AutoUpdateDialog::onCloseClicked()
{
    // During a transfer "Fermer" ends it: nothing more is fetched or sent, and the package
    // leaves the disk with the run's folder.
    if (m_stage == Download) {
        m_download->abort();
        // failWith sets m_stage to Error, so the check below also removes the folder here.
        failWith(tr("Transfert interrompu."));
    } else if (m_stage == Upload && m_updater) {
        m_updater->cancelUpload();
    }
    // From Connect, Verify, Install or Done the folder is left to the destructor.
    if (m_stage == Download || m_stage == Upload || m_stage == Error)
        m_tempDir.reset();
    reject();
}

void AutoUpdateDialog::setStage(int index, const QString &text)
{
    // Taking an int lets Done and Error pass through; indexes 5 and 6 have no Stages entry and
    // skip the pill and badge.
    m_stage = Stage(index);
    // Transfers can be ended by the operator; the connection, the checks and the installation
    // run to their end (each has its own time-out).
    m_close->setEnabled(index == Download || index == Upload);
    for (int i = 0; i < m_steps.size(); ++i) {
        m_steps[i]->setProperty("selected", i == index);
        // Unpolish then polish reapplies the style sheet, which does not react to a dynamic
        // property change by itself.
        m_steps[i]->style()->unpolish(m_steps[i]);
        m_steps[i]->style()->polish(m_steps[i]);
    }
    if (index >= 0 && index < int(std::size(Stages))) {
        m_pill->setText(tr(Stages[index].pill));
        m_badge->setText(QLatin1String(Stages[index].badge));
    }
    m_bar->setMinimumHeight(0);
    m_bar->setMaximumHeight(QWIDGETSIZE_MAX);
    // Range 0..0 shows a busy bar until showProgress gets a known total.
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    if (!text.isEmpty())
        m_status->setText(text);
}

void AutoUpdateDialog::failWith(const QString &message)
{
    qCWarning(lcAutoUpdate).noquote() << "[AutoUpdate]" << message;
    // The download or updater is left as it is; the stage guard of each handler makes their later
    // results no-ops.
    m_stage = Error;
    m_badge->setText(QStringLiteral("ERROR"));
    if (!message.isEmpty())
        m_status->setText(message);
    // Range 0..1 at 0 shows an empty, still bar instead of the busy animation.
    m_bar->setRange(0, 1);
    m_bar->setValue(0);
    m_close->setEnabled(true);
    emit finishedWith(false);
}

void AutoUpdateDialog::onClientReady()
{
    // m_started keeps a second ready signal from starting another download; after an error nothing
    // starts.
    if (m_started || m_stage == Error)
        return;
    m_ctl = m_client->createSystemCtl(nullptr, this);
    if (!m_client->codeProject() || !m_ctl)
        return failWith(tr("Connexion en cours..."));
    m_started = true;
    startDownload();
}

void AutoUpdateDialog::onClientLoginFailed(const QString &message)
{
    // A login failure after Done or Error must not replace the success card or the first error
    // message.
    if (m_stage == Done || m_stage == Error)
        return;
    failWith(tr("Connexion echouee: %1").arg(message));
}

void AutoUpdateDialog::onClientSessionExpired()
{
    // Same guard as a login failure: a late expiry leaves a finished or failed run as it is.
    if (m_stage == Done || m_stage == Error)
        return;
    failWith(tr("Session expiree."));
}

void AutoUpdateDialog::startDownload()
{
    // Same checks as ArtifactDownload::start, made here so the message says which one failed
    // before any folder is created.
    if (!m_artifact.url.isValid() || m_artifact.url.isEmpty())
        return failWith(tr("Aucun paquet disponible pour cette plateforme."));
    // Nothing that cannot be checked is ever sent to the board.
    static const QRegularExpression sha256(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!sha256.match(m_artifact.sha256).hasMatch())
        return failWith(tr("Paquet refuse: le manifeste ne donne pas d'empreinte SHA-256."));
    setStage(Download, tr("Telechargement du paquet..."));
    // A folder of our own, made for this run (created exclusively, owner only): no other user
    // can plant a link where the package is written, and nothing of the manifest names a path.
    m_tempDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orlim-update-XXXXXX"));
    if (!m_tempDir->isValid()) {
        // The path is read before the reset, for the message.
        const QString folder = m_tempDir->path();
        m_tempDir.reset();
        return failWith(tr("Impossible de creer %1").arg(folder));
    }
    m_localPath = m_tempDir->filePath(QStringLiteral("package.deb"));
    QString error;
    // manifest.source is the address every redirect hop is checked against.
    if (!m_download->start(m_artifact, m_localPath, &error, m_manifest.source))
        return failWith(tr("Impossible de creer %1").arg(m_localPath));
}

void AutoUpdateDialog::showProgress(qint64 done, qint64 total, const char *format)
{
    // Example: done 52428800 of 104857600 gives 50 % and "50/100 Mo"; megabytes are floored by
    // integer division and qBound holds the bar at 100 if more arrives than announced. A total of
    // 0 or -1 (no Content-Length) keeps the bar busy.
    if (total > 0) {
        m_bar->setRange(0, 100);
        m_bar->setValue(int(qBound(qint64(0), done * 100 / total, qint64(100))));
        m_bar->setTextVisible(true);
        m_status->setText(tr(format).arg(done / 1048576).arg(total / 1048576));
    } else {
        m_bar->setRange(0, 0);
        m_bar->setTextVisible(false);
    }
}

void AutoUpdateDialog::onDownloadProgress(qint64 received, qint64 total)
{
    if (m_stage == Download)
        showProgress(received, total, QT_TR_NOOP("Telechargement: %1/%2 Mo"));
}

void AutoUpdateDialog::onDownloadFinished(ArtifactDownload::Result result, const QString &error)
{
    // Ignores a result arriving after the stage moved on, e.g. once Close turned it into Error.
    if (m_stage != Download)
        return;
    switch (result) {
    case ArtifactDownload::Result::NetworkError:
        return failWith(tr("Telechargement echoue: %1").arg(error));
    case ArtifactDownload::Result::Integrity:
        return failWith(tr("Paquet refuse: taille ou empreinte SHA-256 differente du manifeste."));
    case ArtifactDownload::Result::WriteError:
        return failWith(tr("Erreur d'ecriture locale."));
    case ArtifactDownload::Result::TooLarge:
        return failWith(tr("Paquet refuse: plus de %1 Mo sans taille annoncee.")
                            .arg(UpdateSettings::maxArtifactBytes() / 1048576));
    case ArtifactDownload::Result::Ok:
        break;
    }
    // The session may have ended during the download; m_ctl, a QPointer, is null if its control
    // object was destroyed.
    if (!m_client || !m_client->codeProject() || !m_ctl)
        return failWith(tr("Connexion non disponible."));
    setStage(Upload, tr("Televersement vers le boitier..."));
    // Child of the dialog; m_updater is a QPointer, so decide() stops if the updater is destroyed.
    m_updater = new PackageUpdater(m_client->codeProject(), m_ctl, m_sudoPassword, this);
    connect(m_updater, &PackageUpdater::uploadProgress, this, &AutoUpdateDialog::onUploadProgress);
    connect(m_updater, &PackageUpdater::uploadFinished, this, &AutoUpdateDialog::onUploadFinished);
    connect(m_updater, &PackageUpdater::signatureChecked, this, &AutoUpdateDialog::onSignatureChecked);
    connect(m_updater, &PackageUpdater::installStarted, this, &AutoUpdateDialog::onInstallStarted);
    connect(m_updater, &PackageUpdater::installFinished, this, &AutoUpdateDialog::onInstallFinished);
    // The installed version and the package's control fields may arrive during the upload; the
    // flags are kept and decide() waits for the Verify stage.
    connect(m_updater, &PackageUpdater::currentVersion, this, [this] {
        m_installedKnown = true;
        decide();
    });
    connect(m_updater, &PackageUpdater::installerVersion, this, [this] {
        m_inspected = true;
        decide();
    });
    // The installed version first (the queue runs the commands in order), then the package.
    m_updater->fetchInstalledVersion();
    m_updater->uploadAndCheck(m_localPath);
}

void AutoUpdateDialog::onUploadProgress(qint64 sent, qint64 total)
{
    if (m_stage == Upload)
        showProgress(sent, total, QT_TR_NOOP("Televersement: %1/%2 Mo"));
}

void AutoUpdateDialog::onUploadFinished(bool ok, const QString &error)
{
    if (m_stage != Upload)
        return;
    if (!ok)
        return failWith(tr("Televersement echoue: %1").arg(error));
    setStage(Verify, tr("Verification de signature..."));
    // The result arrives through onSignatureChecked.
    m_updater->verifySignatureOnly();
}

void AutoUpdateDialog::onSignatureChecked(const QString &signature, bool valid)
{
    if (m_stage != Verify)
        return;
    // The verdict alone is not enough; decide() also needs the inspection and the installed
    // version, in whichever order they come.
    m_verdictKnown = true;
    m_signature = signature;
    m_signatureValid = valid;
    decide();
}

void AutoUpdateDialog::decide()
{
    // Installs only once the signature, the package's own control fields and the installed
    // version are all known.
    if (m_stage != Verify || !m_verdictKnown || !m_inspected || !m_installedKnown || !m_updater)
        return;
    // Checks run in order: signature, readable control fields, expected package and version, then
    // downgrade.
    if (!m_signatureValid)
        return failWith(tr("Signature invalide: %1").arg(m_signature));
    const QString package = m_updater->installerPackageName();
    const QString version = m_updater->installerVersionText();
    if (m_updater->inspection() == PackageUpdater::Inspection::Unreadable
        || m_updater->inspection() == PackageUpdater::Inspection::Pending)
        return failWith(tr("Paquet illisible: %1").arg(m_updater->inspectionError()));
    // Example: manifest version 2.4.1 and a package reporting 2.4.0 fail here even with a valid
    // signature.
    if (m_updater->inspection() != PackageUpdater::Inspection::Ok || version != m_manifest.version)
        return failWith(tr("Paquet inattendu: %1 %2 (attendu zenith-project %3)").arg(package, version, m_manifest.version));
    if (m_updater->isOlderThanInstalled()) {
        // QMessageBox::question runs a nested event loop, so the dialog may be destroyed or failed
        // (e.g. session expired) while it is open; both are checked before acting on the answer.
        QPointer<AutoUpdateDialog> self(this);
        const auto answer = QMessageBox::question(
            this, tr("Version plus ancienne"),
            tr("La version %1 est plus ancienne que la version installee %2.\nInstaller quand meme ?")
                .arg(version, m_updater->installedVersionText()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (!self || m_stage != Verify)
            return;
        if (answer != QMessageBox::Yes)
            return failWith(tr("Installation annulee: version plus ancienne."));
    }
    // Leaving Verify makes later decide() calls return at once, so the install is triggered only
    // once.
    setStage(Install, tr("Installation en cours..."));
    m_updater->triggerInstall();
}

void AutoUpdateDialog::onInstallStarted()
{
    // Refreshes the status text only; decide() already set the stage.
    if (m_stage == Install)
        setStage(Install, tr("Installation en cours..."));
}

void AutoUpdateDialog::onInstallFinished(bool ok)
{
    if (m_stage != Install)
        return;
    if (!ok)
        return failWith(tr("Installation echouee."));
    // Done has no Stages entry, so it is set directly rather than through setStage, and no step
    // stays highlighted.
    m_stage = Done;
    m_status->setText(tr("Termine."));
    m_badge->setText(QStringLiteral("DONE"));
    for (QLabel *step : std::as_const(m_steps)) {
        step->setProperty("selected", false);
        step->style()->unpolish(step);
        step->style()->polish(step);
    }
    m_bar->setRange(0, 100);
    m_bar->setValue(100);
    m_bar->setTextVisible(true);
    m_cards->setCurrentIndex(1);
    // m_close leaves through onCloseClicked and reject, the success card's button through accept.
    m_close->setEnabled(true);
    emit finishedWith(true);
}
