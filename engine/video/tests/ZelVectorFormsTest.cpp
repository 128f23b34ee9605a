// The vector forms of the colour, packed, block, box and resampling kernels give their
// plain forms' bytes on random inputs: every width up to 130, small and
// negative heights, odd pitches, unaligned first samples and, for the
// dithered kernels, every level with the same pinned starts.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ZelBlockKernels.h"
#include "ZelColorKernels.h"
#include "ZelFilterKernels.h"
#include "ZelProcessor.h"
#include "ZelScaleKernels.h"
#include "ZelVideoKernels.h"
#include "ZelVideoTestSupport.h"

namespace
{

// The three planes of one w x h source picture. Chroma gets h / 2 + 1 rows of w / 2 + 1 samples,
// which covers the rounded-up half of an odd size: w = 5 gives 3 columns and h = 5 gives 3 rows.
// An even size has one to spare.
struct I420Source
{
    // Members are built in this order whatever the initializer list says, and each takes its bytes
    // from the shared generator. Moving a plane would therefore change the pictures that a given
    // seed produces.
    ZelTestPlane y, u, v;
    I420Source(std::mt19937 &rng, ZelUint32 w, ZelUint32 h)
        : y(rng, h, w, false), u(rng, h / 2 + 1, w / 2 + 1, false), v(rng, h / 2 + 1, w / 2 + 1, false)
    {
    }
};

}  // namespace

// Both forms read one random source and write to outputs that began as equal copies, so any
// difference afterwards comes from the kernels. The whole buffers are compared, not just the w x h
// pixels, which means a form that writes outside the picture on its own also fails.
TEST(ZelVectorForms, YuvToRgb32)
{
    ZelUint32 seed = ZelVideoTestSeed();
    std::mt19937 rng(seed);
    // Both members have the kernel's own function type, so a row takes no form with a different
    // parameter list. The types don't stop a row from pairing two different formats, so the names
    // in a new row have to be matched by hand.
    struct Pair
    {
        ZelConvertI420ToRgb32Func plain, vector;
    } pairs[] = {
        {ZelConvertI420ToAbgr_c, ZelConvertI420ToAbgr_sse2},
        {ZelConvertI420ToArgb_c, ZelConvertI420ToArgb_sse2},
        {ZelConvertI420ToBgraBt709_c, ZelConvertI420ToBgraBt709_sse2},
        {ZelConvertI420ToBgra_c, ZelConvertI420ToBgra_sse2},
        {ZelConvertI420ToRgba_c, ZelConvertI420ToRgba_sse2},
    };
    for (ZelUint32 w = 2; w <= 130; w++)
        for (const Pair &p : pairs)
        {
            // Heights run from 1 to 6, so that single rows, odd last rows and whole pairs of rows
            // all come up as the width grows. Height, level, source and starts are drawn anew for
            // each pair of forms.
            ZelUint32 h = 1 + rng() % 6;
            ZelInt32 level = (ZelInt32)(rng() % 4);
            I420Source src(rng, w, h);
            // Four bytes per pixel, so w = 130 needs 520 bytes a row. The copy has to be made
            // before either call: it gives both outputs the same random bytes, and those stay
            // equal wherever neither form writes.
            ZelTestPlane plainOut(rng, h, 4 * w, false), vectorOut(plainOut);
            // Elements of a braced list are evaluated from left to right, so the three draws keep
            // their order with any compiler. As arguments of an ordinary call their order would be
            // open, and the same seed could give different starts.
            std::vector<ZelUint32> starts = {(ZelUint32)rng(), (ZelUint32)rng(), (ZelUint32)rng()};
            {
                // The block bounds the life of this source, which is gone before the next one is
                // built from the same starts. Both forms thus dither from an equal state; one
                // source kept across the two calls could hand the second form later values.
                ZelFixedRandomSource source(starts);
                p.plain(src.y.first, src.y.pitch, src.u.first, src.u.pitch, src.v.first, src.v.pitch, plainOut.first,
                        plainOut.pitch, w, h, level);
            }
            {
                ZelFixedRandomSource source(starts);
                p.vector(src.y.first, src.y.pitch, src.u.first, src.u.pitch, src.v.first, src.v.pitch,
                         vectorOut.first, vectorOut.pitch, w, h, level);
            }
            ASSERT_EQ(plainOut.buffer, vectorOut.buffer) << w << "x" << h << " level " << level;
        }
}

// Packed pictures go through the readers into planes, and those planes are then the input of the
// matching writer. The readers' results are asserted equal first, so a mismatch in the writer's
// output can't stem from the planes it was given.
TEST(ZelVectorForms, PackedToI420AndBack)
{
    ZelUint32 seed = ZelVideoTestSeed();
    std::mt19937 rng(seed);
    // Signed YUY2 has one vector form, which stands in both columns; it has
    // no writer, so only the first two readers are followed back.
    struct In
    {
        ZelConvertToI420Func plain, vector, ssse3;
    } ins[] = {{ZelConvertYUY2ToI420_c, ZelConvertYUY2ToI420_sse2, ZelConvertYUY2ToI420_ssse3},
               {ZelConvertUYVYToI420_c, ZelConvertUYVYToI420_sse2, ZelConvertUYVYToI420_ssse3},
               {ZelConvertSignedYUY2ToI420_c, ZelConvertSignedYUY2ToI420_sse2, ZelConvertSignedYUY2ToI420_sse2}};
    // Indexed by the same k as the readers, so the order has to stay YUY2, then UYVY. The table
    // has two rows against the readers' three, which is why the loop leaves before using it when k
    // is 2.
    struct Out
    {
        ZelConvertI420ToPackedFunc plain, vector;
    } outs[] = {{ZelConvertI420ToYUY2_c, ZelConvertI420ToYUY2_sse2}, {ZelConvertI420ToUYVY_c, ZelConvertI420ToUYVY_sse2}};
    for (ZelUint32 w = 1; w <= 130; w++)
        for (int k = 0; k < 3; k++)
        {
            ZelInt32 h = 1 + (ZelInt32)(rng() % 7);
            // About half the rounds pass a negative height to the readers. They get the signed
            // value, while the buffers and the writers below use its magnitude.
            if (rng() & 1)
                h = -h;
            // The magnitude is taken in signed arithmetic before the cast. Casting h = -3 directly
            // would give 4294967293 rows.
            ZelUint32 rows = (ZelUint32)(h < 0 ? -h : h);
            // Two bytes per pixel for these 4:2:2 formats, also at odd widths: w = 5 gives rows of
            // 10 bytes, which end halfway through a four-byte group of two pixels. Such widths
            // test how a form ends its row.
            ZelTestPlane packed(rng, rows, 2 * w, false);
            ZelTestPlane y(rng, rows + 1, w, false), u(rng, rows / 2 + 1, w / 2 + 1, false),
                v(rng, rows / 2 + 1, w / 2 + 1, false);
            // The copies are taken while all planes still hold their random filling, so a sample
            // that one form writes and the other leaves alone shows up in the comparison.
            ZelTestPlane y2(y), u2(u), v2(v);
            ins[k].plain(y.first, y.pitch, u.first, u.pitch, v.first, v.pitch, packed.first, packed.pitch, w, h);
            ins[k].vector(y2.first, y2.pitch, u2.first, u2.pitch, v2.first, v2.pitch, packed.first, packed.pitch, w, h);
            ASSERT_EQ(y.buffer, y2.buffer) << w << "x" << h;
            ASSERT_EQ(u.buffer, u2.buffer) << w << "x" << h;
            ASSERT_EQ(v.buffer, v2.buffer) << w << "x" << h;
            ZelTestPlane y3(y), u3(u), v3(v);
            ins[k].ssse3(y3.first, y3.pitch, u3.first, u3.pitch, v3.first, v3.pitch, packed.first, packed.pitch, w, h);
            ASSERT_EQ(y.buffer, y3.buffer) << w << "x" << h << " ssse3";
            ASSERT_EQ(u.buffer, u3.buffer) << w << "x" << h << " ssse3";
            ASSERT_EQ(v.buffer, v3.buffer) << w << "x" << h << " ssse3";
            // For k = 2 there is no row in outs, and going on would index past the end of that
            // array.
            if (k == 2)
                continue;

            ZelInt32 level = (ZelInt32)(rng() % 4);
            ZelTestPlane out(rng, rows, 2 * w, false), out2(out);
            std::vector<ZelUint32> starts = {(ZelUint32)rng(), (ZelUint32)rng(), (ZelUint32)rng()};
            {
                ZelFixedRandomSource source(starts);
                // The writer is given rows, the positive height, even when the reader ran with a
                // negative one. The two directions are therefore not a round trip: out is compared
                // with out2 and not with packed.
                outs[k].plain(y.first, y.pitch, u.first, u.pitch, v.first, v.pitch, out.first, out.pitch, w, rows,
                              level);
            }
            {
                ZelFixedRandomSource source(starts);
                outs[k].vector(y.first, y.pitch, u.first, u.pitch, v.first, v.pitch, out2.first, out2.pitch, w, rows,
                               level);
            }
            ASSERT_EQ(out.buffer, out2.buffer) << w << "x" << rows << " level " << level;
        }
}

