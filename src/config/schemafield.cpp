#include "schemafield.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTimeEdit>

#include <cmath>
#include <limits>

using SchemaResolver::Kind;

namespace {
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

double finiteOr(const QJsonValue &v, double fallback)
{
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return fallback;
    return v.toDouble();
}

} // namespace

SchemaField SchemaField::build(Kind kind, const QJsonObject &s)
{
    SchemaField f;
    switch (kind) {
    case Kind::Enum: {
        auto *combo = new QComboBox;
        const QJsonArray values = s.value(QLatin1String("enum")).toArray();
        QJsonArray names = s.value(QLatin1String("enumNames")).toArray();
        if (names.isEmpty())
            names = s.value(QLatin1String("x-enumNames")).toArray();
        for (int i = 0; i < values.size(); ++i) {
            const QJsonValue name = i < names.size() ? names.at(i) : QJsonValue();
            combo->addItem(name.isString() ? name.toString() : SchemaResolver::displayText(values.at(i)));
        }
        f.get = [combo, values] {
            const int i = combo->currentIndex();
            return i >= 0 && i < values.size() ? values.at(i) : QJsonValue(QJsonValue::Undefined);
        };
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
        auto *spin = new QSpinBox;
        spin->setRange(toInt(finiteOr(s.value(QLatin1String("minimum")), std::numeric_limits<int>::min())),
                       toInt(finiteOr(s.value(QLatin1String("maximum")), std::numeric_limits<int>::max())));
        const int step = toInt(finiteOr(s.value(QLatin1String("multipleOf")), 0));
        if (step > 0)
            spin->setSingleStep(step);
        f.get = [spin] { return QJsonValue(spin->value()); };
        f.set = [spin](const QJsonValue &v) {
            if (v.isDouble())
                spin->setValue(toInt(v.toDouble()));
        };
        f.widget = spin;
        return f;
    }
    case Kind::Number: {
        auto *spin = new QDoubleSpinBox;
        spin->setDecimals(6);
        spin->setRange(finiteOr(s.value(QLatin1String("minimum")), -1e12), finiteOr(s.value(QLatin1String("maximum")), 1e12));
        const double step = finiteOr(s.value(QLatin1String("multipleOf")), 0);
        if (step > 0)
            spin->setSingleStep(step);
        f.get = [spin] { return QJsonValue(spin->value()); };
        f.set = [spin](const QJsonValue &v) {
            if (v.isDouble())
                spin->setValue(v.toDouble());
        };
        f.widget = spin;
        return f;
    }
    case Kind::Boolean: {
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
        QDateTimeEdit *edit = nullptr;
        if (kind == Kind::DateTime)
            edit = new QDateTimeEdit;
        else if (kind == Kind::Date)
            edit = new QDateEdit;
        else
            edit = new QTimeEdit;
        if (kind != Kind::Time)
            edit->setCalendarPopup(true);
        f.get = [edit, kind] {
            if (kind == Kind::Date)
                return QJsonValue(edit->date().toString(Qt::ISODate));
            if (kind == Kind::Time)
                return QJsonValue(edit->time().toString(Qt::ISODate));
            return QJsonValue(edit->dateTime().toString(Qt::ISODate));
        };
        f.set = [edit, kind](const QJsonValue &v) {
            if (!v.isString())
                return;
            const QString text = v.toString();
            if (kind == Kind::Date) {
                const QDate d = QDate::fromString(text, Qt::ISODate);
                if (d.isValid())
                    edit->setDate(d);
            } else if (kind == Kind::Time) {
                const QTime t = QTime::fromString(text, Qt::ISODate);
                if (t.isValid())
                    edit->setTime(t);
            } else {
                const QDateTime dt = QDateTime::fromString(text, Qt::ISODate);
                if (dt.isValid()) {
                    // Keep the value's own zone so it reads back as it was written.
                    edit->setTimeSpec(dt.timeSpec());
                    edit->setDateTime(dt);
                }
            }
        };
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
        if (re.isValid())
            edit->setValidator(new QRegularExpressionValidator(re, edit));
    }
    const QJsonValue examples = s.value(QLatin1String("examples"));
    if (examples.isArray()) {
        if (!examples.toArray().isEmpty())
            edit->setPlaceholderText(SchemaResolver::displayText(examples.toArray().at(0)));
    } else if (s.contains(QLatin1String("example"))) {
        edit->setPlaceholderText(SchemaResolver::displayText(s.value(QLatin1String("example"))));
    }
    f.get = [edit] { return QJsonValue(edit->text()); };
    f.set = [edit](const QJsonValue &v) {
        if (v.isString())
            edit->setText(v.toString());
    };
    f.widget = edit;
    return f;
}

