// The microphone path's processing stages: the engine's echo suppressor and
// capture gain control against the system's echo cancellation and gain
// control of the microphone, chosen by "AEC and AGC Method V02"; the host's
// echo-cancellation and gain-control switches; the headset-pair
// recommendation; and the pair the statistics thread measures echo coupling
// for.
#include "AppLogicAudio.h"

#include <string.h>

#include <mutex>
#include <string>

#include "AppConfiguration.h"
#include "AppLogicAppObject.h"
#include "AppLogicCommands.h"
#include "AppLogicAudioInternal.h"
#include "AppLogicDeviceTests.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "ZelAudioAES.h"
#include "ZelAudioCapturer.h"
#include "capturer/ZelAppCapturerAudio.h"

using namespace applogicaudio;

namespace {

// Selects which pair of system functions OsSupport, OsGet and OsSet call, so the echo and gain
// code can share those three helpers.
enum Stage { kEcho = 0, kGain = 1 };

// The value decides who processes the microphone when a stage is enabled: 0 the engine alone, 1
// the system alone, 3 the system with the engine as fallback, and any other value both. The two
// Apply functions branch on it in the same way.
ZelUint32 Method() { return AppConfigurationGetAecAgcMethod(&appConfig); }

// Every state other than idle counts, so a call that is still being set up is already "in call"
// for the device-selection manager.
ZelBool InCall(AppLogic *logic) { return logic->callState.load() != APP_STATE_IDLE ? ZEL_TRUE : ZEL_FALSE; }

bool MicStarted(ZelAudioCapturer *mic) { return ZelAudioCapturerGetState(mic) == ZEL_AUDIO_CAPTURER_STATE_STARTED; }

// Returns the level the stage functions branch on: 0 for no microphone, a failed query or no
// support, 1 for a stage that can be read but not switched, 2 for one that can be switched.
ZelUint32 OsSupport(ZelAudioCapturer *mic, Stage stage)
{
    if (mic == nullptr) return 0;
    ZelBool supported = ZEL_FALSE;
    const ZelBool asked = stage == kEcho ? ZelAudioCapturerIsVoiceProcessingSupported(mic, &supported)
                                         : ZelAudioCapturerIsAutoGainSupported(mic, &supported);
    if (!asked || !supported) return 0;
    ZelBool changeable = ZEL_FALSE;
    const ZelBool known = stage == kEcho ? ZelAudioCapturerIsVoiceProcessingChangeable(mic, &changeable)
                                         : ZelAudioCapturerIsAutoGainChangeable(mic, &changeable);
    // A failed query for changeability counts as fixed: supported with an unknown answer gives 1,
    // so most callers read the stage and do not try to set it.
    return known && changeable ? 2 : 1;
}

// The result says whether the system answered, while the setting itself comes through the pointer.
// Callers have to test the result first, since a failed read can look like "off".
bool OsGet(ZelAudioCapturer *mic, Stage stage, bool *on)
{
    ZelBool value = ZEL_FALSE;
    const ZelBool ok = stage == kEcho ? ZelAudioCapturerGetVoiceProcessing(mic, &value)
                                      : ZelAudioCapturerGetAutoGain(mic, &value);
    *on = value != ZEL_FALSE;
    return ok != ZEL_FALSE;
}

bool OsSet(ZelAudioCapturer *mic, Stage stage, bool on)
{
    return (stage == kEcho ? ZelAudioCapturerSetVoiceProcessing(mic, on ? ZEL_TRUE : ZEL_FALSE)
                           : ZelAudioCapturerSetAutoGain(mic, on ? ZEL_TRUE : ZEL_FALSE)) != ZEL_FALSE;
}

// The engine's gain control of the capturer's microphone path.
ZelAudioOldAgc *EngineAgc(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    // The pipeline can be absent while the object exists. Null then makes EngineAgcOn report off
    // and EngineAgcSet do nothing, so the callers need no check of their own.
    if (app == nullptr || app->capturer.audioPipeline == nullptr) return nullptr;
    return app->capturer.audioPipeline->agc;
}

bool EngineAgcOn(AppLogic *logic)
{
    ZelAudioOldAgc *agc = EngineAgc(logic);
    return agc != nullptr && ZelAudioOldAgcIsEnabled(agc);
}

void EngineAgcSet(AppLogic *logic, bool on)
{
    ZelAudioOldAgc *agc = EngineAgc(logic);
    if (agc == nullptr) return;
    if (on)
        ZelAudioOldAgcEnable(agc);
    else
        ZelAudioOldAgcDisable(agc);
}

bool AesOn(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    // The published copy is tested before the handle is used, because the handle variable changes
    // many times while the participant is being built.
    return AppLogicAppHasParticipant(app) && ZelAppParticipantIsAesOn(&app->participant);
}

void AesSet(AppLogic *logic, bool on)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (!AppLogicAppHasParticipant(app)) return;
    if (on) {
        ZelAppParticipantSetAesOn(&app->participant);
        return;
    }
    // Switching off does more than switching on: a noise suppressor that is running is reset as
    // well, while one that is off, or a missing pipeline, is left alone.
    ZelAppParticipantSetAesOff(&app->participant);
    ZelAudioNoiseSuppressor *ns =
        app->capturer.audioPipeline != nullptr ? app->capturer.audioPipeline->noiseSuppressor : nullptr;
    if (ns != nullptr && ZelAudioNoiseSuppressorIsOn(ns)) ZelAudioNoiseSuppressorReset(ns);
}

