/*
 * Checks reference-counted byte buffers, the bit cursor that writes into them, and media samples
 * that share payloads in the same way. A test builds views on the fixture's allocator, writes to
 * them or shares them, and then looks at contents, lengths and reference counts. Views are plain
 * structs with explicit construct and destruct calls, so the test body has to release what it
 * constructed. TearDown then asks the allocator whether a block is still out or was freed with the
 * wrong size.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ZelDataBuffer.h"
#include "ZelMediaSample.h"
#include "ZelRuntimeTestAllocator.h"

class ZelDataBufferTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Runs after the test body, so a view that was constructed there and not destructed shows
        // up here as a count above 0.
        EXPECT_EQ(alloc.Outstanding(), 0) << "blocks left behind";
        EXPECT_EQ(alloc.SizeMismatches(), 0);
    }
    ZelRuntimeTestAllocator alloc;
};

TEST_F(ZelDataBufferTest, EmptyBufferHasNoBlock)
{
    ZelDataBuffer b;
    ASSERT_NE(ZelDataBufferConstruct(&b, 0, alloc.Get()), nullptr);
    EXPECT_EQ(ZelDataBufferGetCapacity(&b), 0u);
    EXPECT_EQ(ZelDataBufferGetData(&b), nullptr);
    // With capacity 0 there is no block at all: the data pointer is null, no bits can be written,
    // and the view still counts as unique because nobody shares it. The allocator must not be
    // called even once.
    EXPECT_EQ(ZelDataBufferGetRemainingWritableBitCount(&b), 0u);
    EXPECT_TRUE(ZelDataBufferIsUnique(&b));
    EXPECT_EQ(alloc.Calls(), 0);
    ZelDataBufferDestruct(&b);
}

TEST_F(ZelDataBufferTest, BitWritesPackMostSignificantFirst)
{
    ZelDataBuffer b;
    ASSERT_NE(ZelDataBufferConstruct(&b, 4, alloc.Get()), nullptr);
    // 5 in 3 bits is 101 and 1 in 7 bits is 0000001. Joined they read 10100000 01, so byte 0 is
    // 0xA0 and the two bits left over sit at the top of byte 1, giving 0x40.
    ZelDataBufferWriteBits8(&b, 5, 3);
    ZelDataBufferWriteBits8(&b, 1, 7);
    EXPECT_EQ(b.data[0], 0xA0);
    EXPECT_EQ(b.data[1], 0x40);
    EXPECT_EQ(b.bitPos, 10u);
    // The length is the cursor rounded up to whole bytes: 10 bits take 2 bytes.
    EXPECT_EQ(ZelDataBufferGetLength(&b), 2u);
    // A 16-bit field across three bytes, then wider writers keep the pattern.
    ZelDataBufferWriteBits16(&b, 0xABC, 12);
    // 0xABC is 101010111100. Its first 6 bits fill byte 1 behind the 01 already there (01101010 =
    // 0x6A), and the other 6 open byte 2 (11110000 = 0xF0).
    EXPECT_EQ(b.data[1], 0x6A);
    EXPECT_EQ(b.data[2], 0xF0);
    EXPECT_EQ(ZelDataBufferGetLength(&b), 3u);
    EXPECT_EQ(ZelDataBufferPeekBits8(&b, 10), 0xAB);
    EXPECT_EQ(ZelDataBufferPeekBits16(&b, 0), 0xA06A);
    // The cursor is at 10 + 12 = 22. The peeks above took explicit bit positions and did not move
    // it.
    EXPECT_EQ(ZelDataBufferGetRemainingWritableBitCount(&b), 32u - 22u);
    ZelDataBufferDestruct(&b);

    ZelDataBuffer w;
    // 1 + 64 + 32 = 97 bits need 13 bytes. The single leading bit puts the wide writes off byte
    // alignment, so they have to shift across every byte border.
    ASSERT_NE(ZelDataBufferConstruct(&w, 13, alloc.Get()), nullptr);
    ZelDataBufferWriteBits8(&w, 1, 1);
    ZelDataBufferWriteBits64(&w, 0x0123456789ABCDEFull, 64);
    ZelDataBufferWriteBits32(&w, 0xDEADBEEF, 32);
    EXPECT_EQ(ZelDataBufferPeekBits64(&w, 1), 0x0123456789ABCDEFull);
    EXPECT_EQ(ZelDataBufferPeekBits32(&w, 65), 0xDEADBEEFu);
    EXPECT_EQ(ZelDataBufferPeekBits8(&w, 0), 0x80);
    EXPECT_EQ(ZelDataBufferGetLength(&w), 13u);  // 97 bits
    // Reads use the same cursor as writes, so it is set back to just after the leading bit.
    // Reading 12 and then 16 bits yields the digits 012 and 3456 and ends at 1 + 28 = 29.
    w.bitPos = 1;
    EXPECT_EQ(ZelDataBufferReadBits(&w, 12), 0x012);
    EXPECT_EQ(ZelDataBufferReadBits(&w, 16), 0x3456);
    EXPECT_EQ(w.bitPos, 29u);
    ZelDataBufferDestruct(&w);
}

TEST_F(ZelDataBufferTest, CopiesShareTheBlockAndSubViewsKeepItAlive)
{
    const ZelUint8 bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ZelDataBuffer a;
    ASSERT_NE(ZelDataBufferConstructWithBytes(&a, bytes, sizeof(bytes), alloc.Get()), nullptr);
    // Moves the cursor away from 0 to show that a copy shares the block but starts with a cursor
    // of its own at 0.
    a.bitPos = 12;
    ZelDataBuffer copy;
    ZelDataBufferConstructCopy(&copy, &a);
    EXPECT_EQ(copy.bitPos, 0u);
    EXPECT_EQ(copy.block, a.block);
    EXPECT_EQ(a.block->refCount, 2);
    EXPECT_FALSE(ZelDataBufferIsUnique(&a));

    // A sub-view: a copy whose data starts further into the block.
    ZelDataBuffer sub;
    ZelDataBufferConstructCopy(&sub, &a);
    sub.data += 5;
    sub.length = 3;
    // Capacity is counted from the view's data pointer to the end of the block: 8 bytes less the 5
    // skipped leaves 3.
    EXPECT_EQ(ZelDataBufferGetCapacity(&sub), 3u);
    ZelDataBufferDestruct(&a);
    ZelDataBufferDestruct(&copy);
    // Two of the three views are gone, but the block has to stay until the last one lets go, even
    // though that one points into its middle.
    EXPECT_EQ(alloc.Outstanding(), 1);
    EXPECT_EQ(sub.data[0], 6);
    EXPECT_EQ(sub.data[2], 8);
    EXPECT_TRUE(ZelDataBufferIsUnique(&sub));
    ZelDataBufferDestruct(&sub);
    EXPECT_EQ(alloc.Outstanding(), 0);
}

TEST_F(ZelDataBufferTest, MakeUniqueAndReserveCopyOnlyWhenShared)
{
    const ZelUint8 bytes[] = {9, 8, 7, 6};
    ZelDataBuffer a, b;
    ASSERT_NE(ZelDataBufferConstructWithBytes(&a, bytes, 4, alloc.Get()), nullptr);
    ZelDataBufferConstructCopy(&b, &a);
    ZelDataBufferImpl *shared = a.block;
    // Reserve on a shared view always makes a new block, even when big enough.
    ASSERT_TRUE(ZelDataBufferReserve(&b, 2, alloc.Get()));
    EXPECT_NE(b.block, shared);
    EXPECT_EQ(ZelDataBufferGetLength(&b), 2u);  // what fits of the 4 bytes in use
    EXPECT_EQ(b.data[1], 8);
    // Reserve gave up b's reference to the old block when it moved b to a new one, which leaves a
    // as the sole owner.
    EXPECT_TRUE(ZelDataBufferIsUnique(&a));
    // Unique and big enough: nothing moves.
    ASSERT_TRUE(ZelDataBufferReserve(&a, 4, alloc.Get()));
    EXPECT_EQ(a.block, shared);
    // Assign releases the block b had and makes it share a's again, so MakeUnique has something to
    // separate. The result must be equal in content but lie in another block.
    ZelDataBufferAssign(&b, &a);
    ASSERT_TRUE(ZelDataBufferMakeUnique(&b));
    EXPECT_NE(b.block, a.block);
    EXPECT_TRUE(ZelDataBufferEqual(&a, &b));
    ASSERT_TRUE(ZelDataBufferReserveNoCopy(&b, 16, alloc.Get()));
    // The variant without copying drops the old content, so the length is 0. SetLength may then go
    // up to the capacity of 16 and refuses 17.
    EXPECT_EQ(ZelDataBufferGetLength(&b), 0u);
    EXPECT_EQ(ZelDataBufferGetCapacity(&b), 16u);
    EXPECT_FALSE(ZelDataBufferSetLength(&b, 17));
    EXPECT_TRUE(ZelDataBufferSetLength(&b, 16));
    // A refused block leaves the view as it was.
    ZelDataBufferDestruct(&b);
    ZelDataBufferConstructCopy(&b, &a);
    // Requests were already served in this test, so the failure expected below depends on 1
    // meaning the next request from here. MakeUnique must then leave b sharing a's block, and both
    // views still have to be destructed.
    alloc.FailAt(1);
    EXPECT_FALSE(ZelDataBufferMakeUnique(&b));
    EXPECT_EQ(b.block, a.block);
    ZelDataBufferDestruct(&a);
    ZelDataBufferDestruct(&b);
}

TEST_F(ZelDataBufferTest, EqualAndLessCompareBytesThenLength)
{
    ZelDataBuffer ab, abc, abd;
    ZelDataBufferConstructWithBytes(&ab, "ab", 2, alloc.Get());
    ZelDataBufferConstructWithBytes(&abc, "abc", 3, alloc.Get());
    ZelDataBufferConstructWithBytes(&abd, "abd", 3, alloc.Get());
    EXPECT_TRUE(ZelDataBufferLess(&ab, &abc));
    EXPECT_FALSE(ZelDataBufferLess(&abc, &ab));
    EXPECT_TRUE(ZelDataBufferLess(&abc, &abd));
    EXPECT_FALSE(ZelDataBufferEqual(&abc, &abd));
    ZelDataBuffer same;
    ZelDataBufferConstructCopy(&same, &abc);
    // Length belongs to the view, so shortening this one leaves abc and the shared block
    // untouched. It now reads "ab" and equals the separate buffer ab by content.
    same.length = 2;
    EXPECT_TRUE(ZelDataBufferLess(&same, &abc));  // same data pointer: shorter is less
    EXPECT_TRUE(ZelDataBufferEqual(&same, &ab));

    ZelVector_ZelDataBuffer v;
    ZelVector_ZelDataBufferConstructDefault(&v, alloc.Get());
    ASSERT_TRUE(ZelVector_ZelDataBufferPushBack(&v, &abc));
    // The three references are abc, same and the vector's element. Clearing the vector destructs
    // the element and brings the count back to 2.
    EXPECT_EQ(abc.block->refCount, 3);
    ZelVector_ZelDataBufferClear(&v);
    EXPECT_EQ(abc.block->refCount, 2);
    ZelVector_ZelDataBufferDestruct(&v);
    for (ZelDataBuffer *b : {&ab, &abc, &abd, &same})
        ZelDataBufferDestruct(b);
}

TEST_F(ZelDataBufferTest, WriteBufferAndBytesAdvanceByWholeBytes)
{
    ZelDataBuffer dst, src;
    ZelDataBufferConstruct(&dst, 8, alloc.Get());
    ZelDataBufferConstructWithBytes(&src, "xyz", 3, alloc.Get());
    ZelDataBufferWriteBits8(&dst, 0x7F, 8);
    ZelDataBufferWriteBuffer(&dst, &src);
    ZelDataBufferWriteBytes(&dst, "12", 2);
    ZelDataBufferAppendBytes(&dst, "!", 1);
    EXPECT_EQ(ZelDataBufferGetLength(&dst), 7u);
    // 1 + 3 + 2 + 1 = 7 bytes, or 56 bits: byte writes move the bit cursor too.
    EXPECT_EQ(dst.bitPos, 56u);
    EXPECT_EQ(std::memcmp(dst.data, "\x7Fxyz12!", 7), 0);
    // One byte of the 8 is left, so writing two must abort with a message that contains this text.
    // The death test runs the write in a child process, so dst here is unchanged and can be
    // destructed as usual.
    EXPECT_DEATH(ZelDataBufferWriteBytes(&dst, "ab", 2), "RemainingWritableBitCount");
    ZelDataBufferDestruct(&dst);
    ZelDataBufferDestruct(&src);
}

// Inherits the allocator and the leak check, and gives the sample tests a suite name of their own.
class ZelMediaSampleTest : public ZelDataBufferTest
{
};

TEST_F(ZelMediaSampleTest, OwnedSamplesShareTheirBlockAndExternalOnesPointAtTheCaller)
{
    ZelMediaFormat pcm;
    ZelMediaFormatConstructFromString(&pcm, "*PCM");
    const char payload[] = "0123456789";
    ZelMediaSample owned, external, copy;
    // An empty payload is refused, and so is 2 as the fourth argument. Of the values tried here, 0
    // makes a sample with its own copy of the payload and 1 makes one that points at the caller's
    // bytes.
    EXPECT_EQ(ZelMediaSampleConstruct(&owned, payload, 0, 0, &pcm, ZEL_MEDIA_TYPE_AUDIO, alloc.Get()), nullptr);
    EXPECT_EQ(ZelMediaSampleConstruct(&owned, payload, 4, 2, &pcm, ZEL_MEDIA_TYPE_AUDIO, alloc.Get()), nullptr);
    ASSERT_NE(ZelMediaSampleConstruct(&owned, payload, 10, 0, &pcm, ZEL_MEDIA_TYPE_AUDIO, alloc.Get()), nullptr);
    EXPECT_NE(ZelMediaSampleGetData(&owned), (void *)payload);
    EXPECT_EQ(std::memcmp(ZelMediaSampleGetData(&owned), payload, 10), 0);
    ASSERT_NE(ZelMediaSampleConstruct(&external, payload, 10, 1, &pcm, ZEL_MEDIA_TYPE_VIDEO, alloc.Get()), nullptr);
    // No copy was made, so the payload array has to outlive this sample and whatever is assigned
    // from it.
    EXPECT_EQ(ZelMediaSampleGetData(&external), (void *)payload);

    ASSERT_NE(ZelMediaSampleConstructCopy(&copy, &owned), nullptr);
    EXPECT_EQ(ZelMediaSampleGetData(&copy), ZelMediaSampleGetData(&owned));  // shared, not copied
    // Owned to external and back: the owned record is released, then re-made.
    ASSERT_NE(ZelMediaSampleAssign(&copy, &external), nullptr);
    EXPECT_EQ(ZelMediaSampleGetData(&copy), (void *)payload);
    ASSERT_NE(ZelMediaSampleAssign(&copy, &owned), nullptr);
    EXPECT_EQ(ZelMediaSampleGetData(&copy), ZelMediaSampleGetData(&owned));
    // The external sample was video, so this shows that assignment carries the media type over
    // along with the data.
    EXPECT_EQ(copy.mediaType, ZEL_MEDIA_TYPE_AUDIO);
    EXPECT_TRUE(ZelMediaFormatEqual(&copy.format, &pcm));
    // A copy of an owned sample shares the payload but still asks the allocator for memory, so a
    // refused request makes the copy fail with null.
    alloc.FailAt(1);
    EXPECT_EQ(ZelMediaSampleConstructCopy(&external, &owned), nullptr);
    ZelMediaSampleDestruct(&copy);
    ZelMediaSampleDestruct(&owned);
}
