// COM apartments of engine threads, and ZelComGuard.
//
// Every engine thread enters the multi-threaded apartment before its entry
// function and leaves it afterwards. An object that uses COM holds a
// ZelComGuard to assert that its thread is in the right apartment. COM state
// and the guard count are per thread: a guard is destroyed on the thread that
// constructed it.
#ifndef ZEL_COM_H
#define ZEL_COM_H

#include "ZelTypes.h"

#define ZEL_COM_MODE_SINGLE 0  // apartment-threaded
#define ZEL_COM_MODE_MULTI 1   // multi-threaded
#define ZEL_COM_MODE_ANY 2

typedef struct ZelComGuard
{
    ZelUint8 holdsNoReference;  // 1 for an "any" guard
} ZelComGuard;

ZelBool ZelComInitialize(void);
void ZelComUninitialize(void);

// Starts COM on the calling thread in mode 0 (single) or 1 (multi).
ZelBool ZelComEnter(ZelInt32 mode);
// Stops COM once on the calling thread.
void ZelComLeave(void);
// True when the calling thread is in any apartment.
ZelBool ZelComIsInitialized(void);

// The checks alone, without counting the guard.
ZelComGuard *ZelComGuardConstructSingle(ZelComGuard *guard);
ZelComGuard *ZelComGuardConstructMulti(ZelComGuard *guard);
ZelComGuard *ZelComGuardConstructAny(ZelComGuard *guard);
// Mode 0 single, 1 multi, 2 any; counts the guard on the thread.
ZelComGuard *ZelComGuardConstructWithMode(ZelComGuard *guard, ZelInt32 mode);
// The mode from SARVO_COM_MODE ("any", "single", else multi).
ZelComGuard *ZelComGuardConstruct(ZelComGuard *guard);
void ZelComGuardDestruct(ZelComGuard *guard);
// Live guards on the calling thread.
ZelInt32 ZelComGetGuardCount(void);

#endif  // ZEL_COM_H
