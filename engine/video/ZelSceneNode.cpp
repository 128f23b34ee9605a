/*
 * Builds the node tree of a scene and carries attach, release, draw and pick calls down through
 * it. A group keeps each child twice, in a map from id to entry for lookup and in a linked list
 * for drawing order, and both must change together under the group's lock. Picking goes down the
 * list recording ids in a path, and delivery later follows that path through the map to the node
 * that was hit. A group's scene pointer decides whether children added or removed later are
 * attached or released at once.
 */
#include "ZelSceneNode.h"

#include <atomic>

#include "ZelSceneShape.h"

// Nodes are made on several threads (the layout and the frame feeders), so
// the shared id counter is atomic.
static std::atomic<ZelUint32> s_nextNodeId{1};

ZelSceneNode *ZelSceneNodeConstruct(ZelSceneNode *node, const ZelSceneNodeOps *ops)
{
    // Relaxed order is enough because only the uniqueness of the number matters; no other data is
    // published through the counter.
    node->id = s_nextNodeId.fetch_add(1, std::memory_order_relaxed);
    node->ops = ops;
    node->transform = NULL;
    node->pickCallback = NULL;
    node->visible = 1;
    node->pickable = 1;
    ZelMutexConstruct(&node->lock);
    return node;
}

void ZelSceneNodeDestruct(ZelSceneNode *node)
{
    ZelMutexDestruct(&node->lock);
}

void ZelSceneNodeSetVisible(ZelSceneNode *node, ZelBool visible)
{
    ZelMutexLock(&node->lock);
    // The parent group reads this flag while holding its own lock, not this node's, so the lock
    // alone would not order the two. The release store pairs with the acquire loads in GroupDraw
    // and GroupPick.
    __atomic_store_n(&node->visible, visible ? 1 : 0, __ATOMIC_RELEASE);
    ZelMutexUnlock(&node->lock);
}

void ZelSceneNodeSetPickable(ZelSceneNode *node, ZelBool pickable)
{
    ZelMutexLock(&node->lock);
    __atomic_store_n(&node->pickable, pickable ? 1 : 0, __ATOMIC_RELEASE);
    ZelMutexUnlock(&node->lock);
}

void ZelSceneNodeSetTransform(ZelSceneNode *node, ZelSceneTransform *transform)
{
    ZelMutexLock(&node->lock);
    // Only the pointer is stored, so the transform must stay alive for as long as a draw or pick
    // may still load it.
    __atomic_store_n(&node->transform, transform, __ATOMIC_RELEASE);
    ZelMutexUnlock(&node->lock);
}

void ZelSceneNodeSetPickCallback(ZelSceneNode *node, ZelSceneNodePickCallback callback)
{
    ZelMutexLock(&node->lock);
    __atomic_store_n(&node->pickCallback, callback, __ATOMIC_RELEASE);
    ZelMutexUnlock(&node->lock);
}

ZelBool ZelSceneNodePlaneTest(double depth, const float *start, const float *end, float nearest, float *t,
                              float *x, float *y)
{
    const float c = (float)(depth - start[2]);
    const float d = end[2] - start[2];
    // The range is checked as c against d * nearest, without dividing, so a ray parallel to the
    // plane (d = 0) fails the test before c / d is reached. With start z 10, end z -10 and depth
    // 0, c is -10 and d is -20; for nearest 1 the check -20 < -10 <= 0 holds and t is 0.5. Once
    // nearest is 0.5, the same plane gives -10 < -10 and is refused, so a tie keeps the earlier
    // hit.
    const bool hit = d >= 0.0f ? (0.0f <= c && c < d * nearest) : (d * nearest < c && c <= 0.0f);
    if (!hit)
        return ZEL_FALSE;
    *t = c / d;
    *x = start[0] + *t * (end[0] - start[0]);
    *y = start[1] + *t * (end[1] - start[1]);
    return ZEL_TRUE;
}

ZelBool ZelSceneNodeDeliverPickLeaf(ZelSceneNode *node, const ZelUint32 *, const ZelUint32 *, void *argument,
                                    void *userData)
{
    // The pointer is loaded once, so the null check and the call see the same callback even if a
    // setter runs in between.
    ZelSceneNodePickCallback callback = __atomic_load_n(&node->pickCallback, __ATOMIC_ACQUIRE);
    if (callback != NULL)
        callback(node, argument, userData);
    return ZEL_TRUE;
}

// Group operations -----------------------------------------------------------

static void GroupAttach(ZelSceneNode *node, ZelScene *scene)
{
    ZelSceneGroup *group = (ZelSceneGroup *)node;
    ZelMutexLock(&node->lock);
    // Recorded even when there are no children, since ZelSceneGroupAddNode uses it to attach later
    // arrivals.
    group->scene = scene;
    for (ZelSceneGroupEntry *e = group->list.next; e != &group->list; e = e->next)
        if (e->child->ops->attach != NULL)
            e->child->ops->attach(e->child, scene);
    ZelMutexUnlock(&node->lock);
}

