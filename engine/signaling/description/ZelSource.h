// One media source that an endpoint offers (ZelSource): its ids, display
// name, media kind, enabled flag, properties and label, with its list
// instance and the list comparison that tells a session what changed.
//
// Ownership: a source owns its strings and property list; copies take the
// source's allocator. No lock: one thread at a time.
#ifndef ZEL_SOURCE_H
#define ZEL_SOURCE_H

#include "ZelConnection.h"

typedef struct ZelSource
{
    ZelUint32 id;
    ZelUint32 secondaryId;  // valid when secondaryIdPresent
    ZelUint8 secondaryIdPresent;
    ZelString name;   // may be empty
    ZelUint32 type;   // ZelSourceType
    ZelUint8 enabled;
    ZelVector_ZelProperty properties;
    ZelString label;  // may be empty
    ZelAllocator *allocator;
} ZelSource;

ZEL_VECTOR_DECLARE(ZelSource)

// Empty name and label, no secondary id, not enabled, no properties.
ZelSource *ZelSourceConstruct(ZelSource *s, ZelUint32 type, ZelUint32 id, ZelAllocator *allocator);
// Deep copy with the source's allocator; null (nothing left) on failure.
ZelSource *ZelSourceConstructCopy(ZelSource *s, const ZelSource *from);
// s becomes a copy of from; null (s unchanged) on failure.
ZelSource *ZelSourceAssign(ZelSource *s, const ZelSource *from);
void ZelSourceDestruct(ZelSource *s);
// Ids, secondary ids (when marked), types, enabled flags, names, labels and
// properties equal.
ZelBool ZelSourceEqual(const ZelSource *a, const ZelSource *b);
void ZelSourceSwap(ZelSource *a, ZelSource *b);
// Sorts [first, end) by id (quick sort; equal ids in no particular order).
void ZelSourceListSortById(ZelSource *first, ZelSource *end);
// Same length and the same id at each position.
ZelBool ZelSourceListSameIds(const ZelVector_ZelSource *a, const ZelVector_ZelSource *b);
// Appends (never clears) to onlyInFirst the sources whose id only the first
// list has, to onlyInSecond those only the second has, and to changed the
// first list's version of each source whose two versions differ. With a null
// second list, onlyInFirst becomes the first list. False when memory ran out.
ZelBool ZelSourceListCompare(const ZelVector_ZelSource *first, const ZelVector_ZelSource *second,
                             ZelVector_ZelSource *onlyInFirst, ZelVector_ZelSource *changed,
                             ZelVector_ZelSource *onlyInSecond);

#endif  // ZEL_SOURCE_H
