#include "rosparameditorwidget.h"

#include "configlogging.h"
#include "configparser.h"
#include "iconfigwidget.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace {
QString typeFor(const QString &paramType)
{
    if (paramType == QLatin1String("bool"))
        return QStringLiteral("Checkbox");
    if (paramType == QLatin1String("int"))
        return QStringLiteral("SpinBox");
    if (paramType == QLatin1String("double"))
        return QStringLiteral("DoubleSpinBox");
    if (paramType == QLatin1String("string"))
        return QStringLiteral("LineEdit");
    if (paramType == QLatin1String("list"))
        return QStringLiteral("ListWidget");
    return QStringLiteral("PlainTextEdit");
}

bool writeProperty(QWidget *w, const char *name, const QVariant &value)
{
    const QMetaObject *mo = w->metaObject();
    const int index = mo->indexOfProperty(name);
    if (index < 0)
        return false;
    const QMetaProperty p = mo->property(index);
    QVariant v = value;
    if (!p.isWritable() || !v.convert(p.metaType()))
        return false;
    return p.write(w, v);
}

// A value as the device would store it compared with the one written.
bool sameValue(const QVariant &a, const QVariant &b)
{
    bool okA = false;
    bool okB = false;
    const double da = a.toDouble(&okA);
    const double db = b.toDouble(&okB);
    if (okA && okB && a.metaType().id() != QMetaType::QString && b.metaType().id() != QMetaType::QString)
        return std::abs(da - db) <= 1e-9 * qMax(1.0, qMax(std::abs(da), std::abs(db)));
    return QJsonValue::fromVariant(a) == QJsonValue::fromVariant(b);
}
} // namespace

RosParamEditorWidget::RosParamEditorWidget(QWidget *parent)
    : QWidget(parent)
    , m_catalogue(new RosParamCatalogue(this))
    , m_parser(new ConfigParser(this))
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    // One line per node that did not answer the last scan; the others are shown as usual.
    auto *unanswered = new QLabel(this);
    unanswered->setObjectName(QStringLiteral("unansweredNodes"));
    unanswered->setStyleSheet(QStringLiteral("color: #b00020;"));
    unanswered->hide();
    v->addWidget(unanswered);
    auto showUnanswered = [this, unanswered] {
        QStringList lines;
        for (const QString &node : m_catalogue->unansweredNodes())
            lines << tr("Nœud sans réponse : %1").arg(node);
        unanswered->setText(lines.join(QLatin1Char('\n')));
        unanswered->setVisible(!lines.isEmpty());
    };
    connect(m_catalogue, &RosParamCatalogue::nodeUnanswered, unanswered, showUnanswered);
    connect(m_catalogue, &RosParamCatalogue::scanFinished, unanswered, showUnanswered);
    m_catalogue->setFilterConfigFile(m_filterConfigFile);
    m_catalogue->setRosUrl(m_rosUrl);
    m_parser->setWidgetDescriptorFile(m_widgetDescriptorFile);
    connect(this, &RosParamEditorWidget::filterConfigFileChanged, this,
            [this] { m_catalogue->setFilterConfigFile(m_filterConfigFile); });
    connect(this, &RosParamEditorWidget::rosUrlChanged, this, [this] { m_catalogue->setRosUrl(m_rosUrl); });
    connect(this, &RosParamEditorWidget::widgetDescriptorFileChanged, this,
            [this] { m_parser->setWidgetDescriptorFile(m_widgetDescriptorFile); });
    connect(m_catalogue, &RosParamCatalogue::catalogueReady, this, &RosParamEditorWidget::factoryReady);
    connect(m_catalogue, &RosParamCatalogue::parameterDiscovered, this, &RosParamEditorWidget::onParameterDiscovered);
    connect(m_parser, &ConfigParser::dataChanged, this, &RosParamEditorWidget::onEditorChanged);
    connect(m_catalogue, &RosParamCatalogue::parameterSaved, this, [this](const QString &full) { onSaveAnswer(full, QString()); });
    connect(m_catalogue, &RosParamCatalogue::parameterRefused, this, &RosParamEditorWidget::onSaveAnswer);
    connect(m_catalogue, &RosParamCatalogue::scanFinished, this, [this] {
        if (m_checkPending && m_awaitingAnswers == 0)
            checkAfterSave();
    });
}

