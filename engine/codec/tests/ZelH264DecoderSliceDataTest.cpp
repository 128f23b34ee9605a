// The decoder's syntax reading of CAVLC and CABAC streams: libx264 clips made at test
// time are parsed slice by slice, and every picture's macroblock types and
// QPs must equal what libavcodec reports for the same clip (ffmpeg -debug),
// which only holds when every macroblock of every slice was read in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264DecoderCabac.h"
#include "ZelH264DecoderCavlc.h"
#include "ZelH264DecoderSyntax.h"
#include "ZelH264Error.h"
#include "ZelH264Nal.h"
#include "ZelH264Tables.h"

namespace {

using Bytes = std::vector<unsigned char>;
using zelh264test::RunCapture;
using zelh264test::SplitAnnexB;
using zelh264test::TempDir;

Bytes Rbsp(const Bytes &unit, ZelUint8 *nri, ZelUint8 *type)
{
    Bytes in = unit;
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, in.data(), (ZelUint32)in.size());
    Bytes out(in.size() + 8);
    ZelH264BitReader rbsp;
    ZelH264BitReaderConstruct(&rbsp, out.data(), (ZelUint32)out.size());
    ZelBool more;
    EXPECT_EQ(ZelH264NalParse(&reader, &rbsp, nri, type, &more, ZEL_FALSE), 0u);
    out.resize(rbsp.length);
    return out;
}

// libavcodec's -debug mb_type letters: type, then partition.
std::string MbLetters(const ZelH264MbSyntax *mb)
{
    switch (mb->kind)
    {
    case ZEL_H264_DEC_MB_I4X4:
    case ZEL_H264_DEC_MB_I8X8:
        return "i ";
    case ZEL_H264_DEC_MB_I16X16:
        return "I ";
    case ZEL_H264_DEC_MB_IPCM:
        return "P ";
    case ZEL_H264_DEC_MB_PSKIP:
        return "S ";
    case ZEL_H264_DEC_MB_P16X16:
        return "> ";
    case ZEL_H264_DEC_MB_P16X8:
        return ">-";
    case ZEL_H264_DEC_MB_P8X16:
        return ">|";
    default:
        return ">+";
    }
}

struct Picture
{
    std::vector<std::string> types;
    std::vector<int> qps;
};

struct Walk
{
    ZelUint32 width = 0;
    Picture *picture = nullptr;
};

ZelUint32 OnMb(void *opaque, ZelUint32 mbAddr, const ZelH264MbSyntax *mb)
{
    Walk *walk = static_cast<Walk *>(opaque);
    walk->picture->types[mbAddr] = MbLetters(mb);
    // libavcodec shows an I_PCM macroblock's QP as 0.
    walk->picture->qps[mbAddr] = mb->kind == ZEL_H264_DEC_MB_IPCM ? 0 : mb->qp;
    return ZEL_H264_OK;
}

// Parses a whole Annex B stream; each picture's letters and QPs, or the
// first failure's code in *failure.
std::vector<Picture> ParseStream(const Bytes &stream, ZelUint32 *failure, ZelUint32 *widthInMbs)
{
    auto sets = std::make_unique<ZelH264DecParamSets>();
    ZelH264DecParamSetsInit(sets.get());
    ZelH264DecLayerSyntax layer;
    ZelH264DecLayerSyntaxInit(&layer);
    std::vector<Picture> pictures;
    std::vector<ZelH264MbParseState> states;
    auto header = std::make_unique<ZelH264SliceHeader>();
    Walk walk;
    int sliceNumber = 0;
    *failure = 0;
    for (const Bytes &unit : SplitAnnexB(stream))
    {
        ZelUint8 nri = 0, type = 0;
        Bytes rbsp = Rbsp(unit, &nri, &type);
        ZelH264BitReader reader;
        ZelH264BitReaderConstruct(&reader, rbsp.data(), (ZelUint32)rbsp.size());
        if (type == 7)
        {
            EXPECT_GT(ZelGetSpsRbspToTheList(&reader, sets.get(), nullptr, ZEL_FALSE), 0);
        }
        else if (type == 8)
        {
            EXPECT_NE(ZelGetPpsRbsp(&reader, sets.get(), nullptr), 0);
        }
        if (type != 1 && type != 5)
            continue;
        ZelUint32 bits = 0;
        ZelUint32 r = ZelGetSliceHeaderAvc(&reader, sets.get(), &layer, header.get(), type, nri, &bits);
        if (r != ZEL_H264_OK && r != ZEL_H264_ERR_SPS_CHANGED)
        {
            *failure = r;
            break;
        }
        ZelUint32 picSize = (ZelUint32)layer.widthInMbs * layer.heightInMbs;
        *widthInMbs = layer.widthInMbs;
        if (header->first_mb_in_slice == 0)
        {
            pictures.push_back(Picture{std::vector<std::string>(picSize, "??"), std::vector<int>(picSize, -1)});
            states.assign(picSize, ZelH264MbParseState{});
            ZelH264ResetMbStates(states.data(), picSize);
            sliceNumber = 0;
        }
        if (pictures.empty())
        {
            *failure = 1000;
            break;
        }
        walk.picture = &pictures.back();
        ZelH264SliceParse slice = {};
        slice.sps = layer.sps;
        slice.pps = layer.pps;
        slice.header = header.get();
        slice.widthInMbs = layer.widthInMbs;
        slice.picSizeInMbs = picSize;
        slice.mbs = states.data();
        slice.sliceNumber = sliceNumber++;
        slice.onMb = OnMb;
        slice.opaque = &walk;
        r = layer.pps->entropy_coding_mode_flag ? ZelH264ParseSliceDataCabac(&reader, &slice)
                                                : ZelH264ParseSliceDataCavlc(&reader, &slice);
        if (r != ZEL_H264_OK)
        {
            *failure = r;
            break;
        }
    }
    ZelH264DecParamSetsDestruct(sets.get());
    return pictures;
}

