// The renderer object: construction, attachment to a local participant,
// start, stop, visibility, the per-call reset, destruction, window events
// and the update cycle.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ZelAppParticipant.h"
#include "ZelAppRendererInternal.h"
#include "ZelAudioAES.h"
#include "ZelCodecPlugIn.h"
#include "ZelH264SvcDecoderPlugIn.h"
#include "ZelTime.h"

// Default call operations --------------------------------------------------------

static ZelUint32 DefaultAvailableReceiveBandwidth(void *, ZelLocalParticipant *lp)
{
    ZelUint32 r = ZelClientMediaSessionGetAvailableReceiveBandwidth(&lp->mediaSession);
    // The media session says "no estimate" with all ones; the policy's own
    // word for it is the unknown bandwidth.
    return r == 0xFFFFFFFFu ? ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN : r;
}

static ZelUint32 DefaultAudioBitRate(void *, ZelLocalParticipant *lp)
{
    return ZelClientMediaSessionGetSendBitRate(&lp->mediaSession, ZEL_CLIENT_MEDIA_TYPE_AUDIO);
}

static ZelUint32 DefaultMaxReceiveBandwidth(void *, ZelLocalParticipant *lp)
{
    return ZelClientMediaSessionGetMaxReceiveBandwidth(&lp->mediaSession);
}

static void DefaultSetMaxReceiveBandwidth(void *, ZelLocalParticipant *lp, ZelUint32 bitsPerSecond)
{
    ZelLocalParticipantSetMaxReceiveBandwidth(lp, bitsPerSecond);
}

static ZelBool DefaultShowSelected(void *, ZelLocalParticipant *lp, const ZelShowParameters *parameters,
                                   ZelUint32 count)
{
    return ZelLocalParticipantShowSelected(lp, nullptr, nullptr, ZEL_TRUE, parameters, count, ZEL_TRUE);
}

static void DefaultRequestSelected(void *, ZelLocalParticipant *lp, ZelUint32 count)
{
    ZelLocalParticipantRequestSelectedParticipants(lp, count);
}

static void DefaultSetSelfViewPolicy(void *, ZelLocalParticipant *lp, ZelInt32 policy)
{
    ZelLocalParticipantSetSelfViewPolicy(lp, policy);
}

static ZelBool DefaultShowSource(void *, const ZelRemoteSource *source, const ZelShowParameters *parameters)
{
    return ZelRemoteSourceShow(source, parameters);
}

static ZelBool DefaultHideSource(void *, const ZelRemoteSource *source)
{
    return ZelRemoteSourceHide(source);
}

static ZelRemoteParticipant *DefaultFindRemoteParticipant(void *, ZelLocalParticipant *lp,
                                                          ZelRemoteParticipant *handle, const ZelUri *uri)
{
    return ZelLocalParticipantFindRemoteParticipant(lp, handle, uri);
}

static ZelBool DefaultRemoteParticipants(void *, ZelLocalParticipant *lp, ZelVector_ZelRemoteParticipant *out)
{
    return ZelLocalParticipantGetRemoteParticipants(lp, out);
}

// Fetches the whole list just to count it. The size is read before the vector is destructed, as it
// is gone afterwards.
static ZelUint32 DefaultRemoteParticipantCount(void *, ZelLocalParticipant *lp)
{
    ZelVector_ZelRemoteParticipant all;
    ZelVector_ZelRemoteParticipantConstructDefault(&all, lp->allocator);
    ZelLocalParticipantGetRemoteParticipants(lp, &all);
    const ZelUint32 count = ZelVector_ZelRemoteParticipantSize(&all);
    ZelVector_ZelRemoteParticipantDestruct(&all);
    return count;
}

static ZelBool DefaultConferenceName(void *, ZelLocalParticipant *lp, char *buffer, ZelUint32 size)
{
    return ZelLocalParticipantGetConferenceName(lp, buffer, size);
}

static void DefaultSetDynamicViewPolicy(void *, ZelLocalParticipant *lp, ZelInt32 policy)
{
    ZelLocalParticipantSetDynamicViewPolicy(lp, policy);
}

static ZelBool DefaultSetDynamicAudio(void *, ZelLocalParticipant *lp, ZelUint32 count)
{
    return ZelLocalParticipantSetDynamicAudio(lp, count);
}

static ZelInt32 DefaultSetSourceAuto(void *, const ZelRemoteSource *source)
{
    return ZelRemoteSourceSetAuto(source);
}

// Filled by position, so the order must follow the fields of ZelAppRendererCallOps and not the
// order of the functions above. Several entries share a signature, for instance the three
// bandwidth and bit rate readers, so swapping two of them would still compile and deliver the
// wrong figure.
static const ZelAppRendererCallOps kDefaultCallOps = {
    &DefaultAvailableReceiveBandwidth, &DefaultAudioBitRate,  &DefaultMaxReceiveBandwidth,
    &DefaultSetMaxReceiveBandwidth,    &DefaultShowSelected,  &DefaultRequestSelected,
    &DefaultSetSelfViewPolicy,         &DefaultShowSource,    &DefaultHideSource,
    &DefaultRemoteParticipantCount,    &DefaultConferenceName, &DefaultSetDynamicViewPolicy,
    &DefaultSetDynamicAudio,           &DefaultSetSourceAuto, &DefaultFindRemoteParticipant,
    &DefaultRemoteParticipants,
};

const ZelAppRendererCallOps *ZelAppRendererGetDefaultCallOps(void)
{
    return &kDefaultCallOps;
}

static void DefaultCpuSampler(void *, ZelCpuTimes *times)
{
    ZelCpuTimesSample(times);
}

// Only the pointer is stored, so a caller's table must outlive its use by the renderer. Null puts
// the default table back and clears the context with it, so that no context stays paired with
// functions it was not meant for.
void ZelAppRendererSetCallOps(ZelAppRenderer *renderer, const ZelAppRendererCallOps *ops, void *context)
{
    renderer->callOps = ops != nullptr ? ops : &kDefaultCallOps;
    renderer->callContext = ops != nullptr ? context : nullptr;
}

// Samples at once, still under resourceLock, so cpuTimes does not keep figures from the previous
// sampler beside the new function. As with the call operations, null restores the default and
// drops the context.
void ZelAppRendererSetCpuTimesSampler(ZelAppRenderer *renderer, ZelAppRendererCpuTimesSampler sampler, void *context)
{
    ZelAppRendererLockResources_(renderer);
    renderer->cpuSampler = sampler != nullptr ? sampler : &DefaultCpuSampler;
    renderer->cpuSamplerContext = sampler != nullptr ? context : nullptr;
    renderer->cpuSampler(renderer->cpuSamplerContext, &renderer->cpuTimes);
    ZelAppRendererUnlockResources_(renderer);
}

void ZelAppRendererSetStepObserver(ZelAppRenderer *renderer, ZelAppRendererStepObserver observer, void *context)
{
    ZelMutexLock(&renderer->updateLock);
    renderer->stepObserver = observer;
    renderer->stepObserverContext = context;
    ZelMutexUnlock(&renderer->updateLock);
}

// Layout options -----------------------------------------------------------------

ZelAppRenderer2dLayoutOptions *ZelAppRenderer2dLayoutOptionsConstruct(
    ZelAppRenderer2dLayoutOptions *o, ZelUint32 tileAspectWidth, ZelUint32 tileAspectHeight, ZelUint32 squeezePercent,
    ZelUint32 stretchPercent, ZelUint8 sameSizeGroups, ZelUint8 orientationCheck, ZelUint8 preferGapFree)
{
    o->tileAspectWidth = tileAspectWidth;
    o->tileAspectHeight = tileAspectHeight;
    o->squeezePercent = squeezePercent;
    o->stretchPercent = stretchPercent;
    o->sameSizeGroups = sameSizeGroups;
    o->orientationCheck = orientationCheck;
    o->preferGapFree = preferGapFree;
    return o;
}

void ZelAppRenderer2dLayoutOptionsDestruct(ZelAppRenderer2dLayoutOptions *) {}

ZelAppRenderer2dLayoutOptions *ZelAppRenderer2dLayoutOptionsCopy(ZelAppRenderer2dLayoutOptions *o,
                                                                 const ZelAppRenderer2dLayoutOptions *source)
{
    *o = *source;
    return o;
}

// Generates a setter and a getter for one field. The name is pasted into both, so TileAspectWidth
// yields ZelAppRenderer2dLayoutOptionsSetTileAspectWidth and its Get twin. The setters store the
// value as it comes.
#define LAYOUT_FIELD(Name, field, T)                                                                      \
    void ZelAppRenderer2dLayoutOptionsSet##Name(ZelAppRenderer2dLayoutOptions *o, T v) { o->field = v; } \
    T ZelAppRenderer2dLayoutOptionsGet##Name(const ZelAppRenderer2dLayoutOptions *o) { return o->field; }
LAYOUT_FIELD(TileAspectWidth, tileAspectWidth, ZelUint32)
LAYOUT_FIELD(TileAspectHeight, tileAspectHeight, ZelUint32)
LAYOUT_FIELD(SqueezePercent, squeezePercent, ZelUint32)
LAYOUT_FIELD(StretchPercent, stretchPercent, ZelUint32)
LAYOUT_FIELD(SameSizeGroups, sameSizeGroups, ZelUint8)
LAYOUT_FIELD(OrientationCheck, orientationCheck, ZelUint8)
LAYOUT_FIELD(PreferGapFree, preferGapFree, ZelUint8)
#undef LAYOUT_FIELD

// Scene owner ----------------------------------------------------------------------

static ZelBool OwnerInteractionOff(void *context)
{
    return static_cast<ZelAppRenderer *>(context)->interactionOff != 0 ? ZEL_TRUE : ZEL_FALSE;
}

static ZelBool OwnerTileInputOff(void *context)
{
    // The acquire load pairs with the release store in ZelAppRendererSetTileInputDisabled, so the
    // switch can be thrown from a different thread than the one that asks.
    return __atomic_load_n(&static_cast<ZelAppRenderer *>(context)->tileInputDisabled, __ATOMIC_ACQUIRE) != 0
               ? ZEL_TRUE
               : ZEL_FALSE;
}

static ZelBool OwnerLocalUri(void *context, char *out, ZelUint32 size)
{
    ZelAppRenderer *r = static_cast<ZelAppRenderer *>(context);
    ZelLocalParticipant *lp = r->localParticipant;
    if (lp == nullptr || size == 0)
        return ZEL_FALSE;
    // A returned length of 0, or of size and above, counts as failure: with a 64-byte buffer 63
    // passes and 64 does not. This way a text that fills or exceeds the buffer is not handed on as
    // the local URI.
    ZelUint32 n = ZelUriToCStr(&lp->uri, out, size);
    return n > 0 && n < size ? ZEL_TRUE : ZEL_FALSE;
}

