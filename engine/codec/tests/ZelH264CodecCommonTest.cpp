/*
 * Checks the codec library's shared ground: counted module start and stop, the global kernel
 * table, and the lifetimes of the macroblock context, bit reader and aligned allocator. The table
 * is process-wide, and a context takes its 4x4 inverse transform from it at construction, so the
 * install has to come before the construct. The context tests draw their memory from one allocator
 * per test, which can be told to fail and whose counts are checked once the test body ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ZelH264CodecCommon.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264EncKernels.h"
#include "ZelProcessor.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelUtils.h"
#include "ZelVideoKernels.h"

namespace {

TEST(ZelH264CodecCommonTest, ModuleStartsStopsAndKeepsItsCategory)
{
    ASSERT_TRUE(ZelH264CodecCommonInitialize());
    ZelInt32 category = ZelH264CodecCommonGetLogCategory();
    EXPECT_GE(category, 0);
    EXPECT_EQ(ZelGetPlatform(), 1);
    EXPECT_NE(ZelGetLibraryVersion(), 0u);
    EXPECT_EQ(ZelGetLibraryVersion(), ZelGetVersion());
    // A second start only counts; a stop and a new start register nothing
    // anew.
    ASSERT_TRUE(ZelH264CodecCommonInitialize());
    // Two stops balance the two starts above, so the count is back at zero and the next start is a
    // real one; it must still yield the category saved at the top.
    ZelH264CodecCommonUninitialize();
    ZelH264CodecCommonUninitialize();
    ASSERT_TRUE(ZelH264CodecCommonInitialize());
    EXPECT_EQ(ZelH264CodecCommonGetLogCategory(), category);
    ZelH264CodecCommonUninitialize();
}

TEST(ZelH264CodecCommonTest, InstallWithoutFeaturesLeavesThePlainForms)
{
    ZelH264CodecKernelsInstallWithFeatures(0);
    const ZelH264CodecKernels &k = g_ZelH264CodecKernels;
    EXPECT_EQ(k.nonZero4x4Flags, ZelH264NonZero4x4Flags_c);
    EXPECT_EQ(k.halfSamplePlanes, ZelH264HalfSamplePlanes_c);
    EXPECT_EQ(k.weightLuma8x8, ZelH264WeightLuma8x8_c);
    EXPECT_EQ(k.weightChroma4x4, ZelH264WeightChroma4x4_c);
    EXPECT_EQ(k.upsampleMotion, ZelH264UpsampleMotion_c);
    EXPECT_EQ(k.upsampleResidual8, ZelH264UpsampleResidual8_c);
    EXPECT_EQ(k.upsampleResidual16, ZelH264UpsampleResidual16_c);
    EXPECT_EQ(k.upsampleIntraMb, ZelH264UpsampleIntraMb_c);
    EXPECT_EQ(k.forward4x4, ZelH264Forward4x4_c);
    EXPECT_EQ(k.quant4x4, ZelH264Quant4x4_c);
    EXPECT_EQ(k.forward8x8, ZelH264Forward8x8_c);
    EXPECT_EQ(k.quant8x8, ZelH264Quant8x8_c);
    EXPECT_EQ(k.quantLumaDc, ZelH264QuantLumaDc_c);
    EXPECT_EQ(k.quantChromaDc, ZelH264QuantChromaDc_c);
    EXPECT_EQ(k.dequant4x4, ZelH264Dequant4x4_c);
    EXPECT_EQ(k.inverse8x8, ZelH264Inverse8x8_c);
    EXPECT_EQ(k.dequant8x8, ZelH264Dequant8x8_c);
    EXPECT_EQ(k.deblockLumaVertical, ZelH264DeblockLumaVertical_c);
    EXPECT_EQ(k.deblockChromaVertical, ZelH264DeblockChromaVertical_c);
    EXPECT_EQ(k.deblockLumaHorizontal, ZelH264DeblockLumaHorizontal_c);
    EXPECT_EQ(k.deblockChromaHorizontal, ZelH264DeblockChromaHorizontal_c);
    EXPECT_EQ(k.interpolateLuma, ZelH264InterpolateLuma_c);
    EXPECT_EQ(k.interpolateChroma, ZelH264InterpolateChroma_c);
    EXPECT_EQ(k.transformQuantLuma, ZelH264TransformQuantLuma_c);
    EXPECT_EQ(k.transformQuantChroma, ZelH264TransformQuantChroma_c);
    EXPECT_EQ(k.dropWeakChromaDc, ZelH264DropWeakChromaDc_c);
    EXPECT_EQ(k.lumaDifferences, ZelH264LumaDifferences_c);
    // The plain forms of the two 4x4 inverses carry no _c suffix, unlike the other entries checked
    // here.
    EXPECT_EQ(k.inverse4x4RowFirst, ZelH264Inverse4x4RowFirst);
    EXPECT_EQ(k.inverse4x4ColumnFirst, ZelH264Inverse4x4ColumnFirst);
    EXPECT_EQ(k.quantChromaDcPair, ZelH264QuantChromaDcPair_c);
    // The averaging routine follows the processor, not the mask.
    EXPECT_EQ(ZelH264EncKernelsInstall(), ZelProcessorHasSse2());
#if defined(__SSE2__)
    // A build with SSE2 still asks the processor at run time; without it the SSE2 routine is not
    // named at all.
    EXPECT_EQ(ZelH264AverageBlockKernel, ZelProcessorHasSse2() ? ZelH264AverageBlockSse2 : ZelH264AverageBlock);
#else
    EXPECT_EQ(ZelH264AverageBlockKernel, ZelH264AverageBlock);
#endif
}

class ZelH264MbContextTest : public ::testing::Test
{
protected:
    // Runs after the test body even when an assertion ended it early, so each test must destruct
    // what it constructed before returning or the outstanding count fails it.
    void TearDown() override
    {
        EXPECT_EQ(alloc.Outstanding(), 0) << "blocks left behind";
        EXPECT_EQ(alloc.SizeMismatches(), 0);
    }
    ZelRuntimeTestAllocator alloc;
};

TEST_F(ZelH264MbContextTest, ConstructsWithABufferAndTheRowFirstTransform)
{
    ZelH264MbContext context;
    ASSERT_EQ(ZelH264MbContextConstruct(&context, alloc.Get()), &context);
    // A fresh context already owns a 2000-byte buffer, with length equal to capacity and reading
    // at bit 0.
    EXPECT_EQ(context.nal.capacity, 2000u);
    EXPECT_EQ(context.nal.length, 2000u);
    EXPECT_EQ(context.nal.bitPosition, 0u);
    EXPECT_EQ(context.sliceState, 1);
    ZelH264MbContextDestruct(&context);

    // The transform is the kernel table's, under every mask.
    struct MaskCase
    {
        ZelUint32 mask;
        ZelH264Inverse4x4Func rowFirst, columnFirst;
    };
    // SSE alone leaves both inverses plain. With SSE2 added the table takes a vector form, and the
    // processor check, not a mask bit, decides whether that is the AVX2 one.
    const MaskCase masks[] = {
        {0, ZelH264Inverse4x4RowFirst, ZelH264Inverse4x4ColumnFirst},
#if defined(__SSE2__)
        {ZEL_VIDEO_CPU_SSE, ZelH264Inverse4x4RowFirst, ZelH264Inverse4x4ColumnFirst},
        {ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2,
         ZelProcessorHasAvx2() ? ZelH264Inverse4x4RowFirst_avx2 : ZelH264Inverse4x4RowFirstMmx,
         ZelProcessorHasAvx2() ? ZelH264Inverse4x4ColumnFirst_avx2 : ZelH264Inverse4x4ColumnFirstMmx},
#endif
    };
    for (const MaskCase &m : masks)
    {
        SCOPED_TRACE(m.mask);
        // The install comes before the construct because the context picks up its row-first
        // pointer from the table at that moment.
        ZelH264CodecKernelsInstallWithFeatures(m.mask);
        ASSERT_EQ(ZelH264MbContextConstruct(&context, alloc.Get()), &context);
        EXPECT_EQ(context.inverse4x4, m.rowFirst);
        // True switches to the column-first form and false switches back, so the choice can be
        // changed repeatedly on one live context.
        ZelH264MbContextSelectInverse4x4(&context, ZEL_TRUE);
        EXPECT_EQ(context.inverse4x4, m.columnFirst);
        ZelH264MbContextSelectInverse4x4(&context, ZEL_FALSE);
        EXPECT_EQ(context.inverse4x4, m.rowFirst);
        ZelH264MbContextDestruct(&context);
    }
    // Puts back the processor's own choice; the table is global and would otherwise keep the last
    // mask for later tests.
    ZelH264CodecKernelsInstall();

    // Makes the next allocation fail. The construct must then return null and hold no block, since
    // no destruct follows and TearDown still expects nothing outstanding.
    alloc.FailAt(1);
    EXPECT_EQ(ZelH264MbContextConstruct(&context, alloc.Get()), nullptr);
}

TEST_F(ZelH264MbContextTest, NalBufferReservation)
{
    // The figures follow need = payload + 500; when the need exceeds the capacity, the new
    // capacity is need + 1000, rounded down to 16 and capped at 100000. Payload 1600 needs 2100,
    // more than 2000, so 3100 becomes 3088. For 0xFFFFFFFF the addition would wrap to 499 in 32
    // bits and seem to fit, yet it must be refused.
    struct Case
    {
        ZelUint32 payload;
        bool ok;
        ZelUint32 capacity;
    } cases[] = {
        {1500, true, 2000},    // need 2000: fits
        {1600, true, 3088},    // 3100 rounded down to 16
        {3000, true, 4496},    // 4500 rounded down
        {2000, true, 4496},    // never shrinks
        {99501, false, 4496},  // need above 100000: refused, buffer kept
        {99500, true, 100000}, // need exactly 100000; growth capped
        {0xFFFFFFFFu, false, 100000},
    };
    ZelH264MbContext context;
    ASSERT_NE(ZelH264MbContextConstruct(&context, alloc.Get()), nullptr);
    // The rows share one context and depend on their order: each expected capacity builds on what
    // the row before left.
    for (const Case &c : cases)
    {
        // Kept to show that a refusal leaves the same block in place; after a success the pointer
        // may differ, so it is not compared then.
        ZelUint8 *before = context.nal.data;
        EXPECT_EQ(ZelH264MbContextReserveNalBuffer(&context, c.payload) != 0, c.ok) << c.payload;
        EXPECT_EQ(context.nal.capacity, c.capacity) << c.payload;
        EXPECT_EQ(context.nal.length, c.capacity) << c.payload;
        if (!c.ok)
        {
            EXPECT_EQ(context.nal.data, before) << c.payload;
        }
        // Exactly one block stays live, so growth has to release the old buffer.
        EXPECT_EQ(alloc.Outstanding(), 1);
    }
    ZelH264MbContextDestruct(&context);
}

TEST_F(ZelH264MbContextTest, FailedGrowthLeavesNoBuffer)
{
    ZelH264MbContext context;
    ASSERT_NE(ZelH264MbContextConstruct(&context, alloc.Get()), nullptr);
    // Unlike a refusal for size, a failed allocation during growth costs the old buffer too: 5000
    // is within the limit, but afterwards data is null, capacity is 0 and nothing is outstanding.
    alloc.FailAt(1);
    EXPECT_FALSE(ZelH264MbContextReserveNalBuffer(&context, 5000));
    EXPECT_EQ(context.nal.capacity, 0u);
    EXPECT_EQ(context.nal.data, nullptr);
    EXPECT_EQ(alloc.Outstanding(), 0);
    // The next unit gets a buffer again.
    alloc.FailAt(0);
    EXPECT_TRUE(ZelH264MbContextReserveNalBuffer(&context, 100));
    // 100 + 500 + 1000 gives 1600, already a multiple of 16; regrowth from nothing does not return
    // to the initial 2000.
    EXPECT_EQ(context.nal.capacity, 1600u);
    ZelH264MbContextDestruct(&context);
    ZelH264MbContextDestruct(&context);  // a second destruct frees nothing twice
}

TEST_F(ZelH264MbContextTest, BitReaderConstructAndReset)
{
    ZelUint8 bytes[40];
    ZelH264BitReader reader;
    // Fills the reader with a non-zero pattern so that the zeros checked below must have been
    // written by the construct.
    memset(&reader, 0x5A, sizeof reader);
    ZelH264BitReaderConstruct(&reader, bytes, sizeof bytes);
    EXPECT_EQ(reader.data, bytes);
    EXPECT_EQ(reader.capacity, 40u);
    EXPECT_EQ(reader.length, 40u);
    EXPECT_EQ(reader.bitPosition + reader.byteIndex + reader.bitInByte + reader.zeroRun + reader.lastByte, 0u);
    reader.bitPosition = 17;
    reader.byteIndex = 2;
    reader.bitInByte = 1;
    reader.zeroRun = 2;
    reader.lastByte = 3;
    // The destruct clears the length and the reading state but keeps the pointer and capacity. The
    // bytes are a stack array here, so it must not try to free them.
    ZelH264BitReaderDestruct(&reader);
    EXPECT_EQ(reader.data, bytes);
    EXPECT_EQ(reader.capacity, 40u);
    EXPECT_EQ(reader.length, 0u);
    EXPECT_EQ(reader.bitPosition + reader.byteIndex + reader.bitInByte + reader.zeroRun + reader.lastByte, 0u);
}

TEST_F(ZelH264MbContextTest, AlignedAllocatorsTakeOnlyPowersOfTwo)
{
    ZelAlignedAllocator aligned;
    // Alignment 0 is accepted and checked against 16 below; the others are checked against their
    // own value.
    for (ZelUint32 alignment : {0u, 16u, 32u, 64u})
    {
        ZelH264AlignedAllocatorConstruct(&aligned, alignment, alloc.Get());
        void *block = ZelAlignedAllocatorAllocate(&aligned.allocator, 100);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ((ZelUintPtr)block % (alignment ? alignment : 16u), 0u);
        // The free passes the same size as the allocation, 100, which is not a multiple of any
        // alignment used.
        ZelAlignedAllocatorFree(&aligned.allocator, block, 100);
        ZelAlignedAllocatorDestruct(&aligned);
    }
    // 24 is 16 + 8, not a power of two, so the construct must end the process with a message
    // containing "effective". The death test runs it in a child process, leaving this test's
    // allocator counts untouched.
    EXPECT_DEATH(ZelH264AlignedAllocatorConstruct(&aligned, 24, alloc.Get()), "effective");
}

}  // namespace
