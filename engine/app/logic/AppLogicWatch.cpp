// Video watches and frame delivery. See AppLogicWatch.h.
//
// A call is active while it is joined and the application object's renderer
// is attached to the call's local participant. The join and leave workers
// build, attach, detach and destroy the participant on their own threads;
// the event thread moves the call into and out of the joined state before
// and after them, so in that state the participant stays put while a
// handler uses it. Every lookup of a remote participant goes through the
// renderer's call operations, as the renderer's own lookups do.
#include "AppLogicWatch.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "AppLogic.h"
#include "AppLogicAppObject.h"
#include "AppLogicCommands.h"
#include "AppLogicEvents.h"
#include "ZelAllocator.h"
#include "ZelLog.h"
#include "ZelMediaFormat.h"
#include "ZelRemoteParticipant.h"
#include "ZelStr.h"
#include "ZelString.h"
#include "ZelUri.h"
#include "ZelVideoFrame.h"
#include "ZelVideoMediaFormat.h"
#include "ZelYuv420Image.h"
#include "renderer/ZelAppRenderer.h"

namespace {

#define WATCH_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

constexpr ZelUint32 kInternalEventRestartStaticWatch = 37;
constexpr ZelUint32 kWatchRecordSize = sizeof(SarvoClientInEventWatchVideoSource);
constexpr ZelUint32 kDynamicRecordSize = sizeof(SarvoClientInEventDynamicWatchVideoSource);
constexpr ZelUint32 kNoMediaKind = 0xFFFFFFFFu;
constexpr ZelUint32 kPixelAlignment = 16;

static_assert(kWatchRecordSize == 288, "the watch record crosses the API at 288 bytes");
static_assert(kDynamicRecordSize == 196, "the dynamic watch record crosses the API at 196 bytes");
static_assert(offsetof(SarvoClientInEventWatchVideoSource, sourceType) == 260, "source type at 260");
static_assert(offsetof(SarvoClientInEventWatchVideoSource, tag) == 284, "tag at 284");
static_assert(sizeof(SarvoClientOutEventVideoFrame) == SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_OVERHEAD,
              "the frame block's header and tail");
static_assert(offsetof(SarvoClientOutEventVideoFrame, mediaKind) == 260, "media kind at 260");
static_assert(offsetof(SarvoClientOutEventVideoFrame, data) == SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_HEADER,
              "pixels at 292");

struct ActiveCall
{
    ZelAppRenderer *renderer;
};

bool GetActiveCall(AppLogic *logic, ActiveCall *call)
{
    if (logic->callState.load() != APP_STATE_JOINED) return false;
    ZelApp *app = AppLogicGetApp(logic);
    if (AppLogicRendererParticipant(app) == nullptr) return false;
    call->renderer = &app->renderer;
    return true;
}

// A private copy of a host's record whose URI ends inside its field.
SarvoClientInEventWatchVideoSource CopyRecord(const void *block)
{
    SarvoClientInEventWatchVideoSource record;
    memcpy(&record, block, sizeof(record));
    record.uri[SARVO_CLIENT_WATCH_URI_SIZE - 1] = '\0';
    return record;
}

const char *TypeText(ZelUint32 sourceType) { return sourceType != 0 ? "application share" : "video"; }

// The remote-source media kind a watch's source type asks for.
ZelUint32 MediaKindOf(ZelUint32 sourceType)
{
    switch (sourceType) {
    case SARVO_CLIENT_WATCH_SOURCE_VIDEO:
        return 0;
    case SARVO_CLIENT_WATCH_SOURCE_APPLICATION:
        return 2;
    case SARVO_CLIENT_WATCH_SOURCE_AUDIO:
        return 1;
    default:
        return kNoMediaKind;
    }
}

ZelUint32 SourceType(const ZelRemoteSource *source)
{
    ZelMutexLock(&source->impl->lock);
    const ZelUint32 type = source->impl->description.type;
    ZelMutexUnlock(&source->impl->lock);
    return type;
}

// Index of the entry of uri and type in the static list, or -1; under the
// watch-list lock.
int FindEntryLocked(const AppLogicWatchState *w, const char *uri, ZelUint32 sourceType)
{
    for (ZelUint32 i = 0; i < w->staticCount; ++i)
        if (w->staticList[i].sourceType == sourceType && ZelStrCaseCmp(w->staticList[i].uri, uri) == 0)
            return static_cast<int>(i);
    return -1;
}

ZelUint32 DynamicCountLocked(const AppLogicWatchState *w)
{
    return w->dynamicRequest.count < APP_LOGIC_DYNAMIC_WATCH_ENTRIES ? w->dynamicRequest.count
                                                                      : APP_LOGIC_DYNAMIC_WATCH_ENTRIES;
}

bool IsKnownFormat(ZelUint32 fourcc)
{
    return fourcc == APP_LOGIC_FOURCC_I420 || fourcc == APP_LOGIC_FOURCC_YU12 || fourcc == APP_LOGIC_FOURCC_ARGB ||
           fourcc == APP_LOGIC_FOURCC_BGRA;
}

// The checks shared by start and restart of a camera watch: false, with the
// warning, when the limit leaves no room.
bool StaticWatchFits(AppLogic *logic)
{
    ZelUint32 staticCount = 0, dynamicCount = 0;
    if (LogicCanAddStaticWatch(logic, &staticCount, &dynamicCount)) return true;
    WATCH_LOG(ZEL_LOG_LEVEL_WARNING,
              "Static watch addition is not allowed as there are %d dynamic and %d static watch and allowed is %d",
              (int)dynamicCount, (int)staticCount, (int)LogicGetMaxParticipants());
    return false;
}

// IN-event and request operations ---------------------------------------------

ZelBool InStartWatch(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiStartWatch(logic, block, size);
    return ZEL_TRUE;
}

ZelBool InStopWatch(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiStopWatch(logic, block, size);
    return ZEL_TRUE;
}

ZelBool InSetDynamicWatch(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiSetDynamicWatch(logic, block, size);
    return ZEL_TRUE;
}

ZelBool InStartSelfView(AppLogic *logic, const void *, ZelUint32)
{
    OnGuiStartWatchSelfView(logic);
    return ZEL_TRUE;
}

ZelBool InStopSelfView(AppLogic *logic, const void *, ZelUint32)
{
    OnGuiStopWatchSelfView(logic);
    return ZEL_TRUE;
}

ZelBool InSetVisible(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(block != nullptr ? size : 0, 1)) return ZEL_FALSE;
    OnGuiSetVisible(logic, *static_cast<const ZelUint8 *>(block));
    return ZEL_TRUE;
}

