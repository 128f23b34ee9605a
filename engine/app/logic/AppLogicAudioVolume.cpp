// Volumes and mutes of the call's audio, the microphone's system master
// volume (raised to a minimum, watched and put back), the start of capture,
// the host's acquired and sent audio, and the unit's registration.
#include <string.h>

#include <atomic>
#include <string>

#include "AppConfiguration.h"
#include "AppLogicAudio.h"
#include "AppLogicAudioInternal.h"
#include "AppLogicCall.h"
#include "AppLogicCommands.h"
#include "AppLogicDeviceTests.h"
#include "AppLogicDevices.h"
#include "AppLogicEvents.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "SarvoClientInternal.h"
#include "ZelAudioCapturer.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelAudioPlaybackManager.h"
#include "ZelAudioSamples.h"
#include "ZelMediaFrame.h"
#include "ZelRemoteParticipant.h"
#include "ZelUri.h"
#include "capturer/ZelAppCapturerAudio.h"

using namespace applogicaudio;

namespace {

// The number of streams asked for while the speaker is unmuted and audio is not being acquired. It
// is also the least that AcquireStreams returns.
constexpr ZelUint32 kDefaultDynamicAudio = 3;

// Null means there is no application object; callers test for it before they touch the renderer.
ZelAppRenderer *RendererOf(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    return app != nullptr ? &app->renderer : nullptr;
}

// The name is read from the device itself, so callers use it while their SpeakerHold lasts. A null
// speaker gives a null name, which Boost accepts.
const char *SpeakerName(ZelAudioPlaybackDevice *speaker)
{
    return speaker != nullptr ? ZelAudioPlaybackDeviceGetName(speaker) : nullptr;
}

// The pipeline's own agc pointer is passed on unchecked, so callers must test the result even when
// an application and a pipeline exist.
ZelAudioOldAgc *Agc(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr || app->capturer.audioPipeline == nullptr) return nullptr;
    return app->capturer.audioPipeline->agc;
}

// The percentage that full scale (65535) stands for before anything above 100 is compressed. A
// null name gets 200. Both results are above 100, which SpeakerVolumePercentToScale relies on,
// since it divides by boost - 100.
ZelUint32 Boost(const char *speakerName)
{
    return speakerName != nullptr && strstr(speakerName, "Chat 50") != nullptr ? 150u : 200u;
}

// Copies the bytes out, so the record need not be aligned for a 32-bit read. The offset is not
// checked here: the caller must have checked the record's size first.
ZelUint32 ReadWord(const void *record, size_t offset)
{
    ZelUint32 value = 0;
    memcpy(&value, static_cast<const unsigned char *>(record) + offset, sizeof(value));
    return value;
}

// The record is 8 bytes: the flag in byte 0, zeros in bytes 1 to 3, and the word in bytes 4 to 7
// in the machine's own byte order.
void SendFlag(AppLogic *logic, ZelUint32 id, ZelUint8 flag, ZelUint32 word)
{
    unsigned char record[8] = {};
    record[0] = flag;
    memcpy(record + 4, &word, 4);
    AppLogicSendOutEvent(logic, id, record, sizeof(record));
}

// This setting splits the work on the master volume: when it is off
// LogicUpdateMicrophoneMasterVolume may raise the volume, and when it is on
// CheckMicrophoneMasterVolume only reports a low one.
bool DoNotChangeMasterVolume() { return AppConfigurationGetDoNotChangeMicMasterVolume(&appConfig) != 0; }

// Does nothing without a local participant, so callers need not test for one just to set the
// count.
void SetDynamicAudio(AppLogic *logic, ZelUint32 count)
{
    ZelLocalParticipant *lp = LocalParticipant(logic);
    if (lp != nullptr) ZelLocalParticipantSetDynamicAudio(lp, count);
}

// The host's count is honoured only above the default: 0 or 1 gives 3, and 8 gives 8.
ZelUint32 AcquireStreams(AppLogic *logic)
{
    const ZelUint32 count = logic->audio.acquireCount.load();
    return count < kDefaultDynamicAudio ? kDefaultDynamicAudio : count;
}

}  // namespace

// ---- speaker volume -----------------------------------------------------------------

ZelUint32 SpeakerVolumeScaleToPercent(const char *speakerName, ZelUint32 value)
{
    // Maps 0..65535 to 0..boost percent, then squeezes the part above 100. With boost 150, full
    // scale gives 150 and then 100 + 50 * 50 / 100 = 125. With boost 200 the squeeze changes
    // nothing, and full scale stays 200.
    const ZelUint32 boost = Boost(speakerName);
    // Only the low 16 bits count, so 65536 acts as 0 rather than as full volume.
    const ZelUint64 product = static_cast<ZelUint64>(value & 0xFFFFu) * boost;
    ZelUint64 percent = product / 65535u;
    // Rounds to the nearest percent. With boost 150, 32767 gives 74 with a remainder of 65460 and
    // becomes 75; without this step, converting a volume back and forth would make it creep
    // downwards.
    if (product - percent * 65535u >= 32767u) ++percent;
    if (boost > 100 && percent > 100) return static_cast<ZelUint32>(100 + (percent - 100) * (boost - 100) / 100);
    return static_cast<ZelUint32>(percent);
}

ZelUint32 SpeakerVolumePercentToScale(const char *speakerName, ZelUint32 percent)
{
    // The inverse of SpeakerVolumeScaleToPercent, and it needs the same speaker name. With boost
    // 150, 125 percent is stretched back to 150 and gives 65535. Percentages produced by that
    // function for the same name stay within 65535; larger ones can go beyond it.
    const ZelUint32 boost = Boost(speakerName);
    ZelUint64 p = percent & 0xFFFFu;
    if (p > 100) p = 100 + (p - 100) * 100 / (boost - 100);
    // The division drops the fraction, so a round trip can lose one step: with boost 200, 32768
    // becomes 100 percent and then 32767. A second round trip gives 32767 again.
    return static_cast<ZelUint32>(p * 65535u / boost);
}

