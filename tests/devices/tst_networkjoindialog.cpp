// The network join dialog and its address editor, and the join itself on Linux: a veth pair in
// a network namespace of the test's own gets the address for real.
#include "ipcidrlineedit.h"
#include "networkjoindialog.h"
#include "networkjoinrules.h"
#include "networkjoinrunner.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include <sched.h>
#include <unistd.h>

namespace {

// Runs ip with the arguments NetworkJoinRules builds for the interface and waits up to ten
// seconds. Only standard output is returned, and it is whatever was read by then, so listsAddress
// sees empty text if ip could not run.
QByteArray ipListing(const QString &iface)
{
    QProcess p;
    p.start(QStringLiteral("ip"), NetworkJoinRules::ipShowArguments(iface));
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

// The button is found only by its object name, so every test depends on the dialog naming Apply
// "networkJoinApply".
QPushButton *applyButton(const NetworkJoinDialog &d)
{
    return d.findChild<QPushButton *>(QStringLiteral("networkJoinApply"));
}

// A missing label yields the text "<missing>", so a QCOMPARE fails and shows what it found instead
// of dereferencing null.
QString labelText(const NetworkJoinDialog &d, const char *name)
{
    auto *label = d.findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

} // namespace

// QtTest runs initTestCase once, then the other slots in the order they are declared. Each _data
// slot feeds the rows of the slot with the same name.
class TestNetworkJoinDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void layout();
    void editing();
    void prefixChoice();
    void unusableInputsDisableApply_data();
    void unusableInputsDisableApply();
    void joinAddsAddressThenFindsIt();
    void failedJoinWarnsAndCloses();
    void refusedElevationKeepsDialogOpen();
    void runnerRefusesBadInput_data();
    void runnerRefusesBadInput();

private:
    // This is true only when unshare succeeded. Every test that joins checks it and skips
    // otherwise, so interfaces outside this process's namespace are never changed.
    bool m_ownNamespace = false;
};

void TestNetworkJoinDialog::initTestCase()
{
    // The joins below change interfaces: only ever in a namespace of this process's own,
    // however the test was started.
    m_ownNamespace = unshare(CLONE_NEWNET) == 0;
    // The veth pair nj0/nj1 exists only inside the new namespace. No nj9 is created, which is what
    // lets the failure test fail.
    if (m_ownNamespace) {
        QCOMPARE(QProcess::execute(QStringLiteral("ip"), {"link", "add", "nj0", "type", "veth", "peer", "name", "nj1"}), 0);
    }
}

void TestNetworkJoinDialog::layout()
{
    // Prefix 0 is passed here to check that it falls back to 24.
    NetworkJoinDialog d(QStringLiteral("192.168.10.5"), QStringLiteral("nj0"), 0);
    QCOMPARE(d.objectName(), QStringLiteral("NetworkJoinDialog"));
    QCOMPARE(d.size(), QSize(420, 220));
    QCOMPARE(d.windowTitle(), QStringLiteral("Network Join - 192.168.10.5"));
    QCOMPARE(labelText(d, "networkJoinTitle"), QStringLiteral("Network Join"));
    QCOMPARE(labelText(d, "networkJoinSub"), QStringLiteral("Device: 192.168.10.5"));
    QCOMPARE(labelText(d, "networkJoinIface"), QStringLiteral("Interface: nj0"));
    QVERIFY(d.findChild<QFrame *>(QStringLiteral("networkJoinCard")));
    QVERIFY(d.findChild<QPushButton *>(QStringLiteral("networkJoinCancel")));
    QVERIFY(applyButton(d)->isDefault());
    auto *prefix = d.findChild<QComboBox *>(QStringLiteral("networkJoinPrefix"));
    QVERIFY(prefix);
    QCOMPARE(prefix->count(), 3);
    QCOMPARE(prefix->itemText(0), QStringLiteral("/8"));
    QCOMPARE(prefix->itemData(2).toInt(), 24);
    QCOMPARE(prefix->currentData().toInt(), 24); // 0 means 24
    IpCidrLineEdit *editor = d.addressEditor();
    QCOMPARE(editor->objectName(), QStringLiteral("networkJoinIp"));
    QCOMPARE(editor->font().family(), QStringLiteral("Consolas"));

    // With an empty interface there is nothing to join on, so Apply must start disabled even
    // though the address is well formed.
    NetworkJoinDialog unknown(QStringLiteral("192.168.10.5"), QString(), 16);
    // Shown as text, not taken for markup.
    QCOMPARE(labelText(unknown, "networkJoinIface"), QStringLiteral("Interface: <unknown>"));
    QCOMPARE(unknown.findChild<QLabel *>(QStringLiteral("networkJoinIface"))->textFormat(), Qt::PlainText);
    QCOMPARE(unknown.findChild<QComboBox *>(QStringLiteral("networkJoinPrefix"))->currentData().toInt(), 16);
    QVERIFY(!applyButton(unknown)->isEnabled());
}

void TestNetworkJoinDialog::editing()
{
    NetworkJoinDialog d(QStringLiteral("192.168.10.5"), QStringLiteral("nj0"), 24);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    IpCidrLineEdit *editor = d.addressEditor();
    editor->setFocus();
    QPushButton *apply = applyButton(d);
    // The default host number 89 follows the device's head "192.168.10.". The cursor is at 13,
    // which is the 11 head characters plus the two host digits.
    QCOMPARE(editor->text(), QStringLiteral("192.168.10.89/24"));
    QCOMPARE(editor->cursorPosition(), 13); // after 89
    QVERIFY(apply->isEnabled());

    // Deleting every host digit leaves head and tail and disables Apply.
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClick(editor, Qt::Key_Backspace);
    // The two backspaces remove 9 and then 8, leaving the host field empty between the head and
    // the "/24" tail.
    QCOMPARE(editor->text(), QStringLiteral("192.168.10./24"));
    QVERIFY(!editor->hasHostNumber());
    QVERIFY(!apply->isEnabled());
    // The head cannot be eaten into, nor the cursor moved into it or the tail.
    QTest::keyClick(editor, Qt::Key_Backspace);
    QCOMPARE(editor->text(), QStringLiteral("192.168.10./24"));
    QTest::keyClick(editor, Qt::Key_Home);
    // Home and End both land at 11 because the host field is empty: its start and end are the same
    // place, right after the head.
    QCOMPARE(editor->cursorPosition(), 11);
    QTest::keyClick(editor, Qt::Key_End);
    QCOMPARE(editor->cursorPosition(), 11);

    // Out of range: shown as typed, marked invalid, Apply stays disabled.
    QTest::keyClicks(editor, QStringLiteral("999"));
    QCOMPARE(editor->text(), QStringLiteral("192.168.10.999/24"));
    // The cursor is at 11 plus the three typed digits. The value 999 is above 255, so it is kept
    // as text but is not a host number.
    QCOMPARE(editor->cursorPosition(), 14);
    QVERIFY(!editor->hasHostNumber());
    QVERIFY(editor->property("invalid").toBool());
    QVERIFY(!editor->toolTip().isEmpty());
    QVERIFY(!apply->isEnabled());

    // The device's own address is no join.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(editor, Qt::Key_Backspace);
    // Three backspaces empty the field again. Typing 5 gives the device's own address, which is
    // well formed, so it is not marked invalid, yet Apply stays off.
    QTest::keyClicks(editor, QStringLiteral("5"));
    QCOMPARE(editor->address(), QStringLiteral("192.168.10.5"));
    QVERIFY(!editor->property("invalid").toBool());
    QVERIFY(!apply->isEnabled());
    // The cursor sits after the 5, so "x7" is inserted before the tail.
    QTest::keyClicks(editor, QStringLiteral("x7")); // kept as typed, and invalid
    QCOMPARE(editor->text(), QStringLiteral("192.168.10.5x7/24"));
    QVERIFY(!apply->isEnabled());
    // These remove 7 and then x, leaving 5. Typing 7 then gives host 57, which differs from the
    // device's 5.
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClicks(editor, QStringLiteral("7"));
    QCOMPARE(editor->text(), QStringLiteral("192.168.10.57/24"));
    QVERIFY(apply->isEnabled());

    // A whole address typed into the last field stays what was typed.
    for (int i = 0; i < 2; ++i)
        QTest::keyClick(editor, Qt::Key_Backspace);
    // The whole address is taken as host text and is not split into fields, so the text stays
    // unusable.
    QTest::keyClicks(editor, QStringLiteral("198.19.0.254"));
    QCOMPARE(editor->text(), QStringLiteral("192.168.10.198.19.0.254/24"));
    QVERIFY(!apply->isEnabled());
    // Another prefix keeps the typed text too.
    d.findChild<QComboBox *>(QStringLiteral("networkJoinPrefix"))->setCurrentIndex(1); // /16
    QCOMPARE(editor->text(), QStringLiteral("192.168.10.198.19.0.254/16"));
    QVERIFY(!apply->isEnabled());
}

void TestNetworkJoinDialog::prefixChoice()
{
    NetworkJoinDialog d(QStringLiteral("10.1.2.3"), QStringLiteral("nj0"), 24);
    auto *prefix = d.findChild<QComboBox *>(QStringLiteral("networkJoinPrefix"));
    // The combo box is selected by item data rather than by index. The host number 89 stays, and
    // only the tail changes.
    prefix->setCurrentIndex(prefix->findData(16));
    QCOMPARE(d.addressEditor()->text(), QStringLiteral("10.1.2.89/16"));
    QCOMPARE(d.prefixLength(), 16);
    QVERIFY(applyButton(d)->isEnabled());
    prefix->setCurrentIndex(prefix->findData(8));
    QCOMPARE(d.addressEditor()->tail(), QStringLiteral("/8"));
}

void TestNetworkJoinDialog::unusableInputsDisableApply_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("iface");
    QTest::addColumn<QString>("text");
    // For a device that is not IPv4 the head falls back to "0.0.0.". For the rows with a bad
    // interface the text is normal, and only the interface disables Apply.
    QTest::newRow("IPv6 device") << "fe80::1" << "nj0" << "0.0.0.89/24";
    QTest::newRow("host name device") << "board.local" << "nj0" << "0.0.0.89/24";
    QTest::newRow("interface with a command") << "10.0.0.5" << "nj0;reboot" << "10.0.0.89/24";
    QTest::newRow("interface as an option") << "10.0.0.5" << "-force" << "10.0.0.89/24";
    QTest::newRow("no interface") << "10.0.0.5" << "" << "10.0.0.89/24";
}

