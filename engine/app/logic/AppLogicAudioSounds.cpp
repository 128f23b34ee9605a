// The host's sounds: WAVE images in the host's memory played on one sound
// thread at a time, as 16-bit 16,000 Hz mono frames of 640 samples paced at
// 40 ms on the monotonic clock. A sound into the call ("AppLogicPlaySoundThread"),
// the ring tone while a call is answered (same name) and the calling tone
// while one calls ("AppLogicPlayCallingToneSoundThread"). Every sound ends
// with OUT 1105 and 201100 carrying the host's image address: the engine is
// done with that image.
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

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
#include "ZelAudioPlaybackDevice.h"
#include "ZelAudioPlaybackManager.h"
#include "ZelAudioPlaybackStream.h"
#include "ZelAudioSamples.h"
#include "ZelMediaFrame.h"
#include "ZelTime.h"

using namespace applogicaudio;

namespace {

// Every sound is cut into frames of this size: 640 samples / 16,000 per second = 0.04 s, which is
// also the step of the Pacer, so the three constants here must change together.
constexpr ZelUint32 kFrameSamples = 640;  // 40 ms at 16,000 Hz
// Two bytes for each 16-bit mono sample, 1,280 in all. The play loops advance through the image by
// this much and stop when less than this is left.
constexpr ZelUint32 kFrameBytes = kFrameSamples * 2;
constexpr ZelTime kFrameTime = 40 * ZEL_TIME_NS_PER_MS;

// The kind decides in Holds which call states keep a sound alive. It is also kept in soundKind,
// where AppLogicAudioEndRingtone checks it so that it ends a ring tone and nothing else.
enum SoundKind : ZelUint32 { kPlaySound = 1, kRingtone = 2, kCallingTone = 3 };

// Reads a little-endian 32-bit value byte by byte, so p needs no alignment: 24 08 00 00 gives
// 0x0824 = 2084.
ZelUint32 Word(const unsigned char *p)
{
    // The top byte is widened to unsigned before the shift; as a plain int, a value of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<ZelUint32>(p[3]) << 24;
}
ZelUint16 Half(const unsigned char *p) { return static_cast<ZelUint16>(p[0] | p[1] << 8); }

// Whether the sound of this kind goes on in the call's present state.
bool Holds(AppLogic *logic, ZelUint32 kind)
{
    // A stop request wins over the call's state, so a sound ends at once even while its state
    // still holds.
    if (logic->audio.soundStop.load()) return false;
    const ZelUint32 state = logic->callState.load();
    switch (kind) {
    case kPlaySound:
        return state == APP_STATE_JOINING || state == APP_STATE_JOINED;
    case kRingtone:
        return state == APP_STATE_ANSWERING;
    // The calling tone comes here, as would any kind without a case of its own.
    default:
        return state == APP_STATE_WAIT_CALLING || state == APP_STATE_CALLING;
    }
}

// The speaker the sound thread plays on. The speaker manager frees a
// removed device under its lock, on its own thread, after its listeners
// heard of the removal; a playback lasts as long as the call's state wants
// it, so the thread takes that lock only to pick its speaker and note it
// here, and the removal's listener marks it gone and waits until the
// thread has let go of it.
struct SoundSpeaker
{
    std::mutex lock;
    // Signalled by LetGoOfSpeaker; AppLogicAudioSoundSpeakerRemoved sleeps on it until device no
    // longer names the removed speaker.
    std::condition_variable released;
    ZelAudioPlaybackDevice *device = nullptr;  // under lock
    // Written under lock but atomic, because the sound thread reads it between frames and inside
    // WaitUntil without taking lock.
    std::atomic<ZelUint8> gone{0};
};
SoundSpeaker s_speaker;

// Called under the speaker manager's lock, with the device just read there.
void UseSpeaker(ZelAudioPlaybackDevice *device)
{
    std::lock_guard<std::mutex> hold(s_speaker.lock);
    s_speaker.device = device;
    // Clears the mark of an earlier removal, which would otherwise end the new sound before its
    // first frame.
    s_speaker.gone.store(0);
}

// Must come after the thread's last use of the device: once this has run, a waiting removal
// returns and the manager goes on to free the speaker.
void LetGoOfSpeaker()
{
    std::lock_guard<std::mutex> hold(s_speaker.lock);
    s_speaker.device = nullptr;
    s_speaker.gone.store(0);
    s_speaker.released.notify_all();
}

// Must not take s_speaker.lock. WaitUntil calls this while holding soundLock, and the removal
// takes soundLock while holding s_speaker.lock, so locking here could deadlock the two.
bool SpeakerGone() { return s_speaker.gone.load() != 0; }

// Waits on the engine's clock until deadline, the logic's stop or the
// speaker's removal.
void WaitUntil(AppLogic *logic, ZelTime deadline)
{
    AppLogicAudioState *audio = &logic->audio;
    ZelConditionLockLock(&audio->soundLock);
    // The conditions are tested again after each wake-up, since a condition wait can return early.
    // A change of the call's state does not end the wait; Holds notices it before the next frame,
    // so that takes up to about one frame.
    while (!audio->soundStop.load() && !SpeakerGone() && ZelTimeGetCurrentMonotonicTime() < deadline)
        ZelConditionWaitUntil(&audio->soundWake, deadline);
    ZelConditionLockUnlock(&audio->soundLock);
}

// Called at the start of PlayFrame with the monotonic time, while set; null means no hook.
std::atomic<AppLogicAudioFrameHook> s_frameHook{nullptr};
std::atomic<void *> s_frameHookContext{nullptr};

// Plays 640 samples into the stream with the frame's media time.
void PlayFrame(AppLogic *logic, ZelAudioPlaybackStream *stream, const unsigned char *data, ZelTime mediaTime)
{
    if (AppLogicAudioFrameHook hook = s_frameHook.load())
        hook(ZelTimeGetCurrentMonotonicTime(), s_frameHookContext.load());
    ZelAudioSamples samples;
    // A frame that cannot be built is dropped without a report. The caller's Pacer still moves on
    // by 40 ms, so the frames after it keep their times.
    if (ZelAudioSamplesConstruct(&samples, 16, 16000, 1, logic->allocator) == nullptr) return;
    if (ZelAudioSamplesSetData(&samples, kFrameSamples, data)) {
        ZelMediaFrame frame;
        if (ZelMediaFrameConstructFromAudioSamples(&frame, &samples, mediaTime, ZelTimeGetCurrentWallClockTime(),
                                                   logic->allocator) != nullptr) {
            ZelAudioPlaybackStreamPlayAudioFrame(stream, &frame);
            // The frame was built from the samples, so it is destructed before them, and only when
            // its construction succeeded.
            ZelMediaFrameDestruct(&frame);
        }
    }
    ZelAudioSamplesDestruct(&samples);
}

// The frame schedule on the monotonic clock: frame n is due 40 ms x n after
// the first, so playback does not drift. A thread that fell behind catches
// up without a burst: a frame never starts less than 40 ms after the one
// two before it, so at most two go out together.
struct Pacer
{
    // Taken when the Pacer is constructed, so the play loops construct it after the stream has
    // started and directly before the first frame.
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    ZelUint64 frames = 0;
    ZelTime mediaTime = 0;
    ZelTime before = 0;  // when the frame before the last one went out
    ZelTime last = 0;
    // played[1] tells whether last holds a real time and played[0] whether before does. Until two
    // frames have gone out, before is a placeholder that Wait must not use.
    bool played[2] = {false, false};
    // Notes that a frame goes out now.
    void Played()
    {
        // The older time is saved before last is overwritten; the flags shift in the same way.
        before = last;
        played[0] = played[1];
        last = ZelTimeGetCurrentMonotonicTime();
        played[1] = true;
    }
    // Called after each frame. It moves the schedule to the next frame and sleeps until that is
    // due, or returns at once when the time has passed.
    void Wait(AppLogic *logic)
    {
        ++frames;
        // Media time grows by exactly 40 ms a frame, however late the frame really goes out, so
        // the stream sees an even timeline.
        mediaTime += kFrameTime;
        ZelTime due = start + static_cast<ZelTime>(frames) * kFrameTime;
        // In ms from start: frame 0 goes out at 0 and frame 1 late, at 130. Frame 2 was due at 80
        // and goes at once, also at 130. Frame 3 was due at 120, but before is now 130, so it
        // waits until 170. Frames 4, 5 and 6 follow at 170, 210 and 240, and the schedule is met
        // again.
        if (played[0] && before + kFrameTime > due) due = before + kFrameTime;
        WaitUntil(logic, due);
    }
};

// A stream the device stopped. (The device counts a stream as active only
// while it holds samples: a new one, or one the device drained between two
// frames, is inactive and still plays what it gets next.)
bool StreamGone(ZelAudioPlaybackStream *stream)
{
    return stream == nullptr || !ZelAudioPlaybackStreamIsStarted(stream);
}

// ParseWaveImage reports 0 bits for a format chunk too short to hold them, so such an image is
// refused here as well.
bool Playable(const AppLogicSound &sound) { return sound.channels == 1 && sound.bits == 16; }

// A thread cannot join itself, so the sound thread's last act is to post this event; the event's
// handling joins the thread and tells the host that its image is free.
void QueueEnd(AppLogic *logic, bool reportRefusal)
{
    if (AppLogicSendInternalEvent(APP_INTERNALEVENT_SOUNDTHREADEND, nullptr, 0, logic)) return;
    // Once the API is no longer started, a refused event is expected and stays silent:
    // AppLogicAudioStop joins the thread without needing the event.
    if (SarvoClientGetApiState() != SARVO_CLIENT_STATE_STARTED) return;
    AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "OnEvent() returned error!");
    if (reportRefusal) AppLogicSendCallError(logic, APP_AUDIO_ERROR_EVENT_REFUSED, nullptr);
}

