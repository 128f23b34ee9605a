// Streams written by the syntax writers and read by outside tools: ffmpeg's
// trace_headers must accept and print what was written, and ffmpeg must
// decode a libx264 stream carrying the SEI messages without a complaint.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264LayerTable.h"
#include "ZelH264Nal.h"
#include "ZelH264ParameterSets.h"
#include "ZelH264Sei.h"
#include "ZelH264SliceHeader.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

using Bytes = std::vector<unsigned char>;
using zelh264test::RunCapture;
using zelh264test::SplitAnnexB;
using zelh264test::TempDir;

// An Annex B stream being written.
class Stream
{
public:
    Stream() : buffer_(1 << 16) { ZelH264BitReaderConstruct(&w_, buffer_.data(), (ZelUint32)buffer_.size()); }
    ZelH264BitReader *W() { return &w_; }
    Bytes Bytes_() const { return Bytes(buffer_.begin(), buffer_.begin() + ZelH264BitWriterBytes(&w_)); }

    // One SEI NAL unit around one message: payloadType, the payload written
    // by write (with its size), trailing bits, emulation prevention.
    template <typename F>
    void Sei(ZelUint32 payloadType, F write)
    {
        ZelH264NalWriteStart(&w_, ZEL_TRUE);
        ZelH264BitWriterNalHeader(&w_, 0, 6);
        ZelH264BitWriterPutBits(&w_, payloadType, 8);
        write(&w_);
        ZelH264BitWriterTrailingBits(&w_);
        ZelH264BitWriterPreventEmulation(&w_);
    }

    // A slice payload standing for the macroblock data: a fixed pattern with
    // zero runs that need escaping.
    void Payload(ZelUint32 bytes)
    {
        for (ZelUint32 i = 0; i < bytes; i++)
            ZelH264BitWriterPutBits(&w_, i % 5 == 0 ? 0x00 : (i * 37) & 0xFF, 8);
        ZelH264BitWriterPreventEmulation(&w_);
    }

private:
    std::vector<unsigned char> buffer_;
    ZelH264BitReader w_;
};

static const ZelUint8 kUuid[16] = {0x6d, 0x1a, 0x26, 0xa0, 0xbd, 0xb5, 0x4e, 0x2c,
                                   0x9c, 0x2b, 0x53, 0x8e, 0x0a, 0x2b, 0x1d, 0x40};

// Three spatial layers in temporal layering mode 2, as the encoder announces
// them.
void ThreeLayerInfo(ZelH264ScalabilityInfo *info, ZelAllocator *allocator)
{
    ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(info, ZEL_H264_MAX_SCALABILITY_LAYERS, allocator));
    ZelH264ScalabilityLayerSource layers[3] = {
        {0, 0, 2, 0, 11, 9, 0, 0},
        {1, 0, 2, 0, 22, 18, 1, 1},
        {2, 0, 2, 16, 44, 36, 2, 2},
    };
    ASSERT_TRUE(ZelH264ScalabilityInfoFill(info, layers, 3, 30));
}

std::string Trace(const TempDir &dir, const Bytes &stream, int *status)
{
    std::string path = dir.File("stream.264");
    zelh264test::WriteFile(path, stream);
    std::string output;
    *status = RunCapture("ffmpeg -hide_banner -loglevel info -f h264 -i '" + path +
                             "' -c copy -bsf:v trace_headers -f null -",
                         &output);
    return output;
}

// Where the trace prints a syntax element with a value ("... name   bits =
// value"), npos when it does not.
size_t TracedAt(const std::string &trace, const std::string &name, long value)
{
    size_t at = 0;
    while ((at = trace.find(" " + name + " ", at)) != std::string::npos)
    {
        size_t eol = trace.find('\n', at);
        std::string line = trace.substr(at, eol - at);
        size_t eq = line.rfind("= ");
        if (eq != std::string::npos && std::stol(line.substr(eq + 2)) == value)
            return at;
        at = eol;
    }
    return std::string::npos;
}