ZelBool InRestartWatch(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiReStartWatch(logic, block, size);
    return ZEL_TRUE;
}

ZelUint32 RequestGetFormat(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < sizeof(ZelUint32)) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    const ZelUint32 fourcc = LogicGetWatchVideoFormat(logic);
    memcpy(block, &fourcc, sizeof(fourcc));
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 RequestSetFormat(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < sizeof(ZelUint32)) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelUint32 fourcc;
    memcpy(&fourcc, block, sizeof(fourcc));
    return SetCurrentVideoWatchFormat(logic, fourcc);
}

void OnRestartStaticWatchSource(AppLogic *logic, const void *data, ZelUint32 size)
{
    if (data == nullptr || !AppLogicEventSizeIsValid(size, kWatchRecordSize)) return;
    const SarvoClientInEventWatchVideoSource record = CopyRecord(data);
    LogicStartStaticWatch(&record, logic);
}

// Frame delivery ----------------------------------------------------------------

// The chroma planes of a width x height 4:2:0 picture as the host gets it:
// an odd last column or row of the picture has chroma samples of its own.
ZelUint64 ChromaSide(ZelUint32 side) { return ((ZelUint64)side + 1) / 2; }

// True when the image's three planes store every sample of a width x height
// 4:2:0 picture, rounded-up chroma included. Chroma records report the
// truncated halves, so the planes' blocks are what is measured.
bool PlanesHoldPicture(const ZelYuv420Image *image, ZelUint32 width, ZelUint32 height)
{
    const ZelImagePlaneRef *planes[3] = {&image->y, &image->u, &image->v};
    for (int i = 0; i < 3; ++i) {
        const ZelImagePlane *plane = planes[i]->plane;
        const ZelUint64 w = i == 0 ? width : ChromaSide(width), h = i == 0 ? height : ChromaSide(height);
        if (plane == nullptr || planes[i]->first == nullptr || plane->data == nullptr) return false;
        if (plane->pitch < 0 || (ZelUint64)plane->pitch < w || planes[i]->first < plane->data) return false;
        const ZelUint64 offset = (ZelUint64)(planes[i]->first - plane->data);
        if (offset + (h - 1) * (ZelUint64)plane->pitch + w > plane->size) return false;
    }
    return true;
}

ZelUint64 DataSizeOf(ZelUint32 fourcc, ZelUint32 width, ZelUint32 height)
{
    const ZelUint64 w = width, h = height;
    if (fourcc == APP_LOGIC_FOURCC_I420 || fourcc == APP_LOGIC_FOURCC_YU12)
        return w * h + 2 * ChromaSide(width) * ChromaSide(height);
    return w * h * 4;
}

