// The session's per-source operations: raw frames to the encoder with their
// answers and the audio level, the encoder limits a start and a show request
// pass on, stopping every source at once, the application shaper's
// congestion threshold, and the read-outs of rates and encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZelAudioSamples.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientSender.h"
#include "ZelClientSessionTestFixture.h"
#include "ZelMediaConnection.h"
#include "ZelMediaFrame.h"
#include "ZelRtcpSession.h"
#include "ZelVideoFrame.h"

namespace {

// Sources, connections, shapers and sendingCount are keyed by these client media types. A frame's
// own mediaType uses the separate ZEL_MEDIA_TYPE constants, so the two sets should not be mixed.
const ZelUint32 kVideo = ZEL_CLIENT_MEDIA_TYPE_VIDEO;
const ZelUint32 kAudio = ZEL_CLIENT_MEDIA_TYPE_AUDIO;
const ZelUint32 kData = ZEL_CLIENT_MEDIA_TYPE_APPLICATION;

using zeltest::TestCodec;

// The table the recording encoders' instances call through.
const ZelEncoderPlugInOps *g_recording = nullptr;

// The "TEST" encoder with the slots it leaves empty recording their calls.
ZelEncoderPlugInOps RecordingEncoder()
{
    // Starts from a copy, so slots not replaced below keep the shared test encoder's behaviour and
    // the shared table itself stays unchanged for other tests.
    ZelEncoderPlugInOps ops = zeltest::g_testEncoderOps;
    // The slots are plain function pointers, so these lambdas cannot capture anything. That is why
    // the new table is reached through g_recording and the log through TestCodec().
    ops.create = [](const ZelSource *source, const ZelMedia *format, void *owner, ZelUint32 data,
                    ZelAllocator *allocator) -> ZelCodecInstanceHead * {
        ZelCodecInstanceHead *head = zeltest::g_testEncoderOps.create(source, format, owner, data, allocator);
        // Without this redirect the instance would not be tied to the recording table, and calls
        // made through head->ops could miss the slots below. A failed create is passed on as null.
        if (head != nullptr)
            head->ops = g_recording;
        return head;
    };
    // Logs the frame's media type and accepts the frame. The frame test later swaps this one slot
    // to get a refusal.
    ops.sendFrame = [](ZelCodecInstanceHead *, const ZelMediaSample *frame) -> ZelBool {
        TestCodec().Add("frame " + std::to_string(frame->mediaType));
        return ZEL_TRUE;
    };
    // The leading word of each entry matters: the limits test compares whole entries and also
    // searches by the prefixes "size", "showrate" and "server".
    ops.setShowResolution = [](ZelCodecInstanceHead *, ZelUint32 w, ZelUint32 h) {
        TestCodec().Add("size " + std::to_string(w) + "x" + std::to_string(h));
    };
    ops.setShowFrameRate = [](ZelCodecInstanceHead *, ZelUint32 rate) {
        TestCodec().Add("showrate " + std::to_string(rate));
    };
    ops.setPaused = [](ZelCodecInstanceHead *, ZelUint32 value) {
        TestCodec().Add("paused " + std::to_string(value));
    };
    // A fixed figure that the limits test expects back from ZelClientMediaSessionGetEncoderValue
    // while source 50 is running.
    ops.getFrameRate = [](ZelCodecInstanceHead *) -> ZelUint32 { return 25; };
    // Writes all values in parameter order into one entry, so a single string comparison catches a
    // dropped or swapped argument.
    ops.setServerParams = [](ZelCodecInstanceHead *, ZelCodecSize minimum, ZelCodecSize size, ZelUint32 minRate,
                             ZelUint32 rate, ZelUint32 minPixels, ZelUint32 pixels, ZelUint32 minBw, ZelUint32 bw) {
        TestCodec().Add("server " + std::to_string(minimum.width) + "x" + std::to_string(minimum.height) + " " +
                        std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                        std::to_string(minRate) + " " + std::to_string(rate) + " " + std::to_string(minPixels) +
                        " " + std::to_string(pixels) + " " + std::to_string(minBw) + " " + std::to_string(bw));
    };
    return ops;
}

// Adds the recording encoder, the test decoder and tracked senders to the common session fixture.
// The base part is constructed first, so session and alloc can be used from this constructor on.
class ClientSessionSourcesTest : public zeltest::ClientSessionFixture
{
protected:
    ClientSessionSourcesTest() : ops(RecordingEncoder())
    {
        // Points at the member, not at a temporary, so the table lives as long as the test object.
        // It has to be set before any encoder is created, because create copies this pointer into
        // the new instance.
        g_recording = &ops;
        ZelClientMediaSessionRegisterEncoderPlugIn(&session, "TEST", &ops, 5);
        ZelClientMediaSessionRegisterDecoderPlugIn(&session, "TEST", &zeltest::g_testDecoderOps, 6);
    }

