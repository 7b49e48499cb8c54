#pragma once

#include <icominterfacemodelprovider.h>

#include <QMainWindow>
#include <QPointer>

class QAbstractItemModel;
class QLabel;
class QListView;
class QStyledItemDelegate;
class QTabWidget;
class SelectionPanel;

// The reference host's main window: the plug-in's device list painted by its delegate on
// the left, the selected interfaces and the plug-in's panels on the right.
class HostWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit HostWindow(IComInterfaceModelProvider *provider, const QString &pluginPath,
                        QWidget *parent = nullptr);

    QListView *deviceList() const { return m_list; }
    QAbstractItemModel *deviceModel() const { return m_model; }
    SelectionPanel *selectionPanel() const { return m_panel; }
    IComInterfaceModelProvider *provider() const { return m_provider; }

    // Selects the device of this row: through the model's setSelected when it offers one,
    // otherwise by clicking its card. True when the row reads as selected afterwards.
    bool selectRow(int row);
    bool isRowSelected(int row) const;
    // Shows the Algorithms tab (asking the plug-in for its panel) and returns the tab's page.
    QWidget *showAlgorithms();
    // Shows the Media tab (asking the plug-in for its panel) and returns the tab's page.
    QWidget *showMedia();
    // Shows the Settings tab (asking the plug-in for its panel) and returns the tab's page.
    QWidget *showSettings();
    // Shows the Terminal tab (the selected board's shells, when the plug-in offers them).
    QWidget *showTerminal();

private:
    void onSelection(const QList<IComInterface *> &interfaces, const QJsonArray &infos);
    void onTabChanged(int index);
    void updateStatusLine();
    QWidget *terminalPanel();

    QPointer<IComInterfaceModelProvider> m_provider;
    QAbstractItemModel *m_model = nullptr;
    QStyledItemDelegate *m_delegate = nullptr;
    QListView *m_list = nullptr;
    QTabWidget *m_tabs = nullptr;
    SelectionPanel *m_panel = nullptr;
    QLabel *m_status = nullptr;
    QString m_pluginPath;
    int m_selectedCount = 0;
};
