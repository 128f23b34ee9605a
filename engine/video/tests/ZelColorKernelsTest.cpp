// The colour and packed 4:2:2 kernels: worked values, edge rules, the
// dither table and its levels, and agreement with libyuv where the
// arithmetic is the same.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "ZelColorKernels.h"
#include "ZelVideoKernels.h"
#include "ZelVideoTestSupport.h"

namespace
{

struct Rgb
{
    // The channels are ints rather than bytes, so a failed EXPECT_EQ prints numbers instead of
    // characters.
    int r, g, b;
};

// One 2 x 2 block of constant Y, U, V through a YUV-to-BGRA kernel.
Rgb ConvertOne(ZelConvertI420ToRgb32Func f, ZelUint8 y, ZelUint8 u, ZelUint8 v)
{
    // Four equal luma samples and one chroma pair make the smallest picture the kernel writes. The
    // pitches are 2 for luma, 1 for chroma and 8 for the output, and the final 0 turns dithering
    // off, so the result depends on the inputs alone.
    ZelUint8 yp[4] = {y, y, y, y};
    ZelUint8 out[16] = {};
    f(yp, 2, &u, 1, &v, 1, out, 8, 2, 2, 0);
    // The bytes are read as blue, green, red, alpha, so this helper fits only kernels with the
    // BGRA order. Any other order would come back with its channels exchanged.
    return {out[2], out[1], out[0]};
}

}  // namespace

TEST(ZelColorKernels, YuvToRgbWorkedValues)
{
    // The dispatch is set before the first conversion, so the exact values below do not rest on
    // the state an earlier test left behind.
    ZelVideoCpuDispatchWithFeatures(0);
    struct Case
    {
        ZelConvertI420ToRgb32Func f;
        ZelUint8 y, u, v;
        // The wanted values are the kernel's integer results, not ideal ones. Luma 235 with
        // neutral chroma gives 254, not 255, and BT.709 reaches 255 in green only. A change in
        // rounding or in the order of the shifts shows up here first.
        Rgb want;
    } cases[] = {
        {ZelConvertI420ToBgra, 235, 128, 128, {254, 254, 254}},
        {ZelConvertI420ToBgraBt709, 235, 128, 128, {254, 255, 254}},
        {ZelConvertI420ToBgra, 16, 128, 128, {0, 0, 0}},
        {ZelConvertI420ToBgraBt709, 16, 128, 128, {0, 0, 0}},
        {ZelConvertI420ToBgra, 255, 128, 128, {255, 255, 255}},
        {ZelConvertI420ToBgra, 81, 90, 240, {253, 0, 0}},
        {ZelConvertI420ToBgraBt709, 81, 90, 240, {255, 25, 0}},
    };
    for (const Case &c : cases)
    {
        Rgb got = ConvertOne(c.f, c.y, c.u, c.v);
        // The casts matter: a ZelUint8 sent to the stream would be printed as a character.
        EXPECT_EQ(got.r, c.want.r) << (int)c.y << "," << (int)c.u << "," << (int)c.v;
        EXPECT_EQ(got.g, c.want.g) << (int)c.y << "," << (int)c.u << "," << (int)c.v;
        EXPECT_EQ(got.b, c.want.b) << (int)c.y << "," << (int)c.u << "," << (int)c.v;
    }
}

TEST(ZelColorKernels, YuvToRgbByteOrdersAndAlpha)
{
    ZelVideoCpuDispatchWithFeatures(0);
    struct Case
    {
        ZelConvertI420ToRgb32Func f;
        // Byte offsets of each channel within a pixel. The kernel names list the bytes in memory
        // order, so Abgr has alpha at byte 0 and red at byte 3.
        int r, g, b, a;
    } cases[] = {
        {ZelConvertI420ToAbgr, 3, 2, 1, 0},
        {ZelConvertI420ToArgb, 1, 2, 3, 0},
        {ZelConvertI420ToBgra, 2, 1, 0, 3},
        {ZelConvertI420ToRgba, 0, 1, 2, 3},
    };
    for (const Case &c : cases)
    {
        // The sample 81, 90, 240 is the one that gives 253, 0, 0 in the worked values, so one
        // bright byte marks where red was stored. The output starts at zero, so an alpha of 255
        // must have been written by the kernel.
        ZelUint8 y[4] = {81, 81, 81, 81}, u = 90, v = 240, out[16] = {};
        c.f(y, 2, &u, 1, &v, 1, out, 8, 2, 2, 0);
        for (int p = 0; p < 4; p++)
        {
            EXPECT_EQ(out[4 * p + c.r], 253);
            EXPECT_EQ(out[4 * p + c.g], 0);
            EXPECT_EQ(out[4 * p + c.b], 0);
            EXPECT_EQ(out[4 * p + c.a], 255);
        }
    }
}

