/*
 * Tests JsonSchemaForm with Qt Test. The form builds editor widgets from a JSON Schema object and
 * reads and writes a JSON value through those editors. Each test calls setSchema first and may
 * then call setValue. It then finds editors by JSON Pointer paths through widgetAt, or compares
 * value() with expected JSON. Helpers in the anonymous namespace parse test JSON, find buttons by
 * text, compare values by inclusion and read a field's form label. Signal spies on valueChanged
 * count how many notifications each load or edit emits.
 */
#include "int64spinbox.h"
#include "jsonschemaform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
#include <QValidator>

#include <limits>

namespace {
// Parses a JSON object literal used by a test. A syntax error ends the whole run through qFatal,
// so a typo cannot turn into an empty object that lets a check pass. Valid JSON whose top level is
// not an object still yields an empty object.
QJsonObject obj(const char *json)
{
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray(json), &e);
    if (e.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", qPrintable(e.errorString()));
    return d.object();
}

// Wraps the text in brackets so that a bare scalar such as 7, null or a quoted string parses as
// the only element of an array. Parse errors are not reported; malformed text gives the undefined
// value that at(0) returns on an empty array.
QJsonValue val(const char *json)
{
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

// Searches all descendants, not only direct children, and returns the first button whose text
// matches exactly, or nullptr. When several buttons share a text, such as one "Supprimer" per
// element, the first in findChildren order is the one clicked. Callers dereference the result
// without checking it.
QPushButton *button(QWidget *in, const QString &text)
{
    const auto buttons = in->findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Every member of expected is in actual with the same value (a form fills in the fields a value
// leaves out).
bool covers(const QJsonValue &actual, const QJsonValue &expected)
{
    // For objects, actual may hold extra members. Each member of expected must be present in
    // actual and must itself be covered, checked recursively.
    if (expected.isObject()) {
        const QJsonObject e = expected.toObject();
        const QJsonObject a = actual.toObject();
        for (auto it = e.begin(); it != e.end(); ++it) {
            if (!a.contains(it.key()) || !covers(a.value(it.key()), it.value()))
                return false;
        }
        // An empty expected object passes the loop for any actual, because toObject() of a
        // non-object is empty. This type check therefore rejects, for example, actual 3 against
        // expected {}.
        return actual.isObject();
    }
    if (expected.isArray()) {
        const QJsonArray e = expected.toArray();
        const QJsonArray a = actual.toArray();
        // Arrays must have the same length. Elements are then compared pairwise with covers, so
        // objects inside arrays may still carry extra members.
        if (!actual.isArray() || a.size() != e.size())
            return false;
        for (int i = 0; i < e.size(); ++i) {
            if (!covers(a.at(i), e.at(i)))
                return false;
        }
        return true;
    }
    return actual == expected;
}

// The label a QFormLayout shows for a field.
QString labelOf(QWidget *field)
{
    // Only the layout of the field's direct parent is consulted. A field placed inside an
    // intermediate widget, or in a layout that is not a QFormLayout, gives an empty string.
    auto *form = qobject_cast<QFormLayout *>(field->parentWidget()->layout());
    if (!form)
        return QString();
    auto *label = qobject_cast<QLabel *>(form->labelForField(field));
    return label ? label->text() : QString();
}
} // namespace

// Each private slot is a test case that QTest runs. A slot named with the suffix _data adds the
// rows that the slot of the same name fetches with QFETCH.
class TestJsonSchemaForm : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void kinds_data();
    void kinds();
    void numberRangesAndSteps();
    void labelsAndToolTips();
    void extrasRoundTrip();
    void allOfAndReferences();
    void mapEditor();
    void arrayEditor();
    void defaults();
    void freeProperty();
    void optionSwitcher();
    void enumsAndStrings();
    void readOnly();
    void limits_data();
    void limits();
    void valueBeyondTheCut();
    void valueOfTypeThatDoesNotFit();
    void roundTrip_data();
    void roundTrip();
    void absentMemberSetByOperator();
    void wideIntegerEditor();
    void budgetAfterManyLoads();
};

// Each row pairs a property schema with the exact class name of the editor the form should build
// for it. Three rows expect a plain QWidget container; kinds tells the map and oneOf rows apart by
// their children.
void TestJsonSchemaForm::kinds_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("className");
    QTest::newRow("enum without type") << QByteArray(R"({"enum": ["a", "b"]})") << QByteArray("QComboBox");
    QTest::newRow("enum wins over integer") << QByteArray(R"({"type": "integer", "enum": [1, 2]})") << QByteArray("QComboBox");
    QTest::newRow("nothing at all is an empty group") << QByteArray("{}") << QByteArray("QGroupBox");
    QTest::newRow("type list is a switcher of its types") << QByteArray(R"({"type": ["string", "null"]})") << QByteArray("QWidget");
    QTest::newRow("integer within 32 bits") << QByteArray(R"({"type": "integer", "minimum": 0, "maximum": 9})") << QByteArray("QSpinBox");
    QTest::newRow("integer without bounds") << QByteArray(R"({"type": "integer"})") << QByteArray("Int64SpinBox");
    QTest::newRow("const") << QByteArray(R"({"const": 3})") << QByteArray("QLabel");
    QTest::newRow("number") << QByteArray(R"({"type": "number"})") << QByteArray("QDoubleSpinBox");
    QTest::newRow("boolean") << QByteArray(R"({"type": "boolean"})") << QByteArray("QCheckBox");
    QTest::newRow("textarea hint") << QByteArray(R"({"type": "string", "ui:widget": "textarea"})") << QByteArray("QPlainTextEdit");
    QTest::newRow("x-multiline") << QByteArray(R"({"type": "string", "x-multiline": true})") << QByteArray("QPlainTextEdit");
    QTest::newRow("date-time") << QByteArray(R"({"type": "string", "format": "date-time"})") << QByteArray("QDateTimeEdit");
    QTest::newRow("date") << QByteArray(R"({"type": "string", "format": "date"})") << QByteArray("QDateEdit");
    QTest::newRow("time") << QByteArray(R"({"type": "string", "format": "time"})") << QByteArray("QTimeEdit");
    QTest::newRow("unknown type is a string") << QByteArray(R"({"type": "uuid"})") << QByteArray("QLineEdit");
    QTest::newRow("array") << QByteArray(R"({"type": "array", "items": {"type": "integer"}})") << QByteArray("QGroupBox");
    QTest::newRow("map") << QByteArray(R"({"type": "object", "additionalProperties": {"type": "integer"}})") << QByteArray("QWidget");
    QTest::newRow("oneOf") << QByteArray(R"({"oneOf": [{"type": "integer"}, {"type": "string"}]})") << QByteArray("QWidget");
}

void TestJsonSchemaForm::kinds()
{
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, className);
    JsonSchemaForm form;
    // Wraps the row's schema as property x of an object schema, so that widgetAt("/x") reaches its
    // editor.
    QJsonObject schema{{"type", "object"}, {"properties", QJsonObject{{"x", obj(field.constData())}}}};
    form.setSchema(schema);
    QWidget *w = form.widgetAt("/x");
    QVERIFY(w);
    // metaObject() gives the most derived class with Q_OBJECT. A row therefore fails if the editor
    // is a subclass of the expected class.
    QCOMPARE(QByteArray(w->metaObject()->className()), className);
    // These two checks separate the rows that share the QWidget class: a map must hold the child
    // named jsonschemaform_map_items, and a oneOf must hold a QStackedWidget. The type-list row is
    // checked by class name only.
    if (field.contains("additionalProperties"))
        QVERIFY(w->findChild<QWidget *>("jsonschemaform_map_items"));
    if (field.contains("oneOf"))
        QVERIFY(w->findChild<QStackedWidget *>());
}

