// The host's portal log-in (IN event LOGIN, 1600): the current sign-in is
// signed off, then the portal sign-in request runs on its own thread and
// reports back through the logic's queue. A log-in without credentials is
// refused with code 401.
#ifndef APP_LOGIC_GUI_LOG_IN_H
#define APP_LOGIC_GUI_LOG_IN_H

#include "AppLogic.h"
#include "ZelTypes.h"

#define SARVO_CLIENT_IN_EVENT_LOGIN 1600u
// The login record: portal address (257 bytes), user name (128 at 257),
// password (257 at 385), a 32-bit value at 644 for the portal request.
#define SARVO_CLIENT_LOGIN_RECORD_SIZE 648u
#define APP_LOGIN_REFUSED_CODE 401u

void OnGuiLogIn(AppLogic *logic, const void *login, ZelUint32 size);

// The portal sign-out request (logout) with the current portal, user and
// password, unless no portal is known; the request keeps the current token.
void AppLogicSendPortalSignOut(AppLogic *logic);

// The return from a guest session to the signed-in user: when settings
// "Portal Address" and "User ID" and the password are all set, the manager
// client is stopped and the endpoint linked to the user again (true); the
// link's answer restarts the manager client (internal event 22).
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_RESTART_EPMP_FAILED 201400u
#ifndef APP_INTERNALEVENT_LINK_END_POINT_STATUS
#define APP_INTERNALEVENT_LINK_END_POINT_STATUS 22u
#endif
ZelBool LogicReconnectSignedInUser(AppLogic *logic);
// The link request's answer: internal event 22 with 1 for success, else 0.
bool AppLogicLinkEndPointResponse(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size);
// Queues internal event 22 with the link's status byte; true when queued.
ZelBool AppLogicSendEventLinkEndPointStatus(AppLogic *logic, ZelUint8 linked);
void LogicProcessLinkEndPointStatus(AppLogic *logic);

// Registers IN event 1600's operation and internal event 22's handler.
void AppLogicGuiLogInRegister(void);

#endif  // APP_LOGIC_GUI_LOG_IN_H
