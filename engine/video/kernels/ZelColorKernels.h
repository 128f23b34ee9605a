// Colour and packed-format kernels: YUV 4:2:0 to 32-bit RGB with optional
// dither, 32-bit and 24-bit RGB (and an 8-bit Bayer mosaic) to YUV 4:2:0,
// packed 4:2:2 and "M420" to 4:2:0 (optionally rotated), dithered packing of
// 4:2:0 into packed 4:2:2, and the in-place vertical flip.
//
// Kernels validate nothing, keep no state and may run on any thread. Each
// public name forwards to its table slot; the _c forms are the references.
// The dither starts come from one module-wide random source: the default
// source in the product, a fixed one that tests install to pin them.
#ifndef ZEL_COLOR_KERNELS_H
#define ZEL_COLOR_KERNELS_H

#include "ZelRandom.h"
#include "ZelTypes.h"

// The saturation table: index i in -320..575 (stored at i + 320) maps to i
// clamped to 0..255.
#define ZEL_SATURATION_OFFSET 320
// The size covers 320 inputs below zero, 256 in range and 320 above: 320 + 256 + 320 = 896, which
// makes 575 the last input. Change it together with ZEL_SATURATION_OFFSET and the table's
// contents, or lookups shift or run past the end.
#define ZEL_SATURATION_SIZE 896
// Clamping is done by lookup: entries 0..319 hold 0, entries 320..575 hold 0..255 in order, and
// entries 576..895 hold 255. An input of 300 is read at 620 and gives 255.
typedef struct ZelSaturationTable
{
    // The position is the biased input, not the input itself: v[0] stands for -320, v[320] for 0
    // and v[895] for 575. Read it through ZelSaturate so that the bias is applied in one place.
    ZelUint8 v[ZEL_SATURATION_SIZE];
} ZelSaturationTable;
// Only a declaration, so exactly one source file must define the table. Being const, it can be
// read from many threads without a lock.
extern const ZelSaturationTable g_ZelSaturation;
// Clamps without a branch. The caller must keep value within -320..575, because the index is not
// checked. ZelYuvDither stays well inside: a byte sample plus its widest luma offset, -16..15,
// lies in -16..270.
static inline ZelUint8 ZelSaturate(ZelInt32 value)
{
    // The bias turns negative inputs into valid indexes: -5 reads entry 315 and gives 0, while 100
    // reads entry 420 and gives 100.
    return g_ZelSaturation.v[value + ZEL_SATURATION_OFFSET];
}

// The dither table: 16,384 entries in -16..15 plus a copy of the first 16.
#define ZEL_DITHER_SIZE 16384
// One less than ZEL_DITHER_SIZE, which works as a modulo only while the size is a power of two.
// Index 16390 wraps to 6. Unsigned overflow of start + index is harmless too, since 2^32 is a
// multiple of 16384.
#define ZEL_DITHER_MASK 0x3FFF
// Entry 16384 + k repeats entry k, so 16 consecutive entries can be read from any masked start
// without wrapping: from 16383 the last one read is 16398. ZelYuvDither masks each index instead
// and gets the same values. The entries are signed, so the noise moves samples both up and down.
extern const ZelInt16 g_ZelDither[ZEL_DITHER_SIZE + 16];

// The module-wide source of dither starts; null restores the default.
// Not synchronised with running conversions: tests set it before they run.
void ZelVideoSetRandomSource(ZelRandomSource *source);
// Three 32-bit values (luma, U, V) from the module's source.
void ZelVideoDrawDitherStarts(ZelUint32 starts[3]);

// I420 to 32-bit pixels: Y, U, V planes, destination, width, height (luma
// samples), dither level 0..3.
typedef void (*ZelConvertI420ToRgb32Func)(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                                          const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                          ZelUint32 width, ZelUint32 height, ZelInt32 ditherLevel);
// RGB (and packed 4:2:2, M420) to I420: destination planes, source, width,
// height (negative: bottom-up source).
typedef void (*ZelConvertToI420Func)(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                     ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                     ZelInt32 height);
// Matches ZelConvertToI420Func with an angle added at the end, so rotating and plain kernels
// cannot share a slot type. The YUY2 and UYVY Rotate kernels have this shape.
typedef void (*ZelConvertToI420RotateFunc)(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                           ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch,
                                           ZelUint32 width, ZelInt32 height, ZelInt32 angle);
