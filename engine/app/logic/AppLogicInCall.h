// What the host changes while a call runs: how many participants the
// renderer shows and the preferred layout, the send and receive maximums
// (the host's, the manager's user caps and the room system's profiles),
// camera privacy and the manager's video mute, the renderer's border,
// default-rendering and rendering-mode switches, the GUI window, and the
// display names the host gives remote participants.
//
// IN events run on the logic event thread; requests on the host's thread.
// The shared figures (the participants limit, the flags) are atomics.
#ifndef APP_LOGIC_IN_CALL_H
#define APP_LOGIC_IN_CALL_H

#include <atomic>

#include "AppLogic.h"
#include "ZelTypes.h"

#define SARVO_CLIENT_OUT_EVENT_MUTED_VIDEO 1502u
#define SARVO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO 1504u

#define SARVO_CLIENT_IN_EVENT_MUTE_VIDEO 502u
#define SARVO_CLIENT_IN_EVENT_MUTE_DEFAULT_RENDERING 503u
#define SARVO_CLIENT_IN_EVENT_PARTICIPANTS_LIMIT 900u
#define SARVO_CLIENT_IN_EVENT_LAYOUT 901u
#ifndef SARVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME
#define SARVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME 3000u
#endif
#define SARVO_CLIENT_IN_EVENT_RESET_DISPLAY_NAME 3100u
#define SARVO_CLIENT_PRIVATE_IN_EVENT_LAYOUT 200100u
#define SARVO_CLIENT_PRIVATE_IN_EVENT_SET_PARTICIPANT_LIMIT 201114u

#define SARVO_CLIENT_REQUEST_GET_SEND_MAX_KBPS 100400u
#define SARVO_CLIENT_REQUEST_SET_SEND_MAX_KBPS 100401u
#define SARVO_CLIENT_REQUEST_GET_RECV_MAX_KBPS 100402u
#define SARVO_CLIENT_REQUEST_SET_RECV_MAX_KBPS 100403u
#define SARVO_CLIENT_REQUEST_SET_LABEL 100600u
#define SARVO_CLIENT_REQUEST_SET_PARTICIPANT_BORDER 100605u
#define SARVO_CLIENT_REQUEST_SET_GUI_WINDOW 101901u
#define SARVO_CLIENT_REQUEST_SET_RENDERING_MODE 102400u
#define SARVO_CLIENT_REQUEST_RENDERER_ACTION 102401u
#define SARVO_CLIENT_REQUEST_SHOW_STATISTICS 102526u
#define SARVO_CLIENT_REQUEST_GET_LAYOUT 102515u
#define SARVO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW 300100u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT 300400u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS 300500u
#define SARVO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS 300501u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS 300502u
#define SARVO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS 300503u

// The most participants any view shows.
#define APP_IN_CALL_MAX_PARTICIPANTS 16u
// GET_LAYOUT reports the full view as 32.
#define APP_IN_CALL_FULL_LAYOUT 32u
// Bits per second.
#define APP_IN_CALL_LIMITED_RECEIVE 280000u
#define APP_IN_CALL_LIMITED_SEND 208000u
#define APP_IN_CALL_DEFAULT_BANDWIDTH 100000000u
#define APP_IN_CALL_ROOM_SEND_DEFAULT 2097152u
#define APP_IN_CALL_ROOM_UNAPPLIED_SEND 10485760u
// The "Video Preferences" value of limited bandwidth.
#define APP_VIDEO_PREFERENCE_LIMITED_BANDWIDTH 3u

// SET_DISPLAY_NAME: the URI text, then the display name up to the end of
// the event's block.
#define APP_DISPLAY_NAME_URI_SIZE 257u
// SET_LABEL: u32 label id, char[33] text.
#define APP_LABEL_SIZE 40u
#define APP_LABEL_TEXT_SIZE 33u

