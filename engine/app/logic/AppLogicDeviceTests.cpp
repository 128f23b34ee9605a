// The pre-call device tests the host runs while idle: the camera's self
// view, the microphone captured without sending, and a sound played on the
// selected speaker until the host stops it. Each start and stop is reported
// with OUT 2830.
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "AppLogicAppObject.h"
#include "AppLogicAudio.h"
#include "AppLogicCommands.h"
#include "AppLogicDeviceTests.h"
#include "AppLogicDevices.h"
#include "AppLogicDevicesInternal.h"
#include "AppLogicEvents.h"
#include "SarvoClientInternal.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelAudioPlaybackStream.h"
#include "ZelAudioSamples.h"
#include "ZelCondition.h"
#include "ZelMediaFrame.h"
#include "ZelThread.h"
#include "ZelTime.h"

using namespace applogicdevices;

namespace {

// DEVICE_SELECTION_NO_DEVICE stands where a device index is expected, so compare an index with
// kNone before looking it up in a device list.
constexpr ZelUint32 kNone = DEVICE_SELECTION_NO_DEVICE;
constexpr ZelUint32 kSpeaker = SARVO_CLIENT_DEVICE_TYPE_SPEAKER;
constexpr ZelUint32 kMicrophone = SARVO_CLIENT_DEVICE_TYPE_MICROPHONE;
constexpr ZelUint32 kCamera = SARVO_CLIENT_DEVICE_TYPE_CAMERA;
// The action numbers arrive in the host's event blocks and go back unchanged in the status record,
// next to kDone or kFailed. Changing a value here changes what the host has to send and read.
constexpr ZelUint32 kStart = 1, kStop = 2;
constexpr ZelUint32 kDone = 1, kFailed = 2;
constexpr ZelUint32 kFrameSamples = 640;  // 40 ms at 16,000 Hz
// The samples are 16-bit and one-channel, so each takes two bytes: 640 * 2 = 1280 bytes a frame.
constexpr ZelUint32 kFrameBytes = kFrameSamples * 2;
constexpr ZelTime kFrameTime = 40 * ZEL_TIME_NS_PER_MS;
// The largest WAVE image the test copies.
constexpr ZelUint32 kMaxImage = 64u << 20;

// One process-wide record serves the three tests, so there is room for one speaker sound at a
// time. The flags are atomics because the host's thread, the event thread and the sound thread
// touch them without a common lock. The sound copy and hostImage rely on order instead: they are
// filled before the thread exists and released after it is joined.
struct TestState
{
    std::atomic<ZelUint8> cameraTestRunning{0};
    std::atomic<ZelUint8> microphoneTestRunning{0};
    // Goes up once the thread has started and down as soon as a stop is asked for. soundBusy stays
    // up until the join, so after a stop the two differ for a while: running is 0, busy is 1, and
    // a new start is refused.
    std::atomic<ZelUint8> speakerTestRunning{0};
    // A sound thread exists (the speaker test's).
    std::atomic<ZelUint8> soundBusy{0};
    // Set by a stop or by the removal of the speaker, polled by the sound thread between frames
    // and while it waits. It is cleared as the thread ends and again before the next thread is
    // built, so a late stop does not cut off the next sound.
    std::atomic<ZelUint8> stopRequested{0};
    const void *hostImage = nullptr;  // as the host gave it, for the end report
    std::vector<unsigned char> sound;  // the copy the thread plays
    // The thread and its flag are the holder's of threadLock: the end event
    // (event thread) and the logic's stop (the host's thread) may both come
    // to join it, and a thread is joined once.
    std::mutex threadLock;
    ZelThread thread;
    bool threadBuilt = false;
    // This lock closes the gap between checking stopRequested and going to sleep on wake. The pair
    // is built at the first speaker test and kept for the later ones, which is what wakeBuilt
    // records.
    ZelConditionLock lock;
    ZelCondition wake;
    bool wakeBuilt = false;
};

TestState s_tests;

// Called just before the sound thread is joined, with threadLock held. The hook and its context
// are read and replaced under that lock, so they change as a pair.
AppLogicSoundJoinHook s_joinHook = nullptr;
void *s_joinHookContext = nullptr;

// The speaker the sound thread plays, from before its stream is added until
// after the stream is gone and the device stopped. The speaker manager's
// removal listener waits (under the manager's lock) until the thread lets
// go of a speaker it removes: the manager frees the device right after.
std::mutex s_playLock;
std::condition_variable s_playDone;
ZelAudioPlaybackDevice *s_playing = nullptr;  // under s_playLock

bool Idle(AppLogic *logic) { return logic->callState.load() == APP_STATE_IDLE; }

// Reads four bytes as a little-endian number whatever the alignment: 24 08 00 00 (hex) gives 0x24
// + 0x08 * 256 = 2084. The top byte is cast first because a value of 0x80 or more shifted by 24
// does not fit a signed int.
ZelUint32 Word(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<ZelUint32>(p[3]) << 24; }

// Waits on the runtime's clock until deadline or a stop; false on a stop.
bool Pace(AppLogic *logic, ZelTime deadline)
{
    ZelConditionLockLock(&s_tests.lock);
    // The condition is tested again after each wake, so a spurious wake does not shorten the
    // frame. The end of idle sends no notification here; it is noticed at the next wake, at the
    // latest when the frame's deadline passes.
    while (!s_tests.stopRequested.load() && Idle(logic) && ZelTimeGetCurrentMonotonicTime() < deadline)
        ZelConditionWaitUntil(&s_tests.wake, deadline);
    ZelConditionLockUnlock(&s_tests.lock);
    // A deadline that has simply passed gives true. The flags are read again because the wait can
    // end for either reason.
    return !s_tests.stopRequested.load() && Idle(logic);
}

// Plays the sound on the speaker whose stream the caller added, until a
// stop, the end of idle or the stream's loss; then the stream goes, the
// device stops and the speaker is let go.
void PlayUntilStopped(AppLogic *logic, ZelAudioPlaybackDevice *speaker, ZelAudioPlaybackStream *stream,
                      const unsigned char *data, size_t size)
{
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Using %s to play sound until it is stopped", ZelAudioPlaybackDeviceGetName(speaker));
    ZelAudioPlaybackStreamStart(stream);
    // Deadlines are added up from this one start time rather than measured after each frame, so
    // the time spent on a frame does not pile up: the third wait ends 120 ms after the start. A
    // loop that has fallen behind finds its deadline past and goes on at once.
    ZelTime next = ZelTimeGetCurrentMonotonicTime();
    ZelTime mediaTime = 0;
    size_t at = 0;
    while (!s_tests.stopRequested.load() && Idle(logic)) {
        // The sound repeats from its start when less than a whole frame is left, and the rest is
        // not played: of 3000 bytes, two frames use 2560 and the last 440 are dropped. A sound
        // shorter than one frame has to leave the loop here, or it would rewind for ever without
        // reaching the wait.
        if (size - at < kFrameBytes) {
            at = 0;
            if (size < kFrameBytes) break;
            continue;
        }
        // The stream counts as active only while it holds sound (it is not
        // before the first frame, nor when the device has drained it): the
        // player is gone when the stream or the device has stopped.
        if (!ZelAudioPlaybackStreamIsStarted(stream) || !ZelAudioPlaybackDeviceIsStarted(speaker)) {
            DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Audio player is disconnected while playing Callingtone.");
            break;
        }
        ZelAudioSamples samples;
        ZelAudioSamplesConstruct(&samples, 16, 16000, 1, logic->allocator);
        // A frame that cannot be built is skipped, but the position and both clocks still advance
        // below, so a failure costs 40 ms of sound and does not shift what follows.
        if (ZelAudioSamplesSetData(&samples, kFrameSamples, data + at)) {
            ZelMediaFrame frame;
            if (ZelMediaFrameConstructFromAudioSamples(&frame, &samples, mediaTime, ZelTimeGetCurrentWallClockTime(),
                                                       logic->allocator) != nullptr) {
                ZelAudioPlaybackStreamPlayAudioFrame(stream, &frame);
                // The frame is destroyed before the samples it was built from, and only when its
                // construction succeeded.
                ZelMediaFrameDestruct(&frame);
            }
        }
        ZelAudioSamplesDestruct(&samples);
        at += kFrameBytes;
        // Media time keeps growing when the sound starts over, so the stream sees one unbroken
        // timeline and not a jump back to zero.
        mediaTime += kFrameTime;
        next += kFrameTime;
        if (!Pace(logic, next)) break;
    }
    // Each way out of the loop comes through here. The stream is stopped and taken off the device
    // before the device itself stops, and the caller clears s_playing only after this, so a
    // waiting removal does not go on while the speaker is still in use here.
    if (ZelAudioPlaybackStreamIsStarted(stream)) ZelAudioPlaybackStreamStop(stream);
    ZelAudioPlaybackDeviceRemoveStream(speaker, stream);
    ZelMutexLock(&logic->speakerControlLock);
    ZelAudioPlaybackDeviceStop(speaker);
    ZelMutexUnlock(&logic->speakerControlLock);
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Stopped %s after playing sound in idle state", ZelAudioPlaybackDeviceGetName(speaker));
}

// Body of the sound thread. Whatever goes wrong, control reaches the end event at the bottom: it
// is what gets the thread joined after an ordinary stop, so an early return here would leave
// soundBusy up and later tests refused.
ZelInt32 SpeakerTestThreadEntry(ZelThread *thread, void *argument)
{
    (void)thread;
    auto *logic = static_cast<AppLogic *>(argument);
    AppLogicSound sound;
    // An image the parser accepts is still refused unless it is 16-bit and one-channel, because
    // the play loop cuts it into frames of exactly that layout.
    const bool parsed = ParseWaveImage(s_tests.sound.data(), static_cast<ZelUint32>(s_tests.sound.size()), &sound) ==
                            APP_WAVE_OK &&
                        sound.channels == 1 && sound.bits == 16;
    ZelAppRenderer *renderer = Renderer(logic);
    if (!parsed) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Speaker test sound is not a 16-bit one-channel WAVE image");
    } else if (renderer == nullptr) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Invalid object state to play sound");
    } else {
        const ZelUint32 index = LogicSelectDevice(logic, kSpeaker);
        ZelAudioPlaybackDevice *speaker = nullptr;
        ZelAudioPlaybackStream *stream = nullptr;
        {
            // The speaker is looked up, given to the renderer and marked as
            // played under the manager's hold: a removal cannot free it in
            // between, and waits for this thread once it is marked.
            AppLogicDevices *devices = AppLogicGetDevices(logic);
            DeviceListHold hold(devices, kSpeaker);
            EngineDevice device;
            // The lookup can still fail here although the test was started, as the device list may
            // have changed since. The speaker then stays null and the thread ends with a warning.
            if (index != kNone && EngineDeviceAt(devices, kSpeaker, index, &device)) {
                speaker = static_cast<ZelAudioPlaybackDevice *>(device.handle);
                if (ZelAppRendererGetAudioPlaybackDevice(renderer) != speaker)
                    ZelAppRendererControlAudioPlaybackDevice(renderer, speaker, ZEL_FALSE, 0);
                if (!ZelAudioPlaybackDeviceIsStarted(speaker)) ZelAudioPlaybackDeviceStart(speaker, 16000, 1, 16, nullptr);
                stream = ZelAudioPlaybackDeviceAddStream(speaker, 0);
                if (stream != nullptr) {
                    // s_playLock is taken inside the manager's hold, the same order the removal
                    // listener follows. Taking the two the other way round could deadlock. The
                    // mark is set only when there is a stream, since only then does the play loop
                    // run and clear it.
                    std::lock_guard<std::mutex> playing(s_playLock);
                    s_playing = speaker;
                }
            }
        }
        if (speaker == nullptr) {
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "No speaker is selected to play sound");
        } else if (stream != nullptr) {
            PlayUntilStopped(logic, speaker, stream, sound.data, sound.size);
            {
                // Cleared under s_playLock but without the manager's hold: a removal waits for
                // this very change while it holds the manager's lock, so taking that hold here
                // would block both threads.
                std::lock_guard<std::mutex> playing(s_playLock);
                s_playing = nullptr;
            }
            s_playDone.notify_all();
        }
        ZelAppRendererControlAudioPlaybackDevice(renderer, nullptr, ZEL_FALSE, 0);
    }
    s_tests.stopRequested.store(0);
    // Posted as the last act, so the event thread's join has little left to wait for. A failure to
    // post is logged as an error only while the client is started.
    if (!AppLogicSendInternalEvent(APP_INTERNALEVENT_SOUNDTHREADEND, nullptr, 0, logic) &&
        SarvoClientGetApiState() == SARVO_CLIENT_STATE_STARTED)
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "OnEvent() returned error!");
    return 0;
}