ZelBool LogicIsMicrophoneInUse(AppLogic *logic)
{
    // In use means that there is both something to capture from and someone to capture for.
    // Callers that also need a MicrophoneHold ask this before taking it, to keep the order of
    // locks.
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return ZEL_FALSE;
    // Audio sent by the host counts as a source, so the answer can be true when no microphone is
    // selected.
    const bool source = Microphone(logic) != nullptr || AppLogicGetAppState(logic)->externalAudioSend != 0;
    // A running microphone test stands in for a call, so volumes and mutes also work during the
    // test.
    const bool user = LocalParticipant(logic) != nullptr || AppLogicMicrophoneTestRunning();
    return source && user ? ZEL_TRUE : ZEL_FALSE;
}

void ApplySpeakerVolumeToDevice(AppLogic *logic)
{
    // Takes the volume from the configuration rather than from a parameter, so a caller stores a
    // new value before calling this.
    ZelAppRenderer *renderer = RendererOf(logic);
    if (renderer == nullptr) return;
    const ZelUint32 value = AppConfigurationGetSpeakerVolume(&appConfig);
    ZelUint32 percent = 0;
    {
        // The hold covers only the reading of the name and the conversion, and ends before the
        // renderer is called. With no speaker the conversion still works, with the boost of 200.
        SpeakerHold speaker(logic);
        percent = SpeakerVolumeScaleToPercent(SpeakerName(speaker.get()), value);
    }
    AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Volume scale value %u normalized to %u%% to apply to audio device", value, percent);
    // Outside a call and a speaker test the device is left alone; the stored value waits for a
    // later call of this function.
    if (LocalParticipant(logic) != nullptr || AppLogicSpeakerTestRunning())
        ZelAppRendererSetSpeakerVolume(renderer, percent);
}

ZelUint32 SetSpeakerVolume(AppLogic *logic, void *record, ZelUint32 size)
{
    // During a call the volume is rounded to a whole percent for the current speaker, and the
    // rounded value is both stored and handed back. Outside a call the value is stored as given,
    // because no conversion is made.
    if (record == nullptr || size != 4) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelUint32 value = ReadWord(record, 0);
    ZelAppRenderer *renderer = RendererOf(logic);
    if (renderer != nullptr && LocalParticipant(logic) != nullptr) {
        ZelUint32 percent = 0;
        {
            SpeakerHold speaker(logic);
            const char *name = SpeakerName(speaker.get());
            percent = SpeakerVolumeScaleToPercent(name, value & 0xFFFFu);
            // Converts the percentage back so that the stored value matches what the device is
            // given. For a speaker with boost 200, a request of 32768 is stored and returned as
            // 32767.
            value = SpeakerVolumePercentToScale(name, percent);
        }
        // The caller's record is also the reply, so it must be writable.
        memcpy(record, &value, sizeof(value));
        AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Normalized volume %u%% converted to %u scale value", percent, value);
        if (!AppConfigurationSetSpeakerVolume(&appConfig, value))
            AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "AppConfigurationSetSpeakerVolume() returned error!");
    } else {
        if (!AppConfigurationSetSpeakerVolume(&appConfig, value))
            AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "AppConfigurationSetSpeakerVolume() returned error!");
        // The value has been stored by now even though the answer is "not available"; only a
        // running speaker test lets it go on to the device.
        if (!AppLogicSpeakerTestRunning()) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    }
    ApplySpeakerVolumeToDevice(logic);
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 GetSpeakerVolume(AppLogic *logic, void *record, ZelUint32 size)
{
    // With a speaker the renderer's current percentage is converted to the scale; without one the
    // configured value is returned. The two can differ when the device's volume was changed
    // elsewhere.
    if (record == nullptr || size != 4) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelAppRenderer *renderer = RendererOf(logic);
    if (renderer == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    // Held to the end of the function, so that the name used for the conversion and the volume
    // read belong to the same speaker.
    SpeakerHold speaker(logic);
    const ZelUint32 value =
        speaker.get() != nullptr
            ? SpeakerVolumePercentToScale(SpeakerName(speaker.get()), ZelAppRendererGetSpeakerVolume(renderer)) &
                  0xFFFFu
            : AppConfigurationGetSpeakerVolume(&appConfig);
    memcpy(record, &value, sizeof(value));
    return SARVO_CLIENT_REQUEST_OK;
}

// ---- microphone volume ----------------------------------------------------------------

ZelUint32 SetMicrophoneVolume(AppLogic *logic, void *record, ZelUint32 size)
{
    // Stores the volume whether or not the microphone is in use, and touches the device only when
    // it is. A volume set before the call takes effect when StartAudioCapt applies the settings.
    if (record == nullptr || size != 4) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelUint32 value = ReadWord(record, 0);
    // Too large a value is cut to full scale here, so 70000 becomes 65535. The speaker's
    // conversion keeps the low 16 bits instead, which would turn 70000 into 4464.
    if (value > 65535u) value = 65535u;
    const bool inUse = LogicIsMicrophoneInUse(logic);
    // While gain control runs, only the two ends of the range, 0 and 65535, are accepted. The
    // refusal comes before anything is stored, so the configuration keeps its old value.
    if (inUse && DeviceSelectionManagerAgcEnabled() && value != 0 && value != 65535u) {
        AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Mic volume change is not allowed when AGC is ON");
        return SARVO_CLIENT_REQUEST_AGC_ON;
    }
    if (!AppConfigurationSetMicrophoneMasterVolume(&appConfig, value))
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "AppConfigurationSetMicrophoneMasterVolume() returned error!");
    if (!AppConfigurationSetMicrophoneStreamVolumeGain(&appConfig, value))
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "AppConfigurationSetMicrophoneStreamVolumeGain() returned error!");
    // The stream gain follows the stored value, while the master volume is only lifted to the
    // minimum if it lies below it.
    if (inUse) LogicApplyMicrophoneVolume(logic, ZEL_TRUE);
    return SARVO_CLIENT_REQUEST_OK;
}