TEST(ZelColorKernels, YuvToRgbConvertsWholeBlocksOnly)
{
    ZelVideoCpuDispatchWithFeatures(0);
    // An odd width and height leave a last column and row outside any 2 x 2 block, and the pitch
    // of 76 adds 8 bytes of padding to each row. All of these must keep the fill.
    const int w = 17, h = 5, pitch = 4 * w + 8;
    // Luma 100 with neutral chroma gives a mid grey with alpha 255. Neither value is 0xEE, so a
    // byte that still holds 0xEE was surely not written.
    std::vector<ZelUint8> y(w * h, 100), u(9 * 3, 128), v(9 * 3, 128), out(pitch * h, 0xEE);
    ZelConvertI420ToBgra(y.data(), w, u.data(), 9, v.data(), 9, out.data(), pitch, w, h, 0);
    for (int r = 0; r < h; r++)
        for (int x = 0; x < pitch; x++)
        {
            // For 17 x 5 the whole blocks cover 16 x 4, which is bytes 0 to 63 of rows 0 to 3.
            bool written = r < 4 && x < 4 * 16;
            if (!written)
                ASSERT_EQ(out[r * pitch + x], 0xEE) << "row " << r << " byte " << x;
            else
                ASSERT_NE(out[r * pitch + x], 0xEE) << "row " << r << " byte " << x;
        }
    // Below 2 in either direction nothing is written.
    std::vector<ZelUint8> none(64, 0xEE);
    // Width 1 with height 4, then width 4 with height 1: each call has one direction large enough,
    // so each limit is tested by itself.
    ZelConvertI420ToBgra(y.data(), w, u.data(), 9, v.data(), 9, none.data(), 16, 1, 4, 0);
    ZelConvertI420ToBgra(y.data(), w, u.data(), 9, v.data(), 9, none.data(), 16, 4, 1, 0);
    EXPECT_EQ(none, std::vector<ZelUint8>(64, 0xEE));
}

TEST(ZelColorKernels, RgbToYuvWorkedValues)
{
    ZelVideoCpuDispatchWithFeatures(0);
    struct Case
    {
        Rgb in;
        // Exact integer results again: full red gives V 239 and full blue gives U 239, one short
        // of the nominal maximum of 240.
        int y, u, v;
    } cases[] = {
        {{255, 255, 255}, 235, 128, 128}, {{0, 0, 0}, 16, 128, 128},   {{255, 0, 0}, 81, 90, 239},
        {{0, 255, 0}, 144, 54, 34},       {{0, 0, 255}, 40, 239, 110},
    };
    for (const Case &c : cases)
    {
        // Each source layout and both methods.
        struct Layout
        {
            ZelConvertToI420Func f;
            // Bytes per pixel, then the offsets of red, green and blue within the pixel.
            int size, r, g, b;
        } layouts[] = {
            {ZelConvertAbgrToI420, 4, 3, 2, 1}, {ZelConvertArgbToI420, 4, 1, 2, 3}, {ZelConvertBgraToI420, 4, 2, 1, 0},
            {ZelConvertRgbaToI420, 4, 0, 1, 2}, {ZelConvertRgb24ToI420, 3, 0, 1, 2}, {ZelConvertBgr24ToI420, 3, 2, 1, 0},
        };
        for (const Layout &l : layouts)
        {
            // Large enough for four 4-byte pixels; the 3-byte layouts use the first 12 bytes. The
            // alpha byte of the 4-byte layouts stays 0, so the wanted values also show that alpha
            // has no influence.
            ZelUint8 src[2 * 8] = {};
            for (int p = 0; p < 4; p++)
            {
                // p / 2 is the row and p % 2 the column, with rows packed tightly. For 3-byte
                // pixels, p = 3 lands at 6 + 3 = byte 9.
                ZelUint8 *px = src + (p / 2) * 2 * l.size + (p % 2) * l.size;
                px[l.r] = (ZelUint8)c.in.r, px[l.g] = (ZelUint8)c.in.g, px[l.b] = (ZelUint8)c.in.b;
            }
            ZelUint8 y[4], u, v;
            l.f(y, 2, &u, 1, &v, 1, src, 2 * l.size, 2, 2);
            EXPECT_EQ(y[0], c.y) << c.in.r << "," << c.in.g << "," << c.in.b << " size " << l.size;
            EXPECT_EQ(y[3], c.y);
            EXPECT_EQ(u, c.u) << c.in.r << "," << c.in.g << "," << c.in.b << " size " << l.size;
            EXPECT_EQ(v, c.v) << c.in.r << "," << c.in.g << "," << c.in.b << " size " << l.size;
        }
    }
}

TEST(ZelColorKernels, RedAndBlueBlockGivesTheSameChromaInBothMethods)
{
    ZelVideoCpuDispatchWithFeatures(0);
    // Each row is one red and one blue pixel. Red alone has chroma 90, 239 and blue alone 239,
    // 110, so the means are 164.5 and 174.5, which round up to 165 and 175.
    ZelUint8 bgra[16] = {0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0};
    ZelUint8 bgr[12] = {0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0};
    ZelUint8 y[4], u, v;
    ZelConvertBgraToI420(y, 2, &u, 1, &v, 1, bgra, 8, 2, 2);
    EXPECT_EQ(u, 165);
    EXPECT_EQ(v, 175);
    ZelConvertBgr24ToI420(y, 2, &u, 1, &v, 1, bgr, 6, 2, 2);
    EXPECT_EQ(u, 165);
    EXPECT_EQ(v, 175);
}

