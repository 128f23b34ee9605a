// The decoder's syntax reading of CAVLC streams: libx264 clips made at test
// time are parsed slice by slice, and every picture's macroblock types and
// QPs must equal what libavcodec reports for the same clip (ffmpeg -debug),
// which only holds when every macroblock of every slice was read in step.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264DecoderCavlc.h"
#include "ZelH264DecoderSyntax.h"
#include "ZelH264Error.h"
#include "ZelH264Nal.h"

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
            ZelH264MbParseStatesReset(states.data(), picSize);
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
        r = ZelH264ParseSliceDataCavlc(&reader, &slice);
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

TEST(ZelH264DecoderCavlcTest, ClipsParseInStepWithLibavcodec)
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
        auto types = FfmpegDebug(path, "mb_type");
        auto qps = FfmpegDebug(path, "qp");
        ASSERT_EQ(pictures.size(), 10u) << c.name;
        // The stream probe decodes the first pictures once more before them.
        for (auto *list : {&types, &qps})
            if (list->size() > pictures.size())
                list->erase(list->begin(), list->end() - (long)pictures.size());
        ASSERT_EQ(types.size(), pictures.size()) << c.name;
        ASSERT_EQ(qps.size(), pictures.size()) << c.name;
        for (size_t p = 0; p < pictures.size(); p++)
        {
            const Picture &pic = pictures[p];
            ZelUint32 rows = (ZelUint32)pic.types.size() / width;
            ASSERT_EQ(types[p].size(), rows) << c.name;
            ASSERT_EQ(qps[p].size(), rows) << c.name;
            for (ZelUint32 y = 0; y < rows; y++)
            {
                std::string t, q;
                for (ZelUint32 x = 0; x < width; x++)
                {
                    t += pic.types[y * width + x] + " ";
                    char two[8];
                    std::snprintf(two, sizeof two, "%2d", pic.qps[y * width + x] % 100);
                    q += two;
                }
                EXPECT_EQ(Trim(t), Trim(types[p][y])) << c.name << " picture " << p << " row " << y;
                EXPECT_EQ(q, Trim(qps[p][y])) << c.name << " picture " << p << " row " << y;
            }
        }
    }
}

}  // namespace
