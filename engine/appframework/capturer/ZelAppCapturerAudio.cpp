// The capture audio pipeline, the smoothed level, DTMF, application audio
// and the audio encode thread.
#include "ZelAppCapturerAudio.h"

#include <stdio.h>
#include <string.h>

#include "ZelAppCapturer.h"
#include "ZelAppFramework.h"
#include "ZelAudioLevel.h"
#include "ZelAudioSamples.h"
#include "ZelClientMediaSession.h"
#include "ZelCodecPlugIn.h"
#include "ZelLog.h"
#include "ZelTime.h"

// Conditions captured 16-bit audio in place, measures its level and passes copies to a thread that
// sends them to the media session. A frame enters through ZelAppCapturerOnAudioFrame, which
// application audio also calls, runs through the pipeline, takes any DTMF tone and is queued
// unless muted. The states and the pointers to the record, pipeline and thread change here under
// stateLock, while level, mute and override are atomics used without it. Starting application
// audio builds the pipeline, the source and the thread before it marks them running; stopping ends
// the thread first and only then releases the source and the pipeline.
#define CAPTURER_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

namespace {

// The memory is zeroed but no constructor runs, so flags start at 0 and pointers at null. The
// cleanup paths below count on that to tell what was really built.
template <typename T>
T *Allocate(ZelAllocator *allocator)
{
    T *p = (T *)ZelAllocatorAllocate(allocator, sizeof(T));
    if (p != nullptr)
        memset((void *)p, 0, sizeof(T));
    return p;
}

// The size given back is sizeof(T), so p must have the same static type it had in Allocate. Null
// is accepted, which lets cleanup code pass members that were never allocated.
template <typename T>
void Free(ZelAllocator *allocator, T *p)
{
    if (p != nullptr)
        ZelAllocatorDeallocate(allocator, p, sizeof(T));
}

void DropVoiceDetector(ZelAppCapturerAudioPipeline *p)
{
    if (p->voiceDetector != nullptr)
    {
        ZelAudioVoiceDetectorDestruct(p->voiceDetector);
        Free(p->allocator, p->voiceDetector);
        p->voiceDetector = nullptr;
    }
}

void DropAgc(ZelAppCapturerAudioPipeline *p)
{
    if (p->agc != nullptr)
    {
        ZelAudioOldAgcDestruct(p->agc);
        Free(p->allocator, p->agc);
        p->agc = nullptr;
    }
}

void DropNoiseSuppressor(ZelAppCapturerAudioPipeline *p)
{
    if (p->noiseSuppressor != nullptr)
    {
        ZelAudioNoiseSuppressorDestruct(p->noiseSuppressor);
        Free(p->allocator, p->noiseSuppressor);
        p->noiseSuppressor = nullptr;
    }
}

// Replaces the detector for a new format. The old one goes first, so after a failure the pointer
// is null; ZelAppCapturerAudioPipelineProcess then treats every block as speech and tries to build
// again on the next frame.
bool BuildVoiceDetector(ZelAppCapturerAudioPipeline *p, ZelUint32 rate, ZelUint32 channels)
{
    DropVoiceDetector(p);
    ZelAudioVoiceDetector *d = Allocate<ZelAudioVoiceDetector>(p->allocator);
    if (d == nullptr)
        return false;
    // The fourth argument is 10 ms of samples over all channels: 48000 Hz stereo gives 48000 / 100
    // * 2 = 960.
    if (ZelAudioVoiceDetectorConstruct(d, rate, channels, rate / 100 * channels, p->allocator) == nullptr)
    {
        Free(p->allocator, d);
        return false;
    }
    p->voiceDetector = d;
    return true;
}

// The suppressor works on whole frames: it is built for the frame's own
// length, so it never reads past the frame.
bool BuildNoiseSuppressor(ZelAppCapturerAudioPipeline *p, ZelUint32 rate, ZelUint32 frameSamples, bool on)
{
    DropNoiseSuppressor(p);
    ZelAudioNoiseSuppressor *ns = Allocate<ZelAudioNoiseSuppressor>(p->allocator);
    if (ns == nullptr)
        return false;
    if (ZelAudioNoiseSuppressorConstruct(ns, frameSamples, rate, p->allocator) == nullptr)
    {
        Free(p->allocator, ns);
        return false;
    }
    if (on)
        ZelAudioNoiseSuppressorSetOn(ns);
    p->noiseSuppressor = ns;
    return true;
}

}  // namespace

