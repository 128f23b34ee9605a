// ZelAppRenderer: the receive side of an endpoint. It is the conference
// window (a ZelWindow, its first member), the owner of the tiles scene that
// draws into it, and the receive policy: which remote windows are asked from
// the router at which size, frame rate, pixel rate and bandwidth, within the
// user's, the processor's and the receive bandwidth's decode ceilings, with
// a ladder that steps decoding and encoding down under sustained processor
// load and back up when it falls.
//
// The client logic constructs one renderer for the application's life,
// attaches it to one local participant at a time (the renderer then takes
// the participant's callback slots 5, 6, 7 and 19 and reaches the call
// through its call operations), detaches it before the participant goes and
// destructs it last.
//
// Threads: the client logic's, the local participant's signalling and media
// threads, the capturer's and the scene's "TilesUpdate" thread all enter the
// renderer. Each concern has its own recursive ZelMutex (see the fields);
// every change that affects what is received runs through ZelAppRendererUpdate,
// whose deferral lets one thread at a time run the steps without losing a
// request from another.
#ifndef ZEL_APP_RENDERER_H
#define ZEL_APP_RENDERER_H

#include "ZelAllocator.h"
#include "ZelCpuTimes.h"
#include "ZelLocalParticipant.h"
#include "ZelMutex.h"
#include "ZelProtocol.h"
#include "ZelRemoteParticipant.h"
#include "ZelResourceMonitor.h"
#include "ZelStringStringMap.h"
#include "ZelTilesScene.h"
#include "ZelTypes.h"
#include "ZelVideoFrame.h"
#include "ZelWindow.h"

typedef struct ZelAppRenderer ZelAppRenderer;
typedef struct ZelAppParticipant ZelAppParticipant;
typedef struct ZelAudioAES ZelAudioAES;
typedef struct ZelAudioPlaybackDevice ZelAudioPlaybackDevice;

#define ZEL_APP_RENDERER_SHOW_PARAMS 32u
#define ZEL_APP_RENDERER_SCENE_SLOTS 16u
#define ZEL_APP_RENDERER_MAX_PARTICIPANTS 16u
// Pin clicks that one pointer event can leave to be done.
#define ZEL_APP_RENDERER_PENDING_PINS 8

// Bits per second that stand for a receive bandwidth not yet known.
#define ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN 100000000u

// Update cycle steps.
#define ZEL_APP_RENDERER_UPDATE_LAYOUT 0x1u
#define ZEL_APP_RENDERER_UPDATE_WINDOWS 0x8u
#define ZEL_APP_RENDERER_UPDATE_RESOURCES 0x10u
#define ZEL_APP_RENDERER_UPDATE_ALL 0xFFFFFFFFu

// Processor states.
#define ZEL_APP_RENDERER_CPU_NORMAL 1u
#define ZEL_APP_RENDERER_CPU_HIGH 2u
#define ZEL_APP_RENDERER_CPU_LOW 3u
#define ZEL_APP_RENDERER_CPU_OPTIMAL 4u

// Rendering modes.
#define ZEL_APP_RENDERER_MODE_NORMAL 0
#define ZEL_APP_RENDERER_MODE_NO_SELECTED_TILES 1
#define ZEL_APP_RENDERER_MODE_MANUAL 2

// The values last sent to the router for one window.
typedef struct ZelAppRendererShown
{
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 framesPerSec;
    ZelUint32 pixelRate;
    ZelUint32 bandwidth;
} ZelAppRendererShown;

// The processor ladder's configuration and state, under resourceLock.
typedef struct ZelAppRendererCpu
{
    ZelUint32 dualCoreHigh;
    ZelUint32 quadCoreHigh;
    ZelUint32 cpuScoreThreshold;
    ZelUint32 checkInterval;  // seconds
    ZelUint32 checkCount;
    ZelUint32 cores;
    ZelUint32 cpuScore;
    ZelUint32 averageCpu;
    ZelUint32 highThreshold;
    ZelUint32 lowThreshold;
    ZelUint32 cpuState;
    ZelUint32 highCount;
    ZelUint32 lowCount;
    ZelUint32 veryLowSteps;
    ZelUint32 step;  // 1 to 12
    ZelUint32 fps30Cut;
    ZelUint32 fps15Cut;
    ZelUint32 fps7Cut;
    ZelUint32 res34Cut;
    ZelUint32 res12Cut;
    ZelUint32 streams4Cut;
    ZelUint32 encodeFpsHalved;
    ZelUint32 streams1Cut;
    ZelUint32 encodeRes34;
    ZelUint32 encodeRes12;
} ZelAppRendererCpu;

// Actions of the cpuAction callback.
#define ZEL_APP_RENDERER_CPU_HALVE_ENCODE_FPS 1u
#define ZEL_APP_RENDERER_CPU_ENCODE_RES_34 2u
#define ZEL_APP_RENDERER_CPU_ENCODE_RES_12 3u
#define ZEL_APP_RENDERER_CPU_ENCODE_FPS_FULL 4u
#define ZEL_APP_RENDERER_CPU_ENCODE_RES_FULL 5u
#define ZEL_APP_RENDERER_CPU_ENCODE_RES_BACK_34 6u
#define ZEL_APP_RENDERER_CPU_STREAMS_CHANGED 7u
#define ZEL_APP_RENDERER_CPU_DECODE_CHANGED 8u
#define ZEL_APP_RENDERER_CPU_DECODE_RESTORED 9u

// What cpuAction is handed: 32-bit words, the state, the ladder from step to
// encodeRes12 in field order, and the action code last.
typedef struct ZelAppRendererCpuActionRecord
{
    ZelUint32 cpuState;
    ZelUint32 step;
    ZelUint32 fps30Cut;
    ZelUint32 fps15Cut;
    ZelUint32 fps7Cut;
    ZelUint32 res34Cut;
    ZelUint32 res12Cut;
    ZelUint32 streams4Cut;
    ZelUint32 encodeFpsHalved;
    ZelUint32 streams1Cut;
    ZelUint32 encodeRes34;
    ZelUint32 encodeRes12;
    ZelUint32 action;
} ZelAppRendererCpuActionRecord;

// What windowEvent is handed with each event: kind 1 window input, 0 scene
// control.
typedef struct ZelAppRendererEvent
{
    ZelUint8 kind;
    ZelUint8 secondByte;
    ZelUint8 flag;
    ZelInt32 value;
    ZelInt32 code;
    ZelRemoteSource *source;
} ZelAppRendererEvent;

// The renderer's state of one remote video or application source, hung on
// the source. The sources' handling fills it; the allocation reads the
// sizes and the static watch under its lock.
typedef struct ZelAppVideoSourceData
{
    ZelMutex lock;  // the size, request and frame fields
    ZelUint32 mode;  // 0 not shown, 1 shown, 2 pinned (static)
    ZelUint8 dynamicShown;
    ZelUint8 isStatic;
    ZelTilesStream *staticStream;
    ZelTilesStream *dynamicStream;
    ZelInt32 references;
    ZelUint32 frameHeight;
    ZelUint32 frameWidth;
    ZelUint32 sceneWidth;  // what the scene last asked for the source's tile
    ZelUint32 sceneHeight;
    ZelUint32 sceneFrameRate;
    ZelUint32 requestState;  // 0 not asked, 1 asked at a size, 2 through the dynamic slots
    ZelUint32 watchWidth;    // the static watch's request
    ZelUint32 watchHeight;
    ZelUint32 watchFrameRate;
    ZelUint32 watchCookie;
    ZelUint32 watchMinInterval;  // ms
    ZelTime lastWatchedFrame;
    ZelUint8 staticWatch;
    ZelUint8 inDynamicWatch;
    ZelUint8 letterBoxed;
    ZelRemoteSource source;
} ZelAppVideoSourceData;

