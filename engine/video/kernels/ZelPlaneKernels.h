// Plane kernels: copy, average of row pairs, deinterleave of byte pairs,
// mirror and rotation by quarter turns of 8-bit planes, and the planar and
// semi-planar 4:2:0 and 4:2:2 operations built on them.
//
// A plane is a pointer to its first sample and a signed pitch in bytes (a
// negative pitch walks upwards). Widths and heights are counts of samples
// and rows of the source; a kernel does nothing when either is 0. Angles are
// clockwise degrees. Kernels validate nothing, keep no state and may run on
// any thread. Each kernel's public name forwards to its table slot; the
// _c forms are the references, the _sse2 and _ssse3 forms give the same
// bytes.
#ifndef ZEL_PLANE_KERNELS_H
#define ZEL_PLANE_KERNELS_H

#include "ZelTypes.h"

typedef void (*ZelPlaneCopyFunc)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                 ZelUint32 width, ZelUint32 height);
// height counts output rows; the source advances two rows per output row.
typedef ZelPlaneCopyFunc ZelPlaneAverageRowPairsFunc;
typedef ZelPlaneCopyFunc ZelPlaneMirrorFunc;
// width counts byte pairs; the first byte of a pair goes to A, the second to B.
typedef void (*ZelPlaneDeinterleaveFunc)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                                         ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height);
typedef ZelPlaneDeinterleaveFunc ZelPlaneDeinterleaveMirrorFunc;
typedef void (*ZelPlaneRotateFunc)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                   ZelUint32 width, ZelUint32 height, ZelInt32 angle);
typedef void (*ZelPlaneDeinterleaveRotateFunc)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA,
                                               ZelInt32 dstAPitch, ZelUint8 *dstB, ZelInt32 dstBPitch,
                                               ZelUint32 width, ZelUint32 height, ZelInt32 angle);

#define ZEL_PLANE_KERNEL_FORMS(suffix)                                                                            \
    void ZelPlaneCopy##suffix(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,             \
                              ZelUint32 width, ZelUint32 height);                                                   \
    void ZelPlaneAverageRowPairs##suffix(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,  \
                                         ZelUint32 width, ZelUint32 height);                                        \
    void ZelPlaneDeinterleave##suffix(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,   \
                                      ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height);       \
    void ZelPlaneMirror##suffix(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,           \
                                ZelUint32 width, ZelUint32 height);                                                 \
    void ZelPlaneDeinterleaveMirror##suffix(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA,                 \
                                            ZelInt32 dstAPitch, ZelUint8 *dstB, ZelInt32 dstBPitch,                 \
                                            ZelUint32 width, ZelUint32 height);                                     \
    void ZelPlaneRotate##suffix(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,           \
                                ZelUint32 width, ZelUint32 height, ZelInt32 angle);                                 \
    void ZelPlaneDeinterleaveRotate##suffix(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA,                 \
                                            ZelInt32 dstAPitch, ZelUint8 *dstB, ZelInt32 dstBPitch,                 \
                                            ZelUint32 width, ZelUint32 height, ZelInt32 angle);

// Public entry points: forward to whatever the slot holds at the call.
ZEL_PLANE_KERNEL_FORMS()
// Plain references.
ZEL_PLANE_KERNEL_FORMS(_c)

// Vector forms (the mirrors have none).
void ZelPlaneCopy_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                       ZelUint32 height);
void ZelPlaneAverageRowPairs_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                  ZelUint32 width, ZelUint32 height);
void ZelPlaneDeinterleave_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                               ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height);
void ZelPlaneRotate_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                         ZelUint32 height, ZelInt32 angle);
void ZelPlaneDeinterleaveRotate_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                                     ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height,
                                     ZelInt32 angle);
void ZelPlaneDeinterleave_ssse3(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                                ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height);

// Rows that follow each other without a gap on every side are one long row:
// true (and width, height rewritten) when the pitches allow it.
static inline bool ZelPlaneCoalesceRows(ZelInt32 srcPitch, ZelUint32 srcBytesPerSample, ZelInt32 dstPitch,
                                        ZelInt32 dstPitch2, ZelUint32 *width, ZelUint32 *height)
{
    ZelUint64 total = (ZelUint64)*width * *height;
    if (*height < 2 || total > 0x7FFFFFFFu || (ZelUint64)srcPitch != (ZelUint64)*width * srcBytesPerSample ||
        (ZelUint64)dstPitch != *width || (ZelUint64)dstPitch2 != *width)
        return false;
    *width = (ZelUint32)total;
    *height = 1;
    return true;
}

