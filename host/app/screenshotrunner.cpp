#include "screenshotrunner.h"

#include "hostwindow.h"
#include "selectionpanel.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QLoggingCategory>
#include <QPixmap>

Q_LOGGING_CATEGORY(lcShots, "orlim.host.screenshots", QtInfoMsg)

namespace {
// Time left for painting after the awaited event, so badges and values are on screen.
constexpr int SettleMs = 1500;
}

ScreenshotRunner::ScreenshotRunner(HostWindow *window, const QString &dir, int expectedDevices,
                                   int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_dir(dir)
    , m_expected(qMax(1, expectedDevices))
    , m_timeoutMs(timeoutMs)
{
    m_timeout.setSingleShot(true);
    m_settle.setSingleShot(true);
}

void ScreenshotRunner::start()
{
    if (!m_dir.mkpath(QStringLiteral("."))) {
        qCWarning(lcShots) << "[Screenshots] cannot create" << m_dir.path();
        m_exitCode = 1;
        finish();
        return;
    }
    m_step = Discovering;
    QAbstractItemModel *model = m_window->deviceModel();
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &ScreenshotRunner::checkDiscovery);
        connect(model, &QAbstractItemModel::modelReset, this, &ScreenshotRunner::checkDiscovery);
    }
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        if (m_step == Discovering)
            onDiscoveryDone(true);
        else if (m_step == Selecting)
            onSelectTimeout();
    });
    m_timeout.start(m_timeoutMs);
    checkDiscovery();
}

void ScreenshotRunner::checkDiscovery()
{
    if (m_step != Discovering || m_settle.isActive())
        return;
    QAbstractItemModel *model = m_window ? m_window->deviceModel() : nullptr;
    if (!model || model->rowCount() < m_expected)
        return;
    m_timeout.stop();
    // Cards fill in over the next updates (connected flag, versions): let them arrive.
    m_settle.disconnect();
    connect(&m_settle, &QTimer::timeout, this, [this] { onDiscoveryDone(false); });
    m_settle.start(SettleMs * 2);
}

void ScreenshotRunner::onDiscoveryDone(bool timedOut)
{
    if (m_step != Discovering || !m_window)
        return;
    const int rows = m_window->deviceModel() ? m_window->deviceModel()->rowCount() : 0;
    if (timedOut) {
        qCWarning(lcShots) << "[Screenshots] discovery timed out with" << rows << "of" << m_expected << "devices";
        m_exitCode = 2;
    }
    if (!save(QStringLiteral("01-discovered.png")))
        m_exitCode = 1;
    if (rows == 0) {
        finish();
        return;
    }
    m_step = Selecting;
    connect(m_window->selectionPanel(), &SelectionPanel::valuesReceived, this, &ScreenshotRunner::onValues);
    m_timeout.start(m_timeoutMs);
    // Discovery may not yet know how a device is reached; ask again until one accepts.
    connect(&m_retry, &QTimer::timeout, this, &ScreenshotRunner::trySelect);
    m_retry.start(500);
    trySelect();
}

void ScreenshotRunner::trySelect()
{
    if (m_step != Selecting || !m_window) {
        m_retry.stop();
        return;
    }
    QAbstractItemModel *model = m_window->deviceModel();
    const int rows = model ? model->rowCount() : 0;
    // The first device that accepts the selection (a device outside the PC's subnets may not).
    for (int row = 0; row < rows; ++row) {
        if (m_window->selectRow(row)) {
            qCInfo(lcShots) << "[Screenshots] selected row" << row;
            m_retry.stop();
            return;
        }
    }
}

void ScreenshotRunner::onValues()
{
    if (m_step != Selecting || m_settle.isActive())
        return;
    m_timeout.stop();
    m_settle.disconnect();
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (!save(QStringLiteral("02-selected.png")))
            m_exitCode = 1;
        showAlgorithms();
    });
    m_settle.start(SettleMs);
}

void ScreenshotRunner::onSelectTimeout()
{
    qCWarning(lcShots) << "[Screenshots] no values from the selected device in time";
    m_exitCode = 2;
    if (!save(QStringLiteral("02-selected.png")))
        m_exitCode = 1;
    showAlgorithms();
}

void ScreenshotRunner::showAlgorithms()
{
    if (!m_window) {
        finish();
        return;
    }
    m_step = Algorithms;
    m_algorithmsPage = m_window->showAlgorithms();
    m_retry.disconnect();
    m_timeout.disconnect();
    connect(&m_retry, &QTimer::timeout, this, &ScreenshotRunner::checkAlgorithms);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        qCWarning(lcShots) << "[Screenshots] the algorithm pages did not load in time";
        m_exitCode = 2;
        if (!save(QStringLiteral("03-algorithms.png")))
            m_exitCode = 1;
        showMedia();
    });
    m_timeout.start(m_timeoutMs);
    m_retry.start(500);
}

