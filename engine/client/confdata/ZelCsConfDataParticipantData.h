// The participant store ZelCsConfDataParticipantData: the conference's
// participants (AltId, EndpointId, ParticipantUri, UserId, client type), their
// clearance and job, and whether their video, audio and share are blocked.
// Entries are keyed by AltId and indexed uniquely by EndpointId; a direct
// participant's ParticipantUri is unique among direct entries. Only the
// clearance, the job and the three flags change while a participant is
// stored. Participants are never published by endpoints; a node that owns
// participants updates them locally (Update, ChangeAllDirect), where the
// direct-only rule keeps it off participants learned through a focus.
//
// Owned by the conference-data object, which serialises every call. Optional
// arguments are null pointers when absent; values are passed as pointers.
#ifndef ZEL_CS_CONF_DATA_PARTICIPANT_DATA_H
#define ZEL_CS_CONF_DATA_PARTICIPANT_DATA_H

#include "ZelCsConfDataMessage.h"
#include "ZelCsConfDataStore.h"
#include "ZelScalarVectors.h"

typedef struct ZelCsConfDataParticipantEntry
{
    ZelCsConfDataEntryHead head;  // key: the AltId; ParticipantUri, EndpointId, focusId, cascadeId
    ZelString userId;             // empty when not given
    ZelCsConfDataClientType clientType;
    ZelCsConfDataClearance clearance;
    ZelCsConfDataJob job;
    ZelUint8 videoBlocked;
    ZelUint8 audioBlocked;
    ZelUint8 shareBlocked;
} ZelCsConfDataParticipantEntry;

typedef struct ZelCsConfDataParticipantData
{
    ZelCsConfDataStore store;
} ZelCsConfDataParticipantData;

// Life and queries, as for the camera store (ZelCsConfDataDeviceData.h).
ZelCsConfDataParticipantData *ZelCsConfDataParticipantDataConstruct(ZelCsConfDataParticipantData *store,
                                                                    ZelAllocator *allocator);
void ZelCsConfDataParticipantDataDestruct(ZelCsConfDataParticipantData *store);
void ZelCsConfDataParticipantDataClear(ZelCsConfDataParticipantData *store);
ZelUint32 ZelCsConfDataParticipantDataGetSize(const ZelCsConfDataParticipantData *store);
ZelCsConfDataParticipantEntry *ZelCsConfDataParticipantDataFind(const ZelCsConfDataParticipantData *store,
                                                                const ZelString *altId);
ZelCsConfDataParticipantEntry *ZelCsConfDataParticipantDataFindByEndpointId(const ZelCsConfDataParticipantData *store,
                                                                            const ZelString *endpointId);
ZelUint32 ZelCsConfDataParticipantDataAddAllToList(const ZelCsConfDataParticipantData *store,
                                                   ZelVector_ZelCsConfDataParserParticipantType *list);
ZelCsConfDataParticipantEntry *ZelCsConfDataParticipantDataGetFirst(const ZelCsConfDataParticipantData *store);
ZelBool ZelCsConfDataParticipantDataAppendEntries(const ZelCsConfDataParticipantData *store,
                                                  ZelVector_ZelVoidPtr *entries);
ZelCsConfDataParticipantEntry *ZelCsConfDataParticipantDataFindAndUnlink(ZelCsConfDataParticipantData *store,
                                                                         const ZelString *altId);
void ZelCsConfDataParticipantDataDestroyEntry(ZelCsConfDataParticipantEntry *entry);
// The entry's AltId.
const ZelString *ZelCsConfDataParticipantEntryGetAltId(const ZelCsConfDataParticipantEntry *entry);

// Updates; one result item per applied change.
// False without a record when AltId, EndpointId, ParticipantUri, a value or a
// flag is absent.
ZelBool ZelCsConfDataParticipantDataAddWithResultList(
    ZelCsConfDataParticipantData *store, const ZelString *altId, const ZelString *participantUri,
    const ZelString *focusId, const ZelString *cascadeId, const ZelString *endpointId, const ZelString *userId,
    const ZelCsConfDataClientType *clientType, const ZelCsConfDataClearance *clearance, const ZelCsConfDataJob *job,
    const ZelUint8 *videoBlocked, const ZelUint8 *audioBlocked, const ZelUint8 *shareBlocked,
    ZelVector_ZelCsConfDataParserParticipantType *result);