void TestNetworkJoinDialog::unusableInputsDisableApply()
{
    QFETCH(QString, device);
    QFETCH(QString, iface);
    QFETCH(QString, text);
    NetworkJoinDialog d(device, iface, 24);
    QCOMPARE(d.addressEditor()->text(), text);
    QVERIFY(!applyButton(d)->isEnabled());
}

void TestNetworkJoinDialog::joinAddsAddressThenFindsIt()
{
    // Adding an address needs root inside the namespace as well as the namespace itself.
    if (!m_ownNamespace || geteuid() != 0)
        QSKIP("needs a network namespace of its own and root in it");
    // The address is checked as absent first, so the first iteration below proves that the join
    // added it.
    QVERIFY(!NetworkJoinRules::listsAddress(ipListing("nj0"), "198.18.5.89", 24));

    // The second pass joins the same address on the same interface. Because the address persists
    // from the first pass, it must report AlreadyPresent and still be accepted. The dialog belongs
    // to the stack parent, which deletes it at the end of each pass.
    for (const NetworkJoinRunner::Result expected : {NetworkJoinRunner::Added, NetworkJoinRunner::AlreadyPresent}) {
        QWidget parent;
        auto *d = new NetworkJoinDialog(QStringLiteral("198.18.5.5"), QStringLiteral("nj0"), 24, &parent);
        QSignalSpy done(d->runner(), &NetworkJoinRunner::finished);
        QSignalSpy accepted(d, &QDialog::accepted);
        d->show();
        applyButton(*d)->click();
        // Apply is disabled as soon as the runner starts, before any result arrives.
        QVERIFY(!applyButton(*d)->isEnabled()); // one join at a time
        QVERIFY(accepted.wait(20000));
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(0).value<NetworkJoinRunner::Result>(), expected);
        QVERIFY(!d->lastWarning());
        QVERIFY(NetworkJoinRules::listsAddress(ipListing("nj0"), "198.18.5.89", 24));
    }
}

