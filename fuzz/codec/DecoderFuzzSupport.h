// What the decoder object's fuzz targets share: walking an Annex B stream
// unit by unit, leaving out sequence sets too large for the memory a run
// may take, and reading every sample of an output image.
#pragma once

#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include <vector>

#include "ZelH264DecoderKernels.h"
#include "ZelH264DecoderSyntax.h"
#include "ZelH264Nal.h"
#include "ZelYuv420Image.h"

// The target's own loops over the input's bytes and an image's samples are
// not the code under test: they carry no coverage (nor comparison tracing),
// kept out of line so that none of it is instrumented as part of a caller.
// GCC builds no coverage.
#if defined(__clang__)
#define DECODER_FUZZ_UNTRACED __attribute__((no_sanitize("coverage"), noinline))
#else
#define DECODER_FUZZ_UNTRACED
#endif

namespace decoderfuzz {

// The decoder as a process that uses it starts it: the codec's start-up
// installs the kernels this processor runs (SSE2 and AVX2 forms), so the
// inputs reach the reconstruction users run, not the plain forms a
// decoder made without it falls back on. Once a process.
inline void StartDecoder()
{
    static const bool started = ZelH264DecoderInitialize() != ZEL_FALSE;
    (void)started;
}

// The offset of the next start code at or after `at`, or size.
DECODER_FUZZ_UNTRACED inline size_t NextStartCode(const uint8_t *data, size_t size, size_t at)
{
    while (at + 2 < size && !(data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1))
        at++;
    return at + 2 < size ? at : size;
}

// Calls unit(payload, length) for each unit after a start code, the bytes up
// to the next start code or the end; a unit may be empty. Bytes before the
// first start code are passed over.
template <typename Fn>
void ForEachUnit(const uint8_t *data, size_t size, Fn unit)
{
    size_t i = NextStartCode(data, size, 0);
    while (i < size)
    {
        size_t begin = i + 3, end = NextStartCode(data, size, begin);
        unit(data + begin, end - begin);
        i = end;
    }
}

// Whether the (subset) SPS unit parses to at most maxMbs macroblocks and 4
// references.
inline bool SpsFits(const uint8_t *unit, size_t size, bool subset, ZelUint32 maxMbs)
{
    std::vector<uint8_t> rbsp(size + 8);
    ZelH264BitReader in, out;
    ZelH264BitReaderConstruct(&in, const_cast<uint8_t *>(unit), (ZelUint32)size);
    ZelH264BitReaderConstruct(&out, rbsp.data(), (ZelUint32)rbsp.size());
    ZelUint8 nri = 0, type = 0;
    ZelBool more = ZEL_FALSE;
    if (ZelH264NalParse(&in, &out, &nri, &type, &more, ZEL_FALSE) != 0)
        return false;
    static ZelH264DecParamSets sets;
    ZelH264DecParamSetsDestruct(&sets);
    ZelH264Sps *sps = nullptr;
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, rbsp.data(), out.length);
    if (ZelGetSpsRbspToTheList(&reader, &sets, &sps, subset ? ZEL_TRUE : ZEL_FALSE) <= 0 || sps == nullptr)
        return false;
    ZelUint32 mbs = (sps->pic_width_in_mbs_minus1 + 1u) * (sps->pic_height_in_map_units_minus1 + 1u);
    return mbs <= maxMbs && sps->max_num_ref_frames <= 4;
}

// The sum of n bytes the caller owns. Under AddressSanitizer its loads go
// unchecked: the bytes are a copy whose source the copy checked already.
#if defined(__clang__)
__attribute__((no_sanitize("address", "coverage"), noinline))
#endif
inline ZelUint32 SumBytes(const ZelUint8 *bytes, size_t n)
{
    ZelUint32 sum = 0;
    for (size_t i = 0; i < n; i++)
        sum += bytes[i];
    return sum;
}

// The sum of every sample of the image, so that uninitialised or foreign
// memory shows. Each row is copied out first: under AddressSanitizer the
// copy checks the row's every byte at once, where a load a sample took
// most of the time the image took.
DECODER_FUZZ_UNTRACED inline ZelUint32 SumSamples(const ZelYuv420Image *image)
{
    ZelUint32 sum = 0;
    const ZelUint32 w = ZelYuv420ImageGetWidth(image), h = ZelYuv420ImageGetHeight(image);
    const ZelUint8 *planes[3] = {ZelYuv420ImageGetY(image), ZelYuv420ImageGetU(image), ZelYuv420ImageGetV(image)};
    const ZelInt32 pitches[3] = {ZelYuv420ImageGetYPitch(image), ZelYuv420ImageGetUPitch(image),
                                 ZelYuv420ImageGetVPitch(image)};
    static std::vector<ZelUint8> row;
    if (row.size() < w)
        row.resize(w);
    for (int c = 0; c < 3; c++)
    {
        const ZelUint32 width = c ? w / 2 : w;
        for (ZelUint32 y = 0; width > 0 && y < (c ? h / 2 : h); y++)
        {
            memcpy(row.data(), planes[c] + (ZelInt32)y * pitches[c], width);
            sum += SumBytes(row.data(), width);
        }
    }
    return sum;
}

}  // namespace decoderfuzz
