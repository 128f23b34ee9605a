// The transport module: its reference-counted start and stop, and the log
// categories of the transports ("ZelTransport", "ZelSocketEngine",
// "ZelTransportManager").
//
// The start runs, once: the base utilities and the OS layer, the log
// categories, the socket layer's start, the interface enumeration's start,
// the interface monitor's globals, the process-wide transport manager, the
// traffic-marking library's start and the default host service's lock; the
// last stop undoes them in reverse. Start and stop are called from the
// initialising thread.
#ifndef ZEL_TRANSPORT_H
#define ZEL_TRANSPORT_H

#include "ZelTypes.h"

ZelBool ZelTransportInitialize(void);
void ZelTransportUninitialize(void);

ZelInt32 ZelTransportGetLogCategory(void);
ZelInt32 ZelSocketEngineGetLogCategory(void);
ZelInt32 ZelTransportManagerGetLogCategory(void);

// The socket layer's start and stop. POSIX sockets need no start: these keep
// their failure texts and count starts, so that the module's pairing of them
// stays observable.
ZelBool ZelTransportWinSockInit(void);
void ZelTransportWinSockUninit(void);
// How many socket-layer starts are outstanding.
ZelInt32 ZelTransportWinSockGetStartCount(void);

#endif  // ZEL_TRANSPORT_H
