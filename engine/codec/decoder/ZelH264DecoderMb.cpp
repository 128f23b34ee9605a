#include "ZelH264DecoderMb.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZelH264Deblock.h"
#include "ZelH264DecoderCabac.h"
#include "ZelH264DecoderDeblockRows.h"
#include "ZelH264DecoderMgs.h"
#include "ZelH264InterLayer.h"
#include "ZelH264IntraPrediction.h"
#include "ZelH264Tables.h"
#include "ZelTsanAnnotate.h"

namespace {

// z-scan index of the 4x4 block at column x, row y of a macroblock.
const ZelUint8 kDecZ[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};

inline ZelInt32 DecClip1(ZelInt32 v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

inline ZelInt32 DecClip3(ZelInt32 low, ZelInt32 high, ZelInt32 v)
{
    return v < low ? low : (v > high ? high : v);
}

inline bool IsIntra(ZelUint32 kind)
{
    return kind <= ZEL_H264_DEC_MB_IPCM;
}

// A conforming stream keeps scaled coefficients within 16 bits; others are
// held there instead of overflowing.
inline ZelInt32 CoefficientClip(ZelInt64 v)
{
    return v < -32768 ? -32768 : (v > 32767 ? 32767 : (ZelInt32)v);
}

ZelUint32 ChromaQp(ZelInt32 qp, ZelInt32 offset)
{
    return g_ZelH264ChromaQp[DecClip3(0, 51, qp + offset)][ZEL_H264_CHROMA_QP_QPC];
}

// Adds a residual block to the prediction and stores the sum in the picture;
// without a residual the prediction is the picture's. The prediction and
// residual are the context's scratch, never the picture, so the rows do not
// overlap and whole rows may move at once.
void AddBlock(ZelUint8 *__restrict dst, ZelInt32 pitch, const ZelUint8 *__restrict pred, ZelInt32 predPitch,
              const ZelInt16 *__restrict res, ZelInt32 resPitch, ZelInt32 size)
{
    if (res == nullptr)
    {
        // Constant row sizes, moved in registers rather than by calls.
        if (size == 8)
            for (ZelInt32 y = 0; y < 8; y++)
                memcpy(dst + (ptrdiff_t)y * pitch, pred + (ptrdiff_t)y * predPitch, 8);
        else if (size == 4)
            for (ZelInt32 y = 0; y < 4; y++)
                memcpy(dst + (ptrdiff_t)y * pitch, pred + (ptrdiff_t)y * predPitch, 4);
        else if (size == 16)
            for (ZelInt32 y = 0; y < 16; y++)
                memcpy(dst + (ptrdiff_t)y * pitch, pred + (ptrdiff_t)y * predPitch, 16);
        else
            for (ZelInt32 y = 0; y < size; y++)
                memcpy(dst + (ptrdiff_t)y * pitch, pred + (ptrdiff_t)y * predPitch, (size_t)size);
        return;
    }
#if defined(__SSE2__)
    // Eight samples a vector: the saturating 16-bit sum and the unsigned
    // pack clip as Clip1 does, since a sum outside 16 bits lies outside
    // 0..255 on the same side.
    if (size == 8 || size == 16)
    {
        const __m128i zero = _mm_setzero_si128();
        for (ZelInt32 y = 0; y < size; y++)
            for (ZelInt32 x = 0; x < size; x += 8)
            {
                const __m128i p =
                    _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(pred + (ptrdiff_t)y * predPitch + x)), zero);
                const __m128i r = _mm_loadu_si128((const __m128i *)(res + (ptrdiff_t)y * resPitch + x));
                const __m128i v = _mm_adds_epi16(p, r);
                _mm_storel_epi64((__m128i *)(dst + (ptrdiff_t)y * pitch + x), _mm_packus_epi16(v, v));
            }
        return;
    }
    if (size == 4)
    {
        const __m128i zero = _mm_setzero_si128();
        for (ZelInt32 y = 0; y < 4; y++)
        {
            int four;
            memcpy(&four, pred + (ptrdiff_t)y * predPitch, 4);
            const __m128i p = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero);
            const __m128i r = _mm_loadl_epi64((const __m128i *)(res + (ptrdiff_t)y * resPitch));
            const __m128i v = _mm_adds_epi16(p, r);
            four = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
            memcpy(dst + (ptrdiff_t)y * pitch, &four, 4);
        }
        return;
    }
