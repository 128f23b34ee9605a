#include <gtest/gtest.h>
#include <stdlib.h>

#include "ZelRand48.h"
#include "ZelRect.h"

TEST(ZelRand48, FirstValuesComeFromTheStateBeforeEachStep)
{
    ZelRand48 r;
    ZelRand48Construct(&r, 0, 0);
    EXPECT_EQ(ZelRand48Next(&r), 0u);
    EXPECT_EQ(ZelRand48Next(&r), 0u);  // bits 16..47 of 11
    ZelUint64 third = (11ULL * 0x5DEECE66DULL + 11ULL) & 0xFFFFFFFFFFFFULL;
    EXPECT_EQ(ZelRand48Next(&r), (ZelUint32)(third >> 16));
}

TEST(ZelRand48, HighSeedKeepsOnly16Bits)
{
    ZelRand48 r;
    ZelRand48Construct(&r, 0x89ABCDEFu, 0x12345u);
    EXPECT_EQ(r.low, 0x89ABCDEFu);
    EXPECT_EQ(r.high, 0x2345u);
    EXPECT_EQ(ZelRand48Next(&r), 0x234589ABu);
}

// glibc's jrand48 steps first and returns the new state's high 32 bits, so it
// runs one value ahead of ZelRand48Next over the same seed.
TEST(ZelRand48, MatchesJrand48ShiftedByOneCall)
{
    const ZelUint32 seeds[][2] = {{0, 0}, {1, 0}, {0xDEADBEEFu, 0x1234u}, {0xFFFFFFFFu, 0xFFFFu}, {42u, 0x10007u}};
    for (const auto &seed : seeds)
    {
        ZelRand48 r;
        ZelRand48Construct(&r, seed[0], seed[1]);
        unsigned short xsubi[3] = {(unsigned short)(seed[0] & 0xFFFF), (unsigned short)(seed[0] >> 16),
                                   (unsigned short)(seed[1] & 0xFFFF)};
        ZelRand48Next(&r);
        for (int i = 0; i < 1000; i++)
            ASSERT_EQ(ZelRand48Next(&r), (ZelUint32)jrand48(xsubi)) << "seed " << seed[0] << "/" << seed[1]
                                                                    << " step " << i;
    }
}

TEST(ZelRand48, SourceFillsLittleEndianWordsAndATail)
{
    ZelRand48Source source;
    ZelRand48Source reference;
    ZelRand48SourceConstruct(&source, 0x1234u, 0x5678u);
    ZelRand48SourceConstruct(&reference, 0x1234u, 0x5678u);
    ASSERT_NE(source.ops, nullptr);
    ZelUint8 bytes[6];
    EXPECT_TRUE(ZelRandomSourceGetBytes((ZelRandomSource *)&source, bytes, sizeof(bytes)));
    ZelUint32 first = ZelRand48Next(&reference.state);
    ZelUint32 second = ZelRand48Next(&reference.state);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(bytes[i], (ZelUint8)(first >> (8 * i)));
    EXPECT_EQ(bytes[4], (ZelUint8)second);
    EXPECT_EQ(bytes[5], (ZelUint8)(second >> 8));
    // Two steps were consumed: both generators stand at the same state.
    EXPECT_EQ(ZelRand48Next(&source.state), ZelRand48Next(&reference.state));
}

static ::testing::AssertionResult RectIs(const ZelRect &r, ZelInt32 x0, ZelInt32 y0, ZelInt32 x1, ZelInt32 y1)
{
    if (r.x0 == x0 && r.y0 == y0 && r.x1 == x1 && r.y1 == y1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << r.x0 << ", " << r.y0 << ", " << r.x1 << ", " << r.y1 << ")";
}

TEST(ZelRect, IntersectionOfDisjointRectanglesIsEmptyNotNegative)
{
    ZelRect a = {0, 0, 10, 10};
    ZelRect b = {20, 20, 30, 30};
    ZelRect out;
    ZelRectIntersect(&a, &b, &out);
    EXPECT_TRUE(RectIs(out, 20, 20, 20, 20));
    ZelRect c = {5, -5, 15, 5};
    ZelRectIntersect(&a, &c, &out);
    EXPECT_TRUE(RectIs(out, 5, 0, 10, 5));
}

TEST(ZelRect, FitAspectLetterboxesOrCropsAroundTheCentre)
{
    ZelRect r = {0, 0, 100, 100};
    ZelRectFitAspect(&r, 16, 9, ZEL_TRUE);
    EXPECT_TRUE(RectIs(r, 0, 22, 100, 78));
    r = {0, 0, 100, 100};
    ZelRectFitAspect(&r, 16, 9, ZEL_FALSE);
    EXPECT_TRUE(RectIs(r, -38, 0, 139, 100));
    r = {10, 20, 110, 120};
    ZelRectFitAspect(&r, 0, 9, ZEL_TRUE);
    EXPECT_TRUE(RectIs(r, 10, 20, 110, 120));
    r = {0, 0, 1000, 300};
    ZelRectFitAspect(&r, 400, 300, ZEL_TRUE);
    EXPECT_TRUE(RectIs(r, 300, 0, 700, 300));
}
