/*
 * A widget that shows one page per namespace, manager and plug-in class found on a board's ROS
 * bridge. Each page holds a JSON-schema form filled from the device's configuration and can send
 * it back. A board change runs setRosUrl, then switchTo, then createHub. The hub's ready signal
 * drives rebuild: loadManager lists each manager's plug-ins, pages are added or refreshed, and
 * finishRebuild drops the ones no longer listed. Each page loads as loadSchema, buildForm,
 * loadConfig; exportPage registers the form's value. m_generation discards replies from a replaced
 * bridge and m_rescan those from an older rescan. Per-page baseline, sending and exports decide
 * what counts as edited or unsaved.
 */
#include "algomanagertabs.h"

#include "algomanagerrules.h"
#include "boardheader.h"
#include "boardwatch.h"
#include "configlogging.h"
#include "jsonschemaform.h"
#include "rosservicehub.h"
#include "schemaresolver.h"
#include "unsavedchangesprompt.h"

#include <QCloseEvent>
#include "systemcontrolclient.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QToolBox>
#include <QToolButton>
#include <QVBoxLayout>

using namespace AlgoManagerRules;

namespace {
// The value is expected to be JSON text. A non-string reads as empty text and fails to parse. An
// array document also sets ok to false and returns an empty object.
QJsonObject parseObject(const QJsonValue &text, bool *ok)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toString().toUtf8(), &error);
    *ok = error.error == QJsonParseError::NoError && doc.isObject();
    return doc.object();
}
} // namespace

AlgoManagerTabs::AlgoManagerTabs(QWidget *parent)
    : QWidget(parent)
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    m_header = new BoardHeader(this);
    v->addWidget(m_header);
    // Whether the board answers at all (its API, next to the bridge): a silent board is said
    // so and its pages greyed until it answers again.
    m_boardState = new QLabel(this);
    m_boardState->setObjectName(QStringLiteral("boardState"));
    m_boardState->setStyleSheet(QStringLiteral("color: #F6DADA;"));
    m_boardState->hide();
    v->addWidget(m_boardState);
    m_watch = new BoardWatch(this);
    // A silent board keeps its pages but disables the whole tool box, so nothing can be edited
    // until it answers again.
    connect(m_watch, &BoardWatch::respondingChanged, this, [this](bool responding) {
        m_boardState->setText(responding ? QString() : m_watch->notRespondingText());
        m_boardState->setVisible(!responding);
        m_toolBox->setEnabled(responding);
    });
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("algoStatus"));
    m_status->setWordWrap(true);
    m_status->hide();
    v->addWidget(m_status);
    m_toolBox = new QToolBox(this);
    v->addWidget(m_toolBox, 1);
    // A "managers" list stored in the "AlgoManagerTabs" settings group overrides
    // ALGOTABS_MANAGERS, which overrides the default managers.
    QSettings settings;
    settings.beginGroup(QStringLiteral("AlgoManagerTabs"));
    m_managers = managerNames(qEnvironmentVariable("ALGOTABS_MANAGERS"), settings.value(QStringLiteral("managers")).toStringList());
    m_presets.load();
}

// Bumps the generation so that any reply still pending counts as stale, unless its caller asked
// for it always.
AlgoManagerTabs::~AlgoManagerTabs()
{
    ++m_generation;
}

void AlgoManagerTabs::setDeviceAddress(const QString &address)
{
    setRosUrl(QUrl(QStringLiteral("ws://%1:5010").arg(address)));
}

// The order of checks matters. The same URL returns before any prompt, so repeated announcements
// never ask. When the operator picks Save, exportAll raises m_exportsInFlight, so the next check
// defers the switch until those exports settle.
void AlgoManagerTabs::setRosUrl(const QUrl &url)
{
    // The selection is announced again on many changes: the same board keeps its pages.
    if (m_hub && m_hub->rosUrl() == url) {
        // Cancels a switch queued for another board, since the current board was announced again.
        m_deferredUrl.clear();
        return;
    }
    // Another board while edits are pending: the operator decides first.
    if (m_hub && !askUnsavedChanges())
        return;
    // Exports still on their way finish on the board they were made for.
    if (m_exportsInFlight > 0) {
        m_deferredUrl = url;
        return;
    }
    switchTo(url);
}

