/*
 * Turns the frame that is due into textures and draws them, letterboxed, cropped or shaped, inside
 * a node's rectangle. ImageDraw runs the sequence under the node lock: place the shape, refresh
 * the textures, draw the picture or just the background, then add the border. The setters only
 * store values under the same lock, so zoom limits and scaling are worked out in DrawPicture.
 * Control also flows back from there: each picture drawn leaves its clamped zoom and its overflow
 * in the node, and the next pan divides by that overflow.
 */
#include "ZelSceneImage.h"

#include <math.h>
#include <string.h>

#include "ZelScene.h"
#include "ZelSceneMatrix.h"
#include "ZelVideoMediaFormat.h"
#include "ZelYuv420Image.h"

static inline double Clamp01(double v)
{
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// The offset and side that map the node rectangle onto a custom shape's
// unit square: the square is centred along the longer side.
static void UnitSquare(double w, double h, double *offX, double *offY, double *side)
{
    if (w <= h) {
        *offX = 0.0;
        *offY = (h - w) / 2.0;
        *side = w;
    } else {
        *offX = (w - h) / 2.0;
        *offY = 0.0;
        *side = h;
    }
}

static void ReleaseTextures(ZelSceneImage *node, ZelScene *scene)
{
    ZelSceneTextureSetRelease(node->textures, scene->renderer);
}

// Gives up the textures but keeps node->frame, so a later draw can upload the same picture again
// without waiting for a new one.
static void ImageRelease(ZelSceneNode *header, ZelScene *scene)
{
    ZelSceneImage *node = (ZelSceneImage *)header;
    ZelMutexLock(&header->lock);
    ReleaseTextures(node, scene);
    ZelMutexUnlock(&header->lock);
}

// Takes the frame that is due and loads it; keeps the textures of the
// frame on show when none is due.
static void UpdateTexture(ZelSceneImage *node, ZelScene *scene)
{
    ZelOpenGlScene *renderer = scene->renderer;
    const ZelBool fresh = ZelVideoBufferGetFrame(&node->buffer, &node->frame);
    if (!fresh) {
        // An empty frame means there is nothing to show. Textures still held at this point belong
        // to an earlier picture, so they are released here, during a draw, where the renderer is
        // at hand.
        if (node->frame.width == 0 || node->frame.height == 0) {
            if (node->textures->textureCount != 0 || node->textures->kind != ZEL_SCENE_TEXTURE_NONE)
                ReleaseTextures(node, scene);
            return;
        }
        // With no new frame, existing textures are still right. If they were released in the
        // meantime, control falls through and the kept frame is uploaded again.
        if (node->textures->textureCount != 0)
            return;
    }
    if (node->frame.sample.format.value == ZEL_MEDIA_FORMAT_RGBA) {
        if (renderer->ops->uploadRgba != NULL)
            renderer->ops->uploadRgba(renderer, node->textures, &node->frame);
        return;
    }
    // Formats other than RGBA go through a temporary 4:2:0 image that lives only for the upload.
    // If it cannot be made, the texture set stays as it was and the draw goes on with that.
    ZelYuv420Image image;
    if (ZelYuv420ImageConstructFromVideoFrame(&image, &node->frame, scene->allocator) == NULL)
        return;
    if (renderer->ops->uploadYuv != NULL)
        renderer->ops->uploadYuv(renderer, node->textures, &image);
    ZelYuv420ImageDestruct(&image);
}

// Blending is off again on return when alpha is below 255, so a caller that wants blending for its
// own drawing must enable it after this call.
static void FillBackground(ZelSceneImage *node, ZelScene *scene, ZelSceneShape *shape)
{
    ZelOpenGlScene *renderer = scene->renderer;
    renderer->ops->setColor(renderer, node->background, node->alpha);
    if (node->alpha != 255)
        glEnable(GL_BLEND);
    shape->ops->fill(shape, scene);
    if (node->alpha != 255)
        glDisable(GL_BLEND);
}

// Works in node units with the origin at the rectangle's lower left corner: size the picture,
// limit the zoom, place it by the pan, then derive the texture matrix and draw. Expects a bound
// shape and a texture set with a non-zero frame size, and leaves the shape bound.
static void DrawPicture(ZelSceneImage *node, ZelScene *scene, ZelSceneShape *shape, double w, double h)
{
    ZelOpenGlScene *renderer = scene->renderer;
    const ZelSceneTextureSet *t = node->textures;
    const double frameW = t->frameWidth, frameH = t->frameHeight;
    // Default frames carry a 0:0 aspect; anything without a usable ratio
    // is shown with square pixels.
    ZelUint32 num = node->frame.aspectNumerator, den = node->frame.aspectDenominator;
    if (num == 0 || den == 0)
        num = den = 1;
    // Only the width is stretched by the pixel aspect: 720 x 576 at 16:15 is shown as 768 x 576.
    const double dispW = (double)num * frameW / (double)den;
    // True when the picture is proportionally wider than the node. For a 1920 x 1080 frame in a 4
    // x 3 node, 1080 * 4 = 4320 is less than 1920 * 3 = 5760, so it is wider.
    const ZelBool wider = frameH * w < dispW * h;
    double imgW, imgH;
    switch (node->scaleMode) {
    // Covers the node and lets the longer direction spill over: the 1920 x 1080 frame in a 4 x 3
    // node becomes 5.33 x 3.
    case ZEL_SCENE_IMAGE_FILL:
        if (!wider) {
            imgW = w;
            imgH = frameH * w / dispW;
        } else {
            imgH = h;
            imgW = dispW * h / frameH;
        }
        break;
    // Keeps the whole picture inside the node, so the same frame becomes 4 x 2.25 and leaves bars
    // above and below.
    case ZEL_SCENE_IMAGE_FIT:
        if (wider) {
            imgW = w;
            imgH = frameH * w / dispW;
        } else {
            imgH = h;
            imgW = dispW * h / frameH;
        }
        break;
    case ZEL_SCENE_IMAGE_WHOLE_MULTIPLES: {
        // Treats one node unit as one frame pixel. A 320 x 240 frame in a 1000 x 700 node has
        // ratios 3.125 and 2.92, so k is 2 and the picture 640 x 480. A node smaller than the
        // frame still gets k = 1, and the picture overflows.
        double k = floor(fmin(h / frameH, w / dispW));
        if (k < 1.0)
            k = 1.0;
        imgW = k * dispW;
        imgH = k * frameH;
        break;
    }
    default:
        imgW = dispW;
        imgH = frameH;
        break;
    }
    if (node->zoom > ZEL_SCENE_IMAGE_MAX_ZOOM) {
        node->zoom = ZEL_SCENE_IMAGE_MAX_ZOOM;
    } else {
        // A picture that already fits cannot go below zoom 1. One that spills over may shrink
        // until it just fits: 5.33 x 3 in a 4 x 3 node allows 4 / 5.33 = 0.75, which gives 4 x
        // 2.25. The limit is stored back, so the next zoom step starts from what is on screen.
        double least = 1.0;
        if (!(imgW <= w && imgH <= h))
            least = wider ? w / imgW : h / imgH;
        if (node->zoom < least)
            node->zoom = least;
    }
    const double zw = node->zoom * imgW, zh = node->zoom * imgH;
    node->overflowX = zw - w;
    node->overflowY = zh - h;
    // Pan counts only in a direction that overflows; otherwise 0.5 centres the picture. Pan 0
    // lines up the right edges and pan 1 the left ones: with width 4 and overflow 1.33, left runs
    // from -1.33 to 0.
    const double px = node->overflowX > 0 ? node->panX : 0.5;
    const double py = node->overflowY > 0 ? node->panY : 0.5;
    double right = w + px * node->overflowX, left = right - zw;
    double top = h + py * node->overflowY, bottom = top - zh;
    // Must be decided before the overflows are overwritten below, since a negative value is what
    // tells that background shows beside the picture.
    const ZelBool clip = node->overflowX < 0 || node->overflowY < 0 || node->shape != NULL;
    // ZelSceneImagePan divides by these fields, so zero, tiny and negative overflows are stored as
    // 1.
    if (node->overflowX < 0.01)
        node->overflowX = 1.0;
    if (node->overflowY < 0.01)
        node->overflowY = 1.0;
    if (node->shape != NULL) {
        double offX, offY, side;
        UnitSquare(w, h, &offX, &offY, &side);
        // ImageDraw has scaled the matrix by side for a custom shape, so the picture's edges have
        // to move into the same unit square.
        left = (left - offX) / side;
        right = (right - offX) / side;
        top = (top - offY) / side;
        bottom = (bottom - offY) / side;
    }

    float matrix[16], step[16];
    ZelSceneMatrixIdentity(matrix);
    // The frame may fill only part of its texture: 1920 columns in a 2048 wide texture give cropW
    // 0.9375.
    const double cropW = frameW / t->texWidth, cropH = frameH / t->texHeight;
    // Later factors act first on a point, so this flip is applied last and turns a texture
    // coordinate s into cropW - s. It mirrors within the used part of the texture, not its full
    // width.
    if (node->mirror) {
        ZelSceneMatrixTranslation(step, cropW, 0, 0);
        ZelSceneMatrixMultiply(matrix, matrix, step);
        ZelSceneMatrixScaling(step, -1, 1, 1);
        ZelSceneMatrixMultiply(matrix, matrix, step);
    }
    // Together with the translation below, this sends left to 0 and right to cropW, and top to 0
    // and bottom to cropH. The vertical factor is negative because scene y grows upwards while the
    // frame's first row is at the top.
    ZelSceneMatrixScaling(step, cropW / (right - left), cropH / (bottom - top), 1);
    ZelSceneMatrixMultiply(matrix, matrix, step);
    ZelSceneMatrixTranslation(step, -left, -top, 0);
    ZelSceneMatrixMultiply(matrix, matrix, step);

    const ZelBool rgbaFrame = t->kind == ZEL_SCENE_TEXTURE_RGBA_FRAME;
    if (clip) {
        // The shape is filled with the background while the stencil is
        // cleared under it; the picture rectangle then marks the stencil
        // without drawing, and the textured shape is drawn only there.
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_ZERO, GL_ZERO);
        FillBackground(node, scene, shape);
        shape->ops->unbind(shape, scene);
        // GL_NEVER fails every fragment ahead of the depth test, so the rectangle writes stencil
        // values but neither colour nor depth. It may reach past the shape and leave marks there,
        // which is why each clipped draw first zeroes the stencil under its own shape.
        glStencilFunc(GL_NEVER, 1, 1);
        glStencilOp(GL_REPLACE, GL_KEEP, GL_KEEP);
        renderer->ops->drawRect(renderer, left, bottom, right, top);
        shape->ops->bind(shape, scene);
        glStencilFunc(GL_EQUAL, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    } else if (rgbaFrame && node->alpha != 0) {
        // An RGBA frame can be see-through, so it needs the background beneath it even when it
        // covers the whole node. Other frames cover it completely here and skip the fill.
        FillBackground(node, scene, shape);
    }
    if (rgbaFrame)
        glEnable(GL_BLEND);
    if (renderer->ops->drawTextured != NULL)
        renderer->ops->drawTextured(renderer, node->textures, shape, matrix);
    if (rgbaFrame)
        glDisable(GL_BLEND);
    if (clip)
        glDisable(GL_STENCIL_TEST);
}

static void ImageDraw(ZelSceneNode *header, ZelScene *scene)
{
    ZelSceneImage *node = (ZelSceneImage *)header;
    ZelOpenGlScene *renderer = scene->renderer;
    ZelMutexLock(&header->lock);
    // Read once, so that the push and the pop below agree even if another thread changes the
    // transform during the draw.
    const ZelBool transformed = __atomic_load_n(&header->transform, __ATOMIC_ACQUIRE) != NULL;
    const double w = node->x1 - node->x0, h = node->y1 - node->y0;
    if (!transformed)
        renderer->ops->pushMatrix(renderer);
    renderer->ops->translate(renderer, node->x0, node->y0, node->depth);
    ZelSceneBorderedRect rect;
    ZelSceneShape *shape = node->shape;
    if (shape == NULL) {
        // The rectangle lives on the stack for this draw only and is built in node units, while a
        // custom shape is drawn in its unit square after the scale below.
        shape = ZelSceneBorderedRectConstruct(&rect, w, h, node->borderWidth);
    } else {
        double offX, offY, side;
        UnitSquare(w, h, &offX, &offY, &side);
        renderer->ops->translate(renderer, offX, offY, 0);
        renderer->ops->scale(renderer, side, side, 1);
    }
    shape->ops->bind(shape, scene);
    UpdateTexture(node, scene);
    const ZelSceneTextureSet *t = node->textures;
    if (t->kind == ZEL_SCENE_TEXTURE_NONE || t->frameWidth == 0 || t->frameHeight == 0)
        FillBackground(node, scene, shape);
    else
        DrawPicture(node, scene, shape, w, h);
    if (node->borderEnabled && node->borderAlpha != 0) {
        renderer->ops->setColor(renderer, node->borderColor, node->borderAlpha);
        if (node->borderAlpha != 255)
            glEnable(GL_BLEND);
        // The border lies in the same plane as the picture, so its depth values are offset to keep
        // the two from competing in the depth test.
        glEnable(GL_POLYGON_OFFSET_FILL);
        if (shape->ops->border != NULL)
            shape->ops->border(shape, scene);
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_BLEND);
    }
    shape->ops->unbind(shape, scene);
    if (!transformed)
        renderer->ops->popMatrix(renderer);
    ZelMutexUnlock(&header->lock);
}