// Scene controls 0 to 3 reach the application as window event 12.
static void SceneControl(void *owner, ZelInt32 control, const void *, ZelUint32 value)
{
    // Maps the scene's control numbers to the application's codes: control 0 becomes 4, 1 becomes
    // 3, 2 becomes 5 and 3 becomes 6. The range check that follows keeps the index inside the
    // table, so a fifth control needs an entry here and a wider check.
    static const ZelInt32 kCodes[4] = {4, 3, 5, 6};
    ZelAppRenderer *r = static_cast<ZelAppRenderer *>(owner);
    if (control < 0 || control > 3 || r->windowEvent == nullptr)
        return;
    // kind 0 marks an event raised by the scene's controls, whereas WindowEvent sends kind 1 for
    // mouse and touch. The record and v both live on this stack frame, so the callback must not
    // keep their addresses after it returns.
    ZelAppRendererEvent record = {};
    record.kind = 0;
    record.flag = value != 0 ? 1 : 0;
    record.code = kCodes[control];
    ZelInt32 v = (ZelInt32)value;
    r->windowEvent(r, ZEL_WINDOW_EVENT_NOTIFY, &v, &record, r->userData);
}

// The size between two edges of a host's rectangle: none when they are
// crossed (the scene then keeps its size), and at most what the scene's
// 32-bit layout holds.
static ZelUint32 Extent(ZelInt32 from, ZelInt32 to)
{
    // Subtracted in 64 bits because the edges may lie far apart: from -2000000000 to 2000000000 is
    // 4000000000, which would overflow 32 bits and is cut to 2147483647 here.
    const ZelInt64 extent = (ZelInt64)to - from;
    return extent <= 0 ? 0 : extent > INT32_MAX ? (ZelUint32)INT32_MAX : (ZelUint32)extent;
}

// A host's extent held to the largest window the system gives: a larger one
// would ask for a window image and a GL surface of gigabytes that no screen
// shows. Crossed or empty extents stay as they are.
static ZelInt32 BoundedCorner(ZelInt32 from, ZelInt32 to, ZelInt32 largest)
{
    // With largest 3840, edges 100 and 5000 are 4900 apart, so the far edge becomes 3940, while
    // edges 100 and 3000 stay. The near edge does not move. The INT32_MAX check matters when from
    // is so large that from + largest no longer fits.
    const ZelInt64 corner = (ZelInt64)from + largest;
    return (ZelInt64)to - from <= largest ? to : corner > INT32_MAX ? INT32_MAX : (ZelInt32)corner;
}

// Width and height are bounded separately, each measured from the top left corner, so a rectangle
// that is only too wide keeps its height. The warning appears only when an edge really moved.
static ZelRect BoundedWindowRect(const ZelRect *rect)
{
    ZelInt32 width = 0, height = 0;
    ZelWindowGetLargestSize(&width, &height);
    const ZelRect bounded = {rect->x0, rect->y0, BoundedCorner(rect->x0, rect->x1, width),
                             BoundedCorner(rect->y0, rect->y1, height)};
    if (bounded.x1 != rect->x1 || bounded.y1 != rect->y1)
        RLOG(ZEL_LOG_LEVEL_WARNING,
             "Video window rectangle (%d, %d, %d, %d) is larger than the screens allow; kept to (%d, %d, %d, %d)",
             rect->x0, rect->y0, rect->x1, rect->y1, bounded.x0, bounded.y0, bounded.x1, bounded.y1);
    return bounded;
}

static void WindowEvent(ZelWindow *window, ZelInt32 event, void *payload, void *userData)
{
    ZelAppRenderer *r = static_cast<ZelAppRenderer *>(userData);
    (void)window;
    // The constructors build the window before the scene and the destructor takes it down after
    // the scene, so events can come in while scene is null. They are dropped here instead of being
    // sent into a scene that does not exist.
    if (r == nullptr || r->scene == nullptr)
        return;
    if (event == ZEL_WINDOW_EVENT_RESIZED)
    {
        // The size comes from the window's own client rectangle. The payload carries just one byte
        // that tells the scene whether to lay out again, and a missing payload means no.
        ZelRect rc = r->window.clientRect;
        ZelBool relayout = payload != nullptr ? *static_cast<const ZelUint8 *>(payload) : ZEL_FALSE;
        ZelConferenceSceneSetSize(r->scene, Extent(rc.x0, rc.x1), Extent(rc.y0, rc.y1), relayout);
        return;
    }
    // Lets through ZEL_WINDOW_EVENT_BUTTON_DOWN up to 9. Event 9 goes to the scene's touch handler
    // and the others to its mouse handler, either of which may be absent. The application is told
    // afterwards in both cases, so it sees an event after the scene has handled it.
    if (event < ZEL_WINDOW_EVENT_BUTTON_DOWN || event > 9)
        return;
    if (event == 9)
        r->scene->conference.operations->touchEvent != nullptr
            ? r->scene->conference.operations->touchEvent(&r->scene->conference, payload)
            : (void)0;
    else if (r->scene->conference.operations->mouseEvent != nullptr)
        r->scene->conference.operations->mouseEvent(&r->scene->conference, payload);
    if (r->windowEvent != nullptr)
    {
        ZelAppRendererEvent record = {};
        record.kind = 1;
        r->windowEvent(r, event, payload, &record, r->userData);
    }
}

// Locks ----------------------------------------------------------------------------

static ZelMutex *Locks(ZelAppRenderer *r, ZelUint32 i)
{
    // The one list of the renderer's mutexes. MakeLocks and DeleteLocks walk it by index until
    // they meet the null past the end, so a mutex added to the struct must be added here too, or
    // it would be used without being constructed.
    ZelMutex *all[] = {&r->sceneLock,   &r->listLock,        &r->updateLock,  &r->participantDataLock,
                       &r->resourceLock, &r->windowSetLock,  &r->previewLock, &r->audioStreamLock,
                       &r->speakerLock,  &r->stateLock,      &r->nameLock,    &r->selectedLock,
                       &r->pinLock,      &r->echoLock};
    return i < sizeof(all) / sizeof(all[0]) ? all[i] : nullptr;
}

static ZelBool MakeLocks(ZelAppRenderer *r)
{
    for (ZelUint32 i = 0; Locks(r, i) != nullptr; ++i)
        if (ZelMutexConstruct(Locks(r, i)) == nullptr)
        {
            // i is the lock that failed, and the post-decrement skips it: a failure at index 3
            // destructs 2, 1 and 0.
            while (i-- > 0)
                ZelMutexDestruct(Locks(r, i));
            return ZEL_FALSE;
        }
    return ZEL_TRUE;
}

static void DeleteLocks(ZelAppRenderer *r)
{
    for (ZelUint32 i = 0; Locks(r, i) != nullptr; ++i)
        ZelMutexDestruct(Locks(r, i));
}

// Construction ---------------------------------------------------------------------

static void FreeParts(ZelAppRenderer *r)
{
    // Serves both a finished renderer and one whose construction stopped halfway. The public
    // constructors zero the struct first, so a part not yet made is still null and is skipped. The
    // sizes given back repeat those asked for in ZelAppRendererConstruct_ and must change together
    // with them.
    ZelAllocator *a = r->allocator;
    // Coming from ZelAppRendererDestruct this is the second call, so the function has to cope with
    // audio that is already gone. On the fail path it can also run before
    // ZelAppRendererAudioConstruct_ has.
    ZelAppRendererAudioDestruct_(r);
    if (r->nameOverrides != nullptr)
    {
        ZelUnordered_ZelString__ZelStringDestruct(r->nameOverrides);
        ZelAllocatorDeallocate(a, r->nameOverrides, sizeof(ZelUnordered_ZelString__ZelString));
        r->nameOverrides = nullptr;
    }
    if (r->impl != nullptr)
        ZelAllocatorDeallocate(a, r->impl, sizeof(ZelAllocator *));
    r->impl = nullptr;
    if (r->windowSet != nullptr)
        ZelAllocatorDeallocate(a, r->windowSet, sizeof(ZelAppRendererWindowSet));
    r->windowSet = nullptr;
    if (r->sourceLists != nullptr)
    {
        ZelVector_ZelRemoteSourceDestruct(&r->sourceLists->staticSources);
        ZelVector_ZelRemoteSourceDestruct(&r->sourceLists->staticShares);
        ZelVector_ZelRemoteSourceDestruct(&r->sourceLists->layoutSources);
        ZelAllocatorDeallocate(a, r->sourceLists, sizeof(ZelAppRendererSourceLists));
        r->sourceLists = nullptr;
    }
    for (ZelUint32 i = 0; i < ZEL_APP_RENDERER_MAX_PARTICIPANTS; ++i)
        if (r->selectedParticipants[i].impl != nullptr)
            ZelRemoteParticipantDestruct(&r->selectedParticipants[i]);
    r->selectedParticipantCount = 0;
    if (r->showParams != nullptr)
        ZelAllocatorDeallocate(a, r->showParams, ZEL_APP_RENDERER_SHOW_PARAMS * sizeof(ZelShowParameters));
    if (r->sceneSlotParams != nullptr)
        ZelAllocatorDeallocate(a, r->sceneSlotParams, ZEL_APP_RENDERER_SCENE_SLOTS * sizeof(ZelShowParameters));
    if (r->dynamicWatch != nullptr)
        ZelAllocatorDeallocate(a, r->dynamicWatch, ZEL_APP_RENDERER_SCENE_SLOTS * sizeof(ZelShowParameters));
    // ZelAppRendererDestruct takes a null showParams as the sign that there is nothing to tear
    // down. Clearing it here makes a second destruct, or one after a failed construction, return
    // at once.
    r->showParams = r->sceneSlotParams = r->dynamicWatch = nullptr;
}

static ZelShowParameters *AllocParams(ZelAllocator *a, ZelUint32 n)
{
    auto *p = static_cast<ZelShowParameters *>(ZelAllocatorAllocate(a, n * sizeof(ZelShowParameters)));
    // The zeroes are relied on: ZelAppRendererConstruct_ fills in only flags and preference of
    // showParams and leaves the other two arrays as they come from here.
    if (p != nullptr)
        memset(p, 0, n * sizeof(ZelShowParameters));
    return p;
}

// Declared ahead of its definition because the constructor attaches the participant as its last
// real step. By then the locks, lists and name map exist and nothing after it can jump to fail, so
// a hook that fires at once meets a complete renderer.
static void HookParticipant(ZelAppRenderer *r, ZelLocalParticipant *lp);

