#include "ZelH264HierarchicalSearch.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZEL_HME_WIDE_WINDOW 1
#define ZEL_HME_AVX2 __attribute__((target("avx2")))
#endif

#include "ZelBlockKernels.h"
#include "ZelH264EncBarrier.h"
#include "ZelH264MotionSearch.h"
#include "ZelProcessor.h"
#include "ZelTsanAnnotate.h"

namespace {

template <typename T>
bool Allocate(ZelAllocator *allocator, T *&array, ZelUint32 count)
{
    array = (T *)ZelAllocatorAllocate(allocator, count * (ZelUint32)sizeof(T));
    if (array != nullptr)
        memset(array, 0, count * sizeof(T));
    return array != nullptr;
}

template <typename T>
void Free(ZelAllocator *allocator, T *&array, ZelUint32 count)
{
    if (array != nullptr)
        ZelAllocatorDeallocate(allocator, array, count * (ZelUint32)sizeof(T));
    array = nullptr;
}

void FreeArrays(ZelH264HmeLevel *level)
{
    const ZelUint32 n = level->allocated;
    Free(level->allocator, level->vectors, n);
    Free(level->allocator, level->staticMap, n);
    Free(level->allocator, level->gridMap, n);
    Free(level->allocator, level->minX, n);
    Free(level->allocator, level->maxX, n);
    Free(level->allocator, level->minY, n);
    Free(level->allocator, level->maxY, n);
    level->allocated = 0;
}

// The level's source and reference pictures: the current picture's pyramid
// and the first reference's chain of halvings, level 0 at half size.
const ZelH264Picture *LevelPicture(const ZelH264Picture *first, ZelUint32 steps)
{
    for (ZelUint32 i = 0; i < steps && first != nullptr; i++)
        first = first->smaller;
    return first;
}

struct BlockSearch
{
    const ZelH264HmeLevel *level;
    const ZelUint8 *source;
    ZelInt32 sourcePitch;
    const ZelUint8 *reference;  // at the block
    ZelInt32 referencePitch;
    ZelUint32 index;
    // The block's vector bounds, looked up once: every candidate is held in
    // them.
    ZelInt32 minX, maxX, minY, maxY;
#if defined(__SSE2__)
    __m128i sourceRows;  // the block's four rows of four, loaded once
#endif
};

// The 4x4 sum against the reference block at an address: a few hundred
// thousand a picture, each of a few instructions, so formed here against
// the rows loaded once rather than through the kernel table.
ZelUint32 BlockSad(const BlockSearch &search, const ZelUint8 *reference)
{
#if defined(__SSE2__)
    const ZelIntPtr pitch = search.referencePitch;
    ZelInt32 rows[4];
    for (int row = 0; row < 4; row++)
        memcpy(&rows[row], reference + row * pitch, 4);
    const __m128i sums = _mm_sad_epu8(search.sourceRows, _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]));
    return (ZelUint32)_mm_cvtsi128_si32(sums) + (ZelUint32)_mm_extract_epi16(sums, 4);
#else
    return ZelVideoSad4x4(search.source, search.sourcePitch, reference, search.referencePitch);
#endif
}

// The level's source and reference pictures (null when the layer has no
// reference), found once for a run of blocks.
struct LevelPictures
{
    const ZelH264Picture *source;
    const ZelH264Picture *reference;
};

LevelPictures FindPictures(const ZelH264HmeLevel *level, const ZelH264EncLayer *layer)
{
    LevelPictures pictures = {LevelPicture(layer->pyramid, level->levelIndex), nullptr};
    const ZelH264Dpb *dpb = layer->dpb;
    if (dpb != nullptr && dpb->refList0Size != 0 && dpb->refList0[0] != nullptr)
        pictures.reference = LevelPicture(dpb->refList0[0], level->levelIndex + 1);
    return pictures;
}

// Inline, as the sums and costs below: a few hundred thousand blocks a
// picture, each of a few sums of 4x4 blocks.
inline __attribute__((always_inline)) bool SetUpBlock(BlockSearch *search, const ZelH264HmeLevel *level,
                                                      const LevelPictures &pictures, ZelUint32 column, ZelUint32 row)
{
    const ZelH264Picture *source = pictures.source, *reference = pictures.reference;
    if (source == nullptr || reference == nullptr)
        return false;
    search->level = level;
    search->sourcePitch = source->lumaPitch;
    search->source = source->y + (ZelIntPtr)(4 * row) * source->lumaPitch + 4 * column;
    search->referencePitch = reference->lumaPitch;
    search->reference = reference->y + (ZelIntPtr)(4 * row) * reference->lumaPitch + 4 * column;
    search->index = row * level->width + column;
    search->minX = level->minX[search->index];
    search->maxX = level->maxX[search->index];
    search->minY = level->minY[search->index];
    search->maxY = level->maxY[search->index];
    // Every search of the block sums against its source samples, through a
    // kernel the race detector does not check (ZelTsanAnnotate.h).
    ZelTsanReadRows(search->source, search->sourcePitch, 4, 4);
#if defined(__SSE2__)
    ZelInt32 rows[4];
    for (int r = 0; r < 4; r++)
        memcpy(&rows[r], search->source + (ZelIntPtr)r * search->sourcePitch, 4);
    search->sourceRows = _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]);
#endif
    return true;
}

// The vector held inside the block's bounds, so no block is read further
// than 16 samples outside the level's picture.
ZelH264Mv HeldIn(ZelH264Mv v, ZelInt32 minX, ZelInt32 maxX, ZelInt32 minY, ZelInt32 maxY)
{
    v.x = (ZelInt16)ZelH264Clamp(v.x, minX, maxX);
    v.y = (ZelInt16)ZelH264Clamp(v.y, minY, maxY);
    return v;
}

