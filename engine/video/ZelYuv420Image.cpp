/*
 * Builds YUV 4:2:0 images from three plane references and converts raw buffers and video frames
 * into them. The media-format and video-frame constructors fill a Source, which
 * ConstructFromSource passes to ConstructWindow for checking, cropping, conversion and rotation,
 * and then scales and cuts if the scale is not 100. ConstructWindow finds the plane addresses of
 * planar input itself and leaves packed input to ConstructPacked; the raw constructors they call
 * allocate the planes and run the kernels. A negative height is carried along as the mark of
 * bottom-up input. Copies share planes, so a writer must make an image exclusive first.
 */
#include "ZelYuv420Image.h"

#include "ZelPlaneKernels.h"
#include "ZelVideoFrame.h"
#include "ZelVideoKernels.h"
#include "ZelVideoMediaFormat.h"

namespace
{

// Negates in unsigned arithmetic, so the lowest 32-bit value gives 2147483648 instead of
// overflowing.
inline ZelUint32 Magnitude(ZelInt32 n)
{
    return n < 0 ? 0u - (ZelUint32)n : (ZelUint32)n;
}

// Builds three planes with the given geometry; on failure releases what was
// built. The chroma records report width / 2 x height / 2 whatever they store.
ZelYuv420Image *ConstructPlanes(ZelYuv420Image *image, ZelUint32 width, ZelUint32 height, ZelInt32 lumaBorder,
                                ZelInt32 chromaBorder, ZelUint32 lumaAlignment, ZelUint32 chromaAlignment,
                                ZelAllocator *planeAllocator)
{
    // Marks the chroma planes as not yet built, so that the destructor called after a failure
    // further down meets null references rather than leftover memory.
    image->u.plane = image->v.plane = nullptr;
    image->u.first = image->v.first = nullptr;
    if (ZelImagePlaneConstruct(&image->y, width, height, 8, lumaBorder, lumaAlignment, nullptr, planeAllocator) ==
        nullptr)
        return nullptr;
    // Storage is rounded up for odd sides: a 5 x 5 image stores 3 x 3 chroma samples, although the
    // records are set below to report 2 x 2.
    ZelUint32 chromaWidth = width / 2 + (width & 1);
    ZelUint32 chromaHeight = height / 2 + (height & 1);
    if (ZelImagePlaneConstruct(&image->u, chromaWidth, chromaHeight, 8, chromaBorder, chromaAlignment, nullptr,
                               planeAllocator) == nullptr ||
        ZelImagePlaneConstruct(&image->v, chromaWidth, chromaHeight, 8, chromaBorder, chromaAlignment, nullptr,
                               planeAllocator) == nullptr)
    {
        // Releases luma and whichever chroma plane was built; after null the caller has nothing to
        // destruct.
        ZelYuv420ImageDestruct(image);
        return nullptr;
    }
    // Done after construction, so the allocation keeps the rounded-up size while readers see the
    // rounded-down one.
    image->u.plane->width = image->v.plane->width = width / 2;
    image->u.plane->height = image->v.plane->height = height / 2;
    return image;
}

// A fresh |width| x |height| image for the raw constructors.
ZelYuv420Image *Fresh(ZelYuv420Image *image, ZelInt32 width, ZelInt32 height, ZelAllocator *allocator,
                      ZelAllocator *planeAllocator)
{
    // Drops the signs for the allocation. The constructors still pass the signed height to their
    // kernel, which is where bottom-up input is turned over.
    return ZelYuv420ImageConstruct(image, Magnitude(width), Magnitude(height), allocator, planeAllocator);
}

// These angles exchange width and height.
bool IsQuarterTurn(ZelInt32 angle)
{
    return angle == 90 || angle == 270;
}

// The inputs of the routine every media-format constructor goes through.
struct Source
{
    ZelUint32 format;
    const void *data;
    // Not read for "*420" input, whose planes supply their own pitches. ConstructPacked turns it
    // into bytes per row.
    ZelInt32 pitch;  // in pixels
    ZelInt32 width;
    ZelInt32 height;  // negative: bottom-up
    // The window in source pixels, before scaling and rotation. It must lie inside the picture;
    // ConstructWindow refuses it otherwise.
    ZelInt32 cropWidth;
    ZelInt32 cropHeight;
    ZelInt32 cropX;  // negative: centred
    // Counted from the top of the picture as shown, also for a bottom-up buffer.
    ZelInt32 cropY;
    // ConstructWindow accepts 25, 50, 75 and 100.
    ZelInt32 scale;  // percent
    // The size wanted before rotation; read only when scale is not 100.
    ZelInt32 outputWidth;
    ZelInt32 outputHeight;
    // One of 0, 90, 180 and 270; ConstructWindow refuses other values, negative ones included.
    ZelInt32 rotation;
};

// Bytes a whole |width| x |height| raw buffer of a planar or semi-planar
// format occupies as the converters read it; 0 for a format without such a
// layout here.
ZelUint64 RawExtent(ZelUint32 format, ZelInt32 pitch, ZelUint32 width, ZelUint32 height)
{
    // Keeps height - 1 below from wrapping round in unsigned arithmetic.
    if (width == 0 || height == 0)
        return 0;
    ZelUint64 p = pitch < 0 ? 0 : (ZelUint64)pitch;
    // The last row counts with its width rather than a full pitch, so a buffer that ends right
    // after its last pixel is accepted.
    ZelUint64 luma = (height - 1) * p + width;
    ZelUint64 chromaRows = height / 2;
    ZelUint64 chromaWidth = width / 2;
    ZelUint64 extent = luma;
    switch (format)
    {
    case ZEL_MEDIA_FORMAT_I420:
    case ZEL_MEDIA_FORMAT_YU12:
        if (chromaRows > 0 && chromaWidth > 0)
        {
            // Uses the same plane positions as ConstructWindow: U after width x height bytes and V
            // a quarter of that later. For 640 x 480 the last V row ends at 307200 + 76800 + 76800
            // = 460800.
            ZelUint64 area = (ZelUint64)width * height;
            ZelUint64 plane = (chromaRows - 1) * (p / 2) + chromaWidth;
            extent = area + area / 4 + plane > extent ? area + area / 4 + plane : extent;
        }
        return extent;
    case ZEL_MEDIA_FORMAT_NV12:
    case ZEL_MEDIA_FORMAT_420F:
    case ZEL_MEDIA_FORMAT_420V:
    case ZEL_MEDIA_FORMAT_NV21:
        if (chromaRows > 0 && chromaWidth > 0)
        {
            // The interleaved plane follows height full pitches and has half as many rows, each
            // with the luma pitch. For 640 x 480 that is 307200 + 239 x 640 + 640 = 460800.
            ZelUint64 chroma = height * p + (chromaRows - 1) * p + 2 * chromaWidth;
            extent = chroma > extent ? chroma : extent;
        }
        return extent;
    case ZEL_MEDIA_FORMAT_YUY2:
    case ZEL_MEDIA_FORMAT_YUVS:
    case ZEL_MEDIA_FORMAT_YUYV:
    case ZEL_MEDIA_FORMAT_UYVY:
    case ZEL_MEDIA_FORMAT_HDYC:
    case ZEL_MEDIA_FORMAT_2VUY:
        // Two bytes per pixel, in the rows before the last and in the last one: 640 x 480 gives
        // 479 x 1280 + 1280 = 614400.
        return (height - 1) * 2 * p + 2 * (ZelUint64)width;
    case ZEL_MEDIA_FORMAT_24BG:
    case ZEL_MEDIA_FORMAT_RAW:
        return (height - 1) * 3 * p + 3 * (ZelUint64)width;
    case ZEL_MEDIA_FORMAT_M420:
        // Groups of three runs of width bytes, one group per row pair.
        return height < 2 ? 0 : (height / 2 - 1) * 3 * p + 3 * (ZelUint64)width;
    case ZEL_MEDIA_FORMAT_BGRA:
    case ZEL_MEDIA_FORMAT_RGBA:
    case ZEL_MEDIA_FORMAT_ARGB:
    case ZEL_MEDIA_FORMAT_BYR2:
        return (height - 1) * 4 * p + 4 * (ZelUint64)width;
    // One byte per sample, but rows lie four pitches apart, matching the stride ConstructPacked
    // uses for this format.
    case ZEL_MEDIA_FORMAT_BYR1:
        return (height - 1) * 4 * p + width;
    // With 0 the size check in ConstructFromFrame passes, and the format is then refused by the
    // default case of ConstructPacked.
    default:
        return 0;
    }
}

// The window of a packed buffer, converted (and rotated) into a new image.
ZelYuv420Image *ConstructPacked(ZelYuv420Image *image, const Source &s, ZelInt64 x, ZelInt64 y, ZelInt32 w,
                                ZelInt32 signedCropHeight, ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    const ZelUint8 *data = (const ZelUint8 *)s.data;
    // In the 4:2:2 formats two neighbouring pixels share one U and one V, so a window has to start
    // on a pair: x = 7 becomes 6.
    ZelInt64 evenX = x & ~(ZelInt64)1;
    typedef ZelYuv420Image *(*Constructor)(ZelYuv420Image *, const ZelUint8 *, ZelInt32, ZelInt32, ZelInt32,
                                           ZelAllocator *, ZelAllocator *);
    typedef ZelYuv420Image *(*RotatingConstructor)(ZelYuv420Image *, const ZelUint8 *, ZelInt32, ZelInt32, ZelInt32,
                                                   ZelInt32, ZelAllocator *, ZelAllocator *);
    Constructor construct = nullptr;
    // Stays null for formats without a rotating converter; these are converted upright first and
    // rotated in a second step.
    RotatingConstructor rotating = nullptr;
    // factor is the bytes per pixel of pitch and, unless columnBytes is set, also of the
    // horizontal start.
    ZelInt64 factor = 0, startX = x, startY = y, columnBytes = 0;
    switch (s.format)
    {
    case ZEL_MEDIA_FORMAT_YUY2:
    case ZEL_MEDIA_FORMAT_YUVS:
        construct = ZelYuv420ImageConstructFromYUY2, rotating = ZelYuv420ImageConstructRotatedFromYUY2;
        factor = 2, startX = evenX;
        break;
    // Read by the same converter as YUY2; a rotation goes through the upright intermediate.
    case ZEL_MEDIA_FORMAT_YUYV:
        construct = ZelYuv420ImageConstructFromYUY2, factor = 2, startX = evenX;
        break;
    case ZEL_MEDIA_FORMAT_UYVY:
    case ZEL_MEDIA_FORMAT_HDYC:
    case ZEL_MEDIA_FORMAT_2VUY:
        construct = ZelYuv420ImageConstructFromUYVY, rotating = ZelYuv420ImageConstructRotatedFromUYVY;
        factor = 2, startX = evenX;
        break;
    case ZEL_MEDIA_FORMAT_M420:
        // A group holds runs of the buffer's whole width, and the kernel
        // finds its runs by the converted width: only windows as wide as
        // the buffer, starting on a group, can be read.
        if (x != 0 || w != s.pitch)
            return nullptr;
        // Two picture rows form one group of three runs, so the start is counted in groups: with
        // pitch 640, y = 10 is group 5, at byte 5 x 1920 = 9600.
        construct = ZelYuv420ImageConstructFromM420, factor = 3, startY = (y & ~(ZelInt64)1) / 2;
        break;
    case ZEL_MEDIA_FORMAT_RAW:
        construct = ZelYuv420ImageConstructFromRGB24, factor = 3;
        break;
    case ZEL_MEDIA_FORMAT_24BG:
        construct = ZelYuv420ImageConstructFromBGR24, factor = 3;
        break;
    case ZEL_MEDIA_FORMAT_BGRA:
    case ZEL_MEDIA_FORMAT_BYR2:
        construct = ZelYuv420ImageConstructFromBGRA, factor = 4;
        break;
    case ZEL_MEDIA_FORMAT_RGBA:
        construct = ZelYuv420ImageConstructFromRGBA, factor = 4;
        break;
    case ZEL_MEDIA_FORMAT_ARGB:
        construct = ZelYuv420ImageConstructFromARGB, factor = 4;
        break;
    case ZEL_MEDIA_FORMAT_BYR1:
        // One byte per sample along rows four pitches apart: the window
        // starts x bytes into its row, both rounded to even to keep the
        // mosaic's colour order.
        construct = ZelYuv420ImageConstructFromBayer, factor = 4, columnBytes = 1, startX = evenX,
        startY = y & ~(ZelInt64)1;
        break;
    default:
        return nullptr;
    }
    // The product is formed in 64 bits and checked, because the converters take a 32-bit stride.
    ZelInt64 stride = factor * s.pitch;
    if (stride > 0x7FFFFFFF)
        return nullptr;
    // For YUY2 with pitch 640 and a window at (10, 4) the offset is 2 x 10 + 4 x 1280 = 5140
    // bytes.
    const ZelUint8 *first = data + (columnBytes ? columnBytes : factor) * startX + startY * stride;
    // The signed height goes through, so the converter also turns bottom-up input over.
    if (s.rotation == 0)
        return construct(image, first, (ZelInt32)stride, w, signedCropHeight, allocator, planeAllocator);
    if (rotating != nullptr)
        return rotating(image, first, (ZelInt32)stride, w, signedCropHeight, s.rotation, allocator, planeAllocator);
    // Holds the unrotated window between the two steps; it needs as much plane memory as the
    // window itself.
    ZelYuv420Image upright;
    if (construct(&upright, first, (ZelInt32)stride, w, signedCropHeight, allocator, planeAllocator) == nullptr)
        return nullptr;
    // The height is passed without its sign, since the first conversion has already put the rows
    // in top-down order and a second flip would undo that.
    ZelYuv420Image *result = ZelYuv420ImageConstructRotatedFromI420(
        image, ZelYuv420ImageGetY(&upright), ZelYuv420ImageGetYPitch(&upright), ZelYuv420ImageGetU(&upright),
        ZelYuv420ImageGetUPitch(&upright), ZelYuv420ImageGetV(&upright), ZelYuv420ImageGetVPitch(&upright), w,
        (ZelInt32)Magnitude(signedCropHeight), s.rotation, allocator, planeAllocator);
    // Released whether or not the rotation succeeded; the result has planes of its own.
    ZelYuv420ImageDestruct(&upright);
    return result;
}

ZelYuv420Image *ConstructWindow(ZelYuv420Image *image, const Source &s, ZelAllocator *allocator,
                                ZelAllocator *planeAllocator);

// The window converted, then reduced by the scale and cut, centred, to the
// output size (sides exchanged for a quarter turn).
ZelYuv420Image *ConstructFromSource(ZelYuv420Image *image, const Source &s, ZelAllocator *allocator,
                                    ZelAllocator *planeAllocator)
{
    if (ConstructWindow(image, s, allocator, planeAllocator) == nullptr)
        return nullptr;
    // At full scale the window already has the wanted size, so the output fields are not
    // consulted.
    if (s.scale == 100)
        return image;
    // Read from the converted image, so after a quarter turn these are already the exchanged
    // sides.
    ZelInt32 width = (ZelInt32)ZelYuv420ImageGetWidth(image), height = (ZelInt32)ZelYuv420ImageGetHeight(image);
    // Multiplied in 64 bits before the division: 856 at 75 percent gives 642.
    ZelInt32 scaledWidth = (ZelInt32)((ZelInt64)width * s.scale / 100);
    ZelInt32 scaledHeight = (ZelInt32)((ZelInt64)height * s.scale / 100);
    // The output size was given for the unrotated picture, while the image here has been rotated.
    ZelInt32 outWidth = IsQuarterTurn(s.rotation) ? s.outputHeight : s.outputWidth;
    ZelInt32 outHeight = IsQuarterTurn(s.rotation) ? s.outputWidth : s.outputHeight;
    ZelYuv420Image scaled;
    if (ZelYuv420ImageConstructScaledFromPlanes(&scaled, scaledWidth, scaledHeight, ZelYuv420ImageGetY(image),
                                                ZelYuv420ImageGetYPitch(image), ZelYuv420ImageGetU(image),
                                                ZelYuv420ImageGetUPitch(image), ZelYuv420ImageGetV(image),
                                                ZelYuv420ImageGetVPitch(image), width, height, allocator,
                                                planeAllocator) == nullptr)
    {
        // The converted window exists at this point, and a null result tells the caller there is
        // nothing to destruct.
        ZelYuv420ImageDestruct(image);
        return nullptr;
    }
    // The image drops the full-size planes and takes over the scaled ones; the temporary then
    // gives up its own references.
    ZelYuv420ImageAssign(image, &scaled);
    ZelYuv420ImageDestruct(&scaled);
    // Takes off what rounding in the 75 percent case added: a 642-wide result is cut to 640. The
    // -1 offsets ask for a centred cut.
    if (!ZelYuv420ImageCrop(image, outWidth, outHeight, -1, -1))
    {
        ZelYuv420ImageDestruct(image);
        return nullptr;
    }
    return image;
}

ZelYuv420Image *ConstructWindow(ZelYuv420Image *image, const Source &s, ZelAllocator *allocator,
                                    ZelAllocator *planeAllocator)
{
    // Held in 64 bits, as are the sums and products below, so that offsets and plane sizes do not
    // overflow before they are compared.
    ZelInt64 width = Magnitude(s.width);
    ZelInt64 height = Magnitude(s.height);
    ZelInt64 cropWidth = s.cropWidth;
    ZelInt64 cropHeight = s.cropHeight;
    if (cropWidth < 0 || cropHeight < 0 || cropWidth > width || cropHeight > height)
        return nullptr;
    // A 640-wide crop of a 1280-wide picture is centred at x = 320. Offsets that are given are
    // checked against the far edge next.
    ZelInt64 x = s.cropX < 0 ? (width - cropWidth) / 2 : s.cropX;
    ZelInt64 y = s.cropY < 0 ? (height - cropHeight) / 2 : s.cropY;
    if (x + cropWidth > width || y + cropHeight > height)
        return nullptr;
    ZelInt32 signedCropHeight = (ZelInt32)cropHeight;
    if (s.height < 0)
    {
        // The first row in memory is the bottom one, so the offset is measured from the other end:
        // with height 480, a crop of 200 rows at y = 100 starts at memory row 180. The negative
        // height then makes the converter reverse those rows.
        y = height - y - cropHeight;
        signedCropHeight = -signedCropHeight;
    }
    if (s.rotation != 0 && s.rotation != 90 && s.rotation != 180 && s.rotation != 270)
        return nullptr;
    if (s.scale != 25 && s.scale != 50 && s.scale != 75 && s.scale != 100)
        return nullptr;

    ZelInt32 w = (ZelInt32)cropWidth;
    // One chroma sample covers 2 x 2 luma samples, so a window can start only at even positions
    // without shifting colour against brightness. ConstructPacked gets the unrounded x and y and
    // rounds by format.
    ZelInt64 evenX = x & ~(ZelInt64)1;
    ZelInt64 evenY = y & ~(ZelInt64)1;
    switch (s.format)
    {
    case ZEL_MEDIA_FORMAT_YUV420_IMAGE:
    {
        const ZelYuv420Image *source = (const ZelYuv420Image *)s.data;
        // data is an image record here. It may be larger than the stated geometry but not smaller,
        // or the window would reach outside its planes.
        if (source == nullptr || width > ZelYuv420ImageGetWidth(source) || height > ZelYuv420ImageGetHeight(source))
            return nullptr;
        // An untouched whole picture needs no conversion: the result shares the source's planes. A
        // bottom-up height rules this out, since the rows must be reordered.
        if (cropWidth == width && cropHeight == height && s.rotation == 0 && s.height > 0)
            return ZelYuv420ImageConstructCopy(image, source);
        // Each plane has its own pitch, so the three are read from the image and Source.pitch is
        // left aside.
        ZelInt32 yPitch = ZelYuv420ImageGetYPitch(source);
        ZelInt32 uPitch = ZelYuv420ImageGetUPitch(source);
        ZelInt32 vPitch = ZelYuv420ImageGetVPitch(source);
        const ZelUint8 *py = ZelYuv420ImageGetY(source) + evenY * yPitch + evenX;
        const ZelUint8 *pu = ZelYuv420ImageGetU(source) + (evenY / 2) * uPitch + evenX / 2;
        const ZelUint8 *pv = ZelYuv420ImageGetV(source) + (evenY / 2) * vPitch + evenX / 2;
        if (s.rotation == 0)
            return ZelYuv420ImageConstructFromI420Planes(image, py, yPitch, pu, uPitch, pv, vPitch, w,
                                                         signedCropHeight, allocator, planeAllocator);
        return ZelYuv420ImageConstructRotatedFromI420(image, py, yPitch, pu, uPitch, pv, vPitch, w, signedCropHeight,
                                                      s.rotation, allocator, planeAllocator);
    }
    case ZEL_MEDIA_FORMAT_I420:
    case ZEL_MEDIA_FORMAT_YU12:
    {
        const ZelUint8 *data = (const ZelUint8 *)s.data;
        ZelInt32 chromaPitch = s.pitch / 2;
        // The chroma planes follow the luma directly: for 640 x 480, U starts at byte 307200 and V
        // at 384000.
        const ZelUint8 *uBase = data + width * height;
        const ZelUint8 *vBase = uBase + width * height / 4;
        const ZelUint8 *py = data + evenY * s.pitch + evenX;
        // Chroma has half the rows and columns, so the even luma offsets are halved exactly.
        const ZelUint8 *pu = uBase + (evenY / 2) * chromaPitch + evenX / 2;
        const ZelUint8 *pv = vBase + (evenY / 2) * chromaPitch + evenX / 2;
        if (s.rotation == 0)
            return ZelYuv420ImageConstructFromI420Planes(image, py, s.pitch, pu, chromaPitch, pv, chromaPitch, w,
                                                         signedCropHeight, allocator, planeAllocator);
        return ZelYuv420ImageConstructRotatedFromI420(image, py, s.pitch, pu, chromaPitch, pv, chromaPitch, w,
                                                      signedCropHeight, s.rotation, allocator, planeAllocator);
    }
    case ZEL_MEDIA_FORMAT_NV12:
    case ZEL_MEDIA_FORMAT_420F:
    case ZEL_MEDIA_FORMAT_420V:
    case ZEL_MEDIA_FORMAT_NV21:
    {
        const ZelUint8 *data = (const ZelUint8 *)s.data;
        const ZelUint8 *py = data + evenY * s.pitch + evenX;
        // The interleaved plane has half the rows but the full pitch. The column offset stays
        // evenX, because evenX / 2 pairs of two bytes are skipped.
        const ZelUint8 *pc = data + height * s.pitch + (evenY / 2) * s.pitch + evenX;
        // The two orders differ only in which chroma byte of a pair comes first; the NV21
        // converters expect V first.
        bool nv21 = s.format == ZEL_MEDIA_FORMAT_NV21;
        if (s.rotation == 0)
            return nv21 ? ZelYuv420ImageConstructFromNV21(image, py, pc, s.pitch, w, signedCropHeight, allocator,
                                                          planeAllocator)
                        : ZelYuv420ImageConstructFromNV12(image, py, pc, s.pitch, w, signedCropHeight, allocator,
                                                          planeAllocator);
        return nv21 ? ZelYuv420ImageConstructRotatedFromNV21(image, py, pc, s.pitch, w, signedCropHeight, s.rotation,
                                                             allocator, planeAllocator)
                    : ZelYuv420ImageConstructRotatedFromNV12(image, py, pc, s.pitch, w, signedCropHeight, s.rotation,
                                                             allocator, planeAllocator);
    }
    default:
        // Formats unknown to this routine arrive here too and are refused there.
        return ConstructPacked(image, s, x, y, w, signedCropHeight, allocator, planeAllocator);
    }
}

// Fills in the format, data and geometry from the frame. The caller must have set crop, scale,
// output size and rotation in s beforehand.
ZelYuv420Image *ConstructFromFrame(ZelYuv420Image *image, const ZelVideoFrame *frame, Source &s,
                                   ZelAllocator *allocator)
{
    s.format = ZelMediaFormatGetValue(&frame->sample.format);
    s.data = ZelVideoFrameGetImage(frame);
    // A frame carries no pitch of its own, so raw rows are taken to follow each other without
    // padding.
    s.pitch = (ZelInt32)Magnitude(frame->width);
    s.width = frame->width;
    s.height = frame->height;
    if (s.data == nullptr)
        return nullptr;
    // An image frame has no byte count to compare; ConstructWindow checks its size against the
    // planes instead.
    if (s.format != ZEL_MEDIA_FORMAT_YUV420_IMAGE)
    {
        // A producer's buffer is trusted only as far as its stated size: a
        // payload shorter than the geometry needs is refused before any
        // kernel reads it.
        ZelUint64 extent = RawExtent(s.format, s.pitch, Magnitude(s.width), Magnitude(s.height));
        if (extent > frame->sample.size)
            return nullptr;
    }
    // The caller's allocator serves the planes, while the default one fills the other allocator
    // argument.
    return ConstructFromSource(image, s, ZelAllocatorGetDefault(), allocator);
}

}  // namespace

