// The renderer's received audio on a synthetic speaker and test time: the
// players of remote audio sources, the speaker's start and stop, the
// playback level, the speaker volume on the mix, and the video delay
// windows that follow a participant's audio buffering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZelAppRendererRemotes.h"
#include "ZelAppFramework.h"
#include "ZelAppRenderer.h"
#include "ZelAudioAES.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelAudioTestSupport.h"
#include "ZelCallFake.h"
#include "ZelDevicesTestSupport.h"
#include "ZelTilesScene.h"
#include "ZelUi.h"
#include "ZelVideo.h"

namespace {

namespace ma = media::audio;
using audiotest::Endpoint;


// A 20 ms frame of a 1 kHz tone at 32 kHz mono carrying level.
struct Tone : audiotest::Frame
{
    static std::vector<ZelInt16> Samples()
    {
        std::vector<ZelInt16> s(640);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = (ZelInt16)(i % 32 < 16 ? 3000 : -3000);
        return s;
    }
    explicit Tone(ZelInt32 level) : audiotest::Frame(Samples().data(), 640, 32000, 1, 0, level) { frame.speech = 1; }
};

class ZelAppRendererAudioTest : public devtest::DevicesTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(os_.ok());
        ZelAppFrameworkGetLogCategory();
        ma::ResetForTesting();
        devtest::DevicesTest::SetUp();
        ASSERT_TRUE(ZelVideoInitialize());
        ASSERT_TRUE(ZelUiInitialize());
        ASSERT_NE(ZelResourceMonitorConstruct(&monitor_), nullptr);
    }
    void TearDown() override
    {
        if (made_)
            ZelAppRendererDestruct(&renderer_);
        if (speakerMade_)
        {
            ZelAudioPlaybackDeviceRemoveAllStreams(&speaker_);
            ZelAudioPlaybackDeviceDestruct(&speaker_);
        }
        ZelResourceMonitorDestruct(&monitor_);
        ZelUiUninitialize();
        ZelVideoUninitialize();
        devtest::DevicesTest::TearDown();
        ma::ResetForTesting();
    }
    ZelAppRenderer *Make(ZelUint32 width = 0, ZelUint32 height = 0)
    {
        const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
        ZelAppRenderer *r = ZelAppRendererConstruct(&renderer_, width, height, ZEL_APP_RENDERER_MODE_MANUAL,
                                                    &options, 16, 0, &monitor_, "Me", nullptr, nullptr, this,
                                                    ZEL_TRUE, ZEL_TRUE, ZelAllocatorGetDefault());
        made_ = r != nullptr;
        if (r != nullptr)
        {
            ZelAppRendererSetDecodeRate_(r, 55296000);
            EXPECT_TRUE(call_.Attach(r));
        }
        return r;
    }
    ZelAudioPlaybackDevice *Speaker()
    {
        ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Speaker"), false);
        speakerMade_ = ZelAudioPlaybackDeviceConstruct(&speaker_, "Speaker", "{s1}", "Maker", nullptr, ZEL_FALSE,
                                                       ZelAllocatorGetDefault()) != nullptr;
        return speakerMade_ ? &speaker_ : nullptr;
    }
    void Play(Source &source, ZelInt32 level, int frames = 1)
    {
        for (int i = 0; i < frames; ++i)
        {
            Tone tone(level);
            call_.participant.callbacks.frameReady(&call_.participant, &source.handle, &tone.frame.sample, nullptr);
        }
    }
    ZelLocalParticipantCallbacks &Slots() { return call_.participant.callbacks; }

    zeltest::OsScope os_;
    ZelResourceMonitor monitor_;
    ZelAppRenderer renderer_;
    bool made_ = false;
    ZelAudioPlaybackDevice speaker_;
    bool speakerMade_ = false;
    zeltest::CallFake call_;
};

