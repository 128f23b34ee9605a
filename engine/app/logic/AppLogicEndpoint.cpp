/*
 * Builds, runs and takes down the local end of a call: the participant, the transports under it,
 * the optional SRTP factory and the media around it. The three create functions feed
 * AppLogicCreateParticipant, which undoes its finished steps when a later one fails. StartMedia
 * then chooses devices and starts the capturer and renderer; StopMedia halts them but leaves the
 * participant, which DestroyZelAppParticipant detaches and releases. The ZelApp object, the
 * application state and the connectivity flags carry what these steps share. Teardown goes from
 * the participant to the transports to the factory, the reverse of the build.
 */
#include "AppLogicEndpoint.h"

#include <string.h>

#include <string>

#include "AppConfiguration.h"
#include "AppLogicAudio.h"
#include "AppLogicCall.h"
#include "AppLogicConnectivity.h"
#include "AppLogicDevices.h"
#include "AppLogicJoin.h"
#include "AppLogicShare.h"
#include "AppLogicSignIn.h"
#include "AppLogicTransports.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelLocalParticipant.h"
#include "ZelLog.h"
#include "ZelString.h"
#include "ZelUri.h"
#include "capturer/ZelAppCapturerAudio.h"

#define ENDPOINT_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// Null selects the engine's own constructor. It is a plain pointer without a lock, so it must be
// set while no participant is being created.
AppParticipantConstructor s_constructor = nullptr;

ZelInt32 ConstructParticipant(ZelAppParticipant **handle, const char *name, const ZelUri *localUri,
                              const ZelVector_ZelTransportAddress *signaling, const ZelVector_ZelTransportAddress *media,
                              ZelBool useIce, const char *stun, ZelInt32 reducedAudioRate, ZelUint8 precedenceOn,
                              const ZelAppIpPrecedence *precedence, ZelSecurityFactory *secureMedia,
                              void *userData)
{
    AppParticipantConstructor constructor = s_constructor;
    if (constructor != nullptr)
        return constructor(handle, name, localUri, signaling, media, useIce, stun, reducedAudioRate, precedenceOn,
                           precedence, secureMedia, userData);
    return ZelAppParticipantConstructEx(handle, name, localUri, signaling, media, useIce, stun, reducedAudioRate,
                                        precedenceOn, precedence, secureMedia, userData);
}

// Turns null into an empty string, so the participant constructor gets a readable display name
// even when the caller has none.
const char *Text(const char *text) { return text != nullptr ? text : ""; }

// Unpublished under the object's lock: an answer using the participant ends
// first, later ones see none. Destroyed after the lock: the conference's
// stop takes its membership's lock, under which the signalling thread hands
// a roster change to the host, whose answers take the object's lock.
void ReleaseParticipant(AppLogic *logic, ZelApp *app)
{
    {
        // The hold ends with this inner block, before the destruct call below. Widening the block
        // would have the conference's stop wait for the membership's lock while this thread holds
        // the object's lock, and a host answer on the signalling thread wants the two in the
        // opposite order: a deadlock.
        AppObjectHold hold(logic);
        app->participantPublished.store(nullptr, std::memory_order_release);
    }
    if (app->participant != nullptr) ZelAppParticipantDestruct(&app->participant);
    // With the handle cleared, a second release finds null and skips the destruct call, so the
    // release functions may run one after another.
    app->participant = nullptr;
}

}  // namespace

void AppLogicSetParticipantConstructorForTest(AppParticipantConstructor constructor) { s_constructor = constructor; }

// Maps a construction error to the end reason, stores it and returns it.
// ZEL_APP_PARTICIPANT_NO_INTERFACES gives 102, for example, and an error not named here gives 45.
// Success is not told apart: it would store 45 too, so call this only after a failure.
ZelUint32 SetEndReasonFromParticipantError(AppLogic *logic, ZelInt32 error)
{
    ZelUint32 reason = 45;
    if (error == ZEL_APP_PARTICIPANT_MEDIA_SESSION_FAILED)
        reason = 101;
    else if (error == ZEL_APP_PARTICIPANT_NO_INTERFACES)
        reason = 102;
    else if (error == ZEL_APP_PARTICIPANT_APPLICATION_REFUSED || error == ZEL_APP_PARTICIPANT_CONNECTION_FAILED)
        reason = 103;
    // A construction error names why the call cannot start; it replaces a
    // reason stored before it.
    logic->conferenceEndReason = reason;
    return reason;
}

