// ZelCsConfData: the conference data one node holds, the camera, recorder,
// router and participant stores side by side, with one operation per
// conference event that hands the event to the four stores in that order and
// gathers their result tables in one result message. It also owns the
// conference-data module: its log category "ZelCsConfData" and the protocol
// version "1.0.1.0" that every conference-data message carries.
//
// The conference client embeds one object and applies each received Notify
// with ZelCsConfDataRecvdNotify, passing neither a focusId nor a cascadeId.
// The other events serve a node that has endpoints or other routers.
//
// Threads: none inside; the owner serialises every call on one object. The
// module start and stop run on the initialising thread and nest by count.
#ifndef ZEL_CS_CONF_DATA_H
#define ZEL_CS_CONF_DATA_H

#include "ZelCsConfDataDeviceData.h"
#include "ZelCsConfDataMessage.h"
#include "ZelCsConfDataParticipantData.h"
#include "ZelCsConfDataRouterData.h"

typedef struct ZelCsConfData
{
    ZelCsConfDataCameraData camera;
    ZelCsConfDataRecorderData recorder;
    ZelCsConfDataRouterData router;
    ZelCsConfDataParticipantData participant;
} ZelCsConfData;

// Module ------------------------------------------------------------------------

// Starts the runtime, the OS layer, the XML runtime and the conference-server
// utilities, then (first start) registers the category and splits the
// version; false, with nothing left started, on failure.
ZelBool ZelCsConfDataInitialize(void);
void ZelCsConfDataUninitialize(void);
// "1.0.1.0".
const char *ZelCsConfDataGetVersion(void);
// The module's version string (empty while the module is stopped) and its
// four numbers (each out optional).
const ZelString *ZelCsConfDataGetModuleVersionString(void);
void ZelCsConfDataGetVersionNumbers(ZelUint32 *major, ZelUint32 *minor, ZelUint32 *third, ZelUint32 *fourth);
// Dot-separated unsigned decimal numbers, each read from its part's leading
// digits; stops after the fourth, at the end or at an empty part. Every given
// out is zeroed first. True when at least the first number was read.
ZelBool ZelCsConfDataVersionParse(const char *text, ZelUint32 *major, ZelUint32 *minor, ZelUint32 *third,
                                  ZelUint32 *fourth);
// True when text parses and its first two numbers equal the module's.
ZelBool ZelCsConfDataVersionIsCompatible(const char *text);

// Object ------------------------------------------------------------------------

// The four stores over the process-wide allocator; null, nothing left
// allocated, on failure.
ZelCsConfData *ZelCsConfDataConstruct(ZelCsConfData *data);
// Empties the four stores (no result items; recorder counters zeroed).
void ZelCsConfDataClear(ZelCsConfData *data);
void ZelCsConfDataDestruct(ZelCsConfData *data);

// Events: each store is called in turn with the same arguments; a store's
// failure is logged and the next store still runs, and the event answers
// true. *updated is set to false first and then tells whether any table was
// put into the result message. False only for the null arguments named.
ZelBool ZelCsConfDataEndpointAdded(ZelCsConfData *data, ZelCsConfDataMessage *result);
ZelBool ZelCsConfDataEndpointLeft(ZelCsConfData *data, const ZelString *participantUri, ZelCsConfDataMessage *result,
                                  ZelBool *updated);
ZelBool ZelCsConfDataCascadeAdded(ZelCsConfData *data, const ZelString *cascadeId, ZelCsConfDataMessage *result);
ZelBool ZelCsConfDataCascadeLeft(ZelCsConfData *data, const ZelString *focusId, ZelCsConfDataMessage *result,
                                 ZelBool *updated);
// focusId and cascadeId are optional.
ZelBool ZelCsConfDataRecvdNotify(ZelCsConfData *data, const ZelCsConfDataMessage *message, const ZelString *focusId,
                                 const ZelString *cascadeId, ZelCsConfDataMessage *result, ZelBool *updated);
ZelBool ZelCsConfDataRecvdPublish(ZelCsConfData *data, const ZelCsConfDataMessage *message,
                                  const ZelString *participantUri, ZelCsConfDataMessage *result, ZelBool *updated);

#endif  // ZEL_CS_CONF_DATA_H