// Expects r to be zeroed and its window already constructed, as both public constructors arrange.
// The steps up to the name map may jump to fail, which undoes what was made so far. The window is
// not touched there: the caller that built it destructs it when null comes back.
ZelAppRenderer *ZelAppRendererConstruct_(ZelAppRenderer *r, ZelInt32 renderingMode,
                                         const ZelAppRenderer2dLayoutOptions *layoutOptions,
                                         ZelUint32 maxParticipants, ZelInt32 preferredParticipants,
                                         ZelResourceMonitor *resourceMonitor, const char *localName,
                                         ZelAppRendererDecodeLimitCallback decodeLimitChanged,
                                         ZelAppParticipant **appParticipant, void *userData,
                                         ZelBool participantNameDisplay, ZelBool defaultRendering,
                                         ZelAllocator *allocator)
{
    if (allocator == nullptr)
        allocator = ZelAllocatorGetDefault();
    r->callOps = &kDefaultCallOps;
    r->cpuSampler = &DefaultCpuSampler;
    // When the locks fail nothing else exists yet, so this returns directly. Going through fail
    // would destruct locks that MakeLocks has already taken down.
    if (!MakeLocks(r))
    {
        RLOG(ZEL_LOG_LEVEL_ERROR, "ZelMutexConstruct() returned error!");
        return nullptr;
    }

    // 1.
    r->interactionOff = 0;
    __atomic_store_n(&r->tileInputDisabled, static_cast<ZelUint8>(0), __ATOMIC_RELEASE);
    RLOG(ZEL_LOG_LEVEL_INFO, "Using ZelAppRendererTiles");
    r->renderingMode = renderingMode;
    r->defaultRendering = defaultRendering ? 1 : 0;
    ZelLocalParticipant *lp = nullptr;
    if (appParticipant != nullptr && *appParticipant != nullptr)
    {
        // The participant is only remembered here and is hooked up at the end. appParticipant may
        // be null, or point to null, for a renderer that is attached later through
        // ZelAppRendererAttachParticipant.
        lp = ZelAppParticipantGetLocalParticipant(appParticipant);
        ZelMutexLock(&r->echoLock);
        r->echoCanceller = ZelAppParticipantGetAes(appParticipant);
        ZelMutexUnlock(&r->echoLock);
    }
    // 2.
    r->allocator = allocator;
    r->speakerVolume = 100;
    r->lastFrameLevel = -96;
    // The loops over selectedParticipants run to ZEL_APP_RENDERER_MAX_PARTICIPANTS, so a larger
    // request is cut down to it and not refused.
    if (maxParticipants > ZEL_APP_RENDERER_MAX_PARTICIPANTS)
        maxParticipants = ZEL_APP_RENDERER_MAX_PARTICIPANTS;
    // 3.
    r->showParams = AllocParams(allocator, ZEL_APP_RENDERER_SHOW_PARAMS);
    r->sceneSlotParams = AllocParams(allocator, ZEL_APP_RENDERER_SCENE_SLOTS);
    r->dynamicWatch = AllocParams(allocator, ZEL_APP_RENDERER_SCENE_SLOTS);
    if (r->showParams == nullptr || r->sceneSlotParams == nullptr || r->dynamicWatch == nullptr)
        goto fail;
    // Preference falls as the index grows: entry 0 gets 31, entry 1 gets 30.
    for (ZelUint32 i = 0; i < ZEL_APP_RENDERER_SHOW_PARAMS; ++i)
    {
        r->showParams[i].flags = ZEL_SHOW_PARAMETERS_PREFERENCE;
        r->showParams[i].preference = 31 - i;
    }
    r->sceneSlotCount = 0;
    __atomic_store_n(&r->numShowParamsWatch, 0, __ATOMIC_RELEASE);
    r->selectedParticipantCount = 0;
    __atomic_store_n(&r->selfViewWatch, static_cast<ZelUint8>(0), __ATOMIC_RELEASE);
    r->letterBoxAllowed = 1;
    // 4.
    r->sourceLists =
        static_cast<ZelAppRendererSourceLists *>(ZelAllocatorAllocate(allocator, sizeof(ZelAppRendererSourceLists)));
    if (r->sourceLists == nullptr)
        goto fail;
    ZelVector_ZelRemoteSourceConstructDefault(&r->sourceLists->staticSources, allocator);
    ZelVector_ZelRemoteSourceConstructDefault(&r->sourceLists->staticShares, allocator);
    ZelVector_ZelRemoteSourceConstructDefault(&r->sourceLists->layoutSources, allocator);
    r->sourceLists->staticVideoCount = 0;
    if (!ZelAppRendererAudioConstruct_(r))
        goto fail;
    r->cpuPixelRatePerStream = 3456000;
    r->averageReceiveBandwidth = r->userReceiveBandwidth = ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN;
    r->bandwidthAtLastShow = ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN;
    // 5.
    r->userPixelRate = 10u * r->userReceiveBandwidth;
    // Divides by 100 before multiplying to keep the product small: 62208000 at 80 percent is
    // 622080 * 80 = 49766400, while 62208000 * 80 would not fit in 32 bits. Without a monitor the
    // rate is 0.
    r->cpuPixelRate = resourceMonitor != nullptr ? (ZelResourceMonitorGetMaxDecodePixelRate(resourceMonitor) / 100) *
                                                       ZelResourceMonitorGetDecodeCpuPercent(resourceMonitor)
                                                 : 0;
    // Ten pixels per second are allowed for each bit per second, so 2000000 bits per second stand
    // for 20000000 pixels per second. ZelAppRendererReset uses the same factor.
    r->bandwidthPixelRate = 10u * r->averageReceiveBandwidth;
    r->decodeLimit = r->viewableStreams = r->participantLimit = -1;
    r->userMaxParticipants = r->selectedCount = r->maxTiles = maxParticipants;
    // -1 asks for the automatic choice. It is kept as a separate flag, with the count itself
    // stored as 0, because the count is unsigned and could not hold -1.
    r->preferredAuto = preferredParticipants == -1 ? 1 : 0;
    r->preferredParticipants = preferredParticipants == -1 ? 0 : (ZelUint32)preferredParticipants;
    r->cpuMonitoringOff = r->bandwidthMonitoringOff = 0;
    // 6.
    ZelAppRendererInitCpu_(r, resourceMonitor);
    // 7.
    r->forceShowSend = 1;
    r->temporalPreference = 0;
    r->minSourceBandwidth = 50000;
    // Copied by value, so the caller's options may go after construction. Without options the
    // tiles are 16 by 9 with a squeeze of 30 percent, no stretch and all three switches on.
    if (layoutOptions != nullptr)
        r->layoutOptions = *layoutOptions;
    else
        ZelAppRenderer2dLayoutOptionsConstruct(&r->layoutOptions, 16, 9, 30, 0, 1, 1, 1);
    // Read back from the window and not from the size that was asked for, so the scene matches the
    // window that really exists. A width or height of 0 leads to no scene below.
    r->clientWidth = r->window.clientRect.x1 - r->window.clientRect.x0;
    r->clientHeight = r->window.clientRect.y1 - r->window.clientRect.y0;
    // 8.
    r->windowSet = static_cast<ZelAppRendererWindowSet *>(
        ZelAllocatorAllocate(allocator, sizeof(ZelAppRendererWindowSet)));
    if (r->windowSet == nullptr)
        goto fail;
    r->windowSet->references = 3;
    r->windowSet->renderer = r;
    r->windowSet->windowCount = 1;
    r->windowSet->windows[0] = &r->window;
    r->previewMode = 2;
    r->previewEnabled = 0;
    r->preview = nullptr;
    r->decodeLimitChanged = decodeLimitChanged;
    r->speakerLevel = -100;
    r->userData = userData;
    // 9.
    RLOG(ZEL_LOG_LEVEL_INFO, "mainWindowId = %p", r->window.hwnd);
    RLOG(ZEL_LOG_LEVEL_INFO, "clientArea: width = %d height = %d Participant name display = %d", r->clientWidth,
         r->clientHeight, participantNameDisplay ? 1 : 0);
    {
        // The scene needs an area to draw into; without one none is made.
        const bool drawn = (r->defaultRendering && r->clientWidth > 0 && r->clientHeight > 0) ||
                           (!r->defaultRendering && r->childWindow && r->clientWidth > 0 && r->clientHeight > 0);
        // When this is false scene stays null, which is why the methods of this file test scene
        // before using it. The braces around the step are needed as well: an earlier goto fail may
        // not jump past the initialisation of drawn within the same scope.
        if (drawn)
        {
            const ZelTilesOwner owner = {r,
                                         &OwnerInteractionOff,
                                         &OwnerLocalUri,
                                         &ZelAppRendererOwnerAddStaticSource_,
                                         &ZelAppRendererOwnerRemoveStaticSource_,
                                         &ZelAppRendererOwnerInputDone_,
                                         &OwnerTileInputOff};
            // On failure tilesSceneMade is still 0, so the fail path does not destruct a scene
            // that was never completed. Once it is set, that path stops and destructs the scene.
            if (ZelTilesSceneConstruct(&r->tilesScene, &r->window.hwnd, (ZelUint32)r->clientWidth,
                                       (ZelUint32)r->clientHeight, nullptr, &r->layoutOptions, &owner,
                                       &ZelAppRendererSetStreamParameters_, r, participantNameDisplay, allocator) == nullptr)
            {
                RLOG(ZEL_LOG_LEVEL_ERROR, "ZelTilesSceneConstruct() returned error!");
                goto fail;
            }
            r->tilesSceneMade = 1;
            // 10.
            ZelTilesSceneSetEventCallback(&r->tilesScene, &SceneControl);
            r->scene = &r->tilesScene;
            r->selfNode = ZelConferenceSceneCreateParticipant(r->scene, localName != nullptr ? localName : "", 0);
            if (r->selfNode == nullptr)
                goto fail;
            // A renderer without default rendering is not shown here and visible stays 0.
            // ZelAppRendererStart therefore asks for no video until ZelAppRendererSetVisible has
            // been called.
            if (r->defaultRendering)
            {
                ZelWindowShow(&r->window);
                r->visible = 1;
            }
            ZelTilesSceneSetMaxTiles(r->scene, r->maxTiles);
            ZelConferenceSceneSetDynamicSlotCount(r->scene, (ZelInt32)r->maxTiles);
            RLOG(ZEL_LOG_LEVEL_INFO, "Max tiles set to: %u", r->maxTiles);
        }
    }
    // 11.
    r->previewStream = nullptr;
    ZelAppRendererUpdateDecodeLimits(r, ZEL_FALSE);
    if (r->scene != nullptr)
        ZelTilesSceneSetRenderMode(r->scene, r->renderingMode == ZEL_APP_RENDERER_MODE_MANUAL);
    // 12.
    if (r->scene != nullptr && r->renderingMode != ZEL_APP_RENDERER_MODE_MANUAL && r->defaultRendering &&
        !ZelConferenceSceneStart(r->scene))
        RLOG(ZEL_LOG_LEVEL_ERROR, "ZelConferenceSceneStart() returned error!");
    // 13.
    r->impl = ZelAllocatorAllocate(allocator, sizeof(ZelAllocator *));
    if (r->impl == nullptr)
    {
        RLOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() returned error!");
        goto fail;
    }
    *static_cast<ZelAllocator **>(r->impl) = allocator;
    r->nameOverrides = static_cast<ZelUnordered_ZelString__ZelString *>(
        ZelAllocatorAllocate(allocator, sizeof(ZelUnordered_ZelString__ZelString)));
    if (r->nameOverrides == nullptr)
        goto fail;
    // A map that failed to construct must not reach FreeParts, which destructs any non-null
    // nameOverrides. So its memory is given back here and the pointer cleared before the jump.
    if (ZelUnordered_ZelString__ZelStringConstruct(r->nameOverrides, ZelStringHash, 2, allocator, allocator) ==
        nullptr)
    {
        ZelAllocatorDeallocate(allocator, r->nameOverrides, sizeof(ZelUnordered_ZelString__ZelString));
        r->nameOverrides = nullptr;
        goto fail;
    }
    r->renderingState = 0;
    // 14.
    if (lp != nullptr)
        HookParticipant(r, lp);
    // 15: the scene was given the stream-parameters handler at construction.
    // 16.
    RLOG(ZEL_LOG_LEVEL_INFO,
         "Initial CPU based maximum video decoding is limited to %u.%02u 360p@30 = %u.%02u 540p@30 = %u.%02u "
         "720p@30 = %u.%02u 1080p@30 (%u pix/sec)",
         ZelAppRendererUnits(r->cpuPixelRate, 6912000), ZelAppRendererHundredths(r->cpuPixelRate, 6912000),
         ZelAppRendererUnits(r->cpuPixelRate, 15552000), ZelAppRendererHundredths(r->cpuPixelRate, 15552000),
         ZelAppRendererUnits(r->cpuPixelRate, 27648000), ZelAppRendererHundredths(r->cpuPixelRate, 27648000),
         ZelAppRendererUnits(r->cpuPixelRate, 62208000), ZelAppRendererHundredths(r->cpuPixelRate, 62208000),
         r->cpuPixelRate);
    return r;

// The scene stops before its node is released and before it is destructed itself. The locks go
// last, because tearing down the parts may still need them. tilesSceneMade decides about the scene
// because it is set as soon as the scene is constructed.
fail:
    if (r->tilesSceneMade)
    {
        ZelConferenceSceneStop(&r->tilesScene);
        if (r->selfNode != nullptr)
            ZelTilesParticipantRelease(r->selfNode);
        ZelTilesSceneDestruct(&r->tilesScene);
    }
    r->tilesSceneMade = 0;
    r->scene = nullptr;
    r->selfNode = nullptr;
    FreeParts(r);
    DeleteLocks(r);
    return nullptr;
}