TEST_F(ZelAppRendererAudioTest, LevelSmoothingAndVolumeOffsets)
{
    struct Step
    {
        ZelInt32 speaker, frame, next;
    } steps[] = {
        {-20, -60, -21},  // falls by at most 1 dB a step
        {-60, -20, -20},  // rises at once
        {-96, -100, -96},  // never below -96
        {-30, -29, -29},
        {-40, -41, -40},  // (-41 - 120) / 4 rounds to -40
    };
    for (const Step &s : steps)
        EXPECT_EQ(ZelAppRendererSmoothLevel_(s.speaker, s.frame), s.next) << s.speaker << " " << s.frame;
    struct Offset
    {
        ZelUint32 volume;
        ZelInt32 db;
    } offsets[] = {{0, -60}, {1, -40}, {9, -21}, {10, -20}, {11, -14}, {50, -6}, {99, 0}, {100, 0},
                   {101, 1}, {150, 4}, {200, 6}};
    for (const Offset &o : offsets)
        EXPECT_EQ(ZelAppRendererVolumeLevelOffset_(o.volume), o.db) << o.volume;
}

TEST_F(ZelAppRendererAudioTest, TheMixFollowsTheSpeakerVolumeAndNeverOutgrowsTheEchoReference)
{
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    ZelAudioPlaybackDevice *speaker = Speaker();
    ASSERT_NE(speaker, nullptr);
    ZelAudioAES aes;
    ASSERT_NE(ZelAudioAESConstruct(&aes, 640, 32000, 0, ZelAllocatorGetDefault()), nullptr);
    struct Case
    {
        ZelUint32 volume;
        bool echo;
        ZelInt16 out;
        ZelInt32 level;  // from -30
    } cases[] = {
        {50, false, 5000, -36},
        {100, false, 10000, -30},
        {150, false, 15000, -26},
        {200, false, 18666, -24},  // 20000 bent towards the gain stage's ceiling
        {150, true, 10000, -30},  // not amplified above 100 % with the suppressor on
        {50, true, 5000, -36},
    };
    for (const Case &c : cases)
    {
        r->echoCanceller = nullptr;
        if (c.echo)
        {
            ZelAudioAesSetAesOn(&aes);
            r->echoCanceller = &aes;
        }
        ZelAppRendererSetSpeakerVolume(r, c.volume);
        r->lastFrameLevel = -30;
        std::vector<ZelInt16> block(640, 10000);
        ZelAudioSamples samples;
        ZelAudioSamplesConstruct(&samples, 16, 32000, 1, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelAudioSamplesSetData(&samples, 640, block.data()));
        ZelAppRendererMixedData_(speaker, &samples, r);
        const ZelInt16 *out = ZelAudioSamplesGetData(&samples);
        EXPECT_EQ(out[0], c.out) << c.volume << " " << c.echo;
        EXPECT_EQ(out[639], c.out) << c.volume << " " << c.echo;
        EXPECT_EQ(r->lastFrameLevel, c.level) << c.volume << " " << c.echo;
        ZelAudioSamplesDestruct(&samples);
    }
    r->echoCanceller = nullptr;
    ZelAudioAESDestruct(&aes);
    // Nothing to mix: nothing happens.
    ZelAudioSamples empty;
    ZelAudioSamplesConstruct(&empty, 16, 32000, 1, ZelAllocatorGetDefault());
    ZelAppRendererMixedData_(speaker, &empty, r);
    ZelAppRendererMixedData_(speaker, &empty, nullptr);
    ZelAudioSamplesDestruct(&empty);
}

// A mixed block of several 10-ms slots: the echo suppressor's reference gets
// each slot's own voicing, as the voice detector decided it, not the whole
// block's flag in the first slot and nothing in the others.
TEST_F(ZelAppRendererAudioTest, EachSlotOfTheMixCarriesItsOwnVoiceDecisionToTheEchoSuppressor)
{
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    ZelAudioPlaybackDevice *speaker = Speaker();
    ASSERT_NE(speaker, nullptr);
    const struct
    {
        ZelUint32 rate, blockMs;
    } cases[] = {{32000, 20}, {16000, 30}, {48000, 20}, {32000, 40}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.blockMs) + " ms");
        const ZelUint32 frame = c.rate * c.blockMs / 1000, slots = c.blockMs / 10;
        ZelAudioAES aes;
        ASSERT_NE(ZelAudioAESConstruct(&aes, c.rate / 50, c.rate, 0, ZelAllocatorGetDefault()), nullptr);
        ZelAudioAesSetAesOn(&aes);
        r->echoCanceller = &aes;
        std::vector<ZelInt16> tone(frame);
        long n = 0;
        for (int f = 0; f < 40; f++)
        {
            for (ZelInt16 &v : tone)
                v = (ZelInt16)(8000 * std::sin(2 * M_PI * 700 * (double)n++ / c.rate));
            ZelAudioSamples samples;
            ZelAudioSamplesConstruct(&samples, 16, c.rate, 1, ZelAllocatorGetDefault());
            ASSERT_TRUE(ZelAudioSamplesSetData(&samples, frame, tone.data()));
            ZelAppRendererMixedData_(speaker, &samples, r);
            ZelAudioSamplesDestruct(&samples);
        }
        // The last blocks' slots, every one voiced.
        for (ZelUint32 back = 1; back <= 4 * slots; back++)
        {
            const ZelUint32 at = (aes.flagWrite + ZEL_AUDIO_AES_FLAG_RING - back) % ZEL_AUDIO_AES_FLAG_RING;
            EXPECT_EQ(1, aes.farVoicedRing[at]) << "slot " << back << " back";
        }
        r->echoCanceller = nullptr;
        ZelAudioAESDestruct(&aes);
    }
}