// Joins the sound thread, frees the copy and tells the host the engine is
// done with its image.
void JoinSoundThread(AppLogic *logic, bool report)
{
    std::lock_guard<std::mutex> hold(s_tests.threadLock);
    if (!s_tests.threadBuilt) return;
    if (s_joinHook != nullptr) s_joinHook(s_joinHookContext);
    ZelThreadJoin(&s_tests.thread);
    ZelThreadDestruct(&s_tests.thread);
    s_tests.threadBuilt = false;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity, up to
    // 64 MiB, until the next test. It must come after the join, as the thread reads this copy.
    std::vector<unsigned char>().swap(s_tests.sound);
    const void *image = s_tests.hostImage;
    s_tests.hostImage = nullptr;
    s_tests.soundBusy.store(0);
    if (report) {
        // The payload is the pointer's value, not the image's bytes: the address the host passed
        // at the start comes back, and the host can tell which image is released. It is held in a
        // local because the field has been reset by now.
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE, &image, sizeof(image));
        AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE, &image, sizeof(image));
    }
}

void OnSoundThreadEnd(AppLogic *logic, const void *, ZelUint32)
{
    // Sounds of the audio unit end with the same internal event, so that unit is asked first and a
    // true answer means the event was its own.
    if (AppLogicAudioOnSoundThreadEnd(logic)) return;  // a sound or tone of the audio unit
    JoinSoundThread(logic, true);
}

