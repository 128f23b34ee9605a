// The SVC encoder plug-in through its operation table: control slots, the
// FIR rule, RTP timestamp increments, the payloads it hands its owner, the
// slice threads' order, resolution changes, and ffmpeg decoding what it sent.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "../../../tests/ZelH264BitstreamTestSupport.h"
#include "ZelCodecPlugIn.h"
#include "ZelCoreTestSupport.h"
#include "ZelH264EncFrameControl.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelH264Rtp.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelMedia.h"
#include "ZelMediaPayload.h"
#include "ZelSource.h"
#include "ZelTime.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

namespace
{
using Bytes = std::vector<unsigned char>;

// One payload as Record saw it. The bytes and the packet info are copied, so they can be examined
// after the callback has returned and the plug-in has moved on. data begins with the NAL header
// byte and holds no start code.
struct Sent
{
    Bytes data;
    ZelClientFramePacketInfo info;
    bool recompute;
};

// One plug-in instance with an owner that records every payload, on the
// virtual clock.
class EncoderHarness
{
public:
    // The virtual clock starts at 1 s and stands still until a test advances it. The value 7
    // passed to create is the context that Record expects back with every payload. The owner and
    // its table are attached after create has returned, so no frame may be sent before this
    // constructor ends. head stays null when create fails, and tests that care assert on it.
    explicit EncoderHarness(const char *name, ZelUint32 sourceType = 0)
    {
        ZelH264SvcPlugInInitialize();
        ZelTimeVirtualClockInstall(1000000000);
        ZelSourceConstruct(&source_, sourceType, 5, ZelAllocatorGetDefault());
        ZelMediaConstruct(&media_, 96, name, ZelAllocatorGetDefault());
        media_.clockRate = 90000;
        head = ZelH264SvcEncoderPlugInGetOps()->create(&source_, &media_, nullptr, 7, allocator.get());
        ownerOps_ = ZelCodecOwnerOps{};
        ownerOps_.sendEncodedFrame = &EncoderHarness::Record;
        if (head != nullptr)
        {
            head->owner = this;
            head->ownerOps = &ownerOps_;
        }
    }
    // The order matters. stop and destroy come first, because the encoder thread can call Record,
    // which uses this object's mutex and vector. The block count is read next, when the plug-in
    // should have given everything back. The media and the source were lent to create by pointer,
    // so they go after the plug-in.
    ~EncoderHarness()
    {
        if (head != nullptr)
        {
            ops()->stop(head);
            ops()->destroy(head);
        }
        EXPECT_EQ(0, allocator.outstandingBlocks());
        ZelMediaDestruct(&media_);
        ZelSourceDestruct(&source_);
        ZelTimeVirtualClockUninstall();
        ZelH264SvcPlugInUninitialize();
    }
    const ZelEncoderPlugInOps *ops() { return ZelH264SvcEncoderPlugInGetOps(); }
    // The cast relies on the instance head lying at the start of the plug-in structure. A null
    // head gives a null plug-in.
    ZelH264SvcEncoderPlugIn *plugIn() { return (ZelH264SvcEncoderPlugIn *)head; }

