/*
 * Maps editor type names to creator functions and turns each created editor's change signal into
 * one dataChanged signal carrying the editor and its current value. The constructor registers the
 * built-in types; each creator builds the editor under the given parent and connects its signal to
 * forward, which asks the editor's IConfigWidget interface for the value.
 */
#include "widgetfactory.h"

#include "checkboxwidget.h"
#include "comboboxwidget.h"
#include "configipwidget.h"
#include "doublespinboxwidget.h"
#include "lineeditwidget.h"
#include "listwidgetwidget.h"
#include "plaintexteditwidget.h"
#include "spinboxwidget.h"

#include <QPointer>

WidgetFactory::WidgetFactory(QObject *parent)
    : QObject(parent)
{
    registerCreator(QStringLiteral("LineEdit"), [this](QWidget *p) {
        auto *w = new LineEditWidget(p);
        // textEdited fires only on user typing, not on setText; the text edit, check box, spin box
        // and combo box signals below also fire on programmatic changes, so loading a value
        // reports dataChanged too.
        connect(w, &QLineEdit::textEdited, this, [this, w] { forward(w); });
        return w;
    });
    registerCreator(QStringLiteral("ListWidget"), [this](QWidget *p) {
        auto *w = new ListWidgetWidget(p);
        // Each connection uses the factory as context, so it ends when either the editor or the
        // factory is destroyed.
        connect(w, &ListWidgetWidget::dataChanged, this, [this, w] { forward(w); });
        return w;
    });
    registerCreator(QStringLiteral("PlainTextEdit"), [this](QWidget *p) {
        auto *w = new PlainTextEditWidget(p);
        connect(w, &QPlainTextEdit::textChanged, this, [this, w] { forward(w); });
        return w;
    });
    // An address is an edit once its four fields make a new valid address, like every other
    // editor's change (the owner queues it).
    registerCreator(QStringLiteral("ConfigIP"), [this](QWidget *p) {
        auto *w = new ConfigIPWidget(p);
        connect(w, &IPWidget::ipAddressChanged, this, [this, w] { forward(w); });
        return w;
    });
    registerCreator(QStringLiteral("Checkbox"), [this](QWidget *p) {
        auto *w = new CheckboxWidget(p);
        connect(w, &QCheckBox::toggled, this, [this, w] { forward(w); });
        return w;
    });
    registerCreator(QStringLiteral("SpinBox"), [this](QWidget *p) {
        auto *w = new SpinBoxWidget(p);
        connect(w, &QSpinBox::valueChanged, this, [this, w] { forward(w); });
        return w;
    });
    registerCreator(QStringLiteral("DoubleSpinBox"), [this](QWidget *p) {
        auto *w = new DoubleSpinBoxWidget(p);
        connect(w, &QDoubleSpinBox::valueChanged, this, [this, w] { forward(w); });
        return w;
    });
    registerCreator(QStringLiteral("ComboBox"), [this](QWidget *p) {
        auto *w = new ComboBoxWidget(p);
        connect(w, &QComboBox::currentIndexChanged, this, [this, w] { forward(w); });
        return w;
    });
}

void WidgetFactory::registerCreator(const QString &type, Creator creator)
{
    // Registering a type again replaces its creator but keeps its first place in the order types()
    // returns.
    if (!m_creators.contains(type))
        m_order << type;
    m_creators.insert(type, std::move(creator));
}

QWidget *WidgetFactory::create(const QString &type, QWidget *parent)
{
    const auto it = m_creators.constFind(type);
    if (it == m_creators.constEnd())
        return nullptr;
    return (*it)(parent);
}

void WidgetFactory::forward(QWidget *editor)
{
    // Editors that do not implement IConfigWidget produce no signal.
    if (auto *config = dynamic_cast<IConfigWidget *>(editor))
        Q_EMIT dataChanged(editor, config->value());
}
