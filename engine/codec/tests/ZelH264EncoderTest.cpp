// The encoder object end to end: its base-layer streams decode with
// libavcodec (ffmpeg) and libopenh264 to exactly the encoder's own
// reconstruction, across entropy modes, transforms, temporal modes, codec
// threads and slice limits; the stream's shape as ffmpeg's header trace
// shows it; geometry, thread bands and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264CodecKernels.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264EncBitRate.h"
#include "ZelH264EncOperatingModes.h"
#include "ZelH264Encoder.h"
#include "ZelH264EncoderLayersTestSupport.h"
#include "ZelH264EncoderTestSupport.h"
#include "ZelH264EncoderModule.h"
#include "ZelH264Error.h"
#include "ZelLog.h"
#include "ZelH264Openh264TestSupport.h"
#include "ZelH264ReconstructionTestSupport.h"
#include "ZelH264Nal.h"
#include "ZelH264Sei.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelUtils.h"
#include "ZelVideoKernels.h"

namespace {

using Bytes = std::vector<unsigned char>;
using zelh264test::DecodeWithFfmpeg;
using zelh264test::DecodeWithOpenh264;
using zelh264test::DecodeWithOwnDecoder;
using zelh264test::EncodedClip;
using zelh264test::EncodeClip;
using zelh264test::EncoderSettings;
using zelh264test::LavfiI420;
using zelh264test::ReadFile;
using zelh264test::RunCapture;
using zelh264test::SplitAnnexB;
using zelh264test::TempDir;
using zelh264test::WriteFile;

// Runs the complete encoder on short generated clips and compares what decoders make of the stream
// with the encoder's own reconstruction, sample by sample. Most tests hand a settings record to a
// helper that constructs, codes and destructs, and use its before-frame and after-frame hooks to
// look into the running encoder. Others drive the encoder directly with buffer callbacks and then
// own the pairing of construct and destruct themselves. Header checks read ffmpeg's trace of the
// stream or parse the units with the codec's bit reader. State that outlives a test, such as the
// installed kernels and the module start, has to be put back by the test that changed it.
long FirstDifference(const Bytes &a, const Bytes &b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return (long)i;
    // The common part is equal here. Buffers of 3 and 5 bytes with the same first three give 3,
    // not -1, so a decode that stops early is never taken for a match.
    return a.size() == b.size() ? -1 : (long)n;
}

// One row of the conformance table. The name also goes into the decoders' file names, and the test
// compares it with one literal: renaming window_sharing_restarts_mode4 in the table alone would
// silently drop its check of the temporal ids.
struct ConformanceCase
{
    const char *name;
    // "odd" means a width that is no multiple of 16. 350 is still even, because a really odd size
    // is refused at construction.
    const char *clip;  // "cif", "qcif" or "odd" (350x288)
    EncoderSettings settings;
};

// Shorthand for the table rows. Nearly all arguments are plain integers, so a swapped pair still
// compiles; keep to the order threads, entropy mode, transform, temporal mode, slice limit. A
// slice limit of 0 also switches off the slice checks in the conformance test.
EncoderSettings Settings(ZelUint32 threads, bool cabac, ZelUint32 t8, ZelUint32 temporalMode, ZelUint32 sliceLimit,
                         ZelUint32 qp = 26, ZelUint32 intraMode = 1)
{
    EncoderSettings s;
    s.threads = threads;
    s.cabac = cabac;
    s.transform8x8 = t8;
    s.temporalMode = temporalMode;
    s.sliceLimit = sliceLimit;
    s.qp = qp;
    s.intraMode = intraMode;
    return s;
}

// The same with every picture marked as a reference and/or several
// references in each list.
EncoderSettings WithReferences(EncoderSettings s, bool markAll, bool multiple)
{
    // This replaces any configure hook that s already had. A case that needs further options has
    // to keep this hook and call it from its own, as the window-sharing row does. The flags are
    // captured by value because the hook runs long after this function has returned.
    s.configure = [markAll, multiple](ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *) {
        cfg->markAllFramesAsRef = markAll ? 1 : 0;
        cfg->multipleRefFrames = multiple ? 1 : 0;
    };
    return s;
}

const ConformanceCase kCases[] = {
    {"cavlc_1", "qcif", Settings(1, false, 0, 0, 0)},
    {"cavlc_4", "qcif", Settings(4, false, 0, 0, 0)},
    {"cabac_1", "qcif", Settings(1, true, 0, 0, 0)},
    {"cabac_4_mode2", "qcif", Settings(4, true, 0, 2, 0)},
    {"cavlc_1_mode3", "qcif", Settings(1, false, 0, 3, 0)},
    {"cavlc_4_mode3", "qcif", Settings(4, false, 0, 3, 0, 34)},
    {"cabac_4_mode4", "qcif", Settings(4, true, 0, 4, 0)},
    {"high8x8_cavlc_4", "qcif", Settings(4, false, 1, 0, 0)},
    {"high8x8_cabac_mode3", "qcif", Settings(1, true, 3, 3, 0)},
    {"high8x8_cavlc_mode2", "qcif", Settings(2, false, 2, 2, 0, 20)},
    {"slices_cavlc_4", "cif", Settings(4, false, 0, 0, 500)},
    {"slices_cabac_3_mode3", "cif", Settings(3, true, 3, 3, 400)},
    {"exact_intra_low_qp", "qcif", Settings(1, true, 0, 0, 0, 12, 0)},
    {"intra16_high_qp", "qcif", Settings(4, false, 0, 2, 0, 44, 2)},
    {"odd_width_4", "odd", Settings(4, false, 0, 0, 0)},
    {"prefixed_cavlc_4_mode3", "qcif", [] {
         // The lambda is called on the spot, which lets a table row set a field that Settings has
         // no argument for.
         EncoderSettings s = Settings(4, false, 0, 3, 0);
         s.prefix = true;
         return s;
     }()},
    {"rate_controlled_cabac_mode4", "cif", [] {
         EncoderSettings s = Settings(4, true, 0, 4, 0);
         s.kbps = 400;
         return s;
     }()},
    {"odd_width_cabac_mode3", "odd", Settings(2, true, 1, 3, 0)},
    {"mark_all_multiple_cavlc_1", "qcif", WithReferences(Settings(1, false, 0, 0, 0), true, true)},
    {"mark_all_cabac_4_mode2", "qcif", WithReferences(Settings(4, true, 0, 2, 0), true, false)},
    {"mark_all_cavlc_1_mode3", "qcif", WithReferences(Settings(1, false, 0, 3, 0), true, false)},
    {"mark_all_cavlc_4_mode3", "qcif", WithReferences(Settings(4, false, 0, 3, 0), true, false)},
    {"multiple_cabac_4_mode3", "qcif", WithReferences(Settings(4, true, 0, 3, 0), false, true)},
    {"multiple_cavlc_4_mode4", "qcif", WithReferences(Settings(4, false, 0, 4, 0), false, true)},
    {"mark_all_multiple_cabac_1_mode4", "qcif", WithReferences(Settings(1, true, 0, 4, 0), true, true)},
    // At a high QP window sharing restarts mode 4's structure at every
    // picture for ten pictures: each is a temporal-base picture.
    {"window_sharing_restarts_mode4", "qcif", [] {
         // The hook set by WithReferences is saved before configure is assigned again and then
         // runs first inside the new one. Assigning without that would lose multipleRefFrames, and
         // the case would no longer cover several references.
         EncoderSettings s = WithReferences(Settings(2, false, 0, 4, 0, 36), false, true);
         const auto refs = s.configure;
         s.configure = [refs](ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *layer) {
             refs(cfg, layer);
             cfg->windowSharing = 1;
         };
         return s;
     }()},
};

// Every case is coded once and decoded by three independent decoders. Equality with the
// reconstruction is the strongest check available here: a prediction or filter that differs in one
// sample spreads through the pictures that follow and shows up as a first differing offset.
TEST(ZelH264EncoderTest, BaseLayerDecodesToTheReconstructionInLibavcodecAndLibopenh264)
{
    TempDir dir;
    const Bytes qcif = LavfiI420(dir, "qcif", "testsrc2=size=176x144:rate=30", 20);
    const Bytes cif = LavfiI420(dir, "cif", "testsrc2=size=352x288:rate=30", 12);
    const Bytes odd = LavfiI420(dir, "odd", "mandelbrot=size=350x288:rate=30", 10);
    for (const ConformanceCase &c : kCases)
    {
        SCOPED_TRACE(c.name);
        const std::string clip = c.clip;
        // Any name other than "qcif" and "cif" falls through to the 350x288 clip, so a misspelt
        // clip name in the table is not reported. The size below is chosen by the same tests and
        // must be kept in step with this line.
        const Bytes &input = clip == "qcif" ? qcif : clip == "cif" ? cif : odd;
        const ZelUint32 w = clip == "qcif" ? 176 : clip == "cif" ? 352 : 350, h = clip == "qcif" ? 144 : 288;
        const EncodedClip e = EncodeClip(input, w, h, c.settings);
        ASSERT_EQ(e.constructStatus, 0u);
        ASSERT_EQ(e.failure, 0u);
        // Bytes per I420 picture with the chroma sizes rounded up. For 350x288 that is 100,800 + 2
        // * 175 * 144 = 151,200, so the clip of 1,512,000 bytes holds ten pictures, and each of
        // them must have a frame entry.
        const size_t pictures = input.size() / ((size_t)w * h + 2 * (size_t)((w + 1) / 2) * ((h + 1) / 2));
        ASSERT_EQ(e.frames.size(), pictures);

        // A decoder may conceal damage and still deliver pictures, so its messages have to be
        // empty as well as its samples equal.
        std::string warnings;
        const Bytes ffmpeg = DecodeWithFfmpeg(dir, c.name, e.stream, &warnings);
        EXPECT_EQ(warnings, "");
        EXPECT_EQ(ffmpeg.size(), e.reconstruction.size());
        EXPECT_EQ(FirstDifference(ffmpeg, e.reconstruction), -1) << "libavcodec differs";
        EXPECT_EQ(FirstDifference(DecodeWithOwnDecoder(dir, c.name, e.stream), e.reconstruction), -1)
            << "zel_h264dec differs";

        // This decoder's helper delivers separate pictures. They are joined in output order to get
        // the same layout as the reconstruction, which is one run of pictures.
        Bytes openh264;
        for (const Bytes &picture : DecodeWithOpenh264(e.stream))
            openh264.insert(openh264.end(), picture.begin(), picture.end());
        EXPECT_EQ(FirstDifference(openh264, e.reconstruction), -1) << "libopenh264 differs";

        // The structure counts again from the last restarted picture: picture 10 is still a base
        // picture, picture 11 takes slot 1 of mode 4 and picture 12 takes slot 2.
        if (std::string(c.name) == "window_sharing_restarts_mode4")
        {
            // Ten temporal-base pictures after the IDR picture, then the
            // structure's slots again.
            for (size_t n = 1; n < e.frames.size(); n++)
                EXPECT_EQ(e.frames[n].temporalId, n <= 10 ? 0u : ZelH264EncoderTemporalSlot(4, (ZelUint32)(n - 10)))
                    << "picture " << n;
        }
        if (c.settings.sliceLimit)
        {
            // Units handed out by the encoder still carry their four-byte start code, so the NAL
            // header is at index 4 and its low five bits are the type: 1 for a slice, 5 for a
            // slice of an IDR picture. The size held against the limit includes the start code.
            size_t slices = 0;
            for (const Bytes &unit : e.units)
                if ((unit[4] & 31) == 1 || (unit[4] & 31) == 5)
                {
                    EXPECT_LE(unit.size(), c.settings.sliceLimit);
                    slices++;
                }
            // Without any cut there is one slice per thread range. Twelve pictures on four threads
            // make 48, so only a count above 48 shows that the limit really split a range.
            EXPECT_GT(slices, e.frames.size() * c.settings.threads) << "the limit cut no range";
        }
    }
}

// The header trace of a stream as "name = value" pairs per NAL unit.
struct TracedUnit
{
    // -1 is no NAL unit type, so a unit whose type was never filled in matches none of the
    // comparisons in the tests.
    int type = -1;
    std::vector<std::pair<std::string, long>> fields;
    // Returns the first field of that name, so of a syntax element that a unit repeats only the
    // first value can be seen. -1 means that the unit does not contain the element, and several
    // tests rely on that to check that something is not sent.
    long Get(const std::string &name) const
    {
        for (const auto &f : fields)
            if (f.first == name)
                return f.second;
        return -1;
    }
};

// Lets ffmpeg copy the stream through its trace filter and parses the log, so the headers are read
// by a parser that shares no code with the encoder. The result is in stream order, one entry per
// traced unit.
std::vector<TracedUnit> TraceHeaders(const TempDir &dir, const std::string &name, const Bytes &stream)
{
    const std::string in = dir.File(name + ".trace.264");
    WriteFile(in, stream);
    std::string output;
    // The trace is written to stderr, which 2>&1 sends into the pipe. grep is the last command and
    // gives the status: it is not 0 when no line matches, so a run without any trace fails here
    // and does not pass as an empty list.
    EXPECT_EQ(RunCapture("ffmpeg -hide_banner -loglevel trace -i '" + in +
                             "' -c:v copy -bsf:v trace_headers -f null - 2>&1 | grep -F 'trace_headers'",
                         &output),
              0);
    std::vector<TracedUnit> units;
    size_t at = 0;
    while (at < output.size())
    {
        // The last line may have no newline. Its end is then the end of the output, and the step
        // past it ends the loop.
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        // "[trace_headers @ 0x...] 123   name        0101 = 5"
        std::vector<std::string> tokens;
        // Splits at spaces. Columns are padded with several of them, and each extra space gives an
        // empty piece with stop equal to p, which is left out.
        for (size_t p = 0; p < line.size();)
        {
            const size_t q = line.find(' ', p);
            const size_t stop = q == std::string::npos ? line.size() : q;
            if (stop > p)
                tokens.push_back(line.substr(p, stop - p));
            p = stop + 1;
        }
        // Fields are counted from the end of the line, because the log prefix in front splits into
        // several tokens of its own. The end is name, bits, "=" and value, so the name is the
        // fourth token from the back. Headings and other lines have no "=" in that place and are
        // skipped.
        if (tokens.size() < 5 || tokens[tokens.size() - 2] != "=")
            continue;
        const std::string field = tokens[tokens.size() - 4];
        const long value = std::strtol(tokens.back().c_str(), nullptr, 10);
        // The type opens a new entry, so whatever the trace prints before it goes to the unit
        // before. That holds for nal_ref_idc, which precedes the type in the header byte: asking
        // an entry for it would give the next unit's value.
        if (field == "nal_unit_type")
        {
            units.emplace_back();
            units.back().type = (int)value;
        }
        if (!units.empty())
            units.back().fields.emplace_back(field, value);
    }
    return units;
}

// Codes eight pictures with an IDR picture every four and checks the order and content of the
// units, not the samples. Pictures 0 and 4 are the IDR pictures, hence the two counted below.
TEST(ZelH264EncoderTest, StreamShapeInTheHeaderTrace)
{
    TempDir dir;
    const Bytes cif = LavfiI420(dir, "cif", "testsrc2=size=352x288:rate=30", 8);
    EncoderSettings s = Settings(4, true, 1, 3, 0);
    s.idrEvery = 4;
    const EncodedClip e = EncodeClip(cif, 352, 288, s);
    ASSERT_EQ(e.failure, 0u);
    const std::vector<TracedUnit> units = TraceHeaders(dir, "shape", e.stream);
    ASSERT_FALSE(units.empty());
    int idrSlices = 0, sps = 0, pps = 0, slices = 0;
    // Units seen since the last slice: types, and SEI payload types as
    // 100 + type.
    std::vector<long> before;
    // before collects the non-slice units since the last slice and is emptied at every slice. At
    // the first slice of a picture it therefore holds just what was sent in front of that picture.
    for (const TracedUnit &u : units)
    {
        if (u.type == 1 || u.type == 5)
        {
            slices++;
            EXPECT_LE(u.Get("disable_deblocking_filter_idc"), 2);
            EXPECT_GE(u.Get("disable_deblocking_filter_idc"), 0);
            // A picture has four slices here. Only the one that starts at macroblock 0 has the
            // parameter sets directly in front of it, and taking only that one counts each IDR
            // picture once. 7 and 8 are the SPS and PPS, 124 and 105 the SEI payload types 24 and
            // 5.
            if (u.type == 5 && u.Get("first_mb_in_slice") == 0)
            {
                // Every IDR picture has its parameter sets and the
                // scalability and codec-version messages in front.
                for (long wanted : {7L, 8L, 124L, 105L})
                    EXPECT_NE(std::find(before.begin(), before.end(), wanted), before.end()) << wanted;
                idrSlices++;
            }
            before.clear();
        }
        else
            before.push_back(u.type == 6 ? 100 + u.Get("last_payload_type_byte") : u.type);
        if (u.type == 7)
        {
            sps++;
            // Profile 100 is High, which a stream with the 8x8 transform needs; the PPS check
            // below expects that transform switched on.
            EXPECT_EQ(u.Get("profile_idc"), 100);
            // 396 macroblocks at 30 frames per second: level 2.0 at least
            // (Table A-1); the encoder's choice may be higher.
            EXPECT_GE(u.Get("level_idc"), 20);
            // Type 2 derives the output order from the decoding order, which fits a stream whose
            // pictures are never reordered and costs no bits in the slice headers. The three
            // reference frames are what temporal mode 3 needs when not every picture is marked.
            EXPECT_EQ(u.Get("pic_order_cnt_type"), 2);
            EXPECT_EQ(u.Get("max_num_ref_frames"), 3);
        }
        if (u.type == 8)
        {
            pps++;
            EXPECT_EQ(u.Get("entropy_coding_mode_flag"), 1);
            EXPECT_EQ(u.Get("transform_8x8_mode_flag"), 1);
        }
    }
    EXPECT_EQ(idrSlices, 2);
    // ffmpeg's trace may show the first parameter sets once more.
    EXPECT_GE(sps, 2);
    EXPECT_GE(pps, 2);
    // Four thread ranges and no slice limit give exactly four slices per picture, 32 in all.
    EXPECT_EQ(slices, 8 * 4);
    // Temporal slots 0, 3, 2, 3 from each IDR picture; slot 3 is not a
    // reference.
    const ZelUint32 slots[8] = {0, 3, 2, 3, 0, 3, 2, 3};
    for (size_t i = 0; i < e.frames.size(); i++)
    {
        EXPECT_EQ(e.frames[i].temporalId, slots[i]) << i;
        EXPECT_EQ(e.frames[i].reference, slots[i] != 3) << i;
        // The fixed QP is 26 for the temporal base. Pictures in the higher slots are coded two
        // steps coarser, at 28.
        EXPECT_EQ(e.frames[i].qp, slots[i] == 0 ? 26u : 28u) << i;
    }
}

// What the stream tells a decoder about its references: the SPS's count is
// the temporal mode's (plus 2 when every picture is a reference); mode 4
// keeps its temporal-base pictures as long-term references, marked by the
// picture itself and named in the lists of the pictures that use them.
TEST(ZelH264EncoderTest, ReferenceMarkingInTheHeaderTrace)
{
    TempDir dir;
    const Bytes qcif = LavfiI420(dir, "qcif", "testsrc2=size=176x144:rate=30", 9);
    struct Case
    {
        ZelUint32 mode;
        bool markAll, multiple;
        long maxNumRefFrames;
    };
    // The last column is the count in the SPS. Marking every picture adds 2 to the mode's own
    // number, as in 1 to 3 for mode 0 and 4 to 6 for mode 4. Asking for several references adds
    // nothing: mode 4 with only that flag stays at 4.
    const Case cases[] = {
        {0, false, false, 1}, {1, false, false, 1}, {2, false, false, 2}, {3, false, false, 3}, {4, false, false, 4},
        {0, true, false, 3},  {2, true, false, 4},  {3, true, true, 5},   {4, true, false, 6},  {4, false, true, 4},
    };
    for (const Case &c : cases)
    {
        const std::string name = "refs" + std::to_string(c.mode) + (c.markAll ? "a" : "") + (c.multiple ? "m" : "");
        SCOPED_TRACE(name);
        EncoderSettings s = WithReferences(Settings(1, false, 0, c.mode, 0), c.markAll, c.multiple);
        const EncodedClip e = EncodeClip(qcif, 176, 144, s);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(e.frames.size(), 9u);
        const std::vector<TracedUnit> units = TraceHeaders(dir, name, e.stream);
        // Points into units, which must not change while these pointers are in use. One thread and
        // no slice limit give one slice per picture, so entry n belongs to picture n.
        std::vector<const TracedUnit *> slices;
        for (const TracedUnit &u : units)
        {
            if (u.type == 7)
            {
                EXPECT_EQ(u.Get("max_num_ref_frames"), c.maxNumRefFrames);
            }
            if (u.type == 1 || u.type == 5)
                slices.push_back(&u);
        }
        ASSERT_EQ(slices.size(), 9u);
        // nal_ref_idc, as handed out (the trace shows it before the unit's type).
        std::vector<int> nri;
        // The header byte is a zero bit, two bits of nal_ref_idc and five bits of type. Shifting
        // by five leaves nal_ref_idc: 0x67 gives 3. Any value other than 0 marks a reference.
        for (const Bytes &unit : e.units)
            if ((unit[4] & 31) == 1 || (unit[4] & 31) == 5)
                nri.push_back(unit[4] >> 5);
        ASSERT_EQ(nri.size(), 9u);
        for (size_t n = 0; n < slices.size(); n++)
        {
            SCOPED_TRACE("picture " + std::to_string(n));
            const TracedUnit &u = *slices[n];
            // Place in the four-picture cycle of modes 3 and 4. There the positions 1 and 3 are no
            // references unless every picture is marked; mode 2 alternates instead, and modes 0
            // and 1 mark every picture anyway.
            const size_t position = n % 4;
            // Pictures off the structure's references are references only
            // when every picture is marked, except the odd pictures of mode
            // 2 (its lists never name them).
            const bool reference =
                c.mode < 2 || (c.mode == 2 ? n % 2 == 0 : c.markAll || (position != 1 && position != 3));
            EXPECT_EQ(nri[n] != 0, reference);
            if (c.mode != 4)
            {
                // By the standard an IDR slice carries long_term_reference_flag and another
                // reference slice the adaptive marking flag, while a non-reference slice carries
                // neither. So picture 0 must show 0 here, and picture 1 of mode 3 must give -1 for
                // both unless all pictures are marked.
                EXPECT_EQ(u.Get("long_term_reference_flag"), n == 0 ? 0 : -1);
                EXPECT_EQ(u.Get("adaptive_ref_pic_marking_mode_flag"), reference && n != 0 ? 0 : -1);
                continue;
            }
            if (n == 0)
            {
                EXPECT_EQ(u.Get("long_term_reference_flag"), 1);
                continue;
            }
            if (position == 0)
            {
                // The temporal-base picture marks itself long-term.
                EXPECT_EQ(u.Get("adaptive_ref_pic_marking_mode_flag"), 1);
                // The lookup stops at the first operation of the slice, and that has to be 4, the
                // one that sets how many long-term indices are in use. The value 2 leaves room for
                // two temporal-base pictures, so a picture can name the latest one and the one
                // before it.
                EXPECT_EQ(u.Get("memory_management_control_operation"), 4);
                EXPECT_EQ(u.Get("max_long_term_frame_idx_plus1"), 2);
                EXPECT_NE(u.Get("long_term_frame_idx"), -1);
            }
            // Positions 0 to 2 predict from the latest temporal-base
            // picture, named by its long-term number; position 3 from the
            // newest short-term reference (the default list's first).
            EXPECT_EQ(u.Get("modification_of_pic_nums_idc"), position == 3 ? (c.multiple ? 0 : -1) : 2);
        }
    }
}

// The list every picture predicts from, against the temporal structure of
// its mode: the pictures it names (compared by their samples) and, in mode
// 4, that the temporal-base pictures are long-term references.
TEST(ZelH264EncoderTest, ReferenceListsFollowTheTemporalStructure)
{
    TempDir dir;
    const Bytes qcif = LavfiI420(dir, "qcif", "testsrc2=size=176x144:rate=30", 14);
    struct Case
    {
        ZelUint32 mode;
        bool markAll, multiple;
    };
    const Case cases[] = {{0, false, false}, {0, true, true}, {1, false, true}, {2, false, false}, {2, true, true},
                          {3, false, false}, {3, true, false}, {3, false, true}, {4, false, false}, {4, true, false},
                          {4, false, true}, {4, true, true}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.markAll ? " all marked" : "") +
                     (c.multiple ? " several" : ""));
        // Samples are copied out after each picture, since the encoder codes later pictures into
        // its own buffers again. Comparing them tells which picture a list entry really is,
        // whatever buffer it sits in.
        std::vector<Bytes> coded;  // each picture's luma
        // Copies 176 samples from each row and steps by the pitch, so the bytes between the rows
        // never enter a comparison.
        auto luma = [](const ZelH264Picture *p) {
            Bytes out;
            for (ZelUint32 y = 0; y < 144; y++)
                out.insert(out.end(), p->y + (ZelIntPtr)y * p->lumaPitch, p->y + (ZelIntPtr)y * p->lumaPitch + 176);
            return out;
        };
        EncoderSettings s = WithReferences(Settings(1, false, 0, c.mode, 0), c.markAll, c.multiple);
        const auto configure = s.configure;
        // The reference hook has to be called first or its flags would be lost. Graceful
        // degradation is then turned off, as a dropped picture would put n out of step with the
        // temporal structure that the hook below works out.
        s.configure = [configure](ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *layer) {
            configure(cfg, layer);
            cfg->gd.enabled = 0;
        };
        s.afterFrame = [&](ZelH264Encoder *encoder, size_t n) {
            // Runs when picture n is finished, so refList0 is the list that this picture was coded
            // with. Its own samples are stored before anything else, which keeps coded[k] equal to
            // picture k; the first picture has no list and stops there.
            const ZelH264Dpb *dpb = encoder->layer.dpb;
            coded.push_back(luma(encoder->layer.reconstruction));
            if (n == 0)
                return;
            // The pictures the structure names, newest first (distances back).
            std::vector<size_t> back;
            const size_t position = n % 4;
            if (c.mode < 2)
            {
                // Pictures held by modes 0 and 1: one, or three when every picture is marked. The
                // list also cannot reach back before picture 0, so with three held picture 2 lists
                // only the two before it, and picture 3 is the first with all three.
                const size_t held = c.markAll ? 3 : 1;
                for (size_t k = 1; k <= (c.multiple ? held : 1) && k <= n; k++)
                    back.push_back(k);
            }
            else if (c.mode == 2)
                back.push_back(n % 2 == 0 ? 2 : 1);
            else
            {
                // Distances back in modes 3 and 4. With several references in mode 4, picture 9
                // (position 1) uses 8 and 4, picture 8 uses 4 and 0, and picture 7 (position 3)
                // uses 6 and then 4. Pictures before the second base picture get a single entry,
                // except at position 3.
                back.push_back(position == 0 ? 4 : position == 2 ? 2 : 1);
                if (c.mode == 4 && c.multiple)
                {
                    // The temporal-base picture before the one used, once
                    // two are held; position 3 adds the latest one.
                    if (position == 3)
                        back.push_back(3);
                    else if (n >= (position == 0 ? 8 : position + 4))
                        back.push_back(position == 0 ? 8 : position + 4);
                }
            }
            ASSERT_EQ(dpb->refList0Size, back.size()) << "picture " << n;
            EXPECT_EQ(encoder->activeRefs, back.size()) << "picture " << n;
            for (size_t k = 0; k < back.size(); k++)
            {
                // The order of the entries counts, as a slice refers to them by index: entry k
                // must be the picture back[k] before this one, not merely one of the expected
                // pictures.
                EXPECT_TRUE(luma(dpb->refList0[k]) == coded[n - back[k]])
                    << "picture " << n << " entry " << k << " is not picture " << n - back[k];
                // (A temporal-base picture takes the index of the older of
                // the two it may predict from.)
                if (c.mode == 4 && (position != 0 || k == 0))
                {
                    // Only pictures at multiples of four are long-term. In the list of picture 7
                    // entry 0 is picture 6, a short-term one, and entry 1 is picture 4, a
                    // long-term one.
                    EXPECT_EQ(dpb->refList0[k]->longTerm != 0, (n - back[k]) % 4 == 0)
                        << "picture " << n << " entry " << k;
                }
            }
        };
        const EncodedClip e = EncodeClip(qcif, 176, 144, s);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(coded.size(), 14u);
        // And the decoders agree.
        std::string warnings;
        EXPECT_EQ(FirstDifference(DecodeWithFfmpeg(dir, "lists", e.stream, &warnings), e.reconstruction), -1) << warnings;
        Bytes openh264;
        for (const Bytes &picture : DecodeWithOpenh264(e.stream))
            openh264.insert(openh264.end(), picture.begin(), picture.end());
        EXPECT_EQ(FirstDifference(openh264, e.reconstruction), -1) << "libopenh264 differs";
    }
}