// Callers set stopRequested first. Taking the lock around the notification means the thread has
// either not yet tested the flag and will see it, or is already asleep and gets woken; without the
// lock the wake could fall between the two and be lost until the frame's deadline. Before the
// first speaker test there is nothing to wake.
void WakeSoundThread()
{
    if (!s_tests.wakeBuilt) return;
    ZelConditionLockLock(&s_tests.lock);
    ZelConditionNotifyAll(&s_tests.wake);
    ZelConditionLockUnlock(&s_tests.lock);
}

// How much of the host's image the test copies: the length the host gave,
// cut to the RIFF size and header when the image says less; nothing beyond
// the largest image the test plays.
size_t ImageLength(const unsigned char *image, ZelUint32 given)
{
    size_t length = given;
    if (length >= 8 && memcmp(image, "RIFF", 4) == 0)
        length = std::min<size_t>(length, static_cast<size_t>(Word(image + 4)) + 8);
    return length <= kMaxImage ? length : 0;
}

// Gives true when the app object is there already or could be created now, so a test can be the
// first thing that needs it. The caller's text is logged on failure.
ZelBool EnsureAppObject(AppLogic *logic, const char *failure)
{
    if (AppLogicGetApp(logic) != nullptr) return ZEL_TRUE;
    if (CreateZelAppObj(logic)) return ZEL_TRUE;
    DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "%s", failure);
    return ZEL_FALSE;
}