void LogicApplyMicrophoneStreamGain(AppLogic *logic)
{
    // Brings the 16-bit scale to percent: 65535 / 655 gives 100 and 32768 / 655 gives 50. Values
    // below 655 give 0.
    const ZelUint32 gain = AppConfigurationGetMicrophoneStreamVolumeGain(&appConfig) / 655u;
    MicrophoneHold mic(logic);
    // Needs a call: a microphone test alone does not get the stream gain, although
    // LogicIsMicrophoneInUse counts it as use.
    if (mic.get() == nullptr || LocalParticipant(logic) == nullptr) return;
    ZelAudioCapturerSetVolume(mic.get(), gain);
}

void LogicApplyMicrophoneVolume(AppLogic *logic, ZelBool remember)
{
    // Each of the two steps takes its own MicrophoneHold, so the caller must not rely on the same
    // microphone being current for both. The remember flag concerns only the master volume.
    LogicApplyMicrophoneStreamGain(logic);
    LogicUpdateMicrophoneMasterVolume(logic, remember);
}

void LogicUpdateMicrophoneMasterVolume(AppLogic *logic, ZelBool remember)
{
    // Raises the master volume to the minimum and never lowers it. With remember set, the volume
    // found is kept for LogicRestoreMicMasterVolume.
    if (DoNotChangeMasterVolume()) {
        AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Configured for not changing microphone master volume");
        return;
    }
    // The device-selection manager's lock and the tests' are taken before
    // the microphone's hold.
    std::string selected;
    // The name is fetched only to learn that a microphone is selected; the text is not used
    // further.
    if (Microphone(logic) == nullptr || LocalParticipant(logic) == nullptr ||
        !DeviceSelectionManagerGetSelectedDeviceName(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, &selected))
        return;
    const bool inUse = LogicIsMicrophoneInUse(logic);
    MicrophoneHold held(logic);
    ZelAudioCapturer *mic = held.get();
    // The microphone may have gone between the first test and the hold, so it is tested again.
    if (mic == nullptr) return;
    const char *name = ZelAudioCapturerGetName(mic);
    ZelUint32 volume = 0;
    // Without a known current volume nothing is written: it could already be above the minimum,
    // and there would be nothing to put back.
    if (!ZelAppGetMicrophoneMasterVolume(mic, &volume)) {
        if (inUse) AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to read microphone master volume of %s", name);
        return;
    }
    const ZelUint32 minimum = APP_AUDIO_MIN_MASTER_VOLUME;
    if (volume >= minimum) {
        AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Microphone master volume of %s is kept at %d", name, static_cast<int>(volume));
        return;
    }
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Setting microphone master volume of %s from %d to minimum required value (%d)", name,
              static_cast<int>(volume), static_cast<int>(minimum));
    if (ZelAppSetMicrophoneMasterVolume(mic, minimum)) {
        if (remember) {
            // The volume to put back is the one found before the first raise.
            if (!logic->audio.micVolumeRaised.load()) logic->audio.savedMicVolume = volume;
            // Set only after the device took the new volume. If 5000 is found first and 3000 at a
            // later raise, both below the minimum, the flag is already up the second time and 5000
            // remains the volume to put back.
            logic->audio.micVolumeRaised.store(1);
        }
        if (inUse)
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Changed microphone master volume of %s from %d to minimum required value (%d)",
                      name, static_cast<int>(volume), static_cast<int>(minimum));
    } else if (inUse) {
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING,
                  "Failed to change microphone master volume of %s from %d to minimum required value (%d)", name,
                  static_cast<int>(volume), static_cast<int>(minimum));
    }
}

void LogicSaveMicMasterVolume(AppLogic *logic)
{
    // Notes the current volume before it is changed. Once the flag is up the device may show the
    // raised minimum, and saving that would lose the user's own volume.
    if (DoNotChangeMasterVolume()) return;
    MicrophoneHold held(logic);
    ZelAudioCapturer *mic = held.get();
    ZelUint32 volume = 0;
    if (mic != nullptr && !logic->audio.micVolumeRaised.load() && ZelAppGetMicrophoneMasterVolume(mic, &volume))
        logic->audio.savedMicVolume = volume;
}

void LogicRestoreMicMasterVolume(AppLogic *logic)
{
    // Undoes a remembered raise. The configuration is not asked, because the flag alone tells
    // whether there is anything to put back.
    MicrophoneHold held(logic);
    ZelAudioCapturer *mic = held.get();
    if (logic->audio.micVolumeRaised.load() && mic != nullptr) {
        const char *name = ZelAudioCapturerGetName(mic);
        const ZelUint32 saved = logic->audio.savedMicVolume;
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Restoring microphone master volume of %s to (%d)", name, static_cast<int>(saved));
        if (ZelAppSetMicrophoneMasterVolume(mic, saved))
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Restored microphone master volume of %s to %d", name, static_cast<int>(saved));
        else
            AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to restore microphone master volume of %s to %d", name,
                      static_cast<int>(saved));
    }
    // Cleared even when the microphone is gone or refuses the volume: this is tried once, and the
    // next raise remembers a fresh volume, not that of an earlier device.
    logic->audio.micVolumeRaised.store(0);
    logic->audio.savedMicVolume = 0;
}

