// The routing of the four sources that are not the host nor the framework:
// the logic's own workers and timers (internal events), the conference
// manager's client (EPMP events), the application-control client (YCAP
// events) and the localhost helper server (helper events).
//
// Each source is one table, kept as data: the id, the line logged when the
// event is handled and the handler that the owning unit registers. An event
// whose handler is not registered is logged as unhandled, as is an id that
// is not in its table. Everything here runs on the logic event thread.
#ifndef APP_LOGIC_EVENTS_H
#define APP_LOGIC_EVENTS_H

#include "AppHelperEvent.h"
#include "AppLogic.h"
#include "ZelTypes.h"

// Internal events used by the sign-in.
#define APP_INTERNALEVENT_RETRY_SIGNIN 7u
#define APP_INTERNALEVENT_USER_SIGNED_IN 14u
#define APP_INTERNALEVENT_USER_SIGNED_OUT 15u
#define APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND 24u
#define APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW 27u
#define APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS 28u

// Helper events (AppHelperEvent; the helper server's record travels as the
// block).
#define SARVO_CLIENT_OUT_EVENT_QUIT 500u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_CLIENT_LINK 201700u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_HELPER_REQUEST 250000u

// YCAP events (the block holds the received transaction's pointer).
#define APP_YCAP_EVENT_BIND_USER 4u
#define APP_YCAP_EVENT_UNBIND_USER 5u
#define APP_YCAP_EVENT_MEDIA_CONTROL 6u
#define APP_YCAP_EVENT_LECTURE_MODE 9u

// A handler gets the event's private copy (null with size 0).
typedef void (*AppLogicEventHandler)(AppLogic *logic, const void *data, ZelUint32 size);

// Registers the handler of (source, id) (null removes it); false for a
// source that is not routed here or an id not in its table.
ZelBool AppLogicSetEventHandler(ZelUint32 source, ZelUint32 id, AppLogicEventHandler handler);

// Logs the event's line and runs its handler. Only for the internal, EPMP,
// YCAP and helper sources.
void AppLogicRouteEvent(AppLogic *logic, const AppLogicEvent *event);

// The ids of a source's table, in order; 0 past its end.
ZelUint32 AppLogicRoutedEventCount(ZelUint32 source);
ZelUint32 AppLogicRoutedEventId(ZelUint32 source, ZelUint32 index);

#endif  // APP_LOGIC_EVENTS_H