// Construction ------------------------------------------------------------------

ZelYuv420Image *ZelYuv420ImageConstructDefault(ZelYuv420Image *image, ZelAllocator *allocator)
{
    image->u.plane = image->v.plane = nullptr;
    image->u.first = image->v.first = nullptr;
    if (ZelImagePlaneConstructEmpty(&image->y, allocator) == nullptr ||
        ZelImagePlaneConstructEmpty(&image->u, allocator) == nullptr ||
        ZelImagePlaneConstructEmpty(&image->v, allocator) == nullptr)
    {
        ZelYuv420ImageDestruct(image);
        return nullptr;
    }
    return image;
}

ZelYuv420Image *ZelYuv420ImageConstruct(ZelYuv420Image *image, ZelUint32 width, ZelUint32 height,
                                        ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    (void)allocator;
    // No borders, and an alignment of 64 for luma and 32 for chroma. The memory comes from
    // planeAllocator alone; the raw constructors get their images here through Fresh.
    return ConstructPlanes(image, width, height, 0, 0, 64, 32, planeAllocator);
}

ZelYuv420Image *ZelYuv420ImageConstructPadded(ZelYuv420Image *image, ZelUint32 width, ZelUint32 height,
                                              ZelInt32 lumaBorder, ZelInt32 chromaBorder, ZelAllocator *allocator,
                                              ZelAllocator *planeAllocator)
{
    (void)allocator;
    // Passes the borders on and sets both alignments to 0, so the layout follows from the size and
    // the borders.
    return ConstructPlanes(image, width, height, lumaBorder, chromaBorder, 0, 0, planeAllocator);
}

