/*
 * Links the application to a gimbal over a serial port or a UDP socket named by a connection
 * string, with frames handled by ComOrlimProtocol. Once the transport is open, probes go out every
 * 200 ms until a payload identifies a device family. That family's description is then loaded into
 * AppOrlimProtocol, the status becomes connected and writes held meanwhile are replayed. Received
 * data blocs are applied through walkPayload and emitted as dataChanged; writes are checked,
 * stored on items, encoded, and sent as packed frames on the next event-loop turn. A generation
 * counter, bumped on each connect and teardown, lets delayed retries and message-box answers
 * notice that they belong to an earlier connection.
 */
#include "devicelinker.h"

#include "apporlimprotocol.h"
#include "comorlimprotocol.h"
#include "connectionstring.h"
#include "linkerrules.h"
#include "portownerlookup.h"
#include "udplinkdevice.h"

#include <QApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSplashScreen>
#include <QStandardPaths>
#include <QTimer>

#include <utility>

// Messages below info level are hidden by default unless logging rules enable them.
Q_LOGGING_CATEGORY(lcDeviceLinker, "com.orlim.vizararorar.DeviceLinker", QtInfoMsg)

using LinkerRules::Family;

namespace {
constexpr int kEngagePeriodMs = 200;
constexpr int kWatchdogMs = 1000;
// The delay after ending the port's holders before the bind is tried again.
constexpr int kRetryBindDelayMs = 150;
// How often the link figures are looked at (their state changes show within this).
constexpr int kStatisticsTickMs = 100;
// When the first bloc queued in a batch has this id, flush logs a camera line.
constexpr quint8 kCameraBlocId = 6;
// While no identity comes, one log line per this many probes.
constexpr int kProbesPerNoIdentityLog = 10;
// Writes kept while the gimbal has not identified itself; beyond, the oldest go.
constexpr int kMaxDeferredWrites = 256;

const char *const kBoxStyle =
    "QMessageBox {  background: rgb(26, 42, 54);  border: 1px solid #2A4456;}"
    "QMessageBox QLabel {  color: #E8F0F5;  font-size: 12px;}"
    "QMessageBox QPushButton {  background: rgb(18, 28, 38);  border: 1px solid #2A4456;  border-radius: 8px;  "
    "padding: 6px 14px;  color: #9BB2C2;  min-width: 64px;}"
    "QMessageBox QPushButton:hover {  border-color: #6EC8D7;  color: #E8F0F5;}"
    "QMessageBox QPushButton:default {  background: #6EC8D7;  border-color: #6EC8D7;  color: #081018;}"
    "QMessageBox QPushButton:pressed {  background: #5fb7c7;  border-color: #5fb7c7;}";

// The active window is used unless it is the splash screen. Otherwise the first visible top-level
// that is neither a splash nor a message box is used. Null leaves the box without a parent, and it
// is then shown non-modal.
QWidget *boxParent()
{
    QWidget *active = QApplication::activeWindow();
    if (active && !qobject_cast<QSplashScreen *>(active))
        return active;
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget *w : tops) {
        if (w->isVisible() && !qobject_cast<QSplashScreen *>(w) && !qobject_cast<QMessageBox *>(w))
            return w;
    }
    return nullptr;
}

// Shows a message box without blocking the caller; onDone gets the button that closed it.
void showBox(QMessageBox::Icon icon, const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
             QMessageBox::StandardButton defaultButton, std::function<void(QMessageBox::StandardButton)> onDone)
{
    // The box deletes itself when closed, so nothing keeps a pointer to it beyond the finished
    // lambda.
    auto *box = new QMessageBox(icon, title, text, buttons, boxParent());
    box->setDefaultButton(defaultButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // QMessageBox resets its window flags when the modality is set: modality first.
    box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::NonModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box->setStyleSheet(QString::fromLatin1(kBoxStyle));
    // The box is the connection context, so the lambda goes away with it; an empty onDone is
    // simply not called.
    QObject::connect(box, &QMessageBox::finished, box, [box, onDone](int) {
        if (onDone)
            onDone(box->standardButton(box->clickedButton()));
    });
    box->show();
    box->raise();
    box->activateWindow();
}

// Message boxes need a widget application; a plain core or GUI application gives false here.
bool haveWidgets()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}
} // namespace

