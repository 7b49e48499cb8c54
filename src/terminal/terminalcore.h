#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class ApiSession;
class TerminalPane;

// The open shells of one board. A pane whose socket closes is removed and deleted.
class TerminalCore : public QObject
{
    Q_OBJECT
public:
    explicit TerminalCore(ApiSession *session, QObject *parent = nullptr);

    ApiSession *session() const { return m_session; }
    TerminalPane *createPane();
    void closePane(TerminalPane *pane);
    QList<TerminalPane *> panes() const;

Q_SIGNALS:
    void paneCreated(TerminalPane *pane);

private:
    ApiSession *m_session = nullptr;
    QList<QPointer<TerminalPane>> m_panes;
};
