// Test helpers of the decoder plug-in: a receiver that implements the engine's
// side of a decoder (recording frames, NACKs and intra requests), a
// packetiser that turns Annex B units into RTP payloads (single NAL unit,
// STAP-A, FU-A, with PACSI for SVC) through the wire-format helpers, and a
// driver that feeds the plug-in on the runtime's virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "../../tests/ZelH264BitstreamTestSupport.h"
#include "../../tests/ZelH264EscapeTestSupport.h"
#include "ZelCodecPlugIn.h"
#include "ZelCoreTestSupport.h"
#include "ZelH264BitWriter.h"
#include "ZelH264Rtp.h"
#include "ZelH264Sei.h"
#include "ZelH264SvcDecoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelH264SvcRtp.h"
#include "ZelMedia.h"
#include "ZelMediaPayload.h"
#include "ZelRtp.h"
#include "ZelSource.h"
#include "ZelTime.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

namespace svctest
{
using Bytes = std::vector<unsigned char>;

// One delivered picture, copied out of the decoder's sample by TestReceiver::Deliver so that a
// test can look at it long after the callback has returned. The layer record is held by value for
// the same reason.
struct Frame
{
    // For 352x288 this is 101376 + 2 * 25344 = 152064 bytes, the same layout as Clip::frames, so
    // the two compare directly.
    Bytes i420;  // Y, U, V rows without padding
    int width = 0;
    int height = 0;
    bool interpolated = false;
    ZelSvcFrameLayerInfo layerInfo{};
    // Tells a frame that came without extra information from one whose layerInfo is really all
    // zeros.
    bool hasLayerInfo = false;
};

// The engine's side of one decoder instance.
class TestReceiver
{
public:
    TestReceiver()
    {
        // Zeroed first, so that an operation not assigned below is a null pointer rather than
        // garbage. The lambdas capture nothing, as they must convert to plain function pointers;
        // they find the receiver through the head's owner.
        ops_ = ZelCodecOwnerOps{};
        ops_.deliverFrame = &TestReceiver::Deliver;
        ops_.frameSkipped = &TestReceiver::Skipped;
        ops_.addBytes = &TestReceiver::AddBytes;
        ops_.getThreadPool = [](ZelCodecInstanceHead *h) -> void * { return Self(h)->threadPool; };
        ops_.requestIntra = [](ZelCodecInstanceHead *h) { Self(h)->intraRequests++; };
        ops_.clearIntraRequest = [](ZelCodecInstanceHead *) {};
        ops_.packetNeeded = [](ZelCodecInstanceHead *h, ZelUint16 s) -> ZelBool {
            std::lock_guard<std::mutex> lock(Self(h)->mutex_);
            Self(h)->nacks.push_back(s);
            return ZEL_TRUE;
        };
        ops_.packetNotNeeded = [](ZelCodecInstanceHead *h, ZelUint16 s) -> ZelBool {
            std::lock_guard<std::mutex> lock(Self(h)->mutex_);
            Self(h)->cleared.push_back(s);
            return ZEL_TRUE;
        };
        ops_.isPacketRequested = [](ZelCodecInstanceHead *, ZelUint16) -> ZelBool { return ZEL_FALSE; };
        ops_.getPresentationTime = [](ZelCodecInstanceHead *, ZelUint32) -> ZelTime { return ZEL_TIME_INFINITE; };
        // The cast comes before the multiplication: in 32 bits the product would overflow from
        // timestamp 5 on. Timestamp 3600 gives 40000000 ns, one picture at 25 per second.
        ops_.getElapsedTime = [](ZelCodecInstanceHead *, ZelUint32 ts) -> ZelTime {
            return (ZelTime)ts * 1000000000 / 90000;
        };
    }
    // The head keeps pointers to this object and its table, so the receiver must stay where it is
    // and outlive the last callback.
    void Attach(ZelCodecInstanceHead *head)
    {
        head->owner = this;
        head->ownerOps = &ops_;
    }
    // Returns a copy made under the lock, so later deliveries do not disturb what the caller
    // holds.
    std::vector<Frame> Frames()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

