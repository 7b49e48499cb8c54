#pragma once

// One reading of the board's resource monitor; every value is -1 when the line lacks it.
struct MetricSample
{
    double cpuLoad = -1;      // %
    double gpuLoad = -1;      // %
    double cpuTemp = -1;      // °C
    double gpuTemp = -1;      // °C
    double ramUsage = -1;     // %
    double ramUsedMb = -1;
    double ramTotalMb = -1;
    double vddIn = -1;        // W
    double vddCpuGpuCv = -1;  // W
};