// The parameter list is identical to that of ZelConvertI420ToRgb32Func, so both typedefs name one
// type. The compiler will not object if a packed 4:2:2 kernel lands in a 32-bit RGB slot, although
// the two write different numbers of bytes per pixel.
typedef void (*ZelConvertI420ToPackedFunc)(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                                           const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                           ZelUint32 width, ZelUint32 height, ZelInt32 ditherLevel);
// The planes are both input and output, hence no const and no separate destination. Each plane has
// its own pitch because luma and chroma rows differ in length. The height is unsigned: the call
// itself is the flip, so no sign is needed to ask for one.
typedef void (*ZelI420FlipVerticalFunc)(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                        ZelInt32 vPitch, ZelUint32 width, ZelUint32 height);

// Matrix records, nine factors in units of 1/256.
// YUV to RGB: rows red, green, blue; each (luma, U, V).
typedef struct ZelYuvToRgbMatrix
{
    // Indexed as m[output][input], with 256 meaning 1.0. Rows of {256, 0, 0} would pass luma
    // through to red, green and blue and ignore U and V. Factors are signed because chroma can
    // lower a colour. There are no offset terms, so a luma or chroma bias cannot be set here.
    ZelInt32 m[3][3];
} ZelYuvToRgbMatrix;
// RGB to YUV: rows Y, U, V; each (R, G, B).
typedef struct ZelRgbToYuvMatrix
{
    // For a grey pixel a row contributes grey * (sum of the row) / 256, so the U and V rows must
    // each sum to zero to keep greys neutral. A U row of {-64, -64, 128} gives 0 for any grey and
    // about 127 for full blue. The layout equals ZelYuvToRgbMatrix, but the separate type stops
    // one being passed for the other.
    ZelInt32 m[3][3];
} ZelRgbToYuvMatrix;

// Declares the whole kernel family for one name suffix. It is expanded below with an empty suffix
// for the public names and with _c for the references, so a kernel added here needs both
// definitions. Vector forms are declared by hand because the set differs per kernel: the 24-bit
// ones, for instance, have SSSE3 but no SSE2. Every line except the last needs its trailing
// backslash.
#define ZEL_COLOR_KERNEL_FORMS(suffix)                                                                          \
    void ZelConvertAbgrToI420##suffix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,   \
                                      ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,  \
                                      ZelInt32 height);                                                          \
    void ZelConvertI420ToAbgr##suffix(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,    \
                                      const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch,      \
                                      ZelUint32 width, ZelUint32 height, ZelInt32 ditherLevel);                  \
    void ZelConvertArgbToI420##suffix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,   \
                                      ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,  \
                                      ZelInt32 height);                                                          \
    void ZelConvertI420ToArgb##suffix(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,    \
                                      const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch,      \
                                      ZelUint32 width, ZelUint32 height, ZelInt32 ditherLevel);                  \
    void ZelConvertBgraToI420Bt709##suffix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch,           \
                                           ZelUint8 *v, ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, \
                                           ZelUint32 width, ZelInt32 height);                                    \
    void ZelConvertI420ToBgraBt709##suffix(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u,                \
                                           ZelInt32 uPitch, const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst,   \
                                           ZelInt32 dstPitch, ZelUint32 width, ZelUint32 height,                 \
                                           ZelInt32 ditherLevel);                                                \
    void ZelConvertBgraToI420##suffix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,   \
                                      ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,  \
                                      ZelInt32 height);                                                          \
    void ZelConvertI420ToBgra##suffix(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,    \
                                      const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch,      \
                                      ZelUint32 width, ZelUint32 height, ZelInt32 ditherLevel);                  \
    void ZelConvertRgbaToI420##suffix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,   \
                                      ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,  \
                                      ZelInt32 height);                                                          \
    void ZelConvertI420ToRgba##suffix(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,    \
                                      const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch,      \
                                      ZelUint32 width, ZelUint32 height, ZelInt32 ditherLevel);                  \
    void ZelConvertRgb24ToI420##suffix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,  \
                                       ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, \
                                       ZelInt32 height);                                                         \
    void ZelConvertBgr24ToI420##suffix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,  \
                                       ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, \
                                       ZelInt32 height);                                                         \
    void ZelConvertYUY2ToI420##suffix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,   \
                                      ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,  \
                                      ZelInt32 height);                                                          \
    void ZelConvertI420ToYUY2##suffix(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,    \
                                      const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch,      \
                                      ZelUint32 width, ZelUint32 height, ZelInt32 ditherLevel);                  \
    void ZelConvertUYVYToI420##suffix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,   \
                                      ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,  \
                                      ZelInt32 height);                                                          \
    void ZelConvertI420ToUYVY##suffix(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,    \
                                      const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch,      \
                                      ZelUint32 width, ZelUint32 height, ZelInt32 ditherLevel);                  \
    void ZelConvertSignedYUY2ToI420##suffix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch,          \
                                            ZelUint8 *v, ZelInt32 vPitch, const ZelUint8 *src,                   \
                                            ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height);                \
    void ZelConvertM420ToI420##suffix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,   \
                                      ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 groupPitch,                 \
                                      ZelUint32 width, ZelInt32 height);                                         \
    void ZelI420FlipVertical##suffix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,    \
                                     ZelInt32 vPitch, ZelUint32 width, ZelUint32 height);                        \
    void ZelConvertYUY2ToI420Rotate##suffix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch,          \
                                            ZelUint8 *v, ZelInt32 vPitch, const ZelUint8 *src,                   \
                                            ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height,                 \
                                            ZelInt32 angle);                                                     \
    void ZelConvertUYVYToI420Rotate##suffix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch,          \
                                            ZelUint8 *v, ZelInt32 vPitch, const ZelUint8 *src,                   \
                                            ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height,                 \
                                            ZelInt32 angle);

