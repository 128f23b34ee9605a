#include "AppLogicCommandAnswers.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "AppConfiguration.h"
#include "AppLogicAlarms.h"
#include "AppLogicAppObject.h"
#include "AppLogicCommands.h"
#include "AppLogicCall.h"
#include "AppLogicEndpoint.h"
#include "AppLogicJoin.h"
#include "AppLogicQueries.h"
#include "AppLogicInCall.h"
#include "AppLogicLecture.h"
#include "AppLogicSignIn.h"
#include "AppLogicWatch.h"
#include "DeviceDetail.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "ZelLog.h"

namespace {

void PutWord(void *block, ZelUint32 value) { memcpy(block, &value, sizeof(value)); }

// The first word: the self-view picture-in-picture setting.
ZelUint32 GetPreviewMode(AppLogic *, void *block, ZelUint32, ZelUint32)
{
    PutWord(block, AppConfigurationGetSelfViewPIPStatus(&appConfig));
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 GetParticipantsLimit(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size != SARVO_CLIENT_PARTICIPANTS_LIMIT_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelUint32 limits[3] = {0, 0, LogicGetMaxParticipants() < 16u ? LogicGetMaxParticipants() : 16u};
    AppLogicGetParticipantLimits(logic, &limits[0], &limits[1]);
    memcpy(block, limits, sizeof(limits));
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 GetCurrentLanguage(AppLogic *, void *block, ZelUint32, ZelUint32)
{
    PutWord(block, AppConfigurationGetCurrentLanguage(&appConfig));
    return SARVO_CLIENT_REQUEST_OK;
}

// The code travels in the record's data field itself, not in a block.
ZelUint32 SetCurrentLanguage(AppLogic *, void *block, ZelUint32, ZelUint32)
{
    const uintptr_t code = reinterpret_cast<uintptr_t>(block);
    AppConfigurationSetCurrentLanguage(&appConfig, code > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ZelUint32>(code));
    return SARVO_CLIENT_REQUEST_OK;
}

// Two bytes: show the dial pad, show start meeting; both off for a guest.
ZelUint32 GetSignedInfo(AppLogic *logic, void *block, ZelUint32, ZelUint32)
{
    auto *bytes = static_cast<ZelUint8 *>(block);
    const bool guest = AppLogicGetManager(logic)->guestMode.load() != 0;
    bytes[0] = !guest && AppConfigurationGetShowDialpad(&appConfig) ? 1 : 0;
    bytes[1] = !guest && AppConfigurationGetShowStartmeeting(&appConfig) ? 1 : 0;
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 GetRemoteControlEnabled(AppLogic *, void *block, ZelUint32, ZelUint32)
{
    *static_cast<ZelUint8 *>(block) = AppConfigurationGetRemoteControlInterface(&appConfig) ? 1 : 0;
    return SARVO_CLIENT_REQUEST_OK;
}

// Whether the device at an index of the manager's list is a recommended one;
// 0 for an index past the list or a device without a name.
ZelUint32 CheckRecommended(AppLogic *, void *block, ZelUint32 size, ZelUint32)
{
    if (size != sizeof(SarvoClientRequestCheckRecommended)) {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, AppLogicGetLogCategory(), "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    auto *request = static_cast<SarvoClientRequestCheckRecommended *>(block);
    request->recommended = 0;
    const ZelUint32 type = request->type;
    if (type < 1 || type > 3 || request->index >= DeviceSelectionManagerGetNumDevices(type)) return 0;
    const char *found = DeviceSelectionManagerGetDeviceNameAtIndex(type, request->index);
    const std::string name = found != nullptr ? found : "";
    if (!name.empty()) request->recommended = DeviceSelectionManagerIsRecommendedDevice(type, name.c_str()) ? 1 : 0;
    return SARVO_CLIENT_REQUEST_OK;
}

// The "SarvoClientPlugins" setting into the host's buffer, cut to its size.
ZelUint32 GetPlugins(AppLogic *, void *block, ZelUint32, ZelUint32)
{
    const auto *request = static_cast<const SarvoClientPrivateRequestPlugins *>(block);
    if (request->buffer == nullptr || request->size == 0) {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, AppLogicGetLogCategory(), "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_OK;
    }
    const char *plugins = AppConfigurationGetSarvoClientPlugins(&appConfig);
    snprintf(request->buffer, request->size, "%s", plugins != nullptr ? plugins : "");
    return SARVO_CLIENT_REQUEST_OK;
}

// The digit (first byte) for the duration at offset 4, heard locally and
// sent; nothing without the call's capturer and renderer.
ZelBool PlayDialTone(AppLogic *logic, const void *block, ZelUint32)
{
    ZelUint32 duration = 0;
    memcpy(&duration, static_cast<const unsigned char *>(block) + 4, sizeof(duration));
    LogicPlayDtmfTone(logic, *static_cast<const ZelUint8 *>(block), duration);
    return ZEL_TRUE;
}

// The continuous tone is the digit's tone for 120 ms.
ZelBool PlayContinuousDialTone(AppLogic *logic, const void *block, ZelUint32)
{
    LogicPlayDtmfTone(logic, *static_cast<const ZelUint8 *>(block), 120);
    return ZEL_TRUE;
}

ZelUint32 SnapWindowResize(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiSnapResize(logic, block, size);
}

// The current conference's router host, cut to the block; empty outside a
// joined call.
ZelUint32 GetMediaServerAddress(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size == 0) return SARVO_CLIENT_REQUEST_OK;
    char host[APP_QUERY_ROUTER_SIZE] = {};
    OnGuiGetCurrentSessionRouter(logic, host, sizeof(host));
    host[sizeof(host) - 1] = '\0';
    snprintf(static_cast<char *>(block), size, "%s", host);
    return SARVO_CLIENT_REQUEST_OK;
}

// The call in progress ends as a cancel the user did not ask for, and the
// host hears why (OUT 100 with code 52).
ZelBool HandleLowMemory(AppLogic *logic, const void *, ZelUint32)
{
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, AppLogicGetLogCategory(), "HandleLowMemory() called!");
    Cancel(logic, ZEL_FALSE);
    AppLogicSendCallError(logic, 52, nullptr);
    return ZEL_TRUE;
}

ZelBool RestartEpmp(AppLogic *logic, const void *, ZelUint32) { return LogicRestartEpmp(logic); }

// Leaves the guest sign-in first, so the restart uses the user's own.
ZelBool RestartEpmpUser(AppLogic *logic, const void *, ZelUint32)
{
    AppLogicGetManager(logic)->guestMode.store(0);
    return LogicRestartEpmp(logic);
}

// What the event thread's handlers keep, read under its hold: a request
// that cannot have it leaves the block as it was.
struct EventHold
{
    explicit EventHold(AppLogic *logic) : logic_(logic), held_(AppLogicTakeEventHold(logic) != ZEL_FALSE) {}
    ~EventHold()
    {
        if (held_) AppLogicGiveEventHold(logic_);
    }
    AppLogic *logic_;
    bool held_;
};

// With the manager connection active, the name the manager bound the user
// with, or else the "User ID" setting; otherwise an empty text.
ZelUint32 GetCurrentUser(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size == 0) return SARVO_CLIENT_REQUEST_OK;
    std::string user;
    {
        EventHold hold(logic);
        if (!hold.held_) return SARVO_CLIENT_REQUEST_OK;
        const AppLogicManager *manager = AppLogicGetManager(logic);
        if (manager->status.load() == APP_MANAGER_ACTIVE)
            user.assign(manager->userName, strnlen(manager->userName, sizeof(manager->userName)));
    }
    if (user.empty() && AppLogicGetManager(logic)->status.load() == APP_MANAGER_ACTIVE) {
        const char *setting = AppConfigurationGetUserID(&appConfig);
        user = setting != nullptr ? setting : "";
    }
    snprintf(static_cast<char *>(block), size, "%s", user.c_str());
    return SARVO_CLIENT_REQUEST_OK;
}

// One byte: a point-to-point call, not a conference.
ZelUint32 GetOnCallFlag(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size < 1) return SARVO_CLIENT_REQUEST_OK;
    EventHold hold(logic);
    if (hold.held_) *static_cast<ZelUint8 *>(block) = AppLogicGetJoinState(logic)->directCall ? 1 : 0;
    return SARVO_CLIENT_REQUEST_OK;
}

// Three bytes: a lecture is on, this endpoint presents, a presenter is known.
ZelUint32 GetLectureModeStatus(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size < 3) return SARVO_CLIENT_REQUEST_OK;
    EventHold hold(logic);
    if (!hold.held_) return SARVO_CLIENT_REQUEST_OK;
    const AppLogicLecture *lecture = AppLogicGetLecture(logic);
    auto *bytes = static_cast<ZelUint8 *>(block);
    bytes[0] = lecture->started.load() ? 1 : 0;
    bytes[1] = lecture->presenterFlag ? 1 : 0;
    bytes[2] = lecture->presenterUri[0] != '\0' ? 1 : 0;
    return SARVO_CLIENT_REQUEST_OK;
}

