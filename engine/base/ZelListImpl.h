// The one generic definition of the list family, for the units that define
// instances (see ZelList.h for the contract). Nodes are reached through their
// links only: the end iterator is the list's sentinel, which has links but no
// value, so the code never touches a node's value unless it is a real node.
#ifndef ZEL_LIST_IMPL_H
#define ZEL_LIST_IMPL_H

#include "ZelAssert.h"
#include "ZelContainerOps.h"
#include "ZelList.h"

namespace zel_container {

// Keeps a doubly linked ring for any element type, closed by a sentinel inside the list object, so
// that linking and unlinking need no case for an empty list or for either end. Values enter
// through NewNode, which copies them into memory from the list's allocator, and leave through
// FreeNode; the rest builds on these two and on relinking. A failed allocation or copy travels
// upward as NULL or false. A constructed list must not be moved in memory, since its end nodes
// point back into it.
template <class L, class N, class T, class Ops>
struct ListImpl
{
    // The casts change no address, so they hold only while the links sit at the very start of N.
    static ZelListLink *Link(const N *node) { return reinterpret_cast<ZelListLink *>(const_cast<N *>(node)); }
    static N *Node(const ZelListLink *link) { return reinterpret_cast<N *>(const_cast<ZelListLink *>(link)); }
    static ZelListLink *Sentinel(const L *l) { return const_cast<ZelListLink *>(&l->sentinel); }

    // An empty list needs no special case: position is then the sentinel S with S.prev equal to S,
    // so the new link gets S on both sides.
    static void LinkBefore(ZelListLink *position, ZelListLink *link)
    {
        link->prev = position->prev;
        link->next = position;
        position->prev->next = link;
        // Must come last, as the steps above still read position->prev to find the old neighbour.
        position->prev = link;
    }

    static void Unlink(ZelListLink *link)
    {
        link->prev->next = link->next;
        link->next->prev = link->prev;
    }

    // Two self-links mean empty. The allocator is kept by pointer, so it has to outlive the list's
    // nodes.
    static L *Construct(L *l, ZelAllocator *allocator)
    {
        l->sentinel.prev = &l->sentinel;
        l->sentinel.next = &l->sentinel;
        l->allocator = allocator;
        return l;
    }

    // The returned node has a value but no valid links yet. When copying fails, the raw memory
    // goes back without Destruct, as no value was built in it.
    static N *NewNode(L *l, const T *value)
    {
        N *node = (N *)ZelAllocatorAllocate(l->allocator, (ZelUint32)sizeof(N));
        if (node == NULL)
            return NULL;
        if (Ops::CopyConstruct(&node->value, value) == NULL)
        {
            ZelAllocatorDeallocate(l->allocator, node, (ZelUint32)sizeof(N));
            return NULL;
        }
        return node;
    }

    // Mends no neighbour links, so the node must already be unlinked or its whole chain about to
    // go.
    static void FreeNode(L *l, N *node)
    {
        Ops::Destruct(&node->value);
        ZelAllocatorDeallocate(l->allocator, node, (ZelUint32)sizeof(N));
    }

    // Frees the nodes without unlinking each, then resets the sentinel, which leaves an empty list
    // ready for reuse.
    static void Clear(L *l)
    {
        ZelListLink *sentinel = Sentinel(l);
        ZelListLink *link = sentinel->next;
        while (link != sentinel)
        {
            ZelListLink *next = link->next;
            FreeNode(l, Node(link));
            link = next;
        }
        sentinel->prev = sentinel;
        sentinel->next = sentinel;
    }

    static N *Begin(const L *l) { return Node(l->sentinel.next); }
    static N *End(const L *l) { return Node(&l->sentinel); }

    // Copies the value before touching any link, so a failure leaves the list as it was. End as
    // position appends.
    static N *Insert(L *l, N *position, const T *value)
    {
        N *node = NewNode(l, value);
        if (node == NULL)
            return NULL;
        LinkBefore(Link(position), Link(node));
        return node;
    }

    // Each copy goes before the same position, which keeps the order: 1, 2, 3 before X gives 1, 2,
    // 3, X. On failure the copies already made stay. When the range lies in l itself, position
    // must not come after first and up to last, or the walk meets its own copies and does not end.
    static bool InsertRange(L *l, N *position, const N *first, const N *last)
    {
        for (const ZelListLink *link = Link(first); link != Link(last); link = link->next)
            if (Insert(l, position, &Node(link)->value) == NULL)
                return false;
        return true;
    }