ZelH264Mv Bounded(const BlockSearch &search, ZelH264Mv v)
{
    return HeldIn(v, search.minX, search.maxX, search.minY, search.maxY);
}

inline __attribute__((always_inline)) ZelUint32 Sad(const BlockSearch &search, ZelH264Mv v)
{
    v = Bounded(search, v);
    return BlockSad(search, search.reference + (ZelIntPtr)v.y * search.referencePitch + v.x);
}

ZelUint32 ScaledSad(const BlockSearch &search, ZelH264Mv v)
{
    return Sad(search, v) << (2 * search.level->levelIndex + 2);
}

ZelUint32 VectorBits(const ZelH264HmeLevel *level, ZelInt32 d)
{
    return ZelH264MvBits(d * (1 << (level->levelIndex + 3)));
}

// The cost of a candidate against the predictor at full resolution.
inline __attribute__((always_inline)) ZelUint32 ZelH264HmeBlockCost(const BlockSearch &search, ZelH264Mv v,
                                                                     ZelH264Mv p)
{
    const ZelH264HmeLevel *level = search.level;
    return ScaledSad(search, v) + level->lambda * (VectorBits(level, v.x - p.x) + VectorBits(level, v.y - p.y));
}

ZelH264Mv ZelH264HmePredict(const BlockSearch &search, ZelUint32 column, ZelUint32 row)
{
    const ZelH264HmeLevel *level = search.level;
    const bool hasLeft = column >= level->sparseX, hasUp = row >= level->sparseY;
    ZelH264Mv zero = {0, 0};
    if (hasLeft && hasUp)
    {
        const ZelH264Mv left = level->vectors[search.index - level->sparseX];
        const ZelH264Mv up = level->vectors[search.index - level->sparseY * level->width];
        const ZelH264Mv upLeft = level->vectors[search.index - level->sparseY * level->width - level->sparseX];
        ZelH264Mv best = left;
        ZelUint32 bestSad = Sad(search, left);
        if (!ZelH264MvEqual(up, left))
        {
            ZelUint32 sad = Sad(search, up);
            if (sad < bestSad)
            {
                best = up;
                bestSad = sad;
            }
        }
        if (!ZelH264MvEqual(upLeft, left) && !ZelH264MvEqual(upLeft, up) && Sad(search, upLeft) < bestSad)
            best = upLeft;
        return best;
    }
    if (hasLeft)
        return level->vectors[search.index - level->sparseX];
    if (hasUp)
        return level->vectors[search.index - level->sparseY * level->width];
    return zero;
}

ZelUint32 ZeroDifferenceCost(const BlockSearch &search, ZelH264Mv v)
{
    return ScaledSad(search, v) + 2 * search.level->lambda * ZelH264MvBits(0);
}

// The search's starting vector and its cost: the vector projected from the
// coarser level, or on the coarsest level zero or the predictor, whichever is
// cheaper (the predictor only while it stays below twice the skip threshold).
ZelH264Mv ZelH264HmeStart(const BlockSearch &search, ZelH264Mv predictor, ZelUint32 *bestCost)
{
    const ZelH264HmeLevel *level = search.level;
    const ZelH264Mv zero = {0, 0};
    if (level->coarser != nullptr)
    {
        const ZelH264Mv best = Bounded(search, level->vectors[search.index]);
        *bestCost = ZelH264HmeBlockCost(search, best, predictor);
        return best;
    }
    ZelH264Mv best = zero;
    *bestCost = ZelH264HmeBlockCost(search, zero, predictor);
    const ZelH264Mv p = Bounded(search, predictor);
    if (!ZelH264MvEqual(p, zero))
    {
        ZelUint32 cost = ZeroDifferenceCost(search, p);
        if (cost < *bestCost && cost < 2u * ZelH264EncSkipThresholdTable[level->qp])
        {
            best = p;
            *bestCost = cost;
        }
    }
    return best;
}

#if defined(ZEL_HME_WIDE_WINDOW)
// Each of the two finest levels' vector bits by component difference d in
// samples of the level, for d from -256 to 287, so that a window's columns
// or rows are a run of bytes. Past +-191 every length is the longest, so a
// run held in the table's span has the lengths of the run asked.
struct LevelBitRuns
{
    static constexpr ZelInt32 kHalf = 256;
    ZelUint8 bits[2][2 * kHalf + 32];
};

LevelBitRuns MakeLevelBitRuns()
{
    LevelBitRuns made;
    for (ZelUint32 level = 0; level < 2; level++)
        for (ZelInt32 i = 0; i < 2 * LevelBitRuns::kHalf + 32; i++)
            made.bits[level][i] = (ZelUint8)ZelH264MvBits((i - LevelBitRuns::kHalf) * (1 << (level + 3)));
    return made;
}

// Made at start-up from the bits table, which is constant-initialised.
const LevelBitRuns kLevelBitRuns = MakeLevelBitRuns();

inline const ZelUint8 *LevelBitRun(ZelUint32 levelIndex, ZelInt32 d)
{
    return &kLevelBitRuns.bits[levelIndex][ZelH264Clamp(d, -LevelBitRuns::kHalf, LevelBitRuns::kHalf) +
                                           LevelBitRuns::kHalf];
}