// What libavcodec prints with -debug for one flag: per picture, its rows.
std::vector<std::vector<std::string>> FfmpegDebug(const std::string &path, const std::string &flag)
{
    std::string out;
    EXPECT_EQ(RunCapture("ffmpeg -hide_banner -threads 1 -debug " + flag + " -i '" + path + "' -f null -", &out), 0)
        << out;
    std::vector<std::vector<std::string>> pictures;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
    {
        size_t at = line.find("] ");
        if (line.rfind("[h264 @", 0) != 0 || at == std::string::npos)
            continue;
        std::string text = line.substr(at + 2);
        if (text.rfind("New frame", 0) == 0)
        {
            pictures.emplace_back();
            continue;
        }
        if (!pictures.empty() && text.find(':') == std::string::npos && text.find('(') == std::string::npos)
            pictures.back().push_back(text);
    }
    return pictures;
}

std::string Trim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

TEST(ZelH264DecoderSliceDataTest, ClipsParseInStepWithLibavcodec)
{
    TempDir dir;
    struct Case
    {
        const char *name, *source, *size, *params;
    } cases[] = {
        {"slices4", "testsrc2", "176x144", "bframes=0:cabac=0:8x8dct=0:slices=4"},
        {"mandel", "mandelbrot", "352x288", "bframes=0:cabac=0:8x8dct=0:ref=3"},
        {"crop", "testsrc2", "174x142", "bframes=0:cabac=0:8x8dct=0:slice-max-size=300"},
        {"high8x8", "testsrc2", "176x144", "bframes=0:cabac=0:8x8dct=1:ref=4:weightp=2"},
        {"fade", "testsrc2", "176x144", "bframes=0:cabac=0:8x8dct=1:weightp=2:deblock=-3,3"},
        {"lowqp", "mandelbrot", "176x144", "bframes=0:cabac=0:qp=2"},
        {"highqp", "testsrc2", "176x144", "bframes=0:cabac=0:qp=51:no-deblock=1"},
        {"cabac", "testsrc2", "176x144", "bframes=0:8x8dct=0:slices=4"},
        {"cabac8x8", "testsrc2", "352x288", "bframes=0:8x8dct=1:ref=4:weightp=2"},
        {"cabacfade", "mandelbrot", "174x142", "bframes=0:weightp=2:slice-max-size=300"},
        {"cabaclowqp", "mandelbrot", "176x144", "bframes=0:qp=1"},
    };
    for (const Case &c : cases)
    {
        std::string path = dir.File(std::string(c.name) + ".264");
        std::string filter = std::string(c.source) + "=size=" + c.size + ":rate=25";
        if (std::strcmp(c.name, "fade") == 0)
            filter += ",fade=in:0:8";
        std::string out;
        ASSERT_EQ(RunCapture("ffmpeg -hide_banner -loglevel error -y -f lavfi -i " + filter +
                                 " -frames:v 10 -pix_fmt yuv420p -c:v libx264 -x264-params " + c.params +
                                 " -f h264 '" + path + "'",
                             &out),
                  0)
            << out;
        ZelUint32 failure = 0, width = 0;
        std::vector<Picture> pictures = ParseStream(zelh264test::ReadFile(path), &failure, &width);
        EXPECT_EQ(failure, 0u) << c.name;
        // Per macroblock libavcodec prints its QP on two digits, then the
        // type and partition letters and a space.
        auto rows = FfmpegDebug(path, "qp+mb_type");
        ASSERT_EQ(pictures.size(), 10u) << c.name;
        // The stream probe decodes the first pictures once more before them.
        if (rows.size() > pictures.size())
            rows.erase(rows.begin(), rows.end() - (long)pictures.size());
        ASSERT_EQ(rows.size(), pictures.size()) << c.name;
        for (size_t p = 0; p < pictures.size(); p++)
        {
            const Picture &pic = pictures[p];
            ZelUint32 height = (ZelUint32)pic.types.size() / width;
            ASSERT_EQ(rows[p].size(), height) << c.name;
            for (ZelUint32 y = 0; y < height; y++)
            {
                std::string ours;
                for (ZelUint32 x = 0; x < width; x++)
                {
                    char qp[8];
                    std::snprintf(qp, sizeof qp, "%2d", pic.qps[y * width + x] % 100);
                    ours += qp + pic.types[y * width + x] + " ";
                }
                EXPECT_EQ(Trim(ours), Trim(rows[p][y])) << c.name << " picture " << p << " row " << y;
            }
        }
    }
}

