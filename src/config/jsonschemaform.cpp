/*
 * Builds an editing form from a JSON Schema and reads it back as JSON. setSchema resolves each
 * position through SchemaResolver into a tree of Node objects, each with a widget and
 * getter/setter closures; value() reads the root getter, then re-inserts m_extras, which are
 * object members the schema does not describe, keyed by value path. setValue records those members
 * first, then pushes the value down the setters with m_loading set so omitted optional members
 * stay out. Elements and entries come and go at run time, so forget, rePath, shiftExtras and
 * dropExtrasUnder keep m_byPath, m_nodeCount and m_extras in step, while depth, node and reference
 * limits turn further positions into placeholders.
 */
#include "jsonschemaform.h"

#include "configlogging.h"
#include "schemafield.h"
#include "schemaresolver.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <functional>
#include <vector>

using SchemaResolver::Kind;

// One position of the form tree. Each node owns its children through unique_ptr and the root is
// held by m_root, while m_byPath keeps raw pointers to them, so a node must be taken out of
// m_byPath before it is destroyed.
struct JsonSchemaForm::Node
{
    QString path;      // unique per position; option pages have their own
    QString valuePath; // where the node's value sits in value(); an option page shares its switcher's
    QString key;       // member name under an object or a map
    QJsonObject schema;
    // A placeholder keeps this default kind and an empty schema; applyDefaults skips placeholders
    // and applyValue lets null through to them.
    Kind kind = Kind::Object;
    // Set when a depth, node-count or reference limit cut this position; such a node has no
    // children and is not counted in m_nodeCount.
    bool placeholder = false;
    // An optional member the loaded value left out: it stays out of value() until the operator
    // changes what its field showed when the value was loaded.
    bool required = false;
    bool absent = false;
    // What the getter returned just after loading; while the getter still returns exactly this,
    // the parent object's getter leaves the member out.
    QJsonValue absentBaseline;
    // Returns Undefined where the position has nothing to contribute; parents skip such values, or
    // write null for array elements.
    std::function<QJsonValue()> getter;
    // Reached through applyValue, which filters out Undefined and, for most kinds, null before
    // calling it.
    std::function<void(const QJsonValue &)> setter;
    std::vector<std::unique_ptr<Node>> children;
    // QPointer, so it reads as null once Qt has deleted the widget together with its parent row.
    QPointer<QWidget> widget;
    QPointer<QWidget> row;        // array element or map entry row holding the widget
    QPointer<QLabel> rowLabel;    // "Élément %1"
    QPointer<QComboBox> options;  // option switcher
};

namespace {
const QLatin1String kProperties("properties");
const QLatin1String kDefault("default");

// What the free-property row stores for the text typed as its value: any JSON value the text
// is, else the text itself.
QJsonValue parseFreeValue(const QString &text)
{
    // The text is wrapped in brackets because a top-level JSON document must be an array or
    // object, which lets scalars parse too. For example, 42 becomes the number 42, true becomes a
    // bool, abc fails and is stored as the string "abc", and "1, 2" parses to two elements and so
    // is also kept as text.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    if (error.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1)
        return doc.array().at(0);
    return text;
}

// Walks target along segments from index at, reading array segments as indices, and at the end
// adds only the extras keys the object lacks, so values the form produces win over captured ones.
// A missing key, a bad index or a non-container yields false and leaves target as it was. Because
// QJsonValue children are copies, each level writes its changed child back into its own copy.
bool insertExtras(QJsonValue &target, const QStringList &segments, int at, const QJsonObject &extras)
{
    if (at == segments.size()) {
        if (!target.isObject())
            return false;
        QJsonObject o = target.toObject();
        bool changed = false;
        for (auto it = extras.begin(); it != extras.end(); ++it) {
            if (!o.contains(it.key())) {
                o.insert(it.key(), it.value());
                changed = true;
            }
        }
        // Writing back only when something was added avoids replacing an unchanged object.
        if (changed)
            target = o;
        return changed;
    }
    const QString &seg = segments.at(at);
    if (target.isObject()) {
        QJsonObject o = target.toObject();
        if (!o.contains(seg))
            return false;
        QJsonValue child = o.value(seg);
        if (!insertExtras(child, segments, at + 1, extras))
            return false;
        o.insert(seg, child);
        target = o;
        return true;
    }
    if (target.isArray()) {
        bool ok = false;
        const int index = seg.toInt(&ok);
        QJsonArray a = target.toArray();
        if (!ok || index < 0 || index >= a.size())
            return false;
        QJsonValue child = a.at(index);
        if (!insertExtras(child, segments, at + 1, extras))
            return false;
        a.replace(index, child);
        target = a;
        return true;
    }
    return false;
}

// Whether a value applied to a position of this kind takes effect (and so replaces its default).
bool fits(Kind kind, const QJsonValue &v)
{
    switch (kind) {
    case Kind::Object:
    case Kind::Map:
        return v.isObject();
    case Kind::Array:
        return v.isArray();
    case Kind::Integer:
    case Kind::Number:
        return v.isDouble();
    case Kind::Boolean:
        return v.isBool();
    case Kind::OneOf:
    case Kind::AnyOf:
    case Kind::Const:
    case Kind::Any:
    case Kind::Enum:
        // These kinds take any defined value, null included.
        return !v.isUndefined();
    case Kind::Null:
        return v.isNull();
    default:
        // The remaining kinds are string-based fields.
        return v.isString();
    }
}

void setToolTipFrom(QWidget *w, const QJsonObject &schema)
{
    const QString tip = SchemaResolver::toolTip(schema);
    // An empty tip leaves the widget's existing tooltip in place.
    if (!tip.isEmpty())
        w->setToolTip(tip);
}

// A removable entry of a map or an array: its title and a remove button above the entry's
// editor, which goes into the returned layout.
QVBoxLayout *removableRow(QWidget *row, QLabel *title, QPushButton *remove)
{
    // The layout is installed on row and so owned by it; the caller appends the entry's editor
    // below the title line.
    auto *rv = new QVBoxLayout(row);
    rv->setContentsMargins(0, 0, 0, 0);
    auto *rh = new QHBoxLayout;
    rh->addWidget(title);
    rh->addStretch();
    rh->addWidget(remove);
    rv->addLayout(rh);
    return rv;
}
} // namespace

