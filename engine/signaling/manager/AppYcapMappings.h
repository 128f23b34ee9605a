// Translations between the application-control protocol's enumerations
// (Ycap20Enumerations.h) and the numbering the application-control client
// uses towards the client logic. Pure functions: every 32-bit input, negative
// ones included, yields a value; any thread may call them.
#ifndef APP_YCAP_MAPPINGS_H
#define APP_YCAP_MAPPINGS_H

#include "Ycap20Enumerations.h"
#include "ZelTypes.h"

typedef ZelInt32 AppYcapMediaSource;
enum
{
    APPYCAP_MEDIA_SOURCE_NONE = 0,
    APPYCAP_MEDIA_SOURCE_LOCAL = 1,    // the endpoint's own media (what it sends)
    APPYCAP_MEDIA_SOURCE_REMOTE = 2,   // media from the far end (what it receives)
    APPYCAP_MEDIA_SOURCE_INVALID = 3,  // a protocol value outside the enumeration
};

typedef ZelInt32 AppYcapMediaType;
enum
{
    APPYCAP_MEDIA_TYPE_NONE = 0,
    APPYCAP_MEDIA_TYPE_VIDEO = 1,
    APPYCAP_MEDIA_TYPE_APPLICATION = 2,
    APPYCAP_MEDIA_TYPE_AUDIO = 3,
    APPYCAP_MEDIA_TYPE_RECORDING = 4,
    APPYCAP_MEDIA_TYPE_SPEAKER = 5,
    APPYCAP_MEDIA_TYPE_INVALID = 6,  // a protocol value outside the enumeration
};

typedef ZelInt32 AppYcapCameraCommand;
enum
{
    APPYCAP_CAMERA_COMMAND_NONE = 0,  // also any protocol value outside 1 to 7
    APPYCAP_CAMERA_COMMAND_TILT_DOWN = 1,
    APPYCAP_CAMERA_COMMAND_TILT_UP = 2,
    APPYCAP_CAMERA_COMMAND_PAN_LEFT = 3,
    APPYCAP_CAMERA_COMMAND_PAN_RIGHT = 4,
    APPYCAP_CAMERA_COMMAND_ZOOM_IN = 5,
    APPYCAP_CAMERA_COMMAND_ZOOM_OUT = 6,
    APPYCAP_CAMERA_COMMAND_VISCA = 7,  // a VISCA command passed through to the camera
};

// APPYCAP_MEDIA_SOURCE_INVALID for a value outside the enumeration.
AppYcapMediaSource AppYcapMediaSourceFromProtocol(YCAP20MediaSourceType value);
// APPYCAP_MEDIA_TYPE_INVALID for a value outside the enumeration.
AppYcapMediaType AppYcapMediaTypeFromProtocol(YCAP20MediaType value);
// YCAP20CameraControlType_None for APPYCAP_CAMERA_COMMAND_NONE and any value
// outside the client's commands.
YCAP20CameraControlType AppYcapCameraCommandToProtocol(AppYcapCameraCommand command);
// APPYCAP_CAMERA_COMMAND_NONE for "None" and any value outside the enumeration.
AppYcapCameraCommand AppYcapCameraCommandFromProtocol(YCAP20CameraControlType value);

#endif  // APP_YCAP_MAPPINGS_H