// A missing or short block gives 0, which is neither kStart nor kStop, so the handlers answer it
// as an unknown action with a failed status. The copy by memcpy puts no alignment demand on the
// host's block.
ZelUint32 Action(const void *block, ZelUint32 size)
{
    ZelUint32 action = 0;
    if (block != nullptr && size >= sizeof(action)) memcpy(&action, block, sizeof(action));
    return action;
}

// The return value says that the event was handled, not that the test started; the outcome goes to
// the host in the status event. The other test events do the same.
ZelBool PrecallTestCamera(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiPrecallTestCamera(logic, Action(block, size));
    return ZEL_TRUE;
}

ZelBool PrecallTestMicrophone(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiPrecallTestMicrophone(logic, Action(block, size));
    return ZEL_TRUE;
}

// The block is the sound record of PLAY_SOUND: the image's address and its
// length. A bare address says nothing of how far the host's memory reaches:
// the test is refused.
ZelBool PrecallTestSpeakerStart(AppLogic *logic, const void *block, ZelUint32 size)
{
    SarvoClientSoundRecord record;
    memset(&record, 0, sizeof(record));
    // The size is checked against the record's size constant, and the two fields are then copied
    // one by one, so the block needs no particular alignment.
    if (block == nullptr || size < SARVO_CLIENT_SOUND_RECORD_SIZE) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Speaker test request of %u bytes holds no image length",
                    static_cast<unsigned>(block != nullptr ? size : 0));
        LogicSendDeviceTestStatus(kSpeaker, logic, kStart, kFailed);
        return ZEL_TRUE;
    }
    memcpy(&record.image, block, sizeof(record.image));
    memcpy(&record.length, static_cast<const unsigned char *>(block) + offsetof(SarvoClientSoundRecord, length),
           sizeof(record.length));
    OnGuiPrecallTestSpeakerStart(logic, &record);
    return ZEL_TRUE;
}

