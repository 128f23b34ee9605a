/*
 * Predicts a macroblock of an SVC enhancement layer from the layer below: its type and motion
 * record, intra samples, residual, coefficient levels and the base coefficients to subtract before
 * coding. Two geometries occur: a base of the same size, where macroblock addresses match, and a
 * base of half the size, where one base macroblock covers four and the parity of mbX and mbY picks
 * its quadrant. Sample and residual results land in the macroblock context, whose residual is four
 * 8x8 luma quadrants followed by Cb and Cr. Base records and planes are only read, so they must be
 * complete for every macroblock a call touches, including the neighbours used by dyadic intra
 * prediction.
 */
#include "ZelH264InterLayer.h"

#include <stdlib.h>
#include <string.h>

#include "ZelBlockKernels.h"
#include "ZelH264Tables.h"
#include "ZelTsanAnnotate.h"

// ---------------------------------------------------------------------------
// Reference-layer positions. The products of a large picture's positions
// and scale factors pass 32 bits below the shift, hence the 64-bit sums.

static ZelInt32 CeilLog2(ZelUint32 value)
{
    // Ends at the smallest power of two that is not below value: 1024 gives 10, 1025 gives 11, and
    // 0 and 1 both give 0. The bound of 32 ends the loop for values above 2^31.
    ZelInt32 bits = 0;
    while (bits < 32 && (1ull << bits) < value)
        bits++;
    return bits;
}

// Sets up one axis. The add term is half a scaled step, which moves from a sample's corner to its
// centre, plus half of a sixteenth for rounding. For 176 to 352 at level 30 the shift is 16, the
// scale 32768 and the luma add 16384 + 2048 = 18432. With both phases 0 the chroma terms equal the
// luma ones.
static void InitDirection(ZelUint32 level, ZelUint32 scaled, ZelUint32 reference, ZelInt32 refChromaPhase,
                          ZelInt32 chromaPhase, ZelInt32 *shift, ZelInt32 *scale, ZelInt32 *lumaAdd,
                          ZelInt32 *chromaAdd, ZelInt32 *lumaDelta, ZelInt32 *chromaDelta)
{
    // Above level 30 the shift is as large as keeps reference << s within 2^31: a reference of 960
    // has a log of 10, so s is 21.
    ZelInt32 s = level <= 30 ? 16 : 31 - CeilLog2(reference);
    // A scaled size of 0 divides by 1 instead of trapping; the scale then means nothing.
    ZelInt64 ref = reference, den = scaled != 0 ? scaled : 1;
    *shift = s;
    *scale = (ZelInt32)(((ref << s) + den / 2) / den);
    *lumaAdd = (ZelInt32)(((ref << (s - 1)) + den / 2) / den + (1 << (s - 5)));
    *chromaAdd = (ZelInt32)((((ref * (2 + refChromaPhase)) << (s - 2)) + den / 2) / den + (1 << (s - 5)));
    *lumaDelta = 8;
    *chromaDelta = 4 * chromaPhase + 8;
}

// The axes are independent: above level 30 each derives its shift from its own reference size, so
// lumaShiftX and lumaShiftY can differ and must not be interchanged.
void ZelH264InterLayerScaleInit(ZelH264InterLayerScale *scale, ZelUint32 level, ZelUint32 scaledWidth,
                                ZelUint32 scaledHeight, ZelUint32 refWidth, ZelUint32 refHeight,
                                ZelInt32 refChromaPhaseX, ZelInt32 refChromaPhaseY, ZelInt32 chromaPhaseX,
                                ZelInt32 chromaPhaseY)
{
    InitDirection(level, scaledWidth, refWidth, refChromaPhaseX, chromaPhaseX, &scale->lumaShiftX, &scale->scaleX,
                  &scale->lumaAddX, &scale->chromaAddX, &scale->lumaDeltaX, &scale->chromaDeltaX);
    InitDirection(level, scaledHeight, refHeight, refChromaPhaseY, chromaPhaseY, &scale->lumaShiftY,
                  &scale->scaleY, &scale->lumaAddY, &scale->chromaAddY, &scale->lumaDeltaY, &scale->chromaDeltaY);
}

// Maps a sample position to the reference layer in sixteenths of a sample. The offset comes off
// first, so the scaled window's first sample maps like position 0. Shifting by shift - 4 leaves
// four fraction bits, and delta takes the half-sample centre back off.
static ZelInt32 RefPosition(ZelInt32 position, ZelInt32 offset, ZelInt32 scale, ZelInt32 add, ZelInt32 shift,
                            ZelInt32 delta)
{
    // With the 176 to 352 terms, position 0 gives (18432 >> 12) - 8 = -4, a quarter sample before
    // the first one, and position 1 gives (51200 >> 12) - 8 = 4.
    return (ZelInt32)((((ZelInt64)position - offset) * scale + add) >> (shift - 4)) - delta;
}

ZelInt32 ZelH264RefLayerLumaX(const ZelH264InterLayerScale *scale, ZelInt32 x, ZelInt32 offsetX)
{
    return RefPosition(x, offsetX, scale->scaleX, scale->lumaAddX, scale->lumaShiftX, scale->lumaDeltaX);
}

ZelInt32 ZelH264RefLayerLumaY(const ZelH264InterLayerScale *scale, ZelInt32 y, ZelInt32 offsetY)
{
    return RefPosition(y, offsetY, scale->scaleY, scale->lumaAddY, scale->lumaShiftY, scale->lumaDeltaY);
}

// Scale and shift are shared with luma, since the size ratio is taken to be the same for both;
// only the add and delta terms carry the chroma phase.
ZelInt32 ZelH264RefLayerChromaX(const ZelH264InterLayerScale *scale, ZelInt32 x, ZelInt32 offsetX)
{
    return RefPosition(x, offsetX, scale->scaleX, scale->chromaAddX, scale->lumaShiftX, scale->chromaDeltaX);
}

ZelInt32 ZelH264RefLayerChromaY(const ZelH264InterLayerScale *scale, ZelInt32 y, ZelInt32 offsetY)
{
    return RefPosition(y, offsetY, scale->scaleY, scale->chromaAddY, scale->lumaShiftY, scale->chromaDeltaY);
}

// ---------------------------------------------------------------------------
// Record inheritance.