void CheckMicrophoneMasterVolume(AppLogic *logic)
{
    // Runs only when the master volume must not be changed; otherwise
    // LogicUpdateMicrophoneMasterVolume deals with a low one. The host is told so that it can act
    // instead.
    if (!DoNotChangeMasterVolume()) return;
    // Holds the device type at byte 0, the volume at byte 4 and the name from byte 8. The zeros
    // matter: strncpy writes no terminator after a name of 127 characters or more.
    unsigned char record[APP_LOW_VOLUME_RECORD_SIZE] = {};
    {
        // The host hears of it after the hold: its handler may call back in.
        MicrophoneHold held(logic);
        ZelAudioCapturer *mic = held.get();
        if (mic == nullptr) return;
        const char *name = ZelAudioCapturerGetName(mic);
        ZelUint32 volume = 0;
        if (!ZelAppGetMicrophoneMasterVolume(mic, &volume)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Failed to read master volume of %s", name);
            return;
        }
        if (volume >= APP_AUDIO_LOW_MASTER_VOLUME) {
            AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Master volume of %s is %d", name, static_cast<int>(volume));
            return;
        }
        AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Sending low master volume (%d) event for %s", static_cast<int>(volume), name);
        const ZelUint32 type = SARVO_CLIENT_DEVICE_TYPE_MICROPHONE;
        memcpy(record, &type, 4);
        memcpy(record + 4, &volume, 4);
        strncpy(reinterpret_cast<char *>(record + 8), name != nullptr ? name : "", 127);
    }
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_LOW_MICROPHONE_VOLUME, record, sizeof(record));
}

void LogicOnOsDefaultMicrophoneChanged(AppLogic *logic)
{
    // Acts only when the selection follows the system's default; a microphone chosen by name is
    // not affected by the change. Passing ZEL_FALSE leaves the flag and the saved volume as an
    // earlier remembered raise set them.
    std::string name;
    if (DeviceSelectionManagerGetSelectedDeviceName(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, &name) &&
        strcasecmp(name.c_str(), "Same as system") == 0)
        LogicApplyMicrophoneVolume(logic, ZEL_FALSE);
}

// ---- capture start and mutes -------------------------------------------------------

namespace {

// Read by StartAudioCapt on its way to the start; while it is null nothing is called.
std::atomic<AppLogicCaptureStartHook> s_captureStartHook{nullptr};
std::atomic<void *> s_captureStartHookContext{nullptr};

}  // namespace

void AppLogicAudioSetCaptureStartHookForTest(AppLogicCaptureStartHook hook, void *context)
{
    // The context goes in before the hook, so a thread that sees the new hook also finds its
    // context.
    s_captureStartHookContext.store(context);
    s_captureStartHook.store(hook);
}

ZelBool StartAudioCapt(AppLogic *logic)
{
    // Starts the device first and then applies echo cancellation, gain control, volumes and
    // unmuting. Unmet preconditions return false quietly, while a failed start is also reported to
    // the host.
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr || AppLogicGetAppState(logic)->microphoneSelected == APP_DEVICE_NONE ||
        LocalParticipant(logic) == nullptr)
        return ZEL_FALSE;
    // Called after the checks and before the hold, so a test can change the microphone at just
    // this point and exercise the check under the hold.
    if (AppLogicCaptureStartHook hook = s_captureStartHook.load()) hook(s_captureStartHookContext.load());
    bool started = false;
    {
        MicrophoneHold held(logic);
        // A microphone that vanished after the first checks leaves started false, and so is
        // reported like a device that failed to start.
        if (held.get() != nullptr) {
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Starting audio capture using mic %s", ZelAudioCapturerGetName(held.get()));
            started = ZelAppCapturerStartAudio(&app->capturer) != ZEL_FALSE;
            AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "returned from ZelAppCapturerStartAudio()");
        }
    }
    // The error is sent after the hold has ended, so a handler that calls back in does not meet
    // it.
    if (!started) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAppCapturerStartAudio() returned error!");
        AppLogicSendCallError(logic, APP_AUDIO_ERROR_START_FAILED, nullptr);
        return ZEL_FALSE;
    }
    ApplyEchoCancellation(logic, DeviceSelectionManagerEchoCancellationEnabled());
    ApplyAgcSettingToDevice(logic, DeviceSelectionManagerAgcEnabled());
    // Just one of this call and the next deals with the master volume, depending on the
    // configuration: this one raises it, the next one reports it.
    LogicApplyMicrophoneVolume(logic, ZEL_TRUE);
    CheckMicrophoneMasterVolume(logic);
    if (logic->roomSystem) {
        // The stored setting is 0x4000 (16384) unless the query finds a value. It is assigned
        // again after a failed query, so whatever the query may have left in the variable is not
        // used.
        ZelUint32 volume = 0x4000;
        if (!AppConfigurationQueryValueWithPath(APP_CONFIG_ROOT_CURRENT_USER, "Software\\Sarvo\\Sarvo Desktop\\2.0",
                                                "Microphone Volume", APP_CONFIG_TYPE_UNSIGNED, &volume,
                                                logic->allocator))
            volume = 0x4000;
        // This comes after the volumes were applied and changes only the stored setting, not the
        // running device.
        AppConfigurationSetMicrophoneMasterVolume(&appConfig, volume);
    }
    // The question is asked before the hold is taken, as in LogicUpdateMicrophoneMasterVolume.
    if (LogicIsMicrophoneInUse(logic)) {
        MicrophoneHold held(logic);
        if (held.get() != nullptr) ZelAudioCapturerUnmute(held.get());
        if (ZelAudioOldAgc *agc = Agc(logic)) ZelAudioOldAgcUnmute(agc);
    }
    return ZEL_TRUE;
}

