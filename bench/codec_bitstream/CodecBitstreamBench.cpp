// The codec's bitstream syntax against GStreamer's H.264 parser on one
// stream: 600 frames that libx264 codes at start-up (352x288, four slices a
// picture, no B pictures). Three pairs, each over the whole stream:
//
// - Units: cutting the Annex B stream into NAL units. This codec extracts
//   each RBSP (emulation prevention removed) into a buffer, as its decoder
//   does; GStreamer finds the units and reads their headers, leaving the
//   escapes to its bit reader. A second peer adds a copy of each unit's
//   bytes to GStreamer's work, as a like-for-like figure.
// - Parameter sets: every SPS and PPS parsed (ours extracts the RBSP first).
// - Slice headers: every slice header parsed. Ours extracts the first 32
//   bytes of the unit (a header this stream writes is far shorter) and reads
//   the AVC slice header from them with the codec's RBSP readers; GStreamer
//   parses the unit in place.
//
// Times are processor times; each pair prints its ratio (below 1: this
// codec is faster).
#include <benchmark/benchmark.h>

#define GST_USE_UNSTABLE_API
#include <gst/codecparsers/gsth264parser.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../RatioReporter.h"
#include "ZelH264Nal.h"
#include "ZelH264ParameterSets.h"
#include "ZelH264SliceHeader.h"