// Each primitive is run on shared 16 x 16 inputs, and smaller kernels start at the same first
// sample. Sums are compared by return value; the others by their complete output buffers, so that
// a 4 x 4 kernel which touches a fifth column or row in one form is caught.
TEST(ZelVectorForms, BlockPrimitives)
{
    ZelUint32 seed = ZelVideoTestSeed();
    std::mt19937 rng(seed);
    // Sums of absolute and of squared differences share one signature, so a single table and a
    // single comparison serve both kinds.
    struct Sums
    {
        ZelBlockSadFunc plain, vector;
    } sums[] = {
        {ZelSad4x4_c, ZelSad4x4_sse2},     {ZelSad8x4_c, ZelSad8x4_sse2},     {ZelSad4x8_c, ZelSad4x8_sse2},
        {ZelSad8x8_c, ZelSad8x8_sse2},     {ZelSad8x16_c, ZelSad8x16_sse2},   {ZelSad16x8_c, ZelSad16x8_sse2},
        {ZelSad16x16_c, ZelSad16x16_sse2}, {ZelSsd4x4_c, ZelSsd4x4_sse2},     {ZelSsd8x8_c, ZelSsd8x8_sse2},
        {ZelSsd16x16_c, ZelSsd16x16_sse2},
    };
    struct Copies
    {
        ZelBlockCopyFunc plain, vector;
    } copies[] = {
        {ZelCopy4x4_c, ZelCopy4x4_sse2},   {ZelCopy8x4_c, ZelCopy8x4_sse2},   {ZelCopy4x8_c, ZelCopy4x8_sse2},
        {ZelCopy8x8_c, ZelCopy8x8_sse2},   {ZelCopy16x8_c, ZelCopy16x8_sse2}, {ZelCopy8x16_c, ZelCopy8x16_sse2},
        {ZelCopy16x16_c, ZelCopy16x16_sse2},
    };
    struct CoefficientCopies
    {
        ZelCoefficientCopyFunc plain, vector;
    } coefficientCopies[] = {{ZelCopyCoefficients4x4_c, ZelCopyCoefficients4x4_sse2},
                             {ZelCopyCoefficients8x8_c, ZelCopyCoefficients8x8_sse2},
                             {ZelCopyCoefficients16x16_c, ZelCopyCoefficients16x16_sse2}};
    // These kernels take byte samples plus 16-bit coefficients and write bytes. Since the
    // coefficients span the full 16-bit range, most of the values involved don't fit a byte, and
    // the forms must agree on how those are brought into range.
    struct Reconstructs
    {
        ZelReconstructFunc plain, vector;
    } reconstructs[] = {{ZelReconstruct4x4_c, ZelReconstruct4x4_sse2},
                        {ZelReconstruct8x8_c, ZelReconstruct8x8_sse2},
                        {ZelReconstruct16x16_c, ZelReconstruct16x16_sse2}};
    struct Adds
    {
        ZelAddCoefficientsFunc plain, vector;
    } adds[] = {{ZelAddCoefficients4x4_c, ZelAddCoefficients4x4_sse2},
                {ZelAddCoefficients8x8_c, ZelAddCoefficients8x8_sse2},
                {ZelAddCoefficients16x16_c, ZelAddCoefficients16x16_sse2}};
    struct Residuals
    {
        ZelResidualFunc plain, vector;
    } residuals[] = {{ZelResidual4x4_c, ZelResidual4x4_sse2}, {ZelResidual8x8_c, ZelResidual8x8_sse2}};
    for (int round = 0; round < 200; round++)
    {
        ZelTestPlane a(rng, 16, 16, true), b(rng, 16, 16, true);
        // Coefficient blocks: pitch in samples, contents over the full range.
        ZelInt32 cPitch = 16 + (ZelInt32)(rng() % 5);
        // One element beyond 16 rows leaves room for the shifted start used in odd rounds. With
        // cPitch = 16 the vectors hold 257 elements, and a block that starts at index 1 ends at 1
        // + 15 * 16 + 15 = 256, the last one.
        std::vector<ZelInt16> c(16 * cPitch + 1), d(16 * cPitch + 1);
        for (auto &x : c)
            x = (ZelInt16)rng();
        for (auto &x : d)
            x = (ZelInt16)rng();
        // Odd rounds start one element, or two bytes, into the vector. A vector form that demanded
        // 16-byte alignment of its coefficients would fault in one round or the other, as both
        // starts can't be aligned.
        ZelInt16 *c0 = c.data() + (round & 1), *d0 = d.data() + (round & 1);
        for (const Sums &s : sums)
            ASSERT_EQ(s.plain(a.first, a.pitch, b.first, b.pitch), s.vector(a.first, a.pitch, b.first, b.pitch));
        // Called outside the table because it takes a coefficient block besides the two pictures,
        // which the common sum signature has no place for.
        ASSERT_EQ(ZelSadReconstructed16x16_c(a.first, a.pitch, b.first, b.pitch, c0, cPitch),
                  ZelSadReconstructed16x16_sse2(a.first, a.pitch, b.first, b.pitch, c0, cPitch));
        for (const Copies &s : copies)
        {
            // A new output for each kernel keeps the sizes apart: after a 16 x 16 copy, a 4 x 4
            // copy that wrote too much could otherwise put down bytes that were already there.
            ZelTestPlane out(rng, 16, 16, true), out2(out);
            s.plain(a.first, a.pitch, out.first, out.pitch);
            s.vector(a.first, a.pitch, out2.first, out2.pitch);
            ASSERT_EQ(out.buffer, out2.buffer);
        }
        for (const Reconstructs &s : reconstructs)
        {
            ZelTestPlane out(rng, 16, 16, true), out2(out);
            s.plain(a.first, a.pitch, c0, cPitch, out.first, out.pitch);
            s.vector(a.first, a.pitch, c0, cPitch, out2.first, out2.pitch);
            ASSERT_EQ(out.buffer, out2.buffer);
        }
        // Writing starts at element 1 and a 16 x 16 block ends at 15 * cPitch + 16, so element 0
        // and at least seven elements at the end lie outside. They hold 7 in both vectors, and a
        // write there by one form breaks the equality.
        std::vector<ZelInt16> o1(16 * cPitch + 8, 7), o2(o1);
        for (const CoefficientCopies &s : coefficientCopies)
        {
            s.plain(c0, cPitch, o1.data() + 1, cPitch);
            s.vector(c0, cPitch, o2.data() + 1, cPitch);
            ASSERT_EQ(o1, o2);
        }
        for (const Adds &s : adds)
        {
            // The outputs are carried over from the loop before. That is sound since the last
            // assertion found o1 and o2 equal, and a failed assertion leaves the test, so each
            // pair of calls starts from the same contents.
            s.plain(c0, cPitch, d0, cPitch, o1.data() + 1, cPitch);
            s.vector(c0, cPitch, d0, cPitch, o2.data() + 1, cPitch);
            ASSERT_EQ(o1, o2);
        }
        for (const Residuals &s : residuals)
        {
            s.plain(a.first, a.pitch, b.first, b.pitch, o1.data() + 1, cPitch);
            s.vector(a.first, a.pitch, b.first, b.pitch, o2.data() + 1, cPitch);
            ASSERT_EQ(o1, o2);
        }
        // This variant subtracts with a coefficient block as a further input and so doesn't fit
        // the residual table. Its output goes to the same vectors, which the loop above left
        // equal.
        ZelResidualMinus4x4_c(a.first, a.pitch, b.first, b.pitch, c0, cPitch, o1.data() + 1, cPitch);
        ZelResidualMinus4x4_sse2(a.first, a.pitch, b.first, b.pitch, c0, cPitch, o2.data() + 1, cPitch);
        ASSERT_EQ(o1, o2);
    }
}