// A window of 9 or 17 columns and up to 17 rows, for processors with AVX2:
// eight columns of two rows at once, each half of the register a row, from
// four eight-position sums of the block's rows; the last column one sum at
// a time. The sums read each reference row from four samples before the
// group's first column, which lies inside the picture's border as every
// block the bounds allow does. Costs are 16-bit and saturate at 65535, so
// the form serves where the cost the search starts from is below that and
// the scaled sums fit 16 bits (shift at most 4). Every position's cost is
// formed, but for pairs of rows whose bits alone exceed the starting cost
// (no position there can win), which hold none; the best is then the cheapest position, the
// first of them column by column and down a column, as the walk one
// position at a time finds it, and moves only when cheaper than the start.
ZEL_HME_AVX2 void WideWindowSearch(const BlockSearch &search, ZelH264Mv predictor, ZelInt32 lowX, ZelInt32 highX,
                                   ZelInt32 lowY, ZelInt32 highY, ZelUint32 shift, ZelH264Mv *best,
                                   ZelUint32 *bestCost)
{
    const ZelH264HmeLevel *level = search.level;
    const ZelUint32 limit = *bestCost, lambda = level->lambda;
    const ZelInt32 last = highX - lowX, groups = last / 8, height = highY - lowY + 1;
    // Lengths of at most 23 bits, so lambda times two of them fits 16 bits.
    const __m256i columnBits = _mm256_mullo_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(
            LevelBitRun(level->levelIndex, lowX - predictor.x)))),
        _mm256_set1_epi16((short)lambda));
    const __m256i columnGroups[2] = {_mm256_permute4x64_epi64(columnBits, 0x44),
                                     _mm256_permute4x64_epi64(columnBits, 0xEE)};
    const ZelUint32 lastBits = lambda * *LevelBitRun(level->levelIndex, highX - predictor.x);
    const ZelInt32 nearestX = ZelH264Clamp((ZelInt32)predictor.x, lowX, highX);
    const ZelUint32 fewestX = lambda * *LevelBitRun(level->levelIndex, nearestX - predictor.x);
    const ZelUint8 *rowRun = LevelBitRun(level->levelIndex, lowY - predictor.y);
    ZelUint32 rowBits[18];
    for (ZelInt32 i = 0; i < height; i++)
        rowBits[i] = lambda * rowRun[i];
    rowBits[height] = rowBits[height - 1];
    __m256i rows[4];
    for (int r = 0; r < 4; r++)
    {
        ZelInt32 word;
        memcpy(&word, search.source + (ZelIntPtr)r * search.sourcePitch, 4);
        rows[r] = _mm256_set1_epi32(word);
    }
    const __m128i count = _mm_cvtsi32_si128((int)shift);
    const ZelIntPtr pitch = search.referencePitch;
    alignas(16) ZelUint16 costs[18][16];
    ZelUint32 lastCosts[18];
    bool formed[9];  // by pair of rows: their costs were formed
    __m256i minimum[2] = {_mm256_set1_epi16(-1), _mm256_set1_epi16(-1)};
    ZelUint32 lastMinimum = 0xFFFFFFFFu;
    for (ZelInt32 i = 0; i < height; i += 2)
    {
        // The second row of an odd last pair repeats the first.
        const ZelIntPtr next = i + 1 < height ? pitch : 0;
        const ZelUint32 fewestY = rowBits[i] < rowBits[i + 1] ? rowBits[i] : rowBits[i + 1];
        lastCosts[i] = lastCosts[i + 1] = 0xFFFFFFFFu;
        formed[i / 2] = fewestY + fewestX <= limit;
        if (!formed[i / 2])
            continue;
        const ZelUint8 *at = search.reference + (ZelIntPtr)(lowY + i) * pitch + lowX;
        const __m256i bitsY = _mm256_set_m128i(_mm_set1_epi16((short)rowBits[i + 1]), _mm_set1_epi16((short)rowBits[i]));
        for (ZelInt32 g = 0; g < groups; g++)
        {
            __m256i sums = _mm256_setzero_si256();
            for (int r = 0; r < 4; r++)
            {
                const ZelUint8 *row = at + r * pitch + 8 * g - 4;
                const __m256i reference = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + next)), 1);
                sums = _mm256_add_epi16(sums, _mm256_mpsadbw_epu8(reference, rows[r], 0x24));
            }
            const __m256i bits = _mm256_add_epi16(columnGroups[g], bitsY);
            const __m256i cost = _mm256_adds_epu16(_mm256_sll_epi16(sums, count), bits);
            _mm_store_si128(reinterpret_cast<__m128i *>(&costs[i][8 * g]), _mm256_castsi256_si128(cost));
            _mm_store_si128(reinterpret_cast<__m128i *>(&costs[i + 1][8 * g]), _mm256_extracti128_si256(cost, 1));
            minimum[g] = _mm256_min_epu16(minimum[g], cost);
        }
        for (ZelInt32 j = i; j < i + 2 && j < height; j++)
            if (rowBits[j] + lastBits <= limit)
            {
                lastCosts[j] = (BlockSad(search, at + (j - i) * pitch + last) << shift) + rowBits[j] + lastBits;
                lastMinimum = lastCosts[j] < lastMinimum ? lastCosts[j] : lastMinimum;
            }
    }
    // Each column's cheapest cost, then the cheapest of all.
    const __m256i columnsLeast =
        _mm256_set_m128i(_mm_min_epu16(_mm256_castsi256_si128(minimum[1]), _mm256_extracti128_si256(minimum[1], 1)),
                         _mm_min_epu16(_mm256_castsi256_si128(minimum[0]), _mm256_extracti128_si256(minimum[0], 1)));
    const __m128i least = _mm_min_epu16(_mm256_castsi256_si128(columnsLeast), _mm256_extracti128_si256(columnsLeast, 1));
    ZelUint32 cheapest = (ZelUint32)_mm_extract_epi16(_mm_minpos_epu16(least), 0);
    if (lastMinimum < cheapest)
        cheapest = lastMinimum;
    if (cheapest >= limit)
        return;
    // The first column holding it, then its first row.
    ZelUint32 lanes =
        (ZelUint32)_mm256_movemask_epi8(_mm256_cmpeq_epi16(columnsLeast, _mm256_set1_epi16((short)cheapest)));
    lanes &= groups == 2 ? 0xFFFFFFFFu : 0xFFFFu;
    const ZelInt32 k = lanes != 0 ? __builtin_ctz(lanes) / 2 : last;
    ZelInt32 i = 0;
    if (k < last)
        while (!formed[i / 2] || costs[i][k] != cheapest)
            i++;
    else
        while (lastCosts[i] != cheapest)
            i++;
    *bestCost = cheapest;
    best->x = (ZelInt16)(lowX + k);
    best->y = (ZelInt16)(lowY + i);
}
#endif

