/*
 * Declares the discovery logging categories, for use with the qCDebug and qCInfo family of macros.
 */
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSsdp)
Q_DECLARE_LOGGING_CATEGORY(lcBeacon)
Q_DECLARE_LOGGING_CATEGORY(lcProvider)
