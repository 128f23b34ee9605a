// The renderer's received audio: one playback stream per remote audio
// source on the chosen speaker, the playback level for the meters, the
// speaker volume applied to the mix, the mix handed to the echo suppressor
// as its reference, and the video delay windows that keep each
// participant's tiles in step with its audio.
//
// The players live in the renderer's list under audioStreamLock, found by
// their source; a frame is played with that lock held, so a player and its
// stream never go while a media thread uses them. Lock order: speakerLock,
// then audioStreamLock, then a stream's and its device's locks.
#include <cstdio>
#include <cstring>
#include <new>

#include "ZelAppRendererInternal.h"
#include "ZelAudioAES.h"
#include "ZelAudioGain.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelAudioPlaybackStream.h"
#include "ZelAudioVoiceDetector.h"
#include "ZelClientUtils.h"
#include "ZelMediaFrame.h"
#include "ZelScalarVectors.h"
#include "ZelThread.h"
#include "ZelTilesScene.h"

// The level that stands for silence. It is also the lower bound used when levels are smoothed or
// moved by the volume.
#define NO_LEVEL (-96)
#define MAX_DECISIONS 40u
// StopSpeaker sleeps 1,000,000 ns between polls, so 200 polls bound its wait to about 200 ms.
#define STOP_POLLS 200u

// One remote audio source and the stream it plays on. A player outlives its stream: it stays in
// the list while no speaker runs, and gets a new stream at the next start.
struct ZelAppAudioPlayer
{
    ZelInt32 references;
    // The player's own copy, made when it is added and destructed in FreePlayer, so it doesn't
    // depend on the caller's object.
    ZelRemoteSource source;
    // Null while the player is silent. GiveStream and DropStream change it together with
    // r->audioStreamCount.
    ZelAudioPlaybackStream *stream;
    ZelLocalParticipant *localParticipant;
    // The talk the source's frames carry: when it began, -1 while silent,
    // and the last frame marked as speech (audioStreamLock).
    ZelTime talkStart;
    // Monotonic time. It has a meaning only while talkStart is not -1.
    ZelTime lastSpeech;
};

// A talk lasts over pauses between words shorter than this.
#define TALK_HANGOVER_NS 1000000000ll

// The audio state hung on r->audio. Two groups of fields live here under different rules: the
// players belong to audioStreamLock, while the detector, scratch and gain are worked on by the mix
// callback.
struct ZelAppRendererAudio
{
    ZelVector_ZelVoidPtr players;  // ZelAppAudioPlayer *, under audioStreamLock
    // The mix's voice detector, used on the speaker's thread only.
    ZelAudioVoiceDetector detector;
    // Says whether detector holds a constructed object. It must be checked before the detector is
    // used or destructed, since construction can fail.
    ZelUint8 detectorMade;
    // The format the detector was last built for. DetectVoice compares the mix with it and
    // rebuilds the detector when they differ.
    ZelUint32 detectorRate;
    ZelUint32 detectorChannels;
    ZelInt16 scratch[ZEL_AUDIO_PLAYBACK_DEVICE_MAX_SAMPLES];
    // The speaker volume's stage, used on the speaker's thread only.
    ZelAudioGain gain;
};

// Gives null before ZelAppRendererAudioConstruct_ and after ZelAppRendererAudioDestruct_, which is
// why the entry points test it first.
static ZelAppRendererAudio *Audio(ZelAppRenderer *r) { return static_cast<ZelAppRendererAudio *>(r->audio); }

// Levels are read and written by the media and speaker threads without a common lock. Relaxed
// order is enough because a level doesn't announce that other data is ready.
static ZelInt32 LoadLevel(const ZelInt32 *level) { return __atomic_load_n(level, __ATOMIC_RELAXED); }
static void StoreLevel(ZelInt32 *level, ZelInt32 value) { __atomic_store_n(level, value, __ATOMIC_RELAXED); }

// Levels ---------------------------------------------------------------------------

static ZelInt32 DivideRounded(ZelInt32 value, ZelInt32 divisor)
{
    // Rounds to the nearest whole number, with halves going away from zero. Plain division cuts
    // towards zero, so negative values are rounded as positives and negated: -7 by 4 gives -((7 +
    // 2) / 4) = -2, where -7 / 4 would give -1.
    return value >= 0 ? (value + divisor / 2) / divisor : -((-value + divisor / 2) / divisor);
}

// Moves the meter up almost at once and down slowly. The next two branches differ in weight and in
// the limit on a fall, so short gaps between words don't make the meter drop.
ZelInt32 ZelAppRendererSmoothLevel_(ZelInt32 speakerLevel, ZelInt32 frameLevel)
{
    if (frameLevel < speakerLevel)
    {
        ZelInt32 next = DivideRounded(frameLevel + 3 * speakerLevel, 4);
        // A fall is at most 1 a call and never goes past NO_LEVEL. From -20 with a frame at -60,
        // the average is (-60 - 60) / 4 = -30, but the floor is -21, so the result is -21.
        ZelInt32 floor = speakerLevel - 1 > NO_LEVEL ? speakerLevel - 1 : NO_LEVEL;
        return next > floor ? next : floor;
    }
    // On a rise the new frame has 127 parts of 128. From -60 with a frame at -20 this is -2600 /
    // 128, which rounds to -20, so one call is enough.
    return DivideRounded(speakerLevel + 127 * frameLevel, 128);
}

