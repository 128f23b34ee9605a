// The log category of device selection.
#ifndef DEVICE_SELECTION_LOG_H
#define DEVICE_SELECTION_LOG_H

#include "ZelLog.h"

ZelInt32 DeviceSelectionLogCategory(void);

#define DEVSEL_LOG(level, ...) ZEL_LOG_PRINTF((level), DeviceSelectionLogCategory(), __VA_ARGS__)
#define DEVSEL_DEBUG(...) DEVSEL_LOG(ZEL_LOG_LEVEL_DEBUG, __VA_ARGS__)

#endif  // DEVICE_SELECTION_LOG_H
