/*
 * Loads video pictures into OpenGL textures, either as three YUV planes or as one RGBA picture.
 * Each upload has ZelSceneTexturePrepare compare the picture with what the set holds and generate
 * missing texture and buffer names, then LoadTex_ recreates storage where needed and transfers the
 * pixels. With pixel buffers, each plane alternates between two of them, so a picture normally
 * appears one upload late; the shared index flips once after all planes. The uploads need a
 * current GL context. ZelSceneTextureSetRelease must come before ZelSceneTextureSetFree, which
 * frees memory only.
 */
#include "ZelSceneTexture.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelMediaSample.h"
#include "ZelUi.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

#define SCENE_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelUiGetLogCategory(), __VA_ARGS__)

// Makes no GL calls: the names are generated by the first prepare, so a set can be created without
// a current context.
ZelSceneTextureSet *ZelSceneTextureSetCreate(ZelAllocator *allocator)
{
    ZelSceneTextureSet *set = (ZelSceneTextureSet *)ZelAllocatorAllocate(allocator, sizeof(ZelSceneTextureSet));
    if (set == NULL)
        return NULL;
    memset(set, 0, sizeof *set);
    set->glFormat = GL_RGBA;
    set->allocator = allocator;
    return set;
}

void ZelSceneTextureSetFree(ZelSceneTextureSet *set)
{
    if (set == NULL)
        return;
    // The buffer must be returned with the size it was allocated with, which convSize records.
    if (set->convBuffer != NULL)
        ZelAllocatorDeallocate(set->allocator, set->convBuffer, set->convSize);
    ZelAllocatorDeallocate(set->allocator, set, sizeof *set);
}

// Queues the GL names with the renderer instead of deleting them here. The set can be used again:
// with its kind reset, the next prepare reports a format change, which also forces new storage
// even if the size is the same.
void ZelSceneTextureSetRelease(ZelSceneTextureSet *set, ZelOpenGlScene *renderer)
{
    if (set->textureCount != 0)
        ZelOpenGlSceneAddPendingTextures(renderer, set->textures, set->textureCount);
    if (set->pboCount != 0)
        ZelOpenGlSceneAddPendingBuffers(renderer, set->pbos, set->pboCount);
    set->kind = ZEL_SCENE_TEXTURE_NONE;
    set->textureCount = 0;
    set->pboCount = 0;
}

static ZelUint32 PowerOfTwo(ZelUint32 n)
{
    ZelUint32 p = 1;
    // Rounds up: 640 gives 1024, 512 stays 512 and 0 gives 1. The second condition stops at the
    // top bit, since another shift would give 0 and never end the loop.
    while (p < n && p < 0x80000000u)
        p <<= 1;
    return p;
}

// Records the new picture in the set and tells the caller what LoadTex_ must redo. A change of
// kind also counts as a change of size, because the storage must be recreated in the new format.
ZelBool ZelSceneTexturePrepare(ZelSceneTextureSet *set, ZelOpenGlScene *renderer, ZelUint32 width, ZelUint32 height,
                               ZelUint32 kind, ZelUint32 rowLength, ZelBool *formatChanged, ZelBool *sizeChanged)
{
    // A picture with a zero side changes nothing, not even the kind: a
    // stored kind without its textures would never have them generated.
    *formatChanged = *sizeChanged = ZEL_FALSE;
    if (width == 0 || height == 0)
        return ZEL_FALSE;
    *formatChanged = kind != set->kind;
    *sizeChanged = *formatChanged;
    set->kind = kind;
    set->frameWidth = width;
    set->frameHeight = height;
    // The texture is as wide as a full row, padding included, while frameWidth keeps the visible
    // width. A 720 wide picture with a pitch of 768 gets a 768 wide texture.
    ZelUint32 texWidth = rowLength, texHeight = height;
    // OpenGL before 2.0 does not guarantee other sizes, so 720 x 480 becomes 1024 x 512 and the
    // picture fills only a part of it.
    if (renderer->context.major < 2) {
        texWidth = PowerOfTwo(texWidth);
        texHeight = PowerOfTwo(texHeight);
    }
    if (texWidth != set->texWidth || texHeight != set->texHeight) {
        set->texWidth = texWidth;
        set->texHeight = texHeight;
        *sizeChanged = ZEL_TRUE;
    }
    if (*formatChanged) {
        const ZelUint32 count = kind == ZEL_SCENE_TEXTURE_YUV ? 3 : 1;
        set->glFormat = kind == ZEL_SCENE_TEXTURE_YUV ? GL_LUMINANCE : GL_RGBA;
        // Only the missing names are generated. A set going from YUV back to RGBA keeps its three
        // textures and uses the first.
        if (set->textureCount < count) {
            glGenTextures((GLsizei)(count - set->textureCount), &set->textures[set->textureCount]);
            set->textureCount = count;
        }
        // A set that moves to a kind with more textures (RGBA frames, then
        // YUV images) gets the buffer pairs it lacks: every loaded plane
        // needs a pair of its own.
        if (renderer->usePbo && set->pboCount < 2 * count) {
            if (set->pboCount == 0)
                set->pboIndex = 0;
            renderer->context.glGenBuffers((GLsizei)(2 * count - set->pboCount), &set->pbos[set->pboCount]);
            set->pboCount = 2 * count;
        }
    }
    return ZEL_TRUE;
}