// Plays the image once on the call's own speaker. All paths, including a bad image or no speaker,
// lead to QueueEnd, since the thread stays claimed and SoundBusy true until it is joined.
ZelInt32 PlaySnd(ZelThread *thread, void *argument)
{
    (void)thread;
    auto *logic = static_cast<AppLogic *>(argument);
    AppLogicSound sound;
    // The parsed sound points into the host's memory, which is not copied. The host must keep the
    // image until the end events arrive.
    const ZelUint32 parsed = ParseWaveImage(logic->audio.soundImage, logic->audio.soundLength, &sound);
    ZelAudioPlaybackDevice *speaker = nullptr;
    if (parsed == APP_WAVE_OK && Playable(sound)) {
        // The hold lasts for this block only. UseSpeaker must run inside it, so that no removal
        // falls between reading the speaker and noting it; from then on s_speaker keeps the device
        // alive.
        SpeakerHold hold(logic);
        if (LocalParticipant(logic) != nullptr) speaker = hold.get();
        if (speaker != nullptr) UseSpeaker(speaker);
    }
    if (speaker != nullptr) {
        ZelAudioPlaybackStream *stream = ZelAudioPlaybackDeviceAddStream(speaker, 0);
        if (stream != nullptr) {
            ZelAudioPlaybackStreamStart(stream);
            Pacer pacer;
            // Only whole frames are played: of 3,000 bytes, two frames (2,560 bytes) go out and
            // the last 440 are dropped.
            while (sound.size >= kFrameBytes && Holds(logic, kPlaySound)) {
                if (SpeakerGone() || StreamGone(stream)) {
                    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Audio player is disconnected while playing tone.");
                    break;
                }
                // Noted before PlayFrame, so the time spent building and handing over the frame
                // does not shift the pacing.
                pacer.Played();
                PlayFrame(logic, stream, sound.data, pacer.mediaTime);
                sound.data += kFrameBytes;
                sound.size -= kFrameBytes;
                pacer.Wait(logic);
            }
            // A stream the device has already stopped is not stopped again, but it is still
            // removed from the device.
            if (ZelAudioPlaybackStreamIsStarted(stream)) ZelAudioPlaybackStreamStop(stream);
            ZelAudioPlaybackDeviceRemoveStream(speaker, stream);
        }
        // After the stream's removal, the last use of speaker. A removal may be waiting for this
        // under the speaker manager's lock, so between UseSpeaker and here the thread must not ask
        // for that lock.
        LetGoOfSpeaker();
    }
    QueueEnd(logic, true);
    return 0;
}

