// Image-level conversions: constructors from packed 4:2:2, M420, RGB and
// Bayer buffers and from bitmap files, conversion to packed and 32-bit
// pixels, the vertical flip, scaling and sharpening.
#include <stdio.h>
#include <string.h>

#include "ZelColorKernels.h"
#include "ZelFilterKernels.h"
#include "ZelPlaneKernels.h"
#include "ZelScaleKernels.h"
#include "ZelYuv420Image.h"

namespace
{

// The absolute value, as unsigned. The negation is done in unsigned arithmetic because negating
// the lowest ZelInt32 as a signed number overflows; here it gives 0x80000000, and -480 gives 480.
inline ZelUint32 Magnitude(ZelInt32 v)
{
    return v < 0 ? 0u - (ZelUint32)v : (ZelUint32)v;
}

// Builds a |width| x |height| image (sides exchanged when swap) and fills it
// with the converter.
template <typename Fill>
ZelYuv420Image *ConstructAndFill(ZelYuv420Image *image, ZelInt32 width, ZelInt32 height, bool swap,
                                 ZelAllocator *allocator, ZelAllocator *planeAllocator, const Fill &fill)
{
    // Only the sizes lose their sign here. The fill callbacks capture the signed height
    // themselves, which is how a bottom-up source is still recognised after the planes are sized.
    ZelUint32 w = Magnitude(width), h = Magnitude(height);
    // A failed construct has already released whatever it built, so this path returns without a
    // destruct. With swap, a 640 x 480 source gets planes for 480 x 640.
    if (ZelYuv420ImageConstruct(image, swap ? h : w, swap ? w : h, allocator, planeAllocator) == nullptr)
        return nullptr;
    // The planes exist but hold no picture until fill has run. It receives pointer and pitch pairs
    // in the order Y, U, V and reports whether it wrote them.
    if (!fill(ZelYuv420ImageGetY(image), ZelYuv420ImageGetYPitch(image), ZelYuv420ImageGetU(image),
              ZelYuv420ImageGetUPitch(image), ZelYuv420ImageGetV(image), ZelYuv420ImageGetVPitch(image)))
    {
        // The caller gets null and will not destruct the image, so the finished planes have to be
        // released here.
        ZelYuv420ImageDestruct(image);
        return nullptr;
    }
    return image;
}

// Adapts a plain conversion kernel to ConstructAndFill. The kernel's outcome is not consulted: the
// callback reports success every time, so null from here means that the planes could not be built.
ZelYuv420Image *ConstructWith(ZelConvertToI420Func convert, ZelYuv420Image *image, const ZelUint8 *src,
                              ZelInt32 srcPitch, ZelInt32 width, ZelInt32 height, ZelAllocator *allocator,
                              ZelAllocator *planeAllocator)
{
    return ConstructAndFill(image, width, height, false, allocator, planeAllocator,
                            [&](ZelUint8 *y, ZelInt32 yp, ZelUint8 *u, ZelInt32 up, ZelUint8 *v, ZelInt32 vp) {
                                // The width goes in as a magnitude but the height keeps its sign,
                                // since a negative height is what tells the kernel to read the
                                // source bottom-up.
                                convert(y, yp, u, up, v, vp, src, srcPitch, Magnitude(width), height);
                                return true;
                            });
}

ZelYuv420Image *ConstructRotatedWith(ZelConvertToI420RotateFunc convert, ZelYuv420Image *image, const ZelUint8 *src,
                                     ZelInt32 srcPitch, ZelInt32 width, ZelInt32 height, ZelInt32 angle,
                                     ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    // The sides are exchanged for exactly 90 and 270; with any other angle the image keeps the
    // source's orientation. The same angle goes to the kernel unchanged, so the plane shape and
    // the direction of writing are chosen from one value.
    return ConstructAndFill(image, width, height, angle == 90 || angle == 270, allocator, planeAllocator,
                            [&](ZelUint8 *y, ZelInt32 yp, ZelUint8 *u, ZelInt32 up, ZelUint8 *v, ZelInt32 vp) {
                                convert(y, yp, u, up, v, vp, src, srcPitch, Magnitude(width), height, angle);
                                return true;
                            });
}

void *ToPixels(ZelConvertI420ToRgb32Func convert, const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch,
               ZelUint32 bytesPerPixel, ZelInt32 ditherLevel)
{
    ZelUint32 width = ZelYuv420ImageGetWidth(image);
    // The product is taken in 64 bits so that a very wide image cannot wrap it to a small number
    // and pass. The upper bound is there because the kernel takes a signed pitch. A 640 pixel row
    // at 4 bytes needs 2560, so a dstPitch of 2559 returns null with dst untouched.
    if ((ZelUint64)dstPitch < (ZelUint64)bytesPerPixel * width || dstPitch > 0x7FFFFFFFu)
        return nullptr;
    convert(ZelYuv420ImageGetY(image), ZelYuv420ImageGetYPitch(image), ZelYuv420ImageGetU(image),
            ZelYuv420ImageGetUPitch(image), ZelYuv420ImageGetV(image), ZelYuv420ImageGetVPitch(image),
            (ZelUint8 *)dst, (ZelInt32)dstPitch, width, ZelYuv420ImageGetHeight(image), ditherLevel);
    return dst;
}

inline ZelUint32 ReadLe32(const ZelUint8 *p)
{
    // Bytes are combined one by one, so neither the alignment of p nor the host's byte order
    // matters. Each cast comes before its shift, which keeps a top byte of 128 or more out of a
    // sign bit. The bytes 54, 1, 0, 0 give 310.
    return (ZelUint32)p[0] | (ZelUint32)p[1] << 8 | (ZelUint32)p[2] << 16 | (ZelUint32)p[3] << 24;
}

}  // namespace

