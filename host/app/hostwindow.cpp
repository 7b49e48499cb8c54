/*
 * Builds the main window around one device plug-in. The plug-in's model and optional delegate fill
 * the device list, and a SelectionPanel on the first tab follows the provider's selection. Four
 * further tabs start as placeholders, and onTabChanged swaps each for the plug-in's own panel on
 * first view. The status line counts model rows and selected interfaces, and is refreshed by model
 * row changes and selection signals. selectRow and isRowSelected drive and read selection through
 * the model's role names, and the show methods let a caller switch tabs and get the filled page.
 */
#include "hostwindow.h"

#include "selectionpanel.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Tab indexes. The order must match the addTab calls in the constructor, since onTabChanged and
// the show methods use these values as tab indexes.
enum Tab { DevicesTab, SettingsTab, AlgorithmsTab, MediaTab, TerminalTab };

// The page's layout holds only the label, which onTabChanged later empties. The "hint" object name
// picks up the hint rule of the application style sheet.
QWidget *placeholder(const QString &text)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("hint"));
    label->setAlignment(Qt::AlignCenter);
    l->addWidget(label);
    return w;
}

// Scans the model's roleNames for the role registered under this name and returns its number.
// Returns -1 when the model has no such role, which callers treat as "cannot tell".
int roleByName(const QAbstractItemModel *model, const QByteArray &name)
{
    const QHash<int, QByteArray> names = model->roleNames();
    for (auto it = names.constBegin(); it != names.constEnd(); ++it)
        if (it.value() == name)
            return it.key();
    return -1;
}

} // namespace

HostWindow::HostWindow(IComInterfaceModelProvider *provider, const QString &pluginPath, QWidget *parent)
    : QMainWindow(parent)
    , m_provider(provider)
    , m_pluginPath(pluginPath)
{
    setWindowTitle(tr("Aerodeck — %1 devices").arg(provider->providerName()));
    setWindowIcon(provider->icon());

    auto *central = new QWidget;
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(10, 10, 10, 4);

    auto *header = new QHBoxLayout;
    auto *icon = new QLabel;
    icon->setPixmap(provider->icon().pixmap(28, 28));
    auto *title = new QLabel(tr("%1 · %2").arg(provider->providerName(), provider->providerCategory()));
    title->setObjectName(QStringLiteral("title"));
    header->addWidget(icon);
    header->addWidget(title);
    header->addStretch(1);
    outer->addLayout(header);

    auto *split = new QSplitter(Qt::Horizontal);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("deviceList"));
    // Mouse tracking lets the delegate see hover moves without a pressed button. The view keeps no
    // selection of its own: whether a device is selected is read from the model's "selected" role.
    m_list->setMouseTracking(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSpacing(4);
    m_list->setMinimumWidth(380);

    // The provider creates both with this window as parent. The model may be null, so every later
    // use checks m_model; without a delegate the view keeps its default one.
    m_model = provider->model(QStringLiteral("aerodeck-host"), this);
    m_delegate = provider->createDelegate(this);
    if (m_delegate)
        m_list->setItemDelegate(m_delegate);
    m_list->setModel(m_model);
    split->addWidget(m_list);

    m_tabs = new QTabWidget;
    m_panel = new SelectionPanel;
    m_tabs->addTab(m_panel, tr("Devices"));
    m_tabs->addTab(placeholder(tr("The settings panel appears here.")), tr("Settings"));
    m_tabs->addTab(placeholder(tr("The algorithm tabs appear here.")), tr("Algorithms"));
    m_tabs->addTab(placeholder(tr("The media panel appears here.")), tr("Media"));
    m_tabs->addTab(placeholder(tr("The selected board's terminal appears here.")), tr("Terminal"));
    // Connected after all tabs are added, so adding the first tab does not reach onTabChanged.
    connect(m_tabs, &QTabWidget::currentChanged, this, &HostWindow::onTabChanged);
    split->addWidget(m_tabs);
    // The list takes 2 parts and the tabs 3 parts of any extra width.
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    outer->addWidget(split, 1);
    setCentralWidget(central);

    m_status = new QLabel;
    statusBar()->addWidget(m_status, 1);

    // The row signals only refresh the status line; their arguments are dropped by the connection.
    connect(provider, &IComInterfaceModelProvider::selectedInterfacesChanged, this, &HostWindow::onSelection);
    connect(provider, &IComInterfaceModelProvider::servicesChanged, m_panel, &SelectionPanel::setServices);
    if (m_model) {
        connect(m_model, &QAbstractItemModel::rowsInserted, this, &HostWindow::updateStatusLine);
        connect(m_model, &QAbstractItemModel::rowsRemoved, this, &HostWindow::updateStatusLine);
        connect(m_model, &QAbstractItemModel::modelReset, this, &HostWindow::updateStatusLine);
    }

    // The provider's current selection is read once and applied directly, so the panel and status
    // line are right before the first change signal arrives.
    QList<IComInterface *> interfaces;
    QJsonArray infos;
    provider->selectedInterfaces(interfaces, infos);
    onSelection(interfaces, infos);
    m_panel->setServices(provider->services());
    resize(1280, 760);
}

void HostWindow::onSelection(const QList<IComInterface *> &interfaces, const QJsonArray &infos)
{
    // Only the count is kept, for the status line; the panel receives the interfaces and their
    // infos.
    m_selectedCount = int(interfaces.size());
    m_panel->setSelection(interfaces, infos);
    updateStatusLine();
}