void TestJsonSchemaForm::numberRangesAndSteps()
{
    JsonSchemaForm form;
    form.setSchema(obj(R"({"properties": {
        "i": {"type": "integer"},
        "b": {"type": "integer", "minimum": -5, "maximum": 1e300, "multipleOf": 2.7},
        "d": {"type": "number", "multipleOf": 0.5},
        "e": {"type": "number", "minimum": 0.25, "maximum": 3}}})"));
    // Without bounds (or with one beyond 32 bits) an integer takes the 64-bit editor.
    auto *i = qobject_cast<Int64SpinBox *>(form.widgetAt("/i"));
    // With no bounds, the integer editor spans the full qint64 range.
    QCOMPARE(i->minimum(), std::numeric_limits<qint64>::min());
    QCOMPARE(i->maximum(), std::numeric_limits<qint64>::max());
    // Both 32-bit extremes travel through the 64-bit editor and come back exact.
    form.setValue(obj(R"({"i": 2147483647})"));
    QCOMPARE(form.value()["i"].toInteger(), 2147483647);
    form.setValue(obj(R"({"i": -2147483648})"));
    QCOMPARE(form.value()["i"].toInteger(), -2147483648LL);
    // b has minimum -5 and maximum 1e300, beyond 64 bits. The editor keeps -5 and stops its top at
    // the qint64 maximum. The fractional multipleOf 2.7 becomes the whole step 2.
    auto *b = qobject_cast<Int64SpinBox *>(form.widgetAt("/b"));
    QCOMPARE(b->minimum(), -5);
    QCOMPARE(b->maximum(), std::numeric_limits<qint64>::max());
    QCOMPARE(b->singleStep(), 2);
    auto *d = qobject_cast<QDoubleSpinBox *>(form.widgetAt("/d"));
    QCOMPARE(d->singleStep(), 0.5);
    // A number with no bounds gets six decimals and a range of -1e12 to 1e12. Its step comes from
    // multipleOf 0.5.
    QCOMPARE(d->decimals(), 6);
    QCOMPARE(d->minimum(), -1e12);
    QCOMPARE(d->maximum(), 1e12);
    // Three steps of 0.5 from the initial 0 give 1.5. An edit made on the editor reaches value()
    // without calling setValue.
    d->stepBy(3);
    QCOMPARE(form.value()["d"].toDouble(), 1.5);
    auto *e = qobject_cast<QDoubleSpinBox *>(form.widgetAt("/e"));
    QCOMPARE(e->minimum(), 0.25);
    QCOMPARE(e->maximum(), 3.0);
    // Six decimals are enough to hold 0.123456 exactly as it was given.
    form.setValue(obj(R"({"d": 0.123456})"));
    QCOMPARE(form.value()["d"].toDouble(), 0.123456);
}

