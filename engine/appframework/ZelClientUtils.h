// Client utilities: the log form of personal strings (user names, proxy
// users, room keys) for the client logic's log lines, and the string-to-string
// containers of the application layer.
//
// The log form is the log's own obfuscation (ZelLogObfuscate): a digest at
// confidentiality level 1, the text itself otherwise. The functions keep no
// state and may be called from any thread.
//
// ZelMap_ZelString__ZelString is an ordered map with unique keys, kept as a
// height-balanced (AVL) tree. Each node knows its parent and the address of
// the link that points at it, so that a rotation or an erase relinks a node
// without searching for its parent's field. Keys order by ZelStringCompare.
// A map belongs to one thread at a time, or to its owner's lock.
//
// The unordered string map (ZelUnordered_ZelString__ZelString with its entry
// list and bucket vector) is the base runtime's instance, ZelStringStringMap.h.
#ifndef ZEL_CLIENT_UTILS_H
#define ZEL_CLIENT_UTILS_H

#include "ZelAllocator.h"
#include "ZelString.h"
#include "ZelStringStringMap.h"
#include "ZelTypes.h"

// Writes the log form of string (or text) into buffer, terminated and cut to
// size bytes. False, with the empty string written, for an empty input or
// when the form cannot be made.
ZelBool ZelClientUtilsGetUnreadableStringInCharOut(const ZelString *string, char *buffer, ZelUint32 size,
                                                   ZelAllocator *allocator);
ZelBool ZelClientUtilsGetUnreadableCharInCharOut(const char *text, char *buffer, ZelUint32 size,
                                                 ZelAllocator *allocator);

typedef struct ZelMapNode_ZelString__ZelString ZelMapNode_ZelString__ZelString;
struct ZelMapNode_ZelString__ZelString
{
    ZelString key;
    ZelString value;
    ZelMapNode_ZelString__ZelString *left;
    ZelMapNode_ZelString__ZelString *right;
    ZelMapNode_ZelString__ZelString *parent;
    ZelMapNode_ZelString__ZelString **link;  // the parent's left or right field, or the map's root
    ZelUint32 height;                        // a leaf is 1
};

typedef struct ZelMap_ZelString__ZelString
{
    ZelMapNode_ZelString__ZelString *root;
    ZelUint32 count;
    ZelAllocator *allocator;
} ZelMap_ZelString__ZelString;

ZelMap_ZelString__ZelString *ZelMap_ZelString__ZelStringConstruct(ZelMap_ZelString__ZelString *map,
                                                                  ZelAllocator *allocator);
// A deep copy under the source's allocator; null, with nothing left, when a
// node or one of its strings cannot be made.
ZelMap_ZelString__ZelString *ZelMap_ZelString__ZelStringConstructCopy(ZelMap_ZelString__ZelString *map,
                                                                      const ZelMap_ZelString__ZelString *source);
// Null, with map unchanged, when the copy cannot be made.
ZelMap_ZelString__ZelString *ZelMap_ZelString__ZelStringAssign(ZelMap_ZelString__ZelString *map,
                                                               const ZelMap_ZelString__ZelString *source);
// Exchanges the contents; maps of two allocators go through copies, and on
// false both are unchanged.
ZelBool ZelMap_ZelString__ZelStringSwap(ZelMap_ZelString__ZelString *a, ZelMap_ZelString__ZelString *b);
void ZelMap_ZelString__ZelStringDestruct(ZelMap_ZelString__ZelString *map);
void ZelMap_ZelString__ZelStringClear(ZelMap_ZelString__ZelString *map);
static inline ZelUint32 ZelMap_ZelString__ZelStringSize(const ZelMap_ZelString__ZelString *map)
{
    return map->count;
}

// The node of key with *inserted true when added, or the existing node with
// false (its value is never replaced); null, with the map unchanged, when the
// new node or one of its strings cannot be made.
ZelMapNode_ZelString__ZelString *ZelMap_ZelString__ZelStringInsert(ZelMap_ZelString__ZelString *map,
                                                                   const ZelString *key, const ZelString *value,
                                                                   ZelBool *inserted);
ZelMapNode_ZelString__ZelString *ZelMap_ZelString__ZelStringFind(const ZelMap_ZelString__ZelString *map,
                                                                 const ZelString *key);
// The first node not before key / after key; null at the end.
ZelMapNode_ZelString__ZelString *ZelMap_ZelString__ZelStringLowerBound(const ZelMap_ZelString__ZelString *map,
                                                                       const ZelString *key);
ZelMapNode_ZelString__ZelString *ZelMap_ZelString__ZelStringUpperBound(const ZelMap_ZelString__ZelString *map,
                                                                       const ZelString *key);
void ZelMap_ZelString__ZelStringEqualRange(const ZelMap_ZelString__ZelString *map, const ZelString *key,
                                           ZelMapNode_ZelString__ZelString **first,
                                           ZelMapNode_ZelString__ZelString **last);
ZelUint32 ZelMap_ZelString__ZelStringCount(const ZelMap_ZelString__ZelString *map, const ZelString *key);

// Each erase returns the node after the erased one (null at the end).
ZelMapNode_ZelString__ZelString *ZelMap_ZelString__ZelStringErase(ZelMap_ZelString__ZelString *map,
                                                                  ZelMapNode_ZelString__ZelString *node);
ZelMapNode_ZelString__ZelString *ZelMap_ZelString__ZelStringEraseRange(ZelMap_ZelString__ZelString *map,
                                                                       ZelMapNode_ZelString__ZelString *first,
                                                                       ZelMapNode_ZelString__ZelString *last);
// The number of entries removed, 0 or 1.
ZelUint32 ZelMap_ZelString__ZelStringEraseKey(ZelMap_ZelString__ZelString *map, const ZelString *key);

// Key order; null past either end.
ZelMapNode_ZelString__ZelString *ZelMap_ZelString__ZelStringFirst(const ZelMap_ZelString__ZelString *map);
ZelMapNode_ZelString__ZelString *ZelMap_ZelString__ZelStringLast(const ZelMap_ZelString__ZelString *map);
ZelMapNode_ZelString__ZelString *ZelMap_ZelString__ZelStringNext(const ZelMapNode_ZelString__ZelString *node);
ZelMapNode_ZelString__ZelString *ZelMap_ZelString__ZelStringPrevious(const ZelMapNode_ZelString__ZelString *node);

#endif  // ZEL_CLIENT_UTILS_H
