// Plain reference forms of the block primitives and their entry points.
#include "ZelBlockKernels.h"

#include <string.h>

#include "ZelVideoKernels.h"

// Computes the block primitives in portable scalar code and routes the public names to whatever
// the kernel table holds. Callers enter through an unsuffixed function, which looks up its slot
// and passes its arguments on unchanged; the _c functions do the arithmetic with fixed sizes bound
// in. Differences and squares go through loops taking width and height at run time, while copies,
// residuals, reconstruction and sums use templates sized at compile time. The code here keeps no
// mutable state, so calls need no order. Row addresses come from this macro, which counts the
// pitch in elements of the pointer's type.
#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

namespace
{

// |a - b| by lookup at a - b + 255.
struct AbsTable
{
    // Two 8-bit samples differ by -255 to 255, which is 511 values, so the biased index runs from
    // 0 to 510 and needs no range check.
    ZelUint8 v[511];
};
// Runs at compile time, so the table is constant data and no start-up code has to fill it before
// the first sum is taken.
constexpr AbsTable MakeAbs()
{
    // The empty initialiser is needed because older language standards reject an uninitialised
    // local in a constexpr function.
    AbsTable t = {};
    // Index 255 stands for a difference of zero. Entry 0 holds 255, entry 254 holds 1, entry 255
    // holds 0 and entry 510 holds 255 again.
    for (int i = 0; i < 511; i++)
        t.v[i] = (ZelUint8)(i < 255 ? 255 - i : i - 255);
    return t;
}
// ZelBlockSad_c reads this table; the squared and reconstructed sums work out their differences
// directly.
constexpr AbsTable kAbs = MakeAbs();

// Takes an int because a prediction plus a 16-bit residual can lie anywhere from -32768 to 33022.
// Clamping must come before the narrowing cast: 300 becomes 255 here, while a bare cast would give
// 44.
inline ZelUint8 ClipByte(int v)
{
    return (ZelUint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

// Sum of absolute differences for any block size; the fixed ZelSad..._c forms call it with
// constants. A zero width or height returns 0. A 16x16 block reaches at most 256 * 255 = 65280,
// and the 32-bit total holds up to 16843009 samples at the full difference of 255.
ZelUint32 ZelBlockSad_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, ZelUint32 width,
                        ZelUint32 height)
{
    ZelUint32 sum = 0;
    for (ZelUint32 y = 0; y < height; y++)
    {
        // Each row is addressed from the base pointer rather than by stepping. The macro widens
        // pitch and row to ptrdiff_t before multiplying, so a negative pitch walks upwards;
        // multiplied as 32-bit values, the unsigned y would turn -16 into 4294967280.
        const ZelUint8 *ra = ZEL_ROW(a, aPitch, y), *rb = ZEL_ROW(b, bPitch, y);
        // The samples promote to int, so the difference keeps its sign until 255 is added. For 10
        // and 250 the index is 10 - 250 + 255 = 15, and entry 15 holds 240.
        for (ZelUint32 x = 0; x < width; x++)
            sum += kAbs.v[ra[x] - rb[x] + 255];
    }
    return sum;
}

// Sum of squared differences, laid out like the absolute sum but with a much smaller margin in the
// total. One sample adds up to 65025, so a 16x16 block stays within 16646400, and beyond 66051
// samples at full difference the 32-bit sum would wrap.
ZelUint32 ZelBlockSsd_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, ZelUint32 width,
                        ZelUint32 height)
{
    ZelUint32 sum = 0;
    for (ZelUint32 y = 0; y < height; y++)
    {
        const ZelUint8 *ra = ZEL_ROW(a, aPitch, y), *rb = ZEL_ROW(b, bPitch, y);
        for (ZelUint32 x = 0; x < width; x++)
        {
            // A signed int is required, since the difference can be negative: 10 - 250 gives -240,
            // whose square 57600 is then added as an unsigned value.
            int d = ra[x] - rb[x];
            sum += (ZelUint32)(d * d);
        }
    }
    return sum;
}

// Measures how far prediction plus residual lies from the source without writing a reconstructed
// block. The sum is not clipped to 0..255 first: prediction 250, residual 20 and source 255 add
// 15, although Reconstruct would store 255 for that sample.
ZelUint32 ZelBlockSadReconstructed_c(const ZelUint8 *src, ZelInt32 srcPitch, const ZelUint8 *pred,
                                     ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch,
                                     ZelUint32 width, ZelUint32 height)
{
    ZelUint32 sum = 0;
    for (ZelUint32 y = 0; y < height; y++)
    {
        const ZelUint8 *rs = ZEL_ROW(src, srcPitch, y), *rp = ZEL_ROW(pred, predPitch, y);
        const ZelInt16 *rr = ZEL_ROW(residual, residualPitch, y);
        for (ZelUint32 x = 0; x < width; x++)
        {
            // The value lies between -33023 and 33022, which is too wide for 16 bits but leaves
            // the negation on the next line free of overflow in 32 bits.
            ZelInt32 d = (ZelInt32)rp[x] + rr[x] - rs[x];
            sum += (ZelUint32)(d < 0 ? -d : d);
        }
    }
    return sum;
}

// Copies row by row because the two pitches may differ, and bytes between width and pitch are left
// untouched. The rows go through memcpy, so source and destination must not overlap.
void ZelBlockPlaneCopy(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                       ZelUint32 height)
{
    // A zero width ends the loop at once, so no row address is formed and memcpy is not called.
    for (ZelUint32 y = 0; y < height && width > 0; y++)
        memcpy(ZEL_ROW(dst, dstPitch, y), ZEL_ROW(src, srcPitch, y), width);
}

// The 16-bit counterpart: width and both pitches count samples, so the typed pointers scale the
// row offset and just the memcpy length has to be turned into bytes.
void ZelBlockPlaneCopy16(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch,
                         ZelUint32 width, ZelUint32 height)
{
    // Width is widened to size_t before doubling, so on a 64-bit build the byte count cannot wrap
    // at 32 bits. A width of 8 samples copies 16 bytes.
    for (ZelUint32 y = 0; y < height && width > 0; y++)
        memcpy(ZEL_ROW(dst, dstPitch, y), ZEL_ROW(src, srcPitch, y), (size_t)width * 2);
}

namespace
{

// Serves both pixel and coefficient copies, with T deduced from the pointers. The dimensions are
// template arguments, which gives memcpy a length known at compile time. Source and destination
// must not overlap.
template <int W, int H, typename T>
void CopyBlock(const T *src, ZelInt32 srcPitch, T *dst, ZelInt32 dstPitch)
{
    // The length is in bytes while the pitch is in elements: a row of four 16-bit coefficients
    // copies 8 bytes, a row of four pixels 4.
    for (int y = 0; y < H; y++)
        memcpy(ZEL_ROW(dst, dstPitch, y), ZEL_ROW(src, srcPitch, y), W * sizeof(T));
}

// Computes a - b, or a - b - c when a third block is given, so one body serves ZelResidual4x4_c,
// ZelResidual8x8_c and ZelResidualMinus4x4_c. A null c means nothing further is subtracted.
template <int W, int H>
void Residual(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, const ZelInt16 *c,
              ZelInt32 cPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    for (int y = 0; y < H; y++)
    {
        const ZelUint8 *ra = ZEL_ROW(a, aPitch, y), *rb = ZEL_ROW(b, bPitch, y);
        // The row address is formed just when c exists, which avoids pointer arithmetic on null;
        // the inner loop then tests rc instead of c.
        const ZelInt16 *rc = c ? ZEL_ROW(c, cPitch, y) : nullptr;
        ZelInt16 *ro = ZEL_ROW(out, outPitch, y);
        // Without c the result stays within -255..255. With c it can leave the 16-bit range, and
        // the cast through ZelUint16 keeps the low 16 bits rather than saturating: 0 - 255 - 32767
        // = -33022 is stored as 32514.
        for (int x = 0; x < W; x++)
            ro[x] = (ZelInt16)(ZelUint16)(ra[x] - rb[x] - (rc ? rc[x] : 0));
    }
}

// Adds a signed residual to the prediction and stores pixels, undoing Residual when the residual
// is unchanged: 100 - 90 = 10, and 90 + 10 = 100 again.
template <int W, int H>
void Reconstruct(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch,
                 ZelUint8 *out, ZelInt32 outPitch)
{
    for (int y = 0; y < H; y++)
    {
        const ZelUint8 *rp = ZEL_ROW(pred, predPitch, y);
        const ZelInt16 *rr = ZEL_ROW(residual, residualPitch, y);
        ZelUint8 *ro = ZEL_ROW(out, outPitch, y);
        // The addition is done in int and clipped afterwards, so 250 + 20 stores 255 and 5 - 20
        // stores 0 instead of wrapping.
        for (int x = 0; x < W; x++)
            ro[x] = ClipByte(rp[x] + rr[x]);
    }
}

// Adds two coefficient blocks sample by sample. Unlike Reconstruct, it does not clamp, so a result
// outside the 16-bit range wraps.
template <int W, int H>
void AddCoefficients(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch, ZelInt16 *out,
                     ZelInt32 outPitch)
{
    for (int y = 0; y < H; y++)
    {
        const ZelInt16 *ra = ZEL_ROW(a, aPitch, y), *rb = ZEL_ROW(b, bPitch, y);
        ZelInt16 *ro = ZEL_ROW(out, outPitch, y);
        // The operands promote to int, so the sum itself cannot overflow; the casts then keep its
        // low 16 bits, and 32767 + 1 is stored as -32768.
        for (int x = 0; x < W; x++)
            ro[x] = (ZelInt16)(ZelUint16)(ra[x] + rb[x]);
    }
}

}  // namespace

// Plain forms -------------------------------------------------------------------

ZelUint32 ZelSad4x4_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZelBlockSad_c(a, aPitch, b, bPitch, 4, 4);
}