void AlgoManagerTabs::switchTo(const QUrl &url)
{
    // Any queued switch is consumed here, whether switchTo was reached directly or from
    // exportSettled.
    m_deferredUrl.clear();
    // Nothing of the previous board stays while the new one's managers are asked for.
    clearPages();
    m_header->setBoard(m_boardName, url.host());
    showStatus(tr("Connexion à %1…").arg(url.host()), false);
    // The board watch polls the board's API port on the same host, separate from the bridge port.
    m_watch->setTarget(BoardWatch::apiUrl(url.host(), SystemControlClient::DefaultApiPort));
    createHub();
    m_hub->setRosUrl(url);
}

void AlgoManagerTabs::setBoardName(const QString &name)
{
    m_boardName = name;
    if (m_hub)
        m_header->setBoard(name, m_hub->rosUrl().host());
}

QString AlgoManagerTabs::statusText() const
{
    return m_status->isHidden() ? QString() : m_status->text();
}

void AlgoManagerTabs::showStatus(const QString &text, bool error)
{
    m_status->setText(text);
    m_status->setStyleSheet(error ? QStringLiteral("color: #F6DADA;") : QStringLiteral("color: #9BB2C2;"));
    m_status->setVisible(!text.isEmpty());
}

void AlgoManagerTabs::clearPages()
{
    // Bumps the generation so replies for the removed pages are dropped. removeItem does not
    // delete the page widget, so it is deleted here, and the page's form, placeholder and notice
    // go with it.
    ++m_generation;
    while (m_toolBox->count() > 0) {
        QWidget *w = m_toolBox->widget(0);
        m_toolBox->removeItem(0);
        delete w;
    }
    m_pages.clear();
    m_order.clear();
}

void AlgoManagerTabs::createHub()
{
    // Pages are removed from the last to the first.
    ++m_generation; // answers of the old bridge are dropped
    // The pages belong to the old board.
    while (!m_order.isEmpty())
        removePage(m_order.constLast());
    // A count left from the old bridge's listing must not hold back the next rebuild.
    m_listsOutstanding = 0;
    delete m_hub;
    m_hub = new RosServiceHub(this);
    // The hub reads its service filter from a file in the application's writable data location.
    m_hub->setFilterFile(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                         + QStringLiteral("/ZiruvuDizoduvav/filterService.json"));
    connect(m_hub, &RosServiceHub::ready, this, &AlgoManagerTabs::rebuild);
    // The pages stay as they are; only the status reports the silent bridge, as an error.
    connect(m_hub, &RosServiceHub::disconnected, this, [this] {
        showStatus(tr("Le pont ROS du device ne répond pas (%1).").arg(m_hub ? m_hub->rosUrl().host() : QString()), true);
    });
}

QWidget *AlgoManagerTabs::page(const QString &key) const
{
    // An unknown key gives a default Page, so this returns null, as form and lastConfig give null
    // and an empty object.
    return m_pages.value(key).widget;
}

JsonSchemaForm *AlgoManagerTabs::form(const QString &key) const
{
    return m_pages.value(key).form;
}

QJsonObject AlgoManagerTabs::lastConfig(const QString &key) const
{
    return m_pages.value(key).lastConfig;
}

// Every request goes through here. The generation is captured when the call is made, and the reply
// is delivered as a map to done. Without a hub, only a caller that passed always gets a "no
// bridge" failure; others get no callback at all. Each call gets its own watcher, which is deleted
// after it fires. A future with no result is reported as "cancelled".
void AlgoManagerTabs::call(const QString &service, const QJsonObject &args, Done done, bool always)
{
    if (!m_hub) {
        if (always)
            done(QVariantMap{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("no bridge")}});
        return;
    }
    const quint64 generation = m_generation;
    auto *watcher = new QFutureWatcher<QVariant>(this);
    connect(watcher, &QFutureWatcher<QVariant>::finished, this, [this, watcher, generation, done, always] {
        watcher->deleteLater();
        // Answers that belong to another board are dropped, except those someone waits for.
        if (generation != m_generation && !always)
            return;
        const QFuture<QVariant> f = watcher->future();
        done(f.resultCount() > 0 ? f.result().toMap() : QVariantMap{{QStringLiteral("ok"), false},
                                                                    {QStringLiteral("error"), QStringLiteral("cancelled")}});
    });
    // Arguments go out as a variant map, with CallTimeoutMs as the time limit.
    watcher->setFuture(m_hub->callService(service, args.toVariantMap(), CallTimeoutMs));
}