// Copies references, not samples. The three arguments stay with the caller, who still has to
// destruct them.
ZelYuv420Image *ZelYuv420ImageConstructFromPlanes(ZelYuv420Image *image, const ZelImagePlaneRef *y,
                                                  const ZelImagePlaneRef *u, const ZelImagePlaneRef *v)
{
    ZelImagePlaneConstructCopy(&image->y, y);
    ZelImagePlaneConstructCopy(&image->u, u);
    ZelImagePlaneConstructCopy(&image->v, v);
    return image;
}

// Cheap whatever the picture size, but both images then use the same samples: call
// ZelYuv420ImageMakeExclusive before writing to either.
ZelYuv420Image *ZelYuv420ImageConstructCopy(ZelYuv420Image *image, const ZelYuv420Image *other)
{
    return ZelYuv420ImageConstructFromPlanes(image, &other->y, &other->u, &other->v);
}

// The image must already be constructed, since its present references are replaced; for fresh
// storage use ZelYuv420ImageConstructCopy.
ZelYuv420Image *ZelYuv420ImageAssign(ZelYuv420Image *image, const ZelYuv420Image *other)
{
    ZelImagePlaneAssign(&image->y, &other->y);
    ZelImagePlaneAssign(&image->u, &other->u);
    ZelImagePlaneAssign(&image->v, &other->v);
    return image;
}

