/*
 * Checks a map from 32-bit codes to descriptions, where a description pairs a code with a data
 * buffer. The tests put bytes into a buffer, wrap it in a description, insert that under a code
 * and read it back through the lookup. Buffer, description and payload share one block of bytes,
 * so comparing block pointers tells sharing from copying. What a test constructs it must also
 * destruct, because the fixture's teardown fails while the checking allocator still has blocks
 * out.
 */
#include <gtest/gtest.h>

#include "ZelMediaPayload.h"
#include "ZelMediaTestSupport.h"

using namespace zelmediatest;

namespace {

class MediaPayloadTest : public MediaTest
{
};

TEST_F(MediaPayloadTest, CodesAndHashFollowTextOrder)
{
    EXPECT_EQ(ZEL_MEDIA_PAYLOAD_PKT, 0x544B5023u);
    ZelUint32 pkt = ZEL_MEDIA_PAYLOAD_PKT;
    // From the lowest byte up the code is 0x23, 0x50, 0x4B, 0x54, and 756 equals those bytes
    // weighted 1 to 4: 35 + 160 + 225 + 336. Weighted from the top byte down the sum would be 614,
    // so the value pins the byte order too.
    EXPECT_EQ(ZelMediaPayloadHash(&pkt), 756u);
}

TEST_F(MediaPayloadTest, InsertNeverOverwrites)
{
    ZelMediaPayload p;
    ASSERT_NE(ZelMediaPayloadConstruct(&p, alloc.Get()), nullptr);
    EXPECT_EQ(ZelUnorderedMapBucketCount(ZelUint32, ZelMediaPayloadDescription)(&p.map), 2u);
    ZelDataBuffer a, b;
    Buf(&a, {1, 2, 3});
    Buf(&b, {9});
    ZelMediaPayloadDescription da, db;
    ZelMediaPayloadDescriptionConstruct(&da, ZEL_MEDIA_PAYLOAD_PKT, &a);
    ZelMediaPayloadDescriptionConstruct(&db, ZEL_MEDIA_PAYLOAD_PKT, &b);
    EXPECT_TRUE(ZelMediaPayloadInsert(&p, ZEL_MEDIA_PAYLOAD_PKT, &da));
    // The code is taken, so the insert reports false and the lookup below must still give the
    // bytes of a.
    EXPECT_FALSE(ZelMediaPayloadInsert(&p, ZEL_MEDIA_PAYLOAD_PKT, &db));
    ZelMediaPayloadDescription *got = ZelMediaPayloadGet(&p, ZEL_MEDIA_PAYLOAD_PKT);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Of(&got->data), (Bytes{1, 2, 3}));
    // An equal block pointer shows that neither building the description nor inserting it copied
    // the bytes.
    EXPECT_EQ(got->data.block, a.block);

    // Every code of the receive path lives side by side; the buckets grow.
    const ZelUint32 codes[] = {ZEL_MEDIA_PAYLOAD_RXH, ZEL_MEDIA_PAYLOAD_TFR, ZEL_MEDIA_PAYLOAD_SSQ,
                               ZEL_MEDIA_PAYLOAD_ENG};
    // db was built with the PKT code but goes in under four others: the key argument decides the
    // place, not the description's own type.
    for (ZelUint32 c : codes)
        EXPECT_TRUE(ZelMediaPayloadInsert(&p, c, &db));
    EXPECT_EQ(ZelMediaPayloadGetCount(&p), 5u);
    for (ZelUint32 c : codes)
        EXPECT_EQ(Of(&ZelMediaPayloadGet(&p, c)->data), (Bytes{9}));
    EXPECT_EQ(Of(&ZelMediaPayloadGet(&p, ZEL_MEDIA_PAYLOAD_PKT)->data), (Bytes{1, 2, 3}));

    ZelMediaPayloadDescriptionDestruct(&da);
    ZelMediaPayloadDescriptionDestruct(&db);
    ZelDataBufferDestruct(&a);
    ZelDataBufferDestruct(&b);
    ZelMediaPayloadDestruct(&p);
}