// Each rescan of the bridge lists the plug-ins again. A page still listed is kept; its form
// is rebuilt only when its schema changed, and it keeps the operator's edits either way.
void AlgoManagerTabs::rebuild()
{
    // Tags this rescan; loadManager drops replies tagged with an earlier one, and finishRebuild
    // keeps only pages listed in it.
    const quint64 rescan = ++m_rescan;
    showStatus(QString(), false);
    QStringList namespaces;
    for (const QString &manager : std::as_const(m_managers)) {
        for (const QString &ns : namespacesOf(m_hub->services(QStringLiteral("/*/") + manager + QStringLiteral("/*")), manager)) {
            if (!namespaces.contains(ns))
                namespaces << ns;
        }
    }
    // With no manager found anywhere, "/camera0" is assumed, so default-class pages can still be
    // requested.
    if (namespaces.isEmpty())
        namespaces << QStringLiteral("/camera0");
    // One listing per namespace and manager is counted before any reply is handled; each reply
    // decrements the count, and finishRebuild runs at zero.
    m_listsOutstanding = 0;
    for (const QString &ns : std::as_const(namespaces)) {
        for (const QString &manager : std::as_const(m_managers)) {
            ++m_listsOutstanding;
            loadManager(ns, manager, rescan);
        }
    }
    // namespaces is never empty here, so the count stays at zero only when m_managers is empty.
    if (m_listsOutstanding == 0)
        finishRebuild(rescan);
}

void AlgoManagerTabs::loadManager(const QString &ns, const QString &manager, quint64 rescan)
{
    const QString svc = service(ns, manager, QStringLiteral("/list_available_plugins"));
    call(svc, QJsonObject(), [this, ns, manager, rescan](const QVariantMap &reply) {
        // A reply from an earlier rescan is dropped without touching the count, which the new
        // rescan has reset.
        if (rescan != m_rescan)
            return;
        QStringList classes;
        // On failure, the manager's existing pages are marked as listed in this rescan. They are
        // therefore neither removed nor reloaded by the loop below.
        if (!reply.value(QStringLiteral("ok")).toBool()) {
            qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] list_available_plugins error:"
                                            << reply.value(QStringLiteral("error")).toString();
            // The pages this manager already has stay as they are.
            for (auto it = m_pages.begin(); it != m_pages.end(); ++it) {
                if (it->ns == ns && it->manager == manager) {
                    it->listedIn = rescan;
                    classes << it->cls;
                }
            }
        } else {
            const QJsonObject values = replyValues(reply);
            for (const QJsonValue &c : field(values, QStringLiteral("classes")).toArray())
                classes << c.toString();
            // A reply with neither classes nor plugins is only warned about; the default-class
            // page still appears below.
            if (classes.isEmpty() && field(values, QStringLiteral("plugins")).toArray().isEmpty())
                qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] list_available_plugins empty, fallback to default class for"
                                                << manager;
        }
        if (classes.isEmpty())
            classes << QString(); // the manager's default class
        // A new class gets a page, tagged with m_rescan, which equals rescan here. A known page
        // seen for the first time in this rescan reloads its schema. A class repeated in the same
        // reply is handled once, because its page is already tagged.
        for (const QString &cls : std::as_const(classes)) {
            const QString key = pageKey(ns, manager, cls);
            const auto page = m_pages.find(key);
            if (page == m_pages.end()) {
                addPage(ns, manager, cls);
            } else if (page->listedIn != rescan) {
                page->listedIn = rescan;
                loadSchema(key);
            }
        }
        // The last listing to answer ends the rebuild.
        if (--m_listsOutstanding == 0)
            finishRebuild(rescan);
    });
}