// ---- gain control ---------------------------------------------------------------

void AgcDisabled(AppLogic *logic, ZelAudioCapturer *mic, ZelUint32 support)
{
    // Turns off both gain controls, the engine's first. The system's is switched only at support 2
    // and on a started microphone; in the other cases its state is read for the log or reported as
    // unsupported, and it stays as it was.
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Configured for disabling AGC.");
    if (EngineAgcOn(logic)) {
        EngineAgcSet(logic, false);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo internal AGC is disabled for this microphone");
    } else {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo internal AGC remain disabled for this microphone");
    }
    bool on = false;
    if (support == 2) {
        if (!OsGet(mic, kGain, &on)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioCapturerGetAutoGain failed");
        } else if (on && !MicStarted(mic)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Microphone is not started. OS AGC remain activated");
        } else if (on) {
            if (OsSet(mic, kGain, false))
                AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS AGC is disabled for microphone");
            else
                AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to disable OS AGC for microphone");
        } else {
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS AGC remain de-activated");
        }
    } else if (support == 1) {
        if (!OsGet(mic, kGain, &on))
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioCapturerGetAutoGain failed");
        else
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, on ? "OS AGC is supported, but not changable. So remain enabled"
                                             : "OS AGC is supported, but not changable. So remain disabled");
    } else {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS AGC is not supported for this microphone");
    }
}

// The engine's gain control goes off whatever the system can do. With support 0, or with a
// microphone that is not started and has the system stage off, the path ends up with no gain
// control, because this method has no fallback.
void AgcSystemOnly(AppLogic *logic, ZelAudioCapturer *mic, ZelUint32 support)
{
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Enabling AGC and Configured for OS AGC.");
    if (EngineAgcOn(logic)) {
        EngineAgcSet(logic, false);
        AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Disabled sarvo internal AGC");
    }
    bool on = false;
    if (support == 2) {
        if (!OsGet(mic, kGain, &on)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioCapturerGetAutoGain failed.");
        } else if (on) {
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS AGC is remain enabled for this microphone");
        } else if (!MicStarted(mic)) {
            // The system stage is set on a started microphone only, so on a stopped one nothing is
            // attempted here. The setting takes effect when the processing is applied again after
            // the start.
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Microphone is not started. OS AGC may disabled for this microphone");
        } else if (OsSet(mic, kGain, true)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS AGC is enabled for this microphone");
        } else {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to enable OS AGC");
        }
    } else if (support == 1) {
        if (!OsGet(mic, kGain, &on))
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioCapturerGetAutoGain failed.");
        else
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, on ? "OS AGC is remain enabled for this microphone and is not changable"
                                             : "OS AGC is remain disable for this microphone and is not changable");
    } else {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS AGC is not available for this microphone");
    }
}

// The system is tried first, and each branch that finds or gets its gain control on returns at
// once. Reaching the code below the branches therefore means the system stage is not known to be
// on, and the engine takes over.
void AgcSystemElseEngine(AppLogic *logic, ZelAudioCapturer *mic, ZelUint32 support)
{
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Enabling AGC and Configured for OS or Sarvo AGC.");
    // The engine's control goes off before the system's is tried, so that the two do not both
    // adjust the level when the system's turns out to be on.
    if (EngineAgcOn(logic)) {
        EngineAgcSet(logic, false);
        AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Disabled sarvo internal AGC");
    }
    bool on = false;
    if (support == 2) {
        if (!OsGet(mic, kGain, &on)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioCapturerGetAutoGain failed.");
        } else if (on) {
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS AGC is remain enabled for this microphone");
            return;
        } else if (!MicStarted(mic)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Microphone is not started. OS AGC may be disabled for this microphone");
        } else if (OsSet(mic, kGain, true)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS AGC is enabled for this microphone");
            return;
        } else {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to enable OS AGC");
        }
    } else if (support == 1) {
        // A failed read and a stage that is off are treated alike: neither gives a working system
        // gain control, so both lead to the engine.
        if (OsGet(mic, kGain, &on) && on) {
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS AGC is remain enabled for this microphone and is not changable");
            return;
        }
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS AGC is remain disabled for this microphone");
    }
    // Both tables are indexed by the support level, so their order is fixed: 0 not available, 1
    // off and not changeable, 2 could not be set. A switchable stage on a microphone that is not
    // started, for example, ends with entry 2.
    static const char *const kSwitched[3] = {
        "OS AGC is not available. So sarvo internal AGC is enabled for this microphone",
        "OS AGC is in disabled state and not changable. So sarvo internal AGC is enabled for this microphone",
        "Failed to set OS AGC. So sarvo internal AGC is enabled for this microphone"};
    static const char *const kKept[3] = {
        "OS AGC is not available. So sarvo internal AGC remain enabled for this microphone",
        "OS AGC is in disabled state and not changable. So sarvo internal AGC remain enabled for this microphone",
        "Failed to set OS AGC. So sarvo internal AGC is kept enabled for this microphone"};
    if (EngineAgcOn(logic)) {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "%s", kKept[support]);
    } else {
        EngineAgcSet(logic, true);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "%s", kSwitched[support]);
    }
}

