/*
 * Qt Test cases that drive ConfigParser end to end: each test writes a JSON descriptor array into
 * a temporary directory, points a parser at it, asks it for editors by key, and checks the widget
 * type, starting value and label, plus how rules, choices and edits shared between editors behave.
 * writeDescriptor numbers each file with a counter, so every call gives a new path and
 * setWidgetDescriptorFile always sees a change. The later tests use the editor widgets directly:
 * how each converts the QJsonValue it is given, which inputs it ignores, and the signals the
 * address and list editors emit.
 */
#include "comboboxwidget.h"
#include "configipwidget.h"
#include "configparser.h"
#include "descriptorrules.h"
#include "doublespinboxwidget.h"
#include "lineeditwidget.h"
#include "listwidgetwidget.h"
#include "plaintexteditwidget.h"
#include "spinboxwidget.h"
#include "widgetfactory.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {
// Parses one JSON value of any kind by wrapping it in brackets, because QJsonDocument::fromJson
// only accepts an object or array at the root: "42" becomes "[42]", whose element 0 is 42.
// Malformed text gives an empty array, and at(0) then yields an undefined value.
QJsonValue val(const char *json)
{
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}
} // namespace

class TestConfigParser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void loadingErrors_data();
    void loadingErrors();
    void entriesAndEditors();
    void rules();
    void choiceSettling();
    void mirroring();
    void plainTextFormat_data();
    void plainTextFormat();
    void scalarEditors();
    void listWidget();
    void ipWidget();

private:
    QString writeDescriptor(const QByteArray &content);
    // One temporary directory shared by every test function of this object; it is removed when the
    // object is destroyed.
    QTemporaryDir m_dir;
    // Only grows, so descriptor1.json, descriptor2.json and so on are never reused within a run.
    int m_files = 0;
};

QString TestConfigParser::writeDescriptor(const QByteArray &content)
{
    const QString path = m_dir.filePath(QStringLiteral("descriptor%1.json").arg(++m_files));
    QFile f(path);
    // qFatal stops the whole run, since every later check depends on this file existing.
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    f.write(content);
    return path;
}

void TestConfigParser::init()
{
    // init runs before each test function, so an unusable temporary directory fails each test
    // instead of letting it write to a bad path.
    QVERIFY(m_dir.isValid());
}

void TestConfigParser::loadingErrors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    // A null QByteArray marks the row where nothing is written, so the parser gets a path that
    // does not exist.
    QTest::newRow("missing file") << QByteArray() << QStringLiteral("Impossible d’ouvrir le fichier JSON:");
    QTest::newRow("not JSON") << QByteArray("[{") << QStringLiteral("Erreur JSON:");
    QTest::newRow("root object") << QByteArray(R"({"key": "*"})") << QStringLiteral("Le JSON racine n’est pas un array.");
}

void TestConfigParser::loadingErrors()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    ConfigParser parser;
    // A valid one-entry descriptor is loaded first, so the test can show that a failed load
    // empties a descriptor that was not empty.
    parser.setWidgetDescriptorFile(writeDescriptor(R"([{"key": "*", "widgetType": "LineEdit"}])"));
    QCOMPARE(parser.descriptor().size(), 1);
    // isNull, not isEmpty, selects the missing-file case; every other row writes its content.
    const QString path = content.isNull() ? m_dir.filePath("absent.json") : writeDescriptor(content);
    // Only the start of the warning is matched, since the parser appends details such as the path
    // or the JSON error.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^" + QRegularExpression::escape(message)));
    QSignalSpy changed(&parser, &ConfigParser::widgetDescriptorFileChanged);
    parser.setWidgetDescriptorFile(path);
    // The change signal fires even though loading the new path failed.
    QCOMPARE(changed.size(), 1);
    QVERIFY(parser.descriptor().isEmpty());
    parser.setWidgetDescriptorFile(path); // same path: nothing happens
    QCOMPARE(changed.size(), 1);
}