namespace {

// The P macroblock type that covers, twice as large, one 8x8 block split as
// P sub-macroblock type sub: the predictor tables of clause G.8.6.1.3 read
// by partition size (an 8x4 sub-partition becomes a 16x8 partition).
struct DoubledPartitions
{
    // Indexed by the base block's sub-partition type, 0 to 3.
    ZelUint8 mode[4];

    // Joins the two tables on partition size: each sub-type's size is doubled and looked up among
    // the macroblock types. If several rows match, the last one wins.
    DoubledPartitions()
    {
        for (ZelUint32 sub = 0; sub < 4; sub++)
        {
            // Stays 0 when no row of the doubled size is found.
            mode[sub] = 0;
            for (const ZelH264SvcSubMbTypeIlPredRow &s : g_ZelH264SvcSubMbTypeIlPred)
            {
                if (strcmp(s.slice_kind, "EP") != 0 || (ZelUint32)s.sub_mb_type != sub)
                    continue;
                // atoi stops at the x, so "8x4" yields 8, and the second call starts after the x
                // and yields 4. The strchr result is used unchecked, so every EP row needs an x in
                // its size.
                int w = atoi(s.sub_partition_size), h = atoi(strchr(s.sub_partition_size, 'x') + 1);
                // The slice kind is compared first, so the sizes of rows of other kinds are never
                // parsed.
                for (const ZelH264SvcMbTypeIlPredRow &m : g_ZelH264SvcMbTypeIlPred)
                    if (strcmp(m.slice_kind, "EP") == 0 && atoi(m.partition_size) == 2 * w &&
                        atoi(strchr(m.partition_size, 'x') + 1) == 2 * h)
                        mode[sub] = (ZelUint8)m.mb_type;
            }
        }
    }
};

inline ZelUint8 ResidualFlag(const ZelH264MbRecord *base)
{
    // A base that coded nothing itself but was predicted from a still lower layer also counts,
    // because its residual can be non-zero all the same.
    return (ZelUint8)(base->codedBlockPattern != 0 || base->residualPrediction != 0);
}

// Whether the base macroblock has a residual the layer above may predict
// from: inter, not skipped, and coded coefficients or a predicted residual.
inline bool HasResidual(const ZelH264MbRecord *base)
{
    // The comparison relies on the order of the type values: everything below ZEL_H264_MB_INTER is
    // treated as intra throughout these functions.
    return base->type >= ZEL_H264_MB_INTER && base->type != ZEL_H264_MB_SKIP && ResidualFlag(base);
}

}  // namespace

// Base comes first and out second here, the reverse of ZelH264InheritMbQuadrant. Only the type,
// partition, residual flag, reference and motion fields are written; the rest of out keeps its
// contents.
void ZelH264InheritMbSameSize(const ZelH264MbRecord *base, ZelH264MbRecord *out)
{
    // Intra is assumed first and overwritten below for inter. References and vectors are copied in
    // both cases, so an intra macroblock passes on whatever its base record holds.
    out->type = ZEL_H264_MB_INTRA_BASE;
    out->partitionMode = base->partitionMode;
    out->residualPrediction = ResidualFlag(base);
    memcpy(out->refIdxL0, base->refIdxL0, sizeof out->refIdxL0);
    memcpy(out->mvL0, base->mvL0, sizeof out->mvL0);
    // An intra base leaves out->subPartitionMode as it was.
    if (base->type < ZEL_H264_MB_INTER)
        return;
    out->type = ZEL_H264_MB_INTER_INHERITED;
    // A skipped macroblock moves as one 16x16 partition, so its partition fields are reset instead
    // of trusting what the base record holds there.
    if (base->type == ZEL_H264_MB_SKIP)
    {
        out->partitionMode = 0;
        memset(out->subPartitionMode, 0, sizeof out->subPartitionMode);
    }
    else
        memcpy(out->subPartitionMode, base->subPartitionMode, sizeof out->subPartitionMode);
}

// Turns one 8x8 quadrant of the base into a whole macroblock. Quadrants count 0 top left, 1 top
// right, 2 bottom left, 3 bottom right, and the base's vectors are stored four in a row per
// quadrant, hence the 4 * q below.
void ZelH264InheritMbQuadrant(ZelH264MbRecord *out, const ZelH264MbRecord *base, ZelUint32 quadrant)
{
    // Built from the string tables on the first call only; C++ makes that initialization
    // thread-safe.
    static const DoubledPartitions doubled;
    const ZelUint32 q = quadrant & 3u;
    out->type = ZEL_H264_MB_INTRA_BASE;
    out->partitionMode = 0;
    out->residualPrediction = ResidualFlag(base);
    // The sub-partitions stay 0 for inter too: even a base block split into 4x4 parts doubles to
    // whole 8x8 partitions, which need no further split.
    memset(out->subPartitionMode, 0, sizeof out->subPartitionMode);
    if (base->type < ZEL_H264_MB_INTER)
    {
        // No motion: nothing of an earlier macroblock may stay behind.
        memset(out->refIdxL0, -1, sizeof out->refIdxL0);
        memset(out->mvL0, 0, sizeof out->mvL0);
        return;
    }
    out->type = ZEL_H264_MB_INTER_INHERITED;
    // One base quadrant has a single reference index, so all entries of the new macroblock get it.
    // memset works because the indices are bytes.
    memset(out->refIdxL0, base->refIdxL0[q], sizeof out->refIdxL0);
    // The quadrant's four vectors in, sixteen out, through a kernel the race
    // detector does not check (ZelTsanAnnotate.h).
    ZelTsanRead(&base->mvL0[4 * q], 4 * sizeof(ZelH264Mv));
    ZelTsanWrite(out->mvL0, 16 * sizeof(ZelH264Mv));
    g_ZelH264CodecKernels.upsampleMotion(out->mvL0, &base->mvL0[4 * q]);
    // Only a base split into 8x8 blocks can have more than one vector inside a quadrant. For the
    // other partition modes and for skip the quadrant moves as one, and mode 0 set above stands.
    if (base->type != ZEL_H264_MB_SKIP && (base->partitionMode == 3 || base->partitionMode == 4))
        out->partitionMode = doubled.mode[base->subPartitionMode[q] & 3u];
}

// The order of out must follow the quadrant numbering: top left, top right, bottom left, bottom
// right.
void ZelH264InheritMbDyadic(const ZelH264MbRecord *base, ZelH264MbRecord *const out[4])
{
    for (ZelUint32 q = 0; q < 4; q++)
        ZelH264InheritMbQuadrant(out[q], base, q);
}