void TestNetworkJoinDialog::failedJoinWarnsAndCloses()
{
    if (!m_ownNamespace || geteuid() != 0)
        QSKIP("needs a network namespace of its own and root in it");
    QWidget parent;
    parent.show();
    // nj9 does not exist in this namespace, so ip fails and the dialog must report that failure.
    auto *d = new NetworkJoinDialog(QStringLiteral("198.18.6.5"), QStringLiteral("nj9"), 24, &parent);
    QSignalSpy accepted(d, &QDialog::accepted);
    d->show();
    applyButton(*d)->click();
    QVERIFY(accepted.wait(20000));
    QPointer<QMessageBox> box = d->lastWarning();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Network Join"));
    QVERIFY2(box->text().startsWith(QStringLiteral("Failed: ")) && box->text().contains(QStringLiteral("nj9")),
             qPrintable(box->text()));
    // The warning is parented to the window below because the accepted dialog is closing.
    QCOMPARE(box->parentWidget(), &parent); // over the window below: the dialog is gone
    // The box is closed here so it does not outlive its test.
    box->close();
}

void TestNetworkJoinDialog::refusedElevationKeepsDialogOpen()
{
    if (!m_ownNamespace)
        QSKIP("needs a network namespace of its own");
    // Without pkexec the runner cannot elevate, which is the case this test needs.
    if (!QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty())
        QSKIP("pkexec is installed: it would ask for a password");
    NetworkJoinDialog d(QStringLiteral("198.18.7.5"), QStringLiteral("nj0"), 24);
    // With the override set to false and no pkexec available, the runner must report
    // ElevationFailed instead of running ip directly.
    d.runner()->setAdministratorOverride(false);
    QSignalSpy done(d.runner(), &NetworkJoinRunner::finished);
    d.show();
    applyButton(d)->click();
    QVERIFY(done.wait(20000));
    QCOMPARE(done.first().at(0).value<NetworkJoinRunner::Result>(), NetworkJoinRunner::ElevationFailed);
    // Refused elevation neither accepts nor closes the dialog. The warning sits over the dialog
    // itself, and the user can press Apply again.
    QVERIFY(d.isVisible());
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QVERIFY(d.lastWarning());
    QCOMPARE(d.lastWarning()->text(), QStringLiteral("Failed to request elevation."));
    QCOMPARE(d.lastWarning()->parentWidget(), &d);
    QVERIFY(applyButton(d)->isEnabled()); // may be tried again
    // Nothing was run, so the address must still be absent.
    QVERIFY(!NetworkJoinRules::listsAddress(ipListing("nj0"), "198.18.7.89", 24));
}