// Builds the stages for mono; Process adapts them when a frame arrives in another format. On
// failure it releases whatever it had built and returns null, but the pipeline struct itself stays
// the caller's to free.
ZelAppCapturerAudioPipeline *ZelAppCapturerAudioPipelineConstruct(ZelAppCapturerAudioPipeline *pipeline,
                                                                  ZelUint32 sampleRate, ZelUint32 frameMs,
                                                                  ZelAllocator *allocator)
{
    memset((void *)pipeline, 0, sizeof(*pipeline));
    pipeline->allocator = allocator != nullptr ? allocator : ZelAllocatorGetDefault();
    pipeline->sampleRate = sampleRate;
    pipeline->channels = 1;
    // Samples per channel in one frame, e.g. 20 ms at 48000 Hz is 960. The product is taken in 64
    // bits so that it cannot wrap before the division.
    pipeline->frameSamples = (ZelUint32)((ZelUint64)frameMs * sampleRate / 1000);
    pipeline->agc = Allocate<ZelAudioOldAgc>(pipeline->allocator);
    pipeline->noiseAttenuator = Allocate<ZelAudioNoiseAttenuator>(pipeline->allocator);
    // The gain control is constructed last in this chain, so whichever test fails, its memory
    // holds no constructed object.
    if (!BuildVoiceDetector(pipeline, sampleRate, 1) || pipeline->agc == nullptr ||
        pipeline->noiseAttenuator == nullptr ||
        ZelAudioOldAgcConstruct(pipeline->agc, sampleRate, 1, pipeline->frameSamples, 77) == nullptr)
    {
        // Freed without a destruct call and set to null, because
        // ZelAppCapturerAudioPipelineDestruct would otherwise destruct a gain control that was
        // never constructed.
        Free(pipeline->allocator, pipeline->agc);
        pipeline->agc = nullptr;
        ZelAppCapturerAudioPipelineDestruct(pipeline);
        return nullptr;
    }
    ZelAudioOldAgcEnable(pipeline->agc);
    if (!BuildNoiseSuppressor(pipeline, sampleRate, pipeline->frameSamples, true))
    {
        ZelAppCapturerAudioPipelineDestruct(pipeline);
        return nullptr;
    }
    ZelAudioNoiseAttenuatorReset(pipeline->noiseAttenuator);
    return pipeline;
}

// Resets the state of the stages but keeps sampleRate, channels and frameSamples, so a next frame
// in the same format does not cause a rebuild. The voice detector is left as it is.
void ZelAppCapturerAudioPipelineReset(ZelAppCapturerAudioPipeline *pipeline)
{
    if (pipeline->noiseSuppressor != nullptr)
        ZelAudioNoiseSuppressorReset(pipeline->noiseSuppressor);
    if (pipeline->agc != nullptr)
        ZelAudioOldAgcReset(pipeline->agc);
    if (pipeline->noiseAttenuator != nullptr)
        ZelAudioNoiseAttenuatorReset(pipeline->noiseAttenuator);
}

namespace {

// The echo suppressor for frames of count samples at rate: rebuilt (and
// switched on) when its rate or frame length differs, since it reads a
// whole frame of its own length. The renderer's speaker thread keeps
// feeding it meanwhile, so it is resized in place under its own lock,
// never destroyed. False when it cannot be.
bool FitEchoSuppressor(ZelAudioAES *aes, ZelUint32 rate, ZelUint32 count)
{
    if (aes->sampleRate == rate && aes->frameLength == count)
        return true;
    // rate / 20 is 50 ms of samples, e.g. 800 at 16000 Hz.
    if (!ZelAudioAESResize(aes, count, rate, rate / 20))
        return false;
    ZelAudioAesSetAesOn(aes);
    return true;
}

}  // namespace

// Works on a partly built pipeline, since null stages are skipped, and sets the pointers to null.
// The caller frees the struct.
void ZelAppCapturerAudioPipelineDestruct(ZelAppCapturerAudioPipeline *pipeline)
{
    DropVoiceDetector(pipeline);
    DropAgc(pipeline);
    DropNoiseSuppressor(pipeline);
    Free(pipeline->allocator, pipeline->noiseAttenuator);
    pipeline->noiseAttenuator = nullptr;
}

