/*
 * Browses a remote media store through a MediaService: each navigation asks the service for a
 * listing, and the listReady reply fills an icon view and a sortable detail list with matching
 * items that carry name, folder flag and full remote path in custom roles. Copy, paste, drop,
 * delete and rename act on the selection of whichever view is shown, then schedule a delayed
 * relisting. Downloads run as a queue, one streamed QNetworkReply at a time written into a
 * QSaveFile. A generation counter makes handlers of aborted or superseded replies do nothing.
 */
#include "mediaexplorerwidget.h"

#include "apisession.h"
#include "exploreritemdelegate.h"
#include "medianames.h"
#include "systemcontrolclient.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMimeData>
#include <QNetworkReply>
#include <QProgressDialog>
#include <QSaveFile>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcMediaExplorer, "orlim.media.explorer", QtInfoMsg)

namespace {
// Custom item roles shared by both views, so selection() and activation read the same data from
// either one.
enum ItemRole { NameRole = Qt::UserRole, IsDirRole, PathRole };
// Wait before a change is followed by a new listing; each refreshLater() call schedules its own.
constexpr int refreshDelayMs = 300;
// Data waiting in the reply is bounded; it is written to disk as it arrives.
constexpr qint64 replyBufferBytes = 1024 * 1024;
} // namespace

MediaExplorerWidget::MediaExplorerWidget(MediaService *service, QWidget *parent)
    : QWidget(parent)
    , m_service(service)
{
    buildUi();
    // Drops of local files onto the widget are uploaded to the current folder, see dropEvent.
    setAcceptDrops(true);
    // Without a service the widget still builds its UI; every action that needs the service
    // returns early.
    if (m_service) {
        connect(m_service, &MediaService::listReady, this, &MediaExplorerWidget::onListReady);
        connect(m_service, &MediaService::downloadReady, this, &MediaExplorerWidget::onDownloadReady);
        connect(m_service, &MediaService::uploadDone, this, [this] {
            showStatus(tr("Import terminé."), false);
            notify(false, tr("Terminé."), tr("Import terminé."));
            refreshLater();
        });
        connect(m_service, &MediaService::deleteDone, this, [this] {
            showStatus(tr("Supprimé."), false);
            refreshLater();
        });
        connect(m_service, &MediaService::renameDone, this, [this] {
            showStatus(tr("Renommé."), false);
            refreshLater();
        });
        connect(m_service, &MediaService::requestError, this, &MediaExplorerWidget::onRequestError);
    }
    // The empty path stands for the root; it is listed at once and recorded as the first history
    // entry.
    navigateTo(QString(), true);
}

MediaExplorerWidget::~MediaExplorerWidget()
{
    // Bumping the generation makes any queued reply handler return early; the reply is
    // disconnected before the abort so its finished handler never runs against this widget.
    ++m_generation;
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
    }
}

void MediaExplorerWidget::registerBoardTool()
{
    // The factory table is read, changed in one slot and written back whole, so the other
    // registered factories are kept.
    BoardToolFactories f = SystemControlClient::toolFactories();
    f.mediaExplorer = [](MediaService *media, QWidget *parent) -> QWidget * {
        return new MediaExplorerWidget(media, parent);
    };
    SystemControlClient::setToolFactories(f);
}