// Tries to get the system's gain control out of the way, then enables the engine's whatever came
// of that. If the system's is fixed on, or the microphone is not started, both can be active.
void AgcEngine(AppLogic *logic, ZelAudioCapturer *mic, ZelUint32 support)
{
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Enabling AGC and Configured for Sarvo AGC.");
    bool on = false;
    if (support == 2) {
        if (!OsGet(mic, kGain, &on)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioCapturerGetAutoGain failed.");
        } else if (on && !MicStarted(mic)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Microphone is not started. OS AGC may remain activated");
        } else if (on) {
            if (OsSet(mic, kGain, false))
                AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS AGC is de-activated");
            else
                AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to disable OS AGC");
        } else {
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Configured to use Sarvo internal AGC. OS AGC remain de-activated");
        }
    } else if (support == 1) {
        // The echo stage is read for the log line alone: a fixed system gain control is reported
        // as on only if voice processing is on too. The outcome does not change what is switched.
        bool echo = false;
        if (OsGet(mic, kGain, &on) && on && OsGet(mic, kEcho, &echo) && echo)
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Configured to use Sarvo internal AGC. OS AGC is on and not changable");
        else
            AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Configured to use Sarvo internal AGC. OS AGC is off though not changable");
    } else {
        AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Configured to use Sarvo internal AGC. OS AGC is not supported");
    }
    if (EngineAgcOn(logic)) {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo internal AGC remain enabled for this microphone");
    } else {
        EngineAgcSet(logic, true);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo internal AGC is enabled for this microphone");
    }
}

// The two controls are independent here: a system stage that fails, is fixed or is unsupported
// gets logged, and the engine's is enabled all the same.
void AgcBoth(AppLogic *logic, ZelAudioCapturer *mic, ZelUint32 support)
{
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Enabling AGC and Configured for OS and Sarvo AGC.");
    bool on = false;
    if (support == 2) {
        if (!OsGet(mic, kGain, &on)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Enable both AGC. Failed to enable OS AGC.");
        } else if (on) {
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Enable both AGC. OS AGC remain enabled for this microphone");
        } else if (!MicStarted(mic)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR,
                      "Enable both AGC. Microphone is not started. OS AGC is disabled for this microphone");
        } else if (OsSet(mic, kGain, true)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Enable both AGC. OS AGC is enabled for this microphone");
        } else {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Enable both AGC. Failed to enable OS AGC");
        }
    } else if (support == 1) {
        if (!OsGet(mic, kGain, &on))
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Enable both AGC. Failed to get OS AGC status and is not changable");
        else
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO,
                      on ? "Enable both AGC. OS AGC remain enabled for this microphone and is not changable"
                         : "Enable both AGC. OS AGC is disabled for this microphone and AGC is not changable");
    } else {
        AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Enable both AGC. But OS AGC is not supported");
    }
    if (EngineAgcOn(logic)) {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Enable both AGC. Sarvo internal AGC remain enabled for this microphone");
    } else {
        EngineAgcSet(logic, true);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Enable both AGC. Sarvo internal AGC is enabled for this microphone");
    }
}

// ---- echo cancellation ------------------------------------------------------------

// The three lines of a system stage that cannot be switched.
void EchoNotChangeable(ZelAudioCapturer *mic, bool *on)
{
    // On a failed read the flag is forced to false, so EchoSystemElseEngine treats an unknown
    // state as off and turns to the engine.
    if (!OsGet(mic, kEcho, on)) {
        *on = false;
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS Echo cancellation status is unknown and is not changable");
    } else {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, *on ? "OS Echo cancellation remain activated and is not changable"
                                          : "OS Echo cancellation remain de-activated and is not changable");
    }
}

// Switches a switchable system stage on when it is off on a started
// microphone; true when it ends on. notStarted is the line for a
// microphone that is not started.
bool EchoSystemOn(ZelAudioCapturer *mic, const char *notStarted)
{
    bool on = false;
    if (!OsGet(mic, kEcho, &on)) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioCapturerGetVoiceProcessing failed");
        return false;
    }
    // A stage that is already on counts as success even on a microphone that is not started; the
    // started state matters only when something has to be switched.
    if (on) {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS Echo cancellation remain activated");
        return true;
    }
    if (!MicStarted(mic)) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "%s", notStarted);
        return false;
    }
    if (OsSet(mic, kEcho, true)) {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS Echo cancellation is activated");
        return true;
    }
    AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Failed activate OS Echo cancellation");
    return false;
}