    // This body runs before the members and the base fixture are destroyed, so ops and alloc still
    // exist while the sender references are given back.
    ~ClientSessionSourcesTest() override
    {
        for (ZelClientSender *s : senders)
            ZelClientSenderRemoveReference(s);
    }

    // A registered sender of the type, with the "TEST" codec when withCodec.
    ZelClientSender *Add(ZelUint32 type, ZelUint32 id, bool withCodec, ZelUint32 secondary = 0)
    {
        ZelSource source;
        ZelSourceConstruct(&source, type, id, alloc.get());
        // Zero stands for no secondary id; the presence flag is set only together with a real one.
        if (secondary != 0)
        {
            source.secondaryId = secondary;
            source.secondaryIdPresent = 1;
        }
        ZelClientSender *s = ZelClientMediaSessionRegisterLocalSource(&session, &source, nullptr, nullptr);
        // The local source description is released before the null check, so both the failing and
        // the successful path clean it up.
        ZelSourceDestruct(&source);
        if (s == nullptr)
            return nullptr;
        // Recorded before the codec is selected, so the destructor gives the reference back even
        // if that selection fails. Null never gets into the list.
        senders.push_back(s);
        if (withCodec)
        {
            ZelMedia format;
            ZelMediaConstruct(&format, 96, "TEST", alloc.get());
            format.clockRate = 90000;
            // A gtest ASSERT needs a function returning void, so a failed selection is only
            // recorded here and the sender is still returned.
            EXPECT_TRUE(ZelClientMediaSessionSelectCodec(&session, id, &format));
            ZelMediaDestruct(&format);
        }
        return s;
    }

    // Readiness belongs to the connection, so one call covers every source of the type. Without it
    // a frame for an otherwise startable source is answered with NOT_READY.
    void Ready(ZelUint32 type)
    {
        ZelMediaConnectionSetDestinationsReady(ZelClientMediaSessionGetMediaConnection(&session, type), ZEL_TRUE);
    }

    // Returns a copy of everything logged since the last Reset, so later calls do not change a
    // result already taken.
    std::vector<std::string> Events() { return TestCodec().Events(); }