    // A textured picture that moves with n.
    static void Fill(ZelYuv420Image *image, ZelUint32 w, ZelUint32 h, int n)
    {
        // The image allocates its planes here, so whoever calls Fill must destruct it.
        ZelYuv420ImageConstruct(image, w, h, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
        // The seed is fixed, so the same size and n give the same picture in every run. The noise
        // also stays in place from frame to frame while the texture under it moves.
        ZelUint32 seed = 12345;
        for (ZelUint32 y = 0; y < h; y++)
            for (ZelUint32 x = 0; x < w; x++)
            {
                seed = seed * 1103515245u + 12345u;
                // The gradient gives 0 to 199 and the noise adds 0 to 15, so the sum is at most
                // 214 and fits a byte. The texture moves two luma pixels per step of n, which
                // matches the single chroma sample that U moves in the half-size plane.
                ZelYuv420ImageGetY(image)[y * ZelYuv420ImageGetYPitch(image) + x] =
                    (ZelUint8)(((x + 2 * n) * 3 + y * 2) % 200 + ((seed >> 16) & 15));
            }
        // Chroma is half size in both directions, rounded down: a width of 65 fills 32 columns. U
        // lies in 100 to 139 and V in 111 to 140, and V does not change with n.
        for (ZelUint32 y = 0; y < h / 2; y++)
            for (ZelUint32 x = 0; x < w / 2; x++)
            {
                ZelYuv420ImageGetU(image)[y * ZelYuv420ImageGetUPitch(image) + x] = (ZelUint8)(100 + (x + n) % 40);
                ZelYuv420ImageGetV(image)[y * ZelYuv420ImageGetVPitch(image) + x] = (ZelUint8)(140 - y % 30);
            }
    }
    // Image and frame are locals that are destructed before this returns, even when the plug-in
    // has merely queued the frame for its thread. sampleTime is independent of the virtual clock:
    // it drives the RTP timestamps, while the clock drives frame ages and the FIR rule. The result
    // is what the plug-in's sendFrame said, which does not tell whether the frame was encoded.
    bool SendFrame(ZelUint32 w, ZelUint32 h, int n, ZelTime sampleTime)
    {
        ZelYuv420Image image;
        Fill(&image, w, h, n);
        ZelVideoFrame frame;
        ZelVideoFrameConstruct(&frame, &image, 1, 1, sampleTime, 1700000000000000000ll + sampleTime,
                               ZelAllocatorGetDefault());
        bool ok = ops()->sendFrame(head, &frame.sample);
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
        return ok;
    }
    // An SVC plug-in starts with two spatial layers; some cases want one.
    void OneLayer(ZelUint32 w, ZelUint32 hgt)
    {
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        // Starting from the encoder's present configuration keeps every setting except the size
        // and the number of layers. With room for one entry the query returns 1, even though the
        // encoder has two layers at this point.
        ZelH264EncoderGetEncCfg(&plugIn()->encoder, &cfg);
        ASSERT_EQ(1u, ZelH264EncoderGetSLyrCfgs(&plugIn()->encoder, &layer, 1));
        ZelH264EncCfgSetSize(&cfg, w, hgt);
        // Handing over a single layer configuration is what reduces the encoder to one layer. A
        // failed ASSERT in this helper ends the helper and not the calling test, which goes on and
        // reports further failures.
        ASSERT_TRUE(ZelH264SvcEncoderPlugInSetParams(plugIn(), &cfg, &layer));
        ASSERT_EQ(1u, ZelH264EncoderGetNumSpatialLayers(&plugIn()->encoder));
    }
    std::vector<Sent> Take()
    {
        // Swapping empties the record, so each call returns what arrived since the one before.
        // markers_ is left alone, so WaitMarkers keeps counting from the harness's creation,
        // whatever has been taken.
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Sent> out;
        out.swap(sent_);
        return out;
    }
    // False when they do not come within a minute (a failure, not a pace).
    bool WaitMarkers(size_t count)
    {
        // The predicate is tested before the first wait, so markers that arrived earlier count and
        // a spurious wakeup does no harm. The minute is real time and is not affected by the
        // virtual clock.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return markers_ >= count; });
    }

    // Handed to create, so the blocks the plug-in takes from it are counted. Tests also use it to
    // make a chosen request fail. As a member it outlives the destructor's body, where the count
    // is checked.
    zeltest::CountingAllocator allocator;
    ZelCodecInstanceHead *head = nullptr;

private:
    // The owner's callback. In direct mode the payloads have arrived by the time sendFrame
    // returns; otherwise the encoder thread calls this while the test thread may be in Take or
    // WaitMarkers, hence the lock. The payload is copied before the lock is taken, and its full
    // length is returned as accepted.
    static ZelUint32 Record(ZelCodecInstanceHead *h, const ZelMediaPayload *payload,
                            const ZelClientFramePacketInfo *info, void *context, ZelBool recompute)
    {
        EncoderHarness *self = (EncoderHarness *)h->owner;
        EXPECT_EQ((void *)(uintptr_t)7, context);
        const ZelMediaPayloadDescription *d = ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT);
        Sent s{Bytes(d->data.data, d->data.data + d->data.length), *info, recompute != 0};
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->sent_.push_back(std::move(s));
        if (info->marker)
            self->markers_++;
        self->changed_.notify_all();
        return d->data.length;
    }
    ZelSource source_;
    ZelMedia media_;
    ZelCodecOwnerOps ownerOps_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Sent> sent_;
    size_t markers_ = 0;
};

// The low five bits of the first byte are the NAL unit type; the payload must not be empty. Types
// met below: 1 slice, 5 IDR slice, 6 SEI, 7 SPS, 8 PPS, 14 prefix, 15 subset SPS, 20 slice of an
// upper layer, 24 STAP-A, 30 PACSI.
ZelUint32 NalType(const Sent &s)
{
    return s.data[0] & 0x1F;
}

// first_mb_in_slice of a slice payload (a single NAL unit).
ZelUint32 FirstMb(const Bytes &nal)
{
    // Reading starts at bit 8, after the one-byte NAL header, so this suits types 1 and 5 but not
    // type 20, whose header is longer. The field is an Exp-Golomb number: count the zeros, skip
    // the 1, read as many bits as there were zeros. For 00101 that is two zeros and then 01,
    // giving 3 + 1 = 4; a lone 1 gives 0.
    ZelUint32 bit = 8, zeros = 0;
    auto read = [&]() { return (nal[bit / 8] >> (7 - bit % 8)) & 1; };
    while (read() == 0)
    {
        zeros++;
        bit++;
    }
    bit++;
    ZelUint32 value = 0;
    for (ZelUint32 i = 0; i < zeros; i++, bit++)
        value = value * 2 + read();
    return (1u << zeros) - 1 + value;
}

// The units of a STAP-A payload.
std::vector<Bytes> StapUnits(const Bytes &payload)
{
    // The units are copied into vectors of their own before the parsed list and the packet buffer
    // are destructed, so callers may keep them. ASSERT cannot be used in a function that returns a
    // value, so a failed parse is recorded and whatever units there are is returned.
    std::vector<Bytes> out;
    ZelDataBuffer packet;
    ZelDataBufferConstructWithBytes(&packet, payload.data(), (ZelUint32)payload.size(), ZelAllocatorGetDefault());
    ZelVector_ZelDataBuffer units;
    ZelVector_ZelDataBufferConstructDefault(&units, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelH264RtpPacketParseStapA(&packet, &units));
    for (const ZelDataBuffer *u = units.begin; u != units.end; ++u)
        out.emplace_back(u->data, u->data + u->length);
    ZelVector_ZelDataBufferDestruct(&units);
    ZelDataBufferDestruct(&packet);
    return out;
}

// The planes of the encoder's last reconstruction, cropped to w x h.
void AppendReconstruction(ZelH264SvcEncoderPlugIn *p, ZelUint32 w, ZelUint32 h, Bytes *out)
{
    // Rows are copied one by one because the pitch can exceed the picture's width. The order, all
    // of Y, then U, then V, is that of ffmpeg's raw yuv420p output, so the result can be compared
    // byte for byte. A 176x144 frame adds 25344 + 2 * 6336 = 38016 bytes.
    const ZelH264Picture *picture = ZelH264EncoderGetReconstruction(&p->encoder);
    ASSERT_NE(nullptr, picture);
    for (ZelUint32 y = 0; y < h; y++)
        out->insert(out->end(), picture->y + y * picture->lumaPitch, picture->y + y * picture->lumaPitch + w);
    for (ZelUint8 *plane : {picture->u, picture->v})
        for (ZelUint32 y = 0; y < h / 2; y++)
            out->insert(out->end(), plane + y * picture->chromaPitch, plane + y * picture->chromaPitch + w / 2);
}

// A layered stream opens with a subset SPS among its units, which ffmpeg's
// format probe does not take for H.264: layered says so.
Bytes FfmpegDecode(const Bytes &stream, bool layered = false)
{
    // The decoded file is read into the return value before dir is destroyed. A failing ffmpeg is
    // recorded with its output, and the caller's size comparison then fails as well.
    zelh264test::TempDir dir;
    zelh264test::WriteFile(dir.File("s.264"), stream);
    std::string out;
    EXPECT_EQ(0, zelh264test::RunCapture(std::string("ffmpeg -hide_banner -loglevel error -y -threads 1 ") +
                                             (layered ? "-f h264 " : "") + "-i '" + dir.File("s.264") +
                                             "' -f rawvideo -pix_fmt yuv420p '" + dir.File("s.yuv") + "'",
                                         &out))
        << out;
    return zelh264test::ReadFile(dir.File("s.yuv"));
}

// Upper and lower case spellings of the name must choose the same stream type. Only the SVC stream
// is scalable and asks for a retransmit cache; the bit rate range and the limit of three spatial
// layers are the same for every name.
TEST(ZelH264SvcEncoderPlugInTest, ControlSlotsFollowThePayloadName)
{
    struct Case
    {
        const char *name;
        ZelUint32 streamType;
        ZelBool scalable;
        ZelUint32 cacheSize;
    };
    const Case cases[] = {
        {"H264", ZEL_SVC_ENCODER_STREAM_AVC, ZEL_FALSE, 0},
        {"h264", ZEL_SVC_ENCODER_STREAM_AVC, ZEL_FALSE, 0},
        {"H264-SVC", ZEL_SVC_ENCODER_STREAM_SVC, ZEL_TRUE, 1024},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        EncoderHarness h(c.name);
        ASSERT_NE(nullptr, h.head);
        EXPECT_EQ(c.streamType, h.plugIn()->streamType);
        // Scalability is asked of the media format and not of the instance, unlike the slots
        // around it.
        EXPECT_EQ(c.scalable, h.ops()->isScalable(&h.head->format));
        EXPECT_EQ(c.cacheSize, h.ops()->getRetransmitCacheSize(h.head));
        ZelUint32 minimum = 0, maximum = 0;
        h.ops()->getBitRateRange(h.head, &minimum, &maximum);
        EXPECT_EQ(50000u, minimum);
        EXPECT_EQ(100000000u, maximum);
        EXPECT_EQ(3u, h.ops()->getMaxSpatialLayers(h.head));
        EXPECT_FALSE(h.ops()->isIntraNotPending(h.head));  // the first frame is an IDR frame
        EXPECT_EQ(0u, h.ops()->getFrameRate(h.head));      // nothing came in yet
    }
}

// The list has 24 entries: the encoder's own input followed by the 23 known formats. The own input
// is itself the first known format, which is why "*420" stands at both index 0 and index 1.
TEST(ZelH264SvcEncoderPlugInTest, ConvertibleInputsAreTheImageThenEveryKnownFormat)
{
    EncoderHarness h("H264");
    ASSERT_NE(nullptr, h.head);
    ZelVector_ZelMediaFormat formats;
    ZelVector_ZelMediaFormatConstructDefault(&formats, ZelAllocatorGetDefault());
    ASSERT_TRUE(h.ops()->getConvertibleInputFormats(h.head, &formats));
    ASSERT_EQ(24u, ZelVector_ZelMediaFormatSize(&formats));
    // Room for a four-character name and its terminator. Short names are padded, as "raw " shows
    // with its trailing space.
    char name[5];
    // The encoder's own input leads; the known formats follow in their order.
    const struct
    {
        ZelUint32 index;
        const char *name;
    } cases[] = {{0, "*420"}, {1, "*420"}, {2, "I420"}, {15, "NV12"}, {20, "raw "}, {23, "ARGB"}};
    for (const auto &c : cases)
        EXPECT_STREQ(c.name, ZelMediaFormatGetName(ZelVector_ZelMediaFormatAt(&formats, c.index), name)) << c.index;
    ZelVector_ZelMediaFormatDestruct(&formats);
}

TEST(ZelH264SvcEncoderPlugInTest, AudioFrameIsRefused)
{
    EncoderHarness h("H264");
    ZelMediaFormat format;
    ZelMediaFormatConstruct(&format, 1);
    const unsigned char pcm[4] = {};
    ZelMediaSample audio;
    ASSERT_NE(nullptr, ZelMediaSampleConstruct(&audio, pcm, sizeof pcm, 1, &format, ZEL_MEDIA_TYPE_AUDIO,
                                               ZelAllocatorGetDefault()));
    EXPECT_FALSE(h.ops()->sendFrame(h.head, &audio));
    ZelMediaSampleDestruct(&audio);
    ZelMediaFormatDestruct(&format);
    // Stopping first means the encoder thread can deliver nothing after the check. The harness
    // stops the plug-in again on its way out, so a second stop has to be harmless.
    h.ops()->stop(h.head);
    EXPECT_TRUE(h.Take().empty());
}

TEST(ZelH264SvcEncoderPlugInTest, QualityLevelFromQp)
{
    // Both ends of each range are tested: 0 to 17 gives 4, 18 to 22 gives 3, 23 to 32 gives 2 and
    // 33 to 51 gives 1. A higher QP means coarser quantisation, so the level falls as it rises.
    const ZelUint32 table[][2] = {{0, 4}, {17, 4}, {18, 3}, {22, 3}, {23, 2}, {32, 2}, {33, 1}, {51, 1}};
    for (const auto &row : table)
        EXPECT_EQ(row[1], ZelH264QpToQualityLevel(row[0])) << row[0];
}

TEST(ZelH264SvcEncoderPlugInTest, DropLevelAndPriorityTables)
{
    // Inputs and both expected results of one row. The priority function takes neither the source
    // nor intraStart, so rows that differ only in those must share a priority.
    struct Case
    {
        ZelUint32 source, layer, t;
        ZelBool intraStart;
        ZelUint8 drop;
        ZelUint32 priority;
    };
    // The drop level rises with the temporal id and, above t = 0, with the layer: at t = 1 the
    // three layers give 2, 3 and 7. For source type 2 the upper layer's levels are one lower than
    // for type 0, such as 3 in place of 4 at t = 2. The start of an intra stream gives 0, the
    // lowest level.
    const Case cases[] = {
        {0, 0, 0, 0, 1, 2}, {0, 0, 1, 0, 2, 1}, {0, 0, 2, 0, 3, 1}, {0, 0, 3, 0, 5, 0},
        {0, 1, 1, 0, 3, 1}, {0, 1, 2, 0, 4, 0}, {0, 1, 3, 0, 6, 0}, {2, 1, 2, 0, 3, 0},
        {2, 1, 3, 0, 5, 0}, {0, 2, 0, 0, 1, 2}, {0, 2, 1, 0, 7, 0}, {0, 0, 0, 1, 0, 2},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(c.drop, ZelH264SvcEncoderPlugInDropLevel(c.source, c.layer, c.t, c.intraStart))
            << c.source << " " << c.layer << " " << c.t;
        EXPECT_EQ(c.priority, ZelH264SvcEncoderPlugInPriority(c.layer, c.t)) << c.layer << " " << c.t;
    }
}

TEST(ZelH264SvcEncoderPlugInTest, FirWithinASecondOfAnIdrIsIgnored)
{
    EncoderHarness h("H264");
    // Direct mode encodes within sendFrame, so the state can be read straight after each call
    // without waiting for a thread.
    ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
    // A FIR while an intra frame is already requested leaves it requested.
    h.ops()->processFir(h.head);
    EXPECT_FALSE(h.ops()->isIntraNotPending(h.head));
    // Encoding this frame uses up the pending intra request and fixes the time of the IDR at the
    // clock's present value, from which the next second is measured.
    ASSERT_TRUE(h.SendFrame(64, 48, 0, 0));
    EXPECT_TRUE(h.ops()->isIntraNotPending(h.head));
    ZelTimeVirtualClockAdvance(500000000);
    h.ops()->processFir(h.head);
    EXPECT_TRUE(h.ops()->isIntraNotPending(h.head));  // ignored: an IDR went out half a second ago
    // Now 0.5 + 0.6 = 1.1 s have passed since the IDR frame, so the same request is honoured.
    ZelTimeVirtualClockAdvance(600000000);
    h.ops()->processFir(h.head);
    EXPECT_FALSE(h.ops()->isIntraNotPending(h.head));
    // Discards the first frame's payloads. Otherwise sent[0] below would be the first frame's SPS
    // and the check would pass without a second IDR frame.
    h.Take();
    ASSERT_TRUE(h.SendFrame(64, 48, 1, 40000000));
    std::vector<Sent> sent = h.Take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(7u, NalType(sent[0]));
}

TEST(ZelH264SvcEncoderPlugInTest, TimestampIncrementsFromSampleTimes)
{
    EncoderHarness h("H264");
    ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
    struct Step
    {
        ZelTime sample;
        ZelUint32 increment;
    };
    // 25 frame/s; a frame 1 ns late still rounds to 3600; time going back gives 1.
    const Step steps[] = {
        {5000000000ll, 1}, {5040000000ll, 3600}, {5080000000ll, 3600}, {5120000001ll, 3600},
        {5100000000ll, 1}, {5100005556ll, 1},    {5100016667ll, 1},    {5200016667ll, 9000},
        // 300,000 s later: 27,000,000,000 ticks, taken modulo 2^32 as the
        // RTP timestamp is.
        {300005200016667ll, 1230196224u},
    };
    int n = 0;
    for (const Step &s : steps)
    {
        ASSERT_TRUE(h.SendFrame(64, 48, n++, s.sample));
        std::vector<Sent> sent = h.Take();
        ASSERT_FALSE(sent.empty());
        // The first payload of a frame carries the whole step and the others carry 0. A receiver
        // of the payloads adds the increments up, so any other value would give packets of one
        // picture different timestamps.
        EXPECT_EQ(s.increment, sent[0].info.timestampIncrement) << s.sample;
        for (size_t i = 1; i < sent.size(); i++)
            EXPECT_EQ(0u, sent[i].info.timestampIncrement);
    }
}

TEST(ZelH264SvcEncoderPlugInTest, AvcPayloadsAreSingleUnitsParameterSetsFirst)
{
    EncoderHarness h("H264");
    ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
    for (int n = 0; n < 3; n++)
    {
        SCOPED_TRACE(n);
        ASSERT_TRUE(h.SendFrame(352, 288, n, 1000000000ll + n * 33366667ll));
        std::vector<Sent> sent = h.Take();
        // The first frame must bring an SPS, a PPS and at least one slice; later ones need just a
        // slice.
        ASSERT_GE(sent.size(), n == 0 ? 3u : 1u);
        size_t at = 0;
        if (n == 0)
        {
            EXPECT_EQ(7u, NalType(sent[0]));
            EXPECT_EQ(8u, NalType(sent[1]));
            EXPECT_EQ(1, sent[0].info.streamStart);
            EXPECT_EQ(0, sent[0].info.shaperLevel);
            EXPECT_EQ(1, sent[0].info.intra);
            EXPECT_TRUE(sent[0].recompute);  // the first frame set the size
            at = 2;
        }
        for (size_t i = at; i < sent.size(); i++)
        {
            // After the parameter sets everything is a slice, IDR slices in the first frame and
            // ordinary ones later. The marker sits on the frame's last payload alone, and the
            // category is the one the priority table gives for temporal id 0.
            EXPECT_EQ(n == 0 ? 5u : 1u, NalType(sent[i]));
            EXPECT_EQ(i + 1 == sent.size(), sent[i].info.marker != 0) << i;
            EXPECT_EQ(2u, sent[i].info.shaperCategory);
        }
        for (size_t i = 0; i < sent.size(); i++)
        {
            // Rules for every payload, parameter sets included: no larger than 1200 bytes, not
            // cached, and neither an SEI nor a prefix unit, which belong to the SVC stream. The
            // shaper level is 0 on the stream's first payload and 1 on all others, as the drop
            // level table has it for t = 0.
            EXPECT_LE(sent[i].data.size(), 1200u);
            EXPECT_EQ(0, sent[i].info.cacheable);
            EXPECT_NE(6u, NalType(sent[i]));
            EXPECT_NE(14u, NalType(sent[i]));
            EXPECT_EQ(i == 0 && n == 0, sent[i].info.streamStart != 0);
            EXPECT_EQ(1, sent[i].info.protect);
            EXPECT_EQ(sent[i].info.streamStart ? 0 : 1, sent[i].info.shaperLevel);
        }
        if (n == 0) {
            EXPECT_GT(sent.size(), at + 1) << "an IDR picture of 352x288 takes several slices of 1200 bytes";
        }
    }
}

// Three threads code parts of the same picture at once, yet the slices must come out in picture
// order. A 352x288 picture has 22 * 18 = 396 macroblocks, and each slice's first macroblock number
// must exceed that of the slice before it.
TEST(ZelH264SvcEncoderPlugInTest, SliceThreadsDeliverInOrder)
{
    EncoderHarness h("H264");
    ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
    ASSERT_TRUE(ZelH264SvcEncoderPlugInSetNumThreads(h.plugIn(), 3));
    int dropped = 0;
    for (int n = 0; n < 6; n++)
    {
        ASSERT_TRUE(h.SendFrame(352, 288, n, 1000000000ll + n * 40000000ll));
        ASSERT_EQ(3u, ZelH264EncoderGetNumCodecThreads(&h.plugIn()->encoder));
        std::vector<Sent> sent = h.Take();
        // Graceful degradation (on by default) may drop a picture at the
        // plug-in's rate: nothing is sent for it.
        if (ZelH264EncoderIsFrameDropped(&h.plugIn()->encoder))
        {
            EXPECT_TRUE(sent.empty()) << "frame " << n;
            dropped++;
            continue;
        }
        ASSERT_FALSE(sent.empty()) << "frame " << n;
        ZelUint32 previous = 0;
        bool first = true;
        size_t markers = 0;
        for (const Sent &s : sent)
        {
            // Parameter sets have no macroblock number, and FirstMb would read something
            // meaningless from them.
            if (NalType(s) != 1 && NalType(s) != 5)
                continue;
            ZelUint32 mb = FirstMb(s.data);
            // The first slice has nothing to be compared with. Its number is normally 0, so a
            // strict comparison with the initial previous would fail.
            if (!first) {
                EXPECT_GT(mb, previous) << "frame " << n;
            }
            first = false;
            previous = mb;
            markers += s.info.marker;
        }
        EXPECT_EQ(1u, markers);
        EXPECT_EQ(1, sent.back().info.marker);
    }
    // Drops are allowed, but at least half of the six pictures must be coded, or the order check
    // would have little to look at.
    EXPECT_LE(dropped, 3);
}

TEST(ZelH264SvcEncoderPlugInTest, NewSizeChangesResolutionInPlace)
{
    EncoderHarness h("H264");
    ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
    ASSERT_TRUE(h.SendFrame(64, 48, 0, 1000000000));
    ASSERT_TRUE(h.SendFrame(64, 48, 1, 1040000000));
    h.Take();
    // The larger frame alone triggers the change; nothing else is called. The encoder must take
    // the new size from the frame, begin again with parameter sets and an IDR picture, and keep
    // the RTP time running: 40 ms still gives 3600.
    ASSERT_TRUE(h.SendFrame(96, 64, 2, 1080000000));
    std::vector<Sent> sent = h.Take();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_TRUE(sent[0].recompute);
    EXPECT_EQ(7u, NalType(sent[0]));  // a new size starts with an IDR frame
    EXPECT_EQ(3600u, sent[0].info.timestampIncrement);
    // recompute goes with the payload that opens the new size and not with the rest of that frame.
    for (size_t i = 1; i < sent.size(); i++)
        EXPECT_FALSE(sent[i].recompute);
    ZelH264EncCfg cfg;
    ZelH264EncoderGetEncCfg(&h.plugIn()->encoder, &cfg);
    EXPECT_EQ(96u, cfg.width);
    EXPECT_EQ(64u, cfg.height);
}

TEST(ZelH264SvcEncoderPlugInTest, QueuedFramesAreEncodedByTheEncoderThread)
{
    // Direct mode is not switched on here, so sendFrame queues and the encoder thread delivers.
    // The test therefore waits for markers, one for each encoded frame.
    EncoderHarness h("H264");
    // Age-based dropping reads the real clock: on a slow or loaded machine
    // queued frames can age past the threshold and never be encoded. It has
    // its own test below; here every queued frame must be encoded.
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    ZelH264EncoderGetEncCfg(&h.plugIn()->encoder, &cfg);
    // The present layer configuration is fetched because SetParams takes both structures;
    // computeAdaptation is the one value that changes.
    ZelH264EncoderGetSLyrCfgs(&h.plugIn()->encoder, &layer, 1);
    cfg.computeAdaptation = 2;
    ASSERT_TRUE(ZelH264SvcEncoderPlugInSetParams(h.plugIn(), &cfg, &layer));
    // Sized first: the first frame's resize would drop a frame already queued.
    ASSERT_TRUE(ZelH264SvcEncoderPlugInSetFrameDimensions(h.plugIn(), 128, 96, 1, 1));
    const int frames = 6;
    for (int n = 0; n < frames; n++)
        ASSERT_TRUE(h.SendFrame(128, 96, n, 1000000000ll + n * 40000000ll));
    // Waiting before the stop matters, because stopping could leave queued frames uncoded. Taking
    // the record after the stop ensures that no payload arrives late, so the count below would
    // also reveal a marker too many.
    ASSERT_TRUE(h.WaitMarkers(frames));
    h.ops()->stop(h.head);
    std::vector<Sent> sent = h.Take();
    EXPECT_EQ(1u, sent[0].info.timestampIncrement);
    size_t markers = 0;
    for (const Sent &s : sent)
        markers += s.info.marker;
    EXPECT_EQ((size_t)frames, markers);
    // After slot 17 the queue refuses frames.
    EXPECT_FALSE(h.SendFrame(128, 96, 0, 2000000000));
}

// Frames that waited too long raise the running average age above 40 ms;
// frames are dropped until it falls back, unless the compute adaptation is 2.
TEST(ZelH264SvcEncoderPlugInTest, AgedFramesAreDroppedUntilTheAverageFalls)
{
    // The listed averages fit (9 * previous + age) / 10 rounded down: (0 + 500) / 10 = 50, then
    // (450 + 500) / 10 = 95, then 855 / 10 = 85. Frames 1 to 9 stay above 40 and are dropped, the
    // last of them at 43. Frame 10 brings 38, so frames 10, 11 and 12 join frame 0 for a total of
    // 4. With adaptation 2 all 13 are encoded.
    struct Case
    {
        ZelUint32 adaptation;
        size_t encoded;
    };
    // Average ages (ms) of frames 1 to 12: 50, 95, then with age 0: 85, 76,
    // 68, 61, 54, 48, 43, 38, 34, 30; frames 10 to 12 and frame 0 encode.
    const Case cases[] = {{0, 4}, {2, 13}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.adaptation);
        EncoderHarness h("H264");
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        ZelH264EncoderGetEncCfg(&h.plugIn()->encoder, &cfg);
        ZelH264EncoderGetSLyrCfgs(&h.plugIn()->encoder, &layer, 1);
        cfg.computeAdaptation = c.adaptation;
        cfg.width = 64;
        cfg.height = 48;
        ASSERT_TRUE(ZelH264SvcEncoderPlugInSetParams(h.plugIn(), &cfg, &layer));
        // The listener holds the encoder thread after frame 0 while two
        // frames wait half a second in the queue.
        struct Gate
        {
            std::mutex mutex;
            std::condition_variable changed;
            // Two flags for two directions: entered tells the test that the encoder thread is
            // inside the listener, and open lets that thread go on. Without entered, frames 1 and
            // 2 could be taken from the queue before the clock moves and would have no age.
            bool entered = false, open = false;
        } gate;
        ZelH264SvcEncoderPlugInSetEncodedFrameListener(
            h.plugIn(),
            [](ZelH264SvcEncoderPlugIn *, const ZelH264EncodedFrameInfo *, void *data) {
                // The lambda captures nothing, so that it converts to a function pointer, and
                // reaches the gate through data. The wait releases the mutex, which lets the test
                // thread set open. The flag then stays set, so the calls for later frames pass
                // straight through.
                Gate *g = (Gate *)data;
                std::unique_lock<std::mutex> lock(g->mutex);
                g->entered = true;
                g->changed.notify_all();
                g->changed.wait(lock, [&] { return g->open; });
            },
            &gate);
        ASSERT_TRUE(h.SendFrame(64, 48, 0, 1000000000));
        {
            std::unique_lock<std::mutex> lock(gate.mutex);
            gate.changed.wait(lock, [&] { return gate.entered; });
        }
        ASSERT_TRUE(h.SendFrame(64, 48, 1, 1040000000));
        ASSERT_TRUE(h.SendFrame(64, 48, 2, 1080000000));
        // Both queued frames are now 500 ms old. Frames 3 to 12 are sent after this step and the
        // clock does not move again, so their age is 0.
        ZelTimeVirtualClockAdvance(500000000);
        {
            std::lock_guard<std::mutex> lock(gate.mutex);
            gate.open = true;
            gate.changed.notify_all();
        }
        for (int n = 3; n <= 12; n++)
            ASSERT_TRUE(h.SendFrame(64, 48, n, 1000000000ll + n * 40000000ll));
        ASSERT_TRUE(h.WaitMarkers(c.encoded));
        // The encoder thread must be finished before the gate goes out of scope. The gate is
        // declared after the harness and so is destroyed before it, while the listener still holds
        // a pointer to it.
        h.ops()->stop(h.head);
        size_t markers = 0;
        for (const Sent &s : h.Take())
            markers += s.info.marker;
        EXPECT_EQ(c.encoded, markers);
    }
}

