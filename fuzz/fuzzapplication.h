#pragma once

#include <QApplication>

// The one widget application of a fuzz target, made on the first input and drawn offscreen
// unless the environment names a platform.
inline QApplication *fuzzWidgetApplication(const char *targetName)
{
    static int argc = 1;
    static QByteArray name(targetName);
    static char *argv[] = {name.data(), nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication *instance = new QApplication(argc, argv);
    return instance;
}