// The control-unit description is read from the default folder at construction, so its blocs are
// known before any family. A failed read is only logged.
DeviceLinker::DeviceLinker(QObject *parent)
    : IComInterface(parent)
    , m_protocol(new AppOrlimProtocol(this))
    , m_watchdog(new QTimer(this))
    , m_portOwners(IPortOwnerLookup::createDefault())
    , m_protocolFolder(LinkerRules::defaultProtocolFolder())
{
    if (!m_protocol->parseProtocolFile(m_protocolFolder + QLatin1Char('/') + LinkerRules::controlUnitFile()))
        qCWarning(lcDeviceLinker) << "[DeviceLinker] parseProtocolFile fail CorebayV2.json";
    m_statsTimer = new QTimer(this);
    m_statsTimer->setInterval(kStatisticsTickMs);
    connect(m_statsTimer, &QTimer::timeout, this, &DeviceLinker::onStatisticsTick);
    m_stats.reset(LinkStatistics::nowMs());
    m_watchdog->setSingleShot(true);
    m_watchdog->setInterval(kWatchdogMs);
    // Runs whenever the link is connected, restarted by every frame: a device that goes silent
    // (cable cut, restarted) is probed again without waiting for a write.
    connect(m_watchdog, &QTimer::timeout, this, [this] {
        if (m_status != connected || !m_codec)
            return;
        qCWarning(lcDeviceLinker) << "RX timeout >1s -> linkWithGimbal()";
        linkWithGimbal();
    });
}

// Bumping the generation makes any pending port answer or bind retry treat itself as stale.
DeviceLinker::~DeviceLinker()
{
    ++m_generation;
    closeTransport();
    qCDebug(lcDeviceLinker) << "killing DeviceLinker!!";
}

// Only later loads, such as family files, use this folder; the control-unit file has already been
// read.
void DeviceLinker::setProtocolFolder(const QString &folder)
{
    m_protocolFolder = folder;
}

// A null lookup is ignored and the current one kept.
void DeviceLinker::setPortOwnerLookup(std::unique_ptr<IPortOwnerLookup> lookup)
{
    if (lookup)
        m_portOwners = std::move(lookup);
}

// ---- connecting -------------------------------------------------------------------------

void DeviceLinker::comConnect(QString src)
{
    // The generation is bumped first, so answers or retries started for an earlier connection are
    // ignored.
    ++m_generation;
    m_source = src;
    qCInfo(lcDeviceLinker) << "DeviceLinker starting connection: " << src;
    QStringList serialPorts;
    // A preset port list wins. Otherwise ports are listed only for serial texts, and both the port
    // name and the system location are accepted as the port field.
    if (!m_serialPorts.isEmpty()) {
        serialPorts = m_serialPorts;
    } else if (src.trimmed().startsWith(QLatin1String("serial"), Qt::CaseInsensitive)) {
        const auto infos = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo &info : infos)
            serialPorts << info.portName() << info.systemLocation();
    }
    const ConnectionString cs = ConnectionString::parse(src, serialPorts);
    for (const QString &w : cs.warnings)
        qCWarning(lcDeviceLinker).noquote() << w;

    // The previous link is torn down completely: its queued and held writes are dropped and its
    // statistics restart.
    m_watchdog->stop();
    stopEngagement();
    m_pending.clear();
    m_deferred.clear();
    closeTransport();
    m_stats.reset(LinkStatistics::nowMs());

    if (cs.kind == ConnectionString::Serial) {
        auto *port = new QSerialPort(cs.serialPort, this);
        // The baud rate is set before open, in both directions.
        port->setBaudRate(cs.baudRate, QSerialPort::AllDirections);
        if (port->open(QIODevice::ReadWrite)) {
            qCInfo(lcDeviceLinker) << "serial opened OK";
            // A cable pulled out (or any other failure of the open port) ends the link, so
            // that whoever owns it can connect again.
            connect(port, &QSerialPort::errorOccurred, this, [this, port](QSerialPort::SerialPortError error) {
                // Timeouts are ignored, as are errors from a port that is no longer the current
                // device.
                if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || port != m_device)
                    return;
                qCWarning(lcDeviceLinker) << "serial error:" << error << port->errorString();
                disconnectOnFailure();
            });
            attach(port);
        } else {
            qCWarning(lcDeviceLinker) << "cannot open serial:" << port->errorString();
            // A port that fails to open is deleted at once and the link drops to noCom.
            delete port;
            disconnectOnFailure();
        }
        return;
    }
    // An invalid serial text also lands here, as UDP with an empty address and port 0.
    bindUdp(cs.address, cs.port);
}

