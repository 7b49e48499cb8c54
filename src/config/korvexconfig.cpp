/*
 * Builds the board administration window: a styled backdrop holding a board header, a hidden "not
 * responding" line and three tabs (settings, system, update). It keeps every tool on one board
 * address. setCurrentBoardIp stores the address, asking first about pending parameter edits, and
 * currentBoardIpChanged passes it to the header, the configuration widget, the system-control
 * client and the system tab. The system tab can change the address itself, and that change comes
 * back through setCurrentBoardIp. Closing with unsaved edits opens a save/discard/cancel prompt,
 * and after Save the window closes only once the board has refused nothing.
 */
#include "korvexconfig.h"

#include "boardcredentials.h"
#include "boardheader.h"
#include "boardwatch.h"
#include "configlogging.h"
#include "configwidget.h"
#include "packageupdatewidget.h"
#include "rosparameditorwidget.h"
#include "systemcontrolclient.h"
#include "systemctl.h"
#include "systemtabwidget.h"
#include "unsavedchangesprompt.h"

#include <QCloseEvent>

#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
// The sheet is set on the backdrop, so its rules also reach the tab widget and tab bar inside it;
// the first rule applies only to the frame named kvxBackdrop.
const char BackdropStyle[] = R"(
QFrame#kvxBackdrop {
    background: qradialgradient(cx:0.3, cy:0.2, radius:1.1, fx:0.3, fy:0.2,
                                stop:0 #1B3242, stop:0.55 #101D27, stop:1 #0A1218); }
QTabWidget::pane { border: 1px solid #2A4456; border-radius: 10px; top: -1px; background: transparent; }
QTabBar::tab { background: #13222D; color: #9FB3C1; padding: 7px 18px; border: 1px solid #2A4456;
               border-bottom: none; border-top-left-radius: 8px; border-top-right-radius: 8px; }
QTabBar::tab:selected { background: #1C3342; color: #E8F0F5; }
)";
} // namespace

KorvexConfig::KorvexConfig(QWidget *parent)
    : QMainWindow(parent)
{
    m_backdrop = new QFrame;
    // This name must match the selector in BackdropStyle, or the gradient is not drawn.
    m_backdrop->setObjectName(QStringLiteral("kvxBackdrop"));
    m_backdrop->setStyleSheet(QString::fromLatin1(BackdropStyle));
    auto *layout = new QVBoxLayout(m_backdrop);
    layout->setContentsMargins(8, 8, 8, 8);
    // Which board every tab acts on, and whether it still answers.
    m_header = new BoardHeader;
    layout->addWidget(m_header);
    m_boardState = new QLabel;
    m_boardState->setObjectName(QStringLiteral("boardState"));
    m_boardState->setStyleSheet(QStringLiteral("color: #F6DADA;"));
    // Stays hidden until the board watch reports the board silent.
    m_boardState->hide();
    layout->addWidget(m_boardState);
    m_tabs = new QTabWidget;
    layout->addWidget(m_tabs);
    setCentralWidget(m_backdrop);
    // Created here but added to the tabs only after the signal wiring below.
    m_config = new ConfigWidget;

    // Read once: email and password go to the client, and the sudo password goes to the system and
    // update pages.
    const BoardCredentials credentials = BoardCredentials::fromSettings();
    m_client = new SystemControlClient(this);
    m_client->setCredentials({credentials.email, credentials.password});
    m_systemTab = new SystemTabWidget(m_client, credentials.sudoPassword);

    // The window's address goes to every tool; the system page may move the board (a new
    // address applied there), and the window follows it.
    connect(this, &KorvexConfig::currentBoardIpChanged, this, [this] {
        // The header gets both name and address each time, so it is right whichever of the two
        // changed last.
        m_header->setBoard(m_boardName, m_currentBoardIp);
        m_config->setCurrentBoardIp(m_currentBoardIp);
        m_client->setCurrentBoardIp(m_currentBoardIp);
        m_systemTab->setCurrentBoardIp(m_currentBoardIp);
    });
    // The system tab already holds the new address when it emits, so echoing it back through
    // currentBoardIpChanged gives it the same address again.
    connect(m_systemTab, &SystemTabWidget::currentBoardIpChanged, this,
            [this] { setCurrentBoardIp(m_systemTab->currentBoardIp()); });

    m_updateWidget = new PackageUpdateWidget(m_client, credentials.sudoPassword);
    // With no board watch, neither page is ever greyed by this window.
    if (BoardWatch *watch = m_systemTab->boardWatch()) {
        // Nothing can be sent to a silent board: its pages are greyed until it answers again
        // (the system page greys its own parts).
        connect(watch, &BoardWatch::respondingChanged, this, [this, watch](bool responding) {
            // The label text comes from the watch, so it can name since when the board has been
            // silent.
            m_boardState->setText(responding ? QString() : watch->notRespondingText());
            m_boardState->setVisible(!responding);
            m_config->setEnabled(responding);
            m_updateWidget->setEnabled(responding);
        });
    }
    m_tabs->addTab(m_config, tr("Settings"));
    // The system page is tall (charts, logs, terminal): it scrolls rather than stretching the
    // window, which a host may embed.
    auto *systemScroll = new QScrollArea;
    systemScroll->setWidget(m_systemTab);
    systemScroll->setWidgetResizable(true);
    systemScroll->setFrameShape(QFrame::NoFrame);
    m_tabs->addTab(systemScroll, tr("System"));
    m_tabs->addTab(m_updateWidget, tr("Update"));

    // Needs m_config to exist; each file is set only when it differs from the current one.
    applySettingsDirectory();
    resize(1100, 760);
}

KorvexConfig::~KorvexConfig() = default;

void KorvexConfig::setCurrentBoardIp(const QString &ip)
{
    // Equal addresses return at once, which also ends the echo between the system tab and this
    // window.
    if (ip == m_currentBoardIp)
        return;
    // Moving from one board to another with edits pending: the operator decides first. On
    // Cancel every tool goes back to the board the window stays on.
    if (!m_currentBoardIp.isEmpty() && !ip.isEmpty() && !askUnsavedChanges()) {
        // The prompt is skipped when either address is empty, so setting the first address or
        // clearing it never asks. On Cancel, the system tab and the client may already hold the
        // refused address, so each is put back only when it differs.
        if (m_systemTab->currentBoardIp() != m_currentBoardIp)
            m_systemTab->setCurrentBoardIp(m_currentBoardIp);
        if (m_client->currentBoardIp() != m_currentBoardIp)
            m_client->setCurrentBoardIp(m_currentBoardIp);
        return;
    }
    // The address changes only after the operator saved or discarded, or when nothing asked.
    m_currentBoardIp = ip;
    Q_EMIT currentBoardIpChanged();
}

bool KorvexConfig::hasUnsavedChanges() const
{
    return m_config->hasUnsavedChanges();
}

bool KorvexConfig::askUnsavedChanges()
{
    return m_config->askUnsavedChanges();
}

void KorvexConfig::closeEvent(QCloseEvent *event)
{
    // With no pending edits the window closes normally.
    if (!hasUnsavedChanges()) {
        QMainWindow::closeEvent(event);
        return;
    }
    switch (UnsavedChangesPrompt::ask(this)) {
    case UnsavedChangesPrompt::Save:
        // The window closes once the board has answered and kept every value.
        event->ignore();
        // SingleShotConnection: only the first saveFinished is handled, whether or not anything
        // was refused. If the board refuses a value, the window stays open and a later close asks
        // again.
        connect(m_config, &ConfigWidget::saveFinished, this, [this](int refused) {
            if (refused == 0)
                QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); // not from inside this event
        }, Qt::SingleShotConnection);
        // The connection is made before the export starts, so an answer given during this call is
        // still caught.
        m_config->on_pushButtonExport_clicked();
        return;
    case UnsavedChangesPrompt::Discard:
        // Edits are dropped before the close goes through, so nothing stays queued for the board.
        m_config->editor()->discardEdits();
        QMainWindow::closeEvent(event);
        return;
    case UnsavedChangesPrompt::Cancel:
        // Ignoring the event keeps the window and its edits as they are.
        event->ignore();
        return;
    }
}

