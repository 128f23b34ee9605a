// ZelSceneTextureSet: the GL textures that hold an image node's current
// picture (one RGBA texture, or three luminance textures for Y, U and V)
// and, when the renderer uses pixel buffer objects, a pair of buffers per
// texture so the driver copies one frame while the next is written.
//
// The node allocates and frees the set; everything else runs on the thread
// that holds the scene's GL context. Textures are defined once per kind and
// size and then replaced region by region; on contexts below 2.0 their
// sizes are rounded up to powers of two and the texture matrix crops the
// unused part.
#ifndef ZEL_SCENE_TEXTURE_H
#define ZEL_SCENE_TEXTURE_H

#include "ZelAllocator.h"
#include "ZelOpenGlScene.h"
#include "ZelTypes.h"

#define ZEL_SCENE_TEXTURE_NONE 0u
#define ZEL_SCENE_TEXTURE_RGBA_CONVERTED 1u
#define ZEL_SCENE_TEXTURE_RGBA_FRAME 2u
#define ZEL_SCENE_TEXTURE_YUV 3u

struct ZelSceneTextureSet
{
    ZelUint32 texWidth, texHeight;      // allocated size of plane 0
    ZelUint32 frameWidth, frameHeight;  // the picture inside it
    ZelUint32 kind;
    ZelUint32 glFormat;  // GL_RGBA or GL_LUMINANCE
    ZelUint32 textureCount;
    GLuint textures[3];
    ZelUint32 pboCount;
    GLuint pbos[6];  // two per texture
    ZelUint32 pboIndex;
    ZelUint8 *convBuffer;  // the OpenGL 1.1 path's RGBA conversion
    ZelUint32 convSize;
    ZelAllocator *allocator;
};

// A zeroed set with GL_RGBA as its format; null when it cannot be
// allocated. Its GL names must have been handed back before it is freed.
ZelSceneTextureSet *ZelSceneTextureSetCreate(ZelAllocator *allocator);
void ZelSceneTextureSetFree(ZelSceneTextureSet *set);
// Appends the set's names to the renderer's pending lists (deleted by the
// next frame) and resets its kind and counts; any thread.
void ZelSceneTextureSetRelease(ZelSceneTextureSet *set, ZelOpenGlScene *renderer);

// Readies the set for a picture of width x height of the kind whose rows
// are rowLength samples apart; false (nothing to upload) for a zero side.
ZelBool ZelSceneTexturePrepare(ZelSceneTextureSet *set, ZelOpenGlScene *renderer, ZelUint32 width, ZelUint32 height,
                               ZelUint32 kind, ZelUint32 rowLength, ZelBool *formatChanged, ZelBool *sizeChanged);
// Loads width x height samples of plane `plane`, rows rowLength samples
// apart (0: width), directly or through the plane's buffer pair.
void LoadTex_(ZelSceneTextureSet *set, ZelOpenGlContext *context, ZelUint32 plane, ZelBool setParameters,
              ZelBool recreate, ZelUint32 width, ZelUint32 height, ZelUint32 rowLength, ZelBool usePbo,
              const void *data, ZelUint32 size);

// The renderer operations of the two tables.
void ZelSceneTextureUploadYuv20(ZelOpenGlScene *renderer, ZelSceneTextureSet *set, const ZelYuv420Image *image);
void ZelSceneTextureUploadYuv11(ZelOpenGlScene *renderer, ZelSceneTextureSet *set, const ZelYuv420Image *image);
void ZelSceneTextureUploadRgba(ZelOpenGlScene *renderer, ZelSceneTextureSet *set, const ZelVideoFrame *frame);

#endif  // ZEL_SCENE_TEXTURE_H
