#include "algomanagertabs.h"

#include "algomanagerrules.h"
#include "boardheader.h"
#include "boardwatch.h"
#include "configlogging.h"
#include "jsonschemaform.h"
#include "rosservicehub.h"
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
    QSettings settings;
    settings.beginGroup(QStringLiteral("AlgoManagerTabs"));
    m_managers = managerNames(qEnvironmentVariable("ALGOTABS_MANAGERS"), settings.value(QStringLiteral("managers")).toStringList());
    m_presets.load();
}

AlgoManagerTabs::~AlgoManagerTabs()
{
    ++m_generation;
}

void AlgoManagerTabs::setDeviceAddress(const QString &address)
{
    setRosUrl(QUrl(QStringLiteral("ws://%1:5010").arg(address)));
}

void AlgoManagerTabs::setRosUrl(const QUrl &url)
{
    // The selection is announced again on many changes: the same board keeps its pages.
    if (m_hub && m_hub->rosUrl() == url)
        return;
    // Nothing of the previous board stays while the new one's managers are asked for.
    clearPages();
    m_header->setBoard(m_boardName, url.host());
    showStatus(tr("Connexion à %1…").arg(url.host()), false);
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
    ++m_generation; // answers of the old bridge are dropped
    delete m_hub;
    m_hub = new RosServiceHub(this);
    m_hub->setFilterFile(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                         + QStringLiteral("/ZiruvuDizoduvav/filterService.json"));
    connect(m_hub, &RosServiceHub::ready, this, &AlgoManagerTabs::rebuild);
    connect(m_hub, &RosServiceHub::disconnected, this, [this] {
        showStatus(tr("Le pont ROS du device ne répond pas (%1).").arg(m_hub ? m_hub->rosUrl().host() : QString()), true);
    });
}

QWidget *AlgoManagerTabs::page(const QString &key) const
{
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

void AlgoManagerTabs::call(const QString &service, const QJsonObject &args, Done done)
{
    if (!m_hub)
        return;
    const quint64 generation = m_generation;
    auto *watcher = new QFutureWatcher<QVariant>(this);
    connect(watcher, &QFutureWatcher<QVariant>::finished, this, [this, watcher, generation, done] {
        watcher->deleteLater();
        // Answers that belong to pages since rebuilt are dropped.
        if (generation != m_generation)
            return;
        const QFuture<QVariant> f = watcher->future();
        done(f.resultCount() > 0 ? f.result().toMap() : QVariantMap{{QStringLiteral("ok"), false},
                                                                    {QStringLiteral("error"), QStringLiteral("cancelled")}});
    });
    watcher->setFuture(m_hub->callService(service, args.toVariantMap(), CallTimeoutMs));
}

void AlgoManagerTabs::rebuild()
{
    clearPages();
    showStatus(QString(), false);
    QStringList namespaces;
    for (const QString &manager : std::as_const(m_managers)) {
        for (const QString &ns : namespacesOf(m_hub->services(QStringLiteral("/*/") + manager + QStringLiteral("/*")), manager)) {
            if (!namespaces.contains(ns))
                namespaces << ns;
        }
    }
    if (namespaces.isEmpty())
        namespaces << QStringLiteral("/camera0");
    for (const QString &ns : std::as_const(namespaces)) {
        for (const QString &manager : std::as_const(m_managers))
            loadManager(ns, manager);
    }
    Q_EMIT rebuilt();
}

void AlgoManagerTabs::loadManager(const QString &ns, const QString &manager)
{
    const QString svc = service(ns, manager, QStringLiteral("/list_available_plugins"));
    call(svc, QJsonObject(), [this, ns, manager](const QVariantMap &reply) {
        QStringList classes;
        if (!reply.value(QStringLiteral("ok")).toBool()) {
            qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] list_available_plugins error:"
                                            << reply.value(QStringLiteral("error")).toString();
        } else {
            const QJsonObject values = replyValues(reply);
            for (const QJsonValue &c : field(values, QStringLiteral("classes")).toArray())
                classes << c.toString();
            if (classes.isEmpty() && field(values, QStringLiteral("plugins")).toArray().isEmpty())
                qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] list_available_plugins empty, fallback to default class for"
                                                << manager;
        }
        if (classes.isEmpty())
            classes << QString(); // the manager's default class
        for (const QString &cls : std::as_const(classes))
            addPage(ns, manager, cls);
    });
}

void AlgoManagerTabs::addPage(const QString &ns, const QString &manager, const QString &cls)
{
    const QString key = pageKey(ns, manager, cls);
    if (m_pages.contains(key))
        return;
    Page p;
    p.ns = ns;
    p.manager = manager;
    p.cls = cls;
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
    connect(menu, &QMenu::aboutToShow, this, [this, key, menu] { fillPresetsMenu(key, menu); });
    header->addWidget(presets);
    auto *exportButton = new QToolButton(p.widget);
    exportButton->setObjectName(QStringLiteral("btnExport"));
    exportButton->setText(tr("Exporter"));
    exportButton->setToolTip(tr("Enregistrer la configuration sur le device (%1)").arg(ns));
    connect(exportButton, &QToolButton::clicked, this, [this, key] { exportPage(key); });
    header->addWidget(exportButton);
    p.layout->addLayout(header);
    m_pages.insert(key, p);
    m_order << key;
    m_toolBox->addItem(p.widget, QStringLiteral("%1 · %2/%3").arg(ns, manager, cls));
    loadSchema(key);
}

