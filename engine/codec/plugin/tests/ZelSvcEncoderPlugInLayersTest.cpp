// The SVC encoder plug-in with two and three spatial layers: its payloads
// (the upper layers' slices each in a STAP-A behind a PACSI unit, every
// layer's parameter sets with the IDR frame's first slice, the marker on the
// top layer's last slice) go into the decoder plug-in, once whole and once
// cut to each lower layer as a router forwards it; every layer decodes to
// the encoder's reconstruction of it, with the layer description of the
// encoder's scalability message.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "SvcEncoderPlugInTestSupport.h"
#include "ZelPsnrTestSupport.h"

namespace
{
using svctest::Bytes;
using svctest::LayeredPlugIn;
using svctest::Packet;
using svctest::Payloads;
using svctest::Reconstruction;
using svctest::Sent;

// The NAL unit types of a STAP-A payload's units, and the dependency id of
// its PACSI unit (-1 for a payload of another kind).
std::vector<unsigned> StapTypes(const Bytes &payload)
{
    std::vector<unsigned> types;
    if (payload.empty() || (payload[0] & 0x1F) != 24)
        return types;
    size_t at = 1;
    while (at + 2 <= payload.size())
    {
        const size_t n = (size_t)payload[at] << 8 | payload[at + 1];
        if (n == 0 || at + 2 + n > payload.size())
        {
            types.push_back(0xFF);
            break;
        }
        types.push_back(payload[at + 2] & 0x1F);
        at += 2 + n;
    }
    return types;
}

// first_mb_in_slice of each slice in a STAP-A payload (after the one- or
// four-byte NAL unit header; the slice's start has no emulation bytes).
std::vector<unsigned> FirstMbs(const Bytes &payload)
{
    std::vector<unsigned> out;
    size_t at = 1;
    while (at + 2 <= payload.size())
    {
        const size_t n = (size_t)payload[at] << 8 | payload[at + 1];
        if (n == 0 || at + 2 + n > payload.size())
            break;
        const unsigned type = payload[at + 2] & 0x1F;
        if (type == 1 || type == 5 || type == 20)
        {
            const size_t header = type == 20 ? 4 : 1;
            size_t bit = 8 * (at + 2 + header);
            auto next = [&]() { return (payload[bit / 8] >> (7 - bit % 8)) & 1u; };
            unsigned zeros = 0;
            while (bit < 8 * (at + 2 + n) && next() == 0)
            {
                zeros++;
                bit++;
            }
            bit++;
            unsigned value = 1;
            for (unsigned i = 0; i < zeros; i++, bit++)
                value = value << 1 | next();
            out.push_back(value - 1);
        }
        at += 2 + n;
    }
    return out;
}

// no_inter_layer_pred_flag of each slice in scalable extension (type 20)
// of a STAP-A payload: the top bit of the extension's second byte.
std::vector<unsigned> NoInterLayerPredFlags(const Bytes &payload)
{
    std::vector<unsigned> flags;
    for (size_t at = 1; at + 2 <= payload.size();)
    {
        const size_t n = (size_t)payload[at] << 8 | payload[at + 1];
        if (n < 4 || at + 2 + n > payload.size())
            break;
        if ((payload[at + 2] & 0x1F) == 20)
            flags.push_back(payload[at + 4] >> 7);
        at += 2 + n;
    }
    return flags;
}

int PacsiDependencyId(const Bytes &payload)
{
    if (payload.size() < 7 || (payload[0] & 0x1F) != 24 || (payload[3] & 0x1F) != 30)
        return -1;
    return (payload[5] >> 4) & 7;
}

TEST(SvcEncoderPlugInLayersTest, EveryLayerDecodesToTheEncodersReconstruction)
{
    struct
    {
        ZelUint32 layers, threads;
    } cases[] = {{2, 1}, {3, 1}, {2, 2}, {3, 2}, {3, 8}};
    const ZelUint32 w = 352, h = 288;
    const int kPictures = 6;
    for (const auto &c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.layers << " layers, " << c.threads << " threads");
        LayeredPlugIn plugIn;
        ASSERT_NE(nullptr, plugIn.head);
        ZelH264SvcEncoderPlugIn *encoder = plugIn.encoder;
        ASSERT_TRUE(plugIn.Configure(w, h, c.layers, c.threads));
        ASSERT_EQ(c.layers, ZelH264EncoderGetNumSpatialLayers(&encoder->encoder));
        // A frame rate change or a thread count keeps the layers.
        ASSERT_TRUE(ZelH264SvcEncoderPlugInSetNumThreads(encoder, c.threads));
        ASSERT_EQ(c.layers, ZelH264EncoderGetNumSpatialLayers(&encoder->encoder));

        std::vector<std::vector<Bytes>> reconstructions(c.layers);
        // Picture sizes, and the macroblock sizes the scalability message gives.
        std::vector<ZelUint32> widths(c.layers), heights(c.layers), mbWidths(c.layers), mbHeights(c.layers);
        for (ZelUint32 l = 0; l < c.layers; l++)
        {
            const ZelH264Encoder *e = plugIn.Layer(l);
            widths[l] = e->codedWidth;
            heights[l] = e->codedHeight;
            mbWidths[l] = 16 * e->layer.widthInMbs;
            mbHeights[l] = 16 * e->layer.heightInMbs;
        }
        for (int n = 0; n < kPictures; n++)
        {
            plugIn.Send(n);
            for (ZelUint32 l = 0; l < c.layers; l++)
                reconstructions[l].push_back(Reconstruction(plugIn.Layer(l)));
        }
        plugIn.Close();
        EXPECT_EQ(0, plugIn.allocator.outstandingBlocks());
        const Payloads &payloads = plugIn.payloads;
        const std::vector<size_t> &frameEnds = plugIn.frameEnds;

        // The payloads: every one a STAP-A led by a PACSI unit, at most 1200
        // bytes; the first holds the base layer's SPS and PPS, a subset SPS
        // and a PPS per upper layer, the two SEI messages, the prefix unit and
        // the base layer's first slice; upper layers' slices come alone
        // behind their PACSI, after every base-layer payload of their frame.
        ASSERT_EQ((size_t)kPictures, frameEnds.size());
        ASSERT_FALSE(payloads.sent.empty());
        std::vector<unsigned> first = StapTypes(payloads.sent[0].packet.payload);
        std::vector<unsigned> expected = {30, 7, 8};
        for (ZelUint32 l = 1; l < c.layers; l++)
            expected.insert(expected.end(), {15, 8});
        for (unsigned t : {6u, 6u, 14u, 5u})
            expected.push_back(t);
        // With two codec threads a held tail slice may share the STAP-A.
        ASSERT_GE(first.size(), expected.size());
        EXPECT_EQ(expected, std::vector<unsigned>(first.begin(), first.begin() + expected.size()));
        for (size_t u = expected.size(); u < first.size(); u++)
            EXPECT_EQ(u % 2 == expected.size() % 2 ? 14u : 5u, first[u]) << u;
        size_t begin = 0;
        for (size_t f = 0; f < frameEnds.size(); f++)
        {
            int lastLayer = 0;
            std::vector<int> seen(c.layers, 0);
            int lastMb = -1;
            for (size_t i = begin; i < frameEnds[f]; i++)
            {
                const Sent &s = payloads.sent[i];
                EXPECT_LE(s.packet.payload.size(), 1200u) << "payload " << i;
                const int d = PacsiDependencyId(s.packet.payload);
                ASSERT_GE(d, 0) << "payload " << i;
                ASSERT_LT(d, (int)c.layers);
                EXPECT_GE(d, lastLayer) << "payload " << i;
                lastLayer = d;
                // PACSI S on a layer's first payload of the frame, E on its last.
                const bool firstOfLayer = i == begin || PacsiDependencyId(payloads.sent[i - 1].packet.payload) != d;
                const bool lastOfLayer =
                    i + 1 == frameEnds[f] || PacsiDependencyId(payloads.sent[i + 1].packet.payload) != d;
                EXPECT_EQ((firstOfLayer ? 2 : 0) | (lastOfLayer ? 1 : 0), s.packet.payload[7] & 3) << "payload " << i;
                // The base layer's slices in picture order, whatever thread
                // coded them; the upper layers' go as their threads deliver.
                for (unsigned mb : d == 0 ? FirstMbs(s.packet.payload) : std::vector<unsigned>())
                {
                    EXPECT_GT((int)mb, lastMb) << "payload " << i;
                    lastMb = (int)mb;
                }
                seen[d]++;
                const std::vector<unsigned> types = StapTypes(s.packet.payload);
                for (size_t u = 1; u < types.size(); u++)
                    if (d > 0)
                        EXPECT_EQ(20u, types[u]) << "payload " << i;
                    else if (types[u] == 20)
                        ADD_FAILURE() << "a type-20 slice in a base-layer payload " << i;
                // Every upper layer's slice predicts from the layer below.
                for (unsigned flag : NoInterLayerPredFlags(s.packet.payload))
                    EXPECT_EQ(0u, flag) << "payload " << i;
                EXPECT_EQ(i + 1 == frameEnds[f], s.marker) << "payload " << i;
            }
            for (ZelUint32 l = 0; l < c.layers; l++)
                EXPECT_GT(seen[l], 0) << "frame " << f << " layer " << l;
            begin = frameEnds[f];
        }

        // Each layer as the top one a receiver decodes: the whole stream into
        // a decoder that takes that many layers.
        const std::vector<Packet> packets = plugIn.Packets();
        for (ZelUint32 top = 0; top < c.layers; top++)
        {
            SCOPED_TRACE(::testing::Message() << "decoding up to layer " << top);
            svctest::PlugInHarness decoder("H264-SVC");
            ASSERT_NE(nullptr, decoder.head);
            decoder.decoder()->maxSLyrs = (ZelInt32)top + 1;
            decoder.SendAll(packets);
            std::vector<svctest::Frame> frames = decoder.receiver.Frames();
            EXPECT_EQ((size_t)kPictures, frames.size());
            for (size_t i = 0; i < frames.size() && i < (size_t)kPictures; i++)
            {
                EXPECT_EQ((int)widths[top], frames[i].width) << "picture " << i;
                EXPECT_EQ((int)heights[top], frames[i].height) << "picture " << i;
                EXPECT_TRUE(frames[i].i420 == reconstructions[top][i]) << "picture " << i;
                ASSERT_TRUE(frames[i].hasLayerInfo) << "picture " << i;
                const ZelSvcFrameLayerInfo &li = frames[i].layerInfo;
                EXPECT_EQ((int)top + 1, li.layersRendered) << "picture " << i;
                ASSERT_EQ(c.layers, li.layerCount) << "picture " << i;
                for (ZelUint32 l = 0; l < c.layers; l++)
                {
                    // The decoded layers' sizes are the decoder's, the others the message's.
                    const bool decoded = li.layers[l].sizeFromDecoder;
                    EXPECT_EQ(l <= top, decoded) << "picture " << i << " layer " << l;
                    EXPECT_EQ((int)(decoded ? widths[l] : mbWidths[l]), li.layers[l].width)
                        << "picture " << i << " layer " << l;
                    EXPECT_EQ((int)(decoded ? heights[l] : mbHeights[l]), li.layers[l].height)
                        << "picture " << i << " layer " << l;
                }
            }
            EXPECT_EQ(0, decoder.receiver.intraRequests.load());
            // The layer bookkeeping: every layer asked for is active and the target.
            EXPECT_EQ((int)top + 1, decoder.decoder()->activeLayers);
            EXPECT_EQ((int)top + 1, decoder.decoder()->targetLayers);
            EXPECT_EQ((int)top + 1, decoder.decoder()->tl0Layers);
        }
    }
}