    // Shares the source's allocator. A failure partway frees the copies made so far, so NULL
    // leaves no nodes behind.
    static L *ConstructCopy(L *l, const L *source)
    {
        Construct(l, source->allocator);
        if (!InsertRange(l, End(l), Begin(source), End(source)))
        {
            Clear(l);
            return NULL;
        }
        return l;
    }

    // Returns the successor, which is End after the last node, so a walk can go on. The sentinel
    // must not be passed: it has no value and was not allocated.
    static N *Erase(L *l, N *node)
    {
        ZelListLink *next = Link(node)->next;
        Unlink(Link(node));
        FreeNode(l, node);
        return Node(next);
    }

    // last stays and must be reachable from first, or the walk would arrive at the sentinel and
    // erase it.
    static N *EraseRange(L *l, N *first, N *last)
    {
        while (first != last)
            first = Erase(l, first);
        return last;
    }

    // Assigns over existing values, then evens out the lengths: five nodes given a source of three
    // assign three and erase two; two nodes given five assign two and append three. On failure the
    // list stays linked but holds only part of the new contents.
    static L *Assign(L *l, const L *source)
    {
        if (l == source)
            return l;
        ZelListLink *to = Link(Begin(l));
        const ZelListLink *from = Link(Begin(source));
        while (to != Sentinel(l) && from != Sentinel(source))
        {
            if (Ops::Assign(&Node(to)->value, &Node(from)->value) == NULL)
                return NULL;
            to = to->next;
            from = from->next;
        }
        if (to != Sentinel(l))
            EraseRange(l, Node(to), End(l));
        else if (!InsertRange(l, End(l), Node(from), End(source)))
            return NULL;
        return l;
    }

    // After the sentinels' contents were exchanged, the first and last nodes
    // still point at the other sentinel; an empty chain points at itself.
    static void Repoint(L *l)
    {
        ZelListLink *sentinel = Sentinel(l);
        // A NULL next, as in zeroed memory, is treated as empty and turned into a proper
        // self-linked sentinel.
        if (sentinel->next == sentinel || sentinel->next == NULL)
        {
            sentinel->next = sentinel;
            sentinel->prev = sentinel;
            return;
        }
        sentinel->next->prev = sentinel;
        sentinel->prev->next = sentinel;
    }

    static ZelBool Swap(L *a, L *b)
    {
        if (a == b)
            return ZEL_TRUE;
        // Must be read before the exchange: afterwards an empty list's copied links point at the
        // other list's sentinel, which Repoint would take for a real node.
        bool aEmpty = a->sentinel.next == &a->sentinel;
        bool bEmpty = b->sentinel.next == &b->sentinel;
        ZelListLink held = a->sentinel;
        ZelAllocator *heldAllocator = a->allocator;
        a->sentinel = b->sentinel;
        // The allocators travel with the nodes, because FreeNode returns memory through the
        // allocator of the list that holds the node.
        a->allocator = b->allocator;
        b->sentinel = held;
        b->allocator = heldAllocator;
        if (bEmpty)
            a->sentinel.next = a->sentinel.prev = &a->sentinel;
        else
            Repoint(a);
        if (aEmpty)
            b->sentinel.next = b->sentinel.prev = &b->sentinel;
        else
            Repoint(b);
        return ZEL_TRUE;
    }

    // Moves the nodes from first up to but not including last without copying, so pointers to them
    // stay good. source serves only the allocator check and may be l itself. position must not be
    // one of the moved nodes; position equal to last changes nothing.
    static void Splice(L *l, N *position, L *source, N *first, N *last, const char *function)
    {
        // A moved node is later freed through l's allocator, so both lists must share one.
        if (l->allocator != source->allocator)
            ZelAssertFailed("l_->allocator == src_->allocator", function, __FILE__, __LINE__);
        if (first == last)
            return;
        ZelListLink *begin = Link(first);
        ZelListLink *end = Link(last)->prev;  // the last node moved
        ZelListLink *at = Link(position);
        // Detach [begin, end] from its chain, then link it before at.
        begin->prev->next = Link(last);
        // Example: A, B, C follow sentinel T, and A and B move before X, whose prev is S. T and C
        // are joined, A.prev becomes S, B.next becomes X, S.next becomes A and X.prev becomes B.
        // end was read earlier because this line overwrites the link it came from.
        Link(last)->prev = begin->prev;
        begin->prev = at->prev;
        end->next = at;
        at->prev->next = begin;
        at->prev = end;
    }
};

}  // namespace zel_container