// Hand-made RBSPs: bits, ue(v) and se(v), then the trailing bits.
class Bits
{
public:
    Bits &U(ZelUint32 value, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            bits_.push_back((value >> i) & 1);
        return *this;
    }
    Bits &Ue(ZelUint32 value)
    {
        ZelUint64 v = (ZelUint64)value + 1;
        int n = 0;
        while ((v >> (n + 1)) != 0)
            n++;
        U(0, n);
        for (int i = n; i >= 0; i--)
            bits_.push_back((v >> i) & 1);
        return *this;
    }
    Bits &Se(ZelInt32 value) { return Ue(value > 0 ? (ZelUint32)(2 * (ZelInt64)value - 1) : (ZelUint32)(-2 * (ZelInt64)value)); }
    ZelUint32 Count() const { return (ZelUint32)bits_.size(); }
    Bytes Rbsp() const
    {
        std::vector<int> all = bits_;
        all.push_back(1);
        while (all.size() % 8)
            all.push_back(0);
        Bytes out(all.size() / 8);
        for (size_t i = 0; i < all.size(); i++)
            out[i / 8] |= (unsigned char)(all[i] << (7 - i % 8));
        return out;
    }

private:
    std::vector<int> bits_;
};

Bytes WrittenSps(ZelUint8 id)
{
    ZelH264Sps sps = {};
    ZelH264SpsInit(&sps, 66, id, ZEL_FALSE, 176, 144, 11, 9, 2, 25);
    Bytes buffer(256);
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, buffer.data(), (ZelUint32)buffer.size());
    ZelH264SpsWrite(&writer, &sps);
    buffer.resize(ZelH264BitWriterBytes(&writer));
    return buffer;
}

ZelInt32 AddSps(ZelH264DecParamSets *sets, Bytes rbsp)
{
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, rbsp.data(), (ZelUint32)rbsp.size());
    return ZelGetSpsRbspToTheList(&reader, sets, nullptr, ZEL_FALSE);
}

ZelInt32 AddPps(ZelH264DecParamSets *sets, Bytes rbsp)
{
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, rbsp.data(), (ZelUint32)rbsp.size());
    return ZelGetPpsRbsp(&reader, sets, nullptr);
}

// pic_parameter_set_id, seq_parameter_set_id 0, CAVLC, slice groups,
// one reference, QP 26, deblocking control, no 8x8 tail.
Bytes HandPps(ZelUint32 id, ZelUint32 sliceGroupsMinus1, ZelInt32 chromaQpOffset = 0, bool tail = false,
              ZelInt32 secondOffset = 0)
{
    Bits b;
    b.Ue(id).Ue(0).U(0, 1).U(0, 1).Ue(sliceGroupsMinus1);
    if (sliceGroupsMinus1 > 0)
        b.Ue(0).Ue(0).Ue(0);  // interleaved, one run length each
    b.Ue(0).Ue(0).U(0, 1).U(0, 2).Se(0).Se(0).Se(chromaQpOffset).U(1, 1).U(0, 1).U(0, 1);
    if (tail)
        b.U(0, 1).U(0, 1).Se(secondOffset);
    return b.Rbsp();
}

