// The logic's watch on the machine's network interfaces. The start stores
// the usable addresses as they are, then starts an interface manager whose
// reports reach the event thread as callback event 6; there the addresses
// are collected again and compared with the stored ones, and only a real
// change is reported to the host (OUT 2860) and acted on. The manager's
// first report, made as it starts, is the state the start stored: it is not
// passed on.
#ifndef APP_LOGIC_INTERFACE_WATCH_H
#define APP_LOGIC_INTERFACE_WATCH_H

#include "AppLogic.h"
#include "ZelTypes.h"

// False (logged) when the manager cannot be built or started.
ZelBool AppLogicInterfaceWatchStart(AppLogic *logic);
// Stops the manager (waiting for a report under way) and frees it.
void AppLogicInterfaceWatchStop(AppLogic *logic);

// Test hooks: the reports the manager made since the start (the first one
// included); a check of the interfaces now instead of at the next poll.
ZelUint32 AppLogicInterfaceWatchReportsForTest(void);
ZelBool AppLogicInterfaceWatchCheckNowForTest(void);

#endif  // APP_LOGIC_INTERFACE_WATCH_H
