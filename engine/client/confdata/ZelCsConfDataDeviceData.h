// The camera store ZelCsConfDataCameraData and the recorder store
// ZelCsConfDataRecorderData: the devices that endpoints publish, keyed by
// (AltId, CameraId) or (AltId, RecorderId), each held under its publisher's
// ParticipantUri (direct entries) or under the focusId it was learned
// through. The two stores are one shape; the recorder store also keeps its
// entries' status flags and counts the recordings and webcasts running.
//
// Owned by the conference-data object (ZelCsConfData.h), which serialises
// every call. Optional texts are null pointers when absent.
#ifndef ZEL_CS_CONF_DATA_DEVICE_DATA_H
#define ZEL_CS_CONF_DATA_DEVICE_DATA_H

#include "ZelCsConfDataMessage.h"
#include "ZelCsConfDataStore.h"
#include "ZelScalarVectors.h"

// One stored camera or recorder.
typedef struct ZelCsConfDataDeviceEntry
{
    ZelCsConfDataEntryHead head;  // ParticipantUri, focusId, cascadeId, bookkeeping
    ZelString altId;
    ZelString deviceId;  // CameraId or RecorderId
    ZelString name;
    ZelString type;
    ZelString control;
    ZelString source;
    ZelString status;  // the status text
    ZelCsConfDataRecorderStatus statusFlags;  // recorders: the flags parsed from status
} ZelCsConfDataDeviceEntry;
typedef ZelCsConfDataDeviceEntry ZelCsConfDataCameraEntry;
typedef ZelCsConfDataDeviceEntry ZelCsConfDataRecorderEntry;

typedef struct ZelCsConfDataCameraData
{
    ZelCsConfDataStore store;
} ZelCsConfDataCameraData;

typedef struct ZelCsConfDataRecorderData
{
    ZelCsConfDataStore store;
    ZelUint32 recording;   // stored recorders whose flags hold Recording
    ZelUint32 webcasting;  // stored recorders whose flags hold WebCasting
} ZelCsConfDataRecorderData;