// The exhaustive window around the start, clipped to the bounds; best and
// its cost move to a strictly cheaper vector. Wide: the processor has AVX2.
void ZelH264HmeFullSearch(const BlockSearch &search, ZelH264Mv predictor, ZelH264Mv *best, ZelUint32 *bestCost,
                          bool wide)
{
    const ZelH264HmeLevel *level = search.level;
    const ZelInt32 lowX = ZelH264Clamp(best->x - (ZelInt32)level->rangeX, search.minX, 32767);
    const ZelInt32 highX = ZelH264Clamp(best->x + (ZelInt32)level->rangeX, -32768, search.maxX);
    const ZelInt32 lowY = ZelH264Clamp(best->y - (ZelInt32)level->rangeY, search.minY, 32767);
    const ZelInt32 highY = ZelH264Clamp(best->y + (ZelInt32)level->rangeY, -32768, search.maxY);
    const ZelH264Mv start = *best;
    // A window of the start alone (the finer levels search none): nothing
    // to try.
    if (lowX == highX && lowY == highY && lowX == start.x && lowY == start.y)
        return;
    const ZelUint32 shift = 2 * level->levelIndex + 2;
#if defined(ZEL_HME_WIDE_WINDOW)
    if (wide && (highX - lowX == 8 || highX - lowX == 16) && highY - lowY <= 16 && shift <= 4 &&
        *bestCost < 65535u)
    {
        WideWindowSearch(search, predictor, lowX, highX, lowY, highY, shift, best, bestCost);
        return;
    }
#else
    (void)wide;
#endif
    // A component's bits grow with its distance from the predictor's, the
    // same either side; the best cost only falls. So once past the
    // predictor a position whose bits alone exceed the best cost ends its
    // column, and a column whose own bits with the fewest any row gives
    // exceed it ends the window: every position skipped there would have
    // been skipped one by one.
    const ZelInt32 nearestY = ZelH264Clamp((ZelInt32)predictor.y, lowY, highY);
    const ZelUint32 fewestBitsY = VectorBits(level, nearestY - predictor.y);
    // The start's own position is summed with the rest rather than looked
    // for at every position: its cost here is at least the cost the search
    // started from (equal, or above where the start is the predictor held in
    // the bounds and was charged no vector bits), and only a strictly lower
    // cost moves the best.
    for (ZelInt32 x = lowX; x <= highX; x++)
    {
        const ZelUint32 bitsX = VectorBits(level, x - predictor.x);
        if (level->lambda * (bitsX + fewestBitsY) > *bestCost)
        {
            if (x >= predictor.x)
                break;
            continue;
        }
        const ZelUint32 columnBits = level->lambda * bitsX;
        const ZelUint8 *column = search.reference + x;
        for (ZelInt32 y = lowY; y <= highY; y++)
        {
            // The vector's bits alone bound its cost from below: when they
            // already exceed the best cost the sum cannot win and is not formed.
            const ZelUint32 bits = columnBits + level->lambda * VectorBits(level, y - predictor.y);
            if (bits > *bestCost)
            {
                if (y >= predictor.y)
                    break;
                continue;
            }
            // The window lies inside the bounds: the position needs no clamp.
            const ZelUint32 cost = (BlockSad(search, column + (ZelIntPtr)y * search.referencePitch) << shift) + bits;
            if (cost < *bestCost)
            {
                *bestCost = cost;
                best->x = (ZelInt16)x;
                best->y = (ZelInt16)y;
            }
        }
    }
}

// The vector of a block off the sparse grid: the lowest SAD among the grid
// blocks around it and zero, in that order (the earlier keeps a tie). A
// candidate held in the bounds at a vector an earlier one took has that
// one's sum, which cannot win, so it is not summed again; a grid block past
// the level's edge stands as a second copy of the first candidate, which is
// skipped alike. The four are held in the bounds at once.
ZelH264Mv ZelH264HmeFillFromGrid(const BlockSearch &search, ZelUint32 column, ZelUint32 row)
{
    const ZelH264HmeLevel *level = search.level;
    const ZelUint32 gc = column - column % level->sparseX, gr = row - row % level->sparseY;
    const ZelH264Mv *grid = &level->vectors[gr * level->width + gc];
    const ZelH264Mv first = grid[0];
    const ZelH264Mv right = gc + level->sparseX < level->width ? grid[level->sparseX] : first;
    const ZelH264Mv below = gr + level->sparseY < level->height ? grid[level->sparseY * level->width] : first;
    ZelUint32 tried[4];
#if defined(__SSE2__)
    auto word = [](ZelH264Mv v) {
        ZelInt32 w;
        memcpy(&w, &v, sizeof w);
        return w;
    };
    // The bounds as 16-bit pairs, packed with saturation: that holds a
    // 16-bit vector alike.
    auto pair = [](ZelInt32 x, ZelInt32 y) {
        const __m128i packed = _mm_packs_epi32(_mm_setr_epi32(x, y, 0, 0), _mm_setzero_si128());
        return _mm_shuffle_epi32(_mm_unpacklo_epi16(_mm_shufflelo_epi16(packed, 0x00), _mm_shufflelo_epi16(packed, 0x55)), 0x00);
    };
    const __m128i held = _mm_min_epi16(_mm_max_epi16(_mm_setr_epi32(word(first), word(right), word(below), 0),
                                                     pair(search.minX, search.minY)),
                                       pair(search.maxX, search.maxY));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(tried), held);