void MediaExplorerWidget::buildUi()
{
    setStyleSheet(QStringLiteral("QWidget{background:#0f1720;color:#dce7ee;}"
                                 "QLineEdit,QTreeWidget,QListWidget{background:#16212c;border:1px solid #2a3a48;}"
                                 "QToolBar{border:none;}"));
    auto *title = new QLabel(tr("MEDIA EXPLORER"));
    title->setStyleSheet(QStringLiteral("font-weight:bold;letter-spacing:2px;color:#6EC8D7;"));
    auto *subtitle = new QLabel(tr("REMOTE STORAGE"));
    subtitle->setStyleSheet(QStringLiteral("color:#8aa0b0;"));
    auto *status = new QLabel(tr("REMOTE"));
    status->setStyleSheet(QStringLiteral("color:#0f1720;background:#6EC8D7;border-radius:6px;padding:2px 8px;"));
    auto *header = new QHBoxLayout;
    header->addWidget(title);
    header->addWidget(subtitle);
    header->addStretch(1);
    header->addWidget(status);

    auto *bar = new QToolBar(this);
    // Adds a toolbar action wired to a member slot; a shortcut, when given, only fires while focus
    // is inside this widget or its children, so it does not clash with shortcuts elsewhere.
    auto add = [this, bar](const QString &text, auto slot, QKeySequence key = {}) {
        QAction *a = bar->addAction(text);
        connect(a, &QAction::triggered, this, slot);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
        return a;
    };
    m_back = add(QStringLiteral("\u2190"), &MediaExplorerWidget::navigateBack, QKeySequence::Back);
    m_forward = add(QStringLiteral("\u2192"), &MediaExplorerWidget::navigateForward, QKeySequence::Forward);
    m_up = add(QStringLiteral("\u2191"), &MediaExplorerWidget::navigateUp);
    m_pathEdit = new QLineEdit(this);
    m_pathEdit->setPlaceholderText(tr("Chemin distant…"));
    connect(m_pathEdit, &QLineEdit::returnPressed, this, &MediaExplorerWidget::pathEdited);
    bar->addWidget(m_pathEdit);
    m_copy = add(tr("Copier"), &MediaExplorerWidget::slotCopy, QKeySequence::Copy);
    m_paste = add(tr("Coller"), &MediaExplorerWidget::slotPaste, QKeySequence::Paste);
    m_delete = add(tr("Supprimer"), &MediaExplorerWidget::slotDelete, QKeySequence::Delete);
    m_refresh = add(tr("Rafraîchir"), &MediaExplorerWidget::slotRefresh, QKeySequence::Refresh);
    m_download = add(tr("Télécharger"), &MediaExplorerWidget::slotDownload);
    m_rename = add(tr("Renommer"), &MediaExplorerWidget::slotRename, QKeySequence(Qt::Key_F2));
    m_toggle = add(tr("Vue"), &MediaExplorerWidget::toggleView);

    // One delegate, owned by this widget, paints both views so hover and selection look the same
    // in each.
    auto *delegate = new ExplorerItemDelegate(this);
    m_iconView = new QListWidget(this);
    m_iconView->setViewMode(QListView::IconMode);
    m_iconView->setIconSize(QSize(64, 64));
    m_iconView->setGridSize(QSize(110, 100));
    m_iconView->setResizeMode(QListView::Adjust);
    m_iconView->setMovement(QListView::Static);
    m_iconView->setWordWrap(true);
    m_iconView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Items can be dragged out of the icon view; the view itself accepts no drops.
    m_iconView->setDragDropMode(QAbstractItemView::DragOnly);
    m_iconView->setItemDelegate(delegate);
    // Mouse tracking gives the delegate the hover state it paints, without a button held.
    m_iconView->setMouseTracking(true);
    connect(m_iconView, &QListWidget::itemActivated, this, &MediaExplorerWidget::iconActivated);

    m_listView = new QTreeWidget(this);
    m_listView->setColumnCount(4);
    m_listView->setHeaderLabels({tr("Nom"), tr("Modifié le"), tr("Type"), tr("Taille")});
    m_listView->setRootIsDecorated(false);
    m_listView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_listView->setItemDelegate(delegate);
    m_listView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    connect(m_listView, &QTreeWidget::itemActivated, this, &MediaExplorerWidget::listActivated);

    // The icon view is page 0 and the detail list page 1; toggleView flips between them and
    // listViewShown() checks which is current.
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(m_iconView);
    m_stack->addWidget(m_listView);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("mediaStatus"));
    m_status->setWordWrap(true);
    // Stays hidden until showStatus() gets non-empty text.
    m_status->hide();

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(bar);
    layout->addWidget(m_status);
    layout->addWidget(m_stack, 1);
}

QString MediaExplorerWidget::statusText() const
{
    // A hidden label counts as no status, even if it still holds older text.
    return m_status->isHidden() ? QString() : m_status->text();
}

