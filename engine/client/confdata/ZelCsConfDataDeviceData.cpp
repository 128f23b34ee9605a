// The camera and recorder stores: one implementation over the two item
// kinds. What differs (the item type and its list functions, the recorder's
// status flags and counters, the recorder's report-before-insert order) comes
// in through the traits below and the kind records.
#include "ZelCsConfDataDeviceData.h"

#include <stdio.h>
#include <string.h>

#include "ZelAssert.h"
#include "ZelCsConfDataInternal.h"
#include "ZelCsConfDataStoreCore.h"

namespace
{

// Keeps cameras and recorders in keyed stores and reports each add, remove and change as an item
// in a result list. The shared functions DeviceAdd, DeviceRemove and DeviceChange do the work on a
// plain store; macros then generate, for each kind, the typed public functions, the item handlers
// and a kind record of hooks through which the store core calls back. Received items go by their
// type to one of the three shared functions. Recorders also keep two counters derived from the
// status flags of their entries, so text, flags and counters have to change together.
ZelCsConfDataDeviceEntry *Device(ZelCsConfDataEntryHead *head) { return (ZelCsConfDataDeviceEntry *)head; }
// The same plain cast for const heads. It needs the head to sit at the very start of the device
// entry.
const ZelCsConfDataDeviceEntry *Device(const ZelCsConfDataEntryHead *head)
{
    return (const ZelCsConfDataDeviceEntry *)head;
}

// The entries map's key of (AltId, device id): the AltId's length, a colon,
// then both texts. The length fixes where AltId ends, so no two pairs share
// a key.
bool BuildKey(ZelString *key, const ZelString *altId, const ZelString *id, ZelAllocator *allocator)
{
    // AltId "ab" with id "c" gives "2:abc", while "a" with "bc" gives "1:abc"; without the length
    // both would be "abc". On a false answer there is no key to destruct, and the callers rely on
    // that.
    return ZelStringConstructFormatted(key, allocator, "%u:%s%s", (unsigned)ZelStringLength(altId),
                                       ZelStringCStr(altId), ZelStringCStr(id)) != NULL;
}

// A key built for one look-up.
struct LookupKey
{
    // A null AltId, a null id and a failed build all end with ok false. Get then answers null, and
    // the store functions receive that null as the key.
    LookupKey(const ZelString *altId, const ZelString *id, ZelAllocator *allocator)
    {
        ok = altId != NULL && id != NULL && BuildKey(&key, altId, id, allocator);
    }
    // key stays unconstructed when ok is false, so it may be destructed only when ok is true.
    ~LookupKey()
    {
        if (ok)
            ZelStringDestruct(&key);
    }
    // A copy would hold the same string, and both destructors would release it.
    LookupKey(const LookupKey &) = delete;
    LookupKey &operator=(const LookupKey &) = delete;
    const ZelString *Get() const { return ok ? &key : NULL; }
    ZelString key;
    bool ok;
};

// Callers run this before they test the ids for null, so the pointers go through
// ZelCsConfDataLogText and not straight to the format. snprintf cuts long ids to the buffer's
// size, which affects only log lines.
void DescribeTexts(const ZelString *altId, const ZelString *id, char *text, size_t size)
{
    snprintf(text, size, "%s, %s", ZelCsConfDataLogText(altId), ZelCsConfDataLogText(id));
}

// The kind record's describe hook. It goes through DescribeTexts, so a stored device reads the
// same in the log as the ids of a request.
void DescribeDevice(const ZelCsConfDataEntryHead *head, char *text, size_t size)
{
    DescribeTexts(&Device(head)->altId, &Device(head)->deviceId, text, size);
}

// The kind record's destruct hook for the strings that DeviceAdd constructs. The two lists must
// name the same fields: one missing here would leak, and one listed only here would be destructed
// without having been built. The strings in the head are not handled here.
void DestructDeviceFields(ZelCsConfDataEntryHead *head)
{
    ZelCsConfDataDeviceEntry *e = Device(head);
    ZelString *fields[] = {&e->altId, &e->deviceId, &e->name, &e->type, &e->control, &e->source, &e->status};
    for (ZelString *field : fields)
        ZelStringDestruct(field);
}

// The recorder counters follow the stored entries' flags.
ZelCsConfDataRecorderData *Recorders(ZelCsConfDataStore *store) { return (ZelCsConfDataRecorderData *)store; }

// The sign is +1 to count an entry in and -1 to take it out. Cast to unsigned, -1 becomes
// 4294967295, and adding that wraps to one less: 3 becomes 2. An entry with both flags moves both
// counters. The counters start at 0 because the construct function zeroes the whole recorder
// store.
void CountFlags(ZelCsConfDataRecorderData *recorders, ZelCsConfDataRecorderStatus flags, int sign)
{
    if (flags & ZEL_CS_CONF_DATA_RECORDER_STATUS_RECORDING)
        recorders->recording += (ZelUint32)sign;
    if (flags & ZEL_CS_CONF_DATA_RECORDER_STATUS_WEBCASTING)
        recorders->webcasting += (ZelUint32)sign;
}

// Counts an entry in by its cached flags, not by its status text, so DeviceAdd sets statusFlags
// before it hands the entry to the store. Nothing here can fail, hence the constant answer.
ZelBool RecorderLinked(ZelCsConfDataStore *store, ZelCsConfDataEntryHead *head)
{
    CountFlags(Recorders(store), Device(head)->statusFlags, +1);
    return ZEL_TRUE;
}

// Takes off exactly what RecorderLinked or a later status change put on. This balances only while
// statusFlags still holds the flags that were counted last.
void RecorderUnlinked(ZelCsConfDataStore *store, ZelCsConfDataEntryHead *head)
{
    CountFlags(Recorders(store), Device(head)->statusFlags, -1);
}

// Recounts both flags over the whole entries map and asserts that the stored counters agree. It
// changes nothing, and its cost grows with the number of entries.
void RecorderCheck(const ZelCsConfDataStore *store)
{
    ZelUint32 recording = 0;
    ZelUint32 webcasting = 0;
    for (ZelCsConfDataStorePosition *p = ZelUnordered_ZelString__ZelVoidPtrBegin(&store->entries);
         p != ZelUnordered_ZelString__ZelVoidPtrEnd(&store->entries);
         p = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(p))
    {
        const ZelCsConfDataDeviceEntry *e = (const ZelCsConfDataDeviceEntry *)p->value.second;
        // The cached flags must be what the status text parses to now. An assignment to status
        // that left the flags alone would stop here.
        ZEL_ASSERT(e->statusFlags == ZelCsConfDataRecorderStatusFromString(&e->status));
        // The comparison turns the flag bit into 0 or 1, so each entry adds at most one whatever
        // the bit's value.
        recording += (e->statusFlags & ZEL_CS_CONF_DATA_RECORDER_STATUS_RECORDING) != 0;
        webcasting += (e->statusFlags & ZEL_CS_CONF_DATA_RECORDER_STATUS_WEBCASTING) != 0;
    }
    const ZelCsConfDataRecorderData *recorders = (const ZelCsConfDataRecorderData *)store;
    ZEL_ASSERT(recorders->recording == recording && recorders->webcasting == webcasting);
}

// Log words for the five changeable fields. The order is shared with the values arrays and with
// the fields array in DeviceChange, where index 4 is the status.
const char *const kFieldWords[] = {"name", "type", "control", "source", "status"};

}  // namespace

