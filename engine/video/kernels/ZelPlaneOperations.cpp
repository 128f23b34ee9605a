// Planar and semi-planar 4:2:0 and 4:2:2 operations over the plane kernels.
#include "ZelPlaneKernels.h"
#include "ZelVideoKernels.h"

// Copies, converts, mirrors and rotates pictures plane by plane: each function works out pointers,
// pitches and sizes, then hands the planes to kernels fetched by slot. A negative height asks for
// the source to be read from its last row up; AbsRows gives the row count and Upright moves the
// start pointer and negates the pitch, so the kernels need no flag for it. The two semi-planar
// chroma orders share one helper per operation, and the caller picks the order by swapping the
// chroma destinations.
#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

namespace
{

// |height| without overflow for the most negative value.
inline ZelUint32 AbsRows(ZelInt32 height)
{
    // Negating as unsigned is defined for every input: -2147483648 gives 2147483648, where -height
    // would overflow the signed type.
    return height < 0 ? 0u - (ZelUint32)height : (ZelUint32)height;
}

// A source plane read bottom-up: its last row first, with the pitch negated.
struct SourcePlane
{
    // Borrowed pointer to the row that is read first, which is the last row in memory once Upright
    // has negated the pitch.
    const ZelUint8 *data;
    ZelInt32 pitch;
};

inline SourcePlane Upright(const ZelUint8 *data, ZelInt32 pitch, ZelUint32 rows, bool bottomUp)
{
    // With no rows, rows - 1 would wrap to 4294967295 and put the pointer far outside the plane,
    // so an empty plane is returned as given.
    if (!bottomUp || rows == 0)
        return {data, pitch};
    // For 4 rows of pitch 16 this gives data + 48 and pitch -16, so row 3 of the result is back at
    // data.
    return {ZEL_ROW(data, pitch, rows - 1), -pitch};
}

// dstA takes the first byte of each chroma pair and dstB the second, so argument order decides
// which is U and which is V. Both source planes use srcPitch.
void SemiPlanarToI420(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstA, ZelInt32 dstAPitch, ZelUint8 *dstB,
                      ZelInt32 dstBPitch, const ZelUint8 *srcY, const ZelUint8 *srcC, ZelInt32 srcPitch,
                      ZelUint32 width, ZelInt32 height)
{
    bool bottomUp = height < 0;
    ZelUint32 rows = AbsRows(height);
    SourcePlane y = Upright(srcY, srcPitch, rows, bottomUp);
    // The last chroma row has to be found from the chroma row count; using the luma count would
    // start beyond the plane. Odd counts round down: 5 luma rows give 2 chroma rows.
    SourcePlane c = Upright(srcC, srcPitch, rows / 2, bottomUp);
    ZelPlaneCopyFunc copy = ZEL_VIDEO_KERNEL_GET(ZelPlaneCopyFunc, ZEL_VIDEO_KERNEL_PLANE_COPY);
    ZelPlaneDeinterleaveFunc split = ZEL_VIDEO_KERNEL_GET(ZelPlaneDeinterleaveFunc, ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE);
    copy(y.data, y.pitch, dstY, dstYPitch, width, rows);
    // The width passed here counts pairs, not bytes: a luma width of 640 gives 320 pairs, read
    // from 640 source bytes.
    split(c.data, c.pitch, dstA, dstAPitch, dstB, dstBPitch, width / 2, rows / 2);
}

// The bottom-up reading is folded into the source pointers, so it takes effect before the
// rotation. The sizes passed on are those of the source, and both kernels get the same angle so
// that luma and chroma stay aligned.
void SemiPlanarToI420Rotate(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstA, ZelInt32 dstAPitch, ZelUint8 *dstB,
                            ZelInt32 dstBPitch, const ZelUint8 *srcY, const ZelUint8 *srcC, ZelInt32 srcPitch,
                            ZelUint32 width, ZelInt32 height, ZelInt32 angle)
{
    bool bottomUp = height < 0;
    ZelUint32 rows = AbsRows(height);
    SourcePlane y = Upright(srcY, srcPitch, rows, bottomUp);
    SourcePlane c = Upright(srcC, srcPitch, rows / 2, bottomUp);
    ZelPlaneRotateFunc rotate = ZEL_VIDEO_KERNEL_GET(ZelPlaneRotateFunc, ZEL_VIDEO_KERNEL_PLANE_ROTATE);
    ZelPlaneDeinterleaveRotateFunc splitRotate =
        ZEL_VIDEO_KERNEL_GET(ZelPlaneDeinterleaveRotateFunc, ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_ROTATE);
    rotate(y.data, y.pitch, dstY, dstYPitch, width, rows, angle);
    splitRotate(c.data, c.pitch, dstA, dstAPitch, dstB, dstBPitch, width / 2, rows / 2, angle);
}

}  // namespace