// The log texts that differ between the two tones. about, using_, kept and stopped are used as
// format strings with one string argument, so each needs exactly one %s; noDevice and disconnected
// are printed as they are.
struct ToneTexts
{
    const char *about;         // "About to ... on %s"
    const char *noDevice;
    const char *using_;        // "Using %s to play ..."
    const char *disconnected;
    const char *kept;
    const char *stopped;
};

constexpr ToneTexts kRingtoneTexts = {"About to PlayRingtone on %s",
                                      "Couldn't find device to play ringtone",
                                      "Using %s to play ringtone",
                                      "Audio player is disconnected while playing ringing tone.",
                                      "Speaker %s is not stopped after play ringtone as it is used for audio",
                                      "Stopped %s after play ringtone"};
constexpr ToneTexts kCallingToneTexts = {"About to Callingtone on %s",
                                         "Couldn't find device to play Callingtone",
                                         "Using %s to play Callingtone",
                                         "Audio player is disconnected while playing Callingtone.",
                                         "Speaker %s is not stopped after play Callingtone as it is used for audio",
                                         "Stopped %s after play Callingtone"};

// The device a tone plays on: the "Ringtone Device" by its exact name, else
// the system's default; read under the manager's lock (selected: the call's
// speaker by name, read before it).
ZelAudioPlaybackDevice *ToneDevice(AppLogic *logic, ZelAudioPlaybackManager *manager, const ToneTexts &texts,
                                   const std::string &selected)
{
    ZelAudioPlaybackDevice *chosen = nullptr;
    const char *wanted = AppConfigurationGetRingtoneDeviceName(&appConfig);
    if (wanted != nullptr && wanted[0] != '\0') {
        const ZelUint32 count = ZelAudioPlaybackManagerGetNumDevices(manager);
        for (ZelUint32 i = 0; i < count && chosen == nullptr; ++i) {
            ZelAudioPlaybackDevice *device = ZelAudioPlaybackManagerGetDeviceAt(manager, i);
            // The first device with the wanted name wins; with no match chosen stays null and the
            // default is taken below.
            if (device != nullptr && strcmp(ZelAudioPlaybackDeviceGetName(device), wanted) == 0) chosen = device;
        }
    }
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, texts.about, chosen != nullptr ? ZelAudioPlaybackDeviceGetName(chosen) : "DEFAULT");
    // An empty selected means the call's speaker is unknown and matches nothing. The mark is set
    // only for a configured device, not when the tone falls back to the default.
    if (chosen != nullptr && !selected.empty() && selected == ZelAudioPlaybackDeviceGetName(chosen)) {
        // Taken here inside the speaker manager's lock, so code that holds speakerControlLock must
        // not go on to wait for that manager's lock.
        ZelMutexLock(&logic->speakerControlLock);
        logic->audio.ringtoneSharesCallSpeaker = 1;
        ZelMutexUnlock(&logic->speakerControlLock);
    }
    // This may still be null, on a system without a speaker; PlayTone then gives up.
    if (chosen == nullptr) chosen = ZelAudioPlaybackManagerGetDefaultDevice(manager);
    return chosen;
}