// Packs the picture as I420 with rounded-up chroma planes right after the
// luma plane.
void PackI420(const ZelYuv420Image *image, ZelUint8 *pixels, ZelUint32 width, ZelUint32 height)
{
    const ZelUint32 chromaWidth = (ZelUint32)ChromaSide(width), chromaHeight = (ZelUint32)ChromaSide(height);
    ZelUint8 *u = pixels + (ZelUint64)width * height;
    ZelUint8 *v = u + (ZelUint64)chromaWidth * chromaHeight;
    const ZelInt32 pitches[3] = {(ZelInt32)width, (ZelInt32)chromaWidth, (ZelInt32)chromaWidth};
    ZelYuv420CopyPlanes(image, pixels, u, v, pitches);
}

// The length of the URI's text form: scheme ":", user "@", host, ":" port
// and ";" name "=" value for each parameter.
ZelUint64 UriTextLength(const ZelUri *uri)
{
    ZelUint64 length = (ZelUint64)ZelStringLength(&uri->scheme) + 1 + ZelStringLength(&uri->user) + 1 +
                       ZelStringLength(&uri->host) + 11;
    const ZelPair_ZelString__ZelString *end = ZelVector_ZelPair_ZelString__ZelStringEnd(&uri->parameters);
    for (const ZelPair_ZelString__ZelString *p = ZelVector_ZelPair_ZelString__ZelStringBegin(&uri->parameters);
         p != end; ++p)
        length += 2 + (ZelUint64)ZelStringLength(&p->first) + ZelStringLength(&p->second);
    return length;
}

// Fills the header of the block for the frame's origin; false when the
// source is not a video or application source.
bool FillOrigin(AppLogic *logic, ZelInt32 selfView, const ZelRemoteSource *source, ZelUint32 tag,
                SarvoClientOutEventVideoFrame *block)
{
    if (selfView) {
        ZelMutexLock(&logic->commandLock);
        strncpy(block->uri, logic->participantId, SARVO_CLIENT_WATCH_URI_SIZE - 1);
        ZelMutexUnlock(&logic->commandLock);
        return true;
    }
    const ZelUint32 type = source != nullptr && source->impl != nullptr ? SourceType(source) : kNoMediaKind;
    if (type != 0 && type != 2) {
        WATCH_LOG(ZEL_LOG_LEVEL_ERROR, "Bad media type in frame callback");
        return false;
    }
    block->mediaKind = type == 0 ? 0 : 1;
    block->sourceId = ZelRemoteSourceGetId(source);
    // This engine's remote participant record carries no attribute word.
    block->participantAttribute = 0;
    block->tag = tag;
    const ZelRemoteParticipant *participant = ZelRemoteSourceGetParticipant(source);
    const ZelUri *uri = participant != nullptr && participant->impl != nullptr ? ZelRemoteParticipantGetUri(participant)
                                                                                : nullptr;
    // A frame the host could not tell apart from another's is not sent.
    // ZelUriToString reports success even when one of its appends ran out
    // of memory, so the string gets room for the whole text first; its
    // appends then never allocate.
    ZelString text;
    bool named = false;
    if (uri != nullptr && ZelStringConstructDefault(&text, logic->allocator) != nullptr) {
        const ZelUint64 room = UriTextLength(uri);
        named = room < 0xFFFFFFFFu && ZelStringReserve(&text, (ZelUint32)room) && ZelUriToString(uri, &text);
        if (named) strncpy(block->uri, ZelStringCStr(&text), SARVO_CLIENT_WATCH_URI_SIZE - 1);
        ZelStringDestruct(&text);
    }
    if (!named) WATCH_LOG(ZEL_LOG_LEVEL_ERROR, "ZelUriToString failed");
    return named;
}

// A host's watch request: its record, copied, and the active call it acts on.
// False where the request goes no further: a record of the wrong size, or no
// call (warned, naming the request's action).
bool TakeWatchRequest(AppLogic *logic, const void *block, ZelUint32 size, const char *action,
                      SarvoClientInEventWatchVideoSource *record, ActiveCall *call)
{
    if (block == nullptr || !AppLogicEventSizeIsValid(size, kWatchRecordSize)) return false;
    *record = CopyRecord(block);
    if (!GetActiveCall(logic, call)) {
        WATCH_LOG(ZEL_LOG_LEVEL_WARNING, "Request to %s static watch is not allowed when not active in a call",
                  action);
        return false;
    }
    return true;
}

}  // namespace

// Life cycle ----------------------------------------------------------------------