void RosParamEditorWidget::setRosUrl(const QUrl &url)
{
    if (url == m_rosUrl)
        return;
    m_rosUrl = url;
    Q_EMIT rosUrlChanged();
}

void RosParamEditorWidget::setFilterConfigFile(const QString &path)
{
    if (path == m_filterConfigFile)
        return;
    m_filterConfigFile = path;
    Q_EMIT filterConfigFileChanged();
}

void RosParamEditorWidget::setWidgetDescriptorFile(const QString &path)
{
    if (path == m_widgetDescriptorFile)
        return;
    m_widgetDescriptorFile = path;
    Q_EMIT widgetDescriptorFileChanged();
}

QWidget *RosParamEditorWidget::addView(const QString &uiFilterFile)
{
    View view;
    view.filter = UiFilter::load(uiFilterFile);
    // Shown in this widget until the caller places it elsewhere (reparenting takes it out).
    view.widget = new QWidget(this);
    view.form = new QFormLayout(view.widget);
    layout()->addWidget(view.widget);
    m_views << view;
    View &added = m_views.last();
    const auto &params = m_catalogue->parameters();
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (added.filter.accepts(it->node, it->name))
            createRow(added, it.key(), *it);
    }
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        m_parser->reevaluateRules(it.key(), m_current);
    return added.widget;
}

void RosParamEditorWidget::clearViews()
{
    for (const View &view : std::as_const(m_views))
        delete view.widget.data();
    m_views.clear();
}

QWidget *RosParamEditorWidget::editor(int view, const QString &fullName) const
{
    return view >= 0 && view < m_views.size() ? m_views.at(view).editors.value(fullName).data() : nullptr;
}

QString RosParamEditorWidget::rowLabel(int view, const QString &fullName) const
{
    QWidget *ed = editor(view, fullName);
    if (!ed || !m_views.at(view).form)
        return QString();
    auto *label = qobject_cast<QLabel *>(m_views.at(view).form->labelForField(ed));
    return label ? label->text() : QString();
}

QStringList RosParamEditorWidget::shownParameters(int view) const
{
    QStringList out;
    if (view < 0 || view >= m_views.size())
        return out;
    for (auto it = m_views.at(view).editors.cbegin(); it != m_views.at(view).editors.cend(); ++it) {
        if (it.value())
            out << it.key();
    }
    out.sort();
    return out;
}

void RosParamEditorWidget::refresh()
{
    for (View &view : m_views) {
        if (view.form) {
            while (view.form->rowCount() > 0)
                view.form->removeRow(0);
        }
        view.editors.clear();
    }
    m_catalogue->refresh();
}

void RosParamEditorWidget::saveAll()
{
    // What this save writes, to compare with what the device keeps once it has answered.
    m_written = m_edited;
    m_edited.clear();
    m_refusals.clear();
    m_awaitingAnswers = int(m_written.size());
    m_checkPending = false;
    m_catalogue->savePending();
}

void RosParamEditorWidget::onSaveAnswer(const QString &full, const QString &refusal)
{
    if (!m_written.contains(full) || m_awaitingAnswers <= 0)
        return;
    if (!refusal.isEmpty())
        m_refusals.insert(full, refusal);
    if (--m_awaitingAnswers == 0) {
        // Read the device again: the rows then show what it keeps.
        m_checkPending = true;
        refresh();
    }
}