// The renderer's state of one remote participant, hung on it and reference
// counted under participantDataLock.
typedef struct ZelAppParticipantData
{
    ZelInt32 position;  // 0 to 15 while selected, 24 otherwise
    ZelTime firstSince;
    ZelRemoteSource videoSource;
    ZelUint8 hasVideo;
    ZelTilesParticipant *node;
    ZelUint8 feccCapable;
    ZelTime lastSync;
    ZelInt32 references;
} ZelAppParticipantData;

typedef struct ZelAppRendererSourceLists
{
    ZelVector_ZelRemoteSource staticSources;
    ZelVector_ZelRemoteSource staticShares;
    ZelVector_ZelRemoteSource layoutSources;  // static video first
    ZelInt32 staticVideoCount;
} ZelAppRendererSourceLists;

// The self view's window set: the renderer makes it with three references
// and its own window; a preview record takes one more.
typedef struct ZelAppRendererWindowSet
{
    ZelInt32 references;
    ZelAppRenderer *renderer;
    ZelUint32 windowCount;
    ZelWindow *windows[1];
} ZelAppRendererWindowSet;

// How the renderer reaches the call: the attached local participant and its
// media session. The default operations call the local participant's and
// the media session's own functions; tests put a recording call in their
// place.
typedef struct ZelAppRendererCallOps
{
    // Bits per second, ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN without an estimate.
    ZelUint32 (*availableReceiveBandwidth)(void *context, ZelLocalParticipant *lp);
    // Bits per second that the audio senders put on the wire.
    ZelUint32 (*audioBitRate)(void *context, ZelLocalParticipant *lp);
    ZelUint32 (*maxReceiveBandwidth)(void *context, ZelLocalParticipant *lp);
    void (*setMaxReceiveBandwidth)(void *context, ZelLocalParticipant *lp, ZelUint32 bitsPerSecond);
    // Selected positions 0 to count - 1 on with parameters[0..count - 1],
    // the others off.
    ZelBool (*showSelected)(void *context, ZelLocalParticipant *lp, const ZelShowParameters *parameters,
                            ZelUint32 count);
    void (*requestSelected)(void *context, ZelLocalParticipant *lp, ZelUint32 count);
    void (*setSelfViewPolicy)(void *context, ZelLocalParticipant *lp, ZelInt32 policy);
    ZelBool (*showSource)(void *context, const ZelRemoteSource *source, const ZelShowParameters *parameters);
    ZelBool (*hideSource)(void *context, const ZelRemoteSource *source);
    // The call's remote participants.
    ZelUint32 (*remoteParticipantCount)(void *context, ZelLocalParticipant *lp);
    // The conference's name into buffer; false without a conference.
    ZelBool (*conferenceName)(void *context, ZelLocalParticipant *lp, char *buffer, ZelUint32 size);
    void (*setDynamicViewPolicy)(void *context, ZelLocalParticipant *lp, ZelInt32 policy);
    ZelBool (*setDynamicAudio)(void *context, ZelLocalParticipant *lp, ZelUint32 count);
    // Lets the router choose the source's quality again.
    ZelInt32 (*setSourceAuto)(void *context, const ZelRemoteSource *source);
    // A referenced copy into handle of the remote participant with uri, or
    // null.
    ZelRemoteParticipant *(*findRemoteParticipant)(void *context, ZelLocalParticipant *lp,
                                                   ZelRemoteParticipant *handle, const ZelUri *uri);
    // Appends referenced copies of the call's remote participants.
    ZelBool (*remoteParticipants)(void *context, ZelLocalParticipant *lp, ZelVector_ZelRemoteParticipant *out);
} ZelAppRendererCallOps;

// The call operations over the real local participant.
const ZelAppRendererCallOps *ZelAppRendererGetDefaultCallOps(void);

// Reads the system's processor times; the default is ZelCpuTimesSample.
typedef void (*ZelAppRendererCpuTimesSampler)(void *context, ZelCpuTimes *times);

// Application callbacks; each takes the renderer first and userData last.
typedef void (*ZelAppRendererParticipantCallback)(ZelAppRenderer *renderer, ZelRemoteParticipant *participant,
                                                  void *userData);
typedef ZelInt32 (*ZelAppRendererShareAddedCallback)(ZelAppRenderer *renderer, ZelRemoteSource *source,
                                                     void *userData);
typedef void (*ZelAppRendererShareRemovedCallback)(ZelAppRenderer *renderer, ZelRemoteSource *source,
                                                   void *userData);
typedef void (*ZelAppRendererWindowEventCallback)(ZelAppRenderer *renderer, ZelInt32 event, const void *data,
                                                  const ZelAppRendererEvent *record, void *userData);
// pair: {limit, reason}; reason 0 user, 1 processor, 2 bandwidth. Kind 1
// reports the viewable streams, kind 0 the participant limit.
typedef void (*ZelAppRendererDecodeLimitCallback)(ZelAppRenderer *renderer, ZelInt32 kind, const ZelUint32 *pair,
                                                  void *userData);
typedef void (*ZelAppRendererSourceRemovedCallback)(ZelAppRenderer *renderer, ZelInt32 kind, ZelRemoteSource *source,
                                                    void *userData);
typedef ZelInt32 (*ZelAppRendererSourceAddedCallback)(ZelAppRenderer *renderer, ZelInt32 kind,
                                                      ZelRemoteSource *source, void *userData);
typedef ZelUint8 (*ZelAppRendererSourceArrivingCallback)(ZelAppRenderer *renderer, ZelInt32 kind,
                                                         ZelRemoteSource *source, void *userData);
// Returns the action's code to confirm codes 1 to 6.
typedef ZelUint32 (*ZelAppRendererCpuActionCallback)(ZelAppRenderer *renderer,
                                                     const ZelAppRendererCpuActionRecord *record, void *userData);
typedef void (*ZelAppRendererWatchedFrameCallback)(ZelAppRenderer *renderer, ZelInt32 kind,
                                                   const ZelRemoteSource *source, const ZelVideoFrame *frame,
                                                   ZelUint32 cookie, void *userData);
typedef void (*ZelAppRendererSelectionChangeCallback)(ZelAppRenderer *renderer, ZelUint32 total, void *userData);
typedef void (*ZelAppRendererPinChangedCallback)(ZelAppRenderer *renderer, const char *uri, ZelUint32 uriLength,
                                                 ZelBool pinned, void *userData);
typedef void (*ZelAppRendererAcquiredAudioCallback)(ZelAppRenderer *renderer, ZelRemoteSource *source,
                                                    const void *frame, void *userData);
typedef void (*ZelAppRendererReservedCallback)(ZelAppRenderer *renderer, void *userData);

