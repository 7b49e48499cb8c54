/*
 * Builds the simulated ROS 2 graph in memory and answers rosbridge service calls against it. load
 * reads the graph and interface descriptions from Qt resources, adds the generated bench nodes and
 * the manager nodes, and registers every service with its type in m_serviceTypes. It overlays the
 * saved state last, and call must only follow a successful load. call routes a service to rosapi
 * introspection, to RosSimManagers, or to the parameter services of the node before its last
 * slash. Accepted writes go into m_written and the manager configurations, and both are rewritten
 * to the state file after each change.
 */
#include "rossimgraph.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <utility>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this free function at file scope. The
// constructor calls it before any resource is read.
static void initRosSimResources()
{
    Q_INIT_RESOURCE(rossimdata);
}

namespace {
// Same order as the types array in addNode, which pairs them by index.
const char *const parameterServices[] = {"describe_parameters", "get_parameters", "list_parameters", "set_parameters"};

// Returns an empty object when the file cannot be opened or does not hold a JSON object. error may
// be null, and is then left alone.
QJsonObject readJson(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path);
        return {};
    }
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (!doc.isObject() && error)
        *error = QStringLiteral("%1: %2").arg(path, pe.errorString());
    return doc.object();
}

// A missing key gives an empty list, and non-string entries become empty names.
QStringList namesOf(const QJsonObject &args, const char *key)
{
    QStringList names;
    for (const QJsonValue &v : args.value(QLatin1String(key)).toArray())
        names.append(v.toString());
    return names;
}
} // namespace

RosSimGraph::RosSimGraph(const Options &options)
    : m_options(options)
{
    initRosSimResources();
}

bool RosSimGraph::load(QString *error)
{
    // Both reads share error, and a successful read leaves it untouched, so the message of
    // whichever read failed survives. The managers are loaded only when both files gave data.
    const QJsonObject graph = readJson(QStringLiteral(":/devsim/ros/graph.json"), error);
    m_interfaces = readJson(QStringLiteral(":/devsim/ros/interfaces.json"), error).value(QLatin1String("services")).toObject();
    if (graph.isEmpty() || m_interfaces.isEmpty() || !m_managers.load(error))
        return false;

    const QJsonObject nodes = graph.value(QLatin1String("nodes")).toObject();
    // Each key of "nodes" is a node name whose object maps parameter names to definitions for
    // RosSimParam::fromDefinition.
    for (auto n = nodes.begin(); n != nodes.end(); ++n) {
        addNode(n.key());
        const QJsonObject params = n.value().toObject();
        for (auto p = params.begin(); p != params.end(); ++p)
            m_params[n.key()].insert(p.key(), RosSimParam::fromDefinition(p.key(), p.value().toObject()));
    }
    // The generated parameters cycle through these five kinds by j % 5. For node i = 2 and j = 6
    // this gives name param_06, kind "int" and value 2 * 100 + 6 = 206. For j = 7 the kind is
    // "bool" and the value false, since 7 is odd.
    static const char *const kinds[] = {"double", "int", "bool", "string", "double_array"};
    for (int i = 0; i < m_options.extraNodes; ++i) {
        // Zero-padded to three digits, so i = 7 gives /bench/node_007; from 1000 on, the name
        // simply grows.
        const QString node = QStringLiteral("/bench/node_%1").arg(i, 3, 10, QLatin1Char('0'));
        addNode(node);
        for (int j = 0; j < m_options.extraParams; ++j) {
            RosSimParam p;
            p.name = QStringLiteral("param_%1").arg(j, 2, 10, QLatin1Char('0'));
            p.type = RosSimParam::typeFromName(QLatin1String(kinds[j % 5]));
            switch (p.type) {
            case 1: p.value = (j % 2) == 0; break;
            case 2: p.value = i * 100 + j; break;
            case 3: p.value = j * 0.5; break;
            case 4: p.value = QStringLiteral("value %1").arg(j); break;
            default: p.value = QJsonArray{0.1 * j, 0.2 * j}; break;
            }
            // The cached JSON must match the value just set, because get_parameters answers from
            // the cache.
            p.refreshCache();
            m_params[node].insert(p.name, p);
        }
    }
    // Manager nodes also get the four parameter services, though they have no parameters.
    for (const QString &node : m_managers.nodes())
        addNode(node);
    const QHash<QString, QString> managerServices = m_managers.services();
    for (auto it = managerServices.cbegin(); it != managerServices.cend(); ++it)
        m_serviceTypes.insert(it.key(), it.value());
    static const char *const rosapiServices[][2] = {{"nodes", "Nodes"},
                                                    {"services", "Services"},
                                                    {"service_type", "ServiceType"},
                                                    {"service_request_details", "ServiceRequestDetails"},
                                                    {"service_response_details", "ServiceResponseDetails"}};
    // Maps, for example, /rosapi/nodes to rosapi/srv/Nodes.
    for (const auto &s : rosapiServices)
        m_serviceTypes.insert(QLatin1String("/rosapi/") + QLatin1String(s[0]), QLatin1String("rosapi/srv/") + QLatin1String(s[1]));
    // /rosapi is listed as a node too, with its own parameter services.
    addNode(QStringLiteral("/rosapi"));
    // Runs last, so that the nodes, parameters and manager schemas the saved values are checked
    // against all exist.
    loadState();
    return true;
}

