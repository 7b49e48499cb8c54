/*
 * Picks the subcommand from the first argument, passes the remaining arguments to the matching
 * OrlimCtl function, and returns that function's result as the process exit status. Only 'form'
 * builds widgets, so only it gets a QApplication; every other command runs under a
 * QCoreApplication. With no arguments the usage goes to standard error with status Usage; with
 * --help or -h it goes to standard output with status Ok.
 */
#include "commands.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {
// Asked for, the usage goes to standard output; as a usage error, to standard error.
void printUsage(FILE *to)
{
    QTextStream(to) << "usage: orlimctl <command> ...\n"
                           "  frame encode <HEX>\n"
                           "  frame decode [--hex]\n"
                           "  protocol dump <FILE>...\n"
                           "  protocol decode <FILE>... --payload <HEX>\n"
                           "  protocol encode <FILE>... --device <NAME> --category <NAME> [--set <item>=<value>]...\n"
                           "  link <connection string> [--seconds N] [--set <device>/<category>/<property>=<value>]... [--health]\n"
                           "  discover [--seconds N] [--watch]\n"
                           "  board <host>[:<port>] [--email E] [--password P] [--sudo-password S]\n"
                           "        login | exec [--json] [--timeout <ms>] <command> | restart <service>\n"
                           "        | net apply <connection> [--address A/N] [--gateway G] [--dns D]\n"
                           "        | media ls [<path>] | media get <path>... [--to <dir>] | media put <file>... [--to <dir>]\n"
                           "        | media rm <path> | media mv <old> <new>\n"
                           "        | update <file.deb> [--verify-only] [--allow-downgrade] | auto-update [--manifest <url>] [--allow-downgrade]\n"
                           "  form <schema.json> [--value <value.json>] [--png <file>]\n"
                           "  ros <host>[:<port>] nodes|params|set|services|call ... (orlimctl ros --help)\n"
                           "  ansi render [--format text|runs]\n";
}
} // namespace

int main(int argc, char **argv)
{
    // Checked on the raw argv before any application object exists, because QT_QPA_PLATFORM is
    // read when QApplication is constructed.
    if (argc > 1 && qstrcmp(argv[1], "form") == 0) {
        // The form is made of widgets: without a display they are drawn offscreen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
            && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("orlimctl"));
        // mid(2) drops the program name and the word 'form'.
        return OrlimCtl::runForm(app.arguments().mid(2));
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orlimctl"));
    // Drops the program name. takeFirst below then removes the command, so each run function
    // receives only the words after its own name.
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        printUsage(args.isEmpty() ? stderr : stdout);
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
    if (command == QLatin1String("board"))
        return OrlimCtl::runBoard(args);
    if (command == QLatin1String("ros"))
        return OrlimCtl::runRos(args);
    if (command == QLatin1String("ansi"))
        return OrlimCtl::runAnsi(args);
    QTextStream(stderr) << "orlimctl: unknown command " << command << '\n';
    printUsage(stderr);
    // An unknown top-level command is a usage error with status 2, while runRos reports its own
    // unknown commands with status 1.
    return OrlimCtl::Usage;
}