// Names and arguments give width first: 8x4 is eight samples across and four rows down.
ZelUint32 ZelSad8x4_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZelBlockSad_c(a, aPitch, b, bPitch, 8, 4);
}

ZelUint32 ZelSad4x8_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZelBlockSad_c(a, aPitch, b, bPitch, 4, 8);
}

ZelUint32 ZelSad8x8_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZelBlockSad_c(a, aPitch, b, bPitch, 8, 8);
}

// Eight wide and sixteen high; ZelSad16x8_c covers the same 128 samples' worth of area in the
// other orientation, so swapping the constants would read a different region.
ZelUint32 ZelSad8x16_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZelBlockSad_c(a, aPitch, b, bPitch, 8, 16);
}

ZelUint32 ZelSad16x8_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZelBlockSad_c(a, aPitch, b, bPitch, 16, 8);
}

ZelUint32 ZelSad16x16_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZelBlockSad_c(a, aPitch, b, bPitch, 16, 16);
}

ZelUint32 ZelSadReconstructed16x16_c(const ZelUint8 *src, ZelInt32 srcPitch, const ZelUint8 *pred,
                                     ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch)
{
    // The residual pitch is in 16-bit samples, and the unclipped comparison of the general routine
    // carries over to this form.
    return ZelBlockSadReconstructed_c(src, srcPitch, pred, predPitch, residual, residualPitch, 16, 16);
}