TEST(ZelH264EncoderTest, GeometryAndThreadBands)
{
    // A thread codes at least one macroblock row, so the count is cut to the number of rows: 16
    // threads on 9 rows become 9. A request of 0 still gives one thread.
    struct Band
    {
        ZelUint32 requested, rows, expected;
    } bands[] = {{4, 9, 4}, {16, 9, 9}, {1, 9, 1}, {0, 9, 1}, {32, 18, 18}, {8, 2, 2}, {3, 1, 1}};
    for (const Band &b : bands)
        EXPECT_EQ(ZelH264EncoderThreadCount(b.requested, b.rows), b.expected) << b.requested << " " << b.rows;

    TempDir dir;
    const Bytes odd = LavfiI420(dir, "odd", "testsrc2=size=350x288:rate=30", 1);
    const EncodedClip e = EncodeClip(odd, 350, 288, Settings(4, false, 0, 0, 0));
    ASSERT_EQ(e.failure, 0u);
    EXPECT_EQ(e.codecThreads, 4u);
    const std::vector<TracedUnit> units = TraceHeaders(dir, "odd", e.stream);
    bool seen = false;
    for (const TracedUnit &u : units)
        if (u.type == 7)
        {
            seen = true;
            // 21 + 1 macroblocks are 352 samples. The crop offset counts in pairs of luma samples
            // for 4:2:0, so an offset of 1 removes two columns and a decoder shows 350 again.
            EXPECT_EQ(u.Get("pic_width_in_mbs_minus1"), 21);
            EXPECT_EQ(u.Get("frame_cropping_flag"), 1);
            EXPECT_EQ(u.Get("frame_crop_right_offset"), 1);
        }
    EXPECT_TRUE(seen);
    // The coded picture's two extra columns repeat the input's last one.
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(Settings(1, false, 0, 0, 0), 350, 288, &cfg, &layer);
    ZelH264Encoder encoder;
    ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
    // The planes lie one behind the other without padding: 350 * 288 luma bytes, then 175 * 144
    // bytes for each chroma plane. The pitches below must say the same.
    const ZelUint8 *planes[3] = {odd.data(), odd.data() + 350 * 288, odd.data() + 350 * 288 + 175 * 144};
    const ZelInt32 pitches[3] = {350, 175, 175};
    zelh264test::EncoderOutput out;
    out.perThread.resize(1);
    out.room = 1 << 20;
    ASSERT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, 350, 288, zelh264test::EncoderTestGetBuffer,
                                        zelh264test::EncoderTestPutBuffer, &out, nullptr),
              0u);
    // The encoder's own copy of the input, already extended to whole macroblocks. Its rows are a
    // pitch apart and are read past the 350 input columns, but inside the coded width of 352.
    const ZelH264Picture *source = encoder.layer.sourcePicture;
    EXPECT_EQ(encoder.layer.width, 352u);
    for (ZelUint32 y = 0; y < 288; y++)
    {
        const ZelUint8 *row = source->y + (ZelIntPtr)y * source->lumaPitch;
        ASSERT_EQ(row[350], odd[y * 350 + 349]) << y;
        ASSERT_EQ(row[351], odd[y * 350 + 349]) << y;
    }
    // A picture 16 pixels narrower is refused; a larger one is coded in its
    // configured area.
    EXPECT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, 334, 288, zelh264test::EncoderTestGetBuffer,
                                        zelh264test::EncoderTestPutBuffer, &out, nullptr),
              (ZelUint32)ZEL_H264_ERR_RESOLUTION_MISMATCH);
    // Here only the height is short, by eight rows; the refusal is the same as for the width.
    EXPECT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, 350, 280, zelh264test::EncoderTestGetBuffer,
                                        zelh264test::EncoderTestPutBuffer, &out, nullptr),
              (ZelUint32)ZEL_H264_ERR_RESOLUTION_MISMATCH);
    // The configured size is coded again right after the two refusals, which shows that a refused
    // picture leaves the encoder usable.
    EXPECT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, 350, 288, zelh264test::EncoderTestGetBuffer,
                                        zelh264test::EncoderTestPutBuffer, &out, nullptr),
              0u);
    ZelH264EncoderDestruct(&encoder);
}

