// ZelYuv420Image: the engine's picture, three 8-bit plane views (Y, U, V)
// with 4:2:0 subsampling, and the constructors that fill one from raw
// planar and semi-planar buffers and from video frames.
//
// An image is a value of three views; copies share the planes (no pixels
// move) and a writer makes its planes exclusive first. Constructors return
// the image, or null after releasing whatever they built, so a failed
// constructor leaves nothing to destruct. Copies may live on different
// threads; crop writes the shared records' width and height, so it is
// applied only to images whose planes no other thread holds.
//
// Sizing: Y is width x height with its pitch and rows rounded up to 64; U and
// V store (width + 1) / 2 x (height + 1) / 2 samples rounded up to 32 and
// report width / 2 x height / 2. Blocks are 16-byte aligned.
#ifndef ZEL_YUV420_IMAGE_H
#define ZEL_YUV420_IMAGE_H

#include "ZelAllocator.h"
#include "ZelColorKernels.h"
#include "ZelImagePlane.h"
#include "ZelMediaFormat.h"
#include "ZelTypes.h"

typedef struct ZelVideoFrame ZelVideoFrame;

typedef struct ZelYuv420Image
{
    ZelImagePlaneRef y;
    ZelImagePlaneRef u;
    ZelImagePlaneRef v;
} ZelYuv420Image;

// Three empty planes.
ZelYuv420Image *ZelYuv420ImageConstructDefault(ZelYuv420Image *image, ZelAllocator *allocator);
// Planes sized as above from planeAllocator; allocator is not used.
ZelYuv420Image *ZelYuv420ImageConstruct(ZelYuv420Image *image, ZelUint32 width, ZelUint32 height,
                                        ZelAllocator *allocator, ZelAllocator *planeAllocator);
// Planes with a border on every side and no alignment rounding (the codec's
// reference pictures).
ZelYuv420Image *ZelYuv420ImageConstructPadded(ZelYuv420Image *image, ZelUint32 width, ZelUint32 height,
                                              ZelInt32 lumaBorder, ZelInt32 chromaBorder, ZelAllocator *allocator,
                                              ZelAllocator *planeAllocator);
// Shares three existing views. Never fails.
ZelYuv420Image *ZelYuv420ImageConstructFromPlanes(ZelYuv420Image *image, const ZelImagePlaneRef *y,
                                                  const ZelImagePlaneRef *u, const ZelImagePlaneRef *v);
ZelYuv420Image *ZelYuv420ImageConstructCopy(ZelYuv420Image *image, const ZelYuv420Image *other);
ZelYuv420Image *ZelYuv420ImageAssign(ZelYuv420Image *image, const ZelYuv420Image *other);
void ZelYuv420ImageDestruct(ZelYuv420Image *image);

ZelUint32 ZelYuv420ImageGetWidth(const ZelYuv420Image *image);
ZelUint32 ZelYuv420ImageGetHeight(const ZelYuv420Image *image);
ZelInt32 ZelYuv420ImageGetYPitch(const ZelYuv420Image *image);
ZelInt32 ZelYuv420ImageGetUPitch(const ZelYuv420Image *image);
ZelInt32 ZelYuv420ImageGetVPitch(const ZelYuv420Image *image);
ZelUint8 *ZelYuv420ImageGetY(const ZelYuv420Image *image);
ZelUint8 *ZelYuv420ImageGetU(const ZelYuv420Image *image);
ZelUint8 *ZelYuv420ImageGetV(const ZelYuv420Image *image);
ZelImagePlaneRef *ZelYuv420ImageGetYPlane(ZelYuv420Image *image);
ZelImagePlaneRef *ZelYuv420ImageGetUPlane(ZelYuv420Image *image);
ZelImagePlaneRef *ZelYuv420ImageGetVPlane(ZelYuv420Image *image);

ZelBool ZelYuv420ImageIsExclusive(const ZelYuv420Image *image);
// Y, U, V made exclusive (pixels copied) in that order; false at the first
// failure.
ZelBool ZelYuv420ImageMakeExclusive(ZelYuv420Image *image);
// The name the codec's pictures know the copying form by.
static inline ZelBool ZelYuv420ImageMakeExclusiveCopy(ZelYuv420Image *image)
{
    return ZelYuv420ImageMakeExclusive(image);
}
// The same without copying the pixels.
ZelBool ZelYuv420ImageMakeWritable(ZelYuv420Image *image);