void HostWindow::updateStatusLine()
{
    // With 3 rows, m_selectedCount 1 and a path ending in "libdevices.so", the text reads "3
    // device(s) · 1 selected · plug-in libdevices.so". With no model the row count is 0.
    const int rows = m_model ? m_model->rowCount() : 0;
    m_status->setText(tr("%1 device(s) · %2 selected · plug-in %3")
                          .arg(rows)
                          .arg(m_selectedCount)
                          .arg(QFileInfo(m_pluginPath).fileName()));
}

void HostWindow::onTabChanged(int index)
{
    // Devices holds the SelectionPanel and is never replaced. Each other page is handled once,
    // marked by the dynamic "loaded" property.
    if (!m_provider || index == DevicesTab || m_tabs->widget(index)->property("loaded").toBool())
        return;
    // The plug-in's panels are asked for on first view; a plug-in without them keeps the
    // placeholder.
    QWidget *panel = nullptr;
    if (index == SettingsTab)
        panel = m_provider->settingsWidget(this);
    else if (index == AlgorithmsTab)
        panel = m_provider->algorithmWidget();
    else if (index == MediaTab)
        panel = m_provider->mediaWidget(this);
    else if (index == TerminalTab)
        panel = terminalPanel();
    QWidget *page = m_tabs->widget(index);
    // Marked before the null check, so a plug-in that returns no panel is not asked again on the
    // next visit.
    page->setProperty("loaded", true);
    if (!panel)
        return;
    // The placeholder label and its layout items are deleted before the plug-in's panel goes in.
    // addWidget reparents the panel to the page.
    QLayout *layout = page->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(panel);
}

QWidget *HostWindow::showAlgorithms()
{
    // setCurrentIndex emits currentChanged synchronously when the tab changes, so onTabChanged has
    // already filled the page when it is returned. The same holds for the other show methods.
    m_tabs->setCurrentIndex(AlgorithmsTab);
    return m_tabs->widget(AlgorithmsTab);
}

QWidget *HostWindow::showMedia()
{
    m_tabs->setCurrentIndex(MediaTab);
    return m_tabs->widget(MediaTab);
}

QWidget *HostWindow::showSettings()
{
    m_tabs->setCurrentIndex(SettingsTab);
    return m_tabs->widget(SettingsTab);
}

QWidget *HostWindow::showTerminal()
{
    m_tabs->setCurrentIndex(TerminalTab);
    return m_tabs->widget(TerminalTab);
}

// Not part of the provider interface: a plug-in that offers shell tabs does so by name.
QWidget *HostWindow::terminalPanel()
{
    // Looked up by its normalized signature, so it must be a slot or invokable method. It is
    // called directly with this window as argument.
    QObject *provider = m_provider.data();
    if (provider->metaObject()->indexOfMethod("terminalWidget(QWidget*)") < 0)
        return nullptr;
    QWidget *panel = nullptr;
    QMetaObject::invokeMethod(provider, "terminalWidget", Qt::DirectConnection, Q_RETURN_ARG(QWidget *, panel),
                              Q_ARG(QWidget *, this));
    return panel;
}

bool HostWindow::isRowSelected(int row) const
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return false;
    // Out-of-range rows, a missing model, and a model without a "selected" role all read as not
    // selected.
    const int selectedRole = roleByName(m_model, "selected");
    return selectedRole >= 0 && m_model->index(row, 0).data(selectedRole).toBool();
}

bool HostWindow::selectRow(int row)
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return false;
    const QModelIndex index = m_model->index(row, 0);
    // setSelected is given the device's "usn" value. Without that role, or with an empty value,
    // the click path below is used instead.
    const int usnRole = roleByName(m_model, "usn");
    const QString usn = usnRole >= 0 ? index.data(usnRole).toString() : QString();
    const int method = m_model->metaObject()->indexOfMethod("setSelected(QString,bool)");
    if (!usn.isEmpty() && method >= 0) {
        const QMetaMethod setSelected = m_model->metaObject()->method(method);
        bool invoked = false;
        // invoke needs a return argument of the declared type, so a bool-returning setSelected and
        // a void one are called differently. The returned flag is unused; the outcome is read back
        // through isRowSelected.
        if (setSelected.returnType() == QMetaType::Bool) {
            bool ok = false;
            invoked = setSelected.invoke(m_model, Qt::DirectConnection, Q_RETURN_ARG(bool, ok),
                                         Q_ARG(QString, usn), Q_ARG(bool, true));
        } else {
            invoked = setSelected.invoke(m_model, Qt::DirectConnection, Q_ARG(QString, usn), Q_ARG(bool, true));
        }
        // When the call went through, its outcome is final. The click is tried only when
        // setSelected could not be invoked.
        if (invoked)
            return isRowSelected(row);
    }
    // Click the middle of the card, as the operator would.
    const QRect rect = m_list->visualRect(index);
    // visualRect is invalid for a row the view has not laid out, and then nothing is clicked.
    if (!rect.isValid())
        return false;
    // The x lies a third of the card's width in, and the y at its middle. For example, a card at
    // (0,0) sized 300×80 is pressed at (100,39).
    const QPoint pos(rect.left() + rect.width() / 3, rect.center().y());
    const QPoint global = m_list->viewport()->mapToGlobal(pos);
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // Press and release are delivered synchronously to the viewport, where the view and delegate
    // take mouse input, so the selection can be read right after.
    QApplication::sendEvent(m_list->viewport(), &press);
    QApplication::sendEvent(m_list->viewport(), &release);
    return isRowSelected(row);
}