// Whether the call's renderer plays on the device.
bool CallSpeakerInUse(AppLogic *logic, ZelAudioPlaybackDevice *device)
{
    // Compares addresses only and does not touch the device, so it needs no DeviceHold.
    ZelApp *app = AppLogicGetApp(logic);
    return app != nullptr && ZelAppRendererGetAudioPlaybackDevice(&app->renderer) == device;
}

// Repeats the image on the tone's device until Holds says no or the speaker goes. It notes the
// device with UseSpeaker under the manager's lock, starts it if needed, plays, stops it unless the
// call uses it, and lets go of it last. The early returns come before UseSpeaker, so they have
// nothing to let go of.
void PlayTone(AppLogic *logic, ZelUint32 kind, const ToneTexts &texts)
{
    AppLogicSound sound;
    const ZelUint32 parsed = ParseWaveImage(logic->audio.soundImage, logic->audio.soundLength, &sound);
    // A sound shorter than one frame has nothing to repeat.
    if (parsed != APP_WAVE_OK || !Playable(sound) || sound.size < kFrameBytes) return;
    ZelAudioPlaybackManager *manager = &AppLogicGetDevices(logic)->audioPlaybackManager;
    // The device-selection manager's lock comes before a device manager's.
    std::string selected;
    // On failure the name is emptied, so a partly filled one cannot match a device in ToneDevice.
    if (!SarvoClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(
            logic->allocator, SARVO_CLIENT_DEVICE_TYPE_SPEAKER, &selected))
        selected.clear();
    ZelAudioPlaybackDevice *device = nullptr;
    std::string name;
    {
        applogicdevices::DeviceListHold hold(AppLogicGetDevices(logic), SARVO_CLIENT_DEVICE_TYPE_SPEAKER);
        device = ToneDevice(logic, manager, texts, selected);
        if (device != nullptr) {
            name = ZelAudioPlaybackDeviceGetName(device);
            // Still under the manager's lock, so the device cannot be removed between being chosen
            // and being noted.
            UseSpeaker(device);
        }
    }
    if (device == nullptr) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "%s", texts.noDevice);
        ZelMutexLock(&logic->speakerControlLock);
        logic->audio.ringtoneSharesCallSpeaker = 0;
        ZelMutexUnlock(&logic->speakerControlLock);
        return;
    }
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, texts.using_, name.c_str());
    ZelMutexLock(&logic->speakerControlLock);
    // A speaker that already runs, perhaps for the call, is used as it is; starting it is left to
    // the case where nobody has.
    if (!ZelAudioPlaybackDeviceIsStarted(device)) ZelAudioPlaybackDeviceStart(device, 16000, 1, 16, nullptr);
    ZelMutexUnlock(&logic->speakerControlLock);
    ZelAudioPlaybackStream *stream = ZelAudioPlaybackDeviceAddStream(device, 0);
    bool gone = false;
    if (stream != nullptr) {
        ZelAudioPlaybackStreamStart(stream);
        // One Pacer serves all repeats, so media time and the 40 ms schedule run on across the
        // point where the sound starts over.
        Pacer pacer;
        while (!gone && Holds(logic, kind)) {
            // The copy is used up while sound keeps the start and full size for the next pass.
            // With 2.5 frames of data, each pass plays 2 frames.
            AppLogicSound pass = sound;
            while (pass.size >= kFrameBytes && Holds(logic, kind)) {
                if (SpeakerGone() || StreamGone(stream)) {
                    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "%s", texts.disconnected);
                    gone = true;
                    break;
                }
                pacer.Played();
                PlayFrame(logic, stream, pass.data, pacer.mediaTime);
                pass.data += kFrameBytes;
                pass.size -= kFrameBytes;
                pacer.Wait(logic);
            }
            if (!gone && Holds(logic, kind)) std::this_thread::yield();
        }
        if (ZelAudioPlaybackStreamIsStarted(stream)) ZelAudioPlaybackStreamStop(stream);
        ZelAudioPlaybackDeviceRemoveStream(device, stream);
    }
    // A removed speaker is its manager's to stop and free.
    gone = gone || SpeakerGone();
    ZelMutexLock(&logic->speakerControlLock);
    // Decided under speakerControlLock, together with clearing ringtoneSharesCallSpeaker below.
    // Stopping a device the call's renderer plays on would silence the call.
    if (!gone && !CallSpeakerInUse(logic, device)) {
        ZelAudioPlaybackDeviceStop(device);
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, texts.stopped, name.c_str());
    } else if (!gone) {
        AUDIO_LOG(ZEL_LOG_LEVEL_INFO, texts.kept, name.c_str());
    }
    logic->audio.ringtoneSharesCallSpeaker = 0;
    ZelMutexUnlock(&logic->speakerControlLock);
    // Last, because the stop above still uses the device; a removal waiting in
    // AppLogicAudioSoundSpeakerRemoved goes on from here.
    LetGoOfSpeaker();
}