// Gives up this image's three references. Other images that share the planes keep theirs.
void ZelYuv420ImageDestruct(ZelYuv420Image *image)
{
    ZelImagePlaneDestruct(&image->y);
    ZelImagePlaneDestruct(&image->u);
    ZelImagePlaneDestruct(&image->v);
}

// Access ------------------------------------------------------------------------

ZelUint32 ZelYuv420ImageGetWidth(const ZelYuv420Image *image)
{
    return ZelImagePlaneGetWidth(&image->y);
}

ZelUint32 ZelYuv420ImageGetHeight(const ZelYuv420Image *image)
{
    return ZelImagePlaneGetHeight(&image->y);
}

ZelInt32 ZelYuv420ImageGetYPitch(const ZelYuv420Image *image)
{
    return ZelImagePlaneGetPitch(&image->y);
}

// Ask for each pitch separately rather than halving the luma one: chroma planes are built with
// their own border and alignment.
ZelInt32 ZelYuv420ImageGetUPitch(const ZelYuv420Image *image)
{
    return ZelImagePlaneGetPitch(&image->u);
}

ZelInt32 ZelYuv420ImageGetVPitch(const ZelYuv420Image *image)
{
    return ZelImagePlaneGetPitch(&image->v);
}

// Fetch the pointer again after cropping the image or making it exclusive or writable, as these
// may move the start or replace the memory.
ZelUint8 *ZelYuv420ImageGetY(const ZelYuv420Image *image)
{
    return ZelImagePlaneGetData(&image->y);
}