TEST(ZelColorKernels, RgbToYuvOddSizesRepeatTheEdges)
{
    ZelVideoCpuDispatchWithFeatures(0);
    std::mt19937 rng(ZelVideoTestSeed());
    // A 17 x 5 source fills 18 x 6 luma and 9 x 3 chroma samples. The pitches and the extra row in
    // each plane leave a margin on the right and below, where a write too far would be seen.
    const int w = 17, h = 5, ypitch = 20, cpitch = 10;
    std::vector<ZelUint8> src(w * 4 * h);
    for (auto &b : src)
        b = (ZelUint8)rng();
    // Luma lies in 16..235 and chroma in 16..240, so a fill of 1 marks
    // bytes that were not written.
    std::vector<ZelUint8> y(ypitch * 7, 1), u(cpitch * 4, 1), v(cpitch * 4, 1);
    ZelConvertRgbaToI420(y.data(), ypitch, u.data(), cpitch, v.data(), cpitch, src.data(), 4 * w, w, h);
    // Comparing two booleans checks both directions at once: each sample inside the rounded-up
    // size must be written, and each one outside must keep its fill.
    for (int r = 0; r < 7; r++)
        for (int x = 0; x < ypitch; x++)
            EXPECT_EQ(y[r * ypitch + x] != 1, r < 6 && x < 18) << "luma " << r << "," << x;
    // The loop includes row 5, so the repeated corner is checked as well.
    for (int r = 0; r < 6; r++)
        EXPECT_EQ(y[r * ypitch + 17], y[r * ypitch + 16]) << "row " << r;
    for (int x = 0; x < 18; x++)
        EXPECT_EQ(y[5 * ypitch + x], y[4 * ypitch + x]) << "column " << x;
    for (int r = 0; r < 4; r++)
        for (int x = 0; x < cpitch; x++)
        {
            EXPECT_EQ(u[r * cpitch + x] != 1, r < 3 && x < 9) << "chroma " << r << "," << x;
            EXPECT_EQ(v[r * cpitch + x] != 1, r < 3 && x < 9) << "chroma " << r << "," << x;
        }

    // A negative height reads the rows bottom-up into the same planes.
    std::vector<ZelUint8> flipped(src.size());
    // The rows are stored in reverse here, so reading them bottom-up restores the original order,
    // and the output must equal the first conversion exactly.
    for (int r = 0; r < h; r++)
        std::memcpy(&flipped[(h - 1 - r) * 4 * w], &src[r * 4 * w], 4 * w);
    std::vector<ZelUint8> y2(y.size(), 1), u2(u.size(), 1), v2(v.size(), 1);
    // With a negative height the source pointer still names the first byte of the buffer, not the
    // last row, and the pitch stays positive.
    ZelConvertRgbaToI420(y2.data(), ypitch, u2.data(), cpitch, v2.data(), cpitch, flipped.data(), 4 * w, w, -h);
    EXPECT_EQ(y, y2);
    EXPECT_EQ(u, u2);
    EXPECT_EQ(v, v2);
}

TEST(ZelColorKernels, Rgb24CornerRepeatsTheSamplesAboveIt)
{
    ZelVideoCpuDispatchWithFeatures(0);
    const int w = 5, h = 3, pitch = 3 * w;
    std::vector<ZelUint8> src(pitch * h, 40);
    std::vector<ZelUint8> y(8 * 4), u(4 * 2), v(4 * 2);
    for (ZelUint8 corner : {0, 255})
    {
        // The corner pixel starts at byte 2 * 15 + 12 = 42. Two of its bytes go to 0 and then 255
        // while the rest of the picture stays at 40, so a kernel that used this pixel would break
        // the equalities below.
        src[(h - 1) * pitch + 3 * (w - 1)] = corner;
        src[(h - 1) * pitch + 3 * (w - 1) + 1] = corner;
        ZelConvertRgb24ToI420(y.data(), 8, u.data(), 4, v.data(), 4, src.data(), pitch, w, h);
        EXPECT_EQ(y[2 * 8 + 4], y[1 * 8 + 4]);
        EXPECT_EQ(y[3 * 8 + 5], y[1 * 8 + 5]);
        // The corner's chroma is the rounded-up mean of the sample above it and the sample to its
        // left.
        EXPECT_EQ(u[1 * 4 + 2], (u[0 * 4 + 2] + u[1 * 4 + 1] + 1) >> 1);
    }
    // Height 1 and width 1: the corner comes from its own pixel.
    ZelUint8 px[3] = {255, 0, 0};
    // A single pixel still fills a whole 2 x 2 luma block, so four luma bytes are needed even for
    // a 1 x 1 source. The results match pure red in the worked values.
    ZelUint8 y1[4], u1, v1;
    ZelConvertRgb24ToI420(y1, 2, &u1, 1, &v1, 1, px, 3, 1, 1);
    EXPECT_EQ(y1[0], 81);
    EXPECT_EQ(y1[3], 81);
    EXPECT_EQ(u1, 90);
    EXPECT_EQ(v1, 239);
}