// The state is asked first, so a suppressor that is already on is not set again and the log tells
// "remains" from "is activated".
void EngineAesOnLogged(AppLogic *logic)
{
    if (AesOn(logic)) {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Internal Echo cancellation remain activated");
    } else {
        AesSet(logic, true);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Internal Echo cancellation is activated");
    }
}

void EchoDisabled(AppLogic *logic, ZelAudioCapturer *mic, ZelUint32 support)
{
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "configuration is to disable AEC.");
    if (support != 0) {
        bool on = false;
        if (!OsGet(mic, kEcho, &on)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioCapturerGetVoiceProcessing failed");
        } else if (on && !MicStarted(mic)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Microphone is not started. OS Echo cancellation remain activated");
        } else if (on) {
            if (OsSet(mic, kEcho, false))
                AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS Echo cancellation is de-activated");
            else
                AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to de-activate OS Echo cancellation");
        } else {
            AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "OS Echo cancellation remain de-activated");
        }
    } else {
        AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "OS Echo cancellation is not supported");
    }
    // The engine's suppressor goes off whatever happened to the system stage above. AesSet also
    // resets a running noise suppressor in this case.
    if (AesOn(logic)) {
        AesSet(logic, false);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Internal Echo cancellation is de-activated");
    } else {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Sarvo Internal Echo cancellation remain de-activated");
    }
}

// The engine's suppressor is turned off first and not brought back. The result of EchoSystemOn is
// ignored for that reason: when the system stage cannot be activated, the log line is the only
// consequence.
void EchoSystemOnly(AppLogic *logic, ZelAudioCapturer *mic, ZelUint32 support)
{
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Enabling AEC and Configured for OS AEC.");
    if (AesOn(logic)) {
        AesSet(logic, false);
        AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Sarvo AEC is turned off.");
    }
    bool on = false;
    if (support == 2)
        EchoSystemOn(mic, "Microphone is not started - OS Echo cancellation remain de-activated");
    else if (support == 1)
        EchoNotChangeable(mic, &on);
    else
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS Echo cancellation is not supported for this microphone");
}

// Prefers the system's echo cancellation and ends with the engine's when the system's is missing,
// fixed off, unreadable or cannot be activated. The engine's is off while the system's is tried,
// so the two do not overlap on success.
void EchoSystemElseEngine(AppLogic *logic, ZelAudioCapturer *mic, ZelUint32 support)
{
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Enabling AEC and configured for OS or Sarvo AEC.");
    if (AesOn(logic)) {
        AesSet(logic, false);
        AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Sarvo AEC is turned off.");
    }
    if (support == 0) {
        const bool was = AesOn(logic);
        AesSet(logic, true);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO,
                  was ? "OS Echo cancellation is not supported, Sarvo Internal Echo cancellation remain activated"
                      : "OS Echo cancellation is not supported, Sarvo Internal Echo cancellation is activated");
        return;
    }
    bool on = false;
    if (support == 2)
        on = EchoSystemOn(mic, "Microphone is not started - OS Echo cancellation can remain de-activated");
    else
        EchoNotChangeable(mic, &on);
    // Example: at support 2 with the stage off and the microphone not started, EchoSystemOn
    // returns false and the engine's suppressor is activated below. With the stage already on, the
    // function ends here and the engine's stays off.
    if (on) return;
    if (AesOn(logic)) {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO,
                  "Failed to set OS Echo cancellation, Sarvo Internal Echo cancellation is kept activated");
    } else {
        AesSet(logic, true);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Failed to set OS Echo cancellation, Sarvo Internal Echo cancellation is activated");
    }
}

// The system stage is switched off where that is possible, and the engine's suppressor comes on in
// every case. A fixed system stage may stay on beside it.
void EchoEngine(AppLogic *logic, ZelAudioCapturer *mic, ZelUint32 support)
{
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Enabling AEC and configured for Sarvo AEC.");
    bool on = false;
    if (support == 2) {
        if (!OsGet(mic, kEcho, &on)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioCapturerGetEchoCancellation failed");
        } else if (on && !MicStarted(mic)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Microphone is not started. OS Echo cancellation remain activated");
        } else if (on) {
            if (OsSet(mic, kEcho, false))
                AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS Echo cancellation is de-activated");
            else
                AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Failed de-activate OS Echo cancellation");
        } else {
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS Echo cancellation remain de-activated");
        }
    } else if (support == 1) {
        EchoNotChangeable(mic, &on);
    } else {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS Echo cancellation is not supported");
    }
    EngineAesOnLogged(logic);
}