void TestJsonSchemaForm::labelsAndToolTips()
{
    JsonSchemaForm form;
    form.setSchema(obj(R"({"title": "Racine", "required": ["gain"], "properties": {
        "gain": {"type": "number", "title": "Gain", "description": "Gain du filtre", "minimum": 0, "maximum": 10, "default": 2.5},
        "mode": {"type": "string", "default": "auto"},
        "plain": {"type": "string"}}})"));
    // The root path "/" addresses a QGroupBox titled from the schema's top-level title.
    auto *root = qobject_cast<QGroupBox *>(form.widgetAt("/"));
    QCOMPARE(root->title(), QStringLiteral("Racine"));
    QWidget *gain = form.widgetAt("/gain");
    // A required property's label is its title followed by " *". Without a title, as for mode, the
    // label is the bare property key.
    QCOMPARE(labelOf(gain), QStringLiteral("Gain *"));
    QCOMPARE(labelOf(form.widgetAt("/mode")), QStringLiteral("mode"));
    // The tooltip joins description, min, max and def with newlines in that order and leaves out
    // any that are absent. mode therefore shows only its default, and plain has no tooltip.
    QCOMPARE(gain->toolTip(), QStringLiteral("Gain du filtre\nmin: 0\nmax: 10\ndef: 2.5"));
    QCOMPARE(form.widgetAt("/mode")->toolTip(), QStringLiteral("def: auto"));
    QVERIFY(form.widgetAt("/plain")->toolTip().isEmpty());
    // Defaults seed the initial value. A string without a default starts as an empty string.
    QCOMPARE(form.value().toObject(), obj(R"({"gain": 2.5, "mode": "auto", "plain": ""})"));
}

void TestJsonSchemaForm::extrasRoundTrip()
{
    JsonSchemaForm form;
    form.setSchema(obj(R"({"properties": {
        "a": {"type": "integer"},
        "o": {"properties": {"b": {"type": "string"}}},
        "arr": {"type": "array", "items": {"properties": {"c": {"type": "integer"}}}},
        "free": {"type": "object"}}})"));
    // The value carries members that no schema declares: at the top level, inside the nested
    // object, and inside two array elements. free is an object schema without properties, so its
    // contents are arbitrary.
    const QJsonObject value = obj(R"({"a": 1, "unknown": {"x": [1, 2]}, "o": {"b": "s", "extra": true},
        "arr": [{"c": 1, "e": 2}, {"c": 3}, {"c": 4, "e": 5}], "free": {"anything": null}})");
    QSignalSpy changed(&form, &JsonSchemaForm::valueChanged);
    form.setValue(value);
    // One setValue emits exactly one valueChanged, and that signal carries the whole loaded value.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toJsonValue().toObject(), value);
    QCOMPARE(form.value().toObject(), value);

    // Removing the first element: the extras of the third follow it to its new place.
    auto *arr = form.widgetAt("/arr");
    // Each array element has its own "Supprimer" button. Filtering by text leaves three buttons,
    // one for each element.
    auto removes = arr->findChildren<QPushButton *>();
    removes.removeIf([](QPushButton *b) { return b->text() != QStringLiteral("Supprimer"); });
    QCOMPARE(removes.size(), 3);
    // Removing element 0 takes its extra "e": 2 with it. The third element's extra "e": 5 moves
    // with it to index 1.
    removes.first()->click();
    QCOMPARE(form.value()["arr"].toArray(), val(R"([{"c": 3}, {"c": 4, "e": 5}])").toArray());
    // Widget paths are renumbered after the removal: /arr/1 exists and /arr/2 no longer does.
    QVERIFY(form.widgetAt("/arr/1"));
    QVERIFY(!form.widgetAt("/arr/2"));

    // A new value forgets the extras of the old one.
    form.setValue(obj(R"({"a": 2})"));
    // Loading a new value drops the extras kept from the previous one.
    QVERIFY(!form.value().toObject().contains("unknown"));
}

void TestJsonSchemaForm::allOfAndReferences()
{
    JsonSchemaForm form;
    // In x's reference, "a~1b" is the JSON Pointer escape for the key "a/b" in $defs.
    form.setSchema(obj(R"({
        "$defs": {"a/b": {"type": "integer", "minimum": 7},
                  "base": {"properties": {"id": {"type": "integer"}}, "required": ["id"]}},
        "properties": {
            "x": {"$ref": "#/$defs/a~1b"},
            "lo": {"type": "integer", "allOf": [{"minimum": 3}, {"minimum": 5, "maximum": 9}]},
            "own": {"type": "integer", "minimum": 1, "allOf": [{"minimum": 3}]},
            "derived": {"allOf": [{"$ref": "#/$defs/base"}, {"properties": {"name": {"type": "string"}}}]},
            "missing": {"$ref": "#/$defs/nowhere"},
            "external": {"$ref": "other.json#/x", "type": "boolean"}}})"));
    // Through the reference, x gets minimum 7. With no maximum it takes the 64-bit editor.
    QCOMPARE(qobject_cast<Int64SpinBox *>(form.widgetAt("/x"))->minimum(), 7);
    // lo is merged from two allOf branches with minimums 3 and 5. The expected minimum 3 shows the
    // first value met is kept, and maximum 9 comes from the second branch. Bounds of 3 to 9 fit in
    // 32 bits, giving a QSpinBox.
    auto *lo = qobject_cast<QSpinBox *>(form.widgetAt("/lo"));
    QCOMPARE(lo->minimum(), 3);
    QCOMPARE(lo->maximum(), 9);
    // The schema's own minimum 1 stays ahead of the allOf minimum 3. Without a maximum the field
    // uses Int64SpinBox.
    QCOMPARE(qobject_cast<Int64SpinBox *>(form.widgetAt("/own"))->minimum(), 1);
    // derived gets properties from both the referenced base and the inline branch. The base's
    // required list still marks id with " *".
    QVERIFY(qobject_cast<Int64SpinBox *>(form.widgetAt("/derived/id")));
    QVERIFY(qobject_cast<QLineEdit *>(form.widgetAt("/derived/name")));
    QCOMPARE(labelOf(form.widgetAt("/derived/id")), QStringLiteral("id *"));
    // A $ref that resolves to nothing gives an empty QGroupBox with no child widgets.
    auto *missing = qobject_cast<QGroupBox *>(form.widgetAt("/missing"));
    QVERIFY(missing);
    QVERIFY(missing->findChildren<QWidget *>().isEmpty());
    // With a reference into another document, the sibling type boolean still chooses the editor,
    // giving a QCheckBox.
    QVERIFY(qobject_cast<QCheckBox *>(form.widgetAt("/external")));
}