// The result says whether some precedence is set, not whether the record was filled. With every
// value 0 the record is written and the result is still false; with a null argument or no
// application object the record is left untouched.
ZelBool LogicGetIpPrecedences(AppLogic *logic, ZelAppIpPrecedence *precedence)
{
    if (logic == nullptr || precedence == nullptr || AppLogicGetApp(logic) == nullptr) return ZEL_FALSE;
    precedence->audio = static_cast<ZelInt32>(AppConfigurationGetAudioIpPrecedence(&appConfig));
    precedence->video = static_cast<ZelInt32>(AppConfigurationGetVideoIpPrecedence(&appConfig));
    precedence->application = static_cast<ZelInt32>(AppConfigurationGetApplicationIpPrecedence(&appConfig));
    precedence->message = static_cast<ZelInt32>(AppConfigurationGetMessageIpPrecedence(&appConfig));
    precedence->text = static_cast<ZelInt32>(AppConfigurationGetTextIpPrecedence(&appConfig));
    precedence->oam = static_cast<ZelInt32>(AppConfigurationGetOamIpPrecedence(&appConfig));
    precedence->signaling = static_cast<ZelInt32>(AppConfigurationGetSignalingIpPrecedence(&appConfig));
    return precedence->audio != 0 || precedence->video != 0 || precedence->application != 0 ||
           precedence->message != 0 || precedence->text != 0 || precedence->oam != 0 || precedence->signaling != 0;
}