ZelAppRenderer *ZelAppRendererConstruct(ZelAppRenderer *renderer, ZelUint32 width, ZelUint32 height,
                                        ZelInt32 renderingMode, const ZelAppRenderer2dLayoutOptions *layoutOptions,
                                        ZelUint32 maxParticipants, ZelInt32 preferredParticipants,
                                        ZelResourceMonitor *resourceMonitor, const char *localName,
                                        ZelAppRendererDecodeLimitCallback decodeLimitChanged,
                                        ZelAppParticipant **appParticipant, void *userData,
                                        ZelBool participantNameDisplay, ZelBool defaultRendering,
                                        ZelAllocator *allocator)
{
    // Must come before ZelWindowConstruct, which is given WindowEvent and this renderer: if an
    // event arrives during construction, the zeroed scene pointer makes WindowEvent return.
    memset(renderer, 0, sizeof(*renderer));
    if (allocator == nullptr)
        allocator = ZelAllocatorGetDefault();
    // The unsigned sizes are capped before the cast, as anything above INT32_MAX would not fit the
    // signed edge. With the origin at 0, 0 the bounded x1 and y1 are the width and height
    // themselves.
    const ZelRect asked = {0, 0, (ZelInt32)(width > INT32_MAX ? INT32_MAX : width),
                           (ZelInt32)(height > INT32_MAX ? INT32_MAX : height)};
    const ZelRect size = BoundedWindowRect(&asked);
    width = (ZelUint32)size.x1;
    height = (ZelUint32)size.y1;
    if (ZelWindowConstruct(&renderer->window, "Conference", width, height, &WindowEvent, renderer, allocator) ==
        nullptr)
        return nullptr;
    renderer->childWindow = 0;
    if (layoutOptions != nullptr && layoutOptions->preferGapFree)
        ZelWindowSetMode(&renderer->window, ZEL_WINDOW_MODE_OWNER_SIZING);
    if (ZelAppRendererConstruct_(renderer, renderingMode, layoutOptions, maxParticipants, preferredParticipants,
                                 resourceMonitor, localName, decodeLimitChanged, appParticipant, userData,
                                 participantNameDisplay, defaultRendering, allocator) == nullptr)
    {
        ZelWindowDestruct(&renderer->window);
        return nullptr;
    }
    return renderer;
}

// Follows the same sequence as ZelAppRendererConstruct, but for a window inside the host's native
// parent. rect is read straight away to bound it, so it must not be null.
ZelAppRenderer *ZelAppRendererConstructChild(ZelAppRenderer *renderer, void *parent, const ZelRect *rect,
                                             ZelBool border, ZelInt32 renderingMode,
                                             const ZelAppRenderer2dLayoutOptions *layoutOptions,
                                             ZelUint32 maxParticipants, ZelInt32 preferredParticipants,
                                             ZelResourceMonitor *resourceMonitor, const char *localName,
                                             ZelAppRendererDecodeLimitCallback decodeLimitChanged,
                                             ZelAppParticipant **appParticipant, void *userData,
                                             ZelBool participantNameDisplay, ZelBool defaultRendering,
                                             ZelAllocator *allocator)
{
    memset(renderer, 0, sizeof(*renderer));
    if (allocator == nullptr)
        allocator = ZelAllocatorGetDefault();
    const ZelRect bounded = BoundedWindowRect(rect);
    if (ZelWindowConstructInNative(&renderer->window, parent, &bounded, border, &WindowEvent, renderer,
                                         allocator) == nullptr)
        return nullptr;
    // Set before ZelAppRendererConstruct_, which reads it: a child window gets a scene even with
    // default rendering off, which a window of its own does not.
    renderer->childWindow = 1;
    if (ZelAppRendererConstruct_(renderer, renderingMode, layoutOptions, maxParticipants, preferredParticipants,
                                 resourceMonitor, localName, decodeLimitChanged, appParticipant, userData,
                                 participantNameDisplay, defaultRendering, allocator) == nullptr)
    {
        ZelWindowDestruct(&renderer->window);
        return nullptr;
    }
    return renderer;
}

// The order matters: the preview is cut off first, then the scene is stopped and destructed, then
// audio, parts and locks go, and the window comes last because the scene draws into it. For null,
// a renderer that failed to construct or a second call there is nothing to do.
void ZelAppRendererDestruct(ZelAppRenderer *r)
{
    if (r == nullptr || r->showParams == nullptr)
        return;
    // 1.
    r->childWindow = 0;
    // The pointer is taken and cleared under previewLock and used after it, so a thread that looks
    // for the preview under that lock finds null before the memory is freed. previewLock and
    // windowSetLock are not held together here.
    ZelMutexLock(&r->previewLock);
    auto *preview = static_cast<ZelAppRendererPreview *>(r->preview);
    r->preview = nullptr;
    ZelMutexUnlock(&r->previewLock);
    ZelMutexLock(&r->windowSetLock);
    if (preview != nullptr && preview->windowSet != nullptr)
        preview->windowSet->references -= 1;
    ZelMutexUnlock(&r->windowSetLock);
    if (preview != nullptr)
        ZelAllocatorDeallocate(r->allocator, preview, sizeof(*preview));
    ZelMutexLock(&r->windowSetLock);
    if (r->windowSet != nullptr)
        r->windowSet->references -= 2;
    ZelMutexUnlock(&r->windowSetLock);
    // 2.
    if (r->tilesSceneMade)
    {
        ZelConferenceSceneStop(&r->tilesScene);
        if (r->selfNode != nullptr)
            ZelTilesParticipantRelease(r->selfNode);
        r->selfNode = nullptr;
        // From here on WindowEvent drops whatever the window still sends, since it tests scene
        // first.
        r->scene = nullptr;
        ZelTilesSceneDestruct(&r->tilesScene);
        r->tilesSceneMade = 0;
    }
    ZelAppRendererDropPendingPins_(r);
    ZelWindowHide(&r->window);
    // 3. The speaker stops without waiting; the players go.
    ZelAppRendererAudioDestruct_(r);
    // 4.
    FreeParts(r);
    DeleteLocks(r);
    // 5.
    ZelWindowDestruct(&r->window);
}

// Attachment -------------------------------------------------------------------------

static void ParticipantChanged(ZelLocalParticipant *, ZelRemoteParticipant *, void *) {}

void ZelAppRendererLockResources_(ZelAppRenderer *r)
{
    // resourceDepth counts nested holds and is itself guarded by the lock. It is what lets
    // ZelAppRendererUnlockResources_ tell the outermost release from an inner one, so the lock
    // should be taken and released only through this pair.
    ZelMutexLock(&r->resourceLock);
    r->resourceDepth++;
}

void ZelAppRendererUnlockResources_(ZelAppRenderer *r)
{
    // Only the outermost release sends a queued request, and it does so after the unlock and from
    // copies, so requestSelected runs without this hold on resourceLock. The pending mark is
    // cleared under the lock, so no other thread sends the same request again.
    if (--r->resourceDepth != 0 || !r->selectedRequestPending)
    {
        ZelMutexUnlock(&r->resourceLock);
        return;
    }
    ZelLocalParticipant *lp = r->selectedRequestParticipant;
    const ZelUint32 count = r->selectedRequestCount;
    r->selectedRequestPending = 0;
    r->selectedRequestParticipant = nullptr;
    ZelMutexUnlock(&r->resourceLock);
    r->callOps->requestSelected(r->callContext, lp, count);
}

void ZelAppRendererQueueSelectedRequest_(ZelAppRenderer *r, ZelLocalParticipant *lp, ZelUint32 count)
{
    // To be called with the resource lock held: the request goes out when the outermost
    // ZelAppRendererUnlockResources_ runs. A second request before that replaces the first, so
    // queuing 9 and then 16 sends one request for 16.
    r->selectedRequestPending = 1;
    r->selectedRequestParticipant = lp;
    r->selectedRequestCount = count;
}

// The participant pointer is written under resourceLock, which the resource
// check on the receive threads reads it under.
static void SetLocalParticipant(ZelAppRenderer *r, ZelLocalParticipant *lp)
{
    ZelAppRendererLockResources_(r);
    r->localParticipant = lp;
    ZelAppRendererUnlockResources_(r);
}

static void HookParticipant(ZelAppRenderer *r, ZelLocalParticipant *lp)
{
    // Stored before the hooks are installed, because a hook may fire at once and the methods it
    // reaches use localParticipant. The added, removed and decoder hooks find the renderer through
    // lp->renderer and return when it is null.
    SetLocalParticipant(r, lp);
    ZelLocalParticipantSetRendererHook(lp, r);
    ZelLocalParticipantSetParticipantAddedHook(lp, &ZelAppRendererOnParticipantAdded);
    ZelLocalParticipantSetParticipantRemovedHook(lp, &ZelAppRendererOnParticipantRemoved);
    ZelLocalParticipantSetParticipantChangedHook(lp, &ParticipantChanged);
    ZelLocalParticipantSetDecoderCreatedHook(lp, &ZelAppRendererOnDecoderCreated);
    ZelLocalParticipantSetFrameReadyHook(lp, &ZelAppRendererOnMediaReceived);
    ZelLocalParticipantSetSourceAddedHook(lp, &ZelAppRendererOnSourceAdded);
    ZelLocalParticipantSetSourceRemovedHook(lp, &ZelAppRendererOnSourceRemoved);
    ZelLocalParticipantSetSelectedChangedHook(lp, &ZelAppRendererOnSelectionChanged);
    // The media session reports its receive estimate only once asked: the
    // renderer is what spends it (the decode limits of the update cycle).
    ZelClientMediaSessionEnableReceiveBandwidthReporting(&lp->mediaSession);
    // Self view: "Show Self If No Other".
    r->callOps->setSelfViewPolicy(r->callContext, lp, 2);
}