ZelBool PrecallTestSpeakerStop(AppLogic *logic, const void *, ZelUint32)
{
    OnGuiPrecallTestSpeakerStop(logic);
    return ZEL_TRUE;
}

ZelUint32 GetDevicesRequest(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    // The size is checked before the cast, because the handler behind it works on the whole
    // structure. A larger block is accepted.
    if (block == nullptr || size < sizeof(DevicesWithState)) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    return OnGuiGetDevicesWithState(static_cast<DevicesWithState *>(block), logic);
}

ZelUint32 SetDevicesRequest(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < sizeof(DevicesWithState)) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    return OnGuiSetDevicesWithState(logic, static_cast<const DevicesWithState *>(block));
}

}  // namespace

// The host gets three words in this order: device type, action, result. A speaker test that
// stopped well is sent as {kSpeaker, 2, 1}.
void LogicSendDeviceTestStatus(ZelUint32 device, AppLogic *logic, ZelUint32 action, ZelUint32 result)
{
    ZelUint32 record[3] = {device, action, result};
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS, record, sizeof(record));
}

// The preview mode and the self-view watch are set before the preview starts. The watch is not
// undone here when the start fails; the caller has to do that, as LogicStartCameraTest does.
ZelBool LogicBeginCameraTestPreview(AppLogic *logic)
{
    ZelAppRenderer *renderer = Renderer(logic);
    ZelAppRendererSetPreviewMode(renderer, 2);
    ZelAppRendererControlSelfViewWatch_(renderer, ZEL_TRUE);
    return ZelAppCapturerStartPreview(Capturer(logic), renderer);
}

ZelBool LogicStartCameraTest(AppLogic *logic)
{
    if (!Idle(logic)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Call processing state %d is invalid to start camera test",
                    static_cast<int>(logic->callState.load()));
        return ZEL_FALSE;
    }
    if (!EnsureAppObject(logic, "start camera test - CreateZelAppObj() returned error!")) return ZEL_FALSE;
    LogicSelectCameraForTest(logic);
    if (!LogicBeginCameraTestPreview(logic)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to start self-view as part of starting camera test");
        // Takes back the watch that LogicBeginCameraTestPreview turned on. The running flag has
        // not been set yet, so nothing else needs undoing.
        ZelAppRendererControlSelfViewWatch_(Renderer(logic), ZEL_FALSE);
        return ZEL_FALSE;
    }
    s_tests.cameraTestRunning.store(1);
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Camera test started");
    return ZEL_TRUE;
}

ZelBool LogicStopCameraTest(AppLogic *logic)
{
    ZelAppCapturer *capturer = Capturer(logic);
    // Without a capturer there is no preview to stop: the result is false and the running flag
    // stays as it was.
    if (capturer == nullptr) return ZEL_FALSE;
    ZelAppRendererControlSelfViewWatch_(Renderer(logic), ZEL_FALSE);
    ZelAppCapturerStopPreview(capturer);
    s_tests.cameraTestRunning.store(0);
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Camera test stopped");
    return ZEL_TRUE;
}