void KorvexConfig::setBoardName(const QString &name)
{
    m_boardName = name;
    // Uses the current address, so the header shows the new name at once.
    m_header->setBoard(m_boardName, m_currentBoardIp);
}

QString KorvexConfig::settingsDirectory()
{
    // A failed mkpath is only logged; the path is still returned, and reading or writing files
    // there may then fail.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                        + QStringLiteral("/ZiruvuDizoduvav/settings");
    if (!QDir().mkpath(dir))
        qCWarning(lcKorvexConfig) << "[KorvexConfig] cannot create" << dir;
    return dir;
}

QStringList KorvexConfig::viewFiles(const QString &settingsDir)
{
    // A missing configviews folder yields an empty list.
    const QDir views(QDir(settingsDir).filePath(QStringLiteral("configviews")));
    QStringList paths;
    // Only readable regular files ending in .json, sorted by name.
    const QFileInfoList files =
        views.entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &fi : files)
        paths << fi.absoluteFilePath();
    return paths;
}

void KorvexConfig::applySettingsDirectory()
{
    const QDir dir(settingsDirectory());
    const QString filter = dir.filePath(QStringLiteral("filter_config.json"));
    const QString descriptor = dir.filePath(QStringLiteral("EditorConfig.json"));
    // Each setter is called only when its value differs from the one the widget already has.
    if (m_config->filterConfigFile() != filter)
        m_config->setFilterConfigFile(filter);
    if (m_config->widgetDescriptorFile() != descriptor)
        m_config->setWidgetDescriptorFile(descriptor);
    const QStringList views = viewFiles(dir.path());
    if (m_config->centralWidgetDescriptors() != views)
        m_config->setCentralWidgetDescriptors(views);
}
