// AppLogic: the one client-logic object of the engine, its event queue and
// the thread that drains it.
//
// Every change of call, sign-in or device state runs on "AppLogicEventThread",
// which pops AppLogicEvent items from one queue of 20 and routes them by
// source. Six producers feed the queue from their own threads (internal
// workers and timers, engine callbacks, the manager client, the
// application-control client, the helper server and the host); each copies
// its block through AppLogicOnEvent, so a producer may reuse its memory as
// soon as the push returns.
//
// SarvoClientStart constructs the object, starts it and SarvoClientStop stops
// and destroys it. Fields read by several threads without a lock (the call
// state, the running flags, the waiter states and the item being handled)
// are atomics; the rest belongs to the event thread.
#ifndef APP_LOGIC_H
#define APP_LOGIC_H

#include <string.h>

#include <atomic>
#include <mutex>

#include "AppLogicAudioState.h"
#include "AppLogicWatch.h"
#include "SarvoClient.h"
#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelQueue.h"
#include "ZelSemaphore.h"
#include "ZelThread.h"
#include "ZelTypes.h"

#define APP_LOGIC_QUEUE_CAPACITY 20u
#define APP_LOGIC_ENDPOINT_ID_SIZE 128u
// A 511-character certificate text, ";" and a 32-bit number.
#define APP_LOGIC_CERTIFICATE_SIZE 524u

// Producers of queued events; the names are the ones the queue dump prints.
typedef enum AppLogicEventSource
{
    EVENT_SOURCE_INTERNAL = 0,
    EVENT_SOURCE_CALLBACK = 1,
    EVENT_SOURCE_EPMP = 2,
    EVENT_SOURCE_YCAP = 3,
    EVENT_SOURCE_HELPER = 4,
    EVENT_SOURCE_GUI = 5,
} AppLogicEventSource;
// The logic event thread's name for it.
typedef AppLogicEventSource AppEventSource;

// Call states.
typedef enum AppLogicState
{
    APP_STATE_IDLE = 0,
    APP_STATE_ANSWERING = 1,
    APP_STATE_WAIT_CALLING = 2,  // has no printed name
    APP_STATE_CALLING = 3,
    APP_STATE_ACCEPTED = 4,
    APP_STATE_JOINING = 5,
    APP_STATE_JOINED = 6,
    APP_STATE_LEAVING = 7,
    APP_STATE_LEAVING_RETRY = 8,
    APP_STATE_CLEANUP = 9,
    APP_STATE_CLEANUP_RETRY = 10,
    APP_STATE_COUNT
} AppLogicState;

// The call state as the host sees it (OUT CALL_STATE and the call-state
// request).
typedef enum SarvoClientCallState
{
    SARVO_CLIENT_CALL_STATE_IDLE = 0,
    SARVO_CLIENT_CALL_STATE_RINGING = 1,
    SARVO_CLIENT_CALL_STATE_CALLING = 2,
    SARVO_CLIENT_CALL_STATE_JOINING = 3,
    SARVO_CLIENT_CALL_STATE_IN_CONFERENCE = 4,
    SARVO_CLIENT_CALL_STATE_DISCONNECTING = 5,
} SarvoClientCallState;

// One queued event. The size of the copy travels with it: a handler refuses
// a block shorter than its record rather than reading past the copy.
typedef struct AppLogicEvent
{
    ZelUint32 source;
    ZelUint32 id;
    void *data;      // private copy, or null
    ZelUint32 size;  // bytes in data; 0 with null
} AppLogicEvent;

// A waiter that a worker blocks on and the stop releases.
typedef struct AppLogicWaiter
{
    std::atomic<ZelUint32> state;  // 0 idle, 1 waiting, 2 released
    ZelSemaphore semaphore;
} AppLogicWaiter;