// There are two ways in. With an app object present, the microphone must be both selected and
// started before the test counts as running; otherwise the object is created first and the start
// alone decides.
ZelBool LogicStartMicrophoneTest(AppLogic *logic)
{
    if (!Idle(logic)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Call processing state %d is invalid to start microphone test",
                    static_cast<int>(logic->callState.load()));
        return ZEL_FALSE;
    }
    if (AppLogicGetApp(logic) != nullptr) {
        if (!LogicSelectMicrophoneForTest(logic)) {
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to select microphone to start microphone test");
            return ZEL_FALSE;
        }
        if (!LogicStartMicrophoneForTest(logic)) {
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to start microphone test");
            return ZEL_FALSE;
        }
        s_tests.microphoneTestRunning.store(1);
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Microphone test started");
        return ZEL_TRUE;
    }
    if (!EnsureAppObject(logic, "Start microphone test - CreateZelAppObj() returned error!")) return ZEL_FALSE;
    LogicSelectMicrophoneForTest(logic);
    // On this path the flag is already up while the capture starts, so
    // AppLogicMicrophoneTestRunning() answers yes during the start; a failure takes it back.
    s_tests.microphoneTestRunning.store(1);
    if (!LogicStartMicrophoneForTest(logic)) {
        s_tests.microphoneTestRunning.store(0);
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to start microphone test");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool LogicStopMicrophoneTest(AppLogic *logic)
{
    ZelAppCapturer *capturer = Capturer(logic);
    if (capturer == nullptr) return ZEL_FALSE;
    ZelAppCapturerStopAudio(capturer, ZEL_FALSE);
    s_tests.microphoneTestRunning.store(0);
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Microphone test stopped");
    return ZEL_TRUE;
}

// Prepares everything the sound thread reads, then builds and starts it. True means that the
// thread runs, not that sound is heard: the image is parsed and the speaker opened on the thread,
// and problems found there are only logged.
ZelBool LogicStartSpeakerTest(const SarvoClientSoundRecord *record, AppLogic *logic)
{
    const void *soundData = record->image;
    // Two sources count as busy: this unit's own thread, until it has been joined, and a sound of
    // the audio unit. Passing this check also means no thread is using the copy that is replaced
    // below.
    if (s_tests.soundBusy.load() || AppLogicAudioSoundBusy()) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Play Sound Thread created and busy - Multiple players are not allowed");
        return ZEL_FALSE;
    }
    if (soundData == nullptr) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Starting speaker for test is not allowed when soundData is null");
        return ZEL_FALSE;
    }
    // The host's image is copied now, no further than the host said it
    // reaches: the thread never reads the host's memory.
    const auto *image = static_cast<const unsigned char *>(soundData);
    const size_t length = ImageLength(image, record->length);
    s_tests.sound.assign(image, image + length);
    s_tests.hostImage = soundData;
    // Must come before the thread is built. Cleared any later, it could wipe out a stop meant for
    // the new sound.
    s_tests.stopRequested.store(0);
    if (!Idle(logic)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "start speaker test - allowed only in idle state (%d)",
                    static_cast<int>(logic->callState.load()));
        return ZEL_FALSE;
    }
    if (!EnsureAppObject(logic, "start speaker test - CreateZelAppObj() returned error!")) return ZEL_FALSE;
    const ZelUint32 index = SelectSpeaker(logic);
    EngineDevice device;
    if (index != kNone && !EngineDeviceAt(AppLogicGetDevices(logic), kSpeaker, index, &device)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "No speaker is selected to play sound");
        return ZEL_FALSE;
    }
    if (!s_tests.wakeBuilt) {
        ZelConditionLockConstruct(&s_tests.lock);
        ZelConditionConstruct(&s_tests.wake, &s_tests.lock);
        s_tests.wakeBuilt = true;
    }
    // Halfway between the platform's limits: with 1 and 99 it would be 50.
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    // Held until the function returns. A thread that ends at once posts its end event while this
    // is still running; the event thread then waits in JoinSoundThread until the flags below are
    // settled.
    std::lock_guard<std::mutex> hold(s_tests.threadLock);
    if (ZelThreadConstruct(&s_tests.thread, "AppLogicSpeakerTestThread", priority, 0, SpeakerTestThreadEntry, logic) ==
        nullptr) {
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        return ZEL_FALSE;
    }
    // Both flags go up before the start, so that a quick end event finds a thread to join. When
    // the start fails they are taken back here, since no thread will run to post that event.
    s_tests.threadBuilt = true;
    s_tests.soundBusy.store(1);
    if (!ZelThreadStart(&s_tests.thread)) {
        ZelThreadDestruct(&s_tests.thread);
        s_tests.threadBuilt = false;
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        s_tests.soundBusy.store(0);
        s_tests.speakerTestRunning.store(0);
        return ZEL_FALSE;
    }
    s_tests.speakerTestRunning.store(1);
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Speaker test started");
    return ZEL_TRUE;
}

// Only asks for the stop and returns without waiting, so the sound can run a moment longer. The
// thread is joined later by its end event, or at once by callers that go on to JoinSoundThread.
void LogicStopSpeakerTest(AppLogic *logic)
{
    (void)logic;
    s_tests.speakerTestRunning.store(0);
    s_tests.stopRequested.store(1);
    WakeSoundThread();
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Speaker test stopped");
}

