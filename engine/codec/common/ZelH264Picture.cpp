/*
 * Builds, re-points, pads and copies the sample planes of pictures, and releases what the
 * constructors allocated. Callers reach samples through raw pointers kept beside the image record
 * and the extra blocks, so each step that can move an image's storage reads those pointers again
 * from the plane records. Block sizes are not stored: they follow from the picture's dimensions,
 * luma pitch and wide flag, both when allocating and when freeing. Both allocating constructors
 * zero the structure first, which lets one release path handle a picture that was only partly
 * built. The attach and set functions borrow memory and leave the image record and the blocks
 * alone.
 */
#include "ZelH264Picture.h"

#include <string.h>

#include "ZelBlockKernels.h"
#include "ZelImagePlane.h"
#include "ZelVideo.h"

namespace {

const ZelUint32 kWideLumaMargin = 64;    // 32 on each side
const ZelUint32 kWideChromaMargin = 32;  // 16 on each side

// A half-sample plane's first row starts on a cache line, so that the wide
// stores of the rows' builder (the pitch a multiple of a line) never split
// across two lines; the allocator aligns its blocks less, so each block has
// a line to spare.
constexpr ZelUint32 kHalfPlaneLine = 64;

// Only the rows get a border term, because the border columns have to fit within the luma pitch.
// With a pitch of 128 and a height of 48 this gives 128 * (48 + 64) + 64 = 14400 bytes. The luma
// pitch must therefore be set before the first call.
ZelUint32 HalfPlaneSize(const ZelH264Picture *picture)
{
    return (ZelUint32)picture->lumaPitch * (picture->height + 2 * ZEL_H264_HALF_PLANE_BORDER) + kHalfPlaneLine;
}

ZelUint32 WideLumaSize(const ZelH264Picture *picture)
{
    // The final factor turns 16-bit samples into bytes: 64x48 needs 128 * 112 * 2 = 28672.
    return (picture->width + kWideLumaMargin) * (picture->height + kWideLumaMargin) * 2;
}

ZelUint32 WideChromaSize(const ZelH264Picture *picture)
{
    return (picture->width / 2 + kWideChromaMargin) * (picture->height / 2 + kWideChromaMargin) * 2;
}

// The size handed to the allocator on release is worked out here a second time, so width, height,
// lumaPitch and wide must then hold the values they had at allocation. In a wide picture, slots 0
// to 3 are luma and 4 and 5 chroma.
ZelUint32 BlockSize(const ZelH264Picture *picture, int i)
{
    if (!picture->wide)
        return HalfPlaneSize(picture);
    return i < 4 ? WideLumaSize(picture) : WideChromaSize(picture);
}

// Empty slots are skipped and freed ones set to null, so this works after a partial allocation and
// does nothing when repeated.
void FreeBlocks(ZelH264Picture *picture)
{
    for (int i = 0; i < 6; i++)
        if (picture->blocks[i] != nullptr)
        {
            ZelAllocatorDeallocate(picture->allocator, picture->blocks[i], BlockSize(picture, i));
            picture->blocks[i] = nullptr;
        }
}

// The pointers of an 8-bit picture come from its planes' records, not from
// the views, which a cropping window may have moved.
void TakePlanePointers(ZelH264Picture *picture)
{
    ZelImagePlaneRef *planes[3] = {&picture->image.y, &picture->image.u, &picture->image.v};
    ZelUint8 **targets[3] = {&picture->y, &picture->u, &picture->v};
    for (int i = 0; i < 3; i++)
    {
        // The record is tested before its storage is asked for. A plane without storage gets a
        // null sample pointer and a zero in planeStorage.
        bool stored = planes[i]->plane != nullptr && ZelImagePlaneGetStorage(planes[i]) != nullptr;
        picture->planeStorage[i] = stored ? (ZelUintPtr)ZelImagePlaneGetStorage(planes[i]) : 0;
        *targets[i] = stored ? ZelImagePlaneGetFirstSample(planes[i]) : nullptr;
    }
}

// frameNum, longTermFrameIdx, reference and derivedPlanes are not touched here. Output is the one
// flag that ends up set.
void ClearMarking(ZelH264Picture *picture)
{
    picture->inUse = picture->longTerm = picture->markedLayer = picture->markedBase = 0;
    picture->decoding = picture->nonExisting = 0;
    picture->base = nullptr;
    picture->output = 1;
}

}  // namespace

