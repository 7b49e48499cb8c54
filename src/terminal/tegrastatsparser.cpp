/*
 * Turns tegrastats monitor text into numbers and into named columns. parseTegrastatsSample keeps
 * only the chunk's last non-empty line and fills a MetricSample, leaving -1 wherever a field is
 * absent or unreadable. parseTimelineRow instead keeps each field it finds as text, in a fixed
 * column order, for the timeline. Both read the CPU list through the same helpers, and every
 * pattern is a function-local static built once.
 */
#include "tegrastatsparser.h"

#include <QRegularExpression>

namespace {
// Only the CPU list, GR3D_FREQ and CPU/GPU temperature patterns use this option; RAM, SWAP,
// timestamp and VDD patterns must match case as written.
const QRegularExpression::PatternOptions ci = QRegularExpression::CaseInsensitiveOption;

const QRegularExpression &cpuListRe()
{
    // Captures the text between the brackets after CPU, e.g. "CPU [12%@1190,off,30%@1190]" gives
    // "12%@1190,off,30%@1190".
    static const QRegularExpression re(QStringLiteral("CPU\\s*\\[([^\\]]+)\\]"), ci);
    return re;
}

// -1 means absent: the patterns capture no sign, so a real reading is never negative. Only the
// first match in the line is read.
double number(const QRegularExpression &re, const QString &line, int group = 1)
{
    const auto m = re.match(line);
    if (!m.hasMatch())
        return -1;
    bool ok = false;
    const double v = m.captured(group).toDouble(&ok);
    return ok ? v : -1;
}

QStringList coreEntries(const QString &line)
{
    const auto m = cpuListRe().match(line);
    if (!m.hasMatch())
        return {};
    // Empty pieces from doubled or trailing commas are dropped and never count as cores.
    return m.captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

double coreLoad(const QString &entry)
{
    // Only leading digits count: "12%@1190" gives 12, while "off" has none and gives -1.
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d+)"));
    const auto m = re.match(entry);
    if (!m.hasMatch())
        return -1;
    bool ok = false;
    const int v = m.captured(1).toInt(&ok);
    return ok ? v : -1;
}

QString formatNumber(double v)
{
    // Always two decimals, e.g. 21 becomes "21.00".
    return QString::number(v, 'f', 2);
}
} // namespace