ZelBool ZelAppRendererAttachLocalParticipant(ZelAppRenderer *r, ZelLocalParticipant *lp, ZelAudioAES *echoCanceller)
{
    // One participant at a time: a second attach is refused until ZelAppRendererDetachParticipant
    // has run. echoCanceller may be null. It is put in place before HookParticipant installs the
    // hooks that deliver media.
    if (r == nullptr || lp == nullptr || r->localParticipant != nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&r->echoLock);
    r->echoCanceller = echoCanceller;
    ZelMutexUnlock(&r->echoLock);
    if (echoCanceller != nullptr)
        ZelAudioAESReset(echoCanceller, 2);
    HookParticipant(r, lp);
    return ZEL_TRUE;
}

ZelBool ZelAppRendererAttachParticipant(ZelAppRenderer *r, ZelAppParticipant **appParticipant)
{
    if (r == nullptr || appParticipant == nullptr || *appParticipant == nullptr || r->localParticipant != nullptr)
        return ZEL_FALSE;
    return ZelAppRendererAttachLocalParticipant(r, ZelAppParticipantGetLocalParticipant(appParticipant),
                                                ZelAppParticipantGetAes(appParticipant));
}

ZelBool ZelAppRendererDetachParticipant(ZelAppRenderer *r)
{
    // False means that nothing was attached, so a repeated detach changes nothing. The pointer is
    // cleared first, so that the resource checks stop using the participant before the lists are
    // emptied.
    if (r == nullptr || r->localParticipant == nullptr)
        return ZEL_FALSE;
    SetLocalParticipant(r, nullptr);
    // The mix in progress finishes with the echo suppressor before it goes.
    ZelMutexLock(&r->echoLock);
    r->echoCanceller = nullptr;
    ZelMutexUnlock(&r->echoLock);
    // The participant may go once this returns: the lists keep none of its
    // call's sources or participants, whose last references would reach
    // back into it (the update cycle that rebuilds the layout no longer
    // runs for a detached renderer).
    ZelMutexLock(&r->listLock);
    ZelVector_ZelRemoteSourceClear(&r->sourceLists->staticSources);
    ZelVector_ZelRemoteSourceClear(&r->sourceLists->staticShares);
    ZelVector_ZelRemoteSourceClear(&r->sourceLists->layoutSources);
    r->layoutSourceCount = r->windowCount = 0;
    r->sourceLists->staticVideoCount = 0;
    // selectedLock is taken inside listLock, the same order as in
    // ZelAppRendererOnParticipantRemoved and ZelAppRendererReset. Taking them the other way round
    // elsewhere could deadlock.
    ZelMutexLock(&r->selectedLock);
    for (ZelUint32 i = 0; i < ZEL_APP_RENDERER_MAX_PARTICIPANTS; ++i)
    {
        // impl tells whether a slot holds a participant. Clearing it after the destruct keeps a
        // later reset or FreeParts from releasing the same one again.
        if (r->selectedParticipants[i].impl != nullptr)
            ZelRemoteParticipantDestruct(&r->selectedParticipants[i]);
        r->selectedParticipants[i].impl = nullptr;
        r->selectedNodes[i] = nullptr;
    }
    r->selectedParticipantCount = 0;
    ZelMutexUnlock(&r->selectedLock);
    ZelMutexUnlock(&r->listLock);
    ZelAppRendererDropPendingPins_(r);
    return ZEL_TRUE;
}

// Participants' data -------------------------------------------------------------

ZelAppParticipantData *ZelAppRendererGetParticipantData(ZelAppRenderer *r, const ZelRemoteParticipant *participant)
{
    if (r == nullptr || participant == nullptr || participant->impl == nullptr)
        return nullptr;
    // The count goes up under the same lock that ZelAppRendererOnParticipantRemoved holds while it
    // detaches the data. Without it the data could be freed between reading the pointer and
    // counting the reference. The caller owes one ZelAppRendererReleaseParticipantData for each
    // non-null result.
    ZelMutexLock(&r->participantDataLock);
    auto *data = static_cast<ZelAppParticipantData *>(ZelRemoteParticipantGetAppData(participant));
    if (data != nullptr)
        data->references++;
    ZelMutexUnlock(&r->participantDataLock);
    if (data == nullptr)
        RLOG(ZEL_LOG_LEVEL_DEBUG, "ZelAppParticipantData is NULL");
    return data;
}

void ZelAppRendererReleaseParticipantData(ZelAppRenderer *r, ZelAppParticipantData *data)
{
    // Null is accepted so that callers can pass on whatever ZelAppRendererGetParticipantData gave
    // them.
    if (r == nullptr || data == nullptr)
        return;
    ZelMutexLock(&r->participantDataLock);
    // Only the thread that takes the count to 0 sees last as true, so the node and the video
    // source are released once. That happens after the unlock, which keeps participantDataLock
    // from being held during calls into the scene.
    ZelBool last = --data->references == 0 ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&r->participantDataLock);
    if (!last)
        return;
    if (data->node != nullptr)
        ZelTilesParticipantRelease(data->node);
    if (data->hasVideo)
        ZelRemoteSourceDestruct(&data->videoSource);
    ZelAllocatorDeallocate(r->allocator, data, sizeof(*data));
}

// The override for the URI text into name; false when there is none.
static bool LookUpName(ZelAppRenderer *r, const char *uri, std::string *name)
{
    ZelString key;
    if (ZelStringConstructCStr(&key, uri, r->allocator) == nullptr)
        return false;
    ZelMutexLock(&r->nameLock);
    ZelListNode_ZelPair_ZelString__ZelString *node = ZelUnordered_ZelString__ZelStringFind(r->nameOverrides, &key);
    const bool found =
        !ZelUnordered_ZelString__ZelStringIteratorEqual(node, ZelUnordered_ZelString__ZelStringEnd(r->nameOverrides));
    // The text is copied while the lock is held, because the entry may be erased or replaced as
    // soon as it is released.
    if (found)
        *name = ZelStringCStr(&ZelUnordered_ZelString__ZelStringIteratorDeref(node)->second);
    ZelMutexUnlock(&r->nameLock);
    ZelStringDestruct(&key);
    return found;
}

// Renames the tile participant of the remote participant with the URI text,
// when the call has one.
static void RenameParticipant(ZelAppRenderer *r, const char *uriText, const char *name)
{
    // A name for somebody who is not in the call is no error: no tile is renamed here, and the
    // stored override is picked up when ZelAppRendererOnParticipantAdded looks up the URI.
    if (r->localParticipant == nullptr)
        return;
    ZelUri uri;
    if (ZelUriConstructCStr(&uri, uriText, r->allocator) == nullptr)
        return;
    ZelRemoteParticipant handle{};
    // handle is destructed only on this branch, as only a successful lookup leaves a participant
    // in it.
    if (r->callOps->findRemoteParticipant(r->callContext, r->localParticipant, &handle, &uri) != nullptr)
    {
        ZelAppParticipantData *data = ZelAppRendererGetParticipantData(r, &handle);
        // A null name means that the override is gone, so the tile goes back to the name the
        // participant itself reports.
        if (data != nullptr && data->node != nullptr)
            ZelTilesParticipantSetName(data->node, name != nullptr ? name : ZelRemoteParticipantGetName(&handle));
        ZelAppRendererReleaseParticipantData(r, data);
        ZelRemoteParticipantDestruct(&handle);
    }
    ZelUriDestruct(&uri);
}

ZelBool ZelAppRendererSetParticipantDisplayName(ZelAppRenderer *r, const char *uri, const char *name)
{
    if (r == nullptr || uri == nullptr || name == nullptr)
        return ZEL_FALSE;
    ZelPair_ZelString__ZelString pair;
    if (ZelStringConstructCStr(&pair.first, uri, r->allocator) == nullptr)
        return ZEL_FALSE;
    if (ZelStringConstructCStr(&pair.second, name, r->allocator) == nullptr)
    {
        ZelStringDestruct(&pair.first);
        return ZEL_FALSE;
    }
    // Erase and insert share one hold of nameLock, so LookUpName cannot run between them and miss
    // the name. The erase comes first so that an entry already stored for the URI cannot stand in
    // the way of the new one. If the insert fails, the old override is gone as well and the caller
    // gets false.
    ZelMutexLock(&r->nameLock);
    ZelUnordered_ZelString__ZelStringEraseKey(r->nameOverrides, &pair.first);
    ZelBool inserted = ZEL_FALSE;
    const bool stored = ZelUnordered_ZelString__ZelStringInsert(r->nameOverrides, &pair, &inserted) != nullptr;
    ZelMutexUnlock(&r->nameLock);
    ZelStringDestruct(&pair.second);
    ZelStringDestruct(&pair.first);
    if (!stored)
        return ZEL_FALSE;
    RenameParticipant(r, uri, name);
    return ZEL_TRUE;
}

ZelBool ZelAppRendererClearParticipantDisplayName(ZelAppRenderer *r, const char *uri)
{
    if (r == nullptr || uri == nullptr)
        return ZEL_FALSE;
    ZelString key;
    if (ZelStringConstructCStr(&key, uri, r->allocator) == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&r->nameLock);
    // The count separates an override that was there from one that was not: with 0 the tile is
    // left as it is and the caller gets false.
    const ZelUint32 erased = ZelUnordered_ZelString__ZelStringEraseKey(r->nameOverrides, &key);
    ZelMutexUnlock(&r->nameLock);
    ZelStringDestruct(&key);
    if (erased == 0)
        return ZEL_FALSE;
    RenameParticipant(r, uri, nullptr);
    return ZEL_TRUE;
}

void ZelAppRendererOnParticipantAdded(ZelLocalParticipant *lp, ZelRemoteParticipant *participant, void *)
{
    ZelAppRenderer *r = lp != nullptr ? static_cast<ZelAppRenderer *>(lp->renderer) : nullptr;
    if (r == nullptr || participant == nullptr)
        return;
    auto *data = static_cast<ZelAppParticipantData *>(ZelAllocatorAllocate(r->allocator, sizeof(ZelAppParticipantData)));
    if (data == nullptr)
    {
        RLOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() returned error!");
        return;
    }
    memset(data, 0, sizeof(*data));
    const char *name = ZelRemoteParticipantGetName(participant);
    char uri[256];
    // Declared at this level because name may point into it until the node is created further
    // down. A URI that does not fit in the 256 bytes is not looked up, and the participant keeps
    // its own name.
    std::string overridden;
    ZelUint32 n = ZelUriToCStr(ZelRemoteParticipantGetUri(participant), uri, sizeof(uri));
    if (n > 0 && n < sizeof(uri) && LookUpName(r, uri, &overridden))
        name = overridden.c_str();
    data->position = 24;
    data->lastSync = ZelTimeGetCurrentMonotonicTime();
    // This first reference belongs to the participant itself and is given back in
    // ZelAppRendererOnParticipantRemoved.
    data->references = 1;
    if (r->scene != nullptr)
        data->node = ZelConferenceSceneCreateParticipant(r->scene, name != nullptr ? name : "", 0);
    // Published only after the fields are filled, so another thread that finds the data finds it
    // complete. The application's callback follows, so it can already call
    // ZelAppRendererGetParticipantData.
    ZelMutexLock(&r->participantDataLock);
    ZelRemoteParticipantSetAppData(participant, data);
    ZelMutexUnlock(&r->participantDataLock);
    if (r->participantAdded != nullptr)
        r->participantAdded(r, participant, r->userData);
    ZelAppRendererReportDecodeLimit(r);
}

