// The store pattern written once: the maps and their bookkeeping, adding with
// replacement, removal and change checks under the ownership rules, clearing
// by participant or focus, and the event operations that turn result lists
// into result-message tables. Each store supplies what differs as data: a
// kind record with its words, its index rules and a few hooks over its own
// entries and item type.
#ifndef ZEL_CS_CONF_DATA_STORE_CORE_H
#define ZEL_CS_CONF_DATA_STORE_CORE_H

#include <stddef.h>

#include "ZelCsConfDataMessage.h"
#include "ZelCsConfDataStore.h"
#include "ZelScalarVectors.h"

// A result list of any kind: every item vector has this layout.
typedef struct ZelCsConfDataAnyList
{
    ZelAllocator *allocator;
    void *begin;
    void *end;
    void *capacityEnd;
} ZelCsConfDataAnyList;

// What the update loops of RecvdNotify and RecvdPublish make of one item.
enum ZelCsConfDataItemOutcome
{
    ZEL_CS_CONF_DATA_ITEM_APPLIED,
    ZEL_CS_CONF_DATA_ITEM_UNREADABLE,
    ZEL_CS_CONF_DATA_ITEM_REMOVE_FAILED,
    ZEL_CS_CONF_DATA_ITEM_CHANGE_FAILED,
    ZEL_CS_CONF_DATA_ITEM_ADD_FAILED,
    ZEL_CS_CONF_DATA_ITEM_UNKNOWN_TYPE,
    ZEL_CS_CONF_DATA_ITEM_FOREIGN_URI,  // a published Add naming another participant
};

struct ZelCsConfDataStoreKind
{
    const char *name;    // "Camera": in the operations' names and as the capitalised word
    const char *word;    // "camera"
    const char *plural;  // "cameras"
    ZelBool endpointIndex;      // entries are also indexed, uniquely, by EndpointId
    ZelBool directUnique;       // one direct entry per ParticipantUri
    ZelBool localFirst;         // the single direct entry is checked before the entries map (routers)
    ZelBool reportFirst;        // Add reports before it inserts (recorders)
    ZelBool publishUnknownWarns;  // an unknown item type in a publish is a warning, not an error
    const char *replaceSeparator;  // what follows the key in the "Error replacing" text
    const char *indirectText;      // why a focus entry refuses a direct-only request
    size_t entrySize;

    // Destructs the kind's own fields (the head is destructed by the core).
    void (*destructFields)(ZelCsConfDataEntryHead *entry);
    // Called once the entry is in the maps; false undoes the insert. Null: nothing.
    ZelBool (*linked)(ZelCsConfDataStore *store, ZelCsConfDataEntryHead *entry);
    // Called as the entry leaves the maps. Null: nothing.
    void (*unlinked)(ZelCsConfDataStore *store, ZelCsConfDataEntryHead *entry);
    // The key fields as the log texts give them ("alt, camera").
    void (*describe)(const ZelCsConfDataEntryHead *entry, char *text, size_t size);
    // Appends an Add or a Remove item for the entry.
    ZelBool (*report)(const ZelCsConfDataEntryHead *entry, ZelCsConfDataParserItemType infoType,
                      ZelCsConfDataAnyList *list);
    // Extra invariants of the kind's own state (null: none).
    void (*checkInvariants)(const ZelCsConfDataStore *store);

    // Lists and tables of the kind.
    void (*listConstruct)(ZelCsConfDataAnyList *list);
    void (*listDestruct)(ZelCsConfDataAnyList *list);
    ZelUint32 (*listSize)(const ZelCsConfDataAnyList *list);
    void (*listEraseLast)(ZelCsConfDataAnyList *list);
    ZelBool (*tableAdd)(ZelCsConfDataMessage *message, ZelUint8 full, const ZelCsConfDataAnyList *list);
    ZelBool (*tableGet)(const ZelCsConfDataMessage *message, ZelCsConfDataAnyList **list);
    ZelBool (*tableFull)(const ZelCsConfDataMessage *message, ZelUint8 *full);

