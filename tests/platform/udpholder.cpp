// orlim-udpholder [--port N] [--child] [--sleep] [--release-on-input]
// Binds UDP 0.0.0.0:N (N = 0: any free port) without address sharing, prints "port <N>" and,
// with --child, starts a copy of itself in --sleep mode and prints "child <pid>". With
// --release-on-input it closes the port (and keeps running) when a line arrives on standard
// input, then prints "released". Every mode ends by itself after 60 seconds so that nothing
// outlives a failed test.
#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    if (args.contains(QLatin1String("--sleep")))
        return app.exec();

    quint16 port = 0;
    const int portIndex = args.indexOf(QLatin1String("--port"));
    if (portIndex > 0 && portIndex + 1 < args.size())
        port = quint16(args.at(portIndex + 1).toUInt());

    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress)) {
        std::fprintf(stderr, "bind failed: %s\n", qPrintable(socket.errorString()));
        return 1;
    }
    std::printf("port %u\n", unsigned(socket.localPort()));

    QProcess child;
    if (args.contains(QLatin1String("--child"))) {
        child.start(app.applicationFilePath(), {QStringLiteral("--sleep")});
        if (!child.waitForStarted(2000))
            return 1;
        std::printf("child %lld\n", child.processId());
    }
    std::fflush(stdout);

    QSocketNotifier input(0, QSocketNotifier::Read);
    input.setEnabled(args.contains(QLatin1String("--release-on-input")));
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        input.setEnabled(false);
        socket.close();
        std::printf("released\n");
        std::fflush(stdout);
    });
    const int rc = app.exec();
    child.kill();
    child.waitForFinished(1000);
    return rc;
}