TEST(ZelColorKernels, BayerDemosaicOfTheTwoByTwoMosaic)
{
    ZelUint8 mosaic[4] = {10, 20, 30, 40};
    ZelUint8 bgra[16];
    ZelDemosaicBayerToBgra(mosaic, 2, 2, 2, bgra);
    // Blue, green, red for each pixel, with blue sampled at the top left and red at the bottom
    // right. The values fit averages that repeat the edge sample and round down: green of pixel 0
    // is (10 + 10 + 20 + 30) / 4 = 17, and its red is (10 + 20 + 30 + 40) / 4 = 25.
    const int want[4][3] = {{10, 17, 25}, {15, 20, 30}, {20, 30, 35}, {25, 32, 40}};
    for (int p = 0; p < 4; p++)
    {
        EXPECT_EQ(bgra[4 * p], want[p][0]) << p;
        EXPECT_EQ(bgra[4 * p + 1], want[p][1]) << p;
        EXPECT_EQ(bgra[4 * p + 2], want[p][2]) << p;
        EXPECT_EQ(bgra[4 * p + 3], 255) << p;
    }
    ZelVideoCpuDispatchWithFeatures(0);
    ZelUint8 y[4], u, v, yRef[4], uRef, vRef;
    ASSERT_TRUE(ZelConvertBayerToI420(y, 2, &u, 1, &v, 1, mosaic, 2, 2, 2));
    // The direct Bayer path must give the same planes as demosaicing to BGRA first and converting
    // that, so a change to either step has to keep both paths in agreement.
    ZelConvertBgraToI420(yRef, 2, &uRef, 1, &vRef, 1, bgra, 8, 2, 2);
    EXPECT_EQ(0, std::memcmp(y, yRef, 4));
    EXPECT_EQ(u, uRef);
    EXPECT_EQ(v, vRef);
}

TEST(ZelPackedKernels, Yuy2ToI420EdgeRules)
{
    ZelVideoCpuDispatchWithFeatures(0);
    // Chroma of two rows rounds up.
    ZelUint8 two[16] = {1, 10, 2, 20, 3, 30, 4, 40, 5, 11, 6, 21, 7, 31, 8, 41};
    ZelUint8 y[8], u[2], v[2];
    ZelConvertYUY2ToI420(y, 4, u, 2, v, 2, two, 8, 4, 2);
    EXPECT_EQ(u[0], 11);
    EXPECT_EQ(v[0], 21);
    EXPECT_EQ(y[4], 5);
    // Height 3: luma rows 0..3 (row 3 = row 2), chroma row 1 unaveraged.
    ZelUint8 three[24] = {1, 10, 2, 20, 3, 30, 4, 40, 5, 11, 6, 21, 7, 31, 8, 41, 9, 100, 9, 200, 9, 101, 9, 201};
    ZelUint8 y4[16], u4[4], v4[4];
    // An odd height is rounded up, so the planes need room for four luma rows and two chroma rows.
    // An odd width, tested further down, is rounded down instead.
    ZelConvertYUY2ToI420(y4, 4, u4, 2, v4, 2, three, 8, 4, 3);
    EXPECT_EQ(0, std::memcmp(y4 + 8, y4 + 12, 4));
    EXPECT_EQ(u4[2], 100);
    EXPECT_EQ(v4[3], 201);
    // Width 5: luma column 4 and chroma column 2 stay unwritten.
    ZelUint8 five[2 * 12] = {};
    // The source is all zeros, so a written luma sample could not be mistaken for the 0xEE fill.
    // Index 10 is column 4 of the second row.
    std::vector<ZelUint8> y5(6 * 2, 0xEE), u5(3, 0xEE), v5(3, 0xEE);
    ZelConvertYUY2ToI420(y5.data(), 6, u5.data(), 3, v5.data(), 3, five, 12, 5, 2);
    EXPECT_EQ(y5[4], 0xEE);
    EXPECT_EQ(y5[10], 0xEE);
    EXPECT_EQ(u5[2], 0xEE);
    EXPECT_EQ(v5[2], 0xEE);
}