void DeviceLinker::bindUdp(const QString &address, int port)
{
    QString error;
    if (!bindAndAttachUdp(address, port, &error))
        handleBindFailure(error, address, port);
}

bool DeviceLinker::bindAndAttachUdp(const QString &address, int port, QString *error)
{
    // An out-of-range port fails without an error text, so handleBindFailure falls back to its
    // generic reason.
    if (port < 0 || port > 65535)
        return false;
    auto *link = new UdpLinkDevice(this);
    if (!link->bind(quint16(port))) {
        *error = link->errorString();
        delete link;
        return false;
    }
    qCInfo(lcDeviceLinker) << "UDP bind OK" << link->localPort();
    emit udpBindStateChanged(true, QString());
    // Talks to (address, same port) only; an empty address or port 0 leaves it without peer.
    link->setPeer(address, quint16(port));
    attach(link);
    return true;
}

void DeviceLinker::handleBindFailure(const QString &socketError, const QString &address, int port)
{
    qCWarning(lcDeviceLinker) << "UDP bind failed:" << socketError;
    const QString reason = socketError.isEmpty() ? tr("Impossible de lier le port UDP.") : socketError;
    // Port 0, negative ports and ports above 65535 cannot be looked up for owners, so they fail at
    // once.
    if (port < 1 || port > 65535) {
        emit udpBindStateChanged(false, reason);
        disconnectOnFailure();
        return;
    }
    const QList<PortOwner> found = m_portOwners->udpPortOwners(quint16(port));
    if (found.isEmpty())
        qCWarning(lcDeviceLinker) << "UDP port" << port << "owner not found";
    QList<PortOwner> owners;
    // This process and invalid pids are left out, so the application never offers to end itself.
    const qint64 self = QCoreApplication::applicationPid();
    for (const PortOwner &o : found) {
        if (o.pid >= 1 && o.pid != self)
            owners.append(o);
    }
    // With no other owner to end, the bind failure is final.
    if (owners.isEmpty()) {
        emit udpBindStateChanged(false, tr("Port UDP %1: %2").arg(port).arg(reason));
        disconnectOnFailure();
        return;
    }
    askPortRelease(address, port, owners);
}

void DeviceLinker::askPortRelease(const QString &address, int port, const QList<PortOwner> &owners)
{
    // The answer is dropped when the linker is gone or has connected or disconnected since the
    // question.
    const quint64 generation = m_generation;
    QPointer<DeviceLinker> self(this);
    const auto onAnswer = [self, generation, address, port, owners](QMessageBox::StandardButton button) {
        if (!self || self->m_generation != generation)
            return;
        if (button == QMessageBox::Yes) {
            self->releasePortAndRetry(address, port, owners);
            return;
        }
        emit self->userDeclinedPortRelease();
        emit self->udpBindStateChanged(false, tr("Fermeture des processus refusée."));
        self->disconnectOnFailure();
    };
    if (!haveWidgets()) {
        // Nobody to ask without a GUI: the default answer (No) stands.
        qCWarning(lcDeviceLinker) << "UDP port" << port << "in use; no GUI to ask about ending" << LinkerRules::ownersText(owners);
        // The answer comes on the next event-loop turn and takes the same path as a "No" click:
        // userDeclinedPortRelease, then disconnect.
        QTimer::singleShot(0, this, [onAnswer] { onAnswer(QMessageBox::No); });
        return;
    }
    // No is the default button, so Enter does not end any process.
    showBox(QMessageBox::Question, tr("Port UDP utilise"), LinkerRules::portInUseQuestion(port, owners),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No, onAnswer);
}