static void GroupRelease(ZelSceneNode *node, ZelScene *scene)
{
    ZelSceneGroup *group = (ZelSceneGroup *)node;
    ZelMutexLock(&node->lock);
    for (ZelSceneGroupEntry *e = group->list.next; e != &group->list; e = e->next)
        if (e->child->ops->release != NULL)
            e->child->ops->release(e->child, scene);
    group->scene = NULL;
    ZelMutexUnlock(&node->lock);
}

static void GroupDraw(ZelSceneNode *node, ZelScene *scene)
{
    ZelSceneGroup *group = (ZelSceneGroup *)node;
    ZelMutexLock(&node->lock);
    for (ZelSceneGroupEntry *e = group->list.next; e != &group->list; e = e->next) {
        ZelSceneNode *child = e->child;
        // Loaded once for the whole step, so unapply runs on the very transform that was applied
        // even if a setter swaps it during the draw. An invisible child skips its draw call but
        // still gets the balanced apply and unapply.
        ZelSceneTransform *transform = __atomic_load_n(&child->transform, __ATOMIC_ACQUIRE);
        const ZelBool visible = __atomic_load_n(&child->visible, __ATOMIC_ACQUIRE);
        if (transform != NULL)
            transform->ops->apply(transform, scene);
        if (visible && child->ops->draw != NULL)
            child->ops->draw(child, scene);
        if (transform != NULL)
            transform->ops->unapply(transform, scene);
    }
    ZelMutexUnlock(&node->lock);
}

static ZelBool GroupPick(ZelSceneNode *node, ZelScene *scene, const float *start, const float *end, float *nearest,
                         ZelUint32 *path, ZelUint32 *pathEnd)
{
    // No room left in the id path for this level: the tree is deeper than
    // picking can report, so nothing below is tried.
    if (path >= pathEnd)
        return ZEL_FALSE;
    ZelSceneGroup *group = (ZelSceneGroup *)node;
    ZelBool hit = ZEL_FALSE;
    ZelMutexLock(&node->lock);
    for (ZelSceneGroupEntry *e = group->list.next; e != &group->list; e = e->next) {
        ZelSceneNode *child = e->child;
        ZelSceneTransform *transform = __atomic_load_n(&child->transform, __ATOMIC_ACQUIRE);
        const ZelBool candidate = __atomic_load_n(&child->visible, __ATOMIC_ACQUIRE) &&
                                  __atomic_load_n(&child->pickable, __ATOMIC_ACQUIRE) && child->ops->pick != NULL;
        if (!candidate)
            continue;
        float childStart[3], childEnd[3];
        const float *s = start, *t = end;
        if (transform != NULL) {
            // The ray is moved into the child's space instead of moving the child. Both ends go
            // through the same affine map, which keeps the ray parameter, so *nearest can be
            // compared across children with different transforms.
            transform->ops->mapPoint(transform, start, childStart);
            transform->ops->mapPoint(transform, end, childEnd);
            s = childStart;
            t = childEnd;
        }
        // The child writes its ids from path + 1 on, and this group fills path[0] only after a
        // hit. As every hit lowers *nearest, a later success is a nearer one and may overwrite the
        // earlier id. Ids left deeper by an earlier hit do no harm below a leaf, because
        // ZelSceneNodeDeliverPickLeaf ignores its path.
        if (child->ops->pick(child, scene, s, t, nearest, path + 1, pathEnd)) {
            path[0] = child->id;
            hit = ZEL_TRUE;
        }
    }
    ZelMutexUnlock(&node->lock);
    return hit;
}

static ZelBool GroupDeliverPick(ZelSceneNode *node, const ZelUint32 *position, const ZelUint32 *end,
                                void *argument, void *userData)
{
    if (position == end)
        return ZEL_FALSE;
    ZelSceneGroup *group = (ZelSceneGroup *)node;
    ZelSceneNode *child = NULL;
    ZelMutexLock(&node->lock);
    // position points at the id GroupPick stored for this level. A child removed since the pick is
    // not found, and the delivery then ends with false.
    ZelListNode_ZelPair_ZelUint__ZelVoidPtr *found = ZelUnordered_ZelUint__ZelVoidPtrFind(&group->children, position);
    if (found != ZelUnordered_ZelUint__ZelVoidPtrEnd(&group->children))
        child = ((ZelSceneGroupEntry *)ZelUnordered_ZelUint__ZelVoidPtrIteratorDeref(found)->second)->child;
    // The lock is held through the descent, so the pick callback runs with the locks of the groups
    // above it taken.
    const ZelBool delivered =
        child != NULL && child->ops->deliverPick != NULL &&
        child->ops->deliverPick(child, position + 1, end, argument, userData);
    ZelMutexUnlock(&node->lock);
    return delivered;
}

