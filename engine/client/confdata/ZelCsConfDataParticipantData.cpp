// The participant store over the shared store pattern: keyed by AltId,
// uniquely indexed by EndpointId, one direct entry per ParticipantUri.
#include "ZelCsConfDataParticipantData.h"

#include <stdio.h>
#include <string.h>

#include "ZelCsConfDataInternal.h"
#include "ZelCsConfDataStoreCore.h"

namespace
{

ZelCsConfDataParticipantEntry *Participant(ZelCsConfDataEntryHead *head) { return (ZelCsConfDataParticipantEntry *)head; }
const ZelCsConfDataParticipantEntry *Participant(const ZelCsConfDataEntryHead *head)
{
    return (const ZelCsConfDataParticipantEntry *)head;
}

ZEL_CS_CONF_DATA_DEFINE_LIST_GLUE(Participant)

void DestructParticipantFields(ZelCsConfDataEntryHead *head) { ZelStringDestruct(&Participant(head)->userId); }

void DescribeParticipant(const ZelCsConfDataEntryHead *head, char *text, size_t size)
{
    snprintf(text, size, "%s", ZelStringCStr(&head->key));
}

ZelBool ReportParticipant(const ZelCsConfDataEntryHead *head, ZelCsConfDataParserItemType infoType,
                          ZelCsConfDataAnyList *list)
{
    const ZelCsConfDataParticipantEntry *e = Participant(head);
    if (infoType != ZELCSCONFDATAPARSERITEMTYPE_Add)
        return ZelCsConfDataMessageParticipantListAdd(ParticipantV(list), infoType, &head->key, NULL, NULL, NULL, NULL,
                                                      NULL, NULL, NULL, NULL, NULL);
    return ZelCsConfDataMessageParticipantListAdd(ParticipantV(list), infoType, &head->key, &head->endpointId,
                                                  &head->participantUri, &e->userId, &e->clientType, &e->clearance,
                                                  &e->job, &e->videoBlocked, &e->audioBlocked, &e->shareBlocked);
}

ZelBool ParticipantAdd(ZelCsConfDataStore *store, const ZelString *altId, const ZelString *participantUri,
                       const ZelString *focusId, const ZelString *cascadeId, const ZelString *endpointId,
                       const ZelString *userId, const ZelCsConfDataClientType *clientType,
                       const ZelCsConfDataClearance *clearance, const ZelCsConfDataJob *job,
                       const ZelUint8 *videoBlocked, const ZelUint8 *audioBlocked, const ZelUint8 *shareBlocked,
                       ZelCsConfDataAnyList *result)
{
    if (altId == NULL || endpointId == NULL || participantUri == NULL || clientType == NULL || clearance == NULL ||
        job == NULL || videoBlocked == NULL || audioBlocked == NULL || shareBlocked == NULL)
        return ZEL_FALSE;
    ZelCsConfDataEntryHead *head = ZelCsConfDataEntryCreate(store, altId, participantUri, endpointId, focusId, cascadeId);
    if (head != NULL)
    {
        ZelCsConfDataParticipantEntry *e = Participant(head);
        bool made = userId != NULL ? ZelStringConstructCopy(&e->userId, userId) != NULL
                                   : ZelStringConstructDefault(&e->userId, store->allocator) != NULL;
        if (!made)
        {
            ZelCsConfDataEntryDestroy(store->kind, head);
            head = NULL;
        }
    }
    if (head == NULL)
    {
        ZEL_CS_CONF_DATA_ERROR("ZelCsConfDataParticipantDataAddWithResultList: Error creating participant object for: %s.",
                               ZelStringCStr(altId));
        return ZEL_FALSE;
    }
    ZelCsConfDataParticipantEntry *e = Participant(head);
    e->clientType = *clientType;
    e->clearance = *clearance;
    e->job = *job;
    e->videoBlocked = *videoBlocked;
    e->audioBlocked = *audioBlocked;
    e->shareBlocked = *shareBlocked;
    if (!ZelCsConfDataStoreAddEntry(store, head, result))
        return ZEL_FALSE;
    ZEL_CS_CONF_DATA_DEBUG(
        "ZelCsConfDataParticipantDataAddWithResultList: Participant added: %s, %s, %s, %s, %s, %s, %d, %d, %d, %s",
        ZelStringCStr(altId), ZelStringCStr(endpointId), userId != NULL ? ZelStringCStr(userId) : "",
        ZelCsConfDataClientTypeToString(*clientType), ZelCsConfDataClearanceToString(*clearance),
        ZelCsConfDataJobToString(*job), *videoBlocked != 0, *audioBlocked != 0, *shareBlocked != 0,
        ZelStringCStr(participantUri));
    return ZEL_TRUE;
}

ZelBool ParticipantRemove(ZelCsConfDataStore *store, const ZelString *focusId, const ZelString *altId,
                          ZelBool directOnly, ZelCsConfDataAnyList *result)
{
    return ZelCsConfDataStoreRemove(store, altId, altId != NULL ? ZelStringCStr(altId) : "NULL", NULL, focusId,
                                    directOnly, result);
}

ZelBool ParticipantChange(ZelCsConfDataStore *store, const ZelString *altId, const ZelString *participantUri,
                          const ZelString *focusId, ZelBool directOnly, const ZelCsConfDataClearance *clearance,
                          const ZelCsConfDataJob *job, const ZelUint8 *videoBlocked, const ZelUint8 *audioBlocked,
                          const ZelUint8 *shareBlocked, ZelCsConfDataAnyList *result)
{
    const char *description = altId != NULL ? ZelStringCStr(altId) : "NULL";
    ZelCsConfDataEntryHead *head =
        ZelCsConfDataStoreChangeTarget(store, altId, description, participantUri, focusId, directOnly);
    if (head == NULL)
        return ZEL_FALSE;
    if (!ZelCsConfDataMessageParticipantListAdd(ParticipantV(result), ZELCSCONFDATAPARSERITEMTYPE_Change, altId, NULL,
                                                NULL, NULL, NULL, clearance, job, videoBlocked, audioBlocked,
                                                shareBlocked))
    {
        ZEL_CS_CONF_DATA_ERROR("ConfDataParticipantDataChangeWithResultList: Error adding participant to result list: %s",
                               description);
        return ZEL_FALSE;
    }
    ZelCsConfDataParticipantEntry *e = Participant(head);
    if (clearance != NULL)
    {
        e->clearance = *clearance;
        ZEL_CS_CONF_DATA_DEBUG("ConfDataParticipantDataChangeWithResultList: Clearance updated: %s - %s", description,
                               ZelCsConfDataClearanceToString(*clearance));
    }
    if (job != NULL)
    {
        e->job = *job;
        ZEL_CS_CONF_DATA_DEBUG("ConfDataParticipantDataChangeWithResultList: Job updated: %s - %s", description,
                               ZelCsConfDataJobToString(*job));
    }
    const ZelUint8 *given[] = {videoBlocked, audioBlocked, shareBlocked};
    ZelUint8 *stored[] = {&e->videoBlocked, &e->audioBlocked, &e->shareBlocked};
    const char *names[] = {"videoBlocked", "audioBlocked", "shareBlocked"};
    for (int i = 0; i < 3; ++i)
        if (given[i] != NULL)
        {
            *stored[i] = *given[i];
            ZEL_CS_CONF_DATA_DEBUG("ConfDataParticipantDataChangeWithResultList: Participant %s updated: %s - %d",
                                   names[i], description, (int)*given[i]);
        }
    ZelCsConfDataStoreCheck(store);
    return ZEL_TRUE;
}

ZelCsConfDataItemOutcome ParticipantNotifyItem(ZelCsConfDataStore *store, const ZelCsConfDataAnyList *items,
                                               ZelUint32 index, const ZelString *focusId, const ZelString *cascadeId,
                                               ZelCsConfDataAnyList *result)
{
    ZelCsConfDataParserItemType infoType;
    const ZelString *altId, *endpointId, *participantUri, *userId;
    const ZelCsConfDataClientType *clientType;
    const ZelCsConfDataClearance *clearance;
    const ZelCsConfDataJob *job;
    const ZelUint8 *video, *audio, *share;
    if (!ZelCsConfDataMessageParticipantListGet(ParticipantV(items), index, &infoType, &altId, &endpointId,
                                                &participantUri, &userId, &clientType, &clearance, &job, &video,
                                                &audio, &share))
        return ZEL_CS_CONF_DATA_ITEM_UNREADABLE;
    switch (infoType)
    {
    case ZELCSCONFDATAPARSERITEMTYPE_Remove:
        return ParticipantRemove(store, focusId, altId, ZEL_FALSE, result) ? ZEL_CS_CONF_DATA_ITEM_APPLIED
                                                                          : ZEL_CS_CONF_DATA_ITEM_REMOVE_FAILED;
    case ZELCSCONFDATAPARSERITEMTYPE_Change:
        return ParticipantChange(store, altId, NULL, focusId, ZEL_FALSE, clearance, job, video, audio, share, result)
                   ? ZEL_CS_CONF_DATA_ITEM_APPLIED
                   : ZEL_CS_CONF_DATA_ITEM_CHANGE_FAILED;
    case ZELCSCONFDATAPARSERITEMTYPE_Add:
        return ParticipantAdd(store, altId, participantUri, focusId, cascadeId, endpointId, userId, clientType,
                              clearance, job, video, audio, share, result)
                   ? ZEL_CS_CONF_DATA_ITEM_APPLIED
                   : ZEL_CS_CONF_DATA_ITEM_ADD_FAILED;
    default:
        return ZEL_CS_CONF_DATA_ITEM_UNKNOWN_TYPE;
    }
}

const ZelCsConfDataStoreKind kParticipantKind = {
    "Participant", "participant", "participants", ZEL_TRUE, ZEL_TRUE, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, ",,",
    "for indrect participant", sizeof(ZelCsConfDataParticipantEntry), DestructParticipantFields, NULL, NULL,
    DescribeParticipant, ReportParticipant, NULL, ParticipantListConstruct, ParticipantListDestruct,
    ParticipantListSize, ParticipantListEraseLast, ParticipantTableAdd, ParticipantTableGet,
    ZelCsConfDataMessageGetParticipantTableFull, ParticipantNotifyItem, NULL};

ZelCsConfDataAnyList *Any(ZelVector_ZelCsConfDataParserParticipantType *list) { return (ZelCsConfDataAnyList *)list; }

// A local update's result list, put into the message as a non-Full table.
struct LocalList
{
    LocalList() { ParticipantListConstruct(&list); }
    ~LocalList() { ParticipantListDestruct(&list); }
    LocalList(const LocalList &) = delete;
    LocalList &operator=(const LocalList &) = delete;
    ZelCsConfDataAnyList list;
};

}  // namespace