// Neither result depends on the other: the outcome of the system stage is only logged, and the
// engine's suppressor is activated afterwards.
void EchoBoth(AppLogic *logic, ZelAudioCapturer *mic, ZelUint32 support)
{
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Enabling AEC and configured for both OS and Sarvo AEC.");
    bool on = false;
    if (support == 2)
        EchoSystemOn(mic, "Microphone is not started - OS Echo cancellation remain de-activated");
    else if (support == 1)
        EchoNotChangeable(mic, &on);
    else
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "OS Echo cancellation is not supported for this device");
    EngineAesOnLogged(logic);
}

// An empty name counts as no selection, so the echo coupling code does not form a pair from a
// device without a name.
bool SelectedName(ZelUint32 type, std::string *name)
{
    return DeviceSelectionManagerGetSelectedDeviceName(type, name) && !name->empty();
}

}  // namespace

ZelUint32 LogicGetOsVoiceProcessingSupport(AppLogic *logic)
{
    // The hold lasts until the return, so the microphone stays in place while its capabilities are
    // queried. Without a microphone the pointer is null and the answer is 0.
    MicrophoneHold mic(logic);
    return OsSupport(mic.get(), kEcho);
}

ZelUint32 LogicGetOsAutoGainSupport(AppLogic *logic)
{
    MicrophoneHold mic(logic);
    return OsSupport(mic.get(), kGain);
}

// Applies the given setting to the selected microphone and stores nothing; the caller keeps the
// configuration and the device-selection manager in step. Without an object, a microphone or a
// local participant it changes nothing.
void ApplyAgcSettingToDevice(AppLogic *logic, ZelBool enabled)
{
    if (AppLogicGetApp(logic) == nullptr) return;
    const ZelUint32 method = Method();
    MicrophoneHold held(logic);
    ZelAudioCapturer *mic = held.get();
    if (mic == nullptr || LocalParticipant(logic) == nullptr) {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "No mic selected to apply the AGC setting");
        return;
    }
    const ZelUint32 support = OsSupport(mic, kGain);
    // A disabled setting wins over the method. With the setting enabled, method 3 and support 0,
    // for instance, AgcSystemElseEngine runs and ends on the engine's gain control.
    if (!enabled)
        AgcDisabled(logic, mic, support);
    else if (method == 1)
        AgcSystemOnly(logic, mic, support);
    else if (method == 3)
        AgcSystemElseEngine(logic, mic, support);
    else if (method == 0)
        AgcEngine(logic, mic, support);
    else
        AgcBoth(logic, mic, support);
}

void ApplyEchoCancellation(AppLogic *logic, ZelBool enabled)
{
    // An early exit taken without the hold, so the audit does not change settings when there is no
    // microphone. It does not replace the test made under the hold.
    if (Microphone(logic) == nullptr || LocalParticipant(logic) == nullptr) return;
    const ZelUint32 method = Method();
    // The audit takes the device-selection manager's lock: before the hold.
    const bool effective = enabled || AuditEchoCancellationState(logic);
    MicrophoneHold held(logic);
    // Tested again because the microphone or the participant may have gone between the first test
    // and the hold.
    ZelAudioCapturer *mic = held.get();
    if (mic == nullptr || LocalParticipant(logic) == nullptr) return;
    const ZelUint32 support = OsSupport(mic, kEcho);
    // This tests the audited value, not the caller's: a request to disable still runs the enabling
    // path when the audit has just turned the setting back on.
    if (!effective)
        EchoDisabled(logic, mic, support);
    else if (method == 1)
        EchoSystemOnly(logic, mic, support);
    else if (method == 3)
        EchoSystemElseEngine(logic, mic, support);
    else if (method == 0)
        EchoEngine(logic, mic, support);
    else
        EchoBoth(logic, mic, support);
}

void LogicApplyAudioProcessing(AppLogic *logic)
{
    // Each setting is read right before it is applied. The audit inside the first call may change
    // the stored echo setting, but it passes the gain setting through unchanged, so the second
    // line reads the right value.
    ApplyEchoCancellation(logic, DeviceSelectionManagerEchoCancellationEnabled());
    ApplyAgcSettingToDevice(logic, DeviceSelectionManagerAgcEnabled());
}

// Returns true only when it has corrected something: the system offers voice processing and the
// stored echo setting was off. It then turns the setting on in the configuration and the manager.
// If the manager took the change, a second call returns false, because the setting is now on.
ZelBool AuditEchoCancellationState(AppLogic *logic)
{
    if (LogicGetOsVoiceProcessingSupport(logic) == 0 || DeviceSelectionManagerEchoCancellationEnabled())
        return ZEL_FALSE;
    AppConfigurationEnableEchoCancellation(&appConfig);
    // The setter takes both settings together, so the current gain value is read and handed back
    // to keep it as it is.
    if (!DeviceSelectionManagerSetAudioSetting(ZEL_TRUE, DeviceSelectionManagerAgcEnabled(), InCall(logic)))
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to update audio setting to device manager");
    if (LogicIsMicrophoneInUse(logic)) {
        MicrophoneHold mic(logic);
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Disabled status of AEC for %s is not valid. Enabling AEC for this device.",
                  mic.get() != nullptr ? ZelAudioCapturerGetName(mic.get()) : "");
    }
    return ZEL_TRUE;
}

