/*
 * Builds editors for the ROS parameters a RosParamCatalogue reports: one form row per parameter in
 * each view whose filter accepts it, with widgets made by a ConfigParser. Several maps keyed by
 * full name hold the state. m_device holds what the device last reported and m_current what is
 * shown. m_edited and m_editBase hold the operator's edits and the device value when each edit
 * began, and m_marks holds each row's state. saveAll sends the queued edits, waits for one answer
 * per written name, rescans, and checkAfterSave then marks rows refused or differing. m_filling
 * keeps values shown by the code from counting as edits.
 */
#include "rosparameditorwidget.h"

#include "configlogging.h"
#include "configparser.h"
#include "iconfigwidget.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace {
// Unknown types fall back to a plain-text editor, like "list" fall to its list editor by name.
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

// Fails when the property is missing, read-only, or the value cannot be converted to its type.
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
    // Numbers compare with a relative tolerance of 1e-9 (absolute below magnitude 1), so 0.1+0.2
    // equals 0.3. Strings are kept out even when numeric, so "1" and 1 go to the JSON comparison
    // and differ.
    if (okA && okB && a.metaType().id() != QMetaType::QString && b.metaType().id() != QMetaType::QString)
        return std::abs(da - db) <= 1e-9 * qMax(1.0, qMax(std::abs(da), std::abs(db)));
    return QJsonValue::fromVariant(a) == QJsonValue::fromVariant(b);
}

// A device value as the operator reads it in a mark.
QString displayValue(const QVariant &value)
{
    // Lists read as compact JSON, for example [1,"a"]; anything else goes through toString.
    if (value.metaType().id() == QMetaType::QVariantList || value.metaType().id() == QMetaType::QStringList)
        return QString::fromUtf8(QJsonDocument(QJsonValue::fromVariant(value).toArray()).toJson(QJsonDocument::Compact));
    return value.toString();
}

// Shows value in an editor: its own setter when it is a configuration editor, else its user
// property or the first usual property that takes the value.
bool showIn(QWidget *ed, const QVariant &value)
{
    if (auto *config = dynamic_cast<IConfigWidget *>(ed)) {
        // The editor's own setter takes every form of value (a list fills a list editor).
        config->setValue(QJsonValue::fromVariant(value));
        return true;
    }
    const QMetaProperty user = ed->metaObject()->userProperty();
    if (user.isValid() && writeProperty(ed, user.name(), value))
        return true;
    // Tried in this order: a property that exists but refuses the value passes on to the next
    // name.
    for (const char *name : {"value", "text", "currentText", "checked", "checkState", "currentIndex"}) {
        if (writeProperty(ed, name, value))
            return true;
    }
    return false;
}
} // namespace

RosParamEditorWidget::RosParamEditorWidget(QWidget *parent)
    : QWidget(parent)
    , m_catalogue(new RosParamCatalogue(this))
    , m_parser(new ConfigParser(this))
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    m_droppedLabel = new QLabel(this);
    m_droppedLabel->setObjectName(QStringLiteral("droppedEdits"));
    m_droppedLabel->setWordWrap(true);
    m_droppedLabel->hide();
    v->addWidget(m_droppedLabel);
    // One line per node that did not answer the last scan; the others are shown as usual.
    auto *unanswered = new QLabel(this);
    unanswered->setObjectName(QStringLiteral("unansweredNodes"));
    unanswered->setStyleSheet(QStringLiteral("color: #b00020;"));
    unanswered->hide();
    v->addWidget(unanswered);
    // Rebuilds the whole text each time, so a scan in which every node answered hides the line
    // again.
    auto showUnanswered = [this, unanswered] {
        QStringList lines;
        for (const QString &node : m_catalogue->unansweredNodes())
            lines << tr("Nœud sans réponse : %1").arg(node);
        unanswered->setText(lines.join(QLatin1Char('\n')));
        unanswered->setVisible(!lines.isEmpty());
    };
    // The label is the context object, so these connections end when it is destroyed.
    connect(m_catalogue, &RosParamCatalogue::nodeUnanswered, unanswered, showUnanswered);
    connect(m_catalogue, &RosParamCatalogue::scanFinished, unanswered, showUnanswered);
    // Pushes the current settings now; the connections below forward later changes.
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
    // A saved parameter reaches onSaveAnswer with an empty refusal, which counts as success.
    connect(m_catalogue, &RosParamCatalogue::parameterSaved, this, [this](const QString &full) { onSaveAnswer(full, QString()); });
    connect(m_catalogue, &RosParamCatalogue::parameterRefused, this, &RosParamEditorWidget::onSaveAnswer);
    connect(m_catalogue, &RosParamCatalogue::pendingDropped, this, &RosParamEditorWidget::onPendingDropped);
    connect(m_catalogue, &RosParamCatalogue::scanFinished, this, &RosParamEditorWidget::onScanFinished);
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