void DeviceLinker::releasePortAndRetry(const QString &address, int port, const QList<PortOwner> &owners)
{
    // The answer may come minutes after the question: end only listed processes that still
    // hold the port, never an id that has gone or now names another program.
    const QList<PortOwner> holding = m_portOwners->udpPortOwners(quint16(port));
    bool someNotEnded = false;
    for (const PortOwner &o : owners) {
        if (!LinkerRules::stillHolds(o, holding)) {
            qCInfo(lcDeviceLinker) << "pid" << o.pid << o.name << "no longer holds UDP port" << port;
            continue;
        }
        // A failed kill is remembered so the retry message can say that some process was not
        // ended.
        if (!m_portOwners->killProcessTree(o.pid)) {
            qCWarning(lcDeviceLinker) << "Failed to kill pid" << o.pid;
            someNotEnded = true;
        }
    }
    const quint64 generation = m_generation;
    // The retry runs only if no connect or teardown happened during the delay.
    QTimer::singleShot(kRetryBindDelayMs, this, [this, generation, address, port, someNotEnded] {
        if (m_generation != generation || port < 1 || port > 65535)
            return;
        QString error;
        if (bindAndAttachUdp(address, port, &error))
            return;
        // A second bind failure is final: it is reported, shown in a box when widgets exist, and
        // the link drops.
        const QString text = LinkerRules::portStillBusyText(port, someNotEnded);
        emit udpBindStateChanged(false, text);
        if (haveWidgets())
            showBox(QMessageBox::Warning, tr("Port UDP utilise"), text, QMessageBox::Ok, QMessageBox::Ok, {});
        disconnectOnFailure();
    });
}

// The codec reads from and writes to the device without owning it; the linker stays parent of
// both. Connected here means the transport is open; the engagement status is set separately.
void DeviceLinker::attach(QIODevice *device)
{
    m_device = device;
    m_codec = new ComOrlimProtocol(device, this);
    m_codec->setStatistics(&m_stats);
    m_statsTimer->start();
    connect(m_codec, &ComOrlimProtocol::messageReceived, this, &DeviceLinker::onMessageReceived);
    connect(m_codec, &ComOrlimProtocol::parseError, this,
            [](const QString &error) { qCWarning(lcDeviceLinker) << "ComOrlimProtocol parseError:" << error; });
    setConnected(true);
    // The family is not known before the device answers: probe it.
    linkWithGimbal();
}

// ---- engagement and receiving ------------------------------------------------------------

void DeviceLinker::linkWithGimbal()
{
    qCDebug(lcDeviceLinker) << "before connexion";
    // A re-engagement is counted only after the link has once been connected.
    if (m_stats.everConnected())
        m_stats.reengaged();
    m_watchdog->stop();
    setStatus(waitingForEngagment);
    // The previous probe timer is deleted first, so only one timer ever probes.
    delete m_engageTimer;
    m_engageTimer = new QTimer(this);
    m_engageTimer->setInterval(kEngagePeriodMs);
    connect(m_engageTimer, &QTimer::timeout, this, [this] { sendProbe(false); });
    m_engageTimer->start();
    m_probesUnanswered = 0;
    // The first probe goes out at once rather than after 200 ms.
    sendProbe(true);
}

void DeviceLinker::sendProbe(bool first)
{
    if (!m_codec) {
        qCDebug(lcDeviceLinker) << "No valid comProto found";
        return;
    }
    if (first)
        qCDebug(lcDeviceLinker) << "Sending message for protocol setup";
    else
        qCDebug(lcDeviceLinker) << "trying to connect with gimbal.........";
    // The counter restarts at each engagement and at each identity, and every tenth unanswered
    // probe logs at info level.
    ++m_probesUnanswered;
    if (m_probesUnanswered % kProbesPerNoIdentityLog == 0)
        qCInfo(lcDeviceLinker).noquote() << QStringLiteral("no identity yet from %1").arg(m_source);
    // A probe counts as sent only when the codec actually wrote it.
    if (!m_codec->send(LinkerRules::probeData()).isEmpty())
        m_stats.probeSent(LinkStatistics::preciseNowMs());
}

