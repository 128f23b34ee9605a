/*
 * Builds, publishes and tears down the bundle of framework parts a call runs on, and forwards
 * renderer and capturer callbacks to the logic's handlers. CreateZelAppObj first removes an
 * earlier object, then builds monitor, capturer and renderer in that order, stores the pointer in
 * the logic under the object's lock and installs the remaining callbacks. DestroyZelAppObj takes
 * the pointer back under that lock, waits for the device listeners and frees the parts afterwards.
 * Selections and modes live in one static state that outlasts each object. The camera control
 * functions at the end follow the object's participant.
 */
#include "AppLogicAppObject.h"

#include <string.h>

#include <mutex>

#include "AppConfiguration.h"
#include "AppFecc.h"
#include "AppLogicAudio.h"
#include "AppLogicAlarms.h"
#include "AppLogicCall.h"
#include "AppLogicConnectivity.h"
#include "AppLogicDevices.h"
#include "AppLogicDevicesInternal.h"
#include "AppLogicEndpoint.h"
#include "AppLogicInCall.h"
#include "AppLogicJoin.h"
#include "AppLogicShare.h"
#include "AppLogicStatsQueries.h"
#include "AppLogicTransports.h"
#include "AppLogicWatch.h"
#include "ZelAllocator.h"
#include "ZelAppFramework.h"
#include "ZelCpuTimes.h"
#include "ZelLog.h"
#include "ZelSocketTimerLoop.h"
#include "ZelString.h"
#include "ZelUri.h"

#define APP_OBJECT_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

AppLogicAppState s_appState;
// Recursive because code that already holds the object may call a function that takes the hold
// again; a plain mutex would deadlock there.
std::recursive_mutex s_appLock;

// The engine's one local signalling port; outside 1024..65534 it means any.
ZelUint32 LocalPortInRange(ZelUint32 port) { return port < 1024 || port > 65534 ? 0 : port; }

AppLogic *LogicOf(void *userData) { return static_cast<AppLogic *>(userData); }

// Renderer callbacks: the renderer's user data is the logic.
void OnParticipantAdded(ZelAppRenderer *renderer, ZelRemoteParticipant *, void *userData)
{
    LogicOnParticipantsChanged(renderer, LogicOf(userData));
}

ZelInt32 OnSourceAdded(ZelAppRenderer *, ZelInt32 kind, ZelRemoteSource *source, void *userData)
{
    ParticipantRemoteSourceAddEvent(kind, source, LogicOf(userData));
    return 0;
}

void OnSourceRemoved(ZelAppRenderer *, ZelInt32 kind, ZelRemoteSource *source, void *userData)
{
    ParticipantRemoteSourceRemovedEvent(kind, source, LogicOf(userData));
}

void OnWindowEvent(ZelAppRenderer *renderer, ZelInt32 event, const void *data, const ZelAppRendererEvent *record,
                   void *userData)
{
    // Input events carry the window's mouse or key record; the tile is the
    // remote source the record names, when there is one.
    if (record == nullptr || record->kind != 1 || data == nullptr) return;
    // The tile lives on this stack frame and its address is handed on, so it is valid for the
    // length of the handler's call and must not be kept.
    AppVideoWindowTile tile = {};
    tile.flag = record->flag;
    tile.source = record->source;
    // The kind follows from the source: 2 when the record names one, 0 when the input hit no
    // remote source.
    tile.kind = record->source != nullptr ? 2u : 0u;
    LogicOnVideoWindowInput(renderer, static_cast<ZelUint32>(event), static_cast<const AppVideoWindowInput *>(data),
                            &tile, LogicOf(userData));
}

void OnEncoderConfigured(ZelAppCapturer *, void *encoder, ZelBool isApplication, void *userData)
{
    EncoderCallback(encoder, isApplication, LogicOf(userData));
}

void OnCapturerEvent(ZelAppCapturer *capturer, ZelUint32 type, const void *data, void *userData)
{
    AppLogicOnCapturerEvent(capturer, type, data, userData);
}