// Tells how far a volume in percent moves a level. Volume 100 gives 0, lower volumes give a
// negative offset and higher ones a positive offset.
ZelInt32 ZelAppRendererVolumeLevelOffset_(ZelUint32 volume)
{
    static const ZelInt32 low[10] = {-60, -40, -34, -30, -28, -26, -24, -23, -22, -21};
    static const ZelInt32 tens[20] = {-20, -14, -10, -8, -6, -4, -3, -2, -1, 0, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};
    // Below 10 each single percent has its own entry, because the offset changes steeply there.
    if (volume < 10)
        return low[volume];
    // From 10 on, ten volumes share an entry, and the -1 puts each round number at the end of its
    // group: 50 gives step 4 and -6, 51 gives step 5 and -4, 100 gives step 9 and 0. Volumes above
    // 200 stay at the last entry, 6.
    ZelUint32 step = (volume - 1) / 10;
    return tens[step < 20 ? step : 19];
}

static void SmoothSpeakerLevel(ZelAppRenderer *r)
{
    // Runs both after a played frame and after a mixed block. As a fall is limited to 1 a call,
    // the number of calls sets how fast the meter sinks.
    const ZelInt32 level = ZelAppRendererSmoothLevel_(LoadLevel(&r->speakerLevel), LoadLevel(&r->lastFrameLevel));
    StoreLevel(&r->speakerLevel, level);
}

// Players --------------------------------------------------------------------------

// The player of source (audioStreamLock held), or null; index gets its place.
static ZelAppAudioPlayer *FindPlayer(ZelAppRendererAudio *a, const ZelRemoteSource *source, ZelUint32 *index)
{
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&a->players); ++i)
    {
        auto *p = static_cast<ZelAppAudioPlayer *>(*ZelVector_ZelVoidPtrAt(&a->players, i));
        // Sources are compared by their impl pointer, so another ZelRemoteSource object for the
        // same source finds the same player. When nothing matches, index is left untouched.
        if (p->source.impl == source->impl)
        {
            if (index != nullptr)
                *index = i;
            return p;
        }
    }
    return nullptr;
}

// A stream on speaker for the player, counted, named and started
// (audioStreamLock held).
static void GiveStream(ZelAppRenderer *r, ZelAudioPlaybackDevice *speaker, ZelAppAudioPlayer *p)
{
    // The player's address serves as the value that identifies the stream to the device, so the
    // stream must be removed before the player is freed.
    p->stream = ZelAudioPlaybackDeviceAddStream(speaker, (ZelUintPtr)p);
    // Without a stream the player remains valid but silent, and the count isn't raised.
    // StartSpeaker tries again for players whose stream is null.
    if (p->stream == nullptr)
    {
        RLOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioPlaybackDeviceAddStream failed");
        return;
    }
    r->audioStreamCount += 1;
    const char *name = ZelRemoteParticipantGetName(ZelRemoteSourceGetParticipant(&p->source));
    ZelAudioPlaybackStreamSetName(p->stream, name != nullptr ? name : "");
    ZelAudioPlaybackStreamStart(p->stream);
}

// Stops and removes the player's stream (audioStreamLock held).
static void DropStream(ZelAppRenderer *r, ZelAudioPlaybackDevice *speaker, ZelAppAudioPlayer *p)
{
    if (p->stream == nullptr)
        return;
    // The stream is stopped before the device removes it, and the pointer is cleared afterwards so
    // that a second DropStream returns at once.
    ZelAudioPlaybackStreamStop(p->stream);
    if (speaker != nullptr)
        ZelAudioPlaybackDeviceRemoveStream(speaker, p->stream);
    p->stream = nullptr;
    // StartSpeaker sets the count to zero by itself, and the count is unsigned: lowering it from 0
    // would wrap to a huge number.
    if (r->audioStreamCount > 0)
        r->audioStreamCount -= 1;
    // With the last stream gone no played frame will replace the level, so it is set to silence.
    // Otherwise the meter would keep hanging at the last sound.
    if (r->audioStreamCount == 0)
        StoreLevel(&r->lastFrameLevel, NO_LEVEL);
}

// Releases only the source copy and the memory. The caller must already have dropped the stream
// and made sure that the player can't be found in the list again.
static void FreePlayer(ZelAppRenderer *r, ZelAppAudioPlayer *p)
{
    ZelRemoteSourceDestruct(&p->source);
    ZelAllocatorDeallocate(r->allocator, p, sizeof(*p));
}