void AlgoManagerTabs::loadSchema(const QString &key)
{
    Page &p = m_pages[key];
    delete p.placeholder;
    p.placeholder = new QLabel(tr("Chargement du schéma pour [%1] %2…").arg(p.manager, p.cls), p.widget);
    p.placeholder->setObjectName(QStringLiteral("placeholder"));
    p.layout->addWidget(p.placeholder, 1);
    const QString svc = service(p.ns, p.manager, QStringLiteral("/get_config_schema"));
    call(svc, classArgs(p.cls, m_hub->defaultRequest(svc)), [this, key, svc](const QVariantMap &reply) {
        auto it = m_pages.find(key);
        if (it == m_pages.end())
            return;
        const QJsonObject values = replyValues(reply);
        bool parsed = false;
        const QJsonObject schema = parseObject(field(values, QStringLiteral("json_schema")), &parsed);
        if (!reply.value(QStringLiteral("ok")).toBool() || !field(values, QStringLiteral("found")).toBool() || !parsed) {
            qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] get_config_schema absent/invalid for" << svc;
            Q_EMIT pageLoaded(key);
            return;
        }
        delete it->placeholder;
        delete it->form;
        it->form = new JsonSchemaForm(it->widget);
        it->form->setSchema(schema);
        it->layout->addWidget(it->form, 1);
        loadConfig(key, true);
    });
}

void AlgoManagerTabs::loadConfig(const QString &key, bool announce)
{
    if (!m_pages.contains(key))
        return;
    const Page &p = m_pages[key];
    const QString svc = service(p.ns, p.manager, QStringLiteral("/get_config"));
    call(svc, classArgs(p.cls, m_hub->defaultRequest(svc)), [this, key, svc, announce](const QVariantMap &reply) {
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
                it->lastConfig = config;
                if (it->form)
                    it->form->setValue(config);
            } else {
                qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] get_config error for" << svc;
            }
        }
        if (announce)
            Q_EMIT pageLoaded(key);
    });
}

void AlgoManagerTabs::reloadPage(const QString &key)
{
    loadConfig(key, true);
}

void AlgoManagerTabs::exportPage(const QString &key)
{
    const auto it = m_pages.constFind(key);
    if (it == m_pages.constEnd() || !it->form || !m_hub)
        return;
    showStatus(tr("Export en cours…"), false);
    const QString svc = service(it->ns, it->manager, QStringLiteral("/register_config"));
    const QJsonObject config = it->form->value().toObject();
    call(svc, configArgs(it->cls, config, m_hub->defaultRequest(svc)), [this, key](const QVariantMap &reply) {
        // A manager that answers but turns the configuration down says so in "success".
        const QJsonValue success = field(replyValues(reply), QStringLiteral("success"));
        const bool ok = reply.value(QStringLiteral("ok")).toBool() && success != QJsonValue(false);
        if (!ok) {
            const QString error = reply.value(QStringLiteral("error")).toString();
            const QString message = field(replyValues(reply), QStringLiteral("message")).toString();
            qCWarning(lcAlgoTabs).noquote() << "[AlgoManagerTabs] register_config error:" << error << message;
            // The device's own reason first; the bridge's failure when the device said nothing.
            const QString reason = !message.isEmpty() ? message : !error.isEmpty() ? error : tr("refusé");
            showStatus(tr("Échec de l'export : %1").arg(reason), true);
        } else {
            showStatus(tr("Configuration exportée sur le device."), false);
            loadConfig(key, false);
        }
        Q_EMIT exported(key, ok);
    });
}

void AlgoManagerTabs::savePreset(const QString &key)
{
    const auto it = m_pages.constFind(key);
    if (it == m_pages.constEnd() || !it->form)
        return;
    const Page p = *it;
    bool ok = false;
    const QString proposed = QStringLiteral("preset_%1").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    const QString name = QInputDialog::getText(this, tr("Nom du preset"), tr("Nom du preset:"), QLineEdit::Normal, proposed, &ok).trimmed();
    if (!ok || name.isEmpty() || !p.form)
        return;
    m_presets.load();
    if (m_presets.contains(p.ns, p.manager, p.cls, name)) {
        const auto answer = QMessageBox::question(this, tr("Remplacer ?"),
                                                  tr("Le preset « %1 » existe déjà.\nLe remplacer ?").arg(name));
        if (answer != QMessageBox::Yes || !p.form)
            return;
    }
    m_presets.setPreset(p.ns, p.manager, p.cls, name, p.form->value().toObject());
    if (!m_presets.save())
        QMessageBox::warning(this, tr("Erreur"), tr("Impossible d'enregistrer le preset."));
}

void AlgoManagerTabs::applyPreset(const QString &key, const QString &name)
{
    const auto it = m_pages.constFind(key);
    if (it == m_pages.constEnd() || !it->form)
        return;
    it->form->setValue(m_presets.preset(it->ns, it->manager, it->cls, name));
}

void AlgoManagerTabs::deletePreset(const QString &key, const QString &name)
{
    const auto it = m_pages.constFind(key);
    if (it == m_pages.constEnd())
        return;
    m_presets.load();
    if (!m_presets.removePreset(it->ns, it->manager, it->cls, name) || !m_presets.save())
        QMessageBox::warning(this, tr("Erreur"), tr("Impossible de supprimer le preset."));
}

void AlgoManagerTabs::fillPresetsMenu(const QString &key, QMenu *menu)
{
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
    menu->addAction(tr("Ouvrir le dossier des presets"), this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_presets.path()).absolutePath()));
    });
}