// The payloads carry the encoder's stream unchanged: ffmpeg decodes the
// depacketised stream to the encoder's reconstruction.
TEST(ZelH264SvcEncoderPlugInTest, FfmpegDecodesThePayloadsToTheReconstruction)
{
    EncoderHarness h("H264");
    ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
    const ZelUint32 w = 176, hgt = 144;
    Bytes stream, recon;
    for (int n = 0; n < 8; n++)
    {
        ASSERT_TRUE(h.SendFrame(w, hgt, n, 1000000000ll + n * 40000000ll));
        for (const Sent &s : h.Take())
        {
            // Payloads come without start codes, which a raw H.264 file needs between units.
            // Prepending one to each payload is enough for an "H264" stream, where every payload
            // is a single unit.
            stream.insert(stream.end(), {0, 0, 0, 1});
            stream.insert(stream.end(), s.data.begin(), s.data.end());
        }
        // The encoder gives out just its latest reconstruction, so it has to be collected after
        // every frame. The planes are appended in ffmpeg's output order.
        const ZelH264Picture *picture = ZelH264EncoderGetReconstruction(&h.plugIn()->encoder);
        ASSERT_NE(nullptr, picture);
        for (ZelUint32 y = 0; y < hgt; y++)
            recon.insert(recon.end(), picture->y + y * picture->lumaPitch, picture->y + y * picture->lumaPitch + w);
        for (ZelUint8 *plane : {picture->u, picture->v})
            for (ZelUint32 y = 0; y < hgt / 2; y++)
                recon.insert(recon.end(), plane + y * picture->chromaPitch, plane + y * picture->chromaPitch + w / 2);
    }
    zelh264test::TempDir dir;
    zelh264test::WriteFile(dir.File("s.264"), stream);
    std::string out;
    ASSERT_EQ(0, zelh264test::RunCapture("ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" + dir.File("s.264") +
                                             "' -f rawvideo -pix_fmt yuv420p '" + dir.File("s.yuv") + "'",
                                         &out))
        << out;
    Bytes decoded = zelh264test::ReadFile(dir.File("s.yuv"));
    // Eight frames of 38016 bytes make 304128. A picture lost or added on either side shows up
    // here as a different size before any content is compared.
    ASSERT_EQ(recon.size(), decoded.size());
    EXPECT_TRUE(recon == decoded);
}
}  // namespace

