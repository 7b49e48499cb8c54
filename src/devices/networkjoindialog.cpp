/*
 * Builds a fixed-size dialog that shows the device and interface, lets the user edit an address in
 * the device's subnet and pick a /8, /16 or /24 prefix, and hands the result to a
 * NetworkJoinRunner. The editor starts on a host number proposed from addresses already in use,
 * read from this computer's interfaces and, on Linux, from its ARP table. Every edit, prefix
 * change and runner result goes through updateApply, which enables Apply only while the runner is
 * idle and NetworkJoinRules::canApply accepts the inputs. The runner's finished signal decides
 * whether the dialog closes, warns or stays open for another try.
 */
#include "networkjoindialog.h"

#include "ipcidrlineedit.h"
#include "networkjoinrules.h"

#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Each selector matches an object name set on a widget below, so renaming one of those object
// names drops its styling; the sheet is set on the dialog and so reaches its children.
const char kStyle[] =
    "QDialog#NetworkJoinDialog { background: transparent; }"
    "QFrame#networkJoinCard { background: rgb(26, 42, 54); border: 1px solid #2A4456; border-radius: 16px; }"
    "QLabel { background: transparent; border: none; }"
    "QLabel#networkJoinTitle { color: #6EC8D7; font-weight: bold; font-size: 16px; }"
    "QLabel#networkJoinSub, QLabel#networkJoinIface { color: #9BB2C2; }"
    "QLineEdit#networkJoinIp, QComboBox#networkJoinPrefix { background: rgb(10, 17, 24); color: #E8F0F5;"
    "  border: 1px solid #2A4456; border-radius: 10px; padding: 4px 8px; }"
    "QComboBox#networkJoinPrefix QAbstractItemView { background: rgb(10, 17, 24); color: #E8F0F5; }"
    "QPushButton#networkJoinApply { background: #6EC8D7; color: #081018; border: 1px solid #6EC8D7;"
    "  border-radius: 10px; padding: 6px 18px; font-weight: bold; }"
    "QPushButton#networkJoinApply:disabled { background: #2A4456; border-color: #2A4456; color: #9BB2C2; }"
    "QPushButton#networkJoinCancel { background: transparent; color: #E8F0F5; border: 1px solid #2A4456;"
    "  border-radius: 10px; padding: 6px 18px; }"
    "QPushButton#networkJoinCancel:hover { border-color: #6EC8D7; }";

QLabel *plainLabel(const QString &text, const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Outside text (and "<unknown>") is shown as typed, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    // This object name is what the selectors in kStyle match on.
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

// A prefixLength of 0 or less becomes 24; any other value, such as 20, is kept as it is.
NetworkJoinDialog::NetworkJoinDialog(const QString &deviceAddress, const QString &interfaceAlias, int prefixLength,
                                     QWidget *parent)
    : QDialog(parent)
    , m_deviceAddress(deviceAddress)
    , m_interfaceAlias(interfaceAlias)
    , m_prefixLength(prefixLength > 0 ? prefixLength : 24)
{
    setObjectName(QStringLiteral("NetworkJoinDialog"));
    setWindowTitle(tr("Network Join - %1").arg(deviceAddress));
    setFixedSize(420, 220);
    setStyleSheet(QString::fromLatin1(kStyle));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("networkJoinCard"));
    outer->addWidget(card);

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(6);
    layout->addWidget(plainLabel(tr("Network Join"), "networkJoinTitle", card));
    layout->addWidget(plainLabel(tr("Device: %1").arg(deviceAddress), "networkJoinSub", card));
    layout->addWidget(plainLabel(interfaceAlias.isEmpty() ? tr("Interface: <unknown>")
                                                          : tr("Interface: %1").arg(interfaceAlias),
                                 "networkJoinIface", card));

    auto *row = new QHBoxLayout;
    m_editor = new IpCidrLineEdit(card);
    m_editor->setObjectName(QStringLiteral("networkJoinIp"));
    QFont mono = m_editor->font();
    mono.setFamily(QStringLiteral("Consolas"));
    m_editor->setFont(mono);
    m_editor->setDeviceAddress(deviceAddress);
    m_editor->setPrefixLength(m_prefixLength);
    // A free address by default: not one this computer or a known neighbour already uses.
    m_editor->setHostNumber(NetworkJoinRules::proposeHost(
        deviceAddress, NetworkJoinRules::hostsInSubnet(deviceAddress, addressesInUse())));
    m_prefix = new QComboBox(card);
    m_prefix->setObjectName(QStringLiteral("networkJoinPrefix"));
    for (int p : {8, 16, 24})
        m_prefix->addItem(tr("/%1").arg(p), p);
    // Example: a prefixLength of 20 is not among 8, 16 and 24, so findData gives -1 and the box
    // shows no choice; canApply then refuses 20, and Apply stays disabled until the user picks an
    // offered prefix.
    const int current = m_prefix->findData(m_prefixLength);
    if (current >= 0)
        m_prefix->setCurrentIndex(current);
    else
        m_prefix->setCurrentIndex(-1);
    row->addWidget(m_editor, 1);
    row->addWidget(m_prefix);
    layout->addLayout(row);
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), card);
    cancel->setObjectName(QStringLiteral("networkJoinCancel"));
    cancel->setAutoDefault(false);
    m_apply = new QPushButton(tr("Apply"), card);
    m_apply->setObjectName(QStringLiteral("networkJoinApply"));
    m_apply->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_apply);
    layout->addLayout(buttons);

    // The runner is parented to the dialog, so it goes away with it, and so do the processes the
    // runner parents to itself.
    m_runner = new NetworkJoinRunner(this);

    connect(m_editor, &IpCidrLineEdit::valueChanged, this, &NetworkJoinDialog::updateApply);
    connect(m_prefix, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1, as set above for an unoffered prefix, carries no item data and is
        // ignored, so m_prefixLength keeps its value.
        if (index < 0)
            return;
        m_prefixLength = m_prefix->itemData(index).toInt();
        m_editor->setPrefixLength(m_prefixLength);
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_apply, &QPushButton::clicked, this, &NetworkJoinDialog::apply);
    connect(m_runner, &NetworkJoinRunner::finished, this, &NetworkJoinDialog::onFinished);
    // This runs once so that Apply starts in the right state before any signal arrives.
    updateApply();
    m_editor->setFocus();
}