ZelH264Picture *ZelH264PictureConstruct(ZelH264Picture *picture, ZelUint32 width, ZelUint32 height,
                                        ZelBool withHalfSamplePlanes, ZelBool padded, ZelAllocator *allocator)
{
    // Whatever the structure held is overwritten without being released, so a picture that owns
    // memory must be destructed before it is built again.
    memset(picture, 0, sizeof *picture);
    picture->allocator = allocator;
    picture->width = width;
    picture->height = height;
    picture->reference = withHalfSamplePlanes ? 1 : 0;
    ClearMarking(picture);
    ZelInt32 lumaBorder = padded ? ZEL_H264_PICTURE_LUMA_BORDER : 0;
    ZelInt32 chromaBorder = padded ? ZEL_H264_PICTURE_CHROMA_BORDER : 0;
    if (ZelYuv420ImageConstructPadded(&picture->image, width, height, lumaBorder, chromaBorder,
                                      ZelVideoDefaultAlignedAllocator(), allocator) == nullptr)
    {
        // No block exists yet at this point, so clearing the image record is all that is left to
        // do.
        memset(&picture->image, 0, sizeof picture->image);
        return nullptr;
    }
    picture->lumaPitch = ZelYuv420ImageGetYPitch(&picture->image);
    // The U pitch stands for both chroma planes from here on, so V has to be laid out with the
    // same pitch.
    picture->chromaPitch = ZelYuv420ImageGetUPitch(&picture->image);
    TakePlanePointers(picture);
    if (withHalfSamplePlanes && padded)
    {
        const ZelInt32 offset = ZEL_H264_HALF_PLANE_BORDER * picture->lumaPitch + ZEL_H264_HALF_PLANE_BORDER;
        for (int i = 0; i < 3; i++)
        {
            picture->blocks[i] = ZelAllocatorAllocate(allocator, HalfPlaneSize(picture));
            if (picture->blocks[i] == nullptr)
            {
                // Usable halfway through the loop: the image is complete, and the slots not
                // reached yet are still null.
                ZelH264PictureDestruct(picture);
                return nullptr;
            }
            const ZelUintPtr start = (ZelUintPtr)picture->blocks[i];
            // Rounds the block's start up to the next line, then steps over the border. A start 16
            // bytes past a line moves by 48, and an aligned one by (64 - 0) % 64 = 0, so at most
            // 63 of the 64 spare bytes are used. The unrounded address stays in blocks, since that
            // is the one to give back.
            picture->half[i] = (ZelUint8 *)picture->blocks[i] + (kHalfPlaneLine - start % kHalfPlaneLine) % kHalfPlaneLine +
                               offset;
        }
    }
    return picture;
}

ZelH264Picture *ZelH264PictureConstructWide(ZelH264Picture *picture, ZelUint32 width, ZelUint32 height,
                                            ZelBool fourLumaPlanes, ZelAllocator *allocator)
{
    memset(picture, 0, sizeof *picture);
    picture->allocator = allocator;
    picture->width = width;
    picture->height = height;
    // Has to be set before the loop, because BlockSize picks its formula by it.
    picture->wide = 1;
    picture->fourLumaPlanes = fourLumaPlanes ? 1 : 0;
    // Counted in samples, not bytes, as the plane pointers are to 16-bit values.
    picture->lumaPitch = (ZelInt32)(width + kWideLumaMargin);
    picture->chromaPitch = (ZelInt32)(width / 2 + kWideChromaMargin);
    ClearMarking(picture);
    const int lumaPlanes = fourLumaPlanes ? 4 : 1;
    for (int i = 0; i < 6; i++)
    {
        // With a single luma plane slots 1 to 3 stay null, which keeps chroma in slots 4 and 5 for
        // both layouts.
        if (i >= lumaPlanes && i < 4)
            continue;
        picture->blocks[i] = ZelAllocatorAllocate(allocator, BlockSize(picture, i));
        if (picture->blocks[i] == nullptr)
        {
            FreeBlocks(picture);
            return nullptr;
        }
        ZelInt16 *samples = (ZelInt16 *)picture->blocks[i];
        // For a width of 64 the pitch is 128, so the first sample lies 32 * 128 + 32 = 4128
        // samples into the block. The chroma pitch is then 64 and its offset 16 * 64 + 16 = 1040.
        if (i < 4)
            picture->wideLuma[i] = samples + (kWideLumaMargin / 2) * picture->lumaPitch + kWideLumaMargin / 2;
        else
            picture->wideChroma[i - 4] =
                samples + (kWideChromaMargin / 2) * picture->chromaPitch + kWideChromaMargin / 2;
    }
    return picture;
}

