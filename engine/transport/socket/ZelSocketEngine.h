// ZelSocketEngine: the event loop under the TCP and UDP transports. It
// watches up to 4096 sockets for four conditions (readable, writable,
// accepting, connected) and calls back their owners, who describe each
// socket with a ZelSocketListener: per condition a callback (optionally one
// that receives packet timing) and a negative callback called when the armed
// condition did not occur in a cycle.
//
// One thread drives the engine with ZelSocketEngineExecute and a deadline;
// any thread may add or remove listeners, change callbacks or wake the
// engine, which interrupts its wait through a local socket pair ('U' user,
// 'I' internal wake-ups, 'S' back to a destructor). The wait is level-
// triggered epoll, and it is one of the runtime's timed waits: under the
// virtual clock it ends when virtual time reaches the deadline.
//
// Threads: callbacks run on the driving thread without the engine lock and
// never concurrently; a thread that removes a listener or changes a callback
// that is running waits until it returned. Listeners belong to their owners.
#ifndef ZEL_SOCKET_ENGINE_H
#define ZEL_SOCKET_ENGINE_H

#include "Os/ZelOsClock.h"
#include "ZelAllocator.h"
#include "ZelCondition.h"
#include "ZelSocket.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"

#define ZEL_SOCKET_CONDITION_READABLE 0
#define ZEL_SOCKET_CONDITION_WRITABLE 1
#define ZEL_SOCKET_CONDITION_ACCEPTING 2
#define ZEL_SOCKET_CONDITION_CONNECTED 3
#define ZEL_SOCKET_CONDITION_COUNT 4

#define ZEL_SOCKET_ENGINE_MAX_LISTENERS 4096u

// Results of ZelSocketEngineExecute.
#define ZEL_SOCKET_ENGINE_NORMAL 0
#define ZEL_SOCKET_ENGINE_TIMEOUT 1
#define ZEL_SOCKET_ENGINE_WOKEN 2
#define ZEL_SOCKET_ENGINE_DESTRUCTED 3

// States.
#define ZEL_SOCKET_ENGINE_STATE_DESTROYED 0
#define ZEL_SOCKET_ENGINE_STATE_IDLE 1
#define ZEL_SOCKET_ENGINE_STATE_WAITING 2
#define ZEL_SOCKET_ENGINE_STATE_DISPATCHING 3
#define ZEL_SOCKET_ENGINE_STATE_DESTROYING 4

typedef struct ZelSocketListener ZelSocketListener;
typedef struct ZelSocketEngine ZelSocketEngine;
typedef struct ZelSocketEngineSlot ZelSocketEngineSlot;

typedef void (*ZelSocketListenerCallback)(ZelSocketListener *listener, void *userData);
typedef void (*ZelSocketListenerPacketInfoCallback)(ZelSocketListener *listener, const ZelTransportPacketInfo *info,
                                                    void *userData);

typedef struct ZelSocketListenerCondition
{
    void (*callback)(void);  // a ZelSocketListenerCallback or, with the mark, a packet-info callback
    ZelUint8 withPacketInfo;
    void *userData;
    ZelUint64 cycleStamp;
    ZelTime streakStart;
    ZelSocketListenerCallback negativeCallback;
    void *negativeUserData;
} ZelSocketListenerCondition;

struct ZelSocketListener
{
    ZelSocketListenerCondition conditions[ZEL_SOCKET_CONDITION_COUNT];
    ZelSocket *socket;
    ZelSocketEngine *engine;
    ZelSocketListener *prev;  // in the active or pending list
    ZelSocketListener *next;
    ZelSocketListener *negativePrev;
    ZelSocketListener *negativeNext;
    ZelUint8 inNegativeList;
    ZelUint8 pending;
    ZelUint8 installed;
};