// The whole rectangle or shape counts, including bars that show only background; zoom and pan play
// no part. The caller's nearest is overwritten only after the full test succeeds, so a miss leaves
// it alone.
static ZelBool ImagePick(ZelSceneNode *header, ZelScene *, const float *start, const float *end, float *nearest,
                         ZelUint32 *, ZelUint32 *)
{
    ZelSceneImage *node = (ZelSceneImage *)header;
    ZelMutexLock(&header->lock);
    float t, x, y;
    ZelBool hit = ZelSceneNodePlaneTest(node->depth, start, end, *nearest, &t, &x, &y);
    if (hit) {
        if (node->shape == NULL) {
            hit = x >= node->x0 && x <= node->x1 && y >= node->y0 && y <= node->y1;
        } else {
            const double w = node->x1 - node->x0, h = node->y1 - node->y0;
            double offX, offY, side;
            UnitSquare(w, h, &offX, &offY, &side);
            const float u = (float)((x - node->x0 - offX) / side);
            const float v = (float)((y - node->y0 - offY) / side);
            // A custom shape without a hit test cannot be picked.
            hit = node->shape->ops->hitTest != NULL && node->shape->ops->hitTest(node->shape, u, v);
        }
    }
    if (hit)
        *nearest = t;
    ZelMutexUnlock(&header->lock);
    return hit;
}