// The plane pointers stay null until one of the attach, set or copy-planes functions fills them
// in.
ZelH264Picture *ZelH264PictureConstructView(ZelH264Picture *picture, ZelUint32 width, ZelUint32 height)
{
    memset(picture, 0, sizeof *picture);
    picture->width = width;
    picture->height = height;
    picture->lumaPitch = (ZelInt32)width;
    picture->chromaPitch = (ZelInt32)(width / 2);
    ClearMarking(picture);
    return picture;
}

void ZelH264PictureDestruct(ZelH264Picture *picture)
{
    if (picture == nullptr)
        return;
    // A wide picture never had its image constructed. The blocks can go after the image because
    // their sizes come from the picture's own fields.
    if (!picture->wide)
        ZelYuv420ImageDestruct(&picture->image);
    FreeBlocks(picture);
}

void ZelH264PictureUnmark(ZelH264Picture *picture)
{
    ClearMarking(picture);
}

// Takes no hold on the image, whose storage must last as long as these pointers are used.
void ZelH264PictureAttachImage(ZelH264Picture *picture, ZelYuv420Image *image)
{
    picture->y = ZelYuv420ImageGetY(image);
    picture->u = ZelYuv420ImageGetU(image);
    picture->v = ZelYuv420ImageGetV(image);
    picture->width = ZelYuv420ImageGetWidth(image);
    picture->height = ZelYuv420ImageGetHeight(image);
    picture->lumaPitch = ZelYuv420ImageGetYPitch(image);
    picture->chromaPitch = ZelYuv420ImageGetUPitch(image);
}

// Width and height must be set beforehand. The pitches are left as they are, so they must already
// be width and width / 2, as ConstructView sets them. For 64x48, U starts at byte 3072 and V at
// 3840.
void ZelH264PictureAttachBuffer(ZelH264Picture *picture, ZelUint8 *buffer)
{
    ZelUint32 lumaSize = picture->width * picture->height;
    picture->y = buffer;
    picture->u = buffer + lumaSize;
    picture->v = buffer + lumaSize + lumaSize / 4;
}

// Sizes and pitches stay, so the new planes must match those already in the picture.
void ZelH264PictureSetPlanes(ZelH264Picture *picture, ZelUint8 *const planes[3])
{
    picture->y = planes[0];
    picture->u = planes[1];
    picture->v = planes[2];
}

// Both pictures then address the same samples. Marking, image record and ownership are not carried
// over.
void ZelH264PictureCopyPlanes(ZelH264Picture *picture, const ZelH264Picture *other)
{
    picture->y = other->y;
    picture->u = other->u;
    picture->v = other->v;
    picture->width = other->width;
    picture->height = other->height;
    picture->lumaPitch = other->lumaPitch;
    picture->chromaPitch = other->chromaPitch;
}

void ZelH264PictureCopyFromImage(ZelH264Picture *picture, const ZelYuv420Image *image)
{
    if (image == nullptr || ZelYuv420ImageGetWidth(image) != picture->width ||
        ZelYuv420ImageGetHeight(image) != picture->height)
        return;
    const ZelUint8 *y = ZelYuv420ImageGetY(image), *u = ZelYuv420ImageGetU(image), *v = ZelYuv420ImageGetV(image);
    ZelInt32 yPitch = ZelYuv420ImageGetYPitch(image), uPitch = ZelYuv420ImageGetUPitch(image),
             vPitch = ZelYuv420ImageGetVPitch(image);
    // Each pass copies two luma rows and one row of each chroma plane, so a height of 48 takes 24
    // passes. Rows are copied singly because the pitches of the two sides may differ.
    for (ZelUint32 row = 0; row < picture->height / 2; row++)
    {
        memcpy(picture->y + (2 * row) * picture->lumaPitch, y + (2 * row) * yPitch, picture->width);
        memcpy(picture->y + (2 * row + 1) * picture->lumaPitch, y + (2 * row + 1) * yPitch, picture->width);
        memcpy(picture->u + row * picture->chromaPitch, u + row * uPitch, picture->width / 2);
        memcpy(picture->v + row * picture->chromaPitch, v + row * vPitch, picture->width / 2);
    }
}