void TestNetworkJoinDialog::runnerRefusesBadInput_data()
{
    QTest::addColumn<QString>("iface");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("prefix");
    QTest::newRow("command in the name") << "nj0 && id" << "198.18.5.7" << 24;
    QTest::newRow("option as the name") << "--help" << "198.18.5.7" << 24;
    QTest::newRow("address with more") << "nj0" << "198.18.5.7/8" << 24;
    QTest::newRow("not an address") << "nj0" << "board" << 24;
    // 32 is not one of the three offered prefixes, so the runner must reject it.
    QTest::newRow("prefix not offered") << "nj0" << "198.18.5.7" << 32;
}

void TestNetworkJoinDialog::runnerRefusesBadInput()
{
    QFETCH(QString, iface);
    QFETCH(QString, address);
    QFETCH(int, prefix);
    // The runner is used alone, with no dialog, to show that its own checks reject these inputs.
    NetworkJoinRunner runner;
    QSignalSpy done(&runner, &NetworkJoinRunner::finished);
    // start still returns true for refused input, and finished is emitted before start returns.
    // That is why the count is 1 without any wait.
    QVERIFY(runner.start(iface, address, prefix));
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.first().at(0).value<NetworkJoinRunner::Result>(), NetworkJoinRunner::Refused);
    // No QProcess child exists, which shows that no command was started for refused input.
    QVERIFY(runner.findChildren<QProcess *>().isEmpty());
    QVERIFY(!runner.isRunning());
}

// QTEST_MAIN supplies main, creates the application object and runs this class's test slots.
QTEST_MAIN(TestNetworkJoinDialog)
#include "tst_networkjoindialog.moc"
