/*
 * Writes SEI messages with the codec's own writers, or by hand where a malformed or exactly sized
 * one is needed, and reads them back through the message parser, the scan and the decoder's SEI
 * state. What is read is compared with what was written, and the parsed scalability information
 * also feeds lookups and the layer table. Records that take the fixture's allocator have to be
 * released before a test ends, since teardown counts the blocks still held. The last test hands a
 * stream with the messages inserted to ffmpeg.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264DecoderSei.h"
#include "ZelH264Error.h"
#include "ZelH264LayerTable.h"
#include "ZelH264Nal.h"
#include "ZelH264Sei.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

using Bytes = std::vector<unsigned char>;

// GoogleTest builds a new fixture for each test, so the block count starts afresh and a leak is
// reported against the test that caused it.
class ZelH264SeiTest : public ::testing::Test
{
protected:
    // This runs even when an ASSERT has left the test body early. The records are then not
    // cleared, so a message about blocks left behind may only follow from an earlier failure.
    void TearDown() override { EXPECT_EQ(alloc.Outstanding(), 0) << "blocks left behind"; }

    // An SEI RBSP of the messages written by the writers given: each
    // payloadType byte, then what the writer puts (its size included).
    template <typename... F>
    Bytes Rbsp(F... writers)
    {
        // The buffer starts zeroed and larger than these messages need, and is cut at the end to
        // the bytes really written, so that its size can be passed on as the RBSP length.
        Bytes buffer(4096);
        ZelH264BitReader w;
        ZelH264BitReaderConstruct(&w, buffer.data(), (ZelUint32)buffer.size());
        (writers(&w), ...);
        // On a byte boundary the trailing bits are the single byte 0x80, which is why the expected
        // bytes further down end in it.
        ZelH264BitWriterTrailingBits(&w);
        buffer.resize(ZelH264BitWriterBytes(&w));
        return buffer;
    }

    // Fills info with nine entries, three temporal levels for each of three dependency layers. The
    // caller has to clear info. A failing ASSERT in here returns only from this helper, not from
    // the test that called it.
    void ThreeSpatialLayers(ZelH264ScalabilityInfo *info)
    {
        ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(info, ZEL_H264_MAX_SCALABILITY_LAYERS, alloc.Get()));
        ZelH264ScalabilityLayerSource layers[3] = {
            {0, 0, 2, 0, 11, 9, 0, 0},
            {1, 0, 2, 0, 22, 18, 1, 1},
            {2, 0, 2, 16, 44, 36, 2, 2},
        };
        ASSERT_TRUE(ZelH264ScalabilityInfoFill(info, layers, 3, 30));
    }

    ZelRuntimeTestAllocator alloc;
};

TEST_F(ZelH264SeiTest, ScalabilityInformationReachesTheLayerTable)
{
    ZelH264ScalabilityInfo info;
    ThreeSpatialLayers(&info);
    ASSERT_EQ(info.num_layers_minus1, 8);
    // The ids follow 128 * dependency + temporal here, so 258 is dependency 2, temporal 2. The
    // three rates repeat for each dependency layer and add up to 15360, which is 512 times the
    // frame rate of 30 given to the fill.
    const ZelUint16 ids[] = {0, 1, 2, 128, 129, 130, 256, 257, 258};
    const ZelUint16 rates[] = {2560, 7680, 5120};
    for (int i = 0; i < 9; i++)
    {
        EXPECT_EQ(info.entries[i]->layer_id, ids[i]);
        EXPECT_EQ(info.entries[i]->avg_frm_rate, rates[i % 3]);
    }
    Bytes rbsp = Rbsp([&](ZelH264BitReader *w) {
        ZelH264BitWriterPutBits(w, 24, 8);
        EXPECT_GT(ZelH264ScalabilityInfoWrite(w, &info), 0u);
    });

    // The packet tracker's way: a record of one entry, grown by the parse.
    ZelH264ScalabilityInfo back;
    ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(&back, 1, alloc.Get()));
    // The 0 is the position of the message within the RBSP and the 24 the type expected there; a
    // result of 0 means success.
    ASSERT_EQ(ZelH264SeiParseMessage(rbsp.data(), (ZelUint32)rbsp.size(), 0, 24, &back), 0u);
    ASSERT_EQ(back.num_layers_minus1, 8);
    for (int i = 0; i < 9; i++)
    {
        const ZelH264ScalabilityLayer *a = info.entries[i];
        const ZelH264ScalabilityLayer *b = back.entries[i];
        EXPECT_EQ(b->layer_id, a->layer_id);
        EXPECT_EQ(b->dependency_id, a->dependency_id);
        EXPECT_EQ(b->temporal_id, a->temporal_id);
        EXPECT_EQ(b->avg_frm_rate, a->avg_frm_rate);
        EXPECT_EQ(b->frm_width_in_mbs_minus1, a->frm_width_in_mbs_minus1);
        EXPECT_EQ(b->num_directly_dependent_layers, a->num_directly_dependent_layers);
        EXPECT_EQ(b->seq_parameter_set_id_delta[0], a->seq_parameter_set_id_delta[0]);
        EXPECT_EQ(b->pic_parameter_set_id_delta[0], a->pic_parameter_set_id_delta[0]);
    }
    // Lookups by layer_id and by (T, D, Q) find the parsed entry itself.
    for (int i = 0; i < 9; i++)
    {
        const ZelH264ScalabilityLayer *e = back.entries[i];
        EXPECT_EQ(ZelH264ScalabilityInfoFindLayer(&back, e->layer_id), e);
        EXPECT_EQ(ZelH264ScalabilityInfoFindLayerTdq(&back, e->temporal_id, e->dependency_id, e->quality_id), e);
    }
    // Id 3 falls in the gap between 2 and 128, so it has no entry. A miss gives null, and so does
    // a null record.
    EXPECT_EQ(ZelH264ScalabilityInfoFindLayer(&back, 3), nullptr);
    EXPECT_EQ(ZelH264ScalabilityInfoFindLayerTdq(&back, 7, 7, 15), nullptr);
    EXPECT_EQ(ZelH264ScalabilityInfoFindLayer(nullptr, 0), nullptr);

    ZelH264LayerTable table;
    // With null as the third argument no layer is left out, so each temporal row lists all three
    // dependency layers. A DQ value is 16 * dependency + quality, hence 32 for dependency 2,
    // quality 0.
    ASSERT_EQ(ZelH264LayerTableBuild(&table, &back, nullptr), 3u);
    for (int t = 0; t < 3; t++)
    {
        EXPECT_EQ(ZelH264LayerTableGetNumDq(&table, t), 3u);
        EXPECT_EQ(ZelH264LayerTableGetDq(&table, t, 2), 32u);
    }

    // A layers-not-present message naming layer 258 takes DQ 32 out of row 2.
    ZelH264LayersNotPresent notPresent;
    const ZelUint16 gone[] = {258};
    ZelH264LayersNotPresentInit(&notPresent, 1, gone);
    // Two messages share this RBSP, so reaching the one at index 1 means stepping over the whole
    // first payload by its size.
    Bytes lnp = Rbsp(
        [&](ZelH264BitReader *w) {
            ZelH264BitWriterPutBits(w, 24, 8);
            ZelH264ScalabilityInfoWrite(w, &info);
        },
        [&](ZelH264BitReader *w) {
            ZelH264BitWriterPutBits(w, 28, 8);
            ZelH264LayersNotPresentWrite(w, &notPresent);
        });
    ZelUint32 count = 0, types[ZEL_H264_MAX_SEI_MESSAGES];
    ASSERT_EQ(ZelH264SeiScan(lnp.data(), (ZelUint32)lnp.size(), &count, types), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(types[1], 28u);
    ZelH264LayersNotPresent parsed = {};
    ASSERT_EQ(ZelH264SeiParseMessage(lnp.data(), (ZelUint32)lnp.size(), 1, 28, &parsed), 0u);
    ASSERT_EQ(parsed.num_layers, 1);
    // The table is rebuilt in place. Layer 258 has temporal id 2, so only row 2 shrinks to two
    // entries while row 1 keeps its three.
    ASSERT_EQ(ZelH264LayerTableBuild(&table, &back, &parsed), 3u);
    EXPECT_EQ(ZelH264LayerTableGetNumDq(&table, 1), 3u);
    EXPECT_EQ(ZelH264LayerTableGetNumDq(&table, 2), 2u);
    // Another type at that index is refused.
    EXPECT_EQ(ZelH264SeiParseMessage(lnp.data(), (ZelUint32)lnp.size(), 1, 24, &back), (ZelUint32)ZEL_H264_ERR_INVALID_SEI);

    ZelH264ScalabilityInfoClear(&back);
    ZelH264ScalabilityInfoClear(&info);
}

// The layer count has to lie in 1 to 24. A refused call, whether for a bad count or for want of
// memory, leaves the count as it was.
TEST_F(ZelH264SeiTest, SetNumLayersGrowsWithFreshEntriesOrChangesNothing)
{
    ZelH264ScalabilityInfo info;
    ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(&info, 1, alloc.Get()));
    // A value unlike the id an entry gets from its position, so that growing can be seen to keep
    // the existing entry and not set it up again.
    info.entries[0]->layer_id = 77;
    for (ZelUint32 n : {0u, 25u})
        EXPECT_FALSE(ZelH264ScalabilityInfoSetNumLayers(&info, n)) << n;
    EXPECT_EQ(ZelH264ScalabilityInfoGetNumLayers(&info), 1u);

    ASSERT_TRUE(ZelH264ScalabilityInfoSetNumLayers(&info, 24));
    EXPECT_EQ(ZelH264ScalabilityInfoGetNumLayers(&info), 24u);
    EXPECT_EQ(info.entries[0]->layer_id, 77);  // kept
    // A fresh entry gets its ids from its position instead of being left blank.
    EXPECT_EQ(info.entries[23]->layer_id, 23);
    EXPECT_EQ(info.entries[23]->dependency_id, 2);
    ASSERT_TRUE(ZelH264ScalabilityInfoSetNumLayers(&info, 2));
    // With two layers the valid indexes are 0 and 1, so index 2 is the first one past the end.
    EXPECT_EQ(ZelH264ScalabilityInfoGetLayer(&info, 2), nullptr);
    ZelH264ScalabilityInfoClear(&info);

    // A refused allocation leaves the record as it was and holds nothing new.
    ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(&info, 1, alloc.Get()));
    alloc.FailAt(3);
    // Going from 1 to 4 layers needs three more entries. Any obtained before the refusal have to
    // be given back, which leaves one block outstanding, the one taken for the first entry at
    // construction.
    EXPECT_FALSE(ZelH264ScalabilityInfoSetNumLayers(&info, 4));
    alloc.FailAt(0);
    EXPECT_EQ(ZelH264ScalabilityInfoGetNumLayers(&info), 1u);
    EXPECT_EQ(alloc.Outstanding(), 1);
    ZelH264ScalabilityInfoClear(&info);
}

TEST_F(ZelH264SeiTest, PayloadSizesAndRefusals)
{
    // Four temporal entries at 30 frame/s.
    ZelH264ScalabilityInfo info;
    ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(&info, 24, alloc.Get()));
    // The third field is the highest temporal level, so 3 yields four entries, and the 0 used
    // further down yields one. The same record is filled twice, the second fill replacing the
    // first.
    ZelH264ScalabilityLayerSource four = {0, 0, 3, 0, 11, 9, 0, 0};
    ASSERT_TRUE(ZelH264ScalabilityInfoFill(&info, &four, 1, 30));
    const ZelUint16 rates[] = {1920, 1920, 3840, 7680};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(info.entries[i]->avg_frm_rate, rates[i]);

    // A payload of 300 bytes: size bytes FF 2D, the payload moved up whole.
    // One entry whose PPS list is grown until the payload has that size.
    ZelH264ScalabilityLayerSource single = {0, 0, 0, 0, 11, 9, 0, 0};
    ASSERT_TRUE(ZelH264ScalabilityInfoFill(&info, &single, 1, 30));
    ZelH264ScalabilityLayer *entry = info.entries[0];
    // Exp-Golomb codes 200 as 201, which has 8 bits, after 7 zeros. Filling the whole list up
    // front means that any length tried below finds its values in place.
    for (int j = 0; j < 256; j++)
        entry->pic_parameter_set_id_delta[j] = 200;  // 15 bits each
    Bytes sized;
    ZelUint32 ppsCount = 0;
    // Each further list entry adds 15 bits, nearly two bytes, so stepping the length alone could
    // jump over 300. The tweak lengthens another code in steps of two bits, from 1 bit for 0 to 9
    // bits for 15, to reach the sizes between. The sweep runs from about 190 bytes of list to 480.
    // The break leaves only the inner loop; the filled vector ends the outer one.
    for (ZelUint32 pad = 100; pad < 256 && sized.empty(); pad++)
        for (ZelUint16 tweak : {0, 1, 3, 7, 15})
        {
            entry->num_pic_parameter_sets_minus1 = (ZelUint16)pad;
            entry->seq_parameter_set_id_delta[0] = tweak;
            Bytes buffer(2048);
            ZelH264BitReader w;
            ZelH264BitReaderConstruct(&w, buffer.data(), (ZelUint32)buffer.size());
            ZelUint32 bits = ZelH264ScalabilityInfoWrite(&w, &info);
            // A payload size is written as one 0xFF for each full 255 and then the rest: 300 = 255
            // + 45, and 45 is 0x2D. The writer does not put the payloadType, so the size comes
            // first in the buffer.
            if (buffer[0] == 0xFF && buffer[1] == 300 - 255)
            {
                EXPECT_EQ(bits, 8u * 302);
                sized.assign(buffer.begin(), buffer.begin() + 302);
                ppsCount = pad;
                break;
            }
        }
    // This has to stop the test, because the lines below index into the vector and it would be
    // empty.
    ASSERT_EQ(sized.size(), 302u) << "no list length gave a 300-byte payload";
    EXPECT_EQ(sized[0], 0xFF);
    EXPECT_EQ(sized[1], 0x2D);
    // Built by hand: the payloadType, the size and payload as captured, then the stop bit in a
    // byte of its own.
    Bytes rbsp = {24};
    rbsp.insert(rbsp.end(), sized.begin(), sized.end());
    rbsp.push_back(0x80);
    ZelH264ScalabilityInfo back;
    ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(&back, 1, alloc.Get()));
    EXPECT_EQ(ZelH264SeiParseMessage(rbsp.data(), (ZelUint32)rbsp.size(), 0, 24, &back), 0u);
    EXPECT_EQ(back.entries[0]->num_pic_parameter_sets_minus1, ppsCount);
    // The list holds ppsCount + 1 values, so this is its last one. It reads back right only if the
    // payload was kept whole behind its two size bytes.
    EXPECT_EQ(back.entries[0]->pic_parameter_set_id_delta[ppsCount], 200);

    // num_layers_minus1 of 24 is refused; a payloadSize longer than what the
    // parser reads is refused too.
    Bytes over = Rbsp([](ZelH264BitReader *w) {
        ZelH264BitWriterPutBits(w, 24, 8);
        ZelH264BitWriterPutBits(w, 2, 8);
        ZelH264BitWriterPutBits(w, 0, 3);
        // The value 24 stands for 25 layers, one above the limit. Its code takes 9 bits, which
        // with the 3 bits before it fit the declared size of 2 bytes, so the layer count is what
        // gets refused.
        ZelH264BitWriterWriteUe(w, 24);
        ZelH264BitWriterAlign(w, 8, ZEL_FALSE);
    });
    EXPECT_EQ(ZelH264SeiParseMessage(over.data(), (ZelUint32)over.size(), 0, 24, &back),
              (ZelUint32)ZEL_H264_ERR_INVALID_SEI);
    ZelH264LayersNotPresent lnp;
    const ZelUint16 one[] = {3};
    ZelH264LayersNotPresentInit(&lnp, 1, one);
    Bytes longer = Rbsp([&](ZelH264BitReader *w) {
        ZelH264BitWriterPutBits(w, 28, 8);
        ZelH264BitWriterPutBits(w, 3, 8);  // payloadSize 3, one byte more than written
        // These two codes, 010 and 00100, fill exactly one byte, and 0x55 makes a second. The
        // third byte that the size claims is the one with the trailing bits.
        ZelH264BitWriterWriteUe(w, 1);
        ZelH264BitWriterWriteUe(w, 3);
        ZelH264BitWriterAlign(w, 8, ZEL_FALSE);
        ZelH264BitWriterPutBits(w, 0x55, 8);
    });
    EXPECT_EQ(ZelH264SeiParseMessage(longer.data(), (ZelUint32)longer.size(), 0, 28, &lnp),
              (ZelUint32)ZEL_H264_ERR_INVALID_SEI);

    // 101 messages.
    Bytes hundredOne;
    // Each message is three bytes: type 34, size 1, value 7. Erasing three bytes later removes
    // exactly one message and leaves 100, the largest count accepted, with the last at index 99.
    for (int i = 0; i < 101; i++)
        hundredOne.insert(hundredOne.end(), {34, 1, 7});
    hundredOne.push_back(0x80);
    ZelUint32 count = 0, types[ZEL_H264_MAX_SEI_MESSAGES];
    EXPECT_EQ(ZelH264SeiScan(hundredOne.data(), (ZelUint32)hundredOne.size(), &count, types),
              (ZelUint32)ZEL_H264_ERR_SEI_COUNT);
    hundredOne.erase(hundredOne.begin(), hundredOne.begin() + 3);
    EXPECT_EQ(ZelH264SeiScan(hundredOne.data(), (ZelUint32)hundredOne.size(), &count, types), 0u);
    EXPECT_EQ(count, 100u);
    ZelH264Tl0Index tl0 = {};
    EXPECT_EQ(ZelH264SeiParseMessage(hundredOne.data(), (ZelUint32)hundredOne.size(), 99, 34, &tl0), 0u);
    EXPECT_EQ(tl0.tl0_dep_rep_idx, 7);

    ZelH264ScalabilityInfoClear(&back);
    ZelH264ScalabilityInfoClear(&info);
}

// A TL0 index record written after its payloadType reads back, by the SEI
// message parser and by the decoder's SEI state, as the index written.
TEST_F(ZelH264SeiTest, Tl0IndexRoundTrip)
{
    for (ZelUint8 index : {0x00, 0x01, 0x07, 0x40, 0x80, 0xFF})
    {
        const ZelH264Tl0Index written = {index};
        Bytes rbsp = Rbsp([&](ZelH264BitReader *w) {
            ZelH264BitWriterPutBits(w, 34, 8);
            // 16 bits are the size byte and the one payload byte; the payloadType is not counted.
            EXPECT_EQ(ZelH264Tl0IndexWrite(w, &written), 16u);
        });
        EXPECT_EQ(rbsp, (Bytes{34, 1, index, 0x80})) << (int)index;

        // Starting from the complement makes every bit wrong beforehand, so a parse that reports
        // success without storing the index is caught. The decoder state below is primed the same
        // way.
        ZelH264Tl0Index parsed = {(ZelUint8)~index};
        EXPECT_EQ(ZelH264SeiParseMessage(rbsp.data(), (ZelUint32)rbsp.size(), 0, 34, &parsed), 0u) << (int)index;
        EXPECT_EQ(parsed.tl0_dep_rep_idx, index);

        ZelH264DecSeiState state;
        ZelH264DecSeiStateInit(&state, alloc.Get());
        state.tl0Index.tl0_dep_rep_idx = (ZelUint8)~index;
        ZelH264BitReader reader;
        ZelH264BitReaderConstruct(&reader, rbsp.data(), (ZelUint32)rbsp.size());
        ZelUint32 version = 2;
        EXPECT_EQ(ZelDecodeSei(&state, &reader, &version), 0u) << (int)index;
        EXPECT_EQ(state.tl0Index.tl0_dep_rep_idx, index);
        ZelH264DecSeiStateDestruct(&state);
    }
}

TEST_F(ZelH264SeiTest, UserDataAndNesting)
{
    static const ZelUint8 uuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ZelH264UserData user;
    ASSERT_TRUE(ZelH264UserDataConstructCopy(&user, uuid, (const ZelUint8 *)"twenty bytes of data", 20, alloc.Get()));
    Bytes rbsp = Rbsp([&](ZelH264BitReader *w) {
        ZelH264BitWriterPutBits(w, 5, 8);
        // 36 is the 16 UUID bytes plus 20 bytes of data. This writer reports bytes, whereas the
        // TL0 index writer reports bits, and the parse below returns bits again.
        EXPECT_EQ(ZelH264UserDataWrite(&user, w), 36u);
    });
    ASSERT_EQ(rbsp[1], 36);
    ZelH264UserData back;
    ZelH264UserDataConstruct(&back, alloc.Get());
    ZelH264BitReader r;
    // The parse gets the payload size as an argument, so the reader starts two bytes in, past the
    // payloadType and the size.
    ZelH264BitReaderConstruct(&r, rbsp.data() + 2, (ZelUint32)rbsp.size() - 2);
    EXPECT_EQ(ZelH264UserDataParse(&back, &r, 36), 8u * 36);
    EXPECT_EQ(back.length, 20u);
    EXPECT_EQ(0, std::memcmp(back.data, "twenty bytes of data", 20));
    EXPECT_EQ(0, std::memcmp(back.uuid_iso_iec_11578, uuid, 16));
    // 15 bytes cannot hold the 16-byte UUID, so the parse returns 0.
    EXPECT_EQ(ZelH264UserDataParse(&back, &r, 15), 0u);
    ZelH264UserDataDestruct(&back);
    ZelH264UserDataDestruct(&user);

    ZelH264ScalableNesting nesting;
    const ZelUint8 d[2] = {1, 2}, q[2] = {0, 0};
    ASSERT_TRUE(ZelH264ScalableNestingInit(&nesting, ZEL_FALSE, 2, d, q, 3));
    Bytes nested = Rbsp([&](ZelH264BitReader *w) {
        ZelH264BitWriterPutBits(w, 30, 8);
        ZelH264BitWriterPutBits(w, 4, 8);
        ZelH264ScalableNestingWrite(&nesting, w);
        ZelH264BitWriterPutBits(w, 0x22, 8);  // a nested message's first bytes
        ZelH264BitWriterPutBits(w, 0x00, 8);
    });
    ZelH264ScalableNesting parsed;
    // Unlike the layers-not-present message above, this one may declare more bytes than its own
    // fields take up, since nested messages follow inside the payload.
    ASSERT_EQ(ZelH264SeiParseMessage(nested.data(), (ZelUint32)nested.size(), 0, 30, &parsed), 0u);
    EXPECT_EQ(parsed.num_layer_representations_minus1, 1);
    EXPECT_EQ(parsed.sei_dependency_id[1], 2);
    EXPECT_EQ(parsed.sei_temporal_id, 3);
}

// ffmpeg decodes a libx264 stream that carries the messages this codec
// writes without a word about them.
TEST_F(ZelH264SeiTest, OutsideDecoderAcceptsTheMessages)
{
    zelh264test::TempDir dir;
    Bytes clip = zelh264test::X264Clip(dir, "plain", "bframes=0");
    ZelH264ScalabilityInfo info;
    ThreeSpatialLayers(&info);
    ZelH264UserData user;
    static const ZelUint8 uuid[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                      0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
    ASSERT_TRUE(ZelH264UserDataConstructCopy(&user, uuid, (const ZelUint8 *)"version 1.0.0.0 ok!!", 20, alloc.Get()));
    Bytes sei(4096);
    ZelH264BitReader w;
    ZelH264BitReaderConstruct(&w, sei.data(), (ZelUint32)sei.size());
    for (int type : {24, 5})
    {
        // Each message gets a NAL unit of its own, of type 6. Emulation prevention comes last
        // because it has to work on the finished unit, trailing bits included: it breaks up byte
        // runs that would look like a start code.
        ZelH264NalWriteStart(&w, ZEL_TRUE);
        ZelH264BitWriterNalHeader(&w, 0, 6);
        ZelH264BitWriterPutBits(&w, (ZelUint32)type, 8);
        if (type == 24)
            ZelH264ScalabilityInfoWrite(&w, &info);
        else
            ZelH264UserDataWrite(&user, &w);
        ZelH264BitWriterTrailingBits(&w);
        ZelH264BitWriterPreventEmulation(&w);
    }
    sei.resize(ZelH264BitWriterBytes(&w));
    // The bytes are already in the buffer, so the records can go before the stream is put
    // together.
    ZelH264ScalabilityInfoClear(&info);
    ZelH264UserDataDestruct(&user);

    // Before every coded slice of the clip.
    Bytes stream;
    for (const Bytes &unit : zelh264test::SplitAnnexB(clip))
    {
        // The low five bits of the first byte are the NAL unit type; 1 and 5 are slices of non-IDR
        // and IDR pictures. An empty unit counts as type 0, which avoids reading its missing first
        // byte.
        ZelUint32 type = unit.empty() ? 0 : unit[0] & 0x1F;
        if (type == 1 || type == 5)
            stream.insert(stream.end(), sei.begin(), sei.end());
        // The split units begin at their header byte, so the start code has to be put back. The
        // SEI units already carry theirs from the NAL start call.
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    std::string path = dir.File("with_sei.264");
    zelh264test::WriteFile(path, stream);
    std::string output;
    // ffmpeg can complain about a stream and still exit with 0, so the text is checked as well. At
    // the warning level a clean run prints nothing, and the null output decodes the frames without
    // storing them.
    EXPECT_EQ(zelh264test::RunCapture("ffmpeg -hide_banner -v warning -i '" + path + "' -f null -", &output), 0);
    EXPECT_EQ(output, "");
}

}  // namespace