#else
    const ZelH264Mv zero = {0, 0};
    const ZelH264Mv candidates[4] = {first, right, below, zero};
    for (ZelUint32 k = 0; k < 4; k++)
    {
        const ZelH264Mv v = Bounded(search, candidates[k]);
        memcpy(&tried[k], &v, sizeof v);
    }
#endif
    ZelH264Mv best = {0, 0};
    ZelUint32 bestSad = 0xFFFFFFFFu;
    for (ZelUint32 k = 0; k < 4; k++)
    {
        bool again = false;
        for (ZelUint32 j = 0; j < k; j++)
            again = again || tried[j] == tried[k];
        if (again)
            continue;
        ZelH264Mv v;
        memcpy(&v, &tried[k], sizeof v);
        const ZelUint32 sad = BlockSad(search, search.reference + (ZelIntPtr)v.y * search.referencePitch + v.x);
        if (sad < bestSad)
        {
            bestSad = sad;
            best = v;
        }
    }
    return best;
}

}  // namespace

ZelH264Picture *ZelH264PyramidBuild(ZelUint32 levels, ZelUint32 width, ZelUint32 height, ZelAllocator *allocator)
{
    ZelH264Picture *first = nullptr, *last = nullptr;
    for (ZelUint32 i = 0; i < levels; i++, width /= 2, height /= 2)
    {
        ZelH264Picture *picture = (ZelH264Picture *)ZelAllocatorAllocate(allocator, sizeof(ZelH264Picture));
        if (picture == nullptr ||
            ZelH264PictureConstruct(picture, width, height, ZEL_FALSE, ZEL_TRUE, allocator) == nullptr)
        {
            if (picture != nullptr)
                ZelAllocatorDeallocate(allocator, picture, sizeof(ZelH264Picture));
            ZelH264PyramidFree(first, allocator);
            return nullptr;
        }
        picture->larger = last;
        if (last != nullptr)
            last->smaller = picture;
        else
            first = picture;
        last = picture;
    }
    return first;
}

void ZelH264PyramidFree(ZelH264Picture *first, ZelAllocator *allocator)
{
    while (first != nullptr)
    {
        ZelH264Picture *next = first->smaller;
        ZelH264PictureDestruct(first);
        ZelAllocatorDeallocate(allocator, first, sizeof(ZelH264Picture));
        first = next;
    }
}

