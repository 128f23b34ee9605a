#include "AppLogicDevices.h"

// Filled in with the device events.
ZelBool AppLogicDevicesConstruct(AppLogic *logic)
{
    (void)logic;
    return ZEL_FALSE;
}
void AppLogicDevicesDestruct(AppLogic *logic) { (void)logic; }
void UpdateDeviceSelectionManager(AppLogic *logic) { (void)logic; }
void AppLogicValidateDeviceList(AppLogic *logic) { (void)logic; }
ZelBool LogicStopMicrophoneTest(AppLogic *logic)
{
    (void)logic;
    return ZEL_FALSE;
}
ZelBool LogicStopCameraTest(AppLogic *logic)
{
    (void)logic;
    return ZEL_FALSE;
}