bool Traced(const std::string &trace, const std::string &name, long value)
{
    return TracedAt(trace, name, value) != std::string::npos;
}

TEST(ZelH264StreamTest, TraceHeadersReadsWhatWasWritten)
{
    ZelRuntimeTestAllocator alloc;
    Stream s;

    // Base layer of 352x288 at 30 frame/s, Baseline, CAVLC.
    ZelH264Sps cif = {};
    ZelH264SpsInit(&cif, 66, 0, false, 352, 288, 22, 18, 2, 30);
    ZelH264SpsWriteNal(s.W(), &cif, ZEL_TRUE);
    ZelH264Pps cifPps;
    ZelH264PpsInit(&cifPps, 0, 0, 0, 30, 0);
    ZelH264PpsWriteNal(s.W(), &cifPps, ZEL_TRUE);
    // 640x360 at 60 frame/s, Main, CABAC.
    ZelH264Sps wide = {};
    ZelH264SpsInit(&wide, 77, 1, true, 640, 360, 40, 23, 1, 60);
    ZelH264SpsWriteNal(s.W(), &wide, ZEL_TRUE);
    ZelH264Pps widePps;
    ZelH264PpsInit(&widePps, 1, 1, 1, 28, 0);
    ZelH264PpsWriteNal(s.W(), &widePps, ZEL_TRUE);

    ZelH264ScalabilityInfo info;
    ThreeLayerInfo(&info, alloc.Get());
    s.Sei(24, [&](ZelH264BitReader *w) { EXPECT_GT(ZelH264ScalabilityInfoWrite(w, &info), 0u); });
    ZelH264ScalabilityInfoClear(&info);
    ZelH264UserData user;
    ASSERT_TRUE(ZelH264UserDataConstructCopy(&user, kUuid, (const ZelUint8 *)"codec version 1.2.3.4", 20, alloc.Get()));
    s.Sei(5, [&](ZelH264BitReader *w) { EXPECT_EQ(ZelH264UserDataWrite(&user, w), 36u); });
    ZelH264UserDataDestruct(&user);

    // IDR slice of the base layer with its prefix NAL unit.
    ZelH264SvcNalHeader nal = {};
    nal.nri = 3;
    nal.nalUnitType = 5;
    nal.idrFlag = 1;
    nal.outputFlag = 1;
    ZelH264NalWritePrefix(s.W(), &nal, 0, ZEL_TRUE);
    ZelH264SliceHeader header = {};
    ZelH264SliceHeaderSvcDefaults(&header, &nal, 0, 1);
    header.slice_type = ZEL_H264_SLICE_I;
    header.idr_pic_id = 7;
    header.sliceQp = 30;
    ZelH264SliceLayer layer = {&nal, &cif, &cifPps};
    ZelH264SliceHeaderWrite(s.W(), &layer, &header, ZEL_TRUE);
    s.Payload(40);
    ZelH264SliceDataTrailer(s.W(), ZEL_FALSE);
    ZelH264BitWriterPreventEmulation(s.W());

    // A non-reference P slice of temporal level 2, deblocking across slices
    // off.
    nal.nri = 0;
    nal.nalUnitType = 1;
    nal.idrFlag = 0;
    nal.temporalId = 2;
    ZelH264NalWritePrefix(s.W(), &nal, 0, ZEL_TRUE);
    ZelH264SliceHeaderSvcDefaults(&header, &nal, 1, 1);
    header.slice_type = ZEL_H264_SLICE_P;
    header.sliceQp = 32;
    header.disable_deblocking_filter_idc = 2;
    header.slice_alpha_c0_offset_div2 = -1;
    ZelH264SliceHeaderWrite(s.W(), &layer, &header, ZEL_TRUE);
    s.Payload(30);
    ZelH264SliceDataTrailer(s.W(), ZEL_FALSE);
    ZelH264BitWriterPreventEmulation(s.W());

    // A CABAC IDR slice of the Main layer.
    nal = {};
    nal.nri = 3;
    nal.nalUnitType = 5;
    nal.idrFlag = 1;
    ZelH264SliceHeaderSvcDefaults(&header, &nal, 0, 1);
    header.slice_type = ZEL_H264_SLICE_I;
    header.sliceQp = 28;
    ZelH264SliceLayer wideLayer = {&nal, &wide, &widePps};
    ZelH264SliceHeaderWrite(s.W(), &wideLayer, &header, ZEL_TRUE);
    ZelH264BitWriterAlign(s.W(), 8, ZEL_TRUE);  // cabac_alignment_one_bit
    s.Payload(20);
    ZelH264BitWriterPutBits(s.W(), 0x81, 8);  // the coder's flush, ending in the stop bit
    ZelH264SliceDataTrailer(s.W(), ZEL_TRUE);
    EXPECT_EQ(alloc.Outstanding(), 0);

    Bytes stream = s.Bytes_();
    std::vector<Bytes> units = SplitAnnexB(stream);
    ASSERT_EQ(units.size(), 11u);
    const Bytes &cabac = units.back();
    ASSERT_GE(cabac.size(), 3u);
    EXPECT_EQ(Bytes(cabac.end() - 3, cabac.end()), (Bytes{0x00, 0x00, 0x03}));
    EXPECT_EQ(units[8].size(), 4u) << "prefix NAL unit of a non-reference picture";

    TempDir dir;
    int status = -1;
    std::string trace = Trace(dir, stream, &status);
    EXPECT_EQ(status, 0) << trace;
    // The probe's decoder trips over the stand-in macroblock data; what the
    // header parser and the copy say must be clean.
    size_t from = 0;
    while (from < trace.size())
    {
        size_t eol = trace.find('\n', from);
        std::string line = trace.substr(from, eol == std::string::npos ? std::string::npos : eol - from);
        from = eol == std::string::npos ? trace.size() : eol + 1;
        if (line.find("[h264 @") != std::string::npos)
            continue;
        EXPECT_EQ(line.find("rror"), std::string::npos) << line;
        EXPECT_EQ(line.find("nvalid"), std::string::npos) << line;
    }
    EXPECT_TRUE(Traced(trace, "profile_idc", 66)) << trace;
    EXPECT_TRUE(Traced(trace, "constraint_set0_flag", 1));
    EXPECT_TRUE(Traced(trace, "constraint_set2_flag", 1));
    EXPECT_TRUE(Traced(trace, "level_idc", 13));
    EXPECT_TRUE(Traced(trace, "level_idc", 31));
    EXPECT_TRUE(Traced(trace, "profile_idc", 77));
    EXPECT_TRUE(Traced(trace, "frame_crop_bottom_offset", 4));
    EXPECT_TRUE(Traced(trace, "pic_order_cnt_type", 2));
    EXPECT_TRUE(Traced(trace, "log2_max_frame_num_minus4", 4));
    EXPECT_TRUE(Traced(trace, "idr_pic_id", 7));
    EXPECT_TRUE(Traced(trace, "disable_deblocking_filter_idc", 2));
    EXPECT_TRUE(Traced(trace, "slice_alpha_c0_offset_div2", -1));
    EXPECT_TRUE(Traced(trace, "slice_qp_delta", 2));
    // The Main layer claims Main conformance alone.
    size_t main = TracedAt(trace, "profile_idc", 77);
    ASSERT_NE(main, std::string::npos);
    std::string mainSps = trace.substr(main, trace.find("level_idc", main) - main);
    EXPECT_TRUE(Traced(mainSps, "constraint_set0_flag", 0)) << mainSps;
    EXPECT_TRUE(Traced(mainSps, "constraint_set1_flag", 1)) << mainSps;
    EXPECT_TRUE(Traced(mainSps, "constraint_set2_flag", 0)) << mainSps;
}

}  // namespace
