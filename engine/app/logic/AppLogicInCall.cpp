// The host's in-call controls: participants limit and layout, bandwidth
// maximums, privacy and the manager's video mute, renderer switches, the
// GUI window and participant display names.
//
// Bandwidth products are computed in 64 bits: a kbit/s value times 1000
// passes 32 bits above about 4 Gbit/s, and a stored maximum never wraps.
#include "AppLogicInCall.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "AppConfiguration.h"
#include "AppLogicAppObject.h"
#include "AppLogicCamera.h"
#include "AppLogicCommands.h"
#include "AppLogicLecture.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelLog.h"
#include "ZelUri.h"

#define IN_CALL_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// One state for the whole process: AppLogicGetInCall returns it whatever logic it is given.
AppLogicInCall s_inCall;

// The same bits as -1. The getters return -1 for an automatic maximum, and cast to unsigned that
// is this value again, so a maximum that was read can be set back unchanged.
constexpr ZelUint32 kAutomatic = 0xFFFFFFFFu;

const char *BoolText(bool value) { return value ? "ZEL_TRUE" : "ZEL_FALSE"; }

// Copied byte by byte because a host's block need not be aligned for a word. There is no bounds
// check: callers make sure that offset + 4 bytes are there.
ZelUint32 GetWord(const void *block, size_t offset)
{
    ZelUint32 value = 0;
    memcpy(&value, static_cast<const unsigned char *>(block) + offset, sizeof(value));
    return value;
}

void PutWord(void *block, size_t offset, ZelUint32 value)
{
    memcpy(static_cast<unsigned char *>(block) + offset, &value, sizeof(value));
}

bool LectureFlag(AppLogic *logic) { return AppLogicGetLecture(logic)->listener.load() != 0; }

// Callers such as PrivacyOn pass the result of AppLogicGetApp straight in and take a non-null
// participant as proof that the object exists.
ZelLocalParticipant *LocalParticipantOf(ZelApp *app)
{
    if (!AppLogicAppHasParticipant(app)) return nullptr;
    return ZelAppParticipantGetLocalParticipant(&app->participant);
}

// The user caps the manager's bind gave, as unsigned bit rates (-1: none).
ZelUint32 UserSendCap(AppLogic *logic) { return static_cast<ZelUint32>(AppLogicGetManager(logic)->maxSendBandwidth); }
// Without a cap, -1 becomes 4294967295, the largest unsigned word, so taking the minimum with it
// changes nothing.
ZelUint32 UserReceiveCap(AppLogic *logic)
{
    return static_cast<ZelUint32>(AppLogicGetManager(logic)->maxReceiveBandwidth);
}

// kbps x 1000, the largest stored maximum when it passes a signed word.
ZelInt32 BitsOf(ZelUint32 kbps)
{
    // 2147483 kbit/s gives 2147483000 and fits a signed word; 2147484 gives 2147484000 and is held
    // at 2147483647. In 32 bits, 4294968 kbit/s would wrap round to 704 bit/s.
    const unsigned long long bits = static_cast<unsigned long long>(kbps) * 1000ull;
    return bits > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<ZelInt32>(bits);
}

// The shown maximum as GET_LAYOUT reports it.
ZelUint32 LayoutCount(ZelUint32 shown) { return shown == APP_IN_CALL_MAX_PARTICIPANTS ? APP_IN_CALL_FULL_LAYOUT : shown; }

// Step 6 of a limit or layout change: a listener's layout to come back to.
void SaveForLecture(AppLogic *logic)
{
    AppLogicLecture *lecture = AppLogicGetLecture(logic);
    // With any other value there is no layout to save. The limit and the layout are read back from
    // the state just stored, so callers have to store the new values before they call this.
    if (lecture->restoreListener != 1) return;
    IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "Updating layout to save when we come out of lecture mode");
    SetLectureModeRestoreInfo(0, logic, LogicGetEffectiveParticipantsLimit(logic), 1,
                              AppConfigurationGetPreferredLayout(&appConfig), 0);
}

// The setting is a switch and not a count: a request for 3 preferred participants is stored as
// enabled, just like 1. Code that needs the resulting number reads it back from the configuration.
void StorePreferred(ZelUint32 preferred)
{
    if (preferred != 0)
        AppConfigurationEnablePreferredLayout(&appConfig);
    else
        AppConfigurationDisablePreferredLayout(&appConfig);
}

// Video may be switched: a participant and a camera or external video.
bool VideoSwitchable(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    // Tested first because the next line reaches into the object, which the participant's
    // existence vouches for.
    if (LocalParticipantOf(app) == nullptr) return false;
    return ZelAppCapturerGetVideoCapturer(&app->capturer) != nullptr || AppLogicGetAppState(logic)->externalVideo != 0;
}

// The event's block is 8 bytes with the flag in the first one; the others are zero.
void SendMuteEvent(AppLogic *logic, ZelUint32 id, ZelUint8 flag)
{
    unsigned char record[8] = {};
    record[0] = flag;
    AppLogicSendOutEvent(logic, id, record, sizeof(record));
}

// The display-name events: the URI text must end inside its field and the
// block; the parsed URI's own text keys the renderer's names.
bool ParseDisplayNameUri(const void *data, ZelUint32 size, AppLogic *logic, char *canonical, ZelUint32 capacity)
{
    const char *text = static_cast<const char *>(data);
    // The search for the terminator stays inside both the URI field and the block: a block of 10
    // bytes is searched for 10 bytes. In the test below, null data is ruled out before memchr
    // runs.
    const ZelUint32 field = std::min<ZelUint32>(size, APP_DISPLAY_NAME_URI_SIZE);
    if (data == nullptr || memchr(text, '\0', field) == nullptr) {
        IN_CALL_LOG(ZEL_LOG_LEVEL_ERROR, "Display name event without a terminated participant URI is dropped");
        return false;
    }
    ZelUri uri;
    if (ZelUriConstructCStr(&uri, text, logic->allocator) == nullptr) {
        IN_CALL_LOG(ZEL_LOG_LEVEL_ERROR, "Display name event for an unparsable participant URI is dropped");
        return false;
    }
    // The text is taken before the URI is destroyed, and the destruct comes before the length test
    // so that both outcomes release it. A URI whose construction failed is not destroyed.
    const ZelUint32 length = ZelUriToCStr(&uri, canonical, capacity);
    ZelUriDestruct(&uri);
    // A length of the capacity or more leaves no room for the terminator, so the text counts as
    // cut off. A shortened URI could name another participant's tile or none.
    if (length == 0 || length >= capacity) {
        IN_CALL_LOG(ZEL_LOG_LEVEL_ERROR, "Display name event for an unparsable participant URI is dropped");
        return false;
    }
    return true;
}