// Adjusts the stored echo setting to the selected microphone and speaker: off for a pair that
// needs no echo cancellation, and possibly on again for other pairs. It calls none of the
// functions that switch the microphone's stages, so applying the result is a separate step.
void LogicUpdateEchoCancellationSetting(AppLogic *logic, ZelBool enableOverride)
{
    DeviceDetail microphone, speaker;
    ZelUint32 micIndex = DEVICE_SELECTION_NO_DEVICE, speakerIndex = DEVICE_SELECTION_NO_DEVICE;
    if (!DeviceSelectionManagerGetSelectedDeviceDetails(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, &microphone, &micIndex)) {
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to get selected device for %s.", "microphone");
        return;
    }
    if (!DeviceSelectionManagerGetSelectedDeviceDetails(SARVO_CLIENT_DEVICE_TYPE_SPEAKER, &speaker, &speakerIndex)) {
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to get selected device for %s.", "speaker");
        return;
    }
    // A lookup can succeed and still report no device, so the index is tested apart from the
    // result. A recommendation needs both ends of the pair.
    if (micIndex == DEVICE_SELECTION_NO_DEVICE) {
        AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG,
                  "Attempt to change echo cancellation failed becasue no microphone is selected.");
        return;
    }
    if (speakerIndex == DEVICE_SELECTION_NO_DEVICE) {
        AUDIO_LOG(ZEL_LOG_LEVEL_DEBUG, "Attempt to change echo cancellation failed becasue no speaker is selected.");
        return;
    }
    const ZelBool echo = DeviceSelectionManagerEchoCancellationEnabled();
    const ZelBool agc = DeviceSelectionManagerAgcEnabled();
    if (DeviceSelectionManagerIsEchoCancellationNotRecommended(micIndex, speakerIndex)) {
        if (echo) {
            AppConfigurationDisableEchoCancellation(&appConfig);
            if (DeviceSelectionManagerSetAudioSetting(ZEL_FALSE, agc, InCall(logic)))
                AUDIO_LOG(ZEL_LOG_LEVEL_INFO,
                          "Echo cancellation is disabled for the selected pair of recommended audio devices");
            else
                AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to disable echo cancellation on device manager DB");
        } else {
            AUDIO_LOG(ZEL_LOG_LEVEL_INFO,
                      "Echo cancellation kept disabled for the selected pair of recommended audio devices");
        }
        // Written even when the manager already had echo cancellation off, so that the
        // configuration agrees with it afterwards.
        AppConfigurationDisableEchoCancellation(&appConfig);
        return;
    }
    if (echo) {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Selected pair of audio devices are not recommended. Echo cancellation remain "
                                      "enabled(default or current user setting)");
        return;
    }
    const ZelUint32 selection = AppConfigurationGetDeviceSelectionMethod(&appConfig);
    // Turning the setting back on needs selection method 2 or 3, or the caller's override. With
    // method 1 and no override, a setting that is off is taken as the user's choice and kept.
    if (selection != 2 && selection != 3 && !enableOverride) {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Selected pair of audio devices are not recommended. Echo cancellation is kept "
                                      "disabled(default or current user setting)");
        return;
    }
    AppConfigurationEnableEchoCancellation(&appConfig);
    if (DeviceSelectionManagerSetAudioSetting(ZEL_TRUE, agc, InCall(logic)))
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO,
                  "Echo cancellation is enabled for the selected pair of non-recommended audio devices");
    else
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to enable echo cancellation on device manager DB");
}