// Called around each step the update cycle runs (phase 0 before, 1 after);
// for the owner's diagnostics.
typedef void (*ZelAppRendererStepObserver)(ZelAppRenderer *renderer, ZelUint32 step, ZelInt32 phase, void *context);

struct ZelAppRenderer
{
    ZelWindow window;  // first: every window operation applies to a renderer

    // Show tables.
    ZelShowParameters *showParams;       // 32; entry i carries preference 31 - i
    ZelShowParameters *sceneSlotParams;  // 16
    ZelUint8 sceneSlotEnabled[ZEL_APP_RENDERER_SCENE_SLOTS];
    ZelUint32 sceneSlotCount;
    ZelMutex sceneLock;  // scene slots and the dynamic watch
    ZelUint32 selectedRequested;

    // Source lists, under listLock.
    ZelAppRendererSourceLists *sourceLists;
    ZelUint32 cpuPixelRatePerStream;
    ZelUint8 shareDocked;  // through ZelAppRendererShareDocked_ and ZelAppRendererSetShareDocked_ only
    char dockedShareUri[128];
    ZelUint32 layoutSourceCount;
    ZelUint8 previewInLayout;
    ZelUint32 windowCount;
    ZelMutex listLock;

    // Pin buttons clicked under the scene lock, done once it is released;
    // under pinLock, which is taken last.
    struct
    {
        ZelRemoteSource source;  // a reference
        ZelUint8 pin;
    } pendingPins[ZEL_APP_RENDERER_PENDING_PINS];
    ZelUint32 pendingPinCount;
    ZelMutex pinLock;

    // Update cycle.
    ZelUint32 queuedUpdateFlags;
    ZelUint8 updateRunning;
    ZelMutex updateLock;
    ZelMutex participantDataLock;

    // Bandwidth, bits per second.
    ZelUint32 averageReceiveBandwidth;
    ZelUint32 userReceiveBandwidth;
    ZelTime lastCpuCheck;
    ZelTime lastBandwidthCheck;
    ZelUint32 audioReceiveBandwidth;
    ZelUint8 bandwidthAveraged;
    ZelUint8 showSent;
    ZelUint32 bandwidthAtLastShow;
    ZelAppRendererShown lastShown[ZEL_APP_RENDERER_SHOW_PARAMS];

    // Processor, limits and allocation, under resourceLock.
    ZelAppRendererCpu cpu;
    ZelMutex resourceLock;
    // How deep resourceLock is held, and the selected-count request to make
    // once it is let go: the conference takes its own lock for it, and
    // delivers its updates to the renderer, which takes resourceLock, under
    // that lock.
    ZelUint32 resourceDepth;
    ZelUint8 selectedRequestPending;
    ZelUint32 selectedRequestCount;
    ZelLocalParticipant *selectedRequestParticipant;
    ZelUint32 userPixelRate;
    ZelUint32 cpuPixelRate;
    ZelUint32 bandwidthPixelRate;
    ZelInt32 decodeLimit;  // -1 until first computed; compared unsigned
    ZelInt32 viewableStreams;
    ZelInt32 participantLimit;
    ZelUint32 userMaxParticipants;
    ZelUint32 selectedCount;
    ZelUint32 maxTiles;
    ZelUint32 minSourceBandwidth;
    ZelUint8 preferredAuto;
    ZelUint8 dockedThumbnail;
    ZelUint32 preferredParticipants;
    ZelUint8 safeMode;
    ZelUint8 audioOnRequest;
    ZelUint8 decoderHint;

    // Layout.
    ZelAppRenderer2dLayoutOptions layoutOptions;
    ZelInt32 clientWidth;
    ZelInt32 clientHeight;

    // Self view.
    ZelAppRendererWindowSet *windowSet;
    ZelMutex windowSetLock;
    ZelUint8 previewEnabled;
    ZelInt32 previewMode;
    ZelUint8 previewOnFirstWindow;
    void *preview;
    ZelMutex previewLock;

    // Audio.
    ZelUint32 audioStreamCount;
    ZelMutex audioStreamLock;
    ZelMutex speakerLock;
    ZelAudioPlaybackDevice *speaker;

    // Callbacks.
    ZelAppRendererParticipantCallback participantAdded;
    ZelAppRendererParticipantCallback participantRemoved;
    ZelAppRendererShareAddedCallback shareAdded;
    ZelAppRendererShareRemovedCallback shareRemoved;
    ZelAppRendererWindowEventCallback windowEvent;
    ZelAppRendererDecodeLimitCallback decodeLimitChanged;
    ZelAppRendererSourceRemovedCallback sourceRemoved;
    ZelAppRendererSourceAddedCallback sourceAdded;
    ZelAppRendererSourceArrivingCallback sourceArriving;
    ZelAppRendererCpuActionCallback cpuAction;
    ZelAppRendererWatchedFrameCallback watchedFrame;
    ZelAppRendererSelectionChangeCallback selectionChangeCb;
    ZelAppRendererPinChangedCallback participantPinChangedCb;
    ZelAppRendererAcquiredAudioCallback acquiredAudio;
    ZelAppRendererReservedCallback reserved;

    // Participant.
    ZelLocalParticipant *localParticipant;
    ZelAudioAES *echoCanceller;  // set and used under echoLock (the speaker's mix thread uses it)
    ZelMutex echoLock;
    ZelMutex stateLock;
    ZelInt32 renderingState;  // 0 active, 2 stopped
    ZelUint8 visible;
    ZelInt32 speakerLevel;
    ZelInt32 lastFrameLevel;
    ZelUint32 speakerVolume;
    ZelUint8 highEndSystem;
    ZelUint8 unlimitedPixelRate;
    ZelUint8 forceShowSend;
    ZelInt32 temporalPreference;
    void *userData;
    ZelUnordered_ZelString__ZelString *nameOverrides;  // participant URI text to display name
    ZelMutex nameLock;
    ZelAllocator *allocator;
    ZelInt32 renderingMode;

    // Scene.
    ZelTilesScene tilesScene;
    ZelUint8 tilesSceneMade;
    ZelTilesScene *scene;  // the interface, or null when no scene is drawn
    ZelTilesParticipant *selfNode;
    ZelTilesStream *previewStream;
    ZelTilesParticipant *selectedNodes[ZEL_APP_RENDERER_MAX_PARTICIPANTS];
    ZelRemoteParticipant selectedParticipants[ZEL_APP_RENDERER_MAX_PARTICIPANTS];
    ZelUint32 selectedParticipantCount;
    ZelMutex selectedLock;
    ZelUint8 selfViewWatch;  // read by the camera's frames: atomic loads and stores only
    ZelUint8 defaultRendering;
    ZelShowParameters *dynamicWatch;  // 16
    ZelUint32 numShowParamsWatch;     // 0: no dynamic watch; set under sceneLock, read with ZelAppRendererWatchCount
    void *impl;
    ZelUint8 cpuMonitoringOff;
    ZelUint8 bandwidthMonitoringOff;
    ZelUint32 shareFrameWidth;
    ZelUint32 shareFrameHeight;
    ZelUint8 letterBoxAllowed;
    ZelUint8 childWindow;
    ZelUint8 interactionOff;  // read by the scene through its owner
    ZelUint8 tileInputDisabled;  // the same, for the tiles alone (atomic)

