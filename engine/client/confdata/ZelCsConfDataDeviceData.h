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

// The stores' operations by their full names: X(operation, camera store's,
// recorder store's).
#define ZEL_CS_CONF_DATA_DEVICE_OPERATIONS(X)                                                                        \
    X(Construct, ZelCsConfDataCameraDataConstruct, ZelCsConfDataRecorderDataConstruct)                               \
    X(Destruct, ZelCsConfDataCameraDataDestruct, ZelCsConfDataRecorderDataDestruct)                                  \
    X(Clear, ZelCsConfDataCameraDataClear, ZelCsConfDataRecorderDataClear)                                           \
    X(GetSize, ZelCsConfDataCameraDataGetSize, ZelCsConfDataRecorderDataGetSize)                                     \
    X(Find, ZelCsConfDataCameraDataFind, ZelCsConfDataRecorderDataFind)                                              \
    X(AddAllToList, ZelCsConfDataCameraDataAddAllToList, ZelCsConfDataRecorderDataAddAllToList)                      \
    X(GetFirst, ZelCsConfDataCameraDataGetFirst, ZelCsConfDataRecorderDataGetFirst)                                  \
    X(AppendEntries, ZelCsConfDataCameraDataAppendEntries, ZelCsConfDataRecorderDataAppendEntries)                   \
    X(FindAndUnlink, ZelCsConfDataCameraDataFindAndUnlink, ZelCsConfDataRecorderDataFindAndUnlink)                   \
    X(DestroyEntry, ZelCsConfDataCameraDataDestroyEntry, ZelCsConfDataRecorderDataDestroyEntry)                      \
    X(AddWithResultList, ZelCsConfDataCameraDataAddWithResultList, ZelCsConfDataRecorderDataAddWithResultList)       \
    X(RemoveWithResultList, ZelCsConfDataCameraDataRemoveWithResultList,                                             \
      ZelCsConfDataRecorderDataRemoveWithResultList)                                                                 \
    X(ChangeWithResultList, ZelCsConfDataCameraDataChangeWithResultList,                                             \
      ZelCsConfDataRecorderDataChangeWithResultList)                                                                 \
    X(ClearWithResultList, ZelCsConfDataCameraDataClearWithResultList, ZelCsConfDataRecorderDataClearWithResultList) \
    X(EndpointAdded, ZelCsConfDataCameraDataEndpointAdded, ZelCsConfDataRecorderDataEndpointAdded)                   \
    X(EndpointLeft, ZelCsConfDataCameraDataEndpointLeft, ZelCsConfDataRecorderDataEndpointLeft)                      \
    X(CascadeAdded, ZelCsConfDataCameraDataCascadeAdded, ZelCsConfDataRecorderDataCascadeAdded)                      \
    X(CascadeLeft, ZelCsConfDataCameraDataCascadeLeft, ZelCsConfDataRecorderDataCascadeLeft)                         \
    X(RecvdNotify, ZelCsConfDataCameraDataRecvdNotify, ZelCsConfDataRecorderDataRecvdNotify)                         \
    X(RecvdPublish, ZelCsConfDataCameraDataRecvdPublish, ZelCsConfDataRecorderDataRecvdPublish)