// Rows are built now for parameters already in the catalogue; later ones arrive through
// onParameterDiscovered.
QWidget *RosParamEditorWidget::addView(const QString &uiFilterFile)
{
    View view;
    view.filter = UiFilter::load(uiFilterFile);
    // Shown in this widget until the caller places it elsewhere (reparenting takes it out).
    view.widget = new QWidget(this);
    view.form = new QFormLayout(view.widget);
    layout()->addWidget(view.widget);
    // Rows are made on the stored view through last(), so the editors they record stay in m_views.
    m_views << view;
    View &added = m_views.last();
    const auto &params = m_catalogue->parameters();
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (added.filter.accepts(it->node, it->name))
            createRow(added, it.key(), *it);
    }
    // Rules are re-evaluated for every known parameter, not only the ones this view shows.
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        m_parser->reevaluateRules(it.key(), m_current);
    return added.widget;
}

void RosParamEditorWidget::clearViews()
{
    // An editor widget already destroyed gives a null pointer here, and deleting null does
    // nothing.
    for (const View &view : std::as_const(m_views))
        delete view.widget.data();
    m_views.clear();
}

QWidget *RosParamEditorWidget::editor(int view, const QString &fullName) const
{
    // An out-of-range view, an unknown name or a destroyed editor gives null.
    return view >= 0 && view < m_views.size() ? m_views.at(view).editors.value(fullName).data() : nullptr;
}

QString RosParamEditorWidget::rowLabel(int view, const QString &fullName) const
{
    QWidget *ed = editor(view, fullName);
    // The label is the one the form paired with the editor when the row was added.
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
        // Entries whose editor was destroyed are skipped.
        if (it.value())
            out << it.key();
    }
    out.sort();
    return out;
}

void RosParamEditorWidget::refresh()
{
    // Without a bridge to read from, the rows (and the edits on them) stay as they are.
    if (!m_catalogue->client() || !m_catalogue->client()->isConnected())
        return;
    // Every row goes; the rescan brings them back through onParameterDiscovered, and createRow
    // shows the still-kept edits from m_edited.
    for (View &view : m_views) {
        if (view.form) {
            while (view.form->rowCount() > 0)
                view.form->removeRow(0);
        }
        view.editors.clear();
    }
    m_catalogue->refresh();
}

bool RosParamEditorWidget::hasUnsavedChanges() const
{
    // Values still queued in the catalogue count too, even after m_edited was emptied by a save.
    return !m_edited.isEmpty() || m_catalogue->pendingCount() > 0;
}

QStringList RosParamEditorWidget::editedParameters() const
{
    QStringList names = m_edited.keys();
    names.sort();
    return names;
}

QString RosParamEditorWidget::droppedEditsText() const
{
    return m_dropped.isEmpty() ? QString() : tr("Modifications non conservées : %1").arg(m_dropped.join(QLatin1String(", ")));
}

void RosParamEditorWidget::discardEdits()
{
    // The queue is emptied first, so no discarded edit goes out with a later save.
    m_catalogue->clearPending();
    // The edits are moved out, leaving m_edited empty while the loop walks the copy.
    const QHash<QString, QVariant> edited = std::exchange(m_edited, {});
    m_editBase.clear();
    for (auto it = edited.cbegin(); it != edited.cend(); ++it) {
        const QVariant device = m_device.value(it.key());
        // A parameter the device never reported gets an invalid value here.
        m_current.insert(it.key(), device);
        m_marks.remove(it.key());
        showValue(it.key(), device);
        showMark(it.key());
    }
}

