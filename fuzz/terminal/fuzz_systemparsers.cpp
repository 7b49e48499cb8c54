// Feeds arbitrary shell output to the monitor parser, the log line filter and the network read.
#include "logstreamfilter.h"
#include "networkinfo.h"
#include "tegrastatsparser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    TegrastatsParser::parseTegrastatsSample(text);
    const QString line = TegrastatsParser::lastLine(text);
    TegrastatsParser::parseTimelineRow(line);
    TegrastatsParser::cpuCores(line);

    NetworkInfo::parse(text);

    QString pending;
    const qsizetype half = text.size() / 2;
    LogStreamFilter::takeLines(pending, text.left(half), QStringLiteral("tegrastats --interval 200"));
    LogStreamFilter::takeLines(pending, text.mid(half), QStringLiteral("tegrastats --interval 200"));
    return 0;
}