// Command table adapters -------------------------------------------------------

// IN 1502 (level, kind) and private IN 200400 (level): the level word.
ZelBool InChangeBandwidths(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (block == nullptr || size < 4) return ZEL_FALSE;
    ChangeBandwidths(logic, GetWord(block, 0));
    return ZEL_TRUE;
}

// IN 1501: u32 mode, value, value, without a report.
ZelBool InSetMonitors(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (block == nullptr || size < 12) return ZEL_FALSE;
    // Rebuilds the long record from the short form: words 0, 4 and 8 of the block go to offsets 4,
    // 20 and 24, where LogicSetMonitors reads the mode and the two values. The zeroed rest
    // includes the done byte, which is why no report is sent.
    unsigned char record[APP_MONITORS_RECORD_SIZE] = {};
    PutWord(record, 4, GetWord(block, 0));
    PutWord(record, 20, GetWord(block, 4));
    PutWord(record, 24, GetWord(block, 8));
    LogicSetMonitors(logic, record);
    return ZEL_TRUE;
}

// Private IN 200500: the record itself, or the short form of IN 1501.
ZelBool InPrivateSetMonitors(AppLogic *logic, const void *block, ZelUint32 size)
{
    // A block that reaches past the done byte has everything LogicSetMonitors reads. Anything
    // shorter, null included, is left to InSetMonitors, which asks for 12 bytes and otherwise
    // returns false.
    if (block == nullptr || size <= APP_MONITORS_DONE_OFFSET) return InSetMonitors(logic, block, size);
    LogicSetMonitors(logic, block);
    return ZEL_TRUE;
}

ZelBool InParticipantsLimit(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (block == nullptr || size < 4) return ZEL_FALSE;
    LogicSetParticipantsLimit(GetWord(block, 0), logic);
    return ZEL_TRUE;
}

ZelBool InLayout(AppLogic *logic, const void *block, ZelUint32 size)
{
    // A null block is counted as size 0, so that one size test covers both cases before the word
    // is read.
    if (!AppLogicEventSizeIsValid(block != nullptr ? size : 0, 4)) return ZEL_FALSE;
    OnGuiLayoutChange(logic, GetWord(block, 0));
    return ZEL_TRUE;
}

// LayoutChange checks the block itself and has no result, so this reports success for a dropped
// request too. The same goes for the default rendering and display name operations below.
ZelBool InPrivateLayout(AppLogic *logic, const void *block, ZelUint32 size)
{
    LayoutChange(block, size, logic);
    return ZEL_TRUE;
}

ZelBool InMuteVideo(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (block == nullptr || size < 1) return ZEL_FALSE;
    SetVideoPrivacy(*static_cast<const ZelUint8 *>(block), logic);
    return ZEL_TRUE;
}

ZelBool InDefaultRendering(AppLogic *logic, const void *block, ZelUint32 size)
{
    SetDefaultRenderingOff(logic, block, size);
    return ZEL_TRUE;
}

ZelBool InSetDisplayName(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiSetDisplayName(block, size, logic);
    return ZEL_TRUE;
}

ZelBool InResetDisplayName(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiResetDisplayName(block, size, logic);
    return ZEL_TRUE;
}

ZelUint32 RequestGetLayout(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size != 8) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    // The answer is a word with the count and one byte for the preference; clearing the block
    // first gives the last three bytes a defined value.
    memset(block, 0, size);
    ZelUint32 preferred = AppConfigurationGetPreferredLayout(&appConfig);
    // With a local participant the preference is reported as plain 0 or 1; without one the
    // configured value is given as it is, cut to a byte.
    if (LocalParticipantOf(AppLogicGetApp(logic)) != nullptr) preferred = preferred != 0 ? 1 : 0;
    PutWord(block, 0, LayoutCount(LogicGetEffectiveParticipantsLimit(logic)));
    static_cast<unsigned char *>(block)[4] = static_cast<ZelUint8>(preferred);
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 RequestGetLayoutPrivate(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size < 8) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    const ZelUint32 shown = LogicGetEffectiveParticipantsLimit(logic);
    ZelUint32 count = shown;
    // Once the object exists, a saved lecture stage of 0 or 1 takes the place of the count, and
    // other counts are reported with the full-layout value standing for the maximum. Without the
    // object the raw limit is returned.
    if (AppLogicGetApp(logic) != nullptr) {
        const ZelUint32 saved = AppLogicGetLecture(logic)->savedStage;
        count = saved == 0 || saved == 1 ? saved : LayoutCount(shown);
    }
    // The order is the reverse of RequestGetLayout: the preference comes first, as a full word,
    // and the count second.
    PutWord(block, 0, AppConfigurationGetPreferredLayout(&appConfig));
    PutWord(block, 4, count);
    return SARVO_CLIENT_REQUEST_OK;
}

template <bool send>
ZelUint32 RequestGetKbps(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size != 4) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    if (AppLogicGetApp(logic) == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    // An automatic maximum is -1 and leaves as 4294967295, the value that the setting requests
    // take for automatic, so a host can save the answer and set it again later.
    const ZelInt32 value = send ? LogicGetMaxSendKbps(logic) : LogicGetMaxReceiveKbps(logic);
    PutWord(block, 0, static_cast<ZelUint32>(value));
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 RequestSetSendKbps(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size != 4) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    if (AppLogicGetApp(logic) == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    LogicSetMaxSendKbps(GetWord(block, 0), logic);
    return SARVO_CLIENT_REQUEST_OK;
}

// OnGuiSetRecvMaxKbps.
ZelUint32 RequestSetReceiveKbps(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size != 4) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    if (AppLogicGetApp(logic) == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    const ZelUint32 kbps = GetWord(block, 0);
    if (kbps == kAutomatic)
        IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "GUI - Setting max receive BW to Auto");
    else
        IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "GUI - Setting max receive BW to %u bps", kbps);
    LogicSetMaxReceiveKbps(kbps, logic);
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 RequestSetLabel(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiSetLabel(block, logic, size);
}