// Runs one frame through the stages in place: voice detection, then echo or noise suppression,
// then gain, then the noise attenuator. It returns the energy level of the processed samples.
// count covers all channels, so a 10 ms stereo frame at 48000 Hz has count 960 and 480 samples per
// channel.
ZelInt32 ZelAppCapturerAudioPipelineProcess(ZelAppCapturerAudioPipeline *p, ZelInt16 *samples, ZelUint32 count,
                                            ZelUint32 rate, ZelUint32 channels, ZelUint8 *voice, ZelAudioAES *aes)
{
    // Echo suppression is used for mono frames only. The answer is taken once, so the whole frame
    // follows one path even if the suppressor is switched meanwhile.
    bool echo = aes != nullptr && ZelAudioAesIsAesOn(aes) && channels == 1;
    if (p->agc != nullptr && ZelAudioOldAgcIsMuted(p->agc))
    {
        // Muted: the suppressor keeps tracking the speaker on silence.
        if (echo && FitEchoSuppressor(aes, rate, count))
        {
            ZelInt32 zero[ZEL_AUDIO_VAD_SLOTS] = {};
            ZelAudioAESRunEchoSuppressor(aes, samples, zero, zero, zero, samples);
        }
        // Cleared after the suppressor has run, because that run writes its output into this same
        // buffer.
        if (samples != nullptr)
            memset(samples, 0, sizeof(ZelInt16) * count);
        if (voice != nullptr)
            *voice = 0;
        return ZelAudioCalculateEnergy(samples, count, channels ? channels : 1, ZEL_TRUE);
    }
    if (samples == nullptr || count == 0 || channels == 0)
        return ZelAudioCalculateEnergy(samples, 0, 1, ZEL_TRUE);
    // Voice decisions per 10 ms block: D1 speech, D2 voiced, D3 active.
    ZelInt32 d1[ZEL_AUDIO_VAD_SLOTS], d2[ZEL_AUDIO_VAD_SLOTS], d3[ZEL_AUDIO_VAD_SLOTS];
    ZelUint32 blocks = 0;
    // p still holds the format of the previous frame here. A new frame length alone does not count
    // as a change, as the detector is built around 10 ms blocks and not around the frame.
    bool changed = rate != p->sampleRate || channels != p->channels;
    if (changed || p->voiceDetector == nullptr)
        BuildVoiceDetector(p, rate, channels);
    if (p->voiceDetector != nullptr)
    {
        ZelInt32 level = 0;
        ZelUint8 frameSpeech = 0, frameVoiced = 0;
        blocks = ZelAudioVoiceDetectorProcess(p->voiceDetector, samples, count, &level, &frameSpeech, &frameVoiced);
        // Keeps the copies below inside the fixed decision arrays.
        if (blocks > ZEL_AUDIO_VAD_SLOTS)
            blocks = ZEL_AUDIO_VAD_SLOTS;
        // Its outputs are the whole frame's flags; each block's own stay in
        // the detector.
        for (ZelUint32 b = 0; b < blocks; b++)
            d1[b] = p->voiceDetector->voice[b], d2[b] = p->voiceDetector->voiced[b],
            d3[b] = p->voiceDetector->active[b];
    }
    // No decisions came back, or there is no detector: every block is taken as active speech so
    // that the later stages still run. 320 mono samples at 16000 Hz make 320 / 160 = 2 blocks. The
    // result is held to at least 1, also when rate is below 100 and perBlock is 0, because count
    // is divided by blocks further down.
    if (blocks == 0)
    {
        ZelUint32 perBlock = rate / 100 * channels;
        blocks = perBlock ? count / perBlock : 0;
        blocks = blocks < 1 ? 1 : blocks > ZEL_AUDIO_VAD_SLOTS ? ZEL_AUDIO_VAD_SLOTS : blocks;
        for (ZelUint32 b = 0; b < blocks; b++)
            d1[b] = d2[b] = d3[b] = 1;
    }
    // Copied now because the echo branch may overwrite d3 with -1, while the attenuator needs the
    // detector's own decisions.
    ZelInt32 attenuatorDecisions[ZEL_AUDIO_VAD_SLOTS];
    memcpy(attenuatorDecisions, d3, sizeof(ZelInt32) * blocks);
    // Only the first block decides the frame's voice flag; the echo branch may still clear it.
    if (voice != nullptr)
        *voice = d1[0] ? 1 : 0;

    // This gates the noise suppressor as well as the gain. A pipeline whose gain control is
    // disabled, as for application audio, skips both when echo suppression is off.
    bool agcEnabled = p->agc != nullptr && ZelAudioOldAgcIsEnabled(p->agc);
    if (echo)
    {
        ZelInt32 farEnd[16] = {};
        ZelUint32 farCount = 0;
        ZelAudioAesGetFarEndVoice(aes, farEnd, &farCount);
        bool farSpeech = false;
        // farEnd has 16 entries, so the reported count is not trusted beyond that.
        for (ZelUint32 i = 0; i < farCount && i < 16; i++)
            farSpeech = farSpeech || farEnd[i] == 1;
        if (FitEchoSuppressor(aes, rate, count))
        {
            // Has to run before d2 and d3 are overwritten below, since it takes the detector's
            // decisions as input. If the suppressor could not be fitted, the frame goes on without
            // echo or noise suppression and its flags stay unchanged.
            ZelAudioAESRunEchoSuppressor(aes, samples, d3, d2, d1, samples);
            // The speaker's voice flags of the blocks whose sound can be
            // coming back now: while it spoke the gain must not learn from
            // its echo. The talk tracker's echo evidence cannot serve here:
            // it stays up until the far end has spoken for half a second,
            // so a far end that listens would hold the gain for good.
            ZelInt32 echoFlags[ZEL_AUDIO_VAD_SLOTS] = {};
            ZelAudioAesGetSpeakerVoiceHistory(aes, echoFlags, blocks);
            bool echoSeen = false;
            for (ZelUint32 b = 0; b < blocks; b++)
                echoSeen = echoSeen || echoFlags[b] == 1;
            if (echoSeen || farSpeech)
            {
                if (voice != nullptr)
                    *voice = 0;
                // The -1 in d2 is what reaches the gain control through
                // ZelAudioOldAgcSetVoiceFlags. All blocks are marked, even if the speaker was
                // heard in just one of them.
                for (ZelUint32 b = 0; b < blocks; b++)
                    d3[b] = d2[b] = -1;
            }
        }
    }
    else if (agcEnabled && ZelAudioNoiseSuppressorIsOn(p->noiseSuppressor))
    {
        if (changed || count != p->frameSamples * p->channels)
            BuildNoiseSuppressor(p, rate, count, true);
        if (p->noiseSuppressor != nullptr && channels == 1)
            ZelAudioNoiseSuppressorRun(p->noiseSuppressor, samples, d3, samples);
    }
    if (agcEnabled)
    {
        ZelUint32 frameSamples = count / channels;
        if (changed || frameSamples != p->frameSamples)
        {
            // A failure leaves before the new format is stored below. With a changed rate, length
            // or channel count the next frame therefore still differs from p and the
            // initialisation is tried again.
            if (ZelAudioOldAgcInitialize(p->agc, rate, channels, frameSamples) == nullptr)
                return 1;
            ZelAudioOldAgcEnable(p->agc);
        }
        ZelAudioOldAgcSetVoiceFlags(p->agc, d2);
        ZelAudioOldAgcProcess(p->agc, samples);
    }
    // Stored only now, because the comparisons above need the previous frame's values.
    // frameSamples is per channel, unlike count.
    p->sampleRate = rate, p->channels = channels, p->frameSamples = count / channels;
    if (p->noiseAttenuator != nullptr)
    {
        // The attenuator is given the data before it is applied to the same buffer. Each block
        // covers count / blocks samples, e.g. 320 / 2 = 160.
        ZelAudioNoiseAttenuatorAddNewData(p->noiseAttenuator, attenuatorDecisions, (ZelInt32)blocks, samples,
                                          (ZelInt32)blocks, (ZelInt32)(count / blocks));
        ZelAudioNoiseAttenuatorApply(p->noiseAttenuator, samples, count);
    }
    return ZelAudioCalculateEnergy(samples, count, channels, ZEL_TRUE);
}