TEST(ZelPackedKernels, SignedYuy2Limits)
{
    ZelVideoCpuDispatchWithFeatures(0);
    struct Case
    {
        ZelUint8 luma, chroma;
        // Luma is unsigned and goes from 0..255 to 16..235, while chroma is a signed byte with 0
        // as neutral. 0x80 is therefore -128, and it ends at 15, one below the usual minimum of
        // 16.
        int y, c;
    } cases[] = {{0, 127, 16, 240}, {255, 0x80, 235, 15}, {128, 0, 126, 128}};
    for (const Case &c : cases)
    {
        ZelUint8 src[8] = {c.luma, c.chroma, c.luma, c.chroma, c.luma, c.chroma, c.luma, c.chroma};
        ZelUint8 y[4], u, v;
        ZelConvertSignedYUY2ToI420(y, 2, &u, 1, &v, 1, src, 4, 2, 2);
        EXPECT_EQ(y[0], c.y);
        EXPECT_EQ(u, c.c);
        EXPECT_EQ(v, c.c);
    }
}

TEST(ZelPackedKernels, M420GroupsAndFlip)
{
    ZelVideoCpuDispatchWithFeatures(0);
    // Two groups of a 4 x 4 picture, group pitch 12.
    std::vector<ZelUint8> m420(24);
    for (int i = 0; i < 24; i++)
        m420[i] = (ZelUint8)i;
    ZelUint8 y[16], u[4], v[4];
    ZelConvertM420ToI420(y, 4, u, 2, v, 2, m420.data(), 12, 4, 4);
    EXPECT_EQ(y[4], 4);
    EXPECT_EQ(y[8], 12);
    EXPECT_EQ(u[0], 8);
    EXPECT_EQ(v[0], 9);
    EXPECT_EQ(u[3], 22);
    ZelUint8 yb[16], ub[4], vb[4];
    ZelConvertM420ToI420(yb, 4, ub, 2, vb, 2, m420.data(), 12, 4, -4);
    // A negative height reverses the order of the groups, while the two luma rows inside a group
    // keep their order: output rows 0 and 1 equal rows 2 and 3 of the upright result.
    EXPECT_EQ(0, std::memcmp(yb, y + 8, 8));
    EXPECT_EQ(ub[0], u[2]);

    // Flip: height 6 swaps chroma rows 0 and 2; height 5 swaps 0 and 1 and
    // leaves row 2.
    for (ZelUint32 h : {6u, 5u})
    {
        // The luma buffer has six rows for both heights. The flip works in place on all three
        // planes.
        std::vector<ZelUint8> luma(2 * 6), cu = {0, 1, 2}, cv = {0, 1, 2};
        for (int r = 0; r < 6; r++)
            luma[2 * r] = luma[2 * r + 1] = (ZelUint8)r;
        ZelI420FlipVertical(luma.data(), 2, cu.data(), 1, cv.data(), 1, 2, h);
        EXPECT_EQ(luma[0], h - 1);
        if (h == 6)
            EXPECT_EQ(cu, (std::vector<ZelUint8>{2, 1, 0}));
        else
            EXPECT_EQ(cu, (std::vector<ZelUint8>{1, 0, 2}));
    }
}

TEST(ZelPackedKernels, RotatedOddHeightLandsInsideThePicture)
{
    ZelVideoCpuDispatchWithFeatures(0);
    // A 4 x 3 YUY2 picture; luma values 10 * row + column.
    const int w = 4, h = 3;
    std::vector<ZelUint8> src(2 * w * h);
    for (int r = 0; r < h; r++)
        for (int x = 0; x < w; x++)
        {
            src[r * 2 * w + 2 * x] = (ZelUint8)(10 * r + x);
            // Chroma is held constant, so this test follows the positions of luma only.
            src[r * 2 * w + 2 * x + 1] = 128;
        }
    for (ZelInt32 angle : {90, 180, 270})
    {
        bool quarter = angle != 180;
        // A quarter turn exchanges the sides: the 4 x 3 picture becomes 3 wide and 4 high.
        int dw = quarter ? h : w, dh = quarter ? w : h;
        const int pitch = 8;
        std::vector<ZelUint8> y(pitch * 8, 0xEE), u(8 * 4, 0xEE), v(8 * 4, 0xEE);
        ZelConvertYUY2ToI420Rotate(y.data(), pitch, u.data(), 8, v.data(), 8, src.data(), 2 * w, w, h, angle);
        for (int r = 0; r < 8; r++)
            for (int x = 0; x < pitch; x++)
            {
                // All three source rows must arrive, and no repeated fourth row may appear, unlike
                // in the unrotated conversion, which rounds an odd height up.
                bool inside = r < dh && x < dw;
                // The source position for each output position, with 90 meaning clockwise. Output
                // 0,0 comes from row 2, column 0 (value 20) at 90, from row 2, column 3 (value 23)
                // at 180 and from row 0, column 3 (value 3) at 270. Outside the picture these
                // coordinates may be out of range and are not used.
                int sx, sy;
                if (angle == 90)
                    sx = r, sy = h - 1 - x;
                else if (angle == 180)
                    sx = w - 1 - x, sy = h - 1 - r;
                else
                    sx = w - 1 - r, sy = x;
                if (inside)
                    EXPECT_EQ(y[r * pitch + x], 10 * sy + sx) << angle << " at " << r << "," << x;
                else
                    EXPECT_EQ(y[r * pitch + x], 0xEE) << angle << " at " << r << "," << x;
            }
    }
}