TEST(ZelH264EncoderTest, ConstructionAndBufferFailures)
{
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(Settings(33, false, 0, 0, 0), 176, 144, &cfg, &layer);
    ZelH264Encoder encoder;
    // A failed construct returns null and puts its reason here. The same object is constructed
    // again and again below without a destruct in between, which relies on a failed construct
    // keeping nothing allocated.
    ZelUint32 status = 0;
    EXPECT_EQ(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, &status), nullptr);
    EXPECT_EQ(status, (ZelUint32)ZEL_H264_ERR_INVALID_VALUE);
    // The thread count is put right before the width is spoilt, so that the size is the only
    // reason left for the next refusal.
    cfg.maxNumThreads = 1;
    cfg.width = 0;
    EXPECT_EQ(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, &status), nullptr);
    EXPECT_EQ(status, (ZelUint32)ZEL_H264_ERR_INVALID_SIZE);
    // The width is still 0 in this call, yet the status names the layer: the missing layer record
    // is noticed before the size is looked at.
    EXPECT_EQ(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, nullptr, &status), nullptr);
    EXPECT_EQ(status, (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);
    // Odd sizes: the SPS crops in pairs of samples.
    for (ZelUint32 size : {175u, 143u})
    {
        // One dimension at a time is odd, 175x144 and then 176x143, so that width and height each
        // have to be tested by the construct.
        cfg.width = size == 175 ? 175 : 176;
        cfg.height = size == 143 ? 143 : 144;
        EXPECT_EQ(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, &status), nullptr);
        EXPECT_EQ(status, (ZelUint32)ZEL_H264_ERR_INVALID_SIZE) << size;
    }
    // All arguments are null or 0; the answer is the one for a missing encoder, so that test comes
    // before any use of the others.
    EXPECT_EQ(ZelH264EncoderEncodeFrame(nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr),
              (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);

    TempDir dir;
    const Bytes qcif = LavfiI420(dir, "qcif", "testsrc2=size=176x144:rate=30", 3);
    // A buffer too small for a single macroblock fails the picture with 11;
    // the next picture after a failure is an IDR picture again.
    struct Room
    {
        ZelUint32 room, expected;
    } rooms[] = {{24, ZEL_H264_ERR_BUFFER_TOO_SMALL}, {40, ZEL_H264_ERR_BUFFER_TOO_SMALL}};
    for (const Room &r : rooms)
    {
        // The room also picks the entropy mode, so both coders meet a full buffer: 24 bytes with
        // CAVLC and 40 bytes with CABAC.
        EncoderSettings s = Settings(2, r.room == 40, 0, 0, 0);
        s.bufferRoom = r.room;
        const EncodedClip e = EncodeClip(qcif, 176, 144, s);
        EXPECT_EQ(e.failure, r.expected) << r.room;
    }
    // Buffers that hold a few macroblocks: every slice fits its buffer and
    // the stream still decodes to the reconstruction.
    for (bool cabac : {false, true})
    {
        EncoderSettings s = Settings(2, cabac, 0, 0, 0);
        // No slice limit is set here, only the size of the output buffers. The encoder has to end
        // a slice when its buffer is nearly full and go on in a new one, and must not report an
        // error.
        s.bufferRoom = 400;
        const EncodedClip e = EncodeClip(qcif, 176, 144, s);
        ASSERT_EQ(e.failure, 0u) << cabac;
        for (const Bytes &unit : e.units)
            EXPECT_LE(unit.size(), 400u);
        std::string warnings;
        const Bytes ffmpeg = DecodeWithFfmpeg(dir, cabac ? "small_cabac" : "small_cavlc", e.stream, &warnings);
        EXPECT_EQ(warnings, "");
        EXPECT_EQ(FirstDifference(ffmpeg, e.reconstruction), -1) << cabac;
    }
}

TEST(ZelH264EncoderTest, StreamIsTheSameUnderEveryKernelMask)
{
    TempDir dir;
    const Bytes qcif = LavfiI420(dir, "qcif", "testsrc2=size=176x144:rate=30", 6);
    // Filled in the order of the loops, two streams per mask: the even entries are CAVLC and the
    // odd ones CABAC. The comparisons at the end depend on that order.
    std::vector<Bytes> streams, layeredStreams;
    // The preprocessing's video kernels (analysis, blend, freeze, scaling)
    // are switched with the codec's.
    for (ZelUint32 mask : {0u, (ZelUint32)ZEL_VIDEO_CPU_SSE, ~0u})
    {
        // Swaps the kernels of the whole process, not those of one encoder. A mask of 0 leaves the
        // plain code, and all bits set allow whatever the machine offers.
        ZelH264CodecKernelsInstallWithFeatures(mask);
        ZelVideoCpuDispatchWithFeatures(mask);
        for (bool cabac : {false, true})
        {
            EncoderSettings s = Settings(4, cabac, cabac ? 1 : 0, 3, 300);
            s.balance = false;  // the ranges would follow the run's timing
            const EncodedClip e = EncodeClip(qcif, 176, 144, s);
            ASSERT_EQ(e.failure, 0u);
            streams.push_back(e.stream);
        }
        // Two layers: the lower one from the pre-filtered, halved picture.
        EncoderSettings s = Settings(4, false, 0, 3, 300);
        s.balance = false;
        const zelh264test::LayeredClip layered = zelh264test::EncodeLayered(qcif, 176, 144, 2, s);
        ASSERT_EQ(layered.failure, 0u);
        layeredStreams.push_back(layered.stream);
    }
    // Puts back the kernels chosen for this machine. Without this step the tests that run later in
    // the same process would go on with the last mask of the loop.
    ZelH264CodecKernelsInstall();
    ZelVideoCpuDispatch();
    // Mask 0 is the reference for the other two: entries 0, 2 and 4 are the same clip and settings
    // under the three masks, entries 1, 3 and 5 likewise with CABAC. Equal streams mean that every
    // kernel gives the plain code's results bit for bit.
    EXPECT_EQ(streams[0], streams[2]);
    EXPECT_EQ(streams[0], streams[4]);
    EXPECT_EQ(streams[1], streams[3]);
    EXPECT_EQ(streams[1], streams[5]);
    EXPECT_EQ(layeredStreams[0], layeredStreams[1]);
    EXPECT_EQ(layeredStreams[0], layeredStreams[2]);
}

// A fast pan coded with the hierarchical search (the default) and with the
// pattern search alone: both decode to the encoder's pictures, and the
// pyramid's motion changes the decisions and saves bits where the pattern
// search starts too far from the motion.
TEST(ZelH264EncoderTest, HierarchicalSearchStreamsDecodeToTheReconstruction)
{
    TempDir dir;
    // The crop window moves by 300 and 120 samples per second. At 30 pictures per second that is
    // 10 to the right and 4 down between neighbours, and 20 and 8 between pictures two apart.
    const Bytes pan = LavfiI420(dir, "pan", "testsrc2=size=640x480:rate=30,crop=176:144:t*300:t*120", 16);
    for (ZelUint32 threads : {1u, 3u})
    {
        SCOPED_TRACE(threads);
        // Indexed by the method number itself, so entry 0 stays unused.
        size_t bytes[3] = {};
        for (ZelUint32 method : {1u, 2u})
        {
            EncoderSettings s = Settings(threads, threads == 3, 0, 3, 0, 30);
            s.meMethod = method;
            s.balance = false;
            const EncodedClip e = EncodeClip(pan, 176, 144, s);
            ASSERT_EQ(e.failure, 0u);
            std::string warnings;
            const std::string name = "pan" + std::to_string(threads) + "_" + std::to_string(method);
            EXPECT_EQ(FirstDifference(DecodeWithFfmpeg(dir, name, e.stream, &warnings), e.reconstruction), -1);
            EXPECT_EQ(warnings, "");
            EXPECT_EQ(FirstDifference(DecodeWithOwnDecoder(dir, name, e.stream), e.reconstruction), -1);
            // The comparison below asks for at least a tenth less: 81 against 100 bytes gives 810
            // < 900 and passes, 91 against 100 gives 910 and fails. Both runs use the same QP, so
            // the bytes can only differ through the coding decisions.
            bytes[method] = e.stream.size();
        }
        // Measured once: 19 % and 24 % smaller at the same QPs.
        EXPECT_LT(bytes[2] * 10, bytes[1] * 9) << "pattern search " << bytes[1] << ", hierarchical " << bytes[2];
    }
}

// The rate-control methods assisted by the hierarchical search: the P
// decision starts from the temporal candidates, and each P picture's
// activity is the mean of the candidates' costs found for that picture.
TEST(ZelH264EncoderTest, AssistedRateControlStreamsDecodeToTheReconstruction)
{
    TempDir dir;
    const Bytes pan = LavfiI420(dir, "pan", "testsrc2=size=640x480:rate=30,crop=176:144:t*300:t*120", 12);
    for (ZelUint32 threads : {1u, 3u})
        for (ZelUint32 method : {2u, 3u})
        {
            SCOPED_TRACE("threads " + std::to_string(threads) + " method " + std::to_string(method));
            EncoderSettings s = Settings(threads, threads == 3, 0, 3, 0, 30);
            s.kbps = 300;
            s.rcMethod = method;
            s.balance = false;
            size_t measured = 0;
            // Before picture n: the state picture n - 1 left.
            s.beforeFrame = [&](ZelH264Encoder *encoder, size_t n) {
                const ZelH264EncLayer &layer = encoder->layer;
                // The fields read here were left by the picture before n. For n = 1 that is the
                // IDR picture, which has no temporal candidates, and an IDR or wholly skipped
                // picture later on would leave nothing to measure either.
                if (n < 2 || encoder->idr || encoder->allSkip)
                    return;
                ZelUint64 temporal = 0, zero = 0;
                ZelUint32 candidates = 0;
                for (ZelUint32 i = 0; i < layer.mbCount; i++)
                {
                    temporal += layer.analysis[i].temporalCost;
                    zero += layer.analysis[i].zeroCost;
                    candidates += layer.analysis[i].temporalVector != nullptr ? 1 : 0;
                }
                // The expected activity is the truncated mean over all macroblocks, but never
                // below 10. With 99 macroblocks a sum of 5000 gives 50, while a sum of 500 gives 5
                // and is raised to 10.
                EXPECT_EQ(encoder->rc.activity, std::max<ZelInt64>(10, (ZelInt64)(temporal / layer.mbCount))) << n;
                EXPECT_GT(candidates, 0u) << n;
                // In a steady pan the vector taken over from the picture before should fit better
                // than no motion. If the sums were equal or reversed, the candidates would not be
                // doing their work even though the stream decodes.
                EXPECT_LT(temporal, zero) << n;
                measured++;
            };
            const EncodedClip e = EncodeClip(pan, 176, 144, s);
            ASSERT_EQ(e.failure, 0u);
            // Guards the checks inside the hook. Ten of the twelve calls can get past its early
            // return at most; if nearly all left early, the test would otherwise pass without
            // having compared anything.
            EXPECT_GT(measured, 5u);
            std::string warnings;
            const std::string name = "assisted" + std::to_string(threads) + "_" + std::to_string(method);
            EXPECT_EQ(FirstDifference(DecodeWithFfmpeg(dir, name, e.stream, &warnings), e.reconstruction), -1);
            EXPECT_EQ(warnings, "");
            EXPECT_EQ(FirstDifference(DecodeWithOwnDecoder(dir, name, e.stream), e.reconstruction), -1);
        }
}

TEST(ZelH264EncoderTest, BitRateModelAndSplit)
{
    // Rates are in kbit/s. The deduction of 13 % belongs to a single layer only: the same picture
    // size gives 174 with one layer, the full 200 with two, and 230 with three, which is 15 %
    // more.
    struct Model
    {
        ZelUint32 width, height, fps, layers, nominal, maximum;
    } models[] = {
        {352, 288, 30, 1, 174, 582},  // 11,880 macroblocks/s: 200,000 and 670,000 less 13 %
        {160, 120, 15, 1, 50, 140},   // 50,000 less 30 % and 13 %, raised to the floor
        {352, 288, 30, 2, 200, 670},
        {352, 288, 30, 3, 230, 770},
        {1280, 720, 30, 1, 870, 1740},   // 108,000 macroblocks/s: 1,000,000 and 2,000,000
        {1280, 720, 60, 1, 1305, 2610},  // half as much again at 60 frames/s
    };
    for (const Model &m : models)
    {
        EXPECT_EQ(ZelH264EncNominalBitRate(m.width, m.height, m.fps, m.layers), m.nominal) << m.width << " " << m.fps;
        EXPECT_EQ(ZelH264EncMaxBitRate(m.width, m.height, m.fps, m.layers), m.maximum) << m.width << " " << m.fps;
    }

    ZelH264EncSLyrCfg layers[3];
    for (ZelH264EncSLyrCfg &l : layers)
        ZelH264EncSLyrCfgConstructDefault(&l);
    const ZelUint32 widths[3] = {88, 176, 352}, heights[3] = {72, 144, 288};
    ZelUint32 assigned[3] = {};
    // The default ratios double from layer to layer, so 700 is split 1 : 2 : 4 into 100, 200 and
    // 400.
    ZelH264EncoderCalculateBitrate_(layers, widths, heights, 3, 700, 30, ZEL_FALSE, assigned);
    EXPECT_EQ(assigned[0], 100u);
    EXPECT_EQ(assigned[1], 200u);
    EXPECT_EQ(assigned[2], 400u);
    // A limit on the top layer caps the total.
    layers[2].qLyr[0].rc.bitrateLimit = 300;
    // The cap of 300 takes the place of the target of 700 for all layers together. A seventh of it
    // is 42.86, so the shares are 42, 85 and 171 after truncation, and their sum of 298 stays
    // under the cap.
    ZelH264EncoderCalculateBitrate_(layers, widths, heights, 3, 700, 30, ZEL_FALSE, assigned);
    EXPECT_EQ(assigned[0], 42u);
    EXPECT_EQ(assigned[1], 85u);
    EXPECT_EQ(assigned[2], 171u);
    // A single layer takes the whole target.
    ZelUint32 one = 0;
    // A ratio of 0 would give this layer no share in a split. With a single layer the ratio is not
    // used, and the full 512 comes out.
    layers[0].qLyr[0].rc.rateRatio = 0;
    ZelH264EncoderCalculateBitrate_(layers, widths + 2, heights + 2, 1, 512, 30, ZEL_TRUE, &one);
    EXPECT_EQ(one, 512u);
}