namespace
{
// An SVC stream: every slice goes as a STAP-A of PACSI, prefix and slice;
// the IDR frame's first one also carries the parameter sets and both SEI
// messages. ffmpeg, ignoring the PACSI and prefix units, decodes the base
// layer to the reconstruction.
TEST(ZelH264SvcEncoderPlugInTest, SvcSlicesGoAsStapAWithPacsiAndPrefix)
{
    // One thread and two threads must meet the same rules for payloads, flags and decoded
    // pictures.
    for (ZelUint32 threads : {1u, 2u})
    {
        SCOPED_TRACE(threads);
        EncoderHarness h("H264-SVC");
        ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
        const ZelUint32 w = 352, hgt = 288;
        // The plug-in starts with two spatial layers. With one, every payload carries the base
        // layer and the reconstruction is the full 352x288 picture.
        h.OneLayer(w, hgt);
        ASSERT_TRUE(ZelH264SvcEncoderPlugInSetNumThreads(h.plugIn(), threads));
        // Non-reference pictures deblocked, as a decoder shows them.
        ZelH264EncoderSetDeblockNonReference(&h.plugIn()->encoder, ZEL_TRUE);
        Bytes stream, recon;
        for (int n = 0; n < 4; n++)
        {
            SCOPED_TRACE(n);
            ASSERT_TRUE(h.SendFrame(w, hgt, n, 1000000000ll + n * 40000000ll));
            AppendReconstruction(h.plugIn(), w, hgt, &recon);
            std::vector<Sent> sent = h.Take();
            ASSERT_FALSE(sent.empty());
            for (size_t i = 0; i < sent.size(); i++)
            {
                const Sent &s = sent[i];
                EXPECT_LE(s.data.size(), 1200u);
                ASSERT_EQ(24u, NalType(s)) << "every payload is a STAP-A";
                std::vector<Bytes> units = StapUnits(s.data);
                // The fewest possible units are a PACSI, a prefix and a slice. Checking this first
                // also makes the index size() - 2 below valid.
                ASSERT_GE(units.size(), 3u);
                EXPECT_EQ(30, units[0][0] & 0x1F);
                EXPECT_EQ(8u, units[0].size());
                // A prefix unit describes the base layer slice that follows it, so the two must
                // end the payload side by side.
                EXPECT_EQ(14, units[units.size() - 2][0] & 0x1F);
                EXPECT_EQ(n == 0 ? 5 : 1, units.back()[0] & 0x1F);
                // PACSI flags: A and C on an IDR frame, S on the first, E on the last.
                const ZelUint8 flags = units[0][4];
                // 0xC0 is set in every payload and the other bits are added by position. An IDR
                // frame that fits one payload would have 0xC0 | 0x14 | 0x02 | 0x01 = 0xD7, while a
                // middle payload of a later frame has plain 0xC0.
                EXPECT_EQ(0xC0 | (n == 0 ? 0x14 : 0) | (i == 0 ? 0x02 : 0) | (i + 1 == sent.size() ? 0x01 : 0),
                          flags);
                EXPECT_EQ(i + 1 == sent.size(), s.info.marker != 0);
                // Temporal id from the PACSI's SVC header; t = 0 and IDR
                // payloads are cached, the shaper tables by t.
                const ZelUint32 t = units[0][3] >> 5;
                EXPECT_EQ(n == 0 || t == 0, s.info.cacheable != 0);
                const ZelUint32 priority[4] = {2, 1, 1, 0};
                const ZelUint8 drop[4] = {1, 2, 3, 5};
                ASSERT_LT(t, 4u);
                EXPECT_EQ(priority[t], s.info.shaperCategory);
                // The levels are those of the drop level table for the base layer of source type
                // 0, with 0 for the payload that opens the stream. Protection covers temporal ids
                // 0 and 1 only.
                EXPECT_EQ(i == 0 && n == 0 ? 0 : drop[t], s.info.shaperLevel);
                EXPECT_EQ(t <= 1, s.info.protect != 0);
                EXPECT_EQ(i == 0 && n == 0, s.info.streamStart != 0);
                EXPECT_EQ(n == 0, s.info.intra != 0);
                if (i == 0 && n == 0)
                {
                    std::vector<int> types;
                    for (const Bytes &u : units)
                        types.push_back(u[0] & 0x1F);
                    // The parameter sets and SEI messages must precede the slice that relies on
                    // them, and the prefix must stand directly before that slice.
                    EXPECT_EQ((std::vector<int>{30, 7, 8, 6, 6, 14, 5}), types);
                }
                for (const Bytes &u : units)
                {
                    // The PACSI unit belongs to the RTP packaging and not to the video stream, so
                    // it is left out of the file. All other units, prefixes included, go in with a
                    // start code.
                    if ((u[0] & 0x1F) == 30)
                        continue;
                    stream.insert(stream.end(), {0, 0, 0, 1});
                    stream.insert(stream.end(), u.begin(), u.end());
                }
            }
        }
        Bytes decoded = FfmpegDecode(stream);
        ASSERT_EQ(recon.size(), decoded.size());
        EXPECT_TRUE(recon == decoded);
    }
}
}  // namespace