// The layer count changing within a stream: each change is an IDR frame
// carrying the new layers' parameter sets, and the decoder's bookkeeping
// follows it, every picture its top layer's reconstruction at that time.
TEST(SvcEncoderPlugInLayersTest, DecoderFollowsTheLayerCountAcrossIdrFrames)
{
    LayeredPlugIn plugIn;
    ASSERT_NE(nullptr, plugIn.head);
    const Payloads &payloads = plugIn.payloads;
    const ZelUint32 w = 352, h = 288;

    // Layer counts in turn, three pictures each.
    const ZelUint32 counts[] = {2, 3, 1, 2};
    std::vector<Bytes> tops;
    std::vector<int> layersAt;
    std::vector<size_t> starts;
    int n = 0;
    for (ZelUint32 count : counts)
    {
        ASSERT_TRUE(plugIn.Configure(w, h, count));
        for (int k = 0; k < 3; k++, n++)
        {
            starts.push_back(payloads.sent.size());
            plugIn.Send(n);
            tops.push_back(Reconstruction(plugIn.Layer(count - 1)));
            layersAt.push_back((int)count);
            // The first picture after a change is an IDR frame with every
            // layer's parameter sets in its first payload.
            ASSERT_LT(starts.back(), payloads.sent.size());
            const std::vector<unsigned> types = StapTypes(payloads.sent[starts.back()].packet.payload);
            const bool idr = std::count(types.begin(), types.end(), 5u) > 0;
            EXPECT_EQ(k == 0, idr) << "picture " << n;
            EXPECT_EQ(k == 0 ? (long)count - 1 : 0, (long)std::count(types.begin(), types.end(), 15u)) << n;
        }
    }
    plugIn.Close();
    EXPECT_EQ(0, plugIn.allocator.outstandingBlocks());

    svctest::PlugInHarness decoder("H264-SVC");
    ASSERT_NE(nullptr, decoder.head);
    for (size_t p = 0; p < starts.size(); p++)
    {
        std::vector<Packet> packets;
        const size_t end = p + 1 < starts.size() ? starts[p + 1] : payloads.sent.size();
        for (size_t i = starts[p]; i < end; i++)
            packets.push_back(payloads.sent[i].packet);
        decoder.SendAll(packets);
        if (p + 1 < starts.size() && layersAt[p + 1] == layersAt[p])
        {
            EXPECT_EQ(layersAt[p], decoder.decoder()->activeLayers) << "picture " << p;
            EXPECT_EQ(layersAt[p], decoder.decoder()->targetLayers) << "picture " << p;
        }
    }
    std::vector<svctest::Frame> frames = decoder.receiver.Frames();
    ASSERT_EQ(tops.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++)
    {
        EXPECT_TRUE(frames[i].i420 == tops[i]) << "picture " << i;
        ASSERT_TRUE(frames[i].hasLayerInfo) << "picture " << i;
        EXPECT_EQ(layersAt[i], frames[i].layerInfo.layersRendered) << "picture " << i;
        EXPECT_EQ((ZelUint32)layersAt[i], frames[i].layerInfo.layerCount) << "picture " << i;
    }
    EXPECT_EQ(0, decoder.receiver.intraRequests.load());
}