// The entries are positional and must follow the field order of ZelSceneNodeOps.
static const ZelSceneNodeOps s_imageOps = {NULL, ImageRelease, ImageDraw, ImagePick, ZelSceneNodeDeliverPickLeaf};

// The steps that can fail come first, and each failure undoes the earlier ones in reverse. The
// header is built only after them, so a null return leaves nothing to destruct.
ZelSceneImage *ZelSceneImageConstruct(ZelSceneImage *node, ZelAllocator *allocator)
{
    if (ZelVideoBufferConstruct(&node->buffer, allocator) == NULL)
        return NULL;
    if (ZelVideoFrameConstructDefault(&node->frame, allocator) == NULL) {
        ZelVideoBufferDestruct(&node->buffer);
        return NULL;
    }
    node->textures = ZelSceneTextureSetCreate(allocator);
    if (node->textures == NULL) {
        ZelVideoFrameDestruct(&node->frame);
        ZelVideoBufferDestruct(&node->buffer);
        return NULL;
    }
    ZelSceneNodeConstruct(&node->header, &s_imageOps);
    node->scaleMode = ZEL_SCENE_IMAGE_FILL;
    node->mirror = 0;
    node->background[0] = node->background[1] = node->background[2] = 32;
    node->alpha = 255;
    node->borderEnabled = 0;
    node->borderColor[0] = node->borderColor[1] = node->borderColor[2] = 128;
    node->borderAlpha = 255;
    node->borderWidth = 0.02;
    node->shape = NULL;
    node->x0 = node->y0 = 0.0;
    node->x1 = node->y1 = 1.0;
    node->depth = 0.0;
    node->panX = node->panY = 0.5;
    // Lets a pan that comes before the first draw divide by 1.
    node->overflowX = node->overflowY = 1.0;
    node->zoom = 1.0;
    node->allocator = allocator;
    return node;
}

