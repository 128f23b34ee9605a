// The log category of the configuration store and the certificate store.
#ifndef APP_CONFIGURATION_LOG_H
#define APP_CONFIGURATION_LOG_H

#include "ZelLog.h"

ZelInt32 AppConfigurationLogCategory(void);

#define APP_CONFIG_LOG(level, ...) ZEL_LOG_PRINTF((level), AppConfigurationLogCategory(), __VA_ARGS__)

#endif  // APP_CONFIGURATION_LOG_H
