// The host's commands: IN events (public and private), requests (public and
// the private ones carried in SARVO_CLIENT_REQUEST_PRIVATE), each listed once
// as data with its name, the block it expects and the state it needs.
//
// The dispatchers here check the block's size and the call state, log the
// "Received ..." line and do what the command itself asks of the dispatcher
// (the acknowledgement after CANCEL, the bandwidth range, the conversion of
// a room link, ...). The operation that carries a command out belongs to
// the unit that owns it, which registers it here; until then an event is
// only logged and a request answers 1, as for a missing object.
#ifndef APP_LOGIC_COMMANDS_H
#define APP_LOGIC_COMMANDS_H

#include "AppLogic.h"
#include "ZelTypes.h"

// Request results.
#define SARVO_CLIENT_REQUEST_OK 0u
#define SARVO_CLIENT_REQUEST_NOT_AVAILABLE 1u  // not started, wrong state or no object
#define SARVO_CLIENT_REQUEST_WRONG_SIZE 2u
#define SARVO_CLIENT_REQUEST_UNKNOWN 4u
#define SARVO_CLIENT_REQUEST_NO_ENDPOINT_ID 0x100000u

#define SARVO_CLIENT_REQUEST_PRIVATE 199999u
#define SARVO_CLIENT_OUT_EVENT_END_PROGRESS 1100u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION 200800u

// The record of SARVO_CLIENT_REQUEST_PRIVATE; pointer-sized on 64-bit
// builds (24 bytes there).
typedef struct SarvoClientPrivateRequest
{
    ZelUint32 type;
    void *data;      // the private request's own block
    ZelUint32 size;  // bytes at data; bounds every text written there
    ZelUint32 index;
} SarvoClientPrivateRequest;

// SARVO_CLIENT_REQUEST_GET_STRING: the string id in, the string out.
typedef struct SarvoClientRequestGetString
{
    ZelUint32 id;
    const char16_t *text;
} SarvoClientRequestGetString;

// The room-link records of IN events 1604 (the first 604 bytes) and 1606.
#define SARVO_CLIENT_ROOM_LINK_SIZE 604u
#define SARVO_CLIENT_ROOM_LINK_EX_SIZE 644u
#define SARVO_CLIENT_ROOM_LINK_GUEST_DATA_OFFSET 603u

// What each command row needs before it runs.
typedef enum AppCommandGuard
{
    APP_COMMAND_ANY_STATE = 0,
    APP_COMMAND_JOINED = 1,     // call state APP_STATE_JOINED
    APP_COMMAND_IN_CALL = 2,    // joining, joined or leaving
    APP_COMMAND_FRAMEWORK = 3,  // the framework object exists
} AppCommandGuard;

// Carries out an IN event (public or private) with its copied block; false
// when it failed (the chat and command sends answer that with an OUT event).
typedef ZelBool (*AppInEventOperation)(AppLogic *logic, const void *block, ZelUint32 size);
// Answers a request (public or private) in place; returns its result.
typedef ZelUint32 (*AppRequestOperation)(AppLogic *logic, void *block, ZelUint32 size, ZelUint32 index);

// Registers the operation behind an IN event or request id (null removes
// it); false for an id that is not a command.
ZelBool AppLogicSetInEventOperation(ZelUint32 id, AppInEventOperation operation);
ZelBool AppLogicSetRequestOperation(ZelUint32 id, AppRequestOperation operation);

// Dispatchers. The IN-event ones run on the logic event thread; the request
// ones on the host's thread.
void AppLogicOnInEvent(AppLogic *logic, ZelUint32 id, const void *block, ZelUint32 size);
void AppLogicOnPrivateInEvent(AppLogic *logic, ZelUint32 id, const void *block, ZelUint32 size);
ZelUint32 AppLogicOnGuiRequest(ZelUint32 id, void *block, ZelUint32 size, AppLogic *logic);
void AppLogicOnGuiPrivateRequest(SarvoClientPrivateRequest *request, AppLogic *logic);

// The ids of each table, in order: 0 IN events, 1 private IN events, 2
// requests, 3 private requests. 0 past a table's end.
ZelUint32 AppLogicCommandCount(ZelUint32 table);
ZelUint32 AppLogicCommandId(ZelUint32 table, ZelUint32 index);
// False for a row whose command waits for an operation nobody registered
// (an IN event only logged, a request answering 1).
ZelBool AppLogicCommandIsCarriedOut(ZelUint32 table, ZelUint32 index);

// Names for the log; null for an id that is not a command.
const char *AppInEventName(ZelUint32 id);
const char *AppRequestName(ZelUint32 id);

#endif  // APP_LOGIC_COMMANDS_H