void AlgoManagerTabs::finishRebuild(quint64 rescan)
{
    // Iterates a copy, because removePage edits m_order; every key in m_order has an entry in
    // m_pages.
    const QStringList keys = m_order;
    for (const QString &key : keys) {
        const Page &p = m_pages[key];
        if (p.listedIn == rescan)
            continue;
        if (isEdited(p))
            qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] plug-in no longer listed, its edits are lost:" << key;
        // An edited page that is no longer listed is still removed; only a warning records the
        // lost edits.
        removePage(key);
    }
    Q_EMIT rebuilt();
}

void AlgoManagerTabs::removePage(const QString &key)
{
    // p.widget may already be null, so it is checked before the tool box and delete are touched.
    // The item is removed from the tool box first.
    const Page p = m_pages.take(key);
    m_order.removeAll(key);
    if (p.widget) {
        const int index = m_toolBox->indexOf(p.widget);
        if (index >= 0)
            m_toolBox->removeItem(index);
        delete p.widget.data();
    }
}

void AlgoManagerTabs::addPage(const QString &ns, const QString &manager, const QString &cls)
{
    const QString key = pageKey(ns, manager, cls);
    // A page already present is left untouched, including its edits.
    if (m_pages.contains(key))
        return;
    Page p;
    p.ns = ns;
    p.manager = manager;
    p.cls = cls;
    p.listedIn = m_rescan;
    // The page widget has no parent until addItem places it in the tool box.
    p.widget = new QWidget;
    p.layout = new QVBoxLayout(p.widget);
    p.layout->setContentsMargins(8, 8, 8, 8);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(QStringLiteral("%1 · %2/%3").arg(ns, manager, cls), p.widget);
    title->setStyleSheet(QStringLiteral("font-weight:600;"));
    header->addWidget(title);
    header->addStretch();
    auto *presets = new QToolButton(p.widget);
    presets->setObjectName(QStringLiteral("btnPresets"));
    presets->setText(tr("Presets ▾"));
    presets->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(presets);
    presets->setMenu(menu);
    // The menu is rebuilt each time it opens, so it shows the presets file as it is at that
    // moment.
    connect(menu, &QMenu::aboutToShow, this, [this, key, menu] { fillPresetsMenu(key, menu); });
    header->addWidget(presets);
    auto *exportButton = new QToolButton(p.widget);
    exportButton->setObjectName(QStringLiteral("btnExport"));
    exportButton->setText(tr("Exporter"));
    exportButton->setToolTip(tr("Enregistrer la configuration sur le device (%1)").arg(ns));
    // Lambdas capture the key, not the page, and look the page up when they run, since pages can
    // be removed meanwhile.
    connect(exportButton, &QToolButton::clicked, this, [this, key] { exportPage(key); });
    header->addWidget(exportButton);
    p.layout->addLayout(header);
    // The page is registered before loadSchema, which looks it up by key.
    m_pages.insert(key, p);
    m_order << key;
    m_toolBox->addItem(p.widget, QStringLiteral("%1 · %2/%3").arg(ns, manager, cls));
    loadSchema(key);
}