// The shared operations, over the store inside either kind ----------------------

namespace
{

// Builds the key, creates an entry under it, copies the seven texts, derives the flags and only
// then gives the finished entry to the store. Up to that point a failure leaves the store and the
// result list untouched.
ZelBool DeviceAdd(ZelCsConfDataStore *store, const ZelString *participantUri, const ZelString *altId,
                  const ZelString *focusId, const ZelString *cascadeId, const ZelString *id, const ZelString *name,
                  const ZelString *type, const ZelString *control, const ZelString *source, const ZelString *status,
                  ZelCsConfDataAnyList *result)
{
    const ZelCsConfDataStoreKind *kind = store->kind;
    char description[ZEL_CS_CONF_DATA_DESCRIPTION_SIZE];
    DescribeTexts(altId, id, description, sizeof(description));
    ZelCsConfDataEntryHead *head = NULL;
    // focusId and cascadeId are left out of this test because they may be null: the publish path
    // passes null for both. A null among the others skips the creation and ends in the error
    // branch below.
    bool given = participantUri != NULL && altId != NULL && id != NULL && name != NULL && type != NULL &&
                 control != NULL && source != NULL && status != NULL;
    if (given)
    {
        // A temporary key. It is destructed right after the entry is created, so the entry cannot
        // lean on this string afterwards.
        ZelString key;
        if (BuildKey(&key, altId, id, store->allocator))
        {
            head = ZelCsConfDataEntryCreate(store, &key, participantUri, NULL, focusId, cascadeId);
            ZelStringDestruct(&key);
        }
    }
    if (head != NULL)
    {
        ZelCsConfDataDeviceEntry *e = Device(head);
        // texts and fields run in parallel, and the copy loop pairs them by index. A new field has
        // to take the same place in both.
        const ZelString *texts[] = {altId, id, name, type, control, source, status};
        ZelString *fields[] = {&e->altId, &e->deviceId, &e->name, &e->type, &e->control, &e->source, &e->status};
        bool ok = true;
        // The construct call stands before "&& ok" so that it runs even after an earlier failure.
        // If the third copy fails, the fourth to seventh fields are still constructed, and the
        // destroy below, whose hook destructs all seven, meets no field that was skipped.
        for (int i = 0; i < 7; ++i)
            ok = ZelStringConstructCopy(fields[i], texts[i]) != NULL && ok;
        if (!ok)
        {
            // The entry is not in the store yet, so it is destroyed directly. Setting head to null
            // then leads into the common error branch.
            ZelCsConfDataEntryDestroy(kind, head);
            head = NULL;
        }
        else
            e->statusFlags = ZelCsConfDataRecorderStatusFromString(status);
    }
    // One exit for a null argument, a failed key, a failed creation and a failed copy. The log
    // line does not tell them apart.
    if (head == NULL)
    {
        ZEL_CS_CONF_DATA_ERROR("ZelCsConfData%sDataAddWithResultList: Error creating %s object for: %s.", kind->name,
                               kind->word, description);
        return ZEL_FALSE;
    }
    // From this call on head is not touched here, on failure either, so releasing it is the
    // store's business.
    if (!ZelCsConfDataStoreAddEntry(store, head, result))
        return ZEL_FALSE;
    // The texts can be printed directly here, because the test at the top has already ruled out
    // null for all eight.
    ZEL_CS_CONF_DATA_DEBUG("ZelCsConfData%sDataAddWithResultList: %s added: %s, %s, %s, %s, %s, %s, %s, %s",
                           kind->name, kind->name, ZelStringCStr(altId), ZelStringCStr(id), ZelStringCStr(name),
                           ZelStringCStr(type), ZelStringCStr(control), ZelStringCStr(source), ZelStringCStr(status),
                           ZelStringCStr(participantUri));
    return ZEL_TRUE;
}

// Only the ids are turned into a key; finding the entry, judging participantUri and focusId, and
// reporting are left to the store core. A notify item arrives with a null participantUri and a
// publish item with a null focusId.
ZelBool DeviceRemove(ZelCsConfDataStore *store, const ZelString *participantUri, const ZelString *altId,
                     const ZelString *id, const ZelString *focusId, ZelCsConfDataAnyList *result)
{
    char description[ZEL_CS_CONF_DATA_DESCRIPTION_SIZE];
    DescribeTexts(altId, id, description, sizeof(description));
    // Lives until the function returns, so the pointer from Get stays valid throughout the store
    // call.
    LookupKey key(altId, id, store->allocator);
    return ZelCsConfDataStoreRemove(store, key.Get(), description, participantUri, focusId, ZEL_FALSE, result);
}

// Writes one change item into the result list of the right kind. DeviceChange takes it as a
// parameter because the camera and recorder lists have different add functions.
typedef ZelBool (*ReportChange)(const ZelString *altId, const ZelString *id, const ZelString *const values[5],
                                ZelCsConfDataAnyList *result);

// Applies a partial change: a null in values leaves that field as it is. With values {null, null,
// null, null, "x"} only the status is assigned, and the reported item carries the same four nulls.
// The change is reported first and applied second.
ZelBool DeviceChange(ZelCsConfDataStore *store, const ZelString *focusId, const ZelString *participantUri,
                     const ZelString *altId, const ZelString *id, const ZelString *const values[5],
                     ReportChange report, ZelCsConfDataAnyList *result)
{
    const ZelCsConfDataStoreKind *kind = store->kind;
    char description[ZEL_CS_CONF_DATA_DESCRIPTION_SIZE];
    DescribeTexts(altId, id, description, sizeof(description));
    LookupKey key(altId, id, store->allocator);
    // Yields the entry to change, or null, which ends the operation before anything has been
    // reported or altered.
    ZelCsConfDataEntryHead *head =
        ZelCsConfDataStoreChangeTarget(store, key.Get(), description, participantUri, focusId, ZEL_FALSE);
    if (head == NULL)
        return ZEL_FALSE;
    // Done before the first assignment, so a failed report leaves the entry with its old values.
    // In the opposite order the entry would have changed without the result list saying so.
    if (!report(altId, id, values, result))
    {
        ZEL_CS_CONF_DATA_ERROR("ConfData%sDataChangeWithResultList: Error adding %s to result list: %s", kind->name,
                               kind->word, description);
        return ZEL_FALSE;
    }
    ZelCsConfDataDeviceEntry *e = Device(head);
    // Same order as values and kFieldWords, since one index serves all three.
    ZelString *fields[] = {&e->name, &e->type, &e->control, &e->source, &e->status};
    for (int i = 0; i < 5; ++i)
    {
        if (values[i] == NULL)
            continue;
        // A failed assignment costs only that field: it is logged, the loop goes on, and the
        // operation still answers true. For the status it also skips the flag update, so the
        // counters do not move.
        if (ZelStringAssign(fields[i], values[i]) == NULL)
        {
            ZEL_CS_CONF_DATA_WARNING("ConfData%sDataChangeWithResultList: %s %s failed to update: %s.", kind->name,
                                     kind->name, kFieldWords[i], description);
            continue;
        }
        // The recorder kind is recognised by its linked hook; cameras have a null there. The test
        // has to come before Recorders, whose cast is valid only for a store that lies inside a
        // recorder store.
        if (i == 4 && store->kind->linked == RecorderLinked)
        {
            ZelCsConfDataRecorderStatus flags = ZelCsConfDataRecorderStatusFromString(fields[i]);
            // The old flags are taken out while statusFlags still holds them, and it is
            // overwritten only after both calls. Going from recording to recording and webcasting,
            // the recording counter drops by one and rises again, and the webcasting counter gains
            // one.
            CountFlags(Recorders(store), e->statusFlags, -1);
            CountFlags(Recorders(store), flags, +1);
            e->statusFlags = flags;
        }
        ZEL_CS_CONF_DATA_DEBUG("ConfData%sDataChangeWithResultList: %s %s updated: %s - %s", kind->name, kind->name,
                               kFieldWords[i], description, ZelStringCStr(fields[i]));
    }
    // Placed after the loop, when the status text, the flags and the counters agree again. Between
    // the assignment and the flag update they do not.
    ZelCsConfDataStoreCheck(store);
    return ZEL_TRUE;
}

}  // namespace