// The source has exactly twice the output's rows and columns. Widths from 1 to 130 bring up every
// remainder of a 16- or 32-byte step, including pictures narrower than one step.
TEST(ZelVectorForms, BoxScaler)
{
    std::mt19937 rng(ZelVideoTestSeed());
    for (ZelUint32 w = 1; w <= 130; w++)
    {
        ZelUint32 h = 1 + rng() % 5;
        // All three outputs are made before the first call, so the forms start from the same
        // random bytes and each can be held against the plain result separately.
        ZelTestPlane src(rng, 2 * h, 2 * w, true), out(rng, h, w, true), out2(out), out3(out);
        ZelScalePlaneHalfBox_c(src.first, src.pitch, out.first, out.pitch, w, h);
        ZelScalePlaneHalfBox_sse2(src.first, src.pitch, out2.first, out2.pitch, w, h);
        ZelScalePlaneHalfBox_ssse3(src.first, src.pitch, out3.first, out3.pitch, w, h);
        ASSERT_EQ(out.buffer, out2.buffer) << w << "x" << h;
        ASSERT_EQ(out.buffer, out3.buffer) << "ssse3 " << w << "x" << h;
    }
}

// Covers the reader of M420 and the vertical flip. The flip takes a single set of planes and works
// in place on what the reader produced, so it has to come after the reader comparisons, once y and
// y2 are known to be equal.
TEST(ZelVectorForms, M420AndFlip)
{
    std::mt19937 rng(ZelVideoTestSeed());
    for (ZelUint32 w = 1; w <= 130; w++)
    {
        ZelInt32 h = 1 + (ZelInt32)(rng() % 7);
        if (rng() & 1)
            h = -h;
        ZelUint32 rows = (ZelUint32)(h < 0 ? -h : h);
        // One row of this plane is a whole M420 group: two luma rows and the chroma row they
        // share, 3 * w bytes for two picture rows. The pitch is therefore from group to group, and
        // rows = 5 needs 5 / 2 + 1 = 3 groups.
        ZelTestPlane groups(rng, rows / 2 + 1, 3 * w, false);
        ZelTestPlane y(rng, rows + 1, w, false), u(rng, rows / 2 + 1, w / 2 + 1, false),
            v(rng, rows / 2 + 1, w / 2 + 1, false);
        ZelTestPlane y2(y), u2(u), v2(v);
        ZelConvertM420ToI420_c(y.first, y.pitch, u.first, u.pitch, v.first, v.pitch, groups.first, groups.pitch, w, h);
        ZelConvertM420ToI420_sse2(y2.first, y2.pitch, u2.first, u2.pitch, v2.first, v2.pitch, groups.first,
                                  groups.pitch, w, h);
        ASSERT_EQ(y.buffer, y2.buffer) << w << "x" << h;
        ASSERT_EQ(u.buffer, u2.buffer) << w << "x" << h;
        ASSERT_EQ(v.buffer, v2.buffer) << w << "x" << h;
        ZelTestPlane y3(y), u3(u), v3(v);
        ZelConvertM420ToI420_ssse3(y3.first, y3.pitch, u3.first, u3.pitch, v3.first, v3.pitch, groups.first,
                                   groups.pitch, w, h);
        ASSERT_EQ(y.buffer, y3.buffer) << w << "x" << h << " ssse3";
        ASSERT_EQ(u.buffer, u3.buffer) << w << "x" << h << " ssse3";
        // Here the height is rows, without the sign that the reader was given.
        ZelI420FlipVertical_c(y.first, y.pitch, u.first, u.pitch, v.first, v.pitch, w, rows);
        ZelI420FlipVertical_sse2(y2.first, y2.pitch, u2.first, u2.pitch, v2.first, v2.pitch, w, rows);
        ASSERT_EQ(y.buffer, y2.buffer) << w << "x" << rows;
        ASSERT_EQ(u.buffer, u2.buffer) << w << "x" << rows;
    }
}

// Uses a chosen list of widths instead of a full sweep, since each one is run with fourteen
// heights and seven pairs of forms. Every pair reads its own random picture.
TEST(ZelVectorForms, RgbToI420)
{
    std::mt19937 rng(ZelVideoTestSeed());
    struct Pair
    {
        ZelConvertToI420Func plain, vector;
        // Sizes the source rows and names the layout in the failure message. A width of 7 takes 28
        // bytes with four-byte pixels but 21 with three-byte ones, where pixels don't line up with
        // 16-byte loads.
        ZelUint32 bytesPerPixel;
    } pairs[] = {
        {ZelConvertAbgrToI420_c, ZelConvertAbgrToI420_sse2, 4},
        {ZelConvertArgbToI420_c, ZelConvertArgbToI420_sse2, 4},
        {ZelConvertBgraToI420Bt709_c, ZelConvertBgraToI420Bt709_sse2, 4},
        {ZelConvertBgraToI420_c, ZelConvertBgraToI420_sse2, 4},
        {ZelConvertRgbaToI420_c, ZelConvertRgbaToI420_sse2, 4},
        {ZelConvertRgb24ToI420_c, ZelConvertRgb24ToI420_ssse3, 3},
        {ZelConvertBgr24ToI420_c, ZelConvertBgr24ToI420_ssse3, 3},
    };
    // Widths on and next to 8, 16 and 32 meet the change from whole vector steps to the remaining
    // columns; 1, 2 and 5 are too narrow for a step of eight pixels, and 130 takes many steps with
    // two pixels left.
    const ZelUint32 widths[] = {1, 2, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 34, 40, 47, 130};
    for (ZelUint32 w : widths)
        for (ZelInt32 h = -7; h <= 7; h++)
            for (const Pair &p : pairs)
            {
                // The loop passes through zero on its way from negative to positive heights; an
                // empty picture is not part of the comparison.
                if (h == 0)
                    continue;
                ZelUint32 rows = (ZelUint32)(h < 0 ? -h : h);
                ZelTestPlane src(rng, rows, p.bytesPerPixel * w, false);
                // Luma has a spare row and a spare column, enough to round an odd picture up to
                // whole 2 x 2 groups: 5 x 3 fits in 6 x 4. The spare samples are compared as well,
                // so the forms have to treat them alike.
                ZelTestPlane y(rng, rows + 1, w + 1, false), u(rng, rows / 2 + 1, w / 2 + 1, false),
                    v(rng, rows / 2 + 1, w / 2 + 1, false);
                ZelTestPlane y2(y), u2(u), v2(v);
                p.plain(y.first, y.pitch, u.first, u.pitch, v.first, v.pitch, src.first, src.pitch, w, h);
                p.vector(y2.first, y2.pitch, u2.first, u2.pitch, v2.first, v2.pitch, src.first, src.pitch, w, h);
                ASSERT_EQ(y.buffer, y2.buffer) << w << "x" << h << " " << p.bytesPerPixel << " bytes";
                ASSERT_EQ(u.buffer, u2.buffer) << w << "x" << h << " " << p.bytesPerPixel << " bytes";
                ASSERT_EQ(v.buffer, v2.buffer) << w << "x" << h << " " << p.bytesPerPixel << " bytes";
            }
}

