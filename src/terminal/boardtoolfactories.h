#pragma once

#include <functional>

class MediaService;
class QWidget;
class SystemControlClient;
class TerminalCore;

// Widget factories of the board tools that live in higher libraries (media explorer, package
// update widget) or come with the terminal view. The plug-in registers them once at start-up
// (SystemControlClient::setToolFactories); until then the client's factories return null.
struct BoardToolFactories
{
    std::function<QWidget *(MediaService *media, QWidget *parent)> mediaExplorer;
    std::function<QWidget *(SystemControlClient *client, QWidget *parent)> packageUpdate;
    std::function<QWidget *(TerminalCore *core, QWidget *parent)> terminalTabs;
};
