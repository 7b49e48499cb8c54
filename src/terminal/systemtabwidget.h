#pragma once

#include "networkinfo.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class NetworkMove;
class PrivateDebugPanel;
class SparklineWidget;
class SystemControlClient;
class SystemCtl;
class BoardWatch;
class TerminalPane;
class TerminalTabsWidget;
class TimelineChartView;

// The "System" page of the on-board computer: IPv4 settings read and applied, two live logs,
// the resource monitor as sparklines and a timeline, an embedded terminal and the board's
// private debug switches. Everything runs over the board connection of its own
// SystemControlClient, the debug switches over the board's rosbridge.
class SystemTabWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString currentBoardIp READ currentBoardIp WRITE setCurrentBoardIp NOTIFY currentBoardIpChanged)
public:
    // With a board client of its own, credentials and sudo password from the settings.
    explicit SystemTabWidget(QWidget *parent = nullptr);
    // On a client shared with other tools of the same window (not owned).
    SystemTabWidget(SystemControlClient *client, const QString &sudoPassword, QWidget *parent = nullptr);
    ~SystemTabWidget() override;

    static const QString zenithLogCommand;
    static const QString systemLogCommand;
    static const QString monitorCommand;

    QString currentBoardIp() const { return m_currentBoardIp; }
    void setCurrentBoardIp(const QString &ip);
    SystemControlClient *client() const { return m_client; }
    void setSudoPassword(const QString &password) { m_sudoPassword = password; }
    // Asked before a change that moves the board to another address (true: go on). By default
    // a question box over the page.
    using ConfirmMove = std::function<bool(const QString &newAddress)>;
    void setConfirmMove(ConfirmMove confirm) { m_confirmMove = std::move(confirm); }

    void readNetworkInfo();
    void applyNetwork();

    // For the embedding code and tests.
    QLabel *statusLabel() const { return m_status; }
    QLineEdit *addressEdit() const { return m_address; }
    QLineEdit *gatewayEdit() const { return m_gateway; }
    QLineEdit *dnsEdit() const { return m_dns; }
    QPushButton *applyButton() const { return m_apply; }
    QPlainTextEdit *zenithLogView() const { return m_zenithLog; }
    QPlainTextEdit *systemLogView() const { return m_systemLog; }
    QList<SparklineWidget *> sparklines() const { return m_sparks; }
    TimelineChartView *timeline() const { return m_timeline; }
    QPushButton *terminalButton() const { return m_terminalButton; }
    TerminalTabsWidget *terminal() const { return m_terminal; }
    PrivateDebugPanel *debugPanel() const { return m_debug; }
    SystemCtl *systemCtl() const { return m_ctl; }
    bool readPending() const { return m_readPending; }
    bool applyPending() const { return m_applyPending; }
    TerminalPane *monitorPane() const { return m_monitorPane; }
    BoardWatch *boardWatch() const { return m_watch; }

signals:
    void currentBoardIpChanged();

private:
    void buildUi();
    void bindClient();
    void onReady();
    void onAboutToReload();
    void startStream(TerminalPane *pane, QPlainTextEdit *view, const QString &command);
    void ensureStreams();
    void detachPanes();
    void onStreamPaneStatus();
    void onMoveFinished(bool ok, const QString &address, const QString &message);
    void onMonitorOutput(const QString &chunk);
    void onCommandFinished(const QString &command, bool ok, const QString &out, const QString &err, int code);
    void showStatus(const QString &text, bool error);
    void setTerminalShown(bool shown);
    void clearBoardData();
    void onRespondingChanged(bool responding);

    QPointer<SystemControlClient> m_client;
    BoardWatch *m_watch = nullptr;
    QPointer<SystemCtl> m_ctl;
    QPointer<TerminalPane> m_zenithPane;
    QPointer<TerminalPane> m_systemPane;
    QPointer<TerminalPane> m_monitorPane;
    QString m_currentBoardIp;
    QString m_sudoPassword;
    QString m_preferredDevice = QStringLiteral("eth0");
    QString m_connectionName;
    NetworkInfo m_lastRead;
    bool m_readPending = false;
    QString m_readCommand;
    bool m_waitingForPane = false;
    bool m_applyPending = false;
    QString m_followAddress;
    QString m_monitorPending;
    QPointer<NetworkMove> m_move;
    ConfirmMove m_confirmMove;
    bool m_debugStarted = false;
    // Brings back a stream whose pane went away (its socket closed, the board restarted).
    QTimer m_streamRestore;

    QLabel *m_status = nullptr;
    QLineEdit *m_address = nullptr;
    QLineEdit *m_gateway = nullptr;
    QLineEdit *m_dns = nullptr;
    QPushButton *m_apply = nullptr;
    QPlainTextEdit *m_zenithLog = nullptr;
    QPlainTextEdit *m_systemLog = nullptr;
    QList<SparklineWidget *> m_sparks;
    TimelineChartView *m_timeline = nullptr;
    QCheckBox *m_followLive = nullptr;
    QLabel *m_now = nullptr;
    QLabel *m_cursor = nullptr;
    QListWidget *m_series = nullptr;
    PrivateDebugPanel *m_debug = nullptr;
    QPushButton *m_terminalButton = nullptr;
    QStackedWidget *m_terminalStack = nullptr;
    TerminalTabsWidget *m_terminal = nullptr;
};