JsonSchemaForm::JsonSchemaForm(QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    // The content widget follows the scroll area's size, and setSchema places the root widget plus
    // a trailing stretch into m_contentLayout.
    m_scroll->setWidgetResizable(true);
    m_content = new QWidget(m_scroll);
    m_contentLayout = new QVBoxLayout(m_content);
    m_scroll->setWidget(m_content);
    outer->addWidget(m_scroll);
}

JsonSchemaForm::~JsonSchemaForm()
{
    // Getters hold pointers into the widgets: drop the nodes first.
    m_byPath.clear();
    m_root.reset();
}

// Rebuilds everything from scratch; any value shown before is lost and only schema defaults are
// applied to the new tree.
void JsonSchemaForm::setSchema(const QJsonObject &schema)
{
    // Nodes go before their widgets, as in the destructor, because getters point into those
    // widgets.
    m_byPath.clear();
    m_root.reset();
    m_extras.clear();
    m_nodeCount = 0;
    m_cutCount = 0;
    // Deleting the old root widget also deletes every widget built for the old tree.
    delete m_rootWidget;
    // Removes the old stretch too, so each rebuild leaves exactly one stretch after the root
    // widget.
    while (QLayoutItem *item = m_contentLayout->takeAt(0))
        delete item;

    m_document = schema;
    // "$defs" is preferred; "definitions" is read only when "$defs" is absent.
    m_definitions = schema.contains(QLatin1String("$defs")) ? schema.value(QLatin1String("$defs")).toObject()
                                                            : schema.value(QLatin1String("definitions")).toObject();
    m_root = makeNode(QStringLiteral("/"), QStringLiteral("/"), schema, 0, QStringList());
    m_rootWidget = m_root->widget;
    m_rootWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_rootWidget->setEnabled(!m_readOnly);
    m_contentLayout->addWidget(m_rootWidget);
    m_contentLayout->addStretch();
    // Undefined means nothing is given, so each position falls back to its schema "default".
    applyDefaults(m_root.get(), QJsonValue(QJsonValue::Undefined));
    if (m_cutCount > 0)
        qCWarning(lcSchemaForm) << "[JsonSchemaForm] nesting or reference limit reached:" << m_cutCount << "positions not shown";
    // Listeners receive the initial value, defaults included.
    emitChanged();
}

// Values are applied over whatever the form shows now; positions the value leaves out keep their
// current contents or defaults.
void JsonSchemaForm::setValue(const QJsonValue &value)
{
    m_extras.clear();
    if (m_root) {
        // Unknown members are recorded before applying, because the map and array setters rebuild
        // their entries and the capture walks the schema alongside the value.
        captureUnknowns(m_document, value, QStringLiteral("/"), 0, m_root.get());
        // While this is set, object setters mark optional members the value omits as absent.
        m_loading = true;
        applyValue(m_root.get(), value);
        m_loading = false;
    }
    emitChanged();
}

// Gives null when no schema has been set.
QJsonValue JsonSchemaForm::value() const
{
    if (!m_root)
        return QJsonValue();
    QJsonValue out = m_root->getter();
    for (auto it = m_extras.cbegin(); it != m_extras.cend(); ++it)
        insertExtras(out, SchemaResolver::splitPath(it.key()), 0, it.value());
    return out;
}