ZelCsConfDataParticipantData *ZelCsConfDataParticipantDataConstruct(ZelCsConfDataParticipantData *store,
                                                                    ZelAllocator *allocator)
{
    if (store == NULL)
        return NULL;
    memset(store, 0, sizeof(*store));
    return ZelCsConfDataStoreConstruct(&store->store, allocator, &kParticipantKind) ? store : NULL;
}

void ZelCsConfDataParticipantDataDestruct(ZelCsConfDataParticipantData *store)
{
    if (store != NULL)
        ZelCsConfDataStoreDestruct(&store->store);
}

void ZelCsConfDataParticipantDataClear(ZelCsConfDataParticipantData *store)
{
    if (store != NULL)
        ZelCsConfDataStoreClear(&store->store);
}

ZelUint32 ZelCsConfDataParticipantDataGetSize(const ZelCsConfDataParticipantData *store)
{
    return store != NULL ? ZelCsConfDataStoreSize(&store->store) : 0;
}

ZelCsConfDataParticipantEntry *ZelCsConfDataParticipantDataFind(const ZelCsConfDataParticipantData *store,
                                                                const ZelString *altId)
{
    return store != NULL ? (ZelCsConfDataParticipantEntry *)ZelCsConfDataStoreFind(&store->store, altId) : NULL;
}