void ZelAppRendererOnParticipantRemoved(ZelLocalParticipant *lp, ZelRemoteParticipant *participant, void *)
{
    ZelAppRenderer *r = lp != nullptr ? static_cast<ZelAppRenderer *>(lp->renderer) : nullptr;
    if (r == nullptr || participant == nullptr)
        return;
    // The application is told first, while the participant's data can still be looked up.
    if (r->participantRemoved != nullptr)
        r->participantRemoved(r, participant, r->userData);
    ZelAppParticipantData *data = ZelAppRendererGetParticipantData(r, participant);
    if (data != nullptr)
    {
        ZelMutexLock(&r->participantDataLock);
        // Detaching under the lock stops further lookups. Callers that already have the data keep
        // it alive through their own references.
        ZelRemoteParticipantSetAppData(participant, nullptr);
        ZelMutexUnlock(&r->participantDataLock);
        ZelMutexLock(&r->listLock);
        if (data->hasVideo)
        {
            // Released here, under listLock, without waiting for the last reference. Clearing
            // hasVideo keeps ZelAppRendererReleaseParticipantData from destructing the source
            // again.
            ZelRemoteSourceDestruct(&data->videoSource);
            data->hasVideo = 0;
        }
        // The router may not have moved the participant out of the
        // selection yet; its tile participant goes with its data, so no
        // selected position may keep it.
        ZelMutexLock(&r->selectedLock);
        for (ZelUint32 i = 0; i < ZEL_APP_RENDERER_MAX_PARTICIPANTS; ++i)
            if (r->selectedParticipants[i].impl == participant->impl ||
                (data->node != nullptr && r->selectedNodes[i] == data->node))
            {
                r->selectedNodes[i] = nullptr;
                ZelRemoteParticipantDestruct(&r->selectedParticipants[i]);
            }
        ZelMutexUnlock(&r->selectedLock);
        ZelMutexUnlock(&r->listLock);
        // Two references end here: the one just taken by ZelAppRendererGetParticipantData and the
        // first one, set in ZelAppRendererOnParticipantAdded. The memory goes now unless another
        // caller still holds the data.
        ZelAppRendererReleaseParticipantData(r, data);
        ZelAppRendererReleaseParticipantData(r, data);
    }
    else
        RLOG(ZEL_LOG_LEVEL_DEBUG, "ZelAppParticipantData is already NULL");
    ZelAppRendererReportDecodeLimit(r);
}

void ZelAppRendererOnDecoderCreated(ZelLocalParticipant *lp, ZelRemoteSource *, ZelCodecInstanceHead *decoder,
                                    void *)
{
    ZelAppRenderer *r = lp != nullptr ? static_cast<ZelAppRenderer *>(lp->renderer) : nullptr;
    // The hint is applied as a decoder is created, so this hook does not reach decoders made
    // before ZelAppRendererSetDecoderHint was called. Other formats are left alone, because the
    // call below is meant for the H264-SVC decoder.
    if (r == nullptr || !r->decoderHint || decoder == nullptr)
        return;
    if (strcmp(ZelStringCStr(&decoder->format.name), "H264-SVC") == 0)
        ZelH264SvcDecoderSetHint(decoder, 1);
}

// Start, stop, visibility ----------------------------------------------------------

static void StartScene(ZelAppRenderer *r, const char *failure)
{
    // Manual mode and switched-off default rendering both leave the scene unstarted. A failed
    // start is only logged, and the caller carries on.
    if (r->scene != nullptr && r->renderingMode != ZEL_APP_RENDERER_MODE_MANUAL && r->defaultRendering &&
        !ZelConferenceSceneStart(r->scene))
        RLOG(ZEL_LOG_LEVEL_ERROR, "%s", failure);
}

static void Reactivate(ZelAppRenderer *r)
{
    // The state is set even when there is no scene. The counting has to come before the two show
    // calls, which take its figures, and the video is asked for before the scene starts to draw.
    ZelMutexLock(&r->stateLock);
    r->renderingState = 0;
    ZelMutexUnlock(&r->stateLock);
    if (r->scene == nullptr)
        return;
    ZelUint32 a = 0, d = 0, total = 0;
    ZelAppRendererCountWindows(r, &a, &d, &total);
    ZelAppRendererShowApp(r);
    ZelAppRendererShowStatic(r, a);
    ZelAppRendererSendSelectedShow(r, a, d);
    StartScene(r, "ZelConferenceSceneStart() returned error!");
}

void ZelAppRendererStart(ZelAppRenderer *r)
{
    ZelMutexLock(&r->stateLock);
    r->renderingState = 0;
    ZelMutexUnlock(&r->stateLock);
    // A hidden renderer only notes that it is active. ZelAppRendererSetVisible does the rest when
    // the window is shown, so no video is asked for while nothing can be seen.
    if (r->visible)
        Reactivate(r);
}

// The sources to hide are taken, each with a reference, under the list's
// lock and hidden after it: a hide releases the source's decoder under the
// decoder plug-in's lock, which a decoder thread holds while it delivers a
// picture into the renderer under the list's lock.
static void HideLayoutSources(ZelAppRenderer *r, ZelBool keepStaticWatch)
{
    std::vector<ZelRemoteSource> hidden;
    ZelMutexLock(&r->listLock);
    ZelVector_ZelRemoteSource *v = &r->sourceLists->layoutSources;
    hidden.reserve(ZelVector_ZelRemoteSourceSize(v));
    for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(v); ++i)
    {
        const ZelRemoteSource *s = ZelVector_ZelRemoteSourceAt(v, i);
        auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(s));
        // With keepStaticWatch the sources marked staticWatch are left showing. Hiding the window
        // uses this, while ZelAppRendererStop hides them all.
        if (keepStaticWatch && data != nullptr && data->staticWatch)
            continue;
        hidden.emplace_back();
        ZelRemoteSourceConstructCopy(&hidden.back(), s);
    }
    ZelMutexUnlock(&r->listLock);
    for (ZelRemoteSource &s : hidden)
    {
        // Runs without listLock. The destruct gives back the reference taken in the loop above, so
        // a source removed from the lists meanwhile stays valid until its hide is done.
        r->callOps->hideSource(r->callContext, &s);
        ZelRemoteSourceDestruct(&s);
    }
}

void ZelAppRendererStop(ZelAppRenderer *r)
{
    ZelMutexLock(&r->stateLock);
    // Set first, so that whatever asks ZelAppRendererIsActive during the stop already gets false.
    r->renderingState = 2;
    ZelMutexUnlock(&r->stateLock);
    if (r->scene == nullptr)
        return;
    if (r->renderingMode != ZEL_APP_RENDERER_MODE_MANUAL)
        ZelConferenceSceneStop(r->scene);
    HideLayoutSources(r, ZEL_FALSE);
    ZelUint32 a = 0, d = 0, total = 0;
    ZelAppRendererCountWindows(r, &a, &d, &total);
    // Passes ZelAppRendererWatchCount in the place where Reactivate passes d, so a stopped
    // renderer no longer asks for the full counted number.
    ZelAppRendererSendSelectedShow(r, a, ZelAppRendererWatchCount(r));
}

void ZelAppRendererSetVisible(ZelAppRenderer *r, ZelBool visible)
{
    // The allocation reads it on the media threads.
    __atomic_store_n(&r->visible, (ZelUint8)(visible ? 1 : 0), __ATOMIC_RELAXED);
    // Showing reactivates only a renderer that is not stopped. After ZelAppRendererStop the window
    // appears, but the scene stays still until ZelAppRendererStart.
    if (visible)
    {
        ZelWindowShow(&r->window);
        if (ZelAppRendererIsActive(r))
            Reactivate(r);
        return;
    }
    // Hiding leaves renderingState alone, which is what lets a later show reactivate. Compared
    // with ZelAppRendererStop, sources under static watch are kept, and the new show is sent only
    // with a participant attached.
    if (ZelAppRendererIsActive(r))
    {
        if (r->scene != nullptr && r->renderingMode != ZEL_APP_RENDERER_MODE_MANUAL)
            ZelConferenceSceneStop(r->scene);
        HideLayoutSources(r, ZEL_TRUE);
        if (r->localParticipant != nullptr)
        {
            ZelUint32 a = 0, d = 0, total = 0;
            ZelAppRendererCountWindows(r, &a, &d, &total);
            ZelAppRendererSendSelectedShow(r, a, ZelAppRendererWatchCount(r));
        }
    }
    ZelWindowHide(&r->window);
}

void ZelAppRendererSetStopped(ZelAppRenderer *r)
{
    // Only marks the state: unlike ZelAppRendererStop, it neither stops the scene nor hides a
    // source.
    ZelMutexLock(&r->stateLock);
    r->renderingState = 2;
    ZelMutexUnlock(&r->stateLock);
}

ZelBool ZelAppRendererIsActive(ZelAppRenderer *r)
{
    ZelMutexLock(&r->stateLock);
    // 0 is the running state and the one a new renderer starts in; ZelAppRendererStop and
    // ZelAppRendererSetStopped write 2. Visibility is no part of it, so a hidden renderer can be
    // active.
    ZelBool active = r->renderingState == 0 ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&r->stateLock);
    return active;
}

void ZelAppRendererSetVideoWindowPosition(ZelAppRenderer *r, const ZelRect *asked)
{
    // Only the bounded copy is used from here on, so that the window and the scene are given the
    // same size.
    const ZelRect bounded = BoundedWindowRect(asked);
    const ZelRect *rect = &bounded;
    ZelWindowMove(&r->window, rect);
    ZelAppRendererUpdate(r, 0x0Cu);
    if (r->scene != nullptr)
        ZelConferenceSceneSetSize(r->scene, Extent(rect->x0, rect->x1), Extent(rect->y0, rect->y1), ZEL_TRUE);
}

void ZelAppRendererDefaultRenderingOff_(ZelAppRenderer *r, ZelBool off)
{
    ZelUint8 on = off ? 0 : 1;
    if (on != r->defaultRendering)
    {
        // Has to be stored before StartScene, which does not start the scene while
        // defaultRendering is 0. A call that changes nothing skips all this and only logs.
        r->defaultRendering = on;
        if (r->scene != nullptr && r->renderingMode != ZEL_APP_RENDERER_MODE_MANUAL)
        {
            if (on)
                StartScene(r, "ZelAppRendererDefaultRenderingOnOff_(...) -> ZelConferenceSceneStart() returned error!");
            else
                ZelConferenceSceneStop(r->scene);
        }
    }
    RLOG(ZEL_LOG_LEVEL_DEBUG, "DefaultRendering is %s", on ? "enabled" : "disabled");
}

void ZelAppRendererAllowLetterBoxScaling_(ZelAppRenderer *r, ZelBool allow)
{
    ZelUint8 v = allow ? 1 : 0;
    if (v == r->letterBoxAllowed)
        return;
    r->letterBoxAllowed = v;
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Letter box scalling is %s", v ? "allowed" : "not allowed");
}

void ZelAppRendererSetRenderingMode(ZelAppRenderer *r, ZelInt32 mode)
{
    // The new mode counts for later starts and stops, which compare it with manual. A scene that
    // is already running is only given the flag and is not stopped here.
    r->renderingMode = mode;
    if (r->scene != nullptr)
        ZelTilesSceneSetRenderMode(r->scene, mode == ZEL_APP_RENDERER_MODE_MANUAL);
}