ZelUint32 ZelSsd4x4_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZelBlockSsd_c(a, aPitch, b, bPitch, 4, 4);
}

ZelUint32 ZelSsd8x8_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZelBlockSsd_c(a, aPitch, b, bPitch, 8, 8);
}

ZelUint32 ZelSsd16x16_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZelBlockSsd_c(a, aPitch, b, bPitch, 16, 16);
}

// The pixel copies differ from one another just in the template arguments, again width before
// height.
void ZelCopy4x4_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    CopyBlock<4, 4>(src, srcPitch, dst, dstPitch);
}

void ZelCopy8x4_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    CopyBlock<8, 4>(src, srcPitch, dst, dstPitch);
}

void ZelCopy4x8_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    CopyBlock<4, 8>(src, srcPitch, dst, dstPitch);
}

void ZelCopy8x8_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    CopyBlock<8, 8>(src, srcPitch, dst, dstPitch);
}

void ZelCopy16x8_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    CopyBlock<16, 8>(src, srcPitch, dst, dstPitch);
}

void ZelCopy8x16_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    CopyBlock<8, 16>(src, srcPitch, dst, dstPitch);
}

void ZelCopy16x16_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    CopyBlock<16, 16>(src, srcPitch, dst, dstPitch);
}

// The ZelInt16 pointers select the 16-bit instance of CopyBlock, so this moves 32 bytes where the
// pixel copy of the same size moves 16.
void ZelCopyCoefficients4x4_c(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch)
{
    CopyBlock<4, 4>(src, srcPitch, dst, dstPitch);
}