namespace
{
// Payloads in RTP over UDP over IPv4 over Ethernet, as a pcap file.
// tshark's output without its notice about running as root.
std::vector<std::string> OutputLines(const std::string &out)
{
    // Splits at line feeds and drops empty lines, so "a\n\nb" gives a and b. A last line without a
    // line feed is kept: find then returns npos, substr takes the rest and at moves to the end.
    // Since empty lines vanish, a packet for which tshark prints nothing makes the callers' line
    // count fall short.
    std::vector<std::string> lines;
    for (size_t at = 0; at < out.size();)
    {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        if (line.find("Running as user") == std::string::npos && !line.empty())
            lines.push_back(line);
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

void WritePcap(const std::string &path, const std::vector<Sent> &sent)
{
    // The 24-byte pcap file header. It is written little-endian, as are the record headers that
    // le32 adds, since a reader takes the byte order of the whole file from its first word.
    Bytes file = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0};
    auto le32 = [&](ZelUint32 v) {
        for (int i = 0; i < 4; i++)
            file.push_back((unsigned char)(v >> (8 * i)));
    };
    // Both run on through the whole file. The increments are added up here as a sender would do,
    // so payloads with increment 0 share the timestamp of their frame's first one.
    ZelUint32 timestamp = 1000, sequence = 1;
    for (const Sent &s : sent)
    {
        timestamp += s.info.timestampIncrement;
        // The 12-byte RTP header, big-endian. The marker is the top bit of the second byte, above
        // payload type 96, the number the harness gives its media and the tshark commands map to
        // H.264.
        Bytes rtp = {0x80, (unsigned char)(96 | (s.info.marker ? 0x80 : 0)), (unsigned char)(sequence >> 8),
                     (unsigned char)sequence,
                     (unsigned char)(timestamp >> 24), (unsigned char)(timestamp >> 16),
                     (unsigned char)(timestamp >> 8), (unsigned char)timestamp, 0x12, 0x34, 0x56, 0x78};
        sequence++;
        rtp.insert(rtp.end(), s.data.begin(), s.data.end());
        // Each length includes everything inside it: a 1200-byte payload gives 1212 bytes of RTP,
        // a UDP length of 1220 and an IP length of 1240. All of these fit the 16-bit fields.
        const ZelUint32 udpLength = 8 + (ZelUint32)rtp.size(), ipLength = 20 + udpLength;
        Bytes frame = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 6, 0x08, 0x00};
        Bytes ip = {0x45, 0, (unsigned char)(ipLength >> 8), (unsigned char)ipLength, 0, 0, 0x40, 0, 64, 17, 0, 0,
                    127, 0, 0, 1, 127, 0, 0, 1};
        // The IPv4 header checksum, summed while its own field is still zero. For an IP length of
        // 1240 the words add up to 0x1C7EB; folding the carry gives 0xC7EC, and its complement
        // 0x3813 is stored. A wrong value here could make tshark complain about the packet rather
        // than the payload.
        ZelUint32 sum = 0;
        for (size_t i = 0; i < ip.size(); i += 2)
            sum += (ip[i] << 8) | ip[i + 1];
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = (unsigned char)(~sum >> 8);
        ip[11] = (unsigned char)~sum;
        // Both ports are 0x138C, which is 5004, the port the tshark commands decode as RTP. A UDP
        // checksum of zero means that none was computed, which IPv4 allows.
        Bytes udp = {0x13, 0x8C, 0x13, 0x8C, (unsigned char)(udpLength >> 8), (unsigned char)udpLength, 0, 0};
        frame.insert(frame.end(), ip.begin(), ip.end());
        frame.insert(frame.end(), udp.begin(), udp.end());
        frame.insert(frame.end(), rtp.begin(), rtp.end());
        // The record header: seconds, microseconds, stored length and original length. The
        // sequence number doubles as the time in seconds, so packets are one second apart and in
        // order. It has already been advanced, so the first packet is stamped 2.
        le32(sequence);
        le32(0);
        le32((ZelUint32)frame.size());
        le32((ZelUint32)frame.size());
        file.insert(file.end(), frame.begin(), frame.end());
    }
    zelh264test::WriteFile(path, file);
}

// tshark dissects the payloads: STAP-A, PACSI, prefix and slices, nothing
// malformed.
TEST(ZelH264SvcEncoderPlugInTest, TsharkDissectsThePayloads)
{
    EncoderHarness h("H264-SVC");
    ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
    h.OneLayer(176, 144);
    std::vector<Sent> all;
    for (int n = 0; n < 3; n++)
    {
        ASSERT_TRUE(h.SendFrame(176, 144, n, 1000000000ll + n * 40000000ll));
        for (Sent &s : h.Take())
            all.push_back(std::move(s));
    }
    zelh264test::TempDir dir;
    WritePcap(dir.File("s.pcap"), all);
    // The two -d options are needed because nothing in the capture says what it carries. They must
    // agree with the port and payload type that WritePcap writes.
    const std::string base = "tshark -r '" + dir.File("s.pcap") + "' -d udp.port==5004,rtp -d rtp.pt==96,h264 ";
    std::string out;
    // The filter prints the number of every malformed packet, so no output at all is the wanted
    // result.
    ASSERT_EQ(0, zelh264test::RunCapture(base + "-Y _ws.malformed -T fields -e frame.number", &out)) << out;
    EXPECT_TRUE(OutputLines(out).empty()) << out;
    out.clear();
    // occurrence=f takes the first value of a field in a packet, which keeps the output at one
    // line per payload with tabs between the fields.
    ASSERT_EQ(0, zelh264test::RunCapture(base + "-T fields -e h264.pacsi.s -e h264.pacsi.e -e h264.pacsi.tl0picidx "
                                                "-E occurrence=f",
                                         &out))
        << out;
    std::vector<std::string> lines = OutputLines(out);
    ASSERT_EQ(all.size(), lines.size()) << out;
    // Every payload's PACSI: S on the first of a frame, E on the last.
    size_t i = 0;
    // i runs on over all frames, and the marker tells where a frame ends. The first three
    // characters of a line are S, a tab and E; the picture index after them is not compared. A
    // middle payload reads "0", tab, "0", and a frame in a single payload reads "1", tab, "1".
    for (int n = 0; n < 3; n++)
    {
        bool first = true;
        for (; i < all.size(); i++)
        {
            const bool last = all[i].info.marker != 0;
            EXPECT_EQ(std::string(first ? "1" : "0") + "\t" + (last ? "1" : "0"), lines[i].substr(0, 3)) << i;
            first = false;
            if (last)
            {
                i++;
                break;
            }
        }
    }
}
}  // namespace