// Divides with rounding to nearest, halves away from zero. Integer division cuts toward zero, so
// half must carry the sign of sum: -82 over 4 becomes -84 / 4 = -21, where plain division gives
// -20. half has to be divisor / 2.
static ZelInt32 RoundedQuarter(ZelInt32 sum, ZelInt32 half, ZelInt32 divisor)
{
    return (sum + (sum < 0 ? -half : half)) / divisor;
}

// Lets the shown level rise almost at once but fall by at most 1 per frame and, in falling, not
// below -96. The result is meant to be passed back as smoothed with the next frame.
ZelInt32 ZelAppCapturerSmoothLevel(ZelInt32 smoothed, ZelInt32 frameLevel)
{
    ZelInt32 s = smoothed, l = frameLevel;
    if (l < s)
    {
        // From -20 with a frame at -60 the average is (-120 - 2) / 4 = -30, which the floor lifts
        // to -21. With a frame at -21 it is (-81 - 2) / 4 = -20, so a drop of 1 does not move the
        // level at all.
        ZelInt32 v = RoundedQuarter(l + 3 * s, 2, 4);
        ZelInt32 floor = s - 1 > -96 ? s - 1 : -96;
        return v < floor ? floor : v;
    }
    // From -60 with a frame at -20 this is (-2540 - 60 - 64) / 128 = -20, so the old level hardly
    // counts.
    return RoundedQuarter(127 * l + s, 64, 128);
}

// The encode thread ----------------------------------------------------------------------------

namespace {

// One queue entry. Type 1 carries a frame to send, and present is set only once frame is
// constructed, which decides whether ReleaseEvent destructs it. Whoever pops the entry must
// release it.
typedef struct AudioEvent
{
    ZelUint32 type;
    ZelUint8 present;
    ZelMediaFrame frame;
} AudioEvent;

void ReleaseEvent(ZelAllocator *allocator, AudioEvent *event)
{
    if (event->present)
        ZelMediaFrameDestruct(&event->frame);
    Free(allocator, event);
}

// Sends queued frames one after another until the queue is stopped. An unknown status is logged
// and the loop goes on.
ZelInt32 EncodeThreadBody(ZelThread *, void *argument)
{
    ZelAppCapturerAudioThread *t = (ZelAppCapturerAudioThread *)argument;
    if (t == nullptr)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "Audio encode thread existing - Invalid paramter");
        return 0;
    }
    for (;;)
    {
        void *item = nullptr;
        ZelQueueStatus status = ZelQueuePop(&t->queue, &item);
        AudioEvent *event = (AudioEvent *)item;
        if (status == ZEL_QUEUE_OK)
        {
            if (event->type == 1 && event->present)
                ZelClientMediaSessionSendFrame(t->session, t->sourceId, &event->frame.sample);
            else
                CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "Unknown event type (%u) in audio encode thread Queue",
                             event->type);
            ReleaseEvent(t->allocator, event);
            continue;
        }
        // An entry handed out with the stopped status is released unsent. Anything still in the
        // queue is left to ZelAudioEncodeThreadStop, which drains it after the join.
        if (status == ZEL_QUEUE_STOPPED)
        {
            if (event != nullptr)
                ReleaseEvent(t->allocator, event);
            return 0;
        }
        if (status == ZEL_QUEUE_STOPPED_AND_EMPTY)
            return 0;
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "Audio encode thread ZelQueuePop() returned unknown status of %u!",
                     (ZelUint32)status);
    }
}

}  // namespace