// Takes no lock and ends by destroying the header that holds it, so no other thread may still be
// using the node. A custom shape is not freed here.
void ZelSceneImageDestruct(ZelSceneImage *node)
{
    ZelSceneTextureSetFree(node->textures);
    node->textures = NULL;
    ZelVideoFrameDestruct(&node->frame);
    ZelVideoBufferDestruct(&node->buffer);
    ZelSceneNodeDestruct(&node->header);
}

// The statement must not return or break out, or the lock stays held. A comma outside parentheses,
// as in a declaration of two variables, would be taken as another macro argument.
#define LOCKED(node, statement)              \
    do {                                     \
        ZelMutexLock(&(node)->header.lock);  \
        statement;                           \
        ZelMutexUnlock(&(node)->header.lock); \
    } while (0)

// The value is not checked: one that matches no named mode draws the frame at one node unit per
// pixel.
void ZelSceneImageSetScaleMode(ZelSceneImage *node, ZelInt32 mode)
{
    LOCKED(node, node->scaleMode = mode);
}

void ZelSceneImageSetMirror(ZelSceneImage *node, ZelBool mirror)
{
    LOCKED(node, node->mirror = mirror ? 1 : 0);
}

void ZelSceneNodeSetColor(ZelSceneImage *node, const ZelUint8 *rgb)
{
    LOCKED(node, memcpy(node->background, rgb, 3));
}