void LogicStartStoppedCallMicrophone(AppLogic *logic)
{
    // Starts capture only if the capturer is idle, so calling it while the microphone runs changes
    // nothing. Audio sent by the host rules it out, since the microphone is then not the source.
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr || AppLogicGetAppState(logic)->externalAudioSend || LocalParticipant(logic) == nullptr) return;
    bool stopped = false;
    {
        MicrophoneHold held(logic);
        if (held.get() == nullptr) return;
        // The state lock is taken inside the microphone's hold; other code that needs both must
        // keep this order. Both are released before StartAudioCapt, which takes the hold itself.
        ZelMutexLock(&app->capturer.stateLock);
        stopped = app->capturer.audioState == ZEL_APP_CAPTURER_STATE_IDLE;
        ZelMutexUnlock(&app->capturer.stateLock);
    }
    if (!stopped) return;
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "The call's microphone was chosen while joining and is not running: starting it");
    StartAudioCapt(logic);
}

void MicrophoneMute(AppLogic *logic)
{
    // Changes the devices only; the flags and the event to the host belong to SetMicrophoneMute
    // and SetMicrophoneMuteByServer. A true answer here implies an application object, which the
    // capturer line below relies on.
    if (!LogicIsMicrophoneInUse(logic)) return;
    if (ZelAudioOldAgc *agc = Agc(logic)) ZelAudioOldAgcMute(agc);
    ZelAppCapturerMuteAudio(&AppLogicGetApp(logic)->capturer);
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Microphone is muted");
}

void MicrophoneUnmute(AppLogic *logic)
{
    // Does more than reverse the mute: it also starts capture, which may not have been running,
    // and then applies the processing settings again.
    if (!LogicIsMicrophoneInUse(logic)) return;
    ZelApp *app = AppLogicGetApp(logic);
    if (ZelAudioOldAgc *agc = Agc(logic)) ZelAudioOldAgcUnmute(agc);
    ZelAppCapturerUnmuteAudio(&app->capturer);
    // Only a real microphone in a call is started; with audio sent by the host there is no device
    // to run.
    if (Microphone(logic) != nullptr && LocalParticipant(logic) != nullptr &&
        !AppLogicGetAppState(logic)->externalAudioSend)
        ZelAppCapturerStartAudio(&app->capturer);
    ApplyEchoCancellation(logic, DeviceSelectionManagerEchoCancellationEnabled());
    ApplyAgcSettingToDevice(logic, DeviceSelectionManagerAgcEnabled());
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Microphone is unmuted");
}

void SetMicrophoneMute(ZelBool mute, AppLogic *logic)
{
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Microphone will be %s", mute ? "muted" : "unmuted");
    // The microphone is live only when neither the user nor the server mutes it. If the server
    // mutes and the user then unmutes, only the user's flag drops to 0; the device is unmuted
    // later, when the server lifts its mute.
    const bool server = logic->mutedServerAudioIn.load() != 0;
    if (mute) {
        if (!server) MicrophoneMute(logic);
        logic->muteAudioIn.store(1);
    } else {
        if (!server) MicrophoneUnmute(logic);
        logic->muteAudioIn.store(0);
    }
    // Sent on every call, even if the flag did not change, so each request gets an answer.
    SendFlag(logic, SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, logic->muteAudioIn.load(), 0);
}

ZelBool SetMicrophoneMuteByServer(ZelBool mute, AppLogic *logic)
{
    // The counterpart of SetMicrophoneMute: the device changes only if the user's own mute is off.
    // A server unmute while the user is muted clears the server's flag and leaves the device
    // muted.
    const bool local = logic->muteAudioIn.load() != 0;
    const bool server = logic->mutedServerAudioIn.load() != 0;
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO,
              "server mute/unmute triggered for audio - server mute action is <%s>, with the current local mute flag "
              "being <%s> current server mute flag being <%s>",
              mute ? "MUTE" : "UNMUTE", local ? "MUTED" : "UNMUTED", server ? "MUTED" : "UNMUTED");
    // The server's flag is kept even without an application object; only the device is then left
    // out.
    const bool endpoint = AppLogicGetApp(logic) != nullptr;
    // A repeated mute or unmute matches neither branch, so the device is not touched twice; the
    // event is still sent.
    if (mute && !server) {
        if (!local && endpoint) MicrophoneMute(logic);
        logic->mutedServerAudioIn.store(1);
    } else if (!mute && server) {
        if (!local && endpoint) MicrophoneUnmute(logic);
        logic->mutedServerAudioIn.store(0);
    }
    SendFlag(logic, SARVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN, logic->mutedServerAudioIn.load(), 0);
    return ZEL_TRUE;
}

void MuteSpeaker(AppLogic *logic)
{
    // Works only while joining or joined, and leaves the mute flag to SetSpeakerMute. The stream
    // count drops to 0 before the output is stopped, in both modes.
    ZelAppRenderer *renderer = RendererOf(logic);
    if (renderer == nullptr || LocalParticipant(logic) == nullptr || !JoiningOrJoinedState(logic)) return;
    SetDynamicAudio(logic, 0);
    // While the host acquires the audio, muting means taking away the callback; the playback
    // device is not touched.
    if (AppLogicGetAppState(logic)->audioAcquire) {
        ZelAppRendererSetAcquiredAudioCallback(renderer, nullptr);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Speaker mute for external audio acquire");
        return;
    }
    SpeakerHold held(logic);
    ZelAudioPlaybackDevice *speaker = held.get();
    if (speaker == nullptr) return;
    ZelAudioPlaybackDeviceMute(speaker);
    if (!ZelAppRendererControlAudioPlaybackDevice(renderer, speaker, ZEL_FALSE, 2))
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to stop speaker %s after mute", ZelAudioPlaybackDeviceGetName(speaker));
}