// Each row fills a payload with the first n codes (byte i under code i) and
// then asks for every code: the small payloads and the hashed ones answer
// alike, also after a piece is removed.
TEST_F(MediaPayloadTest, GetFindsEveryPieceWhateverTheCount)
{
    const ZelUint32 codes[] = {ZEL_MEDIA_PAYLOAD_ENG, ZEL_MEDIA_PAYLOAD_PKT, ZEL_MEDIA_PAYLOAD_RXH,
                               ZEL_MEDIA_PAYLOAD_TFR, ZEL_MEDIA_PAYLOAD_SSQ};
    const ZelUint32 counts[] = {0, 1, 2, 3, 5};
    for (ZelUint32 n : counts)
    {
        ZelMediaPayload p;
        ASSERT_NE(ZelMediaPayloadConstruct(&p, alloc.Get()), nullptr);
        for (ZelUint32 i = 0; i < n; i++)
        {
            ZelDataBuffer bytes;
            Buf(&bytes, {(ZelUint8)i});
            ZelMediaPayloadDescription d;
            ZelMediaPayloadDescriptionConstruct(&d, codes[i], &bytes);
            ASSERT_TRUE(ZelMediaPayloadInsert(&p, codes[i], &d)) << n;
            // Description and buffer are gone before the lookups start, so the bytes read there
            // must be held by the payload itself.
            ZelMediaPayloadDescriptionDestruct(&d);
            ZelDataBufferDestruct(&bytes);
        }
        // The first pass sees the payload as filled; the removal at its end makes the second pass
        // see it without codes[0].
        for (int removed = 0; removed < 2; removed++)
        {
            for (ZelUint32 i = 0; i < 5; i++)
            {
                // With n = 3 the first pass expects codes 0, 1 and 2, the second only 1 and 2;
                // codes 3 and 4 are absent in both.
                const bool present = i < n && !(removed && i == 0);
                ZelMediaPayloadDescription *got = ZelMediaPayloadGet(&p, codes[i]);
                ASSERT_EQ(got != nullptr, present) << n << " pieces, code " << i << ", removed " << removed;
                if (present)
                {
                    EXPECT_EQ(got->type, codes[i]);
                    EXPECT_EQ(Of(&got->data), (Bytes{(ZelUint8)i})) << n << " pieces, code " << i;
                }
            }
            // The result is not checked, because at the end of the second pass the code is already
            // gone.
            if (n > 0)
                ZelMediaPayloadRemove(&p, codes[0]);
        }
        ZelMediaPayloadDestruct(&p);
    }
}

TEST_F(MediaPayloadTest, GetAndRemoveOfAbsentCodes)
{
    // A null payload is a valid argument for the lookup and counts as having no entries.
    EXPECT_EQ(ZelMediaPayloadGet(nullptr, ZEL_MEDIA_PAYLOAD_PKT), nullptr);
    ZelMediaPayload p;
    ASSERT_NE(ZelMediaPayloadConstruct(&p, alloc.Get()), nullptr);
    ZelMediaPayloadDescription d;
    ASSERT_NE(ZelMediaPayloadDescriptionConstructAlloc(&d, ZEL_MEDIA_PAYLOAD_PKT, 4, alloc.Get()), nullptr);
    EXPECT_EQ(d.data.length, 4u);
    ASSERT_TRUE(ZelMediaPayloadInsert(&p, ZEL_MEDIA_PAYLOAD_PKT, &d));
    EXPECT_EQ(ZelMediaPayloadGet(&p, ZEL_MEDIA_PAYLOAD_ENG), nullptr);
    // A miss must report false and leave the PKT entry alone, which the next line confirms.
    EXPECT_FALSE(ZelMediaPayloadRemove(&p, ZEL_MEDIA_PAYLOAD_ENG));
    EXPECT_NE(ZelMediaPayloadGet(&p, ZEL_MEDIA_PAYLOAD_PKT), nullptr);
    EXPECT_TRUE(ZelMediaPayloadRemove(&p, ZEL_MEDIA_PAYLOAD_PKT));
    EXPECT_EQ(ZelMediaPayloadGet(&p, ZEL_MEDIA_PAYLOAD_PKT), nullptr);
    EXPECT_FALSE(ZelMediaPayloadRemove(&p, ZEL_MEDIA_PAYLOAD_PKT));

    // Clear keeps the buckets.
    ASSERT_TRUE(ZelMediaPayloadInsert(&p, ZEL_MEDIA_PAYLOAD_PKT, &d));
    ASSERT_TRUE(ZelMediaPayloadInsert(&p, ZEL_MEDIA_PAYLOAD_TFR, &d));
    ASSERT_TRUE(ZelMediaPayloadInsert(&p, ZEL_MEDIA_PAYLOAD_SSQ, &d));
    // Taken after the inserts, so the comparison holds however far the map has grown by then.
    ZelUint32 buckets = ZelUnorderedMapBucketCount(ZelUint32, ZelMediaPayloadDescription)(&p.map);
    ZelMediaPayloadClear(&p);
    EXPECT_EQ(ZelMediaPayloadGetCount(&p), 0u);
    EXPECT_EQ(ZelUnorderedMapBucketCount(ZelUint32, ZelMediaPayloadDescription)(&p.map), buckets);
    ZelMediaPayloadDescriptionDestruct(&d);
    ZelMediaPayloadDestruct(&p);
}

