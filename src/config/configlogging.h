#pragma once

#include <QLoggingCategory>

// One category per component of the configuration forms.
Q_DECLARE_LOGGING_CATEGORY(lcSchemaForm)
Q_DECLARE_LOGGING_CATEGORY(lcConfigParser)
Q_DECLARE_LOGGING_CATEGORY(lcParamEditor)
Q_DECLARE_LOGGING_CATEGORY(lcAlgoTabs)
Q_DECLARE_LOGGING_CATEGORY(lcConfigPanel)
Q_DECLARE_LOGGING_CATEGORY(lcKorvexConfig)