void TestJsonSchemaForm::mapEditor()
{
    JsonSchemaForm form;
    form.setSchema(obj(R"({"properties": {"m": {"type": "object",
        "additionalProperties": {"type": "integer", "default": 4}}}})"));
    QWidget *map = form.widgetAt("/m");
    // The first QLineEdit in the map editor is its new-key field.
    auto *key = map->findChild<QLineEdit *>();
    QCOMPARE(key->placeholderText(), QStringLiteral("Nouvelle clé…"));
    QSignalSpy changed(&form, &JsonSchemaForm::valueChanged);
    // The key is trimmed, so "  gain " adds the entry "gain". That emits one change and clears the
    // key field.
    key->setText("  gain ");
    button(map, "Ajouter")->click();
    QCOMPARE(changed.size(), 1);
    QVERIFY(key->text().isEmpty());
    // Adding the existing key "gain" again and adding a key of only spaces are both refused, and
    // neither emits a signal, so the count stays 1.
    key->setText("gain");
    button(map, "Ajouter")->click();
    key->setText("   ");
    button(map, "Ajouter")->click();
    QCOMPARE(changed.size(), 1);
    // The new entry takes the additionalProperties default 4.
    QCOMPARE(form.value()["m"].toObject(), obj(R"({"gain": 4})"));
    // Each entry is headed by a label of the form "Clé : " plus the key.
    QVERIFY(map->findChild<QWidget *>("jsonschemaform_map_items")->findChild<QLabel *>()->text()
            == QStringLiteral("Clé : gain"));

    // setValue replaces the entries. The key "b/c" is addressed as b~1c in the widget path.
    form.setValue(obj(R"({"m": {"a": 1, "b/c": 2}})"));
    QCOMPARE(form.value()["m"].toObject(), obj(R"({"a": 1, "b/c": 2})"));
    QVERIFY(form.widgetAt("/m/b~1c"));
    // The first "Supprimer" button removes one of the two entries; only the resulting size is
    // checked.
    button(map, "Supprimer")->click();
    QCOMPARE(form.value()["m"].toObject().size(), 1);
}

void TestJsonSchemaForm::arrayEditor()
{
    JsonSchemaForm form;
    form.setSchema(obj(R"({"properties": {"list": {"type": "array", "title": "Points",
        "items": {"properties": {"x": {"type": "integer", "default": 3}, "y": {"type": "integer"}}}}}})"));
    auto *box = qobject_cast<QGroupBox *>(form.widgetAt("/list"));
    QCOMPARE(box->title(), QStringLiteral("Points"));
    QSignalSpy changed(&form, &JsonSchemaForm::valueChanged);
    // Each "Ajouter" appends an element built from the item defaults: x gets its default 3, and y,
    // which has none, gets 0. Each click emits one change.
    button(box, "Ajouter")->click();
    button(box, "Ajouter")->click();
    QCOMPARE(changed.size(), 2);
    QCOMPARE(form.value()["list"].toArray(), val(R"([{"x": 3, "y": 0}, {"x": 3, "y": 0}])").toArray());
    // The second element's y is set to 9. button() then finds the first element's "Supprimer", so
    // removing it leaves the edited element as the only one.
    qobject_cast<Int64SpinBox *>(form.widgetAt("/list/1/y"))->setValue(9);
    button(box, "Supprimer")->click();
    QCOMPARE(changed.size(), 3);
    QCOMPARE(form.value()["list"].toArray(), val(R"([{"x": 3, "y": 9}])").toArray());
    // Only labels visible within the window whose text starts with "Élément" are counted. The
    // survivor's header is renumbered to "Élément 1".
    QList<QLabel *> labels = box->findChildren<QLabel *>();
    labels.removeIf([](QLabel *l) { return !l->isVisibleTo(l->window()) || !l->text().startsWith("Élément"); });
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first()->text(), QStringLiteral("Élément 1"));
    // /list/0/y now addresses the surviving editor, which still holds 9.
    QCOMPARE(qobject_cast<Int64SpinBox *>(form.widgetAt("/list/0/y"))->value(), 9);
}

void TestJsonSchemaForm::defaults()
{
    JsonSchemaForm form;
    // Worked case: o's default {"a": 1} gives a = 1, overriding a's own default 5. b, missing from
    // that default, gets its own 6. arr uses its default [1, 2] whole, pick selects "y", flag
    // starts checked, and the date default comes back as the same text.
    form.setSchema(obj(R"({"properties": {
        "o": {"type": "object", "default": {"a": 1},
              "properties": {"a": {"type": "integer", "default": 5}, "b": {"type": "integer", "default": 6}}},
        "arr": {"type": "array", "default": [1, 2], "items": {"type": "integer", "default": 0}},
        "pick": {"enum": ["x", "y"], "default": "y"},
        "flag": {"type": "boolean", "default": true},
        "when": {"type": "string", "format": "date", "default": "2024-02-29"}}})"));
    // A nested default never overwrites what the enclosing default spells out.
    QCOMPARE(form.value().toObject(), obj(R"({"o": {"a": 1, "b": 6}, "arr": [1, 2], "pick": "y", "flag": true,
        "when": "2024-02-29"})"));
}