QStringList NetworkJoinDialog::addressesInUse()
{
    QStringList used;
    // These are the addresses of every interface, loopback included; hostsInSubnet later keeps
    // only those that share the device's first three octets.
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    for (const QHostAddress &a : own)
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            used << a.toString();
#ifdef Q_OS_LINUX
    // The neighbours this computer has already heard from (read only: nothing is sent).
    QFile arp(QStringLiteral("/proc/net/arp"));
    // When the file cannot be opened, only this computer's own addresses are returned; at most
    // MaxArpTableBytes are read.
    if (arp.open(QIODevice::ReadOnly))
        used << NetworkJoinRules::arpNeighbours(arp.read(NetworkJoinRules::MaxArpTableBytes));
#endif
    return used;
}

void NetworkJoinDialog::updateApply()
{
    // The runner check keeps Apply off while a join runs, even though edits made meanwhile call
    // this again through valueChanged.
    m_apply->setEnabled(!m_runner->isRunning()
                        && NetworkJoinRules::canApply(m_interfaceAlias, m_editor->hasHostNumber(),
                                                      m_editor->address(), m_prefixLength, m_deviceAddress));
}

void NetworkJoinDialog::apply()
{
    // The inputs are checked again before acting, rather than relying on the state left by the
    // last update.
    updateApply();
    if (!m_apply->isEnabled())
        return;
    // Apply is disabled before start because start can finish synchronously with Refused; the
    // updateApply in onFinished must run after this line to re-enable it.
    m_apply->setEnabled(false);
    m_runner->start(m_interfaceAlias, m_editor->address(), m_prefixLength);
}

void NetworkJoinDialog::onFinished(NetworkJoinRunner::Result result, const QString &detail)
{
    switch (result) {
    // Both results mean the address is now on the interface, so the dialog closes as accepted.
    case NetworkJoinRunner::Added:
    case NetworkJoinRunner::AlreadyPresent:
        accept();
        return;
    case NetworkJoinRunner::Failed:
        // The dialog closes: the warning goes over its parent.
        warn(tr("Failed: %1").arg(detail), parentWidget());
        accept();
        return;
    // Start and elevation failures keep the dialog open with the warning over it. The break then
    // reaches updateApply, which re-enables Apply because the runner has already cleared its
    // running state.
    case NetworkJoinRunner::StartFailed:
#ifdef Q_OS_WIN
        warn(tr("Failed to start PowerShell."), this);
#else
        warn(tr("Failed to start ip."), this);
#endif
        break;
    case NetworkJoinRunner::ElevationFailed:
        warn(tr("Failed to request elevation."), this);
        break;
    // Refused shows nothing; Apply is only checked again.
    case NetworkJoinRunner::Refused:
        break;
    }
    updateApply();
}

void NetworkJoinDialog::warn(const QString &text, QWidget *over)
{
    // open() shows the box window-modal and returns at once, so onFinished goes on to accept() or
    // updateApply without waiting for the user.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Network Join"), text, QMessageBox::Ok, over);
    box->setObjectName(QStringLiteral("networkJoinWarning"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The QPointer becomes null once WA_DeleteOnClose deletes the box, so lastWarning reports only
    // a warning that is still open.
    m_lastWarning = box;
    box->open();
}
