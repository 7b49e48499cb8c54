/*
 * Finds the boolean debug parameters on every ROS node behind a rosbridge, shows one check box for
 * each and writes toggles back. Each listing is tagged with m_generation. scan sends one name
 * request per node and then one value request per node that has matching names, while
 * m_outstanding counts nodes until showSwitches builds the boxes. A toggle runs write, then
 * readBack, then settle, so the box ends showing what the node reported or the last value read.
 * Answers whose generation no longer matches, because of a new scan, a lost bridge or stop(), are
 * dropped.
 */
#include "privatedebugpanel.h"

#include "rosbridgeclient.h"
#include "rosparamvalue.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLoggingCategory>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcPrivateDebug, "orlim.terminal.privatedebug", QtInfoMsg)

namespace {
constexpr int boolType = 1; // ROS 2 parameter type of a boolean

// Strips the node prefix and its slash from a full name: "/talker/debug_mode" under node "/talker"
// (7 characters) gives mid(8), which is "debug_mode".
QString nameIn(const QString &fullName, const QString &node)
{
    return fullName.mid(node.size() + 1);
}
} // namespace

PrivateDebugPanel::PrivateDebugPanel(QWidget *parent)
    : QWidget(parent)
{
    m_label = new QLabel(tr("Waiting for connection..."));
    m_label->setWordWrap(true);
    m_boxLayout = new QVBoxLayout;
    m_boxLayout->setContentsMargins(0, 0, 0, 0);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    layout->addLayout(m_boxLayout);
    layout->addStretch(1);
}

PrivateDebugPanel::~PrivateDebugPanel()
{
    delete m_client; // its pending callbacks are released without being called
}

// Matches "debug" anywhere in the name, in any case, so "enableDebug" and "DEBUG_LOG" both count;
// the boolean test is made later from the value's type.
bool PrivateDebugPanel::isDebugParameter(const QString &name)
{
    return name.contains(QLatin1String("debug"), Qt::CaseInsensitive);
}

void PrivateDebugPanel::start(const QString &boardIp)
{
    startWithUrl(RosBridgeClient::bridgeUrl(boardIp));
}

void PrivateDebugPanel::startWithUrl(const QUrl &bridgeUrl)
{
    // Drops any previous bridge and its switches first, so only one client's answers reach this
    // panel.
    stop();
    m_label->setText(tr("Waiting for debug parameters..."));
    auto *client = new RosBridgeClient(this);
    m_client = client;
    connect(client, &RosBridgeClient::connected, this, &PrivateDebugPanel::scan);
    connect(client, &RosBridgeClient::closed, this, [this] {
        // Nothing can be written until the bridge is back; the switches are read again then.
        ++m_generation;
        for (QCheckBox *box : std::as_const(m_boxes))
            box->setEnabled(false);
        m_label->setText(tr("Waiting for debug parameters..."));
        m_label->show();
    });
    client->setRosUrl(bridgeUrl);
}

void PrivateDebugPanel::stop()
{
    // Bumping the generation makes callbacks still queued on the old client return without
    // touching the panel.
    ++m_generation;
    delete m_client;
    clearSwitches();
    m_found.clear();
    m_label->setText(tr("Waiting for connection..."));
    m_label->show();
}

void PrivateDebugPanel::clearSwitches()
{
    for (QCheckBox *box : std::as_const(m_boxes))
        delete box;
    m_boxes.clear();
}

void PrivateDebugPanel::scan()
{
    if (!m_client)
        return;
    // Every listing gets a new generation; the callbacks carry it and drop themselves if another
    // scan, a close or stop() came in between.
    const quint64 generation = ++m_generation;
    m_found.clear();
    m_nodeOf.clear();
    m_outstanding = 0;
    QPointer<PrivateDebugPanel> self(this);
    m_client->listNodes([self, generation](const QStringList &nodes, bool ok) {
        if (!self || generation != self->m_generation)
            return;
        if (!ok || nodes.isEmpty()) {
            self->showSwitches();
            return;
        }
        // One count per node; nodeDone decrements it whether the node had matches or not, and the
        // last one shows the switches.
        self->m_outstanding = int(nodes.size());
        for (const QString &node : nodes) {
            self->m_client->listNodeParameters(node, [self, generation, node](const QStringList &names, bool ok) {
                if (self)
                    self->onParameterNames(generation, node, names, ok);
            });
        }
    });
}

void PrivateDebugPanel::onParameterNames(quint64 generation, const QString &node, const QStringList &names, bool ok)
{
    if (generation != m_generation)
        return;
    QStringList wanted;
    if (ok) {
        for (const QString &name : names)
            if (isDebugParameter(name))
                wanted.append(name);
    }
    // A node that failed to answer, or has no debug-named parameter, still counts as done so the
    // listing can finish.
    if (wanted.isEmpty()) {
        nodeDone(generation);
        return;
    }
    // Only the values: their type tells the booleans apart.
    QPointer<PrivateDebugPanel> self(this);
    m_client->getNodeParameters(node, wanted, [self, generation, node, wanted](const QJsonArray &values, bool ok) {
        if (self)
            self->onValues(generation, node, wanted, values, ok);
    });
}