void TestJsonSchemaForm::freeProperty()
{
    JsonSchemaForm form;
    // additionalProperties true next to declared properties gives a pair of fields: a key field
    // and a JSON value field, told apart here by their placeholders.
    form.setSchema(obj(R"({"properties": {"o": {"properties": {"k": {"type": "string"}}, "additionalProperties": true}}})"));
    QWidget *o = form.widgetAt("/o");
    QLineEdit *key = nullptr;
    QLineEdit *value = nullptr;
    for (QLineEdit *e : o->findChildren<QLineEdit *>()) {
        if (e->placeholderText() == QStringLiteral("Nouvelle clé…"))
            key = e;
        if (e->placeholderText() == QStringLiteral("Valeur (JSON)…"))
            value = e;
    }
    QVERIFY(key && value);
    QSignalSpy changed(&form, &JsonSchemaForm::valueChanged);
    // The value text is parsed as JSON when it can be: "5" becomes the number 5, object text
    // becomes an object, and "true" becomes a boolean. Text that does not parse is kept as a plain
    // string.
    const struct { const char *key; const char *text; QJsonValue expected; } rows[] = {
        {"n", "5", 5},
        {"o", R"({"a": [1]})", obj(R"({"a": [1]})")},
        {"s", "pas du JSON", QStringLiteral("pas du JSON")},
        {"t", "true", true},
    };
    for (const auto &row : rows) {
        key->setText(QString::fromUtf8(row.key));
        value->setText(QString::fromUtf8(row.text));
        button(o, "Ajouter")->click();
        QCOMPARE(form.value()["o"].toObject().value(row.key), row.expected);
    }
    // All four entries were accepted, one signal each.
    QCOMPARE(changed.size(), 4);
    key->setText("k"); // declared: refused
    value->setText("1");
    button(o, "Ajouter")->click();
    QCOMPARE(changed.size(), 4);
    // Because the key k is declared, the add was refused and k keeps its empty string rather than
    // 1.
    QCOMPARE(form.value()["o"]["k"].toString(), QString());
}

void TestJsonSchemaForm::optionSwitcher()
{
    JsonSchemaForm form;
    form.setSchema(obj(R"({"properties": {"filter": {"oneOf": [
        {"title": "Moyenne", "properties": {"n": {"type": "integer", "default": 3}}},
        {"properties": {"alpha": {"type": "number"}}}]}}})"));
    QWidget *w = form.widgetAt("/filter");
    auto *combo = w->findChild<QComboBox *>();
    // Combo items take the option's title, or "Option N" with a 1-based N when the option has no
    // title.
    QCOMPARE(combo->itemText(0), QStringLiteral("Moyenne"));
    QCOMPARE(combo->itemText(1), QStringLiteral("Option 2"));
    // The first option starts selected, and its default n = 3 fills the value.
    QCOMPARE(form.value()["filter"].toObject(), obj(R"({"n": 3})"));
    // The loaded value selects the first option, and its undeclared member "mode" survives the
    // round trip.
    form.setValue(obj(R"({"filter": {"n": 8, "mode": "fast"}})"));
    QCOMPARE(form.value()["filter"].toObject(), obj(R"({"n": 8, "mode": "fast"})"));
    // Changing the combo switches the stacked page. The value then comes from the second option,
    // whose alpha starts at 0.0.
    combo->setCurrentIndex(1);
    QCOMPARE(w->findChild<QStackedWidget *>()->currentIndex(), 1);
    QCOMPARE(form.value()["filter"]["alpha"].toDouble(), 0.0);
}

void TestJsonSchemaForm::enumsAndStrings()
{
    JsonSchemaForm form;
    form.setSchema(obj(R"({"properties": {
        "named": {"enum": [1, 2, 3], "enumNames": ["un", "deux"]},
        "xnamed": {"enum": ["a", "b"], "enumNames": [], "x-enumNames": ["A", "B"]},
        "when": {"type": "string", "format": "date-time"},
        "ex": {"type": "string", "examples": ["cam0"]},
        "ex2": {"type": "string", "example": 12},
        "pat": {"type": "string", "pattern": "[a-z]+"},
        "badpat": {"type": "string", "pattern": "(["}}})"));
    auto *named = qobject_cast<QComboBox *>(form.widgetAt("/named"));
    // enumNames label items by position. The third item has no name, so it shows its value as
    // text, "3".
    QCOMPARE(named->itemText(0), QStringLiteral("un"));
    QCOMPARE(named->itemText(2), QStringLiteral("3"));
    // An empty enumNames lets x-enumNames supply the labels.
    QCOMPARE(qobject_cast<QComboBox *>(form.widgetAt("/xnamed"))->itemText(1), QStringLiteral("B"));
    // The first entry of examples, or a single example, becomes the placeholder. The number 12 is
    // shown as "12".
    QCOMPARE(qobject_cast<QLineEdit *>(form.widgetAt("/ex"))->placeholderText(), QStringLiteral("cam0"));
    QCOMPARE(qobject_cast<QLineEdit *>(form.widgetAt("/ex2"))->placeholderText(), QStringLiteral("12"));
    // A valid pattern gives the line edit a validator that rejects "AB". The malformed pattern
    // "([" gives no validator at all.
    const QValidator *v = qobject_cast<QLineEdit *>(form.widgetAt("/pat"))->validator();
    QVERIFY(v);
    QString bad = QStringLiteral("AB");
    int pos = 0;
    QCOMPARE(v->validate(bad, pos), QValidator::Invalid);
    QVERIFY(!qobject_cast<QLineEdit *>(form.widgetAt("/badpat"))->validator());

    // Empty strings for ex and ex2 come back empty despite their placeholders. badpat accepts any
    // text because it has no validator.
    const QJsonObject value = obj(R"({"named": 3, "xnamed": "b", "when": "2024-05-01T12:30:00Z", "ex": "", "ex2": "",
        "pat": "abc", "badpat": "(["})");
    form.setValue(value);
    QCOMPARE(form.value().toObject(), value);
    // The enum value 3 comes back as a JSON number, not as its item text.
    QVERIFY(form.value()["named"].isDouble());
}