// Builds in a fixed order: SRTP factory (secure calls only), media transport, signaling transport,
// addresses, participant. Each failure exit destroys exactly what was built before it, so a new
// step needs its undo in every exit below it. A null or empty sarvoProxyAddress means a direct
// connection.
ZelBool AppLogicCreateParticipant(AppLogic *logic, const char *displayName, const char *localHost,
                                  ZelUint16 lowestPort, ZelUint16 highestPort, const char *sarvoProxyAddress,
                                  const char *sarvoProxyPort, const char *webProxyAddress, const char *webProxyPort,
                                  const char *webProxyUser, const char *webProxyPassword, ZelBool secure)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return ZEL_FALSE;
    AppLogicConnectivity *connectivity = AppLogicGetConnectivity(logic);
    // Only preference 3 sets this; it reaches the participant constructor as the reducedAudioRate
    // argument, 1 for preference 3 and 0 otherwise.
    const ZelBool limitedBandwidth = AppConfigurationGetVideoPreferences(&appConfig) == 3;
    const bool proxied = sarvoProxyAddress != nullptr && sarvoProxyAddress[0] != '\0';
    AppLogicTransportInputs inputs = {sarvoProxyAddress, sarvoProxyPort, webProxyAddress, webProxyPort,
                                      webProxyUser,      webProxyPassword, IsSarvoProxyTlsEnabled(logic)};
    // Stored before anything is built, and not taken back when a later step fails;
    // DestroyZelAppParticipant sets it again from the sign-in state.
    connectivity->secureSignaling.store(secure ? 1 : 0);

    if (secure) {
        if (SrtpFactoryConstruct(&app->srtpFactory, logic->allocator) == nullptr) {
            ENDPOINT_LOG(ZEL_LOG_LEVEL_ERROR, "SrtpFactoryConstruct() returned NULL!");
            return ZEL_FALSE;
        }
        // This flag is the only record that the factory inside the ZelApp object needs
        // destructing. Every teardown path tests it and clears it, which keeps the factory from
        // being destructed twice.
        app->srtpFactoryBuilt = 1;
        ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "Using secured RTP for media transport");
    }
    // Shared by the failure exits. In a call that is not secure the flag is normally 0 and this
    // does nothing, so the exits need not ask about secure themselves.
    auto dropFactory = [&] {
        if (app->srtpFactoryBuilt) SrtpFactoryDestruct(&app->srtpFactory);
        app->srtpFactoryBuilt = 0;
    };

    if (!CreateCsMediaTransport(logic, &inputs)) {
        dropFactory();
        return ZEL_FALSE;
    }
    if (!CreateCsSignalingTransport(logic, &inputs)) {
        DestroyCsMediaTransport(logic);
        dropFactory();
        return ZEL_FALSE;
    }
    ZelUri localUri;
    ZelVector_ZelTransportAddress signaling, media;
    // When this fails, the exit below destroys neither localUri nor signaling, so both helpers
    // must leave nothing constructed behind when they return false.
    const ZelBool addresses = secure ? LogicCreateSecureSignalingTransportAddresses(&localUri, localHost, &signaling, logic)
                                     : LogicCreateSignalingTransportAddresses(&localUri, localHost, &signaling, logic);
    if (!addresses) {
        DestroyCsMediaTransport(logic);
        DestroyCsSignalingTransport(logic);
        dropFactory();
        return ZEL_FALSE;
    }
    // Kept apart from the address result because the failure exit may destruct the vector only if
    // it was constructed. When construction itself fails, the address step is skipped and the
    // vector is left alone.
    const bool mediaBuilt = ZelVectorConstructDefault(ZelTransportAddress)(&media, logic->allocator) != nullptr;
    if (!mediaBuilt || !LogicCreateMediaTransportAddress(logic, &media, lowestPort, highestPort)) {
        if (mediaBuilt) ZelVectorDestruct(ZelTransportAddress)(&media);
        ZelVectorDestruct(ZelTransportAddress)(&signaling);
        ZelUriDestruct(&localUri);
        DestroyCsMediaTransport(logic);
        DestroyCsSignalingTransport(logic);
        dropFactory();
        return ZEL_FALSE;
    }
    if (proxied) ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "We don't set IP precedence for Proxied connections!");
    ZelAppIpPrecedence precedence = {};
    // For a proxied call the lookup is skipped: the record stays all zero and the constructor is
    // told that no precedence is on.
    const ZelBool anyPrecedence = !proxied && LogicGetIpPrecedences(logic, &precedence);
    // The handle variable is written under the object's lock: the device
    // selections read it on the event thread.
    AppLogicAppLock(logic);
    const ZelInt32 result =
        ConstructParticipant(&app->participant, Text(displayName), &localUri, &signaling, &media, ZEL_TRUE, nullptr,
                             limitedBandwidth, anyPrecedence ? 1 : 0, &precedence,
                             app->srtpFactoryBuilt ? SrtpFactoryGetBase(&app->srtpFactory) : nullptr, logic);
    // Whatever a failed constructor left in the handle is dropped here, so no later release
    // destructs it.
    if (result != ZEL_APP_PARTICIPANT_OK) app->participant = nullptr;
    // Published while the lock is still held, and null after a failure, so a reader under the lock
    // sees the handle and the published pointer agree.
    app->participantPublished.store(app->participant, std::memory_order_release);
    AppLogicAppUnlock(logic);
    // The address lists and the URI are destroyed on success as well as on failure. A constructor
    // set for a test must therefore copy what it needs from them.
    ZelVectorDestruct(ZelTransportAddress)(&media);
    ZelVectorDestruct(ZelTransportAddress)(&signaling);
    ZelUriDestruct(&localUri);
    if (result != ZEL_APP_PARTICIPANT_OK) {
        ENDPOINT_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAppParticipantConstructEx() returned error = %d", result);
        SetEndReasonFromParticipantError(logic, result);
        DestroyCsMediaTransport(logic);
        DestroyCsSignalingTransport(logic);
        dropFactory();
        return ZEL_FALSE;
    }
    // The proxy flags are set only once the participant exists, so a failed attempt does not mark
    // the call as proxied. A web proxy address given without a Sarvo proxy address is not recorded
    // here.
    if (proxied) {
        connectivity->viaSarvoProxy.store(1);
        app->viaWebProxy = webProxyAddress != nullptr && webProxyAddress[0] != '\0' ? 1 : 0;
    }
    return ZEL_TRUE;
}

ZelBool CreateLocalParticipant(AppLogic *logic, const char *displayName, const char *localHost, ZelUint16 lowestPort,
                               ZelUint16 highestPort)
{
    return AppLogicCreateParticipant(logic, displayName, localHost, lowestPort, highestPort, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, ZEL_FALSE);
}

