#pragma once

#include <QLoggingCategory>

// "ros.bridge" carries the bridge client's records; the catalogues log under their own.
// Debug output is off unless enabled by logging rules.
Q_DECLARE_LOGGING_CATEGORY(lcRosBridge)
Q_DECLARE_LOGGING_CATEGORY(lcRosParams)
Q_DECLARE_LOGGING_CATEGORY(lcRosServices)