// Compares the wanted settings with the manager's and acts on the differences; a call that changes
// nothing returns without writing. The old values are read first, because later steps need them
// after the stages have been switched.
void OnGuiSetAudioSetting(AppLogic *logic, ZelBool echoCancellation, ZelBool agc)
{
    const bool echoWas = DeviceSelectionManagerEchoCancellationEnabled() != ZEL_FALSE;
    const bool agcWas = DeviceSelectionManagerAgcEnabled() != ZEL_FALSE;
    const bool echoWanted = echoCancellation != ZEL_FALSE, agcWanted = agc != ZEL_FALSE;
    const bool mic = Microphone(logic) != nullptr && LocalParticipant(logic) != nullptr;
    bool echoChanged = false, agcChanged = false;
    if (echoWanted != echoWas) {
        echoChanged = true;
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, echoWanted ? "Echo cancellation enabled" : "Echo cancellation disabled");
        // The stage is switched before the manager is updated, and the order matters when
        // disabling. The audit inside still reads "enabled", returns false, and the stage goes
        // off. With the manager updated first, the audit would find the setting off and turn it on
        // again wherever the system supports voice processing.
        if (mic) ApplyEchoCancellation(logic, echoWanted ? ZEL_TRUE : ZEL_FALSE);
        if (echoWanted)
            AppConfigurationEnableEchoCancellation(&appConfig);
        else
            AppConfigurationDisableEchoCancellation(&appConfig);
    }
    if (agcWanted != agcWas) {
        agcChanged = true;
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, agcWanted ? "AudioAGC enabled" : "AudioAGC disabled");
        if (agcWanted)
            AppConfigurationEnableAudioAGC(&appConfig);
        else
            AppConfigurationDisableAudioAGC(&appConfig);
        ApplyAgcSettingToDevice(logic, agcWanted ? ZEL_TRUE : ZEL_FALSE);
    }
    if (!echoChanged && !agcChanged) return;
    // A change of echo cancellation alone still runs the gain stages again, with the unchanged
    // gain setting, so both are applied after each change.
    if (!agcChanged) ApplyAgcSettingToDevice(logic, agcWas ? ZEL_TRUE : ZEL_FALSE);
    if (!DeviceSelectionManagerSetAudioSetting(echoWanted ? ZEL_TRUE : ZEL_FALSE, agcWanted ? ZEL_TRUE : ZEL_FALSE,
                                               InCall(logic)))
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to update audio setting to device manager");
    // Applies only on the step from both settings off to at least one on, with a microphone in use
    // and not on a room system. From off and off to off and on it runs; from on and off to both on
    // it does not.
    if (!logic->roomSystem && !echoWas && !agcWas && (echoWanted || agcWanted) && mic)
        LogicApplyMicrophoneStreamGain(logic);
}

ZelUint32 GetEchoRecommendation(void *record, ZelUint32 size)
{
    // The record is 12 bytes: the speaker's index at offset 0, the microphone's at offset 4, and
    // the answer in byte 8. Bytes 9 to 11 are not written.
    if (record == nullptr || size != 12) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    auto *bytes = static_cast<unsigned char *>(record);
    ZelUint32 speaker = 0, microphone = 0;
    // Copied byte by byte, because the host's block comes without a promise of alignment.
    memcpy(&speaker, bytes, 4);
    memcpy(&microphone, bytes + 4, 4);
    // The record names the speaker first while the manager takes the microphone first, so the
    // arguments are crossed on purpose.
    bytes[8] = DeviceSelectionManagerIsEchoCancellationNotRecommended(microphone, speaker) ? 1 : 0;
    return 0;
}

// ---- echo coupling ----------------------------------------------------------------

ZelBool AudioEchoCouplingDataConstruct(AppLogic *logic)
{
    AppLogicEchoCouplingData *data = &logic->audio.echoCoupling;
    std::lock_guard<std::mutex> hold(data->lock);
    // Repeated calls are harmless: a pair that is already built keeps its names and count. This
    // lets AudioEchoCouplingDataStart call it each time.
    if (data->built) return ZEL_TRUE;
    data->pairKnown = 0;
    data->coupled = 0;
    data->count = 0;
    if (ZelStringConstructDefault(&data->microphone, logic->allocator) == nullptr) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructDefault() returned error!");
        return ZEL_FALSE;
    }
    if (ZelStringConstructDefault(&data->speaker, logic->allocator) == nullptr) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructDefault() returned error!");
        // The first string is undone when the second fails. The built flag is still 0, so the
        // destruct function would not release it later.
        ZelStringDestruct(&data->microphone);
        return ZEL_FALSE;
    }
    data->built = 1;
    return ZEL_TRUE;
}

void AudioEchoCouplingDataDestruct(AppLogic *logic)
{
    AppLogicEchoCouplingData *data = &logic->audio.echoCoupling;
    std::lock_guard<std::mutex> hold(data->lock);
    // The flag makes a second call do nothing. The other functions test it under the same lock, so
    // none of them touches the strings once they are gone.
    if (!data->built) return;
    ZelStringDestruct(&data->microphone);
    ZelStringDestruct(&data->speaker);
    data->built = 0;
    data->pairKnown = 0;
    data->coupled = 0;
    data->count = 0;
}