ZelInt32 PlayRingtoneThreadEntry(ZelThread *thread, void *argument)
{
    (void)thread;
    auto *logic = static_cast<AppLogic *>(argument);
    PlayTone(logic, kRingtone, kRingtoneTexts);
    // With false, an end event refused for a tone is logged but not reported to the host as a call
    // error.
    QueueEnd(logic, false);
    return 0;
}

ZelInt32 PlayCallingToneThreadEntry(ZelThread *thread, void *argument)
{
    (void)thread;
    auto *logic = static_cast<AppLogic *>(argument);
    PlayTone(logic, kCallingTone, kCallingToneTexts);
    QueueEnd(logic, false);
    return 0;
}

// The payload is the address itself, not the bytes it points to: &image is the address of the
// parameter, and sizeof(image) is the size of a pointer.
void SendEndEvents(AppLogic *logic, const void *image)
{
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE, &image, sizeof(image));
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE, &image, sizeof(image));
}

// The first part stays true after the last frame until the thread is joined, so a request that
// arrives while the end event is still queued is refused too.
bool SoundBusy() { return AppLogicAudioSoundBusy() || AppLogicSoundBusy(); }

// The caller must have found SoundBusy false: the image, length and kind written here would
// otherwise replace those of a sound that still plays.
void StartSoundThread(AppLogic *logic, const SarvoClientSoundRecord *record, ZelUint32 kind, const char *name,
                      ZelThreadEntry entry)
{
    AppLogicAudioState *audio = &logic->audio;
    // Built for the first sound and kept for later ones. The other users check soundWakeBuilt, or
    // that a sound thread exists, before they touch the lock.
    if (!audio->soundWakeBuilt) {
        ZelConditionLockConstruct(&audio->soundLock);
        ZelConditionConstruct(&audio->soundWake, &audio->soundLock);
        audio->soundWakeBuilt = 1;
    }
    audio->soundImage = record->image;
    audio->soundLength = record->length;
    audio->soundKind = kind;
    // A stop left over from the previous sound would make Holds false before the first frame. It
    // has to be cleared before the thread starts.
    audio->soundStop.store(0);
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&audio->soundThread, name, priority, 0, entry, logic) == nullptr) {
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        return;
    }
    // Set before the start: a short sound may post its end event before ZelThreadStart returns,
    // and JoinSoundThread ignores a thread whose flag is still 0.
    audio->soundThreadBuilt.store(1);
    logic->tonePlaying.store(1);
    if (!ZelThreadStart(&audio->soundThread)) {
        ZelThreadDestruct(&audio->soundThread);
        audio->soundThreadBuilt.store(0);
        AUDIO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        logic->tonePlaying.store(0);
    }
}

// Joins the sound thread when the caller is the first to claim it: the end
// event (event thread) and the logic's stop (the host's thread) may meet.
bool JoinSoundThread(AppLogic *logic)
{
    AppLogicAudioState *audio = &logic->audio;
    // The exchange lets exactly one caller see the 1 and join. The other gets false at once,
    // without waiting for the thread to end.
    if (!audio->soundThreadBuilt.exchange(0)) return false;
    ZelThreadJoin(&audio->soundThread);
    ZelThreadDestruct(&audio->soundThread);
    logic->tonePlaying.store(0);
    return true;
}

}  // namespace

