#include "commands.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {
void printUsage()
{
    QTextStream(stderr) << "usage: orlimctl <command> ...\n"
                           "  frame encode <HEX>\n"
                           "  frame decode [--hex]\n"
                           "  protocol dump <FILE>...\n"
                           "  protocol decode <FILE>... --payload <HEX>\n"
                           "  protocol encode <FILE>... --device <NAME> --category <NAME> [--set <item>=<value>]...\n"
                           "  link <connection string> [--seconds N] [--set <device>/<category>/<property>=<value>]...\n"
                           "  discover [--seconds N] [--watch]\n"
                           "  form <schema.json> [--value <value.json>] [--png <file>]\n"

                           "  ros <host>[:<port>] nodes|params|set|services|call ... (orlimctl ros --help)\n";
}
} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "form") == 0) {
        // The form is made of widgets: without a display they are drawn offscreen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
            && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("orlimctl"));
        return OrlimCtl::runForm(app.arguments().mid(2));
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orlimctl"));
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        printUsage();
        return args.isEmpty() ? OrlimCtl::Usage : OrlimCtl::Ok;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("frame"))
        return OrlimCtl::runFrame(args);
    if (command == QLatin1String("protocol"))
        return OrlimCtl::runProtocol(args);
    if (command == QLatin1String("link"))
        return OrlimCtl::runLink(args);
    if (command == QLatin1String("discover"))
        return OrlimCtl::runDiscover(args);
    if (command == QLatin1String("ros"))
        return OrlimCtl::runRos(args);
    QTextStream(stderr) << "orlimctl: unknown command " << command << '\n';
    printUsage();
    return OrlimCtl::Usage;
}