#endif
    for (ZelInt32 y = 0; y < size; y++)
    {
        ZelUint8 *__restrict d = dst + (ptrdiff_t)y * pitch;
        const ZelUint8 *__restrict p = pred + (ptrdiff_t)y * predPitch;
        const ZelInt16 *__restrict r = res + (ptrdiff_t)y * resPitch;
        for (ZelInt32 x = 0; x < size; x++)
        {
            ZelInt32 v = p[x] + r[x];
            d[x] = (ZelUint8)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

bool AnyLevel(const ZelInt16 *levels, int n)
{
#if defined(__SSE2__)
    // Eight levels a load; the last load of a count that is no multiple of
    // eight overlaps the one before (n is 15, 16 or 64 here).
    if (n >= 8)
    {
        __m128i any = _mm_setzero_si128();
        int i = 0;
        for (; i + 8 <= n; i += 8)
            any = _mm_or_si128(any, _mm_loadu_si128((const __m128i *)(levels + i)));
        if (i < n)
            any = _mm_or_si128(any, _mm_loadu_si128((const __m128i *)(levels + n - 8)));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
    }
#endif
    for (int i = 0; i < n; i++)
        if (levels[i] != 0)
            return true;
    return false;
}

// Per raster position of a 4x4 block, its index in the zigzag scan: known
// to the compiler, so that a block's gather is sixteen fixed loads.
constexpr ZelUint8 kUnzigzag4x4[16] = {0, 1, 5, 6, 2, 4, 7, 12, 3, 8, 11, 13, 9, 10, 14, 15};

// The AC levels of a block with none coded.
const ZelInt16 kNoLevels[15] = {};

// One 4x4 block of levels in scan order (from scan position `first`, 0 or
// 1) to residuals at out (rows outPitch apart); dc, when given, replaces the
// DC coefficient after scaling.
template <int first>
void Residual4x4(ZelH264MbContext *context, const ZelInt16 *levels, ZelInt32 qp, const ZelInt32 *dc, ZelInt16 *out,
                 ZelInt32 outPitch)
{
    // Most coded blocks of a picture have no level past the DC (or none at
    // all): the transform of a lone DC coefficient is that coefficient,
    // rounded, in every sample. Kept to values far from the 16-bit limits,
    // where every form of the transform gives just that. A block whose own
    // levels start at the DC scales it as the flat dequantisation does.
    if (!AnyLevel(levels + 1 - first, 15))
    {
        ZelInt32 c0 = 0;
        if (first == 0)
            c0 = (ZelInt16)((levels[0] *
                             g_ZelH264DequantNormAdjust4x4Full[qp % 6][ZEL_H264_DEQUANT_NORM_ADJUST4X4_FULL_P0]) *
                            (1 << (qp / 6)));
        else if (dc != nullptr)
            c0 = (ZelInt16)*dc;
        if (c0 >= -16384 && c0 <= 16384)
        {
            const ZelInt16 v = (ZelInt16)((c0 + 32) >> 6);
            ZelUint64 row = 0x0001000100010001ull * (ZelUint16)v;
            for (int r = 0; r < 4; r++)
                memcpy(out + (ptrdiff_t)r * outPitch, &row, sizeof row);
            return;
        }
    }
    // Gathered a row at a time and stored whole: the scan's scattered
    // 16-bit stores held up the kernel's loads of the rows they made.
    ZelInt16 c[16];
    for (int r = 0; r < 4; r++)
    {
        ZelUint64 row = 0;
        for (int col = 0; col < 4; col++)
        {
            const int k = kUnzigzag4x4[4 * r + col];
            const ZelInt16 v = k >= first ? levels[k - first] : 0;
            row |= (ZelUint64)(ZelUint16)v << (16 * col);
        }
        memcpy(c + 4 * r, &row, sizeof row);
    }
    g_ZelH264CodecKernels.dequant4x4(c, 4, c, 4, qp);
    if (dc != nullptr)
        c[0] = (ZelInt16)*dc;
    context->inverse4x4(c, 4, out, outPitch);
}

void Residual8x8(const ZelInt16 *levels, ZelInt32 qp, ZelInt16 out[64])
{
    ZelInt16 c[64];
    for (int k = 0; k < 64; k++)
        c[g_ZelH264Scan8x8[k][ZEL_H264_SCAN8X8_ZIGZAG_POS]] = levels[k];
    g_ZelH264CodecKernels.dequant8x8(c, 8, c, 8, qp);
    g_ZelH264CodecKernels.inverse8x8(c, 8, out, 8);
}

// Clause 8.5.10: the Intra16x16 DC levels through the inverse Hadamard
// transform and their scaling, at the raster position of their block.
void LumaDc(const ZelInt16 levels[16], ZelInt32 qp, ZelInt32 dc[16])
{
    ZelInt32 c[16], t[16];
    for (int k = 0; k < 16; k++)
        c[g_ZelH264Scan4x4[k][ZEL_H264_SCAN4X4_ZIGZAG_POS]] = levels[k];
    for (int r = 0; r < 4; r++)
    {
        const ZelInt32 *x = c + 4 * r;
        ZelInt32 e = x[0] + x[1], f = x[0] - x[1], g = x[2] + x[3], h = x[2] - x[3];
        t[4 * r + 0] = e + g;
        t[4 * r + 1] = e - g;
        t[4 * r + 2] = f - h;
        t[4 * r + 3] = f + h;
    }
    const ZelInt32 scale = 16 * g_ZelH264DequantNormAdjust4x4Full[qp % 6][ZEL_H264_DEQUANT_NORM_ADJUST4X4_FULL_P0];
    for (int col = 0; col < 4; col++)
    {
        ZelInt32 x0 = t[col], x1 = t[4 + col], x2 = t[8 + col], x3 = t[12 + col];
        ZelInt32 e = x0 + x1, f = x0 - x1, g = x2 + x3, h = x2 - x3;
        ZelInt32 f4[4] = {e + g, e - g, f - h, f + h};
        for (int r = 0; r < 4; r++)
        {
            ZelInt64 v = (ZelInt64)f4[r] * scale;
            dc[4 * r + col] =
                CoefficientClip(qp >= 36 ? v * (1 << (qp / 6 - 6)) : (v + (1 << (5 - qp / 6))) >> (6 - qp / 6));
        }
    }
}

struct DecMb
{
    ZelH264DecPictureState *s;
    ZelH264MbRecord *rec;
    const ZelH264MbSyntax *syn;
    ZelUint32 addr, x, y;
    ZelUint32 avail;       // neighbours in the slice
    ZelUint32 intraAvail;  // those intra prediction may use
    ZelUint8 *luma, *cb, *cr;
    ZelInt32 pitch, chromaPitch;
    // A refined macroblock's coded flags: those of its summed levels.
    bool refined;
    ZelUint8 refinedFlags[16];
};

// An intra macroblock is reconstructed in a window of its own holding the
// neighbouring samples its slice owns: the predictors read the row above
// (with the above-right part) and the column to the left whether or not a
// neighbour is usable, and a neighbour of another slice may be being
// written by another thread. The window goes into the picture at the end.
struct IntraWindow
{
    static const ZelInt32 kPitch = 32, kChromaPitch = 16;
    ZelUint8 luma[17 * kPitch];
    ZelUint8 chroma[2][9 * kChromaPitch];
};

void OpenIntraWindow(DecMb &m, IntraWindow &w)
{
    memset(&w, 0, sizeof w);
    const ZelInt32 p = m.pitch, cp = m.chromaPitch;
    const bool a = (m.avail & ZEL_H264_NEIGHBOUR_A) != 0, b = (m.avail & ZEL_H264_NEIGHBOUR_B) != 0;
    const bool c = (m.avail & ZEL_H264_NEIGHBOUR_C) != 0, d = (m.avail & ZEL_H264_NEIGHBOUR_D) != 0;
    if (d)
        w.luma[0] = m.luma[-p - 1];
    if (b)
        memcpy(w.luma + 1, m.luma - p, 16);
    if (c)
        memcpy(w.luma + 17, m.luma - p + 16, 8);
    for (int y = 0; a && y < 16; y++)
        w.luma[(y + 1) * IntraWindow::kPitch] = m.luma[y * p - 1];
    ZelUint8 *planes[2] = {m.cb, m.cr};
    for (int k = 0; k < 2; k++)
    {
        ZelUint8 *win = w.chroma[k];
        if (d)
            win[0] = planes[k][-cp - 1];
        if (b)
            memcpy(win + 1, planes[k] - cp, 8);
        for (int y = 0; a && y < 8; y++)
            win[(y + 1) * IntraWindow::kChromaPitch] = planes[k][y * cp - 1];
    }
    m.luma = w.luma + IntraWindow::kPitch + 1;
    m.cb = w.chroma[0] + IntraWindow::kChromaPitch + 1;
    m.cr = w.chroma[1] + IntraWindow::kChromaPitch + 1;
    m.pitch = IntraWindow::kPitch;
    m.chromaPitch = IntraWindow::kChromaPitch;
}

// Clause 8.3.1.1 / 8.3.2.1: the predicted Intra4x4 or Intra8x8 mode of the
// block at 4x4 position (bx, by); the neighbours' 4x4 blocks are those to
// the left of and above that position (nA, nB in the neighbour's
// macroblock, chosen by the caller for 8x8 blocks).
ZelUint32 PredictedIntraMode(const DecMb &m, int bx, int by, int zA, int zB)
{
    const ZelH264MbRecord *rec = m.rec;
    auto modeOf = [&](const ZelH264MbRecord *n, int z) -> ZelInt32 {
        return (n->type == ZEL_H264_MB_INTRA4X4 || n->type == ZEL_H264_MB_INTRA8X8) ? n->intraModes[z] : 2;
    };
    ZelInt32 a, b;
    if (bx > 0)
        a = rec->intraModes[kDecZ[by][bx - 1]];
    else if (!(m.intraAvail & ZEL_H264_NEIGHBOUR_A))
        return 2;
    else
        a = modeOf(rec - 1, zA);
    if (by > 0)
        b = rec->intraModes[kDecZ[by - 1][bx]];
    else if (!(m.intraAvail & ZEL_H264_NEIGHBOUR_B))
        return 2;
    else
        b = modeOf(rec - m.s->widthInMbs, zB);
    return (ZelUint32)(a < b ? a : b);
}

ZelUint32 IntraMode(const ZelH264MbSyntax *syn, int i, ZelUint32 predicted)
{
    if (syn->prevIntraPredModeFlag[i])
        return predicted;
    ZelUint32 rem = syn->remIntraPredMode[i];
    return rem < predicted ? rem : rem + 1;
}

ZelUint32 ReconstructIntraLuma(DecMb &m)
{
    const ZelH264MbSyntax *syn = m.syn;
    ZelH264MbContext *ctx = m.s->context;
    const ZelInt32 qp = syn->qp;
    ZelUint8 table[24];
    ZelH264NeighbourTableBuild(table, m.intraAvail);
    if (syn->kind == ZEL_H264_DEC_MB_I4X4)
    {
        for (int blk = 0; blk < 16; blk++)
        {
            int bx = (int)ZelH264LumaBlockX((ZelUint32)blk), by = (int)ZelH264LumaBlockY((ZelUint32)blk);
            ZelUint32 mode = IntraMode(syn, blk, PredictedIntraMode(m, bx, by, kDecZ[by][3], kDecZ[3][bx]));
            m.rec->intraModes[blk] = (ZelUint8)mode;
            ZelUint8 *dst = m.luma + 4 * by * m.pitch + 4 * bx;
            ZelUint8 *pred = ctx->predLuma + 4 * by * 16 + 4 * bx;
            if (ZelH264PredictIntra4x4(dst, m.pitch, pred, 16, table[blk], mode) != ZEL_H264_OK)
                return ZEL_H264_ERR_UNSUPPORTED_MB_MODE;
            ZelInt16 res[16];
            bool coded = (syn->cbp >> (blk >> 2)) & 1;
            if (coded)
                Residual4x4<0>(ctx, syn->luma[blk], qp, nullptr, res, 4);
            AddBlock(dst, m.pitch, pred, 16, coded ? res : nullptr, 4, 4);
        }
        return ZEL_H264_OK;
    }
    if (syn->kind == ZEL_H264_DEC_MB_I8X8)
    {
        for (int b8 = 0; b8 < 4; b8++)
        {
            int bx = 2 * (b8 & 1), by = 2 * (b8 >> 1);
            // A's and B's 8x8 blocks, read at the 4x4 block an Intra4x4
            // neighbour gives (clause 8.3.2.1): 1 of A's, 2 of B's.
            ZelUint32 predicted = PredictedIntraMode(m, bx, by, 4 * (b8 + 1) + 1, 4 * (b8 + 2) + 2);
            ZelUint32 mode = IntraMode(syn, b8, predicted);
            memset(m.rec->intraModes + 4 * b8, (int)mode, 4);
            ZelUint32 mask = table[4 * b8] & (ZelUint32)~ZEL_H264_NEIGHBOUR_C;
            if ((b8 == 0 && (table[1] & ZEL_H264_NEIGHBOUR_C)) || (b8 == 1 && (table[5] & ZEL_H264_NEIGHBOUR_C)) ||
                b8 == 2)
                mask |= ZEL_H264_NEIGHBOUR_C;
            ZelUint8 *dst = m.luma + 8 * (b8 >> 1) * m.pitch + 8 * (b8 & 1);
            ZelUint8 *pred = ctx->predLuma + 8 * (b8 >> 1) * 16 + 8 * (b8 & 1);
            if (ZelH264PredictIntra8x8(dst, m.pitch, pred, 16, mask, mode) != ZEL_H264_OK)
                return ZEL_H264_ERR_UNSUPPORTED_MB_MODE;
            ZelInt16 res[64];
            bool coded = (syn->cbp >> b8) & 1;
            if (coded)
                Residual8x8(syn->luma8x8[b8], qp, res);
            AddBlock(dst, m.pitch, pred, 16, coded ? res : nullptr, 8, 8);
        }
        return ZEL_H264_OK;
    }
    // Intra16x16.
    memset(m.rec->intraModes, 2, sizeof m.rec->intraModes);
    if (ZelH264PredictIntra16x16(m.luma, m.pitch, ctx->predLuma, 16, m.intraAvail, syn->intra16x16PredMode) !=
        ZEL_H264_OK)
        return ZEL_H264_ERR_UNSUPPORTED_MB_MODE;
    ZelInt32 dc[16];
    LumaDc(syn->lumaDc, qp, dc);
    for (int blk = 0; blk < 16; blk++)
    {
        int bx = (int)ZelH264LumaBlockX((ZelUint32)blk), by = (int)ZelH264LumaBlockY((ZelUint32)blk);
        const ZelInt16 *ac = (syn->cbp & 15) ? syn->luma[blk] : kNoLevels;
        ZelInt16 res[16];
        Residual4x4<1>(ctx, ac, qp, &dc[4 * by + bx], res, 4);
        AddBlock(m.luma + 4 * by * m.pitch + 4 * bx, m.pitch, ctx->predLuma + 4 * by * 16 + 4 * bx, 16, res, 4, 4);
    }
    return ZEL_H264_OK;
}

// The residual of one chroma component, 8x8 with rows outPitch apart.
void ChromaResidual(DecMb &m, ZelUint32 component, ZelInt16 *out, ZelInt32 outPitch = 8)
{
    const ZelH264MbSyntax *syn = m.syn;
    const ZelH264Pps *pps = m.s->pps;
    ZelUint32 qpc = ChromaQp(syn->qp, component ? pps->second_chroma_qp_index_offset : pps->chroma_qp_index_offset);
    ZelUint32 chromaCbp = syn->cbp >> 4;
    ZelInt32 dc[4] = {0, 0, 0, 0};
    if (chromaCbp != 0)
        ZelH264InverseChromaDc(syn->chromaDc[component], (ZelInt32)qpc, dc);
    for (int b = 0; b < 4; b++)
    {
        const ZelInt16 *ac = chromaCbp == 2 ? syn->chromaAc[component][b] : kNoLevels;
        Residual4x4<1>(m.s->context, ac, (ZelInt32)qpc, &dc[b], out + 4 * (b >> 1) * outPitch + 4 * (b & 1),
                       outPitch);
    }
}

void AddChromaResidual(DecMb &m, ZelUint32 component, const ZelUint8 *pred, ZelUint8 *dst)
{
    // No chroma coefficient at all: the prediction is the picture's.
    if ((m.syn->cbp >> 4) == 0)
    {
        AddBlock(dst, m.chromaPitch, pred, 8, nullptr, 8, 8);
        return;
    }
    ZelInt16 res[64];
    ChromaResidual(m, component, res);
    AddBlock(dst, m.chromaPitch, pred, 8, res, 8, 8);
}

// The luma residual of a macroblock transformed as an inter one (4x4 or
// 8x8 blocks as its flag says), 16x16 with rows outPitch apart.
void InterLumaResidual(DecMb &m, ZelInt16 *out, ZelInt32 outPitch = 16)
{
    const ZelH264MbSyntax *syn = m.syn;
    for (int b8 = 0; b8 < 4; b8++)
    {
        ZelInt16 *q = out + 8 * (b8 >> 1) * outPitch + 8 * (b8 & 1);
        if (!((syn->cbp >> b8) & 1))
        {
            for (int y = 0; y < 8; y++)
                memset(q + (ptrdiff_t)y * outPitch, 0, 8 * sizeof(ZelInt16));
            continue;
        }
        if (syn->transform8x8)
        {
            ZelInt16 res[64];
            Residual8x8(syn->luma8x8[b8], syn->qp, res);
            for (int y = 0; y < 8; y++)
                memcpy(q + (ptrdiff_t)y * outPitch, res + 8 * y, 8 * sizeof(ZelInt16));
            continue;
        }
        for (int k = 0; k < 4; k++)
            Residual4x4<0>(m.s->context, syn->luma[4 * b8 + k], syn->qp, nullptr,
                           q + 4 * (k >> 1) * outPitch + 4 * (k & 1), outPitch);
    }
}

// Keeps the macroblock's residual for the layer above.
void StoreResidual(DecMb &m, const ZelInt16 *luma, const ZelInt16 *cb, const ZelInt16 *cr)
{
    ZelH264Picture *out = m.s->residualOut;
    if (out == nullptr)
        return;
    ZelInt16 *planes[3] = {out->wideLuma[0] + (ZelIntPtr)(16 * m.y) * out->lumaPitch + 16 * m.x,
                           out->wideChroma[0] + (ZelIntPtr)(8 * m.y) * out->chromaPitch + 8 * m.x,
                           out->wideChroma[1] + (ZelIntPtr)(8 * m.y) * out->chromaPitch + 8 * m.x};
    // Rows of constant sizes, which the compiler moves in registers.
    if (luma == nullptr)
    {
        for (int y = 0; y < 16; y++)
            memset(planes[0] + (ZelIntPtr)y * out->lumaPitch, 0, 16 * sizeof(ZelInt16));
        for (int y = 0; y < 8; y++)
        {
            memset(planes[1] + (ZelIntPtr)y * out->chromaPitch, 0, 8 * sizeof(ZelInt16));
            memset(planes[2] + (ZelIntPtr)y * out->chromaPitch, 0, 8 * sizeof(ZelInt16));
        }
        return;
    }
    for (int y = 0; y < 16; y++)
        memcpy(planes[0] + (ZelIntPtr)y * out->lumaPitch, luma + 16 * y, 16 * sizeof(ZelInt16));
    for (int y = 0; y < 8; y++)
    {
        memcpy(planes[1] + (ZelIntPtr)y * out->chromaPitch, cb + 8 * y, 8 * sizeof(ZelInt16));
        memcpy(planes[2] + (ZelIntPtr)y * out->chromaPitch, cr + 8 * y, 8 * sizeof(ZelInt16));
    }
}

inline ZelInt16 ResidualSum(ZelInt32 a, ZelInt32 b)
{
    return (ZelInt16)DecClip3(-32768, 32767, a + b);
}

// The part of the layer below's residual of the co-located macroblock that
// it predicted itself from further down (a spatial layer's upsampled
// residual, carried up through its refinements): its residual less the
// inverse of the levels it kept, added to the refined residual. Nothing when
// that macroblock predicted no residual.
void AddResidualPredictedBelow(DecMb &m, ZelBool transform8x8, ZelInt16 *luma, ZelInt16 *cb, ZelInt16 *cr)
{
    const ZelH264DecInterLayer *il = m.s->interLayer;
    const ZelH264Picture *below = il->baseResidual;
    if (below == nullptr || !il->baseRecords[m.addr].residualPrediction)
        return;
    ZelH264DecMbLevels kept;
    memset(&kept, 0, sizeof kept);
    ZelH264DecMgsAddKept(&kept, il->baseLevels, m.x, m.y);
    ZelInt16 own[256], ownCb[64], ownCr[64];
    ZelH264DecMgsInverse(m.s->context, &kept, transform8x8, own, ownCb, ownCr);
    const ZelInt16 *planes[3] = {below->wideLuma[0] + (ZelIntPtr)(16 * m.y) * below->lumaPitch + 16 * m.x,
                                 below->wideChroma[0] + (ZelIntPtr)(8 * m.y) * below->chromaPitch + 8 * m.x,
                                 below->wideChroma[1] + (ZelIntPtr)(8 * m.y) * below->chromaPitch + 8 * m.x};
    ZelInt16 *out[3] = {luma, cb, cr};
    const ZelInt16 *inverse[3] = {own, ownCb, ownCr};
    for (int c = 0; c < 3; c++)
    {
        const int n = c ? 8 : 16;
        const ZelInt32 pitch = c ? below->chromaPitch : below->lumaPitch;
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                out[c][n * y + x] = (ZelInt16)DecClip3(
                    -32768, 32767, out[c][n * y + x] + planes[c][(ZelIntPtr)y * pitch + x] - inverse[c][n * y + x]);
    }
}

// A macroblock with residual prediction over a layer of its own size
// refines the levels that layer kept of the co-located macroblock, with
// that macroblock's transform size; the sum is its residual, and its levels
// for a layer above. 31 when the macroblock codes luma in the other size.
ZelUint32 ReconstructRefined(DecMb &m)
{
    ZelH264MbContext *ctx = m.s->context;
    const ZelH264DecInterLayer *il = m.s->interLayer;
    const ZelBool transform8x8 = il->baseRecords[m.addr].transform8x8 ? ZEL_TRUE : ZEL_FALSE;
    if ((m.syn->cbp & 15u) != 0 && (m.syn->transform8x8 != 0) != (transform8x8 != 0))
        return ZEL_H264_ERR_UNSUPPORTED_MB_MODE;
    const ZelH264Pps *pps = m.s->pps;
    const ZelInt32 qpC[2] = {(ZelInt32)ChromaQp(m.syn->qp, pps->chroma_qp_index_offset),
                             (ZelInt32)ChromaQp(m.syn->qp, pps->second_chroma_qp_index_offset)};
    ZelH264DecMbLevels levels;
    ZelH264DecMgsScaleLevels(m.syn, transform8x8, qpC, &levels);
    ZelH264DecMgsAddKept(&levels, il->baseLevels, m.x, m.y);
    ZelInt16 luma[256], cb[64], cr[64];
    ZelH264DecMgsInverse(ctx, &levels, transform8x8, luma, cb, cr);
    AddResidualPredictedBelow(m, transform8x8, luma, cb, cr);
    m.rec->residualPrediction = 1;
    m.refined = true;
    ZelH264DecMgsCodedFlags(&levels, transform8x8 && m.s->codecVersion > 2 ? ZEL_TRUE : ZEL_FALSE, m.refinedFlags);
    if (m.s->levelsOut != nullptr)
        ZelH264DecMgsKeep(m.s->levelsOut, m.x, m.y, &levels);
    StoreResidual(m, luma, cb, cr);
    AddBlock(m.luma, m.pitch, ctx->predLuma, 16, luma, 16, 16);
    AddBlock(m.cb, m.chromaPitch, ctx->predCb, 8, cb, 8, 8);
    AddBlock(m.cr, m.chromaPitch, ctx->predCr, 8, cr, 8, 8);
    return ZEL_H264_OK;
}

// The prediction in the context's buffers plus the macroblock's residual
// (with residual prediction, plus the layer below's residual, upsampled or
// as it is, or its levels refined) into the picture.
ZelUint32 ReconstructWithResidual(DecMb &m)
{
    ZelH264MbContext *ctx = m.s->context;
    if (m.syn->residualPrediction && m.s->interLayer != nullptr && !m.s->interLayer->dyadic &&
        m.s->interLayer->baseLevels != nullptr)
        return ReconstructRefined(m);
    if (m.s->levelsOut != nullptr)
    {
        const ZelH264Pps *pps = m.s->pps;
        const ZelInt32 qpC[2] = {(ZelInt32)ChromaQp(m.syn->qp, pps->chroma_qp_index_offset),
                                 (ZelInt32)ChromaQp(m.syn->qp, pps->second_chroma_qp_index_offset)};
        ZelH264DecMbLevels levels;
        ZelH264DecMgsScaleLevels(m.syn, m.syn->transform8x8 ? ZEL_TRUE : ZEL_FALSE, qpC, &levels);
        ZelH264DecMgsKeep(m.s->levelsOut, m.x, m.y, &levels);
    }
    // Made in place where the layer above keeps it, else on the stack.
    ZelInt16 lumaStorage[256], cbStorage[64], crStorage[64];
    ZelInt16 *luma = lumaStorage, *cb = cbStorage, *cr = crStorage;
    ZelInt32 lp = 16, cp = 8;
    ZelH264Picture *kept = m.s->residualOut;
    if (kept != nullptr)
    {
        lp = kept->lumaPitch;
        cp = kept->chromaPitch;
        luma = kept->wideLuma[0] + (ZelIntPtr)(16 * m.y) * lp + 16 * m.x;
        cb = kept->wideChroma[0] + (ZelIntPtr)(8 * m.y) * cp + 8 * m.x;
        cr = kept->wideChroma[1] + (ZelIntPtr)(8 * m.y) * cp + 8 * m.x;
    }
    InterLumaResidual(m, luma, lp);
    ChromaResidual(m, 0, cb, cp);
    ChromaResidual(m, 1, cr, cp);
    const ZelH264DecInterLayer *il = m.s->interLayer;
    if (m.syn->residualPrediction && il != nullptr)
    {
        ZelH264SetCurrentMb(ctx, m.addr, m.avail, m.s->widthInMbs);
        const ZelBool got =
            il->dyadic ? ZelH264PredictResidualFromBase(il->baseResidual, il->baseRecords, il->baseWidthInMbs, ctx)
                       : ZelH264CopyBaseResidualMb(il->baseResidual, il->baseRecords, il->baseWidthInMbs, ctx);
        if (got)
        {
            // The context's residual: four 8x8 luma quadrants, then Cb and Cr.
            for (int q = 0; q < 4; q++)
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++)
                    {
                        ZelInt16 &v = luma[(ptrdiff_t)(8 * (q >> 1) + y) * lp + 8 * (q & 1) + x];
                        v = ResidualSum(v, ctx->residual[64 * q + 8 * y + x]);
                    }
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                {
                    ZelInt16 &u = cb[(ptrdiff_t)y * cp + x], &v = cr[(ptrdiff_t)y * cp + x];
                    u = ResidualSum(u, ctx->residual[256 + 8 * y + x]);
                    v = ResidualSum(v, ctx->residual[320 + 8 * y + x]);
                }
            m.rec->residualPrediction = 1;
        }
    }
    AddBlock(m.luma, m.pitch, ctx->predLuma, 16, luma, lp, 16);
    AddBlock(m.cb, m.chromaPitch, ctx->predCb, 8, cb, cp, 8);
    AddBlock(m.cr, m.chromaPitch, ctx->predCr, 8, cr, cp, 8);
    return ZEL_H264_OK;
}

// For the race detector (ZelTsanAnnotate.h), which does not check the
// interpolation kernels: the reference samples the luma interpolation reads
// for a w x h block at fraction (xf, yf) from the integer sample g. An
// integer position reads the block; a horizontal half sample (of row 0, or
// row 1 for yf 3) the six-tap reach, 2 columns before and 3 after, across
// the block's rows; a vertical one (of column 0, or column 1 for xf 3) that
// reach down its columns; the quarter positions between the two kinds read
// both, and the centre sample the whole rectangle around the block.
void NoteLumaReference(const ZelUint8 *g, ZelInt32 pitch, ZelInt32 xf, ZelInt32 yf, ZelInt32 w, ZelInt32 h)
{
    bool horizontal = false, vertical = false;
    ZelInt32 rowOffset = 0, columnOffset = 0;
    switch (4 * yf + xf)
    {
    case 0:
        ZelTsanReadRows(g, pitch, w, h);
        return;
    case 1:
    case 2:
    case 3:
        horizontal = true;
        break;
    case 4:
    case 8:
    case 12:
        vertical = true;
        break;
    case 5:
    case 7:
    case 13:
    case 15:
        horizontal = vertical = true;
        rowOffset = yf == 3 ? 1 : 0;
        columnOffset = xf == 3 ? 1 : 0;
        break;
    default:
        ZelTsanReadRows(g - 2 * pitch - 2, pitch, w + 5, h + 5);
        return;
    }
    if (horizontal)
        ZelTsanReadRows(g + rowOffset * pitch - 2, pitch, w + 5, h);
    if (vertical)
        ZelTsanReadRows(g - 2 * pitch + columnOffset, pitch, w, h + 5);
}

// Motion compensation of one block of list 0 into the prediction buffers:
// width x height samples (4, 8 or 16 each) at 4x4 block (bx, by). The
// vector clip depends on the block's origin only, and it moves a block only
// when every sample the block reads lies in the replicated border, so a
// block of 16 gives the samples its two 8s would.
void PredictBlock(DecMb &m, const ZelH264Picture *ref, int bx, int by, int width, int height, ZelH264Mv mv)
{
    ZelH264MbContext *ctx = m.s->context;
    const ZelInt32 W = (ZelInt32)m.s->picture->width, H = (ZelInt32)m.s->picture->height;
    const ZelInt32 x = (ZelInt32)m.x * 16 + 4 * bx, y = (ZelInt32)m.y * 16 + 4 * by;
    ZelInt32 mvx = DecClip3(-4 * (x + 18), 4 * (W - x + 2), mv.x);
    ZelInt32 mvy = DecClip3(-4 * (y + 18), 4 * (H - y + 2), mv.y);
    const ZelUint8 *src = ref->y + (y + (mvy >> 2)) * ref->lumaPitch + x + (mvx >> 2);
    NoteLumaReference(src, ref->lumaPitch, mvx & 3, mvy & 3, width, height);
    g_ZelH264CodecKernels.interpolateLuma(src, ref->lumaPitch, ctx->predLuma + 4 * by * 16 + 4 * bx, 16, mvx & 3,
                                          mvy & 3, width, height);
    const ZelInt32 cx = x / 2 + (mvx >> 3), cy = y / 2 + (mvy >> 3);
    const ZelInt32 offset = cy * ref->chromaPitch + cx, out = 2 * by * 8 + 2 * bx;
    // The bilinear filter reads one column and one row past the block.
    ZelTsanReadRows(ref->u + offset, ref->chromaPitch, width / 2 + 1, height / 2 + 1);
    ZelTsanReadRows(ref->v + offset, ref->chromaPitch, width / 2 + 1, height / 2 + 1);
    g_ZelH264CodecKernels.interpolateChroma(ref->u + offset, ref->chromaPitch, ctx->predCb + out, 8, mvx & 7, mvy & 7,
                                            width / 2, height / 2);
    g_ZelH264CodecKernels.interpolateChroma(ref->v + offset, ref->chromaPitch, ctx->predCr + out, 8, mvx & 7, mvy & 7,
                                            width / 2, height / 2);
}

// Whether 8x8 blocks a and b have one reference and one vector throughout.
bool SameMotion(const ZelH264MbRecord *rec, int a, int b)
{
    if (rec->refIdxL0[a] != rec->refIdxL0[b])
        return false;
    const ZelH264Mv first = rec->mvL0[4 * a];
    for (int k = 0; k < 4; k++)
    {
        const ZelH264Mv u = rec->mvL0[4 * a + k], v = rec->mvL0[4 * b + k];
        if (u.x != first.x || u.y != first.y || v.x != first.x || v.y != first.y)
            return false;
    }
    return true;
}

// Clause 8.4.1: the vectors of every partition, written into the motion
// windows as they are found (later partitions predict from earlier ones)
// and into the record.
ZelUint32 DeriveMotion(DecMb &m)
{
    const ZelH264MbSyntax *syn = m.syn;
    ZelH264MbContext *ctx = m.s->context;
    ZelH264Mv *V = ctx->vectorWindow[0];
    ZelInt16 *R = ctx->referenceWindow[0];
    ZelH264GatherNeighbourMotion(m.rec, m.avail, m.s->widthInMbs, V, R);
    auto store = [&](int x0, int y0, int w, int h, ZelInt32 refIdx, ZelH264Mv mv) {
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
            {
                V[6 * (y + 1) + x + 1] = mv;
                R[4 * (1 + y / 2) + 1 + x / 2] = (ZelInt16)refIdx;
                m.rec->mvL0[kDecZ[y][x]] = mv;
                m.rec->refIdxL0[kDecZ[y][x] >> 2] = (ZelInt8)refIdx;
            }
    };
    auto add = [](ZelH264Mv p, const ZelInt16 d[2]) {
        ZelH264Mv mv = {(ZelInt16)(p.x + d[0]), (ZelInt16)(p.y + d[1])};
        return mv;
    };
    // A partition with motion_prediction_flag_l0 takes the reference index
    // and, as its predictor, the vector that the layer below gives its
    // top-left 4x4 block (x4, y4).
    const ZelH264DecInterLayer *il = m.s->interLayer;
    auto fromBelow = [&](int part, int x4, int y4, ZelInt32 *refIdx, ZelH264Mv *pred) {
        if (!syn->motionPrediction[part] || il == nullptr)
            return false;
        const ZelH264MbRecord *in = &il->inherited[m.addr];
        *refIdx = in->refIdxL0[kDecZ[y4][x4] >> 2];
        *pred = in->mvL0[kDecZ[y4][x4]];
        return true;
    };
    ZelH264Mv p;
    ZelInt32 ref;
    switch (syn->kind)
    {
    case ZEL_H264_DEC_MB_PSKIP:
        ZelH264PredictSkipMotionVector(V, R, m.avail, &p);
        store(0, 0, 4, 4, 0, p);
        m.rec->partitionMode = 0;
        return ZEL_H264_OK;
    case ZEL_H264_DEC_MB_P16X16:
        ref = syn->refIdx[0];
        if (!fromBelow(0, 0, 0, &ref, &p))
            ZelH264PredictMotionVectorMedian(V, R, ref, &p);
        store(0, 0, 4, 4, ref, add(p, syn->mvd[0]));
        m.rec->partitionMode = 0;
        return ZEL_H264_OK;
    case ZEL_H264_DEC_MB_P16X8:
        for (int i = 0; i < 2; i++)
        {
            ref = syn->refIdx[i];
            if (!fromBelow(i, 0, 2 * i, &ref, &p))
                ZelH264PredictMotionVector(V, R, 1, ref, (ZelUint32)(2 * i), 0, 3, &p);
            store(0, 2 * i, 4, 2, ref, add(p, syn->mvd[i]));
        }
        m.rec->partitionMode = 1;
        return ZEL_H264_OK;
    case ZEL_H264_DEC_MB_P8X16:
        for (int i = 0; i < 2; i++)
        {
            ref = syn->refIdx[i];
            if (!fromBelow(i, 2 * i, 0, &ref, &p))
                ZelH264PredictMotionVector(V, R, 2, ref, (ZelUint32)i, 0, 1, &p);
            store(2 * i, 0, 2, 4, ref, add(p, syn->mvd[i]));
        }
        m.rec->partitionMode = 2;
        return ZEL_H264_OK;
    case ZEL_H264_DEC_MB_P8X8:
    case ZEL_H264_DEC_MB_P8X8REF0:
        for (int b8 = 0; b8 < 4; b8++)
        {
            int x0 = 2 * (b8 & 1), y0 = 2 * (b8 >> 1);
            ZelInt32 refIdx = syn->kind == ZEL_H264_DEC_MB_P8X8REF0 ? 0 : syn->refIdx[b8];
            ZelUint32 sub = syn->subMbType[b8];
            m.rec->subPartitionMode[b8] = (ZelUint8)sub;
            // 8x8, 8x4, 4x8, 4x4: partitions, their width class and step.
            static const int kParts[4] = {1, 2, 2, 4};
            if (sub > 3)
                return ZEL_H264_ERR_MOTION_COMPENSATION;
            for (int part = 0; part < kParts[sub]; part++)
            {
                int sx = 0, sy = 0, w = 2, h = 2;
                if (sub == 1)
                    sy = part, h = 1;
                else if (sub == 2)
                    sx = part, w = 1;
                else if (sub == 3)
                    sx = part & 1, sy = part >> 1, w = h = 1;
                ZelUint32 subBlock = (ZelUint32)(2 * sy + sx);
                if (!fromBelow(b8, x0 + sx, y0 + sy, &refIdx, &p))
                    ZelH264PredictMotionVector(V, R, 3, refIdx, (ZelUint32)b8, subBlock, (ZelUint32)(w - 1), &p);
                store(x0 + sx, y0 + sy, w, h, refIdx, add(p, syn->mvd[4 * b8 + part]));
            }
        }
        m.rec->partitionMode = syn->kind == ZEL_H264_DEC_MB_P8X8 ? 3 : 4;
        return ZEL_H264_OK;
    default:
        return ZEL_H264_ERR_MOTION_COMPENSATION;
    }
}

// The motion compensation of the record's partitions into the context's
// prediction buffers.
ZelUint32 PredictInter(DecMb &m)
{
    ZelH264DecPictureState *s = m.s;
    ZelInt32 refs[4];
    for (int b8 = 0; b8 < 4; b8++)
    {
        refs[b8] = m.rec->refIdxL0[b8];
        if (refs[b8] < 0 || (ZelUint32)refs[b8] >= s->refListSize || s->refList[refs[b8]] == nullptr)
            return ZEL_H264_ERR_MOTION_COMPENSATION;
        m.rec->refPicL0[b8] = s->refPicIds[refs[b8]];
    }
    // Blocks of one motion go to the kernels whole: a 16x16 or two 16x8 or
    // 8x16 halves take one call each instead of one per 8x8 block.
    const ZelH264MbRecord *rec = m.rec;
    const bool top = SameMotion(rec, 0, 1), bottom = SameMotion(rec, 2, 3);
    if (top && bottom && SameMotion(rec, 0, 2))
        PredictBlock(m, s->refList[refs[0]], 0, 0, 16, 16, rec->mvL0[0]);
    else if (top && bottom)
    {
        PredictBlock(m, s->refList[refs[0]], 0, 0, 16, 8, rec->mvL0[0]);
        PredictBlock(m, s->refList[refs[2]], 0, 2, 16, 8, rec->mvL0[8]);
    }
    else if (SameMotion(rec, 0, 2) && SameMotion(rec, 1, 3))
    {
        PredictBlock(m, s->refList[refs[0]], 0, 0, 8, 16, rec->mvL0[0]);
        PredictBlock(m, s->refList[refs[1]], 2, 0, 8, 16, rec->mvL0[4]);
    }
    else
        for (int b8 = 0; b8 < 4; b8++)
        {
            const ZelH264Picture *ref = s->refList[refs[b8]];
            const int x0 = 2 * (b8 & 1), y0 = 2 * (b8 >> 1);
            const ZelH264Mv *mv = rec->mvL0 + 4 * b8;
            bool same = true;
            for (int k = 1; k < 4; k++)
                same = same && mv[k].x == mv[0].x && mv[k].y == mv[0].y;
            if (same)
                PredictBlock(m, ref, x0, y0, 8, 8, mv[0]);
            else
                for (int k = 0; k < 4; k++)
                    PredictBlock(m, ref, x0 + (k & 1), y0 + (k >> 1), 4, 4, mv[k]);
        }
    if (s->weights != nullptr)
        ZelH264ApplyWeightedPrediction(s->weights, refs, s->context->predLuma, 16, s->context->predCb,
                                       s->context->predCr, 8);
    return ZEL_H264_OK;
}

ZelUint32 ReconstructInter(DecMb &m)
{
    ZelUint32 result = DeriveMotion(m);
    if (result == ZEL_H264_OK)
        result = PredictInter(m);
    if (result != ZEL_H264_OK)
        return result;
    if (m.s->interLayer != nullptr || m.s->residualOut != nullptr)
        return ReconstructWithResidual(m);
    ZelH264DecPictureState *s = m.s;
    const ZelH264MbSyntax *syn = m.syn;
    ZelH264MbContext *ctx = s->context;
    for (int b8 = 0; b8 < 4; b8++)
    {
        ZelUint8 *dst = m.luma + 8 * (b8 >> 1) * m.pitch + 8 * (b8 & 1);
        const ZelUint8 *pred = ctx->predLuma + 8 * (b8 >> 1) * 16 + 8 * (b8 & 1);
        bool coded = (syn->cbp >> b8) & 1;
        // Two uncoded 8x8 blocks side by side move as whole rows.
        if ((b8 & 1) == 0 && ((syn->cbp >> b8) & 3) == 0)
        {
            for (int y = 0; y < 8; y++)
                memcpy(dst + (ptrdiff_t)y * m.pitch, pred + 16 * y, 16);
            b8++;
            continue;
        }
        if (!coded)
        {
            AddBlock(dst, m.pitch, pred, 16, nullptr, 8, 8);
            continue;
        }
        if (syn->transform8x8)
        {
            ZelInt16 res[64];
            Residual8x8(syn->luma8x8[b8], syn->qp, res);
            AddBlock(dst, m.pitch, pred, 16, res, 8, 8);
            continue;
        }
        // The quadrant's four blocks, then one 8x8 sum.
        ZelInt16 res[64];
        for (int k = 0; k < 4; k++)
            Residual4x4<0>(ctx, syn->luma[4 * b8 + k], syn->qp, nullptr, res + 4 * (k >> 1) * 8 + 4 * (k & 1), 8);
        AddBlock(dst, m.pitch, pred, 16, res, 8, 8);
    }
    return ZEL_H264_OK;
}

// base_mode_flag 1: over an intra macroblock of the layer below, its
// samples (upsampled in a layer of twice the size) are the prediction;
// over an inter one, the inherited partitions, reference indices and
// vectors. The residual is an inter macroblock's either way.
ZelUint32 ReconstructBaseMode(DecMb &m)
{
    const ZelH264DecInterLayer *il = m.s->interLayer;
    if (il == nullptr)
        return ZEL_H264_ERR_UNSUPPORTED_MB_MODE;
    ZelH264MbContext *ctx = m.s->context;
    const ZelH264MbRecord *in = &il->inherited[m.addr];
    if (m.syn->baseIntra)
    {
        m.rec->type = ZEL_H264_MB_INTRA_BASE;
        m.rec->partitionMode = in->partitionMode;
        memset(m.rec->intraModes, 2, sizeof m.rec->intraModes);
        ZelH264SetCurrentMb(ctx, m.addr, m.avail, m.s->widthInMbs);
        if (il->dyadic)
            ZelH264PredictIntraFromBase(il->basePicture, il->baseRecords, il->baseWidthInMbs, il->baseHeightInMbs, ctx,
                                        il->sameSliceOnly);
        else
            ZelH264CopyIntraFromBase(il->basePicture, il->baseRecords, ctx);
    }
    else
    {
        m.rec->type = ZEL_H264_MB_INTER;
        m.rec->partitionMode = in->partitionMode;
        memcpy(m.rec->subPartitionMode, in->subPartitionMode, sizeof m.rec->subPartitionMode);
        memcpy(m.rec->refIdxL0, in->refIdxL0, sizeof m.rec->refIdxL0);
        memcpy(m.rec->mvL0, in->mvL0, sizeof m.rec->mvL0);
        const ZelUint32 result = PredictInter(m);
        if (result != ZEL_H264_OK)
            return result;
    }
    return ReconstructWithResidual(m);
}

// The coded-coefficient flags deblocking reads, per 4x4 block in z-scan
// order; an 8x8 transform block counts for its four 4x4 blocks.
void CodedFlags(const ZelH264MbSyntax *syn, ZelUint8 flags[16])
{
    memset(flags, 0, 16);
    if (IsIntra(syn->kind) || syn->kind == ZEL_H264_DEC_MB_PSKIP)
    {
        if (syn->kind == ZEL_H264_DEC_MB_I16X16 || syn->kind == ZEL_H264_DEC_MB_PSKIP ||
            syn->kind == ZEL_H264_DEC_MB_IPCM)
            return;
    }
    for (int b8 = 0; b8 < 4; b8++)
    {
        if (!((syn->cbp >> b8) & 1))
            continue;
        if (syn->transform8x8)
            memset(flags + 4 * b8, AnyLevel(syn->luma8x8[b8], 64) ? 1 : 0, 4);
        else
            for (int k = 0; k < 4; k++)
                flags[4 * b8 + k] = AnyLevel(syn->luma[4 * b8 + k], 16) ? 1 : 0;
    }
}

ZelUint32 OnDecodedMb(void *opaque, ZelUint32 mbAddr, const ZelH264MbSyntax *mb)
{
    return ZelH264DecodeMbInRows(static_cast<ZelH264DecPictureState *>(opaque), mbAddr, mb);
}

}  // namespace