void JsonSchemaForm::setReadOnly(bool readOnly)
{
    // Stored so that setSchema can apply it to the next root widget as well.
    m_readOnly = readOnly;
    if (m_rootWidget)
        m_rootWidget->setEnabled(!readOnly);
}

QWidget *JsonSchemaForm::widgetAt(const QString &path) const
{
    // Looks up by node path, not value path; option pages have their own paths.
    Node *n = m_byPath.value(path);
    return n ? n->widget.data() : nullptr;
}

void JsonSchemaForm::emitChanged()
{
    // The whole value is rebuilt on every change.
    Q_EMIT valueChanged(value());
}

// Makes one node and its whole subtree, registering every node in m_byPath under its path,
// placeholders included.
std::unique_ptr<JsonSchemaForm::Node> JsonSchemaForm::makeNode(const QString &path, const QString &valuePath,
                                                               const QJsonObject &rawSchema, int depth,
                                                               const QStringList &refChain)
{
    auto node = std::make_unique<Node>();
    node->path = path;
    node->valuePath = valuePath;
    const SchemaResolver::Effective eff = SchemaResolver::effective(m_document, rawSchema);
    bool repeated = false;
    // A reference that already appears MaxRefRepeat times in the chain from the root makes this
    // position a placeholder, which bounds self-referencing schemas.
    for (const QString &ref : eff.refs)
        repeated = repeated || refChain.count(ref) >= MaxRefRepeat;
    if (eff.cut || repeated || depth > MaxDepth || m_nodeCount >= MaxNodes) {
        ++m_cutCount;
        qCDebug(lcSchemaForm) << "[JsonSchemaForm] limit reached at" << path;
        node->placeholder = true;
        node->widget = buildPlaceholder(node.get());
    } else {
        // Only real nodes count toward MaxNodes.
        ++m_nodeCount;
        node->schema = eff.schema;
        node->kind = SchemaResolver::kindOf(eff.schema);
        // The node's own references are appended so its descendants see them in their chain.
        node->widget = buildWidget(node.get(), depth, refChain + eff.refs);
        setToolTipFrom(node->widget, node->schema);
    }
    m_byPath.insert(path, node.get());
    return node;
}

QWidget *JsonSchemaForm::buildWidget(Node *node, int depth, const QStringList &refChain)
{
    switch (node->kind) {
    case Kind::OneOf:
    case Kind::AnyOf:
        return buildOptions(node, depth, refChain);
    case Kind::Object:
        return buildObject(node, depth, refChain);
    case Kind::Map:
        return buildMap(node, depth);
    case Kind::Array:
        return buildArray(node, depth);
    default:
        return buildLeaf(node);
    }
}

QWidget *JsonSchemaForm::buildPlaceholder(Node *node)
{
    auto *label = new QLabel(tr("Limite d’imbrication atteinte : champ non affiché"));
    label->setObjectName(QStringLiteral("jsonschemaform_cut"));
    label->setStyleSheet(QStringLiteral("color: #b00020;"));
    // Whatever is set here comes back unchanged, so a cut never loses a value.
    auto held = std::make_shared<QJsonValue>(QJsonValue::Undefined);
    // The shared_ptr keeps the held value alive for as long as either closure exists.
    node->getter = [held] { return *held; };
    node->setter = [held](const QJsonValue &v) { *held = v; };
    return label;
}