void AlgoManagerTabs::loadSchema(const QString &key)
{
    // The placeholder is shown only when there is no form yet; a form already shown stays visible
    // while its schema is fetched again.
    Page &p = m_pages[key];
    if (!p.form) {
        delete p.placeholder;
        p.placeholder = new QLabel(tr("Chargement du schéma pour [%1] %2…").arg(p.manager, p.cls), p.widget);
        p.placeholder->setObjectName(QStringLiteral("placeholder"));
        p.layout->addWidget(p.placeholder, 1);
    }
    const QString svc = service(p.ns, p.manager, QStringLiteral("/get_config_schema"));
    call(svc, classArgs(p.cls, m_hub->defaultRequest(svc)), [this, key, svc](const QVariantMap &reply) {
        auto it = m_pages.find(key);
        // The page may have been removed while the request was on its way.
        if (it == m_pages.end())
            return;
        const QJsonObject values = replyValues(reply);
        bool parsed = false;
        const QJsonObject schema = parseObject(field(values, QStringLiteral("json_schema")), &parsed);
        // A failed request, a missing schema or a non-object schema all leave the page as it was,
        // placeholder included, yet still emit pageLoaded.
        if (!reply.value(QStringLiteral("ok")).toBool() || !field(values, QStringLiteral("found")).toBool() || !parsed) {
            // A form already shown stays, with its edits.
            qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] get_config_schema absent/invalid for" << svc;
            Q_EMIT pageLoaded(key);
            return;
        }
        if (it->form && schema == it->schema) {
            // Same schema: the page stays as it is. Without edits it shows the device's
            // configuration of now; with edits it keeps them.
            if (isEdited(*it))
                Q_EMIT pageLoaded(key);
            else
                loadConfig(key, true);
            return;
        }
        // A new schema: the edits made on the old form go over to the new one where they fit.
        if (it->form)
            it->carried = editedValues(it->baseline, it->form->value());
        // The edits taken just above survive buildForm deleting the old form, and loadConfig
        // applies them after the device's values.
        buildForm(key, schema);
        loadConfig(key, true);
    });
}

void AlgoManagerTabs::buildForm(const QString &key, const QJsonObject &schema)
{
    // The baseline is the value of the freshly built form, defaults included. A new form therefore
    // counts as unedited until loadConfig fills it.
    Page &p = m_pages[key];
    delete p.placeholder;
    delete p.form;
    // Dropped-edit notices belong to the old form and go with it.
    delete p.notice;
    p.schema = schema;
    p.form = new JsonSchemaForm(p.widget);
    p.form->setSchema(schema);
    p.layout->addWidget(p.form, 1);
    p.baseline = p.form->value();
}

void AlgoManagerTabs::loadConfig(const QString &key, bool announce, bool force)
{
    // The page may have been removed before this is called.
    if (!m_pages.contains(key))
        return;
    // The reference is used only before the request is sent; the reply looks the page up again.
    const Page &p = m_pages[key];
    const QString svc = service(p.ns, p.manager, QStringLiteral("/get_config"));
    call(svc, classArgs(p.cls, m_hub->defaultRequest(svc)), [this, key, svc, announce, force](const QVariantMap &reply) {
        auto it = m_pages.find(key);
        if (it == m_pages.end())
            return;
        const QJsonObject values = replyValues(reply);
        if (!reply.value(QStringLiteral("ok")).toBool() || !field(values, QStringLiteral("found")).toBool()) {
            qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] get_config error for" << svc;
        } else {
            bool parsed = false;
            const QJsonObject config = parseObject(field(values, QStringLiteral("config_json")), &parsed);
            if (parsed) {
                // lastConfig follows the device even when the form keeps its edits, so a discard
                // restores the newest known configuration.
                it->lastConfig = config;
                // An edit made meanwhile is not overwritten, unless the operator asked to reload.
                if (it->form && (force || !isEdited(*it))) {
                    it->form->setValue(config);
                    // The baseline is read back from the form rather than taken from config, so it
                    // matches the form as the form reports it.
                    it->baseline = it->form->value();
                }
            } else {
                qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] get_config error for" << svc;
            }
        }
        // Carried edits go on after the device's values, even when the fetch failed, in which case
        // they sit on the form's defaults.
        if (!it->carried.isEmpty())
            applyCarried(key);
        if (announce)
            Q_EMIT pageLoaded(key);
    });
}

namespace {
// The part of a schema that describes the value at a path ("/a/0/b"); empty when it says nothing.
QJsonObject schemaAt(const QJsonObject &root, const QString &path)
{
    QJsonObject schema = root;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Each step looks into the schema as SchemaResolver::effective gives it against the root.
        // For "/a/0/b" the walk is properties.a, then items, then properties.b. A numeric name
        // listed in properties is taken as a member first.
        schema = SchemaResolver::effective(root, schema).schema;
        const QJsonObject properties = schema.value(QLatin1String("properties")).toObject();
        bool index = false;
        part.toInt(&index);
        if (properties.contains(part))
            schema = properties.value(part).toObject();
        else if (index && schema.value(QLatin1String("items")).isObject())
            schema = schema.value(QLatin1String("items")).toObject();
        else
            return {};
    }
    return schema;
}
} // namespace

