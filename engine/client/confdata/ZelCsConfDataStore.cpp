// The store pattern shared by the camera, recorder, participant and router
// stores.
//
// An entry is either fully stored (in the entries map, in exactly one of the
// direct and focus indexes, in the endpoint index when the kind has one, its
// owner and positions recorded) or in no store at all. Every operation keeps
// that: a failed step undoes the steps before it. The invariant check after
// each public operation asserts it, together with the kind's own invariants.
#include "ZelCsConfDataStoreCore.h"

#include <stdio.h>
#include <string.h>

#include "ZelAssert.h"
#include "ZelCsConfDataInternal.h"

namespace
{

#ifdef NDEBUG
// Default for builds with NDEBUG: the walk in ZelCsConfDataStoreCheck is skipped until
// ZelCsConfDataSetInvariantChecks turns it on. One flag serves every store in the process,
// whatever its kind.
bool g_invariantChecks = false;
#else
// In other builds the check runs from the start, so each operation that ends in
// ZelCsConfDataStoreCheck costs a walk over the whole entries map.
bool g_invariantChecks = true;
#endif

typedef ZelPair_ZelString__ZelVoidPtr MapPair;

// A pair that borrows key for a map insert (the map copies it).
MapPair BorrowPair(const ZelString *key, void *value)
{
    // pair.first is a plain copy of the string struct and shares key's buffer. The pair must
    // therefore not be destructed, and must not be used after key is gone.
    MapPair pair;
    pair.first = *key;
    pair.second = value;
    return pair;
}

// Every map of a store holds entry heads as its values, so this one cast serves them all. It also
// relies on the head being the first member of a kind's entry struct.
ZelCsConfDataEntryHead *EntryAt(ZelCsConfDataStorePosition *position)
{
    return (ZelCsConfDataEntryHead *)position->value.second;
}

// Only null counts as absent. An empty string is a given value and is compared or looked up like
// any other, so passing "" as a focusId is not the same as passing none.
bool Present(const ZelString *s) { return s != NULL; }

// The text buffer must hold at least ZEL_CS_CONF_DATA_DESCRIPTION_SIZE characters, since that is
// the size handed to the kind.
void Describe(const ZelCsConfDataStore *store, const ZelCsConfDataEntryHead *entry, char *text)
{
    store->kind->describe(entry, text, ZEL_CS_CONF_DATA_DESCRIPTION_SIZE);
}

// Takes an entry out of whichever maps it has reached. The null tests let ZelCsConfDataStoreInsert
// use it to undo a half-done insert as well as letting Unlink use it on a complete one. The
// recorded positions are erased directly, without a key search, so they must stay good while other
// entries come and go; a map that moved its nodes when growing could not be used here.
void EraseEntryPositions(ZelCsConfDataStore *store, ZelCsConfDataEntryHead *entry)
{
    if (entry->focusPosition != NULL)
        ZelUnordered_ZelString__ZelVoidPtrErase(&store->focusIndex, entry->focusPosition);
    if (entry->directPosition != NULL)
        ZelUnordered_ZelString__ZelVoidPtrErase(&store->directIndex, entry->directPosition);
    if (entry->endpointPosition != NULL)
        ZelUnordered_ZelString__ZelVoidPtrErase(&store->endpointIndex, entry->endpointPosition);
    if (entry->entryPosition != NULL)
        ZelUnordered_ZelString__ZelVoidPtrErase(&store->entries, entry->entryPosition);
    entry->focusPosition = entry->directPosition = entry->endpointPosition = entry->entryPosition = NULL;
    // With no owner the entry counts as stored nowhere: a second Unlink does nothing, and
    // ZelCsConfDataEntryDestroy accepts it.
    entry->owner = NULL;
}

// Unlinks the entries of one key's run of an index into out (at most count),
// in index order; gives the number taken. The run's nodes are gathered first
// because unlinking erases them.
ZelUint32 CollectRun(ZelCsConfDataStore *store, ZelUnordered_ZelString__ZelVoidPtr *index, const ZelString *key,
                     ZelCsConfDataEntryHead **out, ZelUint32 count)
{
    ZelCsConfDataStorePosition *first;
    ZelCsConfDataStorePosition *last;
    ZelUnordered_ZelString__ZelVoidPtrEqualRange(index, key, &first, &last);
    ZelUint32 n = 0;
    for (ZelCsConfDataStorePosition *p = first; p != last && n < count;
         p = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(p))
        out[n++] = EntryAt(p);
    // Each unlink removes the entry from the other maps too and runs the kind's unlinked hook.
    // Afterwards out holds the only pointers to these entries, so the caller has to destroy them
    // or insert them again.
    for (ZelUint32 i = 0; i < n; ++i)
        ZelCsConfDataStoreUnlink(store, out[i]);
    return n;
}

ZelUint32 RunLength(const ZelUnordered_ZelString__ZelVoidPtr *index, const ZelString *key)
{
    return ZelUnordered_ZelString__ZelVoidPtrCount(index, key);
}

}  // namespace

void ZelCsConfDataSetInvariantChecks(ZelBool on) { g_invariantChecks = on != ZEL_FALSE; }

ZelBool ZelCsConfDataInvariantChecksOn(void) { return g_invariantChecks ? ZEL_TRUE : ZEL_FALSE; }