void AppLogicWatchConstruct(AppLogic *logic)
{
    AppLogicWatchState *w = &logic->watches;
    ZelMutexConstruct(&w->lock);
    memset(w->staticList, 0, sizeof(w->staticList));
    w->staticCount = 0;
    memset(&w->dynamicRequest, 0, sizeof(w->dynamicRequest));
    w->selfView.store(0);
    w->format.store(APP_LOGIC_FOURCC_ARGB);
    w->constructed = 1;
}

void AppLogicWatchDestruct(AppLogic *logic)
{
    AppLogicWatchState *w = &logic->watches;
    if (!w->constructed) return;
    ZelMutexDestruct(&w->lock);
    w->constructed = 0;
}

void AppLogicWatchRegister(void)
{
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, &InStartWatch);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_STOP_WATCH_VIDEO_SOURCE, &InStopWatch);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SET_DYNAMIC_WATCH_VIDEO_SOURCE, &InSetDynamicWatch);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_START_WATCH_SELF_VIEW, &InStartSelfView);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_STOP_WATCH_SELF_VIEW, &InStopSelfView);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SET_RENDERER_VISIBLE, &InSetVisible);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_RESTART_WATCH_VIDEO_SOURCE, &InRestartWatch);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT, &RequestGetFormat);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, &RequestSetFormat);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, kInternalEventRestartStaticWatch, &OnRestartStaticWatchSource);
}

ZelUint32 LogicGetMaxParticipants(void) { return APP_LOGIC_MAX_WATCHED_PARTICIPANTS; }

// The static list -----------------------------------------------------------------

ZelBool LogicCanAddStaticWatch(AppLogic *logic, ZelUint32 *staticCount, ZelUint32 *dynamicCount)
{
    AppLogicWatchState *w = &logic->watches;
    ZelMutexLock(&w->lock);
    const ZelUint32 statics = w->staticCount, dynamics = DynamicCountLocked(w);
    ZelMutexUnlock(&w->lock);
    if (staticCount != nullptr) *staticCount = statics;
    if (dynamicCount != nullptr) *dynamicCount = dynamics;
    return statics + dynamics < LogicGetMaxParticipants() ? ZEL_TRUE : ZEL_FALSE;
}

ZelUint32 LogicGetDynamicWatchAllowance(AppLogic *logic)
{
    AppLogicWatchState *w = &logic->watches;
    ZelMutexLock(&w->lock);
    const ZelUint32 statics = w->staticCount;
    ZelMutexUnlock(&w->lock);
    return statics < LogicGetMaxParticipants() ? LogicGetMaxParticipants() - statics : 0;
}

void LogicAddStaticWatchEntry(AppLogic *logic, const SarvoClientInEventWatchVideoSource *record)
{
    AppLogicWatchState *w = &logic->watches;
    ZelMutexLock(&w->lock);
    if (w->staticCount < APP_LOGIC_STATIC_WATCH_CAPACITY && FindEntryLocked(w, record->uri, record->sourceType) < 0) {
        w->staticList[w->staticCount] = *record;
        w->staticList[w->staticCount].uri[SARVO_CLIENT_WATCH_URI_SIZE - 1] = '\0';
        ++w->staticCount;
    }
    ZelMutexUnlock(&w->lock);
}

void LogicClearStaticWatchList(AppLogic *logic)
{
    AppLogicWatchState *w = &logic->watches;
    if (!w->constructed) return;
    ZelMutexLock(&w->lock);
    memset(w->staticList, 0, sizeof(w->staticList));
    w->staticCount = 0;
    ZelMutexUnlock(&w->lock);
}

ZelBool LogicIsInStaticWatchList(AppLogic *logic, const char *uri, ZelUint32 sourceType)
{
    AppLogicWatchState *w = &logic->watches;
    ZelMutexLock(&w->lock);
    const bool found = FindEntryLocked(w, uri, sourceType) >= 0;
    ZelMutexUnlock(&w->lock);
    return found ? ZEL_TRUE : ZEL_FALSE;
}

void LogicRemoveStaticWatchEntry(AppLogic *logic, const SarvoClientInEventWatchVideoSource *record)
{
    AppLogicWatchState *w = &logic->watches;
    ZelMutexLock(&w->lock);
    const int index = FindEntryLocked(w, record->uri, record->sourceType);
    if (index >= 0) {
        for (ZelUint32 i = static_cast<ZelUint32>(index); i + 1 < w->staticCount; ++i)
            w->staticList[i] = w->staticList[i + 1];
        --w->staticCount;
        memset(&w->staticList[w->staticCount], 0, sizeof(w->staticList[0]));
    }
    ZelMutexUnlock(&w->lock);
}