// Releases what the object holds, in the reverse order of construction.
void ReleaseApp(AppLogic *logic, ZelApp *app, bool capturer, bool renderer, bool monitor)
{
    // The flags say which parts were constructed, since destructing a part that was not would work
    // on zeroed memory. A failed capturer passes false, false, true and a failed renderer true,
    // false, true. The debug window has its own flag in the object instead.
    if (app->audioDebugBuilt) ZelAudioDebugDialogDestruct(&app->audioDebug);
    app->audioDebugBuilt = 0;
    if (app->participant != nullptr) {
        if (renderer) ZelAppRendererDetachParticipant(&app->renderer);
        if (capturer) ZelAppCapturerDetachParticipant(&app->capturer);
    }
    if (capturer) ZelAppCapturerDestruct(&app->capturer);
    if (renderer) ZelAppRendererDestruct(&app->renderer);
    if (monitor) ZelResourceMonitorDestruct(&app->resourceMonitor);
    ZelAllocatorDeallocate(logic->allocator, app, sizeof(ZelApp));
}

}  // namespace

// The argument is ignored: one state serves the whole process. Rendering mode, font and port
// therefore survive a rebuild of the object, while the device selections are reset by
// CreateZelAppObj.
AppLogicAppState *AppLogicGetAppState(AppLogic *) { return &s_appState; }

void AppLogicAppLock(AppLogic *) { s_appLock.lock(); }
void AppLogicAppUnlock(AppLogic *) { s_appLock.unlock(); }

// A bare atomic read that pins nothing. A caller that goes on to use the object needs
// AppObjectHold around both the read and the use, or another guarantee that DestroyZelAppObj
// cannot finish meanwhile.
ZelApp *AppLogicGetApp(AppLogic *logic) { return static_cast<ZelApp *>(logic->framework.load()); }

ZelLocalParticipant *AppLogicRendererParticipant(ZelApp *app)
{
    if (app == nullptr) return nullptr;
    ZelMutexLock(&app->renderer.resourceLock);
    ZelLocalParticipant *lp = app->renderer.localParticipant;
    ZelMutexUnlock(&app->renderer.resourceLock);
    return lp;
}