// Builds the maps one after another; a failure destructs those already built, in reverse order,
// and answers false. The kind stays recorded even then, and Destruct goes by it, so Destruct must
// not be called after a false answer.
ZelBool ZelCsConfDataStoreConstruct(ZelCsConfDataStore *store, ZelAllocator *allocator,
                                    const ZelCsConfDataStoreKind *kind)
{
    if (store == NULL || allocator == NULL || kind == NULL)
        return ZEL_FALSE;
    memset(store, 0, sizeof(*store));
    store->allocator = allocator;
    store->kind = kind;
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&store->entries, ZelStringHash, 10, allocator, allocator) == NULL)
        return ZEL_FALSE;
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&store->directIndex, ZelStringHash, 10, allocator, allocator) ==
        NULL)
    {
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&store->entries);
        return ZEL_FALSE;
    }
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&store->focusIndex, ZelStringHash, 10, allocator, allocator) ==
        NULL)
    {
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&store->directIndex);
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&store->entries);
        return ZEL_FALSE;
    }
    // The endpoint index exists only for kinds that ask for it. For the others its memory stays
    // zeroed, and each later use must first test kind->endpointIndex or the entry's
    // endpointPosition.
    if (kind->endpointIndex &&
        ZelUnordered_ZelString__ZelVoidPtrConstruct(&store->endpointIndex, ZelStringHash, 10, allocator, allocator) ==
            NULL)
    {
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&store->focusIndex);
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&store->directIndex);
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&store->entries);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Destructs the maps but not the entries they point to, so ZelCsConfDataStoreClear has to run
// first or the entries are leaked.
void ZelCsConfDataStoreDestruct(ZelCsConfDataStore *store)
{
    if (store == NULL || store->kind == NULL)
        return;
    if (store->kind->endpointIndex)
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&store->endpointIndex);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&store->focusIndex);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&store->directIndex);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&store->entries);
    // A null kind marks the store as destructed, which makes a second call return at once.
    store->kind = NULL;
}

// Destroys every entry, direct ones included, without reporting any of them. A caller that owes
// others Remove items needs ZelCsConfDataStoreClearWithResultList instead.
void ZelCsConfDataStoreClear(ZelCsConfDataStore *store)
{
    while (!ZelUnordered_ZelString__ZelVoidPtrEmpty(&store->entries))
    {
        // Begin is asked for anew in each round because the unlink erases the node it gave.
        ZelCsConfDataEntryHead *entry = EntryAt(ZelUnordered_ZelString__ZelVoidPtrBegin(&store->entries));
        ZelCsConfDataStoreUnlink(store, entry);
        ZelCsConfDataEntryDestroy(store->kind, entry);
    }
    ZelCsConfDataStoreCheck(store);
}

ZelUint32 ZelCsConfDataStoreSize(const ZelCsConfDataStore *store)
{
    return ZelUnordered_ZelString__ZelVoidPtrSize(&store->entries);
}

// Makes an entry that is in no store yet and belongs to the caller, who fills the kind's own
// fields and passes it to ZelCsConfDataStoreAddEntry. The texts are copied. A null text becomes an
// empty string, so a null focusId and an empty one both make a direct entry. Answers null, with
// nothing left allocated, when memory runs out.
ZelCsConfDataEntryHead *ZelCsConfDataEntryCreate(ZelCsConfDataStore *store, const ZelString *key,
                                                 const ZelString *participantUri, const ZelString *endpointId,
                                                 const ZelString *focusId, const ZelString *cascadeId)
{
    ZelAllocator *allocator = store->allocator;
    ZelCsConfDataEntryHead *entry =
        (ZelCsConfDataEntryHead *)ZelAllocatorAllocate(allocator, (ZelUint32)store->kind->entrySize);
    if (entry == NULL)
        return NULL;
    // entrySize covers the kind's whole struct, so this also zeroes the fields after the head, the
    // four positions and the owner. Insert and EraseEntryPositions depend on positions being null
    // until they are set.
    memset(entry, 0, store->kind->entrySize);
    entry->allocator = allocator;
    const ZelString *texts[] = {key, participantUri, endpointId, focusId, cascadeId};
    ZelString *fields[] = {&entry->key, &entry->participantUri, &entry->endpointId, &entry->focusId,
                           &entry->cascadeId};
    bool ok = true;
    for (int i = 0; i < 5; ++i)
    {
        ZelString *made = texts[i] != NULL
                              ? ZelStringConstructCStrLen(fields[i], ZelStringCStr(texts[i]),
                                                          ZelStringLength(texts[i]), allocator)
                              : ZelStringConstructDefault(fields[i], allocator);
        // The loop goes on after a failure so that all five fields have been through a constructor
        // before the cleanup below destructs all five.
        ok = ok && made != NULL;
    }
    if (!ok)
    {
        // destructFields is not called here, because the kind's own fields are still only zeroed
        // memory.
        for (ZelString *field : fields)
            ZelStringDestruct(field);
        ZelAllocatorDeallocate(allocator, entry, (ZelUint32)store->kind->entrySize);
        return NULL;
    }
    return entry;
}

// Frees an entry that is in no store; it must have been unlinked first, or the maps would keep
// pointers to freed memory. A null entry is accepted, which ZelCsConfDataStoreAddEntry uses when
// nothing was replaced.
void ZelCsConfDataEntryDestroy(const ZelCsConfDataStoreKind *kind, ZelCsConfDataEntryHead *entry)
{
    if (entry == NULL)
        return;
    ZEL_ASSERT(entry->owner == NULL);
    // The kind's fields go first, while the key and the other texts of the head can still be read.
    kind->destructFields(entry);
    ZelStringDestruct(&entry->key);
    ZelStringDestruct(&entry->participantUri);
    ZelStringDestruct(&entry->endpointId);
    ZelStringDestruct(&entry->focusId);
    ZelStringDestruct(&entry->cascadeId);
    ZelAllocatorDeallocate(entry->allocator, entry, (ZelUint32)kind->entrySize);
}

// A null key gives null just as an unknown key does. Remove and ChangeTarget rely on this and look
// at the key afterwards to tell the two cases apart.
ZelCsConfDataEntryHead *ZelCsConfDataStoreFind(const ZelCsConfDataStore *store, const ZelString *key)
{
    if (store == NULL || key == NULL)
        return NULL;
    ZelCsConfDataStorePosition *p = ZelUnordered_ZelString__ZelVoidPtrFind(&store->entries, key);
    return p != ZelUnordered_ZelString__ZelVoidPtrEnd(&store->entries) ? EntryAt(p) : NULL;
}

// Which entry is first depends on the hash order of the map, not on the order of adding. The entry
// stays in the store.
ZelCsConfDataEntryHead *ZelCsConfDataStoreFirst(const ZelCsConfDataStore *store)
{
    if (store == NULL || ZelUnordered_ZelString__ZelVoidPtrEmpty(&store->entries))
        return NULL;
    return EntryAt(ZelUnordered_ZelString__ZelVoidPtrBegin(&store->entries));
}

