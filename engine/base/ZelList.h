// ZelList_T: the doubly linked list family, generated per element type.
//
// A list is a sentinel (its two links) followed by the allocator; an empty
// list's sentinel points to itself both ways, and the sentinel is the list's
// end. Each element lives in its own node {links, value} allocated from the
// list's allocator. The list keeps no count. Iterators are node pointers and
// stay valid until their node is erased (splicing moves nodes without
// copying them). Declared with ZEL_LIST_DECLARE(T), defined with
// ZEL_LIST_DEFINE of ZelListImpl.h; functions log nothing.
//
// A list holds pointers to its own sentinel, so a list object must not be
// moved by copying its bytes; use Swap.
//
// Threads: none inside; the owner's lock guards a shared list.
#ifndef ZEL_LIST_H
#define ZEL_LIST_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

typedef struct ZelListLink
{
    struct ZelListLink *prev;
    struct ZelListLink *next;
} ZelListLink;

#define ZelListConstruct(T) ZelList_##T##Construct
#define ZelListDestruct(T) ZelList_##T##Destruct
#define ZelListClear(T) ZelList_##T##Clear
#define ZelListConstructCopy(T) ZelList_##T##ConstructCopy
#define ZelListAssign(T) ZelList_##T##Assign
#define ZelListSwap(T) ZelList_##T##Swap
#define ZelListBegin(T) ZelList_##T##Begin
#define ZelListEnd(T) ZelList_##T##End
#define ZelListEmpty(T) ZelList_##T##Empty
#define ZelListInsert(T) ZelList_##T##Insert
#define ZelListInsertRange(T) ZelList_##T##InsertRange
#define ZelListErase(T) ZelList_##T##Erase
#define ZelListEraseRange(T) ZelList_##T##EraseRange
#define ZelListSplice(T) ZelList_##T##Splice
#define ZelListIteratorDeref(T) ZelList_##T##IteratorDeref
#define ZelListIteratorNext(T) ZelList_##T##IteratorNext
#define ZelListIteratorPrev(T) ZelList_##T##IteratorPrev
#define ZelListIteratorEqual(T) ZelList_##T##IteratorEqual

#define ZEL_LIST_DECLARE(T)                                                                                    \
    typedef struct ZelListNode_##T                                                                             \
    {                                                                                                          \
        ZelListLink link;                                                                                      \
        T value;                                                                                               \
    } ZelListNode_##T;                                                                                         \
    typedef struct ZelList_##T                                                                                 \
    {                                                                                                          \
        ZelListLink sentinel;                                                                                  \
        ZelAllocator *allocator;                                                                               \
    } ZelList_##T;                                                                                             \
    /* Empty list. */                                                                                          \
    ZelList_##T *ZelList_##T##Construct(ZelList_##T *l, ZelAllocator *allocator);                              \
    /* Destruct and free every node. */                                                                        \
    void ZelList_##T##Destruct(ZelList_##T *l);                                                                \
    void ZelList_##T##Clear(ZelList_##T *l);                                                                   \
    /* Copies in order with the source's allocator; null (and an empty list) on failure. */                   \
    ZelList_##T *ZelList_##T##ConstructCopy(ZelList_##T *l, const ZelList_##T *source);                        \
    /* Element by element over the common length, then erases or appends; the list or null. */                \
    ZelList_##T *ZelList_##T##Assign(ZelList_##T *l, const ZelList_##T *source);                               \
    /* Exchanges the node chains and the allocators; always true. */                                          \
    ZelBool ZelList_##T##Swap(ZelList_##T *a, ZelList_##T *b);                                                 \
    ZelListNode_##T *ZelList_##T##Begin(const ZelList_##T *l);                                                 \
    ZelListNode_##T *ZelList_##T##End(const ZelList_##T *l);                                                   \
    ZelBool ZelList_##T##Empty(const ZelList_##T *l);                                                          \
    /* A copy of *value linked before position; the node or null. */                                          \
    ZelListNode_##T *ZelList_##T##Insert(ZelList_##T *l, ZelListNode_##T *position, const T *value);           \
    /* Copies of [first, last) before position; false when a node cannot be made (those made stay). */       \
    ZelBool ZelList_##T##InsertRange(ZelList_##T *l, ZelListNode_##T *position, const ZelListNode_##T *first,  \
                                     const ZelListNode_##T *last);                                             \
    /* Unlinks, destructs and frees node; returns the next node. */                                           \
    ZelListNode_##T *ZelList_##T##Erase(ZelList_##T *l, ZelListNode_##T *node);                                \
    ZelListNode_##T *ZelList_##T##EraseRange(ZelList_##T *l, ZelListNode_##T *first, ZelListNode_##T *last);   \
    /* Relinks [first, last) of source before position without copying; both lists must share the allocator. */ \
    void ZelList_##T##Splice(ZelList_##T *l, ZelListNode_##T *position, ZelList_##T *source,                   \
                             ZelListNode_##T *first, ZelListNode_##T *last);                                   \
    T *ZelList_##T##IteratorDeref(ZelListNode_##T *node);                                                      \
    ZelListNode_##T *ZelList_##T##IteratorNext(ZelListNode_##T *node);                                         \
    ZelListNode_##T *ZelList_##T##IteratorPrev(ZelListNode_##T *node);                                         \
    ZelBool ZelList_##T##IteratorEqual(const ZelListNode_##T *a, const ZelListNode_##T *b);

#endif  // ZEL_LIST_H