ZelUint32 RequestSetBorder(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiSetParticipantBorder(block, logic, size);
}

ZelUint32 RequestSetRenderingMode(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiSetRenderingMode(logic, block, size);
}

ZelUint32 RequestSetGuiWindow(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return SetGuiWindow(logic, block, size);
}

ZelUint32 RequestRendererAction(AppLogic *logic, void *, ZelUint32, ZelUint32) { return OnGuiRendererAction(logic); }

ZelUint32 RequestShowStatistics(AppLogic *logic, void *, ZelUint32, ZelUint32) { return OnGuiShowStatistics(logic); }

}  // namespace

AppLogicInCall *AppLogicGetInCall(AppLogic *) { return &s_inCall; }

// Participants limit and layout --------------------------------------------------

ZelUint32 LogicGetMaxParticipants(AppLogic *) { return APP_IN_CALL_MAX_PARTICIPANTS; }

ZelUint32 LogicGetEffectiveParticipantsLimit(AppLogic *logic)
{
    // The minimum is needed on reading as well: the setters limit the count, but
    // AppLogicInCallRegister takes it from the configuration as it finds it.
    return std::min<ZelUint32>(LogicGetMaxParticipants(logic), s_inCall.participantsLimit.load());
}

void LogicSetParticipantsLimit(ZelUint32 count, AppLogic *logic)
{
    if (logic == nullptr) return;
    const ZelUint32 n = std::min<ZelUint32>(count, APP_IN_CALL_MAX_PARTICIPANTS);
    s_inCall.participantsLimit.store(n);
    // While the user is a lecture listener the configured number of tiles is left alone, so the
    // change holds for the running state and is not written as the user's setting.
    if (!LectureFlag(logic)) AppConfigurationSetNumberOfTiles(&appConfig, n);
    if (ZelApp *app = AppLogicGetApp(logic)) {
        // The renderer gets the lecture state's maximum and not n, and that is read after
        // AppSetMaxParticipants has run. Keep the two calls in this order.
        AppSetMaxParticipants(LogicGetEffectiveParticipantsLimit(logic), logic);
        ZelAppRendererSetMaxParticipants(&app->renderer, AppLogicGetLecture(logic)->maxParticipants);
    }
    SaveForLecture(logic);
}

void OnGuiLayoutChange(AppLogic *logic, ZelUint32 preferred)
{
    ZelApp *app = AppLogicGetApp(logic);
    // A layout change counts only in a joined call. At any other time it is dropped without a log
    // line, and the setting stays as it was.
    if (app == nullptr || logic->callState.load() != APP_STATE_JOINED) return;
    if (preferred > 1)
        IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "Invalid request to change layout with number of preferred participants = %u",
                    preferred);
    // A value above 1 is logged above but not refused: it is stored as enabled, and the renderer
    // gets the number read back from the configuration instead of the host's.
    StorePreferred(preferred);
    // For a lecture listener the setting is stored but the renderer keeps the layout it has.
    if (!LectureFlag(logic))
        ZelAppRendererSetNumPreferredParticipants(&app->renderer,
                                                  static_cast<ZelInt32>(AppConfigurationGetPreferredLayout(&appConfig)));
}

void LayoutChange(const void *record, ZelUint32 size, AppLogic *logic)
{
    if (!AppLogicEventSizeIsValid(record != nullptr ? size : 0, 16)) return;
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr || logic->callState.load() != APP_STATE_JOINED) return;
    // The 16-byte record is four words: the preference, the number wanted, the keep flag and an
    // upper limit.
    const ZelUint32 preferred = GetWord(record, 0), number = GetWord(record, 4), keep = GetWord(record, 8),
                    limit = GetWord(record, 12);
    if (preferred > 1)
        IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "Invalid request to change layout with number of preferred participants = %u",
                    preferred);
    StorePreferred(preferred);
    ZelAppRendererSetNumPreferredParticipants(&app->renderer,
                                              static_cast<ZelInt32>(AppConfigurationGetPreferredLayout(&appConfig)));
    // The full-layout value is a marker and not a count, so it is replaced by the real maximum and
    // the limit is not applied to it. Any other number is held to the limit: 6 wanted with a limit
    // of 4 gives 4.
    ZelUint32 n = number == APP_IN_CALL_FULL_LAYOUT ? APP_IN_CALL_MAX_PARTICIPANTS : std::min(limit, number);
    // One participant without the keep flag is a case of its own: the limit word is ignored and
    // AppSetMaxParticipants is not called, so the renderer gets 1 directly and is told to look at
    // its receive bandwidth again. With the keep flag set, 1 goes the ordinary way.
    if (keep == 0 && number == 1) {
        s_inCall.participantsLimit.store(1);
        if (!LectureFlag(logic)) AppConfigurationSetNumberOfTiles(&appConfig, 1);
        IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "updated set max participant = %d", 1);
        ZelAppRendererSetMaxParticipants(&app->renderer, 1);
        ZelAppRendererOnReceiveBandwidthChange(&app->renderer, ZEL_FALSE);
    } else {
        // Number and limit both come from the host and can both exceed what can be shown, so their
        // minimum still has to be held to the maximum.
        n = std::min<ZelUint32>(n, APP_IN_CALL_MAX_PARTICIPANTS);
        s_inCall.participantsLimit.store(n);
        if (!LectureFlag(logic)) AppConfigurationSetNumberOfTiles(&appConfig, n);
        AppSetMaxParticipants(n, logic);
        ZelAppRendererSetMaxParticipants(&app->renderer, AppLogicGetLecture(logic)->maxParticipants);
    }
    if (LocalParticipantOf(app) != nullptr && !logic->roomSystem) {
        // Reading and setting back the same maximums applies them again to the capturer and
        // renderer under the current caps. An automatic one comes back as -1, and the cast turns
        // that into the automatic marker.
        LogicSetMaxSendKbps(static_cast<ZelUint32>(LogicGetMaxSendKbps(logic)), logic);
        LogicSetMaxReceiveKbps(static_cast<ZelUint32>(LogicGetMaxReceiveKbps(logic)), logic);
    }
    SaveForLecture(logic);
}