static void FillBuffer(ZelOpenGlContext *c, GLuint buffer, const void *data, ZelUint32 size)
{
    c->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    // Passing null gives the buffer fresh storage, so mapping it need not wait for a transfer
    // still reading the old contents. The buffer stays bound on return, and the caller has to
    // unbind it.
    c->glBufferData(GL_PIXEL_UNPACK_BUFFER, size, NULL, GL_STREAM_DRAW);
    void *mapped = c->glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
    if (mapped == NULL) {
        SCENE_LOG(ZEL_LOG_LEVEL_INFO, "Unable to map PBO");
    } else {
        memcpy(mapped, data, size);
        c->glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    }
}

// Loads one plane into its texture on the unit the caller has made active. A rowLength of 0 means
// rows without padding. The unpack settings are global GL state, so they go back to their defaults
// at the end.
void LoadTex_(ZelSceneTextureSet *set, ZelOpenGlContext *context, ZelUint32 plane, ZelBool setParameters,
              ZelBool recreate, ZelUint32 width, ZelUint32 height, ZelUint32 rowLength, ZelBool usePbo,
              const void *data, ZelUint32 size)
{
    const ZelUint32 rows = rowLength != 0 ? rowLength : width;
    // Rows of one-byte samples are not padded to four bytes.
    const ZelBool byteAligned = width % 4 != 0 || rows % 4 != 0;
    if (byteAligned)
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (rows != width)
        glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)rows);
    glBindTexture(GL_TEXTURE_2D, set->textures[plane]);
    // The minifying filter must be set: its default expects mipmaps, and with level 0 alone the
    // texture would be incomplete.
    if (setParameters) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    }
    // Plane 2 uses buffers 4 and 5 and so needs a count of 6. A set that lacks the pair, as when
    // buffers were enabled after its last format change, falls back to a direct upload.
    GLuint *pair = &set->pbos[plane * 2];
    usePbo = usePbo && set->pboCount >= (plane + 1) * 2;
    if (recreate) {
        // The planes after the first are half as large each way: 1920 x 1080 gives 960 x 540.
        const ZelUint32 w = plane == 0 ? set->texWidth : set->texWidth / 2;
        const ZelUint32 h = plane == 0 ? set->texHeight : set->texHeight / 2;
        glTexImage2D(GL_TEXTURE_2D, 0, (GLint)set->glFormat, (GLsizei)w, (GLsizei)h, 0, set->glFormat,
                     GL_UNSIGNED_BYTE, NULL);
        if (usePbo) {
            // Both buffers hold the new picture, so the first upload after
            // a change shows it at once.
            for (int i = 0; i < 2; ++i) {
                context->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pair[i]);
                context->glBufferData(GL_PIXEL_UNPACK_BUFFER, size, NULL, GL_STREAM_DRAW);
            }
            FillBuffer(context, pair[set->pboIndex], data, size);
            FillBuffer(context, pair[set->pboIndex ^ 1], data, size);
            context->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        }
    }
    if (usePbo) {
        // The texture takes the buffer filled one upload earlier; the new
        // picture goes into the other, to be shown next time.
        context->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pair[set->pboIndex]);
        // With an unpack buffer bound, the null pointer is an offset of 0 into that buffer.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)width, (GLsizei)height, set->glFormat, GL_UNSIGNED_BYTE,
                        NULL);
        // With index 0 the texture reads buffer 0 and the picture goes into buffer 1; the caller
        // then flips the index, and the next upload reads buffer 1.
        FillBuffer(context, pair[set->pboIndex ^ 1], data, size);
        // While a buffer stays bound, later uploads from memory would have their pointers taken as
        // offsets into it.
        context->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)width, (GLsizei)height, set->glFormat, GL_UNSIGNED_BYTE,
                        data);
    }
    if (rows != width)
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (byteAligned)
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Each plane is loaded with its own pitch as its row length: a decoder's
// padded picture need not have chroma rows of half the luma pitch. The
// chroma region is half the luma region, or the chroma pitch when that is
// narrower, so no row is read past its plane.
void ZelSceneTextureUploadYuv20(ZelOpenGlScene *renderer, ZelSceneTextureSet *set, const ZelYuv420Image *image)
{
    ZelOpenGlContext *c = &renderer->context;
    const ZelUint32 width = ZelYuv420ImageGetWidth(image), height = ZelYuv420ImageGetHeight(image);
    const ZelInt32 yPitch = ZelYuv420ImageGetYPitch(image);
    // A pitch that is zero or negative is turned away before the casts below, where a negative one
    // would become a huge width.
    if (width == 0 || yPitch <= 0)
        return;
    ZelBool formatChanged, sizeChanged;
    if (!ZelSceneTexturePrepare(set, renderer, width, height, ZEL_SCENE_TEXTURE_YUV, (ZelUint32)yPitch,
                                &formatChanged, &sizeChanged))
        return;
    const ZelBool usePbo = renderer->usePbo;
    c->glActiveTexture(GL_TEXTURE0);
    // The luma rows are loaded at their full pitch, padding included, matching the texture width
    // chosen by the prepare.
    LoadTex_(set, c, 0, formatChanged, sizeChanged, (ZelUint32)yPitch, height, (ZelUint32)yPitch, usePbo,
             ZelYuv420ImageGetY(image), (ZelUint32)yPitch * height);
    const ZelInt32 pitches[2] = {ZelYuv420ImageGetUPitch(image), ZelYuv420ImageGetVPitch(image)};
    const ZelUint8 *planes[2] = {ZelYuv420ImageGetU(image), ZelYuv420ImageGetV(image)};
    for (ZelUint32 p = 0; p < 2; ++p) {
        if (pitches[p] <= 0)
            continue;
        const ZelUint32 pitch = (ZelUint32)pitches[p];
        // With a luma pitch of 768, a chroma pitch of 400 loads 384 samples of each row and skips
        // the other 16, while a pitch of 360 loads just 360.
        const ZelUint32 regionWidth = (ZelUint32)yPitch / 2 < pitch ? (ZelUint32)yPitch / 2 : pitch;
        c->glActiveTexture(GL_TEXTURE1 + p);
        LoadTex_(set, c, p + 1, formatChanged, sizeChanged, regionWidth, height / 2, pitch, usePbo, planes[p],
                 pitch * (height / 2));
    }
    c->glActiveTexture(GL_TEXTURE0);
    // Flipped once for all three planes; a flip per plane would mix planes of different pictures.
    if (usePbo)
        set->pboIndex ^= 1;
}