TEST_F(ZelAppRendererAudioTest, PlayersFollowTheSourcesAndTheSpeaker)
{
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    static std::vector<const void *> acquired;
    acquired.clear();
    ZelAppRendererSetAcquiredAudioCallback(
        r, [](ZelAppRenderer *, ZelRemoteSource *s, const void *, void *) { acquired.push_back(s->impl); });
    Participant bob("Bob", "scxp:bob@example.com");
    Slots().participantAdded(&call_.participant, &bob.handle, nullptr);
    Source voice(bob, 1, 3);
    ZelRemoteParticipantAddRemoteSource(bob.handle.impl, &voice.handle);

    // No speaker yet: the source is tracked, silent.
    Slots().sourceAdded(&call_.participant, &bob.handle, &voice.handle, nullptr);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "No audio playback device available").size(), 1u);
    EXPECT_EQ(ZelAppRendererGetAudioPlayerCount_(r), 1u);
    EXPECT_EQ(ZelAppRendererGetAudioStream_(r, &voice.handle), nullptr);
    Play(voice, -20);
    EXPECT_EQ(acquired.size(), 1u);
    EXPECT_EQ(r->lastFrameLevel, -96);

    // The speaker comes: the player gets a stream, named after Bob.
    ZelAudioPlaybackDevice *speaker = Speaker();
    ASSERT_NE(speaker, nullptr);
    ASSERT_TRUE(ZelAppRendererControlAudioPlaybackDevice(r, speaker, ZEL_FALSE, 0));
    EXPECT_EQ(ZelAppRendererGetAudioPlaybackDevice(r), speaker);
    EXPECT_EQ(ZelAudioPlaybackDeviceGetState(speaker), 0);
    ZelAudioPlaybackStream *stream = ZelAppRendererGetAudioStream_(r, &voice.handle);
    ASSERT_NE(stream, nullptr);
    EXPECT_STREQ(ZelAudioPlaybackStreamGetName(stream), "Bob");
    EXPECT_TRUE(ZelAudioPlaybackStreamIsStarted(stream));
    EXPECT_EQ(r->audioStreamCount, 1u);
    EXPECT_EQ(ZelAudioPlaybackDeviceGetNumStreams(speaker), 1u);

    // A frame is played and moves the level; the speaker level rises at once.
    r->speakerLevel = -60;
    Play(voice, -20);
    EXPECT_EQ(acquired.size(), 2u);
    EXPECT_EQ(r->lastFrameLevel, -20);
    EXPECT_EQ(ZelAppRendererGetSpeakerLevel(r), -20);
    EXPECT_GT(ZelAudioPlaybackStreamGetDelay(stream), 0u);
    // The speaker's own mix: four more frames charge the stream, and the
    // block it plays is the tone at the speaker volume.
    Play(voice, -20, 4);
    ZelAppRendererSetSpeakerVolume(r, 50);
    std::vector<ZelInt16> out(640, 0);
    // The first block fades the stream in; the second is steady.
    ASSERT_TRUE(ZelAudioPlaybackDeviceGetSamples(speaker, out.data(), 640));
    ASSERT_TRUE(ZelAudioPlaybackDeviceGetSamples(speaker, out.data(), 640));
    const std::vector<ZelInt16> tone = Tone::Samples();
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], tone[i] / 2) << i;
    // Each block at 50 % moved the last level by -6 dB.
    EXPECT_EQ(r->lastFrameLevel, -32);
    ZelAppRendererSetSpeakerVolume(r, 100);
    // A muted speaker takes nothing and leaves the level.
    ZelAudioPlaybackDeviceMute(speaker);
    Play(voice, -40);
    EXPECT_EQ(r->lastFrameLevel, -32);
    ZelAudioPlaybackDeviceUnmute(speaker);

    // Stopped: the streams go, the level returns to -96, the player stays.
    ASSERT_TRUE(ZelAppRendererControlAudioPlaybackDevice(r, nullptr, ZEL_FALSE, 2));
    EXPECT_EQ(ZelAudioPlaybackDeviceGetNumStreams(speaker), 0u);
    EXPECT_EQ(r->audioStreamCount, 0u);
    EXPECT_EQ(r->lastFrameLevel, -96);
    EXPECT_EQ(ZelAppRendererGetAudioPlayerCount_(r), 1u);
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_DEBUG, "Init streams = 1, final steams = 0 ").empty());
    // Started again: a new stream.
    ASSERT_TRUE(ZelAppRendererControlAudioPlaybackDevice(r, nullptr, ZEL_FALSE, 1));
    EXPECT_NE(ZelAppRendererGetAudioStream_(r, &voice.handle), nullptr);
    EXPECT_EQ(r->audioStreamCount, 1u);

    // The source goes: its player and stream with it.
    ZelVector_ZelRemoteSource taken;
    ZelVector_ZelRemoteSourceConstructDefault(&taken, ZelAllocatorGetDefault());
    ZelRemoteParticipantTakeRemoteSources(bob.handle.impl, &taken);
    ZelVector_ZelRemoteSourceDestruct(&taken);
    Slots().sourceRemoved(&call_.participant, &bob.handle, &voice.handle, nullptr);
    EXPECT_EQ(ZelAppRendererGetAudioPlayerCount_(r), 0u);
    EXPECT_EQ(ZelAudioPlaybackDeviceGetNumStreams(speaker), 0u);
    EXPECT_EQ(r->audioStreamCount, 0u);
    // A second removal finds no player.
    Slots().sourceRemoved(&call_.participant, &bob.handle, &voice.handle, nullptr);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "Audio playback userdata is not valid").size(), 1u);

    // Replacing the speaker stops the old one waiting: no streams, no wait.
    ASSERT_TRUE(ZelAppRendererControlAudioPlaybackDevice(r, speaker, ZEL_FALSE, 0));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "Time taken to free all audio playback streams"),
              std::vector<std::string>{"Time taken to free all audio playback streams = 0 ns"});
    Slots().participantRemoved(&call_.participant, &bob.handle, nullptr);
    EXPECT_EQ(voice.handle.impl->refCount, 1);
}