void RosSimGraph::addNode(const QString &node)
{
    // operator[] inserts an empty parameter map when the node is new, which is what makes the node
    // appear in nodes().
    m_params[node]; // a node without parameters still answers its parameter services
    static const char *const types[] = {"DescribeParameters", "GetParameters", "ListParameters", "SetParameters"};
    // Registers four services per node, such as /rosapi/get_parameters with type
    // rcl_interfaces/srv/GetParameters. A node added twice just rewrites the same entries.
    for (int i = 0; i < 4; ++i)
        m_serviceTypes.insert(node + QLatin1Char('/') + QLatin1String(parameterServices[i]),
                              QLatin1String("rcl_interfaces/srv/") + QLatin1String(types[i]));
}

// QMap keys come out sorted, so the node list is in name order.
QStringList RosSimGraph::nodes() const
{
    return m_params.keys();
}

QStringList RosSimGraph::services() const
{
    // QHash keys have no order, hence the sort.
    QStringList list = m_serviceTypes.keys();
    std::sort(list.begin(), list.end());
    return list;
}

QJsonValue RosSimGraph::parameterValue(const QString &node, const QString &name) const
{
    const auto n = m_params.constFind(node);
    if (n == m_params.cend() || !n->contains(name))
        return QJsonValue(QJsonValue::Undefined);
    return n->value(name).value;
}

RosSimGraph::Answer RosSimGraph::call(const QString &service, const QJsonObject &args)
{
    // Every branch below handles a registered service; any other name fails with the text
    // rosbridge gives.
    if (!m_serviceTypes.contains(service))
        return {false, QStringLiteral("Service %1 does not exist").arg(service)};
    // Only names with a single segment after /rosapi/ are tried as introspection. For a suffix it
    // does not know, such as get_parameters, rosapi answers false with an undefined value. The
    // call then falls through to the parameter services of the /rosapi node.
    if (service.startsWith(QLatin1String("/rosapi/")) && !service.mid(8).contains(QLatin1Char('/'))) {
        const Answer a = rosapi(service.mid(8), args);
        if (a.result || !a.values.isUndefined())
            return a;
    }
    QJsonObject values;
    bool result = true;
    bool changed = false;
    // RosSimManagers answers manager services, and a newly registered configuration is saved at
    // once.
    if (m_managers.call(service, args, &values, &result, &changed)) {
        if (changed)
            saveState();
        return {result, values};
    }
    // Splits at the last slash: /bench/node_001/get_parameters gives node /bench/node_001 and
    // suffix get_parameters.
    const qsizetype slash = service.lastIndexOf(QLatin1Char('/'));
    return parameterService(service.left(slash), service.mid(slash + 1), args);
}

RosSimGraph::Answer RosSimGraph::rosapi(const QString &suffix, const QJsonObject &args)
{
    if (suffix == QLatin1String("nodes"))
        return {true, QJsonObject{{QStringLiteral("nodes"), QJsonArray::fromStringList(nodes())}}};
    if (suffix == QLatin1String("services"))
        return {true, QJsonObject{{QStringLiteral("services"), QJsonArray::fromStringList(services())}}};
    // An unknown service gives an empty type string.
    if (suffix == QLatin1String("service_type"))
        return {true, QJsonObject{{QStringLiteral("type"), m_serviceTypes.value(args.value(QLatin1String("service")).toString())}}};
    if (suffix == QLatin1String("service_request_details") || suffix == QLatin1String("service_response_details")) {
        // The type is looked up in the services part of interfaces.json; an unknown type gives an
        // empty typedefs array.
        const QJsonObject details = m_interfaces.value(args.value(QLatin1String("type")).toString()).toObject();
        const char *part = suffix == QLatin1String("service_request_details") ? "request" : "response";
        return {true, QJsonObject{{QStringLiteral("typedefs"), details.value(QLatin1String(part)).toArray()}}};
    }
    return {false, QJsonValue(QJsonValue::Undefined)};
}