ZelCsConfDataParticipantEntry *ZelCsConfDataParticipantDataFindByEndpointId(const ZelCsConfDataParticipantData *store,
                                                                            const ZelString *endpointId)
{
    if (store == NULL || endpointId == NULL)
        return NULL;
    ZelCsConfDataStorePosition *p = ZelUnordered_ZelString__ZelVoidPtrFind(&store->store.endpointIndex, endpointId);
    return p != ZelUnordered_ZelString__ZelVoidPtrEnd(&store->store.endpointIndex)
               ? (ZelCsConfDataParticipantEntry *)p->value.second
               : NULL;
}

ZelUint32 ZelCsConfDataParticipantDataAddAllToList(const ZelCsConfDataParticipantData *store,
                                                   ZelVector_ZelCsConfDataParserParticipantType *list)
{
    return store != NULL ? ZelCsConfDataStoreAddAllToList(&store->store, Any(list)) : 0;
}

ZelCsConfDataParticipantEntry *ZelCsConfDataParticipantDataGetFirst(const ZelCsConfDataParticipantData *store)
{
    return store != NULL ? (ZelCsConfDataParticipantEntry *)ZelCsConfDataStoreFirst(&store->store) : NULL;
}

ZelBool ZelCsConfDataParticipantDataAppendEntries(const ZelCsConfDataParticipantData *store,
                                                  ZelVector_ZelVoidPtr *entries)
{
    return store != NULL && ZelCsConfDataStoreAppendEntries(&store->store, entries);
}