void DeviceLinker::stopEngagement()
{
    if (m_engageTimer)
        m_engageTimer->stop();
}

void DeviceLinker::onMessageReceived(const QByteArray &payload)
{
    qCDebug(lcDeviceLinker) << "ComOrlimProtocol::messageReceived | len =" << payload.size() << payload.toHex(' ');
    qCDebug(lcDeviceLinker) << "Status: " << m_status;
    // Outside the two probing states payloads go to data handling, and the watchdog is restarted
    // only while connected.
    if (m_status != waitingForEngagment && m_status != degraded) {
        if (m_status == connected)
            m_watchdog->start(kWatchdogMs);
        onProtocolMessage(payload);
        return;
    }
    // A gimbal keeps streaming its Status blocs while it is probed (after a silence, say), and a
    // lossy link drops answers: only a payload that is one family's identity decides the family.
    // Without one there is no family, so no command is encoded for the wrong one.
    Family family;
    if (!LinkerRules::identifyFamily(payload, &family)) {
        qCDebug(lcDeviceLinker) << "no identity in this payload, still probing";
        return;
    }
    m_probesUnanswered = 0;
    m_stats.identified(LinkStatistics::preciseNowMs());
    qCInfo(lcDeviceLinker).noquote() << LinkerRules::familyFiles(family).detectedLog;
    // When the family file fails to load, the status stays degraded and the probe timer keeps
    // running, so a later identity tries the load again.
    const bool loaded = loadFamily(int(family));
    if (m_status == waitingForEngagment)
        setStatus(degraded);
    if (!loaded)
        return;
    setStatus(connected);
    stopEngagement();
    m_watchdog->start(kWatchdogMs);
    emit noCodeAppChanged(m_noCodeApp);
    rebuildFunctions();
    qCInfo(lcDeviceLinker) << "comConnect finished: " << m_status;
    // Held writes are replayed only now, when their blocs can be found in the loaded family.
    sendDeferredWrites();
}

void DeviceLinker::onProtocolMessage(QByteArray payload)
{
    // Payloads that LinkerRules does not class as data are ignored.
    if (!LinkerRules::isDataPayload(payload))
        return;
    // After each applied bloc, its full name and value lists are emitted twice: once by class and
    // id numbers and once by device and category names.
    m_protocol->walkPayload(payload, [this](uchar blocClass, uchar blocId) {
        const QStringList names = m_protocol->propertyNames(blocClass, blocId);
        const QVariantList values = m_protocol->propertyValues(blocClass, blocId);
        emit dataChanged(int(blocClass), int(blocId), names, values);
        emit dataChanged(m_protocol->deviceName(blocClass), m_protocol->categoryName(blocClass, blocId), names, values);
    });
}

bool DeviceLinker::loadFamily(int familyValue)
{
    const auto files = LinkerRules::familyFiles(Family(familyValue));
    const bool ok = m_protocol->parseProtocolFile(m_protocolFolder + QLatin1Char('/') + files.descriptionFile);
    // Once any family file has loaded this stays true in this file, so writes are no longer held
    // afterwards.
    m_familyLoaded = m_familyLoaded || ok;
    // The no-code path is set even when the description failed to load.
    m_noCodeApp = QStringList{QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/')
                              + files.noCodeFile};
    setDeviceProduct(files.product);
    return ok;
}

void DeviceLinker::rebuildFunctions()
{
    QJsonArray all;
    for (const QString &path : std::as_const(m_noCodeApp)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcDeviceLinker) << "[no‑code] open failed:" << path << file.errorString();
            continue;
        }
        // At most 16 MiB are read. Only a "ref" array in the top-level object is used; unparsable
        // text gives an empty object and is skipped.
        const QJsonValue ref = QJsonDocument::fromJson(file.read(16 * 1024 * 1024)).object().value(QLatin1String("ref"));
        if (!ref.isArray())
            continue;
        const QJsonArray refs = ref.toArray();
        for (const QJsonValue &v : refs)
            all.append(v);
    }
    // fonctionsChanged is emitted only when the combined list differs from the current one.
    if (all == m_fonctions)
        return;
    m_fonctions = all;
    emit fonctionsChanged(m_fonctions);
    qCInfo(lcDeviceLinker) << "[no‑code] m_publicFunctions updated, count =" << m_fonctions.size();
}