// Builds the thread record, its queue and its thread, and makes them visible only once the thread
// runs. If a thread is already there it returns true and that thread keeps its earlier source.
// Each failure path undoes exactly the steps done before it.
ZelBool ZelAudioEncodeThreadStart(ZelAppCapturer *capturer, ZelLocalSource *source)
{
    if (capturer == nullptr || source == nullptr || source->impl == nullptr ||
        source->impl->localParticipant == nullptr)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "Invalid paramater!");
        return ZEL_FALSE;
    }
    if (capturer->audioThread != nullptr)
        return ZEL_TRUE;
    ZelAppCapturerAudioThread *t = Allocate<ZelAppCapturerAudioThread>(capturer->allocator);
    if (t == nullptr)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() returned error!");
        return ZEL_FALSE;
    }
    t->allocator = capturer->allocator;
    // The record holds its own copy of the source, destructed only after the thread has been
    // joined or was never started.
    ZelLocalSourceConstructCopy(&t->source, source);
    t->session = &source->impl->localParticipant->mediaSession;
    ZelMutexLock(&source->impl->lock);
    t->sourceId = source->impl->description.id;
    ZelMutexUnlock(&source->impl->lock);
    // The highest priority where the system grants it, else the default.
    if (ZelThreadConstruct(&t->thread, "AudioEncoderThread", ZelThreadGetMaxPriority(), 0, EncodeThreadBody, t) ==
            nullptr &&
        ZelThreadConstruct(&t->thread, "AudioEncoderThread", 0, 0, EncodeThreadBody, t) == nullptr)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        ZelLocalSourceDestruct(&t->source);
        Free(capturer->allocator, t);
        return ZEL_FALSE;
    }
    // The queue must exist before ZelThreadStart, because the first thing the body does is pop
    // from it.
    if (ZelQueueConstruct(&t->queue, 10, capturer->allocator) == nullptr)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueueConstruct() returned error");
        ZelThreadDestruct(&t->thread);
        ZelLocalSourceDestruct(&t->source);
        Free(capturer->allocator, t);
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(&t->thread))
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        ZelThreadDestruct(&t->thread);
        ZelQueueDestruct(&t->queue);
        ZelLocalSourceDestruct(&t->source);
        Free(capturer->allocator, t);
        return ZEL_FALSE;
    }
    // Published last, so a sender that finds the pointer also finds a finished queue.
    ZelMutexLock(&capturer->stateLock);
    capturer->audioThread = t;
    ZelMutexUnlock(&capturer->stateLock);
    return ZEL_TRUE;
}

// Must not be called from the encode thread, as it joins it. Calling it with no thread running
// does nothing.
void ZelAudioEncodeThreadStop(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    // Taking the pointer and clearing it in one locked step means that of two concurrent stops
    // only one gets the record to tear down, and later senders find null.
    ZelAppCapturerAudioThread *t = capturer->audioThread;
    capturer->audioThread = nullptr;
    ZelMutexUnlock(&capturer->stateLock);
    if (t == nullptr)
        return;
    // Stopping the queue is what makes the body return, so it has to come before the join. The
    // queue is destructed only after the thread is gone and the rest is drained.
    ZelQueueStop(&t->queue);
    ZelThreadJoin(&t->thread);
    ZelThreadDestruct(&t->thread);
    // Frames still queued are released, not leaked.
    void *item = nullptr;
    // item is set back to null on each round, so a pop that delivers nothing also ends the loop.
    while (ZelQueueTryPop(&t->queue, &item) != ZEL_QUEUE_STOPPED_AND_EMPTY && item != nullptr)
    {
        ReleaseEvent(t->allocator, (AudioEvent *)item);
        item = nullptr;
    }
    ZelQueueDestruct(&t->queue);
    ZelLocalSourceDestruct(&t->source);
    Free(t->allocator, t);
}

// Queues a copy, so the caller keeps its frame and may destruct it straight away. True means that
// the queue now owns the event; in every other case the copy has been released and the frame is
// dropped.
ZelBool ZelAppSendAudioFrame(ZelMediaFrame *frame, ZelAppCapturer *capturer)
{
    ZelAppCapturerAudioThread *t = nullptr;
    if (capturer != nullptr)
    {
        ZelMutexLock(&capturer->stateLock);
        t = capturer->audioThread;
        ZelMutexUnlock(&capturer->stateLock);
    }
    if (frame == nullptr || t == nullptr)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "Invalid paramters - no audio frame is send");
        return ZEL_FALSE;
    }
    AudioEvent *event = Allocate<AudioEvent>(t->allocator);
    if (event == nullptr)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() could not allocate event");
        return ZEL_FALSE;
    }
    event->type = 1;
    if (ZelMediaFrameConstructCopy(&event->frame, frame) == nullptr)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "ZelMediaFrameConstructCopy failed");
        // Plain Free rather than ReleaseEvent, as there is no constructed frame to destruct.
        Free(t->allocator, event);
        return ZEL_FALSE;
    }
    event->present = 1;
    // A full queue gets one more try after 10 ms, then the frame is given up, which bounds how
    // long the capturing thread is held. A stopped queue ends the loop at once, since waiting
    // would not help.
    for (int attempt = 0; attempt < 2; attempt++)
    {
        if (ZelQueueTryPush(&t->queue, event))
            return ZEL_TRUE;
        if (ZelQueueIsStopped(&t->queue))
        {
            CAPTURER_LOG(ZEL_LOG_LEVEL_WARNING, "ZelQueueTryPush() failed, queue stopped!");
            break;
        }
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueueTryPush() failed, queue probably full!");
        if (attempt == 0)
            ZelThreadSleep(10 * 1000000);
    }
    ReleaseEvent(t->allocator, event);
    return ZEL_FALSE;
}

// The capture-audio callback -------------------------------------------------------------------