ZelUint32 ZelH264DecodeMbInRows(ZelH264DecPictureState *state, ZelUint32 mbAddr, const ZelH264MbSyntax *mb)
{
    const ZelUint32 r = ZelH264DecodeMb(state, mbAddr, mb);
    if (r == ZEL_H264_OK && state->rows != nullptr)
    {
        // A division a row, not one a macroblock.
        if (mbAddr >= state->rowEnd)
            state->rowEnd = (mbAddr / state->widthInMbs + 1) * state->widthInMbs - 1;
        ZelH264DeblockRowsMbDecoded(state->rows, mbAddr, mbAddr == state->rowEnd ? ZEL_TRUE : ZEL_FALSE);
    }
    return r;
}

ZelUint32 ZelH264DecodeMb(ZelH264DecPictureState *state, ZelUint32 mbAddr, const ZelH264MbSyntax *mb)
{
    DecMb m;
    m.refined = false;
    m.s = state;
    m.rec = &state->records[mbAddr];
    const bool cleared = state->recordsCleared != nullptr;
    if (cleared)
    {
        ZelH264MbRecordClear(m.rec);
        state->recordsCleared[mbAddr] = 1;
    }
    m.syn = mb;
    m.addr = mbAddr;
    const ZelUint32 w = state->widthInMbs;
    m.x = mbAddr % w;
    m.y = mbAddr / w;
    const ZelInt32 slice = ZelH264MbParseStateOwner(&state->mbs[mbAddr]);
    auto same = [&](ZelUint32 n) { return ZelH264MbParseStateOwner(&state->mbs[n]) == slice; };
    m.avail = 0;
    if (m.x > 0 && same(mbAddr - 1))
        m.avail |= ZEL_H264_NEIGHBOUR_A;
    if (m.y > 0 && same(mbAddr - w))
        m.avail |= ZEL_H264_NEIGHBOUR_B;
    if (m.y > 0 && m.x + 1 < w && same(mbAddr - w + 1))
        m.avail |= ZEL_H264_NEIGHBOUR_C;
    if (m.y > 0 && m.x > 0 && same(mbAddr - w - 1))
        m.avail |= ZEL_H264_NEIGHBOUR_D;
    // Constrained intra prediction: inter neighbours are not there for intra
    // macroblocks.
    m.intraAvail = m.avail;
    // Only intra prediction reads it; a macroblock in base mode (all of a
    // skipped slice, whose halves may decode on two threads) reads no type
    // of the row above.
    const bool intraPredicted =
        mb->kind == ZEL_H264_DEC_MB_I4X4 || mb->kind == ZEL_H264_DEC_MB_I8X8 || mb->kind == ZEL_H264_DEC_MB_I16X16;
    if (state->pps->constrained_intra_pred_flag && intraPredicted)
    {
        const ZelH264MbRecord *n[4] = {m.rec - 1, m.rec - w, m.rec - w + 1, m.rec - w - 1};
        const ZelUint32 bits[4] = {ZEL_H264_NEIGHBOUR_A, ZEL_H264_NEIGHBOUR_B, ZEL_H264_NEIGHBOUR_C,
                                   ZEL_H264_NEIGHBOUR_D};
        for (int i = 0; i < 4; i++)
            if ((m.avail & bits[i]) && n[i]->type >= ZEL_H264_MB_INTER)
                m.intraAvail &= ~bits[i];
    }
    state->availability[mbAddr] = (ZelUint8)m.avail;

    ZelH264Picture *pic = state->picture;
    m.pitch = pic->lumaPitch;
    m.chromaPitch = pic->chromaPitch;
    const ZelInt32 lumaOffset = (ZelInt32)(16 * m.y) * m.pitch + (ZelInt32)(16 * m.x);
    const ZelInt32 chromaOffset = (ZelInt32)(8 * m.y) * m.chromaPitch + (ZelInt32)(8 * m.x);
    m.luma = pic->y + lumaOffset;
    m.cb = pic->u + chromaOffset;
    m.cr = pic->v + chromaOffset;

    ZelH264MbRecord *rec = m.rec;
    if (!cleared)
        ZelH264MbRecordClearMotion(rec);
    memset(rec->refIdxL0, 0xFF, sizeof rec->refIdxL0);
    memset(rec->refPicL0, 0, sizeof rec->refPicL0);
    rec->lumaOffset = lumaOffset;
    rec->chromaOffset = chromaOffset;
    rec->partitionMode = 0;
    rec->transform8x8 = mb->transform8x8;
    rec->intraChromaPredMode = mb->intraChromaPredMode;
    rec->codedBlockPattern = mb->cbp;
    rec->sliceId = (ZelUint16)slice;
    rec->deblocked = 0;
    rec->residualPrediction = 0;

    ZelUint32 result = ZEL_H264_OK;
    ZelH264MbContext *ctx = state->context;
    ZelUint8 *const lumaOut = m.luma, *const cbOut = m.cb, *const crOut = m.cr;
    IntraWindow windowStorage;
    IntraWindow *window = nullptr;
    const ZelUint8 qpY = mb->kind == ZEL_H264_DEC_MB_IPCM ? 0 : mb->qp;
    switch (mb->kind)
    {
    case ZEL_H264_DEC_MB_IPCM:
        rec->type = ZEL_H264_MB_IPCM;
        memset(rec->intraModes, 2, sizeof rec->intraModes);
        for (int y = 0; y < 16; y++)
            memcpy(m.luma + y * m.pitch, mb->pcm + 16 * y, 16);
        for (int y = 0; y < 8; y++)
        {
            memcpy(m.cb + y * m.chromaPitch, mb->pcm + 256 + 8 * y, 8);
            memcpy(m.cr + y * m.chromaPitch, mb->pcm + 320 + 8 * y, 8);
        }
        break;
    case ZEL_H264_DEC_MB_I4X4:
    case ZEL_H264_DEC_MB_I8X8:
    case ZEL_H264_DEC_MB_I16X16:
        window = &windowStorage;
        OpenIntraWindow(m, *window);
        rec->type = mb->kind == ZEL_H264_DEC_MB_I4X4   ? ZEL_H264_MB_INTRA4X4
                    : mb->kind == ZEL_H264_DEC_MB_I8X8 ? ZEL_H264_MB_INTRA8X8
                                                       : ZEL_H264_MB_INTRA16X16;
        result = ReconstructIntraLuma(m);
        if (result == ZEL_H264_OK &&
            (ZelH264PredictIntraChroma(m.cb, m.chromaPitch, ctx->predCb, 8, m.intraAvail, mb->intraChromaPredMode) !=
                 ZEL_H264_OK ||
             ZelH264PredictIntraChroma(m.cr, m.chromaPitch, ctx->predCr, 8, m.intraAvail, mb->intraChromaPredMode) !=
                 ZEL_H264_OK))
            result = ZEL_H264_ERR_UNSUPPORTED_MB_MODE;
        break;
    case ZEL_H264_DEC_MB_P16X16:
    case ZEL_H264_DEC_MB_P16X8:
    case ZEL_H264_DEC_MB_P8X16:
    case ZEL_H264_DEC_MB_P8X8:
    case ZEL_H264_DEC_MB_P8X8REF0:
    case ZEL_H264_DEC_MB_PSKIP:
        rec->type = mb->kind == ZEL_H264_DEC_MB_PSKIP ? ZEL_H264_MB_SKIP : ZEL_H264_MB_INTER;
        result = ReconstructInter(m);
        break;
    case ZEL_H264_DEC_MB_BASE:
        result = ReconstructBaseMode(m);
        break;
    default:
        result = ZEL_H264_ERR_UNSUPPORTED_MB_MODE;
        break;
    }
    if (result != ZEL_H264_OK)
        return result;
    const bool residualDone = mb->kind == ZEL_H264_DEC_MB_BASE ||
                              (!IsIntra(mb->kind) && (state->interLayer != nullptr || state->residualOut != nullptr));
    if (mb->kind != ZEL_H264_DEC_MB_IPCM && !residualDone)
    {
        AddChromaResidual(m, 0, ctx->predCb, m.cb);
        AddChromaResidual(m, 1, ctx->predCr, m.cr);
    }
    if (IsIntra(mb->kind))
        StoreResidual(m, nullptr, nullptr, nullptr);
    if (state->levelsOut != nullptr && (IsIntra(mb->kind) || !residualDone))
        ZelH264DecMgsKeep(state->levelsOut, m.x, m.y, nullptr);
    if (window != nullptr)
    {
        for (int y = 0; y < 16; y++)
            memcpy(lumaOut + y * pic->lumaPitch, m.luma + y * m.pitch, 16);
        for (int y = 0; y < 8; y++)
        {
            memcpy(cbOut + y * pic->chromaPitch, m.cb + y * m.chromaPitch, 8);
            memcpy(crOut + y * pic->chromaPitch, m.cr + y * m.chromaPitch, 8);
        }
    }
    if (m.refined)
        memcpy(rec->nonZero, m.refinedFlags, sizeof m.refinedFlags);
    else
        CodedFlags(mb, rec->nonZero);
    rec->qpY = qpY;
    rec->qpC = (ZelUint8)ChromaQp(qpY, state->pps->chroma_qp_index_offset);
    rec->qpCr = (ZelUint8)ChromaQp(qpY, state->pps->second_chroma_qp_index_offset);
    rec->qpCrDiffers = rec->qpCr != rec->qpC;
    const ZelH264SliceHeader *h = state->header;
    rec->disableDeblockingFilterIdc = h->disable_deblocking_filter_idc;
    rec->filterOffsetA = (ZelInt8)(2 * h->slice_alpha_c0_offset_div2);
    rec->filterOffsetB = (ZelInt8)(2 * h->slice_beta_offset_div2);
    rec->decoded = 1;
    return ZEL_H264_OK;
}

