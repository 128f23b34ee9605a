// The audio kernels: the inner loops that have SIMD forms, in one dispatch
// table.
//
// ZelAudioKernelsInit fills a table with the plain forms first, then
// overrides them with each instruction set's forms that both the feature mask
// and the processor allow. A mask of 0 gives the plain forms, which are the
// reference: every vector form returns exactly the plain form's result. The
// module's own table (ZelAudioGetKernels) holds the plain forms until the
// audio module's start fills it for the processor.
#ifndef ZEL_AUDIO_KERNELS_H
#define ZEL_AUDIO_KERNELS_H

#include "ZelTypes.h"

#define ZEL_AUDIO_SIMD_SSE2 0x1u
#define ZEL_AUDIO_SIMD_AVX2 0x2u
#define ZEL_AUDIO_SIMD_ALL 0xFFFFFFFFu

// destination[i] = source[i] x percent / 100 truncated toward zero and
// saturated to 16 bits; percent is 0 ... 32767; the buffers may be the same.
typedef void (*ZelAudioApplyVolumeFunc)(const ZelInt16 *source, ZelInt16 *destination, ZelUint32 count,
                                        ZelInt32 percent);
// Sum of a[j] x b[j] over count values, modulo 2^32.
typedef ZelInt32 (*ZelAudioInnerProductFunc)(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count);
// The same for interleaved stereo b over count frames: sums[0] is the sum of
// a[j] x b[2j], sums[1] of a[j] x b[2j + 1].
typedef void (*ZelAudioInnerProductStereoFunc)(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count,
                                               ZelInt32 *sums);
// Sum of a[j] x b[j] over count values, exact in 64 bits.
typedef ZelInt64 (*ZelAudioInnerProduct64Func)(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count);

// n inner products at once: sums[k] is innerProduct(a[k], b[k], count).
typedef void (*ZelAudioInnerProductsFunc)(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 count,
                                          ZelUint32 n, ZelInt32 *sums);
// n stereo inner products at once, the channels kept as planes plane values
// apart: sums[2k] is innerProduct(a[k], b[k], count) and sums[2k + 1] is
// innerProduct(a[k], b[k] + plane, count).
typedef void (*ZelAudioInnerProductsStereoFunc)(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 count,
                                                ZelUint32 n, ZelUint32 plane, ZelInt32 *sums);

// Sum of a[j] x b[j] over count 64-bit values modulo 2^64; the vector forms
// need every value within 32 bits (signed), the plain form takes any.
typedef ZelInt64 (*ZelAudioInnerProductNarrow64Func)(const ZelInt64 *a, const ZelInt64 *b, ZelUint32 count);
// out[k] = the sum of taps[j] x x[k - j] over j = 0 ... tapCount - 1, for
// k = 0 ... count - 1, modulo 2^64 (x[1 - tapCount] on must be readable);
// the vector forms need every tap and value within 32 bits (signed).
typedef void (*ZelAudioFilterNarrow64Func)(const ZelInt64 *taps, ZelUint32 tapCount, const ZelInt64 *x,
                                           ZelUint32 count, ZelInt64 *out);
// out[i] = the sum of a[n] x b[n + i] over n = 0 ... count - 1, for
// i = 0 ... lags - 1, modulo 2^64 (b to count + lags - 2); the vector forms
// need every value within 32 bits (signed).
typedef void (*ZelAudioCorrelateNarrow64Func)(const ZelInt64 *a, const ZelInt64 *b, ZelUint32 count, ZelUint32 lags,
                                              ZelInt64 *out);
// Sum of a[j] x b[j] over count 32-bit values, exact in 64 bits (modulo 2^64
// past it).
typedef ZelInt64 (*ZelAudioInnerProduct32Func)(const ZelInt32 *a, const ZelInt32 *b, ZelUint32 count);
// The two channels of frames interleaved stereo frames into their planes.
typedef void (*ZelAudioSplitStereoFunc)(const ZelInt16 *frames, ZelUint32 count, ZelInt16 *left, ZelInt16 *right);
// Sums of squares of each channel of count interleaved stereo frames, exact:
// sums[0] left, sums[1] right.
typedef void (*ZelAudioSumSquaresStereoFunc)(const ZelInt16 *frames, ZelUint32 count, ZelInt64 *sums);

// G.711 mu-law codes of count samples.
typedef void (*ZelAudioEncodeMulawFunc)(const ZelInt16 *samples, ZelUint32 count, ZelUint8 *codes);

typedef struct ZelAudioKernels
{
    ZelAudioApplyVolumeFunc applyVolume;
    ZelAudioInnerProductFunc innerProduct;
    ZelAudioEncodeMulawFunc encodeMulaw;
    ZelAudioInnerProductStereoFunc innerProductStereo;
    ZelAudioInnerProduct64Func innerProduct64;
    ZelAudioInnerProductsFunc innerProducts;
    ZelAudioInnerProductsStereoFunc innerProductsStereo;
    ZelAudioSplitStereoFunc splitStereo;
    ZelAudioSumSquaresStereoFunc sumSquaresStereo;
    ZelAudioInnerProductNarrow64Func innerProductNarrow64;
    ZelAudioFilterNarrow64Func filterNarrow64;
    ZelAudioCorrelateNarrow64Func correlateNarrow64;
    ZelAudioInnerProduct32Func innerProduct32;
    // The instruction sets the forms above were taken for (ZEL_AUDIO_SIMD_*),
    // for the loops that keep vector forms of their own beside their users.
    ZelUint32 features;
} ZelAudioKernels;

