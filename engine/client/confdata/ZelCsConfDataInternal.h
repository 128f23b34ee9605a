// What the conference-data units share inside the module: the log category
// that ZelCsConfDataInitialize registers and the switch of the stores'
// invariant checks.
#ifndef ZEL_CS_CONF_DATA_INTERNAL_H
#define ZEL_CS_CONF_DATA_INTERNAL_H

#include "ZelLog.h"
#include "ZelTypes.h"

// "ZelCsConfData"; the invalid category before the first start.
extern ZelInt32 g_zelCsConfDataLogCategory;

#define ZEL_CS_CONF_DATA_LOG(level, ...) ZEL_LOG_PRINTF((level), g_zelCsConfDataLogCategory, __VA_ARGS__)
#define ZEL_CS_CONF_DATA_ERROR(...) ZEL_CS_CONF_DATA_LOG(ZEL_LOG_LEVEL_ERROR, __VA_ARGS__)
#define ZEL_CS_CONF_DATA_WARNING(...) ZEL_CS_CONF_DATA_LOG(ZEL_LOG_LEVEL_WARNING, __VA_ARGS__)
#define ZEL_CS_CONF_DATA_INFO(...) ZEL_CS_CONF_DATA_LOG(ZEL_LOG_LEVEL_INFO, __VA_ARGS__)
#define ZEL_CS_CONF_DATA_DEBUG(...) ZEL_CS_CONF_DATA_LOG(ZEL_LOG_LEVEL_DEBUG, __VA_ARGS__)

// True while the stores assert their invariants after every operation.
ZelBool ZelCsConfDataInvariantChecksOn(void);

#endif  // ZEL_CS_CONF_DATA_INTERNAL_H