void LogicSetLectureListenerMode(AppLogic *logic, ZelBool on)
{
    // Stored even when there is no object, because the limit and layout functions look at this
    // flag and not at the renderer.
    AppLogicGetLecture(logic)->listener.store(on ? 1 : 0);
    ZelApp *app = AppLogicGetApp(logic);
    if (app != nullptr) ZelAppRendererSetLectureListenerMode(&app->renderer, on);
}

// Bandwidth ------------------------------------------------------------------------

void LogicSetMaxSendKbps(ZelUint32 kbps, AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    const ZelUint32 cap = UserSendCap(logic);
    // Automatic is stored as -1, and the capturer still gets the user's cap as its upper bound.
    // Without a cap that bound is the largest word, which limits nothing.
    if (kbps == kAutomatic) {
        app->maxSendBandwidth = -1;
        ZelAppCapturerSetMaxVideoSendBitRate_(&app->capturer, cap);
        ZelAppCapturerSetAutoSendBitRate(&app->capturer, ZEL_TRUE);
        return;
    }
    // The value asked for is stored, not the one in force: with 2000 kbit/s and a cap of 1500000,
    // LogicGetMaxSendKbps returns 2000 while the capturer is held to 1500000.
    app->maxSendBandwidth = BitsOf(kbps);
    ZelAppCapturerSetAutoSendBitRate(&app->capturer, ZEL_FALSE);
    const unsigned long long bits = static_cast<unsigned long long>(kbps) * 1000ull;
    // The cap fits 32 bits, so the minimum does too and the cast loses nothing: 5000000 kbit/s
    // without a cap is 5000000000 and goes out as 4294967295.
    ZelAppCapturerSetMaxVideoSendBitRate_(&app->capturer, static_cast<ZelUint32>(std::min<unsigned long long>(bits, cap)));
}

void LogicSetMaxReceiveKbps(ZelUint32 kbps, AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    const ZelUint32 cap = UserReceiveCap(logic);
    // Automatic is the user cap, at most the default the join gives, as the
    // join has it: without a cap that is the default, stored as automatic
    // again (the cap's all-ones would reach the renderer as 4.29 Gbit/s and
    // be stored as a fixed maximum).
    ZelUint32 b = std::min(cap, APP_IN_CALL_DEFAULT_BANDWIDTH);
    if (kbps != kAutomatic)
        b = static_cast<ZelUint32>(std::min<unsigned long long>(static_cast<unsigned long long>(kbps) * 1000ull, cap));
    // The limited-bandwidth preference wins over both the host's value and the cap, but it only
    // lowers: a smaller value passes unchanged.
    if (AppConfigurationGetVideoPreferences(&appConfig) == APP_VIDEO_PREFERENCE_LIMITED_BANDWIDTH &&
        b >= APP_IN_CALL_LIMITED_RECEIVE)
        b = APP_IN_CALL_LIMITED_RECEIVE;
    // Unlike the send side, this stores the value after all limits. A value equal to the default
    // is stored as automatic, so a host that asks for exactly the default reads back -1. The
    // signed field is held to its largest value, while the renderer gets b itself.
    app->maxReceiveBandwidth = b == APP_IN_CALL_DEFAULT_BANDWIDTH ? -1 : static_cast<ZelInt32>(std::min<ZelUint32>(b, 0x7FFFFFFFu));
    ZelAppRendererResetReceiveBandwidth(&app->renderer, b);
}

ZelInt32 LogicGetMaxSendKbps(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    // -1 stands for two cases, no object and an automatic maximum. Otherwise the result is rounded
    // down to whole kbit/s: 1048576 bit/s gives 1048.
    if (app == nullptr || app->maxSendBandwidth < 0) return -1;
    return app->maxSendBandwidth / 1000;
}

ZelInt32 LogicGetMaxReceiveKbps(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr || app->maxReceiveBandwidth < 0) return -1;
    return app->maxReceiveBandwidth / 1000;
}

void SetMaxSendReceiveBandWidth(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    ZelLocalParticipant *lp = LocalParticipantOf(app);
    const ZelUint32 sendCap = UserSendCap(logic), receiveCap = UserReceiveCap(logic);
    if (AppConfigurationGetVideoPreferences(&appConfig) == APP_VIDEO_PREFERENCE_LIMITED_BANDWIDTH) {
        // The starting rates respect the user's caps, while the participant's maximums below are
        // the fixed limited values whatever the caps are.
        const ZelUint32 r = std::min(receiveCap, APP_IN_CALL_LIMITED_RECEIVE);
        const ZelUint32 s = std::min(sendCap, APP_IN_CALL_LIMITED_SEND);
        IN_CALL_LOG(ZEL_LOG_LEVEL_INFO,
                    "Limited bandwidth mode set at client configuration. Setting initial receive bitrate to %d, initial "
                    "send bitrate to %d, maximum send bitrate to %d, max recv bitrate to %d",
                    static_cast<int>(r), static_cast<int>(s), static_cast<int>(APP_IN_CALL_LIMITED_SEND),
                    static_cast<int>(APP_IN_CALL_LIMITED_RECEIVE));
        ZelAppRendererResetReceiveBandwidth(&app->renderer, r);
        if (lp != nullptr) {
            ZelClientMediaSessionSetInitialSendBandwidth(&lp->mediaSession, s);
            ZelLocalParticipantSetMaxSendBandwidth(lp, APP_IN_CALL_LIMITED_SEND);
            ZelLocalParticipantSetMaxReceiveBandwidth(lp, APP_IN_CALL_LIMITED_RECEIVE);
        }
        app->maxReceiveBandwidth = static_cast<ZelInt32>(r);
        app->maxSendBandwidth = static_cast<ZelInt32>(s);
    } else {
        const ZelUint32 r = std::min(receiveCap, APP_IN_CALL_DEFAULT_BANDWIDTH);
        const ZelUint32 s = std::min(sendCap, APP_IN_CALL_DEFAULT_BANDWIDTH);
        // Automatic needs both directions at the default. If one cap is lower, both are stored as
        // fixed numbers, including the one that equals the default.
        if (r == APP_IN_CALL_DEFAULT_BANDWIDTH && s == APP_IN_CALL_DEFAULT_BANDWIDTH) {
            IN_CALL_LOG(ZEL_LOG_LEVEL_INFO,
                        "Portal user group configuration has default send (%d) and recv (%d) bandwidth setting.",
                        static_cast<int>(s), static_cast<int>(r));
            app->maxReceiveBandwidth = -1;
            app->maxSendBandwidth = -1;
        } else {
            IN_CALL_LOG(ZEL_LOG_LEVEL_INFO,
                        "Portal user group configuration has non-default send (%d) and recv (%d) bandwidth setting.",
                        static_cast<int>(s), static_cast<int>(r));
            app->maxReceiveBandwidth = static_cast<ZelInt32>(r);
            app->maxSendBandwidth = static_cast<ZelInt32>(s);
            // Only a low send cap changes the starting rate; with a higher one the media session
            // keeps its own. The participant can still be missing here, so it is tested.
            if (s <= APP_IN_CALL_LIMITED_SEND && lp != nullptr)
                ZelClientMediaSessionSetInitialSendBandwidth(&lp->mediaSession, s);
        }
        ZelAppRendererResetReceiveBandwidth(&app->renderer, r);
    }
}