void ZelAppRendererSetTileInputDisabled(ZelAppRenderer *r, ZelBool disabled)
{
    __atomic_store_n(&r->tileInputDisabled, static_cast<ZelUint8>(disabled ? 1 : 0), __ATOMIC_RELEASE);
}

// The host's label, background and monitor layout are drawn by nothing in
// this renderer's scene: the calls are taken, logged and change nothing.
void ZelAppRendererSetLabel(ZelAppRenderer *r, const char *text, const ZelUint8 *textColour,
                            const ZelUint8 *backgroundColour)
{
    // Each colour is read as three bytes, so both pointers must lead to at least that many.
    if (r == nullptr || text == nullptr || textColour == nullptr || backgroundColour == nullptr)
        return;
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Label \"%s\" in (%u, %u, %u) on (%u, %u, %u)", text, textColour[0], textColour[1],
         textColour[2], backgroundColour[0], backgroundColour[1], backgroundColour[2]);
}

void ZelAppRendererSetBackground(ZelAppRenderer *r, const void *picture, ZelUint32 width, ZelUint32 height)
{
    if (r == nullptr || picture == nullptr)
        return;
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Background of %ux%u", width, height);
}

void ZelAppRendererSetMonitors(ZelAppRenderer *r, const void *layout, ZelInt32 mode)
{
    if (r == nullptr)
        return;
    if (mode == 2 && layout != nullptr)
    {
        // Copied out with memcpy because layout is untyped and need not be aligned for 32-bit
        // reads. A caller using mode 2 must supply at least 8 bytes.
        ZelUint32 values[2];
        memcpy(values, layout, sizeof(values));
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Monitors: mode 2 (%u, %u)", values[0], values[1]);
    }
    else
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Monitors: mode %d", (int)mode);
    }
}

void ZelAppRendererSetInteractionOff(ZelAppRenderer *r, ZelBool off)
{
    r->interactionOff = off ? 1 : 0;
}

void ZelAppRendererSetNumPreferredParticipants(ZelAppRenderer *r, ZelInt32 n)
{
    // -1 turns on the automatic choice and leaves the last count in place; any other value turns
    // it off.
    r->preferredAuto = n == -1 ? 1 : 0;
    if (n == -1)
        return;
    // Compared before the store, so that setting the same count again still reaches the scene but
    // costs no update cycle: 2 after 2 runs none, 3 after 2 does. A count of 0 is given to the
    // scene as -1.
    const bool changed = (ZelUint32)n != r->preferredParticipants;
    r->preferredParticipants = (ZelUint32)n;
    if (r->scene != nullptr)
        ZelConferenceSceneSetEmphasizedCount(r->scene, n == 0 ? -1 : n);
    if (changed)
    {
        ZelAppRendererUpdate(r, 0x1Eu);
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Calling Renderer update");
    }
}

void ZelAppRendererSetDecoderHint(ZelAppRenderer *r, ZelBool on)
{
    r->decoderHint = on ? 1 : 0;
}

// Reset for a new call ---------------------------------------------------------------

void ZelAppRendererReset(ZelAppRenderer *r)
{
    if (r == nullptr)
        return;
    ZelWindowSetTitle(&r->window, "Conference");
    if (r->localParticipant != nullptr)
    {
        // With a participant attached, the limits are first worked out and applied from the
        // session's maximum bandwidth; the block after this one then replaces that figure with
        // unknown. A maximum of 2000000 bits per second gives 20000000 pixels per second, and the
        // log counts 20000000 / 1310000 = 15 participants.
        ZelAppRendererLockResources_(r);
        r->averageReceiveBandwidth = r->callOps->maxReceiveBandwidth(r->callContext, r->localParticipant);
        r->audioReceiveBandwidth = 0;
        ZelUint32 pixels = 10u * r->averageReceiveBandwidth;
        if (pixels != r->bandwidthPixelRate)
        {
            RLOG(ZEL_LOG_LEVEL_DEBUG,
                 "Bandwidth decode limit new = %u PPS & old = %u PPS. BW for Audio = %u BPS. Max participants = %u.",
                 pixels, r->bandwidthPixelRate, 0u, pixels / 1310000u);
            r->bandwidthPixelRate = pixels;
            ZelAppRendererUpdateDecodeLimitsAndApply(r, ZEL_FALSE, ZEL_TRUE);
        }
        ZelAppRendererUnlockResources_(r);
    }
    // Puts the per-call values back. Unlike in the constructor, participantLimit becomes the
    // user's maximum and not -1. The application's callbacks, the name overrides and the attached
    // participant are kept.
    ZelAppRendererLockResources_(r);
    r->averageReceiveBandwidth = r->userReceiveBandwidth = ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN;
    r->bandwidthAtLastShow = ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN;
    r->userPixelRate = r->bandwidthPixelRate = 1000000000u;
    r->audioReceiveBandwidth = 0;
    r->bandwidthAveraged = r->showSent = 0;
    memset(r->lastShown, 0, sizeof(r->lastShown));
    r->decodeLimit = r->viewableStreams = -1;
    r->participantLimit = (ZelInt32)r->userMaxParticipants;
    r->selectedCount = r->maxTiles = r->userMaxParticipants;
    r->forceShowSend = 1;
    r->temporalPreference = 0;
    r->dockedThumbnail = r->unlimitedPixelRate = 0;
    r->shareFrameWidth = r->shareFrameHeight = 0;
    ZelAppRendererResetCpu_(r);
    ZelAppRendererUnlockResources_(r);
    // resourceLock has been given back by now, and sceneLock and listLock are taken one after the
    // other, so this method does not wait for one of them while holding another.
    ZelMutexLock(&r->sceneLock);
    __atomic_store_n(&r->numShowParamsWatch, 0, __ATOMIC_RELEASE);
    ZelMutexUnlock(&r->sceneLock);
    ZelMutexLock(&r->listLock);
    ZelVector_ZelRemoteSourceClear(&r->sourceLists->staticSources);
    ZelVector_ZelRemoteSourceClear(&r->sourceLists->staticShares);
    ZelVector_ZelRemoteSourceClear(&r->sourceLists->layoutSources);
    r->layoutSourceCount = r->windowCount = 0;
    ZelMutexLock(&r->selectedLock);
    // A reset does not detach the participant, so the last call's selection has to be released
    // here. Otherwise the slots would keep its participants alive.
    for (ZelUint32 i = 0; i < ZEL_APP_RENDERER_MAX_PARTICIPANTS; ++i)
    {
        if (r->selectedParticipants[i].impl != nullptr)
            ZelRemoteParticipantDestruct(&r->selectedParticipants[i]);
        r->selectedParticipants[i].impl = nullptr;
        r->selectedNodes[i] = nullptr;
    }
    r->selectedParticipantCount = 0;
    ZelMutexUnlock(&r->selectedLock);
    r->sourceLists->staticVideoCount = 0;
    ZelAppRendererSetShareDocked_(r, false);
    r->letterBoxAllowed = r->defaultRendering = 1;
    __atomic_store_n(&r->selfViewWatch, static_cast<ZelUint8>(0), __ATOMIC_RELEASE);
    ZelMutexUnlock(&r->listLock);
}

void ZelAppRendererOnCallStarted(ZelAppRenderer *r, ZelInt32 audioFlag)
{
    if (r == nullptr)
        return;
    ZelAppRendererLockResources_(r);
    // Starting from the present time keeps the idle stretch before the call out of the first
    // interval. The store is atomic even under the resource lock, so the value can also be read
    // without that lock.
    __atomic_store_n(&r->lastCpuCheck, ZelTimeGetCurrentMonotonicTime(), __ATOMIC_RELAXED);
    r->bandwidthAveraged = r->showSent = 0;
    r->audioOnRequest = audioFlag != 0 ? 1 : 0;
    ZelAppRendererUnlockResources_(r);
}

void ZelAppRendererOnJoined_(ZelAppRenderer *r)
{
    if (r == nullptr || r->localParticipant == nullptr)
        return;
    ZelLocalParticipant *lp = r->localParticipant;
    char name[256];
    if (r->callOps->conferenceName(r->callContext, lp, name, sizeof(name)))
        ZelWindowSetTitle(&r->window, name);
    // "Show If Not Statically Viewed".
    r->callOps->setDynamicViewPolicy(r->callContext, lp, 0);
    ZelAppRendererLockResources_(r);
    // The preview and a docked share each take one place, but only while more than 15 remain. With
    // both, a limit of 17 goes to 16 and then 15, a limit of 16 goes to 15 and stays there, and 10
    // stays 10.
    ZelUint32 n = (ZelUint32)r->participantLimit;
    if (r->previewEnabled && n > 15)
        n -= 1;
    if (ZelAppRendererShareDocked_(r) && n > 15)
        n -= 1;
    if (!r->dockedThumbnail)
    {
        // Compared after the cap at 16, so an n of 20 with 16 already selected changes nothing.
        if ((n < 16 ? n : 16) != r->selectedCount)
            ZelAppRendererSetSelectedCount(r, n);
        ZelAppRendererSetSelectedParticipantListSize(r);
        RLOG(ZEL_LOG_LEVEL_INFO, "Max dynamic remote participants requested at start of call = %d",
             (ZelInt32)r->selectedCount);
    }
    else
    {
        // Queued because the resource lock is held; the outermost unlock sends it.
        ZelAppRendererQueueSelectedRequest_(r, lp, 16);
        RLOG(ZEL_LOG_LEVEL_INFO, "Max dynamic remote participants requested at start of call = %d", 16);
    }
    ZelAppRendererUnlockResources_(r);
    r->callOps->setDynamicAudio(r->callContext, lp, 3);
}

// The update cycle ----------------------------------------------------------------------

// Takes the sources of one static list into the layout; while the renderer
// is hidden only those with a static watch. Returns how many it took.
static ZelUint32 TakeIntoLayout(ZelAppRenderer *r, const ZelVector_ZelRemoteSource *list, bool visible)
{
    ZelUint32 taken = 0;
    for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(list); ++i)
    {
        const ZelRemoteSource *source = ZelVector_ZelRemoteSourceAt(list, i);
        auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(source));
        // A hidden renderer still lays out watched sources. A source without application data
        // cannot be marked as watched, so it is passed over.
        if (!visible && (data == nullptr || !data->staticWatch))
            continue;
        // On a failed push the sources already taken stay and are counted, so the returned figure
        // still matches the layout.
        if (!ZelVector_ZelRemoteSourcePushBack(&r->sourceLists->layoutSources, source))
        {
            RLOG(ZEL_LOG_LEVEL_ERROR, "ZelVectorPushBack() returned error!");
            break;
        }
        taken++;
    }
    return taken;
}

