#include "configwidget.h"

#include "ui_configwidget.h"

#include "configlogging.h"
#include "rosbridgeclient.h"
#include "rosparameditorwidget.h"
#include "unsavedchangesprompt.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <QListWidget>
#include <QVBoxLayout>

namespace {
// Dark look of the panel: light text, the accent for the title and focus, rounded inputs.
const char StyleSheet[] = R"(
ConfigWidget, QListWidget#listWidgetConfig { background: transparent; border: none; }
QWidget { color: #E8F0F5; }
QLabel#label { color: #6EC8D7; font-size: 15px; font-weight: 600; }
QWidget#configView, QWidget#configView > QLabel, QWidget#configView > QCheckBox { background: transparent; }
QLineEdit, QSpinBox, QDoubleSpinBox, QComboBox, QPlainTextEdit, QListWidget#listEditor, QPushButton {
    background: rgba(16, 27, 36, 200); border: 1px solid #2A4456; border-radius: 10px; padding: 3px 8px; }
QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus, QPlainTextEdit:focus {
    border: 1px solid #6EC8D7; }
QPushButton:hover { border: 1px solid #6EC8D7; }
QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid #2A4456; border-radius: 5px;
    background: rgba(16, 27, 36, 200); }
QCheckBox::indicator:checked { background: #6EC8D7; border: 1px solid #6EC8D7; }
QCheckBox::indicator:focus { border: 1px solid #6EC8D7; }
QGroupBox {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(30, 52, 66, 220), stop:1 rgba(14, 24, 32, 220));
    border: 1px solid #2A4456; border-radius: 18px; margin-top: 16px; padding: 14px 10px 10px 10px; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 16px; padding: 2px 10px;
    color: #6EC8D7; background: #14232E; border: 1px solid #2A4456; border-radius: 8px; }
)";
} // namespace

ConfigWidget::ConfigWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::ConfigWidget>())
{
    m_ui->setupUi(this);
    // Set on the panel itself, the sheet cascades to every child, including editors that the views
    // create later.
    setStyleSheet(QString::fromLatin1(StyleSheet));
    m_droppedLabel = new QLabel(this);
    m_droppedLabel->setObjectName(QStringLiteral("labelDroppedEdits"));
    m_droppedLabel->setWordWrap(true);
    m_droppedLabel->setStyleSheet(QStringLiteral("color: #ef6c00;"));
    m_droppedLabel->hide();
    // Rows 2 and 3 of the grid from the .ui hold the export status and the dropped-edits notice;
    // the notice stays hidden until editsDropped reports text.
    m_ui->gridLayout->addWidget(m_droppedLabel, 3, 0);
    // Beside the Export button: what the last export gave.
    m_exportStatus = new QLabel(this);
    m_exportStatus->setObjectName(QStringLiteral("exportStatus"));
    m_exportStatus->setWordWrap(true);
    m_ui->gridLayout->addWidget(m_exportStatus, 2, 0);
    // At construction the URL and files are still empty, so the first editor starts with them
    // empty and picks them up later through the change connections that createEditor makes.
    createEditor();
}

ConfigWidget::~ConfigWidget() = default;

RosParamEditorWidget *ConfigWidget::editor() const
{
    return m_editor;
}

QListWidget *ConfigWidget::listWidget() const
{
    return m_ui->listWidgetConfig;
}

void ConfigWidget::setCurrentBoardIp(const QString &ip)
{
    // Setting the same address again does nothing: no prompt and no reload.
    if (ip == m_currentBoardIp)
        return;
    // No device to point at: the views stay as they are until an address comes.
    if (ip.isEmpty()) {
        m_currentBoardIp = ip;
        Q_EMIT currentBoardIpChanged();
        return;
    }
    const QUrl url(QStringLiteral("ws://%1:%2").arg(ip).arg(RosPort));
    // Another board while edits are pending: the operator says what becomes of them first.
    if (m_editor && m_editor->rosUrl() != url && !askUnsavedChanges()) {
        // On Cancel the address, the URL and the editor all stay unchanged, so currentBoardIp
        // keeps naming the board the edits belong to.
        qCInfo(lcConfigPanel) << "[ConfigWidget] board change cancelled, the edits stay for" << m_editor->rosUrl().toString();
        return;
    }
    // Coming back to the device the editor serves while it holds unsaved edits keeps them.
    if (m_editor && m_editor->rosUrl() == url && m_editor->hasUnsavedChanges()) {
        qCInfo(lcConfigPanel) << "[ConfigWidget] keeping the unsaved edits for" << url.toString();
        // An empty address leaves m_rosUrl untouched, so going from board A to "" and back to A
        // finds the same URL and keeps the editor as it is.
        m_currentBoardIp = ip;
        Q_EMIT currentBoardIpChanged();
        setRosUrl(url);
        return;
    }
    // The same URL without pending edits also lands here, so the editor is rebuilt and the device
    // read afresh.
    m_currentBoardIp = ip;
    Q_EMIT currentBoardIpChanged();
    // The old editor lets go of its board before the address moves on.
    retireEditor();
    // The old editor is deleted or disconnected by now, so the rosUrlChanged emitted here cannot
    // point it at the new board; the new editor reads m_rosUrl when it is created.
    setRosUrl(url);
    createEditor();
}

bool ConfigWidget::hasUnsavedChanges() const
{
    // The QPointer is null once the editor is deleted, which then reads as no unsaved changes.
    return m_editor && m_editor->hasUnsavedChanges();
}

bool ConfigWidget::askUnsavedChanges()
{
    if (!hasUnsavedChanges())
        return true;
    // Save only starts an asynchronous export and returns true at once, so the caller proceeds
    // before the device answers; retireEditor allows for this by keeping a saving editor alive.
    switch (UnsavedChangesPrompt::ask(this)) {
    case UnsavedChangesPrompt::Save:
        on_pushButtonExport_clicked();
        return true;
    case UnsavedChangesPrompt::Discard:
        m_editor->discardEdits();
        return true;
    case UnsavedChangesPrompt::Cancel:
        break;
    }
    return false;
}

void ConfigWidget::closeEvent(QCloseEvent *event)
{
    if (!hasUnsavedChanges()) {
        QWidget::closeEvent(event);
        return;
    }
    switch (UnsavedChangesPrompt::ask(this)) {
    case UnsavedChangesPrompt::Save:
        // Closed once the device has answered and kept everything.
        event->ignore();
        // The single-shot connection closes the panel only when this save's answer reports no
        // refused value; with refusals the panel stays open and shows the device's reason.
        connect(this, &ConfigWidget::saveFinished, this, [this](int refused) {
            if (refused == 0)
                QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); // not from inside this event
        }, Qt::SingleShotConnection);
        on_pushButtonExport_clicked();
        return;
    case UnsavedChangesPrompt::Discard:
        m_editor->discardEdits();
        QWidget::closeEvent(event);
        return;
    case UnsavedChangesPrompt::Cancel:
        // Ignoring the event keeps the panel open with its edits intact.
        event->ignore();
        return;
    }
}

void ConfigWidget::setRosUrl(const QUrl &url)
{
    // The equality guard makes rosUrlChanged fire only on a real change, and the editor connection
    // follows each emission.
    if (url == m_rosUrl)
        return;
    m_rosUrl = url;
    Q_EMIT rosUrlChanged();
}

void ConfigWidget::setFilterConfigFile(const QString &path)
{
    if (path == m_filterConfigFile)
        return;
    m_filterConfigFile = path;
    Q_EMIT filterConfigFileChanged();
}

void ConfigWidget::setWidgetDescriptorFile(const QString &path)
{
    if (path == m_widgetDescriptorFile)
        return;
    m_widgetDescriptorFile = path;
    Q_EMIT widgetDescriptorFileChanged();
}

void ConfigWidget::setCentralWidgetDescriptors(const QStringList &paths)
{
    if (paths == m_centralWidgetDescriptors)
        return;
    m_centralWidgetDescriptors = paths;
    Q_EMIT centralWidgetDescriptorsChanged();
    // Only this setter rebuilds the views itself; the other files reach the editor through
    // createEditor's connections, and the list is rebuilt when the editor reports factoryReady.
    rebuildViews();
}

void ConfigWidget::retireEditor()
{
    // The list and m_builtViews are cleared even without an editor, so the factoryReady check
    // never compares against rows of a previous editor.
    m_ui->listWidgetConfig->clear();
    m_builtViews.clear();
    m_droppedLabel->hide();
    if (!m_editor)
        return;
    m_editor->clearViews();
    // An idle editor is deleted at once, and m_editor, a QPointer, becomes null.
    if (!m_editor->isSaving()) {
        delete m_editor.data();
        return;
    }
    // A save on its way finishes on the board it was made for, then its editor goes.
    RosParamEditorWidget *old = m_editor;
    m_editor = nullptr;
    // Connections are cut in both directions: the old editor stops following this panel's URL and
    // file changes, and its saveChecked no longer reaches the export status or saveFinished.
    disconnect(this, nullptr, old, nullptr);
    disconnect(old, nullptr, this, nullptr);
    // Deleted on whichever comes first, its save answer or 60 seconds; with old as the timer's
    // context, the timer is dropped if the editor is already gone.
    connect(old, &RosParamEditorWidget::saveChecked, old, &QObject::deleteLater);
    QTimer::singleShot(60000, old, &QObject::deleteLater);
}

void ConfigWidget::createEditor()
{
    // The old editor's views live in the list: they go first.
    retireEditor();
    auto *editor = new RosParamEditorWidget(this);
    editor->hide(); // only its views are shown, inside the list
    m_editor = editor;
    editor->setFilterConfigFile(m_filterConfigFile);
    editor->setWidgetDescriptorFile(m_widgetDescriptorFile);
    editor->setRosUrl(m_rosUrl);
    // Each lambda has editor as its context, so the connection ends with the editor; the values
    // are read from this panel when the signal fires.
    connect(this, &ConfigWidget::filterConfigFileChanged, editor,
            [this, editor] { editor->setFilterConfigFile(m_filterConfigFile); });
    connect(this, &ConfigWidget::widgetDescriptorFileChanged, editor,
            [this, editor] { editor->setWidgetDescriptorFile(m_widgetDescriptorFile); });
    connect(this, &ConfigWidget::rosUrlChanged, editor, [this, editor] { editor->setRosUrl(m_rosUrl); });
    m_firstRefusal.clear();
    showExportStatus(QString(), false); // another board: the previous export's outcome is not its own
    connect(editor->catalogue(), &RosParamCatalogue::parameterRefused, this,
            [this](const QString &name, const QString &reason) {
                // Only the first refusal of a save is kept, cut to its last path segment:
                // "/cam/gain" refused with "out of range" gives "gain: out of range".
                if (m_firstRefusal.isEmpty())
                    m_firstRefusal = QStringLiteral("%1: %2").arg(name.section(QLatin1Char('/'), -1), reason);
            });
    connect(editor, &RosParamEditorWidget::saveChecked, this, [this](int refused, int differing) {
        // Refusals take precedence over values the device kept differently; only a save with
        // neither shows the plain success text.
        if (refused == 0 && differing == 0)
            showExportStatus(tr("Exported."), false);
        else if (refused > 0)
            showExportStatus(tr("Export refused by the device (%1 refused): %2").arg(refused).arg(m_firstRefusal), true);
        else
            showExportStatus(tr("Exported, but the device keeps %1 value(s) differently.").arg(differing), true);
    });
    connect(editor, &RosParamEditorWidget::factoryReady, this, [this] {
        qCDebug(lcConfigPanel) << "*********************** Factory Ready *************************";
        // Views already showing these files keep their rows, and the edits on them; only a list
        // that no longer matches is built again (its rows then carry the edits over).
        if (m_builtViews == m_centralWidgetDescriptors && m_ui->listWidgetConfig->count() == m_builtViews.size())
            updateSizeHints();
        else
            rebuildViews();
    });
    // Connected after the status lambda, so saveFinished listeners run once the status text is
    // already set.
    connect(editor, &RosParamEditorWidget::saveChecked, this, &ConfigWidget::saveFinished);
    connect(editor, &RosParamEditorWidget::editsDropped, this, [this, editor] {
        // The label follows the editor's text, and empty text hides it again.
        m_droppedLabel->setText(editor->droppedEditsText());
        m_droppedLabel->setVisible(!editor->droppedEditsText().isEmpty());
    });
    // The views fill as the new device's parameters arrive.
    rebuildViews();
}

void ConfigWidget::rebuildViews()
{
    QListWidget *list = m_ui->listWidgetConfig;
    // Rows and views are always rebuilt together: clearViews drops the editor's old views before
    // addView creates one per file, in list order.
    list->clear();
    m_builtViews.clear();
    if (!m_editor)
        return;
    m_editor->clearViews();
    // Recorded before the loop, so the factoryReady check compares against exactly the list this
    // pass builds.
    m_builtViews = m_centralWidgetDescriptors;
    for (const QString &path : std::as_const(m_centralWidgetDescriptors)) {
        QWidget *view = m_editor->addView(path);
        view->setObjectName(QStringLiteral("configView"));
        // The group title is the file name up to its first dot, so "/views/camera.json" becomes
        // "camera".
        auto *box = new QGroupBox(QFileInfo(path).baseName());
        box->setMinimumWidth(320);
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *layout = new QVBoxLayout(box);
        layout->addWidget(view);
        auto *item = new QListWidgetItem(list);
        list->setItemWidget(item, box);
        // This hint is only the initial size; rows that arrive later are handled by eventFilter.
        item->setSizeHint(box->sizeHint());
        // Rows arrive after the view was placed: the item grows with its group.
        box->installEventFilter(this);
    }
}

void ConfigWidget::updateSizeHints()
{
    QListWidget *list = m_ui->listWidgetConfig;
    // Used when factoryReady keeps the existing rows: every row takes its group's current size
    // hint.
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        if (QWidget *box = list->itemWidget(item))
            item->setSizeHint(box->sizeHint());
    }
}