void ZelSceneNodeSetAlpha(ZelSceneImage *node, ZelUint8 alpha)
{
    LOCKED(node, node->alpha = alpha);
}

void ZelSceneNodeSetBorderEnabled(ZelSceneImage *node, ZelBool enabled)
{
    LOCKED(node, node->borderEnabled = enabled ? 1 : 0);
}

void ZelSceneNodeSetBorderColor(ZelSceneImage *node, const ZelUint8 *rgb)
{
    LOCKED(node, memcpy(node->borderColor, rgb, 3));
}

void ZelSceneNodeSetBorderAlpha(ZelSceneImage *node, ZelUint8 alpha)
{
    LOCKED(node, node->borderAlpha = alpha);
}

void ZelSceneNodeSetBorderWidth(ZelSceneImage *node, double width)
{
    LOCKED(node, node->borderWidth = width);
}

// Stores only the pointer, so the shape must outlive its use here. Null brings back the bordered
// rectangle.
void ZelSceneImageSetShape(ZelSceneImage *node, ZelSceneShape *shape)
{
    LOCKED(node, node->shape = shape);
}

// Picking compares x0 <= x <= x1 and y0 <= y <= y1, so the corners have to be given in ascending
// order.
void ZelSceneNodeSetRect(ZelSceneImage *node, double x0, double y0, double x1, double y1, double depth)
{
    LOCKED(node, {
        node->x0 = x0;
        node->y0 = y0;
        node->x1 = x1;
        node->y1 = y1;
        node->depth = depth;
    });
}

void ZelSceneImageSetPan(ZelSceneImage *node, double x, double y)
{
    LOCKED(node, {
        node->panX = Clamp01(x);
        node->panY = Clamp01(y);
    });
}

void ZelSceneImagePan(ZelSceneImage *node, double dx, double dy)
{
    LOCKED(node, {
        node->panX = Clamp01(node->panX + dx / node->overflowX);
        node->panY = Clamp01(node->panY + dy / node->overflowY);
    });
}

// Calls between two draws add up unchecked: two factors of 3 take zoom 1 to 9, and the next
// picture drawn cuts it to 4.
void ZelSceneImageZoom(ZelSceneImage *node, double factor)
{
    LOCKED(node, node->zoom *= factor);
}

ZelBool ZelSceneImageAddFrame(ZelSceneImage *node, const ZelVideoFrame *frame)
{
    return ZelVideoBufferAddFrame(&node->buffer, frame);
}

ZelBool ZelSceneImageSetBufferDelays(ZelSceneImage *node, ZelTime minimum, ZelTime maximum)
{
    return ZelVideoBufferSetDelay(&node->buffer, minimum, maximum);
}

ZelBool ZelSceneImageSetBufferName(ZelSceneImage *node, const char *text)
{
    return ZelVideoBufferSetName(&node->buffer, text);
}

ZelVideoBufferStatistics *ZelSceneImageGetBufferStats(ZelSceneImage *node)
{
    return ZelVideoBufferGetStatistics(&node->buffer);
}

void ZelSceneImageRefreshFrame(ZelSceneImage *node)
{
    // The queue is emptied first. In the other order, a draw running between the two steps could
    // take an old queued frame and put it back on show.
    ZelVideoBufferClear(&node->buffer);
    ZelMutexLock(&node->header.lock);
    ZelVideoFrame empty;
    // No texture is touched here; the empty frame makes UpdateTexture release them in the next
    // draw. If the empty frame cannot be made, the old picture stays on show.
    if (ZelVideoFrameConstructDefault(&empty, node->allocator) != NULL) {
        ZelVideoFrameAssign(&node->frame, &empty);
        ZelVideoFrameDestruct(&empty);
    }
    ZelMutexUnlock(&node->header.lock);
}