    // The engine's shared decoder pool handed to the instance; none unless set.
    ZelThreadPool *threadPool = nullptr;
    // The counters are atomic because their callbacks change them without taking mutex_.
    std::atomic<int> intraRequests{0};
    std::atomic<int> skipped{0};
    std::atomic<long> bytes[3] = {{0}, {0}, {0}};
    // Both lists are filled under mutex_, which tests cannot take, so read them only while no
    // callback can be running, for example after the harness's Idle.
    std::vector<ZelUint16> nacks;
    std::vector<ZelUint16> cleared;

private:
    static TestReceiver *Self(ZelCodecInstanceHead *h) { return (TestReceiver *)h->owner; }
    static void Deliver(ZelCodecInstanceHead *h, const ZelMediaSample *sample)
    {
        // The engine passes the sample part of a video frame; casting it back relies on that part
        // standing at the start of ZelVideoFrame.
        const ZelVideoFrame *vf = (const ZelVideoFrame *)sample;
        const ZelYuv420Image *image = (const ZelYuv420Image *)ZelVideoFrameGetImage(vf);
        Frame f;
        f.width = (int)ZelYuv420ImageGetWidth(image);
        f.height = (int)ZelYuv420ImageGetHeight(image);
        f.interpolated = vf->interpolated != 0;
        // Rows are pitch bytes apart but only w of them are picture, so each row is appended on
        // its own and the padding is left behind.
        auto plane = [&](const ZelUint8 *p, int pitch, int w, int rows) {
            for (int y = 0; y < rows; y++)
                f.i420.insert(f.i420.end(), p + (long)y * pitch, p + (long)y * pitch + w);
        };
        plane(ZelYuv420ImageGetY(image), ZelYuv420ImageGetYPitch(image), f.width, f.height);
        // Chroma sizes round up, so an odd width of 5 still has 3 chroma columns.
        plane(ZelYuv420ImageGetU(image), ZelYuv420ImageGetUPitch(image), (f.width + 1) / 2, (f.height + 1) / 2);
        plane(ZelYuv420ImageGetV(image), ZelYuv420ImageGetVPitch(image), (f.width + 1) / 2, (f.height + 1) / 2);
        if (vf->extraInformation != nullptr)
        {
            f.layerInfo = *(const ZelSvcFrameLayerInfo *)vf->extraInformation;
            f.hasLayerInfo = true;
        }
        // Locked only now that the pixels are copied, which keeps Frames and the NACK callbacks
        // from waiting on the copy.
        std::lock_guard<std::mutex> lock(Self(h)->mutex_);
        Self(h)->frames_.push_back(std::move(f));
    }
    static void Skipped(ZelCodecInstanceHead *h, ZelBool) { Self(h)->skipped++; }
    static void AddBytes(ZelCodecInstanceHead *h, ZelUint32 layer, ZelUint32 n)
    {
        // Keeps the index inside the three counters; bytes of higher layers are not counted.
        if (layer < 3)
            Self(h)->bytes[layer] += n;
    }