ZelUint8 *ZelYuv420ImageGetU(const ZelYuv420Image *image)
{
    return ZelImagePlaneGetData(&image->u);
}

ZelUint8 *ZelYuv420ImageGetV(const ZelYuv420Image *image)
{
    return ZelImagePlaneGetData(&image->v);
}

// Points into the image and adds no reference, so it is valid only while the image lives and must
// not be destructed separately.
ZelImagePlaneRef *ZelYuv420ImageGetYPlane(ZelYuv420Image *image)
{
    return &image->y;
}

ZelImagePlaneRef *ZelYuv420ImageGetUPlane(ZelYuv420Image *image)
{
    return &image->u;
}

ZelImagePlaneRef *ZelYuv420ImageGetVPlane(ZelYuv420Image *image)
{
    return &image->v;
}

// One shared plane is enough to make the whole image count as shared.
ZelBool ZelYuv420ImageIsExclusive(const ZelYuv420Image *image)
{
    return ZelImagePlaneIsExclusive(&image->y) && ZelImagePlaneIsExclusive(&image->u) &&
           ZelImagePlaneIsExclusive(&image->v);
}

// Stops at the first plane that fails, so after false some planes may already be separate and
// others still shared. Writing is allowed only after true.
ZelBool ZelYuv420ImageMakeExclusive(ZelYuv420Image *image)
{
    return ZelImagePlaneMakeExclusive(&image->y) && ZelImagePlaneMakeExclusive(&image->u) &&
           ZelImagePlaneMakeExclusive(&image->v);
}

