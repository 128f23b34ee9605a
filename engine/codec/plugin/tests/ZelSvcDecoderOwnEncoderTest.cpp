// This system's own "H264-SVC" sender into the decoder plug-in: the SVC
// encoder plug-in's payloads (every slice a STAP-A of PACSI, prefix unit and
// slice, the parameter sets and SEI messages with the IDR picture's first),
// numbered and stamped as its owner's sender would, decode to the encoder's
// reconstruction, each picture carrying the layer description of the
// encoder's scalability message.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "SvcPlugInTestSupport.h"
#include "ZelH264Encoder.h"
#include "ZelH264SvcEncoderPlugIn.h"

namespace
{
using svctest::Bytes;
using svctest::Packet;

struct Payloads
{
    std::mutex mutex;
    std::vector<Packet> packets;
    ZelUint16 seq = 7000;
    ZelUint32 timestamp = 0;
};

ZelUint32 Record(ZelCodecInstanceHead *h, const ZelMediaPayload *payload, const ZelClientFramePacketInfo *info, void *,
                 ZelBool)
{
    Payloads *self = (Payloads *)h->owner;
    const ZelMediaPayloadDescription *d = ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->timestamp += info->timestampIncrement;
    self->packets.push_back(Packet{self->seq++, self->timestamp, Bytes(d->data.data, d->data.data + d->data.length)});
    return d->data.length;
}

// A textured picture that moves with n.
void Fill(ZelYuv420Image *image, ZelUint32 w, ZelUint32 h, int n)
{
    ZelYuv420ImageConstruct(image, w, h, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
    ZelUint32 seed = 12345;
    for (ZelUint32 y = 0; y < h; y++)
        for (ZelUint32 x = 0; x < w; x++)
        {
            seed = seed * 1103515245u + 12345u;
            ZelYuv420ImageGetY(image)[y * ZelYuv420ImageGetYPitch(image) + x] =
                (ZelUint8)(((x + 2 * n) * 3 + y * 2) % 200 + ((seed >> 16) & 15));
        }
    for (ZelUint32 y = 0; y < h / 2; y++)
        for (ZelUint32 x = 0; x < w / 2; x++)
        {
            ZelYuv420ImageGetU(image)[y * ZelYuv420ImageGetUPitch(image) + x] = (ZelUint8)(100 + (x + n) % 40);
            ZelYuv420ImageGetV(image)[y * ZelYuv420ImageGetVPitch(image) + x] = (ZelUint8)(140 - y % 30);
        }
}

Bytes Reconstruction(ZelH264SvcEncoderPlugIn *p, ZelUint32 w, ZelUint32 h)
{
    Bytes out;
    const ZelH264Picture *picture = ZelH264EncoderGetReconstruction(&p->encoder);
    EXPECT_NE(nullptr, picture);
    if (picture == nullptr)
        return out;
    for (ZelUint32 y = 0; y < h; y++)
        out.insert(out.end(), picture->y + y * picture->lumaPitch, picture->y + y * picture->lumaPitch + w);
    for (ZelUint8 *plane : {picture->u, picture->v})
        for (ZelUint32 y = 0; y < h / 2; y++)
            out.insert(out.end(), plane + y * picture->chromaPitch, plane + y * picture->chromaPitch + w / 2);
    return out;
}

TEST(SvcDecoderOwnEncoderTest, EncoderPlugInsStreamDecodesToItsReconstruction)
{
    // The decoder's harness starts the module and the virtual clock.
    svctest::PlugInHarness decoder("H264-SVC");
    ASSERT_NE(nullptr, decoder.head);

    zeltest::CountingAllocator allocator;
    ZelSource source;
    ZelSourceConstruct(&source, 0, 5, ZelAllocatorGetDefault());
    ZelMedia media;
    ZelMediaConstruct(&media, 96, "H264-SVC", ZelAllocatorGetDefault());
    media.clockRate = 90000;
    ZelCodecInstanceHead *head = ZelH264SvcEncoderPlugInGetOps()->create(&source, &media, nullptr, 0, allocator.get());
    ASSERT_NE(nullptr, head);
    Payloads sent;
    ZelCodecOwnerOps ownerOps{};
    ownerOps.sendEncodedFrame = &Record;
    head->owner = &sent;
    head->ownerOps = &ownerOps;
    ZelH264SvcEncoderPlugIn *encoder = (ZelH264SvcEncoderPlugIn *)head;
    ZelH264SvcEncoderPlugInSetDirectMode(encoder, ZEL_TRUE);
    // Non-reference pictures deblocked, as a decoder shows them.
    ZelH264EncoderSetDeblockNonReference(&encoder->encoder, ZEL_TRUE);

    const ZelUint32 w = 176, h = 144;
    const int kPictures = 8;
    std::vector<Bytes> reconstructions;
    for (int n = 0; n < kPictures; n++)
    {
        ZelYuv420Image image;
        Fill(&image, w, h, n);
        ZelVideoFrame frame;
        const ZelTime time = 1000000000ll + n * 40000000ll;
        ZelVideoFrameConstruct(&frame, &image, 1, 1, time, 1700000000000000000ll + time, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelH264SvcEncoderPlugInGetOps()->sendFrame(head, &frame.sample));
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
        reconstructions.push_back(Reconstruction(encoder, w, h));
    }
    ZelH264SvcEncoderPlugInGetOps()->stop(head);
    ZelH264SvcEncoderPlugInGetOps()->destroy(head);
    EXPECT_EQ(0, allocator.outstandingBlocks());
    ZelMediaDestruct(&media);
    ZelSourceDestruct(&source);

    ASSERT_FALSE(sent.packets.empty());
    decoder.SendAll(sent.packets);
    std::vector<svctest::Frame> frames = decoder.receiver.Frames();
    ASSERT_EQ((size_t)kPictures, frames.size());
    for (size_t i = 0; i < frames.size(); i++)
    {
        EXPECT_TRUE(frames[i].i420 == reconstructions[i]) << "picture " << i;
        ASSERT_TRUE(frames[i].hasLayerInfo) << "picture " << i;
        const ZelSvcFrameLayerInfo &li = frames[i].layerInfo;
        EXPECT_EQ(1, li.layersRendered);
        EXPECT_EQ(1u, li.layerCount);
        EXPECT_EQ((int)w, li.layers[0].width);
        EXPECT_EQ((int)h, li.layers[0].height);
        EXPECT_TRUE(li.layers[0].sizeFromDecoder);
        EXPECT_FALSE(li.layers[0].concealed);
    }
    EXPECT_EQ(0, decoder.receiver.intraRequests.load());
    EXPECT_TRUE(decoder.receiver.nacks.empty());
}
}  // namespace
