// What an endpoint announces in a session (ZelSessionCapabilities): the
// sources it sends, the media connections that carry them, the protocols of
// the generic commands it handles, its bandwidth and whether it is the
// conference focus. Beside it, the two tables the local participant keeps:
// ZelGenericCommandHandlerTable (the protocols it handles, with their
// callbacks) and ZelStringSet (the protocols its peer announced).
//
// Ownership: capabilities own their three lists; copies take the source's
// allocator. No lock: one thread at a time.
#ifndef ZEL_SESSION_CAPABILITIES_H
#define ZEL_SESSION_CAPABILITIES_H

#include "ZelSource.h"
#include "ZelStringMap.h"
#include "ZelStringVector.h"

typedef struct ZelSessionCapabilities
{
    ZelVector_ZelSource sources;  // valid when sourcesPresent
    ZelUint8 sourcesPresent;
    ZelVector_ZelConnection connections;  // valid when connectionsPresent
    ZelUint8 connectionsPresent;
    ZelVector_ZelString extensions;  // protocol names; valid when extensionsPresent
    ZelUint8 extensionsPresent;
    ZelUint32 bandwidth;
    ZelUint8 focus;
    ZelUint8 valid;  // filled from a complete description
} ZelSessionCapabilities;

// Empty and absent lists, bandwidth 0, focus and valid false.
ZelSessionCapabilities *ZelSessionCapabilitiesConstructDefault(ZelSessionCapabilities *c, ZelAllocator *allocator);
// Copies of the lists given (each marked present exactly when given); null
// (nothing left) when a copy fails.
ZelSessionCapabilities *ZelSessionCapabilitiesConstruct(ZelSessionCapabilities *c, const ZelVector_ZelSource *sources,
                                                        const ZelVector_ZelConnection *connections,
                                                        ZelUint32 bandwidth, ZelBool focus, ZelAllocator *allocator);
void ZelSessionCapabilitiesDestruct(ZelSessionCapabilities *c);
ZelSessionCapabilities *ZelSessionCapabilitiesConstructCopy(ZelSessionCapabilities *c,
                                                            const ZelSessionCapabilities *from);
// c becomes a copy of from; null (c unchanged) on failure.
ZelSessionCapabilities *ZelSessionCapabilitiesAssign(ZelSessionCapabilities *c, const ZelSessionCapabilities *from);
// Bandwidths, presence and valid flags, source ids in order, connections and
// extension names equal; the focus flag is not compared.
ZelBool ZelSessionCapabilitiesEqual(const ZelSessionCapabilities *a, const ZelSessionCapabilities *b);
// With a list: assign it, sources present when it is not empty (false when
// the assignment fails). With null: no sources, absent; true.
ZelBool ZelSessionCapabilitiesSetSources(ZelSessionCapabilities *c, const ZelVector_ZelSource *sources);

// Generic-command handlers -----------------------------------------------------------

// Called with the protocol, the content and its length, the user data and
// the owner; answers whether the command was handled.
typedef ZelBool (*ZelGenericCommandCallback)(const char *protocol, const char *content, ZelUint32 length,
                                             void *userData, void *owner);

typedef struct ZelGenericCommandHandler
{
    ZelString protocol;
    void *userData;
    ZelGenericCommandCallback callback;  // may be null
    ZelAllocator *allocator;
} ZelGenericCommandHandler;

ZelGenericCommandHandler *ZelGenericCommandHandlerConstructCStr(ZelGenericCommandHandler *h, const char *protocol,
                                                                ZelGenericCommandCallback callback, void *userData,
                                                                ZelAllocator *allocator);
ZelGenericCommandHandler *ZelGenericCommandHandlerConstructCopy(ZelGenericCommandHandler *h,
                                                                const ZelGenericCommandHandler *source);
ZelGenericCommandHandler *ZelGenericCommandHandlerAssign(ZelGenericCommandHandler *h,
                                                         const ZelGenericCommandHandler *source);
void ZelGenericCommandHandlerDestruct(ZelGenericCommandHandler *h);
// Same protocol text, callback and user data.
ZelBool ZelGenericCommandHandlerEqual(const ZelGenericCommandHandler *a, const ZelGenericCommandHandler *b);

ZEL_PAIR_DECLARE(ZelString, ZelGenericCommandHandler)
ZEL_PAIR_DECLARE_CONSTRUCT(ZelString, ZelGenericCommandHandler)
ZEL_LIST_DECLARE(ZelPair_ZelString__ZelGenericCommandHandler)
ZEL_UNORDERED_DECLARE(ZelString, ZelGenericCommandHandler)

typedef ZelUnordered_ZelString__ZelGenericCommandHandler ZelGenericCommandHandlerTable;

// Results of the table and set operations.
#define ZEL_TABLE_DONE 0u
#define ZEL_TABLE_EXISTS 1u
#define ZEL_TABLE_FAILED 2u

// Null when the buckets cannot be allocated.
ZelGenericCommandHandlerTable *ZelGenericCommandHandlerTableConstruct(ZelGenericCommandHandlerTable *t,
                                                                      ZelAllocator *bucketAllocator,
                                                                      ZelAllocator *nodeAllocator);
void ZelGenericCommandHandlerTableDestruct(ZelGenericCommandHandlerTable *t);
// DONE when added, EXISTS (unchanged) when the protocol has a handler, FAILED
// when memory ran out.
ZelUint32 ZelGenericCommandHandlerTableAdd(ZelGenericCommandHandlerTable *t, const char *protocol,
                                           ZelGenericCommandCallback callback, void *userData);
// For a protocol with a handler: the new one replaces it, DONE; else FAILED.
ZelUint32 ZelGenericCommandHandlerTableReplace(ZelGenericCommandHandlerTable *t, const char *protocol,
                                               ZelGenericCommandCallback callback, void *userData);
// DONE when removed, FAILED when the protocol had no handler.
ZelUint32 ZelGenericCommandHandlerTableRemove(ZelGenericCommandHandlerTable *t, const char *protocol);
// False without a handler for the protocol (exact match); true when it has no
// callback; else the callback's answer.
ZelBool ZelGenericCommandHandlerTableDispatch(ZelGenericCommandHandlerTable *t, const char *protocol,
                                              const char *content, ZelUint32 length, void *owner);
// Appends every handler's protocol in the table's order; true.
ZelBool ZelGenericCommandHandlerTableGetProtocols(const ZelGenericCommandHandlerTable *t, ZelVector_ZelString *names);

// Set of names -----------------------------------------------------------------------

typedef ZelUnordered_ZelString__ZelVoidPtr ZelStringSet;

ZelStringSet *ZelStringSetConstruct(ZelStringSet *s, ZelAllocator *bucketAllocator, ZelAllocator *nodeAllocator);
void ZelStringSetDestruct(ZelStringSet *s);
ZelBool ZelStringSetContains(const ZelStringSet *s, const char *text);
// DONE inserted, EXISTS already present, FAILED memory ran out.
ZelUint32 ZelStringSetInsert(ZelStringSet *s, const char *text);
// For a present text: erase and insert again, DONE; otherwise FAILED.
ZelUint32 ZelStringSetReplace(ZelStringSet *s, const char *text);
// DONE when erased, FAILED when absent.
ZelUint32 ZelStringSetRemove(ZelStringSet *s, const char *text);

#endif  // ZEL_SESSION_CAPABILITIES_H