// ---- writing -----------------------------------------------------------------------------

void DeviceLinker::setValue(QString deviceName, QString catName, QString propertyName, QVariant value)
{
    if (deferUntilIdentified(deviceName, catName, 0, 0, propertyName, value))
        return;
    const QString commands = QStringLiteral("Commands");
    const QString statusSet = QStringLiteral("Status");
    // The Commands set is tried before Status, both for the check and for the write.
    const ProtoBloc *target = m_protocol->findBloc(deviceName, catName, commands);
    if (!target)
        target = m_protocol->findBloc(deviceName, catName, statusSet);
    if (target && refuseValue(*target, deviceName, catName, propertyName, value))
        return;
    if (!m_protocol->setItemValue(deviceName, catName, propertyName, value, commands))
        m_protocol->setItemValue(deviceName, catName, propertyName, value, statusSet);
    // Only a Commands bloc is sent. A Status bloc keeps the new value locally and only a warning
    // is logged.
    if (const ProtoBloc *bloc = m_protocol->findBloc(deviceName, catName, commands)) {
        queueBloc(bloc->blocClass, bloc->id);
        return;
    }
    if (const ProtoBloc *bloc = m_protocol->findBloc(deviceName, catName, statusSet)) {
        qCWarning(lcDeviceLinker) << "[DeviceLinker] Bloc" << deviceName << "/" << catName << "est un Status ("
                                  << bloc->blocClass << "," << bloc->id << ") — en général on NE l’envoie pas.";
        return;
    }
    qCWarning(lcDeviceLinker) << "[DeviceLinker] Bloc introuvable:" << deviceName << "/" << catName;
}

void DeviceLinker::setValue(int deviceId, int catId, QString propertyName, QVariant value)
{
    // Class and id are one byte each: a number beyond would name another bloc once cut.
    if (deviceId < 0 || deviceId > 255 || catId < 0 || catId > 255) {
        qCWarning(lcDeviceLinker) << "[DeviceLinker] Bloc introuvable:" << deviceId << "/" << catId;
        return;
    }
    // A held numeric write keeps empty names, which is how the replay picks this overload.
    if (deferUntilIdentified(QString(), QString(), deviceId, catId, propertyName, value))
        return;
    if (const ProtoBloc *bloc = m_protocol->findBloc(uchar(deviceId), uchar(catId));
        bloc && refuseValue(*bloc, m_protocol->deviceName(uchar(deviceId)),
                            m_protocol->categoryName(uchar(deviceId), uchar(catId)), propertyName, value))
        return;
    // The bloc is queued even if the item was not found, encoded from the items' current values.
    m_protocol->setItemValue(uchar(deviceId), uchar(catId), propertyName, value);
    queueBloc(quint8(deviceId), quint8(catId));
}

bool DeviceLinker::refuseValue(const ProtoBloc &bloc, const QString &deviceName, const QString &catName,
                               const QString &propertyName, const QVariant &value)
{
    // An empty reason means the value is accepted.
    const QString reason = m_protocol->description().checkItemValue(bloc.blocClass, bloc.id, propertyName, value);
    if (reason.isEmpty())
        return false;
    qCWarning(lcDeviceLinker).noquote() << QStringLiteral("[DeviceLinker] value refused for %1/%2/%3: %4")
                                               .arg(deviceName, catName, propertyName, reason);
    emit valueRefused(deviceName, catName, propertyName, reason);
    return true;
}

