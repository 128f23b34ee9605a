// The call's audio after the system's default microphone or speaker changed:
// the engine's echo suppressor starts its measurements again for the side
// that changed, and the audio restarts on the device now chosen. While it
// restarts (APP_AUDIO_RESTART_MS on the engine's clock, from the latest
// change) the host's unmutes are held back; the restart thread's end event
// (APP_INTERNALEVENT_AUDIO_RESTART_THREADEND) sends them on through the
// host's own event path (LogicAudioRestartTimeout).
//
// Threads: the restart is armed and ended on the logic's event thread; the
// restart thread only waits and posts its end event; the logic's stop (the
// host's thread) ends a restart that is still waiting.
#include <strings.h>

#include <atomic>
#include <mutex>
#include <string>

#include "AppLogicAudioInternal.h"
#include "AppLogicEvents.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "Os/ZelOsSync.h"
#include "ZelThread.h"
#include "ZelTime.h"

using namespace applogicaudio;

namespace {

struct Restart
{
    std::mutex lock;  // every field below
    ZelThread thread;
    bool built = false;    // the thread exists and is not joined yet
    bool waiting = false;  // the thread waits for the deadline
    bool stopped = false;  // the logic stops: no new restart
    ZelTime deadline = 0;
    ZelOsSemaphore wake;  // released by the stop
    bool wakeBuilt = false;
};
Restart s_restart;

// True while a restart is armed or its end event is still on its way.
std::atomic<bool> s_restarting{false};

ZelInt32 RestartThreadEntry(ZelThread *, void *argument)
{
    auto *logic = static_cast<AppLogic *>(argument);
    std::unique_lock<std::mutex> hold(s_restart.lock);
    while (!s_restart.stopped && ZelTimeGetCurrentMonotonicTime() < s_restart.deadline) {
        const ZelTime deadline = s_restart.deadline;
        hold.unlock();
        ZelOsSemaphoreWaitUntil(&s_restart.wake, deadline);
        hold.lock();
    }
    s_restart.waiting = false;
    const bool stopped = s_restart.stopped;
    hold.unlock();
    if (stopped) return 0;
    if (!AppLogicOnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_AUDIO_RESTART_THREADEND, nullptr, 0, logic))
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "OnEvent() returned error for APP_INTERNALEVENT_AUDIO_RESTART_THREADEND!");
    return 0;
}

// Joins a restart thread that no longer waits (it only posts its end event
// and returns); under the restart's lock.
void JoinFinishedLocked()
{
    if (!s_restart.built || s_restart.waiting) return;
    ZelThreadJoin(&s_restart.thread);
    ZelThreadDestruct(&s_restart.thread);
    s_restart.built = false;
}

bool FollowsSystemDefault(ZelUint32 type)
{
    std::string name;
    return DeviceSelectionManagerGetSelectedDeviceName(type, &name) &&
           strcasecmp(name.c_str(), DeviceSelectionGetSameAsSystemName()) == 0;
}

}  // namespace

void LogicAudioRestartBegin(AppLogic *logic)
{
    std::lock_guard<std::mutex> hold(s_restart.lock);
    if (s_restart.stopped) return;
    s_restart.deadline = ZelTimeGetCurrentMonotonicTime() + APP_AUDIO_RESTART_MS * ZEL_TIME_NS_PER_MS;
    s_restarting.store(true);
    if (s_restart.waiting) {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Audio restart is extended by %u ms", APP_AUDIO_RESTART_MS);
        return;
    }
    // A restart whose end event is still queued: that event finds this one
    // waiting and leaves the held unmutes to it.
    JoinFinishedLocked();
    if (!s_restart.wakeBuilt) {
        if (!ZelOsSemaphoreInit(&s_restart.wake, 0, 1)) {
            AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelOsSemaphoreInit() returned error!");
            s_restarting.store(false);
            return;
        }
        s_restart.wakeBuilt = true;
    }
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&s_restart.thread, "AppLogicAudioRestartThread", priority, 0, RestartThreadEntry, logic) ==
        nullptr) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        s_restarting.store(false);
        return;
    }
    s_restart.built = true;
    s_restart.waiting = true;
    if (!ZelThreadStart(&s_restart.thread)) {
        ZelThreadDestruct(&s_restart.thread);
        s_restart.built = false;
        s_restart.waiting = false;
        s_restarting.store(false);
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        return;
    }
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Audio restart started; unmute requests are held for %u ms", APP_AUDIO_RESTART_MS);
}

ZelBool LogicAudioRestarting(void) { return s_restarting.load() ? ZEL_TRUE : ZEL_FALSE; }

ZelBool LogicAudioHoldUnmute(AppLogic *logic, ZelBool microphone, ZelBool mute)
{
    std::atomic<ZelUint8> *held =
        microphone ? &logic->audio.deferredMicUnmute : &logic->audio.deferredSpeakerUnmute;
    if (mute) {
        // The host's mute wins over an unmute it sent during the restart.
        *held = 0;
        return ZEL_FALSE;
    }
    if (!s_restarting.load()) return ZEL_FALSE;
    *held = 1;
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Request to unmute %s is held until the audio restart ends",
              microphone ? "microphone" : "speaker");
    return ZEL_TRUE;
}

void LogicAudioRestartEnded(AppLogic *logic)
{
    {
        std::lock_guard<std::mutex> hold(s_restart.lock);
        // A later restart waits: its own end event sends what is held.
        if (s_restart.waiting) return;
        JoinFinishedLocked();
        s_restarting.store(false);
    }
    LogicAudioRestartTimeout(logic);
}

void LogicAudioRestartStop(AppLogic *logic)
{
    bool join = false;
    {
        std::lock_guard<std::mutex> hold(s_restart.lock);
        s_restart.stopped = true;
        join = s_restart.built;
        s_restart.built = false;
        if (s_restart.wakeBuilt) ZelOsSemaphoreRelease(&s_restart.wake);
    }
    if (join) {
        ZelThreadJoin(&s_restart.thread);
        ZelThreadDestruct(&s_restart.thread);
    }
    s_restarting.store(false);
    logic->audio.deferredMicUnmute = 0;
    logic->audio.deferredSpeakerUnmute = 0;
}

void LogicAudioRestartAllow(void)
{
    std::lock_guard<std::mutex> hold(s_restart.lock);
    s_restart.stopped = false;
    s_restart.waiting = false;
}

void LogicAudioSystemDefaultChanged(AppLogic *logic, ZelUint32 type, ZelBool echoWasOn)
{
    if (type != SARVO_CLIENT_DEVICE_TYPE_MICROPHONE && type != SARVO_CLIENT_DEVICE_TYPE_SPEAKER) return;
    if (logic->callState.load() != APP_STATE_JOINED) return;
    ZelApp *app = AppLogicGetApp(logic);
    const bool microphone = type == SARVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    if (echoWasOn && DeviceSelectionManagerEchoCancellationEnabled() && LogicIsMicrophoneInUse(logic) &&
        AppLogicAppHasParticipant(app) && ZelAppParticipantIsAesOn(&app->participant)) {
        ZelAppParticipantResetAes(&app->participant, microphone ? 1 : 2);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Echo suppressor is reset for the new default %s",
                  microphone ? "microphone" : "speaker");
    }
    if (FollowsSystemDefault(type)) LogicAudioRestartBegin(logic);
}