TEST(ZelH264DecoderSliceDataTest, ParameterSetTablesAndSliceHeaderRefusals)
{
    auto sets = std::make_unique<ZelH264DecParamSets>();
    ZelH264DecParamSetsInit(sets.get());
    EXPECT_GT(AddSps(sets.get(), WrittenSps(31)), 0);
    EXPECT_EQ(sets->spsValid[31], 1);
    // Id 32 is refused before anything is parsed; no slot changes.
    Bytes sps32 = Bits().U(66, 8).U(0xC0, 8).U(30, 8).Ue(32).Rbsp();
    EXPECT_EQ(AddSps(sets.get(), sps32), -1);
    EXPECT_EQ(std::count(sets->spsValid, sets->spsValid + 32, 1), 1);
    EXPECT_GT(AddSps(sets.get(), WrittenSps(0)), 0);

    EXPECT_NE(AddPps(sets.get(), HandPps(0, 0)), 0);
    // second_chroma_qp_index_offset: the first one's copy without the High
    // tail, as sent with it (0 included).
    EXPECT_NE(AddPps(sets.get(), HandPps(3, 0, -4)), 0);
    EXPECT_EQ(sets->pps[3].second_chroma_qp_index_offset, -4);
    EXPECT_NE(AddPps(sets.get(), HandPps(3, 0, -4, true, 0)), 0);
    EXPECT_EQ(sets->pps[3].second_chroma_qp_index_offset, 0);
    EXPECT_NE(AddPps(sets.get(), HandPps(3, 0, -4, true, 5)), 0);
    EXPECT_EQ(sets->pps[3].second_chroma_qp_index_offset, 5);
    EXPECT_NE(AddPps(sets.get(), HandPps(7, 0)), 0);
    // Two slice groups: refused and the slot emptied.
    EXPECT_EQ(AddPps(sets.get(), HandPps(7, 1)), 0);
    EXPECT_EQ(sets->ppsValid[7], 0);

    // first_mb, slice_type, pps id, frame_num (8 bits), [idr_pic_id], the P
    // fields, marking, slice_qp_delta, deblocking idc 1.
    auto headerBits = [](ZelUint32 firstMb, ZelUint32 type, ZelUint32 pps, ZelInt32 qpDelta, bool idr) {
        Bits b;
        b.Ue(firstMb).Ue(type).Ue(pps).U(3, 8);
        if (idr)
            b.Ue(0);
        if (type % 5 == 0)
            b.U(0, 1).U(0, 1);
        if (idr)
            b.U(0, 1).U(0, 1);
        else
            b.U(0, 1);
        b.Se(qpDelta).Ue(1);
        return b;
    };
    auto header = [&](ZelUint32 firstMb, ZelUint32 type, ZelUint32 pps, ZelInt32 qpDelta, bool idr) {
        return headerBits(firstMb, type, pps, qpDelta, idr).Rbsp();
    };
    struct Case
    {
        const char *name;
        Bytes rbsp;
        bool idr;
        ZelUint32 result;
    } cases[] = {
        {"I slice, first of the layer", header(0, 7, 0, 0, true), true, ZEL_H264_ERR_SPS_CHANGED},
        {"same SPS again", header(0, 2, 0, 0, true), true, ZEL_H264_OK},
        {"P slice", header(5, 0, 0, -3, false), false, ZEL_H264_OK},
        {"B slice", header(0, 1, 0, 0, false), false, ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE},
        {"B slice, type 6", header(0, 6, 0, 0, false), false, ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE},
        {"SP slice", header(0, 3, 0, 0, false), false, ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE},
        {"QP 52", header(0, 2, 0, 26, true), true, ZEL_H264_ERR_INVALID_QP},
        {"QP -1", header(0, 2, 0, -27, true), true, ZEL_H264_ERR_INVALID_QP},
        {"QP 51", header(0, 2, 0, 25, true), true, ZEL_H264_OK},
        {"slice_qp_delta near INT_MAX", header(0, 2, 0, 2147483644, true), true, ZEL_H264_ERR_INVALID_QP},
        {"refused PPS", header(0, 2, 7, 0, true), true, ZEL_H264_ERR_INVALID_SLICE_HEADER},
        {"PPS never sent", header(0, 2, 9, 0, true), true, ZEL_H264_ERR_INVALID_SLICE_HEADER},
        {"first_mb past the picture", header(99, 2, 0, 0, true), true, ZEL_H264_ERR_INVALID_SLICE_HEADER},
        // Past the end every bit reads 0, so idr_pic_id comes out too large.
        {"cut in frame_num", Bits().Ue(0).Ue(2).Ue(0).U(0, 6).Rbsp(), true, ZEL_H264_ERR_INVALID_SLICE_HEADER},
    };
    ZelH264DecLayerSyntax layer;
    ZelH264DecLayerSyntaxInit(&layer);
    auto parsed = std::make_unique<ZelH264SliceHeader>();
    for (Case &c : cases)
    {
        ZelH264BitReader reader;
        ZelH264BitReaderConstruct(&reader, c.rbsp.data(), (ZelUint32)c.rbsp.size());
        ZelUint32 bits = 0;
        EXPECT_EQ(ZelGetSliceHeaderAvc(&reader, sets.get(), &layer, parsed.get(), c.idr ? 5 : 1, 3, &bits), c.result)
            << c.name;
        if (c.result == ZEL_H264_OK)
        {
            // The header is all the RBSP holds before its trailing bits.
            EXPECT_EQ((bits + 8) / 8, c.rbsp.size()) << c.name;
            EXPECT_FALSE(ZelH264BitReaderMoreRbspData(&reader)) << c.name;
        }
    }

    // Slice data after a P slice header over the 99 macroblocks: a skip run
    // past the picture, data after the last macroblock, a second slice over
    // macroblocks the first one decoded, an mb_type and a cbp code beyond
    // their tables; each walked alone and beside others.
    struct DataCase
    {
        const char *name;
        Bits bits;
        bool second;  // parsed again over the same picture
        ZelUint32 result, mbs;
    } data[] = {
        {"skip run of 100", headerBits(0, 5, 0, 0, false).Ue(100), false, ZEL_H264_ERR_INVALID_BITSTREAM, 0},
        {"skip run of 99", headerBits(0, 5, 0, 0, false).Ue(99), false, ZEL_H264_OK, 99},
        {"skip 98, a P_L0_16x16 without residual, more data",
         headerBits(0, 5, 0, 0, false).Ue(98).Ue(0).Se(0).Se(0).Ue(0).Ue(0), false, ZEL_H264_ERR_INVALID_BITSTREAM, 99},
        {"the same slice twice", headerBits(0, 5, 0, 0, false).Ue(99), true, ZEL_H264_ERR_DUPLICATE_SLICE, 0},
        {"mb_type 31 in a P slice", headerBits(0, 5, 0, 0, false).Ue(0).Ue(31), false, ZEL_H264_ERR_INVALID_BITSTREAM, 0},
        {"mb_type 26 in an I slice", headerBits(0, 7, 0, 0, true).Ue(26), false, ZEL_H264_ERR_INVALID_BITSTREAM, 0},
        {"cbp code 48", headerBits(0, 7, 0, 0, true).Ue(0).U(0xFFFF, 16).Ue(0).Ue(48), false,
         ZEL_H264_ERR_INVALID_BITSTREAM, 0},
        {"mb_qp_delta 26", headerBits(0, 7, 0, 0, true).Ue(0).U(0xFFFF, 16).Ue(0).Ue(0).Se(26), false,
         ZEL_H264_ERR_INVALID_BITSTREAM, 0},
    };
    std::vector<ZelH264MbParseState> states(99);
    for (DataCase &c : data)
        for (ZelBool alone : {ZEL_FALSE, ZEL_TRUE})
        {
            SCOPED_TRACE(alone ? "alone" : "beside others");
            Bytes rbsp = c.bits.Rbsp();
            ZelH264ResetMbStates(states.data(), 99);
            ZelUint32 result = 0, mbs = 0;
            for (int pass = 0; pass < (c.second ? 2 : 1); pass++)
            {
                ZelH264BitReader reader;
                ZelH264BitReaderConstruct(&reader, rbsp.data(), (ZelUint32)rbsp.size());
                ZelUint32 bits = 0;
                // The P slices are non-IDR, the I slices IDR.
                ZelUint8 nalType = std::strstr(c.name, "I slice") || std::strstr(c.name, "cbp") ||
                                           std::strstr(c.name, "mb_qp_delta")
                                       ? 5
                                       : 1;
                ASSERT_EQ(ZelGetSliceHeaderAvc(&reader, sets.get(), &layer, parsed.get(), nalType, 3, &bits), 0u)
                    << c.name;
                ZelH264SliceParse slice = {};
                slice.sps = layer.sps;
                slice.pps = layer.pps;
                slice.header = parsed.get();
                slice.widthInMbs = 11;
                slice.picSizeInMbs = 99;
                slice.mbs = states.data();
                slice.sliceNumber = pass;
                slice.alone = alone;
                result = ZelH264ParseSliceDataCavlc(&reader, &slice);
                mbs = slice.mbsDecoded;
            }
            EXPECT_EQ(result, c.result) << c.name;
            if (!c.second)
            {
                EXPECT_EQ(mbs, c.mbs) << c.name;
            }
        }
    ZelH264DecParamSetsDestruct(sets.get());
}