void ZelCopyCoefficients8x8_c(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch)
{
    CopyBlock<8, 8>(src, srcPitch, dst, dstPitch);
}

void ZelCopyCoefficients16x16_c(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch)
{
    CopyBlock<16, 16>(src, srcPitch, dst, dstPitch);
}

void ZelResidual4x4_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, ZelInt16 *out,
                      ZelInt32 outPitch)
{
    // The null third block with pitch 0 selects the plain difference; the pitch is not read in
    // that case.
    Residual<4, 4>(a, aPitch, b, bPitch, nullptr, 0, out, outPitch);
}

void ZelResidual8x8_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, ZelInt16 *out,
                      ZelInt32 outPitch)
{
    Residual<8, 8>(a, aPitch, b, bPitch, nullptr, 0, out, outPitch);
}

void ZelResidualMinus4x4_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch,
                           const ZelInt16 *c, ZelInt32 cPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    Residual<4, 4>(a, aPitch, b, bPitch, c, cPitch, out, outPitch);
}

void ZelReconstruct4x4_c(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                         ZelInt32 residualPitch, ZelUint8 *out, ZelInt32 outPitch)
{
    Reconstruct<4, 4>(pred, predPitch, residual, residualPitch, out, outPitch);
}

void ZelReconstruct8x8_c(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                         ZelInt32 residualPitch, ZelUint8 *out, ZelInt32 outPitch)
{
    Reconstruct<8, 8>(pred, predPitch, residual, residualPitch, out, outPitch);
}

void ZelReconstruct16x16_c(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                         ZelInt32 residualPitch, ZelUint8 *out, ZelInt32 outPitch)
{
    Reconstruct<16, 16>(pred, predPitch, residual, residualPitch, out, outPitch);
}

void ZelAddCoefficients4x4_c(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch,
                             ZelInt16 *out, ZelInt32 outPitch)
{
    // Wrapping on overflow comes from the template, so the three sizes agree on it.
    AddCoefficients<4, 4>(a, aPitch, b, bPitch, out, outPitch);
}

void ZelAddCoefficients8x8_c(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch,
                             ZelInt16 *out, ZelInt32 outPitch)
{
    AddCoefficients<8, 8>(a, aPitch, b, bPitch, out, outPitch);
}

void ZelAddCoefficients16x16_c(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch,
                             ZelInt16 *out, ZelInt32 outPitch)
{
    AddCoefficients<16, 16>(a, aPitch, b, bPitch, out, outPitch);
}

// Entry points ------------------------------------------------------------------

ZelUint32 ZelSad4x4(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    // The macro receives the function pointer type and the slot constant, and its result is called
    // with the arguments as they came. Both have to suit this function's size and signature.
    return ZEL_VIDEO_KERNEL_GET(ZelBlockSadFunc, ZEL_VIDEO_KERNEL_SAD_4X4)(a, aPitch, b, bPitch);
}