void TestConfigParser::entriesAndEditors()
{
    ConfigParser parser;
    parser.setWidgetDescriptorFile(writeDescriptor(R"([
        {"key": "/cam/*", "widgetType": "SpinBox", "labelText": "Caméra", "value": 12, "properties": {"maximum": 50}},
        {"key": "/cam/gain", "widgetType": "LineEdit"},
        {"key": "/cam/*/*", "widgetType": "Checkbox", "value": true},
        {"key": "/empty", "widgetType": ""},
        {"key": "/odd", "widgetType": "Slider"}])"));
    // The earlier of two matching entries wins; "*" stays within one segment.
    QWidget *gain = parser.createWidget("/cam/gain");
    QVERIFY(qobject_cast<SpinBoxWidget *>(gain));
    // The entry's "properties" object is set on the widget, so the maximum becomes 50 instead of
    // the spin box default.
    QCOMPARE(qobject_cast<QSpinBox *>(gain)->maximum(), 50);
    QCOMPARE(qobject_cast<QSpinBox *>(gain)->value(), 12);
    QCOMPARE(parser.labelFor("/cam/gain"), QStringLiteral("Caméra"));
    // An editor keeps the full key it was made for, not the pattern that matched it.
    QCOMPARE(dynamic_cast<IConfigWidget *>(gain)->configKey(), QStringLiteral("/cam/gain"));
    auto *deep = qobject_cast<QCheckBox *>(parser.createWidget("/cam/sub/flag"));
    QVERIFY(deep);
    QVERIFY(deep->isChecked());
    // Without labelText, the label is the last segment of the key.
    QCOMPARE(parser.labelFor("/cam/sub/flag"), QStringLiteral("flag"));

    QVERIFY(!parser.createWidget("/nothing"));
    // With a widget type passed as the third argument, a key that matches no entry still gets an
    // editor.
    QVERIFY(qobject_cast<LineEditWidget *>(parser.createWidget("/nothing", nullptr, "LineEdit")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^widgetType vide pour la clé: /empty"));
    // An entry whose widgetType is empty yields null and a warning, not the fallback.
    QVERIFY(!parser.createWidget("/empty"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^WidgetFactory inconnue pour le type: Slider"));
    QVERIFY(!parser.createWidget("/odd"));

    // QStringList comparison is order-sensitive, so this also fixes the order in which the factory
    // lists its types.
    QCOMPARE(parser.factory()->types(), (QStringList{"LineEdit", "ListWidget", "PlainTextEdit", "ConfigIP", "Checkbox",
                                                     "SpinBox", "DoubleSpinBox", "ComboBox"}));
    QCOMPARE(parser.editors("/cam/gain").size(), 1);
    delete gain;
    // The parser forgets an editor once it is destroyed, so the key has no live editors left.
    QVERIFY(parser.editors("/cam/gain").isEmpty());
    delete deep;
}

void TestConfigParser::rules()
{
    ConfigParser parser;
    parser.setWidgetDescriptorFile(writeDescriptor(R"([
        {"key": "/cam/mode", "widgetType": "LineEdit", "value": "auto"},
        {"key": "/cam/gain", "widgetType": "SpinBox", "value": 1, "valueRules": [
            7, {"equals": "x", "value": 99},
            {"dependsOn": "mode", "equals": ["manual", "semi"], "value": 5},
            {"dependsOn": "/other/level", "in": [1, 2], "value": 8},
            {"dependsOn": "mode", "equals": "fast"}]}])"));
    QScopedPointer<QWidget> mode(parser.createWidget("/cam/mode"));
    QScopedPointer<QWidget> gain(parser.createWidget("/cam/gain"));
    auto *spin = qobject_cast<QSpinBox *>(gain.data());
    QCOMPARE(spin->value(), 1);
    // Each row gives the values known at re-evaluation time, the key that changed, and the gain
    // expected afterwards; the bare 7 and the rule with no dependsOn sit before the others and no
    // expected gain is 7 or 99.
    const struct { QVariantHash current; QString changed; int expected; } rows[] = {
        {{{"/cam/mode", "semi"}}, "/cam/mode", 5},        // sibling, array of values
        {{{"/cam/mode", "auto"}}, "/cam/mode", 1},        // no rule matches: the entry's value
        {{{"/other/level", 2}}, "/other/level", 8},       // absolute, "in", numbers compare by value
        {{{"/other/level", 2.0}, {"/cam/mode", "manual"}}, "/other/level", 5}, // first matching rule wins
        {{{"/cam/mode", "fast"}}, "/cam/mode", 1},        // a rule without "value" never applies
        {{{"/cam/mode", "manual"}}, "/cam/other", 1},     // unrelated key: nothing re-evaluated
    };
    for (const auto &row : rows) {
        parser.reevaluateRules(row.changed, row.current);
        QCOMPARE(spin->value(), row.expected);
        // Resetting to 1 keeps a row that changes nothing from passing on the previous row's
        // result.
        spin->setValue(1);
    }
    // A relative dependsOn replaces the last segment of the dependent key: "/a/b/c" with "d" gives
    // "/a/b/d".
    QCOMPARE(DescriptorRules::resolveDependsOn("/a/b/c", "d"), QStringLiteral("/a/b/d"));
    // A key with no slash has no parent, so the name comes back as given.
    QCOMPARE(DescriptorRules::resolveDependsOn("c", "d"), QStringLiteral("d"));
}

void TestConfigParser::choiceSettling()
{
    ConfigParser parser;
    // A ComboBox value carries parallel label and data arrays and the data value to select.
    parser.setWidgetDescriptorFile(writeDescriptor(R"([
        {"key": "/c/res", "widgetType": "ComboBox",
         "value": {"label": ["un", "deux", "trois"], "data": [1, 2, 3], "value": 5}}])"));
    QScopedPointer<QWidget> w(parser.createWidget("/c/res"));
    auto *combo = qobject_cast<ComboBoxWidget *>(w.data());
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->value().toInt(), 1); // 5 is not offered, nothing held yet: the first
    combo->setCurrentIndex(2);
    // The spy is created after the manual selection, so it counts only index changes caused by
    // applyValue.
    QSignalSpy index(combo, &QComboBox::currentIndexChanged);
    parser.applyValue("/c/res");
    QCOMPARE(index.size(), 0); // same items, the held 3 is offered: left alone
    QCOMPARE(combo->value().toInt(), 3);

    // Held 1 and requested 2 are both offered, and the requested 2 wins.
    QCOMPARE(DescriptorRules::settleChoice(val(R"({"label": [], "data": [1, 2], "value": 2})").toObject(), 1), QJsonValue(2));
    // With no data offered, the requested value is returned as it is.
    QCOMPARE(DescriptorRules::settleChoice(val(R"({"label": [], "data": [], "value": 2})").toObject(), 1), QJsonValue(2));

    combo->setValue(val(R"({"label": ["A", "B"], "data": ["a", "b", "c"], "value": "b"})"));
    // Items follow the label array: the third data entry has no label and gets no item.
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->value().toString(), QStringLiteral("b"));
    combo->setValue(QJsonValue("A")); // data first
    QCOMPARE(combo->currentIndex(), 0);
    combo->clear();
    // Items added this way carry no data, so matching below can only use their text.
    combo->addItems({"Bas", "Haut"});
    combo->setValue(QJsonValue("haut")); // text, ignoring case, for items without data
    QCOMPARE(combo->value().toString(), QStringLiteral("Haut"));
}

void TestConfigParser::mirroring()
{
    ConfigParser parser;
    parser.setWidgetDescriptorFile(writeDescriptor(R"([
        {"key": "/n/text", "widgetType": "PlainTextEdit"},
        {"key": "/n/ip", "widgetType": "ConfigIP", "value": "10.0.0.1"}])"));
    // Two editors for one key: a change in either is copied into the other.
    QScopedPointer<QWidget> a(parser.createWidget("/n/text"));
    QScopedPointer<QWidget> b(parser.createWidget("/n/text"));
    QScopedPointer<QWidget> ip(parser.createWidget("/n/ip"));
    QCOMPARE(qobject_cast<ConfigIPWidget *>(ip.data())->ipAddress(), QStringLiteral("10.0.0.1"));
    QSignalSpy data(&parser, &ConfigParser::dataChanged);
    qobject_cast<QPlainTextEdit *>(a.data())->setPlainText("bonjour");
    QCOMPARE(qobject_cast<QPlainTextEdit *>(b.data())->toPlainText(), QStringLiteral("bonjour"));
    // Only one report: copying the text into the second editor is not reported again.
    QCOMPARE(data.size(), 1);
    // The first signal argument is the editor that was edited, not its mirror.
    QCOMPARE(data.at(0).at(0).value<QWidget *>(), a.data());
    QCOMPARE(data.at(0).at(1).toString(), QStringLiteral("bonjour"));
    // An address editor reports a typed address like every other editor, once the address is
    // whole and valid.
    QLineEdit *last = qobject_cast<ConfigIPWidget *>(ip.data())->field(3);
    // Selecting all makes the first key replace the old "1" instead of appending to it.
    last->selectAll();
    QTest::keyClicks(last, "3");
    QTest::keyClicks(last, "0");
    QCOMPARE(data.size(), 3); // 10.0.0.3, then 10.0.0.30
    QCOMPARE(data.at(2).at(0).value<QWidget *>(), ip.data());
    QCOMPARE(data.at(2).at(1).toString(), QStringLiteral("10.0.0.30"));
    QTest::keyClicks(last, "0"); // 300: not an address, nothing reported
    QCOMPARE(data.size(), 3);
}

void TestConfigParser::plainTextFormat_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");
    QTest::newRow("0.1") << QByteArray("0.1") << QStringLiteral("0.1");
    QTest::newRow("integer") << QByteArray("42") << QStringLiteral("42");
    // Doubles show at most 15 significant digits, so the trailing digits of this literal are
    // dropped.
    QTest::newRow("15 digits") << QByteArray("3.14159265358979312") << QStringLiteral("3.14159265358979");
    QTest::newRow("large") << QByteArray("1e20") << QStringLiteral("1e+20");
    QTest::newRow("bool") << QByteArray("false") << QStringLiteral("false");
    QTest::newRow("string") << QByteArray(R"("a\nb")") << QStringLiteral("a\nb");
    // Arrays and objects are shown as indented JSON ending in a newline.
    QTest::newRow("array") << QByteArray("[1, 2]") << QStringLiteral("[\n    1,\n    2\n]\n");
    QTest::newRow("null clears") << QByteArray("null") << QString();
}

void TestConfigParser::plainTextFormat()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    PlainTextEditWidget w;
    // Starting from "old" lets the null row show the text being cleared, not an editor left empty.
    w.setPlainText("old");
    w.setValue(val(json.constData()));
    QCOMPARE(w.toPlainText(), text);
}