void ZelAppCapturerOnAudioFrame(void *reserved, ZelMediaFrame *frame, ZelAppCapturerMicrophone *record)
{
    (void)reserved;
    if (frame == nullptr || record == nullptr)
        return;
    ZelAppCapturer *c = record->capturer;
    ZelMutexLock(&c->stateLock);
    // Both states must be running, so frames that arrive during a start or a stop are ignored. The
    // echo suppressor pointer is read under the same lock.
    bool running = c->audioState == ZEL_APP_CAPTURER_STATE_RUNNING &&
                   c->audioSendState == ZEL_APP_CAPTURER_STATE_RUNNING;
    ZelAudioAES *aes = c->aes;
    ZelMutexUnlock(&c->stateLock);
    if (!running || frame->sample.format.value != ZEL_MEDIA_FORMAT_PCM || frame->sample.payload == nullptr)
        return;
    ZelAudioSamples *audio = ZelMediaFrameGetAudioSamples(frame);
    // The pipeline and the tones write into the samples, so the frame needs a buffer of its own;
    // if it cannot get one the frame is dropped. The data pointer is fetched only afterwards, as
    // the buffer may have been replaced.
    if (!ZelAudioSamplesMakeUnique(audio))
        return;
    ZelInt16 *samples = ZelAudioSamplesGetData(audio);
    ZelUint32 count = ZelAudioSamplesGetNumSamples(audio);
    ZelUint32 channels = ZelAudioSamplesGetChannels(audio);
    ZelUint32 rate = ZelAudioSamplesGetSampleRate(audio);
    if (samples == nullptr || count == 0 || channels == 0)
        return;
    if (c->audioPipeline != nullptr)
    {
        ZelUint8 voice = 0;
        frame->level =
            ZelAppCapturerAudioPipelineProcess(c->audioPipeline, samples, count, rate, channels, &voice, aes);
        frame->speech = voice;
    }
    else
        frame->level = ZelAudioCalculateEnergy(samples, count, channels, ZEL_TRUE);
    frame->levelValid = 1;
    // The load and the store are separate steps, so this relies on frames coming one at a time;
    // the atomics serve readers such as ZelAppCapturerGetLevel. The level is taken before tones,
    // override and mute, so it keeps moving while audio is muted.
    __atomic_store_n(&c->level, ZelAppCapturerSmoothLevel(__atomic_load_n(&c->level, __ATOMIC_RELAXED), frame->level),
                     __ATOMIC_RELAXED);
    // Tones go in after the pipeline, so no suppressor or gain touches them and they do not count
    // in the level. The generator takes samples per channel, hence the division.
    if (ZelAudioDtmfGeneratorIsActive(&c->dtmf))
        ZelAudioDtmfGeneratorGenerate(&c->dtmf, samples, count / channels, rate, channels);
    // Changes only the level that travels with the frame; the smoothed level in the capturer is
    // unaffected.
    if (__atomic_load_n(&c->levelOverride, __ATOMIC_RELAXED))
        frame->levelValid = 1, frame->level = -1;
    // Muting skips just the send. The pipeline has already seen the frame, so its state stays
    // current for the moment of unmuting.
    if (!__atomic_load_n(&c->audioMuted, __ATOMIC_RELAXED))
        ZelAppSendAudioFrame(frame, c);
}

// Application audio ----------------------------------------------------------------------------