ZelUint32 ZelSad8x4(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    // The 8x4 and 4x8 slots share one pointer type, so the type cannot reveal a mix-up; the
    // constant has to match the function name.
    return ZEL_VIDEO_KERNEL_GET(ZelBlockSadFunc, ZEL_VIDEO_KERNEL_SAD_8X4)(a, aPitch, b, bPitch);
}

ZelUint32 ZelSad4x8(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZEL_VIDEO_KERNEL_GET(ZelBlockSadFunc, ZEL_VIDEO_KERNEL_SAD_4X8)(a, aPitch, b, bPitch);
}

ZelUint32 ZelSad8x8(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZEL_VIDEO_KERNEL_GET(ZelBlockSadFunc, ZEL_VIDEO_KERNEL_SAD_8X8)(a, aPitch, b, bPitch);
}

ZelUint32 ZelSad8x16(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZEL_VIDEO_KERNEL_GET(ZelBlockSadFunc, ZEL_VIDEO_KERNEL_SAD_8X16)(a, aPitch, b, bPitch);
}

ZelUint32 ZelSad16x8(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZEL_VIDEO_KERNEL_GET(ZelBlockSadFunc, ZEL_VIDEO_KERNEL_SAD_16X8)(a, aPitch, b, bPitch);
}

ZelUint32 ZelSad16x16(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZEL_VIDEO_KERNEL_GET(ZelBlockSadFunc, ZEL_VIDEO_KERNEL_SAD_16X16)(a, aPitch, b, bPitch);
}

ZelUint32 ZelSadReconstructed16x16(const ZelUint8 *src, ZelInt32 srcPitch, const ZelUint8 *pred,
                                   ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch)
{
    return ZEL_VIDEO_KERNEL_GET(ZelSadReconstructedFunc, ZEL_VIDEO_KERNEL_SAD_RECONSTRUCTED_16X16)
    (src, srcPitch, pred, predPitch, residual, residualPitch);
}

ZelUint32 ZelSsd4x4(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    // Squared sums use their own type name, which the header defines as the same type as the
    // absolute sums.
    return ZEL_VIDEO_KERNEL_GET(ZelBlockSsdFunc, ZEL_VIDEO_KERNEL_SSD_4X4)(a, aPitch, b, bPitch);
}

ZelUint32 ZelSsd8x8(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZEL_VIDEO_KERNEL_GET(ZelBlockSsdFunc, ZEL_VIDEO_KERNEL_SSD_8X8)(a, aPitch, b, bPitch);
}

ZelUint32 ZelSsd16x16(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch)
{
    return ZEL_VIDEO_KERNEL_GET(ZelBlockSsdFunc, ZEL_VIDEO_KERNEL_SSD_16X16)(a, aPitch, b, bPitch);
}

void ZelCopy4x4(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelBlockCopyFunc, ZEL_VIDEO_KERNEL_COPY_4X4)(src, srcPitch, dst, dstPitch);
}

void ZelCopy8x4(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelBlockCopyFunc, ZEL_VIDEO_KERNEL_COPY_8X4)(src, srcPitch, dst, dstPitch);
}

void ZelCopy4x8(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelBlockCopyFunc, ZEL_VIDEO_KERNEL_COPY_4X8)(src, srcPitch, dst, dstPitch);
}

void ZelCopy8x8(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelBlockCopyFunc, ZEL_VIDEO_KERNEL_COPY_8X8)(src, srcPitch, dst, dstPitch);
}

void ZelCopy16x8(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelBlockCopyFunc, ZEL_VIDEO_KERNEL_COPY_16X8)(src, srcPitch, dst, dstPitch);
}

void ZelCopy8x16(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelBlockCopyFunc, ZEL_VIDEO_KERNEL_COPY_8X16)(src, srcPitch, dst, dstPitch);
}