TEST(ZelPackedKernels, DitheredPackingLevels)
{
    ZelVideoCpuDispatchWithFeatures(0);
    const int w = 16, h = 4;
    std::vector<ZelUint8> y(w * h), u(w / 2 * h / 2), v(w / 2 * h / 2);
    std::mt19937 rng(ZelVideoTestSeed());
    for (auto &b : y)
        b = (ZelUint8)rng();
    for (auto &b : u)
        b = (ZelUint8)rng();
    for (auto &b : v)
        b = (ZelUint8)rng();
    std::vector<ZelUint8> out(2 * w * h);
    // Level 0 stores the samples unchanged.
    ZelConvertI420ToYUY2(y.data(), w, u.data(), w / 2, v.data(), w / 2, out.data(), 2 * w, w, h, 0);
    for (int r = 0; r < h; r++)
        for (int i = 0; i < w / 2; i++)
        {
            // Each group of four bytes holds two luma samples and one chroma pair. Both rows of a
            // pair take the same chroma row, hence r / 2.
            ASSERT_EQ(out[r * 2 * w + 4 * i], y[r * w + 2 * i]);
            ASSERT_EQ(out[r * 2 * w + 4 * i + 1], u[(r / 2) * (w / 2) + i]);
            ASSERT_EQ(out[r * 2 * w + 4 * i + 2], y[r * w + 2 * i + 1]);
            ASSERT_EQ(out[r * 2 * w + 4 * i + 3], v[(r / 2) * (w / 2) + i]);
        }
    // Level 3 adds the entry itself to luma, saturating: with the luma start
    // pinned just before an entry of 15 (or -16), the sample of an 8-wide
    // picture that uses it stores 255 from 250 (or 0 from 5).
    struct Case
    {
        int entry;
        ZelUint8 sample, want;
    } cases[] = {{15, 250, 255}, {-16, 5, 0}};
    for (const Case &c : cases)
    {
        ZelUint32 index = 0;
        // The search has no end check. It stops because the table holds both values, which the
        // table-shape test below confirms with two entries of -16 and three of 15.
        while (g_ZelDither[index] != c.entry)
            index++;
        // Luma starts are rounded down to a multiple of 8, so the entry cannot be chosen as the
        // start directly. The start takes the multiple below it and the remainder, 0 to 7, becomes
        // the column, which is why the picture is 8 wide.
        ZelUint32 start = index & ~7u, column = index & 7u;
        std::vector<ZelUint8> flat(8 * 2, c.sample), chroma(4, 128), out8(16 * 2);
        // The three values are the luma, U and V starts, in that order. The source has to exist
        // while the conversion runs.
        ZelFixedRandomSource source({start, 0, 0});
        ZelConvertI420ToYUY2(flat.data(), 8, chroma.data(), 4, chroma.data(), 4, out8.data(), 16, 8, 2, 3);
        // The index is the same as 2 * column: column 5 gives 4 * 2 + 2 = byte 10, the luma byte
        // of that sample in row 0.
        EXPECT_EQ(out8[4 * (column / 2) + 2 * (column & 1)], c.want) << "entry " << c.entry;
    }
}

TEST(ZelColorKernels, DitherTableHasTheStatedShape)
{
    // Entry k counts the table values equal to k - 16, so the peak of 1600 at k = 16 belongs to
    // value 0. The counts add up to 16384, so the test can pass only for a table of that size.
    const int counts[32] = {2,    1,    5,    14,   16,   42,   65,   148,  228,  359, 506,
                            709,  957,  1268, 1438, 1528, 1600, 1578, 1478, 1267, 1004, 748,
                            551,  353,  205,  150,  83,   44,   23,   7,    4,    3};
    int seen[32] = {};
    for (int i = 0; i < ZEL_DITHER_SIZE; i++)
    {
        // These range checks must come before the count, because a value outside -16..15 would
        // index past the ends of seen.
        ASSERT_GE(g_ZelDither[i], -16);
        ASSERT_LE(g_ZelDither[i], 15);
        seen[g_ZelDither[i] + 16]++;
    }
    for (int k = 0; k < 32; k++)
        EXPECT_EQ(seen[k], counts[k]) << "value " << k - 16;
    const ZelInt16 first[16] = {-2, -1, 1, -2, -6, -4, 0, 2, 2, 2, -5, -5, 1, 3, -1, 0};
    for (int i = 0; i < 16; i++)
    {
        EXPECT_EQ(g_ZelDither[i], first[i]);
        // The first 16 entries are repeated after the end, so a run of up to 16 entries that
        // starts anywhere in the table can be read without wrapping.
        EXPECT_EQ(g_ZelDither[ZEL_DITHER_SIZE + i], first[i]);
    }
    // The table is indexed by value plus offset, so negative sums can be looked up: every index up
    // to the offset gives 0, and from offset + 255 on it gives 255.
    for (int i = 0; i < ZEL_SATURATION_SIZE; i++)
        ASSERT_EQ(g_ZelSaturation.v[i], std::min(255, std::max(0, i - ZEL_SATURATION_OFFSET)));
}

