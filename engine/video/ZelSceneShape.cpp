/*
 * Supplies the drawable shapes (bordered rectangle, convex polygon, indexed mesh) and the
 * transforms (rotation, matrix, camera) that scene nodes use through operation tables. A shape's
 * bind hands its vertices to the scene's renderer, and its fill and border then issue GL draws
 * that read those bound arrays, so bind must come first and unbind last. A transform keeps its
 * state in an allocated block with one matrix for drawing and the opposite one for mapping pick
 * rays. The setters recompute both, so what is drawn and what is picked stay in step.
 */
#include "ZelSceneShape.h"

#include <math.h>
#include <string.h>

#include "ZelScene.h"
#include "ZelSceneMatrix.h"
#include "gfx/Gl.h"

static inline ZelOpenGlScene *RendererOf(ZelScene *scene)
{
    return scene->renderer;
}

// Bordered rectangle ----------------------------------------------------------

static void RectBind(ZelSceneShape *shape, ZelScene *scene)
{
    // The cast relies on the shape header being the first member of the concrete type; the other
    // bind, fill and hit test functions do the same.
    ZelSceneBorderedRect *rect = (ZelSceneBorderedRect *)shape;
    RendererOf(scene)->ops->bindArrays(RendererOf(scene), rect->vertices, sizeof rect->vertices);
}

static void ShapeUnbind(ZelSceneShape *, ZelScene *scene)
{
    RendererOf(scene)->ops->unbindArrays(RendererOf(scene));
}