void MediaExplorerWidget::showStatus(const QString &text, bool error)
{
    m_status->setText(text);
    m_status->setStyleSheet(error ? QStringLiteral("color:#F6DADA;") : QStringLiteral("color:#8aa0b0;"));
    // Empty text hides the label; statusShown is emitted in every case, the clearing call
    // included.
    m_status->setVisible(!text.isEmpty());
    emit statusShown(text, error);
}

void MediaExplorerWidget::onRequestError(const QString &operation, const QString &message)
{
    qCWarning(lcMediaExplorer) << "[MediaExplorer]" << operation << "failed:" << message;
    // Only a listing failure touches the views; the other failures leave the current listing in
    // place and just report.
    if (operation == QLatin1String("list")) {
        // A listing that could not be read again is not shown as if it were current.
        m_iconView->clear();
        m_listView->clear();
        // Remembered so the next successful listing clears this error message, see onListReady.
        m_listFailed = true;
        showStatus(tr("Impossible de lister « %1 » : %2").arg(m_currentPath.isEmpty() ? QStringLiteral("/") : m_currentPath, message), true);
    } else if (operation == QLatin1String("rename")) {
        showStatus(tr("Échec du renommage : %1").arg(message), true);
    } else if (operation == QLatin1String("delete")) {
        showStatus(tr("Échec de la suppression : %1").arg(message), true);
    } else if (operation == QLatin1String("upload")) {
        showStatus(tr("L’import a échoué : %1").arg(message), true);
        // An upload failure also gets a message box, as its success does in the constructor.
        notify(true, tr("Erreur"), tr("L’import a échoué."));
    } else {
        showStatus(tr("Échec : %1").arg(message), true);
    }
}

bool MediaExplorerWidget::listViewShown() const
{
    return m_stack->currentWidget() == m_listView;
}

void MediaExplorerWidget::navigateTo(const QString &path, bool record)
{
    // The path is stored before the request so that onListReady joins entry names against it.
    m_currentPath = path;
    m_pathEdit->setText(path);
    if (m_service)
        m_service->list(path);
    // Back and forward pass false, so moving through the history adds no entries to it.
    if (record)
        m_history.record(path);
    updateNavigation();
}

void MediaExplorerWidget::updateNavigation()
{
    m_back->setEnabled(m_history.canGoBack());
    m_forward->setEnabled(m_history.canGoForward());
    // Up is only possible below the root, which is the empty path.
    m_up->setEnabled(!m_currentPath.isEmpty());
}

void MediaExplorerWidget::navigateBack()
{
    if (m_history.canGoBack())
        navigateTo(m_history.back(), false);
}

void MediaExplorerWidget::navigateForward()
{
    if (m_history.canGoForward())
        navigateTo(m_history.forward(), false);
}

void MediaExplorerWidget::navigateUp()
{
    navigateTo(MediaNames::parentPath(m_currentPath), true);
}

void MediaExplorerWidget::pathEdited()
{
    navigateTo(m_pathEdit->text(), true);
}

void MediaExplorerWidget::slotRefresh()
{
    // Relists the same folder without touching the history; every delayed refresh ends here too.
    navigateTo(m_currentPath, false);
}

void MediaExplorerWidget::refreshLater()
{
    // The timer is tied to this widget, so a refresh still pending when it is destroyed never
    // fires.
    QTimer::singleShot(refreshDelayMs, this, &MediaExplorerWidget::slotRefresh);
}

void MediaExplorerWidget::toggleView()
{
    // The cast gives both branches one pointer type.
    m_stack->setCurrentWidget(listViewShown() ? static_cast<QWidget *>(m_iconView) : m_listView);
}