    // Injection points: the call and the processor times.
    const ZelAppRendererCallOps *callOps;
    void *callContext;
    ZelAppRendererCpuTimesSampler cpuSampler;
    void *cpuSamplerContext;
    ZelCpuTimes cpuTimes;  // the reference of the next usage sample
    ZelAppRendererStepObserver stepObserver;
    void *stepObserverContext;

    // Received audio: the players and the mix's voice detector.
    void *audio;
};

// Whether a share is docked in the strip: set by the host's video mode and
// the call's end, read by the limits under other locks.
static inline bool ZelAppRendererShareDocked_(const ZelAppRenderer *r)
{
    return __atomic_load_n(&r->shareDocked, __ATOMIC_RELAXED) != 0;
}
static inline void ZelAppRendererSetShareDocked_(ZelAppRenderer *r, bool docked)
{
    __atomic_store_n(&r->shareDocked, static_cast<ZelUint8>(docked ? 1 : 0), __ATOMIC_RELAXED);
}

// The number of dynamic-watch entries, for readers that do not hold
// sceneLock (the signalling thread's selection callback among them).
inline ZelUint32 ZelAppRendererWatchCount(const ZelAppRenderer *r)
{
    return __atomic_load_n(&r->numShowParamsWatch, __ATOMIC_ACQUIRE);
}

// Layout options -----------------------------------------------------------------

ZelAppRenderer2dLayoutOptions *ZelAppRenderer2dLayoutOptionsConstruct(
    ZelAppRenderer2dLayoutOptions *options, ZelUint32 tileAspectWidth, ZelUint32 tileAspectHeight,
    ZelUint32 squeezePercent, ZelUint32 stretchPercent, ZelUint8 sameSizeGroups, ZelUint8 orientationCheck,
    ZelUint8 preferGapFree);
void ZelAppRenderer2dLayoutOptionsDestruct(ZelAppRenderer2dLayoutOptions *options);
ZelAppRenderer2dLayoutOptions *ZelAppRenderer2dLayoutOptionsCopy(ZelAppRenderer2dLayoutOptions *options,
                                                                 const ZelAppRenderer2dLayoutOptions *source);
void ZelAppRenderer2dLayoutOptionsSetTileAspectWidth(ZelAppRenderer2dLayoutOptions *o, ZelUint32 v);
ZelUint32 ZelAppRenderer2dLayoutOptionsGetTileAspectWidth(const ZelAppRenderer2dLayoutOptions *o);
void ZelAppRenderer2dLayoutOptionsSetTileAspectHeight(ZelAppRenderer2dLayoutOptions *o, ZelUint32 v);
ZelUint32 ZelAppRenderer2dLayoutOptionsGetTileAspectHeight(const ZelAppRenderer2dLayoutOptions *o);
void ZelAppRenderer2dLayoutOptionsSetSqueezePercent(ZelAppRenderer2dLayoutOptions *o, ZelUint32 v);
ZelUint32 ZelAppRenderer2dLayoutOptionsGetSqueezePercent(const ZelAppRenderer2dLayoutOptions *o);
void ZelAppRenderer2dLayoutOptionsSetStretchPercent(ZelAppRenderer2dLayoutOptions *o, ZelUint32 v);
ZelUint32 ZelAppRenderer2dLayoutOptionsGetStretchPercent(const ZelAppRenderer2dLayoutOptions *o);
void ZelAppRenderer2dLayoutOptionsSetSameSizeGroups(ZelAppRenderer2dLayoutOptions *o, ZelUint8 v);
ZelUint8 ZelAppRenderer2dLayoutOptionsGetSameSizeGroups(const ZelAppRenderer2dLayoutOptions *o);
void ZelAppRenderer2dLayoutOptionsSetOrientationCheck(ZelAppRenderer2dLayoutOptions *o, ZelUint8 v);
ZelUint8 ZelAppRenderer2dLayoutOptionsGetOrientationCheck(const ZelAppRenderer2dLayoutOptions *o);
void ZelAppRenderer2dLayoutOptionsSetPreferGapFree(ZelAppRenderer2dLayoutOptions *o, ZelUint8 v);
ZelUint8 ZelAppRenderer2dLayoutOptionsGetPreferGapFree(const ZelAppRenderer2dLayoutOptions *o);

// Object ------------------------------------------------------------------------

// A top-level window titled "Conference" of width x height, then the
// renderer proper. Null, with everything undone, on failure.
ZelAppRenderer *ZelAppRendererConstruct(ZelAppRenderer *renderer, ZelUint32 width, ZelUint32 height,
                                        ZelInt32 renderingMode, const ZelAppRenderer2dLayoutOptions *layoutOptions,
                                        ZelUint32 maxParticipants, ZelInt32 preferredParticipants,
                                        ZelResourceMonitor *resourceMonitor, const char *localName,
                                        ZelAppRendererDecodeLimitCallback decodeLimitChanged,
                                        ZelAppParticipant **appParticipant, void *userData,
                                        ZelBool participantNameDisplay, ZelBool defaultRendering,
                                        ZelAllocator *allocator);
// The same inside the native window parent at rect; border is handed to the
// window.
ZelAppRenderer *ZelAppRendererConstructChild(ZelAppRenderer *renderer, void *parent, const ZelRect *rect,
                                             ZelBool border, ZelInt32 renderingMode,
                                             const ZelAppRenderer2dLayoutOptions *layoutOptions,
                                             ZelUint32 maxParticipants, ZelInt32 preferredParticipants,
                                             ZelResourceMonitor *resourceMonitor, const char *localName,
                                             ZelAppRendererDecodeLimitCallback decodeLimitChanged,
                                             ZelAppParticipant **appParticipant, void *userData,
                                             ZelBool participantNameDisplay, ZelBool defaultRendering,
                                             ZelAllocator *allocator);
// The renderer proper over a window already made.
ZelAppRenderer *ZelAppRendererConstruct_(ZelAppRenderer *renderer, ZelInt32 renderingMode,
                                         const ZelAppRenderer2dLayoutOptions *layoutOptions,
                                         ZelUint32 maxParticipants, ZelInt32 preferredParticipants,
                                         ZelResourceMonitor *resourceMonitor, const char *localName,
                                         ZelAppRendererDecodeLimitCallback decodeLimitChanged,
                                         ZelAppParticipant **appParticipant, void *userData,
                                         ZelBool participantNameDisplay, ZelBool defaultRendering,
                                         ZelAllocator *allocator);
void ZelAppRendererDestruct(ZelAppRenderer *renderer);

// Replaces the call operations (null: the defaults).
void ZelAppRendererSetCallOps(ZelAppRenderer *renderer, const ZelAppRendererCallOps *ops, void *context);
// Replaces how processor times are read (null: the system's).
void ZelAppRendererSetCpuTimesSampler(ZelAppRenderer *renderer, ZelAppRendererCpuTimesSampler sampler,
                                      void *context);
void ZelAppRendererSetStepObserver(ZelAppRenderer *renderer, ZelAppRendererStepObserver observer, void *context);