// Constructors from raw pixels --------------------------------------------------

#define ZEL_IMAGE_FROM(name, kernel)                                                                              \
    ZelYuv420Image *name(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch, ZelInt32 width,           \
                         ZelInt32 height, ZelAllocator *allocator, ZelAllocator *planeAllocator)                  \
    {                                                                                                             \
        return ConstructWith(kernel, image, src, srcPitch, width, height, allocator, planeAllocator);             \
    }

// Each line below defines one public constructor that differs from its neighbours only in the
// kernel it hands to ConstructWith. The pitch passes through untouched, so for M420 it stays the
// distance between groups of three rows. A new packed format needs a kernel of the
// ZelConvertToI420Func shape and one more line.
ZEL_IMAGE_FROM(ZelYuv420ImageConstructFromYUY2, ZelConvertYUY2ToI420)
ZEL_IMAGE_FROM(ZelYuv420ImageConstructFromUYVY, ZelConvertUYVYToI420)
ZEL_IMAGE_FROM(ZelYuv420ImageConstructFromM420, ZelConvertM420ToI420)
ZEL_IMAGE_FROM(ZelYuv420ImageConstructFromABGR, ZelConvertAbgrToI420)
ZEL_IMAGE_FROM(ZelYuv420ImageConstructFromARGB, ZelConvertArgbToI420)
ZEL_IMAGE_FROM(ZelYuv420ImageConstructFromBGRABt709, ZelConvertBgraToI420Bt709)
ZEL_IMAGE_FROM(ZelYuv420ImageConstructFromBGRA, ZelConvertBgraToI420)
ZEL_IMAGE_FROM(ZelYuv420ImageConstructFromRGBA, ZelConvertRgbaToI420)
ZEL_IMAGE_FROM(ZelYuv420ImageConstructFromRGB24, ZelConvertRgb24ToI420)
ZEL_IMAGE_FROM(ZelYuv420ImageConstructFromBGR24, ZelConvertBgr24ToI420)

ZelYuv420Image *ZelYuv420ImageConstructRotatedFromYUY2(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                       ZelInt32 width, ZelInt32 height, ZelInt32 angle,
                                                       ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    // Source sizes are passed as they lie in memory, before turning; ConstructRotatedWith works
    // out the shape of the result.
    return ConstructRotatedWith(ZelConvertYUY2ToI420Rotate, image, src, srcPitch, width, height, angle, allocator,
                                planeAllocator);
}