    // Applies item index of a received Notify (focusId and cascadeId may be
    // null) or of a publish (publisher's participantUri).
    ZelCsConfDataItemOutcome (*notifyItem)(ZelCsConfDataStore *store, const ZelCsConfDataAnyList *items,
                                           ZelUint32 index, const ZelString *focusId, const ZelString *cascadeId,
                                           ZelCsConfDataAnyList *result);
    ZelCsConfDataItemOutcome (*publishItem)(ZelCsConfDataStore *store, const ZelCsConfDataAnyList *items,
                                            ZelUint32 index, const ZelString *participantUri,
                                            ZelCsConfDataAnyList *result);
};

// Texts for the log of a key: big enough for any key a log line can show.
#define ZEL_CS_CONF_DATA_DESCRIPTION_SIZE 512u

// Life.
ZelBool ZelCsConfDataStoreConstruct(ZelCsConfDataStore *store, ZelAllocator *allocator,
                                    const ZelCsConfDataStoreKind *kind);
void ZelCsConfDataStoreDestruct(ZelCsConfDataStore *store);
// Destroys every entry; reports nothing.
void ZelCsConfDataStoreClear(ZelCsConfDataStore *store);
ZelUint32 ZelCsConfDataStoreSize(const ZelCsConfDataStore *store);

// An entry's head, allocated and zeroed with entrySize bytes, the given texts
// copied (null ones empty); null on failure.
ZelCsConfDataEntryHead *ZelCsConfDataEntryCreate(ZelCsConfDataStore *store, const ZelString *key,
                                                 const ZelString *participantUri, const ZelString *endpointId,
                                                 const ZelString *focusId, const ZelString *cascadeId);
// Destructs the kind's fields and the head, then frees the entry.
void ZelCsConfDataEntryDestroy(const ZelCsConfDataStoreKind *kind, ZelCsConfDataEntryHead *entry);

// Queries.
ZelCsConfDataEntryHead *ZelCsConfDataStoreFind(const ZelCsConfDataStore *store, const ZelString *key);
ZelCsConfDataEntryHead *ZelCsConfDataStoreFirst(const ZelCsConfDataStore *store);
// Appends every entry's pointer; false when an append fails.
ZelBool ZelCsConfDataStoreAppendEntries(const ZelCsConfDataStore *store, ZelVector_ZelVoidPtr *entries);
// Unlinks and hands over the entry under key; null when there is none.
ZelCsConfDataEntryHead *ZelCsConfDataStoreFindAndUnlink(ZelCsConfDataStore *store, const ZelString *key);
// An Add item for each entry in the entries map's order; the number appended.
ZelUint32 ZelCsConfDataStoreAddAllToList(const ZelCsConfDataStore *store, ZelCsConfDataAnyList *list);

// The maps.
ZelBool ZelCsConfDataStoreInsert(ZelCsConfDataStore *store, ZelCsConfDataEntryHead *entry,
                                 ZelCsConfDataEntryHead **conflict);
ZelBool ZelCsConfDataStoreUnlink(ZelCsConfDataStore *store, ZelCsConfDataEntryHead *entry);

// Adds the new entry (the store takes it whatever the result) with the
// replacement rules and reports it as an Add item.
ZelBool ZelCsConfDataStoreAddEntry(ZelCsConfDataStore *store, ZelCsConfDataEntryHead *entry,
                                   ZelCsConfDataAnyList *result);
// Removes the entry under key (null: absent) after the ownership checks.
ZelBool ZelCsConfDataStoreRemove(ZelCsConfDataStore *store, const ZelString *key, const char *description,
                                 const ZelString *participantUri, const ZelString *focusId, ZelBool directOnly,
                                 ZelCsConfDataAnyList *result);
// The entry a Change may apply to after the ownership checks; null (logged)
// when there is none or the request is refused.
ZelCsConfDataEntryHead *ZelCsConfDataStoreChangeTarget(ZelCsConfDataStore *store, const ZelString *key,
                                                       const char *description, const ZelString *participantUri,
                                                       const ZelString *focusId, ZelBool directOnly);
// Removes, reporting each, the direct entries under participantUri and the
// focus entries under focusId (either may be null).
ZelBool ZelCsConfDataStoreClearWithResultList(ZelCsConfDataStore *store, const ZelString *participantUri,
                                              const ZelString *focusId, ZelCsConfDataAnyList *result);
// Puts a non-empty list (or any list when always) into the message as the
// kind's table; false with errorText logged when it cannot.
ZelBool ZelCsConfDataStorePutTable(const ZelCsConfDataStore *store, ZelCsConfDataMessage *message, ZelUint8 full,
                                   const ZelCsConfDataAnyList *list, ZelBool always, ZelBool *updated,
                                   const char *operation);

