#pragma once

#include "metricsample.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

// Reads the board's tegrastats monitor lines.
namespace TegrastatsParser {
using Row = QList<QPair<QString, QString>>; // column name, value, in column order

// The sample of the last non-empty line of a chunk; all -1 when the chunk's last line is empty.
MetricSample parseTegrastatsSample(const QString &chunk);
// Mean load of the cores that are on; -1 when none is on or the line has no CPU list.
double cpuAverage(const QString &line);
// Per-core loads in core order; an off core gives -1.
QList<double> cpuCores(const QString &line);
// The line as timeline columns: "Timestamp", "RAM", "RAM lfb", "SWAP", "SWAP cached", "CPU avg",
// "CPU1".., "GR3D_FREQ" and the other *_FREQ, "GPU load", "CPU temp", "GPU temp", "<zone> temp",
// then the VDD_* rails. Columns the line lacks are left out.
Row parseTimelineRow(const QString &line);
// The last non-empty line of a chunk, or an empty string when its last line is empty.
QString lastLine(const QString &chunk);
}