void SetMaxSendBandwidth(ZelBool apply, ZelUint32 bandwidth, AppLogic *logic)
{
    if (!logic->roomSystem) return;
    // The automatic marker has another meaning here: it brings back the room's stored send
    // bandwidth and is the only case in which apply counts. With a real number, apply is ignored
    // and the number becomes the stored one, as when ChangeBandwidths passes a level's rate.
    if (bandwidth == kAutomatic) {
        bandwidth = s_inCall.roomSendBandwidth;
        s_inCall.roomSendApplied = apply ? 1 : 0;
    } else {
        s_inCall.roomSendBandwidth = bandwidth;
    }
    ZelApp *app = AppLogicGetApp(logic);
    ZelLocalParticipant *lp = LocalParticipantOf(app);
    // Until the stored bandwidth is applied, the participant gets the fixed unapplied maximum,
    // while the video limit further down follows the bandwidth in both cases.
    const ZelUint32 participantMaximum = s_inCall.roomSendApplied ? bandwidth : APP_IN_CALL_ROOM_UNAPPLIED_SEND;
    if (lp != nullptr) ZelLocalParticipantSetMaxSendBandwidth(lp, participantMaximum);
    IN_CALL_LOG(ZEL_LOG_LEVEL_DEBUG, "SetMaxSendBandwidth: %u", participantMaximum);
    // What audio and overhead take leaves the video; never below 0.
    const ZelUint32 overhead = bandwidth > 524288u ? 73728u : 46080u;
    // 2097152 leaves 2097152 - 73728 = 2023424 for video, and 524288 still takes the smaller share
    // and leaves 478208. The comparison comes first because an unsigned subtraction would wrap to
    // a huge rate for a bandwidth below the overhead.
    const ZelUint32 video = bandwidth > overhead ? bandwidth - overhead : 0u;
    if (app != nullptr) ZelAppCapturerSetMaxVideoSendBitRate_(&app->capturer, video);
    IN_CALL_LOG(ZEL_LOG_LEVEL_DEBUG, "SetMaxVideoSendBitRate: %u", video);
}

// The room system's bandwidth levels and monitors ----------------------------------

namespace {

struct BandwidthLevel
{
    ZelUint32 value;
    ZelUint32 send;
    ZelUint32 encoderThreads;  // the encoder configuration's thread count
    bool high;                 // reduced limit, downscaling, 60 frames a second
};

// The value is a key and not a rank: 5 means 524288, less than the 1048576 of 1, and 384 stands
// for itself in kbit/s, 384 x 1024 = 393216. The rows are therefore searched by value.
const BandwidthLevel kBandwidthLevels[] = {
    {1, 1048576u, 2, false}, {2, 2097152u, 5, false}, {3, 3145728u, 5, true},  {4, 4120576u, 5, true},
    {5, 524288u, 2, false},  {6, 6291456u, 5, true},  {7, 786432u, 2, false}, {384, 393216u, 2, false},
};

// Video preferences above this one ("HD", "HD1080") encode level 2 at 60
// frames a second.
constexpr ZelUint32 kSubHdPreference = 52;

}  // namespace

void ChangeBandwidths(AppLogic *logic, ZelUint32 value)
{
    if (!logic->roomSystem) return;
    AppLogicAppState *state = AppLogicGetAppState(logic);
    void *encoder = state->cameraEncoder.load();
    ZelApp *app = AppLogicGetApp(logic);
    // Without a running camera encoder the request is dropped and not kept for later. PrivacyOn
    // clears that pointer, so a level given while it is in force has no effect.
    if (encoder == nullptr || app == nullptr) return;
    IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "val: %d", static_cast<int>(value));
    const ZelInt32 cap = AppLogicGetManager(logic)->maxReceiveBandwidth;
    const ZelUint32 receive = cap < 0 || static_cast<ZelUint32>(cap) > APP_IN_CALL_DEFAULT_BANDWIDTH
                                  ? APP_IN_CALL_DEFAULT_BANDWIDTH
                                  : static_cast<ZelUint32>(cap);
    // Comes before the level is looked up, so an unknown value still renews the participant's
    // receive maximum and changes nothing else.
    if (ZelLocalParticipant *lp = LocalParticipantOf(app)) ZelLocalParticipantSetMaxReceiveBandwidth(lp, receive);
    const BandwidthLevel *level = nullptr;
    for (const BandwidthLevel &row : kBandwidthLevels)
        if (row.value == value) level = &row;
    if (level == nullptr) return;
    // Sets the send limits for the participant and the video alike. The ZEL_FALSE has no
    // influence, because a level's rate is a real number and not the automatic marker.
    SetMaxSendBandwidth(ZEL_FALSE, level->send, logic);
    ZelUint32 rate = 30;
    if (level->high) {
        ZelAppCapturerSetReducedEncodeLimit(&app->capturer, ZEL_TRUE);
        ZelAppCapturerSetAllowDownsampling(&app->capturer, ZEL_TRUE);
        ZelAppCapturerSetLowRateHDMode(&app->capturer, ZEL_FALSE);
        rate = 60;
    } else if (value == 2 && state->videoPreference > kSubHdPreference) {
        // Level 2 is the one level whose frame rate depends on the camera's preference: 60 above
        // the threshold and 30 at or below it.
        rate = 60;
    }
    ZelAppCapturerSetMaxEncodeRate_(&app->capturer, rate);
    ZelH264SvcEncoderPlugIn *plugIn = ZelAppCapturerSvcEncoder(encoder);
    // The thread count is recorded only when the plug-in has taken it, so the state keeps the last
    // count that really applied.
    if (plugIn != nullptr && ZelH264SvcEncoderPlugInSetNumThreads(plugIn, level->encoderThreads))
        state->encoderThreads = level->encoderThreads;
}

