#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QVBoxLayout;
class RosBridgeClient;

// The board's private debug switches: every boolean ROS parameter whose name speaks of
// debugging, one check box each, read over the board's own rosbridge and written back when
// the operator toggles one (the box then shows the value read back from the node).
class PrivateDebugPanel : public QWidget
{
    Q_OBJECT
public:
    explicit PrivateDebugPanel(QWidget *parent = nullptr);
    ~PrivateDebugPanel() override;

    // The switches a debug panel offers: boolean parameters with "debug" in their name.
    static bool isDebugParameter(const QString &name);

    // Reads the switches of the board at this address (its bridge at "ws://<address>:5010"),
    // again whenever the bridge connects anew. A URL may stand in for the address (tests).
    void start(const QString &boardIp);
    void startWithUrl(const QUrl &bridgeUrl);
    // Forgets the board: no bridge, no switches.
    void stop();

    QLabel *statusLabel() const { return m_label; }
    // Full parameter name ("/node/name") to its check box.
    const QMap<QString, QCheckBox *> &switches() const { return m_boxes; }

signals:
    // Once per listing of the board's switches (empty when none were found or the listing failed).
    void switchesListed(QStringList fullNames);
    // After a toggle: the value read back from the node, or ok = false with the reason.
    void switchWritten(QString fullName, bool ok, bool value, QString reason);

private:
    void scan();
    void onParameterNames(quint64 generation, const QString &node, const QStringList &names, bool ok);
    void onValues(quint64 generation, const QString &node, const QStringList &names, const QJsonArray &values, bool ok);
    void nodeDone(quint64 generation);
    void showSwitches();
    void clearSwitches();
    void write(const QString &fullName, bool value);
    void readBack(const QString &fullName, const QString &reason);
    void settle(const QString &fullName, bool ok, bool value, const QString &reason);

    QPointer<RosBridgeClient> m_client;
    QLabel *m_label = nullptr;
    QVBoxLayout *m_boxLayout = nullptr;
    QMap<QString, QCheckBox *> m_boxes;
    QMap<QString, bool> m_found;     // switches of the running listing
    QMap<QString, QString> m_nodeOf; // full name -> node
    int m_outstanding = 0;
    // Answers of a listing abandoned by a new one, by a lost bridge or by stop() are ignored.
    quint64 m_generation = 0;
};