void ZelAppRendererAddAudioPlayer_(ZelAppRenderer *r, ZelLocalParticipant *lp, const ZelRemoteSource *source)
{
    ZelAppRendererAudio *a = Audio(r);
    if (a == nullptr || source == nullptr || source->impl == nullptr)
        return;
    // speakerLock is held throughout so that the speaker can't be exchanged between the test of
    // its state and the moment the stream is added to it.
    ZelMutexLock(&r->speakerLock);
    ZelMutexLock(&r->audioStreamLock);
    // Adding a source twice keeps the first player and its stream; two players would play the same
    // source twice.
    if (FindPlayer(a, source, nullptr) != nullptr)
    {
        ZelMutexUnlock(&r->audioStreamLock);
        ZelMutexUnlock(&r->speakerLock);
        return;
    }
    auto *p = static_cast<ZelAppAudioPlayer *>(ZelAllocatorAllocate(r->allocator, sizeof(ZelAppAudioPlayer)));
    if (p == nullptr)
    {
        ZelMutexUnlock(&r->audioStreamLock);
        ZelMutexUnlock(&r->speakerLock);
        RLOG(ZEL_LOG_LEVEL_DEBUG, "ZelAppAudioPlayerCreate - ZelAllocatorAllocate failed");
        return;
    }
    p->references = 1;
    p->stream = nullptr;
    p->localParticipant = lp;
    p->talkStart = -1;
    p->lastSpeech = 0;
    ZelRemoteSourceConstructCopy(&p->source, source);
    // A missing or stopped speaker is logged but doesn't stop the adding. State 0 means the device
    // is running, and only then is a stream asked for.
    ZelAudioPlaybackDevice *speaker = r->speaker;
    if (speaker == nullptr)
        RLOG(ZEL_LOG_LEVEL_WARNING, "No audio playback device available");
    else if (ZelAudioPlaybackDeviceGetState(speaker) != 0)
        RLOG(ZEL_LOG_LEVEL_ERROR, "State of audio playback device is not valid = %u",
             (ZelUint32)ZelAudioPlaybackDeviceGetState(speaker));
    else
        GiveStream(r, speaker, p);
    // PushBack takes the address of an element, and the elements are void pointers, so the player
    // needs a variable of that type.
    void *element = p;
    if (!ZelVector_ZelVoidPtrPushBack(&a->players, &element))
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG, "ZelAppAudioPlayerCreate - ZelAllocatorAllocate failed");
        // A player that isn't in the list could never be found or freed later, so everything is
        // undone here: the stream first, as it was made with the player's address.
        DropStream(r, speaker, p);
        FreePlayer(r, p);
    }
    ZelMutexUnlock(&r->audioStreamLock);
    ZelMutexUnlock(&r->speakerLock);
}

void ZelAppRendererRemoveAudioPlayer_(ZelAppRenderer *r, const ZelRemoteSource *source)
{
    ZelAppRendererAudio *a = Audio(r);
    if (a == nullptr || source == nullptr || source->impl == nullptr)
        return;
    ZelMutexLock(&r->speakerLock);
    ZelMutexLock(&r->audioStreamLock);
    ZelUint32 index = 0;
    ZelAppAudioPlayer *p = FindPlayer(a, source, &index);
    if (p == nullptr)
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Audio playback userdata is not valid");
    else
    {
        // The entry leaves the list while the lock is held and before the player is freed, so a
        // media thread waiting for the lock will no longer find it.
        ZelVector_ZelVoidPtrErase(&a->players, ZelVector_ZelVoidPtrAt(&a->players, index));
        if (r->speaker == nullptr)
            RLOG(ZEL_LOG_LEVEL_ERROR, "Invalid playback device");
        else if (p->stream == nullptr)
            RLOG(ZEL_LOG_LEVEL_ERROR, "audioPlayer is invalid");
        p->references -= 1;
        DropStream(r, r->speaker, p);
        FreePlayer(r, p);
    }
    ZelMutexUnlock(&r->audioStreamLock);
    ZelMutexUnlock(&r->speakerLock);
}

ZelUint32 ZelAppRendererGetAudioPlayerCount_(ZelAppRenderer *r)
{
    if (Audio(r) == nullptr)
        return 0;
    ZelMutexLock(&r->audioStreamLock);
    // Counts players, including silent ones without a stream, so it can differ from
    // r->audioStreamCount.
    const ZelUint32 n = ZelVector_ZelVoidPtrSize(&Audio(r)->players);
    ZelMutexUnlock(&r->audioStreamLock);
    return n;
}