void LogicSetMonitors(AppLogic *logic, const void *record)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (!logic->roomSystem || app == nullptr) return;
    if (record != nullptr) {
        s_inCall.monitorMode = GetWord(record, 4);
        // Mode 2 is the one that carries values. Other modes leave the stored pair as it was, for
        // LogicApplyStoredMonitors to use.
        if (s_inCall.monitorMode == 2) {
            s_inCall.monitorValues[0] = GetWord(record, 20);
            s_inCall.monitorValues[1] = GetWord(record, 24);
            s_inCall.monitorLayoutStored = 1;
        }
    }
    // Given again without a record, any mode but 1 is the first monitor
    // alone.
    const ZelUint32 again[2] = {1u, 0u};
    // With a record, mode 2 passes the two values just stored and any other mode passes no list.
    // Without one, a stored mode other than 1 passes the pair 1 and 0, and mode 1 passes no list.
    if (record != nullptr ? s_inCall.monitorMode == 2 : s_inCall.monitorMode != 1)
        ZelAppRendererSetMonitors(&app->renderer, record != nullptr ? s_inCall.monitorValues : again, 2);
    else
        ZelAppRendererSetMonitors(&app->renderer, nullptr, 1);
    // The host asks for a report by setting this byte, and gets one event holding the word 1 after
    // the renderer has been given the monitors.
    if (record != nullptr && static_cast<const unsigned char *>(record)[APP_MONITORS_DONE_OFFSET] != 0) {
        ZelUint32 done = 1;
        AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PRIVATE_IN_EVENT_DONE, &done, sizeof(done));
    }
}

void LogicApplyStoredMonitors(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    // There is something to apply once a mode 2 record has come in. Unlike LogicSetMonitors
    // without a record, this uses the values the host gave.
    if (!logic->roomSystem || app == nullptr || !s_inCall.monitorLayoutStored) return;
    ZelAppRendererSetMonitors(&app->renderer, s_inCall.monitorValues, 2);
}

// Privacy --------------------------------------------------------------------------

void PrivacyOn(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (LocalParticipantOf(app) == nullptr || logic->callState.load() != APP_STATE_JOINED) return;
    AppLogicAppState *state = AppLogicGetAppState(logic);
    // Cleared before the video is stopped, so that ChangeBandwidths finds no encoder and returns
    // instead of working with one that is being taken down.
    state->cameraEncoder.store(nullptr);
    if (state->externalVideo) {
        LogicStopExternalVideoSend(logic);
        IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "Video mute for external video send");
        return;
    }
    ZelAppCapturerStopVideo(&app->capturer);
    IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "Privacy mode on");
}

void PrivacyOff(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (LocalParticipantOf(app) == nullptr || logic->callState.load() != APP_STATE_JOINED) return;
    // Nothing is restarted unless one of the mute flags is still set. Callers therefore have to
    // clear their flag after this call: cleared before it, the video would look as if it had been
    // running all along and stay off.
    if (!logic->mutedVideo.load() && !logic->mutedServerVideo.load()) {
        IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "Privacy mode off");
        return;
    }
    if (AppLogicGetAppState(logic)->externalVideo) {
        IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "Video unmute for external video send");
        LogicRestartExternalVideoSend(logic);
        return;
    }
    if (StartVideoCapt(logic)) IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "Privacy mode off");
}

void SetVideoPrivacy(ZelUint8 mute, AppLogic *logic)
{
    IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "video mute flag is %s", BoolText(mute != 0));
    // While the manager's mute holds, the user's choice is only recorded. If the user unmutes
    // then, the video stays off, and the manager's later unmute finds the flag clear and turns it
    // on.
    if (!logic->mutedServerVideo.load() && VideoSwitchable(logic)) {
        IN_CALL_LOG(ZEL_LOG_LEVEL_DEBUG, mute ? "calling PrivacyOn()" : "calling PrivacyOff()");
        if (mute)
            PrivacyOn(logic);
        else
            PrivacyOff(logic);
    }
    // Stored after PrivacyOff has read it. The host gets the event even if nothing could be
    // switched, so it shows the flag and not the state of the camera.
    logic->mutedVideo.store(mute ? 1 : 0);
    SendMuteEvent(logic, SARVO_CLIENT_OUT_EVENT_MUTED_VIDEO, logic->mutedVideo.load());
}

ZelBool SetVideoMuteByServer(ZelUint8 mute, AppLogic *logic)
{
    const bool server = logic->mutedServerVideo.load() != 0;
    IN_CALL_LOG(ZEL_LOG_LEVEL_INFO,
                "server mute/unmute triggered for video - server mute action is <%s>, with the current local mute flag "
                "being <%s>",
                mute ? "MUTE" : "UNMUTE", logic->mutedVideo.load() ? "MUTED" : "UNMUTED");
    IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, " current server mute flag for video is <%s>", server ? "MUTED" : "UNMUTED");
    // Only a change of the manager's flag acts on the video; a repeated mute or unmute just sends
    // the event again.
    if (mute && !server) {
        if (!logic->mutedVideo.load() && VideoSwitchable(logic)) {
            IN_CALL_LOG(ZEL_LOG_LEVEL_DEBUG, "calling PrivacyOn()");
            PrivacyOn(logic);
        }
        logic->mutedServerVideo.store(1);
    } else if (!mute && server) {
        // If the user has muted as well, the video stays off when the manager lifts its mute. As
        // in SetVideoPrivacy, the flag is cleared after PrivacyOff, which needs to see it set.
        if (!logic->mutedVideo.load() && VideoSwitchable(logic)) {
            IN_CALL_LOG(ZEL_LOG_LEVEL_DEBUG, "calling PrivacyOff()");
            PrivacyOff(logic);
        }
        logic->mutedServerVideo.store(0);
    }
    SendMuteEvent(logic, SARVO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO, logic->mutedServerVideo.load());
    return ZEL_TRUE;
}