void MediaExplorerWidget::onListReady(QList<MediaService::Entry> entries)
{
    // std::exchange reads and resets the flag in one step, so a listing error message is cleared
    // exactly once, by the first listing that succeeds after it.
    if (std::exchange(m_listFailed, false))
        showStatus(QString(), false);
    m_iconView->clear();
    m_listView->clear();
    // Sorting is off while rows are added so that inserts do not reorder the tree one by one; a
    // single sort by name follows.
    m_listView->setSortingEnabled(false);
    const QLocale locale;
    for (const MediaService::Entry &e : std::as_const(entries)) {
        const QIcon icon(MediaNames::iconFor(e.name, e.isDir));
        // Paths are joined with the folder that is current when the reply arrives.
        const QString path = MediaNames::joinPath(m_currentPath, e.name);

        auto *item = new QListWidgetItem(icon, e.name, m_iconView);
        item->setData(NameRole, e.name);
        item->setData(IsDirRole, e.isDir);
        item->setData(PathRole, path);
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Only files can be dragged out; folders stay selectable but not draggable.
        if (!e.isDir)
            flags |= Qt::ItemIsDragEnabled;
        item->setFlags(flags);

        auto *row = new QTreeWidgetItem(m_listView);
        row->setIcon(0, icon);
        row->setText(0, e.name);
        row->setText(1, locale.toString(e.mtime.toLocalTime(), QLocale::ShortFormat));
        row->setText(2, e.isDir ? tr("Dossier") : MediaNames::isMediaFile(e.name) ? tr("Média") : tr("Fichier"));
        // Folders leave the size cell empty; files show a binary size with two decimals, e.g. 1536
        // bytes as 1.50 KiB.
        if (!e.isDir)
            row->setText(3, locale.formattedDataSize(e.size, 2, QLocale::DataSizeIecFormat));
        row->setData(0, NameRole, e.name);
        row->setData(0, IsDirRole, e.isDir);
        row->setData(0, PathRole, path);
    }
    m_listView->setSortingEnabled(true);
    m_listView->sortByColumn(0, Qt::AscendingOrder);
}

QList<MediaExplorerWidget::Selected> MediaExplorerWidget::selection() const
{
    QList<Selected> out;
    // Reads only the view that is shown; a selection left in the hidden view is ignored.
    if (listViewShown()) {
        for (QTreeWidgetItem *i : m_listView->selectedItems())
            out.append({i->data(0, NameRole).toString(), i->data(0, IsDirRole).toBool(), i->data(0, PathRole).toString()});
    } else {
        for (QListWidgetItem *i : m_iconView->selectedItems())
            out.append({i->data(NameRole).toString(), i->data(IsDirRole).toBool(), i->data(PathRole).toString()});
    }
    return out;
}

void MediaExplorerWidget::activate(const QString &name, bool isDir)
{
    // Joins the item's name with the current path rather than reading its stored PathRole.
    const QString path = MediaNames::joinPath(m_currentPath, name);
    // Activating a folder opens it; activating a file starts a single download with a save dialog.
    if (isDir)
        navigateTo(path, true);
    else
        downloadSelected({path});
}

void MediaExplorerWidget::iconActivated(QListWidgetItem *item)
{
    if (item)
        activate(item->data(NameRole).toString(), item->data(IsDirRole).toBool());
}

void MediaExplorerWidget::listActivated(QTreeWidgetItem *item)
{
    if (item)
        activate(item->data(0, NameRole).toString(), item->data(0, IsDirRole).toBool());
}

void MediaExplorerWidget::slotCopy()
{
    const QList<Selected> items = selection();
    if (items.isEmpty() || !m_service)
        return;
    QStringList paths;
    QList<QUrl> urls;
    // Each item gives both its remote path as text and the service's raw URL, so a receiver can
    // take either form.
    for (const Selected &s : items) {
        paths.append(s.path);
        urls.append(m_service->rawUrl(s.path));
    }
    auto *mime = new QMimeData;
    mime->setText(paths.join(QLatin1Char('\n')));
    mime->setUrls(urls);
    // The clipboard takes ownership of the mime data.
    QApplication::clipboard()->setMimeData(mime);
}

void MediaExplorerWidget::slotPaste()
{
    if (const QMimeData *mime = QApplication::clipboard()->mimeData())
        uploadUrls(mime->urls());
}

