// Video watches: the host asks the logic to watch remote sources (static
// watches of one source, dynamic watches of the router's selected
// participants) and its own camera (the self view), and receives every
// watched frame as OUT 2811 (remote) or 2812 (self view) with the pixels in
// the block, in the pixel format it chose.
//
// The logic keeps the static watch list and the last dynamic request under
// the watch-list lock: the event thread changes them and the renderer's
// source-added path reads the static list. The self-view flag and the frame
// format are atomics, because frames arrive on renderer threads.
//
// Threads: the IN-event and request handlers run on the logic event thread
// (the requests on the host's); ReceivedWatchedSourceFrame runs on whichever
// renderer thread delivers a frame and never blocks on the event thread.
#ifndef APP_LOGIC_WATCH_H
#define APP_LOGIC_WATCH_H

#include <atomic>

#include "ZelMutex.h"
#include "ZelTypes.h"

typedef struct AppLogic AppLogic;
typedef struct ZelAppRenderer ZelAppRenderer;
typedef struct ZelRemoteSource ZelRemoteSource;
typedef struct ZelVideoFrame ZelVideoFrame;

#define SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE 3210u
#define SARVO_CLIENT_IN_EVENT_STOP_WATCH_VIDEO_SOURCE 3211u
#define SARVO_CLIENT_IN_EVENT_SET_DYNAMIC_WATCH_VIDEO_SOURCE 3212u
#define SARVO_CLIENT_IN_EVENT_START_WATCH_SELF_VIEW 3213u
#define SARVO_CLIENT_IN_EVENT_STOP_WATCH_SELF_VIEW 3214u
#define SARVO_CLIENT_IN_EVENT_SET_RENDERER_VISIBLE 3215u
#define SARVO_CLIENT_IN_EVENT_RESTART_WATCH_VIDEO_SOURCE 3216u
#define SARVO_CLIENT_REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT 102520u
#define SARVO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT 102521u
#define SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED 2811u
#define SARVO_CLIENT_OUT_EVENT_PREVIEW_FRAME_RECEIVED 2812u

// Source types of a watch record.
#define SARVO_CLIENT_WATCH_SOURCE_VIDEO 0u
#define SARVO_CLIENT_WATCH_SOURCE_APPLICATION 1u
#define SARVO_CLIENT_WATCH_SOURCE_AUDIO 2u

// The largest number of participants shown or watched at once; static and
// dynamic watches together stay within it.
#define APP_LOGIC_MAX_WATCHED_PARTICIPANTS 16u
#define APP_LOGIC_STATIC_WATCH_CAPACITY 32u
#define APP_LOGIC_DYNAMIC_WATCH_ENTRIES 16u

// Four-character codes as little-endian words ("I420" is 'I' first).
#define APP_LOGIC_FOURCC(a, b, c, d) \
    ((ZelUint32)(a) | ((ZelUint32)(b) << 8) | ((ZelUint32)(c) << 16) | ((ZelUint32)(d) << 24))
#define APP_LOGIC_FOURCC_I420 APP_LOGIC_FOURCC('I', '4', '2', '0')
#define APP_LOGIC_FOURCC_YU12 APP_LOGIC_FOURCC('Y', 'U', '1', '2')
#define APP_LOGIC_FOURCC_ARGB APP_LOGIC_FOURCC('A', 'R', 'G', 'B')
#define APP_LOGIC_FOURCC_BGRA APP_LOGIC_FOURCC('B', 'G', 'R', 'A')

#define SARVO_CLIENT_WATCH_URI_SIZE 257u

// The record of IN events 3210, 3211 and 3216 and the static list's entry
// (288 bytes, little-endian).
typedef struct SarvoClientInEventWatchVideoSource
{
    char uri[SARVO_CLIENT_WATCH_URI_SIZE];  // NUL-terminated within the field
    ZelUint8 reserved[3];
    ZelUint32 sourceType;  // SARVO_CLIENT_WATCH_SOURCE_*; others match nothing
    ZelUint32 sourceId;    // 0: the first source of the type
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 frameRate;
    ZelUint32 minIntervalMs;
    ZelUint32 tag;  // carried back by every frame of the watch
} SarvoClientInEventWatchVideoSource;

// One entry of the dynamic request: the size and the highest frame rate
// wanted for one selected participant.
typedef struct SarvoClientDynamicWatchEntry
{
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 maxFrameRate;
} SarvoClientDynamicWatchEntry;

// The record of IN event 3212 (196 bytes).
typedef struct SarvoClientInEventDynamicWatchVideoSource
{
    ZelUint32 count;
    SarvoClientDynamicWatchEntry entries[APP_LOGIC_DYNAMIC_WATCH_ENTRIES];
} SarvoClientInEventDynamicWatchVideoSource;

// The frame block of OUT 2811 and 2812: this header, then the pixels from
// offset 292. The block is 296 + dataSize bytes and lives only during the
// host's callback.
typedef struct SarvoClientOutEventVideoFrame
{
    char uri[SARVO_CLIENT_WATCH_URI_SIZE];  // the remote participant's URI, or the local participant id
    ZelUint8 reserved[3];
    ZelUint32 mediaKind;  // 0 camera video, 1 application share
    ZelUint32 sourceId;
    ZelUint32 participantAttribute;
    ZelUint32 tag;
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 fourcc;  // "I420", "ARGB" or "BGRA"
    ZelUint32 dataSize;
    ZelUint8 data[4];  // the first of dataSize bytes
} SarvoClientOutEventVideoFrame;

