// The codec's picture: the frame a layer decodes or reconstructs into, that
// the decoded picture buffer keeps as a reference and that motion
// compensation, inter-layer prediction and deblocking read and write through
// raw plane pointers.
//
// An 8-bit picture wraps a YUV 4:2:0 image whose planes have borders, so
// that motion vectors may point outside the picture; an encoder reference
// also carries three half-sample planes. A wide picture holds 16-bit planes
// (the residual of a layer that a higher layer predicts from). The marking
// bytes belong to the decoded picture buffer. A picture belongs to the
// thread that handles its layer; a view picture owns nothing.
#ifndef ZEL_H264_PICTURE_H
#define ZEL_H264_PICTURE_H

#include "ZelAllocator.h"
#include "ZelH264MbRecord.h"
#include "ZelTsanAnnotate.h"
#include "ZelTypes.h"
#include "ZelYuv420Image.h"

// Borders of padded 8-bit pictures. Motion vectors of outside streams are
// clamped to 18 samples outside the picture and interpolation reads 3 more,
// so luma keeps 32 samples plus 16 of margin and chroma half of that.
#define ZEL_H264_PICTURE_LUMA_BORDER 48
#define ZEL_H264_PICTURE_CHROMA_BORDER 24
// Half-sample planes and 16-bit planes: the first sample 32 rows and
// columns in (16 for 16-bit chroma).
#define ZEL_H264_HALF_PLANE_BORDER 32

typedef struct ZelH264Picture ZelH264Picture;

struct ZelH264Picture
{
    ZelAllocator *allocator;  // owns the extra planes and the 16-bit planes
    ZelYuv420Image image;     // 8-bit pictures
    ZelUintPtr planeStorage[3];  // non-zero when Y, U, V have storage
    // Half-sample planes (horizontal, vertical, centre), or in a wide
    // picture up to four 16-bit luma planes and the two 16-bit chroma planes.
    void *blocks[6];
    ZelUint8 *y;
    ZelUint8 *half[3];  // same pitch as Y
    ZelInt16 *wideLuma[4];
    ZelUint8 *u;
    ZelUint8 *v;
    ZelInt16 *wideChroma[2];
    ZelUint32 width;  // luma samples
    ZelUint32 height;
    ZelInt32 lumaPitch;    // bytes, or samples in a wide picture
    ZelInt32 chromaPitch;
    ZelInt32 frameNum;
    ZelInt32 longTermFrameIdx;
    ZelUint8 reference;  // a reference picture (half-sample planes when built with them)
    ZelUint8 wide;
    // Marking, managed by the decoded picture buffer.
    ZelUint8 inUse;
    ZelUint8 longTerm;
    ZelUint8 markedLayer;  // marked as reference, layer representation
    ZelUint8 markedBase;   // marked as reference, base representation
    // Under decoding by a decoder list that may be parked while another
    // list of the same layer takes pictures: not free.
    ZelUint8 decoding;
    ZelUint8 nonExisting;  // made up for a gap in frame numbers
    ZelInt32 structureCode;  // position in the encoder's fixed structures
    ZelH264Picture *base;    // holds this picture's base representation
    ZelH264Picture *smaller;  // chain of half-size copies
    ZelH264Picture *larger;
    ZelUint8 derivedPlanes;  // half-sample planes and copies computed
    ZelUint8 output;
    ZelUint8 fourLumaPlanes;  // wide picture with four luma planes
};

// A padded picture (borders as above) or an unpadded one; half-sample
// planes only together with padded. Null after releasing what was built.
ZelH264Picture *ZelH264PictureConstruct(ZelH264Picture *picture, ZelUint32 width, ZelUint32 height,
                                        ZelBool withHalfSamplePlanes, ZelBool padded, ZelAllocator *allocator);
// A wide picture: one or four 16-bit luma planes of pitch width + 64 and
// height + 64 rows, two chroma planes of pitch width/2 + 32 and height/2 +
// 32 rows. Null after releasing what was built.
ZelH264Picture *ZelH264PictureConstructWide(ZelH264Picture *picture, ZelUint32 width, ZelUint32 height,
                                            ZelBool fourLumaPlanes, ZelAllocator *allocator);
// The decoder's name for it (its kept residuals).
static inline ZelH264Picture *ZelH264PictureConstructPlanes(ZelH264Picture *picture, ZelUint32 width, ZelUint32 height,
                                                            ZelBool fourLumaPlanes, ZelAllocator *allocator)
{
    return ZelH264PictureConstructWide(picture, width, height, fourLumaPlanes, allocator);
}
// A header without storage: luma pitch = width, chroma pitch = width / 2.
ZelH264Picture *ZelH264PictureConstructView(ZelH264Picture *picture, ZelUint32 width, ZelUint32 height);
void ZelH264PictureDestruct(ZelH264Picture *picture);
// Clears the marking and the base link and sets the output flag; samples
// and sizes stay.
void ZelH264PictureUnmark(ZelH264Picture *picture);
// The decoder's name for it.
static inline void ZelH264PictureReset(ZelH264Picture *picture)
{
    ZelH264PictureUnmark(picture);
}