// Converts the picture to RGBA in memory and loads it as a single texture, so it needs no further
// texture units.
void ZelSceneTextureUploadYuv11(ZelOpenGlScene *renderer, ZelSceneTextureSet *set, const ZelYuv420Image *image)
{
    const ZelUint32 width = ZelYuv420ImageGetWidth(image), height = ZelYuv420ImageGetHeight(image);
    if (width == 0 || height == 0)
        return;
    const ZelUint32 need = width * height * 4;
    // The buffer only grows and is reused for smaller pictures. A 640 x 480 picture needs 1228800
    // bytes.
    if (set->convSize < need) {
        if (set->convBuffer != NULL)
            ZelAllocatorDeallocate(set->allocator, set->convBuffer, set->convSize);
        // Cleared first, so that a failed allocation leaves a null buffer with size 0 and the next
        // call tries again.
        set->convSize = 0;
        set->convBuffer = (ZelUint8 *)ZelAllocatorAllocate(set->allocator, need);
        if (set->convBuffer == NULL)
            return;
        set->convSize = need;
    }
    ZelYuv420ImageToRGBA(image, set->convBuffer, 4 * width, 0);
    ZelBool formatChanged, sizeChanged;
    if (!ZelSceneTexturePrepare(set, renderer, width, height, ZEL_SCENE_TEXTURE_RGBA_CONVERTED, width,
                                &formatChanged, &sizeChanged))
        return;
    // Passes the size of this picture, not convSize, which may be larger from an earlier one.
    LoadTex_(set, &renderer->context, 0, formatChanged, sizeChanged, width, height, 0, renderer->usePbo,
             set->convBuffer, need);
    if (renderer->usePbo)
        set->pboIndex ^= 1;
}

// A frame whose payload is shorter than its width x height pixels is not
// loaded: the driver would read past it.
void ZelSceneTextureUploadRgba(ZelOpenGlScene *renderer, ZelSceneTextureSet *set, const ZelVideoFrame *frame)
{
    // The function is missing on contexts without multitexturing, where there is just one unit to
    // use.
    if (renderer->context.glActiveTexture != NULL)
        renderer->context.glActiveTexture(GL_TEXTURE0);
    const ZelUint32 width = frame->width > 0 ? (ZelUint32)frame->width : 0;
    // A negative height is taken by its magnitude, so -480 loads 480 rows, in the order they are
    // stored.
    const ZelUint32 height = frame->height > 0 ? (ZelUint32)frame->height : (ZelUint32)-frame->height;
    const void *data = ZelMediaSampleGetData(&frame->sample);
    // The product is taken in 64 bits: 65536 x 16384 x 4 is 2^32, which would wrap to 0 in 32 bits
    // and let any payload pass.
    if (data == NULL || (ZelUint64)frame->sample.size < (ZelUint64)width * height * 4)
        return;
    ZelBool formatChanged, sizeChanged;
    if (!ZelSceneTexturePrepare(set, renderer, width, height, ZEL_SCENE_TEXTURE_RGBA_FRAME, width, &formatChanged,
                                &sizeChanged))
        return;
    LoadTex_(set, &renderer->context, 0, formatChanged, sizeChanged, width, height, 0, renderer->usePbo, data,
             frame->sample.size);
    if (renderer->usePbo)
        set->pboIndex ^= 1;
}