// A start during a running test restarts it, and the host gets one status for the new start and
// none for the stop in between. An unknown action is sent back with its own number and a failed
// result.
void OnGuiPrecallTestCamera(AppLogic *logic, ZelUint32 action)
{
    switch (action) {
    case kStart:
        if (!Idle(logic)) {
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING,
                        "Ignoring the request to test camera. Call state %d is not valid for this action",
                        static_cast<int>(logic->callState.load()));
            LogicSendDeviceTestStatus(kCamera, logic, kStart, kFailed);
            return;
        }
        if (s_tests.cameraTestRunning.load()) {
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING,
                        "Request to test camera when camera test is already ongoing. Restarting the current test");
            LogicStopCameraTest(logic);
        }
        LogicSendDeviceTestStatus(kCamera, logic, kStart, LogicStartCameraTest(logic) ? kDone : kFailed);
        return;
    case kStop:
        if (s_tests.cameraTestRunning.load()) {
            if (LogicStopCameraTest(logic)) {
                LogicSendDeviceTestStatus(kCamera, logic, kStop, kDone);
                return;
            }
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Stop camera test failed to stop self-view.");
        } else {
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Ignoring the request to stop camera test as the test is not ongoing.");
        }
        LogicSendDeviceTestStatus(kCamera, logic, kStop, kFailed);
        return;
    default:
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Ignoring the request to test camera. Requested action %d is unknown",
                    static_cast<int>(action));
        LogicSendDeviceTestStatus(kCamera, logic, action, kFailed);
        return;
    }
}

// Follows the same pattern as the camera: a start while running is a restart, and a stop without a
// running test is reported as failed.
void OnGuiPrecallTestMicrophone(AppLogic *logic, ZelUint32 action)
{
    switch (action) {
    case kStart:
        if (!Idle(logic)) {
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING,
                        "Ignoring the request to test microphone. Call state %d is not valid for this action",
                        static_cast<int>(logic->callState.load()));
            LogicSendDeviceTestStatus(kMicrophone, logic, kStart, kFailed);
            return;
        }
        if (s_tests.microphoneTestRunning.load()) {
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING,
                        "Request to test microphone when microphone test is already ongoing. Restarting the current "
                        "test");
            LogicStopMicrophoneTest(logic);
        }
        LogicSendDeviceTestStatus(kMicrophone, logic, kStart, LogicStartMicrophoneTest(logic) ? kDone : kFailed);
        return;
    case kStop:
        if (s_tests.microphoneTestRunning.load()) {
            if (LogicStopMicrophoneTest(logic)) {
                LogicSendDeviceTestStatus(kMicrophone, logic, kStop, kDone);
                return;
            }
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Stop microphone test failed.");
        } else {
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING,
                        "Ignoring the request to stop microphone test as the test is not ongoing.");
        }
        LogicSendDeviceTestStatus(kMicrophone, logic, kStop, kFailed);
        return;
    default:
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Ignoring the request to test microphone. Requested action %d is unknown",
                    static_cast<int>(action));
        LogicSendDeviceTestStatus(kMicrophone, logic, action, kFailed);
        return;
    }
}

// Unlike the camera and the microphone, a second start does not restart the test: it stops the
// running one and reports the start as failed. A restart could not follow directly, because the
// old thread has yet to be joined and soundBusy would refuse the new one.
void OnGuiPrecallTestSpeakerStart(AppLogic *logic, const SarvoClientSoundRecord *record)
{
    if (!Idle(logic)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING,
                    "Ignoring the request to test speaker. Call state %d is not valid for this action",
                    static_cast<int>(logic->callState.load()));
        LogicSendDeviceTestStatus(kSpeaker, logic, kStart, kFailed);
        return;
    }
    if (s_tests.speakerTestRunning.load()) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING,
                    "Request to test speaker when speaker test is already ongoing. Stopping the speaker test");
        LogicStopSpeakerTest(logic);
        LogicSendDeviceTestStatus(kSpeaker, logic, kStart, kFailed);
        return;
    }
    LogicSendDeviceTestStatus(kSpeaker, logic, kStart, LogicStartSpeakerTest(record, logic) ? kDone : kFailed);
}

void OnGuiPrecallTestSpeakerStop(AppLogic *logic)
{
    if (!s_tests.speakerTestRunning.load()) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Ignoring the request to stop speaker test as the test is not ongoing.");
        LogicSendDeviceTestStatus(kSpeaker, logic, kStop, kFailed);
        return;
    }
    if (AppLogicGetApp(logic) == nullptr) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Stop speaker test failed.");
        LogicSendDeviceTestStatus(kSpeaker, logic, kStop, kFailed);
        return;
    }
    LogicStopSpeakerTest(logic);
    LogicSendDeviceTestStatus(kSpeaker, logic, kStop, kDone);
}

