#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QWidget>

#include <memory>

class QVBoxLayout;
class QScrollArea;

// An editable form built from a JSON schema (objects, maps, arrays, enums, numbers, booleans,
// strings with formats, "oneOf"/"anyOf" switchers), filled from a JSON value and read back with
// value(). Members of a set value that the schema does not describe are kept and returned.
class JsonSchemaForm : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)
public:
    // Nesting deeper than this, and positions beyond this many per form, show a placeholder
    // (object name "jsonschemaform_cut") that keeps whatever value is set on it.
    // A reference met this many times among the positions built with the schema (not counting
    // array elements and map entries, which a value creates) is cut there, so a recursive schema
    // unfolds a few levels instead of exponentially.
    static constexpr int MaxDepth = 32;
    static constexpr int MaxNodes = 10000;
    static constexpr int MaxRefRepeat = 2;
    // Defaults whose elements bring defaults of their own are followed this many levels deep.
    static constexpr int MaxDefaultNesting = 4;

    explicit JsonSchemaForm(QWidget *parent = nullptr);
    ~JsonSchemaForm() override;

    void setSchema(const QJsonObject &schema);
    void setValue(const QJsonValue &value);
    QJsonValue value() const;

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);

    // The widget built for a position ("/" for the root, "/a/0/b" below it), or null.
    QWidget *widgetAt(const QString &path) const;
    QJsonObject capturedExtras(const QString &path) const { return m_extras.value(path); }

Q_SIGNALS:
    void valueChanged(QJsonValue value);

private:
    struct Node;

    std::unique_ptr<Node> makeNode(const QString &path, const QString &valuePath, const QJsonObject &rawSchema, int depth,
                                   const QStringList &refChain);
    QWidget *buildWidget(Node *node, int depth, const QStringList &refChain);
    QWidget *buildObject(Node *node, int depth, const QStringList &refChain);
    QWidget *buildMap(Node *node, int depth);
    QWidget *buildArray(Node *node, int depth);
    QWidget *buildOptions(Node *node, int depth, const QStringList &refChain);
    QWidget *buildLeaf(Node *node);
    QWidget *buildPlaceholder(Node *node);
    void addFreePropertyRow(Node *node, class QFormLayout *form);

    void applyValue(Node *node, const QJsonValue &value);
    // The first option of a switcher the value is valid against, or -1.
    int matchingOption(const Node *node, const QJsonValue &value) const;
    void applyDefaults(Node *node, const QJsonValue &given);
    void captureUnknowns(const QJsonObject &rawSchema, const QJsonValue &value, const QString &valuePath, int depth,
                         Node *node);
    void forget(Node *node);
    // Drops every child of an object or array node with its row.
    void clearChildren(Node *node);
    void rePath(Node *node, const QString &oldPath, const QString &newPath, const QString &oldValuePath,
                const QString &newValuePath);
    void dropExtrasUnder(const QString &valuePath);
    void shiftExtras(const QString &arrayPath, int removedIndex);
    void emitChanged();

    QJsonObject m_document;
    QJsonObject m_definitions;
    bool m_readOnly = false;
    std::unique_ptr<Node> m_root;
    QPointer<QWidget> m_rootWidget;
    QHash<QString, Node *> m_byPath;
    QHash<QString, QJsonObject> m_extras; // by value path
    int m_nodeCount = 0;
    int m_cutCount = 0;
    int m_defaultNesting = 0;
    bool m_loading = false; // setValue() is applying a value
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
};
