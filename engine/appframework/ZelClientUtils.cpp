// The log form of personal strings and the ordered string map.
#include "ZelClientUtils.h"

#include <string.h>

#include "ZelAppFramework.h"
#include "ZelLog.h"

#define UTILS_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

static void ClientUtilsWrite(char *buffer, ZelUint32 size, const char *text, ZelUint32 length)
{
    if (buffer == nullptr || size == 0)
        return;
    ZelUint32 n = length < size - 1 ? length : size - 1;
    memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// Obfuscates input into buffer; the string steps are the callers'.
static ZelBool ClientUtilsObfuscate(const ZelString *input, char *buffer, ZelUint32 size, ZelAllocator *allocator)
{
    ZelString output;
    if (ZelStringConstructDefault(&output, allocator) == nullptr)
    {
        UTILS_LOG(ZEL_LOG_LEVEL_WARNING, "ZelStringConstructDefault failed");
        ClientUtilsWrite(buffer, size, "", 0);
        return ZEL_FALSE;
    }
    if (ZelLogObfuscate(input, &output) == nullptr)
    {
        UTILS_LOG(ZEL_LOG_LEVEL_WARNING, "ZelLogObfuscate failed");
        ZelStringDestruct(&output);
        ClientUtilsWrite(buffer, size, "", 0);
        return ZEL_FALSE;
    }
    ClientUtilsWrite(buffer, size, ZelStringCStr(&output), ZelStringLength(&output));
    ZelStringDestruct(&output);
    return ZEL_TRUE;
}

ZelBool ZelClientUtilsGetUnreadableStringInCharOut(const ZelString *string, char *buffer, ZelUint32 size,
                                                   ZelAllocator *allocator)
{
    if (string == nullptr || ZelStringLength(string) == 0)
    {
        UTILS_LOG(ZEL_LOG_LEVEL_WARNING, "No valid string to convert to unreadable");
        ClientUtilsWrite(buffer, size, "", 0);
        return ZEL_FALSE;
    }
    return ClientUtilsObfuscate(string, buffer, size, allocator);
}

ZelBool ZelClientUtilsGetUnreadableCharInCharOut(const char *text, char *buffer, ZelUint32 size,
                                                 ZelAllocator *allocator)
{
    if (text == nullptr || text[0] == '\0')
    {
        UTILS_LOG(ZEL_LOG_LEVEL_WARNING, "No valid string to convert to unreadable");
        ClientUtilsWrite(buffer, size, "", 0);
        return ZEL_FALSE;
    }
    ZelString input;
    if (ZelStringConstructCStr(&input, text, allocator) == nullptr)
    {
        UTILS_LOG(ZEL_LOG_LEVEL_WARNING, "ZelStringConstructDefault failed");
        ClientUtilsWrite(buffer, size, "", 0);
        return ZEL_FALSE;
    }
    ZelBool ok = ClientUtilsObfuscate(&input, buffer, size, allocator);
    ZelStringDestruct(&input);
    return ok;
}

// The ordered map ----------------------------------------------------------

typedef ZelMapNode_ZelString__ZelString Node;
typedef ZelMap_ZelString__ZelString Map;

static ZelUint32 Height(const Node *node)
{
    return node != nullptr ? node->height : 0;
}

static void UpdateHeight(Node *node)
{
    ZelUint32 l = Height(node->left), r = Height(node->right);
    node->height = 1 + (l > r ? l : r);
}

// Points link at child and makes child know it.
static void Attach(Node **link, Node *parent, Node *child)
{
    *link = child;
    if (child != nullptr)
    {
        child->parent = parent;
        child->link = link;
    }
}

static Node *RotateLeft(Node *x)
{
    Node *y = x->right;
    Node **link = x->link;
    Node *parent = x->parent;
    Attach(&x->right, x, y->left);
    Attach(&y->left, y, x);
    Attach(link, parent, y);
    UpdateHeight(x);
    UpdateHeight(y);
    return y;
}

static Node *RotateRight(Node *x)
{
    Node *y = x->left;
    Node **link = x->link;
    Node *parent = x->parent;
    Attach(&x->left, x, y->right);
    Attach(&y->right, y, x);
    Attach(link, parent, y);
    UpdateHeight(x);
    UpdateHeight(y);
    return y;
}

// Restores the balance of node's subtree with a single or double rotation;
// returns the subtree's root.
static Node *Rebalance(Node *node)
{
    ZelInt64 balance = (ZelInt64)Height(node->left) - (ZelInt64)Height(node->right);
    if (balance > 1)
    {
        if (Height(node->left->left) < Height(node->left->right))
            RotateLeft(node->left);
        return RotateRight(node);
    }
    if (balance < -1)
    {
        if (Height(node->right->right) < Height(node->right->left))
            RotateRight(node->right);
        return RotateLeft(node);
    }
    UpdateHeight(node);
    return node;
}

static void RebalanceToRoot(Node *node)
{
    while (node != nullptr)
        node = Rebalance(node)->parent;
}

static void NodeFree(Map *map, Node *node)
{
    ZelStringDestruct(&node->key);
    ZelStringDestruct(&node->value);
    ZelAllocatorDeallocate(map->allocator, node, sizeof(Node));
}

static Node *NodeMake(Map *map, const ZelString *key, const ZelString *value)
{
    Node *node = (Node *)ZelAllocatorAllocate(map->allocator, sizeof(Node));
    if (node == nullptr)
        return nullptr;
    if (ZelStringConstructCStrLen(&node->key, ZelStringCStr(key), ZelStringLength(key), map->allocator) == nullptr)
    {
        ZelAllocatorDeallocate(map->allocator, node, sizeof(Node));
        return nullptr;
    }
    if (ZelStringConstructCStrLen(&node->value, ZelStringCStr(value), ZelStringLength(value), map->allocator) ==
        nullptr)
    {
        ZelStringDestruct(&node->key);
        ZelAllocatorDeallocate(map->allocator, node, sizeof(Node));
        return nullptr;
    }
    node->left = node->right = node->parent = nullptr;
    node->link = nullptr;
    node->height = 1;
    return node;
}

static void FreeSubtree(Map *map, Node *node)
{
    while (node != nullptr)
    {
        FreeSubtree(map, node->left);
        Node *right = node->right;
        NodeFree(map, node);
        node = right;
    }
}

// Copies source's subtree under parent through link, shape and heights
// kept; false when a node cannot be made (what was linked stays linked for
// the caller to free).
static ZelBool CopySubtree(Map *map, const Node *source, Node *parent, Node **link)
{
    *link = nullptr;
    if (source == nullptr)
        return ZEL_TRUE;
    Node *node = NodeMake(map, &source->key, &source->value);
    if (node == nullptr)
        return ZEL_FALSE;
    Attach(link, parent, node);
    node->height = source->height;
    return CopySubtree(map, source->left, node, &node->left) && CopySubtree(map, source->right, node, &node->right);
}

// Fills the empty map with a copy of source's entries under map's allocator.
static ZelBool CopyEntries(Map *map, const Map *source)
{
    if (!CopySubtree(map, source->root, nullptr, &map->root))
    {
        FreeSubtree(map, map->root);
        map->root = nullptr;
        return ZEL_FALSE;
    }
    map->count = source->count;
    return ZEL_TRUE;
}

// Moves b's tree into a (a's own tree must be gone or moved already).
static void TakeTree(Map *a, Node *root, ZelUint32 count)
{
    a->count = count;
    Attach(&a->root, nullptr, root);
}

Map *ZelMap_ZelString__ZelStringConstruct(Map *map, ZelAllocator *allocator)
{
    map->root = nullptr;
    map->count = 0;
    map->allocator = allocator;
    return map;
}

Map *ZelMap_ZelString__ZelStringConstructCopy(Map *map, const Map *source)
{
    ZelMap_ZelString__ZelStringConstruct(map, source->allocator);
    return CopyEntries(map, source) ? map : nullptr;
}

Map *ZelMap_ZelString__ZelStringAssign(Map *map, const Map *source)
{
    if (map == source)
        return map;
    Map copy;
    ZelMap_ZelString__ZelStringConstruct(&copy, map->allocator);
    if (!CopyEntries(&copy, source))
        return nullptr;
    FreeSubtree(map, map->root);
    TakeTree(map, copy.root, copy.count);
    return map;
}

ZelBool ZelMap_ZelString__ZelStringSwap(Map *a, Map *b)
{
    if (a == b)
        return ZEL_TRUE;
    if (a->allocator == b->allocator)
    {
        Node *rootA = a->root;
        ZelUint32 countA = a->count;
        TakeTree(a, b->root, b->count);
        TakeTree(b, rootA, countA);
        return ZEL_TRUE;
    }
    Map newA, newB;
    ZelMap_ZelString__ZelStringConstruct(&newA, a->allocator);
    ZelMap_ZelString__ZelStringConstruct(&newB, b->allocator);
    if (!CopyEntries(&newA, b))
        return ZEL_FALSE;
    if (!CopyEntries(&newB, a))
    {
        FreeSubtree(&newA, newA.root);
        return ZEL_FALSE;
    }
    FreeSubtree(a, a->root);
    FreeSubtree(b, b->root);
    TakeTree(a, newA.root, newA.count);
    TakeTree(b, newB.root, newB.count);
    return ZEL_TRUE;
}

void ZelMap_ZelString__ZelStringClear(Map *map)
{
    FreeSubtree(map, map->root);
    map->root = nullptr;
    map->count = 0;
}

void ZelMap_ZelString__ZelStringDestruct(Map *map)
{
    ZelMap_ZelString__ZelStringClear(map);
}

Node *ZelMap_ZelString__ZelStringInsert(Map *map, const ZelString *key, const ZelString *value, ZelBool *inserted)
{
    if (inserted != nullptr)
        *inserted = ZEL_FALSE;
    Node *node = NodeMake(map, key, value);
    if (node == nullptr)
        return nullptr;
    Node **link = &map->root;
    Node *parent = nullptr;
    while (*link != nullptr)
    {
        int order = ZelStringCompare(key, &(*link)->key);
        if (order == 0)
        {
            Node *existing = *link;
            NodeFree(map, node);
            return existing;
        }
        parent = *link;
        link = order < 0 ? &parent->left : &parent->right;
    }
    Attach(link, parent, node);
    RebalanceToRoot(parent);
    map->count++;
    if (inserted != nullptr)
        *inserted = ZEL_TRUE;
    return node;
}

Node *ZelMap_ZelString__ZelStringLowerBound(const Map *map, const ZelString *key)
{
    Node *found = nullptr;
    for (Node *node = map->root; node != nullptr;)
    {
        if (ZelStringCompare(&node->key, key) < 0)
            node = node->right;
        else
        {
            found = node;
            node = node->left;
        }
    }
    return found;
}

Node *ZelMap_ZelString__ZelStringUpperBound(const Map *map, const ZelString *key)
{
    Node *found = nullptr;
    for (Node *node = map->root; node != nullptr;)
    {
        if (ZelStringCompare(key, &node->key) < 0)
        {
            found = node;
            node = node->left;
        }
        else
            node = node->right;
    }
    return found;
}

Node *ZelMap_ZelString__ZelStringFind(const Map *map, const ZelString *key)
{
    Node *node = ZelMap_ZelString__ZelStringLowerBound(map, key);
    return node != nullptr && ZelStringCompare(key, &node->key) == 0 ? node : nullptr;
}

void ZelMap_ZelString__ZelStringEqualRange(const Map *map, const ZelString *key, Node **first, Node **last)
{
    *first = ZelMap_ZelString__ZelStringLowerBound(map, key);
    *last = ZelMap_ZelString__ZelStringUpperBound(map, key);
}

ZelUint32 ZelMap_ZelString__ZelStringCount(const Map *map, const ZelString *key)
{
    return ZelMap_ZelString__ZelStringFind(map, key) != nullptr ? 1 : 0;
}

static Node *Leftmost(Node *node)
{
    while (node != nullptr && node->left != nullptr)
        node = node->left;
    return node;
}

static Node *Rightmost(Node *node)
{
    while (node != nullptr && node->right != nullptr)
        node = node->right;
    return node;
}

Node *ZelMap_ZelString__ZelStringFirst(const Map *map)
{
    return Leftmost(map->root);
}

Node *ZelMap_ZelString__ZelStringLast(const Map *map)
{
    return Rightmost(map->root);
}

Node *ZelMap_ZelString__ZelStringNext(const Node *node)
{
    if (node->right != nullptr)
        return Leftmost(node->right);
    while (node->parent != nullptr && node->link == &node->parent->right)
        node = node->parent;
    return node->parent;
}

Node *ZelMap_ZelString__ZelStringPrevious(const Node *node)
{
    if (node->left != nullptr)
        return Rightmost(node->left);
    while (node->parent != nullptr && node->link == &node->parent->left)
        node = node->parent;
    return node->parent;
}

// A node with two children is replaced by its successor, relinked in its
// place rather than copied into it, so that every other node the caller
// holds (the returned successor above all) stays valid.
Node *ZelMap_ZelString__ZelStringErase(Map *map, Node *node)
{
    Node *next = ZelMap_ZelString__ZelStringNext(node);
    Node *rebalanceFrom;
    if (node->left != nullptr && node->right != nullptr)
    {
        Node *successor = next;
        if (successor->parent == node)
        {
            rebalanceFrom = successor;
            Attach(node->link, node->parent, successor);
        }
        else
        {
            rebalanceFrom = successor->parent;
            Attach(successor->link, successor->parent, successor->right);
            Attach(node->link, node->parent, successor);
            Attach(&successor->right, successor, node->right);
        }
        Attach(&successor->left, successor, node->left);
        successor->height = node->height;
    }
    else
    {
        rebalanceFrom = node->parent;
        Attach(node->link, node->parent, node->left != nullptr ? node->left : node->right);
    }
    RebalanceToRoot(rebalanceFrom);
    NodeFree(map, node);
    map->count--;
    return next;
}

Node *ZelMap_ZelString__ZelStringEraseRange(Map *map, Node *first, Node *last)
{
    while (first != last)
        first = ZelMap_ZelString__ZelStringErase(map, first);
    return last;
}

ZelUint32 ZelMap_ZelString__ZelStringEraseKey(Map *map, const ZelString *key)
{
    Node *node = ZelMap_ZelString__ZelStringFind(map, key);
    if (node == nullptr)
        return 0;
    ZelMap_ZelString__ZelStringErase(map, node);
    return 1;
}