void TestJsonSchemaForm::readOnly()
{
    JsonSchemaForm form;
    // The read-only flag is set before setSchema and still applies to the widgets built
    // afterwards.
    form.setReadOnly(true);
    form.setSchema(obj(R"({"properties": {"a": {"type": "integer"}, "g": {"readOnly": true, "properties": {"b": {"type": "integer"}}}}})"));
    QVERIFY(!form.widgetAt("/a")->isEnabled());
    // Clearing the flag enables the editor again. A subtree marked readOnly in the schema stays
    // disabled whatever the form's flag is.
    form.setReadOnly(false);
    QVERIFY(form.widgetAt("/a")->isEnabled());
    QVERIFY(!form.widgetAt("/g/b")->isEnabled());
}

// Each schema refers to itself, directly or through a cycle, so the form can only be built down to
// a nesting limit. The values go several levels deep to reach that limit.
void TestJsonSchemaForm::limits_data()
{
    QTest::addColumn<QByteArray>("schema");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("self reference") << QByteArray(R"({"properties": {"n": {"type": "integer"}, "child": {"$ref": "#"}}})")
                                    << QByteArray(R"({"n": 1, "child": {"n": 2, "child": {"n": 3}}})");
    QTest::newRow("reference cycle") << QByteArray(R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}},
        "properties": {"x": {"$ref": "#/$defs/a"}, "y": {"type": "string"}}})") << QByteArray(R"({"x": [1, {"k": 2}], "y": "ok"})");
    QTest::newRow("two self references per level") << QByteArray(R"({"properties": {"l": {"$ref": "#"}, "r": {"$ref": "#"}}})")
                                                   << QByteArray(R"({"l": {"r": {}}})");
    QTest::newRow("allOf of itself") << QByteArray(R"({"allOf": [{"$ref": "#"}, {"$ref": "#"}], "properties": {"a": {"type": "integer"}}})")
                                     << QByteArray(R"({"a": 4})");
    QTest::newRow("array of itself") << QByteArray(R"({"type": "array", "items": {"$ref": "#"}})")
                                     << QByteArray(R"([[[[]]], []])");
}

void TestJsonSchemaForm::limits()
{
    QFETCH(QByteArray, schema);
    QFETCH(QByteArray, value);
    JsonSchemaForm form;
    form.setSchema(obj(schema.constData()));
    const QJsonValue v = val(value.constData());
    form.setValue(v);
    // covers is used instead of equality because the form adds members the value leaves out, such
    // as defaults. On failure the first 400 characters of the compact value are printed.
    QVERIFY2(covers(form.value(), v), QJsonDocument(form.value().toObject()).toJson(QJsonDocument::Compact).left(400));
    // The array row does not need to leave a placeholder label; every other row must.
    if (QTest::currentDataTag() != QByteArray("array of itself")) {
        // Labels named jsonschemaform_cut mark where building stopped; the text of the first one
        // is checked.
        const auto cuts = form.findChildren<QLabel *>("jsonschemaform_cut");
        QVERIFY(!cuts.isEmpty());
        QCOMPARE(cuts.first()->text(), QStringLiteral("Limite d’imbrication atteinte : champ non affiché"));
    }
}

void TestJsonSchemaForm::valueBeyondTheCut()
{
    // A value nested deeper than the form shows comes back whole through the placeholder.
    JsonSchemaForm form;
    form.setSchema(obj(R"({"properties": {"n": {"type": "integer"}, "child": {"$ref": "#"}}})"));
    // Builds 41 levels: the innermost has n = 40 plus an undeclared tail, and it is wrapped 40
    // times with n from 39 down to 0.
    QJsonObject deep{{"n", 40}, {"tail", "kept"}};
    for (int i = 39; i >= 0; --i)
        deep = QJsonObject{{"n", i}, {"child", deep}};
    form.setValue(deep);
    QJsonValue at = form.value();
    // Walks down 40 levels checking each n. The innermost object must come back whole, tail
    // included.
    for (int i = 0; i < 40; ++i) {
        QCOMPARE(at["n"].toInt(), i);
        at = at["child"];
    }
    QCOMPARE(at.toObject(), obj(R"({"n": 40, "tail": "kept"})"));
}

void TestJsonSchemaForm::valueOfTypeThatDoesNotFit()
{
    JsonSchemaForm form;
    form.setSchema(obj(R"({"properties": {"i": {"type": "integer", "default": 4}, "s": {"type": "string", "default": "x"},
        "a": {"type": "array", "items": {"type": "integer"}, "default": [1]}}})"));
    // Each value of the wrong type is replaced by its field's default rather than kept: "seven"
    // for an integer, 5 for a string, an object for an array.
    form.setValue(obj(R"({"i": "seven", "s": 5, "a": {"no": 1}})"));
    QCOMPARE(form.value().toObject(), obj(R"({"i": 4, "s": "x", "a": [1]})"));
    // A top-level array given to an object schema leaves value() at the same defaults.
    form.setValue(QJsonValue(QJsonArray{1, 2}));
    QCOMPARE(form.value().toObject(), obj(R"({"i": 4, "s": "x", "a": [1]})"));
    // Not a whole number: the editor keeps what it can show, the 64-bit bound.
    form.setValue(obj(R"({"i": 1e300})"));
    QCOMPARE(form.value()["i"].toInteger(), std::numeric_limits<qint64>::max());
}

void TestJsonSchemaForm::roundTrip_data()
{
    QTest::addColumn<QByteArray>("schema");
    QTest::addColumn<QByteArray>("value");
    // %1 is replaced through QString::arg by the row's field schema, and each value is wrapped as
    // {"v": ...}.
    const char *props = R"({"type": "object", "properties": {"v": %1}})";
    auto row = [props](const char *name, const char *field, const char *value) {
        QTest::newRow(name) << QString::fromUtf8(props).arg(QString::fromUtf8(field)).toUtf8()
                            << QByteArray(R"({"v": )") + value + "}";
    };
    row("int64 max", R"({"type": "integer"})", "9223372036854775807");
    row("int64 min", R"({"type": "integer"})", "-9223372036854775808");
    row("beyond 32 bits", R"({"type": "integer"})", "5000000000");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so the integer must travel
    // without passing through a double.
    row("beyond 2^53", R"({"type": "integer", "minimum": 0})", "9007199254740993");
    row("32-bit range", R"({"type": "integer", "minimum": -5, "maximum": 5})", "-5");
    row("small double", R"({"type": "number"})", "1.25e-05");
    // 2.5e12 lies beyond the editor's ±1e12 range yet must come back unchanged, like the
    // full-precision value and 1.5, which is outside the schema's 0 to 1 range.
    row("double beyond the editor", R"({"type": "number"})", "2.5e12");
    row("double full precision", R"({"type": "number", "minimum": 0, "maximum": 1})", "0.30000000000000004");
    row("range never clamps", R"({"type": "number", "minimum": 0, "maximum": 1})", "1.5");
    row("nullable anyOf, null", R"({"anyOf": [{"type": "number"}, {"type": "null"}]})", "null");
    row("nullable anyOf, number", R"({"anyOf": [{"type": "number"}, {"type": "null"}]})", "2.5");
    row("oneOf second option", R"({"oneOf": [{"type": "string"}, {"type": "integer"}]})", "7");
    row("oneOf first option", R"({"oneOf": [{"type": "string"}, {"type": "integer"}]})", R"("seven")");
    row("oneOf objects by required", R"({"oneOf": [{"properties": {"a": {"type": "integer"}}, "required": ["a"]},
        {"properties": {"b": {"type": "string"}}, "required": ["b"]}]})", R"({"b": "x"})");
    row("type array, number", R"({"type": ["number", "null"]})", "2.5");
    row("type array, null", R"({"type": ["number", "null"]})", "null");
    row("type array, string", R"({"type": ["integer", "string"]})", R"("x")");
    row("const", R"({"const": {"k": [1, 2]}})", R"({"k": [1, 2]})");
    // An array without items keeps elements of any type.
    row("array without items", R"({"type": "array"})", R"([1, "a", {"b": null}, [2.5], true, null])");
    // The third element has no schema in the tuple and must still be kept as given.
    row("tuple items", R"({"type": "array", "items": [{"type": "string"}, {"type": "integer"}]})", R"(["a", 5, {"x": 1}])");
    row("prefixItems", R"({"type": "array", "prefixItems": [{"type": "boolean"}], "items": {"type": "number"}})",
        "[true, 0.1, 1e-9]");
    row("date-time with zone and ms", R"({"type": "string", "format": "date-time"})", R"("2024-03-04T07:08:09.123+02:00")");
    row("time with ms", R"({"type": "string", "format": "time"})", R"("12:34:56.789")");
    // A date earlier than the editor can show is kept as its text.
    row("date before the editor", R"({"type": "string", "format": "date"})", R"("1700-01-01")");
    // Members the value leaves out stay absent in value(); only the required c appears.
    row("absent optional members", R"({"type": "object", "properties": {"a": {"type": "string", "default": "x"},
        "b": {"type": "integer", "minimum": 1, "maximum": 9}, "c": {"type": "integer"}}, "required": ["c"]})", R"({"c": 2})");
    row("enum of integers", R"({"type": "integer", "enum": [320, 640]})", "640");
    row("enum holding null", R"({"enum": [1, "a", null]})", "null");
    // Elements leave out optional members, including color, whose schema comes through a $ref to a
    // pattern string, and neither element gains them back.
    QTest::newRow("overlay element without color")
        << QByteArray(R"({"definitions": {"color": {"type": "string", "pattern": "^#[0-9a-fA-F]{6}$"},
              "element": {"type": "object", "properties": {"kind": {"type": "string", "enum": ["reticle", "text"]},
                  "visible": {"type": "boolean", "default": true}, "color": {"$ref": "#/definitions/color"},
                  "opacity": {"type": "number", "minimum": 0, "maximum": 1, "default": 1.0}},
                  "required": ["kind"], "additionalProperties": false}},
            "type": "object", "properties": {"elements": {"type": "array", "items": {"$ref": "#/definitions/element"}}}})")
        << QByteArray(R"({"elements": [{"kind": "text"}, {"kind": "reticle", "color": "#00ff00", "opacity": 0.35}]})");
}