// Under the microphone switch lock, as is the stop: the record is in use
// until the end, and one that attaching a participant uses stays.
static ZelBool StartExternalAudio(ZelAppCapturer *capturer, ZelUint32 sampleRate, ZelUint32 bitsPerSample,
                                  ZelUint32 frameMs)
{
    // Clears the audio capturer before the state is tested, as application audio can start only
    // from the idle state.
    ZelAppCapturerSetAudioCapturer(capturer, nullptr, ZEL_FALSE);
    ZelMutexLock(&capturer->stateLock);
    if (capturer->audioState != ZEL_APP_CAPTURER_STATE_IDLE)
    {
        // Application audio that already runs counts as success, but the new rate and frame length
        // are not applied to it. Any other busy state is a failure.
        bool running = capturer->audioState == ZEL_APP_CAPTURER_STATE_RUNNING && capturer->externalAudio != nullptr;
        ZelMutexUnlock(&capturer->stateLock);
        return running ? ZEL_TRUE : ZEL_FALSE;
    }
    // Claims the capturer while the lock is released for the slow setup: another start that looks
    // for the idle state now backs off.
    capturer->audioState = ZEL_APP_CAPTURER_STATE_STARTING;
    ZelMutexUnlock(&capturer->stateLock);

    ZelAppCapturerMicrophone *record = Allocate<ZelAppCapturerMicrophone>(capturer->allocator);
    ZelAppCapturerAudioPipeline *pipeline = Allocate<ZelAppCapturerAudioPipeline>(capturer->allocator);
    // Only 16-bit samples and a non-zero frame length are accepted. The pipeline is constructed
    // last, and it cleans up after itself on failure, so then only the two raw blocks remain to be
    // freed.
    bool ok = record != nullptr && pipeline != nullptr && bitsPerSample == 16 && frameMs > 0 &&
              ZelAppCapturerAudioPipelineConstruct(pipeline, sampleRate, frameMs, capturer->allocator) != nullptr;
    if (ok)
    {
        // Application audio is conditioned by its producer: no echo
        // suppression, no gain control.
        ZelMutexLock(&capturer->stateLock);
        ZelAudioAES *aes = capturer->aes;
        ZelMutexUnlock(&capturer->stateLock);
        if (aes != nullptr)
            ZelAudioAesSetAesOff(aes);
        // Also keeps the noise suppressor out, because Process runs it only while the gain control
        // is enabled. Voice detection and the noise attenuator still work on the frames.
        ZelAudioOldAgcDisable(pipeline->agc);
        record->capturer = capturer;
        snprintf(record->name, sizeof(record->name), "%s", "Application-External-Audio");
        record->sampleRate = sampleRate;
        record->channels = 1;
        record->bitsPerSample = bitsPerSample;
        record->frameMs = frameMs;
        capturer->externalAudioTime = 0;
        // The three steps build on each other and stop at the first failure. hasSource and
        // sourceAdded record how far they got, so the release below can undo a partial start.
        ok = ZelAppCapturerCreateSource(capturer, &record->source, &record->hasSource, ZEL_SOURCE_TYPE_AUDIO,
                                        record->name, record) &&
             ZelAppCapturerAddSource(capturer, &record->source, record->hasSource, &record->sourceAdded) &&
             ZelAudioEncodeThreadStart(capturer, &record->source) != ZEL_FALSE;
        if (!ok)
        {
            ZelAppCapturerReleaseSource(capturer, &record->source, &record->hasSource, &record->sourceAdded);
            ZelAppCapturerAudioPipelineDestruct(pipeline);
        }
    }
    ZelMutexLock(&capturer->stateLock);
    if (ok)
    {
        // Record, pipeline and state change in one locked step, so a frame that sees the running
        // state also finds both objects.
        capturer->externalAudio = record;
        capturer->audioPipeline = pipeline;
        capturer->audioState = capturer->audioSendState = ZEL_APP_CAPTURER_STATE_RUNNING;
    }
    else
        capturer->audioState = ZEL_APP_CAPTURER_STATE_IDLE;
    ZelMutexUnlock(&capturer->stateLock);
    if (!ok)
    {
        Free(capturer->allocator, record);
        Free(capturer->allocator, pipeline);
    }
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelAppCapturerStartExternalAudio(ZelAppCapturer *capturer, ZelUint32 sampleRate, ZelUint32 bitsPerSample,
                                         ZelUint32 frameMs)
{
    // The switch lock is taken before stateLock, here and in the stop; keep that order to avoid a
    // deadlock.
    ZelMutexLock(&capturer->microphoneSwitchLock);
    ZelBool started = StartExternalAudio(capturer, sampleRate, bitsPerSample, frameMs);
    ZelMutexUnlock(&capturer->microphoneSwitchLock);
    return started;
}

ZelBool ZelAppCapturerSendExternalAudioFrame(ZelAppCapturer *capturer, const ZelInt16 *samples)
{
    // The frame goes through under the state lock: a stop on another thread
    // frees the record, the pipeline and the encode queue once it has the
    // lock, never while a frame is on its way (the push only tries, so the
    // encode thread waits for the lock at most one retry's 10 ms).
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerMicrophone *record =
        capturer->audioState == ZEL_APP_CAPTURER_STATE_RUNNING ? capturer->externalAudio : nullptr;
    if (record == nullptr || samples == nullptr)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return ZEL_FALSE;
    }
    // The caller's buffer must hold this many mono samples, e.g. 20 ms at 48000 Hz is 960. No
    // length is passed, so it cannot be checked.
    ZelUint32 count = (ZelUint32)((ZelUint64)record->frameMs * record->sampleRate / 1000);
    ZelAudioSamples audio;
    if (ZelAudioSamplesConstruct(&audio, 16, record->sampleRate, 1, capturer->allocator) == nullptr)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return ZEL_FALSE;
    }
    ZelMediaFrame frame;
    bool ok = ZelAudioSamplesSetData(&audio, count, samples) &&
              ZelMediaFrameConstructFromAudioSamples(&frame, &audio, capturer->externalAudioTime,
                                                     ZelTimeGetCurrentWallClockTime(), capturer->allocator) != nullptr;
    if (ok)
    {
        // Timestamps advance by the nominal frame length in nanoseconds, 20 ms being 20000000, and
        // not by the clock. A frame that could not be built leaves no gap.
        capturer->externalAudioTime += (ZelTime)record->frameMs * 1000000;
        // This call locks stateLock again on the same thread, and so does the send inside it, so
        // the mutex has to be re-entrant.
        ZelAppCapturerOnAudioFrame(nullptr, &frame, record);
        ZelMediaFrameDestruct(&frame);
    }
    ZelMutexUnlock(&capturer->stateLock);
    ZelAudioSamplesDestruct(&audio);
    // True says that the frame was built and passed on. A muted frame or one the queue refused
    // also gives true.
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