void RosParamEditorWidget::saveAll()
{
    // One save at a time: a second Export waits for the first one's check, then writes what
    // was edited meanwhile, and each reports once.
    if (m_saving) {
        // Each Export made during a save is counted, and checkAfterSave starts one of them when
        // its check ends.
        ++m_queuedSaves;
        return;
    }
    m_dropped.clear();
    m_droppedLabel->hide();
    // Every edit is written under its full name, whatever happened to the catalogue since.
    for (auto it = m_edited.cbegin(); it != m_edited.cend(); ++it)
        m_catalogue->queueParameter(it.key(), it.value());
    // Only names the catalogue actually holds pending are expected to be answered.
    const QStringList pending = m_catalogue->pendingNames();
    // What this save writes, to compare with what the device keeps once it has answered.
    m_written.clear();
    for (auto it = m_edited.cbegin(); it != m_edited.cend(); ++it) {
        if (pending.contains(it.key()))
            m_written.insert(it.key(), it.value());
    }
    // The edits now live in m_written; anything in m_edited from here on is a new edit.
    m_edited.clear();
    m_editBase.clear();
    m_refusals.clear();
    m_unsent.clear();
    // One answer is awaited per written name.
    m_awaitingAnswers = int(m_written.size());
    m_checkPending = false;
    m_catalogue->savePending();
    if (m_written.isEmpty()) {
        // Nothing of ours to write: said at once, so every Export gets its answer.
        Q_EMIT saveChecked(0, 0);
        return;
    }
    m_saving = true;
}

void RosParamEditorWidget::onSaveAnswer(const QString &full, const QString &refusal)
{
    // Answers for names this save did not write, or after every answer is counted, are ignored.
    if (!m_written.contains(full) || m_awaitingAnswers <= 0)
        return;
    // A write the bridge lost on the way (it went down before answering) never reached the
    // device: the edit goes back in line rather than being lost.
    const bool lost = !m_catalogue->client() || !m_catalogue->client()->isConnected();
    // A refusal while the bridge is down counts as lost: checkAfterSave queues it again instead of
    // marking it refused.
    if (!refusal.isEmpty() && lost)
        m_unsent.insert(full);
    else if (!refusal.isEmpty())
        m_refusals.insert(full, refusal);
    if (--m_awaitingAnswers == 0) {
        // Read the device again: the rows then show what it keeps. Without a bridge there is
        // nothing to read: the check goes on what the answers said.
        m_checkPending = true;
        // m_checkPending is set before the rescan, so onScanFinished runs the check once the rows
        // are read again.
        if (m_catalogue->client() && m_catalogue->client()->isConnected())
            refresh();
        else
            checkAfterSave();
    }
}

void RosParamEditorWidget::onScanFinished(bool ok)
{
    if (ok) {
        // Rows of parameters the device no longer has (or the filter now hides) go.
        const auto &params = m_catalogue->parameters();
        QStringList gone;
        for (const View &view : std::as_const(m_views)) {
            for (auto it = view.editors.cbegin(); it != view.editors.cend(); ++it) {
                // A row with an edit stays even when the device no longer lists it; names are
                // collected once across all views.
                if (!params.contains(it.key()) && !m_edited.contains(it.key()) && !gone.contains(it.key()))
                    gone << it.key();
            }
        }
        for (const QString &full : std::as_const(gone))
            removeRows(full);
    }
    // Runs after failed scans too, so a save check never waits on a scan that did not succeed.
    if (m_checkPending && m_awaitingAnswers == 0)
        checkAfterSave();
}

void RosParamEditorWidget::onPendingDropped(const QStringList &names)
{
    for (const QString &full : names) {
        // A dropped edit loses its value and mark, and its name stays in m_dropped until the next
        // saveAll.
        m_edited.remove(full);
        m_editBase.remove(full);
        m_marks.remove(full);
        m_current.remove(full);
        if (!m_dropped.contains(full))
            m_dropped << full;
    }
    m_droppedLabel->setText(droppedEditsText());
    m_droppedLabel->setVisible(!m_dropped.isEmpty());
    Q_EMIT editsDropped(names);
}

void RosParamEditorWidget::removeRows(const QString &full)
{
    for (View &view : m_views) {
        // take removes the entry even when its editor is already destroyed.
        const QPointer<QWidget> ed = view.editors.take(full);
        if (ed && view.form)
            view.form->removeRow(ed.data());
    }
}

void RosParamEditorWidget::showValue(const QString &full, const QVariant &value)
{
    // m_filling stays true for the whole loop and is restored on return; QSignalBlocker also
    // silences the editor's own signals.
    const QScopedValueRollback<bool> filling(m_filling, true);
    for (View &view : m_views) {
        QWidget *ed = view.editors.value(full);
        if (!ed)
            continue;
        const QSignalBlocker block(ed);
        showIn(ed, value);
    }
}