// Returns only when the sound thread no longer uses this speaker; for any other speaker it returns
// at once. The caller frees the device afterwards, so this wait must stay.
void AppLogicDeviceTestsSpeakerRemoved(ZelAudioPlaybackDevice *speaker)
{
    std::unique_lock<std::mutex> playing(s_playLock);
    if (speaker == nullptr || s_playing != speaker) return;
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Speaker test's speaker %s is removed: stopping its sound",
                ZelAudioPlaybackDeviceGetName(speaker));
    s_tests.stopRequested.store(1);
    WakeSoundThread();
    // The wait gives up s_playLock while it sleeps, which lets the thread clear s_playing. The
    // condition is tested again on each wake, so a spurious one does not end it early.
    s_playDone.wait(playing, [speaker] { return s_playing != speaker; });
}

ZelBool AppLogicCameraTestRunning(void) { return s_tests.cameraTestRunning.load(); }
ZelBool AppLogicMicrophoneTestRunning(void) { return s_tests.microphoneTestRunning.load(); }
ZelBool AppLogicSpeakerTestRunning(void) { return s_tests.speakerTestRunning.load(); }
// Stays true after AppLogicSpeakerTestRunning() has turned false, until the thread is joined and
// the copy freed.
ZelBool AppLogicSoundBusy(void) { return s_tests.soundBusy.load(); }

// Ends the three tests without sending the host a test status or a sound-done event, and waits for
// the sound thread before it returns. It must not be called from the sound thread, which would
// then join itself.
void AppLogicDeviceTestsStop(AppLogic *logic)
{
    if (s_tests.cameraTestRunning.load()) LogicStopCameraTest(logic);
    // soundBusy is checked as well because a speaker test that was already stopped may still have
    // a thread to join.
    if (s_tests.speakerTestRunning.load() || s_tests.soundBusy.load()) {
        LogicStopSpeakerTest(logic);
        JoinSoundThread(logic, false);
    }
    if (s_tests.microphoneTestRunning.load()) LogicStopMicrophoneTest(logic);
    // Cleared once more because the camera and microphone stops return early, leaving their flags
    // up, when there is no capturer.
    s_tests.cameraTestRunning.store(0);
    s_tests.microphoneTestRunning.store(0);
    s_tests.speakerTestRunning.store(0);
}

// Ends the tests before a call and, unlike AppLogicDeviceTestsStop, tells the host about each one
// it stopped.
void AppLogicStopDeviceTestsForJoin(AppLogic *logic)
{
    if (s_tests.cameraTestRunning.load()) {
        if (LogicStopCameraTest(logic))
            LogicSendDeviceTestStatus(kCamera, logic, kStop, kDone);
        else
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING,
                        "Stopping pre-view that is part of camera test while joining to conference failed.");
    }
    if (s_tests.speakerTestRunning.load()) {
        if (AppLogicGetApp(logic) != nullptr) {
            LogicStopSpeakerTest(logic);
            LogicSendDeviceTestStatus(kSpeaker, logic, kStop, kDone);
        } else {
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Stopping speaker test while joining to conference failed.");
        }
    }
    // The sound thread lets go of the renderer's speaker as it ends: it ends
    // now, before the call's media take the speaker.
    if (s_tests.soundBusy.load()) {
        s_tests.stopRequested.store(1);
        WakeSoundThread();
        // Waits for the thread and reports the image as done. The end event the thread has posted
        // may still arrive afterwards; if no new thread has been built by then, it finds nothing
        // to join and sends no second report.
        JoinSoundThread(logic, true);
    }
    if (s_tests.microphoneTestRunning.load()) {
        if (LogicStopMicrophoneTest(logic))
            LogicSendDeviceTestStatus(kMicrophone, logic, kStop, kDone);
        else
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Stopping microphone test while joining to conference failed.");
    }
}

void AppLogicDeviceTestsRegister(void)
{
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, PrecallTestCamera);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, PrecallTestMicrophone);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, PrecallTestSpeakerStart);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER, PrecallTestSpeakerStop);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_DEVICES, GetDevicesRequest);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_SET_DEVICES, SetDevicesRequest);
    // This handler is what joins the thread after an ordinary stop. Without it soundBusy would
    // stay up and the next speaker test would be refused.
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_SOUNDTHREADEND, OnSoundThreadEnd);
}

// Blocks while a join is in progress, so the hook is not swapped between its check and its call.
// The hook runs under the same lock, which is not recursive, so it must not call this function
// itself.
void AppLogicSetSoundJoinHookForTest(AppLogicSoundJoinHook hook, void *context)
{
    std::lock_guard<std::mutex> hold(s_tests.threadLock);
    s_joinHook = hook;
    s_joinHookContext = context;
}