// False when a participant is already attached.
ZelBool ZelAppRendererAttachParticipant(ZelAppRenderer *renderer, ZelAppParticipant **appParticipant);
// Attachment to a local participant and its echo canceller (may be null).
ZelBool ZelAppRendererAttachLocalParticipant(ZelAppRenderer *renderer, ZelLocalParticipant *lp,
                                             ZelAudioAES *echoCanceller);
// False when nothing is attached.
ZelBool ZelAppRendererDetachParticipant(ZelAppRenderer *renderer);

void ZelAppRendererStart(ZelAppRenderer *renderer);
void ZelAppRendererStop(ZelAppRenderer *renderer);
void ZelAppRendererSetVisible(ZelAppRenderer *renderer, ZelBool visible);
void ZelAppRendererSetStopped(ZelAppRenderer *renderer);
ZelBool ZelAppRendererIsActive(ZelAppRenderer *renderer);
// Drops the per-call state after a call ends or before one starts.
void ZelAppRendererReset(ZelAppRenderer *renderer);
// A call started; audioFlag is the call event's integer.
void ZelAppRendererOnCallStarted(ZelAppRenderer *renderer, ZelInt32 audioFlag);
// The conference was joined.
void ZelAppRendererOnJoined_(ZelAppRenderer *renderer);
void ZelAppRendererSetVideoWindowPosition(ZelAppRenderer *renderer, const ZelRect *rect);
void ZelAppRendererDefaultRenderingOff_(ZelAppRenderer *renderer, ZelBool off);
void ZelAppRendererAllowLetterBoxScaling_(ZelAppRenderer *renderer, ZelBool allow);
void ZelAppRendererSetRenderingMode(ZelAppRenderer *renderer, ZelInt32 mode);
void ZelAppRendererSetInteractionOff(ZelAppRenderer *renderer, ZelBool off);
// Tiles made while disabled take no pointer input, and no pointer event
// reaches the renderer's pin handling.
void ZelAppRendererSetTileInputDisabled(ZelAppRenderer *renderer, ZelBool disabled);
// Taken, logged and without effect: the scene draws no label, background
// or monitor layout of the host's. The colours are three bytes (red, green,
// blue); the background is the host's picture (a ZelYuv420Image) of
// width x height; a mode 2 layout is two u32 values, mode 1 has none.
void ZelAppRendererSetLabel(ZelAppRenderer *renderer, const char *text, const ZelUint8 *textColour,
                            const ZelUint8 *backgroundColour);
void ZelAppRendererSetBackground(ZelAppRenderer *renderer, const void *picture, ZelUint32 width, ZelUint32 height);
void ZelAppRendererSetMonitors(ZelAppRenderer *renderer, const void *layout, ZelInt32 mode);
// The monitor setter under the name the join's callers know it by.
static inline void ZelAppRendererSetMonitorLayout(ZelAppRenderer *renderer, const void *layout, ZelInt32 mode)
{
    ZelAppRendererSetMonitors(renderer, layout, mode);
}
// Shows name for the participant whose URI text is uri, now and whenever it
// joins; false when memory runs out or a text is missing.
ZelBool ZelAppRendererSetParticipantDisplayName(ZelAppRenderer *renderer, const char *uri, const char *name);
// Drops the override and gives the participant its own name back; false when
// there was none.
ZelBool ZelAppRendererClearParticipantDisplayName(ZelAppRenderer *renderer, const char *uri);
static inline ZelBool ZelAppRendererResetParticipantDisplayName(ZelAppRenderer *renderer, const char *uri)
{
    return ZelAppRendererClearParticipantDisplayName(renderer, uri);
}
// A static watch of source: it is asked at width x height and frameRate and
// kept in the layout while the renderer is hidden. False when the source
// has no record of the renderer's.
ZelBool ZelAppRendererStartSourceWatch_(ZelAppRenderer *renderer, const ZelRemoteSource *source, ZelUint32 width,
                                        ZelUint32 height, ZelUint32 frameRate, ZelUint32 minIntervalMs,
                                        ZelUint32 cookie);
// Ends it; a video source goes back to the router.
ZelBool ZelAppRendererStopSourceWatch_(ZelAppRenderer *renderer, const ZelRemoteSource *source);
// Watches the first count selected positions at the given parameters (at
// most 16); 0 ends the dynamic watch.
void ZelAppRendererSetDynamicWatch_(ZelAppRenderer *renderer, const ZelShowParameters *parameters, ZelUint32 count);
void ZelAppRendererControlSelfViewWatch_(ZelAppRenderer *renderer, ZelBool on);
// -1 leaves the choice to the scene; otherwise the scene emphasises n tiles
// (0: as many as it likes).
void ZelAppRendererSetNumPreferredParticipants(ZelAppRenderer *renderer, ZelInt32 n);
void ZelAppRendererSetDecoderHint(ZelAppRenderer *renderer, ZelBool on);

// The update cycle: runs the steps of flags (ZEL_APP_RENDERER_UPDATE_*), or
// queues them for the thread already running a cycle.
void ZelAppRendererUpdate(ZelAppRenderer *renderer, ZelUint32 flags);

// Scene pass-throughs; each does nothing without a scene.
void ZelAppRendererSetParticipantBorder(ZelAppRenderer *renderer, ZelBool on);
void ZelAppRendererSetMaxTiles(ZelAppRenderer *renderer, ZelUint32 count);
void ZelAppRendererSetOrientation(ZelAppRenderer *renderer, ZelUint32 orientation);
void ZelAppRendererRenderNow(ZelAppRenderer *renderer);
// In a lecture a hidden presenter's tile goes back to the router's choice
// instead of the dock.
void ZelAppRendererSetLectureListenerMode(ZelAppRenderer *renderer, ZelBool on);
void ZelAppRendererShowParticipantNames(ZelAppRenderer *renderer, ZelBool on);
// flags: frame statistics, delay statistics, order labels; null switches
// all three off.
void ZelAppRendererShowStatisticsLabels(ZelAppRenderer *renderer, const ZelBool *flags);
// The size of labels and tile buttons; a value <= 0 gives 1.0.
void ZelAppRendererSetScaleFactor(ZelAppRenderer *renderer, double scale);
void ZelAppRendererToggleVideoStrip(ZelAppRenderer *renderer);
void ZelAppRendererToggleShareStrip(ZelAppRenderer *renderer);
ZelUint32 ZelAppRendererGetVideoStripCount(ZelAppRenderer *renderer);
ZelUint32 ZelAppRendererGetShareStripCount(ZelAppRenderer *renderer);
ZelBool ZelAppRendererIsVideoStripShown(ZelAppRenderer *renderer);
ZelBool ZelAppRendererIsShareStripShown(ZelAppRenderer *renderer);
ZelTilesScene *ZelAppRendererGetScene(ZelAppRenderer *renderer);