TEST(ZelH264DecoderSliceDataTest, ResidualBlocksOutsideTheirTablesAreRefused)
{
    struct Case
    {
        const char *name;
        Bytes rbsp;
        ZelInt32 maxNumCoeff, nC, total;
        std::vector<int> levels;  // the first levels expected
    } cases[] = {
        // coeff_token "1" (0,0) for 0 <= nC < 2.
        {"empty block", Bits().U(1, 1).Rbsp(), 16, 0, 0, {0}},
        // 00011: three coefficients, all trailing ones (nC 0); signs +, -, +
        // from the highest frequency down; total_zeros 0 (0101).
        {"three trailing ones", Bits().U(0b00011, 5).U(0b010, 3).U(0b0101, 4).Rbsp(), 16, 0, 3, {1, -1, 1, 0}},
        // The same with total_zeros 2 (110), run_before 1 (01 with two zeros
        // left), then 0 (1 with one left): the last zero goes below all.
        {"runs", Bits().U(0b00011, 5).U(0b010, 3).U(0b110, 3).U(0b01, 2).U(1, 1).Rbsp(), 16, 0, 3, {0, 1, -1, 0, 1}},
        // coeff_token 0000 0000 0000 0100: sixteen coefficients, one more than
        // an AC block holds.
        {"sixteen in an AC block", Bits().U(4, 16).U(0, 1).Rbsp(), 15, 0, -1, {}},
        // No coeff_token starts with fifteen zeros.
        {"no such coeff_token", Bits().U(0, 16).Rbsp(), 16, 0, -1, {}},
        // A level prefix of more than 25 zeros.
        {"level prefix too long", Bits().U(0b000101, 6).U(0, 26).U(1, 1).Rbsp(), 16, 0, -1, {}},
    };
    for (Case &c : cases)
    {
        ZelH264BitReader reader;
        ZelH264BitReaderConstruct(&reader, c.rbsp.data(), (ZelUint32)c.rbsp.size());
        ZelInt16 levels[16];
        EXPECT_EQ(ZelH264ReadResidualBlockCavlc(&reader, levels, 0, c.maxNumCoeff - 1, c.maxNumCoeff, c.nC), c.total)
            << c.name;
        for (size_t i = 0; i < c.levels.size() && c.total > 0; i++)
            EXPECT_EQ(levels[i], c.levels[i]) << c.name << " " << i;
    }
}