TEST(ZelColorKernels, DitherLevelsOnYuvToRgb)
{
    ZelVideoCpuDispatchWithFeatures(0);
    const int w = 20, h = 4;
    std::mt19937 rng(ZelVideoTestSeed());
    std::vector<ZelUint8> y(w * h), u(10 * 2), v(10 * 2);
    // Luma stays in 40..209 and chroma in 60..189, so adding an entry of -16..15 cannot reach 0 or
    // 255, and the planes themselves are never clamped in this test.
    for (auto &b : y)
        b = (ZelUint8)(40 + rng() % 170);
    for (auto &b : u)
        b = (ZelUint8)(60 + rng() % 130);
    for (auto &b : v)
        b = (ZelUint8)(60 + rng() % 130);
    std::vector<ZelUint8> a(4 * w * h), b(4 * w * h);
    ZelConvertI420ToBgra(y.data(), w, u.data(), 10, v.data(), 10, a.data(), 4 * w, w, h, 0);
    ZelConvertI420ToBgra(y.data(), w, u.data(), 10, v.data(), 10, b.data(), 4 * w, w, h, 0);
    EXPECT_EQ(a, b) << "level 0 is a pure function";

    // Level 3 with pinned starts equals a conversion of the planes dithered
    // by hand: luma by the entry itself at start + row x W8 + column (W8 =
    // 24 here), chroma by (entry + 1) >> 1 running on across row pairs.
    const ZelUint32 sY = 0x1238, sU = 0x0105, sV = 0x3FFE;
    {
        // The added high bits lie above the table mask, so they must have no effect. The inner
        // scope ends the fixed source before the later conversions.
        ZelFixedRandomSource source({sY | 0xC0000000u, sU | 0x4000u, sV});
        ZelConvertI420ToBgra(y.data(), w, u.data(), 10, v.data(), 10, a.data(), 4 * w, w, h, 3);
    }
    std::vector<ZelUint8> yd(y), ud(u), vd(v);
    for (int r = 0; r < h; r++)
        for (int x = 0; x < w; x++)
            yd[r * w + x] = ZelSaturate(y[r * w + x] + g_ZelDither[(sY + r * 24 + x) & ZEL_DITHER_MASK]);
    for (int k = 0; k < 20; k++)
    {
        // Halving with rounding maps -16 to -8 and 15 to 8. Chroma advances without padding, so
        // the second row of 10 starts at entry 10, whereas luma skips to the next multiple of 8
        // for each row.
        ud[k] = ZelSaturate(u[k] + ((g_ZelDither[(sU + k) & ZEL_DITHER_MASK] + 1) >> 1));
        vd[k] = ZelSaturate(v[k] + ((g_ZelDither[(sV + k) & ZEL_DITHER_MASK] + 1) >> 1));
    }
    ZelConvertI420ToBgra(yd.data(), w, ud.data(), 10, vd.data(), 10, b.data(), 4 * w, w, h, 0);
    EXPECT_EQ(a, b);

    // Level 2 moves luma by at most 8 and chroma by at most 4: the result
    // lies between the conversions of the planes moved by those bounds.
    for (int round = 0; round < 8; round++)
    {
        {
            ZelFixedRandomSource source({(ZelUint32)rng(), (ZelUint32)rng(), (ZelUint32)rng()});
            ZelConvertI420ToBgra(y.data(), w, u.data(), 10, v.data(), 10, a.data(), 4 * w, w, h, 2);
        }
        ZelConvertI420ToBgra(y.data(), w, u.data(), 10, v.data(), 10, b.data(), 4 * w, w, h, 0);
        // In integer arithmetic the bound is 9 + 6 + 8 + 2 = 25. It adds the luma, V and U
        // contributions together, so one limit serves every channel, and the 2 leaves room for
        // rounding.
        for (size_t i = 0; i < a.size(); i++)
            ASSERT_LE(std::abs(a[i] - b[i]), 8 * 149 / 128 + 4 * 204 / 128 + 4 * 129 / 64 + 2) << i;
    }
}

TEST(ZelColorKernels, LumaDitherStartsAreMultiplesOfEight)
{
    ZelVideoCpuDispatchWithFeatures(0);
    // A start value with its low three bits set behaves as the multiple of
    // 8 below it.
    ZelUint8 y[4] = {128, 128, 128, 128}, c = 128, a[16], b[16];
    {
        // 0x1237 without its low three bits is 0x1230, the start used in the second call. The
        // chroma starts are 0 both times, so only the luma start could make the outputs differ.
        ZelFixedRandomSource source({0x1237, 0, 0});
        ZelConvertI420ToBgra(y, 2, &c, 1, &c, 1, a, 8, 2, 2, 3);
    }
    {
        ZelFixedRandomSource source({0x1230, 0, 0});
        ZelConvertI420ToBgra(y, 2, &c, 1, &c, 1, b, 8, 2, 2, 3);
    }
    EXPECT_EQ(0, std::memcmp(a, b, 16));
}