ZelBool ZelYuv420ImageMakeWritable(ZelYuv420Image *image)
{
    return ZelImagePlaneMakeWritable(&image->y) && ZelImagePlaneMakeWritable(&image->u) &&
           ZelImagePlaneMakeWritable(&image->v);
}

// Changes the views on the planes without copying samples, so the pitches keep spanning the
// original rows. A refused crop leaves the image as it was.
ZelBool ZelYuv420ImageCrop(ZelYuv420Image *image, ZelInt32 width, ZelInt32 height, ZelInt32 x, ZelInt32 y)
{
    ZelInt64 imageWidth = ZelYuv420ImageGetWidth(image);
    ZelInt64 imageHeight = ZelYuv420ImageGetHeight(image);
    if (width < 0 || height < 0 || width > imageWidth || height > imageHeight)
        return ZEL_FALSE;
    // A negative offset centres the crop on that axis; each axis is decided separately.
    ZelInt64 left = x < 0 ? (imageWidth - width) / 2 : x;
    ZelInt64 top = y < 0 ? (imageHeight - height) / 2 : y;
    if (left + width > imageWidth || top + height > imageHeight)
        return ZEL_FALSE;
    // Rounded down to even, which keeps luma and chroma aligned and cannot push the window past
    // the far edge. Cropping 1280 to 638 centres at 321, which becomes 320 in luma and 160 in
    // chroma.
    ZelInt32 evenX = (ZelInt32)(left & ~(ZelInt64)1);
    ZelInt32 evenY = (ZelInt32)(top & ~(ZelInt64)1);
    ZelImagePlaneSetView(&image->y, (ZelUint32)width, (ZelUint32)height, evenX, evenY);
    ZelImagePlaneSetView(&image->u, (ZelUint32)width / 2, (ZelUint32)height / 2, evenX / 2, evenY / 2);
    ZelImagePlaneSetView(&image->v, (ZelUint32)width / 2, (ZelUint32)height / 2, evenX / 2, evenY / 2);
    return ZEL_TRUE;
}

// Raw constructors --------------------------------------------------------------

ZelYuv420Image *ZelYuv420ImageConstructUsingMediaFormat(ZelYuv420Image *image, const ZelMediaFormat *format,
                                                        const void *data, ZelInt32 pitch, ZelInt32 width,
                                                        ZelInt32 height, ZelAllocator *allocator,
                                                        ZelAllocator *planeAllocator)
{
    // Describes the whole picture at full scale, unrotated; the output size may be 0 because it is
    // not read at scale 100.
    Source s = {ZelMediaFormatGetValue(format),
                data,
                pitch,
                width,
                height,
                (ZelInt32)Magnitude(width),
                (ZelInt32)Magnitude(height),
                0,
                0,
                100,
                0,
                0,
                0};
    // No buffer length is passed in, so it cannot be checked: the caller must supply all the rows
    // that format, pitch and height call for.
    return ConstructFromSource(image, s, allocator, planeAllocator);
}

ZelYuv420Image *ZelYuv420ImageConstructUsingMediaFormatCropped(ZelYuv420Image *image, const ZelMediaFormat *format,
                                                               const void *data, ZelInt32 pitch, ZelInt32 width,
                                                               ZelInt32 height, ZelInt32 cropWidth,
                                                               ZelInt32 cropHeight, ZelInt32 cropX, ZelInt32 cropY,
                                                               ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    Source s = {ZelMediaFormatGetValue(format), data, pitch, width, height, cropWidth, cropHeight, cropX, cropY, 100,
                cropWidth, cropHeight, 0};
    // As with the uncropped variant, the buffer must hold the whole source picture and not just
    // the window, since plane positions are worked out from the full height.
    return ConstructFromSource(image, s, allocator, planeAllocator);
}

ZelYuv420Image *ZelYuv420ImageConstructFromI420Planes(ZelYuv420Image *image, const ZelUint8 *y, ZelInt32 yPitch,
                                                      const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v,
                                                      ZelInt32 vPitch, ZelInt32 width, ZelInt32 height,
                                                      ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    if (Fresh(image, width, height, allocator, planeAllocator) == nullptr)
        return nullptr;
    // The destination pitches come from the new planes, as alignment may make them larger than the
    // width. The height keeps its sign to select bottom-up reading.
    ZelI420Copy(y, yPitch, u, uPitch, v, vPitch, image->y.first, image->y.plane->pitch, image->u.first,
                image->u.plane->pitch, image->v.first, image->v.plane->pitch, Magnitude(width), height);
    return image;
}

ZelYuv420Image *ZelYuv420ImageConstructFromI420Buffer(ZelYuv420Image *image, const ZelUint8 *data, ZelInt32 width,
                                                      ZelInt32 height, ZelAllocator *allocator,
                                                      ZelAllocator *planeAllocator)
{
    ZelInt64 w = Magnitude(width);
    // The planes lie back to back: for 640 x 480 the area is 307200, so U starts there and V at
    // 307200 x 5 / 4 = 384000, both with pitch 320.
    ZelInt64 area = w * Magnitude(height);
    return ZelYuv420ImageConstructFromI420Planes(image, data, (ZelInt32)w, data + area, (ZelInt32)(w / 2),
                                                 data + area * 5 / 4, (ZelInt32)(w / 2), width, height, allocator,
                                                 planeAllocator);
}

ZelYuv420Image *ZelYuv420ImageConstructFromI422Planes(ZelYuv420Image *image, const ZelUint8 *y, ZelInt32 yPitch,
                                                      const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v,
                                                      ZelInt32 vPitch, ZelInt32 width, ZelInt32 height,
                                                      ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    if (Fresh(image, width, height, allocator, planeAllocator) == nullptr)
        return nullptr;
    // The source has a chroma row for every luma row, twice as many as the image stores, so the
    // kernel halves them vertically.
    ZelI422ToI420(y, yPitch, u, uPitch, v, vPitch, image->y.first, image->y.plane->pitch, image->u.first,
                  image->u.plane->pitch, image->v.first, image->v.plane->pitch, Magnitude(width), height);
    return image;
}