void ZelH264PictureAttachImage(ZelH264Picture *picture, ZelYuv420Image *image);
// Y at buffer, U after width x height bytes, V a quarter of that later.
void ZelH264PictureAttachBuffer(ZelH264Picture *picture, ZelUint8 *buffer);
void ZelH264PictureSetPlanes(ZelH264Picture *picture, ZelUint8 *const planes[3]);
void ZelH264PictureCopyPlanes(ZelH264Picture *picture, const ZelH264Picture *other);
// Copies the image's samples when its size equals the picture's; else
// (or with null) does nothing.
void ZelH264PictureCopyFromImage(ZelH264Picture *picture, const ZelYuv420Image *image);
// Offsets in chroma samples; moves and sizes the image's plane views only.
void ZelH264PictureSetCropWindow(ZelH264Picture *picture, ZelUint32 top, ZelUint32 bottom, ZelUint32 left,
                                 ZelUint32 right);

ZelBool ZelH264PictureIsExclusive(const ZelH264Picture *picture);
// Shared planes get storage of their own holding a copy of the samples.
// False when a plane cannot be copied.
ZelBool ZelH264PictureMakeExclusiveCopy(ZelH264Picture *picture);
// Shared planes get storage of their own whose samples are not kept: for
// decoding into a picture an earlier output may still share.
ZelBool ZelH264PictureMakeExclusive(ZelH264Picture *picture);
// The decoder's name for it.
static inline ZelBool ZelH264PictureReallocate(ZelH264Picture *picture)
{
    return ZelH264PictureMakeExclusive(picture);
}

// Replicates the first and last sample of each of rows into border samples
// before and after it; with padTop / padBottom the first / last padded row
// into the border rows above / below.
void ZelH264PlanePad(ZelUint8 *plane, ZelInt32 pitch, ZelUint32 width, ZelUint32 rows, ZelBool padTop,
                     ZelBool padBottom, ZelUint32 border);
// Fills every border of a padded picture's three planes.
void ZelH264PicturePad(ZelH264Picture *picture);
// The decoder's name for it.
static inline void ZelH264PadPicture(ZelH264Picture *picture)
{
    ZelH264PicturePad(picture);
}
// out = |a - b| over out's luma width and height.
void ZelH264PictureAbsDiff(const ZelH264Picture *a, const ZelH264Picture *b, ZelH264Picture *out);
// The samples of macroblock (mbX, mbY) become the co-located ones of from
// (a picture of the same size), or mid-grey when from is null.
void ZelH264PictureConcealMb(ZelH264Picture *picture, const ZelH264Picture *from, ZelInt32 mbX, ZelInt32 mbY);
// Copies the luma and chroma blocks of every record of type 10 or below.
void ZelH264PictureCopyIntraMbs(ZelH264Picture *destination, const ZelH264Picture *source,
                                const ZelH264MbRecord *macroblocks, ZelUint32 count);
// The decoder's name for it: the picture the layer above reads for its
// inter-layer intra prediction.
static inline void ZelH264PrepareInterLayerPicture(ZelH264Picture *destination, const ZelH264Picture *source,
                                                   const ZelH264MbRecord *macroblocks, ZelUint32 count)
{
    ZelH264PictureCopyIntraMbs(destination, source, macroblocks, count);
}

// For the race detector (ZelTsanAnnotate.h): a macroblock's 16x16 luma and
// two 8x8 chroma blocks at these offsets, read or written in full by kernels
// it does not check. Nothing outside the ThreadSanitizer builds.
static inline void ZelH264PictureNoteMbRead(const ZelH264Picture *picture, ZelInt32 lumaOffset,
                                            ZelInt32 chromaOffset)
{
    ZelTsanReadRows(picture->y + lumaOffset, picture->lumaPitch, 16, 16);
    ZelTsanReadRows(picture->u + chromaOffset, picture->chromaPitch, 8, 8);
    ZelTsanReadRows(picture->v + chromaOffset, picture->chromaPitch, 8, 8);
}

static inline void ZelH264PictureNoteMbWritten(ZelH264Picture *picture, ZelInt32 lumaOffset, ZelInt32 chromaOffset)
{
    ZelTsanWriteRows(picture->y + lumaOffset, picture->lumaPitch, 16, 16);
    ZelTsanWriteRows(picture->u + chromaOffset, picture->chromaPitch, 8, 8);
    ZelTsanWriteRows(picture->v + chromaOffset, picture->chromaPitch, 8, 8);
}

#endif