// Public entry points: forward to whatever the slot holds at the call.
ZEL_COLOR_KERNEL_FORMS()
// Plain references.
ZEL_COLOR_KERNEL_FORMS(_c)

// Vector forms.
void ZelConvertI420ToAbgr_sse2(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                               const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                               ZelUint32 height, ZelInt32 ditherLevel);
// Columns left over by a vector step can be finished by ZelI420ToRgb32Pairs_c, which counts in
// column pairs: with 16 of 20 columns done, firstPair is 8. Pass it the same ZelYuvDither object,
// because constructing another one draws new random starts and the noise would change at the seam.
void ZelConvertI420ToArgb_sse2(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                               const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                               ZelUint32 height, ZelInt32 ditherLevel);
// Has its own kind, ZEL_RGB32_BGRA_BT709, because the pixel layout alone does not say which matrix
// applies. Planes made with one matrix and decoded with another come out with shifted colours.
void ZelConvertI420ToBgraBt709_sse2(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                                    const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                    ZelUint32 width, ZelUint32 height, ZelInt32 ditherLevel);
void ZelConvertI420ToBgra_sse2(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                               const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                               ZelUint32 height, ZelInt32 ditherLevel);
// ZelYuvDither masks the luma start with 0x3FF8, a multiple of 8, so groups of eight entries never
// straddle the table's end: 16376 is followed by 0. Chroma starts can be any entry, and a group
// read from one may need the repeated entries.
void ZelConvertI420ToRgba_sse2(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                               const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                               ZelUint32 height, ZelInt32 ditherLevel);
// YUY2 stores two pixels in four bytes as Y0 U Y1 V, so luma sits at even offsets and a row takes
// at least 2 * width bytes. The source has chroma on every row but the destination on every second
// one, so two source rows correspond to one row of U and V.
void ZelConvertYUY2ToI420_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                               ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                               ZelInt32 height);
// UYVY stores U Y0 V Y1, so luma sits at odd offsets. The signature equals the YUY2 form's, and
// mixing them up compiles but swaps luma with chroma.
void ZelConvertUYVYToI420_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                               ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                               ZelInt32 height);
// A quarter turn exchanges the picture's sides: a 640 x 480 source fills 480 x 640 planes. The
// destination pitches and buffers must therefore suit the turned picture, not the source.
void ZelConvertYUY2ToI420Rotate_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                     ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                     ZelInt32 height, ZelInt32 angle);
// 4:2:0 halves chroma in both directions, so the U and V planes keep that relation to luma after a
// quarter turn. The packed source halves it only horizontally, so its chroma cannot simply be
// turned in place.
void ZelConvertUYVYToI420Rotate_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                     ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                     ZelInt32 height, ZelInt32 angle);
// Each chroma row serves two packed rows, so the data grows: 640 x 480 goes from 460,800 bytes to
// 614,400. dstPitch must cover at least 2 * width bytes.
void ZelConvertI420ToYUY2_sse2(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                               const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                               ZelUint32 height, ZelInt32 ditherLevel);
// Height is unsigned here, unlike in the opposite direction, so it cannot ask for a flip: -480
// would arrive as 4,294,966,816 rows.
void ZelConvertI420ToUYVY_sse2(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                               const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                               ZelUint32 height, ZelInt32 ditherLevel);
// Shares its signature with the plain YUY2 form, so the compiler cannot tell the two apart; the
// caller must know which kind of source it holds.
void ZelConvertSignedYUY2ToI420_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                     ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                     ZelInt32 height);
// M420 stores two luma rows followed by one row of interleaved U and V. groupPitch steps over such
// a group of three, not over one row: tightly packed at width 640 it is 1920. The function type is
// the same as for kernels taking a row pitch, so passing the wrong one compiles.
void ZelConvertM420ToI420_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                               ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 groupPitch, ZelUint32 width,
                               ZelInt32 height);