// QJsonObject iterates keys in sorted order, so rows appear alphabetically by key rather than in
// schema order.
QWidget *JsonSchemaForm::buildObject(Node *node, int depth, const QStringList &refChain)
{
    const QJsonObject &s = node->schema;
    auto *box = new QGroupBox(s.value(QLatin1String("title")).toString());
    auto *form = new QFormLayout(box);
    const QJsonObject props = s.value(kProperties).toObject();
    const QJsonArray required = s.value(QLatin1String("required")).toArray();
    for (auto it = props.begin(); it != props.end(); ++it) {
        auto child = makeNode(SchemaResolver::childPath(node->path, it.key()),
                              SchemaResolver::childPath(node->valuePath, it.key()), it.value().toObject(), depth + 1, refChain);
        child->key = it.key();
        QString label = child->schema.value(QLatin1String("title")).toString();
        if (label.isEmpty())
            label = it.key();
        child->required = required.contains(QJsonValue(it.key()));
        if (child->required)
            label += QStringLiteral(" *");
        form->addRow(label, child->widget);
        node->children.push_back(std::move(child));
    }
    // Only a literal true gets the free-property row; other values of "additionalProperties" do
    // not.
    if (s.value(QLatin1String("additionalProperties")) == QJsonValue(true))
        addFreePropertyRow(node, form);
    // Disabling the group box disables every row inside it.
    if (s.value(QLatin1String("readOnly")).toBool())
        box->setEnabled(false);

    // For example, an optional "port" that the loaded value omits but whose default 80 is shown
    // has 80 as its baseline: it stays out of the result until the operator changes it to 81, and
    // drops out again if set back to 80.
    node->getter = [node] {
        QJsonObject o;
        for (const auto &c : node->children) {
            const QJsonValue v = c->getter();
            if (!v.isUndefined() && !(c->absent && v == c->absentBaseline))
                o.insert(c->key, v);
        }
        return QJsonValue(o);
    };
    // A non-object value is ignored and leaves the fields as they are.
    node->setter = [this, node](const QJsonValue &v) {
        if (!v.isObject())
            return;
        const QJsonObject o = v.toObject();
        for (const auto &c : node->children) {
            c->absent = false;
            // A missing key gives Undefined, which applyValue ignores, so the child keeps its
            // current contents or default.
            applyValue(c.get(), o.value(c->key));
            // Defaults still fill a form built without a value; a loaded value's optional
            // members that it leaves out stay out.
            if (m_loading && !c->required && !o.contains(c->key)) {
                c->absent = true;
                // The baseline is read after applyValue, so it is what the field now shows.
                c->absentBaseline = c->getter();
            }
        }
    };
    return box;
}

// Free properties become members of m_extras under this object's value path; no child node is made
// for them.
void JsonSchemaForm::addFreePropertyRow(Node *node, QFormLayout *form)
{
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto *keyEdit = new QLineEdit(row);
    keyEdit->setPlaceholderText(tr("Nouvelle clé…"));
    auto *valueEdit = new QLineEdit(row);
    valueEdit->setPlaceholderText(tr("Valeur (JSON)…"));
    auto *add = new QPushButton(tr("Ajouter"), row);
    h->addWidget(keyEdit);
    h->addWidget(valueEdit);
    h->addWidget(add);
    form->addRow(tr("Propriété libre"), row);
    const QJsonObject declared = node->schema.value(kProperties).toObject();
    // The node outlives the button (both go with a removed element), and its value path moves
    // when an earlier element is removed: read it at click time.
    connect(add, &QPushButton::clicked, this, [this, node, keyEdit, valueEdit, declared] {
        const QString valuePath = node->valuePath;
        const QString key = keyEdit->text().trimmed();
        // Declared keys are refused so that a free value cannot shadow a real field; an already
        // added free key is overwritten.
        if (key.isEmpty() || declared.contains(key))
            return;
        QJsonObject extras = m_extras.value(valuePath);
        extras.insert(key, parseFreeValue(valueEdit->text()));
        m_extras.insert(valuePath, extras);
        keyEdit->clear();
        valueEdit->clear();
        emitChanged();
    });
}

QWidget *JsonSchemaForm::buildMap(Node *node, int depth)
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    auto *header = new QHBoxLayout;
    auto *keyEdit = new QLineEdit(w);
    keyEdit->setPlaceholderText(tr("Nouvelle clé…"));
    auto *add = new QPushButton(tr("Ajouter"), w);
    header->addWidget(keyEdit);
    header->addWidget(add);
    header->addWidget(new QLabel(tr("Nouvelle entrée"), w));
    v->addLayout(header);
    auto *items = new QWidget(w);
    items->setObjectName(QStringLiteral("jsonschemaform_map_items"));
    auto *itemsLayout = new QVBoxLayout(items);
    itemsLayout->setContentsMargins(0, 0, 0, 0);
    itemsLayout->addStretch();
    v->addWidget(items);
    if (node->schema.value(QLatin1String("readOnly")).toBool())
        w->setEnabled(false);

    // Every entry shares this one schema.
    const QJsonObject additional = node->schema.value(QLatin1String("additionalProperties")).toObject();
    // Adds an entry row and returns its node; the caller applies defaults and values.
    auto addEntry = [this, node, items, itemsLayout, additional, depth](const QString &key) -> Node * {
        auto *row = new QWidget(items);
        auto *remove = new QPushButton(tr("Supprimer"), row);
        QVBoxLayout *rv = removableRow(row, new QLabel(tr("Clé : %1").arg(key), row), remove);
        auto child = makeNode(SchemaResolver::childPath(node->path, key), SchemaResolver::childPath(node->valuePath, key),
                              additional, depth + 1, QStringList());
        child->key = key;
        child->row = row;
        rv->addWidget(child->widget);
        itemsLayout->insertWidget(itemsLayout->count() - 1, row);
        Node *raw = child.get();
        node->children.push_back(std::move(child));
        // The entry is found by pointer at click time because other entries may have been removed
        // since it was made.
        connect(remove, &QPushButton::clicked, this, [this, node, raw] {
            for (auto it = node->children.begin(); it != node->children.end(); ++it) {
                if (it->get() != raw)
                    continue;
                // Removed from m_byPath and the node count before erase destroys the node.
                forget(raw);
                if (raw->row) {
                    raw->row->hide();
                    // Deletion is deferred because the click is being delivered by a button inside
                    // this row.
                    raw->row->deleteLater();
                }
                // The path is copied because erase destroys raw.
                const QString vp = raw->valuePath;
                node->children.erase(it);
                // Map entries are keyed by name, so the remaining entries keep their paths and
                // only this entry's extras are dropped.
                dropExtrasUnder(vp);
                emitChanged();
                return;
            }
        });
        return raw;
    };
    connect(add, &QPushButton::clicked, this, [this, node, keyEdit, addEntry] {
        const QString key = keyEdit->text().trimmed();
        // An empty or already used key is ignored.
        if (key.isEmpty())
            return;
        for (const auto &c : node->children) {
            if (c->key == key)
                return;
        }
        applyDefaults(addEntry(key), QJsonValue(QJsonValue::Undefined));
        keyEdit->clear();
        emitChanged();
    });
    node->getter = [node] {
        QJsonObject o;
        for (const auto &c : node->children) {
            const QJsonValue v = c->getter();
            if (!v.isUndefined())
                o.insert(c->key, v);
        }
        return QJsonValue(o);
    };
    // Replaces all entries. Each entry gets defaults before the value, so any part that the value
    // leaves out still shows its default.
    node->setter = [this, node, addEntry](const QJsonValue &value) {
        if (!value.isObject())
            return;
        clearChildren(node);
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            Node *entry = addEntry(it.key());
            applyDefaults(entry, it.value());
            applyValue(entry, it.value());
        }
    };
    return w;
}