bool DeviceLinker::deferUntilIdentified(const QString &deviceName, const QString &catName, int deviceId, int catId,
                                        const QString &propertyName, const QVariant &value)
{
    // Only the control unit is known before the gimbal has answered the probe; its own blocs
    // come with its family's description. Once that is loaded, a missing bloc is missing.
    if (m_familyLoaded || !m_codec)
        return false;
    const bool byName = !deviceName.isEmpty() || !catName.isEmpty();
    const bool known = byName ? m_protocol->findBloc(deviceName, catName) != nullptr
                              : m_protocol->hasBloc(uchar(deviceId), uchar(catId));
    if (known)
        return false;
    // Once 256 writes are held, each new one drops the oldest.
    if (m_deferred.size() >= kMaxDeferredWrites) {
        qCWarning(lcDeviceLinker) << "[DeviceLinker] too many writes waiting for the gimbal, oldest dropped";
        m_deferred.removeFirst();
    }
    m_deferred.append(DeferredWrite{deviceName, catName, deviceId, catId, propertyName, value});
    qCInfo(lcDeviceLinker) << "[DeviceLinker] write kept until the gimbal has identified itself:"
                           << (byName ? deviceName + QLatin1Char('/') + catName
                                      : QStringLiteral("%1/%2").arg(deviceId).arg(catId))
                           << propertyName;
    return true;
}

void DeviceLinker::sendDeferredWrites()
{
    // The list is emptied before the replay, so the loop works on its own copy.
    const QList<DeferredWrite> writes = std::exchange(m_deferred, {});
    for (const DeferredWrite &w : writes) {
        if (w.deviceName.isEmpty() && w.catName.isEmpty())
            setValue(w.deviceId, w.catId, w.propertyName, w.value);
        else
            setValue(w.deviceName, w.catName, w.propertyName, w.value);
    }
}

void DeviceLinker::queueBloc(quint8 blocClass, quint8 blocId)
{
    if (!m_codec)
        return;
    QByteArray encoded = m_protocol->encodeBloc(blocClass, blocId);
    if (encoded.isEmpty())
        return;
    // The key orders the map by class, then id: class 2 with id 6 gives 131078.
    const quint32 key = quint32(blocClass) * 65536u + blocId;
    const bool wasEmpty = m_pending.isEmpty();
    // Request blocs for the same key are merged. Any other bloc's newer encoding replaces the
    // queued one, and the items already hold the latest values.
    if (blocId == ProtoTypes::RequestBlocId && m_pending.contains(key))
        encoded = LinkerRules::mergeRequestBlocs(m_pending.value(key), encoded);
    m_pending.insert(key, encoded);
    // Only the write that finds the map empty schedules a flush, so all writes in the same
    // event-loop turn go out together.
    if (wasEmpty) {
        m_flushForCamera = blocId == kCameraBlocId;
        QTimer::singleShot(0, this, &DeviceLinker::flush);
    }
}

void DeviceLinker::flush()
{
    if (m_pending.isEmpty())
        return;
    const QList<QByteArray> blocs = m_pending.values(); // ascending key order
    m_pending.clear();
    // The transport may have closed between queueing and flushing; the blocs are dropped then.
    if (!m_codec)
        return;
    if (m_flushForCamera)
        qCDebug(lcDeviceLinker) << "message changed cam";
    int dropped = 0;
    // packFrames groups the blocs into frames and counts those too long for any frame.
    const QList<QByteArray> frames = LinkerRules::packFrames(blocs, &dropped);
    if (dropped > 0)
        qCWarning(lcDeviceLinker) << "[DeviceLinker]" << dropped << "bloc(s) too long for one frame, not sent";
    for (const QByteArray &data : frames) {
        const QByteArray sent = m_codec->send(data);
        qCDebug(lcDeviceLinker) << "Sending message:" << sent.toHex(' ');
    }
    // An answer is due within the watchdog period; writes in a row do not push that back.
    if (!m_watchdog->isActive())
        m_watchdog->start(kWatchdogMs);
}

// ---- reading and state -------------------------------------------------------------------

QVariant DeviceLinker::getValue(QString deviceName, QString catName, QString propertyName)
{
    // A missing bloc logs a warning, including the property when one is given, and returns an
    // invalid variant.
    const ProtoBloc *bloc = m_protocol->findBloc(deviceName, catName);
    if (!bloc) {
        auto warn = qWarning(lcDeviceLinker);
        warn << "[getItemValue(name)] bloc not found:" << deviceName << "/" << catName;
        if (!propertyName.isEmpty())
            warn.nospace() << " (" << propertyName << ")";
        return {};
    }
    return m_protocol->getItemValue(bloc->blocClass, bloc->id, propertyName);
}