// The temporal level a payload's PACSI unit names; -1 without one.
int PacsiTemporalId(const Bytes &payload)
{
    if (payload.size() < 7 || (payload[0] & 0x1F) != 24 || (payload[3] & 0x1F) != 30)
        return -1;
    return payload[6] >> 5;
}

// Part of the top layer of a picture of temporal level 0 after the intra
// one lost for good. The top layer predicts from the layer below, so the
// decoder makes the missing macroblocks again from it: that picture and the
// pictures of higher levels that predict from it are shown, flagged
// concealed and close to the encoder's own. The next picture of level 0
// waits for the lost layer (which a copy or an intra picture brings).
TEST(SvcEncoderPlugInLayersTest, ALostTopLayerPictureIsConcealedFromTheLayerBelow)
{
    const ZelUint32 w = 352, h = 288;
    const int kPictures = 12;
    LayeredPlugIn plugIn;
    ASSERT_NE(nullptr, plugIn.head);
    ASSERT_TRUE(plugIn.Configure(w, h, 2));
    ASSERT_EQ(0u, (ZelUint32)ZelH264EncoderSetGdEnabled(&plugIn.encoder->encoder, ZEL_FALSE));
    std::vector<Bytes> reconstructions;
    for (int n = 0; n < kPictures; n++)
    {
        plugIn.Send(n);
        reconstructions.push_back(Reconstruction(plugIn.Layer(1)));
    }
    plugIn.Close();
    const Payloads &payloads = plugIn.payloads;
    const std::vector<size_t> &frameEnds = plugIn.frameEnds;

    // Each picture's temporal level; the lost picture is the second of
    // level 0, pictures of higher levels after it.
    std::vector<int> levels;
    for (size_t f = 0, begin = 0; f < frameEnds.size(); begin = frameEnds[f++])
        levels.push_back(PacsiTemporalId(payloads.sent[begin].packet.payload));
    const int lost = (int)(std::find(levels.begin() + 1, levels.end(), 0) - levels.begin());
    const int next = (int)(std::find(levels.begin() + lost + 1, levels.end(), 0) - levels.begin());
    ASSERT_LT(next, kPictures) << ::testing::PrintToString(levels);
    ASSERT_GT(next, lost + 1) << ::testing::PrintToString(levels);
    // The lost picture's last top-layer payload goes missing; the ones
    // before it arrive, so the decoder holds part of the picture.
    const size_t missing = frameEnds[lost] - 1;
    ASSERT_EQ(1, PacsiDependencyId(payloads.sent[missing].packet.payload));
    ASSERT_EQ(1, PacsiDependencyId(payloads.sent[missing - 1].packet.payload));
    std::vector<Packet> packets = plugIn.Packets();
    packets.erase(packets.begin() + (ptrdiff_t)missing);

    // Without the hint every picture up to the next of level 0 is shown in
    // order, in both layers: the encoder's own unflagged, the lost one and
    // those over it flagged, at least 27 dB from the encoder's (a first
    // estimate: 30 to 32 dB measured). With it the concealed ones are held
    // back and only the clean pictures before the loss are shown.
    for (const ZelUint32 hint : {0u, 1u})
    {
        svctest::PlugInHarness decoder("H264-SVC");
        ASSERT_NE(nullptr, decoder.head);
        ZelH264SvcDecoderSetHint(decoder.head, hint);
        decoder.SendAll(packets);
        const std::vector<svctest::Frame> frames = decoder.receiver.Frames();
        ASSERT_EQ((size_t)(hint ? lost : next), frames.size()) << hint;
        for (size_t i = 0; i < frames.size(); i++)
        {
            ASSERT_TRUE(frames[i].hasLayerInfo) << "picture " << i;
            EXPECT_EQ(2, frames[i].layerInfo.layersRendered) << "picture " << i;
            const bool overLost = (int)i >= lost;
            EXPECT_EQ(overLost, frames[i].layerInfo.imageConcealed != 0) << "picture " << i;
            if (overLost)
                EXPECT_GT(zeltest::Psnr(frames[i].i420, reconstructions[i]), 27.0) << "picture " << i;
            else
                EXPECT_TRUE(frames[i].i420 == reconstructions[i]) << "picture " << i;
        }
    }
}

