// The application framework's module: the reference-counted start of the
// libraries a conferencing endpoint is assembled from, the framework's log
// category, and the one process-wide "Socket/Timer loop" that serves the
// framework's TCP and UDP transports.
//
// The module owns the loop record. While it is built, the process-wide
// transport manager holds its transports under "TCP" and "UDP", except while
// the client logic has swapped one of them for a transport of its own (the
// register switches below). Every framework object takes its timers from
// this loop, so their callbacks arrive on its one thread.
//
// Threads: start, stop and the switches are called from the one thread that
// starts the engine library; the getters from any thread while it runs.
#ifndef ZEL_APP_FRAMEWORK_H
#define ZEL_APP_FRAMEWORK_H

#include "ZelAllocator.h"
#include "ZelInitTable.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTcpTransport.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"
#include "ZelUdpTransport.h"

#define ZEL_APP_FRAMEWORK_MODULE_COUNT 9u

typedef struct ZelAppFrameworkSocketTimerLoop
{
    ZelUint8 constructed;  // 1 while the record is built
    ZelSocketTimerLoop loop;
    ZelTcpTransport tcp;
    ZelUdpTransport udp;
} ZelAppFrameworkSocketTimerLoop;

// Runs the nine-entry module table on the first call and counts later ones;
// false, with every earlier entry undone and the count unchanged, when an
// entry fails.
ZelBool ZelAppFrameworkInitialize(void);
// Undoes one start; the last one runs the table's stops in reverse.
void ZelAppFrameworkUninitialize(void);
// Registers "ZelAppFramework" once per log run; always true.
ZelBool ZelAppFrameworkLogInitialize(void);
// The framework's category in the running log (registered on first use);
// -1 while the log is stopped.
ZelInt32 ZelAppFrameworkGetLogCategory(void);

// Build and destroy the process-wide loop record (module entry 7).
ZelBool ZelAppFrameworkNetworkInitialize(void);
void ZelAppFrameworkNetworkUninitialize(void);

// Starts the loop thread at the engine's highest priority, builds both
// transports on its socket engine and registers them; null with nothing
// left built or registered on failure.
ZelAppFrameworkSocketTimerLoop *ZelAppFrameworkSocketTimerLoopConstruct(ZelAppFrameworkSocketTimerLoop *record,
                                                                        ZelAllocator *allocator);
// Nothing unless the record is built.
void ZelAppFrameworkSocketTimerLoopDestruct(ZelAppFrameworkSocketTimerLoop *record);

// The process-wide loop and transports; null while the record is not built.
ZelSocketTimerLoop *ZelAppFrameworkGetSocketTimerLoop(void);
ZelTransport *ZelAppGetTcpTransport(void);
ZelTransport *ZelAppGetUdpTransport(void);

// Take the framework's transport out of the manager before a replacement of
// the same type name goes in, and put it back after. Register is false
// (logged by the manager) when the name is taken or the record not built.
void ZelAppFrameworkUnregisterTcpTransport(void);
void ZelAppFrameworkUnregisterUdpTransport(void);
ZelBool ZelAppFrameworkRegisterTcpTransport(void);
ZelBool ZelAppFrameworkRegisterUdpTransport(void);

// The module table as the framework runs it (nine entries).
const ZelInitTablePair *ZelAppFrameworkGetModuleTable(void);
// Tests: run this nine-entry table instead of the framework's own; null
// restores the own. Only while the module is down.
void ZelAppFrameworkSetModuleTableForTest(const ZelInitTablePair *table);
// The module's reference count.
ZelInt32 ZelAppFrameworkGetRefCount(void);

#endif  // ZEL_APP_FRAMEWORK_H