ZelBool ZelH264HmeAllocLevel(ZelH264HmeLevel *level)
{
    ZelAllocator *a = level->allocator;
    const ZelUint32 n = level->count;
    level->allocated = n;
    if (!Allocate(a, level->vectors, n) || !Allocate(a, level->staticMap, n) || !Allocate(a, level->gridMap, n) ||
        !Allocate(a, level->minX, n) || !Allocate(a, level->maxX, n) || !Allocate(a, level->minY, n) ||
        !Allocate(a, level->maxY, n))
    {
        FreeArrays(level);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelH264HmeSetBounds(ZelH264HmeLevel *level)
{
    for (ZelUint32 row = 0; row < level->height; row++)
        for (ZelUint32 column = 0; column < level->width; column++)
        {
            ZelUint32 i = row * level->width + column;
            level->minX[i] = -4 * ((ZelInt32)column + 4);
            level->maxX[i] = 4 * ((ZelInt32)level->width - (ZelInt32)column + 4);
            level->minY[i] = -4 * ((ZelInt32)row + 4);
            level->maxY[i] = 4 * ((ZelInt32)level->height - (ZelInt32)row + 4);
        }
}

ZelH264Result ZelH264HmeBuildLevels(ZelH264HmeLevel *first, ZelUint32 width, ZelUint32 height, ZelUint32 sparseX,
                                    ZelUint32 sparseY, ZelUint32 rangeX, ZelUint32 rangeY, ZelUint32 levels)
{
    if (levels == 0)
        levels = 1;
    // Steps of 0 would make every block its own grid neighbour.
    sparseX = sparseX == 0 ? 1 : sparseX;
    sparseY = sparseY == 0 ? 1 : sparseY;
    ZelH264HmeLevel *level = first, *finer = nullptr;
    for (ZelUint32 i = 0; i < levels; i++, width /= 2, height /= 2)
    {
        if (level == nullptr)
        {
            level = (ZelH264HmeLevel *)ZelAllocatorAllocate(first->allocator, sizeof(ZelH264HmeLevel));
            if (level == nullptr)
            {
                ZelH264HmeFreeLevels(first);
                return ZEL_H264_ERR_MEMORY;
            }
            memset(level, 0, sizeof *level);
            level->allocator = first->allocator;
            finer->coarser = level;
            level->finer = finer;
        }
        const bool coarsest = i + 1 == levels;
        const ZelUint32 levelSparseX = coarsest ? sparseX : 1, levelSparseY = coarsest ? sparseY : 1;
        // The bounds and the grid depend on the geometry alone, which most
        // pictures keep.
        const bool kept = level->allocated == width * height && level->width == width && level->height == height &&
                          level->sparseX == levelSparseX && level->sparseY == levelSparseY;
        level->width = width;
        level->height = height;
        level->count = width * height;
        level->sparseX = levelSparseX;
        level->sparseY = levelSparseY;
        level->rangeX = coarsest ? rangeX : 0;
        level->rangeY = coarsest ? rangeY : 0;
        level->levelIndex = i;
        level->levelCount = levels;
        level->scale = 2u << i;
        if (level->allocated != level->count)
        {
            FreeArrays(level);
            if (!ZelH264HmeAllocLevel(level))
            {
                ZelH264HmeFreeLevels(first);
                return ZEL_H264_ERR_MEMORY;
            }
        }
        if (!kept)
        {
            ZelH264HmeSetBounds(level);
            for (ZelUint32 row = 0; row < height; row++)
                for (ZelUint32 column = 0; column < width; column++)
                    level->gridMap[row * width + column] =
                        column % level->sparseX == 0 && row % level->sparseY == 0 ? 1 : 0;
        }
        finer = level;
        level = level->coarser;
    }
    // A chain built longer before keeps its further records until freed;
    // they are no longer reached from the coarsest level.
    if (level != nullptr)
    {
        finer->coarser = nullptr;
        level->finer = nullptr;
        ZelH264HmeFreeLevels(level);
        ZelAllocatorDeallocate(level->allocator, level, sizeof(ZelH264HmeLevel));
    }
    return ZEL_H264_OK;
}

void ZelH264HmeFreeLevels(ZelH264HmeLevel *first)
{
    if (first == nullptr)
        return;
    ZelH264HmeLevel *level = first;
    while (level != nullptr)
    {
        ZelH264HmeLevel *next = level->coarser;
        FreeArrays(level);
        if (level != first)
            ZelAllocatorDeallocate(first->allocator, level, sizeof(ZelH264HmeLevel));
        level = next;
    }
    first->coarser = nullptr;
}

void ZelH264HmeSetFrameQp(ZelH264HmeLevel *first, const ZelUint8 referenceQp[4], ZelUint32 position)
{
    ZelUint32 slot = position % 4;
    if (slot == 1)
        slot = 3;
    ZelUint32 qp = referenceQp[slot] > 51 ? 51 : referenceQp[slot];
    for (ZelH264HmeLevel *level = first; level != nullptr; level = level->coarser)
    {
        level->slot = slot;
        level->qp = qp;
        level->lambda = ZelH264EncLambdaTable[qp];
    }
}

ZelH264HmeLevel *ZelH264HmeCoarsest(ZelH264HmeLevel *first)
{
    while (first->coarser != nullptr)
        first = first->coarser;
    return first;
}

namespace {

// Whether the window searches take their AVX2 form, asked once at
// start-up (the processor's own registers, nothing else).
const bool kWideWindows = ZelProcessorHasAvx2() != ZEL_FALSE;

ZelUint32 SearchBlockWith(ZelH264HmeLevel *level, const LevelPictures &pictures, ZelUint32 column, ZelUint32 row,
                          bool wide = kWideWindows)
{
    BlockSearch search;
    const ZelH264Mv zero = {0, 0};
    if (!SetUpBlock(&search, level, pictures, column, row))
    {
        level->vectors[row * level->width + column] = zero;
        return 0;
    }
    const ZelH264Mv predictor = ZelH264HmePredict(search, column, row);
    ZelUint32 bestCost;
    ZelH264Mv best = ZelH264HmeStart(search, predictor, &bestCost);
    // The finer levels search no window: the start, inside the block's
    // bounds, is the window's one position.
    if (level->rangeX != 0 || level->rangeY != 0)
        ZelH264HmeFullSearch(search, predictor, &best, &bestCost, wide);
    level->vectors[search.index] = best;
    return bestCost;
}

}  // namespace

ZelUint32 ZelH264HmeSearchBlock(ZelH264HmeLevel *level, ZelH264EncLayer *layer, ZelUint32 column, ZelUint32 row)
{
    return SearchBlockWith(level, FindPictures(level, layer), column, row);
}

ZelUint32 ZelH264HmeSearchBlockPlain(ZelH264HmeLevel *level, ZelH264EncLayer *layer, ZelUint32 column, ZelUint32 row)
{
    return SearchBlockWith(level, FindPictures(level, layer), column, row, false);
}

namespace {

// A finer level searches no window: its block starts from the vector
// projected from the coarser level, held in the block's bounds, and keeps
// it. The predictor and the cost only the window search and
// ZelH264HmeSearchBlock's caller use; the passes ask neither, so such a
// level's blocks read nothing of one another.
bool KeepsProjection(const ZelH264HmeLevel *level)
{
    return level->coarser != nullptr && level->rangeX == 0 && level->rangeY == 0;
}

// What a level's blocks do, the same for all of them: keep the projection
// (held in the bounds, or zero without pictures) or search.
enum class BlockWork
{
    Zero,
    Hold,
    Search
};

BlockWork WorkOf(const ZelH264HmeLevel *level, const LevelPictures &pictures)
{
    if (!KeepsProjection(level))
        return BlockWork::Search;
    return pictures.source == nullptr || pictures.reference == nullptr ? BlockWork::Zero : BlockWork::Hold;
}

// Inline: a finer level's block is a few loads and stores, a few hundred
// thousand a picture.
inline __attribute__((always_inline)) void SearchOne(ZelH264HmeLevel *level, const LevelPictures &pictures,
                                                     BlockWork work, ZelUint32 column, ZelUint32 row)
{
    const ZelH264Mv zero = {0, 0};
    if (column >= level->width || row >= level->height)
        return;
    ZelUint32 i = row * level->width + column;
    if (!level->gridMap[i] || level->staticMap[i] || work == BlockWork::Zero)
        level->vectors[i] = zero;
    else if (work == BlockWork::Hold)
        level->vectors[i] = HeldIn(level->vectors[i], level->minX[i], level->maxX[i], level->minY[i], level->maxY[i]);
    else
        SearchBlockWith(level, pictures, column, row);
}

#if defined(__SSE2__)
// Two side-by-side blocks' vectors held in their bounds, zero where the
// block is background: vectors, bounds and map at the left one. The bounds
// are packed to 16 bits with saturation, which holds a 16-bit vector alike.
inline __attribute__((always_inline)) __m128i HeldPair(const ZelH264HmeLevel *level, ZelUint32 i)
{
    auto pair = [](const ZelInt32 *bounds) {
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(bounds));
        return _mm_packs_epi32(b, b);
    };
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&level->vectors[i]));
    // Lanes x0 y0 x1 y1.
    const __m128i low = _mm_unpacklo_epi16(pair(&level->minX[i]), pair(&level->minY[i]));
    const __m128i high = _mm_unpacklo_epi16(pair(&level->maxX[i]), pair(&level->maxY[i]));
    const __m128i held = _mm_min_epi16(_mm_max_epi16(v, low), high);
    // Both map bytes spread over their vectors' lanes: a lane of all ones
    // where the byte is 0 (moving), of zeros where not.
    ZelUint16 map;
    memcpy(&map, &level->staticMap[i], sizeof map);
    __m128i bytes = _mm_cvtsi32_si128(map);
    bytes = _mm_unpacklo_epi8(bytes, bytes);
    bytes = _mm_unpacklo_epi16(bytes, bytes);
    return _mm_and_si128(held, _mm_cmpeq_epi32(bytes, _mm_setzero_si128()));
}
#endif