// Generates the functions for one element type. T is pasted into names, so it must be a single
// identifier: Foo yields ZelList_FooInsert and needs ZelList_Foo and ZelListNode_Foo declared. OPS
// supplies CopyConstruct, Assign and Destruct. As the chain is a ring, IteratorNext of End gives
// the first node and IteratorPrev of End the last, but IteratorDeref must not be given End.
#define ZEL_LIST_DEFINE(T, OPS)                                                                                \
    typedef ::zel_container::ListImpl<ZelList_##T, ZelListNode_##T, T, OPS> ZelListImpl_##T;                   \
    ZelList_##T *ZelList_##T##Construct(ZelList_##T *l, ZelAllocator *allocator)                               \
    {                                                                                                          \
        return ZelListImpl_##T::Construct(l, allocator);                                                       \
    }                                                                                                          \
    void ZelList_##T##Destruct(ZelList_##T *l) { ZelListImpl_##T::Clear(l); }                                  \
    void ZelList_##T##Clear(ZelList_##T *l) { ZelListImpl_##T::Clear(l); }                                     \
    ZelList_##T *ZelList_##T##ConstructCopy(ZelList_##T *l, const ZelList_##T *source)                         \
    {                                                                                                          \
        return ZelListImpl_##T::ConstructCopy(l, source);                                                      \
    }                                                                                                          \
    ZelList_##T *ZelList_##T##Assign(ZelList_##T *l, const ZelList_##T *source)                                \
    {                                                                                                          \
        return ZelListImpl_##T::Assign(l, source);                                                             \
    }                                                                                                          \
    ZelBool ZelList_##T##Swap(ZelList_##T *a, ZelList_##T *b) { return ZelListImpl_##T::Swap(a, b); }          \
    ZelListNode_##T *ZelList_##T##Begin(const ZelList_##T *l) { return ZelListImpl_##T::Begin(l); }            \
    ZelListNode_##T *ZelList_##T##End(const ZelList_##T *l) { return ZelListImpl_##T::End(l); }                \
    ZelBool ZelList_##T##Empty(const ZelList_##T *l)                                                           \
    {                                                                                                          \
        return l->sentinel.next == &l->sentinel ? ZEL_TRUE : ZEL_FALSE;                                        \
    }                                                                                                          \
    ZelListNode_##T *ZelList_##T##Insert(ZelList_##T *l, ZelListNode_##T *position, const T *value)            \
    {                                                                                                          \
        return ZelListImpl_##T::Insert(l, position, value);                                                    \
    }                                                                                                          \
    ZelBool ZelList_##T##InsertRange(ZelList_##T *l, ZelListNode_##T *position, const ZelListNode_##T *first,  \
                                     const ZelListNode_##T *last)                                              \
    {                                                                                                          \
        return ZelListImpl_##T::InsertRange(l, position, first, last) ? ZEL_TRUE : ZEL_FALSE;                  \
    }                                                                                                          \
    ZelListNode_##T *ZelList_##T##Erase(ZelList_##T *l, ZelListNode_##T *node)                                 \
    {                                                                                                          \
        return ZelListImpl_##T::Erase(l, node);                                                                \
    }                                                                                                          \
    ZelListNode_##T *ZelList_##T##EraseRange(ZelList_##T *l, ZelListNode_##T *first, ZelListNode_##T *last)    \
    {                                                                                                          \
        return ZelListImpl_##T::EraseRange(l, first, last);                                                    \
    }                                                                                                          \
    void ZelList_##T##Splice(ZelList_##T *l, ZelListNode_##T *position, ZelList_##T *source,                   \
                             ZelListNode_##T *first, ZelListNode_##T *last)                                    \
    {                                                                                                          \
        ZelListImpl_##T::Splice(l, position, source, first, last, "ZelList_" #T "Splice");                     \
    }                                                                                                          \
    T *ZelList_##T##IteratorDeref(ZelListNode_##T *node) { return &node->value; }                              \
    ZelListNode_##T *ZelList_##T##IteratorNext(ZelListNode_##T *node)                                          \
    {                                                                                                          \
        return ZelListImpl_##T::Node(ZelListImpl_##T::Link(node)->next);                                       \
    }                                                                                                          \
    ZelListNode_##T *ZelList_##T##IteratorPrev(ZelListNode_##T *node)                                          \
    {                                                                                                          \
        return ZelListImpl_##T::Node(ZelListImpl_##T::Link(node)->prev);                                       \
    }                                                                                                          \
    ZelBool ZelList_##T##IteratorEqual(const ZelListNode_##T *a, const ZelListNode_##T *b)                     \
    {                                                                                                          \
        return a == b ? ZEL_TRUE : ZEL_FALSE;                                                                  \
    }

#endif  // ZEL_LIST_IMPL_H