TEST(ZelH264EncoderTest, RateControlMeetsTheTarget)
{
    TempDir dir;
    const Bytes cif = LavfiI420(dir, "cif", "testsrc2=size=352x288:rate=30", 30);
    // Graceful degradation as configured by default (on), and off so that
    // the rate control alone must hold the rate with its QPs.
    for (bool gd : {true, false})
        for (ZelUint32 mode : {0u, 3u})
            for (ZelUint32 kbps : {250u, 600u})
            {
                SCOPED_TRACE(std::string(gd ? "with" : "without") + " graceful degradation, mode " +
                             std::to_string(mode) + ", " + std::to_string(kbps) + " kbps");
                EncoderSettings s = Settings(2, mode == 3, 0, mode, 0);
                s.kbps = kbps;
                // Equal ranges: the bits, and with them the ladder's steps,
                // do not depend on the threads' timing.
                s.balance = false;
                // One second holds the IDR picture's transient; the lower
                // QPs of motion boundaries (tested on their own) would add
                // theirs to it before the model has learnt them.
                s.configure = [](ZelH264EncCfg *, ZelH264EncSLyrCfg *layer) { layer->qLyr[0].rcExt.enabled = 0; };
                // Switched off in the running encoder before the first picture, so that no picture
                // is coded, or dropped, with it still on.
                if (!gd)
                    s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
                        if (n == 0)
                            ZelH264EncoderSetGdEnabled(encoder, ZEL_FALSE);
                    };
                const EncodedClip e = EncodeClip(cif, 352, 288, s);
                ASSERT_EQ(e.failure, 0u);
                ASSERT_EQ(e.frames.size(), 30u);
                // Thirty pictures at 30 per second are one second of input, so the sum is directly
                // a rate: 31,250 bytes give 250 kbit/s. Dropped pictures count in the time, and
                // that is why the result may fall short when some are missing.
                size_t bytes = 0;
                for (const ZelH264EncFrameInfo &f : e.frames)
                    bytes += f.bytes;
                // Over the input's time, dropped pictures included. The rate
                // control alone keeps within 10 %; with pictures dropped in
                // this one second the rate stays below the target's 110 %
                // but may fall short of it (about 20 % in mode 3 at 250
                // kbps, 13 pictures of 30 dropped).
                const double rate = bytes * 8.0 * 30 / e.frames.size() / 1000;
                if (!gd)
                    EXPECT_NEAR(rate, kbps, kbps * 0.1);
                else
                {
                    // For 250 kbit/s the window runs from 187.5 to 275: a tight upper bound, since
                    // going over the target is the real failure, and a loose lower one for the
                    // pictures left out.
                    EXPECT_LE(rate, kbps * 1.1);
                    EXPECT_GE(rate, kbps * 0.75);
                }
                // The QPs follow the rate; at the low rate graceful
                // degradation may spend the shortfall on dropped pictures
                // instead of a higher QP.
                size_t last = e.frames.size() - 1;
                // Steps back over dropped pictures at the end of the clip, because the QP test
                // below needs one that was coded. The guard last > 0 keeps the index valid.
                while (last > 0 && e.dropped[last])
                    last--;
                const size_t dropped = (size_t)std::count(e.dropped.begin(), e.dropped.end(), true);
                if (!gd)
                {
                    EXPECT_EQ(dropped, 0u);
                }
                // With pictures dropped at the low rate, the remaining ones have more bits each
                // and a QP above 20 is enough. Without drops the low rate must push the QP above
                // 30, while 600 kbit/s only has to exceed 20.
                if (kbps == 250 && dropped > 0)
                    EXPECT_GT(e.frames[last].averageQp, 20u);
                else
                    EXPECT_GT(e.frames[last].averageQp, kbps == 250 ? 30u : 20u);
            }
}

TEST(ZelH264EncoderTest, SeiMessages)
{
    char text[64];
    const ZelUint32 v = ZelGetLibraryVersion();
    const std::string expected = "3:" + std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
                                 std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
    // The returned length leaves out the terminating zero, like strlen, so it can be used directly
    // as the size of the text in the SEI message.
    EXPECT_EQ(ZelH264EncoderFormatVersion(text, sizeof text, 3), expected.size());
    EXPECT_EQ(std::string(text), expected);

    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(Settings(1, false, 0, 2, 0), 176, 144, &cfg, &layer);
    cfg.codecVersion = 3;
    ZelH264Encoder encoder;
    ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
    // Filled with a value other than 0, and the length of the buffer starts at 7, so bytes or a
    // length that the writer forgot to set cannot pass for correct output.
    Bytes room(256, 0xAA);
    ZelH264EncOutputBuffer buffer = {room.data(), (ZelUint32)room.size(), 7, nullptr};
    ASSERT_EQ(ZelH264EncoderGetSei(&encoder, 5, &buffer), 0u);
    // Start code, NAL header, type 5, size 16 + n, the id, the text, the
    // stop bit.
    Bytes wanted = {0, 0, 0, 1, 0x06, 5, (unsigned char)(16 + expected.size())};
    // The literal has 16 characters and takes the place of the 16-byte identifier that opens this
    // SEI type. The size byte counts it together with the version text: nine characters of text
    // give 25.
    for (char c : std::string("SarvoCodecVerNum") + expected)
        wanted.push_back((unsigned char)c);
    wanted.push_back(0x80);
    EXPECT_EQ(Bytes(room.begin(), room.begin() + buffer.length), wanted);

    // Another type: an empty payload.
    ASSERT_EQ(ZelH264EncoderGetSei(&encoder, 6, &buffer), 0u);
    // The whole unit is compared, so this also shows that nothing of the longer message written to
    // the same room before is counted in the new length.
    EXPECT_EQ(Bytes(room.begin(), room.begin() + buffer.length), (Bytes{0, 0, 0, 1, 0x06, 6, 0, 0x80}));

    // Too small: 11 and the length stays.
    ZelH264EncOutputBuffer small = {room.data(), 16, 3, nullptr};
    // 16 bytes cannot hold the start code, the headers and the identifier, let alone the text. The
    // length was set to 3 beforehand so that a partial write would be noticed.
    EXPECT_EQ(ZelH264EncoderGetSei(&encoder, 5, &small), (ZelUint32)ZEL_H264_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.length, 3u);
    EXPECT_EQ(ZelH264EncoderGetSei(nullptr, 5, &buffer), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);

    // The scalability information of one layer in temporal mode 2: three
    // temporal entries of dependency 0, read back by the syntax parser.
    ASSERT_EQ(ZelH264EncoderGetSei(&encoder, 24, &buffer), 0u);
    ASSERT_GT(buffer.length, 8u);
    EXPECT_EQ(room[5], 24);
    // Eight bytes of the unit are not payload: four of start code and one each for the NAL header,
    // payload type, payload size and the trailing stop bit.
    EXPECT_EQ((ZelUint32)room[6], buffer.length - 8) << "payloadSize";
    // The parser below gets the raw bytes, without the removal of emulation prevention that a real
    // reader does first. A 3 inserted after two zero bytes would shift all later fields, so the
    // test makes sure that there is none.
    for (ZelUint32 i = 0; i + 2 < buffer.length; i++)
        ASSERT_FALSE(room[i] == 0 && room[i + 1] == 0 && room[i + 2] == 3 && i > 0) << "emulation prevention in the way";
    ZelH264ScalabilityInfo info;
    ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(&info, 1, ZelAllocatorGetDefault()));
    ZelH264BitReader reader;
    // Starts behind the start code, the NAL header and the type and size bytes, which are seven
    // bytes together, at the first bit of the payload.
    ZelH264BitReaderConstruct(&reader, room.data() + 7, buffer.length - 7);
    EXPECT_GT(ZelH264ScalabilityInfoParse(&info, &reader), 0u);
    EXPECT_EQ(ZelH264ScalabilityInfoGetNumLayers(&info), 3u);
    for (ZelUint32 i = 0; i < ZelH264ScalabilityInfoGetNumLayers(&info); i++)
    {
        const ZelH264ScalabilityLayer *entry = ZelH264ScalabilityInfoGetLayer(&info, i);
        EXPECT_EQ(entry->dependency_id, 0u);
        // Sizes are stored in macroblocks minus 1: 176 / 16 - 1 = 10 and 144 / 16 - 1 = 8. All
        // temporal entries describe the same picture size.
        EXPECT_EQ(entry->frm_width_in_mbs_minus1, 10u);
        EXPECT_EQ(entry->frm_height_in_mbs_minus1, 8u);
    }
    // The parsed record works with the allocator given at its construction, so it has to be
    // cleared once it has been read.
    ZelH264ScalabilityInfoClear(&info);

    // Layers not present: none, one size byte holding ue(0) and the payload
    // alignment. TL0 index: its payloadSize, the nesting header of the one
    // layer (flag 0, ue(0), dependency 0, quality 0, temporal id 0, zero bits
    // to the byte), then the index record (its size byte 1 and the index).
    struct SeiCase
    {
        ZelUint32 type;
        // In the type 28 row ue(0) is a single 1 bit, followed by the alignment's 1 bit: 1100 0000
        // is 0xC0. In the type 34 row the bits 0 and 1 and ten zero bits fill twelve, padded to
        // 0x40 0x00; with the size byte and the index the payload has four bytes.
        Bytes wanted;
    } cases[] = {
        {28, {0, 0, 0, 1, 0x06, 28, 1, 0xC0, 0x80}},
        {34, {0, 0, 0, 1, 0x06, 34, 4, 0x40, 0x00, 0x01, (unsigned char)encoder.tl0PicIdx, 0x80}},
    };
    for (const SeiCase &c : cases)
    {
        ASSERT_EQ(ZelH264EncoderGetSei(&encoder, c.type, &buffer), 0u) << c.type;
        EXPECT_EQ(Bytes(room.begin(), room.begin() + buffer.length), c.wanted) << c.type;
    }
    // A TL0 index reader takes only a one-byte index payload: it finds none
    // in this message and keeps the index it had.
    ZelH264Tl0Index kept = {0x5A};
    // The room still holds the type 34 message, because that was the last case of the loop.
    // Reading starts at index 5, the payload type, and 0x5A is an arbitrary old index that must
    // survive.
    EXPECT_EQ(ZelH264SeiParseMessage(room.data() + 5, buffer.length - 5, 0, 34, &kept),
              (ZelUint32)ZEL_H264_ERR_INVALID_SEI);
    EXPECT_EQ(kept.tl0_dep_rep_idx, 0x5A);
    ZelH264EncoderDestruct(&encoder);
}

}  // namespace

namespace {

// Collects the records of one level of one category (by default the INFO
// records of the settings category).
class SettingsLogCapture
{
public:
    // The listener is added last, when its level and category filters are complete, because
    // records can arrive from then on. It holds the address of this object as user data, so a
    // capture must stay where it was built.
    explicit SettingsLogCapture(const char *name = "ZelH264EncoderSettings", ZelLogLevel level = ZEL_LOG_LEVEL_INFO)
    {
        ZelLogListenerConstruct(&listener_, &Record, this, ZelLogGetAllocator());
        // The category is looked up once, here. The module therefore has to be initialized before
        // a capture is built, or the name is not registered yet.
        const ZelInt32 category = ZelLogCategoryFind(name);
        ZelLogCategorySetAdd(&listener_.levelCategories[level], category);
        ZelLogCategorySetAdd(&listener_.categories, category);
        listener_.levels = ZEL_LOG_LEVEL_BIT(level);
        ZelLogAddListener(&listener_);
    }
    // Removed from the log before it is destructed, so that no record can be delivered to a
    // listener that is already gone.
    ~SettingsLogCapture()
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
    }
    std::vector<std::string> lines;

private:
    // Static because the log takes a plain function pointer; the object comes back through
    // userData. The message is copied into a string, so the lines can still be read when the
    // record is gone.
    static void Record(ZelLogListener *l, const ZelLogRecord *r)
    {
        static_cast<SettingsLogCapture *>(l->userData)->lines.push_back(r->message);
    }
    ZelLogListener listener_;
};

// What the encoder says when it cannot code a picture, and when a layer's
// rate limit lies below what its size needs.
TEST(ZelH264EncoderTest, RefusalsAndRaisedLimitsAreLogged)
{
    ASSERT_TRUE(ZelH264EncoderInitialize());
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(Settings(1, false, 0, 0, 0), 176, 144, &cfg, &layer);
    ZelH264Encoder encoder;
    ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
    // A plain grey picture is enough, as the refusals come before any coding. Its three planes lie
    // in one buffer, with U at 25,344 and V at 31,680.
    const Bytes picture(176 * 144 * 3 / 2, 128);
    const ZelUint8 *planes[3] = {picture.data(), picture.data() + 176 * 144, picture.data() + 176 * 144 * 5 / 4};
    const ZelInt32 pitches[3] = {176, 88, 88};
    zelh264test::EncoderOutput out;
    out.perThread.resize(1);
    out.room = 1 << 20;
    auto encode = [&](ZelUint32 w, ZelUint32 h) {
        return ZelH264EncoderEncodeFrame(&encoder, planes, pitches, w, h, zelh264test::EncoderTestGetBuffer,
                                         zelh264test::EncoderTestPutBuffer, &out, nullptr);
    };
    {
        // The capture lives only in this block, so it sees the warnings of this one call, and the
        // error check below starts with an empty list.
        SettingsLogCapture warnings("ZelH264EncoderSts", ZEL_LOG_LEVEL_WARNING);
        EXPECT_EQ(encode(160, 144), (ZelUint32)ZEL_H264_ERR_RESOLUTION_MISMATCH);
        EXPECT_EQ(warnings.lines, (std::vector<std::string>{"Encoder not configured to encode the input resolution "
                                                             "(160 x 144), configured to encode 176 x 144"}));
    }
    {
        SettingsLogCapture errors("ZelH264EncoderSts", ZEL_LOG_LEVEL_ERROR);
        cfg.maxNumThreads = 33;
        // 33 threads are refused, and the refusal leaves the encoder without a valid
        // configuration. The next picture, although of the right size, is then answered with the
        // general error and one log line.
        EXPECT_NE(ZelH264EncoderSetEncCfgs(&encoder, &cfg, &layer), 0u);
        EXPECT_EQ(encode(176, 144), (ZelUint32)ZEL_H264_ERR_GENERAL);
        EXPECT_EQ(errors.lines, (std::vector<std::string>{"Error! Encoder not constructed/configured correctly."}));
    }
    ZelH264EncoderDestruct(&encoder);

    // Two layers, the lower one limited below its nominal rate.
    SettingsLogCapture info("ZelH264EncoderSts", ZEL_LOG_LEVEL_INFO);
    ZelH264EncSLyrCfg layers[2];
    ZelH264EncSLyrCfgConstructDefault(&layers[0]);
    ZelH264EncSLyrCfgConstructDefault(&layers[1]);
    // 20 kbit/s is far less than a 320x180 layer needs. Such a limit is not obeyed: it is raised
    // to the nominal rate, and the log line has to say so with both numbers.
    layers[0].qLyr[0].rc.bitrateLimit = 20;
    const ZelUint32 widths[2] = {320, 640}, heights[2] = {180, 360};
    // Computed with a layer count of 1, as the limit of a layer is judged against the rate for its
    // own size alone. Using the function keeps the expected text right when the rate model
    // changes.
    const ZelUint32 nominal = ZelH264EncNominalBitRate(320, 180, 30, 1);
    ZelUint32 assigned[2] = {};
    ZelH264EncoderCalculateBitrate_(layers, widths, heights, 2, 1000, 30, ZEL_TRUE, assigned);
    EXPECT_EQ(info.lines,
              (std::vector<std::string>{"Target layer (sLyr 0) rate being limited to a bitrate value (20kbps) lower "
                                        "than the nominal rate (" +
                                        std::to_string(nominal) +
                                        "kbps), limit being increased to the nominal rate"}));
}

// A shared application's encoder logs, for each picture it codes, the rate
// it was given, the picture's temporal id and QP and the bits it produced
// with their packet overhead; a camera's logs nothing there.
TEST(ZelH264EncoderTest, WindowSharingLogsEachPicturesRateAndBits)
{
    ASSERT_TRUE(ZelH264EncoderInitialize());
    TempDir dir;
    const Bytes clip = LavfiI420(dir, "shared", "testsrc2=size=176x144:rate=30", 6);
    for (bool windowSharing : {true, false})
    {
        EncoderSettings s = Settings(2, false, 0, 2, 0);
        s.kbps = 300;
        s.configure = [windowSharing](ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *) {
            cfg->windowSharing = windowSharing ? 1 : 0;
        };
        // Built anew in each round, before the encoder, so that the line of the first picture is
        // caught and the camera round cannot inherit lines from the sharing one.
        SettingsLogCapture sharing("ZelH264EncoderAppSharing", ZEL_LOG_LEVEL_INFO);
        const EncodedClip e = EncodeClip(clip, 176, 144, s);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(e.frames.size(), 6u);
        std::vector<std::string> wanted;
        // One line per picture, in coding order. The size is in whole kilobits, rounded down: 1200
        // bytes and 640 bits of overhead are 10,240 bits and print as 10. For a camera the list
        // stays empty, and the capture must be empty too.
        for (const ZelH264EncFrameInfo &f : e.frames)
            if (windowSharing)
                wanted.push_back("Assigned Rate = 300, TId = " + std::to_string(f.temporalId) +
                                 ", QP = " + std::to_string(f.qp) + ", Bits Produced = " +
                                 std::to_string((8 * f.bytes + f.overheadBits) / 1000) + " kbits");
        EXPECT_EQ(sharing.lines, wanted) << windowSharing;
    }
}

