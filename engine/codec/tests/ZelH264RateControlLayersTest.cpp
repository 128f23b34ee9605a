// Each layer of a three-layer encoder has its own rate control, which must
// know which layer it is: the top layer's own rules (the fixed slot-3
// target while graceful degradation thins the top layer) apply to the top
// layer only, and the buffer method reads the layers beside it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264EncCfg.h"
#include "ZelH264EncOperatingModes.h"
#include "ZelH264Encoder.h"
#include "ZelH264EncoderTestSupport.h"

namespace {

constexpr ZelUint32 kLayers = 3;
constexpr ZelUint32 kWidth = 320, kHeight = 180, kFrames = 8;

// A gradient with a square that moves two samples a picture.
std::vector<unsigned char> MovingPicture(ZelUint32 n)
{
    std::vector<unsigned char> p(kWidth * kHeight * 3 / 2, 128);
    for (ZelUint32 y = 0; y < kHeight; y++)
        for (ZelUint32 x = 0; x < kWidth; x++)
        {
            const bool inside = x >= 40 + 2 * n && x < 120 + 2 * n && y >= 50 && y < 130;
            p[y * kWidth + x] = (unsigned char)(inside ? 220 - (x + y) % 32 : (x * 3 + y * 2) % 200 + 20);
        }
    return p;
}

struct Stack
{
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layers[kLayers];
    std::unique_ptr<ZelH264Encoder> encoder = std::make_unique<ZelH264Encoder>();
    bool built = false;

    // The plug-in's three-layer set-up (temporal mode 4); graceful
    // degradation in top-layer mode when asked, never dropping a picture.
    explicit Stack(bool topLayerMode)
    {
        ZelH264EncCfgConstructDefault(&cfg);
        cfg.maxNumThreads = 1;
        cfg.width = kWidth;
        cfg.height = kHeight;
        cfg.annexB = 1;
        for (ZelH264EncSLyrCfg &l : layers)
            ZelH264EncSLyrCfgConstructDefault(&l);
        const ZelH264OperatingMode mode = {ZEL_H264_LEVEL_HIGH, ZEL_H264_LEVEL_HIGH, ZEL_H264_LEVEL_HIGH};
        if (!ZelH264EncCfgSetOperatingMode(&cfg, layers, kLayers, &mode))
            return;
        ZelH264EncCfgSetGdEnabled(&cfg, 0);
        if (topLayerMode)
            ZelH264EncCfgSetGdTopLayerMode(&cfg, 1);
        const ZelH264EncSLyrCfg *list[kLayers + 1] = {&layers[0], &layers[1], &layers[2], nullptr};
        ZelUint32 status = 0;
        if (ZelH264EncoderConstructLayers(encoder.get(), ZelAllocatorGetDefault(), &cfg, list, &status) == nullptr)
            return;
        built = true;
        ZelH264EncoderSetInterLayerPrediction(encoder.get(), ZEL_TRUE);
        ZelH264EncoderSetTargetBitRate(encoder.get(), 700);
        ZelH264EncoderSetFrameRate(encoder.get(), 30);
    }
    ~Stack()
    {
        if (built)
            ZelH264EncoderDestruct(encoder.get());
    }
    const ZelH264RcState &Rc(ZelUint32 s) { return ZelH264EncoderGetLayerEncoder(encoder.get(), s)->rc; }
    bool Encode(ZelUint32 n)
    {
        const std::vector<unsigned char> p = MovingPicture(n);
        const ZelUint8 *planes[3] = {p.data(), p.data() + kWidth * kHeight, p.data() + kWidth * kHeight * 5 / 4};
        const ZelInt32 pitches[3] = {(ZelInt32)kWidth, (ZelInt32)kWidth / 2, (ZelInt32)kWidth / 2};
        zelh264test::EncoderOutput out;
        out.perThread.resize(ZelH264EncoderGetNumCodecThreads(encoder.get()));
        out.room = 1u << 20;
        return ZelH264EncoderEncodeFrame(encoder.get(), planes, pitches, kWidth, kHeight,
                                         zelh264test::EncoderTestGetBuffer, zelh264test::EncoderTestPutBuffer, &out,
                                         nullptr) == 0;
    }
};

TEST(ZelH264RateControlLayers, EachLayerKnowsItsPlaceAndNeighbours)
{
    Stack stack(false);
    ASSERT_TRUE(stack.built);
    struct Row
    {
        ZelUint32 layer;
        ZelUint32 index;
        const ZelH264RcState *lower, *upper;
    };
    const Row rows[] = {
        {0, 0, nullptr, &stack.Rc(1)},
        {1, 1, &stack.Rc(0), &stack.Rc(2)},
        {2, 2, &stack.Rc(1), nullptr},
    };
    for (const Row &r : rows)
    {
        const ZelH264RcState &rc = stack.Rc(r.layer);
        EXPECT_EQ(rc.layerIndex, r.index) << "layer " << r.layer;
        EXPECT_EQ(rc.layerCount, kLayers) << "layer " << r.layer;
        EXPECT_EQ(rc.lower, r.lower) << "layer " << r.layer;
        EXPECT_EQ(rc.upper, r.upper) << "layer " << r.layer;
    }
}

// In top-layer mode the top layer's slot-3 pictures get a fixed 144 bits
// (they are thinned); the layers below keep the slot's share of the
// frame group, or their slot-3 pictures would be starved too.
TEST(ZelH264RateControlLayers, FixedSlot3TargetOnlyOnTopLayerInTopLayerMode)
{
    struct Row
    {
        bool topLayerMode;
        ZelUint32 layer;
        bool fixed;  // slot 3's target is the fixed 144 bits
    };
    const Row rows[] = {
        {true, 0, false}, {true, 1, false}, {true, 2, true},
        {false, 0, false}, {false, 1, false}, {false, 2, false},
    };
    for (bool mode : {true, false})
    {
        Stack stack(mode);
        ASSERT_TRUE(stack.built);
        for (ZelUint32 n = 0; n < kFrames; n++)
            ASSERT_TRUE(stack.Encode(n)) << "picture " << n;
        for (const Row &r : rows)
        {
            if (r.topLayerMode != mode)
                continue;
            const ZelH264RcState &rc = stack.Rc(r.layer);
            EXPECT_EQ(rc.limitMode, mode ? 1 : 0) << "layer " << r.layer;
            if (r.fixed)
                EXPECT_EQ(rc.target[3], 144) << "layer " << r.layer;
            else
                EXPECT_GT(rc.target[3], 2 * 144) << "layer " << r.layer << (mode ? " in" : " outside")
                                                  << " top-layer mode";
        }
    }
}

}  // namespace
