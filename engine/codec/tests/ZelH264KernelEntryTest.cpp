// The encoder's kernel entries and its transform-quantise composites: each
// entry reaches the kernel its slot holds when it is called, and each
// composite gives what its kernels give run one after the other, in place
// or into a second buffer that leaves the input as it was.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "ZelH264CodecKernels.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264EncKernels.h"
#include "ZelH264EncResidual.h"
#include "ZelH264KernelEntry.h"
#include "ZelH264ReconstructionTestSupport.h"

namespace {

// Holds the slot number of the last recorder that ran, or -1 for none. The recorders are plain
// static functions without state of their own, so this one global is how they report back.
int g_entrySlotCalled = -1;

// A kernel of the slot's own type that only notes which slot it sits in.
template <int Slot, typename F>
struct EntryRecorder;
// Matches only pointers to functions returning void, and takes the parameter list from the pointer
// type. The primary template has no body, so a slot whose kernel returned a value would fail to
// compile here instead of being recorded wrongly.
template <int Slot, typename... A>
struct EntryRecorder<Slot, void (*)(A...)>
{
    // The arguments are unnamed and never read, which is what lets the cases pass null pointers
    // and zero sizes.
    static void Call(A...) { g_entrySlotCalled = Slot; }
};

// Restores the installed table whatever a test did to it.
struct EntryTableGuard
{
    // Runs on every way out of the scope, including the early return of a failed ASSERT, so later
    // tests do not find recorders in the global table.
    ~EntryTableGuard() { ZelH264CodecKernelsInstall(); }
};

// One row per kernel slot. The slot number serves both as the recorder's template argument and as
// the expected position in the table.
struct EntryCase
{
    int slot;
    const char *name;
    size_t offset;                                       // of the slot in the table
    std::function<void(ZelH264CodecKernels *)> install;  // the recorder into the slot
    std::function<void()> call;                          // the entry, with dummy arguments
};

// The name is used four ways: as text, as a table member for the offset, as the member that
// receives the recorder, and as the static entry to call. The slot must be a compile-time constant
// because it is a template argument, and the trailing arguments must fit the entry's parameter
// list.
#define ENTRY_CASE(slot, name, ...)                                                                   \
    EntryCase                                                                                         \
    {                                                                                                 \
        slot, #name, offsetof(ZelH264CodecKernels, name),                                             \
            [](ZelH264CodecKernels *t) { t->name = &EntryRecorder<slot, decltype(t->name)>::Call; }, \
            [] { ZelH264KernelEntry::name(__VA_ARGS__); }                                             \
    }

TEST(H264KernelEntry, EachEntryCallsItsSlotsCurrentKernel)
{
    // The numbers spell out the expected order of the table's members, so reordering the table or
    // adding a kernel means changing these rows too.
    const EntryCase cases[] = {
        ENTRY_CASE(0, nonZero4x4Flags, nullptr, 0, nullptr),
        ENTRY_CASE(1, halfSamplePlanes, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr),
        ENTRY_CASE(2, weightLuma8x8, nullptr, 0, nullptr, 0),
        ENTRY_CASE(3, weightChroma4x4, nullptr, 0, nullptr, nullptr, 0),
        ENTRY_CASE(4, upsampleMotion, nullptr, nullptr),
        ENTRY_CASE(5, upsampleResidual8, nullptr, 0, nullptr, 0),
        ENTRY_CASE(6, upsampleResidual16, nullptr, 0, nullptr, 0),
        ENTRY_CASE(7, upsampleIntraMb, nullptr, nullptr, nullptr, nullptr),
        ENTRY_CASE(8, forward4x4, nullptr, 0, nullptr, 0),
        ENTRY_CASE(9, quant4x4, nullptr, 0, nullptr, 0, 0, 0, nullptr),
        ENTRY_CASE(10, forward8x8, nullptr, 0, nullptr, 0),
        ENTRY_CASE(11, quant8x8, nullptr, 0, nullptr, 0, 0, 0, nullptr),
        ENTRY_CASE(12, quantLumaDc, nullptr, 0, nullptr, 0, 0, nullptr),
        ENTRY_CASE(13, quantChromaDc, nullptr, nullptr, 0, 0, nullptr),
        ENTRY_CASE(14, dequant4x4, nullptr, 0, nullptr, 0, 0),
        ENTRY_CASE(15, inverse8x8, nullptr, 0, nullptr, 0),
        ENTRY_CASE(16, dequant8x8, nullptr, 0, nullptr, 0, 0),
        ENTRY_CASE(17, innerEdgeStrengths, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr),
        ENTRY_CASE(18, deblockLumaVertical, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
        ENTRY_CASE(19, deblockChromaVertical, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
        ENTRY_CASE(20, deblockLumaHorizontal, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
        ENTRY_CASE(21, deblockChromaHorizontal, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
        ENTRY_CASE(22, interpolateLuma, nullptr, 0, nullptr, 0, 0, 0, 0, 0),
        ENTRY_CASE(23, interpolateChroma, nullptr, 0, nullptr, 0, 0, 0, 0, 0),
        ENTRY_CASE(24, transformQuantLuma, nullptr, 0, 0, nullptr),
        ENTRY_CASE(25, transformQuantChroma, nullptr, 0, 0, nullptr, nullptr),
        ENTRY_CASE(26, dropWeakChromaDc, nullptr, nullptr),
        ENTRY_CASE(27, lumaDifferences, nullptr, 0, nullptr, 0, nullptr),
        ENTRY_CASE(28, inverse4x4RowFirst, nullptr, 0, nullptr, 0),
        ENTRY_CASE(29, inverse4x4ColumnFirst, nullptr, 0, nullptr, 0),
        ENTRY_CASE(30, quantChromaDcPair, nullptr, 0, 0, nullptr),
    };
    // Stops before the table is touched if the number of rows and the number of kernels differ, so
    // a new kernel cannot go without a case unnoticed.
    ASSERT_EQ(sizeof cases / sizeof cases[0], (size_t)ZEL_H264_CODEC_KERNEL_COUNT);

    // Created before the first recorder goes in, so the table is restored however the loops below
    // end.
    EntryTableGuard guard;
    // Every slot holds a recorder at once, so an entry that reached another
    // slot than its own would be seen, not crash in a real kernel.
    for (const EntryCase &c : cases)
        c.install(&g_ZelH264CodecKernels);
    for (const EntryCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Checks that the table is laid out like a plain array of function pointers: with 8-byte
        // pointers, slot 9 has to sit at offset 72.
        EXPECT_EQ(c.offset, (size_t)c.slot * sizeof(void (*)(void)));
        // Cleared for each case, so an entry that calls no recorder reports -1 instead of the
        // previous case's slot.
        g_entrySlotCalled = -1;
        c.call();
        EXPECT_EQ(g_entrySlotCalled, c.slot);
    }
}

// The composites against their kernels called one by one through the
// table, on seeded random residuals and levels, under the plain and the
// installed kernel forms.
class H264TransformQuantComposite : public ::testing::Test
{
protected:
    // The seed is requested under the running test's name, and the generator is reseeded before
    // the test body draws anything.
    void SetUp() override
    {
        seed_ = ZelCodecTestSeed(::testing::UnitTest::GetInstance()->current_test_info()->name());
        random_.seed(seed_);
    }
    // The tests below leave the global table as their last feature mask set it. This puts the
    // normal installation back, even after a failure.
    void TearDown() override { ZelH264CodecKernelsInstall(); }

    // Both bounds are inclusive and must fit in 16 bits, since each draw is narrowed by a cast.
    void Fill(ZelInt16 *values, int n, int low, int high)
    {
        std::uniform_int_distribution<int> d(low, high);
        for (int i = 0; i < n; i++)
            values[i] = (ZelInt16)d(random_);
    }
    std::string Trace() const { return "ZEL_TEST_SEED=" + std::to_string(seed_); }

    unsigned seed_ = 0;
    std::mt19937 random_;
};

// Pairs a composite with the separate kernel calls it has to equal. The composite takes an input
// and an output, which may be the same buffer; the reference always overwrites its argument.
struct ForwardCase
{
    const char *name;
    int width, rows;  // of the block or array
    // Larger than the width for the 4x4 block, which leaves four values between its rows that do
    // not belong to it.
    int pitch;        // in values
    std::function<void(const ZelInt16 *, ZelInt16 *, ZelInt32, ZelInt32, ZelUint32 *)> composite;
    std::function<void(ZelInt16 *, ZelInt32, ZelInt32, ZelUint32 *)> kernelsInPlace;
};

TEST_F(H264TransformQuantComposite, ForwardFormsEqualTheirKernelsInPlaceAndIntoASecondBuffer)
{
    typedef ZelH264TransformQuantComposite C;
    typedef ZelH264KernelEntry E;
    const ForwardCase cases[] = {
        {"4x4 block", 4, 4, 8,
         [](const ZelInt16 *in, ZelInt16 *out, ZelInt32 qp, ZelInt32 intra, ZelUint32 *count) {
             C::forwardQuant4x4(in, 8, out, 8, qp, intra, count);
         },
         [](ZelInt16 *v, ZelInt32 qp, ZelInt32 intra, ZelUint32 *count) {
             E::forward4x4(v, 8, v, 8);
             E::quant4x4(v, 8, v, 8, qp, intra, count);
         }},
        {"8x8 block", 8, 8, 8,
         [](const ZelInt16 *in, ZelInt16 *out, ZelInt32 qp, ZelInt32 intra, ZelUint32 *count) {
             C::forwardQuant8x8(in, 8, out, 8, qp, intra, count);
         },
         [](ZelInt16 *v, ZelInt32 qp, ZelInt32 intra, ZelUint32 *count) {
             E::forward8x8(v, 8, v, 8);
             E::quant8x8(v, 8, v, 8, qp, intra, count);
         }},
        {"luma DC array", 4, 4, 4,
         [](const ZelInt16 *in, ZelInt16 *out, ZelInt32 qp, ZelInt32, ZelUint32 *count) {
             C::forwardQuantLumaDc(in, out, qp, count);
         },
         [](ZelInt16 *v, ZelInt32 qp, ZelInt32, ZelUint32 *count) {
             ZelH264LumaDcForwardHadamard(v);
             E::quantLumaDc(v, 4, v, 4, qp, count);
         }},
        {"chroma DC array", 4, 1, 4,
         [](const ZelInt16 *in, ZelInt16 *out, ZelInt32 qp, ZelInt32 intra, ZelUint32 *count) {
             C::forwardQuantChromaDc(in, out, qp, intra, count);
         },
         [](ZelInt16 *v, ZelInt32 qp, ZelInt32 intra, ZelUint32 *count) {
             ZelH264ChromaDcForwardHadamard(v);
             E::quantChromaDc(v, v, qp, intra, count);
         }},
    };
    // The entries use whatever the table holds when called, so each mask is installed before any
    // of its trials run.
    for (ZelUint32 features : {0u, 0xFFFFFFFFu})
    {
        ZelH264CodecKernelsInstallWithFeatures(features);
        for (const ForwardCase &c : cases)
            for (int trial = 0; trial < 200; trial++)
            {
                SCOPED_TRACE(std::string(c.name) + " features " + std::to_string(features) + " trial " +
                             std::to_string(trial) + " " + Trace());
                // Residuals of 8-bit samples; DC arrays hold sums of 16.
                const bool lumaDc = c.pitch == 4 && c.rows == 4, chromaDc = c.rows == 1;
                // Gives 510 for the luma DC array, 2040 for the chroma DC array and 255 for the
                // blocks. The pitch of 4 is what tells the luma DC array from the 4x4 block, which
                // has as many rows.
                const int range = lumaDc ? 255 * 16 / 8 : chromaDc ? 255 * 16 / 2 : 255;
                // Counts whole rows, gaps included: 32 values for the 4x4 block at pitch 8, though
                // only 16 belong to it.
                const int size = c.pitch * c.rows;
                ZelInt16 input[64], expected[64], inPlace[64], second[64], kept[64];
                // The copies below take all 64 values, so those past the filled part need a
                // defined value too.
                std::memset(input, 0, sizeof input);
                Fill(input, size, -range, range);
                const ZelInt32 qp = std::uniform_int_distribution<int>(0, 51)(random_);
                const ZelInt32 intra = trial & 1;
                std::memcpy(expected, input, sizeof input);
                std::memcpy(inPlace, input, sizeof input);
                std::memcpy(kept, input, sizeof input);
                // A nonzero pattern, so an output value the composite forgets to write does not
                // pass for a zero level.
                std::memset(second, 0x55, sizeof second);
                // All three counts start equal, so they can be compared whether a kernel sets its
                // count or adds to it.
                ZelUint32 expectedCount = 0, inPlaceCount = 0, secondCount = 0;
                c.kernelsInPlace(expected, qp, intra, &expectedCount);
                c.composite(inPlace, inPlace, qp, intra, &inPlaceCount);
                c.composite(kept, second, qp, intra, &secondCount);
                // Only the block's own values count in the second buffer:
                // a 4x4 block at pitch 8 leaves the rest of its rows alone.
                for (int row = 0; row < c.rows; row++)
                    EXPECT_EQ(0, std::memcmp(second + row * c.pitch, expected + row * c.pitch,
                                             (size_t)c.width * sizeof *input))
                        << "row " << row;
                // Covers the gaps between rows as well, so an in-place composite that disturbs the
                // neighbouring values of a 4x4 block fails here.
                EXPECT_EQ(0, std::memcmp(inPlace, expected, (size_t)size * sizeof *input));
                EXPECT_EQ(0, std::memcmp(kept, input, (size_t)size * sizeof *input));
                EXPECT_EQ(inPlaceCount, expectedCount);
                EXPECT_EQ(secondCount, expectedCount);
            }
    }
}

TEST_F(H264TransformQuantComposite, DequantInverseWithAndWithoutItsDcReplaced)
{
    const ZelH264Inverse4x4Func inverses[] = {ZelH264Inverse4x4RowFirst, ZelH264Inverse4x4ColumnFirst};
    for (ZelUint32 features : {0u, 0xFFFFFFFFu})
    {
        ZelH264CodecKernelsInstallWithFeatures(features);
        for (int trial = 0; trial < 400; trial++)
        {
            SCOPED_TRACE("features " + std::to_string(features) + " trial " + std::to_string(trial) + " " +
                         Trace());
            // Levels at pitch 8 as in a luma quadrant; coefficients and
            // residual at their own pitches.
            ZelInt16 levels[32];
            Fill(levels, 32, -40, 40);
            const ZelInt32 qp = std::uniform_int_distribution<int>(0, 51)(random_);
            // Bit 0 of the trial picks the inverse and bit 1 the DC replacement, so four trials in
            // a row cover all combinations: trial 1 is column first with its own DC, trial 2 row
            // first with a replaced one.
            const ZelH264Inverse4x4Func inverse = inverses[trial & 1];
            const bool replaceDc = (trial & 2) != 0;
            // Drawn even when it goes unused, so the random sequence does not depend on the
            // replacement choice.
            const ZelInt16 dc = (ZelInt16)std::uniform_int_distribution<int>(-4000, 4000)(random_);

            ZelInt16 expectedCoefficients[16], expectedResidual[4 * 6];
            // Rows are 6 apart but only 4 wide. Both residual buffers get the same pattern, so the
            // whole arrays can be compared and a stray write by the composite into the two spare
            // columns shows up.
            std::memset(expectedResidual, 0x33, sizeof expectedResidual);
            // The DC is replaced after dequantisation and before the inverse, so the given value
            // enters the transform as it is, without being scaled by qp.
            ZelH264KernelEntry::dequant4x4(levels, 8, expectedCoefficients, 4, qp);
            if (replaceDc)
                expectedCoefficients[0] = dc;
            inverse(expectedCoefficients, 4, expectedResidual, 6);

            ZelInt16 coefficients[16], residual[4 * 6];
            std::memset(residual, 0x33, sizeof residual);
            ZelInt16 levelsBefore[32];
            std::memcpy(levelsBefore, levels, sizeof levels);
            // A null DC pointer keeps the dequantised DC; otherwise the pointed-to value takes its
            // place.
            ZelH264TransformQuantComposite::dequantInverse4x4(levels, 8, coefficients, 4, qp, replaceDc ? &dc : nullptr,
                                                              inverse, residual, 6);
            // The coefficient buffer is an output too: it has to match the reference after the
            // inverse has run, including a replaced DC.
            EXPECT_EQ(0, std::memcmp(coefficients, expectedCoefficients, sizeof coefficients));
            EXPECT_EQ(0, std::memcmp(residual, expectedResidual, sizeof residual));
            EXPECT_EQ(0, std::memcmp(levels, levelsBefore, sizeof levels));
        }
    }
}

}  // namespace