// The whole-plane smoothing and the 5 x 5 blur, with every combination of
// neighbour flags: the source carries two rows and two columns of margin on
// each side, since a set flag lets both forms read there.
TEST(ZelVectorForms, SmoothingAndBlur)
{
    std::mt19937 rng(ZelVideoTestSeed());
    for (ZelUint32 w = 2; w <= 70; w++)
        for (ZelUint32 h : {2u, 3u, 4u, 5u, 9u})
        {
            // Four more rows and columns than the picture, two on each side. The margin holds
            // random bytes rather than copies of the edge, so a form that reads it with the flag
            // clear will most likely give a different result.
            ZelTestPlane src(rng, h + 4, w + 4, true), out(rng, h, w, true), out2(out);
            // Steps over two margin rows and two margin columns to the picture's first sample. The
            // product is signed, so the step also goes the right way with a negative pitch.
            ZelUint8 *first = src.first + 2 * src.pitch + 2;
            // One draw supplies four independent flags, from the lowest bit up: above, below,
            // left, right. A reported value of 9 thus means that above and right were set.
            int flags = (int)(rng() % 16);
            int above = flags & 1, below = (flags >> 1) & 1, left = (flags >> 2) & 1, right = (flags >> 3) & 1;
            ZelSmoothPlane_c(first, src.pitch, w, h, out.first, out.pitch, above, below);
            ZelSmoothPlane_sse2(first, src.pitch, w, h, out2.first, out2.pitch, above, below);
            ASSERT_EQ(out.buffer, out2.buffer) << "smooth " << w << "x" << h << " flags " << flags;
            // All strengths run on the same picture and flags. The outputs aren't renewed in
            // between, but they enter each step equal, because the assertion of the step before
            // has passed.
            for (ZelInt32 strength = 0; strength <= 10; strength++)
            {
                ZelBlurPlane5x5_c(first, src.pitch, w, h, out.first, out.pitch, 0, left, right, above, below, strength);
                ZelBlurPlane5x5_sse2(first, src.pitch, w, h, out2.first, out2.pitch, 0, left, right, above, below,
                                     strength);
                ASSERT_EQ(out.buffer, out2.buffer)
                    << "blur " << w << "x" << h << " flags " << flags << " strength " << strength;
            }
        }
}

// Two parts: whole-plane smoothing and sharpening over a range of widths, then 300 rounds of 16 x
// 16 block kernels. Within a round the brightness limits, the pictures and the parameter record
// are drawn once and used by several kernels.
TEST(ZelVectorForms, Filters)
{
    std::mt19937 rng(ZelVideoTestSeed());
    for (ZelUint32 w = 2; w <= 130; w++)
    {
        ZelUint32 h = 2 + rng() % 6;
        // One row of margin above and below, for the "row exists" flags.
        ZelTestPlane src(rng, h + 2, w, true), out(rng, h, w, true), out2(out), scratch(rng, h, w, true);
        // The picture starts below the margin row, so that a set flag for above or below leads to
        // a row inside the buffer.
        ZelUint8 *first = src.first + src.pitch;
        int above = (int)(rng() & 1), below = (int)(rng() & 1);
        ZelSmoothPlaneInterior_c(first, src.pitch, w, h, out.first, out.pitch, above, below);
        ZelSmoothPlaneInterior_sse2(first, src.pitch, w, h, out2.first, out2.pitch, above, below);
        ASSERT_EQ(out.buffer, out2.buffer) << "smooth " << w << "x" << h;
        ZelInt32 shift = (ZelInt32)(rng() % 7);
        // Each sharpening call gets a scratch of its own with the same starting bytes. With a
        // shared one, the second form would run on what the first had left in it.
        ZelTestPlane scratch2(scratch);
        ZelSharpenPlane_c(first, src.pitch, w, h, scratch.first, scratch.pitch, out.first, out.pitch, shift);
        ZelSharpenPlane_sse2(first, src.pitch, w, h, scratch2.first, scratch2.pitch, out2.first, out2.pitch, shift);
        ASSERT_EQ(out.buffer, out2.buffer) << "sharpen " << w << "x" << h << " shift " << shift;
    }
    for (int round = 0; round < 300; round++)
    {
        ZelTestPlane a(rng, 16, 16, true), b(rng, 16, 16, true), o(rng, 16, 16, true), o2(o);
        // Every tenth round fixes the gain at 0x300, whose low byte is zero. Random gains have a
        // zero low byte about once in 256 draws, so 300 rounds would hardly meet that case by
        // chance; this way it comes up 30 times.
        ZelInt32 lo = (ZelInt32)rng(), hi = (ZelInt32)rng(), offset = (ZelInt32)rng(),
                 gain = round % 10 == 0 ? 0x300 : (ZelInt32)rng();
        ZelBrightnessContrast16x16_c(a.first, a.pitch, o.first, o.pitch, lo, hi, offset, gain);
        ZelBrightnessContrast16x16_sse2(a.first, a.pitch, o2.first, o2.pitch, lo, hi, offset, gain);
        ASSERT_EQ(o.buffer, o2.buffer) << "brightness " << round;
        // U and V share one pitch per side: V has U's geometry, other bytes.
        ZelTestPlane u(rng, 8, 8, true), pu(rng, 8, 8, true), ou(rng, 8, 8, true);
        ZelTestPlane v(u), pv(pu), ov(ou);
        for (ZelTestPlane *plane : {&v, &pv, &ov})
            for (auto &x : plane->buffer)
                x = (ZelUint8)rng();
        // These copies must follow the refill above. Made earlier, ov2 would still hold U's bytes
        // while ov had new ones, and the buffers would differ outside the 8 x 8 block whatever the
        // kernels did.
        ZelTestPlane ou2(ou), ov2(ov);
        // The threshold runs from 0 to 126, and flags covers all eight settings of its three low
        // bits.
        ZelInt32 threshold = (ZelInt32)(rng() % 127), flags = (ZelInt32)(rng() % 8);
        ZelTemporalNoiseSelect_c(threshold, a.first, u.first, v.first, a.pitch, u.pitch, b.first, pu.first, pv.first,
                                 b.pitch, pu.pitch, o.first, ou.first, ov.first, o.pitch, ou.pitch, flags);
        ZelTemporalNoiseSelect_sse2(threshold, a.first, u.first, v.first, a.pitch, u.pitch, b.first, pu.first,
                                    pv.first, b.pitch, pu.pitch, o2.first, ou2.first, ov2.first, o2.pitch, ou2.pitch,
                                    flags);
        ASSERT_EQ(o.buffer, o2.buffer) << "select " << round;
        ASSERT_EQ(ou.buffer, ou2.buffer) << "select " << round;
        ASSERT_EQ(ov.buffer, ov2.buffer) << "select " << round;
        // Measure and blend: random thresholds and limits (every byte
        // value), the record's steady and changed branches both taken.
        ZelTemporalNoiseParameters prm{};
        // Pointers to the byte fields let one loop fill them with any value from 0 to 255. The
        // four wider fields are set separately below, because their full range would make one
        // branch far more common than the other.
        ZelUint8 *fields[] = {&prm.lumaChangeLimit, &prm.chromaChangeLimit1, &prm.chromaChangeLimit2,
                              &prm.lumaBlendThresholdSteady, &prm.chromaBlendThresholdSteady,
                              &prm.lumaBlendThresholdChanged, &prm.chromaBlendThresholdChanged,
                              &prm.changeThresholdSteady, &prm.changeThresholdChanged};
        for (ZelUint8 *f : fields)
            *f = (ZelUint8)rng();
        // The luma bound is four times the chroma bound, in the proportion of the blocks' 256 and
        // 64 samples. Both are far below the largest possible difference of two luma sums, 255 *
        // 256 = 65280, so that unrelated blocks can fall on either side.
        prm.lumaLevelThreshold = (ZelUint16)(rng() % 8000);
        prm.chromaLevelThreshold = (ZelUint16)(rng() % 2000);
        prm.lumaDifferenceSumLimit = rng() % 40000;
        prm.textureLimit = rng() % 20000;
        // Measure and blend have the same signature, so one body checks both. The measure is also
        // handed output blocks, and comparing them shows whether its two forms leave the same
        // bytes there.
        for (bool blend : {false, true})
        {
            ZelTestPlane oy(rng, 16, 16, true), ou3(rng, 8, 8, true), ov3(ou3), oy2(oy), ou4(ou3), ov4(ov3);
            // 256 bytes are one 16 x 16 luma block. Both start as zeros, so the comparison at the
            // end also covers rounds in which the forms leave the scratch alone.
            std::vector<ZelUint8> scratch(256), scratch2(256);
            ZelUint32 level = 0, level2 = 0;
            ZelTemporalNoiseFunc plain = blend ? ZelTemporalNoiseBlend_c : ZelTemporalNoiseMeasure_c;
            ZelTemporalNoiseFunc vector = blend ? ZelTemporalNoiseBlend_sse2 : ZelTemporalNoiseMeasure_sse2;
            ZelUint32 bits = plain(&prm, a.first, u.first, v.first, a.pitch, u.pitch, b.first, pu.first, pv.first,
                                   b.pitch, pu.pitch, oy.first, ou3.first, ov3.first, oy.pitch, ou3.pitch, &level, lo,
                                   hi, offset, gain, scratch.data());
            ZelUint32 bits2 = vector(&prm, a.first, u.first, v.first, a.pitch, u.pitch, b.first, pu.first, pv.first,
                                     b.pitch, pu.pitch, oy2.first, ou4.first, ov4.first, oy2.pitch, ou4.pitch, &level2,
                                     lo, hi, offset, gain, scratch2.data());
            const char *name = blend ? "blend " : "measure ";
            ASSERT_EQ(bits, bits2) << name << round;
            ASSERT_EQ(level, level2) << name << round;
            ASSERT_EQ(oy.buffer, oy2.buffer) << name << round;
            ASSERT_EQ(ou3.buffer, ou4.buffer) << name << round;
            ASSERT_EQ(ov3.buffer, ov4.buffer) << name << round;
            ASSERT_EQ(scratch, scratch2) << name << round;
        }
        // The preprocessing blends a history picture over itself: the
        // previous blocks are also the output.
        ZelTestPlane by(b), bu(pu), bv(pv), by2(b), bu2(pu), bv2(pv);
        std::vector<ZelUint8> scratch(256), scratch2(256);
        ZelUint32 level = 0, level2 = 0;
        // The by, bu and bv pointers are passed twice, as previous picture and as output. The
        // order of loads and stores matters here: a form that stored samples before it had read
        // all it needs of the old ones could differ from the plain form.
        ZelUint32 bits = ZelTemporalNoiseBlend_c(&prm, a.first, u.first, v.first, a.pitch, u.pitch, by.first, bu.first,
                                                 bv.first, by.pitch, bu.pitch, by.first, bu.first, bv.first, by.pitch,
                                                 bu.pitch, &level, lo, hi, offset, gain, scratch.data());
        ZelUint32 bits2 = ZelTemporalNoiseBlend_sse2(&prm, a.first, u.first, v.first, a.pitch, u.pitch, by2.first,
                                                     bu2.first, bv2.first, by2.pitch, bu2.pitch, by2.first, bu2.first,
                                                     bv2.first, by2.pitch, bu2.pitch, &level2, lo, hi, offset, gain,
                                                     scratch2.data());
        ASSERT_EQ(bits, bits2) << "in place " << round;
        ASSERT_EQ(level, level2) << "in place " << round;
        ASSERT_EQ(by.buffer, by2.buffer) << "in place " << round;
        ASSERT_EQ(bu.buffer, bu2.buffer) << "in place " << round;
        ASSERT_EQ(bv.buffer, bv2.buffer) << "in place " << round;
    }
}