ZelBool LogicFindStaticWatchEntry(AppLogic *logic, SarvoClientInEventWatchVideoSource *out, const char *uri)
{
    if (uri == nullptr) return ZEL_FALSE;
    AppLogicWatchState *w = &logic->watches;
    bool found = false;
    ZelMutexLock(&w->lock);
    for (ZelUint32 i = 0; i < w->staticCount && !found; ++i) {
        if (ZelStrCaseCmp(w->staticList[i].uri, uri) == 0) {
            *out = w->staticList[i];
            found = true;
        }
    }
    ZelMutexUnlock(&w->lock);
    return found ? ZEL_TRUE : ZEL_FALSE;
}

// Static watches ------------------------------------------------------------------

ZelRemoteSource *AppLogicFindMediaSource(AppLogic *logic, const SarvoClientInEventWatchVideoSource *record,
                                         ZelRemoteSource *out)
{
    ActiveCall call;
    if (!GetActiveCall(logic, &call)) return nullptr;
    const ZelUint32 kind = MediaKindOf(record->sourceType);
    char text[SARVO_CLIENT_WATCH_URI_SIZE];
    memcpy(text, record->uri, sizeof(text));
    text[sizeof(text) - 1] = '\0';
    ZelUri uri;
    if (ZelUriConstructCStr(&uri, text, logic->allocator) == nullptr) {
        WATCH_LOG(ZEL_LOG_LEVEL_ERROR, "ZelUriConstructCStr failed");
        return nullptr;
    }
    ZelRemoteParticipantList participants;
    if (ZelRemoteParticipantListConstruct(&participants, logic->allocator) == nullptr) {
        ZelUriDestruct(&uri);
        return nullptr;
    }
    const ZelRemoteParticipant *participant = nullptr;
    if (ZelAppRendererGetRemoteParticipants(call.renderer, &participants)) {
        for (ZelUint32 i = 0; i < ZelRemoteParticipantListGetSize(&participants) && participant == nullptr; ++i) {
            const ZelRemoteParticipant *p = ZelRemoteParticipantListAt(&participants, i);
            const ZelUri *owner = ZelRemoteParticipantGetUri(p);
            if (owner != nullptr && ZelUriEqual(owner, &uri)) participant = p;
        }
    }
    ZelUriDestruct(&uri);
    if (participant == nullptr) {
        ZelRemoteParticipantListDestruct(&participants);
        return nullptr;
    }
    ZelRemoteSource *result = nullptr;
    ZelVector_ZelRemoteSource sources;
    ZelVector_ZelRemoteSourceConstructDefault(&sources, logic->allocator);
    if (ZelRemoteParticipantGetRemoteSources(participant->impl, &sources)) {
        for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(&sources) && result == nullptr; ++i) {
            const ZelRemoteSource *source = ZelVector_ZelRemoteSourceAt(&sources, i);
            if (kind == kNoMediaKind || SourceType(source) != kind) continue;
            if (record->sourceId != 0 && ZelRemoteSourceGetId(source) != record->sourceId) continue;
            result = ZelRemoteSourceConstructCopy(out, source);
        }
    }
    ZelVector_ZelRemoteSourceDestruct(&sources);
    ZelRemoteParticipantListDestruct(&participants);
    return result;
}

void LogicStartStaticWatch(const SarvoClientInEventWatchVideoSource *record, AppLogic *logic)
{
    ZelRemoteSource source{};
    if (AppLogicFindMediaSource(logic, record, &source) == nullptr) {
        WATCH_LOG(ZEL_LOG_LEVEL_INFO, "Media source is not yet ready or added to start doing static watch");
        return;
    }
    WATCH_LOG(ZEL_LOG_LEVEL_INFO,
              "Starting static watch on %s source of participant %s with resolution %d x %d and frame-rate %d",
              TypeText(record->sourceType), record->uri, (int)record->width, (int)record->height,
              (int)record->frameRate);
    ActiveCall call;
    if (GetActiveCall(logic, &call))
        ZelAppRendererStartSourceWatch_(call.renderer, &source, record->width, record->height, record->frameRate,
                                        record->minIntervalMs, record->tag);
    ZelRemoteSourceDestruct(&source);
}

void OnGuiStartWatch(AppLogic *logic, const void *block, ZelUint32 size)
{
    SarvoClientInEventWatchVideoSource record;
    ActiveCall call;
    if (!TakeWatchRequest(logic, block, size, "start", &record, &call)) return;
    const bool camera = record.sourceType == SARVO_CLIENT_WATCH_SOURCE_VIDEO;
    if (camera) {
        if (!StaticWatchFits(logic)) return;
        if (LogicIsInStaticWatchList(logic, record.uri, record.sourceType)) {
            WATCH_LOG(ZEL_LOG_LEVEL_INFO, "%s is already in static watch list", record.uri);
            return;
        }
    }
    LogicStartStaticWatch(&record, logic);
    if (camera) LogicAddStaticWatchEntry(logic, &record);
}