// A value valid against its schema, loaded and read back untouched, is itself.
void TestJsonSchemaForm::roundTrip()
{
    QFETCH(QByteArray, schema);
    QFETCH(QByteArray, value);
    const QJsonDocument given = QJsonDocument::fromJson(value);
    // Every row's value is an object, and setValue is given that object.
    QVERIFY(given.isObject());
    JsonSchemaForm form;
    form.setSchema(obj(schema.constData()));
    form.setValue(given.object());
    const QJsonValue back = form.value();
    // Comparing compact text catches differences in number formatting, such as digits lost in a
    // large integer, as well as in the structure.
    QCOMPARE(QJsonDocument(back.toObject()).toJson(QJsonDocument::Compact), given.toJson(QJsonDocument::Compact));
    QCOMPARE(back, QJsonValue(given.object()));
    // A second form loading what the first gave back gives it back too.
    JsonSchemaForm again;
    again.setSchema(obj(schema.constData()));
    again.setValue(back);
    QCOMPARE(again.value(), back);
}

void TestJsonSchemaForm::absentMemberSetByOperator()
{
    JsonSchemaForm form;
    form.setSchema(obj(R"({"properties": {"color": {"type": "string"}, "n": {"type": "integer", "minimum": 0,
        "maximum": 9, "default": 3}, "when": {"type": "string", "format": "time"}}})"));
    // Built without a value, the form fills defaults and blanks.
    QCOMPARE(form.value().toObject(), obj(R"({"color": "", "n": 3, "when": "00:00:00"})"));
    // After setValue with only "when", value() holds just that member. color and n stay absent,
    // unlike the defaults filled when no value was loaded.
    form.setValue(obj(R"({"when": "12:34:56.789"})"));
    QCOMPARE(form.value().toObject(), obj(R"({"when": "12:34:56.789"})"));
    // Editing a member's editor makes that member present. After the three edits all three appear.
    // n has a QSpinBox because its bounds 0 to 9 fit in 32 bits.
    qobject_cast<QLineEdit *>(form.widgetAt("/color"))->setText("#123456");
    qobject_cast<QSpinBox *>(form.widgetAt("/n"))->setValue(4);
    qobject_cast<QTimeEdit *>(form.widgetAt("/when"))->setTime(QTime(1, 2, 3));
    QCOMPARE(form.value().toObject(), obj(R"({"color": "#123456", "n": 4, "when": "01:02:03"})"));
}

void TestJsonSchemaForm::wideIntegerEditor()
{
    JsonSchemaForm form;
    form.setSchema(obj(R"({"properties": {"big": {"type": "integer", "minimum": 0, "maximum": 1e15, "multipleOf": 3},
        "small": {"type": "integer", "minimum": 0, "maximum": 10}}})"));
    // Bounds 0 to 10 fit in 32 bits and give a QSpinBox. A maximum of 1e15 does not, so big takes
    // Int64SpinBox with step 3 from multipleOf.
    QVERIFY(qobject_cast<QSpinBox *>(form.widgetAt("/small")));
    auto *big = qobject_cast<Int64SpinBox *>(form.widgetAt("/big"));
    QVERIFY(big);
    QCOMPARE(big->maximum(), Q_INT64_C(1000000000000000));
    QCOMPARE(big->singleStep(), 3);
    // 5000000000 does not fit in an int and is still shown in full. Two steps of 3 give
    // 5000000006.
    form.setValue(obj(R"({"big": 5000000000})"));
    QCOMPARE(big->text(), QStringLiteral("5000000000"));
    big->stepBy(2);
    QCOMPARE(form.value()["big"].toInteger(), Q_INT64_C(5000000006));
    // Steps stop at the bounds.
    form.setValue(obj(R"({"big": 999999999999999})"));
    big->stepBy(1);
    QCOMPARE(form.value()["big"].toInteger(), Q_INT64_C(1000000000000000));
    form.setValue(obj(R"({"big": 2})"));
    big->stepBy(-1);
    QCOMPARE(big->value(), 0);
    // A standalone Int64SpinBox spans the full qint64 range. Step counts as large as int allows
    // near either end stop at the limit instead of overflowing.
    Int64SpinBox whole;
    whole.setValue(std::numeric_limits<qint64>::max() - 1);
    whole.stepBy(std::numeric_limits<int>::max());
    QCOMPARE(whole.value(), std::numeric_limits<qint64>::max());
    whole.setValue(std::numeric_limits<qint64>::min() + 1);
    whole.stepBy(std::numeric_limits<int>::min());
    QCOMPARE(whole.value(), std::numeric_limits<qint64>::min());
    // Digits typed into the inner line edit reach value() as a 64-bit integer.
    big->findChild<QLineEdit *>()->selectAll();
    QTest::keyClicks(big, "123456789012");
    QCOMPARE(form.value()["big"].toInteger(), Q_INT64_C(123456789012));
}