ZelYuv420Image *ZelYuv420ImageConstructRotatedFromUYVY(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                       ZelInt32 width, ZelInt32 height, ZelInt32 angle,
                                                       ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    return ConstructRotatedWith(ZelConvertUYVYToI420Rotate, image, src, srcPitch, width, height, angle, allocator,
                                planeAllocator);
}

// A mosaic whose scratch cannot be allocated fails rather than leaving an
// image of undefined pixels.
ZelYuv420Image *ZelYuv420ImageConstructFromBayer(ZelYuv420Image *image, const ZelUint8 *src, ZelInt32 srcPitch,
                                                 ZelInt32 width, ZelInt32 height, ZelAllocator *allocator,
                                                 ZelAllocator *planeAllocator)
{
    return ConstructAndFill(image, width, height, false, allocator, planeAllocator,
                            [&](ZelUint8 *y, ZelInt32 yp, ZelUint8 *u, ZelInt32 up, ZelUint8 *v, ZelInt32 vp) {
                                // The one fill callback here that can report failure. A false
                                // result makes ConstructAndFill destruct the planes and return
                                // null.
                                return ZelConvertBayerToI420(y, yp, u, up, v, vp, src, srcPitch, Magnitude(width),
                                                             height) != ZEL_FALSE;
                            });
}