void OnGuiReStartWatch(AppLogic *logic, const void *block, ZelUint32 size)
{
    SarvoClientInEventWatchVideoSource record;
    ActiveCall call;
    if (!TakeWatchRequest(logic, block, size, "start", &record, &call)) return;
    const bool camera = record.sourceType == SARVO_CLIENT_WATCH_SOURCE_VIDEO;
    if (camera) {
        if (!StaticWatchFits(logic)) return;
        if (LogicIsInStaticWatchList(logic, record.uri, record.sourceType)) {
            WATCH_LOG(ZEL_LOG_LEVEL_INFO, "%s is already in static watch list, so will be updated", record.uri);
            LogicRemoveStaticWatchEntry(logic, &record);
        } else {
            WATCH_LOG(ZEL_LOG_LEVEL_INFO, "%s is not yet in static watch list", record.uri);
        }
    } else {
        WATCH_LOG(ZEL_LOG_LEVEL_INFO, "%s is not yet in static watch list", record.uri);
    }
    LogicStartStaticWatch(&record, logic);
    if (camera) LogicAddStaticWatchEntry(logic, &record);
}

void OnGuiStopWatch(AppLogic *logic, const void *block, ZelUint32 size)
{
    SarvoClientInEventWatchVideoSource record;
    ActiveCall call;
    if (!TakeWatchRequest(logic, block, size, "stop", &record, &call)) return;
    ZelRemoteSource source{};
    if (AppLogicFindMediaSource(logic, &record, &source) != nullptr) {
        WATCH_LOG(ZEL_LOG_LEVEL_INFO, "Stopping static watch on %s source of participant %s",
                  TypeText(record.sourceType), record.uri);
        ZelAppRendererStopSourceWatch_(call.renderer, &source);
        ZelRemoteSourceDestruct(&source);
    } else {
        WATCH_LOG(ZEL_LOG_LEVEL_INFO, "Media source is not yet ready or added to stop doing static watch");
    }
    if (record.sourceType == SARVO_CLIENT_WATCH_SOURCE_VIDEO) LogicRemoveStaticWatchEntry(logic, &record);
}

// Dynamic watch -------------------------------------------------------------------

void OnGuiSetDynamicWatch(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (block == nullptr || !AppLogicEventSizeIsValid(size, kDynamicRecordSize)) return;
    SarvoClientInEventDynamicWatchVideoSource request;
    memcpy(&request, block, sizeof(request));
    // Outside a call the request is refused whole, as every watch is: a
    // stored request would count against static watches of the next call.
    ActiveCall call;
    if (GetActiveCall(logic, &call)) LogicStoreDynamicWatchRequest(logic, &request);
    LogicSetRendererDynamicWatch(logic);
}

void LogicStoreDynamicWatchRequest(AppLogic *logic, const SarvoClientInEventDynamicWatchVideoSource *request)
{
    AppLogicWatchState *w = &logic->watches;
    ZelMutexLock(&w->lock);
    memset(&w->dynamicRequest, 0, sizeof(w->dynamicRequest));
    w->dynamicRequest.count = request->count;
    const ZelUint32 copied =
        request->count < APP_LOGIC_DYNAMIC_WATCH_ENTRIES ? request->count : APP_LOGIC_DYNAMIC_WATCH_ENTRIES;
    memcpy(w->dynamicRequest.entries, request->entries, copied * sizeof(request->entries[0]));
    ZelMutexUnlock(&w->lock);
}