ZelUint32 ZelAppRendererGetUserMaxParticipants(ZelAppRenderer *renderer);
ZelBool ZelAppRendererIsVisible(ZelAppRenderer *renderer);
ZelBool ZelAppRendererIsShareDocked(ZelAppRenderer *renderer);
ZelInt32 ZelAppRendererGetSpeakerLevel(ZelAppRenderer *renderer);
// The received audio's energy figure, as the host's energy query reads it.
static inline ZelInt32 ZelAppRendererGetAudioEnergy(ZelAppRenderer *renderer)
{
    return ZelAppRendererGetSpeakerLevel(renderer);
}
ZelUint32 ZelAppRendererGetSpeakerVolume(ZelAppRenderer *renderer);
// Percent, at most 200.
void ZelAppRendererSetSpeakerVolume(ZelAppRenderer *renderer, ZelUint32 percent);
ZelAudioPlaybackDevice *ZelAppRendererGetAudioPlaybackDevice(ZelAppRenderer *renderer);
// One entry per received audio source: its participant's name and how long
// (ns) the participant has been talking, -1 while silent.
typedef struct ZelAppRendererAudioActivity
{
    char name[257];
    ZelInt64 time;
} ZelAppRendererAudioActivity;
// Fills at most max entries; returns how many.
ZelUint32 ZelAppRendererGetAudioActivity(ZelAppRenderer *renderer, ZelAppRendererAudioActivity *entries,
                                         ZelUint32 max);

void ZelAppRendererSetParticipantAddedCallback(ZelAppRenderer *renderer, ZelAppRendererParticipantCallback cb);
void ZelAppRendererSetParticipantRemovedCallback(ZelAppRenderer *renderer, ZelAppRendererParticipantCallback cb);
void ZelAppRendererSetShareAddedCallback(ZelAppRenderer *renderer, ZelAppRendererShareAddedCallback cb);
void ZelAppRendererSetShareRemovedCallback(ZelAppRenderer *renderer, ZelAppRendererShareRemovedCallback cb);
void ZelAppRendererSetWindowEventCallback(ZelAppRenderer *renderer, ZelAppRendererWindowEventCallback cb);
void ZelAppRendererSetSourceRemovedCallback(ZelAppRenderer *renderer, ZelAppRendererSourceRemovedCallback cb);
void ZelAppRendererSetSourceAddedCallback(ZelAppRenderer *renderer, ZelAppRendererSourceAddedCallback cb);
void ZelAppRendererSetSourceArrivingCallback(ZelAppRenderer *renderer, ZelAppRendererSourceArrivingCallback cb);
void ZelAppRendererSetCpuActionCallback(ZelAppRenderer *renderer, ZelAppRendererCpuActionCallback cb);
void ZelAppRendererSetWatchedFrameCallback(ZelAppRenderer *renderer, ZelAppRendererWatchedFrameCallback cb);
static inline void ZelAppRendererSetFrameCallback(ZelAppRenderer *renderer, ZelAppRendererWatchedFrameCallback cb)
{
    ZelAppRendererSetWatchedFrameCallback(renderer, cb);
}
void ZelAppRendererSetSelectionChangeCallback(ZelAppRenderer *renderer, ZelAppRendererSelectionChangeCallback cb);
void ZelAppRendererSetParticipantPinChangedCallback(ZelAppRenderer *renderer, ZelAppRendererPinChangedCallback cb);
void ZelAppRendererSetAcquiredAudioCallback(ZelAppRenderer *renderer, ZelAppRendererAcquiredAudioCallback cb);
void ZelAppRendererSetReservedCallback(ZelAppRenderer *renderer, ZelAppRendererReservedCallback cb);

// Self view ---------------------------------------------------------------------

// The self view's record: which of the window set's windows shows it (none
// in mode 3).
typedef struct ZelAppRendererPreview
{
    ZelInt32 mode;
    ZelAppRendererWindowSet *windowSet;  // one reference, or null
    ZelWindow *window;
} ZelAppRendererPreview;

// 2 is the scene's own self view; other modes make a preview record.
void ZelAppRendererSetPreviewMode(ZelAppRenderer *renderer, ZelInt32 mode);
// Shows or hides the self-view tile of the local source named name.
void ZelAppRendererEnablePreview(ZelAppRenderer *renderer, ZelBool on, const char *name);
// A captured frame of the self view, from the capturer's thread.
void ZelAppRendererOnSelfViewFrame(ZelAppRenderer *renderer, const ZelVideoFrame *frame);

// The local participant's slot handlers the renderer installs.
void ZelAppRendererOnParticipantAdded(ZelLocalParticipant *lp, ZelRemoteParticipant *participant, void *user);
void ZelAppRendererOnParticipantRemoved(ZelLocalParticipant *lp, ZelRemoteParticipant *participant, void *user);
// Slots 8 and 9: a remote source appeared or went. Video and application
// sources get the renderer's record; audio sources are asked for unless
// audio comes on request.
void ZelAppRendererOnSourceAdded(ZelLocalParticipant *lp, ZelRemoteParticipant *participant, ZelRemoteSource *source,
                                 void *user);
void ZelAppRendererOnSourceRemoved(ZelLocalParticipant *lp, ZelRemoteParticipant *participant,
                                   ZelRemoteSource *source, void *user);
void ZelAppRendererReleaseSourceData(ZelAppRenderer *renderer, ZelAppVideoSourceData *data);
// The size of the last picture the renderer put into one of the source's
// tiles; 0 x 0 when the source has no record or has not shown a picture.
void ZelAppRendererGetSourceFrameSize(ZelAppRenderer *renderer, const ZelRemoteSource *source, ZelUint32 *width,
                                      ZelUint32 *height);
// A source's video mode: 0 not shown, 1 shown (a share docked, a video left
// to the router), 2 pinned.
void ZelAppRendererSetVideoMode(ZelAppRenderer *renderer, const ZelRemoteSource *source, ZelUint32 mode);
// Slot 15: the router's selection changed; positions 0 to 15 (0 the loudest
// speaker), 24 for none.
void ZelAppRendererOnSelectionChanged(ZelLocalParticipant *lp, ZelRemoteParticipant *participants,
                                      const ZelInt32 *oldPositions, const ZelInt32 *newPositions, ZelUint32 count,
                                      ZelUint32 total, void *user);
// Slot 21: a received frame. Video frames run the resource check, go to the
// source's tiles and, when watched, to watchedFrame.
void ZelAppRendererOnMediaReceived(ZelLocalParticipant *lp, ZelRemoteSource *source, ZelMediaSample *frame,
                                   void *user);
void ZelAppRendererOnDecoderCreated(ZelLocalParticipant *lp, ZelRemoteSource *source,
                                    ZelCodecInstanceHead *decoder, void *user);
// The participant's data with a reference taken, or null (logged).
ZelAppParticipantData *ZelAppRendererGetParticipantData(ZelAppRenderer *renderer,
                                                        const ZelRemoteParticipant *participant);
void ZelAppRendererReleaseParticipantData(ZelAppRenderer *renderer, ZelAppParticipantData *data);

// Processor ladder ----------------------------------------------------------------

// Stores the five words; returns the high threshold now in force.
ZelUint32 ZelAppRendererSetCpuResourceManagerConfiguration(ZelAppRenderer *renderer, ZelUint32 dualCoreHigh,
                                                           ZelUint32 quadCoreHigh, ZelUint32 cpuScoreThreshold,
                                                           ZelUint32 checkInterval, ZelUint32 checkCount);