// Takes displayName before logic, unlike CreateLocalParticipant. When the object's
// encryptionNeeded flag is 0, the call is logged as an error and an unsecured participant is
// created instead, so a true result does not prove that SRTP is in use; srtpFactoryBuilt tells.
ZelBool CreateSecureLocalParticipant(const char *displayName, AppLogic *logic, const char *localHost,
                                     ZelUint16 lowestPort, ZelUint16 highestPort)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return ZEL_FALSE;
    if (!app->encryptionNeeded) {
        ENDPOINT_LOG(ZEL_LOG_LEVEL_ERROR, "CreateSecureLocalParticipant() called when no encryption is needed!");
        return CreateLocalParticipant(logic, displayName, localHost, lowestPort, highestPort);
    }
    return AppLogicCreateParticipant(logic, displayName, localHost, lowestPort, highestPort, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, ZEL_TRUE);
}

// The parameters come in another order than AppLogicCreateParticipant takes them. Most are plain
// strings, so the compiler will not notice two of them swapped; check each position when changing
// a call.
ZelBool CreateLocalParticipantProxied(const char *displayName, const char *sarvoProxyPort, const char *webProxyAddress,
                                      AppLogic *logic, const char *localHost, ZelUint16 lowestPort,
                                      ZelUint16 highestPort, const char *sarvoProxyAddress, const char *webProxyPort,
                                      const char *webProxyUser, const char *webProxyPassword)
{
    return AppLogicCreateParticipant(logic, displayName, localHost, lowestPort, highestPort, sarvoProxyAddress,
                                     sarvoProxyPort, webProxyAddress, webProxyPort, webProxyUser, webProxyPassword,
                                     ZEL_FALSE);
}

void DestroyCsTransports(AppLogic *logic)
{
    DestroyCsMediaTransport(logic);
    DestroyCsSignalingTransport(logic);
}

// The participant goes first because it was built on top of the transports. Without an application
// object the transports are still destroyed.
void LogicReleaseLocalParticipant(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app != nullptr) ReleaseParticipant(logic, app);
    DestroyCsTransports(logic);
}

// The factory goes last: the participant was given its base pointer at construction, so it must be
// gone before the factory is.
void LogicReleaseSecureLocalParticipant(AppLogic *logic)
{
    LogicReleaseLocalParticipant(logic);
    ZelApp *app = AppLogicGetApp(logic);
    if (app != nullptr && app->srtpFactoryBuilt) {
        SrtpFactoryDestruct(&app->srtpFactory);
        app->srtpFactoryBuilt = 0;
    }
}

void LogicReleaseSecureProxiedLocalParticipant(AppLogic *logic) { LogicReleaseSecureLocalParticipant(logic); }

// Takes the object from the caller, who must pass a non-null one, and otherwise follows the order
// of LogicReleaseSecureLocalParticipant.
void AppLogicReleaseParticipantOf(AppLogic *logic, ZelApp *app)
{
    // The release steps look the object up through the logic, which may have
    // let go of it already (the object's own destruction).
    LogicFeccCallEnded(logic);
    ReleaseParticipant(logic, app);
    DestroyCsTransports(logic);
    if (app->srtpFactoryBuilt) SrtpFactoryDestruct(&app->srtpFactory);
    app->srtpFactoryBuilt = 0;
}

void DestroyZelAppParticipant(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app != nullptr) {
        ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "Detaching AppParticipant");
        // The external share is stopped and the capturer and renderer are detached while the
        // participant still exists; after the release below they would be left with a pointer to a
        // destroyed one.
        AppLogicStopExternalShare(logic, app);
        ZelAppCapturerDetachParticipant(&app->capturer);
        ZelAppRendererDetachParticipant(&app->renderer);
        if (app->participant != nullptr || app->srtpFactoryBuilt) AppLogicReleaseParticipantOf(logic, app);
        app->maxSendBandwidth = -1;
        app->maxReceiveBandwidth = -1;
        app->viaWebProxy = 0;
    } else {
        DestroyCsTransports(logic);
    }
    AppLogicConnectivity *connectivity = AppLogicGetConnectivity(logic);
    connectivity->viaSarvoProxy.store(0);
    AppLogicSignInView view;
    AppLogicGetSignInView(logic, &view);
    // Recomputes the security wish for the next call. After a room link sign-in the link's own
    // flag decides, even if the configuration says otherwise: roomLinkSecure 1 with the configured
    // value 0 gives 1. The result goes into secureSignaling and into encryptionNeeded, which
    // CreateSecureLocalParticipant checks.
    const ZelUint8 secure =
        view.viaRoomLink ? view.roomLinkSecure : (AppConfigurationGetEpmpSecured(&appConfig) != 0 ? 1 : 0);
    connectivity->secureSignaling.store(secure);
    if (app != nullptr) app->encryptionNeeded = secure;
}