void AudioEchoCouplingDataUpdate(AppLogic *logic)
{
    AppLogicEchoCouplingData *data = &logic->audio.echoCoupling;
    // The device-selection manager is asked before the pair's lock is taken.
    const bool echo = DeviceSelectionManagerEchoCancellationEnabled() != ZEL_FALSE;
    std::string microphone, speaker;
    bool haveMic = false, haveSpeaker = false;
    // Names are fetched only with echo cancellation on, as the pair is cleared otherwise.
    if (echo) {
        haveMic = SelectedName(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, &microphone);
        haveSpeaker = SelectedName(SARVO_CLIENT_DEVICE_TYPE_SPEAKER, &speaker);
    }
    std::lock_guard<std::mutex> hold(data->lock);
    if (!data->built) return;
    if (!echo) {
        data->pairKnown = 0;
        data->coupled = 0;
        data->count = 0;
        ZelStringAssignCStr(&data->microphone, "");
        ZelStringAssignCStr(&data->speaker, "");
        return;
    }
    // For an unchanged pair the count and the coupled mark are kept, so repeated updates during a
    // call do not restart the measurement.
    if (data->pairKnown && microphone == ZelStringCStr(&data->microphone) && speaker == ZelStringCStr(&data->speaker))
        return;
    data->count = 0;
    data->coupled = 0;
    data->pairKnown = 0;
    const bool stored = ZelStringAssignCStr(&data->microphone, microphone.c_str()) &&
                        ZelStringAssignCStr(&data->speaker, speaker.c_str());
    if (!stored) AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructDefault() returned error!");
    // The pair is known only if both names were stored and both devices have one. With a
    // microphone but no speaker it stays unknown: nothing is counted, and the next update does not
    // take the early return but tries again.
    data->pairKnown = stored && haveMic && haveSpeaker ? 1 : 0;
}

ZelBool AudioEchoCouplingDataStart(AppLogic *logic)
{
    if (!AudioEchoCouplingDataConstruct(logic)) return ZEL_FALSE;
    {
        AppLogicEchoCouplingData *data = &logic->audio.echoCoupling;
        // The counters are cleared here because the update keeps them for an unchanged pair. The
        // lock is let go before that call: the update takes it itself, and a std::mutex locked
        // twice by one thread would deadlock.
        std::lock_guard<std::mutex> hold(data->lock);
        data->coupled = 0;
        data->count = 0;
    }
    AudioEchoCouplingDataUpdate(logic);
    return ZEL_TRUE;
}

void AudioEchoCouplingCount(AppLogic *logic, ZelInt32 level)
{
    AppLogicEchoCouplingData *data = &logic->audio.echoCoupling;
    std::lock_guard<std::mutex> hold(data->lock);
    // Once a pair is marked as coupled, counting stops until the pair changes, the measurement is
    // started again or echo cancellation goes off. The log line therefore appears once per
    // finding.
    if (!data->built || !data->pairKnown || data->coupled) return;
    // The required readings have to be consecutive: one level below the threshold sets the count
    // back to 0, however many strong ones came before it. A level equal to the threshold counts as
    // strong.
    if (level < APP_AUDIO_ECHO_COUPLED_DB) {
        data->count = 0;
        return;
    }
    if (++data->count < APP_AUDIO_ECHO_COUPLED_CYCLES) return;
    data->coupled = 1;
    data->count = 0;
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Echo coupling of microphone %s and speaker %s is strong (%d dB)",
              ZelStringCStr(&data->microphone), ZelStringCStr(&data->speaker), static_cast<int>(level));
}

void AudioEchoCouplingMeasure(AppLogic *logic)
{
    {
        AppLogicEchoCouplingData *data = &logic->audio.echoCoupling;
        std::lock_guard<std::mutex> hold(data->lock);
        // Saves the reading when its result would be thrown away. AudioEchoCouplingCount tests the
        // same flags again, as they can change once this lock is released.
        if (!data->built || !data->pairKnown || data->coupled) return;
    }
    // The suppressor is read without the pair's lock: it takes its own.
    ZelApp *app = AppLogicGetApp(logic);
    ZelInt32 level = 0;
    if (app == nullptr || Microphone(logic) == nullptr || !AppLogicEchoCouplingOf(app, &level)) return;
    AudioEchoCouplingCount(logic, level);
}

bool AppLogicEchoCouplingOf(ZelApp *app, ZelInt32 *level)
{
    // The suppressor is the attached participant's: the capturer sets and
    // clears it under its state lock, and the participant goes only after
    // its detach. Held across the reading, so the detach cannot come between.
    if (app == nullptr) return false;
    ZelMutexLock(&app->capturer.stateLock);
    ZelAudioAES *aes = app->capturer.aes;
    // The level is written only when a suppressor is attached. On a false result the caller's
    // variable keeps its old value and must not be used as a reading.
    if (aes != nullptr) *level = ZelAudioAesGetCouplingLevel(aes);
    ZelMutexUnlock(&app->capturer.stateLock);
    return aes != nullptr;
}

AppLogicEchoCouplingState AudioEchoCouplingGetState(AppLogic *logic)
{
    AppLogicEchoCouplingData *data = &logic->audio.echoCoupling;
    AppLogicEchoCouplingState state;
    // All fields are read under one lock, so the names, the count and the mark belong to the same
    // pair. Before construction both flags are false and both names empty.
    std::lock_guard<std::mutex> hold(data->lock);
    state.pairKnown = data->built && data->pairKnown;
    state.coupled = data->built && data->coupled;
    state.count = data->count;
    state.microphone = data->built ? ZelStringCStr(&data->microphone) : "";
    state.speaker = data->built ? ZelStringCStr(&data->speaker) : "";
    return state;
}