QWidget *JsonSchemaForm::buildArray(Node *node, int depth)
{
    auto *box = new QGroupBox(node->schema.value(QLatin1String("title")).toString());
    auto *v = new QVBoxLayout(box);
    auto *header = new QHBoxLayout;
    auto *add = new QPushButton(tr("Ajouter"), box);
    header->addWidget(add);
    header->addStretch();
    v->addLayout(header);
    auto *list = new QWidget(box);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addStretch();
    v->addWidget(list);

    // "items" as one schema for every element, or as a tuple (also "prefixItems") whose later
    // elements take "additionalItems" (or "items" after "prefixItems"); an element without a
    // schema edits any JSON value.
    const QJsonValue itemsValue = node->schema.value(QLatin1String("items"));
    const QJsonValue prefixValue = node->schema.value(QLatin1String("prefixItems"));
    QJsonArray tuple;
    QJsonObject rest = SchemaResolver::anyValueSchema();
    if (prefixValue.isArray()) {
        tuple = prefixValue.toArray();
        if (itemsValue.isObject())
            rest = itemsValue.toObject();
    } else if (itemsValue.isArray()) {
        tuple = itemsValue.toArray();
        if (node->schema.value(QLatin1String("additionalItems")).isObject())
            rest = node->schema.value(QLatin1String("additionalItems")).toObject();
    } else if (itemsValue.isObject()) {
        rest = itemsValue.toObject();
    }
    // The element schema is picked by index at creation. For example, with prefixItems [A, B] and
    // items C, elements 0 and 1 use A and B, and element 2 onward use C.
    auto addElement = [this, node, list, listLayout, tuple, rest, depth]() -> Node * {
        const int index = int(node->children.size());
        const QJsonObject items = index < tuple.size() ? tuple.at(index).toObject() : rest;
        auto *row = new QWidget(list);
        auto *label = new QLabel(tr("Élément %1").arg(index + 1), row);
        auto *remove = new QPushButton(tr("Supprimer"), row);
        QVBoxLayout *rv = removableRow(row, label, remove);
        const QString seg = QString::number(index);
        auto child = makeNode(SchemaResolver::childPath(node->path, seg), SchemaResolver::childPath(node->valuePath, seg),
                              items, depth + 1, QStringList());
        child->row = row;
        child->rowLabel = label;
        rv->addWidget(child->widget);
        // Inserted before the trailing stretch.
        listLayout->insertWidget(listLayout->count() - 1, row);
        Node *raw = child.get();
        node->children.push_back(std::move(child));
        connect(remove, &QPushButton::clicked, this, [this, node, raw] {
            int index = -1;
            for (int i = 0; i < int(node->children.size()); ++i) {
                if (node->children[size_t(i)].get() == raw)
                    index = i;
            }
            if (index < 0)
                return;
            forget(raw);
            if (raw->row) {
                raw->row->hide();
                raw->row->deleteLater();
            }
            // The index found above is used because raw's row may already be gone, while its entry
            // in children is still there.
            node->children.erase(node->children.begin() + index);
            // Drops the removed element's extras and moves those of later elements down one index.
            shiftExtras(node->valuePath, index);
            // Later elements move up one place: their labels and paths follow.
            for (int i = index; i < int(node->children.size()); ++i) {
                Node *c = node->children[size_t(i)].get();
                if (c->rowLabel)
                    c->rowLabel->setText(tr("Élément %1").arg(i + 1));
                // The element now at i came from i + 1. For example, removing element 1 of 3
                // relabels the old third element "Élément 2" and rewrites its paths from .../2 to
                // .../1.
                rePath(c, SchemaResolver::childPath(node->path, QString::number(i + 1)),
                       SchemaResolver::childPath(node->path, QString::number(i)),
                       SchemaResolver::childPath(node->valuePath, QString::number(i + 1)),
                       SchemaResolver::childPath(node->valuePath, QString::number(i)));
            }
            emitChanged();
        });
        return raw;
    };
    connect(add, &QPushButton::clicked, this, [this, addElement] {
        applyDefaults(addElement(), QJsonValue(QJsonValue::Undefined));
        emitChanged();
    });
    node->getter = [node] {
        QJsonArray a;
        for (const auto &c : node->children) {
            const QJsonValue v = c->getter();
            // Null stands in for an undefined element so that later elements keep their indexes.
            a.append(v.isUndefined() ? QJsonValue() : v);
        }
        return QJsonValue(a);
    };
    node->setter = [this, node, addElement](const QJsonValue &value) {
        if (!value.isArray())
            return;
        clearChildren(node);
        for (const QJsonValue &e : value.toArray()) {
            Node *element = addElement();
            applyDefaults(element, e);
            applyValue(element, e);
        }
    };
    return box;
}