// The host knows the panel only as a widget: its pages are loaded once they show their
// export buttons and no loading placeholder is left.
void ScreenshotRunner::checkAlgorithms()
{
    if (m_step != Algorithms || !m_algorithmsPage || m_settle.isActive())
        return;
    const bool pages = m_algorithmsPage->findChild<QWidget *>(QStringLiteral("btnExport")) != nullptr;
    const bool loading = m_algorithmsPage->findChild<QWidget *>(QStringLiteral("placeholder")) != nullptr;
    if (!pages || loading)
        return;
    m_retry.stop();
    m_timeout.stop();
    m_settle.disconnect();
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (!save(QStringLiteral("03-algorithms.png")))
            m_exitCode = 1;
        showMedia();
    });
    m_settle.start(SettleMs);
}

void ScreenshotRunner::showMedia()
{
    if (!m_window) {
        finish();
        return;
    }
    m_step = Media;
    m_mediaPage = m_window->showMedia();
    m_retry.disconnect();
    m_timeout.disconnect();
    m_settle.stop();
    connect(&m_retry, &QTimer::timeout, this, &ScreenshotRunner::checkMedia);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        qCWarning(lcShots) << "[Screenshots] the media explorer did not load in time";
        m_exitCode = 2;
        if (!save(QStringLiteral("04-media.png")))
            m_exitCode = 1;
        showTerminal();
    });
    m_timeout.start(m_timeoutMs);
    m_retry.start(500);
}

// The media panel holds the explorer once the selected board's login went through.
void ScreenshotRunner::checkMedia()
{
    if (m_step != Media || !m_mediaPage || m_settle.isActive())
        return;
    bool explorer = false;
    const QList<QWidget *> widgets = m_mediaPage->findChildren<QWidget *>();
    for (const QWidget *w : widgets)
        explorer = explorer || (w->inherits("MediaExplorerWidget") && w->isVisible());
    if (!explorer)
        return;
    m_retry.stop();
    m_timeout.stop();
    m_settle.disconnect();
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (!save(QStringLiteral("04-media.png")))
            m_exitCode = 1;
        showTerminal();
    });
    m_settle.start(SettleMs);
}

void ScreenshotRunner::showTerminal()
{
    if (!m_window) {
        finish();
        return;
    }
    m_step = Terminal;
    // What an operator might type: listings with ls's own colours, then the 16 and 256 colours.
    m_toType = {QStringLiteral("ls -F --color=always; ls -l --color=always bin"),
                QStringLiteral("for c in 31 32 33 34 35 36; do printf \"\\e[1;${c}m colour $c \\e[0m\"; done; echo"),
                QStringLiteral("for i in $(seq 16 6 231); do printf \"\\e[48;5;${i}m  \"; done; printf \"\\e[0m\\n\"")};
    m_terminalPage = m_window->showTerminal();
    m_retry.disconnect();
    m_timeout.disconnect();
    m_settle.stop();
    connect(&m_retry, &QTimer::timeout, this, &ScreenshotRunner::checkTerminal);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        qCWarning(lcShots) << "[Screenshots] the terminal did not answer in time";
        m_exitCode = 2;
        if (!save(QStringLiteral("05-terminal.png")))
            m_exitCode = 1;
        finish();
    });
    m_timeout.start(m_timeoutMs);
    m_retry.start(300);
}

// The host knows the shell only as a text view: it types into it like the operator, one
// command each time the prompt is back at the end of the view.
void ScreenshotRunner::checkTerminal()
{
    if (m_step != Terminal || !m_terminalPage || m_settle.isActive())
        return;
    QPlainTextEdit *view = nullptr;
    const QList<QPlainTextEdit *> edits = m_terminalPage->findChildren<QPlainTextEdit *>();
    for (QPlainTextEdit *e : edits)
        if (e->inherits("TerminalView") && e->isVisible())
            view = e;
    if (!view)
        return;
    const QTextBlock last = view->document()->lastBlock();
    if (last.blockNumber() <= m_typedAtLine || !last.text().trimmed().endsWith(QLatin1Char('$')))
        return; // output still coming, or no prompt yet
    if (!m_toType.isEmpty()) {
        view->setFocus();
        m_typedAtLine = last.blockNumber();
        const QString line = m_toType.takeFirst();
        for (const QChar c : line) {
            QKeyEvent key(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(view, &key);
        }
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(view, &enter);
        return;
    }
    m_retry.stop();
    m_timeout.stop();
    m_settle.disconnect();
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (!save(QStringLiteral("05-terminal.png")))
            m_exitCode = 1;
        finish();
    });
    m_settle.start(SettleMs);
}

bool ScreenshotRunner::save(const QString &name)
{
    if (!m_window)
        return false;
    const QString path = m_dir.filePath(name);
    const bool ok = m_window->grab().save(path, "PNG");
    qCInfo(lcShots) << "[Screenshots]" << (ok ? "saved" : "could not save") << path;
    return ok;
}

void ScreenshotRunner::finish()
{
    m_step = Done;
    m_retry.stop();
    m_timeout.stop();
    m_settle.stop();
    emit finished(m_exitCode);
}