// The certificate text (cut at its 512-byte field) and the number at 512,
// kept as "text;number".
ZelUint32 SetAuthenticationCertificate(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size < SARVO_CLIENT_CERTIFICATE_NUMBER_OFFSET + 4) {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, AppLogicGetLogCategory(), "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_OK;
    }
    const char *text = static_cast<const char *>(block);
    const std::string certificate(text, strnlen(text, SARVO_CLIENT_CERTIFICATE_NUMBER_OFFSET));
    ZelInt32 number = 0;
    memcpy(&number, text + SARVO_CLIENT_CERTIFICATE_NUMBER_OFFSET, sizeof(number));
    ZelMutexLock(&logic->commandLock);
    snprintf(logic->authenticationCertificate, sizeof(logic->authenticationCertificate), "%s;%d",
             certificate.c_str(), static_cast<int>(number));
    ZelMutexUnlock(&logic->commandLock);
    return SARVO_CLIENT_REQUEST_OK;
}

// The call's capturer's frames per second, captured or coded; 0 when it
// has no figure.
template <bool coded>
ZelUint32 GetVideoFrameRate(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size < 4) return SARVO_CLIENT_REQUEST_OK;
    ZelApp *app = AppLogicGetApp(logic);
    ZelAppCapturerVideoInfo info = {};
    if (app == nullptr || !ZelAppCapturerGetVideoInfo(&app->capturer, &info)) memset(&info, 0, sizeof(info));
    PutWord(block, coded ? info.encoderOutputFps : info.captureFps);
    return SARVO_CLIENT_REQUEST_OK;
}

}  // namespace