IComInterface::DeviceType DeviceLinker::deviceType()
{
    return gimbal;
}

QString DeviceLinker::getAllDeviceInfoAsJson()
{
    return m_protocol->getAllDeviceInfoAsJson();
}

int DeviceLinker::fixedValue()
{
    return 1;
}

QStringList DeviceLinker::noCodeApp()
{
    return m_noCodeApp;
}

IComInterface::ComStatus DeviceLinker::status()
{
    return m_status;
}

QJsonArray DeviceLinker::fonctions()
{
    return m_fonctions;
}

void DeviceLinker::setStatus(ComStatus status)
{
    m_status = status;
    // Statistics see the link as connected only in the connected status.
    m_stats.setConnected(status == connected, LinkStatistics::nowMs());
    emit statusChanged(m_status);
}

QJsonObject DeviceLinker::linkStatistics() const
{
    return m_stats.toJson(LinkStatistics::nowMs());
}

void DeviceLinker::onStatisticsTick()
{
    // A new state shows at once; otherwise the figures go out every StatisticsPeriodMs.
    const qint64 now = LinkStatistics::nowMs();
    // Figures are published when the state changed, when nothing has been published yet, or when
    // the period has elapsed.
    if (m_stats.state(now) != m_statsPublishedState || m_statsPublishedAt < 0
        || now - m_statsPublishedAt >= StatisticsPeriodMs)
        publishStatistics();
}

void DeviceLinker::publishStatistics()
{
    const qint64 now = LinkStatistics::nowMs();
    const QJsonObject figures = m_stats.toJson(now);
    m_statsPublishedAt = now;
    m_statsPublishedState = m_stats.state(now);
    // The time and state are recorded even when identical figures are not emitted again.
    if (figures == m_statsPublished)
        return;
    m_statsPublished = figures;
    emit linkStatisticsChanged(figures);
}

void DeviceLinker::setConnected(bool connected)
{
    if (m_connected == connected)
        return;
    m_connected = connected;
    emit connectedChanged();
}

void DeviceLinker::setDeviceProduct(const QString &product)
{
    if (m_deviceProduct == product)
        return;
    m_deviceProduct = product;
    emit deviceProductChanged();
}

// ---- tearing down ------------------------------------------------------------------------

void DeviceLinker::closeTransport()
{
    // Deferred deletion: this may run inside a signal of the codec or the device.
    if (m_codec) {
        // Disconnecting first stops any further signal from the dying codec from reaching this
        // object.
        m_codec->disconnect(this);
        m_codec->deleteLater();
        m_codec = nullptr;
    }
    if (m_device) {
        m_device->disconnect(this);
        // The device is closed now, although its deletion waits for the event loop.
        m_device->close();
        m_device->deleteLater();
        m_device = nullptr;
    }
}

void DeviceLinker::disconnectOnFailure()
{
    ++m_generation;
    m_watchdog->stop();
    stopEngagement();
    m_pending.clear();
    m_deferred.clear();
    closeTransport();
    setStatus(noCom);
    // The final figures, with the noCom status, are published once and only if the timer was
    // running.
    if (m_statsTimer->isActive()) {
        m_statsTimer->stop();
        publishStatistics();
    }
    setConnected(false);
    // An empty function list is emitted only when there were functions to clear.
    if (!m_fonctions.isEmpty()) {
        m_fonctions = QJsonArray();
        emit fonctionsChanged(m_fonctions);
    }
}

void DeviceLinker::comDisconnect()
{
    qCDebug(lcDeviceLinker) << "comDisconnect";
    if (m_device)
        qCDebug(lcDeviceLinker) << "Closing device";
    disconnectOnFailure();
    qCDebug(lcDeviceLinker) << "Disconnected";
}

void DeviceLinker::abort()
{
    // The watchdog stops before the teardown, and finished is emitted only after the link is down.
    m_watchdog->stop();
    comDisconnect();
    emit finished();
    qCInfo(lcDeviceLinker) << "Abort";
}