void ZelH264PictureSetCropWindow(ZelH264Picture *picture, ZelUint32 top, ZelUint32 bottom, ZelUint32 left,
                                 ZelUint32 right)
{
    ZelImagePlaneRef *planes[3] = {&picture->image.y, &picture->image.u, &picture->image.v};
    ZelUint8 *firsts[3] = {picture->y, picture->u, picture->v};
    for (int i = 0; i < 3; i++)
    {
        if (planes[i]->plane == nullptr)
            continue;
        // The offsets count chroma samples, hence the doubling for luma. For 1920x1088 with bottom
        // = 4, luma loses 8 rows and shows 1080, while chroma loses 4 of 544 and shows 540.
        const ZelUint32 scale = i == 0 ? 2 : 1;
        const ZelUint32 width = i == 0 ? picture->width : picture->width / 2;
        const ZelUint32 height = i == 0 ? picture->height : picture->height / 2;
        // A window larger than the picture leaves an empty view rather than
        // a size that wrapped around.
        ZelUint32 cutX = scale * (left + right), cutY = scale * (top + bottom);
        // Starting again from the uncropped sample pointer makes a new window replace the previous
        // one instead of adding to it. This requires y, u and v to point into the picture's own
        // image.
        planes[i]->first = firsts[i];
        ZelImagePlaneSetView(planes[i], cutX < width ? width - cutX : 0, cutY < height ? height - cutY : 0,
                             (ZelInt32)(scale * left), (ZelInt32)(scale * top));
    }
}

ZelBool ZelH264PictureIsExclusive(const ZelH264Picture *picture)
{
    return ZelYuv420ImageIsExclusive(&picture->image);
}

ZelBool ZelH264PictureMakeExclusiveCopy(ZelH264Picture *picture)
{
    ZelBool done = ZelYuv420ImageMakeExclusiveCopy(&picture->image);
    // Runs even when the copy failed, since some planes may have moved by then. Pointers that
    // CopyPlanes handed to other pictures earlier are not updated.
    TakePlanePointers(picture);
    return done;
}

ZelBool ZelH264PictureMakeExclusive(ZelH264Picture *picture)
{
    ZelBool done = ZelYuv420ImageMakeWritable(&picture->image);
    // The old pointers may lead to storage that another holder still shares, so they are replaced
    // before anything is decoded.
    TakePlanePointers(picture);
    return done;
}

// The plane pointer may address the first row of a band rather than of the whole picture; leaving
// out padTop or padBottom then keeps the rows of neighbouring bands intact. The memory must have
// border samples on both sides of each row, and border rows on each side that is padded.
void ZelH264PlanePad(ZelUint8 *plane, ZelInt32 pitch, ZelUint32 width, ZelUint32 rows, ZelBool padTop,
                     ZelBool padBottom, ZelUint32 border)
{
    // An empty row has no first or last sample to repeat.
    if (width == 0 || rows == 0)
        return;
    for (ZelUint32 row = 0; row < rows; row++)
    {
        ZelUint8 *line = plane + (ZelIntPtr)row * pitch;
        memset(line - border, line[0], border);
        memset(line + width, line[width - 1], border);
    }
    // The sides are filled first, so copying whole rows including their borders also fills the
    // corners with the nearest corner sample.
    const ZelUint32 full = width + 2 * border;
    if (padTop)
        for (ZelUint32 k = 1; k <= border; k++)
            memcpy(plane - (ZelIntPtr)k * pitch - border, plane - border, full);
    if (padBottom)
    {
        ZelUint8 *last = plane + (ZelIntPtr)(rows - 1) * pitch - border;
        for (ZelUint32 k = 1; k <= border; k++)
            memcpy(last + (ZelIntPtr)k * pitch, last, full);
    }
}

// The border sizes are fixed, so this is only for planes that really have them; on an unpadded
// picture or a view it would write outside the planes.
void ZelH264PicturePad(ZelH264Picture *picture)
{
    ZelH264PlanePad(picture->y, picture->lumaPitch, picture->width, picture->height, ZEL_TRUE, ZEL_TRUE,
                    ZEL_H264_PICTURE_LUMA_BORDER);
    ZelH264PlanePad(picture->u, picture->chromaPitch, picture->width / 2, picture->height / 2, ZEL_TRUE, ZEL_TRUE,
                    ZEL_H264_PICTURE_CHROMA_BORDER);
    ZelH264PlanePad(picture->v, picture->chromaPitch, picture->width / 2, picture->height / 2, ZEL_TRUE, ZEL_TRUE,
                    ZEL_H264_PICTURE_CHROMA_BORDER);
}