static void RectFill(ZelSceneShape *, ZelScene *)
{
    // Vertices 0 to 3 are the outer corners, so the fill also covers the area under the border.
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

static void RectBorder(ZelSceneShape *, ZelScene *)
{
    // Outer and inner corners alternate round the frame, back to the start.
    static const GLushort strip[10] = {4, 0, 5, 1, 6, 2, 7, 3, 4, 0};
    // The ten indices make eight triangles, two for each side of the frame. They are passed as a
    // client memory pointer, which GL honours only while no element array buffer is bound.
    glDrawElements(GL_TRIANGLE_STRIP, 10, GL_UNSIGNED_SHORT, strip);
}

static const ZelSceneShapeOps s_rectOps = {RectBind, ShapeUnbind, RectFill, RectBorder, NULL};

ZelSceneShape *ZelSceneBorderedRectConstruct(ZelSceneBorderedRect *rect, double width, double height,
                                             double border)
{
    const float w = (float)width, h = (float)height, b = (float)border;
    // Four outer corners followed by four inner ones in the same order, which the border's index
    // strip depends on. Width 100, height 50 and border 5 put the inner corners at (5, 5), (95,
    // 5), (95, 45) and (5, 45).
    const float v[16] = {0, 0, w, 0, w, h, 0, h, b, b, w - b, b, w - b, h - b, b, h - b};
    rect->shape.ops = &s_rectOps;
    memcpy(rect->vertices, v, sizeof v);
    return &rect->shape;
}

// Polygon and mesh --------------------------------------------------------------

ZelBool ZelSceneConvexHitTest(const float *vertices, ZelUint32 count, float u, float v)
{
    // Each edge is tested by the sign of a cross product, and one negative sign puts the point
    // outside. The vertices must therefore be convex and run from the x axis towards the y axis;
    // in the reverse order interior points fail. For (0, 0), (4, 0), (0, 4) the point (3, 3) fails
    // on the second edge, as -4 * 3 = -12 is less than 4 * (3 - 4) = -4, while (1, 1) passes all
    // three. A point exactly on an edge counts as inside.
    for (ZelUint32 i = 0; i < count; ++i) {
        const ZelUint32 j = i + 1 == count ? 0 : i + 1;
        const float x0 = vertices[2 * i], y0 = vertices[2 * i + 1];
        const float x1 = vertices[2 * j], y1 = vertices[2 * j + 1];
        if ((x1 - x0) * (v - y0) < (y1 - y0) * (u - x0))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static void PolygonBind(ZelSceneShape *shape, ZelScene *scene)
{
    ZelScenePolygon *polygon = (ZelScenePolygon *)shape;
    // The size is in bytes: 8 for each vertex, an x and a y float.
    RendererOf(scene)->ops->bindArrays(RendererOf(scene), polygon->vertices, polygon->count * 8);
}

static void PolygonFill(ZelSceneShape *shape, ZelScene *)
{
    glDrawArrays(GL_TRIANGLE_FAN, 0, (GLsizei)((ZelScenePolygon *)shape)->count);
}

static ZelBool PolygonHitTest(ZelSceneShape *shape, float u, float v)
{
    ZelScenePolygon *polygon = (ZelScenePolygon *)shape;
    return ZelSceneConvexHitTest(polygon->vertices, polygon->count, u, v);
}

static const ZelSceneShapeOps s_polygonOps = {PolygonBind, ShapeUnbind, PolygonFill, NULL, PolygonHitTest};

static float *FloatsFrom(const double *pairs, ZelUint32 count, ZelAllocator *allocator)
{
    // count is in vertices, so twice as many doubles are read. The caller owns the result and must
    // give the same byte size back when freeing it.
    float *out = (float *)ZelAllocatorAllocate(allocator, count * 2 * sizeof(float));
    if (out != NULL)
        for (ZelUint32 i = 0; i < count * 2; ++i)
            out[i] = (float)pairs[i];
    return out;
}

ZelSceneShape *ZelScenePolygonConstruct(ZelScenePolygon *polygon, ZelUint32 count, const double *vertices,
                                        ZelAllocator *allocator)
{
    // Fewer than three vertices have no area, and the convex test would report a hit for an empty
    // list because no edge rejects the point.
    if (count < 3)
        return NULL;
    // The vertices are copied, so the caller's array is not needed after the call.
    polygon->vertices = FloatsFrom(vertices, count, allocator);
    if (polygon->vertices == NULL)
        return NULL;
    polygon->shape.ops = &s_polygonOps;
    polygon->count = count;
    polygon->allocator = allocator;
    return &polygon->shape;
}

void ZelScenePolygonDestruct(ZelScenePolygon *polygon)
{
    if (polygon->vertices != NULL)
        ZelAllocatorDeallocate(polygon->allocator, polygon->vertices, polygon->count * 2 * sizeof(float));
    // Cleared so that a second call finds nothing to free.
    polygon->vertices = NULL;
}

static void MeshBind(ZelSceneShape *shape, ZelScene *scene)
{
    ZelSceneMesh *mesh = (ZelSceneMesh *)shape;
    RendererOf(scene)->ops->bindArrays(RendererOf(scene), mesh->vertices, mesh->vertexCount * 8);
}

static void MeshFill(ZelSceneShape *shape, ZelScene *)
{
    ZelSceneMesh *mesh = (ZelSceneMesh *)shape;
    const ZelUint16 *indices = mesh->indices;
    // Each polygon is a fan of its own, and the index pointer moves on by its count. With counts 3
    // and 4, the second fan starts at index 3. A fan fills a polygon correctly when it is convex,
    // which the hit test assumes too.
    for (ZelUint32 p = 0; p < mesh->polygonCount; ++p) {
        glDrawElements(GL_TRIANGLE_FAN, (GLsizei)mesh->counts[p], GL_UNSIGNED_SHORT, indices);
        indices += mesh->counts[p];
    }
}

static ZelBool MeshHitTest(ZelSceneShape *shape, float u, float v)
{
    // Each polygon's vertices are gathered by index for the convex test.
    ZelSceneMesh *mesh = (ZelSceneMesh *)shape;
    const ZelUint16 *indices = mesh->indices;
    for (ZelUint32 p = 0; p < mesh->polygonCount; ++p) {
        const ZelUint32 n = mesh->counts[p];
        // Without this start value a polygon of no vertices would count as hit, since the loop
        // below would have no edge to reject the point with.
        ZelBool inside = n >= 3;
        for (ZelUint32 i = 0; i < n && inside; ++i) {
            const ZelUint32 j = i + 1 == n ? 0 : i + 1;
            const float *a = &mesh->vertices[2 * indices[i]], *b = &mesh->vertices[2 * indices[j]];
            if ((b[0] - a[0]) * (v - a[1]) < (b[1] - a[1]) * (u - a[0]))
                inside = ZEL_FALSE;
        }
        if (inside)
            return ZEL_TRUE;
        // Must run for every polygon that was missed, including one rejected at its first edge, or
        // the next polygon would read the wrong indices.
        indices += n;
    }
    return ZEL_FALSE;
}

static const ZelSceneShapeOps s_meshOps = {MeshBind, ShapeUnbind, MeshFill, NULL, MeshHitTest};

ZelSceneShape *ZelSceneMeshConstruct(ZelSceneMesh *mesh, const double *vertices, const ZelUint32 *indices,
                                     const ZelUint32 *counts, ZelUint32 polygonCount, ZelAllocator *allocator)
{
    // Leaves ops null until the very end, which is how ZelSceneMeshDestruct recognises a mesh
    // whose construction failed and frees nothing.
    memset(mesh, 0, sizeof *mesh);
    if (polygonCount == 0)
        return NULL;
    mesh->counts = (ZelUint32 *)ZelAllocatorAllocate(allocator, polygonCount * sizeof(ZelUint32));
    if (mesh->counts == NULL)
        return NULL;
    ZelUint32 total = 0;
    for (ZelUint32 p = 0; p < polygonCount; ++p) {
        // A null counts array means that all polygons are triangles, so two polygons then take six
        // indices.
        mesh->counts[p] = counts != NULL ? counts[p] : 3;
        if (mesh->counts[p] < 3) {
            ZelAllocatorDeallocate(allocator, mesh->counts, polygonCount * sizeof(ZelUint32));
            return NULL;
        }
        total += mesh->counts[p];
    }
    mesh->indices = (ZelUint16 *)ZelAllocatorAllocate(allocator, total * sizeof(ZelUint16));
    if (mesh->indices == NULL) {
        ZelAllocatorDeallocate(allocator, mesh->counts, polygonCount * sizeof(ZelUint32));
        return NULL;
    }
    ZelUint32 largest = 0;
    for (ZelUint32 i = 0; i < total; ++i) {
        // GL draws the indices as 16-bit elements: a larger one cannot be
        // drawn and would wrap onto another vertex.
        if (indices[i] > 0xFFFFu) {
            ZelAllocatorDeallocate(allocator, mesh->indices, total * sizeof(ZelUint16));
            ZelAllocatorDeallocate(allocator, mesh->counts, polygonCount * sizeof(ZelUint32));
            return NULL;
        }
        mesh->indices[i] = (ZelUint16)indices[i];
        if (indices[i] > largest)
            largest = indices[i];
    }
    // The vertex count is not passed in but derived from the largest index. Indices 0, 1, 2, 0, 2,
    // 5 make six vertices, so the caller's array must hold at least six pairs, even though 3 and 4
    // are never drawn.
    mesh->vertices = FloatsFrom(vertices, largest + 1, allocator);
    if (mesh->vertices == NULL) {
        ZelAllocatorDeallocate(allocator, mesh->indices, total * sizeof(ZelUint16));
        ZelAllocatorDeallocate(allocator, mesh->counts, polygonCount * sizeof(ZelUint32));
        return NULL;
    }
    // Set only once all three arrays exist, because from here on the destructor frees them.
    mesh->shape.ops = &s_meshOps;
    mesh->polygonCount = polygonCount;
    mesh->indexCount = total;
    mesh->vertexCount = largest + 1;
    mesh->allocator = allocator;
    return &mesh->shape;
}

void ZelSceneMeshDestruct(ZelSceneMesh *mesh)
{
    // Covers both a failed construction and a repeated call, as ops is cleared at the end.
    if (mesh->shape.ops == NULL)
        return;
    ZelAllocatorDeallocate(mesh->allocator, mesh->vertices, mesh->vertexCount * 2 * sizeof(float));
    ZelAllocatorDeallocate(mesh->allocator, mesh->indices, mesh->indexCount * sizeof(ZelUint16));
    ZelAllocatorDeallocate(mesh->allocator, mesh->counts, mesh->polygonCount * sizeof(ZelUint32));
    mesh->shape.ops = NULL;
}

// Transforms --------------------------------------------------------------------

static void TransformPop(ZelSceneTransform *, ZelScene *scene)
{
    // One pop serves all three transform tables because each apply pushes exactly one matrix.
    RendererOf(scene)->ops->popMatrix(RendererOf(scene));
}

static void *AllocateBlock(ZelSceneTransform *transform, const ZelSceneTransformOps *ops, ZelUint32 size,
                           ZelAllocator *allocator)
{
    // On failure the block is null and ops stays unset; the destruct functions check the block
    // before they touch the allocator. The size passed here must match the one each of them gives
    // back.
    transform->block = ZelAllocatorAllocate(allocator, size);
    if (transform->block == NULL)
        return NULL;
    memset(transform->block, 0, size);
    transform->ops = ops;
    transform->allocator = allocator;
    return transform->block;
}

static void RotationApply(ZelSceneTransform *transform, ZelScene *scene)
{
    ZelSceneRotationBlock *b = (ZelSceneRotationBlock *)transform->block;
    // A disabled rotation still pushes a plain matrix, since TransformPop pops in either case and
    // the stack would otherwise lose a level.
    if (b->enabled)
        RendererOf(scene)->ops->pushMultMatrix(RendererOf(scene), b->forward);
    else
        RendererOf(scene)->ops->pushMatrix(RendererOf(scene));
}

static void RotationMapPoint(ZelSceneTransform *transform, const float *in, float *out)
{
    ZelSceneRotationBlock *b = (ZelSceneRotationBlock *)transform->block;
    if (b->enabled) {
        // Picking carries a point from the parent's space into the child's, the opposite way to
        // drawing, hence the inverse.
        ZelSceneMatrixTransformPoint(b->inverse, in, out);
    } else {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
    }
}

static const ZelSceneTransformOps s_rotationOps = {RotationApply, TransformPop, RotationMapPoint};

ZelSceneTransform *ZelSceneRotationConstruct(ZelSceneTransform *transform, double cx, double cy, double cz,
                                             double ax, double ay, double az, ZelAllocator *allocator)
{
    ZelSceneRotationBlock *b =
        (ZelSceneRotationBlock *)AllocateBlock(transform, &s_rotationOps, sizeof(ZelSceneRotationBlock), allocator);
    if (b == NULL)
        return NULL;
    const double length = sqrt(ax * ax + ay * ay + az * az);
    // The axis is scaled to unit length, so (0, 0, 5) becomes (0, 0, 1). A zero axis is kept as it
    // is to avoid dividing by zero.
    if (length > 0.0) {
        ax /= length;
        ay /= length;
        az /= length;
    }
    b->x = ax;
    b->y = ay;
    b->z = az;
    b->xx = ax * ax;
    b->yy = ay * ay;
    b->zz = az * az;
    b->xy = ax * ay;
    b->xz = ax * az;
    b->yz = ay * az;
    ZelSceneMatrixTranslation(b->toCentre, cx, cy, cz);
    ZelSceneMatrixTranslation(b->fromCentre, -cx, -cy, -cz);
    ZelSceneMatrixIdentity(b->rotation);
    ZelSceneMatrixIdentity(b->transposed);
    ZelSceneMatrixIdentity(b->forward);
    ZelSceneMatrixIdentity(b->inverse);
    // The rotation starts at angle zero, so the matrices are not used until
    // ZelSceneRotationSetAngle turns it on.
    b->enabled = 0;
    return transform;
}

void ZelSceneRotationDestruct(ZelSceneTransform *transform)
{
    if (transform->block != NULL)
        ZelAllocatorDeallocate(transform->allocator, transform->block, sizeof(ZelSceneRotationBlock));
    transform->block = NULL;
}

void ZelSceneRotationSetAngle(ZelSceneTransform *transform, double degrees)
{
    ZelSceneRotationBlock *b = (ZelSceneRotationBlock *)transform->block;
    // At zero degrees the function returns with the old matrices still in the block. That is
    // harmless because RotationApply and RotationMapPoint check enabled before reading them.
    b->enabled = degrees != 0.0;
    if (!b->enabled)
        return;
    ZelSceneMatrixRotation(b->rotation, degrees, b->x, b->y, b->z);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            b->transposed[c * 4 + r] = b->rotation[r * 4 + c];
    float t[16];
    // Moves the centre to the origin, rotates, and moves it back. Half a turn about z with centre
    // (10, 0, 0) takes (12, 0, 0) to (2, 0, 0), then (-2, 0, 0), then (8, 0, 0). The inverse keeps
    // the same two translations and changes only the rotation between them.
    ZelSceneMatrixMultiply(t, b->toCentre, b->rotation);
    ZelSceneMatrixMultiply(b->forward, t, b->fromCentre);
    ZelSceneMatrixMultiply(t, b->toCentre, b->transposed);
    ZelSceneMatrixMultiply(b->inverse, t, b->fromCentre);
}

static void MatrixApply(ZelSceneTransform *transform, ZelScene *scene)
{
    RendererOf(scene)->ops->pushMultMatrix(RendererOf(scene), ((ZelSceneMatrixBlock *)transform->block)->matrix);
}

static void MatrixMapPoint(ZelSceneTransform *transform, const float *in, float *out)
{
    ZelSceneMatrixTransformPoint(((ZelSceneMatrixBlock *)transform->block)->inverse, in, out);
}

static const ZelSceneTransformOps s_matrixOps = {MatrixApply, TransformPop, MatrixMapPoint};

static void MatrixRecompute(ZelSceneMatrixBlock *b)
{
    // The inversion works in place, so it is done on a copy. Every change to matrix must be
    // followed by this call, or picking would go on using the old placement.
    memcpy(b->inverse, b->matrix, sizeof b->inverse);
    ZelSceneMatrixInvert(b->inverse);
}

ZelSceneTransform *ZelSceneMatrixTransformConstruct(ZelSceneTransform *transform, double tx, double ty,
                                                    double tz, const double *upper3x3, ZelAllocator *allocator)
{
    ZelSceneMatrixBlock *b =
        (ZelSceneMatrixBlock *)AllocateBlock(transform, &s_matrixOps, sizeof(ZelSceneMatrixBlock), allocator);
    if (b == NULL)
        return NULL;
    ZelSceneMatrixIdentity(b->matrix);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            b->matrix[c * 4 + r] = (float)upper3x3[c * 3 + r];
    b->matrix[12] = (float)tx;
    b->matrix[13] = (float)ty;
    b->matrix[14] = (float)tz;
    MatrixRecompute(b);
    return transform;
}

void ZelSceneMatrixTransformDestruct(ZelSceneTransform *transform)
{
    if (transform->block != NULL)
        ZelAllocatorDeallocate(transform->allocator, transform->block, sizeof(ZelSceneMatrixBlock));
    transform->block = NULL;
}

void ZelSceneMatrixTransformSetTranslation(ZelSceneTransform *transform, double tx, double ty, double tz)
{
    ZelSceneMatrixBlock *b = (ZelSceneMatrixBlock *)transform->block;
    // The last column holds the translation; the upper 3x3 part is left as it was.
    b->matrix[12] = (float)tx;
    b->matrix[13] = (float)ty;
    b->matrix[14] = (float)tz;
    MatrixRecompute(b);
}

void ZelSceneMatrixTransformSetUpper(ZelSceneTransform *transform, const double *upper3x3)
{
    ZelSceneMatrixBlock *b = (ZelSceneMatrixBlock *)transform->block;
    // Overwrites the nine upper elements and keeps the translation.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            b->matrix[c * 4 + r] = (float)upper3x3[c * 3 + r];
    MatrixRecompute(b);
}

static void CameraApply(ZelSceneTransform *transform, ZelScene *scene)
{
    RendererOf(scene)->ops->pushMultMatrix(RendererOf(scene), ((ZelSceneCameraBlock *)transform->block)->view);
}

static void CameraMapPoint(ZelSceneTransform *transform, const float *in, float *out)
{
    // Drawing applies the view matrix, so a pick point goes back through cameraToWorld, the matrix
    // the view was inverted from.
    ZelSceneMatrixTransformPoint(((ZelSceneCameraBlock *)transform->block)->cameraToWorld, in, out);
}

static const ZelSceneTransformOps s_cameraOps = {CameraApply, TransformPop, CameraMapPoint};

static void CameraRebuild(ZelSceneCameraBlock *b)
{
    // The vector points from the centre to the eye, because an OpenGL camera looks along its
    // negative z axis. Eye (0, 0, 10), centre at the origin and up (0, 1, 0) give f = (0, 0, 1),
    // side (1, 0, 0) and true up (0, 1, 0).
    float f[3] = {b->eye[0] - b->centre[0], b->eye[1] - b->centre[1], b->eye[2] - b->centre[2]};
    const float n = sqrtf(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    // When the eye and the centre coincide the length is zero, and the vector is left at zero
    // instead of being divided.
    if (n > 0.0f)
        for (float &v : f)
            v /= n;
    memcpy(b->forward, f, sizeof f);
    const float *up = b->up;
    // Not normalised: an up along the view direction leaves a zero side and
    // a camera without a valid inverse, used as computed.
    const float s[3] = {up[1] * f[2] - up[2] * f[1], up[2] * f[0] - up[0] * f[2], up[0] * f[1] - up[1] * f[0]};
    // Crossing again gives an up at right angles to both f and the side, so the caller's up only
    // has to point roughly the right way.
    const float u[3] = {f[1] * s[2] - f[2] * s[1], f[2] * s[0] - f[0] * s[2], f[0] * s[1] - f[1] * s[0]};
    float *c = b->cameraToWorld;
    for (int r = 0; r < 3; ++r) {
        // The columns are side, up, backward direction and eye position, which together place the
        // camera in the world.
        c[0 + r] = s[r];
        c[4 + r] = u[r];
        c[8 + r] = f[r];
        c[12 + r] = b->eye[r];
    }
    c[3] = c[7] = c[11] = 0.0f;
    c[15] = 1.0f;
    // The view is the inverse of the camera's placement and is computed in place on a copy, since
    // CameraMapPoint still needs the original.
    memcpy(b->view, c, sizeof b->view);
    ZelSceneMatrixInvert(b->view);
}

static void SetVector(float *v, double x, double y, double z)
{
    v[0] = (float)x;
    v[1] = (float)y;
    v[2] = (float)z;
}

static void SetUp(ZelSceneCameraBlock *b, double x, double y, double z)
{
    const double n = sqrt(x * x + y * y + z * z);
    // A zero up vector is stored unchanged; anything else is brought to unit length, so (0, 2, 0)
    // is kept as (0, 1, 0).
    if (n > 0.0)
        SetVector(b->up, x / n, y / n, z / n);
    else
        SetVector(b->up, x, y, z);
}

ZelSceneTransform *ZelSceneCameraConstruct(ZelSceneTransform *transform, double ex, double ey, double ez,
                                           double cx, double cy, double cz, double ux, double uy, double uz,
                                           ZelAllocator *allocator)
{
    ZelSceneCameraBlock *b =
        (ZelSceneCameraBlock *)AllocateBlock(transform, &s_cameraOps, sizeof(ZelSceneCameraBlock), allocator);
    if (b == NULL)
        return NULL;
    SetVector(b->eye, ex, ey, ez);
    SetVector(b->centre, cx, cy, cz);
    SetUp(b, ux, uy, uz);
    // Eye, centre and up must all be set before this, because the rebuild reads the three of them.
    CameraRebuild(b);
    return transform;
}

void ZelSceneCameraDestruct(ZelSceneTransform *transform)
{
    if (transform->block != NULL)
        ZelAllocatorDeallocate(transform->allocator, transform->block, sizeof(ZelSceneCameraBlock));
    transform->block = NULL;
}

void ZelSceneCameraSetEye(ZelSceneTransform *transform, double x, double y, double z)
{
    ZelSceneCameraBlock *b = (ZelSceneCameraBlock *)transform->block;
    SetVector(b->eye, x, y, z);
    // Rebuilds from the stored vectors at once. Moving both the eye and the centre takes two
    // calls, and between them the camera looks from the new eye to the old centre.
    CameraRebuild(b);
}

void ZelSceneCameraSetCentre(ZelSceneTransform *transform, double x, double y, double z)
{
    ZelSceneCameraBlock *b = (ZelSceneCameraBlock *)transform->block;
    SetVector(b->centre, x, y, z);
    CameraRebuild(b);
}

void ZelSceneCameraSetUp(ZelSceneTransform *transform, double x, double y, double z)
{
    ZelSceneCameraBlock *b = (ZelSceneCameraBlock *)transform->block;
    // Goes through SetUp instead of SetVector so that the stored vector is normalised, as it is in
    // the constructor.
    SetUp(b, x, y, z);
    CameraRebuild(b);
}