TEST_F(MediaPayloadTest, EmptyDescriptionHasNoBlock)
{
    ZelMediaPayloadDescription d;
    // Length zero is a success, not a failure: the call returns non-null although there is no
    // block behind the data.
    ASSERT_NE(ZelMediaPayloadDescriptionConstructAlloc(&d, ZEL_MEDIA_PAYLOAD_PKT, 0, alloc.Get()), nullptr);
    EXPECT_EQ(d.data.block, nullptr);
    EXPECT_EQ(d.data.length, 0u);
    ZelMediaPayloadDescriptionDestruct(&d);
}

TEST_F(MediaPayloadTest, CopySharesBlocksBeyondTheSource)
{
    ZelMediaPayload p, copy, assigned;
    ASSERT_NE(ZelMediaPayloadConstruct(&p, alloc.Get()), nullptr);
    ZelDataBuffer a;
    Buf(&a, {7, 7});
    ZelMediaPayloadDescription d;
    ZelMediaPayloadDescriptionConstruct(&d, ZEL_MEDIA_PAYLOAD_PKT, &a);
    // The description keeps the block alive from here on; the buffer it was built from is no
    // longer needed.
    ZelDataBufferDestruct(&a);
    ASSERT_TRUE(ZelMediaPayloadInsert(&p, ZEL_MEDIA_PAYLOAD_PKT, &d));
    ZelMediaPayloadDescriptionDestruct(&d);
    ASSERT_NE(ZelMediaPayloadConstructCopy(&copy, &p), nullptr);
    ASSERT_NE(ZelMediaPayloadConstruct(&assigned, alloc.Get()), nullptr);
    // Assignment needs a constructed target, while the copy constructor above starts from raw
    // storage.
    ASSERT_TRUE(ZelMediaPayloadAssign(&assigned, &p));
    EXPECT_EQ(ZelMediaPayloadGet(&copy, ZEL_MEDIA_PAYLOAD_PKT)->data.block,
              ZelMediaPayloadGet(&p, ZEL_MEDIA_PAYLOAD_PKT)->data.block);
    // The source goes first, so both later reads depend on the copies' own hold on the block.
    ZelMediaPayloadDestruct(&p);
    EXPECT_EQ(Of(&ZelMediaPayloadGet(&copy, ZEL_MEDIA_PAYLOAD_PKT)->data), (Bytes{7, 7}));
    EXPECT_EQ(Of(&ZelMediaPayloadGet(&assigned, ZEL_MEDIA_PAYLOAD_PKT)->data), (Bytes{7, 7}));
    ZelMediaPayloadDestruct(&copy);
    ZelMediaPayloadDestruct(&assigned);
}

TEST_F(MediaPayloadTest, AllocationFailuresLeaveNothing)
{
    for (long n = 1; n <= 4; ++n)
    {
        ZelMediaPayload p;
        ASSERT_NE(ZelMediaPayloadConstruct(&p, alloc.Get()), nullptr);
        ZelMediaPayloadDescription d;
        ASSERT_NE(ZelMediaPayloadDescriptionConstructAlloc(&d, ZEL_MEDIA_PAYLOAD_PKT, 2, alloc.Get()), nullptr);
        // Armed only after the setup, so that the failure can strike nothing but the insert.
        alloc.FailAt(n);
        ZelBool ok = ZelMediaPayloadInsert(&p, ZEL_MEDIA_PAYLOAD_PKT, &d);
        alloc.FailAt(0);
        // Either outcome is allowed, since the insert may need fewer than n allocations. What must
        // match is the count: one entry after success, none after failure. TearDown then checks
        // that a failed insert leaked nothing.
        EXPECT_EQ(ZelMediaPayloadGetCount(&p), ok ? 1u : 0u) << n;
        ZelMediaPayloadDescriptionDestruct(&d);
        ZelMediaPayloadDestruct(&p);
    }
}

}  // namespace