#define SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_HEADER 292u
#define SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_OVERHEAD 296u

// What the logic keeps of the watches (a member of AppLogic).
typedef struct AppLogicWatchState
{
    ZelMutex lock;  // the static list and the dynamic request
    SarvoClientInEventWatchVideoSource staticList[APP_LOGIC_STATIC_WATCH_CAPACITY];
    ZelUint32 staticCount;
    SarvoClientInEventDynamicWatchVideoSource dynamicRequest;  // count at most 16
    std::atomic<ZelUint8> selfView;
    std::atomic<ZelUint32> format;  // a four-character code
    ZelUint8 constructed;
} AppLogicWatchState;

// Construction with the logic (format "ARGB", lists empty) and destruction.
void AppLogicWatchConstruct(AppLogic *logic);
void AppLogicWatchDestruct(AppLogic *logic);
// Registers the IN events 3210 to 3216, the two format requests and
// internal event 37 with the dispatchers.
void AppLogicWatchRegister(void);

// The limit of participants shown or watched at once (16).
ZelUint32 LogicGetMaxParticipants(void);

// IN-event handlers; each refuses a block shorter than its record.
void OnGuiStartWatch(AppLogic *logic, const void *block, ZelUint32 size);
void OnGuiStopWatch(AppLogic *logic, const void *block, ZelUint32 size);
void OnGuiReStartWatch(AppLogic *logic, const void *block, ZelUint32 size);
void OnGuiSetDynamicWatch(AppLogic *logic, const void *block, ZelUint32 size);
void OnGuiStartWatchSelfView(AppLogic *logic);
void OnGuiStopWatchSelfView(AppLogic *logic);
void OnGuiSetVisible(AppLogic *logic, ZelUint8 visible);

// The remote source a watch record names, with a reference the caller drops
// (ZelRemoteSourceDestruct on out); null without an active call, for a URI
// that does not parse or a participant or source that is not there.
ZelRemoteSource *AppLogicFindMediaSource(AppLogic *logic, const SarvoClientInEventWatchVideoSource *record,
                                         ZelRemoteSource *out);
// Starts the record's watch in the renderer when its source is there.
void LogicStartStaticWatch(const SarvoClientInEventWatchVideoSource *record, AppLogic *logic);
// True when one more static camera watch fits beside the dynamic ones; the
// counts are written when the pointers are given.
ZelBool LogicCanAddStaticWatch(AppLogic *logic, ZelUint32 *staticCount, ZelUint32 *dynamicCount);
// How many dynamic watches the static ones leave room for.
ZelUint32 LogicGetDynamicWatchAllowance(AppLogic *logic);
// Appends a copy; nothing for a URI and type already listed or a full list.
void LogicAddStaticWatchEntry(AppLogic *logic, const SarvoClientInEventWatchVideoSource *record);
ZelBool LogicIsInStaticWatchList(AppLogic *logic, const char *uri, ZelUint32 sourceType);
// Removes the entry of the record's URI and type.
void LogicRemoveStaticWatchEntry(AppLogic *logic, const SarvoClientInEventWatchVideoSource *record);
// Empties the static watch list (the call's end: the next call's sources
// are watched only when the host asks again).
void LogicClearStaticWatchList(AppLogic *logic);
// The first entry of any type whose URI equals uri regardless of ASCII
// letter case, copied to out; false when none. For the renderer's
// source-added callback, on its own thread.
ZelBool LogicFindStaticWatchEntry(AppLogic *logic, SarvoClientInEventWatchVideoSource *out, const char *uri);
// Queues internal event 37 with a statically watched source that came back,
// so the event thread watches it again; true when queued.
ZelBool AppLogicSendEventRestartStaticWatchSource(AppLogic *logic, const SarvoClientInEventWatchVideoSource *watch);

// Stores the dynamic request (at most 16 entries are copied), then hands it
// to the renderer within what the static watches leave.
void LogicStoreDynamicWatchRequest(AppLogic *logic, const SarvoClientInEventDynamicWatchVideoSource *request);
void LogicSetRendererDynamicWatch(AppLogic *logic);

// Hands the self-view flag to the renderer of an active call; the call
// logic calls it again when a call becomes active.
void LogicControlSelfViewWatch(AppLogic *logic);

// The frame format request (102521): "I420", "YU12", "ARGB" and "BGRA" are
// kept, others ignored with a warning; always 0.
ZelUint32 SetCurrentVideoWatchFormat(AppLogic *logic, ZelUint32 fourcc);
ZelUint32 LogicGetWatchVideoFormat(AppLogic *logic);
// Back to "ARGB"; the conference status clear calls it.
void LogicResetWatchVideoFormat(AppLogic *logic);

// The renderer's watched-frame callback (installed with the application
// object; userData is the logic): builds the frame block in the current
// format and sends it as OUT 2811 or 2812. A frame whose picture does not
// hold the pixels its size needs, or whose block would not fit 32 bits, is
// dropped.
void ReceivedWatchedSourceFrame(ZelAppRenderer *renderer, ZelInt32 selfView, const ZelRemoteSource *source,
                                const ZelVideoFrame *frame, ZelUint32 tag, void *logic);

#endif  // APP_LOGIC_WATCH_H