// What this unit keeps.
typedef struct AppLogicInCall
{
    std::atomic<ZelUint32> participantsLimit;  // "Number of Tiles V02" at start
    // The room system's send profile: the remembered bandwidth and whether
    // it is given to the participant.
    ZelUint32 roomSendBandwidth;
    ZelUint8 roomSendApplied;
    std::atomic<ZelUint8> labelSet;
    char labelText[APP_LABEL_TEXT_SIZE];
    std::atomic<ZelUint8> participantBorder;
    std::atomic<ZelUint32> renderingMode;
    // The host's own video (IN 3225): what to start again after privacy.
    ZelUint32 externalWidth;
    ZelUint32 externalHeight;
    ZelUint32 externalRate;
    // The room system's monitor layout (IN 1501, private IN 200500): the
    // mode (1 or 2) and the two values of mode 2.
    ZelUint32 monitorMode;
    ZelUint32 monitorValues[2];
    ZelUint8 monitorLayoutStored;  // a mode 2 record gave the values
} AppLogicInCall;

AppLogicInCall *AppLogicGetInCall(AppLogic *logic);

// Participants limit and layout.
ZelUint32 LogicGetMaxParticipants(AppLogic *logic);
// The smaller of 16 and the participants limit.
ZelUint32 LogicGetEffectiveParticipantsLimit(AppLogic *logic);
void LogicSetParticipantsLimit(ZelUint32 count, AppLogic *logic);
void OnGuiLayoutChange(AppLogic *logic, ZelUint32 preferred);
// The private layout record: preferred, number, keep flag, limit.
void LayoutChange(const void *record, ZelUint32 size, AppLogic *logic);
void LogicSetLectureListenerMode(AppLogic *logic, ZelBool on);

// Send and receive maximums in kbit/s; -1 (0xFFFFFFFF) means automatic.
void LogicSetMaxSendKbps(ZelUint32 kbps, AppLogic *logic);
void LogicSetMaxReceiveKbps(ZelUint32 kbps, AppLogic *logic);
ZelInt32 LogicGetMaxSendKbps(AppLogic *logic);
ZelInt32 LogicGetMaxReceiveKbps(AppLogic *logic);
// The join's bandwidth set-up from the user caps and the video preference.
void SetMaxSendReceiveBandWidth(AppLogic *logic);
// The room system's send profile (nothing outside room-system mode);
// bandwidth 0xFFFFFFFF takes the remembered one.
void SetMaxSendBandwidth(ZelBool apply, ZelUint32 bandwidth, AppLogic *logic);
// The room system's bandwidth levels (IN 1502, private IN 200400): 1 to 7
// and 384 set the send profile and the camera encoder's rates; nothing
// outside room-system mode or before the camera encoder exists.
#define SARVO_CLIENT_IN_EVENT_SET_SEND_BANDWIDTH 1502u
#define SARVO_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS 200400u
void ChangeBandwidths(AppLogic *logic, ZelUint32 value);

// The room system's monitor layout. The record: u32 mode at 4 (1 or 2), the
// two u32 values of mode 2 at 20 and 24, the report-done flag at 32. IN 1501
// carries u32 mode, value, value and asks for no report; private IN 200500
// carries the record itself (or the short form of IN 1501). Without a
// record the remembered layout is given again.
#define SARVO_CLIENT_IN_EVENT_SET_MONITORS 1501u
#define SARVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS 200500u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_PRIVATE_IN_EVENT_DONE 250003u
#define APP_MONITORS_RECORD_SIZE 36u
#define APP_MONITORS_DONE_OFFSET 32u
void LogicSetMonitors(AppLogic *logic, const void *record);
// A new renderer of a room system gets the layout a mode 2 record stored.
void LogicApplyStoredMonitors(AppLogic *logic);

// Camera privacy (IN 502) and the manager's video mute; OUT 1502 and 1504.
void SetVideoPrivacy(ZelUint8 mute, AppLogic *logic);
ZelBool SetVideoMuteByServer(ZelUint8 mute, AppLogic *logic);
void PrivacyOn(AppLogic *logic);
void PrivacyOff(AppLogic *logic);