// Vertical scaling from srcRows to dstRows at an unchanged width, byte to byte and then through
// 16-bit rows, which are tested as output and as input separately. Both row counts run from 1 to
// 12, which gives enlarging, reducing, equal heights and single rows.
TEST(ZelVectorForms, ColumnResamplers)
{
    std::mt19937 rng(ZelVideoTestSeed());
    struct Bytes
    {
        // The plain forms appear twice in the table, once against each instruction set; the name
        // tells the rows apart in a failure message.
        ZelResampleColumnsFunc plain, vector;
        const char *name;
    } bytes[] = {
        {ZelResampleColumnsLinear_c, ZelResampleColumnsLinear_sse2, "linear"},
        {ZelResampleColumnsCubic_c, ZelResampleColumnsCubic_sse2, "cubic"},
        {ZelResampleColumnsLinear_c, ZelResampleColumnsLinear_ssse3, "linear ssse3"},
        {ZelResampleColumnsCubic_c, ZelResampleColumnsCubic_ssse3, "cubic ssse3"},
    };
    // 16-bit rows: a random pitch in elements, the two samples left of each
    // row and three right of it inside the pitch (the edge copies).
    auto wide = [&rng](ZelUint32 rows, ZelUint32 width, ZelInt32 *pitch) {
        *pitch = (ZelInt32)(width + 5 + rng() % 7);
        // Callers pass data() + 2, which makes the two elements on the left available even in the
        // first row. For width 10 the pitch is 15 to 21, so the three elements on the right of one
        // row and the two on the left of the next don't overlap. The 8 extra elements follow the
        // last row.
        std::vector<ZelInt16> v((size_t)*pitch * rows + 8);
        for (auto &x : v)
            x = (ZelInt16)rng();
        return v;
    };
    for (ZelUint32 w = 1; w <= 130; w++)
    {
        ZelUint32 srcRows = 1 + rng() % 12, dstRows = 1 + rng() % 12;
        ZelTestPlane src(rng, srcRows, w, true);
        for (const Bytes &b : bytes)
        {
            ZelTestPlane out(rng, dstRows, w, true), out2(out);
            b.plain(src.first, src.pitch, w, srcRows, out.first, out.pitch, dstRows);
            b.vector(src.first, src.pitch, w, srcRows, out2.first, out2.pitch, dstRows);
            ASSERT_EQ(out.buffer, out2.buffer) << b.name << " " << w << " x " << srcRows << " to " << dstRows;
        }
        ZelInt32 widePitch;
        // The call fills in widePitch as well as the vector, and the two copies share that pitch.
        // The pitch counts 16-bit elements, whereas that of the byte planes counts bytes.
        std::vector<ZelInt16> to16 = wide(dstRows, w, &widePitch), to16b = to16, to16c = to16;
        ZelResampleColumnsCubicTo16_c(src.first, src.pitch, w, srcRows, to16.data() + 2, widePitch, dstRows);
        ZelResampleColumnsCubicTo16_sse2(src.first, src.pitch, w, srcRows, to16b.data() + 2, widePitch, dstRows);
        ZelResampleColumnsCubicTo16_ssse3(src.first, src.pitch, w, srcRows, to16c.data() + 2, widePitch, dstRows);
        ASSERT_EQ(to16, to16b) << "to16 " << w << " x " << srcRows << " to " << dstRows;
        ASSERT_EQ(to16, to16c) << "to16 ssse3 " << w << " x " << srcRows << " to " << dstRows;
        // This overwrites widePitch with the pitch of the new source rows, so the calls that write
        // to16 have to be finished by now.
        std::vector<ZelInt16> from16 = wide(srcRows, w, &widePitch);
        ZelTestPlane out(rng, dstRows, w, true), out2(out);
        ZelResampleColumnsCubicFrom16_c(from16.data() + 2, widePitch, w, srcRows, out.first, out.pitch, dstRows);
        ZelResampleColumnsCubicFrom16_sse2(from16.data() + 2, widePitch, w, srcRows, out2.first, out2.pitch, dstRows);
        ASSERT_EQ(out.buffer, out2.buffer) << "from16 " << w << " x " << srcRows << " to " << dstRows;
    }
}