ZelYuv420Image *ZelYuv420ImageConstructFromI422Buffer(ZelYuv420Image *image, const ZelUint8 *data, ZelInt32 width,
                                                      ZelInt32 height, ZelAllocator *allocator,
                                                      ZelAllocator *planeAllocator)
{
    ZelInt64 w = Magnitude(width);
    // Each chroma plane is half the luma area here: for 640 x 480, U starts at 307200 and V at
    // 307200 x 3 / 2 = 460800.
    ZelInt64 area = w * Magnitude(height);
    return ZelYuv420ImageConstructFromI422Planes(image, data, (ZelInt32)w, data + area, (ZelInt32)(w / 2),
                                                 data + area * 3 / 2, (ZelInt32)(w / 2), width, height, allocator,
                                                 planeAllocator);
}

ZelYuv420Image *ZelYuv420ImageConstructMirroredFromPlanes(ZelYuv420Image *image, const ZelUint8 *y, ZelInt32 yPitch,
                                                          const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v,
                                                          ZelInt32 vPitch, ZelInt32 width, ZelInt32 height,
                                                          ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    if (Fresh(image, width, height, allocator, planeAllocator) == nullptr)
        return nullptr;
    // Reverses each row left to right; a negative height also reverses the order of the rows.
    ZelI420Mirror(y, yPitch, u, uPitch, v, vPitch, image->y.first, image->y.plane->pitch, image->u.first,
                  image->u.plane->pitch, image->v.first, image->v.plane->pitch, Magnitude(width), height);
    return image;
}

// Shared by the NV12 and NV21 variants. The plane kernels get unsigned row counts, so bottom-up
// input is expressed here through the start pointers and pitches instead of a negative height.
static ZelYuv420Image *ConstructMirroredSemiPlanar(ZelYuv420Image *image, const ZelUint8 *y, const ZelUint8 *c,
                                                   ZelInt32 pitch, ZelInt32 width, ZelInt32 height, bool nv21,
                                                   ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    if (Fresh(image, width, height, allocator, planeAllocator) == nullptr)
        return nullptr;
    ZelUint32 w = Magnitude(width);
    ZelUint32 rows = Magnitude(height);
    ZelInt32 lumaPitch = pitch;
    ZelInt32 chromaPitch = pitch;
    if (height < 0)
    {
        // Starts at the last row and walks backwards: with 480 rows and pitch 640, luma begins at
        // byte 306560 and chroma, with 240 rows, at 152960. The tests keep the unsigned
        // subtraction from wrapping when there are no rows.
        if (rows > 0)
            y += (ptrdiff_t)(rows - 1) * pitch;
        if (rows / 2 > 0)
            c += (ptrdiff_t)(rows / 2 - 1) * pitch;
        lumaPitch = chromaPitch = -pitch;
    }
    // a receives the first byte of each chroma pair and b the second, so exchanging the targets is
    // all that NV21 needs.
    ZelImagePlaneRef *a = nv21 ? &image->v : &image->u;
    ZelImagePlaneRef *b = nv21 ? &image->u : &image->v;
    ZEL_VIDEO_KERNEL_GET(ZelPlaneMirrorFunc, ZEL_VIDEO_KERNEL_PLANE_MIRROR)
    (y, lumaPitch, image->y.first, image->y.plane->pitch, w, rows);
    // Counts pairs rather than bytes, hence half the width. The kernel mirrors whole pairs, which
    // keeps U and V from changing places.
    ZEL_VIDEO_KERNEL_GET(ZelPlaneDeinterleaveMirrorFunc, ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_MIRROR)
    (c, chromaPitch, a->first, a->plane->pitch, b->first, b->plane->pitch, w / 2, rows / 2);
    return image;
}

ZelYuv420Image *ZelYuv420ImageConstructMirroredFromNV12(ZelYuv420Image *image, const ZelUint8 *y, const ZelUint8 *uv,
                                                        ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                                        ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    return ConstructMirroredSemiPlanar(image, y, uv, pitch, width, height, false, allocator, planeAllocator);
}

ZelYuv420Image *ZelYuv420ImageConstructMirroredFromNV21(ZelYuv420Image *image, const ZelUint8 *y, const ZelUint8 *vu,
                                                        ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                                        ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    return ConstructMirroredSemiPlanar(image, y, vu, pitch, width, height, true, allocator, planeAllocator);
}

ZelYuv420Image *ZelYuv420ImageConstructFromNV12(ZelYuv420Image *image, const ZelUint8 *y, const ZelUint8 *uv,
                                                ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                                ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    if (Fresh(image, width, height, allocator, planeAllocator) == nullptr)
        return nullptr;
    // This kernel takes its destination planes before the source, the reverse of ZelI420Copy; most
    // arguments have the same types, so the compiler would not notice a mix-up.
    ZelNV12ToI420(image->y.first, image->y.plane->pitch, image->u.first, image->u.plane->pitch, image->v.first,
                  image->v.plane->pitch, y, uv, pitch, Magnitude(width), height);
    return image;
}

ZelYuv420Image *ZelYuv420ImageConstructFromNV21(ZelYuv420Image *image, const ZelUint8 *y, const ZelUint8 *vu,
                                                ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                                ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    if (Fresh(image, width, height, allocator, planeAllocator) == nullptr)
        return nullptr;
    ZelNV21ToI420(image->y.first, image->y.plane->pitch, image->u.first, image->u.plane->pitch, image->v.first,
                  image->v.plane->pitch, y, vu, pitch, Magnitude(width), height);
    return image;
}

// Allocates for the rotated result: a 640 x 480 source turned by 90 needs a 480 x 640 image. The
// kernels are still given the source's own width and height.
static ZelYuv420Image *FreshRotated(ZelYuv420Image *image, ZelInt32 width, ZelInt32 height, ZelInt32 angle,
                                    ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    if (IsQuarterTurn(angle))
        return Fresh(image, height, width, allocator, planeAllocator);
    return Fresh(image, width, height, allocator, planeAllocator);
}

