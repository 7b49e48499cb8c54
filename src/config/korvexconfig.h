#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

class BoardHeader;
class ConfigWidget;
class PackageUpdateWidget;
class QFrame;
class QLabel;
class QTabWidget;
class SystemControlClient;
class SystemTabWidget;

// The administration window of the on-board computer: its ROS parameters ("Settings"), its
// system page ("System") and its software update ("Update"), all following one board address.
class KorvexConfig : public QMainWindow
{
    Q_OBJECT
    Q_PROPERTY(QString currentBoardIp READ currentBoardIp WRITE setCurrentBoardIp NOTIFY currentBoardIpChanged)
public:
    explicit KorvexConfig(QWidget *parent = nullptr);
    ~KorvexConfig() override;

    QString currentBoardIp() const { return m_currentBoardIp; }
    void setCurrentBoardIp(const QString &ip);
    // The device's name for the header line "<device name> — <address>".
    void setBoardName(const QString &name);
    QString boardName() const { return m_boardName; }

    // <application data>/ZiruvuDizoduvav/settings, created when missing.
    static QString settingsDirectory();
    // The view files of a settings directory: the "*.json" files of its "configviews" folder,
    // absolute paths, by name.
    static QStringList viewFiles(const QString &settingsDir);

    ConfigWidget *configWidget() const { return m_config; }
    SystemControlClient *client() const { return m_client; }
    SystemTabWidget *systemTab() const { return m_systemTab; }
    PackageUpdateWidget *updateWidget() const { return m_updateWidget; }
    QTabWidget *tabs() const { return m_tabs; }
    BoardHeader *header() const { return m_header; }
    // "Board not responding since %1" while the board is silent, else hidden.
    QLabel *boardStateLabel() const { return m_boardState; }

    // Parameter edits not yet written to the board.
    bool hasUnsavedChanges() const;
    // With edits pending, asks "Unsaved changes: save, discard or cancel?" (Save exports them,
    // Discard drops them); false when the operator cancels. For whoever is about to move the
    // window to another board; setCurrentBoardIp asks by itself too.
    bool askUnsavedChanges();

Q_SIGNALS:
    void currentBoardIpChanged();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void applySettingsDirectory();

    QString m_currentBoardIp;
    QString m_boardName;
    BoardHeader *m_header = nullptr;
    QLabel *m_boardState = nullptr;
    QFrame *m_backdrop = nullptr;
    QTabWidget *m_tabs = nullptr;
    ConfigWidget *m_config = nullptr;
    SystemControlClient *m_client = nullptr;
    SystemTabWidget *m_systemTab = nullptr;
    PackageUpdateWidget *m_updateWidget = nullptr;
};