// The edits of a page whose form was rebuilt, put on the new form. An edit fits when the new
// form takes it and gives it back as a value it describes (not as a member it keeps aside).
void AlgoManagerTabs::applyCarried(const QString &key)
{
    Page &p = m_pages[key];
    // Taken out at once, so the edits are applied only once; without a form they are lost.
    const QList<Edit> carried = std::exchange(p.carried, {});
    if (!p.form)
        return;
    QJsonValue merged = p.form->value();
    // All edits are merged into one value and set on the form in a single call.
    for (const Edit &e : carried)
        merged = withValueAt(merged, e.path, e.value);
    p.form->setValue(merged);
    // The value is read back from the form to see which edits it really kept.
    const QJsonValue now = p.form->value();
    QStringList dropped;
    for (const Edit &e : carried) {
        // "/a/b" gives parent "/a" and member "b". "/b" has its slash at 0, giving parent "/" and
        // member "b".
        const qsizetype slash = e.path.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash > 0 ? e.path.left(slash) : QStringLiteral("/");
        const QString member = e.path.mid(slash + 1);
        const bool undeclared = p.form->capturedExtras(parent).contains(member);
        // The form gives back what it was given, valid or not: the new schema itself must still
        // take the edited value where it took the device's.
        const QJsonObject described = schemaAt(p.schema, e.path);
        // A value is judged invalid only where the new schema describes its path; an undescribed
        // path passes this test.
        const bool invalid = !described.isEmpty() && !SchemaResolver::matches(p.schema, described, e.value);
        if (undeclared || invalid || valueAt(now, e.path) != e.value)
            dropped << e.path;
    }
    if (!dropped.isEmpty()) {
        // What did not fit leaves the value the device gave.
        QJsonValue kept = now;
        for (const QString &path : std::as_const(dropped))
            kept = withValueAt(kept, path, valueAt(p.baseline, path));
        if (kept != now)
            p.form->setValue(kept);
        delete p.notice;
        p.notice = new QLabel(tr("Modifications non conservées : %1").arg(dropped.join(QLatin1String(", "))), p.widget);
        p.notice->setObjectName(QStringLiteral("droppedEdits"));
        p.notice->setWordWrap(true);
        p.notice->setStyleSheet(QStringLiteral("color: #ef6c00;"));
        // Index 1 places the notice just under the header row.
        p.layout->insertWidget(1, p.notice);
        qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] edits not kept by the new schema of" << key << ":" << dropped.join(QLatin1String(", "));
    }
}

QString AlgoManagerTabs::droppedEditsText(const QString &key) const
{
    const Page p = m_pages.value(key);
    // The notice stays until the next buildForm deletes it.
    return p.notice ? p.notice->text() : QString();
}

bool AlgoManagerTabs::isEdited(const Page &p)
{
    // Without a form a page never counts as edited.
    return p.form && p.form->value() != p.baseline;
}

bool AlgoManagerTabs::isUnsaved(const Page &p)
{
    // An edit stays unsaved unless an export is under way carrying exactly the form's current
    // value. Editing again during the export makes it unsaved once more.
    return isEdited(p) && !(p.exports > 0 && p.form->value() == p.sending);
}

bool AlgoManagerTabs::isPageEdited(const QString &key) const
{
    const auto it = m_pages.constFind(key);
    return it != m_pages.constEnd() && isEdited(*it);
}

bool AlgoManagerTabs::hasUnsavedChanges() const
{
    for (const Page &p : m_pages) {
        if (isUnsaved(p))
            return true;
    }
    return false;
}

bool AlgoManagerTabs::askUnsavedChanges()
{
    if (!hasUnsavedChanges())
        return true;
    // Save starts the exports and returns true without waiting for their replies.
    switch (UnsavedChangesPrompt::ask(this)) {
    case UnsavedChangesPrompt::Save:
        exportAll();
        return true;
    case UnsavedChangesPrompt::Discard:
        discardEdits();
        return true;
    case UnsavedChangesPrompt::Cancel:
        break;
    }
    return false;
}

