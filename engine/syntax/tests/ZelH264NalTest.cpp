/*
 * Checks the bit writer, the bit reader and the NAL unit code, partly against bytes worked out by
 * hand and partly against slow references that go one bit or one byte at a time. Writer supplies
 * an output buffer and ReaderOver places a reader on given bytes, so several tests write, read
 * back and compare. Both directions use the same position record, ZelH264BitReader. Escaping is a
 * separate pass over bytes already written, which has to run after the last field and before the
 * unit is taken; extraction undoes it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264Nal.h"

namespace {

using Bytes = std::vector<unsigned char>;

// An output buffer with 8 guard bytes of 0xEE behind its capacity, so that a store past the end
// shows as a changed guard. The position record is set up on the buffer's memory, so a Writer is
// passed by pointer and not copied: a copy would still write into the first buffer.
struct Writer
{
    // The parameter hides the member of the same name, hence this->capacity in the body. The
    // record is told the capacity without the guard bytes.
    explicit Writer(size_t capacity = 64) : buffer(capacity + 8, 0xEE), capacity((ZelUint32)capacity)
    {
        ZelH264BitReaderConstruct(&w, buffer.data(), this->capacity);
    }
    // A partly filled last byte counts as a byte: after 20 bits this returns three.
    Bytes Written() const { return Bytes(buffer.begin(), buffer.begin() + ZelH264BitWriterBytes(&w)); }
    Bytes buffer;
    ZelUint32 capacity;
    ZelH264BitReader w;
};

// The reader works on the caller's bytes, which must outlive it and keep their size. The non-const
// reference keeps a temporary from being passed.
ZelH264BitReader ReaderOver(Bytes &bytes)
{
    ZelH264BitReader r;
    ZelH264BitReaderConstruct(&r, bytes.data(), (ZelUint32)bytes.size());
    return r;
}

TEST(ZelH264BitWriterTest, PacksFieldsMostSignificantFirst)
{
    Writer out;
    // The fields join to 101 1 1010101111001101, which splits into 10111010 10111100 1101, that is
    // BA BC D. The low half of the last byte reads 0 although the buffer was filled with 0xEE, so
    // the writer clears the rest of a byte it starts.
    EXPECT_EQ(ZelH264BitWriterPutBits(&out.w, 0x5, 3), 3u);
    EXPECT_EQ(ZelH264BitWriterPutBits(&out.w, 0x1, 1), 1u);
    EXPECT_EQ(ZelH264BitWriterPutBits(&out.w, 0xABCD, 16), 16u);
    // Three views of one position, which must agree: 20 = 2 * 8 + 4.
    EXPECT_EQ(out.w.bitPosition, 20u);
    EXPECT_EQ(out.w.byteIndex, 2u);
    EXPECT_EQ(out.w.bitInByte, 4u);
    EXPECT_EQ(out.Written(), (Bytes{0xBA, 0xBC, 0xD0}));

    // A 32-bit field at bit 3 keeps the three bits before it and leaves its
    // last three bits in the fifth byte; a wider value keeps its low n bits.
    Writer wide;
    ZelH264BitWriterPutBits(&wide.w, 0x7, 3);
    ZelH264BitWriterPutBits(&wide.w, 0x12345678, 32);
    // The low five bits of this value are 0, so they complete the fifth byte as 0x00. Ones leaking
    // from above them would spoil that byte or the 0xCF before it.
    ZelH264BitWriterPutBits(&wide.w, 0xFFFFFF00, 5);
    EXPECT_EQ(wide.Written(), (Bytes{0xE2, 0x46, 0x8A, 0xCF, 0x00}));
}

TEST(ZelH264BitWriterTest, FixedPatterns)
{
    struct Case
    {
        // Zero bits written first, to bring the writer to the offset under test.
        ZelUint32 bitsBefore;
        int op;  // 0 trailing bits, 1 NAL header (3, 5), 2 align to 8 with ones
        ZelUint32 returned;
        Bytes bytes;
    } cases[] = {
        {0, 0, 8, {0x80}},
        {7, 0, 1, {0x01}},
        {0, 1, 8, {0x65}},
        {13, 2, 3, {0x00, 0x07}},
        {16, 2, 0, {0x00, 0x00}},
    };
    // Trailing bits are a 1 and zeros up to the byte boundary: a whole byte 0x80 when aligned, the
    // single bit 0x01 after seven bits. The header is 0, 11, 00101 = 0x65. After 13 bits the
    // alignment adds three ones, 0x07, and after 16 it adds nothing.
    for (const Case &c : cases)
    {
        Writer out;
        if (c.bitsBefore)
            ZelH264BitWriterPutBits(&out.w, 0, c.bitsBefore);
        ZelUint32 r = c.op == 0   ? ZelH264BitWriterTrailingBits(&out.w)
                      : c.op == 1 ? ZelH264BitWriterNalHeader(&out.w, 3, 5)
                                  : ZelH264BitWriterAlign(&out.w, 8, ZEL_TRUE);
        EXPECT_EQ(r, c.returned) << c.op << " after " << c.bitsBefore;
        EXPECT_EQ(out.Written(), c.bytes) << c.op << " after " << c.bitsBefore;
    }
    // Single flags inside the byte.
    Writer flags;
    // 1, 0 and 101 make 10101, followed by three unused zero bits: 0xA8.
    ZelH264BitWriterPutBitsInByte(&flags.w, 1, 1);
    ZelH264BitWriterPutBitsInByte(&flags.w, 0, 1);
    ZelH264BitWriterPutBitsInByte(&flags.w, 5, 3);
    EXPECT_EQ(flags.Written(), (Bytes{0xA8}));
}

TEST(ZelH264BitWriterTest, NeverStoresPastItsCapacity)
{
    // Twelve bytes go into six, so the second field crosses the end and the third lies wholly
    // beyond it.
    Writer out(6);
    for (int i = 0; i < 3; i++)
        ZelH264BitWriterPutBits(&out.w, 0xFFFFFFFF, 32);
    EXPECT_TRUE(ZelH264BitWriterOverflowed(&out.w));
    for (size_t i = 6; i < out.buffer.size(); i++)
        EXPECT_EQ(out.buffer[i], 0xEE) << "byte " << i << " past the capacity";

    // Filling the buffer to its last bit is not an overflow; only a field that does not fit sets
    // the flag.
    Writer exact(4);
    ZelH264BitWriterPutBits(&exact.w, 0x01020304, 32);
    EXPECT_FALSE(ZelH264BitWriterOverflowed(&exact.w));
    EXPECT_EQ(exact.Written(), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(exact.buffer[4], 0xEE);
}

// A field of up to 64 bits at every bit offset, in a roomy buffer (one
// wide store) and in buffers that end within the nine bytes it would store:
// the bytes are those of the field written a bit at a time, the bits after
// it land right, and nothing is stored past the capacity.
TEST(ZelH264BitWriterTest, WideFieldsWriteAsTheirBitsOneByOne)
{
    const ZelUint32 widths[] = {1, 7, 8, 9, 31, 32, 33, 47, 53, 57, 63, 64};
    // With 8 bytes, a 64-bit field at offset 0 fits exactly and the two bits after it overflow;
    // with 6 bytes the field itself does not fit.
    const size_t capacities[] = {64, 12, 9, 8, 6};
    // The fixed seed makes a failing combination repeat on the next run.
    std::mt19937_64 rng(20261230);
    for (size_t capacity : capacities)
        for (ZelUint32 n : widths)
            for (ZelUint32 offset = 0; offset < 8; offset++)
            {
                // Random bits remain above bit n - 1, so the wide store has to mask them; the
                // reference takes only the low n.
                const ZelUint64 value = rng();
                Writer wide(capacity), narrow(capacity);
                // Nonzero bits ahead of the field show whether the wide store preserves what
                // already lies in its first byte.
                for (Writer *out : {&wide, &narrow})
                    if (offset)
                        ZelH264BitWriterPutBits(&out->w, 0x5A, offset);
                EXPECT_EQ(ZelH264BitWriterPutBits64(&wide.w, value, n), n);
                for (ZelUint32 i = n; i-- > 0;)
                    ZelH264BitWriterPutBits(&narrow.w, (ZelUint32)(value >> i) & 1u, 1);
                for (Writer *out : {&wide, &narrow})
                    ZelH264BitWriterPutBits(&out->w, 0x3, 2);
                SCOPED_TRACE("capacity " + std::to_string(capacity) + " width " + std::to_string(n) + " offset " +
                             std::to_string(offset));
                // The position must move alike in both even when the field overflows, otherwise
                // later lengths would depend on which path wrote it.
                EXPECT_EQ(wide.w.bitPosition, narrow.w.bitPosition);
                EXPECT_EQ(ZelH264BitWriterOverflowed(&wide.w), ZelH264BitWriterOverflowed(&narrow.w));
                EXPECT_EQ(wide.Written(), narrow.Written());
                for (size_t i = capacity; i < wide.buffer.size(); i++)
                    EXPECT_EQ(wide.buffer[i], 0xEE) << "byte " << i << " past the capacity";
            }
}

TEST(ZelH264BitWriterTest, ExpGolombCodesRoundTrip)
{
    // The length is 2 * floor(log2(value + 1)) + 1: 254 gives 2 * 7 + 1 = 15 and 255 gives 2 * 8 +
    // 1 = 17. For 0xFFFFFFFF, value + 1 is 2^32, which no longer fits in 32 bits, and the code
    // takes 65 bits.
    struct Case
    {
        ZelUint32 value;
        ZelUint32 length;
    } ue[] = {{0, 1}, {1, 3}, {2, 3}, {3, 5}, {254, 15}, {255, 17}, {65535, 33}, {1048575, 41}, {0xFFFFFFFE, 63}, {0xFFFFFFFF, 65}};
    for (const Case &c : ue)
    {
        Writer out;
        EXPECT_EQ(ZelH264BitWriterWriteUe32(&out.w, c.value), c.length) << c.value;
        EXPECT_EQ(ZelH264UeCodeLength(c.value), c.length) << c.value;
        Bytes bytes = out.Written();
        ZelH264BitReader r = ReaderOver(bytes);
        ZelUint32 back = 0;
        EXPECT_EQ(ZelH264BitReaderReadUe32(&r, &back), c.length) << c.value;
        EXPECT_EQ(back, c.value);
    }
    // A positive k is coded as ue(2k - 1), any other as ue(-2k). So -32768 becomes 65536, which
    // needs more than 16 bits although the argument is a 16-bit value.
    for (int k : {0, 1, -1, 2, -2, 127, -128, 32767, -32768})
    {
        Writer out;
        ZelH264BitWriterWriteSe(&out.w, (ZelInt16)k);
        Bytes bytes = out.Written();
        ZelH264BitReader r = ReaderOver(bytes);
        ZelInt32 back = 0;
        ZelH264BitReaderReadSe32(&r, &back);
        EXPECT_EQ(back, k);
    }
    // ue(3) = 00100; se(-2) = ue(4) = 00101; te with range 1 writes 1 − bit.
    Writer codes;
    // The codes join to 00100 00101 0 1, that is 0010 0001 0101, or 0x21 0x50 with the padding.
    ZelH264BitWriterWriteUe8(&codes.w, 3);
    ZelH264BitWriterWriteSe8(&codes.w, -2);
    ZelH264BitWriterWriteTe(&codes.w, 1, 1);
    ZelH264BitWriterWriteTe(&codes.w, 1, 0);
    EXPECT_EQ(codes.Written(), (Bytes{0x21, 0x50}));
}

// The inline ue(v) and se(v) readers against the reader of every code, for
// each zero run (0 to 33 zeros), each bit offset and each number of bytes
// after the code's start (the short window at the end of the data, past
// which bits read as 0): the same value, length and position.
TEST(ZelH264BitReaderTest, InlineUeReadsAsTheFullReader)
{
    // 33 zeros is one more than the longest code of a 32-bit value has, so both readers also have
    // to agree on a run that is too long.
    for (ZelUint32 zeros = 0; zeros <= 33; zeros++)
        for (ZelUint32 offset = 0; offset < 8; offset++)
        {
            // offset one bits, the zero run, a one, then a suffix of
            // alternating bits, and one bits to the end.
            Bytes bytes(16, 0xFF);
            // The cursor starts behind the offset bits, which keep the ones the array was filled
            // with.
            ZelUint32 bit = offset;
            // Has to clear as well as set, because the array starts as all ones.
            auto put = [&](ZelUint32 b) {
                if (b)
                    bytes[bit >> 3] |= (ZelUint8)(0x80 >> (bit & 7));
                else
                    bytes[bit >> 3] &= (ZelUint8)~(0x80 >> (bit & 7));
                bit++;
            };
            for (ZelUint32 k = 0; k < zeros; k++)
                put(0);
            put(1);
            // The longest pattern takes 7 + 33 + 1 + 33 = 74 bits, inside the 128 of the array.
            for (ZelUint32 k = 0; k < zeros && bit < 128; k++)
                put(k & 1);
            for (ZelUint32 length = 1; length <= 16; length++)
            {
                SCOPED_TRACE(::testing::Message() << zeros << " zeros, offset " << offset << ", " << length
                                                  << " bytes");
                ZelH264BitReader inlineReader = ReaderOver(bytes), fullReader = ReaderOver(bytes);
                // Only the stated length shrinks; the bytes behind it stay in memory with ones
                // among them, so a reader that looked past the length would return a different
                // value instead of zeros.
                inlineReader.length = fullReader.length = length;
                ZelH264BitReaderSkipBits(&inlineReader, offset);
                ZelH264BitReaderSkipBits(&fullReader, offset);
                // Different starting values make the comparison fail if neither reader stores a
                // result.
                ZelUint32 a = 1, b = 2;
                EXPECT_EQ(ZelH264BitReaderReadUe32(&inlineReader, &a), ZelH264BitReaderReadUe32Any(&fullReader, &b));
                EXPECT_EQ(a, b);
                EXPECT_EQ(inlineReader.bitPosition, fullReader.bitPosition);
                ZelH264BitReader inlineSe = ReaderOver(bytes), fullSe = ReaderOver(bytes);
                inlineSe.length = fullSe.length = length;
                ZelH264BitReaderSkipBits(&inlineSe, offset);
                ZelH264BitReaderSkipBits(&fullSe, offset);
                ZelInt32 se = 0;
                ZelH264BitReaderReadSe32(&inlineSe, &se);
                ZelH264BitReaderReadUe32Any(&fullSe, &b);
                // An odd ue value maps to (b >> 1) + 1 and an even one to -(b >> 1): 3 gives 2 and
                // 4 gives -2. The sum is formed in 64 bits because 0xFFFFFFFF would give 2^31, one
                // above the largest ZelInt32.
                EXPECT_EQ(se, (ZelInt32)((b & 1) ? (ZelInt64)(b >> 1) + 1 : -(ZelInt64)(b >> 1)));
                EXPECT_EQ(inlineSe.bitPosition, fullSe.bitPosition);
            }
        }
}

TEST(ZelH264BitReaderTest, ReadsBoundedAndAligned)
{
    // 20 leading zeros, then 1 and 20 more bits: 2^20 − 1 + suffix.
    Writer out;
    // A 41-bit code whose value is 1048575 + 703710 = 1752285.
    ZelH264BitWriterPutBits(&out.w, 0, 20);
    ZelH264BitWriterPutBits(&out.w, 1, 1);
    ZelH264BitWriterPutBits(&out.w, 0xABCDE, 20);
    Bytes bytes = out.Written();
    ZelH264BitReader r = ReaderOver(bytes);
    ZelUint32 v = 0;
    EXPECT_EQ(ZelH264BitReaderReadUe32(&r, &v), 41u);
    EXPECT_EQ(v, (1u << 20) - 1 + 0xABCDE);

    // Past the end everything reads as 0 and nothing outside is touched; an
    // 8-bit ue of a larger code saturates.
    Bytes small = {0xFF, 0x00, 0x00, 0x81};
    ZelH264BitReader s = ReaderOver(small);
    // The 0x81 still lies in memory three bytes on, so the 32-bit read below would not be 0 if the
    // reader went by the array and not by its length.
    s.length = 1;
    EXPECT_EQ(ZelH264BitReaderReadBits(&s, 8), 0xFFu);
    EXPECT_EQ(ZelH264BitReaderReadBits(&s, 32), 0u);
    // 256 + 1 is 100000001 in binary, preceded by eight zeros. Cut to eight bits 256 would read as
    // 0, so 0xFF tells the caller that the value is out of range.
    Bytes big = {0x00, 0x80, 0x80};  // ue 256 (code of 17 bits)
    ZelH264BitReader b = ReaderOver(big);
    ZelUint8 byte = 0;
    ZelH264BitReaderReadUe8(&b, &byte);
    EXPECT_EQ(byte, 0xFF);

    Bytes one = {0xA5, 0x80};
    ZelH264BitReader a = ReaderOver(one);
    // From a byte boundary the alignment takes a whole byte, not 0 bits. The skip then leaves the
    // reader at bit 11, five short of the next boundary.
    EXPECT_EQ(ZelH264BitReaderByteAlign(&a), 8u);
    ZelH264BitReaderSkipBits(&a, 3);
    EXPECT_EQ(ZelH264BitReaderByteAlign(&a), 5u);
}

TEST(ZelH264BitReaderTest, MoreRbspData)
{
    // More data means anything before the last 1 bit of the RBSP. 0xA8 is 10101000, whose last 1
    // is bit 4: at position 4 only the stop bit remains, while at position 2 a data bit still
    // precedes it.
    struct Case
    {
        Bytes rbsp;
        ZelUint32 position;
        bool more;
    } cases[] = {
        {{0x80}, 0, false},        // the stop bit
        {{0x40}, 0, true},         // a 0 bit comes first
        {{0xC0}, 0, true},         // a 1 bit with the stop bit after it
        {{0x80, 0x80}, 0, true},   // a further byte follows
        {{0xA8}, 4, false},        // inside the last byte at the stop bit
        {{0xA8}, 2, true},
        {{0x80}, 8, false},        // past the end
    };
    for (Case &c : cases)
    {
        ZelH264BitReader r = ReaderOver(c.rbsp);
        ZelH264BitReaderSetPosition(&r, c.position);
        EXPECT_EQ((bool)ZelH264BitReaderMoreRbspData(&r), c.more) << (int)c.rbsp[0] << " at " << c.position;
    }
}

TEST(ZelH264NalTest, EmulationPreventionRestartsAfterEachInsertedByte)
{
    Writer out;
    for (int i = 0; i < 6; i++)
        ZelH264BitWriterPutBits(&out.w, 0, 8);
    // The return value counts the inserted bytes. A 3 goes in before the third zero and the count
    // of zeros starts again, so the third and fourth zeros form a new pair and the fifth needs
    // another 3.
    EXPECT_EQ(ZelH264BitWriterPreventEmulation(&out.w), 2u);
    EXPECT_EQ(out.Written(), (Bytes{0, 0, 3, 0, 0, 3, 0, 0}));

    // Incremental: a run split across calls, and the partial byte left for
    // the next call.
    Writer split;
    ZelH264BitWriterPutBits(&split.w, 0, 16);
    ZelH264BitWriterPutBits(&split.w, 0, 4);
    // Two zero bytes and half a byte are written. The half byte might still become a value that
    // needs no escape, so nothing is inserted yet; it ends up as 0x01, and the next call puts the
    // 3 before it.
    EXPECT_EQ(ZelH264BitWriterPreventEmulation(&split.w), 0u);
    ZelH264BitWriterPutBits(&split.w, 0x1, 4);
    ZelH264BitWriterPutBits(&split.w, 0x2, 8);
    ZelH264BitWriterPreventEmulation(&split.w);
    EXPECT_EQ(split.Written(), (Bytes{0, 0, 3, 1, 2}));
}

TEST(ZelH264NalTest, WrittenPayloadsExtractToTheirBytes)
{
    // A new seed per run widens the coverage. The trace prints it with a failure, and setting
    // ZEL_TEST_SEED to that number replays the same payloads.
    unsigned seed = std::random_device{}();
    if (const char *s = std::getenv("ZEL_TEST_SEED"))
        seed = (unsigned)std::strtoul(s, nullptr, 10);
    SCOPED_TRACE("ZEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 200; round++)
    {
        // Mostly zeros and small values, so that every escape case occurs.
        Bytes payload(1 + random() % 40);
        for (auto &b : payload)
            b = random() % 3 ? (unsigned char)(random() % 4) : (unsigned char)random();
        // Extraction drops zeros at the end of a unit, so a payload ending in 0 would not come
        // back whole; the last byte has to be nonzero.
        payload.push_back(0x80);  // a trailing stop bit, as every RBSP has
        Writer out(200);
        ZelH264NalWriteStart(&out.w, ZEL_TRUE);
        ZelH264BitWriterNalHeader(&out.w, 1, 1);
        for (size_t i = 0; i < payload.size(); i++)
        {
            ZelH264BitWriterPutBits(&out.w, payload[i], 8);
            // Escaping at random moments has to give the same unit as one pass at the end, so runs
            // of zeros get split between calls at many places.
            if (random() % 3 == 0)
                ZelH264BitWriterPreventEmulation(&out.w);
        }
        // Covers the bytes written since the last random call; without it a run of zeros near the
        // end could stay unescaped.
        ZelH264BitWriterPreventEmulation(&out.w);
        Bytes unit = out.Written();
        ZelH264BitReader in = ReaderOver(unit);
        Bytes rbsp(256);
        ZelH264BitReader outReader;
        ZelH264BitReaderConstruct(&outReader, rbsp.data(), (ZelUint32)rbsp.size());
        ZelUint8 nri = 0, type = 0;
        // Starts as true so that the false expected below must have been stored by the parser.
        ZelBool more = ZEL_TRUE;
        ASSERT_EQ(ZelH264NalParse(&in, &outReader, &nri, &type, &more, ZEL_TRUE), 0u);
        EXPECT_EQ(type, 1);
        EXPECT_FALSE(more);
        // The parse sets outReader.length to the number of bytes extracted; before it, the length
        // was the 256 of the output buffer.
        ASSERT_EQ(Bytes(rbsp.begin(), rbsp.begin() + outReader.length), payload);
    }
}

TEST(ZelH264NalTest, ParsesHeadersAndExtractsPayloads)
{
    Bytes sps = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42};
    ZelUint8 nri = 9, type = 9;
    ZelH264BitReader r = ReaderOver(sps);
    // The last argument says that a start code comes first. Behind it, 0x67 is 0 11 00111: nri 3
    // and type 7.
    EXPECT_EQ(ZelH264NalParseHeader(&r, &nri, &type, ZEL_TRUE), 0u);
    EXPECT_EQ(nri, 3);
    EXPECT_EQ(type, 7);
    r = ReaderOver(sps);
    // Without a start code the first byte is itself the header, and 0x00 gives nri 0 and type 0.
    EXPECT_EQ(ZelH264NalParseHeader(&r, &nri, &type, ZEL_FALSE), 0u);
    EXPECT_EQ(nri, 0);
    EXPECT_EQ(type, 0);
    // The top bit of a header byte must be 0, and 0x80 sets it.
    Bytes forbidden = {0x80};
    r = ReaderOver(forbidden);
    EXPECT_EQ(ZelH264NalParseHeader(&r, &nri, &type, ZEL_FALSE), 21u);
    // A start code with no header byte after it.
    Bytes short_ = {0x00, 0x00, 0x01};
    r = ReaderOver(short_);
    EXPECT_EQ(ZelH264NalParseHeader(&r, &nri, &type, ZEL_TRUE), 20u);

    // In order: the 3 of an escape is dropped; 00 00 02 may not occur inside a unit and gives 21;
    // zeros at the end are dropped; a start code ends the unit, with three zero bytes before its
    // 01 as well as with two; and zeros alone hold no unit, which gives 20.
    struct Case
    {
        Bytes payload;
        ZelUint32 result;
        Bytes rbsp;
        bool more;
    } cases[] = {
        {{0x00, 0x00, 0x03, 0x01}, 0, {0x00, 0x00, 0x01}, false},
        {{0x11, 0x00, 0x00, 0x02}, 21, {}, false},
        {{0x11, 0x80, 0x00, 0x00}, 0, {0x11, 0x80}, false},
        {{0x11, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00, 0x00}, 0, {0x11}, true},
        {{0x11, 0x00, 0x00, 0x00, 0x01, 0x65}, 0, {0x11}, false},
        {{0x00, 0x00, 0x00}, 20, {}, false},
    };
    for (Case &c : cases)
    {
        ZelH264BitReader in = ReaderOver(c.payload);
        Bytes rbsp(16);
        ZelH264BitReader out;
        ZelH264BitReaderConstruct(&out, rbsp.data(), (ZelUint32)rbsp.size());
        ZelBool more = ZEL_FALSE;
        EXPECT_EQ(ZelH264NalExtractRbsp(&in, &out, &more), c.result);
        // On refusal only the code is compared; the output and more are left unchecked.
        if (c.result == 0)
        {
            EXPECT_EQ(Bytes(rbsp.begin(), rbsp.begin() + out.length), c.rbsp);
            EXPECT_EQ((bool)more, c.more);
        }
    }
    // An output too small for the payload is refused, not overrun.
    Bytes longPayload(40, 0x55);
    // 40 bytes with nothing to unescape are offered to an output of 8, and the first byte behind
    // those 8 is a guard.
    ZelH264BitReader in = ReaderOver(longPayload);
    Bytes tiny(8 + 8, 0xEE);
    ZelH264BitReader out;
    ZelH264BitReaderConstruct(&out, tiny.data(), 8);
    ZelBool more;
    EXPECT_EQ(ZelH264NalExtractRbsp(&in, &out, &more), 34u);
    EXPECT_EQ(tiny[8], 0xEE);
}

// The extraction looks at whole blocks of bytes at a time and the reader
// loads eight bytes where they lie inside the data: an escape or a start
// code at every offset, and reads at every bit position up to the end, must
// come out as byte by byte.
TEST(ZelH264NalTest, EscapesStartCodesAndReadsAtEveryOffset)
{
    // The escape slides over the offsets 0 to 61 of a 64-byte payload. A start of 0 means no start
    // code; the other values put one right behind the escape, a little later or at the very end.
    for (size_t escape = 0; escape + 3 <= 64; escape++)
        for (size_t start : {(size_t)0, escape + 3, escape + 4, escape + 17, (size_t)61})
        {
            // Leaves out start codes that would overlap the escape or run past the payload.
            if (start != 0 && (start < escape + 3 || start + 3 > 64))
                continue;
            Bytes payload(64, 0x5A);
            payload[escape] = payload[escape + 1] = 0x00;
            payload[escape + 2] = 0x03;
            Bytes expected(payload.begin(), payload.begin() + escape + 2);
            size_t end = 64;
            if (start != 0)
            {
                payload[start] = payload[start + 1] = 0x00;
                payload[start + 2] = 0x01;
                end = start;
            }
            // Skips the 3 and goes on up to the start code, or to the end of the payload without
            // one.
            expected.insert(expected.end(), payload.begin() + escape + 3, payload.begin() + end);
            // When nothing follows the 3, its two zeros become the end of the unit and are dropped
            // like other trailing zeros. With the escape at 0 and the start code at 3 nothing is
            // left, hence the 20 below.
            while (!expected.empty() && expected.back() == 0)
                expected.pop_back();
            ZelH264BitReader in = ReaderOver(payload);
            Bytes rbsp(80);
            ZelH264BitReader out;
            ZelH264BitReaderConstruct(&out, rbsp.data(), (ZelUint32)rbsp.size());
            ZelBool more = ZEL_FALSE;
            // Nothing before the start code is no unit at all.
            ASSERT_EQ(ZelH264NalExtractRbsp(&in, &out, &more), expected.empty() ? 20u : 0u) << escape << " " << start;
            if (!expected.empty())
            {
                EXPECT_EQ(Bytes(rbsp.begin(), rbsp.begin() + out.length), expected) << escape << " " << start;
            }
        }

    Bytes data(24);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (ZelUint8)(37 * i + 11);
    // The reference gives 0 past the last byte: at position 191 a 32-bit peek holds one real bit
    // and 31 zeros.
    auto bit = [&](ZelUint32 position) -> ZelUint32 {
        return position / 8 < data.size() ? (data[position / 8] >> (7 - position % 8)) & 1u : 0u;
    };
    for (ZelUint32 position = 0; position < 8 * data.size(); position++)
        for (ZelUint32 n : {1u, 7u, 17u, 32u})
        {
            ZelH264BitReader r = ReaderOver(data);
            ZelH264BitReaderSkipBits(&r, position);
            ZelUint32 expected = 0;
            for (ZelUint32 k = 0; k < n; k++)
                expected = (expected << 1) | bit(position + k);
            ASSERT_EQ(ZelH264BitReaderPeekBits(&r, n), expected) << position << " " << n;
        }
}

TEST(ZelH264NalTest, ClassifiesUnits)
{
    // The low five bits of the first byte are the type: 0x65 is 5, 0x67 is 7, 0x6F is 15, 0x68 is
    // 8, 0x74 is 20 and 0x6E is 14. The id is a ue code, in an SPS after three more bytes and in a
    // PPS at once: 0x6C starts with 011, which is 2. The code 00000100001 is 32, one above the
    // largest SPS id, and is refused.
    struct Case
    {
        Bytes unit;
        ZelUint32 result;
        bool idr, sps, subset, pps;
        ZelUint32 id;
    } cases[] = {
        {{0x65, 0x88}, 0, true, false, false, false, 0},
        {{0x67, 0x42, 0xE0, 0x0D, 0x12}, 0, false, true, false, false, 8},      // ue 00010010 → 8
        {{0x6F, 0x53, 0x80, 0x1E, 0x80}, 0, false, false, true, false, 0},
        {{0x67, 0x42, 0xE0, 0x0D, 0x04, 0x20}, 27, false, true, false, false, 0},  // id 32
        {{0x68, 0x6C}, 0, false, false, false, true, 2},
        {{0x74, 0xC0, 0x80, 0x00}, 0, true, false, false, false, 0},  // type 20, idr_flag 1
        {{0x6E, 0x80, 0x80, 0x00}, 0, false, false, false, false, 0},
    };
    for (Case &c : cases)
    {
        ZelBool idr, sps, subset, pps;
        // 99 is not an expected id, so the units without an id show that 0 is stored for them.
        ZelUint32 id = 99;
        EXPECT_EQ(ZelH264NalClassify(c.unit.data(), (ZelUint32)c.unit.size(), ZEL_FALSE, &idr, &sps, &subset, &pps, &id),
                  c.result)
            << (int)c.unit[0];
        if (c.result != 0)
            continue;
        EXPECT_EQ((bool)idr, c.idr) << (int)c.unit[0];
        EXPECT_EQ((bool)sps, c.sps);
        EXPECT_EQ((bool)subset, c.subset);
        EXPECT_EQ((bool)pps, c.pps);
        EXPECT_EQ(id, c.id) << (int)c.unit[0];
    }
    // One byte above the limit of 100000; the header byte itself is an ordinary type 1.
    Bytes huge(100001, 0x41);
    ZelBool a, b, c, d;
    ZelUint32 id;
    EXPECT_EQ(ZelH264NalClassify(huge.data(), (ZelUint32)huge.size(), ZEL_FALSE, &a, &b, &c, &d, &id), 34u);
}

TEST(ZelH264NalTest, PrefixUnitsAndTheSvcExtension)
{
    ZelH264SvcNalHeader header = {};
    header.nri = 0;
    header.idrFlag = 1;
    header.dependencyId = 0;
    header.temporalId = 2;
    header.outputFlag = 1;
    Writer plain;
    // Type 14 comes from the function, as header.nalUnitType is still 0. 0xC0 holds the extension
    // flag and idrFlag, and 0x47 is 010 0 0 1 11: temporalId 2, outputFlag 1 and the two reserved
    // bits.
    EXPECT_EQ(ZelH264NalWritePrefix(&plain.w, &header, 0, ZEL_FALSE), 32u);
    EXPECT_EQ(plain.Written(), (Bytes{0x0E, 0xC0, 0x00, 0x47}));
    Writer withStart;
    ZelH264NalWritePrefix(&withStart.w, &header, 0, ZEL_TRUE);
    // The start code adds four bytes to the four of the unit.
    EXPECT_EQ(withStart.Written().size(), 8u);

    // A nonzero nri gives the prefix unit a body after the header, and idrFlag 0 brings the
    // adaptive marking flag into it; both are needed for the fifth byte checked below.
    header.nri = 3;
    header.idrFlag = 0;
    header.priorityId = 5;
    header.dependencyId = 2;
    header.qualityId = 1;
    header.useRefBasePicFlag = 1;
    Writer marked;
    ZelH264NalWritePrefix(&marked.w, &header, 1, ZEL_FALSE);
    Bytes unit = marked.Written();
    // store_ref_base_pic_flag 1, adaptive_ref_base_pic_marking_mode_flag 0,
    // additional_prefix_nal_unit_extension_flag 0, then the stop bit.
    ASSERT_EQ(unit.size(), 5u);
    EXPECT_EQ(unit[4], 0x90);
    ZelH264BitReader r = ReaderOver(unit);
    ZelUint8 nri, type;
    ASSERT_EQ(ZelH264NalParseHeader(&r, &nri, &type, ZEL_FALSE), 0u);
    // Cleared first because the extension parser does not fill f, nri and nalUnitType, and the
    // whole record is compared below.
    ZelH264SvcNalHeader back = {};
    ASSERT_EQ(ZelH264NalParseSvcExtension(&r, &back), 0u);
    back.nri = nri;
    back.nalUnitType = type;
    // The writer used 14 without storing it in the header, so it is set here before the
    // comparison.
    header.nalUnitType = 14;
    // Comparing raw memory works because the record consists of one-byte fields and has no
    // padding.
    EXPECT_EQ(0, std::memcmp(&back, &header, sizeof header));
    // Once the header byte is skipped, one of the extension's three bytes remains.
    Bytes cut = {0x74, 0x80};
    r = ReaderOver(cut);
    ZelH264BitReaderSkipBits(&r, 8);
    EXPECT_EQ(ZelH264NalParseSvcExtension(&r, &back), 33u);
}

}  // namespace