// Walks the chunks of a RIFF/WAVE image for a format and a data chunk. On success sound points
// into the image, so it lasts no longer than the image does; on failure only sound->image is set.
ZelUint32 ParseWaveImage(const void *imageData, ZelUint32 length, AppLogicSound *sound)
{
    memset(sound, 0, sizeof(*sound));
    sound->image = imageData;
    const auto *image = static_cast<const unsigned char *>(imageData);
    if (image == nullptr || length < 8 || memcmp(image, "RIFF", 4) != 0) return APP_WAVE_NOT_RIFF;
    if (length < 12 || memcmp(image + 8, "WAVE", 4) != 0) return APP_WAVE_NOT_WAVE;
    // 64 bits, because the header's size can be as large as 4,294,967,295 and adding 8 would wrap
    // in 32 bits. The end is the smaller of this and the real length, so an overstated size does
    // not lead the walk outside the image.
    const ZelUint64 riffEnd = static_cast<ZelUint64>(Word(image + 4)) + 8;
    const ZelUint64 end = riffEnd < length ? riffEnd : length;
    const unsigned char *format = nullptr;
    ZelUint32 formatSize = 0;
    const unsigned char *data = nullptr;
    ZelUint32 dataSize = 0;
    bool finished = false;
    // The first chunk follows the 12 bytes of RIFF, size and WAVE. A tail of fewer than 8 bytes
    // cannot hold a chunk header and is ignored.
    for (ZelUint64 at = 12; at + 8 <= end && !finished;) {
        const unsigned char *chunk = image + at;
        const ZelUint32 size = Word(chunk + 4);
        const ZelUint64 body = at + 8;
        // body is at most end here, so the subtraction cannot wrap; comparing this way also rules
        // out a size that reaches past the image.
        if (size > end - body) return APP_WAVE_CHUNK_PAST_END;
        if (memcmp(chunk, "fmt ", 4) == 0 && format == nullptr) {
            if (size < 14) return APP_WAVE_SHORT_FORMAT;
            format = image + body;
            formatSize = size;
            // A format that comes after its data completes the search, provided that data was not
            // empty. Otherwise the walk goes on to the next data chunk.
            finished = data != nullptr && dataSize != 0;
        } else if (memcmp(chunk, "data", 4) == 0) {
            // Once the format is known, the next data chunk settles the matter, even an empty one.
            // The result is then APP_WAVE_OK with size 0, for which the players send no frame.
            if (format != nullptr) {
                data = image + body;
                dataSize = size;
                finished = true;
            } else if (data == nullptr || dataSize == 0) {
                data = image + body;
                dataSize = size;
            }
        }
        // Chunks start at even offsets, so an odd size is followed by one pad byte: a 5-byte chunk
        // at 12 has its body at 20 and the next chunk at 26.
        at = body + size + (size & 1u);
    }
    // finished is set only when both chunks were found, so format and data are not null below.
    if (!finished) return APP_WAVE_NO_SOUND;
    sound->data = data;
    sound->size = dataSize;
    sound->format = format;
    sound->formatSize = formatSize;
    sound->channels = Half(format + 2);
    // The bits live at offset 14; a 14-byte format chunk does not hold them.
    sound->bits = formatSize >= 16 ? Half(format + 14) : 0;
    return APP_WAVE_OK;
}

void AppLogicAudioSetFrameHookForTest(AppLogicAudioFrameHook hook, void *context)
{
    // Stored before the hook, so a frame that already sees the new hook also finds its context.
    s_frameHookContext.store(context);
    s_frameHook.store(hook);
}

ZelBool AppLogicAudioSoundBusy(void) { return appLogic.audio.soundThreadBuilt.load() != 0; }

// Runs in the speaker manager's removal and returns only when the sound thread no longer uses the
// device, since the manager frees it afterwards. A speaker that no sound uses returns at once.
void AppLogicAudioSoundSpeakerRemoved(AppLogic *logic, ZelAudioPlaybackDevice *speaker)
{
    std::unique_lock<std::mutex> playing(s_speaker.lock);
    if (speaker == nullptr || s_speaker.device != speaker) return;
    AUDIO_LOG(ZEL_LOG_LEVEL_INFO, "Sound's speaker %s is removed: stopping its sound",
              ZelAudioPlaybackDeviceGetName(speaker));
    s_speaker.gone.store(1);
    // Told under the wait's lock, so the thread cannot start a frame's wait
    // after the wake-up without seeing it.
    AppLogicAudioState *audio = &logic->audio;
    if (audio->soundWakeBuilt) {
        ZelConditionLockLock(&audio->soundLock);
        ZelConditionNotifyAll(&audio->soundWake);
        ZelConditionLockUnlock(&audio->soundLock);
    }
    // The wait gives up s_speaker.lock while it sleeps, which LetGoOfSpeaker needs to clear
    // device. The predicate also covers a thread that let go before the wait began.
    s_speaker.released.wait(playing, [speaker] { return s_speaker.device != speaker; });
}

void OnGuiPlaySound(AppLogic *logic, const SarvoClientSoundRecord *record)
{
    if (SoundBusy()) {
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Play Sound Thread created and busy!");
        // The refused sound gets its end events right away, with its own address, so the host can
        // release that image while the other sound plays on.
        SendEndEvents(logic, record->image);
        return;
    }
    if (record->image == nullptr) {
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Play Sound - null  data passed");
        SendEndEvents(logic, record->image);
        return;
    }
    StartSoundThread(logic, record, kPlaySound, "AppLogicPlaySoundThread", PlaySnd);
}

void OnGuiPlayRingtone(AppLogic *logic, const SarvoClientSoundRecord *record)
{
    if (SoundBusy()) {
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Play Sound Thread created and busy!");
        return;
    }
    // A null image is not tested here: ParseWaveImage refuses it on the thread, which then ends in
    // the usual way.
    StartSoundThread(logic, record, kRingtone, "AppLogicPlaySoundThread", PlayRingtoneThreadEntry);
}