// Fills up to max entries in list order and returns how many were written. Sources that don't talk
// are listed too, with a time of -1.
ZelUint32 ZelAppRendererGetAudioActivity(ZelAppRenderer *r, ZelAppRendererAudioActivity *entries, ZelUint32 max)
{
    if (r == nullptr || Audio(r) == nullptr || entries == nullptr)
        return 0;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&r->audioStreamLock);
    const ZelUint32 size = ZelVector_ZelVoidPtrSize(&Audio(r)->players);
    ZelUint32 n = 0;
    for (ZelUint32 i = 0; i < size && n < max; ++i, ++n)
    {
        auto *p = static_cast<ZelAppAudioPlayer *>(*ZelVector_ZelVoidPtrAt(&Audio(r)->players, i));
        const char *name = ZelRemoteParticipantGetName(ZelRemoteSourceGetParticipant(&p->source));
        // snprintf cuts a long name to the field and still ends it with a zero byte. A missing
        // name becomes an empty one.
        snprintf(entries[n].name, sizeof(entries[n].name), "%s", name != nullptr ? name : "");
        // The talk's end is worked out here and not stored. With a start at 5 s and the last
        // speech at 9.2 s, a call at 10 s reports 5 s of talk; at 10.3 s the pause is 1.1 s and
        // the result is -1.
        const bool talking = p->talkStart >= 0 && now - p->lastSpeech <= TALK_HANGOVER_NS;
        entries[n].time = talking ? now - p->talkStart : -1;
    }
    ZelMutexUnlock(&r->audioStreamLock);
    return n;
}

ZelAudioPlaybackStream *ZelAppRendererGetAudioStream_(ZelAppRenderer *r, const ZelRemoteSource *source)
{
    if (Audio(r) == nullptr || source == nullptr)
        return nullptr;
    ZelMutexLock(&r->audioStreamLock);
    ZelAppAudioPlayer *p = FindPlayer(Audio(r), source, nullptr);
    // The lock covers the search only. After the return the stream lasts just until its source is
    // removed or the speaker is stopped, so the caller must keep those from happening while it
    // uses the stream.
    ZelAudioPlaybackStream *s = p != nullptr ? p->stream : nullptr;
    ZelMutexUnlock(&r->audioStreamLock);
    return s;
}

// The speaker ----------------------------------------------------------------------

static void StartSpeaker(ZelAppRenderer *r, ZelAudioPlaybackDevice *speaker)
{
    if (speaker == nullptr)
        return;
    ZelMutexLock(&r->audioStreamLock);
    r->audioStreamCount = 0;
    ZelMutexUnlock(&r->audioStreamLock);
    // The suppressor's state is reset before the new playback delivers blocks. The mix callback
    // uses the suppressor under the same lock, so a reset can't fall in the middle of a block.
    ZelMutexLock(&r->echoLock);
    if (r->echoCanceller != nullptr)
        ZelAudioAESReset(r->echoCanceller, 2);
    ZelMutexUnlock(&r->echoLock);
    // A device that already runs is stopped first, so that it starts afresh with this renderer's
    // callback and user data.
    if (ZelAudioPlaybackDeviceGetState(speaker) == 0)
    {
        RLOG(ZEL_LOG_LEVEL_INFO, "Stopped speaker %s that is running before started it",
             ZelAudioPlaybackDeviceGetName(speaker));
        ZelAudioPlaybackDeviceStop(speaker);
    }
    // The callback is set before the start so that the first mixed block passes through it too.
    // The renderer given to the start call is what the callback receives as userData.
    ZelAudioPlaybackDeviceSetMixCallback(speaker, &ZelAppRendererMixedData_);
    if (!ZelAudioPlaybackDeviceStart(speaker, ZelAudioPlaybackDeviceGetSampleRate(speaker),
                                     ZelAudioPlaybackDeviceGetNumChannels(speaker),
                                     ZelAudioPlaybackDeviceGetBitsPerSample(speaker), r))
        RLOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioPlaybackDeviceStart failed");
    ZelMutexLock(&r->audioStreamLock);
    ZelAppRendererAudio *a = Audio(r);
    // If the start failed, the loop is skipped and the players keep waiting without streams for a
    // later start.
    const bool running = ZelAudioPlaybackDeviceGetState(speaker) == 0;
    for (ZelUint32 i = 0; running && i < ZelVector_ZelVoidPtrSize(&a->players); ++i)
    {
        auto *p = static_cast<ZelAppAudioPlayer *>(*ZelVector_ZelVoidPtrAt(&a->players, i));
        if (p->stream == nullptr)
            GiveStream(r, speaker, p);
    }
    ZelMutexUnlock(&r->audioStreamLock);
}

// The players stay, silent, until the next start gives them streams.
static void StopSpeaker(ZelAppRenderer *r, ZelAudioPlaybackDevice *speaker, bool wait, bool leaveRunning)
{
    if (speaker == nullptr)
        return;
    ZelMutexLock(&r->audioStreamLock);
    const ZelUint32 initial = r->audioStreamCount;
    ZelMutexUnlock(&r->audioStreamLock);
    // With leaveRunning the device keeps going, but its streams are dropped below all the same.
    if (!leaveRunning)
        ZelAudioPlaybackDeviceStop(speaker);
    ZelMutexLock(&r->audioStreamLock);
    ZelAppRendererAudio *a = Audio(r);
    // The streams must be taken from the device they were made on, so the caller passes the old
    // speaker even when a new one is about to replace it.
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&a->players); ++i)
        DropStream(r, speaker, static_cast<ZelAppAudioPlayer *>(*ZelVector_ZelVoidPtrAt(&a->players, i)));
    const ZelUint32 final = r->audioStreamCount;
    ZelMutexUnlock(&r->audioStreamLock);
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Init streams = %u, final steams = %u ", initial, final);
    if (!wait)
        return;
    ZelUint32 polls = STOP_POLLS;
    for (;;)
    {
        ZelMutexLock(&r->audioStreamLock);
        const ZelUint32 left = r->audioStreamCount;
        ZelMutexUnlock(&r->audioStreamLock);
        // Ends when the count reaches zero or the polls are used up. Every failed round costs one
        // poll and one sleep, so after three sleeps polls is 197 and the logged time is 3 *
        // 1000000 ns.
        if (left == 0 || polls == 0)
        {
            if (left != 0)
            {
                RLOG(ZEL_LOG_LEVEL_DEBUG,
                     "Max wait to free audio playback streams elapsed. Force removing %u streams", left);
                ZelAudioPlaybackDeviceRemoveAllStreams(speaker);
            }
            else
                RLOG(ZEL_LOG_LEVEL_DEBUG, "Time taken to free all audio playback streams = %u ns",
                     (STOP_POLLS - polls) * 1000000u);
            return;
        }
        ZelThreadSleep(1000000);
        polls -= 1;
    }
}

