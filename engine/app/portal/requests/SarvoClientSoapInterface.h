// The portal request threads: every portal operation of the engine runs on a
// short-lived thread of its own ("SarvoClientYcsoapThread_<serial>").
//
// SarvoClientSoapInterfaceMakeSoapRequest checks a request record (from the
// host, the logic or the contact cache), builds the operation's parameter
// record and starts the thread. The thread picks the portal service and the
// credentials, decides about the web proxy, builds a fresh portal SOAP
// client, runs the type's steps and delivers the response: to the caller's
// callback when one was given, else to the host as OUT event 200900. It then
// posts its end to the logic event thread, which joins it.
//
// Shared between the threads (process-wide, under one lock): the web-proxy
// choice of user requests, the remembered sign-in password (wiped when
// cleared) and the request serial. The logic's portal state the request
// types read and write (session key, conference identifier, feature sets,
// portal prefix) is kept here too, under the same lock.
#ifndef SARVO_CLIENT_SOAP_INTERFACE_H
#define SARVO_CLIENT_SOAP_INTERFACE_H

#include "AppHelperEvent.h"
#include "AppLogic.h"
#include "SarvoClientSoapRecords.h"
#include "ZelTypes.h"

// Receives one result (event 200900 and the response); false when the
// receiver cannot take it now: the request thread then tries again every
// 10 ms (runtime clock) until it answers true or the SOAP interface stops.
typedef bool (*SarvoClientSoapReplyCallback)(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size);

// Starts the request (texts may be null, callback may be null). The record
// is read whole: it is a full SarvoClientPrivateSoapRequest.
void SarvoClientSoapInterfaceMakeSoapRequest(AppLogic *logic, const SarvoClientPrivateSoapRequest *request,
                                             const char *portalAddress, const char *user, const char *password,
                                             SarvoClientSoapReplyCallback callback);
// The same for a record of size bytes from outside (the host's private IN
// event): a record too short for its type's fields is refused (logged) and
// starts no thread. True when a thread was started.
ZelBool SarvoClientSoapInterfaceMakeSoapRequestSized(AppLogic *logic, const void *request, ZelUint32 size,
                                                     const char *portalAddress, const char *user,
                                                     const char *password, SarvoClientSoapReplyCallback callback);

// Reads a request record of size bytes into parameters (the type's fields,
// the defaults of an unanswered operation); false, reading nothing past
// size, for a record shorter than its type's fields or a type without steps.
ZelBool SoapInterfaceReadRequest(const void *request, ZelUint32 size, SoapParameterRecord *parameters);

// The list of running request threads: made by the logic's start; the stop
// waits up to 18 times 2 s (runtime clock) for the threads and answers
// whether none was left.
void SoapThreadListInit(AppLogic *logic);
// The logic start's name for it.
inline void SarvoClientSoapInitializeListOfThreads(AppLogic *logic) { SoapThreadListInit(logic); }
ZelBool SarvoClientSoapUninitializeListOfThreads(AppLogic *logic);
// The number of request threads that have not ended yet.
ZelUint32 SoapInterfaceActiveThreadCount(void);
// Joins the threads that have ended but were not joined by the logic event
// thread (their end event refused or dropped by a stop); true when none is
// left running. Only while the logic event thread does not run.
ZelBool SoapInterfaceReapThreads(void);

