/*
 * Defines the declared logging categories, each enabled from info level up.
 */
#include "roslogging.h"

Q_LOGGING_CATEGORY(lcRosBridge, "ros.bridge", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRosParams, "orlim.ros.params", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRosServices, "orlim.ros.services", QtInfoMsg)