// A shared application's codec threads yield to the call's other threads;
// a camera's run at the middle priority.
TEST(ZelH264EncoderTest, CodecThreadPriorityFollowsTheSource)
{
    const ZelInt32 lowest = ZelThreadGetMinPriority();
    // Halfway between the platform's limits in integer arithmetic; the encoder has to arrive at
    // the same number for the comparison to hold.
    const ZelInt32 middle = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    for (bool windowSharing : {false, true})
    {
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        zelh264test::MakeEncoderCfg(Settings(2, false, 0, 0, 0), 176, 144, &cfg, &layer);
        cfg.windowSharing = windowSharing;
        ZelH264Encoder encoder;
        ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
        // The pool exists only if the encoder runs on more than one thread, which is why two are
        // configured. Its priority means nothing without it, hence the assertion first.
        ASSERT_TRUE(encoder.poolBuilt);
        EXPECT_EQ(encoder.pool.priority, windowSharing ? lowest : middle) << windowSharing;
        ZelH264EncoderDestruct(&encoder);
    }
}

TEST(ZelH264EncoderTest, ModuleStartAndSettingsDump)
{
    // Started twice to show that a second start succeeds as well. Each start has its own stop: one
    // follows below and the other is at the end of the test.
    ASSERT_TRUE(ZelH264EncoderInitialize());
    ASSERT_TRUE(ZelH264EncoderInitialize());
    for (const char *name : {"ZelH264S0RateControl", "ZelH264EncoderSts", "ZelH264EncoderSettings",
                             "ZelH264EncoderAppSharing", "ZelH264CodecCommon"})
        EXPECT_GE(ZelLogCategoryFind(name), 0) << name;
    EXPECT_EQ(ZelLogCategoryFind("ZelH264EncoderSettings"), ZelH264EncoderSettingsLogCategory());
    // One stop for two starts. The log checks that follow still need the settings category, so the
    // module has to stay up until its last user stops it.
    ZelH264EncoderUninitialize();

    TempDir dir;
    const Bytes qcif = LavfiI420(dir, "qcif", "testsrc2=size=176x144:rate=30", 3);
    for (bool windowSharing : {false, true})
    {
        SettingsLogCapture capture;
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        zelh264test::MakeEncoderCfg(Settings(2, true, 0, 3, 0), 176, 144, &cfg, &layer);
        cfg.windowSharing = windowSharing;
        ZelH264Encoder encoder;
        ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
        // Taken before the first picture from the same encoder, so the comparison does not repeat
        // all the settings by hand; a few fixed lines are checked separately below.
        const std::vector<std::string> expected = ZelH264EncoderSettingsLines(&encoder);
        for (int n = 0; n < 3; n++)
        {
            const unsigned char *f = qcif.data() + (size_t)n * 176 * 144 * 3 / 2;
            const ZelUint8 *planes[3] = {f, f + 176 * 144, f + 176 * 144 + 88 * 72};
            const ZelInt32 pitches[3] = {176, 88, 88};
            zelh264test::EncoderOutput out;
            out.perThread.resize(ZelH264EncoderGetNumCodecThreads(&encoder));
            out.room = 1 << 20;
            ASSERT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, 176, 144, zelh264test::EncoderTestGetBuffer,
                                                zelh264test::EncoderTestPutBuffer, &out, nullptr),
                      0u);
        }
        ZelH264EncoderDestruct(&encoder);
        // Window sharing writes no settings at all, even after three pictures.
        if (windowSharing)
        {
            EXPECT_TRUE(capture.lines.empty());
            continue;
        }
        // Once, after the first picture.
        EXPECT_EQ(capture.lines, expected);
        const std::vector<std::string> head = {
            "****** Encoder Settings ******",
            "num spatial+quality layers     : 1",
            "maximum number of threads      : 2",
            "width and height of the input  : 176x144",
            "encoding input from the camera (NOT window sharing mode)",
            "*----- Spatial Layer 0 Quality Layer 0 Settings -----* \n",
            "resolution                             :   176x144",
            "entropy coding mode(0:cavlc/1:cabac)   :   1",
            "temporal layering mode                 :   3",
        };
        ASSERT_GE(capture.lines.size(), head.size());
        EXPECT_EQ(std::vector<std::string>(capture.lines.begin(), capture.lines.begin() + head.size()), head);
        // Counted from the end, so settings added further up do not disturb this check, while a
        // line added to the closing table does and needs a new number here.
        EXPECT_EQ(capture.lines[capture.lines.size() - 12], "        Layer                   : 0 / 1 / 2 / 3");
    }
    ZelH264EncoderUninitialize();
}

}  // namespace

namespace {

TEST(ZelH264EncoderTest, ReconfigurationInPlaceOrRebuilt)
{
    TempDir dir;
    const Bytes qcif = LavfiI420(dir, "qcif", "testsrc2=size=176x144:rate=30", 6);
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    EncoderSettings s = Settings(2, false, 0, 0, 0);
    s.kbps = 300;
    zelh264test::MakeEncoderCfg(s, 176, 144, &cfg, &layer);
    ZelH264Encoder encoder;
    ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
    ZelH264EncoderSetDeblockNonReference(&encoder, ZEL_TRUE);
    Bytes stream, reconstruction;
    // Codes picture n and appends its units to stream and its visible samples to reconstruction.
    // Both grow together, so the decoder can be run on everything coded so far, across every
    // change of configuration.
    auto code = [&](int n, ZelUint32 width, ZelUint32 height) {
        const size_t frame = (size_t)width * height * 3 / 2;
        const unsigned char *f = qcif.data() + (size_t)n * frame;
        const ZelUint8 *planes[3] = {f, f + width * height, f + width * height * 5 / 4};
        const ZelInt32 pitches[3] = {(ZelInt32)width, (ZelInt32)width / 2, (ZelInt32)width / 2};
        zelh264test::EncoderOutput out;
        out.perThread.resize(ZelH264EncoderGetNumCodecThreads(&encoder));
        out.room = 1 << 20;
        ZelH264EncFrameInfo info = {};
        EXPECT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, width, height,
                                            zelh264test::EncoderTestGetBuffer, zelh264test::EncoderTestPutBuffer,
                                            &out, &info),
                  0u);
        // Each thread codes one run of consecutive macroblocks, so joining the lists in thread
        // order puts the slices in picture order whatever thread finished first.
        for (const auto &list : out.perThread)
            for (const Bytes &unit : list)
                stream.insert(stream.end(), unit.begin(), unit.end());
        const ZelH264Picture *p = ZelH264EncoderGetReconstruction(&encoder);
        for (ZelUint32 y = 0; y < height; y++)
            reconstruction.insert(reconstruction.end(), p->y + (ZelIntPtr)y * p->lumaPitch,
                                  p->y + (ZelIntPtr)y * p->lumaPitch + width);
        for (const ZelUint8 *plane : {p->u, p->v})
            for (ZelUint32 y = 0; y < height / 2; y++)
                reconstruction.insert(reconstruction.end(), plane + (ZelIntPtr)y * p->chromaPitch,
                                      plane + (ZelIntPtr)y * p->chromaPitch + width / 2);
        return info;
    };
    EXPECT_TRUE(code(0, 176, 144).idr);
    EXPECT_FALSE(code(1, 176, 144).idr);
    // Remembered to tell an update in place from a rebuild: after the first change the layer must
    // still use this same picture buffer.
    const ZelH264Dpb *dpb = encoder.layer.dpb;

    // Only the QP range: updated in place, no IDR picture; the rate control
    // keeps to the new range.
    layer.qLyr[0].rc.minQp = 36;
    layer.qLyr[0].rc.maxQp = 40;
    // This overload takes a list of layer records that ends with a null pointer; the calls with
    // &layer further down pass a single record.
    const ZelH264EncSLyrCfg *list[2] = {&layer, nullptr};
    // Set to the opposite of the expected answer, so the check below fails if the call does not
    // write it.
    ZelBool reconfigured = ZEL_TRUE;
    EXPECT_EQ(ZelH264EncoderSetEncCfgs(&encoder, &cfg, list, &reconfigured), 0u);
    EXPECT_FALSE(reconfigured);
    EXPECT_EQ(encoder.layer.dpb, dpb);
    // Both pictures must be predicted ones with a QP in 36 to 40. The new range has to work from
    // the very next picture, without an IDR picture to start it.
    for (int n = 2; n < 4; n++)
    {
        const ZelH264EncFrameInfo info = code(n, 176, 144);
        EXPECT_FALSE(info.idr) << n;
        EXPECT_GE(info.qp, 36u);
        EXPECT_LE(info.qp, 40u);
    }
    std::string warnings;
    EXPECT_EQ(FirstDifference(DecodeWithFfmpeg(dir, "reconfigured", stream, &warnings), reconstruction), -1);
    EXPECT_EQ(warnings, "");

    // Another entropy mode: built again, the next picture is an IDR picture.
    layer.qLyr[0].entropyMode = 1;
    // The entropy mode is part of the PPS, so it cannot change between two predicted pictures of
    // the same parameter sets. This variant also sets the complexity profile, which is read back
    // as level 2 below.
    EXPECT_EQ(ZelH264EncoderSetEncCfgsAndProfile(&encoder, &cfg, list, &reconfigured, 2), 0u);
    EXPECT_TRUE(reconfigured);
    ZelH264EncCfg applied;
    ZelH264EncoderGetEncCfg(&encoder, &applied);
    EXPECT_EQ(applied.complexityLevel, 2u);
    EXPECT_TRUE(code(4, 176, 144).idr);
    EXPECT_FALSE(code(5, 176, 144).idr);
    // The stream now runs across the rebuild: four CAVLC pictures, then an IDR picture with new
    // parameter sets and CABAC. One decoder has to follow the whole of it.
    EXPECT_EQ(FirstDifference(DecodeWithFfmpeg(dir, "rebuilt", stream, &warnings), reconstruction), -1);
    EXPECT_EQ(warnings, "");

    // Refusals.
    cfg.codecVersion = 4;
    // Starts as true to show that a refused call writes false and does not just leave the value
    // alone.
    reconfigured = ZEL_TRUE;
    EXPECT_EQ(ZelH264EncoderSetEncCfgsAndProfile(&encoder, &cfg, list, &reconfigured, 3),
              (ZelUint32)ZEL_H264_ERR_UNSUPPORTED_CODEC_VERSION);
    EXPECT_FALSE(reconfigured);
    ZelH264EncoderGetEncCfg(&encoder, &applied);
    EXPECT_EQ(applied.complexityLevel, 2u);  // a refused configuration leaves the profile
    EXPECT_EQ(ZelH264EncoderSetEncCfgs(&encoder, &cfg, &layer), (ZelUint32)ZEL_H264_ERR_UNSUPPORTED_CODEC_VERSION);
    EXPECT_EQ(ZelH264EncoderSetEncCfgs(nullptr, &cfg, &layer), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);
    // The version is put right first, so the refusal that follows can only come from the thread
    // count.
    cfg.codecVersion = 0;
    cfg.maxNumThreads = 33;
    EXPECT_EQ(ZelH264EncoderSetEncCfgs(&encoder, &cfg, &layer), (ZelUint32)ZEL_H264_ERR_INVALID_VALUE);
    const unsigned char *f = qcif.data();
    const ZelUint8 *planes[3] = {f, f + 176 * 144, f + 176 * 144 * 5 / 4};
    const ZelInt32 pitches[3] = {176, 88, 88};
    zelh264test::EncoderOutput out;
    out.perThread.resize(1);
    out.room = 1 << 20;
    // Not ready: told apart from a null encoder.
    EXPECT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, 176, 144, zelh264test::EncoderTestGetBuffer,
                                        zelh264test::EncoderTestPutBuffer, &out, nullptr),
              (ZelUint32)ZEL_H264_ERR_GENERAL);
    // A valid configuration is all that is needed to recover. The same object codes again without
    // a new construct, with the one thread that the output record was sized for.
    cfg.maxNumThreads = 1;
    EXPECT_EQ(ZelH264EncoderSetEncCfgs(&encoder, &cfg, &layer), 0u);
    EXPECT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, 176, 144, zelh264test::EncoderTestGetBuffer,
                                        zelh264test::EncoderTestPutBuffer, &out, nullptr),
              0u);
    ZelH264EncoderDestruct(&encoder);
}

}  // namespace

namespace {

TEST(ZelH264EncoderTest, PrefixUnitsCarryTheTemporalIds)
{
    TempDir dir;
    const Bytes qcif = LavfiI420(dir, "qcif", "testsrc2=size=176x144:rate=30", 8);
    EncoderSettings s = Settings(2, true, 0, 3, 0);
    s.prefix = true;
    const EncodedClip e = EncodeClip(qcif, 176, 144, s);
    ASSERT_EQ(e.failure, 0u);
    // ffmpeg's header trace skips prefix units: their header and SVC
    // extension are read here (start code, header byte, three bytes).
    std::vector<long> temporalIds, refIdcs;
    // Prefix units are type 14. Four bytes of start code, one of header and three of extension
    // make eight, so the size test keeps all the indices below inside the unit. The temporal id is
    // in the top three bits of the last byte: 0x67 >> 5 is 3.
    for (const Bytes &unit : e.units)
        if (unit.size() >= 8 && (unit[4] & 31) == 14)
        {
            EXPECT_EQ(unit[5] & 0x80, 0x80) << "svc_extension_flag";
            EXPECT_EQ(unit[6] & 0x7F, 0) << "dependency_id and quality_id";
            temporalIds.push_back(unit[7] >> 5);
            refIdcs.push_back((unit[4] >> 5) & 3);
        }
    // One prefix per slice: two slices per picture.
    const std::vector<long> expected = {0, 0, 3, 3, 2, 2, 3, 3, 0, 0, 3, 3, 2, 2, 3, 3};
    // Slots 0, 3, 2 and 3 appear twice each, because both threads write a slice and a prefix goes
    // with each of them.
    EXPECT_EQ(temporalIds, expected);
    // A prefix must agree with its slice on whether the picture is a reference. Slot 3 is not used
    // for prediction, so those prefixes carry a nal_ref_idc of 0.
    for (size_t i = 0; i < refIdcs.size(); i++)
        EXPECT_EQ(refIdcs[i] != 0, expected[i] != 3) << i;

    ZelH264Encoder *null = nullptr;
    Bytes room(8);
    ZelH264EncOutputBuffer buffer = {room.data(), 4, 9, nullptr};
    EXPECT_EQ(ZelH264EncoderWritePrefixNal(null, &buffer), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);
}

}  // namespace