// Chroma is copied at half size rounded down, so with an odd width or height the last luma column
// or row brings no chroma sample of its own.
void ZelI420Copy(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                 const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU,
                 ZelInt32 dstUPitch, ZelUint8 *dstV, ZelInt32 dstVPitch, ZelUint32 width, ZelInt32 height)
{
    bool bottomUp = height < 1;
    ZelUint32 rows = AbsRows(height);
    SourcePlane y = Upright(srcY, srcYPitch, rows, bottomUp);
    SourcePlane u = Upright(srcU, srcUPitch, rows / 2, bottomUp);
    SourcePlane v = Upright(srcV, srcVPitch, rows / 2, bottomUp);
    ZelPlaneCopyFunc copy = ZEL_VIDEO_KERNEL_GET(ZelPlaneCopyFunc, ZEL_VIDEO_KERNEL_PLANE_COPY);
    copy(y.data, y.pitch, dstY, dstYPitch, width, rows);
    copy(u.data, u.pitch, dstU, dstUPitch, width / 2, rows / 2);
    copy(v.data, v.pitch, dstV, dstVPitch, width / 2, rows / 2);
}

// Only the chroma height changes: luma is copied, and each chroma output row comes from a pair of
// source rows. An odd row count yields one extra row in every destination plane.
void ZelI422ToI420(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                   const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU,
                   ZelInt32 dstUPitch, ZelUint8 *dstV, ZelInt32 dstVPitch, ZelUint32 width, ZelInt32 height)
{
    bool bottomUp = height < 1;
    ZelUint32 rows = AbsRows(height);
    // 4:2:2 chroma planes have as many rows as the luma plane.
    SourcePlane y = Upright(srcY, srcYPitch, rows, bottomUp);
    SourcePlane u = Upright(srcU, srcUPitch, rows, bottomUp);
    SourcePlane v = Upright(srcV, srcVPitch, rows, bottomUp);
    ZelPlaneCopyFunc copy = ZEL_VIDEO_KERNEL_GET(ZelPlaneCopyFunc, ZEL_VIDEO_KERNEL_PLANE_COPY);
    ZelPlaneAverageRowPairsFunc average =
        ZEL_VIDEO_KERNEL_GET(ZelPlaneAverageRowPairsFunc, ZEL_VIDEO_KERNEL_PLANE_AVERAGE_ROW_PAIRS);
    ZelUint32 chromaWidth = width / 2;
    copy(y.data, y.pitch, dstY, dstYPitch, width, rows);
    average(u.data, u.pitch, dstU, dstUPitch, chromaWidth, rows / 2);
    average(v.data, v.pitch, dstV, dstVPitch, chromaWidth, rows / 2);
    // Pads an odd picture to an even height. With 5 rows, luma gains a sixth row repeating the
    // fifth, and chroma gains a third row copied from the unpaired fifth source row. The
    // destination therefore needs room for rows + 1 luma rows and (rows + 1) / 2 chroma rows.
    if (rows & 1)
    {
        // Reads back a destination row, so it has to follow the luma copy above.
        copy(ZEL_ROW(dstY, dstYPitch, rows - 1), dstYPitch, ZEL_ROW(dstY, dstYPitch, rows), dstYPitch, width, 1);
        copy(ZEL_ROW(u.data, u.pitch, rows - 1), u.pitch, ZEL_ROW(dstU, dstUPitch, rows / 2), dstUPitch, chromaWidth,
             1);
        copy(ZEL_ROW(v.data, v.pitch, rows - 1), v.pitch, ZEL_ROW(dstV, dstVPitch, rows / 2), dstVPitch, chromaWidth,
             1);
    }
}