ZelYuv420Image *ZelYuv420ImageConstructRotatedFromNV12(ZelYuv420Image *image, const ZelUint8 *y, const ZelUint8 *uv,
                                                       ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                                       ZelInt32 rotation, ZelAllocator *allocator,
                                                       ZelAllocator *planeAllocator)
{
    if (FreshRotated(image, width, height, rotation, allocator, planeAllocator) == nullptr)
        return nullptr;
    // Converts and rotates in one pass, without an upright intermediate image.
    ZelNV12ToI420Rotate(image->y.first, image->y.plane->pitch, image->u.first, image->u.plane->pitch, image->v.first,
                        image->v.plane->pitch, y, uv, pitch, Magnitude(width), height, rotation);
    return image;
}

ZelYuv420Image *ZelYuv420ImageConstructRotatedFromNV21(ZelYuv420Image *image, const ZelUint8 *y, const ZelUint8 *vu,
                                                       ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                                       ZelInt32 rotation, ZelAllocator *allocator,
                                                       ZelAllocator *planeAllocator)
{
    if (FreshRotated(image, width, height, rotation, allocator, planeAllocator) == nullptr)
        return nullptr;
    ZelNV21ToI420Rotate(image->y.first, image->y.plane->pitch, image->u.first, image->u.plane->pitch, image->v.first,
                        image->v.plane->pitch, y, vu, pitch, Magnitude(width), height, rotation);
    return image;
}

// Also the second step for packed formats that have no rotating converter of their own. width and
// height describe the source before the turn.
ZelYuv420Image *ZelYuv420ImageConstructRotatedFromI420(ZelYuv420Image *image, const ZelUint8 *y, ZelInt32 yPitch,
                                                       const ZelUint8 *u, ZelInt32 uPitch, const ZelUint8 *v,
                                                       ZelInt32 vPitch, ZelInt32 width, ZelInt32 height,
                                                       ZelInt32 angle, ZelAllocator *allocator,
                                                       ZelAllocator *planeAllocator)
{
    if (FreshRotated(image, width, height, angle, allocator, planeAllocator) == nullptr)
        return nullptr;
    ZelI420Rotate(y, yPitch, u, uPitch, v, vPitch, image->y.first, image->y.plane->pitch, image->u.first,
                  image->u.plane->pitch, image->v.first, image->v.plane->pitch, Magnitude(width), height, angle);
    return image;
}

// From video frames -------------------------------------------------------------

ZelYuv420Image *ZelYuv420ImageConstructFromVideoFrame(ZelYuv420Image *image, const ZelVideoFrame *frame,
                                                      ZelAllocator *allocator)
{
    // Zeroing places the crop at (0, 0) and leaves the output size unset, which is enough for a
    // whole picture at full scale.
    Source s = {};
    s.cropWidth = (ZelInt32)Magnitude(frame->width);
    s.cropHeight = (ZelInt32)Magnitude(frame->height);
    s.scale = 100;
    // The result is upright and carries no rotation itself. A frame whose rotation is not a
    // multiple of 90 below 360 is refused.
    s.rotation = (ZelInt32)frame->rotation;
    return ConstructFromFrame(image, frame, s, allocator);
}

// width and height are meant before rotation, so a quarter turn gives an image of height x width.
// A 0 takes the frame's own side.
ZelYuv420Image *ZelYuv420ImageConstructFromVideoFrameAtSize(ZelYuv420Image *image, const ZelVideoFrame *frame,
                                                            ZelInt32 width, ZelInt32 height, ZelInt32 rotation,
                                                            ZelAllocator *allocator)
{
    ZelInt64 frameWidth = Magnitude(frame->width);
    ZelInt64 frameHeight = Magnitude(frame->height);
    ZelInt64 w = width == 0 ? frameWidth : width;
    ZelInt64 h = height == 0 ? frameHeight : height;
    // Enlarging is refused, and so are odd sides, including an odd frame side taken over through
    // 0.
    if (w < 0 || h < 0 || (w & 1) || (h & 1) || w > frameWidth || h > frameHeight)
        return nullptr;
    // The largest reduction whose centred window still fits the frame.
    ZelInt64 windowWidth = w, windowHeight = h;
    // Stays at 100 when no reduction fits; the picture is then only cut around its centre.
    ZelInt32 scale = 100;
    // Rounds up to a multiple of 6 and takes 4/3 of it, so that 75 percent comes out whole and
    // even: 640 becomes 642, and the window is 856 wide. The surplus is cut off after scaling.
    ZelInt64 w75 = (w + 5) / 6 * 6 / 3 * 4;
    ZelInt64 h75 = (h + 5) / 6 * 6 / 3 * 4;
    // Tried from the strongest reduction to the weakest, to keep as much of the view as possible.
    // For 640 x 360 from 1920 x 1080, 2560 is too wide but 1280 x 720 fits, so the scale is 50.
    if (4 * w <= frameWidth && 4 * h <= frameHeight)
        windowWidth = 4 * w, windowHeight = 4 * h, scale = 25;
    else if (2 * w <= frameWidth && 2 * h <= frameHeight)
        windowWidth = 2 * w, windowHeight = 2 * h, scale = 50;
    else if (w75 <= frameWidth && h75 <= frameHeight)
        windowWidth = w75, windowHeight = h75, scale = 75;
    Source s = {};
    s.cropWidth = (ZelInt32)windowWidth;
    s.cropHeight = (ZelInt32)windowHeight;
    // Centres the window: 1280 x 720 inside 1920 x 1080 starts at (320, 180). The window fits the
    // frame in each case above, so the offsets are not negative.
    s.cropX = (ZelInt32)((frameWidth - windowWidth) / 2);
    s.cropY = (ZelInt32)((frameHeight - windowHeight) / 2);
    s.scale = scale;
    s.outputWidth = (ZelInt32)w;
    s.outputHeight = (ZelInt32)h;
    // Adds the caller's turn to the frame's own: 270 + 180 = 450 becomes 90. The remainder keeps
    // its sign, so a total of -90 stays negative and is refused later.
    s.rotation = (ZelInt32)(((ZelInt64)rotation + (ZelInt64)frame->rotation) % 360);
    return ConstructFromFrame(image, frame, s, allocator);
}