    ZelCodecOwnerOps ops_;
    std::mutex mutex_;
    std::vector<Frame> frames_;
};

// The payload starts at the NAL unit header byte; seq and timestamp travel apart from it and reach
// the RTP header in PlugInHarness::Send.
struct Packet
{
    ZelUint16 seq = 0;
    ZelUint32 timestamp = 0;
    Bytes payload;
};

// Needs a non-empty unit, as it reads the first byte unchecked. The type is the low five bits:
// 0x65 gives 5, a slice, and 0x67 gives 7, a parameter set. A prefix unit (14) counts as non-VCL.
inline bool IsVcl(const Bytes &nal)
{
    unsigned t = nal[0] & 0x1F;
    return (t >= 1 && t <= 5) || t == 20;
}

// first_mb_in_slice is ue(v) first after the header: 0 when its first bit
// is 1.
inline bool StartsPicture(const Bytes &nal)
{
    return IsVcl(nal) && nal.size() > 1 && (nal[1] & 0x80) != 0;
}

// Access units of an Annex B unit list: parameter sets and SEI go with the
// picture that follows them.
inline std::vector<std::vector<Bytes>> AccessUnits(const std::vector<Bytes> &units)
{
    std::vector<std::vector<Bytes>> aus;
    std::vector<Bytes> pending;
    // True once pending holds a slice. Units SPS, PPS, IDR, P, P thus become {SPS, PPS, IDR}, {P},
    // {P}.
    bool seenVcl = false;
    for (const Bytes &u : units)
    {
        if (u.empty())
            continue;
        if (!IsVcl(u))
        {
            // A non-VCL unit after a slice belongs to the next picture, so the current one is
            // closed first.
            if (seenVcl)
            {
                aus.push_back(pending);
                pending.clear();
                seenVcl = false;
            }
            pending.push_back(u);
            continue;
        }
        // Without the seenVcl test the first slice would be cut off from the parameter sets
        // waiting in front of it. A slice that does not start a picture stays with the one before.
        if (StartsPicture(u) && seenVcl)
        {
            aus.push_back(pending);
            pending.clear();
        }
        pending.push_back(u);
        seenVcl = true;
    }
    // Closes the last picture; parameter sets left at the end form a unit of their own.
    if (!pending.empty())
        aus.push_back(pending);
    return aus;
}

inline Bytes ToBytes(const ZelDataBuffer *b)
{
    return Bytes(b->data, b->data + b->length);
}

inline Bytes BuildStapA(const std::vector<Bytes> &units)
{
    ZelVector_ZelDataBuffer v;
    ZelVector_ZelDataBufferConstructDefault(&v, ZelAllocatorGetDefault());
    for (const Bytes &u : units)
    {
        ZelDataBuffer b;
        ZelDataBufferConstructWithBytes(&b, u.data(), (ZelUint32)u.size(), ZelAllocatorGetDefault());
        ZelVector_ZelDataBufferPushBack(&v, &b);
        // Destroyed straight after the push, so the code counts on the vector keeping its own hold
        // on the bytes.
        ZelDataBufferDestruct(&b);
    }
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, nullptr);
    EXPECT_TRUE(ZelH264RtpPacketBuildStapA(&v, &out, ZelAllocatorGetDefault()));
    Bytes r = ToBytes(&out);
    ZelDataBufferDestruct(&out);
    ZelVector_ZelDataBufferDestruct(&v);
    return r;
}

// Needs an mtu above 2, or the loop makes no progress. With 2500 bytes and an mtu of 1000 the cuts
// fall at 999 and 1997, giving payloads of 1000, 1000 and 505 bytes.
inline std::vector<Bytes> BuildFuA(const Bytes &nal, ZelUint32 mtu)
{
    std::vector<Bytes> out;
    ZelDataBuffer b;
    ZelDataBufferConstructWithBytes(&b, nal.data(), (ZelUint32)nal.size(), ZelAllocatorGetDefault());
    for (ZelUint32 at = 0; at < nal.size();)
    {
        // The NAL unit header is not sent as fragment data; the two FU-A bytes stand in for it.
        // The first fragment's data therefore starts at byte 1, and each one has mtu - 2 bytes of
        // room.
        ZelUint32 from = at == 0 ? 1 : at;
        ZelUint32 end = from + (mtu - 2);
        if (end > nal.size())
            end = (ZelUint32)nal.size();
        ZelDataBuffer f;
        ZelDataBufferConstruct(&f, 0, nullptr);
        EXPECT_TRUE(ZelH264RtpPacketBuildFuA(&b, at, end, &f, ZelAllocatorGetDefault()));
        out.push_back(ToBytes(&f));
        ZelDataBufferDestruct(&f);
        at = end;
    }
    ZelDataBufferDestruct(&b);
    return out;
}