// One coefficient after no trailing ones (coeff_token 000101, nC 0): its
// level_prefix, the suffix of the prefix's size, total_zeros 0. The first
// level's code starts 2 higher; even codes are positive. The short prefixes
// and the escapes of 14, 15 and more, up to the last value a 16-bit level
// holds on either side, and one past each.
TEST(ZelH264DecoderSliceDataTest, LevelsHoldSixteenBitsAndNoMore)
{
    const struct
    {
        int prefix, suffixSize;
        ZelUint32 suffix;
        ZelInt32 total, level;
    } cases[] = {
        {0, 0, 0, 1, 2},        // code 2
        {1, 0, 0, 1, -2},       // code 3
        {13, 0, 0, 1, -8},      // code 15
        {14, 4, 5, 1, -11},     // code 14 + 5 + 2
        {14, 4, 15, 1, -16},    // code 14 + 15 + 2
        {15, 12, 100, 1, 67},   // code 15 + 100 + 15 + 2
        {16, 13, 0, 1, 2065},   // code 30 + 4096 + 2
        {19, 16, 4060, 1, 32767},
        {19, 16, 4062, -1, 0},  // 32768
        {19, 16, 4063, 1, -32768},
        {19, 16, 4065, -1, 0},  // -32769
        {25, 22, 0, -1, 0},     // far past either
    };
    for (const auto &c : cases)
    {
        Bits bits;
        bits.U(0b000101, 6).U(0, c.prefix).U(1, 1);
        bits.U(c.suffix, c.suffixSize).U(1, 1);
        Bytes rbsp = bits.Rbsp();
        ZelH264BitReader reader;
        ZelH264BitReaderConstruct(&reader, rbsp.data(), (ZelUint32)rbsp.size());
        ZelInt16 levels[16];
        ASSERT_EQ(ZelH264ReadResidualBlockCavlc(&reader, levels, 0, 15, 16, 0), c.total)
            << "prefix " << c.prefix << ", suffix " << c.suffix;
        if (c.total < 0)
            continue;
        EXPECT_EQ(levels[0], c.level) << "prefix " << c.prefix << ", suffix " << c.suffix;
        EXPECT_EQ(reader.bitPosition, bits.Count()) << "prefix " << c.prefix << ", suffix " << c.suffix;
        for (int k = 1; k < 16; k++)
            EXPECT_EQ(levels[k], 0) << "prefix " << c.prefix << ", coefficient " << k;
    }
}