// All four forms of the 2:1 scaler at every width up to 130, each with the four settings of the
// two row flags.
TEST(ZelVectorForms, HalfScaler)
{
    // The AVX2 form is called directly here, not through the dispatch table, so nothing else would
    // keep a processor without AVX2 from running it. The assertion ends the test with a message
    // instead of an illegal instruction.
    ASSERT_TRUE(ZelProcessorHasAvx2()) << "the processor lacks the widest form's instruction set";
    std::mt19937 rng(ZelVideoTestSeed());
    for (ZelUint32 w = 1; w <= 130; w++)
        for (int flags = 0; flags < 4; flags++)
        {
            ZelUint32 h = 1 + rng() % 5;
            // One row of margin above and below, for the "row exists" flags.
            ZelTestPlane src(rng, 2 * h + 2, 2 * w, true), out(rng, h, w, true), out2(out), out3(out), out4(out);
            // One pitch into the buffer, past the upper margin row. The 2 * h picture rows follow,
            // and then the lower margin row.
            const ZelUint8 *first = src.first + src.pitch;
            // Bit 0 is above and bit 1 is below: flags = 2 means a row below the picture but none
            // above it. Values stay under 4, so the shift leaves 0 or 1.
            ZelUint8 above = (ZelUint8)(flags & 1), below = (ZelUint8)(flags >> 1);
            ZelScalePlaneHalf_c(first, src.pitch, out.first, out.pitch, w, h, above, below);
            ZelScalePlaneHalf_sse2(first, src.pitch, out2.first, out2.pitch, w, h, above, below);
            ZelScalePlaneHalf_ssse3(first, src.pitch, out3.first, out3.pitch, w, h, above, below);
            ZelScalePlaneHalf_avx2(first, src.pitch, out4.first, out4.pitch, w, h, above, below);
            ASSERT_EQ(out.buffer, out2.buffer) << w << "x" << h << " flags " << flags;
            ASSERT_EQ(out.buffer, out3.buffer) << "ssse3 " << w << "x" << h << " flags " << flags;
            ASSERT_EQ(out.buffer, out4.buffer) << "avx2 " << w << "x" << h << " flags " << flags;
        }
}

// Planes wider than one band of the SSSE3 form's carried row sums, so that
// bands follow each other, with widths ending mid-step.
TEST(ZelVectorForms, HalfScalerWide)
{
    std::mt19937 rng(ZelVideoTestSeed());
    // Widths of 1024 and 1040 are multiples of 16, and 1025 and 1041 have one column more; 2100 is
    // more than twice 1024. The SSE2 form is not part of this comparison.
    for (ZelUint32 w : {1024u, 1025u, 1040u, 1041u, 2100u})
        for (int flags = 0; flags < 4; flags++)
        {
            ZelUint32 h = 1 + rng() % 4;
            ZelTestPlane src(rng, 2 * h + 2, 2 * w, true), out(rng, h, w, true), out3(out), out4(out);
            const ZelUint8 *first = src.first + src.pitch;
            ZelUint8 above = (ZelUint8)(flags & 1), below = (ZelUint8)(flags >> 1);
            ZelScalePlaneHalf_c(first, src.pitch, out.first, out.pitch, w, h, above, below);
            ZelScalePlaneHalf_ssse3(first, src.pitch, out3.first, out3.pitch, w, h, above, below);
            ZelScalePlaneHalf_avx2(first, src.pitch, out4.first, out4.pitch, w, h, above, below);
            ASSERT_EQ(out.buffer, out3.buffer) << w << "x" << h << " flags " << flags;
            ASSERT_EQ(out.buffer, out4.buffer) << "avx2 " << w << "x" << h << " flags " << flags;
        }
}

// Pictures that fill their buffers exactly, first column first and last
// column last, so that under AddressSanitizer a read before the picture's
// first column or past its last one stops the test.
TEST(ZelVectorForms, HalfScalerReadsOnlyThePicture)
{
    std::mt19937 rng(ZelVideoTestSeed());
    for (ZelUint32 w = 1; w <= 130; w++)
        for (ZelUint32 h : {1u, 2u, 3u})
        {
            // 2 * w columns by 2 * h rows with no padding: w = 3 and h = 1 make 12 bytes, two rows
            // of six. The vector is the exact size on purpose; spare bytes would hide a read past
            // the end from AddressSanitizer.
            std::vector<ZelUint8> src(4 * (size_t)w * h);
            for (auto &b : src)
                b = (ZelUint8)rng();
            std::vector<ZelUint8> plain((size_t)w * h), sse2(plain.size()), ssse3(plain.size()), avx2(plain.size());
            // The pitch equals the row length, so rows touch. A read past the end of an inner row
            // lands in the next row and goes unreported; it is the first and last rows that border
            // on memory outside the vector.
            ZelInt32 pitch = (ZelInt32)(2 * w);
            // Both row flags are 0 because the buffer has no rows around the picture. A set flag
            // would allow a read outside the vector.
            ZelScalePlaneHalf_c(src.data(), pitch, plain.data(), (ZelInt32)w, w, h, 0, 0);
            ZelScalePlaneHalf_sse2(src.data(), pitch, sse2.data(), (ZelInt32)w, w, h, 0, 0);
            ZelScalePlaneHalf_ssse3(src.data(), pitch, ssse3.data(), (ZelInt32)w, w, h, 0, 0);
            ZelScalePlaneHalf_avx2(src.data(), pitch, avx2.data(), (ZelInt32)w, w, h, 0, 0);
            ASSERT_EQ(plain, sse2) << w << "x" << h;
            ASSERT_EQ(plain, ssse3) << "ssse3 " << w << "x" << h;
            ASSERT_EQ(plain, avx2) << "avx2 " << w << "x" << h;
        }
}

// The 2:1 kernel's sums at their limits: samples of only 0 and 255.
TEST(ZelVectorForms, HalfScalerExtremes)
{
    std::mt19937 rng(ZelVideoTestSeed());
    for (int pattern = 0; pattern < 3; pattern++)
        for (ZelUint32 w : {5u, 16u, 17u, 40u, 63u, 96u, 113u})
        {
            ZelUint32 h = 4;
            ZelTestPlane src(rng, 2 * h, 2 * w, false, true);
            // Pattern 0 is all 255, pattern 1 all 0, and pattern 2 picks one of the two for each
            // byte. The fill covers the whole buffer, so bytes around the picture are extreme
            // values too.
            for (auto &b : src.buffer)
                b = pattern == 0 ? 255 : pattern == 1 ? 0 : (rng() & 1) ? 255 : 0;
            ZelTestPlane out(rng, h, w, true), out2(out), out3(out), out4(out);
            // No margin rows were allocated here, unlike in the tests that vary the flags, so both
            // flags must be 0.
            ZelScalePlaneHalf_c(src.first, src.pitch, out.first, out.pitch, w, h, 0, 0);
            ZelScalePlaneHalf_sse2(src.first, src.pitch, out2.first, out2.pitch, w, h, 0, 0);
            ZelScalePlaneHalf_ssse3(src.first, src.pitch, out3.first, out3.pitch, w, h, 0, 0);
            ZelScalePlaneHalf_avx2(src.first, src.pitch, out4.first, out4.pitch, w, h, 0, 0);
            ASSERT_EQ(out.buffer, out2.buffer) << "pattern " << pattern << " width " << w;
            ASSERT_EQ(out.buffer, out3.buffer) << "ssse3 pattern " << pattern << " width " << w;
            ASSERT_EQ(out.buffer, out4.buffer) << "avx2 pattern " << pattern << " width " << w;
        }
}