void LogicSetRendererDynamicWatch(AppLogic *logic)
{
    ActiveCall call;
    if (!GetActiveCall(logic, &call)) {
        WATCH_LOG(ZEL_LOG_LEVEL_WARNING, "Request to start dynamic watch is not allowed when not active in a call");
        return;
    }
    AppLogicWatchState *w = &logic->watches;
    ZelMutexLock(&w->lock);
    const SarvoClientInEventDynamicWatchVideoSource request = w->dynamicRequest;
    const ZelUint32 statics = w->staticCount;
    ZelMutexUnlock(&w->lock);
    const ZelUint32 limit = LogicGetMaxParticipants();
    ZelUint32 n = request.count < APP_LOGIC_DYNAMIC_WATCH_ENTRIES ? request.count : APP_LOGIC_DYNAMIC_WATCH_ENTRIES;
    const ZelUint32 allowance = statics < limit ? limit - statics : 0;
    if (n > allowance) {
        WATCH_LOG(ZEL_LOG_LEVEL_INFO,
                  "Request to dynamic watch %d participant is restricted to %d due to portal configuration and other "
                  "static watch",
                  (int)request.count, (int)allowance);
        n = allowance;
    }
    ZelShowParameters records[APP_LOGIC_DYNAMIC_WATCH_ENTRIES];
    ZelUint32 built = 0;
    for (ZelUint32 i = 0; i < n; ++i) {
        const SarvoClientDynamicWatchEntry &entry = request.entries[i];
        if (entry.width == 0 || entry.height == 0) break;
        ZelShowParameters &p = records[built++];
        memset(&p, 0, sizeof(p));
        p.flags = ZEL_SHOW_PARAMETERS_WINDOW_SIZE | ZEL_SHOW_PARAMETERS_FRAMES_PER_SEC;
        p.width = entry.width;
        p.height = entry.height;
        p.framesPerSec = entry.maxFrameRate != 0 ? entry.maxFrameRate : 30;
        WATCH_LOG(ZEL_LOG_LEVEL_INFO,
                  "Starting dynamic watch for participant %d with resolution %d x %d and max frame-rate %d", (int)i,
                  (int)entry.width, (int)entry.height, (int)entry.maxFrameRate);
    }
    ZelAppRendererSetDynamicWatch_(call.renderer, records, built);
}

// Self view and visibility ------------------------------------------------------------

void LogicControlSelfViewWatch(AppLogic *logic)
{
    ActiveCall call;
    if (GetActiveCall(logic, &call)) {
        ZelAppRendererControlSelfViewWatch_(call.renderer, logic->watches.selfView.load() ? ZEL_TRUE : ZEL_FALSE);
    } else {
        WATCH_LOG(ZEL_LOG_LEVEL_INFO,
                  "Self view watch is enabled. But the status is not ready for processing this request.");
    }
}

void OnGuiStartWatchSelfView(AppLogic *logic)
{
    if (logic->watches.selfView.load()) {
        WATCH_LOG(ZEL_LOG_LEVEL_INFO, "Already watching self view");
        return;
    }
    WATCH_LOG(ZEL_LOG_LEVEL_INFO, "Started to watch self view");
    logic->watches.selfView.store(1);
    LogicControlSelfViewWatch(logic);
}

void OnGuiStopWatchSelfView(AppLogic *logic)
{
    if (!logic->watches.selfView.load()) {
        WATCH_LOG(ZEL_LOG_LEVEL_INFO, "Self-view is not being watched");
        return;
    }
    WATCH_LOG(ZEL_LOG_LEVEL_INFO, "Stopped watching self view");
    logic->watches.selfView.store(0);
    LogicControlSelfViewWatch(logic);
}

void OnGuiSetVisible(AppLogic *logic, ZelUint8 visible)
{
    ActiveCall call;
    if (!GetActiveCall(logic, &call)) return;
    WATCH_LOG(ZEL_LOG_LEVEL_INFO, "Renderer visible status is changed to %d", (int)visible);
    ZelAppRendererSetVisible(call.renderer, visible ? ZEL_TRUE : ZEL_FALSE);
}

// Frame format ----------------------------------------------------------------------