void AlgoManagerTabs::discardEdits()
{
    // Without a known device configuration, the form keeps its value. The baseline is moved onto
    // it, so the page simply stops counting as edited.
    for (Page &p : m_pages) {
        if (!isUnsaved(p))
            continue;
        if (!p.lastConfig.isEmpty())
            p.form->setValue(p.lastConfig);
        p.baseline = p.form->value();
    }
}

int AlgoManagerTabs::exportAll()
{
    int sent = 0;
    for (const QString &key : std::as_const(m_order)) {
        // Only unsaved pages are sent; the return value counts the exports started, not the ones
        // accepted.
        if (isUnsaved(m_pages[key])) {
            exportPage(key);
            ++sent;
        }
    }
    return sent;
}

void AlgoManagerTabs::closeEvent(QCloseEvent *event)
{
    if (!hasUnsavedChanges()) {
        QWidget::closeEvent(event);
        return;
    }
    // If any export fails, including one refused at once, the failure count stays above zero.
    // exportSettled then clears the close request and the window stays open.
    switch (UnsavedChangesPrompt::ask(this)) {
    case UnsavedChangesPrompt::Save:
        // Closed once every export has been taken by the device.
        event->ignore();
        m_closeAfterExport = true;
        m_exportFailures = 0;
        exportAll();
        exportSettled(); // nothing left on its way: closes now
        return;
    case UnsavedChangesPrompt::Discard:
        discardEdits();
        QWidget::closeEvent(event);
        return;
    case UnsavedChangesPrompt::Cancel:
        event->ignore();
        return;
    }
}

void AlgoManagerTabs::exportSettled()
{
    // Acts only once the last export in flight has answered.
    if (m_exportsInFlight > 0)
        return;
    // A board switch held back by exports happens now, before any pending close.
    if (m_deferredUrl.isValid() && !m_deferredUrl.isEmpty()) {
        const QUrl url = m_deferredUrl;
        switchTo(url);
    }
    if (m_closeAfterExport) {
        m_closeAfterExport = false;
        if (m_exportFailures == 0)
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); // maybe from inside closeEvent
    }
}

void AlgoManagerTabs::reloadPage(const QString &key)
{
    // Asked by the operator: the device's configuration replaces the edits.
    loadConfig(key, true, true);
}

void AlgoManagerTabs::exportPage(const QString &key)
{
    const auto it = m_pages.find(key);
    // Counted as a failure and announced like any other export, so a close waiting on exports
    // still settles.
    if (it == m_pages.end() || !it->form || !m_hub) {
        // Every export answers, even one with nothing to send.
        qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] register_config error: no configuration to send for" << key;
        ++m_exportFailures;
        Q_EMIT exported(key, false);
        return;
    }
    showStatus(tr("Export en cours…"), false);
    const QString svc = service(it->ns, it->manager, QStringLiteral("/register_config"));
    const QJsonObject config = it->form->value().toObject();
    // On its way: not asked about again, but not overwritten by a reload either.
    it->sending = config;
    ++it->exports;
    ++m_exportsInFlight;
    // Passing always means the reply arrives even after a board switch, so m_exportsInFlight and
    // the page's count are always brought down.
    call(svc, configArgs(it->cls, config, m_hub->defaultRequest(svc)), [this, key, config](const QVariantMap &reply) {
        --m_exportsInFlight;
        // A manager that answers but turns the configuration down says so in "success".
        const QJsonValue success = field(replyValues(reply), QStringLiteral("success"));
        // A missing "success" field counts as accepted; only an explicit false refuses.
        const bool ok = reply.value(QStringLiteral("ok")).toBool() && success != QJsonValue(false);
        const auto page = m_pages.find(key);
        if (page != m_pages.end())
            page->exports = qMax(0, page->exports - 1);
        if (!ok) {
            const QString error = reply.value(QStringLiteral("error")).toString();
            const QString message = field(replyValues(reply), QStringLiteral("message")).toString();
            qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] register_config error:" << error << message;
            ++m_exportFailures;
            // The device's own reason first; the bridge's failure when the device said nothing.
            const QString reason = !message.isEmpty() ? message : !error.isEmpty() ? error : tr("refusé");
            showStatus(tr("Échec de l'export : %1").arg(reason), true);
        } else if (page != m_pages.end()) {
            showStatus(tr("Configuration exportée sur le device."), false);
            // The device holds it now: what the form shows beyond it is still to be saved.
            page->lastConfig = config;
            page->baseline = config;
            // The baseline becomes the value sent. The reload then brings in the device's own view
            // without emitting pageLoaded, and it replaces the form unless the operator edited it
            // again meanwhile.
            loadConfig(key, false);
        }
        Q_EMIT exported(key, ok);
        exportSettled();
    }, true);
}

