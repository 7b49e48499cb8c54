// A configuration form of 1,000 fields (ten groups of integers, numbers, booleans, strings and
// enums) built from its schema, against the same widgets in the same layouts created bare; and
// reading the whole value back.
#include "jsonschemaform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

namespace {
// The two constants give 10 × 100 = 1,000 fields, and both the schema and the bare form loop over
// them.
constexpr int Groups = 10;
constexpr int FieldsPerGroup = 100;

// The kind of field is chosen by i % 5, and bareForm uses the same switch, so both forms match
// kind for kind. For example, i = 7 gives 7 % 5 = 2, a boolean titled "Option 7". Case 0 uses i
// itself as its default. The last case has no "type" and only enum values with their display
// names.
QJsonObject fieldSchema(int i)
{
    switch (i % 5) {
    case 0:
        return QJsonObject{{"type", "integer"}, {"minimum", 0}, {"maximum", 1000}, {"default", i}};
    case 1:
        return QJsonObject{{"type", "number"}, {"minimum", -10}, {"maximum", 10}, {"multipleOf", 0.5}};
    case 2:
        return QJsonObject{{"type", "boolean"}, {"title", QStringLiteral("Option %1").arg(i)}};
    case 3:
        return QJsonObject{{"type", "string"}, {"description", "Nom"}};
    default:
        return QJsonObject{{"enum", QJsonArray{"low", "mid", "high"}}, {"enumNames", QJsonArray{"Bas", "Moyen", "Haut"}}};
    }
}

// Each group receives fieldSchema(f) with the field's index inside the group, so all ten groups
// carry the same 100 fields.
QJsonObject bigSchema()
{
    QJsonObject groups;
    for (int g = 0; g < Groups; ++g) {
        QJsonObject props;
        for (int f = 0; f < FieldsPerGroup; ++f)
            props.insert(QStringLiteral("f%1").arg(f, 3, 10, QLatin1Char('0')), fieldSchema(f));
        groups.insert(QStringLiteral("g%1").arg(g), QJsonObject{{"type", "object"}, {"title", QStringLiteral("Groupe %1").arg(g)},
                                                                {"properties", props}});
    }
    return QJsonObject{{"type", "object"}, {"properties", groups}};
}

// The same widgets, layouts and widget settings, without any schema work.
QWidget *bareForm()
{
    // Every widget ends up under top. The root group box has no parent until
    // contentLayout->addWidget reparents it to content. Deleting top therefore deletes the whole
    // tree.
    auto *top = new QWidget;
    auto *outer = new QVBoxLayout(top);
    auto *scroll = new QScrollArea(top);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    auto *contentLayout = new QVBoxLayout(content);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    auto *root = new QGroupBox;
    auto *rootForm = new QFormLayout(root);
    for (int g = 0; g < Groups; ++g) {
        auto *box = new QGroupBox(QStringLiteral("Groupe %1").arg(g));
        auto *form = new QFormLayout(box);
        for (int f = 0; f < FieldsPerGroup; ++f) {
            QWidget *w = nullptr;
            switch (f % 5) {
            case 0: {
                auto *s = new QSpinBox;
                s->setRange(0, 1000);
                s->setValue(f);
                w = s;
                break;
            }
            case 1: {
                // The range and step copy the number schema's minimum, maximum and multipleOf, so
                // the bare form does comparable widget work.
                auto *d = new QDoubleSpinBox;
                d->setDecimals(6);
                d->setRange(-10, 10);
                d->setSingleStep(0.5);
                w = d;
                break;
            }
            case 2:
                w = new QCheckBox(QStringLiteral("Option %1").arg(f));
                break;
            case 3:
                w = new QLineEdit;
                break;
            default: {
                auto *c = new QComboBox;
                c->addItems({"Bas", "Moyen", "Haut"});
                w = c;
                break;
            }
            }
            // Row labels use the same "f007"-style keys as the schema's properties.
            form->addRow(QStringLiteral("f%1").arg(f, 3, 10, QLatin1Char('0')), w);
        }
        rootForm->addRow(QStringLiteral("g%1").arg(g), box);
    }
    contentLayout->addWidget(root);
    contentLayout->addStretch();
    return top;
}

void BM_BuildBare1000(benchmark::State &state)
{
    // Deletion runs with the timer paused, so only construction is measured. DoNotOptimize keeps
    // the built widget from being discarded.
    for (auto _ : state) {
        QWidget *w = bareForm();
        benchmark::DoNotOptimize(w);
        state.PauseTiming();
        delete w;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildBare1000)->Unit(benchmark::kMillisecond);

void BM_BuildForm1000(benchmark::State &state)
{
    // The schema is built once, before the loop, so each iteration times only JsonSchemaForm
    // construction plus setSchema.
    const QJsonObject schema = bigSchema();
    for (auto _ : state) {
        auto *form = new JsonSchemaForm;
        form->setSchema(schema);
        benchmark::DoNotOptimize(form);
        state.PauseTiming();
        delete form;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildForm1000)->Unit(benchmark::kMillisecond);

void BM_Value1000(benchmark::State &state)
{
    JsonSchemaForm form;
    form.setSchema(bigSchema());
    // The loaded value sets only f000, and it also carries keys the schema lacks: "extra" inside
    // g0 and "other" at the top. The loop then times value() alone on a form that no longer
    // changes.
    form.setValue(QJsonObject{{"g0", QJsonObject{{"f000", 3}, {"extra", true}}}, {"other", 1}});
    for (auto _ : state)
        benchmark::DoNotOptimize(form.value());
}
BENCHMARK(BM_Value1000)->Unit(benchmark::kMillisecond);

// Loading a whole configuration (every field given) and reading it back.
void BM_LoadValue1000(benchmark::State &state)
{
    JsonSchemaForm form;
    form.setSchema(bigSchema());
    // The full value is taken from the form's own output, so every one of the 1,000 fields is
    // present when it is loaded back. Each iteration times both setValue and value().
    const QJsonValue full = form.value();
    for (auto _ : state) {
        form.setValue(full);
        benchmark::DoNotOptimize(form.value());
    }
}
BENCHMARK(BM_LoadValue1000)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
    // Without a platform chosen by the caller, Qt uses "offscreen", so the benchmark runs without
    // a display. QApplication must exist before any widget is created.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