// RFC 6184 payloads of one access unit: the non-VCL units together in one
// STAP-A, each slice alone or cut into FU-A fragments above mtu.
inline std::vector<Bytes> PacketiseAu(const std::vector<Bytes> &au, ZelUint32 mtu)
{
    std::vector<Bytes> payloads;
    std::vector<Bytes> small;
    for (const Bytes &u : au)
    {
        if (!IsVcl(u))
        {
            small.push_back(u);
            continue;
        }
        // Flushed before the slice goes out, because a decoder needs the parameter sets ahead of
        // the slices that use them.
        if (!small.empty())
        {
            payloads.push_back(small.size() == 1 ? small[0] : BuildStapA(small));
            small.clear();
        }
        if (u.size() <= mtu)
            payloads.push_back(u);
        else
            for (Bytes &f : BuildFuA(u, mtu))
                payloads.push_back(std::move(f));
    }
    if (!small.empty())
        payloads.push_back(small.size() == 1 ? small[0] : BuildStapA(small));
    return payloads;
}

// All payloads of an access unit share a timestamp, while seq rises with each and wraps from 65535
// to 0. The default step is 40 ms at 90 kHz, matching the clock step of SendAll.
inline std::vector<Packet> Packetise(const std::vector<Bytes> &units, ZelUint32 mtu, ZelUint16 firstSeq,
                                     ZelUint32 firstTs, ZelUint32 tsStep = 3600)
{
    std::vector<Packet> packets;
    ZelUint16 seq = firstSeq;
    ZelUint32 ts = firstTs;
    for (const auto &au : AccessUnits(units))
    {
        for (Bytes &p : PacketiseAu(au, mtu))
            packets.push_back(Packet{seq++, ts, std::move(p)});
        ts += tsStep;
    }
    return packets;
}

struct Clip
{
    std::vector<Bytes> units;
    std::vector<Bytes> frames;  // libavcodec's I420 frames
};

// 20 frames of 352x288 from libx264 and libavcodec's decode of them, made
// once per test program.
inline const Clip &X264Clip352()
{
    static Clip clip = [] {
        Clip c;
        zelh264test::TempDir dir;
        // Without B-frames the output order is the coding order, so picture i of units corresponds
        // to frames[i].
        Bytes stream = zelh264test::X264Clip(dir, "avc", "bframes=0:keyint=30", "yuv420p", 20, "352x288");
        c.units = zelh264test::SplitAnnexB(stream);
        std::string out;
        EXPECT_EQ(0, zelh264test::RunCapture("ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" +
                                                 dir.File("avc.264") + "' -f rawvideo -pix_fmt yuv420p '" +
                                                 dir.File("avc.yuv") + "'",
                                             &out))
            << out;
        Bytes all = zelh264test::ReadFile(dir.File("avc.yuv"));
        const size_t frame = 352 * 288 * 3 / 2;
        // A trailing partial frame would be ignored.
        for (size_t at = 0; at + frame <= all.size(); at += frame)
            c.frames.emplace_back(all.begin() + (long)at, all.begin() + (long)(at + frame));
        return c;
    }();
    return clip;
}

// "H264-SVC" payloads of a single-layer stream carried per RFC 6190: every
// picture's first packet a STAP-A led by a PACSI (4.9), a prefix NAL unit
// before each base-layer slice, the scalability message with each IDR
// picture, slices above the MTU in FU-A fragments.
// The four-byte SVC NAL unit header (H.264 G.7.3.1.1) of layer (0, 0, 0).
inline Bytes SvcHeader(unsigned type, bool idr)
{
    // Type 30 gives the first byte 0x7E and type 14 gives 0x6E, both with nal_ref_idc 3. The
    // second byte has the extension flag and, when idr is set, the IDR flag.
    return {(unsigned char)(0x60 | type), (unsigned char)(0x80 | (idr ? 0x40 : 0)), 0x80, 0x07};
}