// Each failure path reports a call error, frees what was built so far and destructs the layout
// before it returns false. Nothing is published until all required parts exist, so after a failure
// the logic's pointer stays null, as DestroyZelAppObj left it.
ZelBool CreateZelAppObj(AppLogic *logic)
{
    AppLogicAppState *state = AppLogicGetAppState(logic);
    DestroyZelAppObj(logic);

    ZelAppRenderer2dLayoutOptions layout;
    if (ZelAppRenderer2dLayoutOptionsConstruct(&layout, APP_OBJECT_RATIO_WIDTH, APP_OBJECT_RATIO_HEIGHT, 30, 0, 1, 1,
                                               1) == nullptr) {
        APP_OBJECT_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAppRenderer2dLayoutOptionsConstruct() returned error!");
        AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
        return ZEL_FALSE;
    }
    ZelApp *app = static_cast<ZelApp *>(ZelAllocatorAllocate(logic->allocator, sizeof(ZelApp)));
    if (app == nullptr) {
        APP_OBJECT_LOG(ZEL_LOG_LEVEL_ERROR, "could not allocate ZelApp object!");
        AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
        ZelAppRenderer2dLayoutOptionsDestruct(&layout);
        return ZEL_FALSE;
    }
    // Zeroing comes before the first step that can fail through ReleaseApp, which reads the
    // participant handle and the debug window's flag: both must say "none" by then.
    memset(static_cast<void *>(app), 0, sizeof(*app));
    // A port outside the range is stored back as 0, so later readers see "any": 5060 stays 5060,
    // while 80 and 65535 both become 0.
    state->localSignalingPort = LocalPortInRange(state->localSignalingPort);

    if (ZelResourceMonitorConstruct(&app->resourceMonitor) == nullptr) {
        APP_OBJECT_LOG(ZEL_LOG_LEVEL_ERROR, "ZelResourceMonitorConstruct() returned error!");
        AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
        ZelAllocatorDeallocate(logic->allocator, app, sizeof(ZelApp));
        ZelAppRenderer2dLayoutOptionsDestruct(&layout);
        return ZEL_FALSE;
    }
    ZelCpuTimes sample;
    ZelCpuTimesSample(&sample);
    AppLogicSignInView view;
    AppLogicGetSignInView(logic, &view);
    // A sign-in through a room link brings its own answer on encryption; the configuration decides
    // in the other cases. The result is copied to the connectivity state, and
    // CreateSecureProxiedLocalParticipant later branches on the object's copy.
    app->encryptionNeeded = view.viaRoomLink ? view.roomLinkSecure : (AppConfigurationGetEpmpSecured(&appConfig) != 0);
    AppLogicGetConnectivity(logic)->secureSignaling.store(app->encryptionNeeded);
    state->cameraSelected = APP_DEVICE_NONE;
    state->microphoneSelected = APP_DEVICE_NONE;
    state->videoPreference = AppConfigurationGetVideoPreferences(&appConfig);
    ZelResourceMonitorSetEncodeCpuPercent(&app->resourceMonitor, APP_OBJECT_ENCODE_SHARE);

    if (ZelAppCapturerConstruct(&app->capturer, APP_OBJECT_RATIO_WIDTH, APP_OBJECT_RATIO_HEIGHT,
                                APP_OBJECT_MAX_ENCODE_PIXEL_RATE, nullptr, ZEL_FALSE, &app->resourceMonitor,
                                OnCapturerEvent, nullptr, logic, logic->allocator) == nullptr) {
        APP_OBJECT_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAppCapturerConstruct() returned error!");
        AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
        ReleaseApp(logic, app, false, false, true);
        ZelAppRenderer2dLayoutOptionsDestruct(&layout);
        return ZEL_FALSE;
    }
    ZelAppCapturerSetEncoderCallback(&app->capturer, OnEncoderConfigured);
    // Set by hand because the zero left by memset would not mean unlimited.
    app->maxReceiveBandwidth = -1;
    app->maxSendBandwidth = -1;
    state->speakerSelected = APP_DEVICE_NONE;

    // The renderer takes the font as the name it draws for the local user.
    const char *font = state->rendererFontSet == 1 ? state->rendererFont : "";
    const ZelInt32 mode = state->manualRenderingMode == 1 ? 2 : 0;
    if (state->manualRenderingMode == 1)
        APP_OBJECT_LOG(ZEL_LOG_LEVEL_INFO, "will pass manual rendering mode to ZelAppRendererConstruct*()");
    const ZelBool showNames = AppConfigurationGetShowConfParticipantName(&appConfig) != 0;
    const ZelBool defaultRendering = state->defaultRenderingOff ? ZEL_FALSE : ZEL_TRUE;
    ZelAppRenderer *built = nullptr;
    ZelInt32 videoRect[4];
    AppLogicGetVideoRect(logic, videoRect);
    // With a parent window the renderer becomes its child and takes the rectangle's four corners.
    // Without one it is given a size alone, so the rectangle's position is not passed on.
    if (logic->parentWindow != nullptr) {
        APP_OBJECT_LOG(ZEL_LOG_LEVEL_INFO, "layoutRect: l = %d t = %d r = %u b = %u", videoRect[0], videoRect[1],
                       static_cast<ZelUint32>(videoRect[2]), static_cast<ZelUint32>(videoRect[3]));
        ZelRect rect = {videoRect[0], videoRect[1], videoRect[2], videoRect[3]};
        built = ZelAppRendererConstructChild(&app->renderer, logic->parentWindow, &rect, ZEL_FALSE, mode, &layout,
                                             LogicGetEffectiveParticipantsLimit(logic), 0, &app->resourceMonitor, font,
                                             AppLogicOnRendererLimitEvent, &app->participant, logic, showNames,
                                             defaultRendering, logic->allocator);
        if (built == nullptr) APP_OBJECT_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAppRendererConstructChild() returned error!");
    } else {
        APP_OBJECT_LOG(ZEL_LOG_LEVEL_INFO, "about to call ZelAppRendererConstruct()");
        // In 64 bits: the corners are the host's, any two 32-bit values.
        const ZelInt64 width = static_cast<ZelInt64>(videoRect[2]) - videoRect[0];
        const ZelInt64 height = static_cast<ZelInt64>(videoRect[3]) - videoRect[1];
        // Corners 100 and 740 give 640, and 740 and 100 give -640, which becomes 0 instead of
        // wrapping to a huge unsigned size. The widest span, from the lowest to the highest 32-bit
        // value, is 4294967295 and still fits the cast.
        built = ZelAppRendererConstruct(&app->renderer, width > 0 ? static_cast<ZelUint32>(width) : 0,
                                        height > 0 ? static_cast<ZelUint32>(height) : 0, mode, &layout,
                                        LogicGetEffectiveParticipantsLimit(logic), APP_OBJECT_MAX_PARTICIPANTS,
                                        &app->resourceMonitor, font, AppLogicOnRendererLimitEvent,
                                        &app->participant, logic, showNames, defaultRendering, logic->allocator);
        if (built == nullptr) APP_OBJECT_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAppRendererConstruct() returned error!");
    }
    if (built == nullptr) {
        AppLogicSendCallError(logic, APP_END_REASON_JOIN_BAD, nullptr);
        // The capturer and monitor exist at this point but the renderer does not, hence the false
        // in the middle.
        ReleaseApp(logic, app, true, false, true);
        ZelAppRenderer2dLayoutOptionsDestruct(&layout);
        return ZEL_FALSE;
    }
    // Both conditions must hold: the processor type matches and there are at least 4 processors.
    if (ZelResourceMonitorIsCoreIxHt(&app->resourceMonitor) &&
        ZelResourceMonitorGetProcessors(&app->resourceMonitor) > 3) {
        APP_OBJECT_LOG(ZEL_LOG_LEVEL_INFO, "Found high end system");
        ZelAppRendererSetHighEndSystem(&app->renderer, ZEL_TRUE);
    }

    ZelAppRendererSetStopped(&app->renderer);
    ZelAppRendererSetWindowEventCallback(&app->renderer, OnWindowEvent);

    app->appShareSourceBuilt = 0;
    // The debug window is built before the object is published: the device
    // events' handlers read whether it is.
    if (ZelAudioDebugDialogConstruct(&app->audioDebug, nullptr, nullptr, logic->allocator) != nullptr) {
        // The debug window is optional. When it cannot be built the flag stays 0, the object is
        // used without it, and the teardown skips its destruct.
        app->audioDebugBuilt = 1;
    } else {
        APP_OBJECT_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioDebugDialogConstruct() failed to construct debug dialog!");
    }
    {
        // Pointer and ready flag change under one hold, so a thread that holds the object sees
        // both set or neither.
        AppObjectHold hold(logic);
        logic->framework.store(app);
        state->appReady.store(1);
    }
    // Each join's renderer is new: a room system's stored monitor layout and
    // the host's label are handed to it as to the first.
    LogicApplyStoredMonitors(logic);
    if (AppLogicGetInCall(logic)->labelSet.load()) LogicApplyLabel(logic);
    AppConfigurationDisablePreferredLayout(&appConfig);

    // These callbacks go in after the object is published, so a handler that looks it up through
    // the logic finds it.
    ZelAppRendererSetParticipantAddedCallback(&app->renderer, OnParticipantAdded);
    ZelAppRendererSetParticipantRemovedCallback(&app->renderer, LogicOnParticipantRemoved);
    ZelAppRendererSetSourceAddedCallback(&app->renderer, OnSourceAdded);
    ZelAppRendererSetSourceRemovedCallback(&app->renderer, OnSourceRemoved);
    ZelAppRendererSetFrameCallback(&app->renderer, ReceivedWatchedSourceFrame);
    EnableShareEvents(logic, state->shareEventsSuppressed ? ZEL_FALSE : ZEL_TRUE);
    ZelAppRendererSetParticipantPinChangedCallback(&app->renderer, LogicOnParticipantVideoModeChanged);
    AppLogicAlarmsAttachRenderer(logic, app);
    ZelAppRendererSetSelectionChangeCallback(&app->renderer, AppLogicOnSelectedParticipantsChanged);

    // The selection was set to none earlier, and the attempt is made once the object is published
    // and its callbacks are in place. When no camera results, the host is told through an event
    // without a payload.
    state->cameraSelected = SelectCamera(logic);
    if (state->cameraSelected == APP_DEVICE_NONE)
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    ZelAppRenderer2dLayoutOptionsDestruct(&layout);
    return ZEL_TRUE;
}