ZelBool ZelCsConfDataParticipantDataRemoveWithResultList(ZelCsConfDataParticipantData *store,
                                                         const ZelString *focusId, const ZelString *altId,
                                                         ZelBool directOnly,
                                                         ZelVector_ZelCsConfDataParserParticipantType *result);
ZelBool ZelCsConfDataParticipantDataChangeWithResultList(
    ZelCsConfDataParticipantData *store, const ZelString *altId, const ZelString *participantUri,
    const ZelString *focusId, ZelBool directOnly, const ZelCsConfDataClearance *clearance,
    const ZelCsConfDataJob *job, const ZelUint8 *videoBlocked, const ZelUint8 *audioBlocked,
    const ZelUint8 *shareBlocked, ZelVector_ZelCsConfDataParserParticipantType *result);
ZelBool ZelCsConfDataParticipantDataClearWithResultList(ZelCsConfDataParticipantData *store,
                                                        const ZelString *participantUri, const ZelString *focusId,
                                                        ZelVector_ZelCsConfDataParserParticipantType *result);

// Conference events, as for the camera store; a publish changes nothing.
ZelBool ZelCsConfDataParticipantDataEndpointAdded(ZelCsConfDataParticipantData *store, ZelCsConfDataMessage *result);
ZelBool ZelCsConfDataParticipantDataEndpointLeft(ZelCsConfDataParticipantData *store, const ZelString *participantUri,
                                                 ZelCsConfDataMessage *result, ZelBool *updated);
ZelBool ZelCsConfDataParticipantDataCascadeAdded(ZelCsConfDataParticipantData *store, const ZelString *cascadeId,
                                                 ZelCsConfDataMessage *result);
ZelBool ZelCsConfDataParticipantDataCascadeLeft(ZelCsConfDataParticipantData *store, const ZelString *focusId,
                                                ZelCsConfDataMessage *result, ZelBool *updated);
ZelBool ZelCsConfDataParticipantDataRecvdNotify(ZelCsConfDataParticipantData *store,
                                                const ZelCsConfDataMessage *message, const ZelString *focusId,
                                                const ZelString *cascadeId, ZelCsConfDataMessage *result,
                                                ZelBool *updated);
ZelBool ZelCsConfDataParticipantDataRecvdPublish(ZelCsConfDataParticipantData *store,
                                                 const ZelCsConfDataMessage *message,
                                                 const ZelString *participantUri, ZelCsConfDataMessage *result,
                                                 ZelBool *updated);

// Local updates of this node's own (direct) participants; false only for a
// null store, result message or flag pointer.
ZelBool ZelCsConfDataParticipantDataUpdate(ZelCsConfDataParticipantData *store, ZelCsConfDataParserItemType infoType,
                                           const ZelString *altId, const ZelString *endpointId,
                                           const ZelString *participantUri, const ZelString *userId,
                                           const ZelCsConfDataClientType *clientType,
                                           const ZelCsConfDataClearance *clearance, const ZelCsConfDataJob *job,
                                           const ZelUint8 *videoBlocked, const ZelUint8 *audioBlocked,
                                           const ZelUint8 *shareBlocked, ZelCsConfDataMessage *result,
                                           ZelBool *updated);
// Sets the given flags on every direct participant, reporting a Change with
// only the flags that differed.
ZelBool ZelCsConfDataParticipantDataChangeAllDirect(ZelCsConfDataParticipantData *store, const ZelUint8 *videoBlocked,
                                                    const ZelUint8 *audioBlocked, const ZelUint8 *shareBlocked,
                                                    ZelCsConfDataMessage *result, ZelBool *updated);

#endif  // ZEL_CS_CONF_DATA_PARTICIPANT_DATA_H