void ZelNV12ToI420(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV,
                   ZelInt32 dstVPitch, const ZelUint8 *srcY, const ZelUint8 *srcUV, ZelInt32 srcPitch,
                   ZelUint32 width, ZelInt32 height)
{
    SemiPlanarToI420(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, srcY, srcUV, srcPitch, width, height);
}

void ZelNV21ToI420(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV,
                   ZelInt32 dstVPitch, const ZelUint8 *srcY, const ZelUint8 *srcVU, ZelInt32 srcPitch,
                   ZelUint32 width, ZelInt32 height)
{
    // V is the first byte of each pair here, so the V plane is passed as dstA and the U plane as
    // dstB.
    SemiPlanarToI420(dstY, dstYPitch, dstV, dstVPitch, dstU, dstUPitch, srcY, srcVU, srcPitch, width, height);
}

void ZelI420Mirror(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                   const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU,
                   ZelInt32 dstUPitch, ZelUint8 *dstV, ZelInt32 dstVPitch, ZelUint32 width, ZelInt32 height)
{
    bool bottomUp = height < 0;
    ZelUint32 rows = AbsRows(height);
    ZelUint32 chromaRows = bottomUp ? (rows + 1) / 2 : rows / 2;
    SourcePlane y = Upright(srcY, srcYPitch, rows, bottomUp);
    SourcePlane u = Upright(srcU, srcUPitch, chromaRows, bottomUp);
    SourcePlane v = Upright(srcV, srcVPitch, chromaRows, bottomUp);
    ZelPlaneMirrorFunc mirror = ZEL_VIDEO_KERNEL_GET(ZelPlaneMirrorFunc, ZEL_VIDEO_KERNEL_PLANE_MIRROR);
    mirror(y.data, y.pitch, dstY, dstYPitch, width, rows);
    mirror(u.data, u.pitch, dstU, dstUPitch, width / 2, chromaRows);
    mirror(v.data, v.pitch, dstV, dstVPitch, width / 2, chromaRows);
}

void ZelNV12ToI420Rotate(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV,
                         ZelInt32 dstVPitch, const ZelUint8 *srcY, const ZelUint8 *srcUV, ZelInt32 srcPitch,
                         ZelUint32 width, ZelInt32 height, ZelInt32 angle)
{
    SemiPlanarToI420Rotate(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, srcY, srcUV, srcPitch, width, height,
                           angle);
}

void ZelNV21ToI420Rotate(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV,
                         ZelInt32 dstVPitch, const ZelUint8 *srcY, const ZelUint8 *srcVU, ZelInt32 srcPitch,
                         ZelUint32 width, ZelInt32 height, ZelInt32 angle)
{
    // Only the chroma destinations trade places, as in ZelNV21ToI420; luma, sizes and angle pass
    // through as they are.
    SemiPlanarToI420Rotate(dstY, dstYPitch, dstV, dstVPitch, dstU, dstUPitch, srcY, srcVU, srcPitch, width, height,
                           angle);
}

void ZelI420Rotate(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                   const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU,
                   ZelInt32 dstUPitch, ZelUint8 *dstV, ZelInt32 dstVPitch, ZelUint32 width, ZelInt32 height,
                   ZelInt32 angle)
{
    bool bottomUp = height < 0;
    ZelUint32 rows = AbsRows(height);
    SourcePlane y = Upright(srcY, srcYPitch, rows, bottomUp);
    SourcePlane u = Upright(srcU, srcUPitch, rows / 2, bottomUp);
    SourcePlane v = Upright(srcV, srcVPitch, rows / 2, bottomUp);
    ZelPlaneRotateFunc rotate = ZEL_VIDEO_KERNEL_GET(ZelPlaneRotateFunc, ZEL_VIDEO_KERNEL_PLANE_ROTATE);
    // Width and rows describe the source. After a quarter turn a 640 x 480 source fills a
    // destination 480 wide and 640 high, so the destination pitches have to suit the turned
    // picture.
    rotate(y.data, y.pitch, dstY, dstYPitch, width, rows, angle);
    rotate(u.data, u.pitch, dstU, dstUPitch, width / 2, rows / 2, angle);
    rotate(v.data, v.pitch, dstV, dstVPitch, width / 2, rows / 2, angle);
}