// Operation 0 changes to the given speaker, which may be null for none; 1 starts the current one;
// 2 stops it. A true flag leaves the old device running when its streams are dropped. Other
// operations do nothing. The result is ZEL_TRUE in each case, so a failed start shows only in the
// log.
ZelBool ZelAppRendererControlAudioPlaybackDevice(ZelAppRenderer *r, ZelAudioPlaybackDevice *speaker, ZelBool flag,
                                                 ZelInt32 operation)
{
    if (r == nullptr || Audio(r) == nullptr)
        return ZEL_TRUE;
    ZelMutexLock(&r->speakerLock);
    if (operation == 0)
    {
        // The old speaker is emptied before r->speaker changes, as its streams can be removed only
        // through it. The wait for them happens only if another speaker follows.
        StopSpeaker(r, r->speaker, speaker != nullptr, flag != ZEL_FALSE);
        r->speaker = speaker;
        StartSpeaker(r, speaker);
    }
    else if (operation == 1)
        StartSpeaker(r, r->speaker);
    else if (operation == 2)
        StopSpeaker(r, r->speaker, false, flag != ZEL_FALSE);
    ZelMutexUnlock(&r->speakerLock);
    return ZEL_TRUE;
}

// Received frames and the mix -------------------------------------------------------

void ZelAppRendererOnAudioReceived_(ZelAppRenderer *r, ZelRemoteSource *source, const ZelMediaFrame *frame)
{
    ZelAppRendererAudio *a = Audio(r);
    if (a == nullptr)
        return;
    // The callback gets the frame before any of this method's locks is taken, and also when the
    // source has no player.
    if (r->acquiredAudio != nullptr)
        r->acquiredAudio(r, source, frame, r->userData);
    bool played = false;
    ZelMutexLock(&r->audioStreamLock);
    ZelAppAudioPlayer *p = FindPlayer(a, source, nullptr);
    // Speech is noted even when nothing can be played, so the activity list works without a
    // running speaker.
    if (p != nullptr && frame->speech)
    {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        // The first speech, or speech after more than a second's pause, begins a new talk. Speech
        // at 4.0 s and 4.9 s is one talk; the next at 6.0 s starts another.
        if (p->talkStart < 0 || now - p->lastSpeech > TALK_HANGOVER_NS)
            p->talkStart = now;
        p->lastSpeech = now;
    }
    // A frame that isn't played, because the stream is stopped or the device muted, must not move
    // the speaker's level either, so played stays false.
    if (p != nullptr && p->stream != nullptr && ZelAudioPlaybackStreamIsStarted(p->stream) &&
        !ZelAudioPlaybackDeviceIsMuted(ZelAudioPlaybackStreamGetDevice(p->stream)))
    {
        p->references += 1;
        ZelAudioPlaybackStreamPlayAudioFrame(p->stream, frame);
        p->references -= 1;
        played = true;
    }
    ZelMutexUnlock(&r->audioStreamLock);
    if (played)
    {
        // A frame without a valid level counts as silence, so the level of an earlier frame isn't
        // kept.
        StoreLevel(&r->lastFrameLevel, frame->levelValid ? frame->level : NO_LEVEL);
        SmoothSpeakerLevel(r);
    }
    // Runs for each received frame, but the throttled flag lets the delay be worked out at most
    // once in three seconds for a participant.
    ZelAppRendererSynchronizeAudioVideo_(r, source, ZEL_TRUE);
}

