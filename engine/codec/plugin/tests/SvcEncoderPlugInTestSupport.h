// The SVC encoder plug-in as a test's sender: it codes a moving test pattern
// in direct mode, and every payload it sends is recorded with the RTP
// sequence number and timestamp its owner's sender would give it.
#ifndef SVC_ENCODER_PLUGIN_TEST_SUPPORT_H
#define SVC_ENCODER_PLUGIN_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "SvcPlugInTestSupport.h"
#include "ZelH264Encoder.h"
#include "ZelH264SvcEncoderPlugIn.h"

namespace svctest
{
struct Sent
{
    Packet packet;
    bool marker;
};

struct Payloads
{
    std::mutex mutex;
    std::vector<Sent> sent;
    ZelUint16 seq = 3000;
    ZelUint32 timestamp = 0;
};

inline ZelUint32 RecordPayload(ZelCodecInstanceHead *h, const ZelMediaPayload *payload,
                               const ZelClientFramePacketInfo *info, void *, ZelBool)
{
    Payloads *self = (Payloads *)h->owner;
    const ZelMediaPayloadDescription *d = ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->timestamp += info->timestampIncrement;
    self->sent.push_back(
        Sent{Packet{self->seq++, self->timestamp, Bytes(d->data.data, d->data.data + d->data.length)}, info->marker != 0});
    return d->data.length;
}

// A textured picture that moves with n.
inline void FillMoving(ZelYuv420Image *image, ZelUint32 w, ZelUint32 h, int n)
{
    ZelYuv420ImageConstruct(image, w, h, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
    ZelUint32 seed = 777;
    for (ZelUint32 y = 0; y < h; y++)
        for (ZelUint32 x = 0; x < w; x++)
        {
            seed = seed * 1103515245u + 12345u;
            ZelYuv420ImageGetY(image)[y * ZelYuv420ImageGetYPitch(image) + x] =
                (ZelUint8)(((x + 3 * n) * 2 + y * 3) % 190 + ((seed >> 16) & 15));
        }
    for (ZelUint32 y = 0; y < h / 2; y++)
        for (ZelUint32 x = 0; x < w / 2; x++)
        {
            ZelYuv420ImageGetU(image)[y * ZelYuv420ImageGetUPitch(image) + x] = (ZelUint8)(90 + (x + n) % 50);
            ZelYuv420ImageGetV(image)[y * ZelYuv420ImageGetVPitch(image) + x] = (ZelUint8)(150 - (y + x) % 30);
        }
}

// The layer encoder's last reconstruction, its coded size, as I420 bytes.
inline Bytes Reconstruction(ZelH264Encoder *layer)
{
    Bytes out;
    const ZelH264Picture *picture = ZelH264EncoderGetReconstruction(layer);
    EXPECT_NE(nullptr, picture);
    if (picture == nullptr)
        return out;
    const ZelUint32 w = layer->codedWidth, h = layer->codedHeight;
    for (ZelUint32 y = 0; y < h; y++)
        out.insert(out.end(), picture->y + y * picture->lumaPitch, picture->y + y * picture->lumaPitch + w);
    for (ZelUint8 *plane : {picture->u, picture->v})
        for (ZelUint32 y = 0; y < h / 2; y++)
            out.insert(out.end(), plane + y * picture->chromaPitch, plane + y * picture->chromaPitch + w / 2);
    return out;
}

// An SVC encoder plug-in coding in direct mode, every payload it sends
// recorded, with the number of payloads sent when each picture was done.
class LayeredPlugIn
{
public:
    LayeredPlugIn()
    {
        // The module's locks (the rate trackers' among them) live only while
        // it is started.
        ZelH264SvcPlugInInitialize();
        ZelSourceConstruct(&source_, 0, 5, ZelAllocatorGetDefault());
        ZelMediaConstruct(&media_, 96, "H264-SVC", ZelAllocatorGetDefault());
        media_.clockRate = 90000;
        head = ZelH264SvcEncoderPlugInGetOps()->create(&source_, &media_, nullptr, 0, allocator.get());
        if (head == nullptr)
            return;
        ownerOps_.sendEncodedFrame = &RecordPayload;
        head->owner = &payloads;
        head->ownerOps = &ownerOps_;
        encoder = (ZelH264SvcEncoderPlugIn *)head;
        ZelH264SvcEncoderPlugInSetDirectMode(encoder, ZEL_TRUE);
    }
    ~LayeredPlugIn()
    {
        Close();
        ZelMediaDestruct(&media_);
        ZelSourceDestruct(&source_);
        ZelH264SvcPlugInUninitialize();
    }

    // Codes w x h pictures in that many layers (the plug-in's own layer
    // record for each), with threads codec threads unless 0; every layer's
    // non-reference pictures deblocked as a decoder does.
    bool Configure(ZelUint32 w, ZelUint32 h, ZelUint32 layers, ZelUint32 threads = 0)
    {
        width_ = w;
        height_ = h;
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        ZelH264EncoderGetEncCfg(&encoder->encoder, &cfg);
        if (ZelH264EncoderGetSLyrCfgs(&encoder->encoder, &layer, 1) != 1)
            return false;
        ZelH264EncCfgSetSize(&cfg, w, h);
        if (threads != 0)
            ZelH264EncCfgSetMaxNumThreads(&cfg, threads);
        const ZelH264EncSLyrCfg *list[4] = {&layer, layers > 1 ? &layer : nullptr, layers > 2 ? &layer : nullptr,
                                            nullptr};
        if (!ZelH264SvcEncoderPlugInSetParamsLayers(encoder, &cfg, list))
            return false;
        for (ZelUint32 l = 0; l < layers; l++)
            ZelH264EncoderSetDeblockNonReference(Layer(l), ZEL_TRUE);
        return true;
    }

    // The size of the pictures Send codes, for a plug-in left as created.
    void SetPictureSize(ZelUint32 w, ZelUint32 h)
    {
        width_ = w;
        height_ = h;
    }

    ZelH264Encoder *Layer(ZelUint32 l) { return ZelH264EncoderGetLayerEncoder(&encoder->encoder, l); }

    // Codes picture n of the test pattern, 40 ms after picture n - 1.
    void Send(int n)
    {
        ZelYuv420Image image;
        FillMoving(&image, width_, height_, n);
        ZelVideoFrame frame;
        const ZelTime time = 1000000000ll + n * 40000000ll;
        ZelVideoFrameConstruct(&frame, &image, 1, 1, time, 1700000000000000000ll + time, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelH264SvcEncoderPlugInGetOps()->sendFrame(head, &frame.sample));
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
        frameEnds.push_back(payloads.sent.size());
    }

    // Stops and destroys the plug-in (once).
    void Close()
    {
        if (head == nullptr)
            return;
        ZelH264SvcEncoderPlugInGetOps()->stop(head);
        ZelH264SvcEncoderPlugInGetOps()->destroy(head);
        head = nullptr;
        encoder = nullptr;
    }

    std::vector<Packet> Packets() const
    {
        std::vector<Packet> packets;
        for (const Sent &s : payloads.sent)
            packets.push_back(s.packet);
        return packets;
    }

    zeltest::CountingAllocator allocator;
    ZelCodecInstanceHead *head = nullptr;
    ZelH264SvcEncoderPlugIn *encoder = nullptr;
    Payloads payloads;
    std::vector<size_t> frameEnds;

private:
    ZelSource source_;
    ZelMedia media_;
    ZelCodecOwnerOps ownerOps_{};
    ZelUint32 width_ = 0, height_ = 0;
};
}  // namespace svctest

#endif
