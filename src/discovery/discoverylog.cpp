/*
 * Defines the three discovery logging categories, each enabled from info level upward by default.
 */
#include "discoverylog.h"

Q_LOGGING_CATEGORY(lcSsdp, "orlim.discovery.ssdp", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBeacon, "orlim.discovery.beacon", QtInfoMsg)
Q_LOGGING_CATEGORY(lcProvider, "orlim.discovery.provider", QtInfoMsg)