// One load sample, percent.
void ZelAppRendererSetCpuUsage(ZelAppRenderer *renderer, ZelUint32 percent);
// Reads the processor times, hands the usage since the previous reading to
// ZelAppRendererSetCpuUsage and returns it.
ZelUint32 ZelAppRendererSampleCpuUsage(ZelAppRenderer *renderer);
void ZelAppRendererApplyStreamCut(ZelAppRenderer *renderer);
// One evaluation when the interval has passed; true when a rung was taken
// or undone.
ZelBool ZelAppRendererApplyCpuUsage(ZelAppRenderer *renderer);
void ZelAppRendererApplyCpuLimitsToWindows(ZelAppRenderer *renderer);

// Decode limits and receive bandwidth ------------------------------------------

void ZelAppRendererSetMaxParticipants(ZelAppRenderer *renderer, ZelUint32 count);
void ZelAppRendererResetReceiveBandwidth(ZelAppRenderer *renderer, ZelUint32 bitsPerSecond);
void ZelAppRendererSetMaxDecodeRate(ZelAppRenderer *renderer, ZelUint32 pixelsPerSecond);
void ZelAppRendererSetDecodeRate_(ZelAppRenderer *renderer, ZelUint32 pixelsPerSecond);
void ZelAppRendererUpdateDecodeRateFromMonitor(ZelAppRenderer *renderer, const ZelResourceMonitor *monitor);
void ZelAppRendererRecalculateCpuPixelRatePerStream(ZelAppRenderer *renderer, ZelUint32 encodePixelRate,
                                                    ZelBool limitedBandwidth, ZelBool screenShare,
                                                    ZelBool appShare);
void ZelAppRendererSetHighEndSystem(ZelAppRenderer *renderer, ZelBool on);
void ZelAppRendererControlResourceMonitoring(ZelAppRenderer *renderer, ZelBool cpuOff, ZelBool bandwidthOff);
void ZelAppRendererSetMinimumRemoteSourceBw(ZelAppRenderer *renderer, ZelUint32 bitsPerSecond);
void ZelAppRendererSetDockedThumbNail(ZelAppRenderer *renderer, ZelBool on);
// The periodic check, on every received media frame.
void ZelAppRendererCheckResources(ZelAppRenderer *renderer);

ZelBool ZelAppRendererUpdateDecodeLimits(ZelAppRenderer *renderer, ZelBool force);
ZelBool ZelAppRendererUpdateDecodeLimitsAndApply(ZelAppRenderer *renderer, ZelBool force, ZelBool apply);
void ZelAppRendererUpdateParticipantLimit(ZelAppRenderer *renderer);
void ZelAppRendererReportDecodeLimit(ZelAppRenderer *renderer);
void ZelAppRendererSetSelectedCount(ZelAppRenderer *renderer, ZelUint32 count);
void ZelAppRendererSetSelectedParticipantListSize(ZelAppRenderer *renderer);
void ZelAppRendererCalculateAndUpdateSelectedSize(ZelAppRenderer *renderer);
void ZelAppRendererRecalculateMaxTiles(ZelAppRenderer *renderer);
void ZelAppRendererUpdateMaxTiles(ZelAppRenderer *renderer);
ZelBool ZelAppRendererOnReceiveBandwidthChange(ZelAppRenderer *renderer, ZelBool force);

// Window allocation and show requests ------------------------------------------

void ZelAppRendererSetTemporalSpatialPreference(ZelAppRenderer *renderer, ZelInt32 temporal);
void ZelAppRendererSetUnlimitedPixelRate(ZelAppRenderer *renderer, ZelBool on);
void ZelAppRendererEnableSafeMode_(ZelAppRenderer *renderer, ZelBool on);
// Static, dynamic and total windows of the moment.
void ZelAppRendererCountWindows(ZelAppRenderer *renderer, ZelUint32 *staticCount, ZelUint32 *dynamicCount,
                                ZelUint32 *total);
void ZelAppRendererAllocateResourceToVideoWindows(ZelAppRenderer *renderer);
void ZelAppRendererCalcPixelRate(ZelAppRenderer *renderer);
void ZelAppRendererCalcBandwidthForEachWindow(ZelAppRenderer *renderer);
void ZelAppRendererApplyTradeOff(ZelAppRenderer *renderer);
void ZelAppRendererShowApp(ZelAppRenderer *renderer);
void ZelAppRendererShowStatic(ZelAppRenderer *renderer, ZelUint32 staticCount);
// Update mode (periodic false) or periodic mode.
void ZelAppRendererShowIfModified(ZelAppRenderer *renderer, ZelBool periodic);
// The selected show request for count dynamic windows after staticCount
// static ones.
void ZelAppRendererSendSelectedShow(ZelAppRenderer *renderer, ZelUint32 staticCount, ZelUint32 count);
// The whole allocation: resources, pixel rates, bandwidths, trade-off,
// processor pass, then show-if-modified.
void ZelAppRendererAllocate(ZelAppRenderer *renderer, ZelBool periodic);

// Received audio ----------------------------------------------------------------

typedef struct ZelMediaFrame ZelMediaFrame;
typedef struct ZelAudioSamples ZelAudioSamples;
typedef struct ZelAudioPlaybackStream ZelAudioPlaybackStream;

// Operation 0 replaces the speaker (the old one stopped, waiting when a new
// one is given), 1 starts it, 2 stops it; flag leaves the device running
// when stopping. Always true.
ZelBool ZelAppRendererControlAudioPlaybackDevice(ZelAppRenderer *renderer, ZelAudioPlaybackDevice *speaker,
                                                 ZelBool flag, ZelInt32 operation);
// A player for a remote audio source, with a stream when the speaker runs.
void ZelAppRendererAddAudioPlayer_(ZelAppRenderer *renderer, ZelLocalParticipant *lp,
                                   const ZelRemoteSource *source);
void ZelAppRendererRemoveAudioPlayer_(ZelAppRenderer *renderer, const ZelRemoteSource *source);
ZelUint32 ZelAppRendererGetAudioPlayerCount_(ZelAppRenderer *renderer);
// The source's playback stream, or null.
ZelAudioPlaybackStream *ZelAppRendererGetAudioStream_(ZelAppRenderer *renderer, const ZelRemoteSource *source);
// A received audio frame: to acquiredAudio, to the source's stream, the
// level, then the participant's lip sync (throttled).
void ZelAppRendererOnAudioReceived_(ZelAppRenderer *renderer, ZelRemoteSource *source, const ZelMediaFrame *frame);
// The speaker's mixed-data callback (user data: the renderer).
void ZelAppRendererMixedData_(ZelAudioPlaybackDevice *speaker, ZelAudioSamples *mixed, void *userData);
// The video delay window of the source's participant from its audio
// buffering, onto its video tiles; throttled: at most once in 3 s.
ZelBool ZelAppRendererSynchronizeAudioVideo_(ZelAppRenderer *renderer, const ZelRemoteSource *source,
                                             ZelBool throttled);
void ZelAppRendererSynchronizeLayout_(ZelAppRenderer *renderer);
ZelBool ZelAppRendererIsAudioSource_(const ZelRemoteSource *source);
// The speaker level's next value for a frame level (dB).
ZelInt32 ZelAppRendererSmoothLevel_(ZelInt32 speakerLevel, ZelInt32 frameLevel);
// The level change of a mix played at volume percent.
ZelInt32 ZelAppRendererVolumeLevelOffset_(ZelUint32 volume);
ZelBool ZelAppRendererAudioConstruct_(ZelAppRenderer *renderer);
void ZelAppRendererAudioDestruct_(ZelAppRenderer *renderer);