typedef struct AppLogic
{
    ZelAllocator *allocator;
    SarvoClientEventCallback eventCallback;
    void *eventCallbackData;
    std::atomic<ZelUint32> callState;
    ZelMutex speakerControlLock;
    std::atomic<ZelUint8> tonePlaying;
    ZelQueue eventQueue;
    std::atomic<ZelUint8> started;
    // Pushes under way; the stop waits for them before the queue goes away.
    std::atomic<ZelUint32> pushesInFlight;
    ZelThread eventThread;
    // The item the event thread is handling, for the queue dump.
    std::atomic<ZelUint32> currentSource;
    std::atomic<ZelUint32> currentId;
    ZelUint8 isRetryOn;
    char endpointIdText[APP_LOGIC_ENDPOINT_ID_SIZE];
    ZelQueue joinQueue;
    ZelQueue leaveQueue;
    ZelUint32 conferenceEndReason;
    void *parentWindow;
    ZelInt32 videoRect[4];  // left, top, right, bottom, under videoRectLock
    std::mutex videoRectLock;
    ZelUint8 roomSystem;    // written by the start before construction
    std::atomic<ZelUint8> screenEventsEnabled;
    std::atomic<ZelUint8> deviceManagersReady;
    std::atomic<ZelUint32> loginState;
    AppLogicWaiter bindUserWaiter;
    AppLogicWaiter epmpWaiter;
    AppLogicWaiter thirdWaiter;
    ZelUint8 screenListWanted;
    ZelUint8 constructed;
    // What the host's commands read and set (AppLogicCommands.h). The
    // framework object comes with the conference framework; null until then.
    std::atomic<void *> framework;
    ZelMutex commandLock;  // guards the texts below
    char participantId[128];
    char invitingUser[382];
    char guestTag[21];
    std::atomic<ZelUint8> muteAudioIn;
    std::atomic<ZelUint8> muteAudioOut;
    std::atomic<ZelUint8> mutedVideo;
    std::atomic<ZelUint8> mutedServerAudioIn;
    std::atomic<ZelUint8> mutedServerVideo;
    std::atomic<ZelUint8> statisticsEnabled;
    std::atomic<ZelUint8> clientLinkEnabled;
    std::atomic<ZelUint8> helperRoomLinkEnabled;
    std::atomic<ZelUint8> callWindowAutoClean;
    std::atomic<ZelUint32> loginType;
    std::atomic<ZelUint32> bandwidthLevel;
    std::atomic<ZelUint32> cpuUtilisation;
    // Video watches and the frame format (AppLogicWatch.h).
    AppLogicWatchState watches;
    // The call's audio: raised master volume, deferred unmutes, acquire
    // count, the sound thread, the echo-coupling pair (AppLogicAudio.h).
    AppLogicAudioState audio;
    // The API's start (engine core): a room system's "EnableRemoteControlInterface"
    // setting, present and not 0, recorded after the start.
    ZelUint8 remoteControlInterface;
    // The engine core: the event thread's hold, taken around each event it
    // handles, so that a host's request can read what the handlers keep
    // (AppLogicTakeEventHold); recursive for a request made from an OUT
    // event's callback on the event thread itself.
    std::recursive_timed_mutex eventHold;
    // The host's authentication certificate as "text;number" (commandLock).
    char authenticationCertificate[APP_LOGIC_CERTIFICATE_SIZE];
} AppLogic;

// The host sets the video area from its own thread while the event thread
// builds the renderer over it: both sides take the rectangle whole, under
// its lock.
inline void AppLogicSetVideoRect(AppLogic *logic, const ZelInt32 *rect)
{
    std::lock_guard<std::mutex> hold(logic->videoRectLock);
    memcpy(logic->videoRect, rect, sizeof(logic->videoRect));
}

inline void AppLogicGetVideoRect(AppLogic *logic, ZelInt32 *rect)
{
    std::lock_guard<std::mutex> hold(logic->videoRectLock);
    memcpy(rect, logic->videoRect, sizeof(logic->videoRect));
}

// The process's one logic object (constructed by the start).
extern AppLogic appLogic;

// Takes the event thread's hold from another thread (or again on the event
// thread): false, logged, when a handler keeps it longer than two seconds.
// Each true take is given back with AppLogicGiveEventHold.
ZelBool AppLogicTakeEventHold(AppLogic *logic);
void AppLogicGiveEventHold(AppLogic *logic);

// Returns logic, or null after undoing every step (logged at ERROR).
AppLogic *AppLogicConstruct(AppLogic *logic, SarvoClientEventCallback callback, void *callbackData,
                            void *parentWindow, const ZelInt32 *videoRect, ZelAllocator *allocator);