// Walks upper-layer addresses firstMb up to but not including endMb and looks up the base
// macroblock for each. Macroblocks in the excess columns or rows have no base and keep their
// records, so the caller has to fill those in some other way.
ZelH264Result ZelH264InheritMbRange(ZelUint32 mode, ZelH264MbRecord *out, const ZelH264MbRecord *base,
                                    ZelUint32 firstMb, ZelUint32 endMb, ZelInt32 rightExcess,
                                    ZelInt32 bottomExcess, ZelUint32 widthInMbs, ZelUint32 heightInMbs,
                                    ZelUint32 baseWidthInMbs)
{
    // Checked before anything is written, so an unsupported mode leaves every record as it was,
    // and it fails even for an empty picture.
    if (mode != ZEL_H264_INTER_LAYER_SAME_SIZE && mode != ZEL_H264_INTER_LAYER_DYADIC)
        return ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY;
    // Guards the division and remainder by the width below.
    if (widthInMbs == 0)
        return ZEL_H264_OK;
    // A negative excess counts as none. The 64-bit difference goes below zero when the excess is
    // larger than the picture, and every macroblock is then skipped; an unsigned one would wrap to
    // a huge limit.
    const ZelInt64 columns = rightExcess < 0 ? (ZelInt64)widthInMbs : (ZelInt64)widthInMbs - rightExcess;
    const ZelInt64 rows = bottomExcess < 0 ? (ZelInt64)heightInMbs : (ZelInt64)heightInMbs - bottomExcess;
    for (ZelUint32 mb = firstMb; mb < endMb; mb++)
    {
        const ZelUint32 x = mb % widthInMbs, y = mb / widthInMbs;
        if ((ZelInt64)x >= columns || (ZelInt64)y >= rows)
            continue;
        // For example, dyadic with widths 40 and 20: address 83 is x 3, y 2, so it takes base
        // record 1 * 20 + 1 = 21, quadrant 2 * 0 + 1 = 1.
        if (mode == ZEL_H264_INTER_LAYER_SAME_SIZE)
            ZelH264InheritMbSameSize(&base[y * baseWidthInMbs + x], &out[mb]);
        else
            ZelH264InheritMbQuadrant(&out[mb], &base[(y / 2) * baseWidthInMbs + x / 2], 2 * (y % 2) + x % 2);
    }
    return ZEL_H264_OK;
}

// The same inheritance driven from the base side: each base macroblock writes the records it
// covers, so ranges that do not overlap write disjoint records. There is no excess here.
ZelH264Result ZelH264InheritMbByBase(ZelUint32 mode, const ZelH264MbRecord *base, ZelH264MbRecord *out,
                                     ZelUint32 firstBaseMb, ZelUint32 endBaseMb, ZelUint32 baseWidthInMbs)
{
    if (mode != ZEL_H264_INTER_LAYER_SAME_SIZE && mode != ZEL_H264_INTER_LAYER_DYADIC)
        return ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY;
    if (baseWidthInMbs == 0)
        return ZEL_H264_OK;
    // The upper layer is taken to be exactly twice as wide as the base; with any other width the
    // addresses below would hit the wrong records.
    const ZelUint32 width = 2 * baseWidthInMbs;
    for (ZelUint32 mb = firstBaseMb; mb < endBaseMb; mb++)
    {
        if (mode == ZEL_H264_INTER_LAYER_SAME_SIZE)
        {
            ZelH264InheritMbSameSize(&base[mb], &out[mb]);
            continue;
        }
        // Address of the top left of the four covered macroblocks. With a base width of 20, base
        // macroblock 21 is column 1, row 1, giving 2 * 40 + 2 = 82 and the cover 82, 83, 122, 123.
        const ZelUint32 first = 2 * (mb / baseWidthInMbs) * width + 2 * (mb % baseWidthInMbs);
        ZelH264MbRecord *const cover[4] = {&out[first], &out[first + 1], &out[first + width],
                                           &out[first + width + 1]};
        ZelH264InheritMbDyadic(&base[mb], cover);
    }
    return ZEL_H264_OK;
}

// ---------------------------------------------------------------------------
// Intra and residual prediction.

void ZelH264CopyIntraFromBase(const ZelH264Picture *basePicture, const ZelH264MbRecord *baseRecords,
                              ZelH264MbContext *context)
{
    // The upper layer's address indexes the base records directly, so this holds only when both
    // layers have the same width in macroblocks.
    const ZelH264MbRecord *base = &baseRecords[context->mbAddress];
    // The layer below's macroblock, copied by kernels the race detector does
    // not check (ZelTsanAnnotate.h).
    ZelH264PictureNoteMbRead(basePicture, base->lumaOffset, base->chromaOffset);
    ZelVideoCopyBlock16x16(basePicture->y + base->lumaOffset, basePicture->lumaPitch, context->predLuma, 16);
    ZelVideoCopyBlock8x8(basePicture->u + base->chromaOffset, basePicture->chromaPitch, context->predCb, 8);
    ZelVideoCopyBlock8x8(basePicture->v + base->chromaOffset, basePicture->chromaPitch, context->predCr, 8);
}

// ---------------------------------------------------------------------------
// Intra prediction from a dyadic base. Coordinates below are relative to the
// base macroblock's first sample; a neighbour's samples are all usable or
// none is.

namespace {

// A view of one base macroblock and its surroundings through a scratch copy of mbSize by mbSize
// samples. The copy covers only part of the neighbourhood, so usability can be asked for any
// position, but samples only inside the window.
struct IntraScratch
{
    ZelUint8 *samples;
    ZelInt32 pitch;
    ZelInt32 mbSize;
    ZelInt32 originX;  // base macroblock coordinates of samples[0]
    ZelInt32 originY;
    // Rows then columns, with the base macroblock itself at [1][1].
    const ZelBool (*usable)[3];