// A width x height window at (x, y), both rounded down to even; a negative x
// or y centres the window. False when the window does not fit.
ZelBool ZelYuv420ImageCrop(ZelYuv420Image *image, ZelInt32 width, ZelInt32 height, ZelInt32 x, ZelInt32 y);

// Constructors from raw pixels ----------------------------------------------------
// Each builds a |width| x |height| image (height x width for quarter turns)
// and fills it; a negative height means a bottom-up source. Planes come from
// planeAllocator.

// A buffer in a convertible format: data, pitch in pixels, geometry. For
// "*420" data is the source ZelYuv420Image.
ZelYuv420Image *ZelYuv420ImageConstructUsingMediaFormat(ZelYuv420Image *image, const ZelMediaFormat *format,
                                                        const void *data, ZelInt32 pitch, ZelInt32 width,
                                                        ZelInt32 height, ZelAllocator *allocator,
                                                        ZelAllocator *planeAllocator);
// The cropWidth x cropHeight window at (cropX, cropY) of such a buffer; a
// negative cropX or cropY centres the window.
ZelYuv420Image *ZelYuv420ImageConstructUsingMediaFormatCropped(ZelYuv420Image *image, const ZelMediaFormat *format,
                                                               const void *data, ZelInt32 pitch, ZelInt32 width,
                                                               ZelInt32 height, ZelInt32 cropWidth,
                                                               ZelInt32 cropHeight, ZelInt32 cropX, ZelInt32 cropY,
                                                               ZelAllocator *allocator, ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructFromI420Planes(ZelYuv420Image *image, const ZelUint8 *y, ZelInt32 yPitch,
                                                      const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v,
                                                      ZelInt32 vPitch, ZelInt32 width, ZelInt32 height,
                                                      ZelAllocator *allocator, ZelAllocator *planeAllocator);
// One packed buffer: Y rows of width bytes, U at width x height, V at width x
// height x 5 / 4, chroma rows of width / 2 bytes.
ZelYuv420Image *ZelYuv420ImageConstructFromI420Buffer(ZelYuv420Image *image, const ZelUint8 *data, ZelInt32 width,
                                                      ZelInt32 height, ZelAllocator *allocator,
                                                      ZelAllocator *planeAllocator);
// Planar 4:2:2, chroma halved vertically by averaging row pairs.
ZelYuv420Image *ZelYuv420ImageConstructFromI422Planes(ZelYuv420Image *image, const ZelUint8 *y, ZelInt32 yPitch,
                                                      const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v,
                                                      ZelInt32 vPitch, ZelInt32 width, ZelInt32 height,
                                                      ZelAllocator *allocator, ZelAllocator *planeAllocator);
// One packed 4:2:2 buffer: U at width x height, V at width x height x 3 / 2.
ZelYuv420Image *ZelYuv420ImageConstructFromI422Buffer(ZelYuv420Image *image, const ZelUint8 *data, ZelInt32 width,
                                                      ZelInt32 height, ZelAllocator *allocator,
                                                      ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructMirroredFromPlanes(ZelYuv420Image *image, const ZelUint8 *y, ZelInt32 yPitch,
                                                          const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v,
                                                          ZelInt32 vPitch, ZelInt32 width, ZelInt32 height,
                                                          ZelAllocator *allocator, ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructMirroredFromNV12(ZelYuv420Image *image, const ZelUint8 *y, const ZelUint8 *uv,
                                                        ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                                        ZelAllocator *allocator, ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructMirroredFromNV21(ZelYuv420Image *image, const ZelUint8 *y, const ZelUint8 *vu,
                                                        ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                                        ZelAllocator *allocator, ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructFromNV12(ZelYuv420Image *image, const ZelUint8 *y, const ZelUint8 *uv,
                                                ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                                ZelAllocator *allocator, ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructFromNV21(ZelYuv420Image *image, const ZelUint8 *y, const ZelUint8 *vu,
                                                ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                                ZelAllocator *allocator, ZelAllocator *planeAllocator);
// Rotation 0, 90, 180 or 270 (a quarter turn swaps the image's sides).
ZelYuv420Image *ZelYuv420ImageConstructRotatedFromNV12(ZelYuv420Image *image, const ZelUint8 *y, const ZelUint8 *uv,
                                                       ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                                       ZelInt32 rotation, ZelAllocator *allocator,
                                                       ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructRotatedFromNV21(ZelYuv420Image *image, const ZelUint8 *y, const ZelUint8 *vu,
                                                       ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                                       ZelInt32 rotation, ZelAllocator *allocator,
                                                       ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructRotatedFromI420(ZelYuv420Image *image, const ZelUint8 *y, ZelInt32 yPitch,
                                                       const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v,
                                                       ZelInt32 vPitch, ZelInt32 width, ZelInt32 height,
                                                       ZelInt32 angle, ZelAllocator *allocator,
                                                       ZelAllocator *planeAllocator);

// Packed 4:2:2 ("YUY2" order Y0 U Y1 V, "UYVY" order U Y0 V Y1) and "M420"
// (srcPitch is then the distance between groups of three rows). A quarter
// turn makes the image |height| x |width|.
ZelYuv420Image *ZelYuv420ImageConstructFromYUY2(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                ZelInt32 width, ZelInt32 height, ZelAllocator *allocator,
                                                ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructFromUYVY(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                ZelInt32 width, ZelInt32 height, ZelAllocator *allocator,
                                                ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructFromM420(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 groupPitch,
                                                ZelInt32 width, ZelInt32 height, ZelAllocator *allocator,
                                                ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructRotatedFromYUY2(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                       ZelInt32 width, ZelInt32 height, ZelInt32 angle,
                                                       ZelAllocator *allocator, ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructRotatedFromUYVY(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                       ZelInt32 width, ZelInt32 height, ZelInt32 angle,
                                                       ZelAllocator *allocator, ZelAllocator *planeAllocator);
// 32-bit and 24-bit pixels in the named byte order (BT.601 unless named).
ZelYuv420Image *ZelYuv420ImageConstructFromABGR(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                ZelInt32 width, ZelInt32 height, ZelAllocator *allocator,
                                                ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructFromARGB(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                ZelInt32 width, ZelInt32 height, ZelAllocator *allocator,
                                                ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructFromBGRABt709(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                     ZelInt32 width, ZelInt32 height, ZelAllocator *allocator,
                                                     ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructFromBGRA(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                ZelInt32 width, ZelInt32 height, ZelAllocator *allocator,
                                                ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructFromRGBA(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                ZelInt32 width, ZelInt32 height, ZelAllocator *allocator,
                                                ZelAllocator *planeAllocator);
ZelYuv420Image *ZelYuv420ImageConstructFromRGB24(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                 ZelInt32 width, ZelInt32 height, ZelAllocator *allocator,
                                                 ZelAllocator *planeAllocator);
// The client logic's sharing knows it by this name, its planes on the one
// allocator.
inline ZelYuv420Image *ZelYuv420ImageConstructFromRgb24(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                        ZelInt32 width, ZelInt32 height, ZelAllocator *allocator)
{
    return ZelYuv420ImageConstructFromRGB24(image, src, srcPitch, width, height, allocator, allocator);
}
ZelYuv420Image *ZelYuv420ImageConstructFromBGR24(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                 ZelInt32 width, ZelInt32 height, ZelAllocator *allocator,
                                                 ZelAllocator *planeAllocator);
// An 8-bit Bayer mosaic; null also when its scratch cannot be allocated.
ZelYuv420Image *ZelYuv420ImageConstructFromBayer(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                 ZelInt32 width, ZelInt32 height, ZelAllocator *allocator,
                                                 ZelAllocator *planeAllocator);
// Three 4:2:0 planes of srcWidth x srcHeight scaled to width x height.
ZelYuv420Image *ZelYuv420ImageConstructScaledFromPlanes(ZelYuv420Image *image, ZelInt32 width, ZelInt32 height,
                                                        const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u,
                                                        ZelInt32 uPitch, const ZelUint8 *v, ZelInt32 vPitch,
                                                        ZelInt32 srcWidth, ZelInt32 srcHeight,
                                                        ZelAllocator *allocator, ZelAllocator *planeAllocator);
// A 24-bit uncompressed bitmap file. Null for any other kind, for sides of 0
// or above ZEL_BMP_MAX_SIDE, and for pixel data that lies outside the file or
// does not cover every row. Rows are stored bottom-up (read from the last
// one upwards) unless the height is negative (a top-down file).
#define ZEL_BMP_MAX_SIDE 16384
ZelYuv420Image *ZelYuv420ImageConstructFromBmpFile(ZelYuv420Image *image, const char *fileName,
                                                   ZelAllocator *allocator, ZelAllocator *planeAllocator);

// Conversions out of an image: dst, or null without writing when dstPitch is
// below the bytes of one row (2 or 4 per pixel). Only whole 2 x 2 blocks are
// converted; the dither level runs from 0 (none) to 3.
void *ZelYuv420ImageToYUY2(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch, ZelInt32 ditherLevel);
void *ZelYuv420ImageToUYVY(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch, ZelInt32 ditherLevel);
void *ZelYuv420ImageToABGR(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch, ZelInt32 ditherLevel);
void *ZelYuv420ImageToARGB(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch, ZelInt32 ditherLevel);
void *ZelYuv420ImageToBGRABt709(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch, ZelInt32 ditherLevel);
void *ZelYuv420ImageToBGRA(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch, ZelInt32 ditherLevel);
void *ZelYuv420ImageToRGBA(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch, ZelInt32 ditherLevel);
// Copies the picture into three planes of the caller, y, u and v with
// pitches[0..2]: luma of width x height, chroma of the rounded-up halves (an
// odd last chroma column or row included). False, writing nothing, without a
// picture or a target, or when a pitch is below its plane's row.
ZelBool ZelYuv420CopyPlanes(const ZelYuv420Image *image, ZelUint8 *y, ZelUint8 *u, ZelUint8 *v,
                            const ZelInt32 pitches[3]);
// B, G, R, 255 pixels through the caller's matrix.
void *ZelYuv420ImageToRgb32(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch,
                            const ZelYuvToRgbMatrix *matrix, ZelInt32 ditherLevel);
// Reverses the rows of the image's planes in place.
void ZelYuv420ImageFlipVertical(ZelYuv420Image *image);

// Transforms ------------------------------------------------------------------------
// The whole source scaled into the destination's size; false for zero or odd
// sizes or lacking scratch (see ZelI420ScaleFiltered).
ZelBool ZelYuv420ImageScale(const ZelYuv420Image *source, ZelYuv420Image *destination, ZelAllocator *allocator);
// The same between rectangles, which must lie inside their images.
ZelBool ZelYuv420ImageScaleRect(const ZelYuv420Image *source, ZelInt32 x, ZelInt32 y, ZelInt32 width,
                                ZelInt32 height, ZelYuv420Image *destination, ZelInt32 dstX, ZelInt32 dstY,
                                ZelInt32 dstWidth, ZelInt32 dstHeight, ZelAllocator *allocator);
// Sharpens the source's luma into the destination's (level 1 weakest, 6
// strongest) and gives the destination copies of the source's chroma.
// Returns 0; 1 for level 0 (nothing done), 2 for a level outside 0..6, 3 for
// a destination smaller than the source, 4 when the scratch plane (scratch
// null or empty) cannot be allocated.
ZelInt32 ZelYuv420ImageSharpen(const ZelYuv420Image *source, const ZelImagePlaneRef *scratch,
                               ZelYuv420Image *destination, ZelInt32 level, ZelAllocator *allocator);

// The whole picture of a frame, turned by the frame's rotation; planes from
// allocator. Null when the format cannot be converted, the geometry is
// invalid, or a raw frame's payload is shorter than its format and geometry
// need.
ZelYuv420Image *ZelYuv420ImageConstructFromVideoFrame(ZelYuv420Image *image, const ZelVideoFrame *frame,
                                                      ZelAllocator *allocator);
// The centred window of a frame reduced to width x height (0 takes the
// frame's own side; both even and no larger than the frame), turned by
// rotation plus the frame's rotation.
ZelYuv420Image *ZelYuv420ImageConstructFromVideoFrameAtSize(ZelYuv420Image *image, const ZelVideoFrame *frame,
                                                            ZelInt32 width, ZelInt32 height, ZelInt32 rotation,
                                                            ZelAllocator *allocator);

#endif  // ZEL_YUV420_IMAGE_H