namespace {

TEST(ZelH264EncoderTest, IntraRefreshMarksAdvanceAndCodeIntra)
{
    TempDir dir;
    const Bytes qcif = LavfiI420(dir, "qcif", "testsrc2=size=176x144:rate=30", 6);
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(Settings(2, false, 0, 0, 0), 176, 144, &cfg, &layer);
    ZelH264Encoder encoder;
    ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
    EXPECT_FALSE(ZelH264EncoderIsIntraRefreshOn(&encoder));
    // A picture has 11 * 9 = 99 macroblocks. A cycle of 10 marks every tenth of them per picture,
    // about ten, and ten pictures go through them all.
    ZelH264EncoderSetIntraRefreshCycle(&encoder, 10);
    EXPECT_EQ(ZelH264EncoderGetIntraRefreshCycle(&encoder), 10u);  // 99 = 10·9 + 9 steps through them all
    ZelH264EncoderSetDeblockNonReference(&encoder, ZEL_TRUE);
    Bytes stream, reconstruction;
    // The marks left by the picture before. They are compared with the types of the next picture,
    // as a mark is a request that is met one picture later; the list is empty for the first
    // picture.
    std::vector<ZelUint8> marked;
    for (int n = 0; n < 6; n++)
    {
        const unsigned char *f = qcif.data() + (size_t)n * 176 * 144 * 3 / 2;
        const ZelUint8 *planes[3] = {f, f + 176 * 144, f + 176 * 144 * 5 / 4};
        const ZelInt32 pitches[3] = {176, 88, 88};
        zelh264test::EncoderOutput out;
        out.perThread.resize(ZelH264EncoderGetNumCodecThreads(&encoder));
        out.room = 1 << 20;
        ASSERT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, 176, 144, zelh264test::EncoderTestGetBuffer,
                                            zelh264test::EncoderTestPutBuffer, &out, nullptr),
                  0u);
        for (const auto &list : out.perThread)
            for (const Bytes &unit : list)
                stream.insert(stream.end(), unit.begin(), unit.end());
        const ZelH264Picture *p = ZelH264EncoderGetReconstruction(&encoder);
        for (ZelUint32 y = 0; y < 144; y++)
            reconstruction.insert(reconstruction.end(), p->y + y * p->lumaPitch, p->y + y * p->lumaPitch + 176);
        for (const ZelUint8 *plane : {p->u, p->v})
            for (ZelUint32 y = 0; y < 72; y++)
                reconstruction.insert(reconstruction.end(), plane + y * p->chromaPitch, plane + y * p->chromaPitch + 88);
        const ZelH264EncLayer &l = encoder.layer;
        // What the last picture's marks asked for is intra now.
        for (ZelUint32 i = 0; i < marked.size(); i++)
            if (marked[i])
            {
                EXPECT_LT(l.macroblocks[i].type, ZEL_H264_MB_INTER) << "picture " << n << " macroblock " << i;
            }
        // The phase steps by 99 mod 10 = 9 per picture; marks sit on inter
        // macroblocks at the phase and every tenth after it.
        const ZelUint32 phase = (ZelUint32)((n + 1) * 99 % 10);
        // The phase was already advanced for the picture just coded: 99 % 10 = 9 after picture 0,
        // then 198 % 10 = 8, then 7. As 9 and 10 have no common factor, ten steps reach every
        // phase once.
        EXPECT_EQ(l.refreshPhase, phase) << n;
        size_t count = 0;
        for (ZelUint32 i = 0; i < l.mbCount; i++)
        {
            // A macroblock that is intra already needs no refresh, so it stays unmarked even at
            // the right place. In the IDR picture all of them are intra, and the map is empty.
            const bool expected = i % 10 == phase && l.macroblocks[i].type >= ZEL_H264_MB_INTER;
            EXPECT_EQ(l.refreshMap[i] != 0, expected) << "picture " << n << " macroblock " << i;
            count += l.refreshMap[i] != 0;
        }
        // From the first predicted picture on there must be inter macroblocks at the phase.
        // Without this check an empty map would satisfy the comparison above if everything were
        // coded intra.
        if (n >= 1)
        {
            EXPECT_GT(count, 0u) << n;
        }
        // A copy, because the encoder overwrites its map with the next picture.
        marked.assign(l.refreshMap, l.refreshMap + l.mbCount);
    }
    ZelH264EncoderDestruct(&encoder);
    std::string warnings;
    EXPECT_EQ(FirstDifference(DecodeWithFfmpeg(dir, "refresh", stream, &warnings), reconstruction), -1);
    EXPECT_EQ(warnings, "");
}

}  // namespace

namespace {

TEST(ZelH264EncoderTest, AccessorsAndTheImageEntry)
{
    TempDir dir;
    const Bytes qcif = LavfiI420(dir, "qcif", "testsrc2=size=176x144:rate=30", 8);
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(Settings(3, false, 0, 3, 0), 176, 144, &cfg, &layer);
    ZelH264Encoder encoder;
    ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
    EXPECT_EQ(ZelH264EncoderGetTemporalMode(&encoder), 3u);
    EXPECT_EQ(ZelH264EncoderGetMaxSpatialLayers(&encoder), 3u);
    EXPECT_EQ(ZelH264EncoderGetNominalBitRate(&encoder), ZelH264EncNominalBitRate(176, 144, 30, 1));
    EXPECT_EQ(ZelH264EncoderGetMaxBitRate(&encoder), ZelH264EncMaxBitRate(176, 144, 30, 1));

    // The image entry reads a shared image's planes and never writes them.
    ZelYuv420Image image;
    ASSERT_NE(ZelYuv420ImageConstruct(&image, 176, 144, ZelAllocatorGetDefault(), ZelAllocatorGetDefault()), nullptr);
    // Mode 3 repeats the slots 0, 3, 2, 3. tl0 goes up with a further base picture, at picture 4,
    // and is back at 0 at the IDR picture. The request 3 for picture 6 forces that IDR picture
    // where slot 2 was due, and idrPicId then counts 1.
    struct Expected
    {
        ZelUint32 request, tid;
        bool idr;
        ZelUint32 tl0, idrPicId;
    } expected[] = {
        {0, 0, true, 0, 0}, {0, 3, false, 0, 0}, {0, 2, false, 0, 0}, {0, 3, false, 0, 0},
        {0, 0, false, 1, 0}, {0, 3, false, 1, 0}, {3, 0, true, 0, 1}, {0, 3, false, 0, 1},
    };
    // Totals over all pictures, passed to the callbacks as user data together with the encoder
    // that they have to ask about the current slice.
    struct Flags
    {
        ZelH264Encoder *encoder;
        int first = 0, last = 0, slices = 0;
    } flags{&encoder};
    auto get = [](ZelUint32 thread, ZelH264EncOutputBuffer *buffer, ZelUint32 *limit, void *user) -> ZelBool {
        // The codec threads call this at the same time, so each has a buffer of its own. It can be
        // handed out again for the next unit because the other callback only looks at the bytes
        // while it runs and keeps none.
        static thread_local Bytes room;
        room.assign(1 << 16, 0);
        buffer->data = room.data();
        buffer->room = (ZelUint32)room.size();
        *limit = 0;
        (void)thread;
        (void)user;
        return ZEL_TRUE;
    };
    auto put = [](ZelUint32 thread, ZelH264EncOutputBuffer *buffer, void *user) {
        Flags *f = static_cast<Flags *>(user);
        // The length is tested before the header byte is read. Parameter sets and SEI messages
        // come through the same callback and are not counted.
        const int type = buffer->length > 4 ? buffer->data[4] & 31 : 0;
        if (type != 1 && type != 5)
            return;
        // One slice per range: each is its range's first and last.
        __atomic_add_fetch(&f->slices, 1, __ATOMIC_RELAXED);
        // Several codec threads count at the same time, hence the atomic additions. Relaxed order
        // is enough, since the totals are only read when the pictures are done.
        __atomic_add_fetch(&f->first, ZelH264EncoderGetSliceTaskFlag(f->encoder, thread) ? 1 : 0, __ATOMIC_RELAXED);
        __atomic_add_fetch(&f->last, ZelH264EncoderIsLastSlice(f->encoder, thread) ? 1 : 0, __ATOMIC_RELAXED);
    };
    for (int n = 0; n < 8; n++)
    {
        const unsigned char *f = qcif.data() + (size_t)n * 176 * 144 * 3 / 2;
        for (ZelUint32 y = 0; y < 144; y++)
            std::memcpy(ZelYuv420ImageGetY(&image) + y * ZelYuv420ImageGetYPitch(&image), f + y * 176, 176);
        for (ZelUint32 y = 0; y < 72; y++)
        {
            std::memcpy(ZelYuv420ImageGetU(&image) + y * ZelYuv420ImageGetUPitch(&image), f + 176 * 144 + y * 88, 88);
            std::memcpy(ZelYuv420ImageGetV(&image) + y * ZelYuv420ImageGetVPitch(&image),
                        f + 176 * 144 * 5 / 4 + y * 88, 88);
        }
        const Bytes before(ZelYuv420ImageGetY(&image), ZelYuv420ImageGetY(&image) + 176 * 144);
        // One request per spatial layer, three being the most an encoder has. Only the first
        // applies to this single-layer encoder.
        const ZelUint32 requests[3] = {expected[n].request, 0, 0};
        ASSERT_EQ(ZelH264EncoderEncodeFromYuv420Image(&encoder, requests, &image, get, put, &flags, nullptr, nullptr, 0),
                  0u);
        EXPECT_TRUE(Bytes(ZelYuv420ImageGetY(&image), ZelYuv420ImageGetY(&image) + 176 * 144) == before);
        EXPECT_EQ(ZelH264EncoderGetLayerTid(&encoder, 0), expected[n].tid) << n;
        EXPECT_EQ(ZelH264EncoderIsLayerIdr(&encoder, 0), expected[n].idr) << n;
        EXPECT_EQ(ZelH264EncoderGetLayerTl0PicIdx(&encoder, 0), expected[n].tl0) << n;
        EXPECT_EQ(ZelH264EncoderGetLayerIdrPicId(&encoder, 0), expected[n].idrPicId) << n;
        EXPECT_EQ(ZelH264EncoderGetLayerSliceQp(&encoder, 0), expected[n].tid == 0 ? 26u : 28u) << n;
        // An index far beyond the layers is answered with 0 or false, so a caller cannot tell a
        // missing layer from a base picture by these values alone.
        EXPECT_EQ(ZelH264EncoderGetLayerTid(&encoder, 6), 0u);
        EXPECT_FALSE(ZelH264EncoderIsLayerIdr(&encoder, 6));
    }
    // Eight pictures with three ranges of one slice each are 24 slices. As every slice is alone in
    // its range, each must be reported both as the first and as the last.
    EXPECT_EQ(flags.slices, 8 * 3);
    EXPECT_EQ(flags.first, 8 * 3);
    EXPECT_EQ(flags.last, 8 * 3);
    // The threads are numbered 0 to 2, so 3 names none and the answer is false.
    EXPECT_FALSE(ZelH264EncoderGetSliceTaskFlag(&encoder, 3));
    ZelYuv420ImageDestruct(&image);
    ZelH264EncoderDestruct(&encoder);
}

}  // namespace

namespace {

// The image entry's value per layer is that picture's double charge of the
// layer's rate-control buffer: each layer's pictures are those of a run
// that sets the layer's flag itself for the same pictures, the flag is
// cleared again after the picture, and a charge changes what is coded.
TEST(ZelH264EncoderTest, ImageEntryValuesChargeEachLayersBufferForThatPicture)
{
    TempDir dir;
    const ZelUint32 w = 176, h = 144, frames = 8;
    const Bytes clip = LavfiI420(dir, "charge", "testsrc2=size=176x144:rate=30", frames);
    zelh264test::EncoderSettings s;
    s.kbps = 150;
    // Picks picture and layer of each charge: picture 1 in layer 1, picture 4 in layer 0 and
    // picture 7 in layer 1. Never charging both layers at once shows a value that reaches the
    // wrong layer.
    auto charged = [](ZelUint32 layer, size_t n) -> ZelUint32 { return (n % 3 == 1 && layer == n % 2) ? 1 : 0; };
    // Reference: the flags set on the layers' rate controls around each picture.
    s.beforeFrame = [&](ZelH264Encoder *encoder, size_t n) {
        for (ZelUint32 l = 0; l < 2; l++)
            ZelH264EncoderGetLayerEncoder(encoder, l)->rc.doubleCharge = (ZelUint8)charged(l, n);
    };
    s.afterFrame = [](ZelH264Encoder *encoder, size_t) {
        for (ZelUint32 l = 0; l < 2; l++)
            ZelH264EncoderGetLayerEncoder(encoder, l)->rc.doubleCharge = 0;
    };
    // Three runs on the same clip are compared: this one with the flags set by hand, a plain one
    // without charges, and below the image entry with its values.
    const zelh264test::LayeredClip reference = zelh264test::EncodeLayered(clip, w, h, 2, s);
    // The hooks must go before the next run, otherwise the plain run would be charged as well and
    // the final check for a difference could not hold.
    s.beforeFrame = nullptr;
    s.afterFrame = nullptr;
    const zelh264test::LayeredClip plain = zelh264test::EncodeLayered(clip, w, h, 2, s);
    ASSERT_EQ(reference.failure, 0u);
    ASSERT_EQ(reference.pictures[1].size(), frames);

    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layerCfg;
    zelh264test::MakeEncoderCfg(s, w, h, &cfg, &layerCfg);
    // Both layers share one record, and the null pointer ends the list. The array must have one
    // entry more than there are layers.
    const ZelH264EncSLyrCfg *list[3] = {&layerCfg, &layerCfg, nullptr};
    ZelH264Encoder encoder;
    ZelUint32 status = 0;
    ASSERT_NE(ZelH264EncoderConstructLayers(&encoder, ZelAllocatorGetDefault(), &cfg, list, &status), nullptr);
    ZelH264EncoderSetDeblockNonReference(&encoder, ZEL_TRUE);
    ZelH264EncoderSetTargetBitRate(&encoder, s.kbps);
    ZelYuv420Image image;
    ASSERT_NE(ZelYuv420ImageConstruct(&image, w, h, ZelAllocatorGetDefault(), ZelAllocatorGetDefault()), nullptr);
    bool differs = false;
    for (ZelUint32 n = 0; n < frames; n++)
    {
        const unsigned char *f = clip.data() + (size_t)n * w * h * 3 / 2;
        for (ZelUint32 y = 0; y < h; y++)
            std::memcpy(ZelYuv420ImageGetY(&image) + y * ZelYuv420ImageGetYPitch(&image), f + y * w, w);
        for (ZelUint32 y = 0; y < h / 2; y++)
        {
            std::memcpy(ZelYuv420ImageGetU(&image) + y * ZelYuv420ImageGetUPitch(&image), f + w * h + y * w / 2,
                        w / 2);
            std::memcpy(ZelYuv420ImageGetV(&image) + y * ZelYuv420ImageGetVPitch(&image),
                        f + w * h * 5 / 4 + y * w / 2, w / 2);
        }
        zelh264test::LayeredOutput out;
        out.encoder = &encoder;
        out.units.assign(2, std::vector<std::vector<Bytes>>(ZelH264EncoderGetNumCodecThreads(&encoder)));
        // The third value belongs to a layer that this encoder does not have. It is set to 1 on
        // purpose: the pictures must still equal the reference.
        const ZelUint32 values[3] = {charged(0, n), charged(1, n), 1};
        ASSERT_EQ(ZelH264EncoderEncodeFromYuv420Image(&encoder, nullptr, &image, zelh264test::LayeredGetBuffer,
                                                      zelh264test::LayeredPutBuffer, &out, nullptr, values, 0),
                  0u);
        for (ZelUint32 l = 0; l < 2; l++)
        {
            ZelH264Encoder *e = ZelH264EncoderGetLayerEncoder(&encoder, l);
            EXPECT_EQ(e->rc.doubleCharge, 0) << n << " " << l;
            const Bytes picture =
                zelh264test::Cropped(ZelH264EncoderGetReconstruction(e), e->codedWidth, e->codedHeight);
            EXPECT_TRUE(picture == reference.pictures[l][n]) << n << " " << l;
            // Collects whether any picture of any layer differs from the uncharged run. If none
            // did, equality with the reference would say nothing, as ignoring the values would
            // give the same result.
            differs = differs || picture != plain.pictures[l][n];
        }
    }
    EXPECT_TRUE(differs);
    ZelYuv420ImageDestruct(&image);
    ZelH264EncoderDestruct(&encoder);
}

TEST(ZelH264EncoderTest, LoadBalancingMovesHalfARow)
{
    // 22 x 18 macroblocks on 4 threads: ranges of 4, 4, 4 and 6 rows.
    struct Case
    {
        const char *name;
        ZelUint64 elapsed[4];
        ZelUint32 first[4], last[4];
    } cases[] = {
        // The last range took longest: 11 macroblocks move from it to the
        // fastest, the ranges between shift.
        {"slow last", {10, 5, 10, 30}, {0, 88, 187, 275}, {87, 186, 274, 395}},
        // The first took longest, the third least.
        {"slow first", {30, 10, 5, 10}, {0, 77, 165, 264}, {76, 164, 263, 395}},
        // All equal: range 0 counts as the slower and range 1 the faster,
        // but nothing is strictly slower: no move.
        {"equal", {7, 7, 7, 7}, {0, 88, 176, 264}, {87, 175, 263, 395}},
    };
    for (const Case &c : cases)
    {
        // Set up again for each case because the function changes both arrays in place. Ranges are
        // inclusive: 0 to 87 are four rows of 22, and the last range holds 264 to 395, which is
        // six rows.
        ZelUint32 first[4] = {0, 88, 176, 264}, last[4] = {87, 175, 263, 395};
        // One call moves 11 macroblocks, half a row. In the first case the slow range now starts
        // at 275 and range 2 at 187 with its length kept, so range 1, the fastest, grows from 88
        // to 99 macroblocks.
        ZelH264EncBalanceRanges(first, last, c.elapsed, 4, 22, 18);
        for (int t = 0; t < 4; t++)
        {
            EXPECT_EQ(first[t], c.first[t]) << c.name << " " << t;
            EXPECT_EQ(last[t], c.last[t]) << c.name << " " << t;
        }
    }
    // The fast range already holds its share (30 % of 396 for 5 threads:
    // 118): no move; one macroblock less and it takes half a row.
    ZelUint32 first[5] = {0, 130, 200, 270, 330}, last[5] = {129, 199, 269, 329, 395};
    const ZelUint64 elapsed[5] = {1, 9, 9, 9, 20};
    ZelH264EncBalanceRanges(first, last, elapsed, 5, 22, 18);
    EXPECT_EQ(last[0], 129u);
    EXPECT_EQ(first[4], 330u);
    // The end of range 0 and the start of range 1 are changed together, since the ranges must
    // cover the picture without a gap. The move then gives 117 + 11 = 128 for the end of the fast
    // range and 330 + 11 = 341 for the start of the slow one.
    last[0] = 117;
    first[1] = 118;
    ZelH264EncBalanceRanges(first, last, elapsed, 5, 22, 18);
    EXPECT_EQ(last[0], 128u);
    EXPECT_EQ(first[4], 341u);
    // A slow range of no more than half a row keeps it.
    ZelUint32 f2[2] = {0, 385}, l2[2] = {384, 395};
    // Range 1 took fifty times as long but holds only the macroblocks 385 to 395, eleven of them.
    // Moving half a row would leave it empty.
    const ZelUint64 e2[2] = {1, 50};
    ZelH264EncBalanceRanges(f2, l2, e2, 2, 22, 18);
    EXPECT_EQ(f2[1], 385u);

    // Balanced ranges start inside rows; the stream still decodes to the
    // reconstruction (slices at row middles, their filter modes).
    TempDir dir;
    const Bytes cif = LavfiI420(dir, "cif", "testsrc2=size=352x288:rate=30", 10);
    for (bool cabac : {false, true})
    {
        const EncodedClip e = EncodeClip(cif, 352, 288, Settings(4, cabac, 0, 3, cabac ? 700 : 0));
        ASSERT_EQ(e.failure, 0u);
        // Some slice starts inside a row (first_mb_in_slice, the first ue(v)
        // after the NAL header byte).
        int inside = 0;
        for (const Bytes &unit : e.units)
        {
            // Skips units too short to hold a slice header, and all types but slices. The payload
            // is read from index 5, behind the start code and the NAL header.
            if (unit.size() < 9 || ((unit[4] & 31) != 1 && (unit[4] & 31) != 5))
                continue;
            ZelH264BitReader reader;
            Bytes copy(unit.begin() + 5, unit.end());
            ZelH264BitReaderConstruct(&reader, copy.data(), (ZelUint32)copy.size());
            ZelUint32 firstMb = 0;
            ZelH264BitReaderReadUe32(&reader, &firstMb);
            // A row has 22 macroblocks at this width. A slice that starts at 99 is in row 4,
            // column 11, and counts; one that starts at 88 begins its row and does not.
            inside += firstMb % 22 != 0;
        }
        EXPECT_GT(inside, 0) << cabac;
        std::string warnings;
        EXPECT_EQ(FirstDifference(DecodeWithFfmpeg(dir, cabac ? "balanced_cabac" : "balanced", e.stream, &warnings),
                                  e.reconstruction),
                  -1);
        EXPECT_EQ(warnings, "");
    }
}

}  // namespace