// Chooses the devices first and starts them afterwards, since the start conditions below depend on
// the selected indexes. A missing device does not stop the call: the other devices and the
// renderer still start.
void StartMedia(AppLogic *logic)
{
    ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "StartMedia Entry");
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    AppLogicAppState *state = AppLogicGetAppState(logic);
    state->microphoneSelected = SelectMic(logic);
    // The camera chosen with the object stays unless the video preference
    // changed since.
    const ZelUint32 preference = AppConfigurationGetVideoPreferences(&appConfig);
    if (preference != state->videoPreference) {
        state->videoPreference = preference;
        // The old camera is taken off the capturer before a new one is selected, so if
        // SelectCamera finds none, the capturer is not left with the camera of the old preference.
        ZelAppCapturerSetVideoCapturer(&app->capturer, nullptr, nullptr, ZEL_FALSE);
        state->cameraSelected = SelectCamera(logic);
    }
    state->speakerSelected = SelectSpeaker(logic);
    // One event is sent however many of the three devices are missing, and it carries no data
    // about which.
    if (state->microphoneSelected == APP_DEVICE_NONE || state->cameraSelected == APP_DEVICE_NONE ||
        state->speakerSelected == APP_DEVICE_NONE)
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    if (app->audioDebugBuilt) {
        // As the device events' handlers give the window their devices.
        AppObjectHold hold(logic);
        ZelAudioPlaybackDevice *speaker = ZelAppRendererGetAudioPlaybackDevice(&app->renderer);
        if (speaker != nullptr) ZelAudioDebugDialogSetPlaybackDevice(&app->audioDebug, speaker);
        ZelAudioCapturer *microphone = ZelAppCapturerGetAudioCapturer(&app->capturer);
        if (microphone != nullptr) ZelAudioDebugDialogSetCapturer(&app->audioDebug, microphone);
    }
    // Both the user's own mute and the server's must be off. Otherwise the camera stays selected
    // but is not started; the microphone below follows the same rule.
    if (state->cameraSelected != APP_DEVICE_NONE && !logic->mutedVideo.load() && !logic->mutedServerVideo.load())
        ZelAppCapturerStartVideo(&app->capturer);
    if (state->microphoneSelected != APP_DEVICE_NONE && !logic->muteAudioIn.load() &&
        !logic->mutedServerAudioIn.load())
        StartAudioCapt(logic);
    // The renderer's actual device decides here, not the selected index. The error is logged only
    // when an index was chosen but the renderer holds no device; with no speaker selected, the
    // event above has already told the host.
    if (ZelAppRendererGetAudioPlaybackDevice(&app->renderer) != nullptr) {
        ApplySpeakerVolumeToDevice(logic);
    } else if (state->speakerSelected != APP_DEVICE_NONE) {
        ENDPOINT_LOG(ZEL_LOG_LEVEL_ERROR, "No audio playback object in framework!");
    }
    ZelAppRendererStart(&app->renderer);
    ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "   The renderer is started");
    ZelAppRendererSetTileInputDisabled(&app->renderer,
                                       SarvoClientGetOptionalFeatures()->tileInputOff != 0 ? ZEL_TRUE : ZEL_FALSE);
    // The devices this call runs with become the remembered choice for
    // this set of devices.
    if (!DeviceSelectionManagerInConference())
        ENDPOINT_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to update device selection to device DB");
    ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "StartMedia Exit");
}