QWidget *JsonSchemaForm::buildOptions(Node *node, int depth, const QStringList &refChain)
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    auto *combo = new QComboBox(w);
    auto *stack = new QStackedWidget(w);
    v->addWidget(combo);
    v->addWidget(stack);
    node->options = combo;
    const QJsonArray options =
        node->schema.value(node->kind == Kind::OneOf ? QLatin1String("oneOf") : QLatin1String("anyOf")).toArray();
    for (int i = 0; i < options.size(); ++i) {
        // Each page has its own path but shares the switcher's value path, since whichever page is
        // shown supplies the value for the same place.
        auto child = makeNode(SchemaResolver::childPath(node->path, QString::number(i)), node->valuePath,
                              options.at(i).toObject(), depth + 1, refChain);
        QString title = child->schema.value(QLatin1String("title")).toString();
        if (title.isEmpty())
            title = tr("Option %1").arg(i + 1);
        combo->addItem(title);
        stack->addWidget(child->widget);
        node->children.push_back(std::move(child));
    }
    // The combo index and the stack page index match because both were filled in the same loop.
    connect(combo, &QComboBox::currentIndexChanged, stack, &QStackedWidget::setCurrentIndex);
    node->getter = [node, combo] {
        const int i = combo->currentIndex();
        if (i < 0 || i >= int(node->children.size()))
            return QJsonValue();
        return node->children[size_t(i)]->getter();
    };
    // A value shows on the first option it is valid against; one valid against none goes to
    // the current option.
    node->setter = [this, node, combo](const QJsonValue &value) {
        const int match = matchingOption(node, value);
        if (match >= 0)
            combo->setCurrentIndex(match);
        const int i = combo->currentIndex();
        if (i >= 0 && i < int(node->children.size()))
            applyValue(node->children[size_t(i)].get(), value);
    };
    return w;
}

QWidget *JsonSchemaForm::buildLeaf(Node *node)
{
    // SchemaField supplies the widget and both closures, which are moved into the node.
    SchemaField field = SchemaField::build(node->kind, node->schema);
    node->getter = std::move(field.get);
    node->setter = std::move(field.set);
    return field.widget;
}

// Returns the first option that SchemaResolver::matches accepts for the value, or -1 when none
// does.
int JsonSchemaForm::matchingOption(const Node *node, const QJsonValue &value) const
{
    const QJsonArray options =
        node->schema.value(node->kind == Kind::OneOf ? QLatin1String("oneOf") : QLatin1String("anyOf")).toArray();
    for (int i = 0; i < options.size(); ++i) {
        if (SchemaResolver::matches(m_document, options.at(i).toObject(), value))
            return i;
    }
    return -1;
}