namespace
{
// A two-layer stream: tshark dissects its STAP-As, PACSI units, subset SPS
// and type-20 slices with nothing malformed; each layer's PACSI has S on the
// layer's first payload of a frame and E on its last, the marker ends the
// upper layer; the shaper tables hold per layer; ffmpeg, ignoring what it
// does not know, decodes the base layer to its reconstruction.
TEST(ZelH264SvcEncoderPlugInTest, TwoLayerStreamDissectsAndItsBaseLayerDecodes)
{
    EncoderHarness h("H264-SVC");
    ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
    const ZelUint32 w = 352, hgt = 288;
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    ZelH264EncoderGetEncCfg(&h.plugIn()->encoder, &cfg);
    ASSERT_EQ(1u, ZelH264EncoderGetSLyrCfgs(&h.plugIn()->encoder, &layer, 1));
    ZelH264EncCfgSetSize(&cfg, w, hgt);
    // The list ends with a null pointer, so its length is the number of layers. The same
    // configuration serves for both.
    const ZelH264EncSLyrCfg *list[3] = {&layer, &layer, nullptr};
    ASSERT_TRUE(ZelH264SvcEncoderPlugInSetParamsLayers(h.plugIn(), &cfg, list));
    ZelH264EncoderSetDeblockNonReference(&h.plugIn()->encoder, ZEL_TRUE);
    // Refusals leave the layers as they are: no layer, and layers for an
    // "H264" plug-in (checked below on one of its own).
    const ZelH264EncSLyrCfg *none[1] = {nullptr};
    // An empty list is refused, and the count of two afterwards shows that the refusal did not
    // disturb the layers already set.
    EXPECT_FALSE(ZelH264SvcEncoderPlugInSetParamsLayers(h.plugIn(), &cfg, none));
    EXPECT_EQ(2u, ZelH264EncoderGetNumSpatialLayers(&h.plugIn()->encoder));
    {
        EncoderHarness avc("H264");
        ZelH264EncCfg avcCfg;
        ZelH264EncSLyrCfg avcLayer;
        ZelH264EncoderGetEncCfg(&avc.plugIn()->encoder, &avcCfg);
        ASSERT_EQ(1u, ZelH264EncoderGetSLyrCfgs(&avc.plugIn()->encoder, &avcLayer, 1));
        const ZelH264EncSLyrCfg *two[3] = {&avcLayer, &avcLayer, nullptr};
        EXPECT_FALSE(ZelH264SvcEncoderPlugInSetParamsLayers(avc.plugIn(), &avcCfg, two));
        EXPECT_EQ(1u, ZelH264EncoderGetNumSpatialLayers(&avc.plugIn()->encoder));
    }
    std::vector<Sent> all;
    Bytes stream, recon;
    const int kFrames = 4;
    for (int n = 0; n < kFrames; n++)
    {
        SCOPED_TRACE(n);
        ASSERT_TRUE(h.SendFrame(w, hgt, n, 1000000000ll + n * 40000000ll));
        // The base layer is half the size in each direction, 176x144 here, and its reconstruction
        // is the one the encoder returns. It is also what ffmpeg is expected to decode.
        AppendReconstruction(h.plugIn(), w / 2, hgt / 2, &recon);
        std::vector<Sent> sent = h.Take();
        int previous = -1;
        for (size_t i = 0; i < sent.size(); i++)
        {
            const Sent &s = sent[i];
            EXPECT_LE(s.data.size(), 1200u);
            ASSERT_EQ(24u, NalType(s));
            std::vector<Bytes> units = StapUnits(s.data);
            ASSERT_GE(units.size(), 2u);
            ASSERT_EQ(30, units[0][0] & 0x1F);
            // The dependency id sits in bits 4 to 6 of the third header byte: 0 for the base layer
            // and 1 for the upper one. Since previous starts at -1, the first payload of a frame
            // counts as the first of its layer.
            const int d = (units[0][2] >> 4) & 7;
            const ZelUint32 t = units[0][3] >> 5;
            const bool firstOfLayer = d != previous;
            // A layer ends where the next payload's PACSI names another layer, or with the frame.
            // The size test comes first, so sent[i + 1] is not read past the end.
            const bool lastOfLayer = i + 1 == sent.size() || (((StapUnits(sent[i + 1].data)[0][2] >> 4) & 7) != d);
            previous = d;
            EXPECT_EQ((firstOfLayer ? 0x02 : 0) | (lastOfLayer ? 0x01 : 0), units[0][4] & 0x03) << i;
            EXPECT_EQ(i + 1 == sent.size(), s.info.marker != 0) << i;
            EXPECT_EQ(d == 1 ? 20 : n == 0 ? 5 : 1, units.back()[0] & 0x1F) << i;
            // The tables are fixed by DropLevelAndPriorityTables above, so here the functions
            // themselves serve as the expectation. Source type 0 is the harness's default.
            EXPECT_EQ(ZelH264SvcEncoderPlugInPriority((ZelUint32)d, t), s.info.shaperCategory) << i;
            EXPECT_EQ(ZelH264SvcEncoderPlugInDropLevel(0, (ZelUint32)d, t, i == 0 && n == 0), s.info.shaperLevel)
                << i;
            EXPECT_EQ(n == 0 || t == 0, s.info.cacheable != 0) << i;
            EXPECT_EQ(n == 0, s.info.intra != 0) << i;
            if (n == 0 && i == 0)
            {
                // Both layers' parameter sets, the two SEI messages, prefix
                // and base slice; cached, intra and the stream's start.
                std::vector<int> types;
                for (const Bytes &u : units)
                    types.push_back(u[0] & 0x1F);
                // Compared with a one-layer stream, the subset SPS (15) and a second PPS for the
                // upper layer join the base layer's parameter sets, ahead of the SEI messages.
                EXPECT_EQ((std::vector<int>{30, 7, 8, 15, 8, 6, 6, 14, 5}), types);
                EXPECT_EQ(0, s.info.shaperLevel);
                EXPECT_EQ(2u, s.info.shaperCategory);
                EXPECT_NE(0, s.info.streamStart);
                EXPECT_NE(0, s.info.cacheable);
            }
            for (const Bytes &u : units)
            {
                if ((u[0] & 0x1F) == 30)
                    continue;
                stream.insert(stream.end(), {0, 0, 0, 1});
                stream.insert(stream.end(), u.begin(), u.end());
            }
            all.push_back(s);
        }
        EXPECT_EQ(1, previous) << "the upper layer comes last";
    }
    // The file contains a subset SPS, so ffmpeg is told the format. Four base layer frames of
    // 38016 bytes should come out.
    Bytes decoded = FfmpegDecode(stream, true);
    ASSERT_EQ(recon.size(), decoded.size());
    EXPECT_TRUE(recon == decoded);

    zelh264test::TempDir dir;
    WritePcap(dir.File("s.pcap"), all);
    const std::string base = "tshark -r '" + dir.File("s.pcap") + "' -d udp.port==5004,rtp -d rtp.pt==96,h264 ";
    std::string out;
    ASSERT_EQ(0, zelh264test::RunCapture(base + "-Y _ws.malformed -T fields -e frame.number", &out)) << out;
    EXPECT_TRUE(OutputLines(out).empty()) << out;
    out.clear();
    // This time all NAL types of a packet are printed on one line, separated by commas, so units
    // inside the STAP-A can be found.
    ASSERT_EQ(0, zelh264test::RunCapture(base + "-T fields -e h264.nal_unit_hdr -E occurrence=a -E aggregator=,",
                                         &out))
        << out;
    std::vector<std::string> lines = OutputLines(out);
    ASSERT_EQ(all.size(), lines.size()) << out;
    EXPECT_NE(std::string::npos, lines[0].find("15")) << lines[0];
    size_t upper = 0;
    // Searching with the comma is enough, as a type-20 slice follows at least the PACSI unit and
    // so cannot come first in its payload.
    for (const std::string &line : lines)
        if (line.find(",20") != std::string::npos)
            upper++;
    EXPECT_GT(upper, 0u) << out;
}
}  // namespace

namespace
{
// With two slice threads of one small slice each, thread 0's tail slice is
// held back and shares the STAP-A of thread 1's last slice.
TEST(ZelH264SvcEncoderPlugInTest, HeldTailSliceSharesTheLastSlicesStapA)
{
    // A 96x64 picture has 24 macroblocks, so each thread's part fits one small slice. Whatever the
    // thread count, the frame must then leave as a single payload.
    EncoderHarness h("H264-SVC");
    ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
    h.OneLayer(96, 64);
    ASSERT_TRUE(ZelH264SvcEncoderPlugInSetNumThreads(h.plugIn(), 2));
    for (int n = 0; n < 3; n++)
    {
        SCOPED_TRACE(n);
        ASSERT_TRUE(h.SendFrame(96, 64, n, 1000000000ll + n * 40000000ll));
        ASSERT_EQ(2u, ZelH264EncoderGetNumCodecThreads(&h.plugIn()->encoder));
        std::vector<Sent> sent = h.Take();
        ASSERT_EQ(1u, sent.size());
        std::vector<int> types;
        for (const Bytes &u : StapUnits(sent[0].data))
            types.push_back(u[0] & 0x1F);
        // One PACSI unit serves the whole STAP-A, while each of the two slices keeps a prefix of
        // its own. The first frame adds the parameter sets and SEI messages in front.
        if (n == 0)
            EXPECT_EQ((std::vector<int>{30, 7, 8, 6, 6, 14, 5, 14, 5}), types);
        else
            EXPECT_EQ((std::vector<int>{30, 14, 1, 14, 1}), types);
        EXPECT_EQ(1, sent[0].info.marker);
    }
}
}  // namespace