// The shared state.
void SoapInterfaceResetWebProxyChoice(void);
ZelUint32 SoapInterfaceGetWebProxyChoice(void);  // 0 undecided, 1 proxy, 2 direct
void SoapInterfaceClearRememberedPassword(void);
void SoapInterfaceRememberPassword(const char *password);
// The session key the application-control bind gave (types 2, 4, 7, 53).
void SoapInterfaceSetSessionKey(const char *key);
// The conference identifier of the current conference ("" while unknown).
void SoapInterfaceSetConferenceId(const char *conferenceId);
void SoapInterfaceGetConferenceId(char *out, ZelUint32 size);
// The feature sets kept for user and guest requests.
void SoapInterfaceGetPortalFeatures(ZelBool guest, SarvoClientPortalFeatures *out);
void SoapInterfaceGetPortalPrefix(char *out, ZelUint32 size);
// Forgets the portal prefix (sign-off).
void SoapInterfaceClearPortalPrefix(void);
// Stores a feature set for user or guest requests (the sign-in's features).
void SoapInterfaceStorePortalFeatures(ZelBool guest, const SarvoClientPortalFeatures *features);
// Sets the shared web-proxy choice (2 after a direct retry succeeded).
void SoapInterfaceSetWebProxyChoice(ZelUint32 choice);
// The client type later link requests report.
void SoapInterfaceSetClientType(ZelUint32 clientType);
// Whether the portal interface is disabled (the host's optional features).
void SoapInterfaceSetDisabled(ZelBool disabled);
// Whether this endpoint offers lecture mode: the endpoint-details requests
// give the portal the feature "LectureMode" as enabled unless disabled.
void SoapInterfaceSetLectureModeDisabled(ZelBool disabled);

// The self-account record the logic keeps after a sign-in (the account's
// own portal entity); null clears it. The logic's start clears it too.
void AppLogicSetSelfAccountRecord(AppLogic *logic, const SarvoClientPortalEntity *record);
// A copy of the stored record; false (out zeroed) when none is stored.
ZelBool AppLogicGetSelfAccountRecord(AppLogic *logic, SarvoClientPortalEntity *out);
// The entity identifier of the self-account record, or "" when none is
// stored (at most size - 1 characters).
void AppLogicGetSelfEntityId(AppLogic *logic, char *out, ZelUint32 size);

// Internal events the request threads post to the logic: the linked
// account's entity (event 13) and a failed direct call (event 31, no data).
// True when the event was queued.
ZelBool AppLogicSendEventSelfAccountDataSarvoClientThread(AppLogic *logic, const SarvoClientPortalEntity *record);
ZelBool AppLogicSendEventDirectCallFailedReport(AppLogic *logic);
// The sign-in result (event 14), a sign-out with its cause (event 15) and the
// portal account to remember in the history (event 17: address char[257],
// user char[128]). True when the event was queued.
ZelBool AppLogicSendEventSignedInSarvoClientThread(AppLogic *logic, const SarvoClientPortalSignInRecord *record);
ZelBool AppLogicSendEventSignedOutSarvoClientThread(AppLogic *logic, ZelUint32 cause);
ZelBool AppLogicSendEventUpdatePortalHistory(AppLogic *logic, const char *address, const char *user);

// Asks the portal for its prefix again (a join refused for an extension the
// prefix may no longer match): for the CAC login type a portal-prefix
// request with the current credentials, answered to
// AppLogicGetPortalPrefixResponse; otherwise nothing.
void AppLogicRefreshPortalPrefix(AppLogic *logic);
// The logic's callback of portal-prefix requests: stores the prefix of a
// successful answer and tells the host (OUT 2710) either way.
bool AppLogicGetPortalPrefixResponse(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size);

// The private IN event 201000 (registered with the host's commands).
ZelBool SoapInterfaceOnPrivateInEvent(AppLogic *logic, const void *block, ZelUint32 size);
// The portal a host request (a whole record) goes to, into address: types
// 55 and 81 name their own at offset 8, to which "/services" or
// "/services/" is added in the record itself (at most 256 characters);
// every other type goes to current.
void LogicGetSoapRequestPortalAddress(unsigned char *request, const char *current, char *address, size_t capacity);

// The private IN event 200200: the request for the user's own meeting room
// (type 7) with the current portal address and credentials, when the call
// state allows it; the answer reaches the host as OUT 200900.
#define SARVO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING 200200u
ZelBool SoapInterfaceOnStartMyMeeting(AppLogic *logic, const void *block, ZelUint32 size);
// Starts the own-room request with the host record's request identifier
// (offset 4) and reference number (offset 8, 64 bytes); a record of size
// bytes too short for the reference number is refused. True when a thread
// was started.
ZelBool SoapRequestStartMyMeeting(AppLogic *logic, const void *host, ZelUint32 size, const char *portalAddress,
                                  const char *user, const char *password, SarvoClientSoapReplyCallback callback);

#endif  // SARVO_CLIENT_SOAP_INTERFACE_H
