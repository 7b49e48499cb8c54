/*
 * Test helper that answers modal dialogs while the event loop runs. A 20 ms timer polls the active
 * modal widget; each new one gets the next queued action, and its window title is recorded in
 * titles. A widget already answered is skipped, and polling does nothing once the actions run out.
 * click builds an action that presses a standard button of a QMessageBox.
 */
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

// Answers the modal dialogs as they come, one action per dialog; records their titles.
class DialogAnswerer : public QObject
{
public:
    using Action = std::function<void(QWidget *)>;
    explicit DialogAnswerer(QList<Action> actions)
        : m_actions(std::move(actions))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || w == m_last || m_actions.isEmpty())
                return;
            m_last = w;
            titles << w->windowTitle();
            // takeFirst removes the action before calling it, so each action answers one dialog
            // only.
            m_actions.takeFirst()(w);
        });
        m_timer.start(20);
    }
    QStringList titles;

    static Action click(QMessageBox::StandardButton button)
    {
        return [button](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            box->button(button)->click();
        };
    }

private:
    QList<Action> m_actions;
    QPointer<QWidget> m_last;
    QTimer m_timer;
};