ZelUint32 ZelH264DecodeSliceCavlc(ZelH264DecPictureState *state, ZelH264BitReader *reader, ZelH264SliceParse *slice)
{
    slice->onMb = OnDecodedMb;
    slice->opaque = state;
    return ZelH264ParseSliceDataCavlc(reader, slice);
}

ZelUint32 ZelH264DecodeSliceCabac(ZelH264DecPictureState *state, ZelH264BitReader *reader, ZelH264SliceParse *slice)
{
    slice->onMb = OnDecodedMb;
    slice->opaque = state;
    return ZelH264ParseSliceDataCabac(reader, slice);
}

// One macroblock of a skipped slice: its syntax is inferred (base mode, the
// slice's QP, intra or residual prediction from the macroblock below) and it
// is reconstructed as a parsed one. mb carries the slice-wide part.
static ZelUint32 ZelH264DecodeInferredMb(ZelH264DecPictureState *state, ZelH264SliceParse *slice, ZelUint32 mbAddr,
                                         ZelH264MbSyntax *mb)
{
    // Every macroblock of a skipped slice is in base mode: it needs a
    // macroblock of the layer below under it.
    if (!ZelH264DecSvcInWindow(slice->svc, mbAddr, slice->widthInMbs))
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    const ZelH264SliceHeader *h = slice->header;
    ZelH264MbParseState *parse = &slice->mbs[mbAddr];
    if (!ZelH264MbParseStateClaim(parse, slice->sliceNumber, slice->firstSliceNumber, slice->alone))
        return ZEL_H264_ERR_DUPLICATE_SLICE;
    ZelH264MbParseStateStart(parse, slice->sliceNumber);
    parse->kind = ZEL_H264_DEC_MB_BASE;
    parse->baseMode = 1;
    parse->qp = h->sliceQp;
    mb->baseIntra = slice->svc->inherited[mbAddr].type < ZEL_H264_MB_INTER ? 1 : 0;
    mb->residualPrediction = h->slice_type == ZEL_H264_SLICE_P && !mb->baseIntra ? 1 : 0;
    return ZelH264DecodeMb(state, mbAddr, mb);
}