// The talkers: each received source's participant, with how long its talk
// has lasted while its frames carry speech, -1 once a pause outlasts a
// second.
TEST_F(ZelAppRendererAudioTest, TheActivityListTimesEachParticipantsTalk)
{
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    Participant bob("Bob", "scxp:bob@example.com"), ann("Ann", "scxp:ann@example.com");
    Source bobVoice(bob, 1, 3), annVoice(ann, 1, 4);
    for (auto *p : {&bob, &ann})
        Slots().participantAdded(&call_.participant, &p->handle, nullptr);
    ZelRemoteParticipantAddRemoteSource(bob.handle.impl, &bobVoice.handle);
    ZelRemoteParticipantAddRemoteSource(ann.handle.impl, &annVoice.handle);
    Slots().sourceAdded(&call_.participant, &bob.handle, &bobVoice.handle, nullptr);
    Slots().sourceAdded(&call_.participant, &ann.handle, &annVoice.handle, nullptr);
    auto frame = [&](Source &source, bool speech) {
        Tone tone(-20);
        tone.frame.speech = speech ? 1 : 0;
        call_.participant.callbacks.frameReady(&call_.participant, &source.handle, &tone.frame.sample, nullptr);
    };
    struct Step
    {
        ZelInt64 advanceMs;
        int bob, ann;  // 1 a speech frame, 0 a silent frame, -1 none
        ZelInt64 bobMs, annMs;  // -1 silent
    } steps[] = {
        {0, -1, -1, -1, -1},   // nothing heard yet
        {0, 1, 0, 0, -1},      // Bob starts
        {400, 1, -1, 400, -1},
        {300, 0, 1, 700, 0},   // a silent frame inside the pause: still talking
        {500, 0, 1, 1200, 500}, // 800 ms since Bob's last speech
        {500, -1, 1, -1, 1000}, // Bob's pause outlasted a second
        {100, 1, -1, 0, 1100},  // a new talk starts from zero
    };
    for (const Step &s : steps)
    {
        ZelTimeVirtualClockAdvance(s.advanceMs * 1000000);
        if (s.bob >= 0)
            frame(bobVoice, s.bob == 1);
        if (s.ann >= 0)
            frame(annVoice, s.ann == 1);
        ZelAppRendererAudioActivity entries[4];
        ASSERT_EQ(ZelAppRendererGetAudioActivity(r, entries, 4), 2u);
        EXPECT_STREQ(entries[0].name, "Bob");
        EXPECT_STREQ(entries[1].name, "Ann");
        EXPECT_EQ(entries[0].time, s.bobMs < 0 ? -1 : s.bobMs * 1000000) << s.advanceMs;
        EXPECT_EQ(entries[1].time, s.annMs < 0 ? -1 : s.annMs * 1000000) << s.advanceMs;
    }
    ZelAppRendererAudioActivity one[1];
    EXPECT_EQ(ZelAppRendererGetAudioActivity(r, one, 1), 1u);

    for (auto *p : {&bob, &ann})
        LeaveCall(&call_.participant, *p);
    ZelAppRendererAudioActivity none[1];
    EXPECT_EQ(ZelAppRendererGetAudioActivity(r, none, 1), 0u);
}