void TestConfigParser::scalarEditors()
{
    LineEditWidget line;
    line.setText("keep");
    line.setValue(QJsonValue(12));
    // Numbers and booleans are ignored by a line edit; only a string replaces its text.
    line.setValue(QJsonValue(true));
    QCOMPARE(line.value().toString(), QStringLiteral("keep"));
    line.setValue(QJsonValue("new"));
    QCOMPARE(line.value().toString(), QStringLiteral("new"));

    SpinBoxWidget spin;
    // The fraction is dropped, and the range is wider than a plain QSpinBox allows.
    spin.setValue(QJsonValue(100000.9));
    QCOMPARE(spin.value().toInt(), 100000); // beyond Qt's default 0..99
    spin.setValue(QJsonValue(-3e12));
    // A value below the int range is clamped to the smallest int.
    QCOMPARE(spin.value().toInt(), std::numeric_limits<int>::min());
    spin.setValue(QJsonValue("12"));
    // A numeric string is not parsed; like the boolean below, it gives 0.
    QCOMPARE(spin.value().toInt(), 0);
    spin.setValue(QJsonValue(true));
    QCOMPARE(spin.value().toInt(), 0);

    // A NaN (null from the bridge) shows as such until a number is set.
    DoubleSpinBoxWidget real;
    // Both an undefined QJsonValue and a real NaN are checked, since either can arrive as "no
    // number".
    for (const QJsonValue &nan : {QJsonValue(), QJsonValue(std::numeric_limits<double>::quiet_NaN())}) {
        real.setValue(nan);
        QCOMPARE(real.text(), QStringLiteral("NaN"));
        QVERIFY(std::isnan(real.value().toDouble()));
        real.stepBy(1);
        // Stepping from NaN starts at -1e12, so one step up gives -1e12 + 1.
        QCOMPARE(real.value().toDouble(), -1e12 + 1);
        QVERIFY(real.text() != QStringLiteral("NaN"));
    }
    real.setValue(QJsonValue(2.5));
    QCOMPARE(real.value().toDouble(), 2.5);

    ConfigIPWidget ip;
    ip.setValue(QJsonValue("192.168.1.20"));
    ip.setValue(QJsonValue("300.1.1.1"));
    ip.setValue(QJsonValue("cam.local"));
    // An octet above 255 and a host name are both rejected, so the last valid address stays.
    QCOMPARE(ip.value().toString(), QStringLiteral("192.168.1.20"));
}