// The glue of one kind and its named operations. Kind is the binding's type
// stem; the recorder store passes its counters' hooks.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_STORE(Kind, word, plural, reportFirst, publishUnknownWarns, linkedHook,     \
                                             unlinkedHook, checkHook)                                              \
    namespace                                                                                                      \
    {                                                                                                              \
    ZEL_CS_CONF_DATA_DEFINE_LIST_GLUE(Kind)                                                                        \
    ZelBool Kind##Report(const ZelCsConfDataEntryHead *head, ZelCsConfDataParserItemType infoType,                 \
                         ZelCsConfDataAnyList *list)                                                               \
    {                                                                                                              \
        const ZelCsConfDataDeviceEntry *e = Device(head);                                                          \
        if (infoType != ZELCSCONFDATAPARSERITEMTYPE_Add)                                                           \
            return ZelCsConfDataMessage##Kind##ListAdd(Kind##V(list), infoType, &e->altId, &e->deviceId, NULL,     \
                                                       NULL, NULL, NULL, NULL, NULL);                              \
        return ZelCsConfDataMessage##Kind##ListAdd(Kind##V(list), infoType, &e->altId, &e->deviceId, &e->name,     \
                                                   &e->type, &e->control, &e->source, &e->status,                  \
                                                   &head->participantUri);                                         \
    }                                                                                                              \
    ZelBool Kind##ReportChange(const ZelString *altId, const ZelString *id, const ZelString *const values[5],      \
                               ZelCsConfDataAnyList *result)                                                       \
    {                                                                                                              \
        return ZelCsConfDataMessage##Kind##ListAdd(Kind##V(result), ZELCSCONFDATAPARSERITEMTYPE_Change, altId, id, \
                                                   values[0], values[1], values[2], values[3], values[4], NULL);   \
    }                                                                                                              \
    ZelCsConfDataItemOutcome Kind##ApplyItem(ZelCsConfDataStore *store, const ZelCsConfDataAnyList *items,         \
                                             ZelUint32 index, const ZelString *focusId,                            \
                                             const ZelString *cascadeId, const ZelString *publisher,               \
                                             ZelCsConfDataAnyList *result)                                         \
    {                                                                                                              \
        ZelCsConfDataParserItemType infoType;                                                                      \
        const ZelString *altId, *id, *participantUri, *values[5];                                                  \
        if (!ZelCsConfDataMessage##Kind##ListGet(Kind##V(items), index, &infoType, &altId, &id, &values[0],        \
                                                 &values[1], &values[2], &values[3], &values[4], &participantUri)) \
            return ZEL_CS_CONF_DATA_ITEM_UNREADABLE;                                                               \
        switch (infoType)                                                                                          \
        {                                                                                                          \
        case ZELCSCONFDATAPARSERITEMTYPE_Remove:                                                                   \
            return DeviceRemove(store, publisher, altId, id, focusId, result)                                      \
                       ? ZEL_CS_CONF_DATA_ITEM_APPLIED                                                             \
                       : ZEL_CS_CONF_DATA_ITEM_REMOVE_FAILED;                                                      \
        case ZELCSCONFDATAPARSERITEMTYPE_Change:                                                                   \
            return DeviceChange(store, focusId, publisher, altId, id, values, Kind##ReportChange, result)          \
                       ? ZEL_CS_CONF_DATA_ITEM_APPLIED                                                             \
                       : ZEL_CS_CONF_DATA_ITEM_CHANGE_FAILED;                                                      \
        case ZELCSCONFDATAPARSERITEMTYPE_Add:                                                                      \
            /* An endpoint publishes only its own devices. */                                                      \
            if (publisher != NULL && (participantUri == NULL || !ZelStringEqual(participantUri, publisher)))       \
                return ZEL_CS_CONF_DATA_ITEM_FOREIGN_URI;                                                          \
            return DeviceAdd(store, participantUri, altId, focusId, cascadeId, id, values[0], values[1],           \
                             values[2], values[3], values[4], result)                                              \
                       ? ZEL_CS_CONF_DATA_ITEM_APPLIED                                                             \
                       : ZEL_CS_CONF_DATA_ITEM_ADD_FAILED;                                                         \
        default:                                                                                                   \
            return ZEL_CS_CONF_DATA_ITEM_UNKNOWN_TYPE;                                                             \
        }                                                                                                          \
    }                                                                                                              \
    ZelCsConfDataItemOutcome Kind##NotifyItem(ZelCsConfDataStore *store, const ZelCsConfDataAnyList *items,        \
                                              ZelUint32 index, const ZelString *focusId,                           \
                                              const ZelString *cascadeId, ZelCsConfDataAnyList *result)            \
    {                                                                                                              \
        return Kind##ApplyItem(store, items, index, focusId, cascadeId, NULL, result);                             \
    }                                                                                                              \
    ZelCsConfDataItemOutcome Kind##PublishItem(ZelCsConfDataStore *store, const ZelCsConfDataAnyList *items,       \
                                               ZelUint32 index, const ZelString *participantUri,                   \
                                               ZelCsConfDataAnyList *result)                                       \
    {                                                                                                              \
        return Kind##ApplyItem(store, items, index, NULL, NULL, participantUri, result);                           \
    }                                                                                                              \
    const ZelCsConfDataStoreKind k##Kind##Kind = {                                                                 \
        #Kind, word, plural, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, reportFirst, publishUnknownWarns, ",", "",           \
        sizeof(ZelCsConfDataDeviceEntry), DestructDeviceFields, linkedHook, unlinkedHook, DescribeDevice,          \
        Kind##Report, checkHook, Kind##ListConstruct, Kind##ListDestruct, Kind##ListSize, Kind##ListEraseLast,     \
        Kind##TableAdd, Kind##TableGet, ZelCsConfDataMessageGet##Kind##TableFull, Kind##NotifyItem,                \
        Kind##PublishItem};                                                                                        \
    }