// Renderer controls -------------------------------------------------------------------

ZelUint32 OnGuiSetLabel(const void *record, AppLogic *logic, ZelUint32 size)
{
    if (record == nullptr || size != APP_LABEL_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    const ZelUint32 id = GetWord(record, 0);
    // Label 0 is the only one there is. Another id is logged and answered with OK, and the stored
    // text is left alone.
    if (id != 0) {
        IN_CALL_LOG(ZEL_LOG_LEVEL_DEBUG, "SarvoClientRequestSetLabel - Unknown labelID %d", static_cast<int>(id));
        return SARVO_CLIENT_REQUEST_OK;
    }
    // The text ends inside its field whatever the host sent.
    ZelMutexLock(&logic->commandLock);
    // The lock is shared with LogicApplyLabel, which may run on another thread than this request,
    // so that it does not read a half-written text.
    memcpy(s_inCall.labelText, static_cast<const char *>(record) + 4, APP_LABEL_TEXT_SIZE - 1);
    s_inCall.labelText[APP_LABEL_TEXT_SIZE - 1] = '\0';
    ZelMutexUnlock(&logic->commandLock);
    s_inCall.labelSet.store(1);
    // A request, on the host's thread: the object stays while it is used.
    AppObjectHold hold(logic);
    ZelApp *app = AppLogicGetApp(logic);
    // Without an object the text is kept, and LogicApplyLabel can hand it over once there is one.
    if (app == nullptr) return SARVO_CLIENT_REQUEST_OK;
    LogicApplyLabel(logic);
    if (logic->callState.load() == APP_STATE_JOINED && AppConfigurationGetShowConfParticipantName(&appConfig) != 0) {
        // Names are switched off and on again after the label has changed. This happens only when
        // the configuration shows names, so the pair ends in the configured state.
        ZelAppRendererShowParticipantNames(&app->renderer, ZEL_FALSE);
        ZelAppRendererShowParticipantNames(&app->renderer, ZEL_TRUE);
        IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "Participant Display name is tuned on");
    }
    return SARVO_CLIENT_REQUEST_OK;
}

void LogicApplyLabel(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    static const ZelUint8 kText[3] = {250, 250, 250};
    static const ZelUint8 kBackground[3] = {50, 50, 50};
    char text[APP_LABEL_TEXT_SIZE];
    // The lock is held for the copy alone; the renderer is called with the local text after it is
    // released, so its work does not keep commandLock.
    ZelMutexLock(&logic->commandLock);
    memcpy(text, s_inCall.labelText, sizeof(text));
    ZelMutexUnlock(&logic->commandLock);
    ZelAppRendererSetLabel(&app->renderer, text, kText, kBackground);
}

ZelUint32 OnGuiSetParticipantBorder(const void *record, AppLogic *logic, ZelUint32 size)
{
    if (record == nullptr || size < 1) {
        IN_CALL_LOG(ZEL_LOG_LEVEL_ERROR, "NULL data pointer for request SARVO_CLIENT_REQUEST_SET_PARTICIPANT_BORDER");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    const ZelUint8 on = *static_cast<const ZelUint8 *>(record);
    // Kept whether or not there is an object; the renderer is told only if there is one. Any
    // non-zero byte turns the border on.
    s_inCall.participantBorder.store(on);
    ZelApp *app = AppLogicGetApp(logic);
    if (app != nullptr) ZelAppRendererSetParticipantBorder(&app->renderer, on != 0);
    return SARVO_CLIENT_REQUEST_OK;
}

void SetDefaultRenderingOff(AppLogic *logic, const void *data, ZelUint32 size)
{
    if (data == nullptr || size < 1) {
        IN_CALL_LOG(ZEL_LOG_LEVEL_ERROR, "NULL data pointer for inevent SARVO_CLIENT_IN_EVENT_MUTE_DEFAULT_RENDERING");
        return;
    }
    const ZelUint8 off = *static_cast<const ZelUint8 *>(data);
    // The raw byte is kept in the application state, so the choice outlives a missing object. The
    // renderer gets it as plain true or false.
    AppLogicGetAppState(logic)->defaultRenderingOff = off;
    IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "DefaultRendering mute flag is %s", BoolText(off != 0));
    ZelApp *app = AppLogicGetApp(logic);
    if (app != nullptr) ZelAppRendererDefaultRenderingOff_(&app->renderer, off != 0);
}

