/*
 * Keeps a tab bar and a stacked widget in step, so tab i always shows the TerminalView at stack
 * index i. Panes come from the core, and each tab stores its pane as a plain QObject pointer in
 * its tab data. The pane's statusChanged signal retitles its tab, and its closed or destroyed
 * signal closes it. Closing a tab clears the tab data, cuts the tab's connections and removes the
 * view and the tab. The pane itself is closed only when the core still lists it and it is not
 * already Closed.
 */
#include "terminaltabswidget.h"

#include "terminalcore.h"
#include "terminalpane.h"
#include "terminalview.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QObject *asObject(const QVariant &v)
{
    // A cleared tab-data QVariant holds no QObject pointer, so this yields null, and paneAt and
    // closeTab treat that tab as having no pane.
    return v.value<QObject *>();
}
} // namespace

TerminalTabsWidget::TerminalTabsWidget(TerminalCore *core, QWidget *parent)
    : QWidget(parent)
    , m_core(core)
    , m_tabs(new QTabBar(this))
    , m_plus(new QToolButton(this))
    , m_stack(new QStackedWidget(this))
{
    m_tabs->setMovable(true);
    m_tabs->setTabsClosable(true);
    m_tabs->setExpanding(false);
    m_plus->setText(QStringLiteral("+"));
    m_plus->setFixedWidth(24);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_tabs, 1);
    row->addWidget(m_plus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(row);
    layout->addWidget(m_stack, 1);

    connect(m_plus, &QToolButton::clicked, this, &TerminalTabsWidget::newTab);
    connect(m_tabs, &QTabBar::tabCloseRequested, this, &TerminalTabsWidget::closeTab);
    connect(m_tabs, &QTabBar::currentChanged, m_stack, &QStackedWidget::setCurrentIndex);
    connect(m_tabs, &QTabBar::tabMoved, this, [this](int from, int to) {
        // Keep the views in tab order.
        QWidget *w = m_stack->widget(from);
        m_stack->removeWidget(w);
        m_stack->insertWidget(to, w);
        // Moving the view out and back can change which page the stack shows, so the page is taken
        // again from the tab bar.
        m_stack->setCurrentIndex(m_tabs->currentIndex());
    });
    // The widget starts with one tab if the core gives a pane.
    newTab();
}

QString TerminalTabsWidget::statusGlyph(int status)
{
    switch (status) {
    case TerminalPane::Connecting:
        return QStringLiteral("\u2026");
    case TerminalPane::Connected:
        return QStringLiteral("\u25CF");
    case TerminalPane::Closed:
        return QStringLiteral("\u00D7");
    case TerminalPane::Failed:
        return QStringLiteral("\u26A0");
    default:
        // An unknown status gives an empty glyph, so the title ends in a bare space.
        return QString();
    }
}

TerminalView *TerminalTabsWidget::viewAt(int index) const
{
    return qobject_cast<TerminalView *>(m_stack->widget(index));
}

TerminalPane *TerminalTabsWidget::paneAt(int index) const
{
    if (index < 0 || index >= m_tabs->count())
        return nullptr;
    // qobject_cast also yields null for a tab whose data was already cleared.
    return qobject_cast<TerminalPane *>(asObject(m_tabs->tabData(index)));
}

int TerminalTabsWidget::indexOfPane(const QObject *pane) const
{
    for (int i = 0; i < m_tabs->count(); ++i) {
        // This only compares addresses and never dereferences, so it also works for a pane in its
        // destructor.
        if (asObject(m_tabs->tabData(i)) == pane)
            return i;
    }
    return -1;
}

void TerminalTabsWidget::newTab()
{
    if (!m_core)
        return;
    if (TerminalPane *pane = m_core->createPane())
        addPaneTab(pane);
}

void TerminalTabsWidget::addPaneTab(TerminalPane *pane)
{
    auto *view = new TerminalView(m_stack);
    // The view and the tab go in at the same index, which keeps the two in step.
    const int at = m_tabs->count();
    m_stack->insertWidget(at, view);
    // Tab data holds a guarded pointer: the core deletes a pane whose socket closed.
    m_tabs->insertTab(at, QString());
    m_tabs->setTabData(at, QVariant::fromValue(static_cast<QObject *>(pane)));

    connect(pane, &TerminalPane::output, view, &TerminalView::onPaneOutput);
    connect(pane, &TerminalPane::statusChanged, view, &TerminalView::onStatusChanged);
    connect(view, &TerminalView::inputReady, pane, &TerminalPane::sendInput);
    connect(pane, &TerminalPane::statusChanged, this, [this, pane] {
        // The tab is looked up by pane on every signal, because a captured index goes stale once
        // tabs move or close.
        const int i = indexOfPane(pane);
        if (i >= 0)
            updateTabTitle(i, pane);
    });
    connect(pane, &TerminalPane::closed, this, [this, pane] {
        const int i = indexOfPane(pane);
        if (i >= 0)
            closeTab(i);
    });
    // A pane deleted without emitting closed still loses its tab here; the core then no longer
    // lists it, so closeTab asks nothing of it.
    connect(pane, &QObject::destroyed, this, [this](QObject *gone) {
        const int i = indexOfPane(gone);
        if (i >= 0)
            closeTab(i);
    });
    updateTabTitle(at, pane);
    m_tabs->setCurrentIndex(at);
    m_stack->setCurrentIndex(at);
}

void TerminalTabsWidget::setCustomName(TerminalPane *pane, const QString &name)
{
    if (!pane)
        return;
    // An empty name drops the override, and the pane's own title shows again.
    if (name.isEmpty())
        m_customNames.remove(pane);
    else
        m_customNames.insert(pane, name);
    const int i = indexOfPane(pane);
    if (i >= 0)
        updateTabTitle(i, pane);
}

void TerminalTabsWidget::updateTabTitle(int index, TerminalPane *pane)
{
    const QString name = m_customNames.value(pane, pane->title());
    // For example, pane title "shell 1" while Connected gives "shell 1 ●".
    m_tabs->setTabText(index, name + QLatin1Char(' ') + statusGlyph(pane->status()));
}

void TerminalTabsWidget::closeTab(int index)
{
    if (index < 0 || index >= m_tabs->count())
        return;
    QObject *object = asObject(m_tabs->tabData(index));
    if (!object)
        return;
    // The pane may be in its destructor here: it is only compared, never used, until the core
    // confirms it is alive.
    m_tabs->setTabData(index, QVariant());
    // Cut first, so a closed or destroyed signal sent while closePane runs cannot reach closeTab
    // again for this pane.
    disconnect(object, nullptr, this, nullptr);
    m_customNames.remove(object);
    if (QWidget *view = m_stack->widget(index)) {
        m_stack->removeWidget(view);
        view->deleteLater();
    }
    m_tabs->removeTab(index);
    if (!m_core)
        return;
    for (TerminalPane *alive : m_core->panes()) {
        // Only a pointer the core still lists is used, and a pane already Closed is not closed
        // twice.
        if (static_cast<QObject *>(alive) == object && alive->status() != TerminalPane::Closed)
            m_core->closePane(alive);
    }
}
