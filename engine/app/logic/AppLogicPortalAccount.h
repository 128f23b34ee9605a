// The portal account in the logic: room links, the portal history, the
// self-account record, the portal communication status after a sign-in and
// the cancel of a running sign-in.
//
// Room links and the host's requests run on the logic event thread (the
// history requests on the host's thread, over the configuration store's own
// lock); the self-account record is written only by the event thread and
// read by request threads through a copy under a lock.
#ifndef APP_LOGIC_PORTAL_ACCOUNT_H
#define APP_LOGIC_PORTAL_ACCOUNT_H

#include "AppLogic.h"
#include "SarvoClientSoapRecords.h"
#include "ZelTypes.h"

#define SARVO_CLIENT_IN_EVENT_ROOM_LINK_EX 1606u
#define SARVO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER 1605u
#define SARVO_CLIENT_REQUEST_GET_PORTAL_HISTORY 100700u
#define SARVO_CLIENT_REQUEST_SET_PORTAL_HISTORY 100701u
#define SARVO_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE 2307u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS 201900u
#define APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS 20u
#define SARVO_CLIENT_PORTAL_HISTORY_SIZE 1964u
#define SARVO_CLIENT_PORTAL_HISTORY_ENTRY 392u
#define SARVO_CLIENT_PORTAL_HISTORY_ENTRIES 5u

// Cancels a running sign-in: state 0 and the sign-in waiter released.
void AppLogicCancelSignIn(AppLogic *logic);

// Whether a room link's portal is the signed-in user's: the hosts (scheme,
// user part, port, path and letter case dropped) are equal.
ZelBool AppLogicIsUsersPortal(const char *configuredPortal, const char *linkPortal);
// IN event ROOM_LINK_EX (644 bytes; the short form is widened before).
void OnGuiRoomLinkEx(AppLogic *logic, const void *record, ZelUint32 size);
// The join flags of the last room link or join request: privacy,
// microphone muted, speaker muted.
void AppLogicGetJoinFlags(ZelUint8 flags[3]);

// Requests 100700 and 100701: 0, or 2 for a size other than 1964.
ZelUint32 GetPortalHistory(void *record, ZelUint32 size);
ZelUint32 SetPortalHistory(const void *record, ZelUint32 size);
// APP_UPDATE_PORTAL_HISTORY: portal address char[257], user char[128].
void LogicProcessUpdatePortalHistory(const void *data, AppLogic *logic);

// APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS: one byte, 1 reachable.
void LogicProcessPortalCommunicationStatus(const void *block, AppLogic *logic);
// APP_INTERNALEVENT_SELF_ACCOUNT_DATA.
void LogicProcessSelfAccountData(AppLogic *logic, const SarvoClientPortalEntity *record);
// Forgets the self account and the communication status (sign-out).
void AppLogicForgetPortalAccount(AppLogic *logic);

// Registers the operations and handlers above; called at start.
void AppLogicPortalAccountRegister(void);

#endif  // APP_LOGIC_PORTAL_ACCOUNT_H