void AppLogicDestruct(AppLogic *logic);
// Starts the event thread; true when it runs (also when it already ran).
ZelBool AppLogicStart(AppLogic *logic, const char *endpointId);
// Stops the thread and frees what is still queued unhandled; true.
ZelBool AppLogicStop(AppLogic *logic);
ZelBool AppLogicIsRunning(const AppLogic *logic);
// The host switched the portal interface off (its optional features): every
// portal request is refused before its thread starts.
ZelBool AppLogicIsPortalInterfaceDisabled(const AppLogic *logic);

// The one push: copies size bytes of data (none when null or 0) and queues
// them; false when not running, out of memory, stopped or still full after
// three tries 10 ms apart.
ZelBool AppLogicOnEvent(ZelUint32 source, ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic);
// As AppLogicOnEvent, without waiting for room: false at once when the
// queue is full (*full set) or the event is refused. For producers that
// must not wait (the device managers' listeners, under their manager's lock).
ZelBool AppLogicTryOnEvent(ZelUint32 source, ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic,
                           ZelBool *full);
// Logs the queue's size, the item in hand and the head item.
void AppLogicDumpQueueInfo(AppLogic *logic);

// Producers: each queues only while the API is started and reports a refusal
// (while still started) as OUT 100 with code 86.
ZelBool AppLogicOnGuiEvent(ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic);
ZelBool AppLogicOnEpmpEvent(ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic);
ZelBool AppLogicOnYcapEvent(ZelUint32 id, ZelUint32 value, AppLogic *logic);
ZelBool AppLogicOnHelperEvent(ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic);
ZelBool AppLogicOnCallbackEvent(ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic);
ZelBool AppLogicSendInternalEvent(ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic);

// Handlers: true when size covers the record of need bytes; otherwise logs
// "Parameter size is invalid!" and the handler drops the event.
ZelBool AppLogicEventSizeIsValid(ZelUint32 size, ZelUint32 need);

// Names for the log; "<Unknown>" (states, events) or "unknown" (sources).
const char *AppLogicStateName(ZelUint32 state);
const char *AppLogicEventSourceName(ZelUint32 source);
const char *AppInternalEventName(ZelUint32 id);
const char *AppCallbackEventName(ZelUint32 id);
const char *AppHelperEventName(ZelUint32 id);
// The public view of a call state (0 idle ... 5 disconnecting).
ZelUint32 AppLogicPublicCallState(ZelUint32 state);
// The public view of the logic's current call state.
ZelUint32 AppLogicGetPublicCallState(AppLogic *logic);
// Whether the call in progress is the rejoin of a call left to retry.
ZelBool AppLogicIsRetryOn(const AppLogic *logic);
// The endpoint identifier the start gave ("" before it).
const char *AppLogicGetEndpointId(const AppLogic *logic);

// Sends one OUT event to the host through the logic's callback.
void AppLogicSendOutEvent(AppLogic *logic, ZelUint32 id, void *param, ZelUint32 size);
// OUT LOGIC_STARTED, the last step of the engine's start.
void AppLogicSendLogicStarted(AppLogic *logic);

// The log category "App" (registered by the library initialisation).
ZelInt32 AppLogicGetLogCategory(void);
void AppLogicSetLogCategory(ZelInt32 category);

// Test hook: the named call of the logic's start fails as if it had (its
// error logged, the start undone); 0 ends it.
#define APP_LOGIC_START_CALL_EPMP_CREATE 1u
#define APP_LOGIC_START_CALL_YCAP_CREATE 2u
#define APP_LOGIC_START_CALL_YCAP_START 3u
void AppLogicFailStartCallForTest(ZelUint32 call);
ZelBool AppLogicStartCallFailsForTest(ZelUint32 call);

// Test hooks: the handler every routed event reaches, in place of the
// default that logs it as unhandled; null restores the default.
typedef void (*AppLogicHandlerHook)(AppLogic *logic, const AppLogicEvent *event, void *context);
void AppLogicSetHandlerHookForTest(AppLogicHandlerHook hook, void *context);

#endif  // APP_LOGIC_H
