// Sharing around a call: the host hears of remote shares as they come and
// go, the host feeds pictures of its own into the application source, and
// the approved domain names are kept and tested.
//
// Threads: the share notices run on the renderer's thread that reports
// sources; the IN events on the logic event thread; the requests on the
// host's thread.
#ifndef APP_LOGIC_SHARE_H
#define APP_LOGIC_SHARE_H

#include "AppLogic.h"
#include "AppLogicAppObject.h"
#include "ZelTypes.h"
#include "ZelYuv420Image.h"
#include "renderer/ZelAppRenderer.h"

#define SARVO_CLIENT_OUT_EVENT_ADD_SHARE 1600u
#define SARVO_CLIENT_OUT_EVENT_REMOVE_SHARE 1601u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE 200200u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_REMOVE_SHARE 200201u
#define SARVO_CLIENT_SHARE_URI_SIZE 257u

#define SARVO_CLIENT_IN_EVENT_SEND_FRAME 602u
#define SARVO_CLIENT_IN_EVENT_RAW_FRAME 1503u
#define SARVO_CLIENT_IN_EVENT_DISABLE_SHARE_EVENTS 4010u
#define SARVO_CLIENT_IN_EVENT_ENABLE_SHARE_EVENTS 4011u
#define SARVO_CLIENT_PRIVATE_REQUEST_IS_APPROVED_DOMAIN 307001u
#define SARVO_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN 307002u
// The text to test (char[257]) and the answer byte at 257.
#define SARVO_CLIENT_APPROVED_DOMAIN_SIZE 258u
// The approved-domain question: the text to test (in) and the answer (out,
// 1 when the text belongs to an approved domain).
typedef struct SarvoClientPrivateRequestApprovedDomain
{
    char text[SARVO_CLIENT_SHARE_URI_SIZE];
    ZelUint8 approved;
} SarvoClientPrivateRequestApprovedDomain;
static_assert(sizeof(SarvoClientPrivateRequestApprovedDomain) == SARVO_CLIENT_APPROVED_DOMAIN_SIZE,
              "host record layout");
#define APP_APPROVED_DOMAIN_SLOTS 10u

// --- Remote share notices ------------------------------------------------------

// The add notices for a share of the participant whose URI text is uri:
// OUT 200200 (the text and its NUL) and 1600 (257 bytes, the text cut to
// 256 characters); a text longer than 257 characters sends nothing. 0.
ZelInt32 AppLogicShareAdded(AppLogic *logic, const char *uri);
// The remove notices, 200201 and 1601, for texts of up to 256 characters.
void AppLogicShareRemoved(AppLogic *logic, const char *uri);
// While share events are disabled: the endpoint's own share (its URI holds
// the local participant identifier) is not announced; any other is, and the
// answer is 1 so the renderer shows it at once.
ZelInt32 AppLogicShareAddedNoAction(AppLogic *logic, const char *uri);
void AppLogicShareRemovedNoAction(AppLogic *logic, const char *uri);

// The renderer's callbacks over the notices above (the source's owner URI).
ZelInt32 ShareAddEvent(ZelAppRenderer *renderer, ZelRemoteSource *source, void *logic);
void ShareRemEvent(ZelAppRenderer *renderer, ZelRemoteSource *source, void *logic);
ZelInt32 ShareAddEventNoAction(ZelAppRenderer *renderer, ZelRemoteSource *source, void *logic);
void ShareRemEventNoAction(ZelAppRenderer *renderer, ZelRemoteSource *source, void *logic);

// The renderer's participant-pinned callback: OUT 2102 (268 bytes) with the
// URI (bounded by its length and the 257-byte field), mode 2 when pinned
// else 1, and the byte 1.
#define SARVO_CLIENT_OUT_EVENT_PARTICIPANT_VIDEO_MODE 2102u
void LogicOnParticipantVideoModeChanged(ZelAppRenderer *renderer, const char *uri, ZelUint32 length, ZelBool pinned,
                                        void *logic);

// IN events 4011 (true) and 4010 (false): the share-events flag and the
// renderer's pair of share callbacks.
void EnableShareEvents(AppLogic *logic, ZelBool enable);

// --- Choosing the shown remote share (request 100501) ----------------------------

#define SARVO_CLIENT_REQUEST_SET_WINDOW_SHARES 100501u
#define SARVO_CLIENT_WINDOW_SHARES_SIZE 20836u
#define APP_SHARE_MAX_SHARES 39u
// The request's record: the host's wish (type, current and new share, the
// event URI) in, the list of remote shares out. Entry 0 of both lists stays
// empty; the indices are 1-based, 0 for none.
typedef struct SarvoClientRequestWindowShares
{
    ZelUint32 type;
    char uris[APP_SHARE_MAX_SHARES + 1][SARVO_CLIENT_SHARE_URI_SIZE];
    char names[APP_SHARE_MAX_SHARES + 1][SARVO_CLIENT_SHARE_URI_SIZE];
    ZelUint32 number;
    ZelUint32 current;
    char eventUri[SARVO_CLIENT_SHARE_URI_SIZE];
    ZelUint8 reserved[3];
    ZelUint32 fresh;
} SarvoClientRequestWindowShares;
static_assert(sizeof(SarvoClientRequestWindowShares) == SARVO_CLIENT_WINDOW_SHARES_SIZE, "host record layout");

// One remote application source as the request lists it.
typedef struct AppShareEntry
{
    const char *uri;   // the owner's URI text ("" when it cannot be built)
    const char *name;  // the owner's name
} AppShareEntry;
// Switches source index (0-based) of the list off (mode 0) or on (mode 1).
typedef void (*AppShareSwitch)(ZelUint32 index, ZelUint32 mode, void *context);

