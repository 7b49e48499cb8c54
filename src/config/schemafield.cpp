/*
 * Builds one editor widget per leaf schema kind, together with a get closure that reads the widget
 * as JSON and a set closure that shows a JSON value in it. Schema bounds, steps, names, patterns
 * and examples are turned into widget settings, and the helpers below clamp JSON numbers into the
 * ranges the widgets accept. Numeric, date/time and free-JSON fields go through holdValues, so a
 * loaded value reads back exactly until the operator changes what is shown. Widgets are created
 * without a parent; the field's widget has to be placed by the caller.
 */
#include "schemafield.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTimeEdit>

#include "int64spinbox.h"

#include <memory>

#include <cmath>
#include <limits>

using SchemaResolver::Kind;

namespace {
// Saturating double-to-int conversion: NaN gives 0, values at or beyond the int limits give those
// limits (3e9 gives INT_MAX), anything else is truncated toward zero (-2.7 gives -2).
int toInt(double d)
{
    if (std::isnan(d))
        return 0;
    if (d <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (d >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(d);
}

// Yields the fallback for a non-number and for NaN or an infinite number, so widget ranges and
// steps always get a finite value.
double finiteOr(const QJsonValue &v, double fallback)
{
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return fallback;
    return v.toDouble();
}

// Saturating conversion to qint64 that keeps exact integers first: integral() returns values
// beyond 2^53 without passing through double. Otherwise fractions truncate toward zero, and
// non-numbers or NaN give the fallback.
qint64 toInt64(const QJsonValue &v, qint64 fallback)
{
    qint64 n = 0;
    if (SchemaResolver::integral(v, &n))
        return n;
    if (!v.isDouble() || std::isnan(v.toDouble()))
        return fallback;
    const double d = v.toDouble();
    // 2^63 is the comparison point because INT64_MAX has no exact double; any double at or above
    // 2^63 maps to the maximum.
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    if (d >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    return qint64(d);
}

// A loaded value comes back as it was given until the operator changes what the widget shows:
// a widget may round it (decimals), clamp it (its range) or rewrite it (a date's format), but
// reading the form back untouched gives the value itself.
struct Held
{
    // The value last passed to set.
    QJsonValue given;
    QJsonValue shown; // what the widget read right after showing it
    // Whether given still stands for what the widget shows.
    bool active = false;
};

// Wraps read and show into f.get and f.set, which share one Held through a shared_ptr. For
// example, a number field with 6 decimals given 0.1234567 shows 0.123457; get keeps returning
// 0.1234567 until the widget reads something other than 0.123457.
void holdValues(SchemaField &f, std::function<QJsonValue()> read, std::function<bool(const QJsonValue &)> show)
{
    auto held = std::make_shared<Held>();
    f.get = [held, read] {
        const QJsonValue now = read();
        // The widget still shows what it showed right after the set, so the original value is
        // returned; any other reading means the operator changed it.
        return held->active && now == held->shown ? held->given : now;
    };
    f.set = [held, read, show](const QJsonValue &v) {
        // show returns false when the value cannot be held as given, e.g. a non-number or 2.5 in
        // an integer field, which shows 2.
        if (!show(v)) {
            // A value the field cannot hold as given: what the widget made of it counts.
            held->active = held->active && read() == held->shown;
            return;
        }
        held->given = v;
        held->shown = read();
        held->active = true;
    };
}

// QJsonDocument serialises only arrays and objects, so the value is wrapped in a one-element array
// and the brackets are cut off: 5 becomes "[5]" and then "5".
QString jsonText(const QJsonValue &v)
{
    const QByteArray doc = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(doc.mid(1, doc.size() - 2));
}

// Any JSON value the text is, else the text itself.
QJsonValue parseJsonText(const QString &text)
{
    QJsonParseError error;
    // Wrapping in brackets lets scalars parse. Exactly one element is required, so "1,2" (two
    // elements) and empty text (none) fall back to the plain text.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    if (error.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1)
        return doc.array().at(0);
    return text;
}

} // namespace

// Each case sets widget, get and set. Kinds without a case here, Line among them, get the line
// edit at the end.
SchemaField SchemaField::build(Kind kind, const QJsonObject &s)
{
    SchemaField f;
    switch (kind) {
    case Kind::Enum: {
        auto *combo = new QComboBox;
        const QJsonArray values = s.value(QLatin1String("enum")).toArray();
        // enumNames, else x-enumNames. A missing or non-string name shows the enum value's own
        // text.
        QJsonArray names = s.value(QLatin1String("enumNames")).toArray();
        if (names.isEmpty())
            names = s.value(QLatin1String("x-enumNames")).toArray();
        for (int i = 0; i < values.size(); ++i) {
            const QJsonValue name = i < names.size() ? names.at(i) : QJsonValue();
            combo->addItem(name.isString() ? name.toString() : SchemaResolver::displayText(values.at(i)));
        }
        f.get = [combo, values] {
            const int i = combo->currentIndex();
            // An empty combo has index -1; Undefined is returned then.
            return i >= 0 && i < values.size() ? values.at(i) : QJsonValue(QJsonValue::Undefined);
        };
        // Matches by JSON equality; a value not in the enum leaves the current selection as it is.
        f.set = [combo, values](const QJsonValue &v) {
            for (int i = 0; i < values.size(); ++i) {
                if (values.at(i) == v) {
                    combo->setCurrentIndex(i);
                    return;
                }
            }
        };
        f.widget = combo;
        return f;
    }
    case Kind::Integer: {
        const QJsonValue min = s.value(QLatin1String("minimum"));
        const QJsonValue max = s.value(QLatin1String("maximum"));
        // Absent bounds take the full qint64 range; a step of 0 means no multipleOf.
        const qint64 lo = toInt64(min, std::numeric_limits<qint64>::min());
        const qint64 hi = toInt64(max, std::numeric_limits<qint64>::max());
        const qint64 step = toInt64(s.value(QLatin1String("multipleOf")), 0);
        // A range within 32 bits keeps the plain spin box; any wider (or unbounded) range gets
        // the 64-bit editor, which shows the real value.
        if (min.isDouble() && max.isDouble() && lo >= std::numeric_limits<int>::min() && hi <= std::numeric_limits<int>::max()) {
            auto *spin = new QSpinBox;
            spin->setRange(int(lo), int(hi));
            if (step > 0)
                spin->setSingleStep(int(qMin<qint64>(step, std::numeric_limits<int>::max())));
            holdValues(f, [spin] { return QJsonValue(spin->value()); },
                       [spin](const QJsonValue &v) {
                           if (!v.isDouble())
                               return false;
                           spin->setValue(toInt(v.toDouble()));
                           // The spin box saturates and truncates, but only an integral value
                           // counts as held.
                           return SchemaResolver::integral(v);
                       });
            f.widget = spin;
            return f;
        }
        auto *spin = new Int64SpinBox;
        spin->setRange(lo, hi);
        if (step > 0)
            spin->setSingleStep(step);
        holdValues(f, [spin] { return QJsonValue(spin->value()); },
                   [spin](const QJsonValue &v) {
                       if (!v.isDouble())
                           return false;
                       spin->setValue(toInt64(v, 0));
                       return SchemaResolver::integral(v);
                   });
        f.widget = spin;
        return f;
    }
    case Kind::Number: {
        auto *spin = new QDoubleSpinBox;
        // Six decimals round what is shown, e.g. to 1e-6; the exact given value is kept by
        // holdValues.
        spin->setDecimals(6);
        // A missing or non-finite bound defaults to plus or minus 1e12.
        spin->setRange(finiteOr(s.value(QLatin1String("minimum")), -1e12), finiteOr(s.value(QLatin1String("maximum")), 1e12));
        const double step = finiteOr(s.value(QLatin1String("multipleOf")), 0);
        if (step > 0)
            spin->setSingleStep(step);
        holdValues(f, [spin] { return QJsonValue(spin->value()); },
                   [spin](const QJsonValue &v) {
                       if (!v.isDouble())
                           return false;
                       spin->setValue(v.toDouble());
                       // Rounding and clamping by the widget are caught by holdValues' comparison
                       // of readings, so any number counts as shown.
                       return true;
                   });
        f.widget = spin;
        return f;
    }
    case Kind::Boolean: {
        // The schema title becomes the check box text; a non-boolean value is ignored by set.
        auto *check = new QCheckBox(s.value(QLatin1String("title")).toString());
        f.get = [check] { return QJsonValue(check->isChecked()); };
        f.set = [check](const QJsonValue &v) {
            if (v.isBool())
                check->setChecked(v.toBool());
        };
        f.widget = check;
        return f;
    }
    case Kind::TextArea: {
        auto *edit = new QPlainTextEdit;
        f.get = [edit] { return QJsonValue(edit->toPlainText()); };
        f.set = [edit](const QJsonValue &v) {
            if (v.isString())
                edit->setPlainText(v.toString());
        };
        f.widget = edit;
        return f;
    }
    case Kind::DateTime:
    case Kind::Date:
    case Kind::Time: {
        // QDateEdit and QTimeEdit derive from QDateTimeEdit, so one pointer serves all three
        // kinds.
        QDateTimeEdit *edit = nullptr;
        if (kind == Kind::DateTime)
            edit = new QDateTimeEdit;
        else if (kind == Kind::Date)
            edit = new QDateEdit;
        else
            edit = new QTimeEdit;
        if (kind != Kind::Time)
            edit->setCalendarPopup(true);
        // Reads as ISO text: a date, a time or a date-time according to the kind.
        auto read = [edit, kind] {
            if (kind == Kind::Date)
                return QJsonValue(edit->date().toString(Qt::ISODate));
            if (kind == Kind::Time)
                return QJsonValue(edit->time().toString(Qt::ISODate));
            return QJsonValue(edit->dateTime().toString(Qt::ISODate));
        };
        // The text is given back as written until the operator edits it: the editors drop
        // fractions of a second, move zones and cannot show every date.
        holdValues(f, read, [edit, kind](const QJsonValue &v) {
            if (!v.isString())
                return false;
            const QString text = v.toString();
            if (kind == Kind::Date) {
                const QDate d = QDate::fromString(text, Qt::ISODate);
                if (d.isValid())
                    edit->setDate(d);
            } else if (kind == Kind::Time) {
                // Tries with milliseconds first, then without.
                QTime t = QTime::fromString(text, Qt::ISODateWithMs);
                if (!t.isValid())
                    t = QTime::fromString(text, Qt::ISODate);
                if (t.isValid())
                    edit->setTime(t);
            } else {
                QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
                if (!dt.isValid())
                    dt = QDateTime::fromString(text, Qt::ISODate);
                if (dt.isValid()) {
                    // The spec is set before the value so the editor keeps the parsed value's spec
                    // instead of converting it to its own.
                    edit->setTimeSpec(dt.timeSpec());
                    edit->setDateTime(dt);
                }
            }
            // Any string counts as shown, including one that does not parse; the widget is then
            // left as it was, and the text is still given back until the operator edits.
            return true;
        });
        f.widget = edit;
        return f;
    }
    case Kind::Const: {
        const QJsonValue value = s.value(QLatin1String("const"));
        auto *label = new QLabel(SchemaResolver::displayText(value));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // get always returns the schema's const value, and set ignores whatever it is given.
        f.get = [value] { return value; };
        f.set = [](const QJsonValue &) {};
        f.widget = label;
        return f;
    }
    case Kind::Null: {
        f.widget = new QLabel(QStringLiteral("null"));
        f.get = [] { return QJsonValue(QJsonValue::Null); };
        f.set = [](const QJsonValue &) {};
        return f;
    }
    case Kind::Any: {
        auto *edit = new QLineEdit;
        edit->setPlaceholderText(QObject::tr("Valeur (JSON)…"));
        // Text that is not valid JSON reads back as a string, so typing abc gives "abc". set shows
        // compact JSON, so a string value appears with its quotes.
        holdValues(f, [edit] { return parseJsonText(edit->text()); },
                   [edit](const QJsonValue &v) {
                       edit->setText(jsonText(v));
                       return true;
                   });
        f.widget = edit;
        return f;
    }
    default:
        break;
    }
    auto *edit = new QLineEdit;
    const QJsonValue pattern = s.value(QLatin1String("pattern"));
    if (pattern.isString()) {
        const QRegularExpression re(pattern.toString());
        // An invalid pattern leaves the field without a validator.
        if (re.isValid())
            edit->setValidator(new QRegularExpressionValidator(re, edit));
    }
    const QJsonValue examples = s.value(QLatin1String("examples"));
    // The first entry of examples becomes the placeholder. An examples array, even an empty one,
    // takes precedence over a single example.
    if (examples.isArray()) {
        if (!examples.toArray().isEmpty())
            edit->setPlaceholderText(SchemaResolver::displayText(examples.toArray().at(0)));
    } else if (s.contains(QLatin1String("example"))) {
        edit->setPlaceholderText(SchemaResolver::displayText(s.value(QLatin1String("example"))));
    }
    f.get = [edit] { return QJsonValue(edit->text()); };
    // A non-string value is ignored; get always returns the text as a string.
    f.set = [edit](const QJsonValue &v) {
        if (v.isString())
            edit->setText(v.toString());
    };
    f.widget = edit;
    return f;
}