ZelYuv420Image *ZelYuv420ImageConstructScaledFromPlanes(ZelYuv420Image *image, ZelInt32 width, ZelInt32 height,
                                                        const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u,
                                                        ZelInt32 uPitch, const ZelUint8 *v, ZelInt32 vPitch,
                                                        ZelInt32 srcWidth, ZelInt32 srcHeight,
                                                        ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    // Negative heights are refused here, unlike in the constructors above, so a bottom-up source
    // cannot be scaled this way. The test runs before ConstructAndFill, which would otherwise turn
    // a negative size into its magnitude and build planes for it.
    if (width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return nullptr;
    return ConstructAndFill(image, width, height, false, allocator, planeAllocator,
                            [&](ZelUint8 *dy, ZelInt32 dyp, ZelUint8 *du, ZelInt32 dup, ZelUint8 *dv, ZelInt32 dvp) {
                                // The scaler is given the default allocator; the caller's
                                // planeAllocator supplies only the planes of the result.
                                ZelI420Scale(y, yPitch, u, uPitch, v, vPitch, srcWidth, srcHeight, dy, dyp, du, dup,
                                             dv, dvp, width, height, ZelAllocatorGetDefault());
                                return true;
                            });
}

// A bitmap file: a 54-byte header, then bottom-up rows of 24-bit B, G, R
// pixels padded to 4 bytes. What the file states is checked against what it
// holds before anything is allocated by its numbers: sizes are non-zero and
// capped, the data lies inside the file and covers every row. A negative
// height marks a top-down file, which is read as it stands.
ZelYuv420Image *ZelYuv420ImageConstructFromBmpFile(ZelYuv420Image *image, const char *fileName,
                                                   ZelAllocator *allocator, ZelAllocator *planeAllocator)
{
    if (fileName == nullptr)
        return nullptr;
    // Binary mode matters on Windows, where text mode would translate line endings and disturb
    // both the pixel bytes and the file positions used below.
    FILE *file = fopen(fileName, "rb");
    if (file == nullptr)
        return nullptr;
    ZelYuv420Image *result = nullptr;
    ZelUint8 *data = nullptr;
    ZelUint32 length = 0;
    // The loop body runs once and serves as a scope to break out of. Each failed check leaves
    // result null and continues at the shared cleanup, so the buffer and the file are released in
    // one place.
    do
    {
        ZelUint8 header[54];
        if (fread(header, 1, sizeof(header), file) != sizeof(header) || header[0] != 'B' || header[1] != 'M')
            break;
        // Offset 28 holds the bits per pixel and offset 30 the compression kind, where 0 means
        // uncompressed. Palette, 16-bit, 32-bit and run-length files stop here.
        if ((header[28] | header[29] << 8) != 24 || ReadLe32(header + 30) != 0)
            break;
        // The real length is measured by seeking to the end, because the sizes in the header are
        // only claims. This moves the file position, hence the second seek before the pixels are
        // read.
        if (fseek(file, 0, SEEK_END) != 0)
            break;
        long end = ftell(file);
        if (end < 0)
            break;
        ZelUint64 fileSize = (ZelUint64)end;
        ZelUint32 offset = ReadLe32(header + 10);
        length = ReadLe32(header + 34);
        // Uncompressed files may leave the image size field at 0, so the length is derived from
        // the stated file size: 70 minus an offset of 54 leaves 16 bytes. If the offset exceeds
        // the stated size, the subtraction wraps to a huge length, which must still pass the next
        // check against the real size.
        if (length == 0)
            length = ReadLe32(header + 2) - offset;
        // The offset is tested first, so that fileSize - offset cannot wrap. Comparing the length
        // with that remainder also avoids adding two numbers taken from the file.
        if (offset >= fileSize || length == 0 || length > fileSize - offset)
            break;
        ZelInt32 width = (ZelInt32)ReadLe32(header + 18);
        // The sign means the opposite of what it means to the constructors: a positive height in
        // the file is bottom-up, while they expect a negative one for that. It is therefore
        // reversed when the image is built.
        ZelInt32 height = (ZelInt32)ReadLe32(header + 22);
        ZelUint32 rows = Magnitude(height);
        // A stated width of 2^31 or more became negative in the cast and fails here. The caps also
        // keep the stride arithmetic below far from overflow.
        if (width <= 0 || width > ZEL_BMP_MAX_SIDE || rows == 0 || rows > ZEL_BMP_MAX_SIDE)
            break;
        // Three bytes per pixel, rounded up to a multiple of 4. A width of 5 takes 15 bytes and
        // gives (15 + 3) & ~3 = 16; a width of 4 is already at 12 and stays there.
        ZelUint32 stride = (3u * (ZelUint32)width + 3u) & ~3u;
        if ((ZelUint64)stride * rows > length)
            break;
        // By now length is known to fit inside the file, so a forged header cannot ask for more
        // memory than the file has bytes.
        data = (ZelUint8 *)ZelAllocatorAllocate(planeAllocator, length);
        if (data == nullptr)
            break;
        if (fseek(file, (long)offset, SEEK_SET) != 0 || fread(data, 1, length, file) != length)
            break;
        // Rows stored bottom-up are read from the last one upwards, which
        // pairs the picture's own rows for chroma even at an odd height (a
        // conversion in storage order followed by a flip would pair them one
        // row off and leave the odd row's chroma at the bottom).
        result = ZelYuv420ImageConstructFromBGR24(image, data, (ZelInt32)stride, width,
                                                  height < 0 ? (ZelInt32)rows : -(ZelInt32)rows, allocator,
                                                  planeAllocator);
    } while (false);
    // Reached on success too, since the picture has been converted into the image's own planes.
    // The buffer goes back to the allocator it came from, with the length it was allocated by, so
    // length must not change after the allocation.
    if (data != nullptr)
        ZelAllocatorDeallocate(planeAllocator, data, length);
    fclose(file);
    return result;
}

// Conversions out of an image -----------------------------------------------------

void *ZelYuv420ImageToYUY2(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch, ZelInt32 ditherLevel)
{
    // The 2 is used only for the pitch check in ToPixels; the layout of the pixels is up to the
    // kernel. The 32-bit conversions below pass 4.
    return ToPixels(ZelConvertI420ToYUY2, image, dst, dstPitch, 2, ditherLevel);
}

void *ZelYuv420ImageToUYVY(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch, ZelInt32 ditherLevel)
{
    return ToPixels(ZelConvertI420ToUYVY, image, dst, dstPitch, 2, ditherLevel);
}

void *ZelYuv420ImageToABGR(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch, ZelInt32 ditherLevel)
{
    return ToPixels(ZelConvertI420ToAbgr, image, dst, dstPitch, 4, ditherLevel);
}

void *ZelYuv420ImageToARGB(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch, ZelInt32 ditherLevel)
{
    return ToPixels(ZelConvertI420ToArgb, image, dst, dstPitch, 4, ditherLevel);
}

void *ZelYuv420ImageToBGRABt709(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch, ZelInt32 ditherLevel)
{
    return ToPixels(ZelConvertI420ToBgraBt709, image, dst, dstPitch, 4, ditherLevel);
}

void *ZelYuv420ImageToBGRA(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch, ZelInt32 ditherLevel)
{
    return ToPixels(ZelConvertI420ToBgra, image, dst, dstPitch, 4, ditherLevel);
}

void *ZelYuv420ImageToRGBA(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch, ZelInt32 ditherLevel)
{
    return ToPixels(ZelConvertI420ToRgba, image, dst, dstPitch, 4, ditherLevel);
}

ZelBool ZelYuv420CopyPlanes(const ZelYuv420Image *image, ZelUint8 *y, ZelUint8 *u, ZelUint8 *v,
                            const ZelInt32 pitches[3])
{
    if (image == nullptr || y == nullptr || u == nullptr || v == nullptr || pitches == nullptr)
        return ZEL_FALSE;
    const ZelUint32 width = ZelYuv420ImageGetWidth(image), height = ZelYuv420ImageGetHeight(image);
    // Rounded up from the luma size, because the chroma planes report the truncated halves. A 5 x
    // 3 picture needs 3 x 2 chroma samples where its planes report 2 x 1. The 64-bit sum keeps the
    // + 1 from wrapping.
    const ZelUint32 chromaWidth = (ZelUint32)(((ZelUint64)width + 1) / 2);
    const ZelUint32 chromaHeight = (ZelUint32)(((ZelUint64)height + 1) / 2);
    // The sign is tested before the cast, as -1 would turn into a huge unsigned pitch and pass.
    // Targets with rows running upwards are therefore refused.
    if (pitches[0] < 0 || (ZelUint32)pitches[0] < width || pitches[1] < 0 || (ZelUint32)pitches[1] < chromaWidth ||
        pitches[2] < 0 || (ZelUint32)pitches[2] < chromaWidth)
        return ZEL_FALSE;
    // The plane kernel takes the truncated halves; an odd last chroma column
    // or row follows it.
    ZelI420Copy(ZelYuv420ImageGetY(image), ZelYuv420ImageGetYPitch(image), ZelYuv420ImageGetU(image),
                ZelYuv420ImageGetUPitch(image), ZelYuv420ImageGetV(image), ZelYuv420ImageGetVPitch(image), y,
                pitches[0], u, pitches[1], v, pitches[2], width, (ZelInt32)height);
    // With both sides even the truncated and rounded-up halves are equal, and the kernel has
    // already copied everything.
    if (((width | height) & 1) == 0)
        return ZEL_TRUE;
    const ZelUint8 *sources[2] = {ZelYuv420ImageGetU(image), ZelYuv420ImageGetV(image)};
    const ZelInt32 sourcePitches[2] = {ZelYuv420ImageGetUPitch(image), ZelYuv420ImageGetVPitch(image)};
    ZelUint8 *targets[2] = {u, v};
    // For 5 x 3 the kernel copied 2 x 1 chroma samples. Row 0 then gets its third sample, and row
    // 1, equal to height / 2, is copied whole with 3. At an even height no row reaches height / 2,
    // so only the last column is filled in.
    for (int plane = 0; plane < 2; ++plane) {
        for (ZelUint32 row = 0; row < chromaHeight; ++row) {
            const ZelUint8 *from = sources[plane] + (ptrdiff_t)row * sourcePitches[plane];
            // The pitches start with luma, so U is at index 1 and V at index 2.
            ZelUint8 *to = targets[plane] + (ptrdiff_t)row * pitches[plane + 1];
            if (row == height / 2)
                memcpy(to, from, chromaWidth);  // the odd last row
            else if (width & 1)
                to[chromaWidth - 1] = from[chromaWidth - 1];  // the odd last column
        }
    }
    return ZEL_TRUE;
}

void *ZelYuv420ImageToRgb32(const ZelYuv420Image *image, void *dst, ZelUint32 dstPitch,
                            const ZelYuvToRgbMatrix *matrix, ZelInt32 ditherLevel)
{
    ZelUint32 width = ZelYuv420ImageGetWidth(image);
    // The same limits as in ToPixels, repeated because this kernel also takes a matrix and so does
    // not fit that helper's function type.
    if ((ZelUint64)dstPitch < 4ull * width || dstPitch > 0x7FFFFFFFu)
        return nullptr;
    ZelConvertI420ToBgraWithMatrix(ZelYuv420ImageGetY(image), ZelYuv420ImageGetYPitch(image),
                                   ZelYuv420ImageGetU(image), ZelYuv420ImageGetUPitch(image),
                                   ZelYuv420ImageGetV(image), ZelYuv420ImageGetVPitch(image), (ZelUint8 *)dst,
                                   (ZelInt32)dstPitch, width, ZelYuv420ImageGetHeight(image), matrix, ditherLevel);
    return dst;
}

void ZelYuv420ImageFlipVertical(ZelYuv420Image *image)
{
    // The rows change places in the planes themselves and nothing here makes those exclusive.
    // Images that share them would turn over as well, so a caller with live copies calls
    // ZelYuv420ImageMakeExclusive first.
    ZelI420FlipVertical(ZelYuv420ImageGetY(image), ZelYuv420ImageGetYPitch(image), ZelYuv420ImageGetU(image),
                        ZelYuv420ImageGetUPitch(image), ZelYuv420ImageGetV(image), ZelYuv420ImageGetVPitch(image),
                        ZelYuv420ImageGetWidth(image), ZelYuv420ImageGetHeight(image));
}

// Transforms ----------------------------------------------------------------------

ZelBool ZelYuv420ImageScale(const ZelYuv420Image *source, ZelYuv420Image *destination, ZelAllocator *allocator)
{
    // The destination's own size sets the scale, so it must be constructed at the wanted size
    // beforehand. Its planes are written in place, and the scaler's verdict is returned as it is.
    return ZelI420ScaleFiltered(
        ZelYuv420ImageGetY(source), ZelYuv420ImageGetYPitch(source), ZelYuv420ImageGetU(source),
        ZelYuv420ImageGetUPitch(source), ZelYuv420ImageGetV(source), ZelYuv420ImageGetVPitch(source),
        (ZelInt32)ZelYuv420ImageGetWidth(source), (ZelInt32)ZelYuv420ImageGetHeight(source),
        ZelYuv420ImageGetY(destination), ZelYuv420ImageGetYPitch(destination), ZelYuv420ImageGetU(destination),
        ZelYuv420ImageGetUPitch(destination), ZelYuv420ImageGetV(destination), ZelYuv420ImageGetVPitch(destination),
        (ZelInt32)ZelYuv420ImageGetWidth(destination), (ZelInt32)ZelYuv420ImageGetHeight(destination), allocator);
}

// Sums are formed in 64 bits so that a large x plus width cannot overflow and appear to fit. A
// rectangle may touch the edge: in a 640 wide image x = 600 with width 40 passes and width 41
// fails. An empty rectangle gets through these tests and is left to the scaler.
ZelBool ZelYuv420ImageScaleRect(const ZelYuv420Image *source, ZelInt32 x, ZelInt32 y, ZelInt32 width,
                                ZelInt32 height, ZelYuv420Image *destination, ZelInt32 dstX, ZelInt32 dstY,
                                ZelInt32 dstWidth, ZelInt32 dstHeight, ZelAllocator *allocator)
{
    // Both rectangles must lie inside their images; the scaler itself
    // checks the sizes.
    if (x < 0 || y < 0 || dstX < 0 || dstY < 0 || width < 0 || height < 0 || dstWidth < 0 || dstHeight < 0 ||
        (ZelInt64)x + width > ZelYuv420ImageGetWidth(source) || (ZelInt64)y + height > ZelYuv420ImageGetHeight(source) ||
        (ZelInt64)dstX + dstWidth > ZelYuv420ImageGetWidth(destination) ||
        (ZelInt64)dstY + dstHeight > ZelYuv420ImageGetHeight(destination))
        return ZEL_FALSE;
    ZelInt32 sy = ZelYuv420ImageGetYPitch(source), su = ZelYuv420ImageGetUPitch(source),
             sv = ZelYuv420ImageGetVPitch(source);
    ZelInt32 dy = ZelYuv420ImageGetYPitch(destination), du = ZelYuv420ImageGetUPitch(destination),
             dv = ZelYuv420ImageGetVPitch(destination);
    // Each pointer is moved to the rectangle's first sample while the pitch stays that of the
    // whole plane. Chroma offsets are halved: x = 10, y = 6 starts at luma column 10 of row 6 and
    // chroma column 5 of row 3. The halves truncate, so x = 11 starts at chroma column 5 too.
    return ZelI420ScaleFiltered(
        ZelYuv420ImageGetY(source) + (ptrdiff_t)y * sy + x, sy, ZelYuv420ImageGetU(source) + (ptrdiff_t)(y / 2) * su + x / 2,
        su, ZelYuv420ImageGetV(source) + (ptrdiff_t)(y / 2) * sv + x / 2, sv, width, height,
        ZelYuv420ImageGetY(destination) + (ptrdiff_t)dstY * dy + dstX, dy,
        ZelYuv420ImageGetU(destination) + (ptrdiff_t)(dstY / 2) * du + dstX / 2, du,
        ZelYuv420ImageGetV(destination) + (ptrdiff_t)(dstY / 2) * dv + dstX / 2, dv, dstWidth, dstHeight, allocator);
}

ZelInt32 ZelYuv420ImageSharpen(const ZelYuv420Image *source, const ZelImagePlaneRef *scratch,
                               ZelYuv420Image *destination, ZelInt32 level, ZelAllocator *allocator)
{
    // Level 0 leaves the destination entirely alone, chroma included, so a caller that gets 1 goes
    // on using the source picture.
    if (level == 0)
        return 1;
    if (level < 0 || level > 6)
        return 2;
    ZelUint32 width = ZelYuv420ImageGetWidth(source), height = ZelYuv420ImageGetHeight(source);
    if (ZelYuv420ImageGetWidth(destination) < width || ZelYuv420ImageGetHeight(destination) < height)
        return 3;
    ZelUint8 *block = nullptr;
    ZelInt32 pitch = 0;
    // Stays 0 unless a block is allocated below, and so also records who owns the block: the
    // caller's scratch is never freed here.
    ZelUint32 size = 0;
    // Only the presence of a plane is tested, so a caller who brings scratch provides one that
    // suits the source's size.
    if (scratch != nullptr && scratch->plane != nullptr)
    {
        block = ZelImagePlaneGetData(scratch);
        pitch = ZelImagePlaneGetPitch(scratch);
    }
    else
    {
        ZelUint64 bytes = (ZelUint64)width * height;
        // A product beyond 32 bits gives size 0 and no block, and ends in the same return 4 as a
        // failed allocation. An empty picture also has no block, but its bytes are 0, so it
        // carries on and merely skips the sharpening.
        size = bytes <= 0xFFFFFFFFull ? (ZelUint32)bytes : 0;
        block = size != 0 ? (ZelUint8 *)ZelAllocatorAllocate(allocator, size) : nullptr;
        if (block == nullptr && bytes != 0)
            return 4;
        pitch = (ZelInt32)width;
    }
    // The kernel's last argument runs against the level: level 1 passes 5 and level 6 passes 0,
    // the smaller number sharpening more. The source's size is used, so a larger destination keeps
    // its remaining luma.
    if (width > 0 && height > 0)
        ZelSharpenPlane(ZelYuv420ImageGetY(source), ZelYuv420ImageGetYPitch(source), width, height, block, pitch,
                        ZelYuv420ImageGetY(destination), ZelYuv420ImageGetYPitch(destination), 6 - level);
    if (size != 0)
        ZelAllocatorDeallocate(allocator, block, size);
    // Assigning makes the destination share the source's chroma planes; making them exclusive
    // afterwards separates the two, so later writes to one do not show in the other. The order
    // matters, as the assignment would undo an earlier separation.
    ZelImagePlaneAssign(&destination->u, &source->u);
    ZelImagePlaneAssign(&destination->v, &source->v);
    ZelImagePlaneMakeExclusive(&destination->u);
    ZelImagePlaneMakeExclusive(&destination->v);
    return 0;
}