namespace
{
TEST(ZelH264SvcEncoderPlugInTest, EveryFailedAllocationInCreateLeavesNothing)
{
    // The set-up is done by hand because the harness brings its own allocator, while this test
    // needs a fresh one for every attempt.
    ZelH264SvcPlugInInitialize();
    ZelSource source;
    ZelSourceConstruct(&source, 0, 1, ZelAllocatorGetDefault());
    ZelMedia media;
    ZelMediaConstruct(&media, 96, "H264-SVC", ZelAllocatorGetDefault());
    const ZelEncoderPlugInOps *ops = ZelH264SvcEncoderPlugInGetOps();
    long needed = 0;
    {
        zeltest::CountingAllocator counting;
        ZelCodecInstanceHead *head = ops->create(&source, &media, nullptr, 0, counting.get());
        ASSERT_NE(nullptr, head);
        // Read before stop and destroy, so that it covers what create alone asked for. It is the
        // upper bound for the loop below.
        needed = counting.requests();
        ops->stop(head);
        ops->destroy(head);
        EXPECT_EQ(0, counting.outstandingBlocks());
    }
    ASSERT_GT(needed, 1);
    // Requests are numbered from 1. Each round makes a different one fail, so every way out of
    // create is taken once.
    for (long n = 1; n <= needed; n++)
    {
        zeltest::CountingAllocator failing;
        failing.FailRequest(n);
        ZelCodecInstanceHead *head = ops->create(&source, &media, nullptr, 0, failing.get());
        // create may survive a failed request and still return an instance, which is then shut
        // down as usual. Either way no block may remain.
        if (head != nullptr)
        {
            ops->stop(head);
            ops->destroy(head);
        }
        EXPECT_EQ(0, failing.outstandingBlocks()) << "failing request " << n;
    }
    ZelMediaDestruct(&media);
    ZelSourceDestruct(&source);
    ZelH264SvcPlugInUninitialize();
}
}  // namespace

namespace
{
// A shared application's source pauses: frames are accepted and dropped
// until slot 16 clears the pause; a camera ignores the pause.
TEST(ZelH264SvcEncoderPlugInTest, PauseDropsFramesOfASharedApplicationOnly)
{
    struct Case
    {
        ZelUint32 sourceType;
        size_t encoded;
    };
    for (const Case &c : {Case{2, 1}, Case{0, 3}})
    {
        SCOPED_TRACE(c.sourceType);
        EncoderHarness h("H264", c.sourceType);
        ASSERT_NE(nullptr, h.head);
        // Sized first: the first frame's resize would drop a frame already queued.
        ASSERT_TRUE(ZelH264SvcEncoderPlugInSetFrameDimensions(h.plugIn(), 64, 48, 1, 1));
        h.ops()->setPaused(h.head, 1);
        // A paused plug-in still reports success: the frame is accepted and then dropped.
        ASSERT_TRUE(h.SendFrame(64, 48, 0, 1000000000));
        ASSERT_TRUE(h.SendFrame(64, 48, 1, 1040000000));
        // The camera's two frames are awaited before the reset, so the total does not depend on
        // how far the encoder thread had come. For the shared application there would be no
        // markers to wait for.
        if (c.sourceType == 0) {
            ASSERT_TRUE(h.WaitMarkers(2));
        }
        // This is slot 16. After it the shared application's third frame is encoded, giving 1,
        // while the camera reaches 3.
        h.ops()->reset(h.head);
        ASSERT_TRUE(h.SendFrame(64, 48, 2, 1080000000));
        ASSERT_TRUE(h.WaitMarkers(c.encoded));
        h.ops()->stop(h.head);
        size_t markers = 0;
        for (const Sent &s : h.Take())
            markers += s.info.marker;
        EXPECT_EQ(c.encoded, markers);
    }
}
}  // namespace