static const ZelSceneNodeOps s_groupOps = {GroupAttach, GroupRelease, GroupDraw, GroupPick, GroupDeliverPick};

ZelSceneGroup *ZelSceneGroupConstruct(ZelSceneGroup *group, ZelAllocator *allocator)
{
    // The map comes first because it is the step that can fail; on failure no mutex has been
    // constructed yet, so there is nothing to undo.
    if (ZelUnordered_ZelUint__ZelVoidPtrConstruct(&group->children, ZelUintPointerMapHash, 8, allocator,
                                                  allocator) == NULL)
        return NULL;
    ZelSceneNodeConstruct(&group->header, &s_groupOps);
    // An empty list is the sentinel linked to itself, which spares the insert and unlink code any
    // null checks.
    group->list.previous = group->list.next = &group->list;
    group->list.child = NULL;
    group->allocator = allocator;
    group->scene = NULL;
    return group;
}

void ZelSceneGroupDestruct(ZelSceneGroup *group)
{
    for (ZelSceneGroupEntry *e = group->list.next; e != &group->list;) {
        // The successor is read before the entry is freed. Children get no release call here;
        // those come from GroupRelease and ZelSceneGroupRemoveNode.
        ZelSceneGroupEntry *next = e->next;
        ZelAllocatorDeallocate(group->allocator, e, sizeof *e);
        e = next;
    }
    group->list.previous = group->list.next = &group->list;
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&group->children);
    ZelSceneNodeDestruct(&group->header);
}

ZelBool ZelSceneGroupAddNode(ZelSceneGroup *group, ZelSceneNode *node)
{
    ZelMutexLock(&group->header.lock);
    ZelListNode_ZelPair_ZelUint__ZelVoidPtr *found = ZelUnordered_ZelUint__ZelVoidPtrFind(&group->children, &node->id);
    if (found != ZelUnordered_ZelUint__ZelVoidPtrEnd(&group->children)) {
        ZelMutexUnlock(&group->header.lock);
        return ZEL_FALSE;
    }
    ZelSceneGroupEntry *entry = (ZelSceneGroupEntry *)ZelAllocatorAllocate(group->allocator, sizeof *entry);
    if (entry == NULL) {
        ZelMutexUnlock(&group->header.lock);
        return ZEL_FALSE;
    }
    entry->child = node;
    ZelPair_ZelUint__ZelVoidPtr pair;
    pair.first = node->id;
    pair.second = entry;
    ZelBool inserted = ZEL_FALSE;
    // The map insert comes before the list links, so a failure only has to free the entry and
    // drawing never sees a half-added child.
    if (ZelUnordered_ZelUint__ZelVoidPtrInsert(&group->children, &pair, &inserted) == NULL || !inserted) {
        ZelAllocatorDeallocate(group->allocator, entry, sizeof *entry);
        ZelMutexUnlock(&group->header.lock);
        return ZEL_FALSE;
    }
    entry->next = &group->list;
    entry->previous = group->list.previous;
    // The old tail must be linked before list.previous is overwritten. In an empty list the old
    // tail is the sentinel itself, so this line sets the head as well.
    group->list.previous->next = entry;
    group->list.previous = entry;
    if (group->scene != NULL && node->ops->attach != NULL)
        node->ops->attach(node, group->scene);
    ZelMutexUnlock(&group->header.lock);
    return ZEL_TRUE;
}

void ZelSceneGroupRemoveNode(ZelSceneGroup *group, ZelSceneNode *node)
{
    ZelMutexLock(&group->header.lock);
    ZelListNode_ZelPair_ZelUint__ZelVoidPtr *found = ZelUnordered_ZelUint__ZelVoidPtrFind(&group->children, &node->id);
    if (found != ZelUnordered_ZelUint__ZelVoidPtrEnd(&group->children)) {
        ZelSceneGroupEntry *entry =
            (ZelSceneGroupEntry *)ZelUnordered_ZelUint__ZelVoidPtrIteratorDeref(found)->second;
        // Guards against removing a different node that is stored under the same id. A node that
        // is not in the group is ignored.
        if (entry->child == node) {
            entry->previous->next = entry->next;
            entry->next->previous = entry->previous;
            ZelAllocatorDeallocate(group->allocator, entry, sizeof *entry);
            // The map holds just a pointer to the entry, so the pair can be erased after the
            // entry's memory is returned.
            ZelUnordered_ZelUint__ZelVoidPtrErase(&group->children, found);
            if (group->scene != NULL && node->ops->release != NULL)
                node->ops->release(node, group->scene);
        }
    }
    ZelMutexUnlock(&group->header.lock);
}
