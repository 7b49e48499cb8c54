// aerodeck-host: a small reference host for the device plug-in. It finds the plug-in module by
// its metadata, shows the plug-in's device list through its delegate, and shows what the
// selected devices deliver.
#include "hostwindow.h"
#include "pluginlocator.h"
#include "screenshotrunner.h"

#include <icominterfacemodelprovider.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QPluginLoader>
#include <QSettings>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>

namespace {

// Sets the look of widgets named by the host window ("title", "hint", "deviceList"). Because it is
// applied application-wide, its type rules reach every tab, table, group box and button, the
// plug-in's panels included.
const char StyleSheet[] = R"(
QMainWindow, QWidget { background: #0f1a22; color: #dbe7ee; }
QLabel#title { font-size: 16px; font-weight: 600; color: #6ec8d7; }
QLabel#hint { color: #7890a0; font-style: italic; }
QListView#deviceList { background: #0b141b; border: 1px solid #1f3442; border-radius: 6px; }
QTabWidget::pane { border: 1px solid #1f3442; border-radius: 6px; top: -1px; }
QTabBar::tab { background: #13222d; color: #8aa3b6; padding: 6px 14px; border: 1px solid #1f3442;
               border-bottom: none; border-top-left-radius: 5px; border-top-right-radius: 5px; }
QTabBar::tab:selected { background: #1a2e3b; color: #e8f0f5; }
QGroupBox { border: 1px solid #1f3442; border-radius: 6px; margin-top: 14px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; color: #6ec8d7; }
QTableWidget, QPlainTextEdit, QLineEdit, QComboBox { background: #0b141b; border: 1px solid #1f3442;
               border-radius: 4px; selection-background-color: #27506a; }
QTableWidget { alternate-background-color: #101d26; gridline-color: #1a2c38; }
QHeaderView::section { background: #13222d; color: #8aa3b6; border: none; padding: 4px; }
QPushButton { background: #1d3a4a; border: 1px solid #2d5a70; border-radius: 4px; padding: 5px 16px; }
QPushButton:hover { background: #25495c; }
QStatusBar { color: #7890a0; }
QSplitter::handle { background: #0f1a22; }
)";

// The palette colours whatever the style sheet leaves unstyled. The sheet is set last and wins
// where both give a colour.
void applyDarkLook(QApplication &app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, QColor(15, 26, 34));
    p.setColor(QPalette::WindowText, QColor(219, 231, 238));
    p.setColor(QPalette::Base, QColor(11, 20, 27));
    p.setColor(QPalette::AlternateBase, QColor(16, 29, 38));
    p.setColor(QPalette::Text, QColor(219, 231, 238));
    p.setColor(QPalette::Button, QColor(29, 58, 74));
    p.setColor(QPalette::ButtonText, QColor(219, 231, 238));
    p.setColor(QPalette::Highlight, QColor(39, 80, 106));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(19, 34, 45));
    p.setColor(QPalette::ToolTipText, QColor(219, 231, 238));
    app.setPalette(p);
    app.setStyleSheet(QString::fromLatin1(StyleSheet));
}

// Keeps settings and data files inside this folder instead of the user's home.
void useSettingsDir(const QString &dir)
{
    // mkpath creates each folder with any missing parents and also succeeds when the folder
    // exists. Where QStandardPaths honours the XDG variables, config, data and cache then resolve
    // inside this folder.
    const QDir root(dir);
    root.mkpath(QStringLiteral("config"));
    root.mkpath(QStringLiteral("data"));
    root.mkpath(QStringLiteral("cache"));
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")).toLocal8Bit());
}

// Only the separate form "name value" is found, and the first match wins. A name in last position
// has no value and is ignored. Returns an empty string when absent.
QString optionValue(int argc, char **argv, const char *name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], name) == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    return QString();
}

// QGuiApplication takes "-plugin <name>" (and "--plugin") for itself: take ours out of the
// arguments before it sees them. Returns the path, empty when the option is absent.
QString takePluginOption(int &argc, char **argv, bool *present)
{
    QString value;
    *present = false;
    // Compacts argv in place, copying each kept argument down to index out. For example, "host
    // -plugin a.so -platform x" becomes "host -platform x" with argc 3 and value "a.so". When the
    // option is given more than once, the last value wins. "-plugin" as the final argument has no
    // value and is left for QApplication.
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if ((arg == "--plugin" || arg == "-plugin") && i + 1 < argc) {
            value = QString::fromLocal8Bit(argv[++i]);
            *present = true;
        } else if (arg.startsWith("--plugin=")) {
            // "--plugin=" is 9 characters long, so "--plugin=/opt/m.so" yields "/opt/m.so";
            // "--plugin=" alone yields an empty value with *present set.
            value = QString::fromLocal8Bit(arg.mid(9));
            *present = true;
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    // QApplication receives the shortened array, so the null entry the C runtime puts at
    // argv[argc] is restored at the new end.
    argv[argc] = nullptr;
    return value;
}

// Where the installed host's data files lie, seen from its executable's folder (set by the build).
#ifndef AERODECK_DATADIR_FROM_BINDIR
#define AERODECK_DATADIR_FROM_BINDIR "../share/aerodeck-host"
#endif

// An installed host ships the example function files of the gimbal families: copy those the
// data folder lacks, so a linked gimbal publishes its functions at once. Files there are kept.
void seedFunctionFiles()
{
    // The same folder name is used under the shipped data folder and under the writable
    // application data folder.
    const QString folder = QStringLiteral("ZiruvuDizoduvav");
    const QDir shipped(QDir(QCoreApplication::applicationDirPath())
                           .filePath(QStringLiteral(AERODECK_DATADIR_FROM_BINDIR "/") + folder));
    if (!shipped.exists())
        return;
    // AppDataLocation depends on the organization and application names, so this must run after
    // main sets them.
    const QDir target(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') + folder);
    for (const QFileInfo &fi : shipped.entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        const QString dest = target.filePath(fi.fileName());
        // Existing files are never overwritten. The target folder is created only when a file is
        // missing, and a failed copy is not reported.
        if (!QFileInfo::exists(dest) && target.mkpath(QStringLiteral(".")))
            QFile::copy(fi.absoluteFilePath(), dest);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The settings folder must be in place before Qt reads the environment.
    QString settingsDir = optionValue(argc, argv, "--settings-dir");
    // The command-line value takes precedence over the environment variable. Both are read before
    // QApplication exists, so raw argv is used.
    if (settingsDir.isEmpty())
        settingsDir = qEnvironmentVariable("AERODECK_SETTINGS_DIR");
    if (!settingsDir.isEmpty())
        useSettingsDir(QFileInfo(settingsDir).absoluteFilePath());

    bool pluginGiven = false;
    // Taken out before QApplication is built, so Qt's own -plugin handling never sees the path.
    // pluginGiven separates "--plugin=" with an empty value from no option at all.
    const QString pluginOption = takePluginOption(argc, argv, &pluginGiven);

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Aerodeck"));
    QCoreApplication::setApplicationName(QStringLiteral("aerodeck-host"));
    // Later QSettings objects, including the one below, use INI files under the configuration
    // location.
    QSettings::setDefaultFormat(QSettings::IniFormat);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reference host for the device plug-in."));
    parser.addHelpOption();
    // Listed so --help shows it. Its argument was already removed from argv, so the parser never
    // sets it and pluginOption is used instead.
    const QCommandLineOption pluginOpt(QStringLiteral("plugin"), QStringLiteral("Load this plug-in module."),
                                       QStringLiteral("path"));
    const QCommandLineOption pluginDirOpt(QStringLiteral("plugin-dir"),
                                          QStringLiteral("Look for the plug-in module in this folder."),
                                          QStringLiteral("dir"));
    const QCommandLineOption settingsOpt(QStringLiteral("settings-dir"),
                                         QStringLiteral("Keep settings and data files in this folder "
                                                        "(also AERODECK_SETTINGS_DIR)."),
                                         QStringLiteral("dir"));
    const QCommandLineOption setOpt(QStringLiteral("setting"),
                                    QStringLiteral("Store a setting before the plug-in loads, e.g. "
                                                   "update/manifestUrl=http://198.18.0.11:8080/Korvex/latest/manifest.json."),
                                    QStringLiteral("key=value"));
    const QCommandLineOption shotOpt(QStringLiteral("screenshot"),
                                     QStringLiteral("Save 01-discovered.png to 07-update.png into this folder, then quit."),
                                     QStringLiteral("dir"));
    const QCommandLineOption expectOpt(QStringLiteral("expect-devices"),
                                       QStringLiteral("Devices to wait for before the first screenshot."),
                                       QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption timeoutOpt(QStringLiteral("timeout"),
                                        QStringLiteral("Seconds to wait for each screenshot step."),
                                        QStringLiteral("s"), QStringLiteral("30"));
    const QCommandLineOption packageOpt(QStringLiteral("update-package"),
                                        QStringLiteral("With --screenshot: a package file the update page uploads "
                                                       "before its picture."),
                                        QStringLiteral("file.deb"));
    const QCommandLineOption quitOpt(QStringLiteral("quit-after"),
                                     QStringLiteral("Quit after this many seconds."), QStringLiteral("s"));
    const QCommandLineOption checkOpt(QStringLiteral("check-plugin"),
                                      QStringLiteral("Load the plug-in, print its file, interface id, class and "
                                                     "provider name, then quit."));
    parser.addOptions({pluginOpt, pluginDirOpt, settingsOpt, setOpt, shotOpt, expectOpt, timeoutOpt, quitOpt, checkOpt});
    parser.addOption(packageOpt);
    parser.process(app);

    {
        // The block scope destroys this QSettings object before the plug-in loads. Each value
        // needs a non-empty key before the first '=': "a=b=c" stores "b=c" under "a". "=x" (eq 0)
        // or "novalue" (eq -1) ends the program with exit code 64.
        QSettings settings;
        for (const QString &kv : parser.values(setOpt)) {
            const int eq = int(kv.indexOf(QLatin1Char('=')));
            if (eq <= 0) {
                std::fprintf(stderr, "aerodeck-host: --setting needs key=value, got %s\n", qPrintable(kv));
                return 64;
            }
            settings.setValue(kv.left(eq), kv.mid(eq + 1));
        }
    }

    seedFunctionFiles();

    // The plug-in's metadata must declare this exact interface id. It is checked before loading,
    // and the qobject_cast below checks it again on the instance.
    const QString iid = QStringLiteral(ORLIM_MODEL_PROVIDER_IID);
    QString pluginPath = pluginOption;
    QStringList searched;
    // Without --plugin, the --plugin-dir folders (or the defaults beside the executable) are
    // searched in order, and the first declaring module is used. With --plugin, that exact file
    // must declare the id. Both failures exit with code 1.
    if (!pluginGiven) {
        QStringList dirs = parser.values(pluginDirOpt);
        if (dirs.isEmpty())
            dirs = PluginLocator::defaultDirs(QCoreApplication::applicationDirPath());
        pluginPath = PluginLocator::find(dirs, iid, &searched);
        if (pluginPath.isEmpty()) {
            std::fprintf(stderr, "aerodeck-host: no plug-in declaring %s in %s\n", qPrintable(iid),
                         qPrintable(dirs.join(QLatin1String(", "))));
            return 1;
        }
    } else if (!PluginLocator::declaresInterface(pluginPath, iid)) {
        std::fprintf(stderr, "aerodeck-host: %s does not declare %s\n", qPrintable(pluginPath), qPrintable(iid));
        return 1;
    }

    // instance() loads the library and creates its root object. qobject_cast yields null when
    // there is no object or it lacks the provider interface, and errorString then gives the
    // reason.
    QPluginLoader loader(pluginPath);
    QObject *instance = loader.instance();
    auto *provider = qobject_cast<IComInterfaceModelProvider *>(instance);
    if (!provider) {
        std::fprintf(stderr, "aerodeck-host: cannot load %s: %s\n", qPrintable(pluginPath),
                     qPrintable(loader.errorString()));
        return 1;
    }

    // Only checks loading: it prints and returns before any style or window is created.
    if (parser.isSet(checkOpt)) {
        std::printf("plugin: %s\ninterface: %s\nclass: %s\nprovider: %s\n",
                    qPrintable(QFileInfo(pluginPath).absoluteFilePath()), qPrintable(iid),
                    instance->metaObject()->className(), qPrintable(provider->providerName()));
        return 0;
    }

    applyDarkLook(app);
    HostWindow window(provider, pluginPath);
    window.show();

    // A value below 1, or text that is not a number, becomes 1 second.
    if (parser.isSet(quitOpt))
        QTimer::singleShot(qMax(1, parser.value(quitOpt).toInt()) * 1000, &app, &QCoreApplication::quit);

    int shotExit = 0;
    ScreenshotRunner *runner = nullptr;
    // Parented to the application. Expected devices default to 1, and the per-step timeout
    // defaults to 30 seconds with a minimum of 1 second.
    if (parser.isSet(shotOpt)) {
        runner = new ScreenshotRunner(&window, parser.value(shotOpt), parser.value(expectOpt).toInt(),
                                      qMax(1, parser.value(timeoutOpt).toInt()) * 1000, &app);
        if (parser.isSet(packageOpt))
            runner->setUpdatePackage(QFileInfo(parser.value(packageOpt)).absoluteFilePath());
        // The runner's code is kept and the event loop stops. shotExit lives in main's frame,
        // which outlasts app.exec().
        QObject::connect(runner, &ScreenshotRunner::finished, &app, [&shotExit](int code) {
            shotExit = code;
            QCoreApplication::quit();
        });
        // Runs once the event loop has started, after the window has been shown.
        QTimer::singleShot(0, runner, &ScreenshotRunner::start);
    }

    const int rc = app.exec();
    // A non-zero code from the event loop wins; otherwise the runner's code is returned, which
    // stays 0 when no screenshots were requested.
    return rc != 0 ? rc : shotExit;
}