// Stops the renderer first, then the shares and external sources, then camera and microphone, and
// takes the speaker away last. The selected device indexes in the state are not reset, which is
// why StartMedia can keep an earlier camera choice.
void StopMedia(AppLogic *logic)
{
    ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "StopMedia Entry");
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    AppLogicAppState *state = AppLogicGetAppState(logic);
    ZelAppRendererStop(&app->renderer);
    if (state->previewMode != 0) {
        ZelAppCapturerStopPreview(&app->capturer);
        state->previewMode = 0;
    }
    // Withdrawn before the camera is stopped further down, so that other readers of this pointer
    // no longer pick up the encoder while the capture ends.
    state->cameraEncoder.store(nullptr);
    if (logic->roomSystem) {
        ZelUint32 record[2] = {0, 0};
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN, record, sizeof(record));
    }
    AppLogicStopExternalShare(logic, app);
    if (state->externalVideo) ZelAppCapturerStopExternalVideo(&app->capturer);
    if (state->externalAudioSend) ZelAppCapturerStopExternalAudio(&app->capturer);
    if (state->audioAcquire) ZelAppRendererSetAcquiredAudioCallback(&app->renderer, nullptr);
    ZelAppCapturerUnshareAudio_(&app->capturer);
    ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "Stopping camera");
    ZelAppCapturerStopVideo(&app->capturer);
    ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "Stopping microphone");
    ZelAppCapturerStopAudio(&app->capturer, ZEL_FALSE);
    ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "Restoring  mic master volume");
    LogicRestoreMicMasterVolume(logic);
    ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "Stopping preview");
    ZelAppCapturerStopPreview(&app->capturer);
    ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "Stopping share");
    ZelAppCapturerStopScreenShare(&app->capturer);
    ZelAppCapturerStopWindowShare(&app->capturer);
    state->screenShare = 0;
    ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "Capturers stopped");
    // Passing null takes the playback device from the renderer, which was stopped at the top of
    // this function.
    ZelAppRendererControlAudioPlaybackDevice(&app->renderer, nullptr, ZEL_FALSE, 0);
    ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "Speaker stopped");
    ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "StopMedia Exit");
}

ZelBool AppLogicSendEventVideoEncoderCreated(AppLogic *logic)
{
    return AppLogicSendInternalEvent(APP_INTERNALEVENT_VIDEO_ENCODER_CREATED, nullptr, 0, logic);
}

void EncoderCallback(void *encoder, ZelBool isWindowShare, AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr || encoder == nullptr) return;
    AppLogicAppState *state = AppLogicGetAppState(logic);
    ZelH264SvcEncoderPlugIn *plugIn = ZelAppCapturerSvcEncoder(encoder);
    if (logic->roomSystem) {
        ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "isWindowShare %d", isWindowShare ? 1 : 0);
        if (!isWindowShare) {
            state->cameraEncoder.store(encoder);
            const ZelUint32 cores = ZelResourceMonitorGetProcessors(&app->resourceMonitor);
            // More than four processors, or exactly four with coreIxHt set, give 5 threads;
            // anything else gives 2. So 8 processors give 5, while 4 without the flag give 2.
            const ZelUint32 wanted = cores > 4 || (cores == 4 && app->resourceMonitor.coreIxHt) ? 5u : 2u;
            const ZelUint32 current = state->encoderThreads;
            if (plugIn != nullptr && current != wanted && ZelH264SvcEncoderPlugInSetNumThreads(plugIn, wanted)) {
                ENDPOINT_LOG(ZEL_LOG_LEVEL_INFO, "Encode threads: %u -> %u", current, wanted);
                // Recorded only when the encoder accepted the count. After a refusal the old value
                // stays, and the next camera encoder gets another try.
                state->encoderThreads = wanted;
            }
        }
    }
    // An encoder of another codec has nothing of the H.264 one to retune.
    if (plugIn == nullptr) {
        if (!isWindowShare) AppLogicSendEventVideoEncoderCreated(logic);
        return;
    }
    ZelH264EncCfg cfg;
    if (ZelH264EncCfgConstructDefault(&cfg) == nullptr) {
        ENDPOINT_LOG(ZEL_LOG_LEVEL_ERROR, "ZelH264EncCfgConstructDefault() returned error");
        return;
    }
    // Outside a room system the camera sends at most two spatial layers,
    // whatever the capturer built.
    ZelUint32 n = ZelH264EncoderGetNumSpatialLayers(&plugIn->encoder);
    // Brings the count into the range the local arrays can hold, at least one layer. Outside a
    // room system, 0 becomes 1 and 3 becomes 2; a room system keeps 3 as long as the encoder's
    // maximum allows it.
    if (n == 0) n = 1;
    if (n > ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS) n = ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS;
    if (!logic->roomSystem && n > 2) n = 2;
    ZelH264EncSLyrCfg layers[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS];
    // Slots past the last layer stay null.
    const ZelH264EncSLyrCfg *list[8] = {};
    ZelUint32 built = 0;
    for (; built < n; built++) {
        if (ZelH264EncSLyrCfgConstructDefault(&layers[built]) == nullptr) break;
        list[built] = &layers[built];
    }
    if (built < n) {
        ENDPOINT_LOG(ZEL_LOG_LEVEL_ERROR, "ZelH264EncSLyrCfgConstructDefault() returned error");
        // Only the first built entries were constructed, so only those are destructed: if the
        // third of three fails, entries 0 and 1 are.
        for (ZelUint32 i = 0; i < built; i++) ZelH264EncSLyrCfgDestruct(&layers[i]);
        ZelH264EncCfgDestruct(&cfg);
        return;
    }
    // The encoder's current settings are read over the defaults first, so that setting them again
    // changes only the mode flag and the number of layers passed.
    ZelH264EncoderGetEncCfg(&plugIn->encoder, &cfg);
    ZelH264EncoderGetSLyrCfgs(&plugIn->encoder, layers, n);
    ZelH264EncCfgSetModeFlag(&cfg, 1);
    if (ZelH264SvcEncoderPlugInSetParamsLayers(plugIn, &cfg, list)) {
        ENDPOINT_LOG(ZEL_LOG_LEVEL_DEBUG, "Set encodeer succeeded");
        if (!isWindowShare) AppLogicSendEventVideoEncoderCreated(logic);
    } else {
        ENDPOINT_LOG(ZEL_LOG_LEVEL_ERROR, "ZelH264SvcEncoderPlugInSetParams() returned error");
    }
    for (ZelUint32 i = 0; i < n; i++) ZelH264EncSLyrCfgDestruct(&layers[i]);
    ZelH264EncCfgDestruct(&cfg);
}

