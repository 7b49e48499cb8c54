/*
 * Shows the interfaces of the current selection, their live values, their functions and their
 * services, and lets the user write one value through one of them. setSelection drops the previous
 * interfaces' connections, stores the new list with its info objects (padded to the same length),
 * and connects each interface's status, function, data, product and refusal signals to this panel.
 * onData keeps one value-table row per interface-index/device/category/property key in
 * m_valueRows, so repeated values update the same row. refreshInterfaces rebuilds the interface
 * table and then greys the value rows of interfaces that are neither connected nor degraded. The
 * write form sends parseValue's typed value through the chosen interface's setValue, and a refusal
 * signal puts its reason under the form.
 */
#include "selectionpanel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTime>
#include <QVBoxLayout>

namespace {

// Column order of the interface table; IfaceColumns is the column count, used to size the cell
// list in refreshInterfaces.
enum IfaceColumn { IfaceName, IfaceAddress, IfaceStatus, IfaceProduct, IfaceType, IfaceColumns };
// Column order of the value table; onData fills the first four columns from its fixed list in this
// order, so ValIface to ValProperty must stay first and in sequence.
enum ValueColumn { ValIface, ValDevice, ValCategory, ValProperty, ValValue, ValTime, ValColumns };

// Turns a value into cell text: lists become "[a, b]", byte arrays become space-separated hex
// (bytes 0x01 0xff give "01 ff"), anything else uses toString.
QString variantText(const QVariant &v)
{
    if (v.metaType().id() == QMetaType::QVariantList || v.metaType().id() == QMetaType::QStringList) {
        QStringList parts;
        const QVariantList list = v.toList();
        for (const QVariant &e : list)
            parts << e.toString();
        return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    if (v.metaType().id() == QMetaType::QByteArray)
        return QString::fromLatin1(v.toByteArray().toHex(' '));
    return v.toString();
}

QTableWidget *makeTable(const QStringList &headers)
{
    // Starts with no rows; rows are added as interfaces or values arrive.
    auto *t = new QTableWidget(0, int(headers.size()));
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->horizontalHeader()->setStretchLastSection(true);
    t->setAlternatingRowColors(true);
    t->setWordWrap(false);
    return t;
}

} // namespace

SelectionPanel::SelectionPanel(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    m_empty = new QLabel(tr("No device selected. Click a device card to link it."));
    m_empty->setObjectName(QStringLiteral("hint"));
    layout->addWidget(m_empty);

    m_ifaceTable = makeTable({tr("Device"), tr("Address"), tr("Status"), tr("Product"), tr("Type")});
    m_ifaceTable->setMaximumHeight(110);
    layout->addWidget(m_ifaceTable);

    auto *split = new QSplitter(Qt::Vertical);
    m_valueTable = makeTable({tr("Interface"), tr("Device"), tr("Category"), tr("Property"), tr("Value"), tr("Updated")});
    // Rows are found by the row numbers stored in m_valueRows; sorting would move rows away from
    // those numbers.
    m_valueTable->setSortingEnabled(false);
    for (int c = 0; c < ValColumns; ++c)
        m_valueTable->horizontalHeader()->setSectionResizeMode(
            c, c == ValValue ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    auto *valuesBox = new QGroupBox(tr("Live values"));
    auto *vl = new QVBoxLayout(valuesBox);
    vl->addWidget(m_valueTable);
    split->addWidget(valuesBox);

    auto *bottom = new QWidget;
    auto *bl = new QHBoxLayout(bottom);
    bl->setContentsMargins(0, 0, 0, 0);

    auto *setBox = new QGroupBox(tr("Write a value"));
    auto *form = new QFormLayout(setBox);
    m_target = new QComboBox;
    m_device = new QLineEdit;
    m_category = new QLineEdit;
    m_property = new QLineEdit;
    m_value = new QLineEdit;
    m_device->setPlaceholderText(tr("device name"));
    m_category->setPlaceholderText(tr("category name"));
    m_property->setPlaceholderText(tr("property name"));
    m_value->setPlaceholderText(tr("value"));
    auto *setButton = new QPushButton(tr("Set"));
    form->addRow(tr("Interface"), m_target);
    form->addRow(tr("Device"), m_device);
    form->addRow(tr("Category"), m_category);
    form->addRow(tr("Property"), m_property);
    form->addRow(tr("Value"), m_value);
    form->addRow(QString(), setButton);
    m_writeResult = new QLabel;
    m_writeResult->setObjectName(QStringLiteral("writeResult"));
    m_writeResult->setWordWrap(true);
    m_writeResult->setStyleSheet(QStringLiteral("color: #e07070;"));
    form->addRow(QString(), m_writeResult);
    connect(setButton, &QPushButton::clicked, this, &SelectionPanel::onSetClicked);
    connect(m_value, &QLineEdit::returnPressed, this, &SelectionPanel::onSetClicked);
    // Clicking a value row fills the form with its names.
    connect(m_valueTable, &QTableWidget::cellClicked, this, [this](int row, int) {
        // onData creates items in all six columns of every row, so item() is not null here.
        m_device->setText(m_valueTable->item(row, ValDevice)->text());
        m_category->setText(m_valueTable->item(row, ValCategory)->text());
        m_property->setText(m_valueTable->item(row, ValProperty)->text());
        m_value->setText(m_valueTable->item(row, ValValue)->text());
    });
    bl->addWidget(setBox, 1);

    auto *funcBox = new QGroupBox(tr("Functions"));
    auto *fl = new QVBoxLayout(funcBox);
    m_functions = new QPlainTextEdit;
    m_functions->setReadOnly(true);
    fl->addWidget(m_functions);
    bl->addWidget(funcBox, 1);

    auto *servBox = new QGroupBox(tr("Services"));
    auto *sl = new QVBoxLayout(servBox);
    m_services = new QPlainTextEdit;
    m_services->setReadOnly(true);
    // Shows an empty JSON object until setServices replaces it.
    m_services->setPlainText(QStringLiteral("{}"));
    sl->addWidget(m_services);
    bl->addWidget(servBox, 1);

    split->addWidget(bottom);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    // An empty selection shows the hint, empty tables and an empty target list at start.
    setSelection({}, {});
}

// Tries an integer, then a double, then true/false in any case. Examples: " 42 " gives int 42,
// "5000000000" gives a qlonglong, "1.5" a double, "TRUE" gives true. Anything else is returned as
// typed, untrimmed.
QVariant SelectionPanel::parseValue(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    const qlonglong i = t.toLongLong(&ok);
    if (ok)
        return i >= INT_MIN && i <= INT_MAX ? QVariant(int(i)) : QVariant(i);
    const double d = t.toDouble(&ok);
    if (ok)
        return d;
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return text;
}

int SelectionPanel::valueRowCount() const
{
    return m_valueTable->rowCount();
}

// Picks the info's name, else its srcAddress, else "interface N" counted from 1. Requires index <
// m_infos.size(), which setSelection's padding ensures for every interface index.
QString SelectionPanel::labelFor(int index) const
{
    const QJsonObject info = m_infos.at(index).toObject();
    QString name = info.value(QLatin1String("name")).toString();
    if (name.isEmpty())
        name = info.value(QLatin1String("srcAddress")).toString();
    if (name.isEmpty())
        name = tr("interface %1").arg(index + 1);
    return name;
}

void SelectionPanel::setSelection(const QList<IComInterface *> &interfaces, const QJsonArray &infos)
{
    // Without this the previous interfaces would keep updating the tables after a new selection.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_interfaces.clear();
    m_infos = infos;
    // Rows are keyed by interface index, and the same index now means another interface, so the
    // old rows go.
    m_valueRows.clear();
    m_valueTable->setRowCount(0);

    // The product's notify signal is only known as a QMetaMethod, and connecting by QMetaMethod
    // needs the slot as a QMetaMethod too.
    const QMetaMethod refresh = metaObject()->method(metaObject()->indexOfSlot("refreshInterfaces()"));
    for (IComInterface *iface : interfaces) {
        // Null entries stay in the list so indices match the infos and the target list; they get
        // no connections and show as "gone".
        m_interfaces.append(iface);
        if (!iface)
            continue;
        m_connections << connect(iface, &IComInterface::statusChanged, this, &SelectionPanel::refreshInterfaces);
        m_connections << connect(iface, &IComInterface::fonctionsChanged, this, &SelectionPanel::refreshFunctions);
        // Refreshing on destruction lets the table reflect an interface that has been deleted.
        m_connections << connect(iface, &QObject::destroyed, this, &SelectionPanel::refreshInterfaces);
        // The lambda captures iface so onData knows which interface sent the values; qOverload
        // picks the four-argument overload.
        m_connections << connect(iface,
                                 qOverload<QString, QString, QStringList, QVariantList>(&IComInterface::dataChanged),
                                 this,
                                 [this, iface](const QString &d, const QString &c, const QStringList &n,
                                               const QVariantList &v) { onData(iface, d, c, n, v); });
        // The product is a property of the implementation; follow it when it can be followed.
        const int productIndex = iface->metaObject()->indexOfProperty("deviceProduct");
        if (productIndex >= 0) {
            const QMetaProperty product = iface->metaObject()->property(productIndex);
            if (product.hasNotifySignal())
                m_connections << connect(iface, product.notifySignal(), this, refresh);
        }
        // So is the refusal of a write.
        const int refusedIndex = iface->metaObject()->indexOfSignal("valueRefused(QString,QString,QString,QString)");
        // Looked up by signature because the signal is not declared on IComInterface; only
        // implementations that declare it get connected.
        if (refusedIndex >= 0)
            m_connections << connect(iface, iface->metaObject()->method(refusedIndex), this,
                                     metaObject()->method(metaObject()->indexOfSlot(
                                         "onValueRefused(QString,QString,QString,QString)")));
    }
    // Pads infos so labelFor and refreshInterfaces can index them for every interface.
    while (m_infos.size() < m_interfaces.size())
        m_infos.append(QJsonObject());

    m_target->clear();
    for (int i = 0; i < m_interfaces.size(); ++i)
        m_target->addItem(labelFor(i));
    m_empty->setVisible(m_interfaces.isEmpty());
    refreshInterfaces();
    refreshFunctions();
}

void SelectionPanel::setServices(const QJsonObject &services)
{
    m_services->setPlainText(QString::fromUtf8(QJsonDocument(services).toJson(QJsonDocument::Indented)));
}

void SelectionPanel::refreshInterfaces()
{
    m_ifaceTable->setRowCount(int(m_interfaces.size()));
    // Enum key names give readable status and type text.
    const QMetaEnum statusEnum = QMetaEnum::fromType<IComInterface::ComStatus>();
    const QMetaEnum typeEnum = QMetaEnum::fromType<IComInterface::DeviceType>();
    for (int i = 0; i < m_interfaces.size(); ++i) {
        IComInterface *iface = m_interfaces.at(i);
        const QJsonObject info = m_infos.at(i).toObject();
        QStringList cells(IfaceColumns);
        cells[IfaceName] = labelFor(i);
        cells[IfaceAddress] = info.value(QLatin1String("srcAddress")).toString();
        if (iface) {
            cells[IfaceStatus] = QString::fromLatin1(statusEnum.valueToKey(iface->status()));
            // A link that went silent and probes again says so, and how often it happened.
            const QJsonObject stats = iface->property("linkStatistics").toJsonObject();
            const int reengaged = stats.value(QLatin1String("reengagements")).toInt();
            // Example: status waitingForEngagment with reengagements 2 gives "waitingForEngagment
            // · silent, probing again · re-engaged 2×"; a connected link with 2 shows only the
            // re-engaged count.
            if (iface->status() == IComInterface::waitingForEngagment && reengaged > 0)
                cells[IfaceStatus] += tr(" · silent, probing again");
            if (reengaged > 0)
                cells[IfaceStatus] += tr(" · re-engaged %1×").arg(reengaged);
            cells[IfaceProduct] = iface->property("deviceProduct").toString();
            cells[IfaceType] = QString::fromLatin1(typeEnum.valueToKey(iface->deviceType()));
        } else {
            cells[IfaceStatus] = tr("gone");
        }
        // Every refresh puts new items in every cell; setItem deletes the item it replaces.
        for (int c = 0; c < IfaceColumns; ++c)
            m_ifaceTable->setItem(i, c, new QTableWidgetItem(cells.at(c)));
    }
    m_ifaceTable->resizeColumnsToContents();
    // Runs after each status change so value rows follow the link state.
    greyUnlinkedValues();
}

// False for an index out of range or a null interface; true only for connected or degraded status.
bool SelectionPanel::isLinked(int index) const
{
    if (index < 0 || index >= m_interfaces.size() || !m_interfaces.at(index))
        return false;
    const IComInterface::ComStatus status = m_interfaces.at(index)->status();
    return status == IComInterface::connected || status == IComInterface::degraded;
}

void SelectionPanel::greyUnlinkedValues()
{
    // The values of a device that is no longer linked are its last ones, not live ones.
    const QColor grey(Qt::gray);
    for (auto it = m_valueRows.cbegin(); it != m_valueRows.cend(); ++it) {
        // The key's first section is the interface index: "1/pump/state/speed" gives 1. Rows from
        // a sender outside the selection carry -1 and so are always greyed.
        const int index = it.key().section(QLatin1Char('/'), 0, 0).toInt();
        const bool linked = isLinked(index);
        for (int c = 0; c < ValColumns; ++c) {
            QTableWidgetItem *item = m_valueTable->item(it.value(), c);
            if (!item)
                continue;
            // An empty QVariant removes the grey; valueRowGreyed depends on the value column being
            // set or cleared here.
            item->setData(Qt::ForegroundRole, linked ? QVariant() : QVariant(grey));
            item->setToolTip(linked ? QString() : tr("Not linked: last value received at %1")
                                                      .arg(m_valueTable->item(it.value(), ValTime)
                                                               ? m_valueTable->item(it.value(), ValTime)->text()
                                                               : QString()));
        }
    }
}

// True when the value cell carries an explicit foreground, which only greyUnlinkedValues sets.
bool SelectionPanel::valueRowGreyed(int row) const
{
    const QTableWidgetItem *item = m_valueTable->item(row, ValValue);
    return item && item->data(Qt::ForegroundRole).isValid();
}

// Joins every non-null interface's function array into one indented JSON list.
void SelectionPanel::refreshFunctions()
{
    QJsonArray all;
    for (const auto &iface : std::as_const(m_interfaces)) {
        if (!iface)
            continue;
        const QJsonArray f = iface->fonctions();
        for (const QJsonValue &v : f)
            all.append(v);
    }
    m_functions->setPlainText(QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Indented)));
}