// Works in two phases: the object is unpublished under its lock, then dismantled outside it. The
// slow part therefore runs without blocking threads that only want to find out that the object is
// gone.
void DestroyZelAppObj(AppLogic *logic)
{
    ZelApp *app = nullptr;
    {
        // Unpublished under the object's lock: a device selection or a device
        // event's handler using the object ends first, later ones see none.
        AppObjectHold hold(logic);
        // Read inside the hold, so of two callers one gets the pointer and the other finds null
        // and returns; the parts are freed once.
        app = AppLogicGetApp(logic);
        if (app == nullptr) return;
        AppLogicAppState *state = AppLogicGetAppState(logic);
        LogicRestoreMicMasterVolume(logic);  // a call that ended without its media stop
        APP_OBJECT_LOG(ZEL_LOG_LEVEL_INFO, "Destroying AppFramework object");
        // Cleared while the capturer still exists, so nobody picks up the encoder pointer from the
        // state after the capturer is destructed.
        state->cameraEncoder.store(nullptr);
        state->encoderThreads = 0;
        logic->framework.store(nullptr);
        state->appReady.store(0);
    }
    // The device managers' listeners use the object under their manager's
    // lock without the object's lock: one that read it before it was
    // unpublished has ended once each manager's lock was taken once.
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    for (ZelUint32 type : {SARVO_CLIENT_DEVICE_TYPE_CAMERA, SARVO_CLIENT_DEVICE_TYPE_MICROPHONE,
                           SARVO_CLIENT_DEVICE_TYPE_SPEAKER}) {
        // The hold ends with each pass of the loop, so one manager's lock is held at a time, and
        // the object's lock has already been let go.
        applogicdevices::DeviceListHold quiesce(devices, type);
    }
    if (app->audioDebugBuilt) ZelAudioDebugDialogDestruct(&app->audioDebug);
    app->audioDebugBuilt = 0;
    if (app->participant != nullptr) {
        // The renderer and capturer let go of the participant before it goes.
        AppLogicStopExternalShare(logic, app);
        ZelAppCapturerDetachParticipant(&app->capturer);
        ZelAppRendererDetachParticipant(&app->renderer);
        AppLogicReleaseParticipantOf(logic, app);
    }
    // Capturer and renderer were both constructed with the monitor's address, so the monitor has
    // to outlive them and goes last.
    ZelAppCapturerDestruct(&app->capturer);
    ZelAppRendererDestruct(&app->renderer);
    ZelResourceMonitorDestruct(&app->resourceMonitor);
    ZelAllocatorDeallocate(logic->allocator, app, sizeof(ZelApp));
}