// Voice decisions of the mixed block, at most MAX_DECISIONS of each kind.
static ZelUint32 DetectVoice(ZelAppRendererAudio *a, ZelAppRenderer *r, const ZelInt16 *samples, ZelUint32 count,
                             ZelUint32 rate, ZelUint32 channels, ZelInt32 *voice, ZelInt32 *voiced,
                             ZelInt32 *active)
{
    // The detector is bound to one format. On a change the old one is destructed before the new
    // one is built in the same place.
    if (!a->detectorMade || rate != a->detectorRate || channels != a->detectorChannels)
    {
        if (a->detectorMade)
            ZelAudioVoiceDetectorDestruct(&a->detector);
        // The block size is 10 ms of samples over all channels: 48000 Hz stereo gives 2 * 48000 *
        // 10 / 1000 = 960. If construction fails, detectorMade is false and the next block tries
        // again.
        a->detectorMade = ZelAudioVoiceDetectorConstruct(&a->detector, rate, channels, channels * rate * 10 / 1000,
                                                         r->allocator) != nullptr;
        a->detectorRate = rate;
        a->detectorChannels = channels;
    }
    // A block larger than scratch would overrun the copy below, so it gets no decisions. The block
    // itself is still played.
    if (!a->detectorMade || count > ZEL_AUDIO_PLAYBACK_DEVICE_MAX_SAMPLES)
        return 0;
    // The detector hands its input back 10 ms late: it works on a copy, the
    // speaker plays the block as it is.
    memcpy(a->scratch, samples, count * sizeof(ZelInt16));
    ZelInt32 level = 0;
    // Its outputs are the whole block's flags; each 10-ms slot's own stay in
    // the detector.
    ZelUint8 blockVoice = 0, blockVoiced = 0;
    const ZelUint32 n =
        ZelAudioVoiceDetectorProcess(&a->detector, a->scratch, count, &level, &blockVoice, &blockVoiced);
    if (n > MAX_DECISIONS)
        RLOG(ZEL_LOG_LEVEL_INFO, "playback frame number %d exceeds the limit", (ZelInt32)n);
    // The detector's arrays and the caller's have ZEL_AUDIO_VAD_SLOTS places, so a larger number
    // of decisions is cut to that.
    const ZelUint32 kept = n < ZEL_AUDIO_VAD_SLOTS ? n : ZEL_AUDIO_VAD_SLOTS;
    for (ZelUint32 i = 0; i < kept; ++i)
    {
        voice[i] = a->detector.voice[i] ? 1 : 0;
        voiced[i] = a->detector.voiced[i] ? 1 : 0;
        active[i] = a->detector.active[i] ? 1 : 0;
    }
    return kept;
}

// The order is volume, then voice detection, then the echo reference, so that detection and
// suppressor see the samples as the speaker plays them.
void ZelAppRendererMixedData_(ZelAudioPlaybackDevice *speaker, ZelAudioSamples *mixed, void *userData)
{
    auto *r = static_cast<ZelAppRenderer *>(userData);
    ZelInt16 *samples = ZelAudioSamplesGetData(mixed);
    if (r == nullptr || speaker == nullptr || samples == nullptr || Audio(r) == nullptr)
        return;
    // The block's bytes may be shared: they are written only once its own.
    if (!ZelAudioSamplesMakeUnique(mixed))
        return;
    // The pointer is fetched again because making the bytes unique may have moved them; the first
    // one served only for the null test.
    samples = ZelAudioSamplesGetData(mixed);
    const ZelUint32 count = ZelAudioSamplesGetNumSamples(mixed);
    const ZelUint32 rate = ZelAudioSamplesGetSampleRate(mixed);
    const ZelUint32 channels = ZelAudioSamplesGetChannels(mixed);
    ZelUint32 own = __atomic_load_n(&r->speakerVolume, __ATOMIC_RELAXED);
    // The echo suppressor stays as it is for the whole block: a detach
    // waits for the block before the suppressor can go.
    ZelMutexLock(&r->echoLock);
    const bool echo = ZelAudioAesIsAesOn(r->echoCanceller) != 0;
    // With the echo suppressor on the mix is never amplified: its
    // reference must be what the speaker plays.
    if (echo && own > 100)
        own = 100;
    // Both volumes are percentages and multiply: 80 of 50 gives 40. With 150 and a device volume
    // of 80 the result is 120, but with echo suppression on it is 100 * 80 / 100 = 80.
    const ZelUint32 volume = own * ZelAudioPlaybackDeviceGetVolume(speaker) / 100;
    // At 100 the samples need no change. The gain stage is used for one or two channels; other
    // layouts pass through unchanged.
    if (volume != 100 && (channels == 1 || channels == 2))
    {
        ZelAudioGainSetVolume(&Audio(r)->gain, volume, 0, channels);
        ZelAudioGainApply(samples, samples, count, &Audio(r)->gain);
        const ZelInt32 last = LoadLevel(&r->lastFrameLevel);
        if (last > NO_LEVEL)
        {
            // The meter should follow what is heard, so the level moves with the volume: -30 at
            // volume 50 becomes -36. Silence is left alone, and the result doesn't go below
            // NO_LEVEL.
            const ZelInt32 moved = last + ZelAppRendererVolumeLevelOffset_(volume);
            StoreLevel(&r->lastFrameLevel, moved > NO_LEVEL ? moved : NO_LEVEL);
        }
    }
    ZelInt32 voice[ZEL_AUDIO_VAD_SLOTS] = {}, voiced[ZEL_AUDIO_VAD_SLOTS] = {}, active[ZEL_AUDIO_VAD_SLOTS] = {};
    // Without a known rate or channel count there is no 10 ms block to work on, so n is 0 and the
    // arrays stay zero.
    const ZelUint32 n = rate != 0 && channels != 0
                            ? DetectVoice(Audio(r), r, samples, count, rate, channels, voice, voiced, active)
                            : 0;
    if (echo)
        ZelAudioAESUpdateReferenceInformation(r->echoCanceller, samples, count, voice, voiced, active, n, rate,
                                              channels);
    ZelMutexUnlock(&r->echoLock);
    SmoothSpeakerLevel(r);
}