void ZelCopy16x16(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelBlockCopyFunc, ZEL_VIDEO_KERNEL_COPY_16X16)(src, srcPitch, dst, dstPitch);
}

void ZelCopyCoefficients4x4(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch)
{
    // Coefficient slots take 16-bit pointers and need their own pointer type; the pixel copy type
    // would not accept these arguments.
    ZEL_VIDEO_KERNEL_GET(ZelCoefficientCopyFunc, ZEL_VIDEO_KERNEL_COPY_COEFFICIENTS_4X4)(src, srcPitch, dst, dstPitch);
}

void ZelCopyCoefficients8x8(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelCoefficientCopyFunc, ZEL_VIDEO_KERNEL_COPY_COEFFICIENTS_8X8)(src, srcPitch, dst, dstPitch);
}

void ZelCopyCoefficients16x16(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelCoefficientCopyFunc, ZEL_VIDEO_KERNEL_COPY_COEFFICIENTS_16X16)(src, srcPitch, dst, dstPitch);
}

void ZelResidual4x4(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, ZelInt16 *out,
                    ZelInt32 outPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelResidualFunc, ZEL_VIDEO_KERNEL_RESIDUAL_4X4)(a, aPitch, b, bPitch, out, outPitch);
}

void ZelResidual8x8(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, ZelInt16 *out,
                    ZelInt32 outPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelResidualFunc, ZEL_VIDEO_KERNEL_RESIDUAL_8X8)(a, aPitch, b, bPitch, out, outPitch);
}

void ZelResidualMinus4x4(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, const ZelInt16 *c,
                         ZelInt32 cPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    // The block to subtract travels between the two pixel inputs and the output, in the order
    // ZelResidualMinusFunc declares.
    ZEL_VIDEO_KERNEL_GET(ZelResidualMinusFunc, ZEL_VIDEO_KERNEL_RESIDUAL_MINUS_4X4)
    (a, aPitch, b, bPitch, c, cPitch, out, outPitch);
}

void ZelReconstruct4x4(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch,
                       ZelUint8 *out, ZelInt32 outPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelReconstructFunc, ZEL_VIDEO_KERNEL_RECONSTRUCT_4X4)(pred, predPitch, residual, residualPitch, out, outPitch);
}

void ZelReconstruct8x8(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch,
                       ZelUint8 *out, ZelInt32 outPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelReconstructFunc, ZEL_VIDEO_KERNEL_RECONSTRUCT_8X8)(pred, predPitch, residual, residualPitch, out, outPitch);
}

void ZelReconstruct16x16(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch,
                       ZelUint8 *out, ZelInt32 outPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelReconstructFunc, ZEL_VIDEO_KERNEL_RECONSTRUCT_16X16)(pred, predPitch, residual, residualPitch, out, outPitch);
}

void ZelAddCoefficients4x4(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch, ZelInt16 *out,
                           ZelInt32 outPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelAddCoefficientsFunc, ZEL_VIDEO_KERNEL_ADD_COEFFICIENTS_4X4)(a, aPitch, b, bPitch, out, outPitch);
}

void ZelAddCoefficients8x8(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch, ZelInt16 *out,
                           ZelInt32 outPitch)
{
    ZEL_VIDEO_KERNEL_GET(ZelAddCoefficientsFunc, ZEL_VIDEO_KERNEL_ADD_COEFFICIENTS_8X8)(a, aPitch, b, bPitch, out, outPitch);
}

void ZelAddCoefficients16x16(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch, ZelInt16 *out,
                           ZelInt32 outPitch)
{
    // The output pointer and pitch come last, as in the residual and reconstruction slots.
    ZEL_VIDEO_KERNEL_GET(ZelAddCoefficientsFunc, ZEL_VIDEO_KERNEL_ADD_COEFFICIENTS_16X16)(a, aPitch, b, bPitch, out, outPitch);
}