// The instruction sets of this processor that have kernels (ZEL_AUDIO_SIMD_*).
ZelUint32 ZelAudioKernelsDetect(void);
// Fills table for the sets in featureMask that the processor has.
void ZelAudioKernelsInit(ZelAudioKernels *table, ZelUint32 featureMask);
// The module's table.
const ZelAudioKernels *ZelAudioGetKernels(void);
// Refills the module's table (the audio module's start; tests and benchmarks
// use it to force a path).
void ZelAudioSetKernelMask(ZelUint32 featureMask);

// The forms themselves, for tests and benchmarks.
void ZelAudioApplyVolumePlain(const ZelInt16 *source, ZelInt16 *destination, ZelUint32 count, ZelInt32 percent);
ZelInt32 ZelAudioInnerProductPlain(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count);
void ZelAudioApplyVolumeSse2(const ZelInt16 *source, ZelInt16 *destination, ZelUint32 count, ZelInt32 percent);
ZelInt32 ZelAudioInnerProductSse2(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count);
ZelInt32 ZelAudioInnerProductAvx2(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count);
void ZelAudioInnerProductStereoPlain(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count, ZelInt32 *sums);
void ZelAudioInnerProductStereoSse2(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count, ZelInt32 *sums);
ZelInt64 ZelAudioInnerProduct64Plain(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count);
ZelInt64 ZelAudioInnerProduct64Sse2(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count);
ZelInt64 ZelAudioInnerProduct64Avx2(const ZelInt16 *a, const ZelInt16 *b, ZelUint32 count);
void ZelAudioInnerProductsPlain(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 count, ZelUint32 n,
                                ZelInt32 *sums);
void ZelAudioInnerProductsSse2(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 count, ZelUint32 n,
                               ZelInt32 *sums);
void ZelAudioInnerProductsAvx2(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 count, ZelUint32 n,
                               ZelInt32 *sums);
void ZelAudioInnerProductsStereoPlain(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 count,
                                         ZelUint32 n, ZelUint32 plane, ZelInt32 *sums);
void ZelAudioInnerProductsStereoSse2(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 count,
                                        ZelUint32 n, ZelUint32 plane, ZelInt32 *sums);
void ZelAudioInnerProductsStereoAvx2(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 count,
                                        ZelUint32 n, ZelUint32 plane, ZelInt32 *sums);
void ZelAudioSplitStereoPlain(const ZelInt16 *frames, ZelUint32 count, ZelInt16 *left, ZelInt16 *right);
void ZelAudioSplitStereoSse2(const ZelInt16 *frames, ZelUint32 count, ZelInt16 *left, ZelInt16 *right);
void ZelAudioSumSquaresStereoPlain(const ZelInt16 *frames, ZelUint32 count, ZelInt64 *sums);
void ZelAudioSumSquaresStereoSse2(const ZelInt16 *frames, ZelUint32 count, ZelInt64 *sums);
void ZelAudioSumSquaresStereoAvx2(const ZelInt16 *frames, ZelUint32 count, ZelInt64 *sums);
ZelInt64 ZelAudioInnerProductNarrow64Plain(const ZelInt64 *a, const ZelInt64 *b, ZelUint32 count);
ZelInt64 ZelAudioInnerProductNarrow64Avx2(const ZelInt64 *a, const ZelInt64 *b, ZelUint32 count);
void ZelAudioFilterNarrow64Plain(const ZelInt64 *taps, ZelUint32 tapCount, const ZelInt64 *x, ZelUint32 count,
                                 ZelInt64 *out);
void ZelAudioFilterNarrow64Avx2(const ZelInt64 *taps, ZelUint32 tapCount, const ZelInt64 *x, ZelUint32 count,
                                ZelInt64 *out);
void ZelAudioCorrelateNarrow64Plain(const ZelInt64 *a, const ZelInt64 *b, ZelUint32 count, ZelUint32 lags,
                                    ZelInt64 *out);
ZelInt64 ZelAudioInnerProduct32Plain(const ZelInt32 *a, const ZelInt32 *b, ZelUint32 count);
ZelInt64 ZelAudioInnerProduct32Avx2(const ZelInt32 *a, const ZelInt32 *b, ZelUint32 count);
void ZelAudioCorrelateNarrow64Avx2(const ZelInt64 *a, const ZelInt64 *b, ZelUint32 count, ZelUint32 lags,
                                   ZelInt64 *out);
// The batched vector forms' tails: adds the plain sums over values from ...
// count - 1 of the n products to sums (sums[2k], sums[2k + 1] for stereo).
void ZelAudioInnerProductsAddTails(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 from,
                                   ZelUint32 count, ZelUint32 n, ZelInt32 *sums);
void ZelAudioInnerProductsStereoAddTails(const ZelInt16 *const *a, const ZelInt16 *const *b, ZelUint32 from,
                                         ZelUint32 count, ZelUint32 n, ZelUint32 plane, ZelInt32 *sums);
void ZelAudioEncodeMulawPlain(const ZelInt16 *samples, ZelUint32 count, ZelUint8 *codes);
void ZelAudioEncodeMulawSse2(const ZelInt16 *samples, ZelUint32 count, ZelUint8 *codes);

#endif  // ZEL_AUDIO_KERNELS_H