void RosParamEditorWidget::checkAfterSave()
{
    m_checkPending = false;
    int refused = 0;
    int differing = 0;
    const auto &params = m_catalogue->parameters();
    for (auto it = m_written.cbegin(); it != m_written.cend(); ++it) {
        // A name that is neither unsent, refused nor differing gets a default mark, which replaces
        // any earlier one.
        MarkInfo mark;
        if (m_unsent.contains(it.key())) {
            // Still to be written; an edit made since the save wins.
            ++refused;
            // An edit made since the save already holds the newer value, so the written one is not
            // queued again.
            if (!m_edited.contains(it.key())) {
                m_editBase.insert(it.key(), m_device.value(it.key()));
                m_edited.insert(it.key(), it.value());
                m_catalogue->queueParameter(it.key(), it.value());
            }
            mark = editMark(it.key());
        } else if (m_refusals.contains(it.key())) {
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
    m_unsent.clear();
    m_saving = false;
    // A slot on saveChecked may delete this widget; the guard then keeps the queued save from
    // starting.
    QPointer<RosParamEditorWidget> self(this);
    Q_EMIT saveChecked(refused, differing);
    if (self && m_queuedSaves > 0) {
        --m_queuedSaves;
        saveAll();
    }
}

void RosParamEditorWidget::onParameterDiscovered(const QString &full, const RosParamCatalogue::ParamInfo &info)
{
    // m_device always follows the device, even while an edit is pending.
    m_device.insert(full, info.value);
    if (m_edited.contains(full)) {
        // The operator's value stays, and stays queued; the mark tells when the device's own
        // value moved since the edit began.
        m_marks.insert(full, editMark(full));
    } else {
        m_current.insert(full, info.value);
        // Rows kept through a rescan show what the device holds now.
        showValue(full, info.value);
    }
    // createRow leaves alone views that already have a row for this name.
    for (View &view : m_views) {
        if (view.filter.accepts(info.node, info.name))
            createRow(view, full, info);
    }
    showMark(full);
}

void RosParamEditorWidget::createRow(View &view, const QString &full, const RosParamCatalogue::ParamInfo &info)
{
    // A view whose form is gone, or that holds a live editor for this name, gets no new row.
    if (!view.form || view.editors.value(full))
        return;
    QWidget *ed = m_parser->createWidget(full, view.widget, typeFor(info.type));
    if (!ed) {
        qCWarning(lcParamEditor).noquote() << "cannot create widget for" << full;
        return;
    }
    // A row made again (a view rebuilt, a rescan) shows the operator's edit, not the device's value.
    const auto edited = m_edited.constFind(full);
    bool shown = false;
    {
        const QScopedValueRollback<bool> filling(m_filling, true);
        // m_filling is set while the value is shown, so a change signal from the new editor is not
        // taken for an edit.
        shown = showIn(ed, edited != m_edited.cend() ? *edited : info.value);
    }
    if (!shown)
        qCWarning(lcParamEditor).noquote() << "no property for" << full;
    // onEditorChanged finds the parameter through this property.
    ed->setProperty("rosParam", full);
    view.form->addRow(m_parser->labelFor(full), ed);
    view.editors.insert(full, ed);
    showMark(full);
}

void RosParamEditorWidget::onEditorChanged(QWidget *ed, const QVariant &value)
{
    if (m_filling)
        return;
    const QString full = ed ? ed->property("rosParam").toString() : QString();
    // Editors of parameters the catalogue no longer knows produce no edit.
    if (full.isEmpty() || !m_catalogue->knowsParameter(full))
        return;
    // The signal's value is used only for editors of none of these kinds; otherwise the value
    // comes from the editor, so a QSpinBox yields an int.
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
    // The base is recorded at the first change only, so later changes still compare with the
    // device value from when editing began.
    if (!m_edited.contains(full))
        m_editBase.insert(full, m_device.value(full));
    m_catalogue->queueParameter(full, v);
    m_current.insert(full, v);
    m_edited.insert(full, v);
    m_marks.insert(full, editMark(full));
    showMark(full);
    // Rules see the updated m_current, including this edit.
    m_parser->reevaluateRules(full, m_current);
}

RosParamEditorWidget::MarkInfo RosParamEditorWidget::editMark(const QString &full) const
{
    const QVariant device = m_device.value(full);
    // Example: an edit begun while the device held 5, followed by a rescan reporting 7, gives the
    // text with "(appareil : 7)".
    if (sameValue(m_editBase.value(full), device))
        return {Mark::Edited, tr("Modifié, pas encore enregistré")};
    return {Mark::Edited, tr("Modifié, pas encore enregistré (appareil : %1)").arg(displayValue(device))};
}

void RosParamEditorWidget::showMark(const QString &full)
{
    const MarkInfo mark = m_marks.value(full);
    // Indexed by int(mark.kind); the entry at 0 carries no style.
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