void AppLogicGetAuthenticationCertificate(AppLogic *logic, char *out, ZelUint32 size)
{
    if (out == nullptr || size == 0) return;
    ZelMutexLock(&logic->commandLock);
    snprintf(out, size, "%s", logic->authenticationCertificate);
    ZelMutexUnlock(&logic->commandLock);
}

void AppLogicCommandAnswersRegister(void)
{
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_PREVIEW_MODE, &GetPreviewMode);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_PARTICIPANTS_LIMIT, &GetParticipantsLimit);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_LANGUAGE, &GetCurrentLanguage);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_SET_CURRENT_LANGUAGE, &SetCurrentLanguage);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_SIGNED_INFO, &GetSignedInfo);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_RC_ENABLED, &GetRemoteControlEnabled);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_CHECK_RECOMMENDED, &CheckRecommended);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_PLUGINS, &GetPlugins);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_SNAP_WINDOW_RESIZE, &SnapWindowResize);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP, &GetMediaServerAddress);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_FRAME_RATE, &GetVideoFrameRate<false>);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_FRAME_RATE, &GetVideoFrameRate<true>);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER, &GetCurrentUser);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_ON_CALL_FLAG, &GetOnCallFlag);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_LECTURE_MODE_STATUS, &GetLectureModeStatus);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE,
                                &SetAuthenticationCertificate);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_PLAY_DIAL_TONE, &PlayDialTone);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE, &PlayContinuousDialTone);
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_LOW_MEMORY, &HandleLowMemory);
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_RESTART_EPMP_USER, &RestartEpmpUser);
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_RESTART_EPMP, &RestartEpmp);
}