bool ConfigWidget::eventFilter(QObject *watched, QEvent *event)
{
    // A group box posts LayoutRequest when its contents change, and the matching row then takes
    // the box's new size hint so the list neither clips it nor leaves a gap.
    if (event->type() == QEvent::LayoutRequest) {
        QListWidget *list = m_ui->listWidgetConfig;
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem *item = list->item(i);
            if (list->itemWidget(item) == watched) {
                item->setSizeHint(static_cast<QWidget *>(watched)->sizeHint());
                break;
            }
        }
    }
    // The event is never consumed here.
    return QWidget::eventFilter(watched, event);
}

QString ConfigWidget::exportStatus() const
{
    return m_exportStatus->text();
}

void ConfigWidget::showExportStatus(const QString &text, bool error)
{
    m_exportStatus->setText(text);
    // The error flag only switches the text colour.
    m_exportStatus->setStyleSheet(error ? QStringLiteral("color: #F6DADA;") : QStringLiteral("color: #9BB2C2;"));
}

void ConfigWidget::on_pushButtonExport_clicked()
{
    if (!m_editor)
        return;
    // A notice from an earlier rescan is hidden when the operator exports.
    m_droppedLabel->hide();
    RosParamCatalogue *catalogue = m_editor->catalogue();
    // With nothing pending no save starts, so saveFinished is not emitted for this click.
    if (catalogue->pendingCount() == 0) {
        showExportStatus(tr("Nothing to export: no value was changed."), false);
        return;
    }
    // The edits stay queued when nothing can take them.
    if (!catalogue->client() || !catalogue->client()->isConnected()) {
        showExportStatus(tr("Export failed: the device's ROS bridge (%1) is not connected.").arg(m_rosUrl.toString()), true);
        return;
    }
    // Cleared just before saving, so the refusal reason shown afterwards belongs to this export.
    m_firstRefusal.clear();
    showExportStatus(tr("Exporting..."), false);
    m_editor->saveAll();
}