// Every codeword of the coeff_token, total_zeros and run_before tables in a
// block of its own that ends the RBSP (so that its last codewords lie in the
// final bytes): the block reads back as built and the reader stops where it
// ends. Non-trailing levels are coded with a zero level_prefix and zero
// suffix bits, so their values follow from the suffix length alone.
TEST(ZelH264DecoderSliceDataTest, EveryCavlcCodewordDecodesAtTheEndOfTheRbsp)
{
    auto coeffToken = [](ZelUint32 cls, int trailingOnes, int totalCoeff, ZelUint32 *code, ZelUint32 *length) {
        for (ZelUint32 r = 0; r < ZEL_H264_CAVLC_COEFF_TOKEN_ROWS; r++)
        {
            const ZelUint16 *row = g_ZelH264CavlcCoeffToken[r];
            if (row[ZEL_H264_CAVLC_COEFF_TOKEN_NC_CLASS] == cls &&
                row[ZEL_H264_CAVLC_COEFF_TOKEN_TRAILING_ONES] == trailingOnes &&
                row[ZEL_H264_CAVLC_COEFF_TOKEN_TOTAL_COEFF] == totalCoeff &&
                row[ZEL_H264_CAVLC_COEFF_TOKEN_LENGTH] != 0)
            {
                *code = row[ZEL_H264_CAVLC_COEFF_TOKEN_CODE];
                *length = row[ZEL_H264_CAVLC_COEFF_TOKEN_LENGTH];
                return true;
            }
        }
        return false;
    };
    auto totalZeros = [](bool chromaDc, int tzIndex, int zeros, Bits *bits) {
        if (chromaDc)
        {
            for (ZelUint32 r = 0; r < ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_ROWS; r++)
            {
                const ZelUint8 *row = g_ZelH264CavlcTotalZerosChromaDc420[r];
                if (row[ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_TZ_VLC_INDEX] == tzIndex &&
                    row[ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_TOTAL_ZEROS] == zeros)
                {
                    bits->U(row[ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_CODE],
                            row[ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_LENGTH]);
                    return true;
                }
            }
            return false;
        }
        for (ZelUint32 r = 0; r < ZEL_H264_CAVLC_TOTAL_ZEROS4X4_ROWS; r++)
        {
            const ZelUint16 *row = g_ZelH264CavlcTotalZeros4x4[r];
            if (row[ZEL_H264_CAVLC_TOTAL_ZEROS4X4_TZ_VLC_INDEX] == tzIndex &&
                row[ZEL_H264_CAVLC_TOTAL_ZEROS4X4_TOTAL_ZEROS] == zeros)
            {
                bits->U(row[ZEL_H264_CAVLC_TOTAL_ZEROS4X4_CODE], row[ZEL_H264_CAVLC_TOTAL_ZEROS4X4_LENGTH]);
                return true;
            }
        }
        return false;
    };
    auto runBefore = [](int zerosLeft, int run, Bits *bits) {
        const int cls = zerosLeft < 7 ? zerosLeft : 7;
        for (ZelUint32 r = 0; r < ZEL_H264_CAVLC_RUN_BEFORE_ROWS; r++)
        {
            const ZelUint8 *row = g_ZelH264CavlcRunBefore[r];
            if (row[ZEL_H264_CAVLC_RUN_BEFORE_ZEROS_LEFT_CLASS] == cls && row[ZEL_H264_CAVLC_RUN_BEFORE_RUN_BEFORE] == run)
            {
                bits->U(row[ZEL_H264_CAVLC_RUN_BEFORE_CODE], row[ZEL_H264_CAVLC_RUN_BEFORE_LENGTH]);
                return true;
            }
        }
        return false;
    };
    struct Case
    {
        ZelUint32 cls;  // nC class: 0..3 for 4x4 blocks, 4 for 2x2 chroma DC
        int trailingOnes, totalCoeff;
        int zeros;      // total_zeros
        int firstRun;   // run_before of the highest coefficient; the rest of the zeros lie below the lowest
    };
    std::vector<Case> cases;
    // Every coeff_token, with no zeros between the coefficients.
    for (ZelUint32 cls = 0; cls < 5; cls++)
        for (int total = 0; total <= (cls == 4 ? 4 : 16); total++)
            for (int ones = 0; ones <= 3 && ones <= total; ones++)
                cases.push_back({cls, ones, total, 0, 0});
    // Every total_zeros codeword of both tables.
    for (int total = 1; total < 16; total++)
        for (int zeros = 0; zeros <= 16 - total; zeros++)
            cases.push_back({0, total < 3 ? total : 3, total, zeros, 0});
    for (int total = 1; total < 4; total++)
        for (int zeros = 0; zeros <= 4 - total; zeros++)
            cases.push_back({4, total, total, zeros, 0});
    // Every run_before codeword: two coefficients, the zeros left before
    // the run read in its table (up to fourteen for the last one).
    for (int zerosLeft = 1; zerosLeft <= 14; zerosLeft++)
        for (int run = 0; run <= zerosLeft; run++)
            cases.push_back({0, 2, 2, zerosLeft, run});

    const ZelInt32 nCOfClass[5] = {0, 2, 4, 8, -1};
    int built = 0;
    for (const Case &c : cases)
    {
        const int maxNumCoeff = c.cls == 4 ? 4 : 16;
        ZelUint32 code = 0, length = 0;
        if (!coeffToken(c.cls, c.trailingOnes, c.totalCoeff, &code, &length))
            continue;  // a pair the table does not hold
        std::ostringstream name;
        name << "class " << c.cls << ", " << c.trailingOnes << " trailing ones of " << c.totalCoeff << ", "
             << c.zeros << " zeros, run " << c.firstRun;
        Bits bits;
        bits.U(code, (int)length);
        std::vector<int> values;  // highest frequency first
        if (c.totalCoeff > 0)
        {
            bits.U(0, c.trailingOnes);  // positive
            for (int i = 0; i < c.trailingOnes; i++)
                values.push_back(1);
            int suffixLength = c.totalCoeff > 10 && c.trailingOnes < 3 ? 1 : 0;
            for (int i = c.trailingOnes; i < c.totalCoeff; i++)
            {
                bits.U(1, 1).U(0, suffixLength);
                const int levelCode = i == c.trailingOnes && c.trailingOnes < 3 ? 2 : 0;
                const int value = (levelCode + 2) >> 1;
                values.push_back(value);
                if (suffixLength == 0)
                    suffixLength = 1;
                if (value > (3 << (suffixLength - 1)) && suffixLength < 6)
                    suffixLength++;
            }
            if (c.totalCoeff < maxNumCoeff)
            {
                ASSERT_TRUE(totalZeros(c.cls == 4, c.totalCoeff, c.zeros, &bits)) << name.str();
            }
            if (c.totalCoeff > 1 && c.zeros > 0)
            {
                ASSERT_TRUE(runBefore(c.zeros, c.firstRun, &bits)) << name.str();
                int zerosLeft = c.zeros - c.firstRun;
                for (int i = 1; i < c.totalCoeff - 1 && zerosLeft > 0; i++)
                    ASSERT_TRUE(runBefore(zerosLeft, 0, &bits)) << name.str();
            }
        }
        // The expected block: the lowest coefficient above all zeros left
        // after the first run, the others next to it, the first run below
        // the highest.
        std::vector<int> expected(maxNumCoeff, 0);
        if (c.totalCoeff > 0)
        {
            const int below = c.totalCoeff > 1 ? c.zeros - c.firstRun : c.zeros;
            for (int i = 0; i < c.totalCoeff; i++)
            {
                const int fromLowest = c.totalCoeff - 1 - i;
                expected[below + fromLowest + (i == 0 && c.totalCoeff > 1 ? c.firstRun : 0)] = values[i];
            }
        }
        // The RBSP ends with the block's last byte: no stop bit after it.
        const ZelUint32 count = bits.Count();
        Bytes rbsp = bits.Rbsp();
        if (count % 8 == 0)
            rbsp.pop_back();
        ZelH264BitReader reader;
        ZelH264BitReaderConstruct(&reader, rbsp.data(), (ZelUint32)rbsp.size());
        ZelInt16 levels[16];
        ASSERT_EQ(ZelH264ReadResidualBlockCavlc(&reader, levels, 0, maxNumCoeff - 1, maxNumCoeff, nCOfClass[c.cls]),
                  c.totalCoeff)
            << name.str();
        EXPECT_EQ(reader.bitPosition, count) << name.str();
        for (int k = 0; k < maxNumCoeff; k++)
            ASSERT_EQ(levels[k], expected[k]) << name.str() << ", coefficient " << k;
        built++;
    }
    EXPECT_GT(built, 400);
}