void RosParamEditorWidget::checkAfterSave()
{
    m_checkPending = false;
    int refused = 0;
    int differing = 0;
    const auto &params = m_catalogue->parameters();
    for (auto it = m_written.cbegin(); it != m_written.cend(); ++it) {
        MarkInfo mark;
        if (m_refusals.contains(it.key())) {
            mark = {Mark::Refused, tr("Refusé par le device : %1").arg(m_refusals.value(it.key()))};
            ++refused;
        } else if (params.contains(it.key()) && !sameValue(params.value(it.key()).value, it.value())) {
            mark = {Mark::Differs, tr("Le device garde la valeur %1").arg(params.value(it.key()).value.toString())};
            ++differing;
        }
        m_marks.insert(it.key(), mark);
        showMark(it.key());
    }
    m_written.clear();
    Q_EMIT saveChecked(refused, differing);
}

void RosParamEditorWidget::onParameterDiscovered(const QString &full, const RosParamCatalogue::ParamInfo &info)
{
    m_current.insert(full, info.value);
    for (View &view : m_views) {
        if (view.filter.accepts(info.node, info.name))
            createRow(view, full, info);
    }
}

void RosParamEditorWidget::createRow(View &view, const QString &full, const RosParamCatalogue::ParamInfo &info)
{
    if (!view.form || view.editors.value(full))
        return;
    QWidget *ed = m_parser->createWidget(full, view.widget, typeFor(info.type));
    if (!ed) {
        qCWarning(lcParamEditor).noquote() << "cannot create widget for" << full;
        return;
    }
    bool shown = false;
    if (auto *config = dynamic_cast<IConfigWidget *>(ed)) {
        // The editor's own setter takes every form of value (a list fills a list editor).
        config->setValue(QJsonValue::fromVariant(info.value));
        shown = true;
    } else {
        const QMetaProperty user = ed->metaObject()->userProperty();
        shown = user.isValid() && writeProperty(ed, user.name(), info.value);
        for (const char *name : {"value", "text", "currentText", "checked", "checkState", "currentIndex"}) {
            if (shown)
                break;
            shown = writeProperty(ed, name, info.value);
        }
    }
    if (!shown)
        qCWarning(lcParamEditor).noquote() << "no property for" << full;
    ed->setProperty("rosParam", full);
    view.form->addRow(m_parser->labelFor(full), ed);
    view.editors.insert(full, ed);
    showMark(full);
}

void RosParamEditorWidget::onEditorChanged(QWidget *ed, const QVariant &value)
{
    const QString full = ed ? ed->property("rosParam").toString() : QString();
    if (full.isEmpty() || !m_catalogue->parameters().contains(full))
        return;
    QVariant v = value;
    if (auto *config = dynamic_cast<IConfigWidget *>(ed))
        v = config->value();
    else if (auto *spin = qobject_cast<QSpinBox *>(ed))
        v = spin->value();
    else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(ed))
        v = dspin->value();
    else if (auto *check = qobject_cast<QCheckBox *>(ed))
        v = check->isChecked();
    else if (auto *line = qobject_cast<QLineEdit *>(ed))
        v = line->text();
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(ed))
        v = plain->toPlainText();
    m_catalogue->queueParameter(full, v);
    m_current.insert(full, v);
    m_edited.insert(full, v);
    m_marks.insert(full, {Mark::Edited, tr("Modifié, pas encore enregistré")});
    showMark(full);
    m_parser->reevaluateRules(full, m_current);
}

void RosParamEditorWidget::showMark(const QString &full)
{
    const MarkInfo mark = m_marks.value(full);
    static const char *const styles[] = {"", "font-style: italic; color: #1565c0;", "color: #c62828; font-weight: 600;",
                                         "color: #ef6c00; font-weight: 600;"};
    for (View &view : m_views) {
        QWidget *ed = view.editors.value(full);
        if (!ed || !view.form)
            continue;
        // Without a mark the tool tip names the parameter in full (labels show its last part).
        const QString tip = mark.text.isEmpty() ? full : mark.text;
        if (auto *label = qobject_cast<QLabel *>(view.form->labelForField(ed))) {
            label->setStyleSheet(QLatin1String(styles[int(mark.kind)]));
            label->setToolTip(tip);
        }
        ed->setToolTip(tip);
    }
}