void UnmuteSpeaker(AppLogic *logic)
{
    ZelAppRenderer *renderer = RendererOf(logic);
    if (renderer == nullptr || LocalParticipant(logic) == nullptr || !JoiningOrJoinedState(logic)) return;
    // Restores the output the current mode uses. For acquired audio that is the callback with the
    // host's stream count, otherwise the playback device with the default of 3.
    if (AppLogicGetAppState(logic)->audioAcquire) {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Speaker unmute for external audio acquire");
        SetDynamicAudio(logic, AcquireStreams(logic));
        ZelAppRendererSetAcquiredAudioCallback(renderer, ReceivedAcquiredAudioFrame);
        return;
    }
    SetDynamicAudio(logic, kDefaultDynamicAudio);
    // Held to the end, because the device pointer is used for the unmute, the start and the log.
    SpeakerHold held(logic);
    ZelAudioPlaybackDevice *speaker = held.get();
    if (speaker == nullptr) return;
    ZelAudioPlaybackDeviceUnmute(speaker);
    if (!ZelAppRendererControlAudioPlaybackDevice(renderer, speaker, ZEL_FALSE, 1))
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start speaker %s after unmute", ZelAudioPlaybackDeviceGetName(speaker));
}

void SetSpeakerMute(AppLogic *logic, ZelBool mute)
{
    // Without an application object nothing is muted and the flag is left alone; the event then
    // carries flag 0 and word 1, where the normal answer has word 0.
    if (AppLogicGetApp(logic) == nullptr) {
        SendFlag(logic, SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, 0, 1);
        return;
    }
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "mute flag is %s", mute ? "ZEL_TRUE" : "ZEL_FALSE");
    if (mute)
        MuteSpeaker(logic);
    else
        UnmuteSpeaker(logic);
    // Stored even if MuteSpeaker or UnmuteSpeaker returned early outside a call, so
    // LogicAcquireAudioStart can still follow the user's wish.
    logic->muteAudioOut.store(mute ? 1 : 0);
    SendFlag(logic, SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, logic->muteAudioOut.load(), 0);
}

void StopAllSpeakers(AppLogic *logic)
{
    ZelAudioPlaybackManager *manager = &AppLogicGetDevices(logic)->audioPlaybackManager;
    // The list neither shrinks nor frees a speaker under the manager's lock.
    applogicdevices::DeviceListHold hold(AppLogicGetDevices(logic), SARVO_CLIENT_DEVICE_TYPE_SPEAKER);
    const ZelUint32 count = ZelAudioPlaybackManagerGetNumDevices(manager);
    for (ZelUint32 i = 0; i < count; ++i) {
        ZelAudioPlaybackDevice *speaker = ZelAudioPlaybackManagerGetDeviceAt(manager, i);
        // Only speakers that report state 0 are stopped; empty entries and all other states are
        // passed over.
        if (speaker == nullptr || ZelAudioPlaybackDeviceGetState(speaker) != 0) continue;
        ZelAudioPlaybackDeviceStop(speaker);
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Forcefully stopping speaker %s", ZelAudioPlaybackDeviceGetName(speaker));
    }
}

void SetMuteOptionsFromGlobalSettings(AppLogic *logic)
{
    // Each setting can only raise its flag: one that is off leaves an earlier mute in place. No
    // device is touched and no event is sent here.
    if (AppConfigurationGetHideCameraOnJoin(&appConfig)) {
        logic->mutedVideo.store(1);
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Camera to be muted because of global setting");
    }
    if (AppConfigurationGetMuteSpeakerOnJoin(&appConfig)) {
        logic->muteAudioOut.store(1);
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Speaker to be muted because of global setting");
    }
    if (AppConfigurationGetMuteMicrophoneOnJoin(&appConfig)) {
        logic->muteAudioIn.store(1);
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Microphone to be muted because of global setting");
    }
}

void LogicAudioRestartTimeout(AppLogic *logic)
{
    // Once the logic is stopped the deferred flags are left to the stop, which clears them itself.
    if (!logic->started.load()) return;
    // Outside a joined call both requests are dropped, so they cannot unmute a later call.
    if (logic->callState.load() != APP_STATE_JOINED) {
        logic->audio.deferredMicUnmute = 0;
        logic->audio.deferredSpeakerUnmute = 0;
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Delayed request to unmute speaker is received at wrong CALL state");
        return;
    }
    // The one-byte payload of both events. Going through AppLogicOnGuiEvent gives the delayed
    // unmute the same handling as a request from the host.
    const ZelUint8 unmute = 0;
    if (logic->audio.deferredMicUnmute) {
        AppLogicOnGuiEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, &unmute, 1, logic);
        logic->audio.deferredMicUnmute = 0;
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Delayed request to unmute microphone is send");
    } else {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Delayed request to unmute microphone is NOT send - already muted");
    }
    if (logic->audio.deferredSpeakerUnmute) {
        AppLogicOnGuiEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, &unmute, 1, logic);
        logic->audio.deferredSpeakerUnmute = 0;
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Delayed request to unmute speaker is send");
    } else {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Delayed request to unmute speaker is NOT send - already muted");
    }
}

// ---- acquired audio -----------------------------------------------------------------