namespace {

struct Unit
{
    ZelUint32 offset;  // of the NAL header byte
    ZelUint32 size;
    ZelUint8 type;
};

std::vector<unsigned char> g_stream;
std::vector<Unit> g_units;

bool MakeStream()
{
    char dir[] = "/tmp/codecbenchXXXXXX";
    if (!mkdtemp(dir))
        return false;
    std::string path = std::string(dir) + "/stream.264";
    std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=352x288:rate=30 -frames:v 600 "
        "-pix_fmt yuv420p -c:v libx264 -x264-params bframes=0:weightp=0:slices=4 -f h264 '" +
        path + "'";
    int status = std::system(command.c_str());
    std::ifstream in(path, std::ios::binary);
    g_stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    if (status != 0 || g_stream.empty())
        return false;
    for (size_t i = 0; i + 3 < g_stream.size(); i++)
        if (g_stream[i] == 0 && g_stream[i + 1] == 0 && g_stream[i + 2] == 1)
        {
            if (!g_units.empty())
            {
                Unit &last = g_units.back();
                size_t end = i;
                while (end > last.offset && g_stream[end - 1] == 0)
                    end--;
                last.size = (ZelUint32)(end - last.offset);
            }
            g_units.push_back({(ZelUint32)(i + 3), 0, (ZelUint8)(g_stream[i + 3] & 0x1F)});
            i += 2;
        }
    if (!g_units.empty())
        g_units.back().size = (ZelUint32)(g_stream.size() - g_units.back().offset);
    return true;
}

// The AVC slice header (clause 7.3.3) of the streams libx264 writes: no slice
// groups, no weighted prediction. Returns false for what it does not read.
bool ParseSliceHeader(ZelH264BitReader *r, ZelUint8 nri, ZelUint8 nalType, const ZelH264Sps *spsList,
                      const ZelH264Pps *ppsList, ZelH264SliceHeader *h)
{
    ZelUint16 v16;
    ZelUint8 v8;
    ZelUint32 v32;
    ZelInt32 s32;
    ZelH264BitReaderReadUe(r, &v16);
    h->first_mb_in_slice = v16;
    ZelH264BitReaderReadUe8(r, &v8);
    h->slice_type = v8 % 5;
    ZelH264BitReaderReadUe8(r, &v8);
    h->pic_parameter_set_id = v8;
    const ZelH264Pps *pps = &ppsList[v8];
    if (pps->seq_parameter_set_id > ZEL_H264_MAX_SPS_ID)
        return false;
    const ZelH264Sps *sps = &spsList[pps->seq_parameter_set_id];
    h->frame_num = (ZelUint16)ZelH264BitReaderReadBits(r, sps->log2_max_frame_num_minus4 + 4u);
    if (nalType == 5)
    {
        ZelH264BitReaderReadUe(r, &v16);
        h->idr_pic_id = v16;
    }
    if (sps->pic_order_cnt_type == 0)
    {
        ZelH264BitReaderSkipBits(r, sps->log2_max_pic_order_cnt_lsb_minus4 + 4u);
        if (pps->bottom_field_pic_order_in_frame_present_flag)
            ZelH264BitReaderReadSe32(r, &s32);
    }
    else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag)
    {
        ZelH264BitReaderReadSe32(r, &s32);
        if (pps->bottom_field_pic_order_in_frame_present_flag)
            ZelH264BitReaderReadSe32(r, &s32);
    }
    if (pps->redundant_pic_cnt_present_flag)
        ZelH264BitReaderReadUe8(r, &h->redundant_pic_cnt);
    ZelUint32 type = h->slice_type;
    if (type == ZEL_H264_SLICE_B)
        return false;
    if (type == ZEL_H264_SLICE_P)
    {
        h->num_ref_idx_active_override_flag = (ZelUint8)ZelH264BitReaderReadBit(r);
        if (h->num_ref_idx_active_override_flag)
            ZelH264BitReaderReadUe8(r, &h->num_ref_idx_l0_active_minus1);
        h->ref_pic_list_modification_flag_l0 = (ZelUint8)ZelH264BitReaderReadBit(r);
        h->numRefListModifications = 0;
        if (h->ref_pic_list_modification_flag_l0)
            for (;;)
            {
                ZelH264BitReaderReadUe32(r, &v32);
                if (v32 == 3)
                    break;
                if (v32 > 2 || h->numRefListModifications >= ZEL_H264_MAX_REF_LIST_MODIFICATIONS)
                    return false;
                ZelH264RefListModification *m = &h->refListModifications[h->numRefListModifications++];
                m->modification_of_pic_nums_idc = (ZelUint8)v32;
                ZelH264BitReaderReadUe32(r, v32 == 2 ? &m->long_term_pic_num : &m->abs_diff_pic_num_minus1);
            }
    }
    if (pps->weighted_pred_flag && type == ZEL_H264_SLICE_P)
        return false;
    if (nri != 0)
    {
        if (nalType == 5)
        {
            h->no_output_of_prior_pics_flag = (ZelUint8)ZelH264BitReaderReadBit(r);
            h->long_term_reference_flag = (ZelUint8)ZelH264BitReaderReadBit(r);
        }
        else
        {
            h->adaptive_ref_pic_marking_mode_flag = (ZelUint8)ZelH264BitReaderReadBit(r);
            h->numMarkingOperations = 0;
            if (h->adaptive_ref_pic_marking_mode_flag)
                for (;;)
                {
                    ZelH264BitReaderReadUe32(r, &v32);
                    if (v32 == 0)
                        break;
                    if (v32 > 6 || h->numMarkingOperations >= ZEL_H264_MAX_MARKING_OPERATIONS)
                        return false;
                    ZelH264MarkingOperation *op = &h->markingOperations[h->numMarkingOperations++];
                    op->memory_management_control_operation = (ZelUint8)v32;
                    if (v32 == 1 || v32 == 3)
                        ZelH264BitReaderReadUe32(r, &op->difference_of_pic_nums_minus1);
                    if (v32 == 2)
                        ZelH264BitReaderReadUe32(r, &op->long_term_pic_num);
                    if (v32 == 3 || v32 == 6)
                        ZelH264BitReaderReadUe32(r, &op->long_term_frame_idx);
                    if (v32 == 4)
                        ZelH264BitReaderReadUe32(r, &op->max_long_term_frame_idx_plus1);
                }
        }
    }
    if (pps->entropy_coding_mode_flag && type != ZEL_H264_SLICE_I)
        ZelH264BitReaderReadUe8(r, &h->cabac_init_idc);
    ZelInt16 qpDelta;
    ZelH264BitReaderReadSe(r, &qpDelta);
    h->slice_qp_delta = (ZelInt8)qpDelta;
    if (pps->deblocking_filter_control_present_flag)
    {
        ZelH264BitReaderReadUe8(r, &h->disable_deblocking_filter_idc);
        if (h->disable_deblocking_filter_idc != 1)
        {
            ZelInt16 offset;
            ZelH264BitReaderReadSe(r, &offset);
            h->slice_alpha_c0_offset_div2 = (ZelInt8)offset;
            ZelH264BitReaderReadSe(r, &offset);
            h->slice_beta_offset_div2 = (ZelInt8)offset;
        }
    }
    return true;
}

struct Ours
{
    std::vector<unsigned char> rbsp = std::vector<unsigned char>(ZEL_H264_MAX_NAL_BYTES);
    ZelH264Sps sps[ZEL_H264_MAX_SPS_ID + 1] = {};
    ZelH264Pps pps[ZEL_H264_MAX_PPS_ID + 1] = {};
    ZelH264Sps parsedSps = {};
    ZelH264Pps parsedPps = {};