void JsonSchemaForm::applyValue(Node *node, const QJsonValue &value)
{
    // Undefined, meaning no value given, does not reach any setter.
    if (value.isUndefined() || !node->setter)
        return;
    // Null is a value only where the schema can hold it.
    if (value.isNull() && node->kind != Kind::OneOf && node->kind != Kind::AnyOf && node->kind != Kind::Null
        && node->kind != Kind::Any && node->kind != Kind::Enum && !node->placeholder)
        return;
    node->setter(value);
}

// Defaults are applied parents first; a child keeps what its parent's default gave it, so a
// nested default never overwrites the one an enclosing default spells out.
void JsonSchemaForm::applyDefaults(Node *node, const QJsonValue &given)
{
    if (node->placeholder)
        return;
    // A given value that fits this kind counts as the node's value, so its own "default" is
    // skipped. With an object default {"a": 1} and a child "a" whose default is 5, the child
    // receives 1, which fits, and so 5 is not applied.
    QJsonValue mine = fits(node->kind, given) ? given : QJsonValue(QJsonValue::Undefined);
    // Applying a default to a map or array creates entries, which call applyDefaults in turn; the
    // counter bounds that nesting.
    if (mine.isUndefined() && node->schema.contains(kDefault)
        && m_defaultNesting < MaxDefaultNesting) {
        mine = node->schema.value(kDefault);
        ++m_defaultNesting;
        applyValue(node, mine);
        --m_defaultNesting;
    }
    switch (node->kind) {
    case Kind::Object:
        for (const auto &c : node->children) {
            const QJsonValue sub = mine.isObject() ? mine.toObject().value(c->key) : QJsonValue(QJsonValue::Undefined);
            applyDefaults(c.get(), sub);
        }
        break;
    case Kind::OneOf:
    case Kind::AnyOf: {
        // Read after the default was applied, since the option setter may have switched pages;
        // only the current page inherits the parent's default, and the others fall back to their
        // own.
        const int current = node->options ? node->options->currentIndex() : -1;
        for (int i = 0; i < int(node->children.size()); ++i)
            applyDefaults(node->children[size_t(i)].get(), i == current ? mine : QJsonValue(QJsonValue::Undefined));
        break;
    }
    default:
        // Array elements and map entries get their defaults when they are created.
        break;
    }
}

// Walks the schema and the value together and stores, per value path, the members of objects that
// their "properties" do not list. Where a built node exists, its resolved schema and pages are
// used; inside map entries and array elements, which are rebuilt later, the raw schema is resolved
// here instead.
void JsonSchemaForm::captureUnknowns(const QJsonObject &rawSchema, const QJsonValue &value, const QString &valuePath,
                                     int depth, Node *node)
{
    // A placeholder's setter holds the whole value, unknown members included, so nothing needs
    // recording beneath it.
    if (depth > MaxDepth || (node && node->placeholder))
        return;
    QJsonObject s;
    if (node) {
        s = node->schema;
    } else {
        const SchemaResolver::Effective eff = SchemaResolver::effective(m_document, rawSchema);
        if (eff.cut)
            return;
        s = eff.schema;
    }
    const Kind kind = node ? node->kind : SchemaResolver::kindOf(s);
    switch (kind) {
    case Kind::OneOf:
    case Kind::AnyOf: {
        const QJsonArray options = s.value(kind == Kind::OneOf ? QLatin1String("oneOf") : QLatin1String("anyOf")).toArray();
        int current = -1;
        if (node) {
            // The page is chosen by the same rule the option setter uses, so the recorded extras
            // follow the page that will show the value.
            current = matchingOption(node, value);
            if (current < 0 && node->options)
                current = node->options->currentIndex();
        } else {
            for (int i = 0; i < options.size() && current < 0; ++i) {
                if (SchemaResolver::matches(m_document, options.at(i).toObject(), value))
                    current = i;
            }
            // Without a node, a value that matches no option is read against the first one.
            if (current < 0)
                current = 0;
        }
        if (current >= 0 && current < options.size()) {
            Node *page = node && current < int(node->children.size()) ? node->children[size_t(current)].get() : nullptr;
            captureUnknowns(options.at(current).toObject(), value, valuePath, depth + 1, page);
        }
        break;
    }
    case Kind::Object: {
        if (!value.isObject())
            break;
        const QJsonObject o = value.toObject();
        const QJsonObject props = s.value(kProperties).toObject();
        QJsonObject unknown;
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!props.contains(it.key())) {
                unknown.insert(it.key(), it.value());
                continue;
            }
            Node *child = nullptr;
            if (node) {
                for (const auto &c : node->children) {
                    if (c->key == it.key())
                        child = c.get();
                }
            }
            captureUnknowns(props.value(it.key()).toObject(), it.value(), SchemaResolver::childPath(valuePath, it.key()),
                            depth + 1, child);
        }
        if (!unknown.isEmpty())
            m_extras.insert(valuePath, unknown);
        break;
    }
    case Kind::Map: {
        // A non-object value yields an empty object, so nothing is recorded.
        const QJsonObject o = value.toObject();
        const QJsonObject additional = s.value(QLatin1String("additionalProperties")).toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            captureUnknowns(additional, it.value(), SchemaResolver::childPath(valuePath, it.key()), depth + 1, nullptr);
        break;
    }
    case Kind::Array: {
        const QJsonArray a = value.toArray();
        const QJsonValue items = s.value(QLatin1String("items"));
        const QJsonValue prefix = s.value(QLatin1String("prefixItems"));
        // Element schemas are picked as in buildArray; an element whose schema is not an object is
        // not walked.
        const QJsonArray tuple = prefix.isArray() ? prefix.toArray() : items.toArray();
        const QJsonValue rest = prefix.isArray() ? items
                                                 : items.isArray() ? s.value(QLatin1String("additionalItems")) : items;
        for (int i = 0; i < a.size(); ++i) {
            const QJsonValue element = i < tuple.size() ? tuple.at(i) : rest;
            if (element.isObject())
                captureUnknowns(element.toObject(), a.at(i), SchemaResolver::childPath(valuePath, QString::number(i)),
                                depth + 1, nullptr);
        }
        break;
    }
    default:
        break;
    }
}