void OnGuiStartAcquireAudio(AppLogic *logic, ZelUint32 count)
{
    // The count is stored first because LogicAcquireAudioStart reads it through AcquireStreams.
    // Outside a call only the count is kept, and audioAcquire does not change.
    logic->audio.acquireCount.store(count);
    if (LocalParticipant(logic) != nullptr && JoiningOrJoinedState(logic)) {
        LogicAcquireAudioStart(logic);
        AppLogicGetAppState(logic)->audioAcquire = 1;
    }
}

void LogicAcquireAudioStart(AppLogic *logic)
{
    ZelAppRenderer *renderer = RendererOf(logic);
    if (renderer == nullptr || LocalParticipant(logic) == nullptr || !JoiningOrJoinedState(logic)) return;
    const ZelUint32 streams = AcquireStreams(logic);
    // With a muted speaker no streams are asked for, yet the callback is still installed.
    // UnmuteSpeaker later asks for the full number, so the host need not start again.
    if (logic->muteAudioOut.load()) {
        SetDynamicAudio(logic, 0);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Starting audio acquire for %d audio streams. Speaker in muted",
                  static_cast<int>(streams));
    } else {
        SetDynamicAudio(logic, streams);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Starting audio acquire for %d audio streams. Speaker in unmuted",
                  static_cast<int>(streams));
    }
    ZelAppRendererSetAcquiredAudioCallback(renderer, ReceivedAcquiredAudioFrame);
}

void OnGuiStopAcquireAudio(AppLogic *logic)
{
    // The count and the mode are cleared even outside a call, so a later speaker unmute uses the
    // playback device again.
    logic->audio.acquireCount.store(0);
    AppLogicGetAppState(logic)->audioAcquire = 0;
    if (LocalParticipant(logic) != nullptr && JoiningOrJoinedState(logic)) LogicAcquireAudioStop(logic);
}

void LogicAcquireAudioStop(AppLogic *logic)
{
    ZelAppRenderer *renderer = RendererOf(logic);
    if (renderer == nullptr) return;
    // Returns to the stream count of ordinary playback: 0 while muted, otherwise 3. The callback
    // goes in either case.
    if (logic->muteAudioOut.load()) {
        SetDynamicAudio(logic, 0);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Stopping audio acquire and speaker is muted");
    } else {
        SetDynamicAudio(logic, kDefaultDynamicAudio);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Stopping audio acquire and speaker is unmuted");
    }
    ZelAppRendererSetAcquiredAudioCallback(renderer, nullptr);
}

void ReceivedAcquiredAudioFrame(ZelAppRenderer *renderer, ZelRemoteSource *source, const void *frameData, void *data)
{
    (void)renderer;
    // Checks the frame, packs its description and samples into one block and sends that to the
    // host. A frame that fails a check is dropped, and nothing is sent for it.
    auto *logic = static_cast<AppLogic *>(data);
    const auto *frame = static_cast<const ZelMediaFrame *>(frameData);
    if (logic == nullptr || source == nullptr || source->impl == nullptr || frame == nullptr) return;
    // The source's lock covers just the reading of its type.
    ZelMutexLock(&source->impl->lock);
    const ZelUint32 kind = source->impl->description.type;
    ZelMutexUnlock(&source->impl->lock);
    if (kind != ZEL_SOURCE_TYPE_AUDIO) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Bad media type in frame callback");
        return;
    }
    if (ZelMediaFormatGetValue(&frame->sample.format) != ZEL_MEDIA_FORMAT_PCM) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Non-PCM audio frame format");
        return;
    }
    ZelAudioSamples *samples = ZelMediaFrameGetAudioSamples(frame);
    if (samples == nullptr) return;
    const ZelUint32 bits = ZelAudioSamplesGetBitsPerSample(samples);
    const ZelUint32 channels = ZelAudioSamplesGetChannels(samples);
    const ZelUint32 count = ZelAudioSamplesGetNumSamples(samples);
    // Computed in 64 bits so that a large count does not wrap around: 480 samples of 16 bits in 2
    // channels make 1920 bytes.
    const ZelUint64 bytes = static_cast<ZelUint64>(bits) * channels * count / 8;
    ZelDataBuffer *buffer = ZelAudioSamplesGetBuffer(samples);
    const ZelInt16 *pcm = ZelAudioSamplesGetData(samples);
    // The length must match exactly, since the later copy trusts this number. The upper limit
    // keeps the block's size within a signed 32-bit value.
    if (buffer == nullptr || pcm == nullptr || bytes != ZelDataBufferGetLength(buffer) || bytes > 0x7FFFFFFFu - 292u) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Size mismatch in audio frame");
        return;
    }
    const ZelUint32 size = static_cast<ZelUint32>(bytes) + APP_ACQUIRED_AUDIO_HEADER + 4u;
    auto *block = static_cast<unsigned char *>(ZelAllocatorAllocate(logic->allocator, size));
    if (block == nullptr) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate failed");
        return;
    }
    // The zeros give an empty URI when there is none, end a shortened one, and fill the 4 bytes
    // after the samples.
    memset(block, 0, size);
    const ZelRemoteParticipant *participant = ZelRemoteSourceGetParticipant(source);
    // The position reported for a source that has no participant.
    ZelInt32 position = 24;
    if (participant != nullptr && participant->impl != nullptr) {
        position = ZelRemoteParticipantGetSelectionPosition(participant);
        const ZelUri *uri = ZelRemoteParticipantGetUri(participant);
        ZelString text;
        // If the string cannot be built the frame is still sent, with an empty URI. The string is
        // destroyed only where it was constructed.
        if (uri != nullptr && ZelStringConstructDefault(&text, logic->allocator) != nullptr) {
            if (ZelUriToString(uri, &text))
                strncpy(reinterpret_cast<char *>(block), ZelStringCStr(&text), APP_ACQUIRED_AUDIO_URI_SIZE - 1);
            ZelStringDestruct(&text);
        }
    }
    const ZelUint32 sourceId = ZelRemoteSourceGetId(source);
    // A frame without a valid level is reported as -96.
    const ZelInt32 level = frame->levelValid ? frame->level : -96;
    const ZelUint32 rate = ZelAudioSamplesGetSampleRate(samples);
    // The fields lie at fixed offsets from 260 to 287, four bytes each, in the machine's byte
    // order. The host reads by these offsets, so moving one changes the format.
    memcpy(block + 260, &sourceId, 4);
    memcpy(block + 264, &position, 4);
    memcpy(block + 268, &level, 4);
    memcpy(block + 272, &bits, 4);
    memcpy(block + 276, &rate, 4);
    memcpy(block + 280, &channels, 4);
    memcpy(block + 284, &count, 4);
    memcpy(block + APP_ACQUIRED_AUDIO_HEADER, pcm, static_cast<size_t>(bytes));
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_ACQUIRED_AUDIO_FRAME, block, size);
    ZelAllocatorDeallocate(logic->allocator, block, size);
}