    // The RBSP of a unit (at most limit bytes of it) in rbsp.
    ZelH264BitReader Extract(const Unit &unit, ZelUint32 limit, ZelUint8 *nri)
    {
        ZelH264BitReader in, out;
        ZelH264BitReaderConstruct(&in, g_stream.data() + unit.offset, unit.size < limit ? unit.size : limit);
        ZelH264BitReaderConstruct(&out, rbsp.data(), (ZelUint32)rbsp.size());
        ZelUint8 type;
        ZelBool more;
        ZelH264NalParse(&in, &out, nri, &type, &more, ZEL_FALSE);
        return out;
    }
    bool ParameterSet(const Unit &unit)
    {
        ZelUint8 nri;
        ZelH264BitReader r = Extract(unit, ZEL_H264_MAX_NAL_BYTES, &nri);
        ZelUint32 bits;
        if (unit.type == 7)
        {
            if (ZelH264SpsParse(&r, &parsedSps, ZEL_FALSE, &bits) != 0)
                return false;
            sps[parsedSps.seq_parameter_set_id] = parsedSps;
            return true;
        }
        if (ZelH264PpsParse(&r, &parsedPps, &bits) != 0)
            return false;
        pps[parsedPps.pic_parameter_set_id] = parsedPps;
        return true;
    }
};

struct Theirs
{
    Theirs() : parser(gst_h264_nal_parser_new()) {}
    ~Theirs() { gst_h264_nal_parser_free(parser); }
    GstH264NalParser *parser;
    bool Identify(const Unit &unit, GstH264NalUnit *nalu)
    {
        GstH264ParserResult r = gst_h264_parser_identify_nalu_unchecked(parser, g_stream.data(), unit.offset - 3,
                                                                        (gsize)unit.offset + unit.size, nalu);
        return r == GST_H264_PARSER_OK;
    }
};

bool IsParameterSet(const Unit &u)
{
    return u.type == 7 || u.type == 8;
}

bool IsSlice(const Unit &u)
{
    return u.type == 1 || u.type == 5;
}

void BM_UnitsOurs(benchmark::State &state)
{
    std::vector<unsigned char> rbsp(ZEL_H264_MAX_NAL_BYTES);
    size_t units = 0;
    for (auto _ : state)
    {
        ZelH264BitReader in;
        ZelH264BitReaderConstruct(&in, g_stream.data(), (ZelUint32)g_stream.size());
        ZelBool more = ZEL_TRUE;
        units = 0;
        while (more)
        {
            ZelH264BitReader out;
            ZelH264BitReaderConstruct(&out, rbsp.data(), (ZelUint32)rbsp.size());
            ZelUint8 nri, type;
            if (ZelH264NalParse(&in, &out, &nri, &type, &more, ZEL_TRUE) != 0)
                break;
            units++;
            benchmark::DoNotOptimize(out.length);
        }
    }
    if (units != g_units.size())
        state.SkipWithError("units missed");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)g_stream.size());
}

// GStreamer's identification of every unit; with copyOut, each unit's
// payload copied out as well: the work this codec's extraction does, less
// the escape removal.
void TheirUnits(benchmark::State &state, bool copyOut)
{
    Theirs theirs;
    std::vector<unsigned char> copy(ZEL_H264_MAX_NAL_BYTES);
    size_t units = 0;
    for (auto _ : state)
    {
        guint offset = 0;
        units = 0;
        for (;;)
        {
            GstH264NalUnit nalu;
            GstH264ParserResult r =
                gst_h264_parser_identify_nalu(theirs.parser, g_stream.data(), offset, g_stream.size(), &nalu);
            if (r != GST_H264_PARSER_OK && r != GST_H264_PARSER_NO_NAL_END)
                break;
            units++;
            benchmark::DoNotOptimize(nalu.type);
            if (copyOut)
            {
                std::memcpy(copy.data(), nalu.data + nalu.offset,
                            nalu.size < copy.size() ? nalu.size : copy.size());
                benchmark::DoNotOptimize(copy.data());
            }
            if (r == GST_H264_PARSER_NO_NAL_END)
                break;
            offset = nalu.offset + nalu.size;
        }
    }
    if (units != g_units.size())
        state.SkipWithError("units missed");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)g_stream.size());
}