// Lip sync -------------------------------------------------------------------------

ZelBool ZelAppRendererSynchronizeAudioVideo_(ZelAppRenderer *r, const ZelRemoteSource *source, ZelBool throttled)
{
    if (r == nullptr || source == nullptr || source->impl == nullptr || Audio(r) == nullptr)
        return ZEL_FALSE;
    const ZelRemoteParticipant *participant = ZelRemoteSourceGetParticipant(source);
    // A successful get must be paired with ZelAppRendererReleaseParticipantData on every way out
    // from here on.
    ZelAppParticipantData *pd = participant != nullptr ? ZelAppRendererGetParticipantData(r, participant) : nullptr;
    if (pd == nullptr)
        return ZEL_FALSE;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    const ZelTime last = __atomic_load_n(&pd->lastSync, __ATOMIC_RELAXED);
    if (throttled && now - last < 3000000000LL)
    {
        ZelAppRendererReleaseParticipantData(r, pd);
        return ZEL_TRUE;
    }
    // The time is stored before the work begins, so frames that arrive meanwhile on other threads
    // are held back by the throttle.
    __atomic_store_n(&pd->lastSync, now, __ATOMIC_RELAXED);
    ZelVector_ZelRemoteSource sources;
    ZelVector_ZelRemoteSourceConstructDefault(&sources, r->allocator);
    ZelRemoteParticipantGetRemoteSources(participant->impl, &sources);
    const ZelUint32 size = ZelVector_ZelRemoteSourceSize(&sources);
    ZelUint64 total = 0;
    ZelUint32 counted = 0;
    ZelMutexLock(&r->audioStreamLock);
    for (ZelUint32 i = 0; i < size; ++i)
    {
        ZelAppAudioPlayer *p = FindPlayer(Audio(r), ZelVector_ZelRemoteSourceAt(&sources, i), nullptr);
        // Only started streams count towards the average; a silent player would otherwise pull the
        // delay towards zero.
        if (p != nullptr && p->stream != nullptr && ZelAudioPlaybackStreamIsStarted(p->stream))
        {
            total += ZelAudioPlaybackStreamGetBufferedTime(p->stream);
            counted += 1;
        }
    }
    ZelMutexUnlock(&r->audioStreamLock);
    // The mean of the participant's streams, in milliseconds: buffers of 200 and 400 give 300.
    // With no started stream it is 0, which leads to the smallest window.
    const ZelUint64 delay = counted != 0 ? total / counted : 0;
    // The video window follows the audio delay. Up to 150 ms it is 0 to 70; a delay of 300 gives
    // 150 to 300; above 450 it stays at 300 to 450, so the video isn't held back further however
    // long the audio buffer grows.
    ZelUint64 minimum = 0, maximum = 70;
    if (delay > 450)
        minimum = 300, maximum = 450;
    else if (delay > 150)
        minimum = delay - 150, maximum = delay;
    bool given = false;
    // audioStreamLock has been released by now, so this method never holds it together with
    // listLock.
    ZelMutexLock(&r->listLock);
    for (ZelUint32 i = 0; i < size; ++i)
    {
        const ZelRemoteSource *s = ZelVector_ZelRemoteSourceAt(&sources, i);
        if (ZelAppRendererIsAudioSource_(s))
            continue;
        auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(s));
        // Application sources keep their own timing, and a source without data has no tiles to
        // set.
        if (data == nullptr || ZelRemoteSourceIsApplication(s))
            continue;
        // The lock keeps the two tile streams in place while their limits are changed.
        ZelMutexLock(&data->lock);
        for (ZelTilesStream *tile : {data->staticStream, data->dynamicStream})
            if (tile != nullptr)
            {
                // The window is in milliseconds and the tiles take nanoseconds, hence the factor
                // of 1000000.
                ZelTilesStreamSetDelayLimits(tile, (ZelTime)minimum * 1000000, (ZelTime)maximum * 1000000);
                given = true;
            }
        ZelMutexUnlock(&data->lock);
    }
    ZelMutexUnlock(&r->listLock);
    ZelVector_ZelRemoteSourceDestruct(&sources);
    // Logged only if a tile took the window and the video is really delayed; the common 0 to 70
    // window would fill the log.
    if (given && minimum != 0)
    {
        char name[129];
        const char *own = ZelRemoteParticipantGetName(participant);
        ZelClientUtilsGetUnreadableCharInCharOut(own != nullptr ? own : "", name, sizeof(name), r->allocator);
        RLOG(ZEL_LOG_LEVEL_INFO,
             "Setting lip sync video delay for %s. Minimum video delay = %d ms & Max Video Delay = %d ms", name,
             (ZelInt32)minimum, (ZelInt32)maximum);
    }
    ZelAppRendererReleaseParticipantData(r, pd);
    return ZEL_TRUE;
}

