// The module's CPU-profile operations on an encoder plug-in: profile 4
// leaves the encoder alone, a larger one means profile 1, a negative one is
// refused; the stream type is stored before the profile is applied with it;
// the encoder mode and option the capturer sets.
#include <gtest/gtest.h>

#include <cstring>

#include "ZelCoreTestSupport.h"
#include "ZelH264EncOperatingModes.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelMedia.h"
#include "ZelSource.h"
#include "ZelTime.h"

namespace
{
class SvcEncoderCpuProfileTest : public ::testing::Test
{
protected:
    SvcEncoderCpuProfileTest()
    {
        // The module has to be up before an instance is created, and the destructor stops it last.
        // A constructor cannot use ASSERT macros, so each test checks head_ itself.
        ZelH264SvcPlugInInitialize();
        ZelTimeVirtualClockInstall(1000000000);
        ZelSourceConstruct(&source_, 0, 5, ZelAllocatorGetDefault());
        ZelMediaConstruct(&media_, 96, "H264-SVC", ZelAllocatorGetDefault());
        media_.clockRate = 90000;
        // Only the instance draws on the counting allocator; source and media use the default one.
        // The block count in the destructor therefore covers the plug-in alone and can be taken
        // before those two are destructed.
        head_ = ZelH264SvcEncoderPlugInGetOps()->create(&source_, &media_, nullptr, 0, allocator_.get());
    }
    ~SvcEncoderCpuProfileTest() override
    {
        if (head_ != nullptr)
        {
            // An instance is stopped before it is destroyed.
            ZelH264SvcEncoderPlugInGetOps()->stop(head_);
            ZelH264SvcEncoderPlugInGetOps()->destroy(head_);
        }
        EXPECT_EQ(0, allocator_.outstandingBlocks());
        ZelMediaDestruct(&media_);
        ZelSourceDestruct(&source_);
        ZelTimeVirtualClockUninstall();
        ZelH264SvcPlugInUninitialize();
    }
    // The cast relies on the head being at the start of the plug-in structure.
    ZelH264SvcEncoderPlugIn *plugIn() { return (ZelH264SvcEncoderPlugIn *)head_; }
    ZelUint32 level() { return plugIn()->encoder.cfg.complexityLevel; }

