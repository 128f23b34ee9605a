// Shapes and transforms of scene nodes. A shape is the outline an image
// node fills with its picture and draws its border along; a transform
// places a node in its parent's space, applied around the node's drawing
// and inverted to carry picking rays into the node.
//
// Both are plain structures starting with their operation table. The
// bordered rectangle lives on the stack of the node that draws it; the
// polygon, the mesh and every transform own blocks from their allocator,
// freed by their destruct. They are used on the render or picking thread
// of the scene that holds their node; setters are not locked.
#ifndef ZEL_SCENE_SHAPE_H
#define ZEL_SCENE_SHAPE_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

typedef struct ZelScene ZelScene;
typedef struct ZelSceneShape ZelSceneShape;

// Five slots in this order; border and hitTest may be null.
typedef struct ZelSceneShapeOps
{
    void (*bind)(ZelSceneShape *shape, ZelScene *scene);
    void (*unbind)(ZelSceneShape *shape, ZelScene *scene);
    void (*fill)(ZelSceneShape *shape, ZelScene *scene);
    void (*border)(ZelSceneShape *shape, ZelScene *scene);
    ZelBool (*hitTest)(ZelSceneShape *shape, float u, float v);
} ZelSceneShapeOps;

struct ZelSceneShape
{
    const ZelSceneShapeOps *ops;
};

// Outer corners (0, 0), (w, 0), (w, h), (0, h), then the inner corners
// inset by the border width.
typedef struct ZelSceneBorderedRect
{
    ZelSceneShape shape;
    float vertices[16];
} ZelSceneBorderedRect;

typedef struct ZelScenePolygon
{
    ZelSceneShape shape;
    ZelUint32 count;
    float *vertices;  // count pairs, counter-clockwise
    ZelAllocator *allocator;
} ZelScenePolygon;

typedef struct ZelSceneMesh
{
    ZelSceneShape shape;
    ZelUint32 polygonCount;
    ZelUint32 *counts;   // vertices of each polygon
    ZelUint16 *indices;  // the polygons' vertex indices, one after another
    ZelUint32 indexCount;
    ZelUint32 vertexCount;  // largest index + 1
    float *vertices;
    ZelAllocator *allocator;
} ZelSceneMesh;

ZelSceneShape *ZelSceneBorderedRectConstruct(ZelSceneBorderedRect *rect, double width, double height,
                                             double border);
// Null when memory runs out or the count is below 3.
ZelSceneShape *ZelScenePolygonConstruct(ZelScenePolygon *polygon, ZelUint32 count, const double *vertices,
                                        ZelAllocator *allocator);
void ZelScenePolygonDestruct(ZelScenePolygon *polygon);
// counts null: every polygon is a triangle. Null when memory runs out, an
// index does not fit 16 bits or a polygon has fewer than 3 vertices.
ZelSceneShape *ZelSceneMeshConstruct(ZelSceneMesh *mesh, const double *vertices, const ZelUint32 *indices,
                                     const ZelUint32 *counts, ZelUint32 polygonCount, ZelAllocator *allocator);
void ZelSceneMeshDestruct(ZelSceneMesh *mesh);

// The convex test: inside or on an edge of the counter-clockwise polygon.
ZelBool ZelSceneConvexHitTest(const float *vertices, ZelUint32 count, float u, float v);

typedef struct ZelSceneTransform ZelSceneTransform;

// Three slots in this order.
typedef struct ZelSceneTransformOps
{
    void (*apply)(ZelSceneTransform *transform, ZelScene *scene);
    void (*unapply)(ZelSceneTransform *transform, ZelScene *scene);
    void (*mapPoint)(ZelSceneTransform *transform, const float *in, float *out);
} ZelSceneTransformOps;

struct ZelSceneTransform
{
    const ZelSceneTransformOps *ops;
    void *block;  // the transform's matrices
    ZelAllocator *allocator;
};

typedef struct ZelSceneRotationBlock
{
    float toCentre[16];
    float rotation[16];
    float transposed[16];
    double x, y, z;  // the normalised axis
    double xx, yy, zz, xy, xz, yz;
    float fromCentre[16];
    float forward[16];
    float inverse[16];
    ZelUint8 enabled;
} ZelSceneRotationBlock;

typedef struct ZelSceneMatrixBlock
{
    float matrix[16];
    float inverse[16];
} ZelSceneMatrixBlock;

typedef struct ZelSceneCameraBlock
{
    float view[16];
    float cameraToWorld[16];
    float eye[3];
    float centre[3];
    float up[3];  // normalised
    float forward[3];
} ZelSceneCameraBlock;

// Each construct returns the transform, or null when its block cannot be
// allocated; each destruct frees the block.
ZelSceneTransform *ZelSceneRotationConstruct(ZelSceneTransform *transform, double cx, double cy, double cz,
                                             double ax, double ay, double az, ZelAllocator *allocator);
void ZelSceneRotationDestruct(ZelSceneTransform *transform);
// 0 degrees switches the rotation off: it then draws and maps unchanged.
void ZelSceneRotationSetAngle(ZelSceneTransform *transform, double degrees);

ZelSceneTransform *ZelSceneMatrixTransformConstruct(ZelSceneTransform *transform, double tx, double ty,
                                                    double tz, const double *upper3x3, ZelAllocator *allocator);
void ZelSceneMatrixTransformDestruct(ZelSceneTransform *transform);
void ZelSceneMatrixTransformSetTranslation(ZelSceneTransform *transform, double tx, double ty, double tz);
// Nine entries, column by column.
void ZelSceneMatrixTransformSetUpper(ZelSceneTransform *transform, const double *upper3x3);

ZelSceneTransform *ZelSceneCameraConstruct(ZelSceneTransform *transform, double ex, double ey, double ez,
                                           double cx, double cy, double cz, double ux, double uy, double uz,
                                           ZelAllocator *allocator);
void ZelSceneCameraDestruct(ZelSceneTransform *transform);
void ZelSceneCameraSetEye(ZelSceneTransform *transform, double x, double y, double z);
void ZelSceneCameraSetCentre(ZelSceneTransform *transform, double x, double y, double z);
void ZelSceneCameraSetUp(ZelSceneTransform *transform, double x, double y, double z);

#endif  // ZEL_SCENE_SHAPE_H