ZelUint32 OnGuiSetRenderingMode(AppLogic *logic, const void *record, ZelUint32 size)
{
    if (record == nullptr || size != 4) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    IN_CALL_LOG(ZEL_LOG_LEVEL_ERROR, "PWC got change 3");
    const ZelUint32 mode = GetWord(record, 0);
    IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "will set rendering mode in logic object");
    s_inCall.renderingMode.store(mode);
    AppLogicGetAppState(logic)->manualRenderingMode = mode == 1 ? 1 : 0;
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return SARVO_CLIENT_REQUEST_OK;
    if (mode == 0) {
        IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "will pass auto rendering mode to ZelAppRenderer");
        ZelAppRendererSetRenderingMode(&app->renderer, 0);
    } else if (mode == 1) {
        IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "will pass manual rendering mode to ZelAppRenderer");
        // The host's numbers are not the renderer's: the host's 1 is the renderer's 2, while 0 is
        // the same in both. Any other mode is stored and logged with a warning, but the renderer
        // keeps the mode it has and the host still gets OK.
        ZelAppRendererSetRenderingMode(&app->renderer, 2);
    } else {
        IN_CALL_LOG(ZEL_LOG_LEVEL_WARNING, "Rendering mode %u!", mode);
    }
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 SetGuiWindow(AppLogic *logic, const void *record, ZelUint32 size)
{
    // The block holds the window handle itself, so its size has to be that of a pointer, 8 bytes
    // in a 64-bit process.
    if (record == nullptr || size != sizeof(void *)) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    void *window = nullptr;
    memcpy(&window, record, sizeof(window));
    if (AppLogicGetApp(logic) == nullptr) {
        logic->parentWindow = window;
        return SARVO_CLIENT_REQUEST_OK;
    }
    const ZelUint32 state = logic->callState.load();
    // Beyond the calling state the object is in use and the old window stays. The host gets OK all
    // the same, so the refusal shows in the log alone.
    if (state > APP_STATE_CALLING) {
        IN_CALL_LOG(ZEL_LOG_LEVEL_WARNING, "GUI Window handle cannot be changed when in state %d", static_cast<int>(state));
        return SARVO_CLIENT_REQUEST_OK;
    }
    // Stops the same handle given twice from tearing down an object that already sits on the right
    // window.
    if (window == logic->parentWindow) {
        IN_CALL_LOG(ZEL_LOG_LEVEL_DEBUG,
                    "Ignoring the request to change GUI Window handle as window handle remain unchanged (%p)", window);
        return SARVO_CLIENT_REQUEST_OK;
    }
    // Stored before the object is destroyed, so that whatever builds the next one finds the new
    // handle.
    logic->parentWindow = window;
    // UseUpdatedGuiWindowHandle: the next object is built on the new window.
    DestroyZelAppObj(logic);
    IN_CALL_LOG(ZEL_LOG_LEVEL_INFO, "Using the updated GUI Window handle %p", window);
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 OnGuiRendererAction(AppLogic *logic)
{
    AppObjectHold hold(logic);
    if (AppLogicGetApp(logic) == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    // The action is the renderer's own; the tiles renderer has none to run,
    // in a joined call or a camera test alike.
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 OnGuiShowStatistics(AppLogic *logic)
{
    // Held so that the object and its renderer stay while the scene is set.
    AppObjectHold hold(logic);
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    ZelTilesScene *scene = ZelAppRendererGetScene(&app->renderer);
    // The request turns the statistics on and has no way to turn them off. A renderer without a
    // scene is no error: the host gets OK and nothing is shown.
    if (scene != nullptr) ZelTilesSceneShowStatistics(scene, ZEL_TRUE);
    return SARVO_CLIENT_REQUEST_OK;
}

// Display names -----------------------------------------------------------------------

void OnGuiSetDisplayName(const void *data, ZelUint32 size, AppLogic *logic)
{
    if (logic->callState.load() != APP_STATE_JOINED) return;
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    char uri[ZEL_URI_MAX_TEXT + 1] = {};
    if (!ParseDisplayNameUri(data, size, logic, uri, sizeof(uri))) return;
    // The name ends inside the event's block.
    const char *name = static_cast<const char *>(data) + APP_DISPLAY_NAME_URI_SIZE;
    // The size is compared before memchr runs, because the unsigned difference would wrap for a
    // block shorter than the URI field and the search would leave the block. An empty name, a
    // terminator right after the field, is accepted.
    if (size <= APP_DISPLAY_NAME_URI_SIZE || memchr(name, '\0', size - APP_DISPLAY_NAME_URI_SIZE) == nullptr) {
        IN_CALL_LOG(ZEL_LOG_LEVEL_ERROR, "Display name event without a terminated display name is dropped");
        return;
    }
    ZelAppRendererSetParticipantDisplayName(&app->renderer, uri, name);
}

void OnGuiResetDisplayName(const void *data, ZelUint32 size, AppLogic *logic)
{
    if (logic->callState.load() != APP_STATE_JOINED) return;
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    char uri[ZEL_URI_MAX_TEXT + 1] = {};
    // No name is expected here, so unlike OnGuiSetDisplayName this accepts a block that ends with
    // the URI.
    if (!ParseDisplayNameUri(data, size, logic, uri, sizeof(uri))) return;
    ZelAppRendererResetParticipantDisplayName(&app->renderer, uri);
}

void AppLogicInCallRegister(void)
{
    // Taken from the configuration without a limit; LogicGetEffectiveParticipantsLimit holds it to
    // the maximum when it is read.
    s_inCall.participantsLimit.store(AppConfigurationGetNumberOfTiles(&appConfig));
    s_inCall.roomSendBandwidth = APP_IN_CALL_ROOM_SEND_DEFAULT;
    s_inCall.roomSendApplied = 0;
    s_inCall.labelSet.store(0);
    memset(s_inCall.labelText, 0, sizeof(s_inCall.labelText));
    s_inCall.participantBorder.store(0);
    s_inCall.renderingMode.store(0);
    // Mode 1 makes LogicSetMonitors without a record choose the form without a list until the host
    // has sent a mode of its own.
    s_inCall.monitorMode = 1;
    memset(s_inCall.monitorValues, 0, sizeof(s_inCall.monitorValues));
    AppLogicInCallVideoRegister();
    AppLogicInCallBackgroundRegister();
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_MUTE_VIDEO, &InMuteVideo);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_MUTE_DEFAULT_RENDERING, &InDefaultRendering);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_PARTICIPANTS_LIMIT, &InParticipantsLimit);
    // Public and private ids share one operation where their blocks agree. Layout and monitors
    // have separate ones because their private blocks are longer or ordered differently.
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_SET_PARTICIPANT_LIMIT, &InParticipantsLimit);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_LAYOUT, &InLayout);
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_LAYOUT, &InPrivateLayout);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME, &InSetDisplayName);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_RESET_DISPLAY_NAME, &InResetDisplayName);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SET_SEND_BANDWIDTH, &InChangeBandwidths);
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS, &InChangeBandwidths);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SET_MONITORS, &InSetMonitors);
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, &InPrivateSetMonitors);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_LAYOUT, &RequestGetLayout);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, &RequestGetLayoutPrivate);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_SEND_MAX_KBPS, &RequestGetKbps<true>);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS, &RequestGetKbps<true>);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_RECV_MAX_KBPS, &RequestGetKbps<false>);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS, &RequestGetKbps<false>);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_SEND_MAX_KBPS, &RequestSetSendKbps);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS, &RequestSetSendKbps);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_RECV_MAX_KBPS, &RequestSetReceiveKbps);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS, &RequestSetReceiveKbps);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_LABEL, &RequestSetLabel);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_PARTICIPANT_BORDER, &RequestSetBorder);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_RENDERING_MODE, &RequestSetRenderingMode);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_RENDERER_ACTION, &RequestRendererAction);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SHOW_STATISTICS, &RequestShowStatistics);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_GUI_WINDOW, &RequestSetGuiWindow);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW, &RequestSetGuiWindow);
}
