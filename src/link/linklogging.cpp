/*
 * Defines the link's codec and protocol logging categories, enabled from info level.
 */
#include "linklogging.h"

Q_LOGGING_CATEGORY(lcLinkCodec, "orlim.link.codec", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLinkProtocol, "orlim.link.protocol", QtInfoMsg)
