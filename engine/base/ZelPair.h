// ZelPair_K__V: the key and value pair family (the map's entries), generated
// per pair of types. The first and second parts are owned by the pair.
// Declared with ZEL_PAIR_DECLARE(K, V), defined with ZEL_PAIR_DEFINE of
// ZelPairImpl.h. Threads: none inside.
#ifndef ZEL_PAIR_H
#define ZEL_PAIR_H

#include "ZelTypes.h"

#define ZelPairConstruct(K, V) ZelPair_##K##__##V##Construct
#define ZelPairConstructCopy(K, V) ZelPair_##K##__##V##ConstructCopy
#define ZelPairAssign(K, V) ZelPair_##K##__##V##Assign
#define ZelPairDestruct(K, V) ZelPair_##K##__##V##Destruct
#define ZelPairEqual(K, V) ZelPair_##K##__##V##Equal
#define ZelPairLessThan(K, V) ZelPair_##K##__##V##LessThan

// The structure and the operations every pair has. Construct is declared
// separately: ZEL_PAIR_DECLARE_CONSTRUCT for copies of a K and a V; string
// pairs declare their own from terminated texts.
#define ZEL_PAIR_DECLARE(K, V)                                                                                 \
    typedef struct ZelPair_##K##__##V                                                                          \
    {                                                                                                          \
        K first;                                                                                               \
        V second;                                                                                              \
    } ZelPair_##K##__##V;                                                                                      \
    /* Copy of source; null when a part cannot be copied (nothing is left to destruct). */                    \
    ZelPair_##K##__##V *ZelPair_##K##__##V##ConstructCopy(ZelPair_##K##__##V *pair,                            \
                                                          const ZelPair_##K##__##V *source);                   \
    /* Assigns first, then second; the pair or null. */                                                       \
    ZelPair_##K##__##V *ZelPair_##K##__##V##Assign(ZelPair_##K##__##V *pair, const ZelPair_##K##__##V *source); \
    /* Destructs second, then first. */                                                                        \
    void ZelPair_##K##__##V##Destruct(ZelPair_##K##__##V *pair);

#define ZEL_PAIR_DECLARE_CONSTRUCT(K, V)                                                                       \
    /* Copies of first and second; null when either cannot be copied. */                                      \
    ZelPair_##K##__##V *ZelPair_##K##__##V##Construct(ZelPair_##K##__##V *pair, const K *first, const V *second);

// Both parts equal.
#define ZEL_PAIR_DECLARE_EQUAL(K, V) \
    ZelBool ZelPair_##K##__##V##Equal(const ZelPair_##K##__##V *a, const ZelPair_##K##__##V *b);

// By first; when neither first is less, by second.
#define ZEL_PAIR_DECLARE_LESS(K, V) \
    ZelBool ZelPair_##K##__##V##LessThan(const ZelPair_##K##__##V *a, const ZelPair_##K##__##V *b);

#endif  // ZEL_PAIR_H