static void StopExternalAudio(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    if (capturer->audioState != ZEL_APP_CAPTURER_STATE_RUNNING || capturer->externalAudio == nullptr)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return;
    }
    // From here on new frames are refused, while the lock is free for the join of the encode
    // thread.
    capturer->audioState = ZEL_APP_CAPTURER_STATE_STOPPING;
    ZelMutexUnlock(&capturer->stateLock);
    ZelAudioEncodeThreadStop(capturer);
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerMicrophone *record = capturer->externalAudio;
    ZelAppCapturerAudioPipeline *pipeline = capturer->audioPipeline;
    // The pointers are cleared under the lock and the objects freed after it, so no frame can pick
    // them up in between.
    capturer->externalAudio = nullptr;
    capturer->audioPipeline = nullptr;
    capturer->audioState = capturer->audioSendState = ZEL_APP_CAPTURER_STATE_IDLE;
    // A mute does not carry over to the next start.
    __atomic_store_n(&capturer->audioMuted, 0, __ATOMIC_RELAXED);
    ZelMutexUnlock(&capturer->stateLock);
    // The source lives inside the record, so it is released before the record is freed.
    if (record != nullptr)
        ZelAppCapturerReleaseSource(capturer, &record->source, &record->hasSource, &record->sourceAdded);
    if (pipeline != nullptr)
        ZelAppCapturerAudioPipelineDestruct(pipeline);
    Free(capturer->allocator, pipeline);
    Free(capturer->allocator, record);
}

void ZelAppCapturerStopExternalAudio(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->microphoneSwitchLock);
    StopExternalAudio(capturer);
    ZelMutexUnlock(&capturer->microphoneSwitchLock);
}

void ZelAppCapturerMuteAudio(ZelAppCapturer *capturer)
{
    __atomic_store_n(&capturer->audioMuted, 1, __ATOMIC_RELAXED);
}

void ZelAppCapturerUnmuteAudio(ZelAppCapturer *capturer)
{
    __atomic_store_n(&capturer->audioMuted, 0, __ATOMIC_RELAXED);
}

void ZelAppCapturerSetLevelOverride(ZelAppCapturer *capturer, ZelBool on)
{
    __atomic_store_n(&capturer->levelOverride, on ? 1 : 0, __ATOMIC_RELAXED);
}

ZelInt32 ZelAppCapturerGetLevel(ZelAppCapturer *capturer)
{
    return __atomic_load_n(&capturer->level, __ATOMIC_RELAXED);
}

// The rate comes from the application audio record when there is one, otherwise 32000 is used.
ZelBool ZelAppCapturerPlayDtmfTone(ZelAppCapturer *capturer, char digit, ZelUint32 milliseconds)
{
    ZelUint32 rate = capturer->externalAudio != nullptr ? capturer->externalAudio->sampleRate : 32000;
    return ZelAudioDtmfGeneratorPlayTone(&capturer->dtmf, digit, milliseconds, rate);
}

ZelBool ZelAppCapturerStartDtmfTone(ZelAppCapturer *capturer, char digit)
{
    return ZelAudioDtmfGeneratorStartTone(&capturer->dtmf, digit);
}

void ZelAppCapturerClearDtmfTones(ZelAppCapturer *capturer)
{
    ZelAudioDtmfGeneratorClear(&capturer->dtmf);
}

// Restarts the microphone when the encoder wants another format than it delivers. The encoder
// pointer must refer to an object that begins with a ZelCodecInstanceHead.
void ZelAppCapturerOnAudioEncoderCreated(ZelAppCapturer *capturer, ZelLocalSource *source, void *encoder)
{
    const ZelCodecInstanceHead *head = (const ZelCodecInstanceHead *)encoder;
    ZelMutexLock(&capturer->stateLock);
    ZelAudioCapturer *mic = capturer->microphone;
    ZelAppCapturerMicrophone *record = capturer->microphoneRecord;
    // Sources are compared by their shared impl, so an encoder created for any source other than
    // the microphone's is ignored.
    bool ours = mic != nullptr && record != nullptr && record->hasSource && record->source.impl == source->impl;
    // A channel count of 0 is read as mono, and a rate of 0 never asks for a change. With a 32000
    // Hz mono record, an encoder at 48000 Hz and 0 channels leads to a restart at 48000 Hz mono.
    ZelUint32 rate = head->format.clockRate, channels = head->format.channels ? head->format.channels : 1;
    bool differs = ours && rate != 0 && (rate != record->sampleRate || channels != record->channels);
    bool running = capturer->audioState == ZEL_APP_CAPTURER_STATE_RUNNING;
    if (differs)
    {
        // Stored even when audio is not running, in which case the record is updated but nothing
        // is restarted.
        record->sampleRate = rate;
        record->channels = channels;
    }
    ZelMutexUnlock(&capturer->stateLock);
    if (!differs)
        return;
    CAPTURER_LOG(ZEL_LOG_LEVEL_DEBUG, "Restarting microphone due audio Encoder configuration callback");
    if (!running)
        return;
    // Called with stateLock released, as the capture callback needs that lock to finish a frame.
    ZelAudioCapturerStop(mic);
    bool ok = ZelAppCapturerRestartMicrophone(capturer, mic, record);
    ZelMutexLock(&capturer->stateLock);
    // A failed restart leaves the capturer idle, so a later start is possible.
    capturer->audioState = ok ? ZEL_APP_CAPTURER_STATE_RUNNING : ZEL_APP_CAPTURER_STATE_IDLE;
    ZelMutexUnlock(&capturer->stateLock);
}