namespace TegrastatsParser {

QString lastLine(const QString &chunk)
{
    // Empty pieces are dropped, so "a\nb\n" gives "b", and trimmed() also removes a trailing
    // carriage return.
    const QStringList lines = chunk.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

double cpuAverage(const QString &line)
{
    double sum = 0;
    int count = 0;
    // Example: entries 12, off, 30 give sum 42 over 2 cores, so 21; an off core neither adds nor
    // counts.
    for (const QString &entry : coreEntries(line)) {
        const double load = coreLoad(entry);
        if (load < 0)
            continue; // an "off" core
        sum += load;
        ++count;
    }
    return count ? sum / count : -1;
}

QList<double> cpuCores(const QString &line)
{
    // Unlike cpuAverage, off cores stay in the list as -1, so each index is its core.
    QList<double> loads;
    const QStringList entries = coreEntries(line);
    // A monitor line names a handful of cores; anything beyond is not a real line.
    for (qsizetype i = 0; i < entries.size() && i < 256; ++i)
        loads.append(coreLoad(entries.at(i)));
    return loads;
}

MetricSample parseTegrastatsSample(const QString &chunk)
{
    MetricSample s;
    const QString line = lastLine(chunk);
    if (line.isEmpty())
        return s;
    // Takes the percentage before any '@', e.g. "GR3D_FREQ 45%@1300" gives 45.
    static const QRegularExpression gpu(QStringLiteral("GR3D_FREQ\\s+(\\d+)%"), ci);
    static const QRegularExpression cpuTemp(QStringLiteral("CPU@([0-9]+(?:\\.[0-9]+)?)C"), ci);
    static const QRegularExpression gpuTemp(QStringLiteral("GPU@([0-9]+(?:\\.[0-9]+)?)C"), ci);
    static const QRegularExpression ram(QStringLiteral("RAM\\s+(\\d+)/(\\d+)MB"));
    // Milliwatts, with the unit written out ("5123mW/5000mW") or, in older tegrastats, without
    // it ("4596/4596").
    static const QRegularExpression vddIn(QStringLiteral("VDD_IN\\s+(\\d+(?:\\.\\d+)?)(?:mW)?/(\\d+(?:\\.\\d+)?)(?:mW)?(?![\\d.])"));
    // Same shape as VDD_IN; the lookahead keeps a match from ending inside a longer number.
    static const QRegularExpression vddCv(QStringLiteral("VDD_CPU_GPU_CV\\s+(\\d+(?:\\.\\d+)?)(?:mW)?/(\\d+(?:\\.\\d+)?)(?:mW)?(?![\\d.])"));

    s.cpuLoad = cpuAverage(line);
    s.gpuLoad = number(gpu, line);
    s.cpuTemp = number(cpuTemp, line);
    s.gpuTemp = number(gpuTemp, line);
    const auto m = ram.match(line);
    if (m.hasMatch()) {
        s.ramUsedMb = m.captured(1).toDouble();
        s.ramTotalMb = m.captured(2).toDouble();
        // Example: "RAM 2000/8000MB" gives 25; a zero total leaves ramUsage untouched instead of
        // dividing by zero.
        if (s.ramTotalMb > 0)
            s.ramUsage = s.ramUsedMb / s.ramTotalMb * 100.0;
    }
    const double in = number(vddIn, line);
    // Only the first figure is read, in milliwatts, so 5123 becomes 5.123; an absent rail stays
    // -1.
    s.vddIn = in < 0 ? -1 : in / 1000.0;
    const double cv = number(vddCv, line);
    s.vddCpuGpuCv = cv < 0 ? -1 : cv / 1000.0;
    return s;
}

Row parseTimelineRow(const QString &line)
{
    // Values stay as captured text, and each add appends, so the order of the checks below is the
    // column order.
    Row row;
    auto add = [&row](const QString &name, const QString &value) { row.append({name, value}); };

    static const QRegularExpression stamp(QStringLiteral("^(\\d{2}-\\d{2}-\\d{4})\\s+(\\d{2}:\\d{2}:\\d{2})"));
    static const QRegularExpression ramLfb(QStringLiteral("RAM\\s+(\\d+/\\d+MB)\\s+\\(lfb\\s+([^)]+)\\)"));
    static const QRegularExpression ramAny(QStringLiteral("RAM\\s+(\\S+)"));
    static const QRegularExpression swapCached(QStringLiteral("SWAP\\s+(\\d+/\\d+MB)\\s+\\(cached\\s+([^)]+)\\)"));
    static const QRegularExpression swapAny(QStringLiteral("SWAP\\s+(\\S+)"));
    static const QRegularExpression freq(QStringLiteral("\\b([A-Z0-9_]+_FREQ)\\s+([0-9]+%(?:@[0-9]+)?)"));
    static const QRegularExpression temp(QStringLiteral("\\b([A-Za-z0-9_]+)@([0-9]+(?:\\.[0-9]+)?)C"));
    static const QRegularExpression rail(QStringLiteral("\\b(VDD_[A-Z0-9_]+)\\s+([0-9]+(?:mW)?/[0-9]+(?:mW)?)(?![0-9])"));

    // Only a line that starts with a two-two-four digit date followed by a time gets a Timestamp.
    if (const auto m = stamp.match(line); m.hasMatch())
        add(QStringLiteral("Timestamp"), m.captured(1) + QLatin1Char(' ') + m.captured(2));
    // The lfb form is tried first; failing that, RAM takes the next word as it stands and there is
    // no lfb column.
    if (const auto m = ramLfb.match(line); m.hasMatch()) {
        add(QStringLiteral("RAM"), m.captured(1));
        add(QStringLiteral("RAM lfb"), m.captured(2));
    } else if (const auto m2 = ramAny.match(line); m2.hasMatch()) {
        add(QStringLiteral("RAM"), m2.captured(1));
    }
    if (const auto m = swapCached.match(line); m.hasMatch()) {
        add(QStringLiteral("SWAP"), m.captured(1));
        add(QStringLiteral("SWAP cached"), m.captured(2));
    } else if (const auto m2 = swapAny.match(line); m2.hasMatch()) {
        add(QStringLiteral("SWAP"), m2.captured(1));
    }
    // CPU columns are numbered from 1 and hold the raw entry such as "off" or "12%@1190"; CPU avg
    // is empty when every core is off.
    const QStringList cores = coreEntries(line);
    if (!cores.isEmpty()) {
        const double avg = cpuAverage(line);
        add(QStringLiteral("CPU avg"), avg < 0 ? QString() : formatNumber(avg));
        for (qsizetype i = 0; i < cores.size() && i < 256; ++i)
            add(QStringLiteral("CPU%1").arg(i + 1), cores.at(i).trimmed());
    }
    QString gpuLoad;
    // Each *_FREQ field gets its own column in line order; GR3D_FREQ also yields GPU load, its
    // part before '%', e.g. "45%@1300" gives "45".
    for (auto it = freq.globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        add(m.captured(1), m.captured(2));
        if (m.captured(1) == QLatin1String("GR3D_FREQ"))
            gpuLoad = m.captured(2).section(QLatin1Char('%'), 0, 0);
    }
    if (!gpuLoad.isEmpty())
        add(QStringLiteral("GPU load"), gpuLoad);
    Row zones;
    QString cpuT, gpuT;
    // CPU and GPU are held back so they come before the other zones, which wait in zones and are
    // appended after them; a repeated CPU or GPU keeps its last value.
    for (auto it = temp.globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        const QString zone = m.captured(1);
        if (zone.compare(QLatin1String("CPU"), Qt::CaseInsensitive) == 0)
            cpuT = m.captured(2);
        else if (zone.compare(QLatin1String("GPU"), Qt::CaseInsensitive) == 0)
            gpuT = m.captured(2);
        else
            zones.append({zone + QStringLiteral(" temp"), m.captured(2)});
    }
    if (!cpuT.isEmpty())
        add(QStringLiteral("CPU temp"), cpuT);
    if (!gpuT.isEmpty())
        add(QStringLiteral("GPU temp"), gpuT);
    row.append(zones);
    // Rails come last, the two figures kept together as one value, e.g. "4596/4596".
    for (auto it = rail.globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        add(m.captured(1), m.captured(2));
    }
    return row;
}

} // namespace TegrastatsParser