void SelectionPanel::onData(IComInterface *iface, const QString &device, const QString &category,
                            const QStringList &names, const QVariantList &values)
{
    // A sender not in the selection gets index -1 and an empty label, but its values are still
    // shown.
    const int index = int(m_interfaces.indexOf(iface));
    const QString ifaceLabel = index >= 0 ? labelFor(index) : QString();
    const QString now = QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
    for (int i = 0; i < names.size(); ++i) {
        // Example: interface 0, device "pump", category "state", name "speed" gives the key
        // "0/pump/state/speed".
        const QString key = QString::number(index) + QLatin1Char('/') + device + QLatin1Char('/') + category
                            + QLatin1Char('/') + names.at(i);
        int row = m_valueRows.value(key, -1);
        if (row < 0) {
            row = m_valueTable->rowCount();
            m_valueTable->insertRow(row);
            m_valueRows.insert(key, row);
            const QStringList fixed{ifaceLabel, device, category, names.at(i)};
            for (int c = 0; c < fixed.size(); ++c)
                m_valueTable->setItem(row, c, new QTableWidgetItem(fixed.at(c)));
            m_valueTable->setItem(row, ValValue, new QTableWidgetItem);
            m_valueTable->setItem(row, ValTime, new QTableWidgetItem);
        }
        // When there are fewer values than names, the remaining names get an empty value; the time
        // is updated either way.
        m_valueTable->item(row, ValValue)->setText(i < values.size() ? variantText(values.at(i)) : QString());
        m_valueTable->item(row, ValTime)->setText(now);
    }
    // Values still arriving from a device whose link is not up (rare): greyed like the rest.
    if (!isLinked(index))
        greyUnlinkedValues();
    // Emitted once per received batch, after the table holds its values.
    emit valuesReceived();
}

void SelectionPanel::onSetClicked()
{
    const int index = m_target->currentIndex();
    // Nothing is sent when no target is chosen or the chosen interface is gone.
    if (index < 0 || index >= m_interfaces.size() || !m_interfaces.at(index))
        return;
    // Clears an earlier refusal so a message shown afterwards belongs to this write.
    m_writeResult->clear();
    m_interfaces.at(index)->setValue(m_device->text().trimmed(), m_category->text().trimmed(),
                                     m_property->text().trimmed(), parseValue(m_value->text()));
}

void SelectionPanel::onValueRefused(const QString &device, const QString &category, const QString &property,
                                    const QString &reason)
{
    // Example: device "pump", category "state", property "speed", reason "read-only" shows "Not
    // sent: pump/state/speed: read-only".
    m_writeResult->setText(tr("Not sent: %1/%2/%3: %4").arg(device, category, property, reason));
}
