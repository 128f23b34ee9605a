// Label records and their shared images.
#include "ZelWindowLabel.h"

#include <string.h>

#include "ZelVectorImpl.h"

namespace {
// Builds, copies, shares and frees the label records that a window keeps. A label owns its text
// lines outright but only a share of its image: a copy adds one to the image's atomic count and
// ZelWindowLabelDestruct gives that share back, the last one freeing the pixels. The operations
// here let the vector template manage text lines, which need real copying and destruction.
struct TextLineOps
{
    static constexpr bool kPlain = false;
    static ZelSceneTextLine *CopyConstruct(ZelSceneTextLine *d, const ZelSceneTextLine *s)
    {
        return ZelSceneTextLineConstructCopy(d, s);
    }
    static ZelSceneTextLine *Assign(ZelSceneTextLine *d, const ZelSceneTextLine *s)
    {
        return ZelSceneTextLineAssign(d, s);
    }
    static void Destruct(ZelSceneTextLine *e) { ZelSceneTextLineDestruct(e); }
};
}  // namespace

ZEL_VECTOR_DEFINE(ZelSceneTextLine, TextLineOps)

static void ReleaseImage(ZelWindowLabelImage *image)
{
    // Only the caller that brings the count to 0 goes on to free, so copies may be destructed on
    // different threads.
    if (image == NULL || __atomic_sub_fetch(&image->references, 1, __ATOMIC_ACQ_REL) != 0)
        return;
    // The pixels go first, because their size is computed from fields of the image record.
    ZelAllocatorDeallocate(image->allocator, image->pixels, (size_t)image->width * image->height * 4);
    ZelAllocatorDeallocate(image->allocator, image, sizeof(*image));
}

ZelWindowLabel *ZelWindowLabelConstruct(ZelWindowLabel *label, ZelAllocator *allocator)
{
    memset(label, 0, sizeof(*label));
    label->imageAlignment = 2;
    label->textAlignment = 2;
    label->enabled = 1;
    label->allocator = allocator;
    ZelVector_ZelSceneTextLineConstructDefault(&label->textLines, allocator);
    return label;
}

ZelWindowLabel *ZelWindowLabelConstructCopy(ZelWindowLabel *label, const ZelWindowLabel *other)
{
    *label = *other;
    // The link belongs to the original's entry in the renderer; a copy starts unlinked.
    label->resource = NULL;
    // The step that can fail comes before the image is counted, so a failed copy holds no share to
    // give back.
    if (ZelVector_ZelSceneTextLineConstructCopy(&label->textLines, &other->textLines) == NULL)
        return NULL;
    if (label->image != NULL)
        __atomic_add_fetch(&label->image->references, 1, __ATOMIC_ACQ_REL);
    return label;
}

void ZelWindowLabelDestruct(ZelWindowLabel *label)
{
    ReleaseImage(label->image);
    label->image = NULL;
    ZelVector_ZelSceneTextLineDestruct(&label->textLines);
}

ZelBool ZelWindowLabelSetImage(ZelWindowLabel *label, const ZelUint8 *pixels, ZelUint32 width, ZelUint32 height)
{
    ZelWindowLabelImage *image = NULL;
    if (pixels != NULL && width != 0 && height != 0)
    {
        // Widened before multiplying: 40000 x 40000 x 4 is 6.4 billion bytes, more than 32 bits
        // hold.
        size_t bytes = (size_t)width * height * 4;
        image = (ZelWindowLabelImage *)ZelAllocatorAllocate(label->allocator, sizeof(*image));
        if (image == NULL)
            return ZEL_FALSE;
        image->pixels = (ZelUint8 *)ZelAllocatorAllocate(label->allocator, bytes);
        if (image->pixels == NULL)
        {
            ZelAllocatorDeallocate(label->allocator, image, sizeof(*image));
            return ZEL_FALSE;
        }
        memcpy(image->pixels, pixels, bytes);
        image->references = 1;
        image->width = width;
        image->height = height;
        image->allocator = label->allocator;
    }
    // Done only once the new image is complete. Other copies of the label keep the old image
    // through their own shares.
    ReleaseImage(label->image);
    label->image = image;
    return ZEL_TRUE;
}