// The declaration of each operation, given its full name.
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_Construct(Kind, function)         \
    ZelCsConfData##Kind##Data *function(ZelCsConfData##Kind##Data *store, \
                                        ZelAllocator *allocator);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_Destruct(Kind, function) \
    void function(ZelCsConfData##Kind##Data *store);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_Clear(Kind, function) \
    void function(ZelCsConfData##Kind##Data *store);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_GetSize(Kind, function) \
    ZelUint32 function(const ZelCsConfData##Kind##Data *store);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_Find(Kind, function)                     \
    ZelCsConfData##Kind##Entry *function(const ZelCsConfData##Kind##Data *store, \
                                         const ZelString *altId, const ZelString *id);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_AddAllToList(Kind, function)     \
    ZelUint32 function(const ZelCsConfData##Kind##Data *store,           \
                       ZelVector_ZelCsConfDataParser##Kind##Type *list);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_GetFirst(Kind, function)                  \
    ZelCsConfData##Kind##Entry *function(const ZelCsConfData##Kind##Data *store);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_AppendEntries(Kind, function) \
    ZelBool function(const ZelCsConfData##Kind##Data *store,          \
                     ZelVector_ZelVoidPtr *entries);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_FindAndUnlink(Kind, function)      \
    ZelCsConfData##Kind##Entry *function(ZelCsConfData##Kind##Data *store, \
                                         const ZelString *altId,           \
                                         const ZelString *id);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_DestroyEntry(Kind, function) \
    void function(ZelCsConfData##Kind##Entry *entry);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_AddWithResultList(Kind, function)                                  \
    ZelBool function(                                                                                      \
        ZelCsConfData##Kind##Data *store, const ZelString *participantUri, const ZelString *altId,         \
        const ZelString *focusId, const ZelString *cascadeId, const ZelString *id, const ZelString *name,  \
        const ZelString *type, const ZelString *control, const ZelString *source, const ZelString *status, \
        ZelVector_ZelCsConfDataParser##Kind##Type *result);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_RemoveWithResultList(Kind, function)                               \
    ZelBool function(                                                                                      \
        ZelCsConfData##Kind##Data *store, const ZelString *participantUri, const ZelString *altId,         \
        const ZelString *id, const ZelString *focusId, ZelVector_ZelCsConfDataParser##Kind##Type *result);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_ChangeWithResultList(Kind, function)                         \
    ZelBool function(                                                                                \
        ZelCsConfData##Kind##Data *store, const ZelString *focusId, const ZelString *participantUri, \
        const ZelString *altId, const ZelString *id, const ZelString *name, const ZelString *type,   \
        const ZelString *control, const ZelString *source, const ZelString *status,                  \
        ZelVector_ZelCsConfDataParser##Kind##Type *result);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_ClearWithResultList(Kind, function) \
    ZelBool function(ZelCsConfData##Kind##Data *store,                      \
                     const ZelString *participantUri,                       \
                     const ZelString *focusId,                              \
                     ZelVector_ZelCsConfDataParser##Kind##Type *result);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_EndpointAdded(Kind, function) \
    ZelBool function(ZelCsConfData##Kind##Data *store,                \
                     ZelCsConfDataMessage *result);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_EndpointLeft(Kind, function)                \
    ZelBool function(ZelCsConfData##Kind##Data *store,                              \
                     const ZelString *participantUri, ZelCsConfDataMessage *result, \
                     ZelBool *updated);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_CascadeAdded(Kind, function)               \
    ZelBool function(ZelCsConfData##Kind##Data *store, const ZelString *cascadeId, \
                     ZelCsConfDataMessage *result);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_CascadeLeft(Kind, function)              \
    ZelBool function(ZelCsConfData##Kind##Data *store, const ZelString *focusId, \
                     ZelCsConfDataMessage *result, ZelBool *updated);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_RecvdNotify(Kind, function)                 \
    ZelBool function(ZelCsConfData##Kind##Data *store,                              \
                     const ZelCsConfDataMessage *message, const ZelString *focusId, \
                     const ZelString *cascadeId, ZelCsConfDataMessage *result,      \
                     ZelBool *updated);
#define ZEL_CS_CONF_DATA_DECLARE_DEVICE_RecvdPublish(Kind, function)                \
    ZelBool function(ZelCsConfData##Kind##Data *store,                              \
                     const ZelCsConfDataMessage *message,                           \
                     const ZelString *participantUri, ZelCsConfDataMessage *result, \
                     ZelBool *updated);
#define ZEL_CS_CONF_DATA_DECLARE_CAMERA_OPERATION(operation, camera, recorder) \
    ZEL_CS_CONF_DATA_DECLARE_DEVICE_##operation(Camera, camera)
#define ZEL_CS_CONF_DATA_DECLARE_RECORDER_OPERATION(operation, camera, recorder) \
    ZEL_CS_CONF_DATA_DECLARE_DEVICE_##operation(Recorder, recorder)

ZEL_CS_CONF_DATA_DEVICE_OPERATIONS(ZEL_CS_CONF_DATA_DECLARE_CAMERA_OPERATION)
ZEL_CS_CONF_DATA_DEVICE_OPERATIONS(ZEL_CS_CONF_DATA_DECLARE_RECORDER_OPERATION)

#endif  // ZEL_CS_CONF_DATA_DEVICE_DATA_H