    zeltest::CountingAllocator allocator_;
    ZelSource source_;
    ZelMedia media_;
    ZelCodecInstanceHead *head_ = nullptr;
};

TEST_F(SvcEncoderCpuProfileTest, ProfilesAreAppliedMappedOrRefused)
{
    ASSERT_NE(nullptr, head_);
    // Starting from level 2 makes it visible that profile 4, the first case, changes nothing.
    ASSERT_TRUE(ZelH264SvcEncoderPlugInSetCpuProfile(plugIn(), 2));
    ASSERT_EQ(2u, level());
    struct Case
    {
        ZelInt32 profile;
        bool result;
        ZelUint32 level;  // afterwards
    } cases[] = {{4, true, 2}, {7, true, 1}, {0, true, 0}, {-1, false, 0}, {3, true, 3}};
    // The cases build on each other: 4 keeps the 2 set above, 7 gives 1, 0 gives 0, the refused -1
    // leaves that 0, and 3 gives 3. Reordering them changes the expected levels.
    for (const Case &c : cases)
    {
        EXPECT_EQ(c.result, ZelH264SvcEncoderPlugInSetCpuProfile(plugIn(), c.profile) != 0) << c.profile;
        EXPECT_EQ(c.level, level()) << c.profile;
    }

    EXPECT_NE(ZEL_SVC_ENCODER_STREAM_AVC, plugIn()->streamType);
    EXPECT_TRUE(ZelH264SvcEncoderPlugInSetStreamType(plugIn(), ZEL_SVC_ENCODER_STREAM_AVC, 1));
    EXPECT_EQ((ZelUint32)ZEL_SVC_ENCODER_STREAM_AVC, plugIn()->streamType);
    // The level was 3 after the loop, so 1 shows that the profile passed with the stream type was
    // applied.
    EXPECT_EQ(1u, level());
    EXPECT_FALSE(ZelH264SvcEncoderPlugInSetStreamType(plugIn(), 0, -2));
}

TEST_F(SvcEncoderCpuProfileTest, ConfigurationSetsOfAProfile)
{
    ASSERT_NE(nullptr, head_);
    ZelH264EncProfileCfgs got, expected;
    ASSERT_TRUE(ZelH264EncCfgsFromCpuProfile(2, 1, &expected));
    ASSERT_TRUE(ZelH264SvcEncoderPlugInGetCpuProfileCfgs(plugIn(), 2, 1, &got));
    // The comparison covers the whole structure, including any padding between its fields.
    EXPECT_EQ(0, memcmp(&got, &expected, sizeof got));
    // The fill pattern would reveal any byte written by a refused call. Profile 4 is refused here
    // although setting it succeeds, since it stands for no change and so has no configuration to
    // return.
    std::memset(&got, 0xA5, sizeof got);
    ZelH264EncProfileCfgs untouched = got;
    EXPECT_FALSE(ZelH264SvcEncoderPlugInGetCpuProfileCfgs(plugIn(), 2, 4, &got));
    EXPECT_FALSE(ZelH264SvcEncoderPlugInGetCpuProfileCfgs(plugIn(), 2, -1, &got));
    EXPECT_EQ(0, memcmp(&got, &untouched, sizeof got));
}

// The encoder mode is the CPU profile by another name; the option switches
// background detection; an application encoder's defaults are mode 2 and
// option 0.
TEST_F(SvcEncoderCpuProfileTest, EncoderModeOptionAndApplicationDefaults)
{
    ASSERT_NE(nullptr, head_);
    const struct
    {
        ZelInt32 mode;
        bool result;
        ZelUint32 level;  // afterwards
    } modes[] = {{2, true, 2}, {4, true, 2}, {9, true, 1}, {-3, false, 1}, {0, true, 0}};
    // As with the profiles, each expected level depends on the case before it: 4 keeps 2, 9 gives
    // 1, and the refused -3 leaves that 1.
    for (const auto &m : modes)
    {
        EXPECT_EQ(m.result, ZelH264SvcEncoderPlugInSetEncoderMode(plugIn(), m.mode) != 0) << m.mode;
        EXPECT_EQ(m.level, level()) << m.mode;
    }
    EXPECT_EQ(1u, plugIn()->encoder.cfg.preproc.bkgDetection);
    const struct
    {
        ZelUint32 option;
        ZelUint8 detection;
    } options[] = {{0, 0}, {1, 1}, {0, 0}, {7, 1}};
    // Detection starts switched on, so the first 0 has something to change. The 7 follows a 0 to
    // show that a value other than 1 switches it on too.
    for (const auto &o : options)
    {
        EXPECT_TRUE(ZelH264SvcEncoderPlugInSetOption(plugIn(), o.option));
        EXPECT_EQ(o.detection, plugIn()->encoder.cfg.preproc.bkgDetection) << o.option;
    }
    // The loops left mode 0 and detection on, so both defaults have to change something here.
    EXPECT_TRUE(ZelH264SvcEncoderPlugInSetApplicationDefaults(plugIn()));
    EXPECT_EQ(2u, level());
    EXPECT_EQ(0u, plugIn()->encoder.cfg.preproc.bkgDetection);
    EXPECT_FALSE(ZelH264SvcEncoderPlugInSetEncoderMode(nullptr, 2));
    EXPECT_FALSE(ZelH264SvcEncoderPlugInSetOption(nullptr, 0));
    EXPECT_FALSE(ZelH264SvcEncoderPlugInSetApplicationDefaults(nullptr));
}
}  // namespace