void OnGuiPlayCallingtone(AppLogic *logic, const SarvoClientSoundRecord *record)
{
    if (SoundBusy()) {
        AUDIO_LOG(ZEL_LOG_LEVEL_WARNING, "Play Sound Thread created and busy!");
        return;
    }
    StartSoundThread(logic, record, kCallingTone, "AppLogicPlayCallingToneSoundThread", PlayCallingToneThreadEntry);
}

// Returns ZEL_FALSE and sends nothing when no thread is left to claim, for example when the
// logic's stop joined it first.
ZelBool AppLogicAudioOnSoundThreadEnd(AppLogic *logic)
{
    if (!JoinSoundThread(logic)) return ZEL_FALSE;
    // After the join, so the thread no longer reads the image when the host hears that it may free
    // it; before the address is cleared, because the events carry it.
    SendEndEvents(logic, logic->audio.soundImage);
    logic->audio.soundImage = nullptr;
    logic->audio.soundLength = 0;
    return ZEL_TRUE;
}

// Ends a ring tone without waiting for its end event: it stops and joins the thread and sends the
// end events before it returns. Other kinds are left alone. It must not run on the sound thread,
// which would then join itself.
void AppLogicAudioEndRingtone(AppLogic *logic)
{
    AppLogicAudioState *audio = &logic->audio;
    if (!audio->soundThreadBuilt.load() || audio->soundKind != kRingtone || !audio->soundWakeBuilt) return;
    // Told under the lock, so the thread cannot start a frame's wait after
    // the wake-up without seeing it.
    ZelConditionLockLock(&audio->soundLock);
    audio->soundStop.store(1);
    ZelConditionNotifyAll(&audio->soundWake);
    ZelConditionLockUnlock(&audio->soundLock);
    AppLogicAudioOnSoundThreadEnd(logic);
}

// ---- the unit ------------------------------------------------------------------------

namespace {

// Copies the two fields out with memcpy, so the host's block needs no particular alignment. On a
// null block or a wrong size the record stays zeroed.
bool TakeSoundRecord(const void *block, ZelUint32 size, SarvoClientSoundRecord *record)
{
    memset(record, 0, sizeof(*record));
    if (block == nullptr || !AppLogicEventSizeIsValid(size, SARVO_CLIENT_SOUND_RECORD_SIZE)) return false;
    memcpy(&record->image, block, sizeof(record->image));
    memcpy(&record->length, static_cast<const unsigned char *>(block) + offsetof(SarvoClientSoundRecord, length), 4);
    return true;
}

// ZEL_FALSE means a malformed block. A sound refused because another one plays still counts as
// handled.
ZelBool InPlaySound(AppLogic *logic, const void *block, ZelUint32 size)
{
    SarvoClientSoundRecord record;
    if (!TakeSoundRecord(block, size, &record)) return ZEL_FALSE;
    OnGuiPlaySound(logic, &record);
    return ZEL_TRUE;
}

ZelBool InPlayRingtone(AppLogic *logic, const void *block, ZelUint32 size)
{
    SarvoClientSoundRecord record;
    if (!TakeSoundRecord(block, size, &record)) return ZEL_FALSE;
    OnGuiPlayRingtone(logic, &record);
    return ZEL_TRUE;
}

ZelBool InPlayCallingTone(AppLogic *logic, const void *block, ZelUint32 size)
{
    SarvoClientSoundRecord record;
    if (!TakeSoundRecord(block, size, &record)) return ZEL_FALSE;
    OnGuiPlayCallingtone(logic, &record);
    return ZEL_TRUE;
}

// A missing byte reads as 0, which the mute events take as unmute and the setting events as off.
ZelUint8 Byte(const void *block, ZelUint32 size) { return block != nullptr && size >= 1 ? *static_cast<const ZelUint8 *>(block) : 0; }

// Fewer than 4 bytes or a null block count as 0; bytes after the fourth are ignored.
ZelUint32 Count(const void *block, ZelUint32 size)
{
    ZelUint32 value = 0;
    if (block != nullptr && size >= 4) memcpy(&value, block, 4);
    return value;
}

ZelBool InMuteAudioIn(AppLogic *logic, const void *block, ZelUint32 size)
{
    const ZelBool mute = Byte(block, size) != 0 ? ZEL_TRUE : ZEL_FALSE;
    // An unmute during an audio restart is only noted and counts as handled;
    // LogicAudioRestartEnded sends it on later. A mute is never held: it cancels a noted unmute
    // and goes through now.
    if (LogicAudioHoldUnmute(logic, ZEL_TRUE, mute)) return ZEL_TRUE;
    SetMicrophoneMute(mute, logic);
    return ZEL_TRUE;
}

ZelBool InMuteAudioOut(AppLogic *logic, const void *block, ZelUint32 size)
{
    const ZelBool mute = Byte(block, size) != 0 ? ZEL_TRUE : ZEL_FALSE;
    if (LogicAudioHoldUnmute(logic, ZEL_FALSE, mute)) return ZEL_TRUE;
    SetSpeakerMute(logic, mute);
    return ZEL_TRUE;
}

ZelBool InSetEchoCancel(AppLogic *logic, const void *block, ZelUint32 size)
{
    // OnGuiSetAudioSetting takes both settings, so the one this event does not change is passed
    // with its present value; InSetAudioAgc does the reverse.
    OnGuiSetAudioSetting(logic, Byte(block, size) != 0 ? ZEL_TRUE : ZEL_FALSE, DeviceSelectionManagerAgcEnabled());
    return ZEL_TRUE;
}

ZelBool InSetAudioAgc(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiSetAudioSetting(logic, DeviceSelectionManagerEchoCancellationEnabled(),
                         Byte(block, size) != 0 ? ZEL_TRUE : ZEL_FALSE);
    return ZEL_TRUE;
}

ZelBool InStartAcquire(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(size, 4)) return ZEL_FALSE;
    OnGuiStartAcquireAudio(logic, Count(block, size));
    return ZEL_TRUE;
}