ZelCsConfDataParticipantEntry *ZelCsConfDataParticipantDataFindAndUnlink(ZelCsConfDataParticipantData *store,
                                                                         const ZelString *altId)
{
    return store != NULL ? (ZelCsConfDataParticipantEntry *)ZelCsConfDataStoreFindAndUnlink(&store->store, altId)
                         : NULL;
}

void ZelCsConfDataParticipantDataDestroyEntry(ZelCsConfDataParticipantEntry *entry)
{
    ZelCsConfDataEntryDestroy(&kParticipantKind, &entry->head);
}

const ZelString *ZelCsConfDataParticipantEntryGetAltId(const ZelCsConfDataParticipantEntry *entry)
{
    return &entry->head.key;
}

ZelBool ZelCsConfDataParticipantDataAddWithResultList(
    ZelCsConfDataParticipantData *store, const ZelString *altId, const ZelString *participantUri,
    const ZelString *focusId, const ZelString *cascadeId, const ZelString *endpointId, const ZelString *userId,
    const ZelCsConfDataClientType *clientType, const ZelCsConfDataClearance *clearance, const ZelCsConfDataJob *job,
    const ZelUint8 *videoBlocked, const ZelUint8 *audioBlocked, const ZelUint8 *shareBlocked,
    ZelVector_ZelCsConfDataParserParticipantType *result)
{
    if (store == NULL || result == NULL)
        return ZEL_FALSE;
    return ParticipantAdd(&store->store, altId, participantUri, focusId, cascadeId, endpointId, userId, clientType,
                          clearance, job, videoBlocked, audioBlocked, shareBlocked, Any(result));
}

ZelBool ZelCsConfDataParticipantDataRemoveWithResultList(ZelCsConfDataParticipantData *store,
                                                         const ZelString *focusId, const ZelString *altId,
                                                         ZelBool directOnly,
                                                         ZelVector_ZelCsConfDataParserParticipantType *result)
{
    if (store == NULL || result == NULL)
        return ZEL_FALSE;
    return ParticipantRemove(&store->store, focusId, altId, directOnly, Any(result));
}

ZelBool ZelCsConfDataParticipantDataChangeWithResultList(
    ZelCsConfDataParticipantData *store, const ZelString *altId, const ZelString *participantUri,
    const ZelString *focusId, ZelBool directOnly, const ZelCsConfDataClearance *clearance,
    const ZelCsConfDataJob *job, const ZelUint8 *videoBlocked, const ZelUint8 *audioBlocked,
    const ZelUint8 *shareBlocked, ZelVector_ZelCsConfDataParserParticipantType *result)
{
    if (store == NULL || result == NULL)
        return ZEL_FALSE;
    return ParticipantChange(&store->store, altId, participantUri, focusId, directOnly, clearance, job, videoBlocked,
                             audioBlocked, shareBlocked, Any(result));
}