// ---- sent audio ---------------------------------------------------------------------

void OnGuiSendAudioStart(AppLogic *logic, const void *record, ZelUint32 size)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr || record == nullptr || !AppLogicEventSizeIsValid(size, 12)) return;
    // The record holds bits, rate and duration in that order, while the start call below takes the
    // rate first.
    const ZelUint32 bits = ReadWord(record, 0), rate = ReadWord(record, 4), duration = ReadWord(record, 8);
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Starting external audio send. rate = %d, bps = %d, frame duration = %d",
              static_cast<int>(rate), static_cast<int>(bits), static_cast<int>(duration));
    // An earlier source is stopped first, so a second start replaces the format instead of adding
    // to it.
    ZelAppCapturerStopExternalAudio(&app->capturer);
    if (!ZelAppCapturerStartExternalAudio(&app->capturer, rate, bits, duration))
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start application audio source");
    // From here on LogicIsMicrophoneInUse counts the host's audio as a source, and the unmute and
    // start paths leave the real microphone alone.
    AppLogicGetAppState(logic)->externalAudioSend = 1;
}

void OnGuiSendAudioStop(AppLogic *logic)
{
    // Cleared before the application is looked up, so the mode ends even when there is none.
    AppLogicGetAppState(logic)->externalAudioSend = 0;
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Stopping external audio send.");
    ZelAppCapturerStopExternalAudio(&app->capturer);
}

ZelBool OnGuiSendAudioFrame(AppLogic *logic, const void *record, ZelUint32 size)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return ZEL_FALSE;
    // This must come first: the reads below need the whole header, and the later subtraction from
    // size would wrap around for a shorter record.
    if (record == nullptr || size < APP_SEND_AUDIO_FRAME_HEADER) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return ZEL_FALSE;
    }
    const ZelUint32 bits = ReadWord(record, 4), rate = ReadWord(record, 8), channels = ReadWord(record, 12),
                    count = ReadWord(record, 16);
    // For 480 mono samples of 16 bits this gives 960 bytes. Absurd values could overflow even 64
    // bits, but the checks on bits and channels come first in the condition, so the result counts
    // only when both are small.
    const ZelUint64 need = static_cast<ZelUint64>(count) * bits * channels / 8;
    if ((bits != 8 && bits != 16) || (channels != 1 && channels != 2) || count == 0 ||
        need > size - APP_SEND_AUDIO_FRAME_HEADER) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Audio frame of %u samples, %u bits, %u channels does not fit its %u bytes",
                  count, bits, channels, size);
        return ZEL_FALSE;
    }
    // The application source takes whole frames of its own format: mono
    // 16-bit samples at its rate, as many as its frame length holds.
    ZelMutexLock(&app->capturer.stateLock);
    // The rate and the frame length are copied under the lock. After it is released the pointer is
    // only compared with null, because the source may be stopped by then.
    const ZelAppCapturerMicrophone *source = app->capturer.externalAudio;
    const ZelUint32 sourceRate = source != nullptr ? source->sampleRate : 0;
    // A source with 20 ms frames at 48000 Hz takes 960 samples per frame.
    const ZelUint64 frameSamples = source != nullptr ? static_cast<ZelUint64>(source->frameMs) * sourceRate / 1000 : 0;
    ZelMutexUnlock(&app->capturer.stateLock);
    if (source == nullptr) {
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "No application audio source to send the frame to");
        return ZEL_FALSE;
    }
    // No conversion is made here. An 8-bit or stereo frame passes the size check above but is
    // refused at this point, as is a frame that is one sample short.
    if (bits != 16 || channels != 1 || rate != sourceRate || count != frameSamples) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR,
                  "Audio frame of %u samples, %u bits, %u channels at %u Hz does not match the application audio "
                  "source",
                  count, bits, channels, rate);
        return ZEL_FALSE;
    }
    ZelAudioSamples samples;
    if (ZelAudioSamplesConstruct(&samples, bits, rate, channels, logic->allocator) == nullptr) return ZEL_FALSE;
    // Stays false if the samples cannot be set, so the caller learns that nothing was sent. The
    // samples object is destroyed on both paths.
    ZelBool sent = ZEL_FALSE;
    if (ZelAudioSamplesSetData(&samples, count, static_cast<const unsigned char *>(record) + APP_SEND_AUDIO_FRAME_HEADER))
        sent = ZelAppCapturerSendExternalAudioFrame(&app->capturer, ZelAudioSamplesGetData(&samples));
    ZelAudioSamplesDestruct(&samples);
    return sent;
}