// Pinning -----------------------------------------------------------------------

// Pins (mode 2) or releases to the router (mode 1) a remote video source;
// without a source the self view. False for an unchanged or unknown mode
// or a source that is not a video with a record.
ZelBool ZelAppRendererPinVideo(ZelAppRenderer *renderer, const ZelRemoteSource *source, ZelUint32 mode);
// The scene's pin button: the source becomes the one pinned video, or
// stops being pinned.
void ZelTilesRendererAddStaticRemoteSource(ZelAppRenderer *renderer, const ZelRemoteSource *source);
void ZelTilesRendererRemoveStaticRemoteSource(ZelAppRenderer *renderer, const ZelRemoteSource *source);
// The scene's owner hooks of the pin button: under the scene lock the
// tile's source (the owner data, a ZelAppVideoSourceData) is noted with a
// reference; after the lock is released, the pins noted are done in order.
void ZelAppRendererOwnerAddStaticSource_(void *renderer, void *tileOwnerData);
void ZelAppRendererOwnerRemoveStaticSource_(void *renderer, void *tileOwnerData);
void ZelAppRendererOwnerInputDone_(void *renderer);
// Gives each tile of the source the camera-control capability.
void ZelAppRendererSetFeccCapable(ZelAppRenderer *renderer, const ZelRemoteSource *source, ZelBool capable,
                                  const char *uri);

// Accessors -------------------------------------------------------------------

typedef struct ZelRemoteParticipantList
{
    ZelVector_ZelRemoteParticipant *vector;
    ZelAllocator *allocator;
} ZelRemoteParticipantList;
typedef struct ZelRemoteSourceList
{
    ZelVector_ZelRemoteSource *vector;
    ZelAllocator *allocator;
} ZelRemoteSourceList;

ZelRemoteParticipantList *ZelRemoteParticipantListConstruct(ZelRemoteParticipantList *list, ZelAllocator *allocator);
void ZelRemoteParticipantListDestruct(ZelRemoteParticipantList *list);
ZelUint32 ZelRemoteParticipantListGetSize(const ZelRemoteParticipantList *list);
ZelRemoteParticipant *ZelRemoteParticipantListAt(const ZelRemoteParticipantList *list, ZelUint32 n);
ZelRemoteSourceList *ZelRemoteSourceListConstruct(ZelRemoteSourceList *list, ZelAllocator *allocator);
void ZelRemoteSourceListDestruct(ZelRemoteSourceList *list);
ZelUint32 ZelRemoteSourceListGetSize(const ZelRemoteSourceList *list);
ZelRemoteSource *ZelRemoteSourceListAt(const ZelRemoteSourceList *list, ZelUint32 n);

// Queries ---------------------------------------------------------------------

// Each list query clears the list first and fills it with referenced
// copies; false without an attached call or when memory runs out.
ZelBool ZelAppRendererGetRemoteParticipants(ZelAppRenderer *renderer, ZelRemoteParticipantList *list);
// Every application share of every remote participant.
ZelBool ZelAppRendererGetApplicationSources(ZelAppRenderer *renderer, ZelRemoteSourceList *list);
// The participants at the selected positions, in position order.
ZelBool ZelAppRendererGetSelectedParticipants(ZelAppRenderer *renderer, ZelRemoteParticipantList *list);
// The source's video mode, 0 when the renderer keeps no record of it.
ZelUint32 ZelAppRendererGetVideoMode(ZelAppRenderer *renderer, const ZelRemoteSource *source);
// The bytes and packets received on the source; false when its receiver
// has no statistics.
ZelBool ZelAppRendererGetSourceStatistics(ZelAppRenderer *renderer, const ZelRemoteSource *source,
                                          ZelUint32 *bytesReceived, ZelUint32 *packetsReceived);
// Takes the source out of static view unless a static watch or a static
// mode keeps it there.
void ZelAppRendererReleaseStaticSource(ZelAppRenderer *renderer, const ZelRemoteSource *source);

ZelUint8 ZelAppRendererEventGetKind(const ZelAppRendererEvent *event);
ZelUint8 ZelAppRendererEventGetSecondByte(const ZelAppRendererEvent *event);
ZelUint8 ZelAppRendererEventGetFlag(const ZelAppRendererEvent *event);
ZelInt32 ZelAppRendererEventGetValue(const ZelAppRendererEvent *event);
ZelInt32 ZelAppRendererEventGetCode(const ZelAppRendererEvent *event);
ZelRemoteSource *ZelAppRendererEventGetSource(const ZelAppRendererEvent *event);

ZelShowParameters *ZelShowParametersCopy(ZelShowParameters *target, const ZelShowParameters *source);
void ZelShowParametersSetPreference(ZelShowParameters *p, ZelUint32 value);
void ZelShowParametersSetPixelRate(ZelShowParameters *p, ZelUint32 value);
void ZelShowParametersSetBandwidth(ZelShowParameters *p, ZelUint32 value);
void ZelShowParametersSetTradeoff(ZelShowParameters *p, ZelUint32 value);
void ZelShowParametersClearTradeoff(ZelShowParameters *p);

// The local participant's hook setters for the slots the renderer uses.
void ZelLocalParticipantSetRendererHook(ZelLocalParticipant *lp, void *renderer);
void ZelLocalParticipantSetParticipantAddedHook(ZelLocalParticipant *lp,
                                                void (*cb)(ZelLocalParticipant *, ZelRemoteParticipant *, void *));
void ZelLocalParticipantSetParticipantRemovedHook(ZelLocalParticipant *lp,
                                                  void (*cb)(ZelLocalParticipant *, ZelRemoteParticipant *, void *));
void ZelLocalParticipantSetParticipantChangedHook(ZelLocalParticipant *lp,
                                                  void (*cb)(ZelLocalParticipant *, ZelRemoteParticipant *, void *));
void ZelLocalParticipantSetSourceAddedHook(ZelLocalParticipant *lp,
                                           void (*cb)(ZelLocalParticipant *, ZelRemoteParticipant *,
                                                      ZelRemoteSource *, void *));
void ZelLocalParticipantSetSourceRemovedHook(ZelLocalParticipant *lp,
                                             void (*cb)(ZelLocalParticipant *, ZelRemoteParticipant *,
                                                        ZelRemoteSource *, void *));
void ZelLocalParticipantSetSelectedChangedHook(ZelLocalParticipant *lp,
                                               void (*cb)(ZelLocalParticipant *, ZelRemoteParticipant *,
                                                          const ZelInt32 *, const ZelInt32 *, ZelUint32, ZelUint32,
                                                          void *));
void ZelLocalParticipantSetDecoderCreatedHook(ZelLocalParticipant *lp,
                                              void (*cb)(ZelLocalParticipant *, ZelRemoteSource *,
                                                         ZelCodecInstanceHead *, void *));
void ZelLocalParticipantSetFrameReadyHook(ZelLocalParticipant *lp,
                                          void (*cb)(ZelLocalParticipant *, ZelRemoteSource *, ZelMediaSample *,
                                                     void *));

#endif  // ZEL_APP_RENDERER_H