ZelUint32 ZelH264DecodeSkippedSlice(ZelH264DecPictureState *state, ZelH264SliceParse *slice)
{
    slice->mbsDecoded = 0;
    const ZelH264SliceHeader *h = slice->header;
    const ZelUint32 first = h->first_mb_in_slice, count = (ZelUint32)h->num_mbs_in_slice_minus1 + 1u;
    if (slice->svc == nullptr || state->interLayer == nullptr || first >= slice->picSizeInMbs ||
        count > slice->picSizeInMbs - first)
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    ZelH264MbSyntax mb;
    memset(&mb, 0, sizeof mb);
    mb.kind = ZEL_H264_DEC_MB_BASE;
    mb.qp = h->sliceQp;
    for (ZelUint32 mbAddr = first; mbAddr < first + count; mbAddr++)
    {
        const ZelUint32 r = ZelH264DecodeInferredMb(state, slice, mbAddr, &mb);
        if (r != ZEL_H264_OK)
            return r;
        slice->mbsDecoded++;
    }
    return ZEL_H264_OK;
}

void ZelH264DecoderFinishPicture(ZelH264DecPictureState *state, ZelBool residualRule, ZelBool sliceBoundaries,
                                 ZelBool filtered, ZelBool padded)
{
    const ZelUint32 count = state->widthInMbs * state->heightInMbs;
    // Passing over every record only to find it marked would cost a cache
    // miss a macroblock, on one thread.
    if (!filtered)
        ZelH264DeblockPicture(state->picture, state->records, state->availability, state->widthInMbs, 0, count - 1,
                              residualRule);
    // Slices of the two-stage modes (3 and 6) filter their boundaries once
    // every macroblock had its first stage.
    if (sliceBoundaries)
        ZelH264DeblockSecondPass(state->picture, state->records, state->availability, state->widthInMbs, count,
                                 residualRule);
    if (!filtered || !padded || sliceBoundaries)
        ZelH264PadPicture(state->picture);
}