TEST_F(ZelAppRendererAudioTest, AudioBufferingSetsTheVideoDelayWindowOfTheParticipantsTiles)
{
    ZelAppRenderer *r = Make(640, 360);
    ASSERT_NE(r, nullptr);
    ZelAudioPlaybackDevice *speaker = Speaker();
    ASSERT_NE(speaker, nullptr);
    ASSERT_TRUE(ZelAppRendererControlAudioPlaybackDevice(r, speaker, ZEL_FALSE, 0));
    Participant bob("Bob", "scxp:bob@example.com");
    Slots().participantAdded(&call_.participant, &bob.handle, nullptr);
    Source video(bob, 0, 1), voice(bob, 1, 2);
    for (Source *s : {&video, &voice})
    {
        ZelRemoteParticipantAddRemoteSource(bob.handle.impl, &s->handle);
        Slots().sourceAdded(&call_.participant, &bob.handle, &s->handle, nullptr);
    }
    SelectOnly(&call_.participant, bob);
    auto *record = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(&video.handle));
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->dynamicStream, nullptr);
    ZelVideoBuffer *tile = &record->dynamicStream->image.buffer;
    ZelAudioPlaybackStream *stream = ZelAppRendererGetAudioStream_(r, &voice.handle);
    ASSERT_NE(stream, nullptr);
    // The jitter buffer as a plain queue: what is played stays buffered
    // while test time stands still.
    ZelAudioBufferSetAdaptive(&stream->buffer, 0);
    auto window = [&] { return std::make_pair(tile->minDelay / 1000000, tile->maxDelay / 1000000); };

    // Little buffered: 0 to 70 ms.
    Play(voice, -20);
    ASSERT_TRUE(ZelAppRendererSynchronizeAudioVideo_(r, &video.handle, ZEL_FALSE));
    EXPECT_EQ(window(), std::make_pair((ZelTime)0, (ZelTime)70));
    // 300 ms buffered, but within 3 s of the last: unchanged.
    Play(voice, -20, 14);
    ASSERT_EQ(ZelAudioPlaybackStreamGetDelay(stream) / 1000000, 300u);
    ASSERT_EQ(ZelAudioPlaybackStreamGetBufferedTime(stream), 300u);
    EXPECT_EQ(window(), std::make_pair((ZelTime)0, (ZelTime)70));
    // A window assignment recomputes at once for the layout's static video
    // (here a watched source).
    ASSERT_TRUE(ZelAppRendererStartSourceWatch_(r, &video.handle, 320, 180, 15, 0, 1));
    EXPECT_EQ(window(), std::make_pair((ZelTime)0, (ZelTime)70));
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_LAYOUT | ZEL_APP_RENDERER_UPDATE_WINDOWS);
    EXPECT_EQ(window(), std::make_pair((ZelTime)150, (ZelTime)300));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "Setting lip sync video delay for Bob"),
              std::vector<std::string>{
                  "Setting lip sync video delay for Bob. Minimum video delay = 150 ms & Max Video Delay = 300 ms"});
    // 600 ms: the next frame after 3 s gives 300 to 450 ms.
    Play(voice, -20, 15);
    ASSERT_EQ(ZelAudioPlaybackStreamGetDelay(stream) / 1000000, 600u);
    ASSERT_EQ(ZelAudioPlaybackStreamGetBufferedTime(stream), 600u);
    EXPECT_EQ(window(), std::make_pair((ZelTime)150, (ZelTime)300));
    ZelTimeVirtualClockAdvance(3000000000LL);
    Play(voice, -20);
    EXPECT_EQ(window(), std::make_pair((ZelTime)300, (ZelTime)450));
    // Without participant data there is nothing to synchronise.
    Participant eve("Eve", "scxp:eve@example.com");
    Source other(eve, 0, 9);
    EXPECT_FALSE(ZelAppRendererSynchronizeAudioVideo_(r, &other.handle, ZEL_FALSE));

    ZelVector_ZelRemoteSource taken;
    ZelVector_ZelRemoteSourceConstructDefault(&taken, ZelAllocatorGetDefault());
    ZelRemoteParticipantTakeRemoteSources(bob.handle.impl, &taken);
    ZelVector_ZelRemoteSourceDestruct(&taken);
    for (Source *s : {&video, &voice})
        Slots().sourceRemoved(&call_.participant, &bob.handle, &s->handle, nullptr);
    Slots().participantRemoved(&call_.participant, &bob.handle, nullptr);
}