void MediaExplorerWidget::uploadUrls(const QList<QUrl> &urls)
{
    QStringList local;
    for (const QUrl &u : urls) {
        // Directories, non-local URLs and missing files are dropped without a message.
        if (u.isLocalFile() && QFileInfo(u.toLocalFile()).isFile())
            local.append(u.toLocalFile());
    }
    if (local.isEmpty() || !m_service)
        return;
    // A name with a control character would not stay a name on the board: refused, named.
    for (const QString &path : std::as_const(local)) {
        // One refused name cancels the whole batch, so nothing is uploaded; only the first such
        // file is named, in printable form.
        if (!MediaService::uploadNameError(path).isEmpty()) {
            notify(true, tr("Erreur"),
                   tr("Nom de fichier refusé: %1").arg(MediaService::printableName(QFileInfo(path).fileName())));
            return;
        }
    }
    m_service->upload(local, m_currentPath);
    // A relisting is scheduled here, and another one on uploadDone.
    refreshLater();
}

void MediaExplorerWidget::dragEnterEvent(QDragEnterEvent *event)
{
    // Only drags carrying URLs are accepted; which of them can be uploaded is decided on the drop.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MediaExplorerWidget::dropEvent(QDropEvent *event)
{
    uploadUrls(event->mimeData()->urls());
    // Accepted even when no URL turns out to be an uploadable file.
    event->acceptProposedAction();
}

void MediaExplorerWidget::slotDelete()
{
    const QList<Selected> items = selection();
    if (items.isEmpty() || !m_service)
        return;
    // Any answer other than Yes leaves everything in place.
    if (QMessageBox::question(this, tr("Supprimer"), tr("Voulez-vous vraiment supprimer ces éléments ?"),
                              QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // One remove request per item, then a single delayed refresh for all of them.
    for (const Selected &s : items)
        m_service->remove(s.path);
    refreshLater();
}

void MediaExplorerWidget::slotRename()
{
    const QList<Selected> items = selection();
    // Renaming needs exactly one selected item.
    if (items.size() != 1 || !m_service)
        return;
    const QString oldName = items.first().name;
    bool ok = false;
    const QString newName = QInputDialog::getText(this, tr("Renommer"), tr("Nouveau nom :"), QLineEdit::Normal, oldName, &ok);
    // Cancelling, clearing the field or keeping the same name sends nothing.
    if (!ok || newName.isEmpty() || newName == oldName)
        return;
    if (!MediaNames::isPlainNewName(newName)) {
        // A path ("../x", "a/b") would move the file elsewhere: refused before anything is sent.
        showStatus(tr("Nom invalide : « %1 »").arg(newName), true);
        notify(true, tr("Renommer"), tr("Le nouveau nom ne doit contenir ni « / » ni « \\ », et ne peut être « . » ou « .. »."));
        return;
    }
    // The board takes a path for the new name too: it stays in the folder it was in.
    m_service->rename(MediaNames::joinPath(m_currentPath, oldName), MediaNames::joinPath(m_currentPath, newName));
    refreshLater();
}

void MediaExplorerWidget::slotDownload()
{
    QStringList paths;
    for (const Selected &s : selection())
        paths.append(s.path);
    if (!paths.isEmpty())
        downloadSelected(paths);
}

QString MediaExplorerWidget::startFolder() const
{
    // Order: the folder of the last save, then the system Downloads folder, then the home folder.
    if (!m_lastDownloadFolder.isEmpty())
        return m_lastDownloadFolder;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? QDir::homePath() : downloads;
}

void MediaExplorerWidget::downloadSelected(const QStringList &paths)
{
    if (paths.isEmpty() || !m_service)
        return;
    // Emitted before any dialog, so it fires even if the user then cancels.
    emit downloadRequested(paths);
    const QString start = startFolder();
    QList<Job> jobs;
    // Several items get one folder dialog and automatic names; a single item gets a save dialog
    // where the user picks the exact file.
    if (paths.size() > 1) {
        const QString folder = QFileDialog::getExistingDirectory(this, tr("Select download folder"), start,
                                                                 QFileDialog::ShowDirsOnly);
        if (folder.isEmpty())
            return;
        m_lastDownloadFolder = folder;
        for (const QString &p : paths) {
            // Never over an existing file nor over another queued download.
            const QString local = MediaNames::uniqueLocalPath(folder, MediaNames::safeLocalName(MediaNames::baseName(p)), m_reserved);
            // Reserving each name keeps two remote files with the same base name, such as two
            // a.jpg from different folders, from being given one local file.
            m_reserved.insert(local);
            jobs.append({p, local, false});
        }
    } else {
        const QString suggested = QDir(start).filePath(MediaNames::safeLocalName(MediaNames::baseName(paths.first())));
        const QString local = QFileDialog::getSaveFileName(this, tr("Save Media"), suggested);
        if (local.isEmpty())
            return;
        m_lastDownloadFolder = QFileInfo(local).absolutePath();
        m_reserved.insert(local);
        // chosenInDialog set to true lets this job write over an existing file, since the user
        // named that file.
        jobs.append({paths.first(), local, true});
    }
    // Checked before appending: while a download runs, new jobs only join the queue and m_jobCount
    // grows, so after three more join a batch of two the next label reads 3/5.
    const bool idle = m_jobs.isEmpty() && !m_reply;
    m_jobs.append(jobs);
    m_jobCount += int(jobs.size());
    if (idle)
        startNextDownload();
}

void MediaExplorerWidget::startNextDownload()
{
    // An empty queue ends the batch: counters and reservations reset for the next one, and a
    // completion notice only appears if at least one file was saved.
    if (m_jobs.isEmpty()) {
        closeProgress();
        const int saved = m_saved, failed = m_failed;
        m_jobIndex = m_jobCount = m_saved = m_failed = 0;
        m_reserved.clear();
        if (saved > 0)
            notify(false, tr("Download"), tr("Téléchargement terminé."));
        emit downloadsFinished(saved, failed);
        return;
    }
    Job job = m_jobs.takeFirst();
    ++m_jobIndex;
    if (!m_progress) {
        // One dialog per batch, deleted when closed; autoClose and autoReset off keep it up
        // between files, and a minimum duration of 0 shows it at once.
        m_progress = new QProgressDialog(this);
        m_progress->setAttribute(Qt::WA_DeleteOnClose);
        m_progress->setWindowTitle(tr("Download"));
        m_progress->setCancelButtonText(tr("Cancel"));
        m_progress->setAutoClose(false);
        m_progress->setAutoReset(false);
        m_progress->setMinimumDuration(0);
        connect(m_progress, &QProgressDialog::canceled, this, &MediaExplorerWidget::cancelDownloads);
    }
    const QString name = QFileInfo(job.localPath).fileName();
    // For example "Downloading a.jpg (3/5)": m_jobIndex counts jobs started in this batch,
    // m_jobCount all jobs queued in it.
    m_progress->setLabelText(tr("Downloading %1 (%2/%3)").arg(name).arg(m_jobIndex).arg(m_jobCount));
    // A 0..0 range shows a busy bar until the reply reports a total.
    m_progress->setRange(0, 0);
    m_progress->show();

    // A file that appeared since the job was queued is not written over unless the operator chose it.
    if (!job.chosenInDialog && QFileInfo::exists(job.localPath))
        job.localPath = MediaNames::uniqueLocalPath(QFileInfo(job.localPath).absolutePath(), name, m_reserved);
    // QSaveFile writes into a temporary file and only replaces the target on commit, so a failed
    // job leaves nothing at the target path.
    m_file = std::make_unique<QSaveFile>(job.localPath);
    if (!m_file->open(QIODevice::WriteOnly)) {
        m_file.reset();
        // The failure is counted and the queue goes on with the next job.
        finishDownload(false, tr("Cannot write to %1.").arg(job.localPath));
        return;
    }
    QNetworkReply *reply = m_service ? m_service->download({job.remotePath}) : nullptr;
    if (!reply) {
        m_file->cancelWriting();
        m_file.reset();
        finishDownload(false, tr("Download failed to start."));
        return;
    }
    reply->setProperty(MediaService::ExternalConsumerProperty, true);
    reply->setReadBufferSize(replyBufferBytes);
    m_reply = reply;
    // Each reply gets its own generation; its handlers below do nothing once a cancel, the
    // destructor or a later job has moved the counter on.
    const int generation = ++m_generation;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, generation] {
        if (generation != m_generation || !m_file)
            return;
        const QByteArray data = reply->readAll();
        // A short write aborts this reply; disconnecting first keeps its finished handler from
        // reporting the same job again.
        if (m_file->write(data) != data.size()) {
            const QString error = tr("Cannot write to %1.").arg(m_file->fileName());
            disconnect(reply, nullptr, this, nullptr);
            reply->abort();
            m_reply.clear();
            m_file->cancelWriting();
            m_file.reset();
            finishDownload(false, error);
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, generation](qint64 received, qint64 total) {
        // A total of 0 or less means the size is not known, so the bar stays busy.
        if (generation != m_generation || !m_progress || total <= 0)
            return;
        // Kilobytes keep sizes of several gigabytes inside the dialog's int range.
        m_progress->setRange(0, int(qMin<qint64>(total / 1024 + 1, INT_MAX)));
        m_progress->setValue(int(qMin<qint64>(received / 1024, INT_MAX)));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] {
        if (generation != m_generation)
            return;
        // The reply is over either way; if m_file is gone, a failed write already ended this job.
        m_reply.clear();
        if (!m_file)
            return;
        if (reply->error() != QNetworkReply::NoError) {
            m_file->cancelWriting();
            m_file.reset();
            finishDownload(false, tr("Download failed: %1").arg(ApiSession::errorText(reply)));
            return;
        }
        // Bytes still buffered when the reply finishes are written before the commit.
        m_file->write(reply->readAll());
        const bool ok = m_file->commit();
        // Built while the file name is still at hand, and only shown if the commit failed.
        const QString error = tr("Cannot write to %1.").arg(m_file->fileName());
        m_file.reset();
        finishDownload(ok, error);
    });
}

void MediaExplorerWidget::finishDownload(bool ok, const QString &error)
{
    // A failure warns without blocking and never stops the queue; both paths go on to the next
    // job.
    if (ok) {
        ++m_saved;
    } else {
        ++m_failed;
        notify(true, tr("Download"), error);
    }
    startNextDownload();
}

void MediaExplorerWidget::cancelDownloads()
{
    // Invalidates every handler of the running reply before it is aborted.
    ++m_generation;
    m_jobs.clear();
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply.clear();
    }
    if (m_file) {
        m_file->cancelWriting(); // the partial file never replaces anything
        m_file.reset();
    }
    closeProgress();
    const int saved = m_saved, failed = m_failed;
    m_jobIndex = m_jobCount = m_saved = m_failed = 0;
    m_reserved.clear();
    // The batch ends with the counts reached so far; no completion notice is shown on cancel.
    emit downloadsFinished(saved, failed);
}

void MediaExplorerWidget::closeProgress()
{
    // Closing the dialog reports it as cancelled: not when the queue simply ran empty.
    if (m_progress) {
        disconnect(m_progress, nullptr, this, nullptr);
        m_progress->close();
    }
    // The dialog deletes itself on close, so the pointer is dropped here and a new dialog is made
    // for the next batch.
    m_progress.clear();
}

// Saves bytes the service already holds in memory, apart from the streamed download queue; the
// chosen folder is remembered even when writing fails.
void MediaExplorerWidget::onDownloadReady(QByteArray bytes, QString name)
{
    const QString suggested = QDir(startFolder()).filePath(MediaNames::safeLocalName(name));
    const QString local = QFileDialog::getSaveFileName(this, tr("Enregistrer sous"), suggested);
    if (local.isEmpty())
        return;
    m_lastDownloadFolder = QFileInfo(local).absolutePath();
    QSaveFile file(local);
    // A failure to open, to write every byte or to commit gives one warning, and the target file
    // is left as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        notify(true, tr("Download"), tr("Cannot write to %1.").arg(local));
}

void MediaExplorerWidget::notify(bool error, const QString &title, const QString &text)
{
    // Not modal-blocking: downloads and listings go on while the box is up.
    auto *box = new QMessageBox(error ? QMessageBox::Warning : QMessageBox::Information, title, text, QMessageBox::Ok, this);
    // The box deletes itself once dismissed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
