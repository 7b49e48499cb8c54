#pragma once

#include <QLoggingCategory>

// Logging categories of the link library; debug output is off unless enabled by rules.
Q_DECLARE_LOGGING_CATEGORY(lcLinkCodec)
Q_DECLARE_LOGGING_CATEGORY(lcLinkProtocol)