// The host's own video in place of a camera: IN 3225 (u32 width, height,
// frame rate), 3226, and 3227 (u32 width, height, four-character code,
// reserved, then the pixels with the width as pitch). A frame is used only
// when its block holds every pixel its size and code promise.
#define SARVO_CLIENT_IN_EVENT_START_VIDEO_SEND 3225u
#define SARVO_CLIENT_IN_EVENT_STOP_VIDEO_SEND 3226u
#define SARVO_CLIENT_IN_EVENT_SEND_VIDEO_FRAME 3227u
#define APP_SEND_FRAME_HEADER_SIZE 16u
// The application video source's media format, "*420".
#define APP_EXTERNAL_VIDEO_FORMAT 0x3032342Au
void LogicOnStartVideoSend(AppLogic *logic, const void *block, ZelUint32 size);
void LogicOnStopVideoSend(AppLogic *logic);
void LogicStartExternalVideoSend(AppLogic *logic, ZelUint32 width, ZelUint32 height, ZelUint32 rate);
void LogicStopExternalVideoSend(AppLogic *logic);
// Starts the remembered external video again (privacy off).
void LogicRestartExternalVideoSend(AppLogic *logic);
void OnGuiSendVideoFrame(AppLogic *logic, const void *block, ZelUint32 size);
// The bytes a frame of the code needs (pitch = width); 0 for a code the
// engine does not convert or a size that does not fit 32 bits.
ZelUint64 AppLogicFrameBytes(ZelUint32 code, ZelUint32 width, ZelUint32 height);
void AppLogicInCallVideoRegister(void);

// The conference window's background (private IN 200600): the host's
// pixels, allocated with malloc, become the engine's to free. A request
// while the previous one's thread runs is refused (the host keeps its
// pixels); the thread's end is internal event 32.
#define SARVO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND 200600u
#define APP_INTERNALEVENT_SETBACKGROUNDTHREADEND 32u
typedef struct SarvoClientPrivateInEventSetBackground
{
    ZelUint32 code;  // "24BG" for 24-bit pixels, anything else 32-bit
    ZelUint32 width;
    ZelUint32 height;
    void *pixels;  // pointer-sized
} SarvoClientPrivateInEventSetBackground;
void SetBackgroundImage(const void *record, ZelUint32 size, AppLogic *logic);
// Pictures built so far, and whether the thread runs (for tests).
ZelUint32 AppLogicBackgroundsApplied(void);
ZelBool AppLogicBackgroundRunning(void);
void AppLogicInCallBackgroundRegister(void);
// Waits for a running background thread; frees the picture.
void AppLogicInCallBackgroundStop(void);

// Renderer controls.
ZelUint32 OnGuiSetLabel(const void *record, AppLogic *logic, ZelUint32 size);
// The stored label to the renderer, white on dark grey.
void LogicApplyLabel(AppLogic *logic);
ZelUint32 OnGuiSetParticipantBorder(const void *record, AppLogic *logic, ZelUint32 size);
void SetDefaultRenderingOff(AppLogic *logic, const void *data, ZelUint32 size);
ZelUint32 OnGuiSetRenderingMode(AppLogic *logic, const void *record, ZelUint32 size);
// The window handle (pointer-sized) the renderer draws into.
ZelUint32 SetGuiWindow(AppLogic *logic, const void *record, ZelUint32 size);
// The renderer's optional action and its statistics overlay (the scene's
// statistics labels and frame-rate label switched on): 0 with the
// framework object, 1 without.
ZelUint32 OnGuiRendererAction(AppLogic *logic);
ZelUint32 OnGuiShowStatistics(AppLogic *logic);

// Display names (IN 3000 and 3100), joined only.
void OnGuiSetDisplayName(const void *data, ZelUint32 size, AppLogic *logic);
void OnGuiResetDisplayName(const void *data, ZelUint32 size, AppLogic *logic);

// Registers the IN events and requests; reads the participants limit.
void AppLogicInCallRegister(void);

#endif  // APP_LOGIC_IN_CALL_H