ZelBool InStopAcquire(AppLogic *logic, const void *, ZelUint32)
{
    OnGuiStopAcquireAudio(logic);
    return ZEL_TRUE;
}

ZelBool InStartSend(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiSendAudioStart(logic, block, size);
    return ZEL_TRUE;
}

ZelBool InStopSend(AppLogic *logic, const void *, ZelUint32)
{
    OnGuiSendAudioStop(logic);
    return ZEL_TRUE;
}

ZelBool InSendFrame(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiSendAudioFrame(logic, block, size);
    return ZEL_TRUE;
}

ZelUint32 RequestSetMicrophoneVolume(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return SetMicrophoneVolume(logic, block, size);
}

ZelUint32 RequestGetSpeakerVolume(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return GetSpeakerVolume(logic, block, size);
}

ZelUint32 RequestSetSpeakerVolume(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return SetSpeakerVolume(logic, block, size);
}

ZelUint32 RequestEchoRecommendation(AppLogic *, void *block, ZelUint32 size, ZelUint32)
{
    return GetEchoRecommendation(block, size);
}

// Runs after the restart thread has waited out its deadline; unless a later restart is waiting,
// the held unmutes go out from here.
void OnAudioRestartEnd(AppLogic *logic, const void *, ZelUint32) { LogicAudioRestartEnded(logic); }

}  // namespace

void AppLogicAudioRegister(void)
{
    // Takes back the stopped mark an earlier AppLogicAudioStop left; with it,
    // LogicAudioRestartBegin would refuse each restart after the logic starts again.
    LogicAudioRestartAllow();
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, InMuteAudioIn);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, InMuteAudioOut);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_PLAY_SOUND, InPlaySound);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_PLAY_RINGTONE, InPlayRingtone);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_PLAY_CALLING_TONE, InPlayCallingTone);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL, InSetEchoCancel);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SET_AUDIO_AGC, InSetAudioAgc);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_START_ACQUIRE_AUDIO, InStartAcquire);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_STOP_ACQUIRE_AUDIO, InStopAcquire);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_START_AUDIO_SEND, InStartSend);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_STOP_AUDIO_SEND, InStopSend);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SEND_AUDIO_FRAME, InSendFrame);
    // The volumes read the object's participant, which a leave releases.
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, AppObjectHeldAnswer<RequestSetMicrophoneVolume>);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT, AppObjectHeldAnswer<RequestGetSpeakerVolume>);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, AppObjectHeldAnswer<RequestSetSpeakerVolume>);
    // Registered without AppObjectHeldAnswer, as the request does not use the logic or its
    // application object.
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, RequestEchoRecommendation);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_AUDIO_RESTART_THREADEND, OnAudioRestartEnd);
}

// Ends the sound thread first and then the audio restart, waiting for both threads. A sound ended
// here sends no end events.
void AppLogicAudioStop(AppLogic *logic)
{
    AppLogicAudioState *audio = &logic->audio;
    if (audio->soundThreadBuilt.load()) {
        // Set before the lock is taken, which is enough: the thread tests it under soundLock
        // before it sleeps, and the notification is sent under that lock, so it sees either the
        // flag or the wake-up.
        audio->soundStop.store(1);
        ZelConditionLockLock(&audio->soundLock);
        ZelConditionNotifyAll(&audio->soundWake);
        ZelConditionLockUnlock(&audio->soundLock);
        // When the event thread claimed the join first, the image is left alone, since
        // AppLogicAudioOnSoundThreadEnd still needs its address for the end events.
        if (JoinSoundThread(logic)) {
            audio->soundImage = nullptr;
            audio->soundLength = 0;
        }
    }
    LogicAudioRestartStop(logic);
    LogicRestoreMicMasterVolume(logic);
    AudioEchoCouplingDataDestruct(logic);
}