// Chroma is neither read nor written. Both inputs must cover at least the size of out.
void ZelH264PictureAbsDiff(const ZelH264Picture *a, const ZelH264Picture *b, ZelH264Picture *out)
{
    for (ZelUint32 y = 0; y < out->height; y++)
        for (ZelUint32 x = 0; x < out->width; x++)
        {
            // Widened to signed before subtracting, as the result spans -255 to 255: 10 - 250
            // gives -240, stored as 240.
            ZelInt32 d = (ZelInt32)a->y[(ZelIntPtr)y * a->lumaPitch + x] - b->y[(ZelIntPtr)y * b->lumaPitch + x];
            out->y[(ZelIntPtr)y * out->lumaPitch + x] = (ZelUint8)(d < 0 ? -d : d);
        }
}

namespace {

// One plane's square block of Size samples a side (a multiple of 8): the
// co-located block of source, or mid-grey without one. The rows go eight
// bytes at a time, each a plain 64-bit move rather than a call.
template <ZelInt32 Size>
void ConcealBlock(ZelUint8 *to, ZelInt32 pitch, const ZelUint8 *source, ZelInt32 sourcePitch)
{
    const ZelUint64 grey = 0x8080808080808080ull;
    for (ZelInt32 row = 0; row < Size; row++)
        for (ZelInt32 at = 0; at < Size; at += 8)
        {
            ZelUint64 eight = grey;
            if (source != nullptr)
                memcpy(&eight, source + row * sourcePitch + at, 8);
            // Going through memcpy keeps the 64-bit move valid at any address alignment.
            memcpy(to + row * pitch + at, &eight, 8);
        }
}

}  // namespace

void ZelH264PictureConcealMb(ZelH264Picture *picture, const ZelH264Picture *from, ZelInt32 mbX, ZelInt32 mbY)
{
    // Macroblock (2, 1) at a luma pitch of 192 starts at 16 * 192 + 32 = 3104. The coordinates are
    // not checked against the picture size.
    const ZelInt32 luma = 16 * mbY * picture->lumaPitch + 16 * mbX;
    const ZelInt32 chroma = 8 * mbY * picture->chromaPitch + 8 * mbX;
    // Worked out separately because the two pictures may have different pitches.
    const ZelInt32 fromLuma = from ? 16 * mbY * from->lumaPitch + 16 * mbX : 0;
    const ZelInt32 fromChroma = from ? 8 * mbY * from->chromaPitch + 8 * mbX : 0;
    ConcealBlock<16>(picture->y + luma, picture->lumaPitch, from ? from->y + fromLuma : nullptr,
                     from ? from->lumaPitch : 0);
    ConcealBlock<8>(picture->u + chroma, picture->chromaPitch, from ? from->u + fromChroma : nullptr,
                    from ? from->chromaPitch : 0);
    ConcealBlock<8>(picture->v + chroma, picture->chromaPitch, from ? from->v + fromChroma : nullptr,
                    from ? from->chromaPitch : 0);
}

// One pair of offsets per record addresses both pictures, so they must share the same pitches for
// the blocks to be co-located.
void ZelH264PictureCopyIntraMbs(ZelH264Picture *destination, const ZelH264Picture *source,
                                const ZelH264MbRecord *macroblocks, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++)
    {
        const ZelH264MbRecord *mb = &macroblocks[i];
        // Skipped macroblocks leave the destination's earlier samples in place.
        if (mb->type > ZEL_H264_MB_INTRA_BASE)
            continue;
        // Copied by kernels the race detector does not check.
        ZelH264PictureNoteMbRead(source, mb->lumaOffset, mb->chromaOffset);
        ZelH264PictureNoteMbWritten(destination, mb->lumaOffset, mb->chromaOffset);
        ZelVideoCopyBlock16x16(source->y + mb->lumaOffset, source->lumaPitch, destination->y + mb->lumaOffset,
                     destination->lumaPitch);
        ZelVideoCopyBlock8x8(source->u + mb->chromaOffset, source->chromaPitch, destination->u + mb->chromaOffset,
                   destination->chromaPitch);
        ZelVideoCopyBlock8x8(source->v + mb->chromaOffset, source->chromaPitch, destination->v + mb->chromaOffset,
                   destination->chromaPitch);
    }
}
