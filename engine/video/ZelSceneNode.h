// Scene nodes: the header every node of a scene's tree starts with, its
// operation table, plain nodes of a caller's own type, and group nodes that
// hold children in drawing order. A window point is matched to a node by
// casting a ray through the tree (picking): each node tests it, the nearest
// hit along the ray wins, and the chain of node ids down to it is handed
// back along the tree to the hit node's pick callback.
//
// The caller owns each node and removes it from its group before
// destroying it. Setters run on any thread; draw and pick run on the render
// or picking thread. Each takes the node's own lock; a group holds its lock
// while it calls into its children, so locks are taken parent first.
#ifndef ZEL_SCENE_NODE_H
#define ZEL_SCENE_NODE_H

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelTypes.h"
#include "ZelUintPointerMap.h"

typedef struct ZelScene ZelScene;
typedef struct ZelSceneNode ZelSceneNode;
typedef struct ZelSceneTransform ZelSceneTransform;

// Entries of the id path that picking fills, one per level of the tree.
#define ZEL_SCENE_PICK_PATH_LENGTH 64

typedef void (*ZelSceneNodePickCallback)(ZelSceneNode *node, void *argument, void *userData);

// The five operations in slot order; a null slot is skipped by the caller.
// Ray points are (x, y, z) in the node's space; *nearest is the ray
// parameter of the nearest hit so far (1.0 at the start) and is lowered by
// a hit; path .. pathEnd is where the node writes the ids below it.
typedef struct ZelSceneNodeOps
{
    void (*attach)(ZelSceneNode *node, ZelScene *scene);
    void (*release)(ZelSceneNode *node, ZelScene *scene);
    void (*draw)(ZelSceneNode *node, ZelScene *scene);
    ZelBool (*pick)(ZelSceneNode *node, ZelScene *scene, const float *start, const float *end, float *nearest,
                    ZelUint32 *path, ZelUint32 *pathEnd);
    ZelBool (*deliverPick)(ZelSceneNode *node, const ZelUint32 *position, const ZelUint32 *end, void *argument,
                           void *userData);
} ZelSceneNodeOps;

struct ZelSceneNode
{
    ZelUint32 id;
    const ZelSceneNodeOps *ops;
    ZelSceneTransform *transform;  // applied by the parent group around the node
    ZelSceneNodePickCallback pickCallback;
    ZelUint8 visible;
    ZelUint8 pickable;
    ZelMutex lock;
};

// A node of the caller's own type: the next id, the table, no transform,
// no callback, visible and pickable. Returns the node.
ZelSceneNode *ZelSceneNodeConstruct(ZelSceneNode *node, const ZelSceneNodeOps *ops);
void ZelSceneNodeDestruct(ZelSceneNode *node);

// Each under the node's lock.
void ZelSceneNodeSetVisible(ZelSceneNode *node, ZelBool visible);
void ZelSceneNodeSetPickable(ZelSceneNode *node, ZelBool pickable);
void ZelSceneNodeSetTransform(ZelSceneNode *node, ZelSceneTransform *transform);
void ZelSceneNodeSetPickCallback(ZelSceneNode *node, ZelSceneNodePickCallback callback);

// The plane test of leaf nodes: whether the ray from start to end meets the
// plane z = depth at a parameter t with 0 <= t < *nearest; then *t and the
// hit point (*x, *y).
ZelBool ZelSceneNodePlaneTest(double depth, const float *start, const float *end, float nearest, float *t,
                              float *x, float *y);

// A leaf's delivery: calls the pick callback when set; true.
ZelBool ZelSceneNodeDeliverPickLeaf(ZelSceneNode *node, const ZelUint32 *position, const ZelUint32 *end,
                                    void *argument, void *userData);

typedef struct ZelSceneGroupEntry ZelSceneGroupEntry;
struct ZelSceneGroupEntry
{
    ZelSceneGroupEntry *previous;
    ZelSceneGroupEntry *next;
    ZelSceneNode *child;
};

typedef struct ZelSceneGroup
{
    ZelSceneNode header;
    ZelUnordered_ZelUint__ZelVoidPtr children;  // child id -> its entry
    ZelSceneGroupEntry list;                    // sentinel; drawing order
    ZelAllocator *allocator;
    ZelScene *scene;  // while attached
} ZelSceneGroup;

// Null when the map cannot be made.
ZelSceneGroup *ZelSceneGroupConstruct(ZelSceneGroup *group, ZelAllocator *allocator);
// Frees the entries and the map; the children are not destroyed.
void ZelSceneGroupDestruct(ZelSceneGroup *group);
// Appends the node (drawn last, so on top) and attaches it when the group
// is attached. False when a node of that id is already in, or memory runs
// out.
ZelBool ZelSceneGroupAddNode(ZelSceneGroup *group, ZelSceneNode *node);
// Removes the node when it is the one stored under its id, releasing it
// when the group is attached.
void ZelSceneGroupRemoveNode(ZelSceneGroup *group, ZelSceneNode *node);

#endif  // ZEL_SCENE_NODE_H