void PrivateDebugPanel::onValues(quint64 generation, const QString &node, const QStringList &names,
                                 const QJsonArray &values, bool ok)
{
    if (generation != m_generation)
        return;
    if (ok) {
        // Names and values are walked in step; a shorter values array leaves the remaining names
        // out.
        for (qsizetype i = 0; i < names.size() && i < values.size(); ++i) {
            const QJsonObject value = values.at(i).toObject();
            if (value.value(QLatin1String("type")).toInt() != boolType)
                continue;
            // The root node "/" is taken as empty so its parameters become "/name" rather than
            // "//name".
            const QString fullName = (node == QLatin1String("/") ? QString() : node) + QLatin1Char('/') + names.at(i);
            m_found.insert(fullName, RosParamValue::toVariant(value).toBool());
            m_nodeOf.insert(fullName, node);
        }
    }
    nodeDone(generation);
}

void PrivateDebugPanel::nodeDone(quint64 generation)
{
    if (generation == m_generation && --m_outstanding == 0)
        showSwitches();
}

void PrivateDebugPanel::showSwitches()
{
    // Boxes are rebuilt from scratch on each listing; m_found is a QMap, so they appear sorted by
    // full name.
    clearSwitches();
    if (m_found.isEmpty()) {
        m_label->setText(tr("No private debug parameters found"));
        m_label->show();
    } else {
        m_label->hide();
    }
    for (auto it = m_found.cbegin(); it != m_found.cend(); ++it) {
        auto *box = new QCheckBox(it.key());
        box->setChecked(it.value());
        const QString fullName = it.key();
        // clicked fires only on user toggles, not on setChecked, so settle's updates do not
        // trigger another write.
        connect(box, &QCheckBox::clicked, this, [this, fullName](bool checked) { write(fullName, checked); });
        m_boxLayout->addWidget(box);
        m_boxes.insert(fullName, box);
    }
    emit switchesListed(m_found.keys());
}

void PrivateDebugPanel::write(const QString &fullName, bool value)
{
    QCheckBox *box = m_boxes.value(fullName);
    if (!box || !m_client)
        return;
    box->setEnabled(false); // until the node's own value is read back
    const QString node = m_nodeOf.value(fullName);
    const QJsonArray parameters{QJsonObject{{QStringLiteral("name"), nameIn(fullName, node)},
                                            {QStringLiteral("value"), RosParamValue::toValueObject(value)}}};
    const quint64 generation = m_generation;
    QPointer<PrivateDebugPanel> self(this);
    m_client->setNodeParameters(node, parameters, [self, generation, fullName](const QJsonArray &results, bool ok) {
        if (!self || generation != self->m_generation)
            return;
        const QJsonObject result = results.at(0).toObject();
        // A failed call gives "No answer from the board" and a refusal gives the node's reason;
        // either way the value is read back, and an empty reason means success.
        QString reason;
        if (!ok)
            reason = tr("No answer from the board");
        else if (!result.value(QLatin1String("successful")).toBool())
            reason = result.value(QLatin1String("reason")).toString();
        self->readBack(fullName, reason);
    });
}

void PrivateDebugPanel::readBack(const QString &fullName, const QString &reason)
{
    if (!m_client)
        return;
    const QString node = m_nodeOf.value(fullName);
    const quint64 generation = m_generation;
    QPointer<PrivateDebugPanel> self(this);
    m_client->getNodeParameters(node, {nameIn(fullName, node)},
                                [self, generation, fullName, reason](const QJsonArray &values, bool ok) {
        if (!self || generation != self->m_generation)
            return;
        const QJsonObject value = values.at(0).toObject();
        // Success needs both an empty write reason and a boolean read back; a write refused by the
        // node still shows the node's actual value, with ok false.
        if (ok && value.value(QLatin1String("type")).toInt() == boolType) {
            self->settle(fullName, reason.isEmpty(), RosParamValue::toVariant(value).toBool(), reason);
        } else {
            // Nothing trustworthy to show: the box goes back to the value last read.
            self->settle(fullName, false, self->m_found.value(fullName),
                         reason.isEmpty() ? tr("The value could not be read back") : reason);
        }
    });
}

void PrivateDebugPanel::settle(const QString &fullName, bool ok, bool value, const QString &reason)
{
    // Stored as the last known value, so a later failed read-back reverts the box to it.
    m_found.insert(fullName, value);
    if (QCheckBox *box = m_boxes.value(fullName)) {
        box->setChecked(value);
        // Re-enables the box that write disabled; the tooltip holds the failure reason, or is
        // cleared on success since the reason is then empty.
        box->setEnabled(true);
        box->setToolTip(reason);
    }
    if (!ok)
        qCWarning(lcPrivateDebug).noquote() << "[PrivateDebug]" << fullName << "not written:" << reason;
    emit switchWritten(fullName, ok, value, reason);
}
