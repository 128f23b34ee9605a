#include "AppYcapMappings.h"

namespace {

struct YcapMapping
{
    ZelInt32 protocol;
    ZelInt32 client;
};

const YcapMapping s_mediaSources[] = {
    {YCAP20MediaSourceType_None, APPYCAP_MEDIA_SOURCE_NONE},
    {YCAP20MediaSourceType_Local, APPYCAP_MEDIA_SOURCE_LOCAL},
    {YCAP20MediaSourceType_Remote, APPYCAP_MEDIA_SOURCE_REMOTE},
};

const YcapMapping s_mediaTypes[] = {
    {YCAP20MediaType_Video, APPYCAP_MEDIA_TYPE_VIDEO},
    {YCAP20MediaType_Audio, APPYCAP_MEDIA_TYPE_AUDIO},
    {YCAP20MediaType_None, APPYCAP_MEDIA_TYPE_NONE},
    {YCAP20MediaType_Recording, APPYCAP_MEDIA_TYPE_RECORDING},
    {YCAP20MediaType_Application, APPYCAP_MEDIA_TYPE_APPLICATION},
    {YCAP20MediaType_Speaker, APPYCAP_MEDIA_TYPE_SPEAKER},
};

// One table for both directions, so the two camera translations stay each
// other's inverse.
const YcapMapping s_cameraCommands[] = {
    {YCAP20CameraControlType_TiltDown, APPYCAP_CAMERA_COMMAND_TILT_DOWN},
    {YCAP20CameraControlType_ZoomIn, APPYCAP_CAMERA_COMMAND_ZOOM_IN},
    {YCAP20CameraControlType_ViscaCommand, APPYCAP_CAMERA_COMMAND_VISCA},
    {YCAP20CameraControlType_ZoomOut, APPYCAP_CAMERA_COMMAND_ZOOM_OUT},
    {YCAP20CameraControlType_TiltUp, APPYCAP_CAMERA_COMMAND_TILT_UP},
    {YCAP20CameraControlType_PanLeft, APPYCAP_CAMERA_COMMAND_PAN_LEFT},
    {YCAP20CameraControlType_PanRight, APPYCAP_CAMERA_COMMAND_PAN_RIGHT},
};

template <size_t N>
ZelInt32 ToClient(const YcapMapping (&table)[N], ZelInt32 protocol, ZelInt32 otherwise)
{
    for (const YcapMapping &row : table) {
        if (row.protocol == protocol)
            return row.client;
    }
    return otherwise;
}

template <size_t N>
ZelInt32 ToProtocol(const YcapMapping (&table)[N], ZelInt32 client, ZelInt32 otherwise)
{
    for (const YcapMapping &row : table) {
        if (row.client == client)
            return row.protocol;
    }
    return otherwise;
}

}  // namespace

AppYcapMediaSource AppYcapMediaSourceFromProtocol(YCAP20MediaSourceType value)
{
    return ToClient(s_mediaSources, value, APPYCAP_MEDIA_SOURCE_INVALID);
}

AppYcapMediaType AppYcapMediaTypeFromProtocol(YCAP20MediaType value)
{
    return ToClient(s_mediaTypes, value, APPYCAP_MEDIA_TYPE_INVALID);
}

YCAP20CameraControlType AppYcapCameraCommandToProtocol(AppYcapCameraCommand command)
{
    return ToProtocol(s_cameraCommands, command, YCAP20CameraControlType_None);
}

AppYcapCameraCommand AppYcapCameraCommandFromProtocol(YCAP20CameraControlType value)
{
    return ToClient(s_cameraCommands, value, APPYCAP_CAMERA_COMMAND_NONE);
}