// Horizontal scaling from srcWidth to dstWidth over one to three rows. Besides random pairs of
// widths, some rounds are steered to particular ratios, since the vector forms choose their way of
// loading by ratio.
TEST(ZelVectorForms, RowResamplers)
{
    std::mt19937 rng(ZelVideoTestSeed());
    struct Bytes
    {
        ZelResampleRowsFunc plain, vector;
        const char *name;
    } bytes[] = {
        {ZelResampleRowsLinear_c, ZelResampleRowsLinear_sse2, "linear"},
        {ZelResampleRowsCubic_c, ZelResampleRowsCubic_sse2, "cubic"},
        {ZelResampleRowsLinear_c, ZelResampleRowsLinear_ssse3, "linear ssse3"},
        {ZelResampleRowsCubic_c, ZelResampleRowsCubic_ssse3, "cubic ssse3"},
    };
    // Simpler than its namesake in the column test: rows may follow each other directly, as the
    // pitch can equal the width. The 8 extra elements take up the start at data() + 2 and leave at
    // least six behind the last row.
    auto wide = [&rng](ZelUint32 rows, ZelUint32 width, ZelInt32 *pitch) {
        *pitch = (ZelInt32)(width + rng() % 7);
        std::vector<ZelInt16> v((size_t)*pitch * rows + 8);
        for (auto &x : v)
            x = (ZelInt16)rng();
        return v;
    };
    for (int round = 0; round < 400; round++)
    {
        // Down- and upscaling, and the same width; every fourth round a
        // ratio near the 3:2 limit of the SSSE3 forms' one-load groups, and
        // every fourth a downscale between 3:2 and 5:1, whose groups take
        // two loads up to about 4:1.
        ZelUint32 srcWidth = 1 + rng() % 130, dstWidth = round % 8 == 0 ? srcWidth : 1 + rng() % 130;
        // For srcWidth = 90 this gives 61 to 64, a ratio of about 1.5 to 1.4. The leading 1 keeps
        // the width above zero when the division yields 0, as it does for srcWidth = 1.
        if (round % 4 == 1)
            dstWidth = 1 + srcWidth * 2 / 3 + rng() % 4;
        // The divisor runs from 3 to 10, so srcWidth = 100 gives between 67 and 21 columns.
        // Multiplying by 2 before the division keeps the odd divisors useful: a divisor of 5
        // stands for a ratio of 2.5.
        if (round % 4 == 3)
            dstWidth = 1 + srcWidth * 2 / (3 + rng() % 8);
        ZelUint32 rows = 1 + rng() % 3;
        ZelTestPlane src(rng, rows, srcWidth, true);
        // The scratch the vector forms may use: 8 bytes per output column,
        // exactly, so that AddressSanitizer sees any use beyond it.
        std::vector<ZelUint8> scratch(8 * (size_t)dstWidth);
        for (const Bytes &b : bytes)
        {
            ZelTestPlane out(rng, rows, dstWidth, true), out2(out);
            // The plain form is passed a null scratch while the vector form gets a real one. The
            // scratch is not cleared between calls, so a vector form has to give the right bytes
            // whatever an earlier call left there.
            b.plain(src.first, src.pitch, srcWidth, rows, out.first, out.pitch, dstWidth, nullptr);
            b.vector(src.first, src.pitch, srcWidth, rows, out2.first, out2.pitch, dstWidth, scratch.data());
            ASSERT_EQ(out.buffer, out2.buffer) << b.name << " " << srcWidth << " to " << dstWidth;
        }
        ZelInt32 widePitch;
        std::vector<ZelInt16> to16 = wide(rows, dstWidth, &widePitch), to16b = to16, to16c = to16;
        ZelResampleRowsCubicTo16_c(src.first, src.pitch, srcWidth, rows, to16.data() + 2, widePitch, dstWidth, nullptr);
        // The SSE2 form is called without a scratch here, as the plain one is, while the SSSE3
        // form is given the buffer. The same holds for the reading direction further down.
        ZelResampleRowsCubicTo16_sse2(src.first, src.pitch, srcWidth, rows, to16b.data() + 2, widePitch, dstWidth,
                                      nullptr);
        ZelResampleRowsCubicTo16_ssse3(src.first, src.pitch, srcWidth, rows, to16c.data() + 2, widePitch, dstWidth,
                                       scratch.data());
        ASSERT_EQ(to16, to16b) << "to16 " << srcWidth << " to " << dstWidth;
        ASSERT_EQ(to16, to16c) << "to16 ssse3 " << srcWidth << " to " << dstWidth;
        // Now the 16-bit rows are the source, so they are srcWidth wide, and widePitch changes
        // with them.
        std::vector<ZelInt16> from16 = wide(rows, srcWidth, &widePitch);
        ZelTestPlane out(rng, rows, dstWidth, true), out2(out), out3(out);
        ZelResampleRowsCubicFrom16_c(from16.data() + 2, widePitch, srcWidth, rows, out.first, out.pitch, dstWidth,
                                     nullptr);
        ZelResampleRowsCubicFrom16_sse2(from16.data() + 2, widePitch, srcWidth, rows, out2.first, out2.pitch,
                                        dstWidth, nullptr);
        ZelResampleRowsCubicFrom16_ssse3(from16.data() + 2, widePitch, srcWidth, rows, out3.first, out3.pitch,
                                         dstWidth, scratch.data());
        ASSERT_EQ(out.buffer, out2.buffer) << "from16 " << srcWidth << " to " << dstWidth;
        ASSERT_EQ(out.buffer, out3.buffer) << "from16 ssse3 " << srcWidth << " to " << dstWidth;
    }
}

// Scales by 4 in both directions. The forms are compared on the output and on the scratch, so a
// vector form must store the same intermediate bytes and not merely reach the same picture.
TEST(ZelVectorForms, QuarterScaler)
{
    std::mt19937 rng(ZelVideoTestSeed());
    for (ZelUint32 w = 1; w <= 130; w++)
    {
        ZelUint32 h = 1 + rng() % 5;
        ZelTestPlane src(rng, 4 * h, 4 * w, true), out(rng, h, w, true), out2(out), out3(out);
        // The scratch is part of what the kernel writes.
        std::vector<ZelUint8> scratch(4 * (size_t)w * h + 16), scratch2(scratch), scratch3(scratch);
        ZelScalePlaneQuarter_c(src.first, src.pitch, out.first, out.pitch, scratch.data(), w, h);
        ZelScalePlaneQuarter_sse2(src.first, src.pitch, out2.first, out2.pitch, scratch2.data(), w, h);
        ZelScalePlaneQuarter_ssse3(src.first, src.pitch, out3.first, out3.pitch, scratch3.data(), w, h);
        ASSERT_EQ(out.buffer, out2.buffer) << w << "x" << h;
        ASSERT_EQ(scratch, scratch2) << w << "x" << h;
        ASSERT_EQ(out.buffer, out3.buffer) << "ssse3 " << w << "x" << h;
        ASSERT_EQ(scratch, scratch3) << "ssse3 " << w << "x" << h;
    }
}