// The request's steps over a list of sources: fills entries 1..count,
// switches sources and sets number, current and new in the 20,836-byte
// record. count is cut to 39.
void AppLogicChooseShownShare(void *record, const AppShareEntry *sources, ZelUint32 count, AppShareSwitch turn,
                              void *context);
// Request 100501: the remote participants' application sources of the call;
// outside a joined or joining call the three counters are zeroed and the
// answer is 1. The receive maximum is given to the renderer again.
ZelUint32 OnGuiSetWindowShares(AppLogic *logic, void *record, ZelUint32 size);

// Request 100500: the call's remote application sources listed as for
// 100501 without switching any; when the entry "current" names a share
// still listed, current and new become its entry, otherwise both stay as
// the host passed them. A record of another size answers 2; outside a
// joined or joining call the three counters are zeroed and the answer is 1.
#define SARVO_CLIENT_REQUEST_GET_WINDOW_SHARES 100500u
ZelUint32 OnGuiGetWindowShares(AppLogic *logic, void *record, ZelUint32 size);
// Its steps over a list of sources (count cut to 39).
void AppLogicListWindowShares(void *record, const AppShareEntry *sources, ZelUint32 count);

// Private request 300900: the same steps on its own record (URI entries of
// 257 bytes from offset 0, names from 10,280, u32 number at 41,120, current
// at 41,124, the event URI at 41,128, new at 41,388): the texts compared are
// cut to 79 characters, type 0 sets new with current when the previous share
// is found, type 3 on the event's share shows the next one (the first past
// the end) and keeps the event URI, and nothing is logged. A block shorter
// than the record answers 2.
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES 300900u
#define SARVO_CLIENT_PRIVATE_WINDOW_SHARES_SIZE 41392u
void AppLogicChooseShownSharePrivate(void *record, const AppShareEntry *sources, ZelUint32 count, AppShareSwitch turn,
                                     void *context);
ZelUint32 LogicSetWindowSharesPrivate(AppLogic *logic, void *record, ZelUint32 size);

// --- The local share ------------------------------------------------------------

#define SARVO_CLIENT_IN_EVENT_SHARE 600u
#define SARVO_CLIENT_IN_EVENT_UNSHARE 601u

// IN event 600 in a joined call: stops a running share, then starts the
// screen (kind 2, its name from byte 8) or window (the handle at byte 4) on
// the capturer; a failed start is OUT 100 with code 33. Handle 0 builds the
// application source of the host's pictures (below). Outside the room
// system the receive maximum is given to the renderer again.
void Share(AppLogic *logic, const void *block, ZelUint32 size);
// The host's own pictures (a share request with window handle 0 in a joined
// call) go to an application source named "Application" on the local
// participant, built once a call; SEND_FRAME (602) and, in a room system,
// RAW_FRAME (1503) send on it. Taking it down (the share's stop, the call's
// media stop, the participant's release) removes it from the participant;
// false when there was none. app is the application object (null: the
// logic's).
ZelBool AppLogicStopExternalShare(AppLogic *logic, ZelApp *app);
// IN event 601: stops the connected external share, or else the running
// screen or window share (only the share
// target is cleared outside a joined call).
void Unshare(AppLogic *logic);
ZelBool AppLogicLocalShareActive(AppLogic *logic);
// The capturer ended the local share (its window went away).
void AppLogicLocalShareEnded(AppLogic *logic);

// --- Pictures the host sends -------------------------------------------------

// The raw-frame block (IN event 1503): signed width and height (a negative
// height stores the rows bottom-up), then |height| rows of width x 3 bytes
// in the order red, green, blue. Converts it into image (constructed here);
// false, with image untouched, when the block does not hold what its header
// says or the picture cannot be allocated.
ZelBool AppLogicRawFrameToImage(const void *block, ZelUint32 size, ZelYuv420Image *image, ZelAllocator *allocator);
// Converts the block and hands the frame to sourceId of session; what the
// session answers is not looked at.
void SendRawFrame(const void *block, ZelUint32 size, void *session, ZelUint32 sourceId, ZelAllocator *allocator);

// The SEND_FRAME record (IN event 602): width, height, four-character code,
// reserved, then the planes from byte 16 (pitch = width). "I420" and "NV12"
// are taken. Builds image; false when the code is another or the block is
// shorter than the planes.
// The head of a host frame (IN events 602 and 3227); the pixels follow it,
// laid out as the four-character code says, pitch = width.
typedef struct SarvoClientInEventSendFrame
{
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 fourcc;
    ZelUint32 reserved;
} SarvoClientInEventSendFrame;
static_assert(sizeof(SarvoClientInEventSendFrame) == 16, "host record layout");
ZelBool AppLogicSendFrameToImage(const void *block, ZelUint32 size, ZelYuv420Image *image, ZelAllocator *allocator);

// --- Approved domain names -----------------------------------------------------

// True when the host of text (a URL or a bare host name) equals one of the
// approved names in use (those before the first empty slot) or ends with
// "." and that name; byte for byte, case kept.
ZelBool LogicIsApprovedDomain(const char *text);
// Stores text (cut to 255 characters) in slot (count mod 10) unless it is
// empty or already approved; false only when storing failed.
ZelBool AppLogicSaveApprovedDomain(const char *text);

// Registers the IN events and requests above and the window lists'
// (SarvoClientWindowListWin32.h); the logic's start calls it.
void AppLogicShareRegister(void);

#endif  // APP_LOGIC_SHARE_H