// Event operations.
ZelBool ZelCsConfDataStoreEndpointAdded(ZelCsConfDataStore *store, ZelCsConfDataMessage *result);
ZelBool ZelCsConfDataStoreCascadeAdded(ZelCsConfDataStore *store, const ZelString *cascadeId,
                                       ZelCsConfDataMessage *result);
ZelBool ZelCsConfDataStoreEndpointLeft(ZelCsConfDataStore *store, const ZelString *participantUri,
                                       ZelCsConfDataMessage *result, ZelBool *updated);
ZelBool ZelCsConfDataStoreCascadeLeft(ZelCsConfDataStore *store, const ZelString *focusId,
                                      ZelCsConfDataMessage *result, ZelBool *updated);
ZelBool ZelCsConfDataStoreRecvdNotify(ZelCsConfDataStore *store, const ZelCsConfDataMessage *message,
                                      const ZelString *focusId, const ZelString *cascadeId,
                                      ZelCsConfDataMessage *result, ZelBool *updated);
ZelBool ZelCsConfDataStoreRecvdPublish(ZelCsConfDataStore *store, const ZelCsConfDataMessage *message,
                                       const ZelString *participantUri, ZelCsConfDataMessage *result,
                                       ZelBool *updated);

// Asserts the invariants when the checks are on.
void ZelCsConfDataStoreCheck(const ZelCsConfDataStore *store);

// Equality of an optional text with a stored one.
static inline ZelBool ZelCsConfDataSameText(const ZelString *given, const ZelString *stored)
{
    return ZelStringEqual(given, stored);
}
// A text for a log argument: "NULL" for an absent one.
static inline const char *ZelCsConfDataLogText(const ZelString *s)
{
    return s != NULL ? ZelStringCStr(s) : "NULL";
}

// The list and table functions of one kind's kind record, and the casts
// between its item vector and the any-kind list. Kind is the binding's stem.
#define ZEL_CS_CONF_DATA_DEFINE_LIST_GLUE(Kind)                                                                  \
    typedef ZelVector_ZelCsConfDataParser##Kind##Type Kind##Vector;                                              \
    static_assert(sizeof(Kind##Vector) == sizeof(ZelCsConfDataAnyList), "item vectors share one layout");       \
    inline Kind##Vector *Kind##V(ZelCsConfDataAnyList *list) { return (Kind##Vector *)list; }                    \
    inline const Kind##Vector *Kind##V(const ZelCsConfDataAnyList *list) { return (const Kind##Vector *)list; }  \
    inline void Kind##ListConstruct(ZelCsConfDataAnyList *list)                                                  \
    {                                                                                                            \
        ZelVector_ZelCsConfDataParser##Kind##TypeConstructDefault(Kind##V(list), ZelAllocatorGetMalloc());      \
    }                                                                                                            \
    inline void Kind##ListDestruct(ZelCsConfDataAnyList *list)                                                   \
    {                                                                                                            \
        ZelVector_ZelCsConfDataParser##Kind##TypeDestruct(Kind##V(list));                                        \
    }                                                                                                            \
    inline ZelUint32 Kind##ListSize(const ZelCsConfDataAnyList *list)                                            \
    {                                                                                                            \
        return ZelCsConfDataMessage##Kind##ListGetSize(Kind##V(list));                                           \
    }                                                                                                            \
    inline void Kind##ListEraseLast(ZelCsConfDataAnyList *list)                                                  \
    {                                                                                                            \
        ZelCsConfDataMessage##Kind##ListRemove(Kind##V(list), Kind##ListSize(list) - 1);                         \
    }                                                                                                            \
    inline ZelBool Kind##TableAdd(ZelCsConfDataMessage *message, ZelUint8 full, const ZelCsConfDataAnyList *list) \
    {                                                                                                            \
        return ZelCsConfDataMessageAdd##Kind##Table(message, full, Kind##V(list));                               \
    }                                                                                                            \
    inline ZelBool Kind##TableGet(const ZelCsConfDataMessage *message, ZelCsConfDataAnyList **list)              \
    {                                                                                                            \
        return ZelCsConfDataMessageGet##Kind##Table(message, (Kind##Vector **)list);                             \
    }

#endif  // ZEL_CS_CONF_DATA_STORE_CORE_H
