/*
 * Works on protocol description files without any link. dump prints the loaded description as JSON
 * text, decode walks a hex payload and prints one JSON line per bloc it meets, and encode sets
 * item values in one bloc and prints that bloc's encoded bytes as hex. All three share Options and
 * parse, which collect the file arguments and the options each subcommand allows, and load, which
 * loads every file into one ProtocolDescription in command-line order.
 */
#include "commands.h"

#include "linkjson.h"
#include "payloadwalk.h"
#include "protocoldescription.h"

#include <QTextStream>

#include <cstdio>

namespace {

void writeLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
}

struct Options
{
    QStringList files;
    QString payload;
    QString device;
    QString category;
    QStringList sets;
    bool hasPayload = false;
};

// Files first, then options. Returns false on wrong usage.
bool parse(const QStringList &args, Options &o, const QStringList &allowed)
{
    // Any argument not starting with -- counts as a file wherever it appears, and each allowed
    // option takes the next argument as its value. An option not in allowed, or one with nothing
    // after it, makes parse fail. --set accumulates, while the other options keep their last
    // value.
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        if (!a.startsWith(QLatin1String("--"))) {
            o.files.append(a);
            continue;
        }
        if (!allowed.contains(a) || i + 1 >= args.size())
            return false;
        const QString v = args.at(++i);
        if (a == QLatin1String("--payload")) {
            o.payload = v;
            o.hasPayload = true;
        } else if (a == QLatin1String("--device")) {
            o.device = v;
        } else if (a == QLatin1String("--category")) {
            o.category = v;
        } else if (a == QLatin1String("--set")) {
            o.sets.append(v);
        }
    }
    // Succeeds only when at least one file was given.
    return !o.files.isEmpty();
}

bool load(ProtocolDescription &d, const QStringList &files)
{
    // All files load into the same description; the first file that fails is named and stops the
    // command.
    for (const QString &f : files) {
        if (!d.loadFile(f)) {
            QTextStream(stderr) << "orlimctl: cannot load protocol description " << f << '\n';
            return false;
        }
    }
    return true;
}

bool parseHex(const QString &text, QByteArray &out)
{
    // Only spaces are removed, so tabs and other characters fail the digit check. "00 1a 02"
    // becomes "001a02", which gives three bytes; "0 1a" becomes "01a", an odd length that is
    // refused.
    QString compact = text;
    compact.remove(QLatin1Char(' '));
    if (compact.size() % 2 != 0)
        return false;
    for (QChar c : std::as_const(compact)) {
        if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7f)
            return false;
    }
    out = QByteArray::fromHex(compact.toLatin1());
    return true;
}

int runDump(const QStringList &args)
{
    Options o;
    if (!parse(args, o, {})) {
        QTextStream(stderr) << "usage: orlimctl protocol dump <FILE>...\n";
        return OrlimCtl::Usage;
    }
    ProtocolDescription d;
    if (!load(d, o.files))
        return OrlimCtl::BadInput;
    // The JSON text is written as it stands, with no newline added here.
    std::fputs(d.toJsonText().toUtf8().constData(), stdout);
    return OrlimCtl::Ok;
}

int runDecode(const QStringList &args)
{
    Options o;
    if (!parse(args, o, {QStringLiteral("--payload")}) || !o.hasPayload) {
        QTextStream(stderr) << "usage: orlimctl protocol decode <FILE>... --payload <HEX>\n";
        return OrlimCtl::Usage;
    }
    QByteArray payload;
    if (!parseHex(o.payload, payload)) {
        QTextStream(stderr) << "orlimctl: bad hex: " << o.payload << '\n';
        return OrlimCtl::BadInput;
    }
    ProtocolDescription d;
    if (!load(d, o.files))
        return OrlimCtl::BadInput;
    // As the link does: only payloads whose LEAD byte is 0x00 carry blocs.
    if (payload.isEmpty() || payload.at(0) != 0) {
        QTextStream(stderr) << "orlimctl: payload ignored (empty or LEAD byte not 0x00)\n";
        // An ignored payload is reported on stderr but still counts as success.
        return OrlimCtl::Ok;
    }
    // The walk calls back once per bloc, and each call prints one line built from the description;
    // the value changes passed in are not used here.
    PayloadWalk::walk(d, payload, [&d](quint8 blocClass, quint8 id, const QList<ValueChange> &) {
        writeLine(LinkJson::blocToJson(d, blocClass, id));
    });
    return OrlimCtl::Ok;
}

int runEncode(const QStringList &args)
{
    Options o;
    if (!parse(args, o, {QStringLiteral("--device"), QStringLiteral("--category"), QStringLiteral("--set")})
        || o.device.isEmpty() || o.category.isEmpty()) {
        QTextStream(stderr) << "usage: orlimctl protocol encode <FILE>... --device <NAME> --category <NAME> "
                               "[--set <item>=<value>]...\n";
        return OrlimCtl::Usage;
    }
    ProtocolDescription d;
    if (!load(d, o.files))
        return OrlimCtl::BadInput;
    const ProtoBloc *bloc = d.findBloc(o.device, o.category);
    if (!bloc) {
        QTextStream(stderr) << "orlimctl: unknown bloc " << o.device << '/' << o.category << '\n';
        return OrlimCtl::BadInput;
    }
    // Class and id identify the bloc for every later call, which looks it up again each time
    // instead of keeping this pointer.
    const quint8 blocClass = bloc->blocClass;
    const quint8 id = bloc->id;
    for (const QString &s : std::as_const(o.sets)) {
        const int eq = s.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            QTextStream(stderr) << "orlimctl: --set wants <item>=<value>, got " << s << '\n';
            return OrlimCtl::Usage;
        }
        const QString name = s.left(eq).trimmed();
        // A value the item cannot hold is refused, never encoded as something else.
        const ProtoBloc *target = d.bloc(blocClass, id);
        // A name matches either an item directly or by its part before the first '.', so "pos.x"
        // is also accepted when an item "pos" exists. An unknown name skips the check here and is
        // caught below when itemValue turns out not to be valid.
        const bool known = target->item(name) || target->item(name.section(QLatin1Char('.'), 0, 0));
        const QString reason = known ? d.checkItemValue(blocClass, id, name, s.mid(eq + 1)) : QString();
        if (!reason.isEmpty()) {
            QTextStream(stderr) << "orlimctl: " << o.device << '/' << o.category << '/' << name << ": " << reason << '\n';
            return OrlimCtl::BadInput;
        }
        d.setItemValue(blocClass, id, name, s.mid(eq + 1));
        if (!d.itemValue(blocClass, id, name).isValid()) {
            QTextStream(stderr) << "orlimctl: unknown property " << name << " in " << o.device << '/'
                                << o.category << '\n';
            return OrlimCtl::BadInput;
        }
    }
    // Encodes the bloc with every value set so far; with no --set, it encodes whatever values the
    // loaded description already holds.
    writeLine(d.encodeBloc(blocClass, id).toHex());
    return OrlimCtl::Ok;
}

} // namespace

int OrlimCtl::runProtocol(const QStringList &args)
{
    // value(0) gives an empty string when there are no arguments, which falls through to the usage
    // line.
    const QString sub = args.value(0);
    if (sub == QLatin1String("dump"))
        return runDump(args.mid(1));
    if (sub == QLatin1String("decode"))
        return runDecode(args.mid(1));
    if (sub == QLatin1String("encode"))
        return runEncode(args.mid(1));
    QTextStream(stderr) << "usage: orlimctl protocol dump|decode|encode ...\n";
    return Usage;
}