// The caller's host buffer must hold APP_LOGIC_PROXY_HOST_SIZE bytes. Both strings are emptied
// first, so a URL that cannot be parsed or a host name that is too long leaves them empty.
void GetCurrentSarvoRouterProxyAddress(AppLogic *logic, char *host, char *port)
{
    host[0] = '\0';
    port[0] = '\0';
    const char *version = AppConfigurationGetPortalVersion(&appConfig);
    // A version such as "3.0.1" takes the host from the server URL with port 443. A missing or
    // empty version, or one containing "2.1.", asks the manager's proxy settings further down.
    if (version != nullptr && version[0] != '\0' && strstr(version, "2.1.") == nullptr) {
        ZelUri uri;
        if (ZelUriConstructCStr(&uri, AppLogicGetJoinState(logic)->serverUrl, logic->allocator) == nullptr) {
            ENDPOINT_LOG(ZEL_LOG_LEVEL_ERROR, "ZelUriConstruct failed");
            return;
        }
        const char *routerHost = ZelStringCStr(&uri.host);
        // The strict comparison leaves room for the terminating NUL. The name points into uri, so
        // it has to be copied before the URI is destructed.
        if (strlen(routerHost) < APP_LOGIC_PROXY_HOST_SIZE) {
            strcpy(host, routerHost);
            strcpy(port, "443");
        } else {
            ENDPOINT_LOG(ZEL_LOG_LEVEL_ERROR, "Router hostname %s too long", routerHost);
        }
        ZelUriDestruct(&uri);
        return;
    }
    // The reverse proxy and the kind are required by the call but not used here.
    char reversePort[APP_LOGIC_PROXY_PORT_SIZE], reverseHost[APP_LOGIC_PROXY_HOST_SIZE];
    ZelUint32 kind = 0;
    AppLogicGetManagerProxy(logic, host, port, reversePort, reverseHost, &kind);
}

// Plays the tone on the speaker and hands it to the capturer as well. If either the microphone or
// the speaker is missing, neither gets it.
void LogicPlayDtmfTone(AppLogic *logic, ZelUint8 digit, ZelUint32 durationMs)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    ZelAudioPlaybackDevice *speaker = ZelAppRendererGetAudioPlaybackDevice(&app->renderer);
    if (ZelAppCapturerGetAudioCapturer(&app->capturer) == nullptr || speaker == nullptr) return;
    ZelAudioSpeakerPlayDtmfTone(speaker, static_cast<char>(digit), durationMs);
    ZelAppCapturerPlayDtmfTone(&app->capturer, static_cast<char>(digit), durationMs);
}