// Gives out pointers to entries the store still owns; they are good only until the entry is
// removed or replaced. When a push fails the answer is false, and the pointers appended before it
// stay in the vector.
ZelBool ZelCsConfDataStoreAppendEntries(const ZelCsConfDataStore *store, ZelVector_ZelVoidPtr *entries)
{
    if (store == NULL || entries == NULL)
        return ZEL_FALSE;
    for (ZelCsConfDataStorePosition *p = ZelUnordered_ZelString__ZelVoidPtrBegin(&store->entries);
         p != ZelUnordered_ZelString__ZelVoidPtrEnd(&store->entries);
         p = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(p))
    {
        void *entry = EntryAt(p);
        if (!ZelVector_ZelVoidPtrPushBack(entries, &entry))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Hands the entry over to the caller, who must free it with ZelCsConfDataEntryDestroy. Nothing is
// reported to a result list.
ZelCsConfDataEntryHead *ZelCsConfDataStoreFindAndUnlink(ZelCsConfDataStore *store, const ZelString *key)
{
    ZelCsConfDataEntryHead *entry = ZelCsConfDataStoreFind(store, key);
    if (entry != NULL)
        ZelCsConfDataStoreUnlink(store, entry);
    if (store != NULL)
        ZelCsConfDataStoreCheck(store);
    return entry;
}

// Counts only the entries whose report succeeded, so an answer below ZelCsConfDataStoreSize means
// that some are not in the list.
ZelUint32 ZelCsConfDataStoreAddAllToList(const ZelCsConfDataStore *store, ZelCsConfDataAnyList *list)
{
    if (store == NULL || list == NULL)
        return 0;
    ZelUint32 count = 0;
    for (ZelCsConfDataStorePosition *p = ZelUnordered_ZelString__ZelVoidPtrBegin(&store->entries);
         p != ZelUnordered_ZelString__ZelVoidPtrEnd(&store->entries);
         p = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(p))
        if (store->kind->report(EntryAt(p), ZELCSCONFDATAPARSERITEMTYPE_Add, list))
            ++count;
    return count;
}

// Links an entry into the entries map, the endpoint index where there is one, and the direct or
// focus index, then runs the kind's linked hook. On false the entry is in none of them and still
// belongs to the caller. conflict is then set only when a stored entry with the same key stands in
// the way, which tells ZelCsConfDataStoreAddEntry that replacing can help; for other failures it
// is null.
ZelBool ZelCsConfDataStoreInsert(ZelCsConfDataStore *store, ZelCsConfDataEntryHead *entry,
                                 ZelCsConfDataEntryHead **conflict)
{
    const ZelCsConfDataStoreKind *kind = store->kind;
    *conflict = NULL;
    // An empty focusId is the whole test for a direct entry. It picks the index, so the focusId
    // must not change while the entry is stored.
    bool direct = ZelStringLength(&entry->focusId) == 0;
    // A localFirst kind holds at most one direct entry, and this is tested before anything is
    // linked. With local entry R1 stored, a direct R2 is refused without a conflict, while a
    // second direct R1 names the stored R1 as the conflict and so can replace it.
    if (kind->localFirst && direct && !ZelUnordered_ZelString__ZelVoidPtrEmpty(&store->directIndex))
    {
        ZelCsConfDataEntryHead *local = EntryAt(ZelUnordered_ZelString__ZelVoidPtrBegin(&store->directIndex));
        if (ZelStringEqual(&local->key, &entry->key))
            *conflict = local;
        return ZEL_FALSE;
    }
    MapPair pair = BorrowPair(&entry->key, entry);
    ZelBool inserted = ZEL_FALSE;
    ZelCsConfDataStorePosition *p = ZelUnordered_ZelString__ZelVoidPtrInsert(&store->entries, &pair, &inserted);
    if (p == NULL)
        return ZEL_FALSE;
    if (!inserted)
    {
        *conflict = EntryAt(p);
        return ZEL_FALSE;
    }
    entry->entryPosition = p;
    if (kind->endpointIndex)
    {
        // Endpoint ids must be unique across the store. A duplicate is refused with conflict left
        // null, because the entry holding that id has another key and must not be replaced by this
        // one.
        pair = BorrowPair(&entry->endpointId, entry);
        p = ZelUnordered_ZelString__ZelVoidPtrInsert(&store->endpointIndex, &pair, &inserted);
        if (p == NULL || !inserted)
        {
            EraseEntryPositions(store, entry);
            return ZEL_FALSE;
        }
        entry->endpointPosition = p;
    }
    // Several entries may share a focusId, so that index allows duplicates. Direct entries are
    // filed under their participantUri, which may be empty; directUnique decides whether one
    // participant may have several. Each branch sets both p and inserted, so the one test below
    // covers a failed allocation as well as a refused duplicate.
    if (!direct)
    {
        pair = BorrowPair(&entry->focusId, entry);
        p = ZelUnordered_ZelString__ZelVoidPtrInsertMulti(&store->focusIndex, &pair);
        inserted = p != NULL;
    }
    else
    {
        pair = BorrowPair(&entry->participantUri, entry);
        if (kind->directUnique)
            p = ZelUnordered_ZelString__ZelVoidPtrInsert(&store->directIndex, &pair, &inserted);
        else
            inserted = (p = ZelUnordered_ZelString__ZelVoidPtrInsertMulti(&store->directIndex, &pair)) != NULL;
    }
    if (p == NULL || !inserted)
    {
        EraseEntryPositions(store, entry);
        return ZEL_FALSE;
    }
    if (direct)
        entry->directPosition = p;
    else
        entry->focusPosition = p;
    // The owner is set before the linked hook runs, so the hook sees an entry that is fully
    // stored.
    entry->owner = store;
    if (kind->linked != NULL && !kind->linked(store, entry))
    {
        // The unlinked hook is not run on this path, so a linked hook that answers false must have
        // undone its own work first.
        EraseEntryPositions(store, entry);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Takes the entry out of the store without freeing it. An entry in no store counts as done; one
// owned by another store is refused and left untouched. It does not run the invariant check,
// because callers use it in the middle of longer operations.
ZelBool ZelCsConfDataStoreUnlink(ZelCsConfDataStore *store, ZelCsConfDataEntryHead *entry)
{
    if (entry->owner == NULL)
        return ZEL_TRUE;
    if (entry->owner != store)
        return ZEL_FALSE;
    // The hook runs while the positions and the owner are still set, so it can drop the kind's own
    // links to an entry that is still complete.
    if (store->kind->unlinked != NULL)
        store->kind->unlinked(store, entry);
    EraseEntryPositions(store, entry);
    return ZEL_TRUE;
}

namespace
{

// Puts back an entry that a failed replacement had taken out; destroys it
// when even that fails.
void Restore(ZelCsConfDataStore *store, ZelCsConfDataEntryHead *old, const char *description)
{
    const ZelCsConfDataStoreKind *kind = store->kind;
    ZelCsConfDataEntryHead *conflict;
    // The new entry has the same key as the old one, so it must already be out of the store when
    // this runs; otherwise the insert would meet it as a conflict and the old entry would be lost.
    if (!ZelCsConfDataStoreInsert(store, old, &conflict))
    {
        ZEL_CS_CONF_DATA_ERROR("ZelCsConfData%sDataAddWithResultList: Error undoing replaced %s: %s, old %s lost.",
                               kind->name, kind->word, description, kind->word);
        ZelCsConfDataEntryDestroy(kind, old);
    }
}

}  // namespace

// Takes over the entry in every case: on success the store owns it, on failure it is destroyed, so
// the caller must not touch it after a false answer. An entry with the same key is replaced, and
// the result list then gets just the Add, with no Remove for the old one. If a later step fails,
// the old entry is put back.
ZelBool ZelCsConfDataStoreAddEntry(ZelCsConfDataStore *store, ZelCsConfDataEntryHead *entry,
                                   ZelCsConfDataAnyList *result)
{
    const ZelCsConfDataStoreKind *kind = store->kind;
    char description[ZEL_CS_CONF_DATA_DESCRIPTION_SIZE];
    // The text is made up front because it is still logged, through Restore, after the entry
    // itself has been destroyed.
    Describe(store, entry, description);
    // Report-first kinds list the item before the store is touched, so a failure here has nothing
    // to undo but the entry. It also means that report has to work on an entry that is in no
    // store.
    if (kind->reportFirst && !kind->report(entry, ZELCSCONFDATAPARSERITEMTYPE_Add, result))
    {
        ZEL_CS_CONF_DATA_ERROR("ZelCsConfData%sDataAddWithResultList: Error adding %s to result list: %s", kind->name,
                               kind->word, description);
        ZelCsConfDataEntryDestroy(kind, entry);
        return ZEL_FALSE;
    }
    // What undoes an Add that fails after it was reported (report-first kinds).
    auto fail = [&]() {
        // Relies on a successful report having appended exactly one item, the last in the list.
        if (kind->reportFirst)
            kind->listEraseLast(result);
        ZelCsConfDataEntryDestroy(kind, entry);
        ZelCsConfDataStoreCheck(store);
        return ZEL_FALSE;
    };
    ZelCsConfDataEntryHead *replaced = NULL;
    ZelCsConfDataEntryHead *conflict = NULL;
    if (!ZelCsConfDataStoreInsert(store, entry, &conflict))
    {
        if (conflict == NULL)
        {
            ZEL_CS_CONF_DATA_ERROR("ZelCsConfData%sDataAddWithResultList: Error adding %s: %s.", kind->name,
                                   kind->word, description);
            return fail();
        }
        ZEL_CS_CONF_DATA_INFO("ZelCsConfData%sDataAddWithResultList: %s already exists, replacing: %s.", kind->name,
                              kind->name, description);
        if (!ZelCsConfDataStoreUnlink(store, conflict))
        {
            ZEL_CS_CONF_DATA_ERROR("ZelCsConfData%sDataAddWithResultList: Error removing conflicting %s from table: %s",
                                   kind->name, kind->word, description);
            return fail();
        }
        // Kept apart because the next Insert resets conflict to null. From here until it is
        // restored or destroyed, replaced is the only pointer to the old entry.
        replaced = conflict;
        // Can still fail although the key is now free. Say a kind with an endpoint index stores A
        // with endpoint e1 and B with e2, and A arrives again with e2: the first Insert stops at
        // key A, this one gets past the key but is refused at e2, and the old A with e1 goes back
        // in.
        if (!ZelCsConfDataStoreInsert(store, entry, &conflict))
        {
            ZEL_CS_CONF_DATA_ERROR("ZelCsConfData%sDataAddWithResultList: Error replacing %s: %s%s restoring old info",
                                   kind->name, kind->word, description, kind->replaceSeparator);
            Restore(store, replaced, description);
            return fail();
        }
    }
    if (!kind->reportFirst && !kind->report(entry, ZELCSCONFDATAPARSERITEMTYPE_Add, result))
    {
        ZEL_CS_CONF_DATA_ERROR("ZelCsConfData%sDataAddWithResultList: Error adding %s to result list: %s", kind->name,
                               kind->word, description);
        // The order matters: the new entry has to leave the store before it may be destroyed, and
        // before the old one can take back the shared key.
        if (!ZelCsConfDataStoreUnlink(store, entry))
            ZEL_CS_CONF_DATA_ERROR("ZelCsConfData%sDataAddWithResultList: Error undoing %s add: %s", kind->name,
                                   kind->word, description);
        ZelCsConfDataEntryDestroy(kind, entry);
        if (replaced != NULL)
            Restore(store, replaced, description);
        ZelCsConfDataStoreCheck(store);
        return ZEL_FALSE;
    }
    // The old entry is freed only now, since until the report succeeded it might have been needed
    // again.
    ZelCsConfDataEntryDestroy(kind, replaced);
    ZelCsConfDataStoreCheck(store);
    return ZEL_TRUE;
}

// Removes one entry and lists a Remove item for it. A key that is not stored counts as success, so
// repeating a removal does no harm; a null key is an error. A participantUri or focusId that is
// given must match the stored one. With no focusId and directOnly set, only a direct entry may go:
// one stored with focusId f1 is refused for no focusId and for f2, and removed for f1.
ZelBool ZelCsConfDataStoreRemove(ZelCsConfDataStore *store, const ZelString *key, const char *description,
                                 const ZelString *participantUri, const ZelString *focusId, ZelBool directOnly,
                                 ZelCsConfDataAnyList *result)
{
    const ZelCsConfDataStoreKind *kind = store->kind;
    ZelCsConfDataEntryHead *entry = ZelCsConfDataStoreFind(store, key);
    if (entry == NULL)
    {
        if (key == NULL)
        {
            ZEL_CS_CONF_DATA_ERROR("ConfData%sDataRemoveWithResultList: %s can not be removed due to invalid information.",
                                   kind->name, kind->name);
            return ZEL_FALSE;
        }
        ZEL_CS_CONF_DATA_DEBUG("ConfData%sDataRemoveWithResultList: %s already doesn't exist: %s.", kind->name,
                               kind->name, description);
        return ZEL_TRUE;
    }
    if (Present(participantUri) && !ZelCsConfDataSameText(participantUri, &entry->participantUri))
    {
        ZEL_CS_CONF_DATA_WARNING("ConfData%sDataRemoveWithResultList: %s remove request from wrong participantUri: %s.",
                                 kind->name, kind->name, description);
        return ZEL_FALSE;
    }
    if (Present(focusId) && !ZelCsConfDataSameText(focusId, &entry->focusId))
    {
        ZEL_CS_CONF_DATA_WARNING("ConfData%sDataRemoveWithResultList: %s remove request from wrong focusId: %s.",
                                 kind->name, kind->name, description);
        return ZEL_FALSE;
    }
    if (!Present(focusId) && directOnly && ZelStringLength(&entry->focusId) != 0)
    {
        ZEL_CS_CONF_DATA_WARNING("ConfData%sDataRemoveWithResultList: %s remove request %s: %s.", kind->name,
                                 kind->name, kind->indirectText, description);
        return ZEL_FALSE;
    }
    // Listed first, while the entry is whole and still stored, so a failure here leaves the store
    // as it was.
    if (!kind->report(entry, ZELCSCONFDATAPARSERITEMTYPE_Remove, result))
    {
        ZEL_CS_CONF_DATA_ERROR("ConfData%sDataRemoveWithResultList: Error adding %s remove to result list: %s",
                               kind->name, kind->word, description);
        return ZEL_FALSE;
    }
    if (!ZelCsConfDataStoreUnlink(store, entry))
    {
        ZEL_CS_CONF_DATA_ERROR("ConfData%sDataRemoveWithResultList: Error removing %s: %s", kind->name, kind->word,
                               description);
        kind->listEraseLast(result);
        return ZEL_FALSE;
    }
    // The description is logged after this, so the caller's text must not point into the entry.
    ZelCsConfDataEntryDestroy(kind, entry);
    ZEL_CS_CONF_DATA_DEBUG("ConfData%sDataRemoveWithResultList: %s removed: %s", kind->name, kind->name, description);
    ZelCsConfDataStoreCheck(store);
    return ZEL_TRUE;
}

// Finds the entry that a change may be applied to, under the same ownership tests as
// ZelCsConfDataStoreRemove, except that a missing entry gives null instead of success. The entry
// stays linked, and the maps hold copies of its key, endpointId, focusId and participantUri, so
// the caller must not edit those in place.
ZelCsConfDataEntryHead *ZelCsConfDataStoreChangeTarget(ZelCsConfDataStore *store, const ZelString *key,
                                                       const char *description, const ZelString *participantUri,
                                                       const ZelString *focusId, ZelBool directOnly)
{
    const ZelCsConfDataStoreKind *kind = store->kind;
    ZelCsConfDataEntryHead *entry = ZelCsConfDataStoreFind(store, key);
    if (entry == NULL)
    {
        if (key == NULL)
            ZEL_CS_CONF_DATA_ERROR(
                "ConfData%sDataChangeWithResultList: %s info can not be changed due to invalid information.",
                kind->name, kind->name);
        else
            ZEL_CS_CONF_DATA_DEBUG(
                "ConfData%sDataChangeWithResultList: %s info can not be changed because it doesn't exist: %s.",
                kind->name, kind->name, description);
        return NULL;
    }
    if (Present(participantUri) && !ZelCsConfDataSameText(participantUri, &entry->participantUri))
    {
        ZEL_CS_CONF_DATA_WARNING("ConfData%sDataChangeWithResultList: %s change request from wrong participantUri: %s.",
                                 kind->name, kind->name, description);
        return NULL;
    }
    if (Present(focusId) && !ZelCsConfDataSameText(focusId, &entry->focusId))
    {
        ZEL_CS_CONF_DATA_WARNING("ConfData%sDataChangeWithResultList: %s change request from wrong focusId: %s.",
                                 kind->name, kind->name, description);
        return NULL;
    }
    if (!Present(focusId) && directOnly && ZelStringLength(&entry->focusId) != 0)
    {
        ZEL_CS_CONF_DATA_WARNING("ConfData%sDataChangeWithResultList: %s change request %s: %s.", kind->name,
                                 kind->name, kind->indirectText, description);
        return NULL;
    }
    return entry;
}

// Removes the direct entries of a participant, the entries of a focus, or both, with a Remove item
// for each one it could list. An entry that came through a focus is not found by its
// participantUri, because only direct entries are filed under it. Likewise an empty focusId
// matches nothing, since entries without a focusId are not in that index.
ZelBool ZelCsConfDataStoreClearWithResultList(ZelCsConfDataStore *store, const ZelString *participantUri,
                                              const ZelString *focusId, ZelCsConfDataAnyList *result)
{
    const ZelCsConfDataStoreKind *kind = store->kind;
    // The two counts can be added because an entry is in exactly one of the two indexes, so none
    // is counted twice.
    ZelUint32 wanted = (Present(participantUri) ? RunLength(&store->directIndex, participantUri) : 0) +
                       (Present(focusId) ? RunLength(&store->focusIndex, focusId) : 0);
    if (wanted == 0)
        return ZEL_TRUE;
    // The collected entries live in one block; when it cannot be had, every
    // entry stays in the store, as one whose list node cannot be allocated.
    ZelUint32 size = wanted * (ZelUint32)sizeof(ZelCsConfDataEntryHead *);
    ZelCsConfDataEntryHead **taken = (ZelCsConfDataEntryHead **)ZelAllocatorAllocate(store->allocator, size);
    if (taken == NULL)
        return ZEL_TRUE;
    ZelUint32 n = 0;
    // The runs are placed one behind the other. With 2 direct entries and 3 of the focus, wanted
    // is 5: the first call fills slots 0 and 1, the second starts at slot 2 with room for 3.
    if (Present(participantUri))
        n += CollectRun(store, &store->directIndex, participantUri, taken, wanted);
    if (Present(focusId))
        n += CollectRun(store, &store->focusIndex, focusId, taken + n, wanted - n);
    for (ZelUint32 i = 0; i < n; ++i)
    {
        char description[ZEL_CS_CONF_DATA_DESCRIPTION_SIZE];
        Describe(store, taken[i], description);
        // The entry is already out of the store, so it is destroyed below whether or not its
        // Remove could be listed.
        if (!kind->report(taken[i], ZELCSCONFDATAPARSERITEMTYPE_Remove, result))
            ZEL_CS_CONF_DATA_ERROR("ConfData%sDataClearWithResultList: Error adding %s remove to result list: %s",
                                   kind->name, kind->word, description);
        ZEL_CS_CONF_DATA_DEBUG("ConfData%sDataClearWithResultList: %s removed: %s", kind->name, kind->name,
                               description);
        ZelCsConfDataEntryDestroy(kind, taken[i]);
    }
    ZelAllocatorDeallocate(store->allocator, taken, size);
    ZelCsConfDataStoreCheck(store);
    return ZEL_TRUE;
}

// Puts the result list into the message as this kind's table. An empty list is left out unless
// always is set. updated is only ever set to true, never cleared, so the caller must initialise it
// and can pass the same flag through several calls.
ZelBool ZelCsConfDataStorePutTable(const ZelCsConfDataStore *store, ZelCsConfDataMessage *message, ZelUint8 full,
                                   const ZelCsConfDataAnyList *list, ZelBool always, ZelBool *updated,
                                   const char *operation)
{
    const ZelCsConfDataStoreKind *kind = store->kind;
    if (!always && kind->listSize(list) == 0)
        return ZEL_TRUE;
    if (!kind->tableAdd(message, full, list))
    {
        ZEL_CS_CONF_DATA_ERROR("ConfData%sData%s: Error adding %s info to resultMessage.", kind->name, operation,
                               kind->word);
        return ZEL_FALSE;
    }
    if (updated != NULL)
        *updated = ZEL_TRUE;
    return ZEL_TRUE;
}

namespace
{

// A result list of the store's kind that destructs itself.
struct ScopedList
{
    // The destructor frees the list on every way out of a function, early error returns included,
    // so those returns need no cleanup of their own.
    explicit ScopedList(const ZelCsConfDataStoreKind *k) : kind(k) { kind->listConstruct(&list); }
    ~ScopedList() { kind->listDestruct(&list); }
    ScopedList(const ScopedList &) = delete;
    ScopedList &operator=(const ScopedList &) = delete;
    const ZelCsConfDataStoreKind *kind;
    ZelCsConfDataAnyList list;
};

// Builds the table for a newcomer. A null cascadeId means an endpoint, which gets every entry. An
// item that cannot be listed is left out without failing the call.
ZelBool Added(ZelCsConfDataStore *store, const ZelString *cascadeId, ZelCsConfDataMessage *result,
              const char *operation)
{
    ScopedList list(store->kind);
    if (cascadeId == NULL)
        ZelCsConfDataStoreAddAllToList(store, &list.list);
    else
    {
        // Direct entries, then those of other cascades: a cascade is never
        // told what came through itself.
        for (ZelCsConfDataStorePosition *p = ZelUnordered_ZelString__ZelVoidPtrBegin(&store->directIndex);
             p != ZelUnordered_ZelString__ZelVoidPtrEnd(&store->directIndex);
             p = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(p))
            store->kind->report(EntryAt(p), ZELCSCONFDATAPARSERITEMTYPE_Add, &list.list);
        // With cascadeId c1, a direct entry D and focus entries A from c1 and B from c2, the list
        // gets D and B. An entry stored without a cascadeId has an empty one, which differs from
        // c1, so it is sent as well.
        for (ZelCsConfDataStorePosition *p = ZelUnordered_ZelString__ZelVoidPtrBegin(&store->focusIndex);
             p != ZelUnordered_ZelString__ZelVoidPtrEnd(&store->focusIndex);
             p = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(p))
            if (!ZelStringEqual(&EntryAt(p)->cascadeId, cascadeId))
                store->kind->report(EntryAt(p), ZELCSCONFDATAPARSERITEMTYPE_Add, &list.list);
    }
    // Marked full and put in even when empty, so the newcomer is told that there is nothing
    // instead of hearing nothing.
    return ZelCsConfDataStorePutTable(store, result, ZEL_TRUE, &list.list, ZEL_TRUE, NULL, operation);
}

// The callers give either a participantUri or a focusId and pass null for the other, so one kind
// of departure does not touch the other kind's entries.
ZelBool Left(ZelCsConfDataStore *store, const ZelString *participantUri, const ZelString *focusId,
             ZelCsConfDataMessage *result, ZelBool *updated, const char *operation)
{
    ScopedList list(store->kind);
    if (!ZelCsConfDataStoreClearWithResultList(store, participantUri, focusId, &list.list))
    {
        ZEL_CS_CONF_DATA_ERROR("ConfData%sData%s: Error clearing %s data.", store->kind->name, operation,
                               store->kind->word);
        return ZEL_FALSE;
    }
    return ZelCsConfDataStorePutTable(store, result, ZEL_FALSE, &list.list, ZEL_FALSE, updated, operation);
}

// The update loop of a received table: each item applied on its own, one
// item's failure never stopping the others.
void ApplyItems(ZelCsConfDataStore *store, const ZelCsConfDataAnyList *items, const char *operation,
                const ZelString *focusId, const ZelString *cascadeId, const ZelString *publisher,
                ZelCsConfDataAnyList *result)
{
    const ZelCsConfDataStoreKind *kind = store->kind;
    ZelUint32 count = kind->listSize(items);
    for (ZelUint32 i = 0; i < count; ++i)
    {
        // A publisher alone decides which handler runs, so a notify has to pass null for it.
        // focusId and cascadeId reach only the notify handler.
        ZelCsConfDataItemOutcome outcome = publisher != NULL
                                               ? kind->publishItem(store, items, i, publisher, result)
                                               : kind->notifyItem(store, items, i, focusId, cascadeId, result);
        unsigned long n = i;
        switch (outcome)
        {
        case ZEL_CS_CONF_DATA_ITEM_APPLIED:
            break;
        case ZEL_CS_CONF_DATA_ITEM_UNREADABLE:
            ZEL_CS_CONF_DATA_ERROR("ConfData%sData%s: Error getting %s %lu information from added list, skipping.",
                                   kind->name, operation, kind->word, n);
            break;
        case ZEL_CS_CONF_DATA_ITEM_REMOVE_FAILED:
            ZEL_CS_CONF_DATA_WARNING("ConfData%sData%s: Could not remove %s %lu from table, skipping.", kind->name,
                                     operation, kind->word, n);
            break;
        case ZEL_CS_CONF_DATA_ITEM_CHANGE_FAILED:
            ZEL_CS_CONF_DATA_WARNING("ConfData%sData%s: Could not change %s %lu information in table, skipping.",
                                     kind->name, operation, kind->word, n);
            break;
        case ZEL_CS_CONF_DATA_ITEM_ADD_FAILED:
            ZEL_CS_CONF_DATA_WARNING("ConfData%sData%s: Could not add %s %lu to table, skipping.", kind->name,
                                     operation, kind->word, n);
            break;
        case ZEL_CS_CONF_DATA_ITEM_FOREIGN_URI:
            ZEL_CS_CONF_DATA_WARNING(
                "ConfData%sData%s: Participant URI of %s %lu does not match that of the publisher, skipping.",
                kind->name, operation, kind->word, n);
            break;
        case ZEL_CS_CONF_DATA_ITEM_UNKNOWN_TYPE:
            ZEL_CS_CONF_DATA_LOG(publisher != NULL && kind->publishUnknownWarns ? ZEL_LOG_LEVEL_WARNING
                                                                                 : ZEL_LOG_LEVEL_ERROR,
                                 "ConfData%sData%s: Unknown item type in %s %lu information, skipping.", kind->name,
                                 operation, kind->word, n);
            break;
        }
    }
}

}  // namespace

ZelBool ZelCsConfDataStoreEndpointAdded(ZelCsConfDataStore *store, ZelCsConfDataMessage *result)
{
    if (store == NULL || result == NULL)
        return ZEL_FALSE;
    return Added(store, NULL, result, "EndpointAdded");
}

// The cascadeId is required here because Added takes a null one to mean an endpoint and would then
// send every entry, this cascade's own included.
ZelBool ZelCsConfDataStoreCascadeAdded(ZelCsConfDataStore *store, const ZelString *cascadeId,
                                       ZelCsConfDataMessage *result)
{
    if (store == NULL || cascadeId == NULL || result == NULL)
        return ZEL_FALSE;
    return Added(store, cascadeId, result, "CascadeAdded");
}

// Only the participant's direct entries go. Those that came through a focus stay until
// ZelCsConfDataStoreCascadeLeft or a message from that focus removes them. The result and updated
// are left alone when there was nothing to remove.
ZelBool ZelCsConfDataStoreEndpointLeft(ZelCsConfDataStore *store, const ZelString *participantUri,
                                       ZelCsConfDataMessage *result, ZelBool *updated)
{
    if (store == NULL || participantUri == NULL || result == NULL || updated == NULL)
        return ZEL_FALSE;
    return Left(store, participantUri, NULL, result, updated, "EndpointLeft");
}

ZelBool ZelCsConfDataStoreCascadeLeft(ZelCsConfDataStore *store, const ZelString *focusId,
                                      ZelCsConfDataMessage *result, ZelBool *updated)
{
    if (store == NULL || focusId == NULL || result == NULL || updated == NULL)
        return ZEL_FALSE;
    return Left(store, NULL, focusId, result, updated, "CascadeLeft");
}

// Applies a table received from a focus, or from no focus when focusId is null, and gathers what
// changed into result. A message for which tableFull answers false changes nothing and is still a
// success. Items that fail are skipped, so a true answer does not mean that every item was
// applied.
ZelBool ZelCsConfDataStoreRecvdNotify(ZelCsConfDataStore *store, const ZelCsConfDataMessage *message,
                                      const ZelString *focusId, const ZelString *cascadeId,
                                      ZelCsConfDataMessage *result, ZelBool *updated)
{
    if (store == NULL || message == NULL || result == NULL || updated == NULL)
        return ZEL_FALSE;
    const ZelCsConfDataStoreKind *kind = store->kind;
    ZelUint8 full = 0;
    if (!kind->tableFull(message, &full))
        return ZEL_TRUE;
    ZelCsConfDataAnyList *items = NULL;
    if (!kind->tableGet(message, &items))
    {
        ZEL_CS_CONF_DATA_ERROR("ConfData%sDataRecvdNotify: Error getting %s information from message.", kind->name,
                               kind->word);
        return ZEL_FALSE;
    }
    ScopedList list(kind);
    bool cleared = false;
    // A full table replaces what its sender had given before. With local entry D and entries A and
    // B from f1, a full table from f1 lists a Remove for A and for B before its items are applied,
    // and D stays.
    if (full)
    {
        if (focusId == NULL)
        {
            // Without a focusId the table replaces the whole store, D included. No Remove items
            // are made for this, which is why the result must then be marked full.
            ZelCsConfDataStoreClear(store);
            cleared = true;
        }
        else if (!ZelCsConfDataStoreClearWithResultList(store, NULL, focusId, &list.list))
        {
            ZEL_CS_CONF_DATA_ERROR(
                "ConfData%sDataRecvdNotify: Error removing exsting %s with specified focusId, aborting update.",
                kind->name, kind->plural);
            return ZEL_FALSE;
        }
    }
    ZEL_CS_CONF_DATA_INFO("ConfData%sDataRecvdNotify: Updating %lu %s in table (fullUpdate = %d).", kind->name,
                          (unsigned long)kind->listSize(items), kind->plural, (int)full);
    ApplyItems(store, items, "RecvdNotify", focusId, cascadeId, NULL, &list.list);
    // After a whole clear the table is put in even when no item came of it, because an empty full
    // table is then the only sign that the old entries are gone. Otherwise only real changes are
    // sent on.
    return ZelCsConfDataStorePutTable(store, result, cleared ? 1 : 0, &list.list, cleared ? ZEL_TRUE : ZEL_FALSE,
                                      updated, "RecvdNotify");
}

// Applies a table published by an endpoint. The participantUri is tested only after tableFull, so
// a message that has nothing for this kind succeeds even without one.
ZelBool ZelCsConfDataStoreRecvdPublish(ZelCsConfDataStore *store, const ZelCsConfDataMessage *message,
                                       const ZelString *participantUri, ZelCsConfDataMessage *result,
                                       ZelBool *updated)
{
    if (store == NULL || message == NULL || result == NULL || updated == NULL)
        return ZEL_FALSE;
    const ZelCsConfDataStoreKind *kind = store->kind;
    ZelUint8 full = 0;
    if (!kind->tableFull(message, &full))
        return ZEL_TRUE;
    if (participantUri == NULL)
    {
        ZEL_CS_CONF_DATA_ERROR("ConfData%sDataRecvdPublish: %s information can only be updated by endpoints.",
                               kind->name, kind->name);
        return ZEL_FALSE;
    }
    ZelCsConfDataAnyList *items = NULL;
    if (!kind->tableGet(message, &items))
    {
        ZEL_CS_CONF_DATA_ERROR("ConfData%sDataRecvdPublish: Error getting %s information from message.", kind->name,
                               kind->word);
        return ZEL_FALSE;
    }
    ScopedList list(kind);
    // A full publish first removes this participant's direct entries only; those of other
    // participants and those that came through a focus stay.
    if (full && !ZelCsConfDataStoreClearWithResultList(store, participantUri, NULL, &list.list))
    {
        ZEL_CS_CONF_DATA_ERROR(
            "ConfData%sDataRecvdPublish: Error removing exsting %s with specified participantUri, aborting update.",
            kind->name, kind->plural);
        return ZEL_FALSE;
    }
    ZEL_CS_CONF_DATA_INFO("ConfData%sDataRecvdPublish: Updating %lu %s in table (fullUpdate = %d).", kind->name,
                          (unsigned long)kind->listSize(items), kind->plural, (int)full);
    ApplyItems(store, items, "RecvdPublish", NULL, NULL, participantUri, &list.list);
    // The result table is never Full: it holds what this publisher changed.
    return ZelCsConfDataStorePutTable(store, result, 0, &list.list, ZEL_FALSE, updated, "RecvdPublish");
}

// Asserts the rules the other functions depend on and changes nothing. It must be called between
// operations, not within one, since an entry halfway through Insert or Unlink breaks them.
void ZelCsConfDataStoreCheck(const ZelCsConfDataStore *store)
{
    if (!g_invariantChecks)
        return;
    const ZelCsConfDataStoreKind *kind = store->kind;
    ZelUint32 size = ZelUnordered_ZelString__ZelVoidPtrSize(&store->entries);
    // Entries in neither index or in both would upset this sum. The loop below then tests each
    // entry's own positions, which finds faults that cancel out in the counts.
    ZEL_ASSERT(size == ZelUnordered_ZelString__ZelVoidPtrSize(&store->directIndex) +
                           ZelUnordered_ZelString__ZelVoidPtrSize(&store->focusIndex));
    if (kind->endpointIndex)
        ZEL_ASSERT(size == ZelUnordered_ZelString__ZelVoidPtrSize(&store->endpointIndex));
    if (kind->localFirst)
        ZEL_ASSERT(ZelUnordered_ZelString__ZelVoidPtrSize(&store->directIndex) <= 1);
    for (ZelCsConfDataStorePosition *p = ZelUnordered_ZelString__ZelVoidPtrBegin(&store->entries);
         p != ZelUnordered_ZelString__ZelVoidPtrEnd(&store->entries);
         p = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(p))
    {
        const ZelCsConfDataEntryHead *entry = EntryAt(p);
        ZEL_ASSERT(entry->owner == store);
        ZEL_ASSERT(entry->entryPosition == p);
        ZEL_ASSERT(ZelStringEqual(&p->value.first, &entry->key));
        bool direct = ZelStringLength(&entry->focusId) == 0;
        ZEL_ASSERT(direct ? entry->directPosition != NULL && entry->focusPosition == NULL
                          : entry->focusPosition != NULL && entry->directPosition == NULL);
        const ZelCsConfDataStorePosition *index = direct ? entry->directPosition : entry->focusPosition;
        // Tests the way back from the index node to the entry. The cast only drops const to suit
        // EntryAt, which does not write.
        ZEL_ASSERT(EntryAt((ZelCsConfDataStorePosition *)index) == entry);
        // The maps keep their own copies of the keys, so this catches an entry whose
        // participantUri or focusId was edited while it was stored.
        ZEL_ASSERT(ZelStringEqual(&index->value.first, direct ? &entry->participantUri : &entry->focusId));
        if (kind->endpointIndex)
        {
            ZEL_ASSERT(entry->endpointPosition != NULL && EntryAt(entry->endpointPosition) == entry);
            ZEL_ASSERT(ZelStringEqual(&entry->endpointPosition->value.first, &entry->endpointId));
        }
    }
    // The kind's own checks come last and can take the shared rules as given.
    if (kind->checkInvariants != NULL)
        kind->checkInvariants(store);
}