// Slice numbers count on from one picture to the next and a picture begins
// without clearing the parse states: a state left by an earlier picture's
// slice, or reset, may be claimed; one a slice of this picture holds may not,
// and keeps its owner. The same whether the slice is walked alone (a plain
// store) or beside others (an exchange).
TEST(ZelH264DecoderSliceDataTest, AMacroblockLeftByAnEarlierPictureMayBeClaimed)
{
    const ZelInt32 kFirst = 10;  // the picture's first slice
    const struct
    {
        const char *name;
        ZelInt32 owner;
        bool claimed;
    } kCases[] = {
        {"reset", -1, true},
        {"earlier picture's slice", 4, true},
        {"earlier picture's last slice", kFirst - 1, true},
        {"this picture's first slice", kFirst, false},
        {"this picture's later slice", kFirst + 3, false},
    };
    for (const auto &c : kCases)
        for (ZelBool alone : {ZEL_FALSE, ZEL_TRUE})
        {
            SCOPED_TRACE(std::string(c.name) + (alone ? ", alone" : ", beside others"));
            ZelH264MbParseState state;
            ZelH264ResetMbStates(&state, 1);
            state.slice = c.owner;
            EXPECT_EQ(ZelH264MbParseStateClaim(&state, kFirst + 5, kFirst, alone), c.claimed ? ZEL_TRUE : ZEL_FALSE);
            EXPECT_EQ(ZelH264MbParseStateOwner(&state), c.claimed ? kFirst + 5 : c.owner);
        }
}

}  // namespace