ZelBool ZelCsConfDataParticipantDataClearWithResultList(ZelCsConfDataParticipantData *store,
                                                        const ZelString *participantUri, const ZelString *focusId,
                                                        ZelVector_ZelCsConfDataParserParticipantType *result)
{
    if (store == NULL || result == NULL)
        return ZEL_FALSE;
    return ZelCsConfDataStoreClearWithResultList(&store->store, participantUri, focusId, Any(result));
}

ZelBool ZelCsConfDataParticipantDataEndpointAdded(ZelCsConfDataParticipantData *store, ZelCsConfDataMessage *result)
{
    return store != NULL && ZelCsConfDataStoreEndpointAdded(&store->store, result);
}

ZelBool ZelCsConfDataParticipantDataEndpointLeft(ZelCsConfDataParticipantData *store, const ZelString *participantUri,
                                                 ZelCsConfDataMessage *result, ZelBool *updated)
{
    return store != NULL && ZelCsConfDataStoreEndpointLeft(&store->store, participantUri, result, updated);
}

ZelBool ZelCsConfDataParticipantDataCascadeAdded(ZelCsConfDataParticipantData *store, const ZelString *cascadeId,
                                                 ZelCsConfDataMessage *result)
{
    return store != NULL && ZelCsConfDataStoreCascadeAdded(&store->store, cascadeId, result);
}

ZelBool ZelCsConfDataParticipantDataCascadeLeft(ZelCsConfDataParticipantData *store, const ZelString *focusId,
                                                ZelCsConfDataMessage *result, ZelBool *updated)
{
    return store != NULL && ZelCsConfDataStoreCascadeLeft(&store->store, focusId, result, updated);
}

ZelBool ZelCsConfDataParticipantDataRecvdNotify(ZelCsConfDataParticipantData *store,
                                                const ZelCsConfDataMessage *message, const ZelString *focusId,
                                                const ZelString *cascadeId, ZelCsConfDataMessage *result,
                                                ZelBool *updated)
{
    return store != NULL && ZelCsConfDataStoreRecvdNotify(&store->store, message, focusId, cascadeId, result, updated);
}

ZelBool ZelCsConfDataParticipantDataRecvdPublish(ZelCsConfDataParticipantData *store,
                                                 const ZelCsConfDataMessage *message,
                                                 const ZelString *participantUri, ZelCsConfDataMessage *result,
                                                 ZelBool *updated)
{
    (void)store;
    (void)message;
    (void)participantUri;
    (void)result;
    (void)updated;
    return ZEL_TRUE;
}