// Needs the object to exist already. When the object was built without need for encryption, the
// call is logged and passed to the plain proxied variant, so the caller still gets a participant
// if that one succeeds.
ZelBool CreateSecureProxiedLocalParticipant(AppLogic *logic, const char *displayName, const char *localHost,
                                            ZelUint16 lowestPort, ZelUint16 highestPort,
                                            const char *sarvoProxyAddress, const char *sarvoProxyPort,
                                            const char *webProxyAddress, const char *webProxyPort,
                                            const char *webProxyUser, const char *webProxyPassword)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return ZEL_FALSE;
    if (!app->encryptionNeeded) {
        APP_OBJECT_LOG(ZEL_LOG_LEVEL_ERROR, "CreateSecureLocalParticipant() called when no encryption is needed!");
        // This function takes the same values in a different order. Most are plain character
        // pointers, so two swapped arguments would compile without a warning.
        return CreateLocalParticipantProxied(displayName, sarvoProxyPort, webProxyAddress, logic, localHost,
                                             lowestPort, highestPort, sarvoProxyAddress, webProxyPort, webProxyUser,
                                             webProxyPassword);
    }
    return AppLogicCreateParticipant(logic, displayName, localHost, lowestPort, highestPort, sarvoProxyAddress,
                                     sarvoProxyPort, webProxyAddress, webProxyPort, webProxyUser, webProxyPassword,
                                     ZEL_TRUE);
}

void LogicOnParticipantRemoved(ZelAppRenderer *renderer, ZelRemoteParticipant *, void *logic)
{
    LogicReportParticipantCount(renderer, static_cast<AppLogic *>(logic));
}

void LogicFeccCallStarted(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (!AppLogicAppHasParticipant(app)) return;
    ZelLocalParticipant *lp = ZelAppParticipantGetLocalParticipant(&app->participant);
    ZelSocketTimerLoop *loop = ZelAppFrameworkGetSocketTimerLoop();
    // Both lookups come before the first setter, so a missing participant or timer loop leaves the
    // camera control state untouched.
    if (lp == nullptr || loop == nullptr) return;
    // The conference knows this endpoint by the participant's local URI.
    char uri[1024];
    ZelUriToCStr(&lp->uri, uri, sizeof(uri));
    // The participant and local URI are set before the conference client is initialised, and
    // LogicFeccCallEnded clears them only after that client is shut down.
    AppFeccSetAppParticipant(app->participant);
    AppFeccSetLocalUri(uri);
    AppFeccConfClientInit(logic, lp, &app->renderer, ZelSocketTimerLoopGetTimerManager(loop));
}

void LogicFeccCallJoined(AppLogic *) { AppFeccSubscribeNotifyFeccEvent(); }

void LogicFeccCallEnded(AppLogic *)
{
    // Waits for the conference client's callers before the participant goes.
    AppFeccConfClientUninitCall();
    AppFeccSetAppParticipant(nullptr);
    AppFeccSetLocalUri(nullptr);
}