// libyuv calls the byte orders by their 32-bit word: its ARGB is this
// engine's BGRA.
TEST(ZelColorKernelsReference, PackedAndRgbAgainstLibyuv)
{
    ZelVideoCpuDispatchWithFeatures(0);
    std::mt19937 rng(ZelVideoTestSeed());
    // Both sizes are even, so the edge rules for odd pictures play no part in the comparison.
    const int w = 64, h = 32;
    std::vector<ZelUint8> yuy2(2 * w * h), uyvy(2 * w * h), bgra(4 * w * h);
    for (auto &b : yuy2)
        b = (ZelUint8)rng();
    for (auto &b : uyvy)
        b = (ZelUint8)rng();
    for (auto &b : bgra)
        b = (ZelUint8)rng();
    std::vector<ZelUint8> y(w * h), u(w * h / 4), v(w * h / 4), ry(y.size()), ru(u.size()), rv(v.size());

    ZelConvertYUY2ToI420(y.data(), w, u.data(), w / 2, v.data(), w / 2, yuy2.data(), 2 * w, w, h);
    // The argument orders differ: the engine's kernels that produce I420 take the destination
    // planes first, while libyuv takes the source first.
    libyuv::YUY2ToI420(yuy2.data(), 2 * w, ry.data(), w, ru.data(), w / 2, rv.data(), w / 2, w, h);
    EXPECT_EQ(y, ry);
    EXPECT_EQ(u, ru);
    EXPECT_EQ(v, rv);
    ZelConvertUYVYToI420(y.data(), w, u.data(), w / 2, v.data(), w / 2, uyvy.data(), 2 * w, w, h);
    libyuv::UYVYToI420(uyvy.data(), 2 * w, ry.data(), w, ru.data(), w / 2, rv.data(), w / 2, w, h);
    EXPECT_EQ(y, ry);
    EXPECT_EQ(u, ru);
    EXPECT_EQ(v, rv);

    std::vector<ZelUint8> packed(2 * w * h), ref(2 * w * h);
    // The planes are those left by the UYVY conversion. Level 0 is needed, since any dithering
    // would make an exact match with libyuv impossible.
    ZelConvertI420ToYUY2(y.data(), w, u.data(), w / 2, v.data(), w / 2, packed.data(), 2 * w, w, h, 0);
    libyuv::I420ToYUY2(y.data(), w, u.data(), w / 2, v.data(), w / 2, ref.data(), 2 * w, w, h);
    EXPECT_EQ(packed, ref);
    ZelConvertI420ToUYVY(y.data(), w, u.data(), w / 2, v.data(), w / 2, packed.data(), 2 * w, w, h, 0);
    libyuv::I420ToUYVY(y.data(), w, u.data(), w / 2, v.data(), w / 2, ref.data(), 2 * w, w, h);
    EXPECT_EQ(packed, ref);

    // BT.601 RGB to I420 within 1.
    ZelConvertBgraToI420(y.data(), w, u.data(), w / 2, v.data(), w / 2, bgra.data(), 4 * w, w, h);
    libyuv::ARGBToI420(bgra.data(), 4 * w, ry.data(), w, ru.data(), w / 2, rv.data(), w / 2, w, h);
    int worst = 0;
    // One maximum is carried over luma and both chroma planes, so the limit of 1 holds for the
    // worst sample of all three.
    for (size_t i = 0; i < y.size(); i++)
        worst = std::max(worst, std::abs(y[i] - ry[i]));
    for (size_t i = 0; i < u.size(); i++)
        worst = std::max({worst, std::abs(u[i] - ru[i]), std::abs(v[i] - rv[i])});
    EXPECT_LE(worst, 1);

    // I420 to BGRA within 3 per channel of libyuv's I420ToARGB, over every
    // byte value.
    for (size_t i = 0; i < y.size(); i++)
        y[i] = (ZelUint8)i;
    // 7 and 13 are odd, so each run of 256 samples takes every byte value once. The 512 samples of
    // each chroma plane therefore cover the full range twice, and the 2048 luma samples cover it
    // eight times.
    for (size_t i = 0; i < u.size(); i++)
        u[i] = (ZelUint8)(i * 7), v[i] = (ZelUint8)(i * 13 + 5);
    std::vector<ZelUint8> out(4 * w * h), outRef(4 * w * h);
    ZelConvertI420ToBgra(y.data(), w, u.data(), w / 2, v.data(), w / 2, out.data(), 4 * w, w, h, 0);
    libyuv::I420ToARGB(y.data(), w, u.data(), w / 2, v.data(), w / 2, outRef.data(), 4 * w, w, h);
    // The maximum starts again, because the RGB direction has its own, wider limit.
    worst = 0;
    for (size_t i = 0; i < out.size(); i++)
        worst = std::max(worst, std::abs(out[i] - outRef[i]));
    EXPECT_LE(worst, 3);
}
