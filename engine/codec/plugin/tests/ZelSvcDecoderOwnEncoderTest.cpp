// This system's own "H264-SVC" sender into the decoder plug-in: the SVC
// encoder plug-in's payloads (every slice a STAP-A of PACSI, prefix unit and
// slice, the parameter sets and SEI messages with the IDR picture's first),
// numbered and stamped as its owner's sender would, decode to the encoder's
// reconstruction, each picture carrying the layer description of the
// encoder's scalability message.
#include <gtest/gtest.h>

#include <vector>

#include "SvcEncoderPlugInTestSupport.h"

namespace
{
TEST(SvcDecoderOwnEncoderTest, EncoderPlugInsStreamDecodesToItsReconstruction)
{
    // The decoder's harness starts the module and the virtual clock.
    svctest::PlugInHarness decoder("H264-SVC");
    ASSERT_NE(nullptr, decoder.head);

    svctest::LayeredPlugIn encoder;
    ASSERT_NE(nullptr, encoder.head);
    encoder.payloads.seq = 7000;
    // One layer (a plug-in starts with two), non-reference pictures
    // deblocked as a decoder shows them.
    const ZelUint32 w = 176, h = 144;
    ASSERT_TRUE(encoder.Configure(w, h, 1));
    const int kPictures = 8;
    std::vector<svctest::Bytes> reconstructions;
    for (int n = 0; n < kPictures; n++)
    {
        encoder.Send(n);
        reconstructions.push_back(svctest::Reconstruction(encoder.Layer(0)));
    }
    encoder.Close();
    EXPECT_EQ(0, encoder.allocator.outstandingBlocks());

    const std::vector<svctest::Packet> sent = encoder.Packets();
    ASSERT_FALSE(sent.empty());
    decoder.SendAll(sent);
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