// Every 4 x 4 source block becomes a 3 x 3 output block, with sizes rounded up to whole blocks for
// the buffers but passed to the kernels as they are.
TEST(ZelVectorForms, ThreeQuartersScaler)
{
    std::mt19937 rng(ZelVideoTestSeed());
    for (ZelUint32 w = 1; w <= 130; w++)
    {
        // Whole 3 x 3 blocks are written, so the planes hold whole blocks;
        // widths and heights that are no multiple of 3 still end inside one.
        ZelUint32 h = 1 + rng() % 8, blocks = (w + 2) / 3, bands = (h + 2) / 3;
        // With w = 4 and h = 7 there are 2 blocks and 3 bands: a source of 8 x 12 samples and an
        // output of 6 x 9. Sizing the output as 4 x 7 would let the last blocks write outside it.
        ZelTestPlane src(rng, 4 * bands, 4 * blocks, true), out(rng, 3 * bands, 3 * blocks, true), out2(out),
            out3(out);
        ZelScalePlaneThreeQuarters_c(src.first, src.pitch, out.first, out.pitch, w, h);
        ZelScalePlaneThreeQuarters_sse2(src.first, src.pitch, out2.first, out2.pitch, w, h);
        ZelScalePlaneThreeQuarters_ssse3(src.first, src.pitch, out3.first, out3.pitch, w, h);
        ASSERT_EQ(out.buffer, out2.buffer) << w << "x" << h;
        ASSERT_EQ(out.buffer, out3.buffer) << "ssse3 " << w << "x" << h;
    }
}

// The packed readers with a turn, at all four angles. Width and height passed to the kernels are
// those of the source; for 90 and 270 degrees the planes they fill are rows wide and w high.
TEST(ZelVectorForms, RotatedPackedReaders)
{
    std::mt19937 rng(ZelVideoTestSeed());
    struct Pair
    {
        ZelConvertToI420RotateFunc plain, vector;
    } pairs[] = {{ZelConvertYUY2ToI420Rotate_c, ZelConvertYUY2ToI420Rotate_sse2},
                 {ZelConvertUYVYToI420Rotate_c, ZelConvertUYVYToI420Rotate_sse2}};
    for (ZelUint32 w = 1; w <= 130; w++)
        for (ZelInt32 angle : {0, 90, 180, 270})
            for (const Pair &p : pairs)
            {
                ZelInt32 h = 1 + (ZelInt32)(rng() % 7);
                ZelUint32 rows = (ZelUint32)h;
                // The sign is drawn after rows was set, so rows keeps the positive height that the
                // buffers need.
                if (rng() & 1)
                    h = -h;
                // Destination planes large enough for either orientation.
                ZelUint32 side = w > rows ? w : rows;
                // Two bytes per source pixel. The packed picture keeps its own shape, while the
                // planes below are square: 130 x 7 turned by 90 degrees needs 130 luma rows.
                ZelTestPlane packed(rng, rows, 2 * w, false);
                ZelTestPlane y(rng, side + 1, side, false), u(rng, side / 2 + 1, side / 2 + 1, false),
                    v(rng, side / 2 + 1, side / 2 + 1, false);
                ZelTestPlane y2(y), u2(u), v2(v);
                p.plain(y.first, y.pitch, u.first, u.pitch, v.first, v.pitch, packed.first, packed.pitch, w, h, angle);
                p.vector(y2.first, y2.pitch, u2.first, u2.pitch, v2.first, v2.pitch, packed.first, packed.pitch, w, h,
                         angle);
                ASSERT_EQ(y.buffer, y2.buffer) << w << "x" << h << " angle " << angle;
                ASSERT_EQ(u.buffer, u2.buffer) << w << "x" << h << " angle " << angle;
                ASSERT_EQ(v.buffer, v2.buffer) << w << "x" << h << " angle " << angle;
            }
}

// Quarter turns of pictures taller than one 16-row tile and wider than one
// 128-column tile, with odd widths and heights at the tile edges.
TEST(ZelVectorForms, RotatedPackedReadersAcrossTiles)
{
    std::mt19937 rng(ZelVideoTestSeed());
    // Sizes on a tile edge, such as 128 x 32, stand beside sizes one past it, such as 129 x 33.
    // 257 is two tiles of columns and one more, 47 is one row short of three tiles, and the
    // negative heights repeat the crossing with the sign that the readers also accept.
    const struct
    {
        ZelUint32 width;
        ZelInt32 height;
    } sizes[] = {{16, 16}, {17, 17}, {128, 32}, {129, 33}, {130, -31}, {257, 47}, {300, -48}, {31, 129}, {2, 65}};
    for (const auto &s : sizes)
        for (ZelInt32 angle : {90, 270})
            for (bool yuy2 : {true, false})
            {
                ZelUint32 rows = (ZelUint32)(s.height < 0 ? -s.height : s.height);
                // The longer side of the source sizes both dimensions of the planes: 2 x 65
                // becomes 65 wide and 2 high after a quarter turn.
                ZelUint32 side = s.width > rows ? s.width : rows;
                ZelTestPlane packed(rng, rows, 2 * s.width, false);
                ZelTestPlane y(rng, side + 1, side, false), u(rng, side / 2 + 1, side / 2 + 1, false),
                    v(rng, side / 2 + 1, side / 2 + 1, false);
                ZelTestPlane y2(y), u2(u), v2(v);
                // Both choices depend on the same flag, so the plain and the vector reader are of
                // the same format. The flag also ends the failure message, as 1 for YUY2 and 0 for
                // UYVY.
                auto plain = yuy2 ? ZelConvertYUY2ToI420Rotate_c : ZelConvertUYVYToI420Rotate_c;
                auto vector = yuy2 ? ZelConvertYUY2ToI420Rotate_sse2 : ZelConvertUYVYToI420Rotate_sse2;
                plain(y.first, y.pitch, u.first, u.pitch, v.first, v.pitch, packed.first, packed.pitch, s.width,
                      s.height, angle);
                vector(y2.first, y2.pitch, u2.first, u2.pitch, v2.first, v2.pitch, packed.first, packed.pitch, s.width,
                       s.height, angle);
                ASSERT_EQ(y.buffer, y2.buffer) << s.width << "x" << s.height << " angle " << angle << " " << yuy2;
                ASSERT_EQ(u.buffer, u2.buffer) << s.width << "x" << s.height << " angle " << angle << " " << yuy2;
                ASSERT_EQ(v.buffer, v2.buffer) << s.width << "x" << s.height << " angle " << angle << " " << yuy2;
            }
}

// The 4:3 kernels' sums at their limits: samples of only 0 and 255, so that
// every weighted pair and every wrapped 16-bit total meets its extremes.
TEST(ZelVectorForms, ThreeQuartersScalerExtremes)
{
    std::mt19937 rng(ZelVideoTestSeed());
    // The widths are whole numbers of 3-column blocks, from 4 blocks at 12 to 17 at 51, which is
    // one block more than the 16 at 48. Widths that end inside a block are left to the sweep in
    // ThreeQuartersScaler.
    for (int pattern = 0; pattern < 3; pattern++)
        for (ZelUint32 w : {12u, 24u, 48u, 51u})
        {
            ZelUint32 h = 6, blocks = (w + 2) / 3, bands = (h + 2) / 3;
            ZelTestPlane src(rng, 4 * bands, 4 * blocks, false, true);
            // The draw is made only in pattern 2, as the conditional evaluates just the chosen
            // branch. Mixed values put 0 next to 255 within a weighted pair, which the two flat
            // patterns can't do.
            for (auto &b : src.buffer)
                b = pattern == 0 ? 255 : pattern == 1 ? 0 : (rng() & 1) ? 255 : 0;
            ZelTestPlane out(rng, 3 * bands, 3 * blocks, true), out2(out), out3(out);
            ZelScalePlaneThreeQuarters_c(src.first, src.pitch, out.first, out.pitch, w, h);
            ZelScalePlaneThreeQuarters_sse2(src.first, src.pitch, out2.first, out2.pitch, w, h);
            ZelScalePlaneThreeQuarters_ssse3(src.first, src.pitch, out3.first, out3.pitch, w, h);
            ASSERT_EQ(out.buffer, out2.buffer) << "pattern " << pattern << " width " << w;
            ASSERT_EQ(out.buffer, out3.buffer) << "ssse3 pattern " << pattern << " width " << w;
        }
}