// Rows are exchanged within the caller's buffers, so nothing else may read or write the planes
// during the call. With an odd number of rows the middle one stays put: of five, 0 and 4 swap,
// then 1 and 3. A second call restores the picture.
void ZelI420FlipVertical_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                              ZelInt32 vPitch, ZelUint32 width, ZelUint32 height);

// Every form of a kernel must keep its slot's signature, so a changed parameter has to be changed
// in the typedef, the macro and each vector declaration. This direction takes no dither level.
void ZelConvertAbgrToI420_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch,
    const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height);
// The sign of height gives only the row order and its magnitude the row count: -480 means 480
// source rows stored bottom row first. A source row takes at least 4 * width bytes.
void ZelConvertArgbToI420_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch,
    const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height);
// BT.709 weighs luma at about 0.213 red, 0.715 green and 0.072 blue, against 0.299, 0.587 and
// 0.114 in BT.601. Decode the resulting planes with the BT.709 kernel to get the colours back.
void ZelConvertBgraToI420Bt709_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch,
    const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height);
// ZelConvertBayerToI420 also goes through the BGRA slot, so whichever form is installed there
// affects Bayer input as well.
void ZelConvertBgraToI420_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch,
    const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height);
void ZelConvertRgbaToI420_sse2(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v, ZelInt32 vPitch,
    const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelInt32 height);
// SSSE3 adds a byte shuffle that can sort luma and chroma bytes in one instruction, where SSE2 has
// to mask, shift and pack. A processor without it faults on the instruction, so this form may be
// installed only after a CPU check.
void ZelConvertYUY2ToI420_ssse3(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                ZelInt32 height);
void ZelConvertUYVYToI420_ssse3(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                ZelInt32 height);
// Three-byte pixels do not line up with 16-byte registers: one register holds five pixels and a
// spare byte, and 48 bytes are needed for 16 whole pixels. With no SSE2 form declared, the plain
// one serves processors lacking SSSE3.
void ZelConvertRgb24ToI420_ssse3(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                 ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                 ZelInt32 height);
// Row padding has to be included in srcPitch. Windows 24-bit bitmaps round rows up to four bytes,
// so a row of 5 pixels holds 15 bytes but has a pitch of 16.
void ZelConvertBgr24ToI420_ssse3(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                 ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                 ZelInt32 height);
// M420 chroma is already at 4:2:0 resolution, so the work is copying luma and splitting the U and
// V bytes, with no colour arithmetic.
void ZelConvertM420ToI420_ssse3(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 groupPitch, ZelUint32 width,
                                ZelInt32 height);

// Outside the table, plain only.
void ZelConvertI420ToBgraWithMatrix(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, ZelInt32 uPitch,
                                    const ZelUint8 *v, ZelInt32 vPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                    ZelUint32 width, ZelUint32 height, const ZelYuvToRgbMatrix *matrix,
                                    ZelInt32 ditherLevel);
// The matrix comes last here but before ditherLevel in the opposite function, and height is signed
// here but unsigned there. With no table slot, a call always runs the plain code, whatever the
// processor supports.
void ZelConvertBgraToI420WithMatrix(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                                    ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                                    ZelInt32 height, const ZelRgbToYuvMatrix *matrix);
// Demosaics into a width x |height| BGRA buffer from the process heap and
// converts that with the BGRA slot. False, writing nothing, when the buffer
// cannot be allocated.
ZelBool ZelConvertBayerToI420(ZelUint8 *y, ZelInt32 yPitch, ZelUint8 *u, ZelInt32 uPitch, ZelUint8 *v,
                              ZelInt32 vPitch, const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width,
                              ZelInt32 height);
// The demosaic alone: width x |height| BGRA pixels (rows in memory order).
void ZelDemosaicBayerToBgra(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 rows,
                            ZelUint8 *bgra);

#endif  // ZEL_COLOR_KERNELS_H