// Unregisters a subtree without freeing it. The m_byPath entry is removed only when it still
// points to this node, because rePath may have given the path to another node.
void JsonSchemaForm::forget(Node *node)
{
    if (m_byPath.value(node->path) == node)
        m_byPath.remove(node->path);
    // The budget counts the positions the form holds now.
    if (!node->placeholder)
        --m_nodeCount;
    for (const auto &c : node->children)
        forget(c.get());
}

void JsonSchemaForm::clearChildren(Node *node)
{
    for (const auto &c : node->children) {
        forget(c.get());
        // The row owns the node's widget, so deleting it now removes the widget before the node is
        // destroyed.
        delete c->row;
    }
    node->children.clear();
}

// Swaps the old path prefix for the new one throughout a subtree. For example, with old .../2 and
// new .../1, a child path .../2/name becomes .../1/name; this expects every path in the subtree to
// begin with the old prefix.
void JsonSchemaForm::rePath(Node *node, const QString &oldPath, const QString &newPath, const QString &oldValuePath,
                            const QString &newValuePath)
{
    // The removal is guarded so that a node never unregisters a neighbour that already moved onto
    // its old path.
    if (m_byPath.value(node->path) == node)
        m_byPath.remove(node->path);
    node->path = newPath + node->path.mid(oldPath.size());
    node->valuePath = newValuePath + node->valuePath.mid(oldValuePath.size());
    m_byPath.insert(node->path, node);
    for (const auto &c : node->children)
        rePath(c.get(), oldPath, newPath, oldValuePath, newValuePath);
}

// Rebuilds m_extras with the keys under the removed element dropped and later indexes lowered by
// one. For example, removing index 1 of /servers keeps /servers/0, drops /servers/1/opts and turns
// /servers/2/opts into /servers/1/opts; keys outside the array, or at the array path itself, are
// kept as they are.
void JsonSchemaForm::shiftExtras(const QString &arrayPath, int removedIndex)
{
    // Extras captured inside elements follow their element when an earlier one is removed.
    const QStringList base = SchemaResolver::splitPath(arrayPath);
    QHash<QString, QJsonObject> moved;
    for (auto it = m_extras.cbegin(); it != m_extras.cend(); ++it) {
        QStringList segs = SchemaResolver::splitPath(it.key());
        if (segs.size() <= base.size() || segs.mid(0, base.size()) != base) {
            moved.insert(it.key(), it.value());
            continue;
        }
        bool ok = false;
        const int index = segs.at(base.size()).toInt(&ok);
        if (!ok || index < removedIndex) {
            moved.insert(it.key(), it.value());
            continue;
        }
        if (index == removedIndex)
            continue;
        segs[base.size()] = QString::number(index - 1);
        // The key is rebuilt from the root through childPath so it has the same form as the keys
        // made elsewhere.
        QString path = QStringLiteral("/");
        for (const QString &seg : segs)
            path = SchemaResolver::childPath(path, seg);
        moved.insert(path, it.value());
    }
    m_extras = moved;
}

void JsonSchemaForm::dropExtrasUnder(const QString &valuePath)
{
    // The trailing slash stops, for example, removing /a/b from also dropping /a/bc.
    const QString prefix = valuePath + QLatin1Char('/');
    for (auto it = m_extras.begin(); it != m_extras.end();) {
        if (it.key() == valuePath || it.key().startsWith(prefix))
            it = m_extras.erase(it);
        else
            ++it;
    }
}
