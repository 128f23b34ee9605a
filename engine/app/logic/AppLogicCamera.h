// The camera in the logic: the candidate modes built from the camera's own
// modes and the user's video preference, the hand-over to the application
// capturer, video start in a joined call, the self-view switch and the video
// window's position and size reports. Everything runs on the logic's event
// thread except the settings-dialog request (the host's thread).
#ifndef APP_LOGIC_CAMERA_H
#define APP_LOGIC_CAMERA_H

#include <atomic>

#include "AppLogic.h"
#include "ZelVideoCapability.h"
#include "ZelVideoCapturer.h"

#define APP_INTERNALEVENT_DELAYED_START_CAMERA 18u
#define APP_INTERNALEVENT_DELAYED_STOP_CAMERA 19u
#define APP_INTERNALEVENT_RECONFIGURE_AND_RESTART_CAMERA 23u
#define SARVO_CLIENT_IN_EVENT_PREVIEW 400u
#define SARVO_CLIENT_IN_EVENT_RESIZE 800u
#define SARVO_CLIENT_REQUEST_SETUP_CAMERA 100801u
#define SARVO_CLIENT_OUT_EVENT_PREVIEW 1400u
#define SARVO_CLIENT_OUT_EVENT_VIDEO_WINDOW_RESIZED 1700u
#define APP_LOGIC_ERROR_VIDEO_START 34u

// The camera state of the logic; the preference the camera was last
// configured with and the self-view mode are the application object's
// state's (AppLogicAppState).
struct AppLogicCameraState
{
    std::atomic<ZelUint8> reconfiguring{0};
};
AppLogicCameraState *AppLogicGetCameraState(AppLogic *logic);

// The preference's text ("Unknown" for a value without one) and whether it
// is one of the fifteen valid values.
const char *VideoPreferenceName(ZelInt32 preference);
ZelBool IsValidVideoPreference(ZelInt32 preference);
// 3 for I420, 2 for the other YUV layouts, 1 for raw, RGB and Bayer, 0 for
// a format the capturer cannot take.
ZelUint32 VideoCapabilityFormatScore(ZelUint32 format);
// Order of the prepared list: width, height, lower rate, better format.
bool VideoCapabilityLess(const ZelVideoCapability &a, const ZelVideoCapability &b);

// The camera's modes, usable only, sorted and one per size and rate (the
// best format); false when they cannot be read.
ZelBool LogicGetCameraCapabilities(ZelVector_ZelVideoCapability *list, ZelVideoCapturer *camera);
// Appends the camera's candidate modes for the logic's preference and the
// room or desktop rules.
void BuildCameraCapabilities(ZelVideoCapturer *camera, AppLogic *logic, ZelVector_ZelVideoCapability *modes);
// The rules alone, over a prepared list (all), for the camera named name.
void BuildCameraCapabilitiesDesktop(const ZelVector_ZelVideoCapability *all, AppLogic *logic,
                                    ZelVector_ZelVideoCapability *modes, const char *name);
void BuildCameraCapabilitiesRoom(AppLogic *logic, const char *name, ZelVector_ZelVideoCapability *modes,
                                 const ZelVector_ZelVideoCapability *all);

ZelUint32 LogicSelectDeviceInSDKDeviceManager(AppLogic *logic, ZelUint32 type);
// Selects the camera, builds its modes, gives it to the capturer and starts
// video when due; the engine camera index or 30.
ZelUint32 SelectAndConfigureCameraWithOptimumCapabilities(AppLogic *logic, ZelBool restart);
ZelBool StartVideoCapt(AppLogic *logic);
void LogicReconfigureCamera(AppLogic *logic);
// The camera's start or stop once its delay is over (internal events 18 and
// 19): the start only in a joined call with the camera not muted locally or
// by the server.
void LogicProcessDelayedStartCamera(AppLogic *logic);
void LogicProcessDelayedStopCamera(AppLogic *logic);

// IN PREVIEW's operation (the record's first member is the mode).
void Preview(AppLogic *logic, ZelInt32 *record);
ZelUint32 OnGuiSetupCamera(AppLogic *logic);
// IN RESIZE's operation: x, y, width, height.
void OnGuiResize(const ZelInt32 *record, AppLogic *logic);
// The renderer's window-size callback.
void LogicOnVideoWindowResized(ZelUint32 width, ZelUint32 height, AppLogic *logic);

// Registers the operations above with the command tables and the internal
// event of the reconfiguration.
void AppLogicCameraRegister(void);

#endif  // APP_LOGIC_CAMERA_H