namespace {

// Fails the first allocation, then the second, and so on until the construct succeeds, so each
// point at which memory can run out is reached once. After each failure nothing may be left
// allocated.
TEST(ZelH264EncoderTest, EveryFailedAllocationReleasesWhatWasBuilt)
{
    const ZelUint32 w = 64, h = 48;
    Bytes picture(w * h * 3 / 2);
    for (size_t i = 0; i < picture.size(); i++)
        picture[i] = (unsigned char)(i * 7 + i / w);
    ZelRuntimeTestAllocator allocator;
    bool built = false;
    long k = 1;
    // The loop ends with the first success, when the construct needs fewer than k blocks. The
    // bound of 5000 only stops it if the construct never succeeds, and the check of built then
    // reports that.
    for (; k < 5000 && !built; k++)
    {
        allocator.FailAt(k);
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        zelh264test::MakeEncoderCfg(Settings(2, true, 1, 3, 0), w, h, &cfg, &layer);
        ZelH264Encoder encoder;
        ZelUint32 status = 0;
        if (ZelH264EncoderConstruct(&encoder, allocator.Get(), &cfg, &layer, &status) == nullptr)
        {
            EXPECT_EQ(status, (ZelUint32)ZEL_H264_ERR_MEMORY) << k;
            // The encoder is not destructed after a failure: the construct itself has to release
            // whatever it had built by then, and in the caller's allocator no block may remain.
            EXPECT_EQ(allocator.Outstanding(), 0) << k;
            continue;
        }
        built = true;
        // Failing is switched off before a picture is coded, so allocations made while coding go
        // through and the encoder can complete a whole life.
        allocator.FailAt(0);
        const ZelUint8 *planes[3] = {picture.data(), picture.data() + w * h, picture.data() + w * h * 5 / 4};
        const ZelInt32 pitches[3] = {(ZelInt32)w, (ZelInt32)w / 2, (ZelInt32)w / 2};
        zelh264test::EncoderOutput out;
        out.perThread.resize(ZelH264EncoderGetNumCodecThreads(&encoder));
        out.room = 1 << 16;
        EXPECT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, w, h, zelh264test::EncoderTestGetBuffer,
                                            zelh264test::EncoderTestPutBuffer, &out, nullptr),
                  0u);
        ZelH264EncoderDestruct(&encoder);
    }
    EXPECT_TRUE(built);
    EXPECT_GT(k, 20);  // the construction allocates that many blocks at least
    // Checked after the destruct of the one encoder that was built. The second count makes sure
    // that blocks were given back with the size they were allocated with.
    EXPECT_EQ(allocator.Outstanding(), 0);
    EXPECT_EQ(allocator.SizeMismatches(), 0);
}

}  // namespace

namespace {

// A non-square pixel shape is told in the VUI (Extended_SAR) of every
// layer's SPS; a square one leaves the VUI out. The stream still decodes to
// the reconstruction.
TEST(ZelH264EncoderTest, PixelAspectRatioInTheVui)
{
    TempDir dir;
    const Bytes qcif = LavfiI420(dir, "qcif", "testsrc2=size=176x144:rate=30", 3);
    struct Case
    {
        ZelUint16 sarWidth, sarHeight;
        const char *probed;  // ffprobe's sample_aspect_ratio (N/A without a VUI)
    };
    // 12:11 is a shape worth telling. 1:1 and the unset 0:0 both count as square and must give the
    // same stream header, one without a VUI.
    const Case cases[] = {{12, 11, "12:11"}, {1, 1, "N/A"}, {0, 0, "N/A"}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.probed);
        EncoderSettings s = Settings(1, false, 0, 0, 0);
        s.configure = [&c](ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *) {
            ZelH264EncCfgSetSar(cfg, c.sarWidth, c.sarHeight);
        };
        const EncodedClip clip = zelh264test::EncodeClip(qcif, 176, 144, s);
        ASSERT_EQ(clip.failure, 0u);
        const std::vector<Bytes> units = zelh264test::SplitAnnexB(clip.stream);
        ASSERT_FALSE(units.empty());
        ZelH264Sps sps = {};
        ZelH264BitReader reader;
        for (const Bytes &u : units)
            if ((u[0] & 0x1F) == 7)
            {
                Bytes rbsp;  // without the emulation prevention bytes
                // Starts behind the NAL header and drops each 3 that follows two zero bytes
                // already kept. 00 00 03 01 becomes 00 00 01; without this, the fields after such
                // a place would be read from shifted bits.
                for (size_t i = 1; i < u.size(); i++)
                    if (!(u[i] == 3 && rbsp.size() >= 2 && rbsp[rbsp.size() - 1] == 0 && rbsp[rbsp.size() - 2] == 0))
                        rbsp.push_back(u[i]);
                ZelH264BitReaderConstruct(&reader, rbsp.data(), (ZelUint32)rbsp.size());
                ZelUint32 bits = 0;
                ASSERT_EQ(ZelH264SpsParse(&reader, &sps, ZEL_FALSE, &bits), 0u);
            }
        // Equal numbers mean a square pixel, which holds for 1:1 and for 0:0 alike.
        const bool shaped = c.sarWidth != c.sarHeight;
        EXPECT_EQ(sps.vui_parameters_present_flag, shaped ? 1 : 0);
        EXPECT_EQ(sps.vui.aspect_ratio_info_present_flag, shaped ? 1 : 0);
        if (shaped)
        {
            // 255 announces that the ratio follows as two explicit numbers; other values would
            // point into the standard's table of fixed ratios, in which case no width and height
            // are sent.
            EXPECT_EQ(sps.vui.aspect_ratio_idc, 255);
            EXPECT_EQ(sps.vui.sar_width, c.sarWidth);
            EXPECT_EQ(sps.vui.sar_height, c.sarHeight);
        }
        const std::string file = dir.File(std::string("sar") + std::to_string(c.sarWidth) + ".264");
        WriteFile(file, clip.stream);
        std::string out;
        EXPECT_EQ(RunCapture("ffprobe -v error -select_streams v:0 -show_entries stream=sample_aspect_ratio -of "
                             "default=nw=1:nk=1 '" + file + "'",
                             &out),
                  0)
            << out;
        // Only the first line is compared, as ffprobe ends its output with a line break.
        EXPECT_EQ(out.substr(0, out.find_first_of("\r\n")), c.probed);
        std::string warnings;
        EXPECT_EQ(FirstDifference(DecodeWithFfmpeg(dir, "sar", clip.stream, &warnings), clip.reconstruction), -1);
        EXPECT_EQ(warnings, "");
    }
}

// Which layers' PPSs constrain intra prediction, by constrainedIntraPredMode:
// every layer in mode 0, the layers below the top in mode 1 (a layer that
// the one above predicts from), none in mode 2. The single-layer streams
// decode to the reconstruction, the constrained one included.
TEST(ZelH264EncoderTest, ConstrainedIntraPredictionByMode)
{
    struct Case
    {
        ZelUint32 mode;
        ZelUint8 flags[3];  // per layer, lowest first
    };
    const Case cases[] = {{0, {1, 1, 1}}, {1, {1, 1, 0}}, {2, {0, 0, 0}}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.mode);
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        zelh264test::MakeEncoderCfg(Settings(1, false, 0, 0, 0), 352, 288, &cfg, &layer);
        cfg.constrainedIntraPredMode = c.mode;
        // Three layers from one record, the list ended by a null pointer. The flag of a layer thus
        // depends only on the mode and the layer's place, not on a setting of its own.
        const ZelH264EncSLyrCfg *list[4] = {&layer, &layer, &layer, nullptr};
        ZelH264Encoder encoder;
        ASSERT_NE(ZelH264EncoderConstructLayers(&encoder, ZelAllocatorGetDefault(), &cfg, list, nullptr), nullptr);
        for (ZelUint32 l = 0; l < 3; l++)
            EXPECT_EQ(ZelH264EncoderGetLayerEncoder(&encoder, l)->pps.constrained_intra_pred_flag, c.flags[l]) << l;
        ZelH264EncoderDestruct(&encoder);
    }
    TempDir dir;
    const Bytes cif = LavfiI420(dir, "cif", "testsrc2=size=352x288:rate=30", 6);
    for (ZelUint32 mode : {0u, 2u})
    {
        SCOPED_TRACE(mode);
        // Temporal mode 3 brings predicted pictures, where the flag matters: with it, intra
        // macroblocks may not predict from inter neighbours. Were the encoder to break that rule
        // while sending the flag, the decoder's samples would differ. Each mode also runs with
        // another entropy coder.
        EncoderSettings s = Settings(2, mode == 0, 0, 3, 0);
        s.configure = [mode](ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *) { cfg->constrainedIntraPredMode = mode; };
        const EncodedClip clip = zelh264test::EncodeClip(cif, 352, 288, s);
        ASSERT_EQ(clip.failure, 0u);
        std::string warnings;
        EXPECT_EQ(FirstDifference(DecodeWithFfmpeg(dir, "cip" + std::to_string(mode), clip.stream, &warnings),
                                  clip.reconstruction),
                  -1);
        EXPECT_EQ(warnings, "");
    }
}

TEST(ZelH264EncoderTest, ParameterSetUnits)
{
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(Settings(1, true, 1, 0, 0), 176, 144, &cfg, &layer);
    ZelH264Encoder encoder;
    ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
    Bytes sps(64), pps(64);
    ZelH264EncOutputBuffer spsBuffer = {sps.data(), 64, 0, nullptr}, ppsBuffer = {pps.data(), 64, 0, nullptr};
    ASSERT_EQ(ZelH264EncoderWriteSpsNal(&encoder, 0, &spsBuffer), 0u);
    // Given a wrong value beforehand, so the 1 below must have been written by the call.
    ZelUint32 count = 9;
    ASSERT_EQ(ZelH264EncoderWritePpsNals(&encoder, 0, &ppsBuffer, 1, &count), 0u);
    EXPECT_EQ(count, 1u);
    // Start codes, then nal_ref_idc 1 with types 7 and 8; profile 100.
    EXPECT_EQ(Bytes(sps.begin(), sps.begin() + 6), (Bytes{0, 0, 0, 1, 0x27, 100}));
    EXPECT_EQ(Bytes(pps.begin(), pps.begin() + 5), (Bytes{0, 0, 0, 1, 0x28}));

    // Six bytes hold the start code, the header and one byte more, too little for an SPS. The
    // length 3 must still be there after the refusal.
    ZelH264EncOutputBuffer small = {sps.data(), 6, 3, nullptr};
    EXPECT_EQ(ZelH264EncoderWriteSpsNal(&encoder, 0, &small), (ZelUint32)ZEL_H264_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.length, 3u);
    // The encoder has one layer, so index 1 names none, although the buffer itself would be large
    // enough.
    EXPECT_EQ(ZelH264EncoderWriteSpsNal(&encoder, 1, &spsBuffer), (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_QUALITY_LAYER);
    // No buffer is offered for the one PPS that the layer needs. That has an error code of its
    // own, apart from a buffer that is too small.
    EXPECT_EQ(ZelH264EncoderWritePpsNals(&encoder, 0, &ppsBuffer, 0, &count), (ZelUint32)ZEL_H264_ERR_PPS_BUFFER_COUNT);
    EXPECT_EQ(ZelH264EncoderWriteSpsNal(nullptr, 0, &spsBuffer), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);
    ZelH264EncoderDestruct(&encoder);
}

}  // namespace