namespace
{
// After every encoded frame the listener gets the base layer's t = 0 slice
// QP, the temporal id and mode and the layer count; slot 25 maps the QP.
TEST(ZelH264SvcEncoderPlugInTest, ListenerGetsTheFramesFacts)
{
    EncoderHarness h("H264-SVC");
    ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
    std::vector<ZelH264EncodedFrameInfo> infos;
    ZelH264SvcEncoderPlugInSetEncodedFrameListener(
        h.plugIn(),
        [](ZelH264SvcEncoderPlugIn *, const ZelH264EncodedFrameInfo *info, void *data) {
            ((std::vector<ZelH264EncodedFrameInfo> *)data)->push_back(*info);
        },
        &infos);
    for (int n = 0; n < 4; n++)
    {
        ASSERT_TRUE(h.SendFrame(64, 48, n, 1000000000ll + n * 40000000ll));
        // In direct mode the listener has already run when sendFrame returns, so the count must
        // match at once. One call is due for every frame.
        ASSERT_EQ((size_t)n + 1, infos.size());
        const ZelH264EncodedFrameInfo &info = infos.back();
        const ZelUint32 t = ZelH264EncoderGetLayerTid(&h.plugIn()->encoder, 0);
        EXPECT_EQ(t, info.temporalId);
        EXPECT_EQ(ZelH264EncoderGetTemporalMode(&h.plugIn()->encoder), info.temporalMode);
        EXPECT_EQ(2u, info.numSpatialLayers);  // the middle operating mode's
        EXPECT_EQ(0u, info.gdDropped);
        // qps packs one QP per byte with the base layer lowest: QPs of 30 and 32 would give
        // 0x201E. At a temporal id other than 0 both are 0, and getQualityLevel then reports the
        // level for QP 0, which is 4.
        const ZelUint32 qp = t == 0 ? ZelH264EncoderGetLayerSliceQp(&h.plugIn()->encoder, 0) : 0;
        const ZelUint32 upperQp = t == 0 ? ZelH264EncoderGetLayerSliceQp(&h.plugIn()->encoder, 1) : 0;
        EXPECT_EQ(qp, info.qps & 0xFF);
        EXPECT_EQ(upperQp, info.qps >> 8);
        EXPECT_EQ(ZelH264QpToQualityLevel(qp), h.ops()->getQualityLevel(h.head));
    }
    EXPECT_NE(0u, infos[0].qps);  // an IDR picture is at t = 0
}

// Noise at 30 kbps, which no rate holds: graceful degradation drops
// pictures, and the listener is told which (bytes 0 and 1 of the third
// word both 1).
TEST(ZelH264SvcEncoderPlugInTest, ListenerIsToldOfTheFramesGracefulDegradationDropped)
{
    EncoderHarness h("H264-SVC");
    ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
    h.OneLayer(176, 144);
    ZelH264EncoderSetTargetBitRate(&h.plugIn()->encoder, 30);
    struct Seen
    {
        ZelUint32 gdDropped;
        // Read from the encoder inside the listener, so that the reported word can be compared
        // with the encoder's own state for the same frame.
        bool dropped;
    };
    std::vector<Seen> seen;
    ZelH264SvcEncoderPlugInSetEncodedFrameListener(
        h.plugIn(),
        [](ZelH264SvcEncoderPlugIn *p, const ZelH264EncodedFrameInfo *info, void *data) {
            ((std::vector<Seen> *)data)->push_back({info->gdDropped, ZelH264EncoderIsFrameDropped(&p->encoder) != 0});
        },
        &seen);
    // The seed is set once for all frames, so every picture has new noise and prediction from the
    // one before gains nothing. The top byte of the seed uses the full range from 0 to 255.
    ZelUint32 seed = 1;
    const int kFrames = 45;
    for (int n = 0; n < kFrames; n++)
    {
        ZelYuv420Image image;
        ZelYuv420ImageConstruct(&image, 176, 144, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
        ZelUint8 *planes[3] = {ZelYuv420ImageGetY(&image), ZelYuv420ImageGetU(&image), ZelYuv420ImageGetV(&image)};
        const ZelInt32 pitches[3] = {ZelYuv420ImageGetYPitch(&image), ZelYuv420ImageGetUPitch(&image),
                                     ZelYuv420ImageGetVPitch(&image)};
        for (int plane = 0; plane < 3; plane++)
            for (ZelUint32 y = 0; y < (plane ? 72u : 144u); y++)
                for (ZelUint32 x = 0; x < (plane ? 88u : 176u); x++)
                {
                    seed = seed * 1103515245u + 12345u;
                    planes[plane][y * pitches[plane] + x] = (ZelUint8)(seed >> 24);
                }
        ZelVideoFrame frame;
        const ZelTime time = 1000000000ll + n * 33333333ll;
        ZelVideoFrameConstruct(&frame, &image, 1, 1, time, 1700000000000000000ll + time, ZelAllocatorGetDefault());
        EXPECT_TRUE(h.ops()->sendFrame(h.head, &frame.sample));
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
    }
    // The listener must also be called for dropped frames, or the count would fall short of 45.
    ASSERT_EQ((size_t)kFrames, seen.size());
    size_t dropped = 0;
    for (size_t n = 0; n < seen.size(); n++)
    {
        EXPECT_EQ(seen[n].dropped ? 0x0101u : 0u, seen[n].gdDropped) << "frame " << n;
        dropped += seen[n].dropped;
    }
    // Both bounds are needed. With no drops or nothing but drops, the comparison in the loop would
    // have tested one value only.
    EXPECT_GT(dropped, 0u);
    EXPECT_LT(dropped, seen.size());
}
}  // namespace

namespace
{
// A frame whose size the encoder refuses is not encoded; the next frame of
// a size it takes starts again with an IDR frame.
TEST(ZelH264SvcEncoderPlugInTest, RefusedSizeSkipsTheFrameOnly)
{
    EncoderHarness h("H264");
    ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
    ASSERT_TRUE(h.SendFrame(64, 48, 0, 1000000000));
    h.Take();
    // The result is not checked; what counts is that the odd width of 65 yields no payload.
    h.SendFrame(65, 48, 1, 1040000000);
    EXPECT_TRUE(h.Take().empty());
    ASSERT_TRUE(h.SendFrame(96, 64, 2, 1080000000));
    std::vector<Sent> sent = h.Take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(7u, NalType(sent[0]));
    // From 1.00 s to 1.08 s is 80 ms, or 7200 ticks. The increment is measured from the last frame
    // that was sent, so the refused frame's 3600 are carried over.
    EXPECT_EQ(7200u, sent[0].info.timestampIncrement) << "the skipped frame's time is not lost";
}
}  // namespace

namespace
{
// A thread count the encoder cannot apply is reported as a failure; a later
// one that it can apply brings the encoder back.
TEST(ZelH264SvcEncoderPlugInTest, SetNumThreadsReportsARefusal)
{
    EncoderHarness h("H264");
    ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
    ASSERT_TRUE(h.SendFrame(64, 48, 0, 1000000000));
    // Makes the very next allocation fail, which falls inside the call below. The failure happens
    // once, so repeating the same call succeeds.
    h.allocator.FailRequest(h.allocator.requests() + 1);
    EXPECT_FALSE(ZelH264SvcEncoderPlugInSetNumThreads(h.plugIn(), 2));
    EXPECT_TRUE(ZelH264SvcEncoderPlugInSetNumThreads(h.plugIn(), 2));
    h.Take();
    ASSERT_TRUE(h.SendFrame(64, 48, 1, 1040000000));
    std::vector<Sent> sent = h.Take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(7u, NalType(sent[0]));  // rebuilt: an IDR frame
}
}  // namespace

namespace
{
// What a new plug-in is: an "H264" stream codes one layer in temporal mode
// 1; an SVC stream starts in the middle operating mode (two spatial layers,
// temporal mode 4) and hands the encoder its packetisation overhead.
TEST(ZelH264SvcEncoderPlugInTest, CreationSetsTheStreamsLayersAndOverhead)
{
    // What is expected of one stream name. An operatingLevel of 0 means that the operating mode is
    // not compared.
    struct Case
    {
        const char *name;
        ZelUint32 layers;
        ZelUint32 temporalMode;
        ZelUint32 operatingLevel;  // of each of the three
        ZelUint32 baseOverheadBytes;
        ZelUint32 upperOverheadBytes;
    };
    const Case cases[] = {
        {"H264", 1, 1, 0, 48, 0},
        {"H264-SVC", 2, 4, ZEL_H264_LEVEL_MED, 65, 59},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        EncoderHarness h(c.name);
        ASSERT_NE(nullptr, h.head);
        ZelH264Encoder *e = &h.plugIn()->encoder;
        EXPECT_EQ(c.layers, ZelH264EncoderGetNumSpatialLayers(e));
        EXPECT_EQ(c.temporalMode, ZelH264EncoderGetTemporalMode(e));
        ZelH264EncCfg cfg;
        ZelH264EncoderGetEncCfg(e, &cfg);
        if (c.operatingLevel != 0)
        {
            EXPECT_EQ(c.operatingLevel, cfg.operatingMode.complexity);
            EXPECT_EQ(c.operatingLevel, cfg.operatingMode.rate);
            EXPECT_EQ(c.operatingLevel, cfg.operatingMode.scalability);
        }
        // The plug-in measures what packetisation adds.
        EXPECT_NE(nullptr, (void *)e->overheadCallback);
        EXPECT_EQ((void *)h.plugIn(), e->overheadUserData);
        // The first frame sets the size, and with it the per-packet figures.
        ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
        ASSERT_TRUE(h.SendFrame(64, 48, 0, 1000000000));
        for (ZelUint32 t = 0; t < 4; t++)
        {
            // The encoder keeps these figures in bits and the table has bytes: 48 * 8 = 384 for
            // the "H264" stream, 65 * 8 = 520 and 59 * 8 = 472 for the two SVC layers. Layers not
            // in use keep 416, whatever their temporal id.
            EXPECT_EQ(c.baseOverheadBytes * 8, e->nominalPacketOverhead[0][t]) << t;
            EXPECT_EQ(c.layers > 1 ? c.upperOverheadBytes * 8 : 416u, e->nominalPacketOverhead[1][t]) << t;
            EXPECT_EQ(416u, e->nominalPacketOverhead[2][t]) << t;
        }
    }
}

// The overhead the encoder is told is what the owner was handed beyond the
// encoder's slices: for one-layer SVC slices, the STAP-A byte, the PACSI
// and prefix units and a length field for each unit. (The IDR frame, whose SEI messages
// the plug-in writes itself, is left out.)
TEST(ZelH264SvcEncoderPlugInTest, MeasuredOverheadIsWhatPacketisationAdded)
{
    EncoderHarness h("H264-SVC");
    ZelH264SvcEncoderPlugInSetDirectMode(h.plugIn(), ZEL_TRUE);
    h.OneLayer(96, 64);
    ASSERT_TRUE(h.SendFrame(96, 64, 0, 1000000000ll));
    h.Take();
    ZelH264Encoder *e = &h.plugIn()->encoder;
    // Statics, because the replacement callback has to be a plain function pointer and cannot
    // capture. They are set afresh below, so a repeated run starts from zero.
    static ZelH264EncOverheadCallback original;
    static void *originalData;
    static ZelUint64 told;
    original = e->overheadCallback;
    originalData = e->overheadUserData;
    told = 0;
    // The replacement asks the plug-in's own callback, adds up the answer and passes it on
    // unchanged, so the encoder's rate control sees the same figures as without it.
    ZelH264EncoderSetOverheadCallback(
        e,
        [](void *) -> ZelUint32 {
            const ZelUint32 bits = original(originalData);
            told += bits;
            return bits;
        },
        nullptr);
    // Called once with the result thrown away, so that overhead still pending from the IDR frame
    // is not counted with the frames that follow.
    original(originalData);
    ZelUint64 added = 0;
    for (int n = 1; n < 5; n++)
    {
        ASSERT_TRUE(h.SendFrame(96, 64, n, 1000000000ll + n * 40000000ll));
        for (const Sent &s : h.Take())
        {
            ASSERT_EQ(24u, NalType(s));
            std::vector<Bytes> units = StapUnits(s.data);
            // For one slice the units are the 8-byte PACSI, a prefix of p bytes and the slice,
            // which makes 1 + 6 + 8 + p = 15 + p bytes. The prefixes are added in the loop below;
            // the slices are the encoder's own and are left out.
            added += 1 + 2 * units.size() + units[0].size();  // the STAP-A byte, lengths, PACSI
            for (const Bytes &u : units)
                if ((u[0] & 0x1F) == 14)
                    added += u.size();
        }
    }
    // The encoder may not have asked since the last payloads went out, so the remainder is fetched
    // here. The payload count is in bytes and the callback answers in bits, hence the factor of 8
    // in the comparison.
    told += original(originalData);  // anything still owed
    EXPECT_NE(0u, added);
    EXPECT_EQ(added * 8, told);
}

// The graceful-degradation settings reach the encoder, and what it refuses
// is reported.
TEST(ZelH264SvcEncoderPlugInTest, GracefulDegradationSettersForward)
{
    EncoderHarness h("H264-SVC");
    ZelH264SvcEncoderPlugIn *p = h.plugIn();
    ZelH264Encoder *e = &p->encoder;
    struct Case
    {
        const char *what;
        ZelBool accepted;
        ZelBool result;
    };
    // The setters run while the array is built, from top to bottom, before any result is looked
    // at. Each refused value follows an accepted one for the same setting and lies just past a
    // limit, such as entry 4 of four or a ratio of 81.
    const Case cases[] = {
        {"top layer mode", ZEL_TRUE, ZelH264SvcEncoderPlugInSetGdTopLayerMode(p, 1)},
        {"lowest temporal level", ZEL_TRUE, ZelH264SvcEncoderPlugInSetGdLowestTemporalLevel(p, 2)},
        {"lowest temporal level 4", ZEL_FALSE, ZelH264SvcEncoderPlugInSetGdLowestTemporalLevel(p, 4)},
        {"middle QP", ZEL_TRUE, ZelH264SvcEncoderPlugInSetGdMiddleQp(p, 3, 33)},
        {"middle QP entry 4", ZEL_FALSE, ZelH264SvcEncoderPlugInSetGdMiddleQp(p, 4, 33)},
        {"high QP", ZEL_TRUE, ZelH264SvcEncoderPlugInSetGdHighQp(p, 1, 44)},
        {"high QP entry 4", ZEL_FALSE, ZelH264SvcEncoderPlugInSetGdHighQp(p, 4, 44)},
        {"low QP", ZEL_TRUE, ZelH264SvcEncoderPlugInSetGdLowQp(p, 2, 22)},
        {"low QP entry 4", ZEL_FALSE, ZelH264SvcEncoderPlugInSetGdLowQp(p, 4, 22)},
        {"ATBA ratio", ZEL_TRUE, ZelH264SvcEncoderPlugInSetAtbaMaxRatio(p, 1, 60)},
        {"ATBA ratio above 80", ZEL_FALSE, ZelH264SvcEncoderPlugInSetAtbaMaxRatio(p, 0, 81)},
        {"ATBA ratio layer 6", ZEL_FALSE, ZelH264SvcEncoderPlugInSetAtbaMaxRatio(p, 6, 60)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.accepted, c.result) << c.what;
    EXPECT_EQ(1u, ZelH264EncoderGetGdTopLayerMode(e));
    ZelH264EncCfg cfg;
    ZelH264EncoderGetEncCfg(e, &cfg);
    // Read back after the refused calls, so this also shows that they left the accepted values in
    // place.
    EXPECT_EQ(33u, cfg.gd.middleQp[3]);
    EXPECT_EQ(44u, cfg.gd.highQp[1]);
    EXPECT_EQ(22u, cfg.gd.lowQp[2]);
}
}  // namespace
