#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QTimer>

#include <functional>

// A read-only, sequential device over an in-memory body that lets the reader take at most one
// chunk per tick, so that an upload advances evenly whatever the network does.
class ThrottledBuffer : public QIODevice
{
    Q_OBJECT
public:
    using Progress = std::function<void(qint64 read, qint64 total)>;

    ThrottledBuffer(const QByteArray &body, qint64 chunk, int tickMs, Progress progress = {}, QObject *parent = nullptr);

    bool isSequential() const override { return true; }
    bool open(OpenMode mode) override;
    void close() override;
    qint64 bytesAvailable() const override;
    qint64 size() const override { return m_body.size(); }

    qint64 position() const { return m_pos; }
    qint64 budget() const { return m_budget; }
    qint64 chunk() const { return m_chunk; }
    bool isTicking() const { return m_timer.isActive(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    void onTick();

    QByteArray m_body;
    qint64 m_pos = 0;
    qint64 m_budget = 0;
    qint64 m_chunk = 0;
    QTimer m_timer;
    Progress m_progress;
};
