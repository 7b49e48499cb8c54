/*
 * Keeps the panes of one session; each pane is parented to the core and leaves the list, to be
 * deleted later, once it reports closed, so closePane only closes its socket and lets that signal
 * do the removal.
 */
#include "terminalcore.h"

#include "terminalpane.h"

#include <QWebSocket>

TerminalCore::TerminalCore(ApiSession *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
}

TerminalPane *TerminalCore::createPane()
{
    m_panes.removeAll(QPointer<TerminalPane>());
    // The number comes from the live count, so after a close a new pane can repeat a number.
    auto *pane = new TerminalPane(m_session, int(m_panes.size()) + 1, this);
    m_panes.append(pane);
    connect(pane, &TerminalPane::closed, this, [this, pane] {
        m_panes.removeAll(QPointer<TerminalPane>(pane));
        pane->deleteLater();
    });
    emit paneCreated(pane);
    return pane;
}

void TerminalCore::closePane(TerminalPane *pane)
{
    if (pane)
        pane->socket()->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

QList<TerminalPane *> TerminalCore::panes() const
{
    QList<TerminalPane *> out;
    for (const QPointer<TerminalPane> &p : m_panes) {
        if (p)
            out.append(p);
    }
    return out;
}