RosSimGraph::Answer RosSimGraph::parameterService(const QString &node, const QString &suffix, const QJsonObject &args)
{
    QMap<QString, RosSimParam> &params = m_params[node];
    if (suffix == QLatin1String("list_parameters")) {
        // Names come sorted from the QMap, and prefixes are always empty.
        return {true, QJsonObject{{QStringLiteral("result"),
                                   QJsonObject{{QStringLiteral("names"), QJsonArray::fromStringList(params.keys())},
                                               {QStringLiteral("prefixes"), QJsonArray()}}}}};
    }
    if (suffix == QLatin1String("get_parameters")) {
        // Builds the answer from each parameter's cached compact JSON rather than serialising
        // objects again. Values keep the order of the requested names, and an unknown name gets
        // the not-set value of type 0.
        QByteArrayList texts;
        for (const QString &name : namesOf(args, "names")) {
            const auto it = params.constFind(name);
            texts.append(it != params.cend() ? it->cachedValueJson
                                             : QJsonDocument(RosSimParam::notSetValue()).toJson(QJsonDocument::Compact));
        }
        // valuesJson carries the answer here, so values stays empty.
        return {true, QJsonValue(), "{\"values\":[" + texts.join(',') + "]}"};
    }
    if (suffix == QLatin1String("describe_parameters")) {
        QByteArrayList texts;
        for (const QString &name : namesOf(args, "names")) {
            const auto it = params.constFind(name);
            if (it != params.cend()) {
                texts.append(it->cachedDescriptorJson);
            } else {
                // An unknown name is described by a default parameter that carries only that name.
                RosSimParam unknown;
                unknown.name = name;
                texts.append(QJsonDocument(unknown.descriptor()).toJson(QJsonDocument::Compact));
            }
        }
        return {true, QJsonValue(), "{\"descriptors\":[" + texts.join(',') + "]}"};
    }
    if (suffix == QLatin1String("set_parameters")) {
        QJsonArray results;
        bool changed = false;
        // Each entry is judged on its own and gets one result, in request order, so a call can
        // partly succeed.
        for (const QJsonValue &v : args.value(QLatin1String("parameters")).toArray()) {
            const QJsonObject parameter = v.toObject();
            const QString name = parameter.value(QLatin1String("name")).toString();
            QString reason;
            if (!params.contains(name)) {
                reason = QStringLiteral("parameter '%1' cannot be set because it was not declared").arg(name);
            } else {
                reason = params[name].set(parameter.value(QLatin1String("value")).toObject());
                if (reason.isEmpty()) {
                    // Records the value object as kept after set. For a rounding integer this is
                    // the rounded value, not the one sent.
                    m_written[node].insert(name, params[name].cachedValue);
                    changed = true;
                }
            }
            results.append(QJsonObject{{QStringLiteral("successful"), reason.isEmpty()}, {QStringLiteral("reason"), reason}});
        }
        // The file is written once per call, however many entries succeeded.
        if (changed)
            saveState();
        return {true, QJsonObject{{QStringLiteral("results"), results}}};
    }
    return {false, QStringLiteral("Service %1/%2 does not exist").arg(node, suffix)};
}

QString RosSimGraph::statePath() const
{
    // With a state folder the file is <state dir>/ros/state.json; without one, nothing is read or
    // written.
    return m_options.stateDir.isEmpty() ? QString() : m_options.stateDir + QLatin1String("/ros/state.json");
}

void RosSimGraph::loadState()
{
    if (statePath().isEmpty() || !QFile::exists(statePath()))
        return;
    // error is null here, so an unreadable or malformed file just yields an empty state and the
    // defaults stay.
    const QJsonObject state = readJson(statePath(), nullptr);
    const QJsonObject written = state.value(QLatin1String("parameters")).toObject();
    for (auto n = written.begin(); n != written.end(); ++n) {
        // Saved entries for nodes or parameters the graph no longer has are skipped.
        if (!m_params.contains(n.key()))
            continue;
        QMap<QString, RosSimParam> &params = m_params[n.key()];
        const QJsonObject values = n.value().toObject();
        for (auto v = values.begin(); v != values.end(); ++v) {
            if (!params.contains(v.key()))
                continue;
            // Through the typing rules of a write, so a stale file cannot change a type.
            RosSimParam &p = params[v.key()];
            // read_only is lifted only for this restore and put back afterwards, while the type
            // and range rules of set still apply. A value that set rejects leaves the default in
            // place and is not recorded, so the next save drops it.
            const bool readOnly = std::exchange(p.readOnly, false);
            if (p.set(v.value().toObject()).isEmpty())
                m_written[n.key()].insert(v.key(), p.cachedValue);
            p.readOnly = readOnly;
        }
    }
    // Configurations are handed over as read; configsFromJson keeps only those their schema still
    // accepts.
    m_managers.configsFromJson(state.value(QLatin1String("configs")).toObject());
}

void RosSimGraph::saveState() const
{
    if (statePath().isEmpty())
        return;
    // Creates <state dir>/ros when it is missing.
    QDir().mkpath(QFileInfo(statePath()).absolutePath());
    QJsonObject written;
    for (auto it = m_written.cbegin(); it != m_written.cend(); ++it)
        written.insert(it.key(), it.value());
    // Each save rewrites the whole state: all written parameters and every manager configuration.
    const QJsonObject state{{QStringLiteral("parameters"), written},
                            {QStringLiteral("configs"), m_managers.configsToJson()}};
    // QSaveFile writes to a temporary file and replaces the state file only on commit, so a failed
    // write leaves the previous file in place. A file that cannot be opened is skipped without any
    // report.
    QSaveFile f(statePath());
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(state).toJson(QJsonDocument::Indented));
        f.commit();
    }
}