// The finest level's unit is a macroblock: its four blocks in z order.
// Inline: on a level that keeps its projections a unit is a few vector
// operations.
inline __attribute__((always_inline)) void SearchUnit(ZelH264HmeLevel *level, const LevelPictures &pictures, BlockWork work, ZelUint32 column,
                ZelUint32 row)
{
    if (level->levelIndex != 0)
    {
        SearchOne(level, pictures, work, column, row);
        return;
    }
#if defined(__SSE2__)
    // A level that keeps its projections has steps of 1, every block on the
    // grid; its blocks are held two at a time.
    if (work == BlockWork::Hold && level->sparseX == 1 && level->sparseY == 1 && 2 * column + 1 < level->width &&
        2 * row + 1 < level->height)
    {
        const ZelUint32 i = 2 * row * level->width + 2 * column;
        const __m128i top = HeldPair(level, i), bottom = HeldPair(level, i + level->width);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(&level->vectors[i]), top);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(&level->vectors[i + level->width]), bottom);
        return;
    }
#endif
    SearchOne(level, pictures, work, 2 * column, 2 * row);
    SearchOne(level, pictures, work, 2 * column + 1, 2 * row);
    SearchOne(level, pictures, work, 2 * column, 2 * row + 1);
    SearchOne(level, pictures, work, 2 * column + 1, 2 * row + 1);
}

}  // namespace

void ZelH264HmeSearchRange(ZelH264HmeLevel *level, ZelH264EncLayer *layer, ZelUint32 first, ZelUint32 last)
{
    const LevelPictures pictures = FindPictures(level, layer);
    const BlockWork work = WorkOf(level, pictures);
    if (level->levelIndex == 0)
    {
        // The macroblocks' columns and rows counted along, not divided out.
        const ZelUint32 columns = layer->widthInMbs;
        ZelUint32 column = columns != 0 ? first % columns : 0, row = columns != 0 ? first / columns : 0;
        for (ZelUint32 mb = first; mb <= last && mb < layer->mbCount; mb++)
        {
            SearchUnit(level, pictures, work, column, row);
            if (++column == columns)
            {
                column = 0;
                row++;
            }
        }
        return;
    }
    for (ZelUint32 i = first; i <= last && i < level->count; i++)
        SearchOne(level, pictures, work, i % level->width, i / level->width);
}

void ZelH264HmeSearchGrid(const ZelH264HmeLevel *level, const ZelH264EncLayer *layer, ZelUint32 *columns,
                          ZelUint32 *rows)
{
    *columns = level->levelIndex == 0 ? layer->widthInMbs : level->width;
    *rows = level->levelIndex == 0 ? layer->heightInMbs : level->height;
}