// The Y bit is set throughout, so the three bytes of tl0PicIdx and idrPicId must follow; the
// decoder's parser fills its fields only under that bit. idrPicId goes high byte first.
inline Bytes Pacsi(bool idr, bool s, bool e, unsigned tl0PicIdx, unsigned idrPicId)
{
    Bytes p = SvcHeader(30, idr);
    p.push_back((unsigned char)(0x40 | (s ? 0x02 : 0) | (e ? 0x01 : 0)));  // Y, S, E
    p.push_back((unsigned char)tl0PicIdx);
    p.push_back((unsigned char)(idrPicId >> 8));
    p.push_back((unsigned char)idrPicId);
    return p;
}

// The header's non-zero nal_ref_idc is what makes the body byte necessary.
inline Bytes Prefix(bool idr)
{
    Bytes p = SvcHeader(14, idr);
    p.push_back(0x20);  // store_ref_base_pic_flag 0, no extension, stop bit
    return p;
}

// The scalability information SEI (payload 24) announcing one layer of
// 352x288 at 25 frames per second, as a NAL unit with emulation prevention.
inline Bytes ScalabilitySei()
{
    ZelH264ScalabilityInfo info;
    EXPECT_TRUE(ZelH264ScalabilityInfoConstruct(&info, ZEL_H264_MAX_SCALABILITY_LAYERS, ZelAllocatorGetDefault()));
    // The size is in macroblocks: 22 * 16 = 352 and 18 * 16 = 288.
    ZelH264ScalabilityLayerSource layer = {0, 0, 0, 0, 22, 18, 0, 0};
    EXPECT_TRUE(ZelH264ScalabilityInfoFill(&info, &layer, 1, 25));
    Bytes rbsp(4096);
    ZelH264BitReader w;
    ZelH264BitReaderConstruct(&w, rbsp.data(), (ZelUint32)rbsp.size());
    ZelH264BitWriterPutBits(&w, 24, 8);
    EXPECT_GT(ZelH264ScalabilityInfoWrite(&w, &info), 0u);
    ZelH264BitWriterTrailingBits(&w);
    // The buffer starts larger than needed and is trimmed only after the trailing bits, which
    // belong to the message.
    rbsp.resize(ZelH264BitWriterBytes(&w));
    ZelH264ScalabilityInfoClear(&info);
    // Only the message goes through the escaping; the header byte is put in front as it is.
    Bytes nal = {0x06};
    zelh264test::AppendEscaped(&nal, rbsp);
    return nal;
}

inline std::vector<Packet> PacketiseSvc(const std::vector<Bytes> &units, ZelUint32 mtu, ZelUint16 seq, ZelUint32 ts)
{
    std::vector<Packet> packets;
    unsigned tl0 = 0, idrs = 0;
    for (const auto &au : AccessUnits(units))
    {
        bool idr = std::any_of(au.begin(), au.end(), [](const Bytes &u) { return (u[0] & 0x1F) == 5; });
        // Counted before the PACSI is built, so the first IDR picture and those that follow it
        // carry 1, until the next IDR picture.
        if (idr)
            idrs++;
        std::vector<Bytes> lead;
        if (idr)
            lead.push_back(ScalabilitySei());
        std::vector<Bytes> fragments;
        for (const Bytes &u : au)
        {
            if (!IsVcl(u))
            {
                lead.push_back(u);
                continue;
            }
            lead.push_back(Prefix(idr));
            // The 200 bytes leave room for what shares the STAP-A with the slice. At an mtu of
            // 1200 a slice of up to 1000 bytes stays inside; a larger one leaves only its prefix
            // here.
            if (u.size() + 200 <= mtu)
                lead.push_back(u);
            else
                fragments = BuildFuA(u, mtu);
        }
        // Inserted last, since the E bit depends on whether fragments follow: it is set only when
        // the STAP-A holds the whole layer. The unit must still lead the packet, hence the
        // insertion at the front.
        lead.insert(lead.begin(), Pacsi(idr, true, fragments.empty(), tl0 & 0xFF, idrs));
        packets.push_back(Packet{seq++, ts, BuildStapA(lead)});
        for (Bytes &f : fragments)
            packets.push_back(Packet{seq++, ts, std::move(f)});
        // Each picture is at temporal level 0, so the index advances with every one; the PACSI
        // carries its low eight bits.
        tl0++;
        ts += 3600;
    }
    return packets;
}