    // Instances point at this live table rather than at a copy, so changing a slot in the middle
    // of a test also changes encoders that already exist.
    ZelEncoderPlugInOps ops;
    // Holds one reference per sender returned by Add. They stay valid for the test to inspect
    // after a source is stopped or unregistered.
    std::vector<ZelClientSender *> senders;
};

// A video frame with only the fields the send path is tested on: allocator, type and size. No
// picture data is attached, which suffices because the recording encoder reads just the media
// type.
struct VideoFrame
{
    explicit VideoFrame(ZelAllocator *allocator, ZelInt32 width, ZelInt32 height)
    {
        frame.sample.allocator = allocator;
        frame.sample.mediaType = ZEL_MEDIA_TYPE_VIDEO;
        frame.width = width;
        frame.height = height;
    }
    // The zero initializer runs before the constructor body, so every field not set there is zero.
    ZelVideoFrame frame = {};
    // Points into this object, so it must not outlive the VideoFrame.
    ZelMediaSample *Sample() { return &frame.sample; }
};

// Every answer of the frame path, in the order its checks run.
TEST_F(ClientSessionSourcesTest, SendFrameAnswersEachReasonAFrameStops)
{
    ASSERT_TRUE(made);
    VideoFrame frame(alloc.get(), 320, -180);
    ZelClientSender *plain = Add(kVideo, 10, false);
    ZelClientSender *coded = Add(kVideo, 20, true);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(coded, nullptr);
    ZelClientSender *audio = nullptr;
    ASSERT_NE(zeltest::AddTestConnection(&session, &transport, kAudio, {{0, "TEST", -1, 8000}}), nullptr);
    audio = Add(kAudio, 30, false);
    ASSERT_NE(audio, nullptr);
    // The audio connection exists just long enough to register source 30. Removing it leaves a
    // known source whose type has no connection, which is the state the NO_CONNECTION answer
    // needs.
    ASSERT_TRUE(ZelClientMediaSessionRemoveMediaConnection(&session, kAudio));

    EXPECT_EQ(ZelClientMediaSessionSendFrame(&session, 99, frame.Sample()), ZEL_CLIENT_SEND_FRAME_UNKNOWN_SOURCE);
    EXPECT_EQ(ZelClientMediaSessionSendFrame(&session, 30, frame.Sample()), ZEL_CLIENT_SEND_FRAME_NO_CONNECTION);
    // Source 20 has not been started either, so this answer also shows that readiness is checked
    // before the enabled flag.
    EXPECT_EQ(ZelClientMediaSessionSendFrame(&session, 20, frame.Sample()), ZEL_CLIENT_SEND_FRAME_NOT_READY);
    Ready(kVideo);
    EXPECT_EQ(ZelClientMediaSessionSendFrame(&session, 20, frame.Sample()), ZEL_CLIENT_SEND_FRAME_NOT_ENABLED);
    ASSERT_TRUE(ZelClientMediaSessionStartSource(&session, 10));
    ASSERT_TRUE(ZelClientMediaSessionStartSource(&session, 20));
    // Source 10 is started on a ready connection like source 20, and differs in having no codec,
    // so the missing encoder alone decides the answer.
    EXPECT_EQ(ZelClientMediaSessionSendFrame(&session, 10, frame.Sample()), ZEL_CLIENT_SEND_FRAME_NO_ENCODER);
    // The flag is set directly on the sender, so the test depends on the frame path reading it and
    // not on whatever normally pauses a source.
    coded->paused = 1;
    EXPECT_EQ(ZelClientMediaSessionSendFrame(&session, 20, frame.Sample()), ZEL_CLIENT_SEND_FRAME_PAUSED);
    coded->paused = 0;
    const std::string video = "frame " + std::to_string(ZEL_MEDIA_TYPE_VIDEO);
    // Reads the log afresh on each call and counts exact matches, so entries from codec selection
    // or from a start do not disturb the count.
    auto frames = [&] {
        std::vector<std::string> seen = Events();
        return std::count(seen.begin(), seen.end(), video);
    };
    EXPECT_EQ(frames(), 0);  // no frame reached an encoder so far
    EXPECT_EQ(ZelClientMediaSessionSendFrame(&session, 20, frame.Sample()), ZEL_CLIENT_SEND_FRAME_OK);
    EXPECT_EQ(frames(), 1);
    EXPECT_EQ(coded->statistics.inputWidth, 320u);
    EXPECT_EQ(coded->statistics.inputHeight, 180u);  // a bottom-up buffer's height
    // Every frame that reached a ready connection counted as input: the
    // not-enabled, paused and sent ones.
    ZelClientSenderStatistics stats;
    ZelClientSenderGetStatistics(coded, &stats);
    EXPECT_GT(stats.inputFrameRate, 0u);

    // The existing encoder picks this up because its head points at ops. Nothing else has changed
    // since the accepted frame, so REFUSED comes from the encoder's return value.
    ops.sendFrame = [](ZelCodecInstanceHead *, const ZelMediaSample *) -> ZelBool { return ZEL_FALSE; };
    EXPECT_EQ(ZelClientMediaSessionSendFrame(&session, 20, frame.Sample()), ZEL_CLIENT_SEND_FRAME_REFUSED);
}

// A PCM frame without level is measured; one with a level keeps it. Either
// way the level reaches the sender's place in the local ranker and the
// voice flag the sender.
TEST_F(ClientSessionSourcesTest, AudioFramesFeedTheLocalRankerWithTheirLevel)
{
    ASSERT_TRUE(made);
    // Payload type 96 and the name "TEST" match the format Add selects, so the audio source can
    // get an encoder here.
    ASSERT_NE(zeltest::AddTestConnection(&session, &transport, kAudio, {{96, "TEST", -1, 8000}}), nullptr);
    ZelClientSender *s = Add(kAudio, 40, true);
    ASSERT_NE(s, nullptr);
    Ready(kAudio);
    ASSERT_TRUE(ZelClientMediaSessionStartSource(&session, 40));

    ZelAudioSamples samples;
    ASSERT_NE(ZelAudioSamplesConstruct(&samples, 16, 8000, 1, alloc.get()), nullptr);
    // 160 samples at 8000 Hz make 20 ms of sound. The constant value makes the mean square simply
    // 3276 times 3276.
    std::vector<ZelInt16> pcm(160, 3276);  // mean square 10,732,176: 10^7.0 <= it < 10^7.1, so -26 dBFS
    ASSERT_TRUE(ZelAudioSamplesSetData(&samples, (ZelUint32)pcm.size(), pcm.data()));
    ZelMediaFrame frame;
    ASSERT_NE(ZelMediaFrameConstructFromAudioSamples(&frame, &samples, 0, 0, alloc.get()), nullptr);
    frame.speech = 1;
    EXPECT_EQ(ZelClientMediaSessionSendFrame(&session, 40, &frame.sample), ZEL_CLIENT_SEND_FRAME_OK);
    EXPECT_TRUE(frame.levelValid);
    EXPECT_EQ(frame.level, -26);
    EXPECT_EQ(s->energyCandidate.level, -26);
    EXPECT_EQ(s->voiceFlag, 1);

    // levelValid is still set from the first send. The samples are unchanged and would measure -26
    // again, so reading back -10 proves the given level was kept.
    frame.level = -10;  // already measured upstream
    frame.speech = 0;
    EXPECT_EQ(ZelClientMediaSessionSendFrame(&session, 40, &frame.sample), ZEL_CLIENT_SEND_FRAME_OK);
    EXPECT_EQ(frame.level, -10);
    EXPECT_EQ(s->energyCandidate.level, -10);
    EXPECT_EQ(s->voiceFlag, 0);
    ZelMediaFrameDestruct(&frame);
    ZelAudioSamplesDestruct(&samples);
}

// A start hands a video encoder the largest picture and the frame rate; a
// show request's limits go to a video encoder only under its primary id.
TEST_F(ClientSessionSourcesTest, EncoderLimitsReachVideoEncodersOnly)
{
    ASSERT_TRUE(made);
    ZelClientSender *s = Add(kVideo, 50, true, 51);
    ASSERT_NE(s, nullptr);
    // Drops what selecting the codec logged, so the first entries seen below come from the start
    // itself.
    TestCodec().Reset();
    const ZelClientFrameSize size = {640, 360};
    ASSERT_TRUE(ZelClientMediaSessionStartSource(&session, 50, &size, 15));
    EXPECT_EQ(s->maxWidth, 640u);
    EXPECT_EQ(s->maxHeight, 360u);
    EXPECT_EQ(s->frameRate, 15u);
    std::vector<std::string> seen = Events();
    // Guards the two index reads. More entries may follow, but the size has to come first and the
    // frame rate second.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "size 640x360");
    EXPECT_EQ(seen[1], "showrate 15");

    TestCodec().Reset();
    // All ten numbers differ, so a swapped pair would show in the log. The pixel limits fit the
    // sizes: 160 x 90 is 14400, and 1280 x 720 x 30 is 27648000.
    EXPECT_TRUE(ZelClientMediaSessionSetEncoderAdaptation(&session, 50, {160, 90}, {1280, 720}, 5, 30, 14400,
                                                          27648000, 64000, 2000000));
    EXPECT_FALSE(ZelClientMediaSessionSetEncoderAdaptation(&session, 51, {1, 1}, {2, 2}, 1, 2, 3, 4, 5, 6));
    // An exact comparison covers both calls: the primary id produced one entry, and the refused
    // secondary id 51 produced none.
    EXPECT_EQ(Events(), std::vector<std::string>({"server 160x90 1280x720 5 30 14400 27648000 64000 2000000"}));

    ASSERT_NE(zeltest::AddTestConnection(&session, &transport, kAudio, {{96, "TEST", -1, 8000}}), nullptr);
    ZelClientSender *a = Add(kAudio, 60, true);
    ASSERT_NE(a, nullptr);
    TestCodec().Reset();
    // An audio start accepts the size and rate arguments and still succeeds; they are simply not
    // passed on or stored.
    EXPECT_TRUE(ZelClientMediaSessionStartSource(&session, 60, &size, 15));
    EXPECT_FALSE(ZelClientMediaSessionSetEncoderAdaptation(&session, 60, {1, 1}, {2, 2}, 1, 2, 3, 4, 5, 6));
    // rfind with position 0 tests for a prefix. Other entries are allowed, since an audio start
    // may log calls that have nothing to do with picture limits.
    for (const std::string &e : Events())
        EXPECT_TRUE(e.rfind("size", 0) != 0 && e.rfind("showrate", 0) != 0 && e.rfind("server", 0) != 0) << e;
    EXPECT_EQ(a->maxWidth, 0u);

    EXPECT_EQ(ZelClientMediaSessionGetEncoderValue(&session, 50), 25u);
    EXPECT_EQ(ZelClientMediaSessionGetEncoderValue(&session, 77), 0u);
    EXPECT_TRUE(ZelClientMediaSessionStopSender(&session, 50));
    // Zero is the answer for a stopped source as well as for an unknown id, so a caller cannot
    // tell the two apart by this value.
    EXPECT_EQ(ZelClientMediaSessionGetEncoderValue(&session, 50), 0u);
}

// Stopping everything leaves no type counted as sending and every
// connection disabled; a source can start again afterwards.
TEST_F(ClientSessionSourcesTest, StopAllSourcesStopsEveryType)
{
    ASSERT_TRUE(made);
    ASSERT_NE(zeltest::AddTestConnection(&session, &transport, kData, zeltest::StandardTestFormats()), nullptr);
    ZelClientSender *v1 = Add(kVideo, 70, false, 71);
    ZelClientSender *v2 = Add(kVideo, 72, false);
    ZelClientSender *d = Add(kData, 80, false);
    ASSERT_TRUE(v1 != nullptr && v2 != nullptr && d != nullptr);
    // Two video sources and one data source run without a codec, so stopping has to work without
    // an encoder and has to handle several sources of one type.
    for (ZelUint32 id : {70u, 72u, 80u})
        ASSERT_TRUE(ZelClientMediaSessionStartSource(&session, id));
    ZelMediaConnection *video = ZelClientMediaSessionGetMediaConnection(&session, kVideo);
    ZelMediaConnection *data = ZelClientMediaSessionGetMediaConnection(&session, kData);
    // Makes sure both connections were enabled beforehand; otherwise the checks after the stop
    // would pass without proving anything.
    ASSERT_TRUE(ZelMediaConnectionIsEnabled(video) && ZelMediaConnectionIsEnabled(data));

    ZelClientMediaSessionStopAllSources(&session);
    EXPECT_EQ(session.state->sendingCount[kVideo], 0u);
    EXPECT_EQ(session.state->sendingCount[kData], 0u);
    EXPECT_FALSE(ZelMediaConnectionIsEnabled(video));
    EXPECT_FALSE(ZelMediaConnectionIsEnabled(data));
    EXPECT_FALSE(v1->enabled || v2->enabled || d->enabled);

    ASSERT_TRUE(ZelClientMediaSessionStartSource(&session, 72));
    // Exactly one shows that counting restarted from zero, with nothing left over from the earlier
    // starts of 70 and 72.
    EXPECT_EQ(session.state->sendingCount[kVideo], 1u);
    EXPECT_TRUE(ZelMediaConnectionIsEnabled(video));
    EXPECT_FALSE(ZelClientMediaSessionIsSending(&session, 99));
}

// Two application frames waiting in the shaper tell the encoder to hold
// back; unregistering a source removes the threshold.
TEST_F(ClientSessionSourcesTest, ApplicationShaperCongestionReachesTheEncoder)
{
    ASSERT_TRUE(made);
    ASSERT_NE(zeltest::AddTestConnection(&session, &transport, kData, zeltest::StandardTestFormats()), nullptr);
    ZelClientSender *d = Add(kData, 90, false);
    ASSERT_NE(d, nullptr);
    ZelRateShaper *shaper = ZelRateShaperSetGetShaper(&session.state->shaperSet, kData);
    // A fatal check, because the callback is called directly below and a null pointer there would
    // crash the test.
    ASSERT_NE(shaper->threshold[1].callback, nullptr);
    EXPECT_EQ(shaper->threshold[1].value, 2u);
    // The frame-count threshold as the shaper reports its crossing.
    TestCodec().Reset();
    // Calling the callback by hand stands in for a real crossing, so no frames have to be queued.
    // The last argument tells whether the threshold was crossed upwards.
    shaper->threshold[1].callback(shaper->threshold[1].userData, 1, ZEL_TRUE);
    EXPECT_TRUE(Events().empty());  // no encoder yet: nothing to tell
    ZelMedia format;
    ZelMediaConstruct(&format, 96, "TEST", alloc.get());
    format.clockRate = 90000;
    ASSERT_TRUE(ZelClientMediaSessionSelectCodec(&session, 90, &format));
    ZelMediaDestruct(&format);
    // Clears anything the codec selection logged, so the exact comparison below sees only the two
    // threshold calls.
    TestCodec().Reset();
    shaper->threshold[1].callback(shaper->threshold[1].userData, 1, ZEL_TRUE);
    shaper->threshold[1].callback(shaper->threshold[1].userData, 1, ZEL_FALSE);
    // Crossing upwards pauses the encoder and falling back releases it, in that order.
    EXPECT_EQ(Events(), std::vector<std::string>({"paused 1", "paused 0"}));

    ZelClientMediaSessionUnregisterLocalSource(&session, 90);
    // The shaper belongs to the session state and remains after the source is gone. A callback
    // left in place could still fire with userData meant for that source.
    EXPECT_EQ(shaper->threshold[1].callback, nullptr);
}

// Read-outs: the receive rate of a type and of all types with a
// connection, the shaper figures, the current encoder rates of senders
// that have sent, and the bandwidth values.
TEST_F(ClientSessionSourcesTest, ReadOutsOfRatesAndBandwidths)
{
    ASSERT_TRUE(made);
    ZelRateShaperSet *set = &session.state->shaperSet;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (int i = 0; i < 10; i++)
    {
        ZelRateShaperSetUpdateRate(set, kVideo, 0, 8000, now);
        ZelRateShaperSetUpdateRate(set, kAudio, 0, 8000, now);  // no audio connection: not counted
    }
    const ZelUint32 video = ZelClientMediaSessionGetReceiveBitRate(&session, kVideo);
    EXPECT_GT(video, 0u);
    EXPECT_EQ(ZelClientMediaSessionGetReceiveBitRate(&session, kAudio), 0u);
    // The audio shaper was fed the same amounts as the video one, so the total would be clearly
    // higher than the video rate if audio were counted.
    EXPECT_EQ(ZelClientMediaSessionGetReceiveBitRate(&session, ZEL_CLIENT_MEDIA_TYPE_TOTAL), video);

    ZelClientShaperStatistics stats;
    EXPECT_TRUE(ZelClientMediaSessionGetShaperStatistics(&session, ZEL_CLIENT_MEDIA_TYPE_TOTAL, 0, 0, 0, &stats));
    // No target has been set yet, so the call succeeds and reports zero rather than failing.
    EXPECT_EQ(stats.targetEncodeBitRate, 0u);
    ZelClientMediaSessionSetTargetEncodeBitRate(&session, kVideo, 700000);
    // The earlier updates used 0 as the third argument and fed the receive rate. With 8 the amount
    // appears as encoded rate, while the repair rate stays zero.
    ZelRateShaperSetUpdateRate(set, kVideo, 8, 4000, now);
    EXPECT_TRUE(ZelClientMediaSessionGetShaperStatistics(&session, kVideo, 0, 0, 0, &stats));
    EXPECT_EQ(stats.targetEncodeBitRate, 700000u);
    EXPECT_GT(stats.encodedBitRate, 0u);
    EXPECT_EQ(stats.repairBitRate, 0u);

    TestCodec().nominalBitRate = 300000;
    ZelClientSender *a = Add(kVideo, 100, true);
    ZelClientSender *b = Add(kVideo, 110, true);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_EQ(ZelClientMediaSessionGetCurrentEncodeBitRateSum(&session, kVideo), 0u);
    // Set by hand, since no frame is sent in this test. The sum grows with each sender that has
    // sent: 0, then 300000, then 600000.
    a->hasSent = 1;
    EXPECT_EQ(ZelClientMediaSessionGetCurrentEncodeBitRateSum(&session, kVideo), 300000u);
    b->hasSent = 1;
    EXPECT_EQ(ZelClientMediaSessionGetCurrentEncodeBitRateSum(&session, kVideo), 600000u);

    // Read before this test sets any bandwidth, so this is the value the session starts with.
    EXPECT_EQ(ZelClientMediaSessionGetMaxSendBandwidth(&session), 100000000u);
    // The receive and peer values differ, so a getter that returned the wrong one would be
    // noticed.
    ZelClientMediaSessionSetMaxReceiveBandwidth(&session, 2000000);
    ZelClientMediaSessionSetPeerBandwidth(&session, 3000000);
    EXPECT_EQ(ZelClientMediaSessionGetMaxReceiveBandwidth(&session), 2000000u);
    EXPECT_EQ(ZelClientMediaSessionGetPeerBandwidth(&session), 3000000u);

    ZelString text;
    ZelStringConstructDefault(&text, alloc.get());
    ZelRtcpSession *rtcp =
        ZelRtpSessionGetRtcpSession(&ZelClientMediaSessionGetMediaConnection(&session, kVideo)->rtpSession);
    EXPECT_TRUE(ZelClientMediaSessionSetCname(&session, 100, "other@example.com"));
    EXPECT_FALSE(ZelClientMediaSessionSetCname(&session, 99, "x"));
    // Reads the name back from the video connection's RTCP session, which proves that it got there
    // and was not just stored on the sender. Item 1 is CNAME among the RTCP source description
    // items.
    ASSERT_TRUE(ZelRtcpSessionGetLocalMemberSdesItem(rtcp, 100, 1, &text));
    EXPECT_STREQ(ZelStringCStr(&text), "other@example.com");
    ZelStringDestruct(&text);
}

}  // namespace