void BM_UnitsTheirs(benchmark::State &state)
{
    TheirUnits(state, false);
}

void BM_UnitsTheirsCopied(benchmark::State &state)
{
    TheirUnits(state, true);
}

void BM_ParameterSetsOurs(benchmark::State &state)
{
    // The parameter-set units are picked out beforehand, as for the peer:
    // walking every unit of the stream would be most of the time measured.
    Ours ours;
    std::vector<Unit> units;
    for (const Unit &u : g_units)
        if (IsParameterSet(u))
            units.push_back(u);
    for (auto _ : state)
        for (const Unit &u : units)
            if (!ours.ParameterSet(u))
                state.SkipWithError("parameter set refused");
}

void BM_ParameterSetsTheirs(benchmark::State &state)
{
    Theirs theirs;
    std::vector<GstH264NalUnit> units;
    for (const Unit &u : g_units)
        if (IsParameterSet(u) && theirs.Identify(u, &units.emplace_back()) == false)
            state.SkipWithError("unit not found");
    for (auto _ : state)
        for (GstH264NalUnit &nalu : units)
        {
            GstH264ParserResult r;
            if (nalu.type == GST_H264_NAL_SPS)
            {
                GstH264SPS sps;
                r = gst_h264_parser_parse_sps(theirs.parser, &nalu, &sps);
                gst_h264_sps_clear(&sps);
            }
            else
            {
                GstH264PPS pps;
                r = gst_h264_parser_parse_pps(theirs.parser, &nalu, &pps);
                gst_h264_pps_clear(&pps);
            }
            if (r != GST_H264_PARSER_OK)
                state.SkipWithError("parameter set refused");
        }
}

void BM_SliceHeadersOurs(benchmark::State &state)
{
    Ours ours;
    for (const Unit &u : g_units)
        if (IsParameterSet(u))
            ours.ParameterSet(u);
    for (auto _ : state)
        for (const Unit &u : g_units)
        {
            if (!IsSlice(u))
                continue;
            ZelUint8 nri;
            ZelH264BitReader r = ours.Extract(u, 32, &nri);
            ZelH264SliceHeader header;
            if (!ParseSliceHeader(&r, nri, u.type, ours.sps, ours.pps, &header))
                state.SkipWithError("slice header refused");
            benchmark::DoNotOptimize(header.slice_qp_delta);
        }
}

void BM_SliceHeadersTheirs(benchmark::State &state)
{
    Theirs theirs;
    std::vector<GstH264NalUnit> slices;
    for (const Unit &u : g_units)
    {
        GstH264NalUnit nalu;
        if (!theirs.Identify(u, &nalu))
            state.SkipWithError("unit not found");
        else if (IsParameterSet(u))
            gst_h264_parser_parse_nal(theirs.parser, &nalu);
        else if (IsSlice(u))
            slices.push_back(nalu);
    }
    for (auto _ : state)
        for (GstH264NalUnit &nalu : slices)
        {
            GstH264SliceHdr header;
            if (gst_h264_parser_parse_slice_hdr(theirs.parser, &nalu, &header, TRUE, TRUE) != GST_H264_PARSER_OK)
                state.SkipWithError("slice header refused");
            benchmark::DoNotOptimize(header.slice_qp_delta);
        }
}

BENCHMARK(BM_UnitsOurs);
BENCHMARK(BM_UnitsTheirs);
BENCHMARK(BM_UnitsTheirsCopied);
BENCHMARK(BM_ParameterSetsOurs);
BENCHMARK(BM_ParameterSetsTheirs);
BENCHMARK(BM_SliceHeadersOurs);
BENCHMARK(BM_SliceHeadersTheirs);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (!MakeStream())
    {
        std::fprintf(stderr, "could not make the libx264 stream\n");
        return 1;
    }
    std::printf("stream: %zu bytes, %zu NAL units\n", g_stream.size(), g_units.size());
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_UnitsOurs", "BM_UnitsTheirs", "NAL units (extraction / identification)");
    reporter.PrintRatio("BM_UnitsOurs", "BM_UnitsTheirsCopied", "NAL units (extraction / identification and a copy)");
    reporter.PrintRatio("BM_ParameterSetsOurs", "BM_ParameterSetsTheirs", "parameter sets");
    reporter.PrintRatio("BM_SliceHeadersOurs", "BM_SliceHeadersTheirs", "slice headers");
    benchmark::Shutdown();
    return 0;
}