// The definition of each operation, given its full name.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_Construct(Kind, function)                                     \
    ZelCsConfData##Kind##Data *function(ZelCsConfData##Kind##Data *store,                            \
                                        ZelAllocator *allocator)                                     \
    {                                                                                                \
        if (store == NULL)                                                                           \
            return NULL;                                                                             \
        memset(store, 0, sizeof(*store));                                                            \
        return ZelCsConfDataStoreConstruct(&store->store, allocator, &k##Kind##Kind) ? store : NULL; \
    }
// Null is accepted. Only the inner store needs destructing, as the recorder's counters are plain
// numbers.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_Destruct(Kind, function) \
    void function(ZelCsConfData##Kind##Data *store)             \
    {                                                           \
        if (store != NULL)                                      \
            ZelCsConfDataStoreDestruct(&store->store);          \
    }
// Nothing here resets the recorder counters. Bringing them back to zero is left to the store core
// and the kind's unlinked hook, which takes off an entry's flags.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_Clear(Kind, function) \
    void function(ZelCsConfData##Kind##Data *store)          \
    {                                                        \
        if (store != NULL)                                   \
            ZelCsConfDataStoreClear(&store->store);          \
    }
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_GetSize(Kind, function)            \
    ZelUint32 function(const ZelCsConfData##Kind##Data *store)            \
    {                                                                     \
        return store != NULL ? ZelCsConfDataStoreSize(&store->store) : 0; \
    }
// The entry found still belongs to the store and must not be passed to the destroy function. Its
// status should be changed through the change function, because writing the text directly would
// leave the recorder's flags and counters behind.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_Find(Kind, function)                                                 \
    ZelCsConfData##Kind##Entry *function(const ZelCsConfData##Kind##Data *store,                            \
                                                               const ZelString *altId, const ZelString *id) \
    {                                                                                                       \
        if (store == NULL)                                                                                  \
            return NULL;                                                                                    \
        LookupKey key(altId, id, store->store.allocator);                                                   \
        return (ZelCsConfData##Kind##Entry *)ZelCsConfDataStoreFind(&store->store, key.Get());              \
    }
// The typed list is passed as ZelCsConfDataAnyList, and the kind's own glue casts it back. The
// kind in the function's name and the list's type therefore have to agree, which the macro ensures
// by using Kind for both.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_AddAllToList(Kind, function)                                             \
    ZelUint32 function(const ZelCsConfData##Kind##Data *store,                                                  \
                       ZelVector_ZelCsConfDataParser##Kind##Type *list)                                         \
    {                                                                                                           \
        return store != NULL ? ZelCsConfDataStoreAddAllToList(&store->store, (ZelCsConfDataAnyList *)list) : 0; \
    }
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_GetFirst(Kind, function)                                             \
    ZelCsConfData##Kind##Entry *function(const ZelCsConfData##Kind##Data *store)                            \
    {                                                                                                       \
        return store != NULL ? (ZelCsConfData##Kind##Entry *)ZelCsConfDataStoreFirst(&store->store) : NULL; \
    }
// A null store answers false here, so callers can tell it from a store that merely had nothing to
// append.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_AppendEntries(Kind, function)                     \
    ZelBool function(const ZelCsConfData##Kind##Data *store,                             \
                     ZelVector_ZelVoidPtr *entries)                                      \
    {                                                                                    \
        return store != NULL && ZelCsConfDataStoreAppendEntries(&store->store, entries); \
    }
// The entry leaves the store and passes to the caller, who has to release it with the destroy
// function of the same kind. Null ids give a null key, as in the find function.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_FindAndUnlink(Kind, function)                                    \
    ZelCsConfData##Kind##Entry *function(ZelCsConfData##Kind##Data *store,                              \
                                         const ZelString *altId,                                        \
                                         const ZelString *id)                                           \
    {                                                                                                   \
        if (store == NULL)                                                                              \
            return NULL;                                                                                \
        LookupKey key(altId, id, store->store.allocator);                                               \
        return (ZelCsConfData##Kind##Entry *)ZelCsConfDataStoreFindAndUnlink(&store->store, key.Get()); \
    }
// For entries that are already out of a store. There is no store argument, so it can neither
// unlink the entry nor correct the recorder counters. The kind record supplies the hook that
// destructs the device strings.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_DestroyEntry(Kind, function) \
    void function(ZelCsConfData##Kind##Entry *entry)                \
    {                                                               \
        ZelCsConfDataEntryDestroy(&k##Kind##Kind, &entry->head);    \
    }
// Only store and result are tested here; null texts are caught, and logged, in DeviceAdd. Note the
// parameter order: focusId and cascadeId stand between altId and id. All of them are plain string
// pointers, so swapped arguments compile without a complaint.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_AddWithResultList(Kind, function)                                    \
    ZelBool function(                                                                                       \
        ZelCsConfData##Kind##Data *store, const ZelString *participantUri, const ZelString *altId,          \
        const ZelString *focusId, const ZelString *cascadeId, const ZelString *id, const ZelString *name,   \
        const ZelString *type, const ZelString *control, const ZelString *source, const ZelString *status,  \
        ZelVector_ZelCsConfDataParser##Kind##Type *result)                                                  \
    {                                                                                                       \
        if (store == NULL || result == NULL)                                                                \
            return ZEL_FALSE;                                                                               \
        return DeviceAdd(&store->store, participantUri, altId, focusId, cascadeId, id, name, type, control, \
                         source, status, (ZelCsConfDataAnyList *)result);                                   \
    }
// Here focusId comes last, after id, unlike in the add and change functions. The cast of result
// matches the list type that the kind's glue expects.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_RemoveWithResultList(Kind, function)                                     \
    ZelBool function(                                                                                           \
        ZelCsConfData##Kind##Data *store, const ZelString *participantUri, const ZelString *altId,              \
        const ZelString *id, const ZelString *focusId, ZelVector_ZelCsConfDataParser##Kind##Type *result)       \
    {                                                                                                           \
        if (store == NULL || result == NULL)                                                                    \
            return ZEL_FALSE;                                                                                   \
        return DeviceRemove(&store->store, participantUri, altId, id, focusId, (ZelCsConfDataAnyList *)result); \
    }
// Here focusId comes first. The five texts are packed in the order that DeviceChange, kFieldWords
// and the kind's ReportChange share, with the status last. A null text means "leave unchanged" and
// is no error, while a null store or result answers false.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_ChangeWithResultList(Kind, function)                                \
    ZelBool function(                                                                                      \
        ZelCsConfData##Kind##Data *store, const ZelString *focusId, const ZelString *participantUri,       \
        const ZelString *altId, const ZelString *id, const ZelString *name, const ZelString *type,         \
        const ZelString *control, const ZelString *source, const ZelString *status,                        \
        ZelVector_ZelCsConfDataParser##Kind##Type *result)                                                 \
    {                                                                                                      \
        if (store == NULL || result == NULL)                                                               \
            return ZEL_FALSE;                                                                              \
        const ZelString *values[5] = {name, type, control, source, status};                                \
        return DeviceChange(&store->store, focusId, participantUri, altId, id, values, Kind##ReportChange, \
                            (ZelCsConfDataAnyList *)result);                                               \
    }
// When the store core reports through the kind's Report, an item of any type but Add carries just
// the AltId and the device id, and the other texts are null. Receivers can therefore not read a
// removed device's name or status from the item.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_ClearWithResultList(Kind, function)                   \
    ZelBool function(ZelCsConfData##Kind##Data *store,                                       \
                     const ZelString *participantUri,                                        \
                     const ZelString *focusId,                                               \
                     ZelVector_ZelCsConfDataParser##Kind##Type *result)                      \
    {                                                                                        \
        if (store == NULL || result == NULL)                                                 \
            return ZEL_FALSE;                                                                \
        return ZelCsConfDataStoreClearWithResultList(&store->store, participantUri, focusId, \
                                                     (ZelCsConfDataAnyList *)result);        \
    }
// The event functions from here on share one pattern: a null store answers false and everything
// else is decided by the store core. A false answer becomes an error line in the fan-out of the
// conference-data object and does not stop the other stores.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_EndpointAdded(Kind, function)                    \
    ZelBool function(ZelCsConfData##Kind##Data *store, ZelCsConfDataMessage *result)    \
    {                                                                                   \
        return store != NULL && ZelCsConfDataStoreEndpointAdded(&store->store, result); \
    }
// updated is handed straight on and not cleared here. The conference-data object clears it once
// for its four stores, so a direct caller has to set it to false beforehand.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_EndpointLeft(Kind, function)                                             \
    ZelBool function(ZelCsConfData##Kind##Data *store,                                                          \
                     const ZelString *participantUri, ZelCsConfDataMessage *result,                             \
                     ZelBool *updated)                                                                          \
    {                                                                                                           \
        return store != NULL && ZelCsConfDataStoreEndpointLeft(&store->store, participantUri, result, updated); \
    }
// Takes a cascadeId, while the matching leave event below takes a focusId. Both are plain strings,
// so the compiler will not notice a mix-up.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_CascadeAdded(Kind, function)                               \
    ZelBool function(ZelCsConfData##Kind##Data *store, const ZelString *cascadeId,                \
                     ZelCsConfDataMessage *result)                                                \
    {                                                                                             \
        return store != NULL && ZelCsConfDataStoreCascadeAdded(&store->store, cascadeId, result); \
    }
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_CascadeLeft(Kind, function)                                      \
    ZelBool function(ZelCsConfData##Kind##Data *store, const ZelString *focusId,                        \
                     ZelCsConfDataMessage *result, ZelBool *updated)                                    \
    {                                                                                                   \
        return store != NULL && ZelCsConfDataStoreCascadeLeft(&store->store, focusId, result, updated); \
    }
// The kind's handler for a single item is NotifyItem, which calls ApplyItem with a null publisher.
// An Add item is therefore accepted with whatever participant URI it carries, although a missing
// URI still fails in DeviceAdd. An item whose type is not Add, Change or Remove yields the
// unknown-type outcome and changes nothing.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_RecvdNotify(Kind, function)                                         \
    ZelBool function(ZelCsConfData##Kind##Data *store,                                                     \
                     const ZelCsConfDataMessage *message, const ZelString *focusId,                        \
                     const ZelString *cascadeId, ZelCsConfDataMessage *result,                             \
                     ZelBool *updated)                                                                     \
    {                                                                                                      \
        return store != NULL &&                                                                            \
               ZelCsConfDataStoreRecvdNotify(&store->store, message, focusId, cascadeId, result, updated); \
    }
// Here the per-item handler, PublishItem, passes participantUri as the publisher and null for
// focusId and cascadeId. If the publisher is "A", an Add item that names "B" or no URI yields the
// foreign-URI outcome before DeviceAdd runs. Remove and Change items hand the publisher to the
// store core, which receives it as participantUri.
#define ZEL_CS_CONF_DATA_DEFINE_DEVICE_RecvdPublish(Kind, function)                                     \
    ZelBool function(ZelCsConfData##Kind##Data *store,                                                  \
                     const ZelCsConfDataMessage *message,                                               \
                     const ZelString *participantUri, ZelCsConfDataMessage *result,                     \
                     ZelBool *updated)                                                                  \
    {                                                                                                   \
        return store != NULL &&                                                                         \
               ZelCsConfDataStoreRecvdPublish(&store->store, message, participantUri, result, updated); \
    }
#define ZEL_CS_CONF_DATA_DEFINE_CAMERA_OPERATION(operation, camera, recorder) \
    ZEL_CS_CONF_DATA_DEFINE_DEVICE_##operation(Camera, camera)
// The counterpart for recorders, which uses the third argument and drops the second.
#define ZEL_CS_CONF_DATA_DEFINE_RECORDER_OPERATION(operation, camera, recorder) \
    ZEL_CS_CONF_DATA_DEFINE_DEVICE_##operation(Recorder, recorder)

// For each kind the store definition has to precede the operations, because they refer to its kind
// record and to its ReportChange. Cameras pass null for the three hooks and so keep no counters.
// Recorders pass the counting hooks and the check, and set both the report-first and the
// unknown-publish-warns switches. RecorderLinked must stay the recorder's linked hook, since
// DeviceChange compares against it to decide whether a status change touches the counters.
ZEL_CS_CONF_DATA_DEFINE_DEVICE_STORE(Camera, "camera", "cameras", ZEL_FALSE, ZEL_FALSE, NULL, NULL, NULL)
ZEL_CS_CONF_DATA_DEVICE_OPERATIONS(ZEL_CS_CONF_DATA_DEFINE_CAMERA_OPERATION)
ZEL_CS_CONF_DATA_DEFINE_DEVICE_STORE(Recorder, "recorder", "recorders", ZEL_TRUE, ZEL_TRUE, RecorderLinked,
                                     RecorderUnlinked, RecorderCheck)
ZEL_CS_CONF_DATA_DEVICE_OPERATIONS(ZEL_CS_CONF_DATA_DEFINE_RECORDER_OPERATION)
