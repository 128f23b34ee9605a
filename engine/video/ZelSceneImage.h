// ZelSceneImage: the scene node that shows the frames of one video stream.
// It keeps the stream's render-side queue (ZelVideoBuffer), the frame on
// show and its texture set; each draw takes the frame that is due, uploads
// it and draws it into the node's rectangle or custom shape with fill, fit
// or whole-multiple scaling, zoom, pan, mirror and border. Picking tests the
// node's plane and its rectangle or shape.
//
// Setters run on any thread and take the node's lock; draw, release and
// pick run on the render or picking thread under the same lock, so a change
// lands between two draws. Frames are added from the producers' threads
// through the buffer's own lock.
#ifndef ZEL_SCENE_IMAGE_H
#define ZEL_SCENE_IMAGE_H

#include "ZelAllocator.h"
#include "ZelSceneNode.h"
#include "ZelSceneShape.h"
#include "ZelSceneTexture.h"
#include "ZelTypes.h"
#include "ZelVideoBuffer.h"
#include "ZelVideoFrame.h"

#define ZEL_SCENE_IMAGE_FILL 0
#define ZEL_SCENE_IMAGE_FIT 1
#define ZEL_SCENE_IMAGE_WHOLE_MULTIPLES 3

#define ZEL_SCENE_IMAGE_MAX_ZOOM 4.0

typedef struct ZelSceneImage
{
    ZelSceneNode header;
    ZelInt32 scaleMode;
    ZelUint8 mirror;
    ZelUint8 background[3];
    ZelUint8 alpha;  // of the background colour
    ZelUint8 borderEnabled;
    ZelUint8 borderColor[3];
    ZelUint8 borderAlpha;
    double borderWidth;
    ZelSceneShape *shape;  // in a unit square; null: the bordered rectangle
    double x0, y0, x1, y1;
    double depth;
    double panX, panY;            // 0..1
    double overflowX, overflowY;  // written by each draw
    double zoom;
    ZelVideoBuffer buffer;
    ZelVideoFrame frame;  // on show
    ZelSceneTextureSet *textures;
    ZelAllocator *allocator;
} ZelSceneImage;

// Null when the buffer, the frame or the texture set cannot be made.
ZelSceneImage *ZelSceneImageConstruct(ZelSceneImage *node, ZelAllocator *allocator);
// The node must have been removed from its group (so its GL names were
// handed back).
void ZelSceneImageDestruct(ZelSceneImage *node);

void ZelSceneImageSetScaleMode(ZelSceneImage *node, ZelInt32 mode);
void ZelSceneImageSetMirror(ZelSceneImage *node, ZelBool mirror);
void ZelSceneNodeSetColor(ZelSceneImage *node, const ZelUint8 *rgb);
void ZelSceneNodeSetAlpha(ZelSceneImage *node, ZelUint8 alpha);
void ZelSceneNodeSetBorderEnabled(ZelSceneImage *node, ZelBool enabled);
void ZelSceneNodeSetBorderColor(ZelSceneImage *node, const ZelUint8 *rgb);
void ZelSceneNodeSetBorderAlpha(ZelSceneImage *node, ZelUint8 alpha);
void ZelSceneNodeSetBorderWidth(ZelSceneImage *node, double width);
void ZelSceneImageSetShape(ZelSceneImage *node, ZelSceneShape *shape);
void ZelSceneNodeSetRect(ZelSceneImage *node, double x0, double y0, double x1, double y1, double depth);
// Each clamped to 0..1.
void ZelSceneImageSetPan(ZelSceneImage *node, double x, double y);
// Moves the pan by scene units over the last drawn overflow.
void ZelSceneImagePan(ZelSceneImage *node, double dx, double dy);
// Multiplies the zoom; the limits apply at the next draw.
void ZelSceneImageZoom(ZelSceneImage *node, double factor);

// Forwarders to the node's buffer.
ZelBool ZelSceneImageAddFrame(ZelSceneImage *node, const ZelVideoFrame *frame);
ZelBool ZelSceneImageSetBufferDelays(ZelSceneImage *node, ZelTime minimum, ZelTime maximum);
ZelBool ZelSceneImageSetBufferName(ZelSceneImage *node, const char *text);
ZelVideoBufferStatistics *ZelSceneImageGetBufferStats(ZelSceneImage *node);
// Drops the queued frames and the one on show: the next draw shows the
// background and hands the textures back.
void ZelSceneImageRefreshFrame(ZelSceneImage *node);

#endif  // ZEL_SCENE_IMAGE_H