    // Everything before the macroblock is -1 and everything after it 1, whatever the distance.
    ZelInt32 Block(ZelInt32 v) const { return v < 0 ? -1 : (v >= mbSize ? 1 : 0); }
    bool Usable(ZelInt32 x, ZelInt32 y) const { return usable[1 + Block(y)][1 + Block(x)] != ZEL_FALSE; }
    ZelUint8 &At(ZelInt32 x, ZelInt32 y) const
    {
        ZEL_ASSERT(x >= originX && x < originX + mbSize && y >= originY && y < originY + mbSize);
        return samples[(y - originY) * pitch + (x - originX)];
    }
    // The distance to the nearest sample across the edge of the sample's
    // block: negative towards the next block, positive towards the previous.
    ZelInt32 Distance(ZelInt32 v) const
    {
        // The double remainder brings negative positions into range: with mbSize 16, -2 becomes 14
        // and the distance is -2, so x - (-2) = 0 is the first sample across the edge. Position 17
        // becomes 1, the distance is 2, and 17 - 2 = 15 is the last sample before the edge.
        ZelInt32 inBlock = ((v % mbSize) + mbSize) % mbSize;
        return inBlock >= mbSize / 2 ? inBlock - mbSize : inBlock + 1;
    }
};

ZelInt32 Sign(ZelInt32 v)
{
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// One sample of a block that may not be used.
ZelInt32 ConstructSample(const IntraScratch &s, ZelInt32 x, ZelInt32 y)
{
    const ZelInt32 xD = s.Distance(x), yD = s.Distance(y);
    // across looks over the nearest vertical edge in the same row, along over the nearest
    // horizontal edge in the same column.
    const bool across = s.Usable(x - xD, y), along = s.Usable(x, y - yD);
    // With one usable side its edge sample is repeated straight across the unusable block.
    if (across && !along)
        return s.At(x - xD, y);
    if (along && !across)
        return s.At(x, y - yD);
    // The corner lies diagonally across both edges.
    const ZelInt32 cornerX = x - xD, cornerY = y - yD;
    // Here neither side is usable. Beside the base macroblock one side is always the base itself,
    // so this happens only in a corner block, whose diagonal is the base and therefore usable.
    if (!across)
        return s.At(cornerX, cornerY);  // only the diagonal block is left
    // Usable samples across both edges: smoothed along the diagonal through
    // the sample. The corner where the two lines meet may itself belong to
    // a block that is not usable; it then stands as the mean of its two
    // neighbours on those lines.
    // (The corner is looked at only when the diagonal reaches it: far from
    // it, it may lie outside the scratch copy.)
    auto corner = [&]() -> ZelInt32 {
        if (s.Usable(cornerX, cornerY))
            return s.At(cornerX, cornerY);
        return (s.At(cornerX + Sign(xD), cornerY) + s.At(cornerX, cornerY + Sign(yD)) + 1) >> 1;
    };
    auto sample = [&](ZelInt32 px, ZelInt32 py) -> ZelInt32 {
        return px == cornerX && py == cornerY ? corner() : s.At(px, py);
    };
    // steps compares the two distances: the diagonal through the sample reaches the nearer edge
    // line first. sign gives its direction, 1 where both distances have the same sign.
    const ZelInt32 steps = (xD < 0 ? -xD : xD) - (yD < 0 ? -yD : yD), sign = Sign(xD * yD);
    if (steps > 0)
    {
        // Nearer to the horizontal edge: the diagonal meets the row across it. For x -2, y -1 the
        // distances are -2 and -1, so cx is -1 and cy 0, and samples -2, -1 and 0 of row 0 are
        // weighted 1, 2, 1.
        const ZelInt32 cx = x - sign * yD, cy = cornerY;
        return (sample(cx - 1, cy) + 2 * sample(cx, cy) + sample(cx + 1, cy) + 2) >> 2;
    }
    if (steps < 0)
    {
        // Nearer to the vertical edge: the same with the axes exchanged. For x -1, y 3 the
        // distances are -1 and 4, sign is -1 and cy is 3 - 1 = 2, so rows 1 to 3 of column 0 are
        // used.
        const ZelInt32 cx = cornerX, cy = y - sign * xD;
        return (sample(cx, cy - 1) + 2 * sample(cx, cy) + sample(cx, cy + 1) + 2) >> 2;
    }
    // Equal distances: the diagonal ends in the corner itself, and the filter bends around it with
    // one sample on each edge line.
    return (s.At(cornerX + Sign(xD), cornerY) + 2 * corner() + s.At(cornerX, cornerY + Sign(yD)) + 2) >> 2;
}

}  // namespace

// Overwrites the samples of unusable neighbours in the scratch copy with values built from usable
// ones. The copy must start at the position the origin below assumes, and usable[1][1] must be
// set, as every fallback ends at the base macroblock.
void ZelH264ConstructIntraBorder(ZelUint8 *scratch, ZelInt32 pitch, ZelInt32 mbSize, ZelUint32 quadrantX,
                                 ZelUint32 quadrantY, const ZelBool usable[3][3])
{
    // 2 and 8 for luma, 1 and 4 for chroma: the upsampling needs that margin around the quadrant.
    const ZelInt32 margin = mbSize / 8, half = mbSize / 2;
    // The origin is -2 for a first-half luma quadrant and 8 - 6 = 2 for a second-half one, so the
    // 16 samples cover -2 to 13 or 2 to 17.
    IntraScratch s = {scratch,
                      pitch,
                      mbSize,
                      quadrantX ? half - 3 * margin : -margin,
                      quadrantY ? half - 3 * margin : -margin,
                      usable};
    // Only the window the upsampling reads: the quadrant and its margin.
    const ZelInt32 firstX = (ZelInt32)quadrantX * half - margin, firstY = (ZelInt32)quadrantY * half - margin;
    // 12 for luma: -2 to 9 or 6 to 17, both inside the copy.
    const ZelInt32 size = half + 2 * margin;
    // Every source lies in a usable block, so the rebuilt samples can go
    // straight into place.
    for (ZelInt32 y = firstY; y < firstY + size; y++)
        for (ZelInt32 x = firstX; x < firstX + size; x++)
            if (!s.Usable(x, y))
                s.At(x, y) = (ZelUint8)ConstructSample(s, x, y);
}

// Copies a shifted window of the base picture, repairs the parts that may not be used, and
// upsamples the quadrant. The repair works on the copies, never on the base picture, which other
// macroblocks still read.
void ZelH264PredictIntraFromBase(const ZelH264Picture *basePicture, const ZelH264MbRecord *baseRecords,
                                 ZelUint32 baseWidthInMbs, ZelUint32 baseHeightInMbs, ZelH264MbContext *context,
                                 ZelBool sameSliceOnly)
{
    const ZelInt32 baseX = (ZelInt32)(context->mbX / 2), baseY = (ZelInt32)(context->mbY / 2);
    const ZelUint32 qx = context->mbX % 2, qy = context->mbY % 2;
    const ZelH264MbRecord *base = &baseRecords[(ZelUint32)baseY * baseWidthInMbs + (ZelUint32)baseX];
    ZelBool usable[3][3];
    for (ZelInt32 dy = -1; dy <= 1; dy++)
        for (ZelInt32 dx = -1; dx <= 1; dx++)
        {
            const ZelInt32 nx = baseX + dx, ny = baseY + dy;
            ZelBool ok = ZEL_FALSE;
            if (dx == 0 && dy == 0)
                ok = ZEL_TRUE;
            else if (nx >= 0 && ny >= 0 && nx < (ZelInt32)baseWidthInMbs && ny < (ZelInt32)baseHeightInMbs)
            {
                // The bounds test above has to come first, as the neighbour's address is valid
                // only inside the picture.
                const ZelH264MbRecord *n = &baseRecords[(ZelUint32)ny * baseWidthInMbs + (ZelUint32)nx];
                // An inter neighbour is not usable. With sameSliceOnly the neighbour must also
                // belong to the base macroblock's own slice.
                ok = n->type < ZEL_H264_MB_INTER && (!sameSliceOnly || n->sliceId == base->sliceId);
            }
            usable[1 + dy][1 + dx] = ok;
        }

    // Copies from 2 (1) samples before a first-half quadrant and 6 (3)
    // before a second-half one; the upsampling reads from 2 (1) before the
    // quadrant, 4 (2) samples into the copy for a second half.
    ZelUint8 luma[16 * 16], cb[8 * 8], cr[8 * 8];
    // At the picture's edge the copies reach 2 luma or 1 chroma samples beyond it, so the base
    // planes need at least that much readable border. Those samples belong to blocks marked
    // unusable and are replaced before use.
    const ZelInt32 lumaX = qx ? 2 : -2, lumaY = qy ? 2 : -2, chromaX = qx ? 1 : -1, chromaY = qy ? 1 : -1;
    const ZelInt32 lumaPitch = basePicture->lumaPitch, chromaPitch = basePicture->chromaPitch;
    const ZelInt32 chromaAt = base->chromaOffset + chromaY * chromaPitch + chromaX;
    // The copies read the base picture through kernels the race detector
    // does not check (ZelTsanAnnotate.h).
    ZelH264PictureNoteMbRead(basePicture, base->lumaOffset + lumaY * lumaPitch + lumaX, chromaAt);
    ZelVideoCopyBlock16x16(basePicture->y + base->lumaOffset + lumaY * lumaPitch + lumaX, lumaPitch, luma, 16);
    ZelVideoCopyBlock8x8(basePicture->u + chromaAt, chromaPitch, cb, 8);
    ZelVideoCopyBlock8x8(basePicture->v + chromaAt, chromaPitch, cr, 8);
    ZelH264ConstructIntraBorder(luma, 16, 16, qx, qy, usable);
    ZelH264ConstructIntraBorder(cb, 8, 8, qx, qy, usable);
    ZelH264ConstructIntraBorder(cr, 8, 8, qx, qy, usable);
    // Four rows or columns into the luma copy is position 2 + 4 = 6, the margin of 2 before sample
    // 8; chroma gets 1 + 2 = 3 before sample 4.
    const ZelInt32 lumaSkip = 4 * (ZelInt32)(qy * 16 + qx), chromaSkip = 2 * (ZelInt32)(qy * 8 + qx);
    g_ZelH264CodecKernels.upsampleIntraMb(context, luma + lumaSkip, cb + chromaSkip, cr + chromaSkip);
}

// On ZEL_FALSE context->residual is left as it was, so the caller must not read it as a
// prediction. baseResidual must hold residual values, not levels.
ZelBool ZelH264PredictResidualFromBase(const ZelH264Picture *baseResidual, const ZelH264MbRecord *baseRecords,
                                       ZelUint32 baseWidthInMbs, ZelH264MbContext *context)
{
    if (!HasResidual(&baseRecords[(context->mbY / 2) * baseWidthInMbs + context->mbX / 2]))
        return ZEL_FALSE;
    ZelH264UpsampleBaseResidual(context, baseResidual, baseRecords, baseWidthInMbs);
    return ZEL_TRUE;
}

namespace
{

// For the race detector (ZelTsanAnnotate.h): macroblock (mbX, mbY) of a
// wide picture, 16x16 luma and two 8x8 chroma values, read whole by kernels
// it does not check.
void NoteWideMbRead(const ZelH264Picture *planes, ZelUint32 mbX, ZelUint32 mbY)
{
    const ZelIntPtr lumaPitch = planes->lumaPitch, chromaPitch = planes->chromaPitch;
    // Pitches count 16-bit values, and the annotation takes bytes.
    ZelTsanReadRows(planes->wideLuma[0] + (ZelIntPtr)(16 * mbY) * lumaPitch + 16 * mbX,
                    lumaPitch * (ZelIntPtr)sizeof(ZelInt16), 16 * sizeof(ZelInt16), 16);
    for (int c = 0; c < 2; c++)
        ZelTsanReadRows(planes->wideChroma[c] + (ZelIntPtr)(8 * mbY) * chromaPitch + 8 * mbX,
                        chromaPitch * (ZelIntPtr)sizeof(ZelInt16), 8 * sizeof(ZelInt16), 8);
}

// One macroblock's residual as the context holds it: four 8x8 luma
// quadrants of pitch 8, then Cb and Cr 8x8.
typedef ZelInt16 MbResidual[256 + 2 * 64];

// Upsamples quadrant residual blocks into the context: luma is the
// quadrant's 8x8 area (four 4x4 transform blocks), cb and cr its 4x4 ones.
void UpsampleQuadrant(const ZelInt16 *luma, ZelInt32 lumaPitch, const ZelInt16 *cb, const ZelInt16 *cr,
                      ZelInt32 chromaPitch, ZelInt16 *out)
{
    // Each 4x4 transform block is upsampled by its own call into one 8x8 quadrant of out, so the
    // four luma calls and the two chroma ones fill all 384 values.
    for (ZelInt32 k = 0; k < 4; k++)
        g_ZelH264CodecKernels.upsampleResidual8(luma + 4 * (k / 2) * lumaPitch + 4 * (k % 2), lumaPitch,
                                                out + 64 * k, 8);
    g_ZelH264CodecKernels.upsampleResidual8(cb, chromaPitch, out + 256, 8);
    g_ZelH264CodecKernels.upsampleResidual8(cr, chromaPitch, out + 320, 8);
}

// Upsamples quadrant (qx, qy) of a residual in the context's layout.
void UpsampleMbResidualQuadrant(const MbResidual residual, ZelUint32 qx, ZelUint32 qy, ZelInt16 *out)
{
    // Luma quadrants are stored one after another, but each chroma block is a plain 8x8, so the
    // offset is rows of 8: quadrant (1, 1) starts at 64 * 3 = 192 in luma and 256 + 36 = 292 in
    // Cb.
    const ZelInt32 chroma = 4 * (ZelInt32)qy * 8 + 4 * (ZelInt32)qx;
    UpsampleQuadrant(residual + 64 * (2 * qy + qx), 8, residual + 256 + chroma, residual + 320 + chroma, 8, out);
}

// One 4x4 block of levels at their coefficient positions to residuals;
// dc, when given, replaces the scaled DC coefficient.
void LevelsToResidual4x4(ZelH264MbContext *context, const ZelInt16 *levels, ZelInt32 pitch, ZelInt32 qp,
                         const ZelInt32 *dc, ZelInt16 *out)
{
    ZelInt16 c[16];
    g_ZelH264CodecKernels.dequant4x4(levels, pitch, c, 4, qp);
    // Must follow the dequantization, which writes c[0] too; the given DC has already been scaled
    // with its own transform.
    if (dc != nullptr)
        c[0] = (ZelInt16)*dc;
    context->inverse4x4(c, 4, out, 8);
}

// The residual of macroblock (mbX, mbY) rebuilt from the levels in planes.
void MbResidualFromLevels(ZelH264MbContext *context, const ZelH264Picture *planes, const ZelH264MbRecord *record,
                          ZelUint32 mbX, ZelUint32 mbY, MbResidual out)
{
    const ZelInt32 lumaPitch = planes->lumaPitch, chromaPitch = planes->chromaPitch;
    const ZelInt16 *luma = planes->wideLuma[0] + (ZelInt32)(16 * mbY) * lumaPitch + (ZelInt32)(16 * mbX);
    NoteWideMbRead(planes, mbX, mbY);
    // Raster block positions become quadrant layout: block bx 2, by 3 goes to 64 * 3 + 32 = 224,
    // the lower left 4x4 of the last quadrant.
    for (ZelInt32 by = 0; by < 4; by++)
        for (ZelInt32 bx = 0; bx < 4; bx++)
            LevelsToResidual4x4(context, luma + 4 * by * lumaPitch + 4 * bx, lumaPitch, record->qpY, nullptr,
                                out + 64 * (2 * (by / 2) + bx / 2) + 4 * (by % 2) * 8 + 4 * (bx % 2));
    for (ZelInt32 component = 0; component < 2; component++)
    {
        // Cr has a QP of its own only when the record says so; Cb always uses qpC.
        const ZelInt32 qpc = component == 1 && record->qpCrDiffers ? record->qpCr : record->qpC;
        const ZelInt16 *plane =
            planes->wideChroma[component] + (ZelInt32)(8 * mbY) * chromaPitch + (ZelInt32)(8 * mbX);
        // The four chroma DC levels of a component are transformed together before any of its
        // blocks, as every block needs its share of the result.
        ZelInt16 dcLevels[4];
        ZelInt32 dc[4];
        ZelH264GatherChromaDc(dcLevels, plane, chromaPitch);
        ZelH264InverseChromaDc(dcLevels, qpc, dc);
        for (ZelInt32 k = 0; k < 4; k++)
            LevelsToResidual4x4(context, plane + 4 * (k / 2) * chromaPitch + 4 * (k % 2), chromaPitch, qpc, &dc[k],
                                out + 256 + 64 * component + 4 * (k / 2) * 8 + 4 * (k % 2));
    }
}

void AddMbResidual(MbResidual sum, const MbResidual addend)
{
    // Six 8x8 parts: four luma quadrants, Cb and Cr. The sum is written back over the first
    // operand.
    for (ZelInt32 k = 0; k < 6; k++)
        ZelVideoAddWords8x8(sum + 64 * k, 8, addend + 64 * k, 8, sum + 64 * k, 8);
}

}  // namespace

// Upsamples without asking whether the base has a residual; the records are not consulted, so that
// test is the caller's, as in ZelH264PredictResidualFromBase.
void ZelH264UpsampleBaseResidual(ZelH264MbContext *context, const ZelH264Picture *baseResidual,
                                 const ZelH264MbRecord *baseRecords, ZelUint32 baseWidthInMbs)
{
    (void)baseRecords;
    (void)baseWidthInMbs;
    // The quadrant's first sample in the base planes.
    const ZelInt32 x = (ZelInt32)context->mbX, y = (ZelInt32)context->mbY;
    // For mbX 5 and mbY 2 the quadrant starts at luma x 32 + 8 = 40, y 16, and at chroma x 20, y
    // 8.
    const ZelInt32 lumaX = 16 * (x / 2) + 8 * (x % 2), lumaY = 16 * (y / 2) + 8 * (y % 2);
    const ZelInt32 lumaPitch = baseResidual->lumaPitch, chromaPitch = baseResidual->chromaPitch;
    const ZelInt32 chromaOffset = (lumaY / 2) * chromaPitch + lumaX / 2;
    // The quadrant's 8x8 luma and 4x4 chroma values, read by the upsampling
    // kernel the race detector does not check (ZelTsanAnnotate.h).
    ZelTsanReadRows(baseResidual->wideLuma[0] + lumaY * lumaPitch + lumaX, lumaPitch * 2, 8 * 2, 8);
    ZelTsanReadRows(baseResidual->wideChroma[0] + chromaOffset, chromaPitch * 2, 4 * 2, 4);
    ZelTsanReadRows(baseResidual->wideChroma[1] + chromaOffset, chromaPitch * 2, 4 * 2, 4);
    UpsampleQuadrant(baseResidual->wideLuma[0] + lumaY * lumaPitch + lumaX, lumaPitch,
                     baseResidual->wideChroma[0] + chromaOffset, baseResidual->wideChroma[1] + chromaOffset,
                     chromaPitch, context->residual);
}

// Predicts the residual whether the base planes hold finished residuals or still hold levels. In
// the second case the base macroblock is rebuilt here, together with what it was itself predicted
// from. ZEL_FALSE means the base has nothing to give and context->residual was not written.
ZelBool ZelH264PredictResidualFromBaseLevels(const ZelH264Picture *base, const ZelH264MbRecord *baseRecords,
                                             ZelUint32 baseWidthInMbs, const ZelH264Picture *baseOfBase,
                                             const ZelH264MbRecord *baseOfBaseRecords,
                                             ZelUint32 baseOfBaseWidthInMbs, ZelH264MbContext *context,
                                             ZelBool dyadic, ZelBool keepBaseResidual)
{
    // The planes already hold residual values, so the levels path and the third layer are not
    // needed.
    if (keepBaseResidual)
        return dyadic ? ZelH264PredictResidualFromBase(base, baseRecords, baseWidthInMbs, context)
                      : ZelH264CopyBaseResidualMb(base, baseRecords, baseWidthInMbs, context);
    const ZelUint32 baseX = dyadic ? context->mbX / 2 : context->mbX, baseY = dyadic ? context->mbY / 2 : context->mbY;
    const ZelH264MbRecord *record = &baseRecords[baseY * baseWidthInMbs + baseX];
    if (!HasResidual(record))
        return ZEL_FALSE;
    MbResidual residual;
    MbResidualFromLevels(context, base, record, baseX, baseY, residual);
    // The base's levels give only its own part of the residual. When it was itself predicted, the
    // part from the layer below it has to be added before the result is passed on. A null
    // baseOfBase leaves that part out.
    if (record->residualPrediction && baseOfBase != nullptr)
    {
        // This lower step is always dyadic, whatever the dyadic argument says about the upper one.
        const ZelH264MbRecord *below = &baseOfBaseRecords[(baseY / 2) * baseOfBaseWidthInMbs + baseX / 2];
        if (HasResidual(below))
        {
            // Neither array needs clearing, because the rebuild and the upsampling each write all
            // 384 values.
            MbResidual belowResidual, upsampled;
            MbResidualFromLevels(context, baseOfBase, below, baseX / 2, baseY / 2, belowResidual);
            UpsampleMbResidualQuadrant(belowResidual, baseX % 2, baseY % 2, upsampled);
            // Quadrant layout on both sides: the sum is taken part by part.
            AddMbResidual(upsampled, residual);
            memcpy(residual, upsampled, sizeof residual);
        }
    }
    // Upsampling comes last, on the complete sum. For layers of equal size both sides have the
    // same layout, and a plain copy does.
    if (dyadic)
        UpsampleMbResidualQuadrant(residual, context->mbX % 2, context->mbY % 2, context->residual);
    else
        for (ZelInt32 k = 0; k < 6; k++)
            ZelVideoCopyWords8x8(residual + 64 * k, 8, context->residual + 64 * k, 8);
    return ZEL_TRUE;
}

// The same-size counterpart of ZelH264PredictResidualFromBase, with the same return rule:
// ZEL_FALSE leaves the context's residual untouched.
ZelBool ZelH264CopyBaseResidualMb(const ZelH264Picture *baseResidual, const ZelH264MbRecord *baseRecords,
                                  ZelUint32 baseWidthInMbs, ZelH264MbContext *context)
{
    const ZelUint32 x = context->mbX, y = context->mbY;
    if (!HasResidual(&baseRecords[y * baseWidthInMbs + x]))
        return ZEL_FALSE;
    NoteWideMbRead(baseResidual, x, y);
    const ZelInt32 lumaPitch = baseResidual->lumaPitch, chromaPitch = baseResidual->chromaPitch;
    const ZelInt16 *luma = baseResidual->wideLuma[0] + (ZelInt32)(16 * y) * lumaPitch + (ZelInt32)(16 * x);
    // The picture stores the macroblock as a raster with the plane's pitch, while the context
    // wants the quadrants one after another, so the copy also rearranges.
    for (ZelInt32 k = 0; k < 4; k++)
        ZelVideoCopyWords8x8(luma + 8 * (k / 2) * lumaPitch + 8 * (k % 2), lumaPitch, context->residual + 64 * k,
                             8);
    const ZelInt32 chromaOffset = (ZelInt32)(8 * y) * chromaPitch + (ZelInt32)(8 * x);
    ZelVideoCopyWords8x8(baseResidual->wideChroma[0] + chromaOffset, chromaPitch, context->residual + 256, 8);
    ZelVideoCopyWords8x8(baseResidual->wideChroma[1] + chromaOffset, chromaPitch, context->residual + 320, 8);
    return ZEL_TRUE;
}

// ---------------------------------------------------------------------------
// Level prediction.

ZelInt32 ZelH264ScaleBaseLevel(ZelInt32 level, ZelInt32 qp, ZelInt32 baseQp)
{
    // Six QP steps double the scale, so k % 6 picks the fraction and k / 6 the power of two. The
    // type is 64-bit because the product can pass 32 bits: a base QP of 51 against 0 multiplies by
    // 11 << 17.
    static const ZelInt64 factor[6] = {8, 9, 10, 11, 13, 14};
    // Equal QPs give k = 54, thus 8 << 9 = 4096, and the shift by 12 returns the level unchanged.
    ZelInt32 k = baseQp - qp + 54;
    if (k < 0)
        k = 0;  // QPs outside 0..51 only; the factor then rounds to nothing
    // For base QP 28 and QP 26, k is 56 and the factor 10 << 9 = 5120, so level 7 becomes 35840 >>
    // 12 = 8. Multiplying by the power of two avoids a left shift of a negative level.
    return (ZelInt32)((factor[k % 6] * level * ((ZelInt64)1 << (k / 6))) >> 12);
}

static void AddScaled(ZelInt16 *out, ZelInt32 pitch, const ZelInt16 *base, ZelInt32 basePitch, ZelInt32 size,
                      bool skipDc, ZelInt32 qp, ZelInt32 baseQp)
{
    for (ZelInt32 row = 0; row < size; row++)
        for (ZelInt32 column = 0; column < size; column++)
        {
            // Leaves out the first coefficient of every 4x4 block.
            if (skipDc && row % 4 == 0 && column % 4 == 0)
                continue;
            ZelInt16 *o = &out[row * pitch + column];
            *o = (ZelInt16)(*o + ZelH264ScaleBaseLevel(base[row * basePitch + column], qp, baseQp));
        }
}

// Adds the base's levels, rescaled to this layer's QP, onto what the outputs already hold, so they
// must be initialized. Chroma DC is left out here because those levels are kept apart;
// ZelH264AddScaledBaseDcLevels adds them. Luma DC is included.
void ZelH264AddScaledBaseLevels(ZelInt16 *lumaOut, ZelInt16 *cbOut, ZelInt16 *crOut, ZelInt32 lumaPitch,
                                ZelInt32 chromaPitch, const ZelInt16 *baseLuma, const ZelInt16 *baseCb,
                                const ZelInt16 *baseCr, ZelInt32 baseLumaPitch, ZelInt32 baseChromaPitch,
                                ZelInt32 qpY, ZelInt32 qpC, ZelInt32 baseQpY, ZelInt32 baseQpC)
{
    AddScaled(lumaOut, lumaPitch, baseLuma, baseLumaPitch, 16, false, qpY, baseQpY);
    AddScaled(cbOut, chromaPitch, baseCb, baseChromaPitch, 8, true, qpC, baseQpC);
    AddScaled(crOut, chromaPitch, baseCr, baseChromaPitch, 8, true, qpC, baseQpC);
}

void ZelH264AddScaledBaseDcLevels(ZelH264MbContext *context, const ZelInt16 *baseLuma, const ZelInt16 *baseCb,
                                  const ZelInt16 *baseCr, ZelInt32 baseLumaPitch, ZelInt32 baseChromaPitch,
                                  ZelInt32 qpY, ZelInt32 qpC, ZelInt32 baseQpY, ZelInt32 baseQpC)
{
    // The layout is 16 luma values in z-scan order, then four for Cb and four for Cr.
    ZelInt16 *dc = context->dcLevels;
    for (ZelInt32 b = 0; b < 16; b++)
    {
        // z-scan block b: column bits 0 and 2, row bits 1 and 3.
        const ZelInt32 column = (b & 1) | ((b >> 1) & 2), row = ((b >> 1) & 1) | ((b >> 2) & 2);
        // Block 6, for example, is column 2, row 1, so its DC is read at luma x 8, y 4 of the base
        // macroblock.
        dc[b] = (ZelInt16)(dc[b] + ZelH264ScaleBaseLevel(baseLuma[4 * row * baseLumaPitch + 4 * column], qpY, baseQpY));
    }
    const ZelInt16 *planes[2] = {baseCb, baseCr};
    for (ZelInt32 c = 0; c < 2; c++)
        for (ZelInt32 k = 0; k < 4; k++)
        {
            ZelInt16 *o = &dc[16 + 4 * c + k];
            *o = (ZelInt16)(*o + ZelH264ScaleBaseLevel(planes[c][4 * (k / 2) * baseChromaPitch + 4 * (k % 2)], qpC,
                                                        baseQpC));
        }
}

// ---------------------------------------------------------------------------
// Base coefficients in the encoder's transform domain. The core transform's
// basis rows have norms 2, sqrt(10), 2, sqrt(10); a base value v becomes
// 4v / (n_row * n_column) in fixed point: v / 4, about v / sqrt(10) (20/64)
// and about 4v / 10 (25/64).

static ZelInt32 ScaleToForwardNorm(ZelInt32 value, ZelInt32 row, ZelInt32 column)
{
    // Counts how many of the two positions are odd, as that alone decides the factor. For 100 the
    // three cases give 25, 31 and 39.
    const int odd = (row & 1) + (column & 1);
    if (odd == 0)
        return (value + 2) >> 2;
    if (odd == 1)
        return (20 * value + 32) >> 6;
    return (25 * value + 32) >> 6;
}

// Takes the base's share out of the forward-transformed coefficients in place, leaving the
// difference. It must therefore run once per macroblock, after the transform has filled
// context->coefficients.
void ZelH264SubtractBaseCoefficients(const ZelH264Picture *baseValues, ZelH264MbContext *context)
{
    const ZelInt32 mbX = (ZelInt32)context->mbX, mbY = (ZelInt32)context->mbY;
    const ZelInt32 lumaPitch = baseValues->lumaPitch, chromaPitch = baseValues->chromaPitch;
    const ZelInt16 *luma = baseValues->wideLuma[0] + 16 * mbY * lumaPitch + 16 * mbX;
    for (ZelInt32 y = 0; y < 16; y++)
        for (ZelInt32 x = 0; x < 16; x++)
        {
            // Luma is laid out as 8x8 quadrants with rows of 8: x 9, y 3 lies in quadrant 1 at 64
            // + 24 + 1 = 89. The remainders by 4 below give the position inside the 4x4 transform
            // block.
            ZelInt16 *c = &context->coefficients[64 * (2 * (y / 8) + x / 8) + 8 * (y % 8) + x % 8];
            *c = (ZelInt16)(*c - ScaleToForwardNorm(luma[y * lumaPitch + x], y % 4, x % 4));
        }
    for (ZelInt32 component = 0; component < 2; component++)
    {
        const ZelInt16 *plane = baseValues->wideChroma[component] + 8 * mbY * chromaPitch + 8 * mbX;
        ZelInt16 *blocks = context->coefficients + 256 + 64 * component;
        for (ZelInt32 k = 0; k < 4; k++)
        {
            const ZelInt16 *base = plane + 4 * (k / 2) * chromaPitch + 4 * (k % 2);
            for (ZelInt32 row = 0; row < 4; row++)
                for (ZelInt32 column = 0; column < 4; column++)
                {
                    const ZelInt32 v = base[row * chromaPitch + column];
                    // Chroma differs from luma here: each 4x4 block holds its 16 values in a row.
                    // Its DC is halved with rounding, not quartered like a luma DC, so the general
                    // scaling must not be used for it.
                    ZelInt16 *c = &blocks[16 * k + 4 * row + column];
                    *c = (ZelInt16)(*c - (row == 0 && column == 0 ? (v + 1) >> 1 : ScaleToForwardNorm(v, row, column)));
                }
        }
    }
}