// Per-sample rotation of the region rows [y0, y1) x columns [x0, x1) of a
// width x height source; the vector forms finish their edges with it.
void ZelPlaneRotateRegion_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                            ZelUint32 width, ZelUint32 height, ZelInt32 angle, ZelUint32 y0, ZelUint32 y1,
                            ZelUint32 x0, ZelUint32 x1);
void ZelPlaneDeinterleaveRotateRegion_c(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dstA, ZelInt32 dstAPitch,
                                        ZelUint8 *dstB, ZelInt32 dstBPitch, ZelUint32 width, ZelUint32 height,
                                        ZelInt32 angle, ZelUint32 y0, ZelUint32 y1, ZelUint32 x0, ZelUint32 x1);

// Raw-buffer operations ---------------------------------------------------------
// Pitches are signed; a height below 1 means a bottom-up source, read from
// its last row with the pitch negated so that the result is upright. Chroma
// planes of a width x height 4:2:0 picture are width/2 x height/2.

void ZelI420Copy(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                 const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU,
                 ZelInt32 dstUPitch, ZelUint8 *dstV, ZelInt32 dstVPitch, ZelUint32 width, ZelInt32 height);
// Planar 4:2:2 (chroma width/2 x height) to 4:2:0 by averaging chroma row
// pairs. An odd height repeats the last luma row into row height (so the
// destination luma needs an even row count) and copies the last chroma row
// unaveraged.
void ZelI422ToI420(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                   const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU,
                   ZelInt32 dstUPitch, ZelUint8 *dstV, ZelInt32 dstVPitch, ZelUint32 width, ZelInt32 height);
void ZelNV12ToI420(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV,
                   ZelInt32 dstVPitch, const ZelUint8 *srcY, const ZelUint8 *srcUV, ZelInt32 srcPitch,
                   ZelUint32 width, ZelInt32 height);
void ZelNV21ToI420(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV,
                   ZelInt32 dstVPitch, const ZelUint8 *srcY, const ZelUint8 *srcVU, ZelInt32 srcPitch,
                   ZelUint32 width, ZelInt32 height);
// Each plane reversed left to right. A bottom-up source of odd height
// mirrors (|height| + 1) / 2 chroma rows, since such a buffer stores that
// many and its last one is the picture's top.
void ZelI420Mirror(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                   const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU,
                   ZelInt32 dstUPitch, ZelUint8 *dstV, ZelInt32 dstVPitch, ZelUint32 width, ZelInt32 height);
void ZelNV12ToI420Rotate(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV,
                         ZelInt32 dstVPitch, const ZelUint8 *srcY, const ZelUint8 *srcUV, ZelInt32 srcPitch,
                         ZelUint32 width, ZelInt32 height, ZelInt32 angle);
void ZelNV21ToI420Rotate(ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU, ZelInt32 dstUPitch, ZelUint8 *dstV,
                         ZelInt32 dstVPitch, const ZelUint8 *srcY, const ZelUint8 *srcVU, ZelInt32 srcPitch,
                         ZelUint32 width, ZelInt32 height, ZelInt32 angle);
// The three planes rotated by angle (luma width x |height|, chroma halves),
// with the bottom-up rule; the image constructor's kernel.
void ZelI420Rotate(const ZelUint8 *srcY, ZelInt32 srcYPitch, const ZelUint8 *srcU, ZelInt32 srcUPitch,
                   const ZelUint8 *srcV, ZelInt32 srcVPitch, ZelUint8 *dstY, ZelInt32 dstYPitch, ZelUint8 *dstU,
                   ZelInt32 dstUPitch, ZelUint8 *dstV, ZelInt32 dstVPitch, ZelUint32 width, ZelInt32 height,
                   ZelInt32 angle);

#endif  // ZEL_PLANE_KERNELS_H