// Update step 0x8: the static video sources of the layout, unthrottled.
void ZelAppRendererSynchronizeLayout_(ZelAppRenderer *r)
{
    ZelVector_ZelRemoteSource sources;
    ZelVector_ZelRemoteSourceConstructDefault(&sources, r->allocator);
    // The sources are copied under the lock and handled after it is released, because
    // ZelAppRendererSynchronizeAudioVideo_ takes listLock itself.
    ZelMutexLock(&r->listLock);
    const ZelVector_ZelRemoteSource *layout = &r->sourceLists->layoutSources;
    ZelUint32 n = ZelVector_ZelRemoteSourceSize(layout);
    // The smaller of the list's size and layoutSourceCount is used, so the loop can't run past the
    // end of the list.
    if (n > r->layoutSourceCount)
        n = r->layoutSourceCount;
    for (ZelUint32 i = 0; i < n; ++i)
    {
        const ZelRemoteSource *s = ZelVector_ZelRemoteSourceAt(layout, i);
        if (!ZelRemoteSourceIsApplication(s))
            ZelVector_ZelRemoteSourcePushBack(&sources, s);
    }
    ZelMutexUnlock(&r->listLock);
    for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(&sources); ++i)
        if (!ZelAppRendererSynchronizeAudioVideo_(r, ZelVector_ZelRemoteSourceAt(&sources, i), ZEL_FALSE))
            RLOG(ZEL_LOG_LEVEL_DEBUG, "Failed apply video delay to avoid lip sync");
    ZelVector_ZelRemoteSourceDestruct(&sources);
}

ZelBool ZelAppRendererIsAudioSource_(const ZelRemoteSource *source)
{
    if (source == nullptr || source->impl == nullptr)
        return ZEL_FALSE;
    // The description is read under the source's own lock. Type 1 marks audio; a null source or
    // one without impl counts as not audio.
    ZelMutexLock(&source->impl->lock);
    const bool audio = source->impl->description.type == 1;
    ZelMutexUnlock(&source->impl->lock);
    return audio ? ZEL_TRUE : ZEL_FALSE;
}

// Life -----------------------------------------------------------------------------

ZelBool ZelAppRendererAudioConstruct_(ZelAppRenderer *r)
{
    auto *a = static_cast<ZelAppRendererAudio *>(ZelAllocatorAllocate(r->allocator, sizeof(ZelAppRendererAudio)));
    if (a == nullptr)
        return ZEL_FALSE;
    // Zeroing first gives the plain fields a known start, and the members with constructors are
    // then built on top.
    memset(a, 0, sizeof(*a));
    ZelVector_ZelVoidPtrConstructDefault(&a->players, r->allocator);
    // The detector starts at 32000 Hz mono, the mix's usual format.
    a->detectorMade = ZelAudioVoiceDetectorConstruct(&a->detector, 32000, 1, 320, r->allocator) != nullptr;
    // The format is noted even if the detector couldn't be made. That isn't a failure of this
    // method: DetectVoice sees detectorMade unset and tries again.
    a->detectorRate = 32000;
    a->detectorChannels = 1;
    ZelAudioGainConstruct(&a->gain);
    // Set last, so that the other functions see either null or a complete state.
    r->audio = a;
    return ZEL_TRUE;
}

void ZelAppRendererAudioDestruct_(ZelAppRenderer *r)
{
    ZelAppRendererAudio *a = Audio(r);
    if (a == nullptr)
        return;
    // The speaker is stopped and its callback removed before anything the callback uses is freed.
    ZelMutexLock(&r->speakerLock);
    ZelAudioPlaybackDevice *speaker = r->speaker;
    StopSpeaker(r, speaker, false, false);
    if (speaker != nullptr)
        ZelAudioPlaybackDeviceSetMixCallback(speaker, nullptr);
    r->speaker = nullptr;
    ZelMutexLock(&r->audioStreamLock);
    // Elements are void pointers, so the vector can't free what they point to. Each player is
    // freed here before the vector goes.
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&a->players); ++i)
        FreePlayer(r, static_cast<ZelAppAudioPlayer *>(*ZelVector_ZelVoidPtrAt(&a->players, i)));
    ZelVector_ZelVoidPtrDestruct(&a->players);
    // Cleared with the lock still held, so later calls find null and return early.
    r->audio = nullptr;
    ZelMutexUnlock(&r->audioStreamLock);
    ZelMutexUnlock(&r->speakerLock);
    // The detector lies inside the block at a, so it is destructed before that memory is given
    // back.
    if (a->detectorMade)
        ZelAudioVoiceDetectorDestruct(&a->detector);
    ZelAllocatorDeallocate(r->allocator, a, sizeof(*a));
}