void AlgoManagerTabs::savePreset(const QString &key)
{
    const auto it = m_pages.constFind(key);
    if (it == m_pages.constEnd() || !it->form)
        return;
    // The dialogs below run their own event loop, in which replies may change or remove the page.
    // The form is therefore checked again after each one.
    const Page p = *it;
    bool ok = false;
    // The proposed name is "preset_" followed by the current time as yyyyMMdd_HHmmss.
    const QString proposed = QStringLiteral("preset_%1").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    const QString name = QInputDialog::getText(this, tr("Nom du preset"), tr("Nom du preset:"), QLineEdit::Normal, proposed, &ok).trimmed();
    if (!ok || name.isEmpty() || !p.form)
        return;
    // Presets are reloaded from disk before checking for a name clash, so changes made elsewhere
    // are seen.
    m_presets.load();
    if (m_presets.contains(p.ns, p.manager, p.cls, name)) {
        const auto answer = QMessageBox::question(this, tr("Remplacer ?"),
                                                  tr("Le preset « %1 » existe déjà.\nLe remplacer ?").arg(name));
        if (answer != QMessageBox::Yes || !p.form)
            return;
    }
    // Presets are stored per namespace, manager and class, so the same name can exist for
    // different pages.
    m_presets.setPreset(p.ns, p.manager, p.cls, name, p.form->value().toObject());
    if (!m_presets.save())
        QMessageBox::warning(this, tr("Erreur"), tr("Impossible d'enregistrer le preset."));
}

void AlgoManagerTabs::applyPreset(const QString &key, const QString &name)
{
    const auto it = m_pages.constFind(key);
    if (it == m_pages.constEnd() || !it->form)
        return;
    // Only the form changes; the baseline stays, so the page counts as edited until it is
    // exported.
    it->form->setValue(m_presets.preset(it->ns, it->manager, it->cls, name));
}

void AlgoManagerTabs::deletePreset(const QString &key, const QString &name)
{
    const auto it = m_pages.constFind(key);
    if (it == m_pages.constEnd())
        return;
    // Reloaded first so the removal applies to the file as it is now; a missing name or a failed
    // save gives the same warning.
    m_presets.load();
    if (!m_presets.removePreset(it->ns, it->manager, it->cls, name) || !m_presets.save())
        QMessageBox::warning(this, tr("Erreur"), tr("Impossible de supprimer le preset."));
}

void AlgoManagerTabs::fillPresetsMenu(const QString &key, QMenu *menu)
{
    // Cleared on every opening, so actions from the previous opening never pile up.
    menu->clear();
    const auto it = m_pages.constFind(key);
    if (it == m_pages.constEnd())
        return;
    m_presets.load();
    menu->addAction(tr("Enregistrer comme preset…"), this, [this, key] { savePreset(key); });
    menu->addAction(tr("Recharger depuis le device"), this, [this, key] { reloadPage(key); });
    menu->addSeparator();
    const QStringList names = m_presets.names(it->ns, it->manager, it->cls);
    for (const QString &name : names)
        menu->addAction(name, this, [this, key, name] { applyPreset(key, name); });
    menu->addSeparator();
    QMenu *remove = menu->addMenu(tr("Supprimer…"));
    for (const QString &name : names)
        remove->addAction(name, this, [this, key, name] { deletePreset(key, name); });
    // Opens the directory that holds the presets file, not the file itself.
    menu->addAction(tr("Ouvrir le dossier des presets"), this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_presets.path()).absolutePath()));
    });
}