ZelUint32 SetCurrentVideoWatchFormat(AppLogic *logic, ZelUint32 fourcc)
{
    if (IsKnownFormat(fourcc)) {
        logic->watches.format.store(fourcc);
    } else {
        WATCH_LOG(ZEL_LOG_LEVEL_WARNING,
                  "Received request to change watch video format to %u is ignored as it is not supported",
                  (unsigned)fourcc);
    }
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 LogicGetWatchVideoFormat(AppLogic *logic) { return logic->watches.format.load(); }

void LogicResetWatchVideoFormat(AppLogic *logic) { logic->watches.format.store(APP_LOGIC_FOURCC_ARGB); }

// Frames ----------------------------------------------------------------------------

void ReceivedWatchedSourceFrame(ZelAppRenderer *renderer, ZelInt32 selfView, const ZelRemoteSource *source,
                                const ZelVideoFrame *frame, ZelUint32 tag, void *user)
{
    (void)renderer;
    AppLogic *logic = static_cast<AppLogic *>(user);
    if (logic == nullptr || frame == nullptr) return;
    const ZelUint32 format = logic->watches.format.load();
    if (!IsKnownFormat(format)) {
        WATCH_LOG(ZEL_LOG_LEVEL_ERROR, "Invalid RGB format");
        return;
    }

    // A decoded frame shares its image; any other picture is converted once.
    const ZelYuv420Image *image = nullptr;
    ZelYuv420Image converted;
    bool ownImage = false;
    if (ZelMediaFormatGetValue(&frame->sample.format) == ZEL_MEDIA_FORMAT_YUV420_IMAGE) {
        image = static_cast<const ZelYuv420Image *>(ZelVideoFrameGetImage(frame));
    } else if (ZelYuv420ImageConstructFromVideoFrame(&converted, frame, logic->allocator) != nullptr) {
        image = &converted;
        ownImage = true;
    }
    if (image == nullptr || image->y.plane == nullptr) {
        if (ownImage) ZelYuv420ImageDestruct(&converted);
        return;
    }

    // Only a picture with positive sides whose planes hold every sample,
    // and whose block fits a 32-bit size, reaches the host.
    const ZelUint32 width = ZelYuv420ImageGetWidth(image), height = ZelYuv420ImageGetHeight(image);
    const ZelUint64 dataSize = DataSizeOf(format, width, height);
    const bool deliverable = width > 0 && height > 0 && width <= 0x7FFFFFFFu && height <= 0x7FFFFFFFu &&
                             dataSize + SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_OVERHEAD <= 0xFFFFFFFFull &&
                             PlanesHoldPicture(image, width, height);
    if (!deliverable) {
        WATCH_LOG(ZEL_LOG_LEVEL_DEBUG, "Frame of %u x %u is not delivered", (unsigned)width, (unsigned)height);
        if (ownImage) ZelYuv420ImageDestruct(&converted);
        return;
    }
    // Where the frame comes from, before anything is allocated for it.
    SarvoClientOutEventVideoFrame header;
    memset(&header, 0, sizeof(header));
    if (!FillOrigin(logic, selfView, source, tag, &header)) {
        if (ownImage) ZelYuv420ImageDestruct(&converted);
        return;
    }
    // The block starts where its pixels (at 292) fall on a 16-byte
    // boundary, so that the row kernels store whole aligned vectors.
    const ZelUint32 blockSize = (ZelUint32)(dataSize + SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_OVERHEAD);
    const ZelUint32 allocated = blockSize + kPixelAlignment;
    auto *memory = static_cast<ZelUint8 *>(ZelAllocatorAllocate(logic->allocator, allocated));
    if (memory == nullptr) {
        WATCH_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate failed");
        if (ownImage) ZelYuv420ImageDestruct(&converted);
        return;
    }
    const uintptr_t misalignment =
        (reinterpret_cast<uintptr_t>(memory) + SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_HEADER) % kPixelAlignment;
    auto *block = reinterpret_cast<SarvoClientOutEventVideoFrame *>(
        memory + (misalignment != 0 ? kPixelAlignment - misalignment : 0));
    memcpy(block, &header, SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_HEADER);
    // The four bytes past the pixels are the header record's tail; they go
    // out zeroed rather than as whatever the heap held.
    memset(reinterpret_cast<ZelUint8 *>(block) + blockSize - 4, 0, 4);

    bool ok = true;
    ZelUint8 *pixels = reinterpret_cast<ZelUint8 *>(block) + SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_HEADER;
    if (format == APP_LOGIC_FOURCC_I420 || format == APP_LOGIC_FOURCC_YU12) {
        PackI420(image, pixels, width, height);
        block->fourcc = APP_LOGIC_FOURCC_I420;
    } else {
        // The conversion writes whole 2 x 2 blocks; an odd last column or
        // row is sent as zeros.
        if ((width | height) & 1) memset(pixels, 0, dataSize);
        const bool bgra = format == APP_LOGIC_FOURCC_BGRA;
        void *written = bgra ? ZelYuv420ImageToBGRA(image, pixels, 4 * width, 0)
                             : ZelYuv420ImageToARGB(image, pixels, 4 * width, 0);
        if (written == nullptr) {
            WATCH_LOG(ZEL_LOG_LEVEL_ERROR, bgra ? "ZelYuv420ImageToBGRA failed" : "ZelYuv420ImageToARGB failed");
            ok = false;
        }
        block->fourcc = format;
    }
    if (ok) {
        block->width = width;
        block->height = height;
        block->dataSize = (ZelUint32)dataSize;
        AppLogicSendOutEvent(logic,
                             selfView ? SARVO_CLIENT_OUT_EVENT_PREVIEW_FRAME_RECEIVED
                                      : SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED,
                             block, blockSize);
    }
    ZelAllocatorDeallocate(logic->allocator, memory, allocated);
    if (ownImage) ZelYuv420ImageDestruct(&converted);
}