// Loading a value again and again reuses the form's budget: nothing turns into a placeholder.
void TestJsonSchemaForm::budgetAfterManyLoads()
{
    // Loads a schema file from the directory given at build time. The test stops if the file
    // cannot be opened.
    QFile f(QStringLiteral(DEVSIM_SCHEMA_DIR "/yolo_detector.json"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    JsonSchemaForm form;
    form.setSchema(QJsonDocument::fromJson(f.readAll()).object());
    QJsonArray classes;
    // Builds 80 class entries and loads the same config 60 times. Afterwards no placeholder label
    // may exist, and the value must match exactly.
    for (int i = 0; i < 80; ++i)
        classes.append(QJsonObject{{"label", QStringLiteral("c%1").arg(i)}, {"min_score", 0.25}, {"color", "#00ff00"}});
    const QJsonObject config{{"model", "yolov8s"}, {"input_size", 640}, {"classes", classes}};
    for (int load = 0; load < 60; ++load)
        form.setValue(config);
    QVERIFY(form.findChildren<QLabel *>("jsonschemaform_cut").isEmpty());
    QCOMPARE(form.value().toObject(), config);
}

// QTEST_MAIN supplies main() and runs every test slot. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestJsonSchemaForm)
#include "tst_jsonschemaform.moc"
