// The device operations the client logic's configuration request uses,
// answered by the device-selection manager.
#ifndef DEVICE_SELECTION_LOGIC_OPERATIONS_H
#define DEVICE_SELECTION_LOGIC_OPERATIONS_H

#include "AppLogic.h"

// Registers the operations with the logic; selections made while the
// logic's call state is not idle are recorded in the selection databases.
// A null logic removes them.
void DeviceSelectionRegisterLogicOperations(AppLogic *logic);

#endif  // DEVICE_SELECTION_LOGIC_OPERATIONS_H