// Update step 0x1: the layout holds the static video first, then the shares.
static void RebuildLayout(ZelAppRenderer *r)
{
    const bool visible = __atomic_load_n(&r->visible, __ATOMIC_RELAXED) != 0;
    ZelMutexLock(&r->listLock);
    // Taken once, so that the room for sources and the window count below rest on the same answer
    // even if previewEnabled changes meanwhile.
    r->previewInLayout = r->previewEnabled;
    ZelVector_ZelRemoteSourceClear(&r->sourceLists->layoutSources);
    const ZelUint32 videos = TakeIntoLayout(r, &r->sourceLists->staticSources, visible);
    const ZelUint32 shares = TakeIntoLayout(r, &r->sourceLists->staticShares, visible);
    // Since the videos are taken first, this count is also the index at which the shares begin in
    // layoutSources.
    r->sourceLists->staticVideoCount = (ZelInt32)videos;
    RLOG(ZEL_LOG_LEVEL_INFO, "Layout to contain %d static videos and %d shares", (ZelInt32)videos, (ZelInt32)shares);
    const ZelUint32 size = ZelVector_ZelRemoteSourceSize(&r->sourceLists->layoutSources);
    // The layout has 32 windows, the preview included. With 40 sources and a preview,
    // layoutSourceCount is 31 and windowCount 32. layoutSources itself keeps all 40, so its size
    // may exceed layoutSourceCount.
    const ZelUint32 room = r->previewInLayout ? 31 : 32;
    r->layoutSourceCount = size < room ? size : room;
    r->windowCount = r->layoutSourceCount + (r->previewInLayout ? 1 : 0);
    ZelMutexUnlock(&r->listLock);
}

static void RunStep(ZelAppRenderer *r, ZelUint32 step)
{
    if (r->stepObserver != nullptr)
        r->stepObserver(r, step, 0, r->stepObserverContext);
    if (step == ZEL_APP_RENDERER_UPDATE_LAYOUT)
        RebuildLayout(r);
    if (step == ZEL_APP_RENDERER_UPDATE_RESOURCES)
    {
        // Held across the whole allocation. A selected request queued during it goes out at the
        // unlock, once the lock has been dropped.
        ZelAppRendererLockResources_(r);
        ZelAppRendererAllocate(r, ZEL_FALSE);
        ZelAppRendererUnlockResources_(r);
    }
    // The windows' lip-sync delays.
    if (step == ZEL_APP_RENDERER_UPDATE_WINDOWS)
        ZelAppRendererSynchronizeLayout_(r);
    if (r->stepObserver != nullptr)
        r->stepObserver(r, step, 1, r->stepObserverContext);
}

void ZelAppRendererUpdate(ZelAppRenderer *r, ZelUint32 flags)
{
    ZelMutexLock(&r->updateLock);
    // One call runs the cycle at a time. A call that finds it running, even one made from inside a
    // step, adds its flags to the queue and returns before its work is done; the running call
    // picks them up on its next round. Flags merge by OR, so ten requests for the layout during
    // one round cost one more rebuild.
    if (r->updateRunning)
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Deferring update");
        r->queuedUpdateFlags |= flags;
        ZelMutexUnlock(&r->updateLock);
        return;
    }
    r->queuedUpdateFlags = 0;
    r->updateRunning = 1;
    ZelMutexUnlock(&r->updateLock);
    for (;;)
    {
        // The steps run in this order whatever the order of the bits, so a layout asked for
        // together with the others is rebuilt before they run. updateLock is not held meanwhile,
        // which is what lets a step call ZelAppRendererUpdate and have it deferred.
        static const ZelUint32 kSteps[] = {ZEL_APP_RENDERER_UPDATE_LAYOUT, ZEL_APP_RENDERER_UPDATE_WINDOWS,
                                           ZEL_APP_RENDERER_UPDATE_RESOURCES};
        for (ZelUint32 step : kSteps)
            if (flags & step)
                RunStep(r, step);
        // The queue is checked and updateRunning cleared under one hold of the lock. If the lock
        // were dropped in between, a caller could queue flags that nobody would run, and the next
        // call would wipe them.
        ZelMutexLock(&r->updateLock);
        if (r->queuedUpdateFlags != 0)
        {
            flags = r->queuedUpdateFlags;
            r->queuedUpdateFlags = 0;
            ZelMutexUnlock(&r->updateLock);
            continue;
        }
        r->updateRunning = 0;
        ZelMutexUnlock(&r->updateLock);
        return;
    }
}

// Callbacks, getters and pass-throughs -------------------------------------------------

#define CALLBACK_SETTER(Name, field, T) \
    void ZelAppRendererSet##Name(ZelAppRenderer *r, T cb) { r->field = cb; }
// Each line defines one setter, here ZelAppRendererSetParticipantAddedCallback, which just stores
// the pointer. The participant and window event callbacks are tested before they are called, so
// null switches them off.
CALLBACK_SETTER(ParticipantAddedCallback, participantAdded, ZelAppRendererParticipantCallback)
CALLBACK_SETTER(ParticipantRemovedCallback, participantRemoved, ZelAppRendererParticipantCallback)
CALLBACK_SETTER(ShareAddedCallback, shareAdded, ZelAppRendererShareAddedCallback)
CALLBACK_SETTER(ShareRemovedCallback, shareRemoved, ZelAppRendererShareRemovedCallback)
CALLBACK_SETTER(WindowEventCallback, windowEvent, ZelAppRendererWindowEventCallback)
CALLBACK_SETTER(SourceRemovedCallback, sourceRemoved, ZelAppRendererSourceRemovedCallback)
CALLBACK_SETTER(SourceAddedCallback, sourceAdded, ZelAppRendererSourceAddedCallback)
CALLBACK_SETTER(SourceArrivingCallback, sourceArriving, ZelAppRendererSourceArrivingCallback)
CALLBACK_SETTER(CpuActionCallback, cpuAction, ZelAppRendererCpuActionCallback)
CALLBACK_SETTER(WatchedFrameCallback, watchedFrame, ZelAppRendererWatchedFrameCallback)
CALLBACK_SETTER(SelectionChangeCallback, selectionChangeCb, ZelAppRendererSelectionChangeCallback)
CALLBACK_SETTER(ParticipantPinChangedCallback, participantPinChangedCb, ZelAppRendererPinChangedCallback)
CALLBACK_SETTER(AcquiredAudioCallback, acquiredAudio, ZelAppRendererAcquiredAudioCallback)
CALLBACK_SETTER(ReservedCallback, reserved, ZelAppRendererReservedCallback)
#undef CALLBACK_SETTER

void ZelAppRendererSetParticipantBorder(ZelAppRenderer *r, ZelBool on)
{
    // This setter and the ones after it act on the scene directly and do nothing when there is
    // none, so a value given then is not remembered for later.
    if (r->scene != nullptr)
        r->scene->borders = on ? 1 : 0;
}

void ZelAppRendererSetMaxTiles(ZelAppRenderer *r, ZelUint32 count)
{
    // Changes the scene's limit only; the renderer's own maxTiles keeps its value.
    if (r->scene != nullptr)
        ZelTilesSceneSetMaxTiles(r->scene, count);
}

void ZelAppRendererSetOrientation(ZelAppRenderer *r, ZelUint32 orientation)
{
    if (r->scene != nullptr)
        ZelConferenceSceneSetOrientation(r->scene, orientation);
}

void ZelAppRendererRenderNow(ZelAppRenderer *r)
{
    if (r->scene != nullptr)
        ZelConferenceSceneRenderNow(r->scene);
}

void ZelAppRendererSetLectureListenerMode(ZelAppRenderer *r, ZelBool on)
{
    if (r == nullptr)
    {
        RLOG(ZEL_LOG_LEVEL_WARNING, "conferenceQuarry is null");
        return;
    }
    if (r->scene != nullptr)
        ZelTilesSceneSetLectureListenerMode(r->scene, on);
}

void ZelAppRendererShowParticipantNames(ZelAppRenderer *r, ZelBool on)
{
    if (r->scene != nullptr)
        ZelTilesSceneShowParticipantNames(r->scene, on);
}

void ZelAppRendererShowStatisticsLabels(ZelAppRenderer *r, const ZelBool *flags)
{
    if (r->scene == nullptr)
        return;
    // flags is read as three entries, for statistics, delay statistics and order labels. Null
    // switches all three off.
    ZelTilesSceneShowStatistics(r->scene, flags != nullptr && flags[0]);
    ZelTilesSceneShowDelayStatistics(r->scene, flags != nullptr && flags[1]);
    ZelTilesSceneShowOrderLabels(r->scene, flags != nullptr && flags[2]);
}

void ZelAppRendererSetScaleFactor(ZelAppRenderer *r, double scale)
{
    if (r->scene != nullptr)
        ZelTilesSceneSetScale(r->scene, scale);
}

void ZelAppRendererToggleVideoStrip(ZelAppRenderer *r)
{
    if (r->scene != nullptr)
        ZelTilesSceneToggleVideoStrip(r->scene);
}

void ZelAppRendererToggleShareStrip(ZelAppRenderer *r)
{
    if (r->scene != nullptr)
        ZelTilesSceneToggleShareStrip(r->scene);
}

ZelUint32 ZelAppRendererGetVideoStripCount(ZelAppRenderer *r)
{
    return r->scene != nullptr ? ZelTilesSceneGetVideoStripCount(r->scene) : 0;
}

ZelUint32 ZelAppRendererGetShareStripCount(ZelAppRenderer *r)
{
    return r->scene != nullptr ? ZelTilesSceneGetShareStripCount(r->scene) : 0;
}

ZelBool ZelAppRendererIsVideoStripShown(ZelAppRenderer *r)
{
    return r->scene != nullptr ? ZelTilesSceneIsVideoStripShown(r->scene) : ZEL_FALSE;
}

ZelBool ZelAppRendererIsShareStripShown(ZelAppRenderer *r)
{
    return r->scene != nullptr ? ZelTilesSceneIsShareStripShown(r->scene) : ZEL_FALSE;
}

// Null when construction found nothing to draw into, for instance with a client width of 0, so
// callers have to check.
ZelTilesScene *ZelAppRendererGetScene(ZelAppRenderer *r) { return r->scene; }
ZelUint32 ZelAppRendererGetUserMaxParticipants(ZelAppRenderer *r) { return r->userMaxParticipants; }
ZelBool ZelAppRendererIsVisible(ZelAppRenderer *r) { return r->visible ? ZEL_TRUE : ZEL_FALSE; }
ZelBool ZelAppRendererIsShareDocked(ZelAppRenderer *r) { return ZelAppRendererShareDocked_(r) ? ZEL_TRUE : ZEL_FALSE; }
// Written by media threads and the speaker's mixing thread.
ZelInt32 ZelAppRendererGetSpeakerLevel(ZelAppRenderer *r)
{
    return __atomic_load_n(&r->speakerLevel, __ATOMIC_RELAXED);
}
ZelUint32 ZelAppRendererGetSpeakerVolume(ZelAppRenderer *r)
{
    return __atomic_load_n(&r->speakerVolume, __ATOMIC_RELAXED);
}

// The speaker's mixing thread reads it for every block.
void ZelAppRendererSetSpeakerVolume(ZelAppRenderer *r, ZelUint32 percent)
{
    // Capped at 200, twice the 100 that the constructor sets: 150 is kept, 250 becomes 200.
    __atomic_store_n(&r->speakerVolume, percent < 200 ? percent : 200u, __ATOMIC_RELAXED);
}

ZelAudioPlaybackDevice *ZelAppRendererGetAudioPlaybackDevice(ZelAppRenderer *r)
{
    // The lock covers only the read of the pointer. No reference is taken here, so the caller must
    // not use the device beyond the speaker's life.
    ZelMutexLock(&r->speakerLock);
    ZelAudioPlaybackDevice *d = r->speaker;
    ZelMutexUnlock(&r->speakerLock);
    return d;
}