// The intra picture's last top-layer payload comes only after two more
// pictures' payloads, as a copy would. The top layer predicts from the
// layer below, which by then holds a later picture, so the late slice is
// not decoded (its picture would not be the encoder's, and the pictures
// over it would be shown unflagged): the decoder keeps to the layer below
// and asks for an intra picture.
TEST(SvcEncoderPlugInLayersTest, ALateTopLayerSliceIsNotDecodedOverALaterPictureOfTheLayerBelow)
{
    const ZelUint32 w = 352, h = 288;
    const int kPictures = 8;
    LayeredPlugIn plugIn;
    ASSERT_NE(nullptr, plugIn.head);
    ASSERT_TRUE(plugIn.Configure(w, h, 2));
    ASSERT_EQ(0u, (ZelUint32)ZelH264EncoderSetGdEnabled(&plugIn.encoder->encoder, ZEL_FALSE));
    std::vector<Bytes> reconstructions;  // both layers of each picture in turn
    for (int n = 0; n < kPictures; n++)
    {
        plugIn.Send(n);
        for (ZelUint32 l = 0; l < 2; l++)
            reconstructions.push_back(Reconstruction(plugIn.Layer(l)));
    }
    plugIn.Close();
    const std::vector<size_t> &frameEnds = plugIn.frameEnds;
    const size_t late = frameEnds[0] - 1;
    ASSERT_EQ(1, PacsiDependencyId(plugIn.payloads.sent[late].packet.payload));
    ASSERT_EQ(1, PacsiDependencyId(plugIn.payloads.sent[late - 1].packet.payload));
    std::vector<Packet> packets = plugIn.Packets();
    const Packet copy = packets[late];
    packets.erase(packets.begin() + (ptrdiff_t)late);
    packets.insert(packets.begin() + (ptrdiff_t)frameEnds[2] - 1, copy);

    svctest::PlugInHarness decoder("H264-SVC");
    ASSERT_NE(nullptr, decoder.head);
    decoder.SendAll(packets);
    // Only the layer below is shown from the intra picture on, each picture
    // the encoder's own; the top layer is not taken up again.
    const std::vector<svctest::Frame> frames = decoder.receiver.Frames();
    ASSERT_FALSE(frames.empty());
    int at = -1;
    for (size_t i = 0; i < frames.size(); i++)
    {
        const auto it = std::find(reconstructions.begin() + (at + 1), reconstructions.end(), frames[i].i420);
        ASSERT_TRUE(it != reconstructions.end()) << "picture " << i << " is not the encoder's";
        at = (int)(it - reconstructions.begin());
        EXPECT_EQ(0, at % 2) << "picture " << i << " is a top-layer picture";
    }
    EXPECT_EQ(1, decoder.decoder()->activeLayers);
    EXPECT_GE(decoder.receiver.intraRequests.load(), 1);
}
}  // namespace