void ZelH264HmeSearchRowsWave(ZelH264HmeLevel *level, ZelH264EncLayer *layer, ZelH264EncChunks *rowChunks,
                              ZelH264HmeRowProgress *rows)
{
    ZelUint32 columns, count;
    ZelH264HmeSearchGrid(level, layer, &columns, &count);
    const LevelPictures pictures = FindPictures(level, layer);
    const BlockWork work = WorkOf(level, pictures);
    // On a sparse level of blocks the units a row searches read the grid row
    // sparseY above, and the rows between grid rows read nothing (their
    // blocks are off the grid): those rows do not wait, and a grid row waits
    // on the grid row above it only, so as many grid rows go at once as
    // there are threads. Macroblock units span the grid's rows: each waits
    // on the row above.
    // A level whose blocks keep their projections reads nothing of other
    // rows: none of its rows waits.
    const ZelUint32 step = level->levelIndex != 0 && level->sparseY > 1 ? level->sparseY : 1;
    const bool independent = KeepsProjection(level);
    for (ZelUint32 row; ZelH264EncChunksClaim(rowChunks, count, &row);)
    {
        const bool waits = !independent && row >= step && row % step == 0;
        // What the row waited on had searched when last looked at: a row
        // ahead by several units is not asked again at each of them.
        ZelUint32 known = 0;
        for (ZelUint32 column = 0; column < columns; column++)
        {
            // The row waited on has searched this column (and, each row
            // waiting on the one before it, so has every row before that). A
            // short spin covers the usual lag of a unit or two; a longer wait
            // (a preempted thread there) sleeps rather than spend processor
            // time. The sleeper says so before it looks a last time, that
            // row's thread stores its count before it looks for sleepers: one
            // of the two sees the other, so no wakeup is lost.
            if (waits && known <= column)
            {
                ZelH264HmeRowProgress &above = rows[row - step];
                known = ZelH264EncAwait(
                    above.searched, above.sleeping, [column](ZelUint32 searched) { return searched > column; },
                    ZelH264EncAlwaysSpin);
            }
            SearchUnit(level, pictures, work, column, row);
            ZelH264HmeRowProgress &own = rows[row];
            own.searched.store(column + 1, std::memory_order_seq_cst);
            if (own.sleeping.load(std::memory_order_seq_cst) != 0)
                own.searched.notify_all();
        }
        ZelH264EncChunksDone(rowChunks, count);
    }
}

void ZelH264HmeFinishRange(ZelH264HmeLevel *level, ZelH264EncLayer *layer, ZelUint32 first, ZelUint32 last)
{
    const ZelH264Mv zero = {0, 0};
    const LevelPictures pictures = FindPictures(level, layer);
    // A level of steps 1 has every block on the grid: none to fill. The
    // finest level of such a chain has nothing to finish in its blocks.
    const bool fills = level->sparseX > 1 || level->sparseY > 1;
    const bool blockWork = fills || level->finer != nullptr;
    auto finishOne = [&](ZelUint32 column, ZelUint32 row) {
        if (column >= level->width || row >= level->height)
            return;
        ZelUint32 i = row * level->width + column;
        if (fills && !level->gridMap[i] && !level->staticMap[i])
        {
            BlockSearch search;
            ZelH264Mv best = zero;
            if (SetUpBlock(&search, level, pictures, column, row))
                best = ZelH264HmeFillFromGrid(search, column, row);
            level->vectors[i] = best;
        }
        if (level->finer != nullptr)
        {
            ZelH264HmeLevel *finer = level->finer;
            ZelH264Mv doubled = {(ZelInt16)(2 * level->vectors[i].x), (ZelInt16)(2 * level->vectors[i].y)};
            ZelH264Mv *at = &finer->vectors[2 * row * finer->width + 2 * column];
            if (2 * column + 1 < finer->width && 2 * row + 1 < finer->height)
            {
                // Inside the finer level: both rows' pairs, a store each.
                const ZelH264Mv two[2] = {doubled, doubled};
                memcpy(at, two, sizeof two);
                memcpy(at + finer->width, two, sizeof two);
            }
            else
                for (ZelUint32 k = 0; k < 4; k++)
                {
                    ZelUint32 fc = 2 * column + (k & 1), fr = 2 * row + (k >> 1);
                    if (fc < finer->width && fr < finer->height)
                        finer->vectors[fr * finer->width + fc] = doubled;
                }
        }
    };
    if (level->levelIndex != 0)
    {
        for (ZelUint32 i = first; i <= last && i < level->count; i++)
            finishOne(i % level->width, i / level->width);
        return;
    }
    for (ZelUint32 mb = first; mb <= last && mb < layer->mbCount; mb++)
    {
        const ZelUint32 c = mb % layer->widthInMbs, r = mb / layer->widthInMbs;
        if (blockWork)
            for (ZelUint32 k = 0; k < 4; k++)
                finishOne(2 * c + (k & 1), 2 * r + (k >> 1));
        ZelH264MbRecord *record = &layer->macroblocks[mb];
        memset(record->subPartitionMode, 0, sizeof record->subPartitionMode);
        if ((layer->analysis[mb].background & ZEL_H264_BACKGROUND_BITS) == ZEL_H264_BACKGROUND_BITS)
        {
            record->partitionMode = 0;
            memset(record->mvL0, 0, sizeof record->mvL0);
            continue;
        }
        record->partitionMode = 3;
#if defined(__SSE2__)
        // The four blocks inside the level: both rows' pairs at once, each
        // vector in quarter samples spread over its quadrant's four blocks.
        if (2 * c + 1 < level->width && 2 * r + 1 < level->height)
        {
            const ZelH264Mv *top = &level->vectors[2 * r * level->width + 2 * c];
            const __m128i quadrants = _mm_slli_epi16(
                _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(top)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i *>(top + level->width))),
                3);
            __m128i *out = reinterpret_cast<__m128i *>(record->mvL0);
            _mm_storeu_si128(out, _mm_shuffle_epi32(quadrants, 0x00));
            _mm_storeu_si128(out + 1, _mm_shuffle_epi32(quadrants, 0x55));
            _mm_storeu_si128(out + 2, _mm_shuffle_epi32(quadrants, 0xAA));
            _mm_storeu_si128(out + 3, _mm_shuffle_epi32(quadrants, 0xFF));
            continue;
        }
#endif
        for (ZelUint32 q = 0; q < 4; q++)
        {
            ZelUint32 bc = 2 * c + (q & 1), br = 2 * r + (q >> 1);
            ZelH264Mv v = zero;
            if (bc < level->width && br < level->height)
                v = level->vectors[br * level->width + bc];
            ZelH264Mv quarter = {(ZelInt16)(8 * v.x), (ZelInt16)(8 * v.y)};
            ZelH264MvFill4(&record->mvL0[4 * q], quarter);
        }
    }
}