// Media threads play while the speaker is stopped and started under them:
// no frame meets a freed stream, and the counts agree at the end.
TEST_F(ZelAppRendererAudioTest, FramesFromMediaThreadsMeetSpeakerRestarts)
{
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    ZelAudioPlaybackDevice *speaker = Speaker();
    ASSERT_NE(speaker, nullptr);
    ASSERT_TRUE(ZelAppRendererControlAudioPlaybackDevice(r, speaker, ZEL_FALSE, 0));
    Participant bob("Bob", "scxp:bob@example.com");
    Slots().participantAdded(&call_.participant, &bob.handle, nullptr);
    std::vector<std::unique_ptr<Source>> voices;
    for (ZelUint32 i = 0; i < 4; ++i)
    {
        voices.push_back(std::make_unique<Source>(bob, 1, 10 + i));
        ZelRemoteParticipantAddRemoteSource(bob.handle.impl, &voices.back()->handle);
        Slots().sourceAdded(&call_.participant, &bob.handle, &voices.back()->handle, nullptr);
    }
    std::vector<std::thread> media;
    for (auto &voice : voices)
        media.emplace_back([this, &voice] { Play(*voice, -30, 40); });
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_TRUE(ZelAppRendererControlAudioPlaybackDevice(r, nullptr, ZEL_FALSE, 2));
        ASSERT_TRUE(ZelAppRendererControlAudioPlaybackDevice(r, nullptr, ZEL_FALSE, 1));
    }
    for (std::thread &t : media)
        t.join();
    EXPECT_EQ(r->audioStreamCount, 4u);
    EXPECT_EQ(ZelAudioPlaybackDeviceGetNumStreams(speaker), 4u);
    ZelVector_ZelRemoteSource taken;
    ZelVector_ZelRemoteSourceConstructDefault(&taken, ZelAllocatorGetDefault());
    ZelRemoteParticipantTakeRemoteSources(bob.handle.impl, &taken);
    ZelVector_ZelRemoteSourceDestruct(&taken);
    for (auto &voice : voices)
        Slots().sourceRemoved(&call_.participant, &bob.handle, &voice->handle, nullptr);
    EXPECT_EQ(r->audioStreamCount, 0u);
    EXPECT_EQ(ZelAudioPlaybackDeviceGetNumStreams(speaker), 0u);
    Slots().participantRemoved(&call_.participant, &bob.handle, nullptr);
}

}  // namespace
