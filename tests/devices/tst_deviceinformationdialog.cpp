/*
 * Tests the device information dialog through child widgets found by object name. One test checks
 * the fixed size and title, the read-only field that holds the string given to the constructor, a
 * primary button that copies that string to the clipboard and leaves the dialog open, and a ghost
 * button that hides it. The other test checks that the extra label shows only while setOtherHost
 * has a non-empty host.
 */
#include "deviceinformationdialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

class TestDeviceInformationDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsAndCopiesTheKey();
    void otherHostLineOnlyWhenAnotherHostAnswered();
};

void TestDeviceInformationDialog::showsAndCopiesTheKey()
{
    const QString usn = QStringLiteral("uuid:2f1c9a4e-0b7d-4c1a-9e55-7a0c3b6d1e42");
    DeviceInformationDialog d(usn);
    QCOMPARE(d.objectName(), QStringLiteral("DeviceInformationDialog"));
    QCOMPARE(d.size(), QSize(620, 410));
    QCOMPARE(d.windowTitle(), QStringLiteral("Information"));
    QVERIFY(d.findChild<QFrame *>(QStringLiteral("infoCard")));
    QCOMPARE(d.findChild<QLabel *>(QStringLiteral("infoTitle"))->text(), QStringLiteral("Information"));
    QCOMPARE(d.findChild<QLabel *>(QStringLiteral("infoFieldLabel"))->text(), QStringLiteral("USN"));
    auto *field = d.findChild<QPlainTextEdit *>(QStringLiteral("infoReadonly"));
    QVERIFY(field && field->isReadOnly());
    QCOMPARE(field->toPlainText(), usn);
    QCOMPARE(field->font().family(), QStringLiteral("Consolas"));

    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // The clipboard gets other text first, so the comparison after the click shows that the click
    // wrote the key and did not just find it there.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    auto *copy = d.findChild<QPushButton *>(QStringLiteral("infoPrimary"));
    QCOMPARE(copy->text(), QStringLiteral("Copier"));
    copy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), usn);
    QVERIFY(d.isVisible()); // copying keeps it open

    auto *close = d.findChild<QPushButton *>(QStringLiteral("infoGhost"));
    QCOMPARE(close->text(), QStringLiteral("Fermer"));
    close->click();
    QVERIFY(!d.isVisible());
}

void TestDeviceInformationDialog::otherHostLineOnlyWhenAnotherHostAnswered()
{
    DeviceInformationDialog d(QStringLiteral("twin"));
    auto *line = d.findChild<QLabel *>(QStringLiteral("infoOtherHost"));
    QVERIFY(line);
    // The dialog is shown first because every child of a hidden window reports not visible; only
    // now does the label's hidden state mean something.
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QVERIFY(!line->isVisible());
    d.setOtherHost(QStringLiteral("198.18.0.66"), 12);
    QVERIFY(line->isVisible());
    // The label is a fixed prefix followed by the host and then the count in parentheses, both as
    // passed to setOtherHost.
    QCOMPARE(line->text(), QStringLiteral("another host answers for this device: 198.18.0.66 (12)"));
    // An empty host with a zero count hides the line again.
    d.setOtherHost(QString(), 0);
    QVERIFY(!line->isVisible());
}

QTEST_MAIN(TestDeviceInformationDialog)
#include "tst_deviceinformationdialog.moc"