void TestConfigParser::listWidget()
{
    ListWidgetWidget list;
    QSignalSpy data(&list, &ListWidgetWidget::dataChanged);
    QSignalSpy rows(&list, &ListWidgetWidget::rowCountChanged);
    // Items can be plain strings, label/data objects or numbers.
    list.setValue(val(R"(["a", {"label": "Bee", "data": 2}, 3])"));
    // For an object item, value() holds its data while the row shows its label, as the next check
    // confirms.
    QCOMPARE(list.value().toList(), (QVariantList{"a", 2, 3.0}));
    QCOMPARE(list.listWidget()->item(1)->text(), QStringLiteral("Bee"));
    // Setting the whole list emits no dataChanged, only one rowCountChanged.
    QCOMPARE(data.size(), 0);
    QCOMPARE(rows.size(), 1);
    // Adding a line is an edit and is reported through dataChanged.
    list.addLine("d");
    QCOMPARE(data.size(), 1);
    list.listWidget()->item(0)->setSelected(true);
    list.removeSelectedLines();
    // Removing the selected "a" leaves the other items in their original order.
    QCOMPARE(data.last().at(0).toList(), (QVariantList{2, 3.0, "d"}));
    QCOMPARE(rows.last().at(0).toInt(), 3);
}

void TestConfigParser::ipWidget()
{
    IPWidget ip;
    ip.show();
    QApplication::setActiveWindow(&ip);
    // The window must be active for focus moves between fields to be observed.
    QVERIFY(QTest::qWaitForWindowActive(&ip));
    QSignalSpy changed(&ip, &IPWidget::ipAddressChanged);
    ip.field(0)->setFocus();
    // Typed as a user does: every key goes where the focus is.
    for (const QChar c : QStringLiteral("192.168.1.7"))
        QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    // Dots and full fields move the focus on, so keys sent to whichever widget has focus build the
    // whole address.
    QCOMPARE(ip.ipAddress(), QStringLiteral("192.168.1.7"));
    // Reported once, when the last octet completes the address, not for each key.
    QCOMPARE(changed.size(), 1);
    QVERIFY(ip.field(3)->hasFocus());
    // 300 turns its field red and leaves the address as it was.
    ip.field(2)->selectAll();
    QTest::keyClicks(ip.field(2), "30");
    QCOMPARE(ip.ipAddress(), QStringLiteral("192.168.30.7"));
    // The extra 0 makes 300, which is not a valid octet.
    QTest::keyClicks(ip.field(2), "0");
    QCOMPARE(ip.field(2)->styleSheet(), QStringLiteral("border: 1px solid red;"));
    QCOMPARE(ip.ipAddress(), QStringLiteral("192.168.30.7"));
    ip.field(2)->selectAll();
    QTest::keyClicks(ip.field(2), "4");
    // Replacing the field with a valid value clears the red border and updates the address.
    QVERIFY(ip.field(2)->styleSheet().isEmpty());
    QCOMPARE(ip.ipAddress(), QStringLiteral("192.168.4.7"));
    // Backspace in an empty field goes back to the previous one.
    ip.field(3)->clear();
    ip.field(3)->setFocus();
    QTest::keyClick(ip.field(3), Qt::Key_Backspace);
    QVERIFY(ip.field(2)->hasFocus());
    // Making the whole widget read-only also makes each field read-only.
    ip.setReadOnly(true);
    QVERIFY(ip.field(0)->isReadOnly());
}

QTEST_MAIN(TestConfigParser)
#include "tst_configparser.moc"
