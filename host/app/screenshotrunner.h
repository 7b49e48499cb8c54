#pragma once

#include <QDir>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class HostWindow;

// Drives the window through discovery and selection and saves a picture after each step:
// 01-discovered.png once enough devices are listed (or after a time-out), then selects the
// first device and saves 02-selected.png once its first values arrive (or after a time-out),
// then shows the Algorithms tab and saves 03-algorithms.png once the plug-in's algorithm pages
// have loaded (or after a time-out), then shows the Media tab and saves 04-media.png once the
// selected board's media explorer is in it (or after a time-out), then shows the Settings tab
// and saves 05-settings.png once its parameter views hold the board's parameters, 06-system.png
// once the board's resource charts have run for a few seconds and 07-update.png once the update
// page has read the installed package, and the given package's when one is given (each after a
// time-out at the latest). Then it asks the plug-in for the network join dialog (of a device on
// another subnet when one is listed) and the information dialog of that device, and saves
// network-join.png and information.png; sends the update request of the device with the oldest
// software and saves 08-update-wizard.png once the wizard shows its success card; last it shows
// the Terminal tab, types a few commands with coloured output into the board's shell and saves
// 09-terminal.png once their output is in (or after a time-out).
class ScreenshotRunner : public QObject
{
    Q_OBJECT
public:
    ScreenshotRunner(HostWindow *window, const QString &dir, int expectedDevices, int timeoutMs,
                     QObject *parent = nullptr);

    void start();
    // A package file the update page uploads before its picture, so that it shows both sides.
    void setUpdatePackage(const QString &path) { m_updatePackage = path; }

Q_SIGNALS:
    // exitCode 0 when every step completed, 2 when a step timed out, 1 when a file failed.
    void finished(int exitCode);

private:
    void checkDiscovery();
    void onDiscoveryDone(bool timedOut);
    void trySelect();
    void onValues();
    void onSelectTimeout();
    void showAlgorithms();
    void checkAlgorithms();
    void showMedia();
    void checkMedia();
    void showSettings();
    void showSettingsTab(const QString &tabText, const QString &file, std::function<bool()> ready,
                         std::function<void()> next);
    bool settingsViewsFilled() const;
    bool systemChartsLive() const;
    bool updatePageRead();
    void showDialogs();
    // Saves the top-level window of that object name once it shows, then closes it.
    void captureDialog(const QString &objectName, const QString &file);
    void showUpdateWizard();
    void showTerminal();
    void checkTerminal();
    bool save(const QString &name);
    void finish();

    QPointer<HostWindow> m_window;
    QDir m_dir;
    int m_expected = 1;
    int m_timeoutMs = 30000;
    int m_exitCode = 0;
    enum Step { Waiting, Discovering, Selecting, Algorithms, Media, Settings, Dialogs, Wizard, Terminal, Done } m_step = Waiting;
    QPointer<QWidget> m_algorithmsPage;
    QPointer<QWidget> m_mediaPage;
    QPointer<QWidget> m_settingsPage;
    QString m_updatePackage;
    bool m_packageLoaded = false;
    QPointer<QWidget> m_terminalPage;
    QStringList m_toType;
    int m_typedAtLine = -1; // the line a command was typed on: its output follows below
    QTimer m_timeout;
    QTimer m_settle;
    QTimer m_retry;
};
