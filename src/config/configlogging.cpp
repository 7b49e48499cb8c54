/*
 * Defines one logging category per configuration component; each has info messages and above
 * enabled by default.
 */
#include "configlogging.h"

Q_LOGGING_CATEGORY(lcSchemaForm, "orlim.config.schemaform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcConfigParser, "orlim.config.parser", QtInfoMsg)
Q_LOGGING_CATEGORY(lcParamEditor, "orlim.config.parameditor", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAlgoTabs, "orlim.config.algotabs", QtInfoMsg)
Q_LOGGING_CATEGORY(lcConfigPanel, "orlim.config.panel", QtInfoMsg)
Q_LOGGING_CATEGORY(lcKorvexConfig, "orlim.config.korvex", QtInfoMsg)