struct ZelSocketEngine
{
    ZelAllocator *allocator;
    ZelSocketListener *activeHead, *activeTail;
    ZelSocketListener *pendingHead, *pendingTail;
    ZelSocketListener *negativeHead, *negativeTail;
    ZelUint32 listenerCount;
    ZelUint32 packetInfoCount;
    ZelSocketListener *current;
    ZelSocketListener *next;
    ZelInt32 currentCondition;
    ZelUint8 negativeDispatch;
    ZelUint8 negativePass;  // the cursor walks the negative list
    ZelConditionLock lock;
    ZelCondition condition;
    ZelSocket wakeup[2];  // [0] written to wake the wait, [1] read by it
    ZelTime packetInfoCap;
    ZelTime slowCallback;
    ZelTime lastWaitReturn;
    ZelTime currentWaitReturn;  // when this cycle's wait returned
    ZelTime lastCycleEnd;
    ZelTime lastGap;
    ZelUint64 cycle;
    ZelUint64 timedWaits;
    ZelThreadId dispatchThread;
    ZelInt32 state;
    ZelUint8 userWakeupPending;
    ZelUint8 internalWakeupPending;
    ZelUint8 currentRemoved;
    ZelUint8 dispatched;
    ZelUint8 pollNext;
    // The wait: an epoll set, one slot per watched socket (a socket shared
    // by listeners is counted, not added twice), and an event counter the
    // virtual clock pokes.
    int epoll;
    int clockEvent;
    ZelSocketEngineSlot *slots;
    ZelSocketEngineSlot *dirtySlots;  // epoll entries to bring up to date before the next wait
    ZelUint32 slotCapacity;
    void *events;
};

// The engine, or null (nothing left behind).
ZelSocketEngine *ZelSocketEngineConstruct(ZelSocketEngine *engine, ZelAllocator *allocator);
// Ends a cycle in progress on another thread first; never from a callback.
void ZelSocketEngineDestruct(ZelSocketEngine *engine);
ZelSocketListener *ZelSocketListenerConstruct(ZelSocketListener *listener, ZelSocket *socket);
// False beyond 4096 listeners.
ZelBool ZelSocketEngineAddListener(ZelSocketEngine *engine, ZelSocketListener *listener);
// False when the listener is not registered (or someone else removed it meanwhile).
ZelBool ZelSocketEngineRemoveListener(ZelSocketEngine *engine, ZelSocketListener *listener);
ZelBool ZelSocketListenerSetCallback(ZelSocketListener *listener, ZelSocketListenerCallback callback,
                                     ZelInt32 condition, void *userData);
ZelBool ZelSocketListenerSetCallbackWithPacketInfo(ZelSocketListener *listener,
                                                   ZelSocketListenerPacketInfoCallback callback, ZelInt32 condition,
                                                   void *userData);
ZelBool ZelSocketListenerSetNegativeCallback(ZelSocketListener *listener, ZelSocketListenerCallback callback,
                                             ZelInt32 condition, void *userData);
// Sets a plain callback and its negative callback for one condition under
// one hold of the engine lock, with the checks and logs of the two setters
// above. Returns 0, 1 when the callback was refused (nothing changed) or 2
// when the negative callback was refused (the callback stays set). The
// internal wake-up a waiting engine is owed is not written here: *wakeupOwed
// names the engine (or is null), and the caller hands it to
// ZelSocketEngineWriteOwedWakeup once it holds no lock of its own, so the
// woken engine's callbacks do not wait for that caller.
ZelInt32 ZelSocketListenerSetCallbackAndNegative(ZelSocketListener *listener, ZelSocketListenerCallback callback,
                                                 ZelSocketListenerCallback negativeCallback, ZelInt32 condition,
                                                 void *userData, ZelSocketEngine **wakeupOwed);
// Writes the 'I' owed by the call above; null does nothing.
void ZelSocketEngineWriteOwedWakeup(ZelSocketEngine *engine);
void ZelSocketEngineUserWakeup(ZelSocketEngine *engine);
// One cycle; deadline is absolute on the engine clock (ZEL_TIME_MAX: none,
// 0: poll).
ZelInt32 ZelSocketEngineExecute(ZelSocketEngine *engine, ZelTime deadline);
ZelUint64 ZelSocketEngineGetCycleCount(ZelSocketEngine *engine);
ZelUint64 ZelSocketEngineGetTimedWaitCount(ZelSocketEngine *engine);
ZelUint64 ZelSocketEngineGetLateWaitCount(void);
const char *ZelSocketConditionGetName(ZelInt32 condition);

#endif  // ZEL_SOCKET_ENGINE_H
