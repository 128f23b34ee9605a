// ZelBitVector: a growable set of small non-negative integers (bit indexes).
//
// The log keeps its category sets in it; other subsystems keep sets of
// indexes. It is the vector instance ZelVector_ZelUint64 used as an array of
// words: bit i is bit (i mod 64) of word i / 64, least significant first, and
// bits past the last stored word count as clear. Words are only ever added
// (clearing bits keeps them), so two sets with the same members but different
// word counts compare unequal.
//
// Ownership: the words come from the allocator given at construction.
// Threads: none inside; the owner's lock guards a shared set (the log's lock
// for the log's sets).
#ifndef ZEL_BIT_VECTOR_H
#define ZEL_BIT_VECTOR_H

#include "ZelScalarVectors.h"

typedef ZelVector_ZelUint64 ZelBitVector;

// The empty set: no words.
ZelBitVector *ZelBitVectorConstruct(ZelBitVector *bits, ZelAllocator *allocator);
// Frees the words.
void ZelBitVectorDestruct(ZelBitVector *bits);
// Copy, assignment, equality and exchange are the vector instance's.
ZelBitVector *ZelBitVectorConstructCopy(ZelBitVector *bits, const ZelBitVector *source);
ZelBitVector *ZelBitVectorAssign(ZelBitVector *bits, const ZelBitVector *source);
ZelBool ZelBitVectorEqual(const ZelBitVector *a, const ZelBitVector *b);
ZelBool ZelBitVectorSwap(ZelBitVector *a, ZelBitVector *b);

// Removes every word; keeps the storage.
void ZelBitVectorClear(ZelBitVector *bits);
// Reserves room for count bits (ceil(count / 64) words); false when it cannot.
ZelBool ZelBitVectorReserve(ZelBitVector *bits, ZelUint32 count);
// Adds the bit, extending with zero words up to its word; false when it cannot.
ZelBool ZelBitVectorSet(ZelBitVector *bits, ZelUint32 bit);
// Adds bits first to last - 1; false when the words cannot grow (bits set so
// far stay).
ZelBool ZelBitVectorSetRange(ZelBitVector *bits, ZelUint32 first, ZelUint32 last);
// Removes the bit when its word exists; always true.
ZelBool ZelBitVectorClearBit(ZelBitVector *bits, ZelUint32 bit);
// True when the bit is in the set (reads only).
ZelBool ZelBitVectorTest(const ZelBitVector *bits, ZelUint32 bit);
// Adds every bit of other; zero words of other never extend the set.
ZelBool ZelBitVectorUnion(ZelBitVector *bits, const ZelBitVector *other);
// Removes every bit of other; always true.
ZelBool ZelBitVectorSubtract(ZelBitVector *bits, const ZelBitVector *other);
// Keeps only the bits also in other; the word count stays; always true.
ZelBool ZelBitVectorIntersect(ZelBitVector *bits, const ZelBitVector *other);
// True when every bit of other is in the set.
ZelBool ZelBitVectorContainsAll(const ZelBitVector *bits, const ZelBitVector *other);
// True when no bit is set.
ZelBool ZelBitVectorIsEmpty(const ZelBitVector *bits);
// True when, among bits 0 to count - 1, those not in mask are all set or all
// clear (true when none lies outside the mask).
ZelBool ZelBitVectorAllSameOutside(const ZelBitVector *bits, const ZelBitVector *mask, ZelUint32 count);
// The word at index, extending with zero words up to it; null when it cannot.
ZelUint64 *ZelBitVectorWordAt(ZelBitVector *bits, ZelUint32 index);

#endif  // ZEL_BIT_VECTOR_H