ZelBool ZelCsConfDataParticipantDataUpdate(ZelCsConfDataParticipantData *store, ZelCsConfDataParserItemType infoType,
                                           const ZelString *altId, const ZelString *endpointId,
                                           const ZelString *participantUri, const ZelString *userId,
                                           const ZelCsConfDataClientType *clientType,
                                           const ZelCsConfDataClearance *clearance, const ZelCsConfDataJob *job,
                                           const ZelUint8 *videoBlocked, const ZelUint8 *audioBlocked,
                                           const ZelUint8 *shareBlocked, ZelCsConfDataMessage *result,
                                           ZelBool *updated)
{
    if (store == NULL || result == NULL || updated == NULL)
        return ZEL_FALSE;
    const char *id = altId != NULL ? ZelStringCStr(altId) : "NULL";
    LocalList list;
    switch (infoType)
    {
    case ZELCSCONFDATAPARSERITEMTYPE_Remove:
        ZEL_CS_CONF_DATA_INFO("ZelCsConfDataParticipantDataUpdate: Removing participant %s from table.", id);
        if (!ParticipantRemove(&store->store, NULL, altId, ZEL_TRUE, &list.list))
            ZEL_CS_CONF_DATA_WARNING("ZelCsConfDataParticipantDataUpdate: Could not remove participant %s from table, skipping.",
                                     id);
        break;
    case ZELCSCONFDATAPARSERITEMTYPE_Change:
        ZEL_CS_CONF_DATA_INFO("ZelCsConfDataParticipantDataUpdate: Updating participant %s in table.", id);
        if (!ParticipantChange(&store->store, altId, NULL, NULL, ZEL_TRUE, clearance, job, videoBlocked, audioBlocked,
                               shareBlocked, &list.list))
            ZEL_CS_CONF_DATA_WARNING(
                "ZelCsConfDataParticipantDataUpdate: Could not change participant %s information in table, skipping.", id);
        break;
    case ZELCSCONFDATAPARSERITEMTYPE_Add:
        ZEL_CS_CONF_DATA_INFO("ZelCsConfDataParticipantDataUpdate: Adding participant %s to table.", id);
        if (!ParticipantAdd(&store->store, altId, participantUri, NULL, NULL, endpointId, userId, clientType, clearance,
                            job, videoBlocked, audioBlocked, shareBlocked, &list.list))
            ZEL_CS_CONF_DATA_WARNING("ZelCsConfDataParticipantDataUpdate: Could not add participant %s to table, skipping.",
                                     id);
        break;
    default:
        ZEL_CS_CONF_DATA_ERROR("ZelCsConfDataParticipantDataUpdate: Unknown item type in participant %s information, skipping.",
                               id);
        break;
    }
    if (ParticipantListSize(&list.list) != 0 && !ParticipantTableAdd(result, 0, &list.list))
    {
        ZEL_CS_CONF_DATA_ERROR("ZelCsConfDataParticipantDataUpdate: Error adding participant info to resultMessage.");
        return ZEL_FALSE;
    }
    if (ParticipantListSize(&list.list) != 0)
        *updated = ZEL_TRUE;
    return ZEL_TRUE;
}

ZelBool ZelCsConfDataParticipantDataChangeAllDirect(ZelCsConfDataParticipantData *store, const ZelUint8 *videoBlocked,
                                                    const ZelUint8 *audioBlocked, const ZelUint8 *shareBlocked,
                                                    ZelCsConfDataMessage *result, ZelBool *updated)
{
    if (store == NULL || result == NULL || updated == NULL)
        return ZEL_FALSE;
    LocalList list;
    const ZelUint8 *given[] = {videoBlocked, audioBlocked, shareBlocked};
    ZelUnordered_ZelString__ZelVoidPtr *direct = &store->store.directIndex;
    for (ZelCsConfDataStorePosition *p = ZelUnordered_ZelString__ZelVoidPtrBegin(direct);
         p != ZelUnordered_ZelString__ZelVoidPtrEnd(direct); p = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(p))
    {
        ZelCsConfDataParticipantEntry *e = (ZelCsConfDataParticipantEntry *)p->value.second;
        ZelUint8 *stored[] = {&e->videoBlocked, &e->audioBlocked, &e->shareBlocked};
        const ZelUint8 *changed[3] = {NULL, NULL, NULL};
        bool any = false;
        for (int i = 0; i < 3; ++i)
            if (given[i] != NULL && *given[i] != *stored[i])
            {
                *stored[i] = *given[i];
                changed[i] = given[i];
                any = true;
            }
        if (any && !ZelCsConfDataMessageParticipantListAdd(ParticipantV(&list.list), ZELCSCONFDATAPARSERITEMTYPE_Change,
                                                           &e->head.key, NULL, NULL, NULL, NULL, NULL, NULL,
                                                           changed[0], changed[1], changed[2]))
            ZEL_CS_CONF_DATA_ERROR("ZelCsConfDataParticipantDataChangeAllDirect: Error adding participant to result list: %s",
                                   ZelStringCStr(&e->head.key));
    }
    if (ParticipantListSize(&list.list) != 0)
    {
        if (!ParticipantTableAdd(result, 0, &list.list))
        {
            ZEL_CS_CONF_DATA_ERROR("ZelCsConfDataParticipantDataChangeAllDirect: Error adding participant info to resultMessage.");
            return ZEL_FALSE;
        }
        *updated = ZEL_TRUE;
    }
    return ZEL_TRUE;
}