// One plug-in instance on the virtual clock with its receiver and a
// counting allocator.
class PlugInHarness
{
public:
    // The module and the virtual clock are set up before the instance is created. A refused
    // creation, such as one with another clock rate than 90000, leaves head null for the test to
    // check.
    explicit PlugInHarness(const char *name, ZelUint32 clockRate = 90000, ZelUint32 sourceType = 0)
    {
        ZelH264SvcPlugInInitialize();
        ZelTimeVirtualClockInstall(1000000000);
        ZelSourceConstruct(&source_, sourceType, 77, ZelAllocatorGetDefault());
        ZelMediaConstruct(&media_, 96, name, ZelAllocatorGetDefault());
        media_.clockRate = clockRate;
        head = ZelH264SvcDecoderPlugInGetOps()->create(&source_, &media_, nullptr, 0, allocator.get());
        if (head != nullptr)
            receiver.Attach(head);
    }
    ~PlugInHarness()
    {
        // The instance goes first: only then can the block count show a leak, and it still has its
        // receiver, clock and module while it shuts down.
        if (head != nullptr)
            ZelH264SvcDecoderPlugInGetOps()->destroy(head);
        EXPECT_EQ(0, allocator.outstandingBlocks());
        ZelMediaDestruct(&media_);
        ZelSourceDestruct(&source_);
        ZelTimeVirtualClockUninstall();
        ZelH264SvcPlugInUninitialize();
    }
    // Needs a non-null head.
    ZelSvcDecoder *decoder() { return &((ZelH264SvcDecoderPlugIn *)head)->decoder; }

    bool Send(const Packet &p)
    {
        ZelRtpHeader header{};
        header.sequenceNumber = p.seq;
        header.timestamp = p.timestamp;
        ZelMediaPayload payload;
        ZelMediaPayloadConstruct(&payload, ZelAllocatorGetDefault());
        ZelDataBuffer data;
        ZelDataBufferConstructWithBytes(&data, p.payload.data(), (ZelUint32)p.payload.size(), ZelAllocatorGetDefault());
        ZelMediaPayloadDescription d;
        ZelMediaPayloadDescriptionConstruct(&d, ZEL_MEDIA_PAYLOAD_PKT, &data);
        ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_PKT, &d);
        ZelMediaPayloadDescriptionDestruct(&d);
        ZelDataBufferDestruct(&data);
        // Returns without waiting for the decode. The payload can be destroyed at once because the
        // decoder has taken its own copy for the worker.
        bool ok = ZelH264SvcDecoderPlugInGetOps()->decode(head, &header, &payload);
        ZelMediaPayloadDestruct(&payload);
        return ok;
    }
    void Idle() { ZelSvcDecoderWaitIdle(decoder()); }
    // Sends each packet, waits for it and moves the clock by step after
    // every packet that ends a timestamp.
    void SendAll(const std::vector<Packet> &packets, ZelTime step = 40000000)
    {
        for (size_t i = 0; i < packets.size(); i++)
        {
            EXPECT_TRUE(Send(packets[i]));
            // Waiting here makes the outcome independent of thread timing; a test that wants
            // packets queued together calls Send itself.
            Idle();
            // Packets of one picture thus arrive at the same virtual time. With timestamps 0, 0,
            // 3600 the clock moves after the second packet and after the third.
            if (i + 1 == packets.size() || packets[i + 1].timestamp != packets[i].timestamp)
                ZelTimeVirtualClockAdvance(step);
        }
    }

    zeltest::CountingAllocator allocator;
    TestReceiver receiver;
    ZelCodecInstanceHead *head = nullptr;

private:
    ZelSource source_;
    ZelMedia media_;
};

}  // namespace svctest