// The operations, the same for both stores (Camera shown):
// - Construct(store, allocator): the store or null (nothing left built).
// - Destruct(store): the maps; empty the store first.
// - Clear(store): destroys every entry, reporting nothing (recorder counters 0).
// - GetSize, Find(AltId, id), AddAllToList(list): an Add item per entry; the count.
// - GetFirst, AppendEntries(vector of entry pointers), FindAndUnlink(AltId, id):
//   the entry handed to the caller, who destroys it with DestroyEntry.
// - AddWithResultList, RemoveWithResultList, ChangeWithResultList,
//   ClearWithResultList: one result item per applied change.
// - EndpointAdded, EndpointLeft, CascadeAdded, CascadeLeft, RecvdNotify,
//   RecvdPublish: the conference events; the store's table goes into the
//   result message and *updated is set when Left, Notify or Publish put one
//   there (never reset).
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_STORE(Kind)                                                              \
    ZelCsConfData##Kind##Data *ZelCsConfData##Kind##DataConstruct(ZelCsConfData##Kind##Data *store,              \
                                                                  ZelAllocator *allocator);                      \
    void ZelCsConfData##Kind##DataDestruct(ZelCsConfData##Kind##Data *store);                                    \
    void ZelCsConfData##Kind##DataClear(ZelCsConfData##Kind##Data *store);                                       \
    ZelUint32 ZelCsConfData##Kind##DataGetSize(const ZelCsConfData##Kind##Data *store);                          \
    ZelCsConfData##Kind##Entry *ZelCsConfData##Kind##DataFind(const ZelCsConfData##Kind##Data *store,            \
                                                               const ZelString *altId, const ZelString *id);     \
    ZelUint32 ZelCsConfData##Kind##DataAddAllToList(const ZelCsConfData##Kind##Data *store,                      \
                                                    ZelVector_ZelCsConfDataParser##Kind##Type *list);            \
    ZelCsConfData##Kind##Entry *ZelCsConfData##Kind##DataGetFirst(const ZelCsConfData##Kind##Data *store);      \
    ZelBool ZelCsConfData##Kind##DataAppendEntries(const ZelCsConfData##Kind##Data *store,                       \
                                                   ZelVector_ZelVoidPtr *entries);                               \
    ZelCsConfData##Kind##Entry *ZelCsConfData##Kind##DataFindAndUnlink(ZelCsConfData##Kind##Data *store,         \
                                                                       const ZelString *altId,                   \
                                                                       const ZelString *id);                     \
    void ZelCsConfData##Kind##DataDestroyEntry(ZelCsConfData##Kind##Entry *entry);                               \
    ZelBool ZelCsConfData##Kind##DataAddWithResultList(                                                          \
        ZelCsConfData##Kind##Data *store, const ZelString *participantUri, const ZelString *altId,               \
        const ZelString *focusId, const ZelString *cascadeId, const ZelString *id, const ZelString *name,        \
        const ZelString *type, const ZelString *control, const ZelString *source, const ZelString *status,       \
        ZelVector_ZelCsConfDataParser##Kind##Type *result);                                                      \
    ZelBool ZelCsConfData##Kind##DataRemoveWithResultList(                                                       \
        ZelCsConfData##Kind##Data *store, const ZelString *participantUri, const ZelString *altId,               \
        const ZelString *id, const ZelString *focusId, ZelVector_ZelCsConfDataParser##Kind##Type *result);      \
    ZelBool ZelCsConfData##Kind##DataChangeWithResultList(                                                       \
        ZelCsConfData##Kind##Data *store, const ZelString *focusId, const ZelString *participantUri,             \
        const ZelString *altId, const ZelString *id, const ZelString *name, const ZelString *type,               \
        const ZelString *control, const ZelString *source, const ZelString *status,                              \
        ZelVector_ZelCsConfDataParser##Kind##Type *result);                                                      \
    ZelBool ZelCsConfData##Kind##DataClearWithResultList(ZelCsConfData##Kind##Data *store,                       \
                                                         const ZelString *participantUri,                        \
                                                         const ZelString *focusId,                               \
                                                         ZelVector_ZelCsConfDataParser##Kind##Type *result);     \
    ZelBool ZelCsConfData##Kind##DataEndpointAdded(ZelCsConfData##Kind##Data *store,                             \
                                                   ZelCsConfDataMessage *result);                                \
    ZelBool ZelCsConfData##Kind##DataEndpointLeft(ZelCsConfData##Kind##Data *store,                              \
                                                  const ZelString *participantUri, ZelCsConfDataMessage *result, \
                                                  ZelBool *updated);                                             \
    ZelBool ZelCsConfData##Kind##DataCascadeAdded(ZelCsConfData##Kind##Data *store, const ZelString *cascadeId,  \
                                                  ZelCsConfDataMessage *result);                                 \
    ZelBool ZelCsConfData##Kind##DataCascadeLeft(ZelCsConfData##Kind##Data *store, const ZelString *focusId,     \
                                                 ZelCsConfDataMessage *result, ZelBool *updated);                \
    ZelBool ZelCsConfData##Kind##DataRecvdNotify(ZelCsConfData##Kind##Data *store,                               \
                                                 const ZelCsConfDataMessage *message, const ZelString *focusId,  \
                                                 const ZelString *cascadeId, ZelCsConfDataMessage *result,       \
                                                 ZelBool *updated);                                              \
    ZelBool ZelCsConfData##Kind##DataRecvdPublish(ZelCsConfData##Kind##Data *store,                              \
                                                  const ZelCsConfDataMessage *message,                           \
                                                  const ZelString *participantUri, ZelCsConfDataMessage *result, \
                                                  ZelBool *updated);

ZEL_CS_CONF_DATA_DECLARE_DEVICE_STORE(Camera)
ZEL_CS_CONF_DATA_DECLARE_DEVICE_STORE(Recorder)

#endif  // ZEL_CS_CONF_DATA_DEVICE_DATA_H