namespace {

TEST(ZelH264EncoderTest, OperatingModesProfilesAndComputeLevels)
{
    // Each row gives a mode and what it must set in the configuration. The arrays are listed
    // lowest layer first, and only the first entries up to the row's layer count are compared.
    struct Case
    {
        ZelUint32 c, r, s;
        ZelUint32 layers, temporalMode, complexityLevel, minQp, maxQp, constrainedIntra, denoise;
        ZelUint32 entropy[3], transform8x8[3];
    } cases[] = {
        {0, 0, 0, 1, 2, 1, 20, 44, 2, 2, {0}, {1}},
        {1, 0, 2, 2, 4, 2, 20, 43, 2, 2, {0, 0}, {0, 1}},
        {2, 2, 2, 3, 4, 2, 15, 37, 1, 1, {0, 1, 1}, {0, 0, 1}},
        {1, 0, 1, 1, 4, 2, 20, 43, 2, 2, {1}, {1}},
        {2, 0, 0, 1, 2, 2, 20, 42, 2, 2, {1}, {1}},
    };
    for (const Case &k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.c << k.r << k.s);
        ZelH264EncCfg cfg;
        ZelH264EncCfgConstructDefault(&cfg);
        ZelH264EncSLyrCfg layers[3];
        for (ZelH264EncSLyrCfg &l : layers)
            ZelH264EncSLyrCfgConstructDefault(&l);
        const ZelH264OperatingMode mode = {k.c, k.r, k.s};
        ASSERT_EQ(ZelH264OperatingModeNumSpatialLayers(&mode), k.layers);
        ASSERT_TRUE(ZelH264EncCfgSetOperatingMode(&cfg, layers, 3, &mode));
        EXPECT_EQ(cfg.complexityLevel, k.complexityLevel);
        EXPECT_EQ(cfg.constrainedIntraPredMode, k.constrainedIntra);
        EXPECT_EQ(cfg.denoiseLevel, k.denoise);
        // Expected to be true in the last row only, {2, 0, 0}. In the third row the first number
        // is 2 as well, but the second is not 0.
        EXPECT_EQ(cfg.highComplexityLowRate, k.c == 2 && k.r == 0);
        EXPECT_EQ(cfg.operatingMode.rate, k.r);
        for (ZelUint32 l = 0; l < k.layers; l++)
        {
            EXPECT_EQ(layers[l].temporalMode, k.temporalMode) << l;
            EXPECT_EQ(layers[l].qLyr[0].rc.minQp, k.minQp) << l;
            EXPECT_EQ(layers[l].qLyr[0].rc.maxQp, k.maxQp) << l;
            EXPECT_EQ(layers[l].qLyr[0].entropyMode, k.entropy[l]) << l;
            EXPECT_EQ(layers[l].transform8x8, k.transform8x8[l]) << l;
            // The condition of the ?: is the whole && expression. optC is expected to be 0 only
            // for the temporal entries 0 and 1 and only when k.r or k.s is not 0; otherwise it is
            // 1 for all four.
            for (ZelUint32 t = 0; t < 4; t++)
                EXPECT_EQ(layers[l].tLyr[t].me.optC, t < 2 && (k.r != 0 || k.s != 0) ? 0 : 1) << l << " " << t;
        }
    }
    ZelH264EncCfg cfg;
    ZelH264EncCfgConstructDefault(&cfg);
    ZelH264EncSLyrCfg layers[3];
    for (ZelH264EncSLyrCfg &l : layers)
        ZelH264EncSLyrCfgConstructDefault(&l);
    const ZelH264OperatingMode bad = {3, 0, 0};
    EXPECT_FALSE(ZelH264EncCfgSetOperatingMode(&cfg, layers, 3, &bad));
    const ZelH264OperatingMode three = {2, 2, 2};
    EXPECT_FALSE(ZelH264EncCfgSetOperatingMode(&cfg, layers, 2, &three));  // too few records

    // Profile 4 changes nothing; profile 2 codes CABAC above the lowest layer.
    ZelH264EncSLyrCfg copy[3] = {layers[0], layers[1], layers[2]};
    EXPECT_EQ(ZelH264EncoderEncSLyrCfgsGetCpuProfile(layers, 3, 4), 0u);
    EXPECT_EQ(std::memcmp(copy, layers, sizeof copy), 0);
    EXPECT_EQ(ZelH264EncoderEncSLyrCfgsGetCpuProfile(layers, 3, 2), 0u);
    EXPECT_EQ(layers[0].qLyr[0].entropyMode, 0u);
    // The second quality layer of the lowest spatial layer already counts as above the lowest, so
    // it gets CABAC while the first one keeps CAVLC. The 8x8 transform is set per spatial layer
    // and stays off in the lowest.
    EXPECT_EQ(layers[0].qLyr[1].entropyMode, 1u);
    EXPECT_EQ(layers[1].qLyr[0].entropyMode, 1u);
    EXPECT_EQ(layers[2].transform8x8, 1u);
    EXPECT_EQ(layers[0].transform8x8, 0u);
    EXPECT_EQ(layers[0].tLyr[2].me.rangeX, 8u);
    EXPECT_EQ(layers[0].tLyr[0].me.me4x4, 1u);

    // Compute levels: alternating frames keep the level; four slow frames
    // raise it, four fast ones lower it again.
    cfg.complexityLevel = 2;
    cfg.computeLevel = 0;
    cfg.computeCounter = 4;
    // Slow and fast calls take turns, so their effects have to cancel out and the level stays at
    // 0. A level that followed single calls would switch the settings back and forth with every
    // picture.
    for (int i = 0; i < 20; i++)
        ZelH264EncoderSetComputeMode_(&cfg, &layers[0], i % 2 ? 30000000ull : 1000000ull);
    EXPECT_EQ(cfg.computeLevel, 0u);
    // Now the slow calls come in a row. At the fourth the level changes to 1, and the temporal
    // entries are rewritten at once, for instance with the 4x4 search off.
    for (int i = 0; i < 4; i++)
        ZelH264EncoderSetComputeMode_(&cfg, &layers[0], 25000000ull);
    EXPECT_EQ(cfg.computeLevel, 1u);
    EXPECT_EQ(layers[0].tLyr[2].intraSkipMode, 2u);
    EXPECT_EQ(layers[0].tLyr[2].intraMode, 1u);
    EXPECT_EQ(layers[0].tLyr[0].me.me4x4, 0u);
    EXPECT_EQ(layers[0].tLyr[0].me.hme.bottomRangeX, 4u);
    // Fast calls undo the change: the level goes back and the 4x4 search is on again, so the
    // cheaper settings do not stick.
    for (int i = 0; i < 4; i++)
        ZelH264EncoderSetComputeMode_(&cfg, &layers[0], 2000000ull);
    EXPECT_EQ(cfg.computeLevel, 0u);
    EXPECT_EQ(layers[0].tLyr[0].me.me4x4, 1u);

    // A running encoder takes a single-layer mode with an IDR picture, and
    // one of several layers (then codes them all; back to one here).
    TempDir dir;
    const Bytes qcif = LavfiI420(dir, "qcif", "testsrc2=size=176x144:rate=30", 3);
    ZelH264EncCfg ecfg;
    ZelH264EncSLyrCfg elayer;
    zelh264test::MakeEncoderCfg(Settings(2, false, 0, 0, 0), 176, 144, &ecfg, &elayer);
    ZelH264Encoder encoder;
    ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &ecfg, &elayer, nullptr), nullptr);
    const ZelH264OperatingMode low = {1, 0, 1};  // one layer, CABAC, 8x8, temporal mode 4
    EXPECT_TRUE(ZelH264EncoderSetOperatingMode(&encoder, &low));
    EXPECT_EQ(encoder.cfg.operatingMode.complexity, 1u);
    EXPECT_EQ(encoder.slyr.qLyr[0].entropyMode, 1u);
    // Goes from one layer to three on a running encoder, which has to build the two additional
    // layers itself; the mode is given without any layer records.
    EXPECT_TRUE(ZelH264EncoderSetOperatingMode(&encoder, &three));
    EXPECT_EQ(ZelH264EncoderGetNumSpatialLayers(&encoder), 3u);
    EXPECT_TRUE(ZelH264EncoderSetOperatingMode(&encoder, &low));
    EXPECT_EQ(ZelH264EncoderGetNumSpatialLayers(&encoder), 1u);
    Bytes stream, reconstruction;
    for (int n = 0; n < 3; n++)
    {
        const unsigned char *f = qcif.data() + (size_t)n * 176 * 144 * 3 / 2;
        const ZelUint8 *planes[3] = {f, f + 176 * 144, f + 176 * 144 * 5 / 4};
        const ZelInt32 pitches[3] = {176, 88, 88};
        zelh264test::EncoderOutput out;
        out.perThread.resize(ZelH264EncoderGetNumCodecThreads(&encoder));
        out.room = 1 << 20;
        ZelH264EncFrameInfo info = {};
        ASSERT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, 176, 144, zelh264test::EncoderTestGetBuffer,
                                            zelh264test::EncoderTestPutBuffer, &out, &info),
                  0u);
        // All mode changes were made before the first picture. They must add up to a single IDR
        // picture at the start, not to one for each change.
        EXPECT_EQ(info.idr, n == 0);
        for (const auto &list : out.perThread)
            for (const Bytes &unit : list)
                stream.insert(stream.end(), unit.begin(), unit.end());
    }
    ZelH264EncoderDestruct(&encoder);
    std::string warnings;
    const Bytes decoded = DecodeWithFfmpeg(dir, "mode", stream, &warnings);
    // Three pictures of 38,016 bytes each. The size shows that only one layer of 176x144 is left
    // in the stream and that no picture was lost when going back from three layers.
    EXPECT_EQ(decoded.size(), (size_t)3 * 176 * 144 * 3 / 2);
    EXPECT_EQ(warnings, "");
}

}  // namespace

namespace {

TEST(ZelH264EncoderTest, QpRangeAndConfigurationCopies)
{
    TempDir dir;
    const Bytes qcif = LavfiI420(dir, "qcif", "testsrc2=size=176x144:rate=30", 5);
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    EncoderSettings s = Settings(2, true, 0, 2, 0);
    s.kbps = 200;
    zelh264test::MakeEncoderCfg(s, 176, 144, &cfg, &layer);
    ZelH264Encoder encoder;
    ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
    ZelH264EncoderSetTargetBitRate(&encoder, 200);
    auto code = [&](int n) {
        const unsigned char *f = qcif.data() + (size_t)n * 176 * 144 * 3 / 2;
        const ZelUint8 *planes[3] = {f, f + 176 * 144, f + 176 * 144 * 5 / 4};
        const ZelInt32 pitches[3] = {176, 88, 88};
        zelh264test::EncoderOutput out;
        out.perThread.resize(ZelH264EncoderGetNumCodecThreads(&encoder));
        out.room = 1 << 20;
        ZelH264EncFrameInfo info = {};
        EXPECT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, 176, 144, zelh264test::EncoderTestGetBuffer,
                                            zelh264test::EncoderTestPutBuffer, &out, &info),
                  0u);
        return info;
    };
    code(0);
    code(1);
    // Changes the range of a running encoder after two coded pictures. The loop below asks for the
    // new limits and for no IDR picture, so the change must not rebuild the layer.
    EXPECT_EQ(ZelH264EncoderSetQp(&encoder, 0, 0, 38, 42), 0u);
    for (int n = 2; n < 5; n++)
    {
        const ZelH264EncFrameInfo info = code(n);
        EXPECT_FALSE(info.idr) << n;
        EXPECT_GE(info.qp, 38u) << n;
        EXPECT_LE(info.qp, 42u) << n;
    }
    EXPECT_EQ(ZelH264EncoderSetQp(&encoder, 1, 0, 20, 40), (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);
    EXPECT_EQ(ZelH264EncoderSetQp(&encoder, 0, 1, 20, 40), (ZelUint32)ZEL_H264_ERR_INVALID_QUALITY_LAYER);
    // A lower limit above the upper one is refused. The earlier range must survive all three
    // refusals, which the copies read at the end confirm.
    EXPECT_EQ(ZelH264EncoderSetQp(&encoder, 0, 0, 40, 30), (ZelUint32)ZEL_H264_ERR_INVALID_VALUE);

    ZelH264EncCfg copy;
    ASSERT_EQ(ZelH264EncoderGetEncCfg(&encoder, &copy), 0u);
    // Compares the whole record byte by byte, so a field added to the configuration later is
    // covered without a change here.
    EXPECT_EQ(std::memcmp(&copy, &encoder.cfg, sizeof copy), 0);
    ZelH264EncSLyrCfg layers[3];
    ASSERT_EQ(ZelH264EncoderGetSLyrCfgs(&encoder, layers, 3), 1u);
    // The setter has written the range into the layer's record as well as into the rate control. A
    // caller that reads the records, changes them and sets them again therefore does not undo the
    // range.
    EXPECT_EQ(layers[0].qLyr[0].rc.minQp, 38u);
    EXPECT_EQ(layers[0].qLyr[0].rc.maxQp, 42u);
    ZelH264EncoderDestruct(&encoder);
}

}  // namespace

namespace {

// Random small sizes (down to one macroblock, odd widths and heights),
// thread counts, slice limits, entropy modes, transforms, temporal modes and
// rates: every stream decodes in libavcodec to the reconstruction.
// A small picture cut into slices of a few macroblocks on seven threads has
// more slices than libavcodec's slice table was built for; it still decodes
// to the reconstruction, and its note about that is no warning of the stream.
TEST(ZelH264EncoderTest, ManySlicesOfASmallPictureDecodeToTheReconstruction)
{
    TempDir dir;
    const Bytes clip = LavfiI420(dir, "small", "testsrc2=size=120x70:rate=30", 6);
    EncoderSettings s;
    // 120x70 samples are 8 x 5 macroblocks, so at most five of the seven threads can get a row.
    // The low QP makes each macroblock large, and 123 bytes then hold only a few of them per
    // slice.
    s.threads = 7;
    s.qp = 8;
    s.sliceLimit = 123;
    const EncodedClip e = EncodeClip(clip, 120, 70, s);
    ASSERT_EQ(e.constructStatus, 0u);
    ASSERT_EQ(e.failure, 0u);
    ASSERT_EQ(e.frames.size(), 6u);
    std::string warnings;
    EXPECT_EQ(FirstDifference(DecodeWithFfmpeg(dir, "small", e.stream, &warnings), e.reconstruction), -1);
    EXPECT_EQ(warnings, "");
}

// Ten rounds with settings drawn at random reach combinations that the fixed table does not list,
// such as a tight slice limit together with a rate target and many threads on a tiny picture.
TEST(ZelH264EncoderTest, RandomConfigurationsDecodeToTheReconstruction)
{
    std::mt19937 rng(ZelCodecTestSeed("RandomConfigurationsDecodeToTheReconstruction"));
    TempDir dir;
    for (int round = 0; round < 10; round++)
    {
        // Drawn as half the size and doubled, because an odd size would be refused: widths run
        // from 16 to 120 and heights from 16 to 80. Many of them are no multiple of 16 and need
        // cropping.
        const ZelUint32 w = 2 * std::uniform_int_distribution<ZelUint32>(8, 60)(rng);
        const ZelUint32 h = 2 * std::uniform_int_distribution<ZelUint32>(8, 40)(rng);
        const std::string name = "random" + std::to_string(round);
        const Bytes clip = LavfiI420(dir, name, "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                                                   ":rate=30", 6);
        EncoderSettings s;
        s.threads = std::uniform_int_distribution<ZelUint32>(1, 8)(rng);
        s.cabac = rng() % 2;
        s.transform8x8 = rng() % 4;
        s.temporalMode = rng() % 5;
        s.intraMode = rng() % 3;
        s.qp = std::uniform_int_distribution<ZelUint32>(8, 48)(rng);
        // The second draw happens only if the first one is odd, so the number of draws differs
        // from round to round. Adding, removing or moving a draw changes all the settings after it
        // for the same seed.
        s.sliceLimit = rng() % 2 ? std::uniform_int_distribution<ZelUint32>(60, 400)(rng) : 0;
        s.kbps = rng() % 2 ? std::uniform_int_distribution<ZelUint32>(30, 600)(rng) : 0;
        // Prints every drawn value when a check fails, so the failing round can be built again as
        // a fixed case.
        SCOPED_TRACE(testing::Message() << w << "x" << h << " threads " << s.threads << " cabac " << s.cabac
                                        << " 8x8 " << s.transform8x8 << " mode " << s.temporalMode << " intra "
                                        << s.intraMode << " qp " << s.qp << " limit " << s.sliceLimit << " kbps "
                                        << s.kbps);
        const EncodedClip e = EncodeClip(clip, w, h, s);
        ASSERT_EQ(e.constructStatus, 0u);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(e.frames.size(), 6u);
        std::string warnings;
        EXPECT_EQ(FirstDifference(DecodeWithFfmpeg(dir, name, e.stream, &warnings), e.reconstruction), -1);
        EXPECT_EQ(warnings, "");
    }
}

}  // namespace
