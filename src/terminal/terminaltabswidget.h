#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

class QStackedWidget;
class QTabBar;
class QToolButton;
class TerminalCore;
class TerminalPane;
class TerminalView;

// Several shells of one board as tabs; each tab shows one pane in a TerminalView and carries
// the pane's status as a glyph in its title.
class TerminalTabsWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TerminalTabsWidget(TerminalCore *core, QWidget *parent = nullptr);

    QTabBar *tabBar() const { return m_tabs; }
    QToolButton *newTabButton() const { return m_plus; }
    TerminalView *viewAt(int index) const;
    TerminalPane *paneAt(int index) const;
    void addPaneTab(TerminalPane *pane);
    // A name shown instead of the pane's own title.
    void setCustomName(TerminalPane *pane, const QString &name);

    static QString statusGlyph(int status);

public slots:
    void newTab();
    void closeTab(int index);

private:
    int indexOfPane(const QObject *pane) const;
    void updateTabTitle(int index, TerminalPane *pane);

    QPointer<TerminalCore> m_core;
    QTabBar *m_tabs;
    QToolButton *m_plus;
    QStackedWidget *m_stack;
    QHash<const QObject *, QString> m_customNames; // by pane, never dereferenced
};
