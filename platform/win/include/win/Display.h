// The virtual screen of the window model: monitors with their rectangles,
// work areas, primary flag and DPI; the display adapters behind them with
// the display devices (monitors) attached to each, and each adapter's
// current and registry display modes.
//
// The screen is process-wide and starts as one primary 1920 x 1080 monitor
// at (0, 0) with a 40-pixel taskbar at the bottom. Tests replace it with
// SetMonitorsForTesting, which tells the top-level windows as the system
// does (WM_DISPLAYCHANGE or WM_WININICHANGE, queued without waiting); every
// query can be made to fail per monitor. Any thread may call any function.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/Window.h"

namespace win {

struct MonitorHandle_;
using HMONITOR = MonitorHandle_*;

inline constexpr uint32_t MONITORINFOF_PRIMARY = 0x00000001;

struct MONITORINFO
{
    uint32_t cbSize;
    RECT rcMonitor;
    RECT rcWork;
    uint32_t dwFlags;
};

inline constexpr size_t CCHDEVICENAME = 32;

struct MONITORINFOEXA
{
    uint32_t cbSize;
    RECT rcMonitor;
    RECT rcWork;
    uint32_t dwFlags;
    char szDevice[CCHDEVICENAME];
};

using MONITORENUMPROC = bool (*)(HMONITOR monitor, void* dc, RECT* rect, LPARAM data);

// Calls the function for each monitor in order (the dc and clip are not
// used); stops early when it returns false. False when it stopped early.
bool EnumDisplayMonitors(void* dc, const RECT* clip, MONITORENUMPROC function, LPARAM data);
// Fills a MONITORINFO, or a MONITORINFOEXA when cbSize says so; false for a
// monitor that is gone (handles name one arrangement of the screen) or
// whose information is made to fail.
bool GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);

inline constexpr uint32_t MONITOR_DEFAULTTONULL = 0;
inline constexpr uint32_t MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr uint32_t MONITOR_DEFAULTTONEAREST = 2;
// The monitor that holds most of the window's rectangle.
HMONITOR MonitorFromWindow(HWND window, uint32_t flags);

// Display devices.
inline constexpr uint32_t DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x00000001;
inline constexpr uint32_t DISPLAY_DEVICE_ACTIVE = 0x00000001;
inline constexpr uint32_t DISPLAY_DEVICE_PRIMARY_DEVICE = 0x00000004;
inline constexpr uint32_t DISPLAY_DEVICE_MIRRORING_DRIVER = 0x00000008;
inline constexpr uint32_t EDD_GET_DEVICE_INTERFACE_NAME = 0x00000001;

struct DISPLAY_DEVICEA
{
    uint32_t cb;
    char DeviceName[32];
    char DeviceString[128];
    uint32_t StateFlags;
    char DeviceID[128];
    char DeviceKey[128];
};

// With a null device: the adapters in order. With an adapter's name (a
// monitor's szDevice): the display devices attached to it, their DeviceID
// the device interface name when the flag asks for it.
bool EnumDisplayDevicesA(const char* device, uint32_t index, DISPLAY_DEVICEA* out, uint32_t flags);

// Display modes: the fields a mode record carries, and its values.
inline constexpr uint32_t ENUM_CURRENT_SETTINGS = uint32_t(-1);
inline constexpr uint32_t ENUM_REGISTRY_SETTINGS = uint32_t(-2);

inline constexpr uint32_t DM_POSITION = 0x00000020;
inline constexpr uint32_t DM_DISPLAYORIENTATION = 0x00000080;
inline constexpr uint32_t DM_LOGPIXELS = 0x00020000;
inline constexpr uint32_t DM_BITSPERPEL = 0x00040000;
inline constexpr uint32_t DM_PELSWIDTH = 0x00080000;
inline constexpr uint32_t DM_PELSHEIGHT = 0x00100000;
inline constexpr uint32_t DM_DISPLAYFLAGS = 0x00200000;
inline constexpr uint32_t DM_DISPLAYFREQUENCY = 0x00400000;
inline constexpr uint32_t DM_DISPLAYFIXEDOUTPUT = 0x20000000;

inline constexpr uint32_t DMDO_DEFAULT = 0;
inline constexpr uint32_t DMDO_90 = 1;
inline constexpr uint32_t DMDO_180 = 2;
inline constexpr uint32_t DMDO_270 = 3;
inline constexpr uint32_t DMDFO_DEFAULT = 0;
inline constexpr uint32_t DMDFO_STRETCH = 1;
inline constexpr uint32_t DMDFO_CENTER = 2;
inline constexpr uint32_t DM_INTERLACED = 0x00000002;

// The display-mode fields the model keeps; dmFields says which hold values.
struct DEVMODEA
{
    char dmDeviceName[32];
    uint16_t dmSpecVersion;
    uint16_t dmDriverVersion;
    uint16_t dmSize;
    uint16_t dmDriverExtra;
    uint32_t dmFields;
    POINT dmPosition;
    uint32_t dmDisplayOrientation;
    uint32_t dmDisplayFixedOutput;
    uint16_t dmLogPixels;
    uint32_t dmBitsPerPel;
    uint32_t dmPelsWidth;
    uint32_t dmPelsHeight;
    uint32_t dmDisplayFlags;
    uint32_t dmDisplayFrequency;
};

// The adapter's current (ENUM_CURRENT_SETTINGS) or registry
// (ENUM_REGISTRY_SETTINGS) mode; false for another mode number, an unknown
// adapter or a query made to fail.
bool EnumDisplaySettingsA(const char* device, uint32_t mode, DEVMODEA* out);

// LOGPIXELSX and LOGPIXELSY of a display's device context: the adapter's
// (or, for null, the primary monitor's) DPI. False for an unknown name.
bool GetDisplayLogPixels(const char* device, uint32_t* dpiX, uint32_t* dpiY);

// Device contexts of displays: they answer their display's DPI and hold the
// object selected into them (a font of the GDI layer). Nothing is drawn.
struct DeviceContext_;
using HDC = DeviceContext_*;
using HGDIOBJ = void*;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr UINT OBJ_FONT = 6;
// The screen's context for a null window (the primary display), else the
// context of the window's monitor.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// A context of the named display adapter (a monitor's szDevice); null for
// an unknown one. The driver name is not looked at.
HDC CreateDCA(const char* driver, const char* device, const char* output, const void* mode);
bool DeleteDC(HDC dc);
// LOGPIXELSX and LOGPIXELSY; 0 for other indexes.
int GetDeviceCaps(HDC dc, int index);
// Selects an object; returns the one it replaces (null at first).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);

// The monitors' rectangles and work areas, for the window model itself.
std::vector<RECT> GetMonitorRectsForTesting(bool workAreas);
// The primary monitor's rectangle (the last one marked primary); the first
// monitor's when none is, empty without monitors.
RECT GetPrimaryMonitorRectForTesting();

// Test hooks ----------------------------------------------------------------

struct DisplayDeviceSpec
{
    std::string deviceString;  // "Generic PnP Monitor"
    std::string deviceId;      // the device interface name
    uint32_t stateFlags = DISPLAY_DEVICE_ACTIVE;
};

struct MonitorSpec
{
    std::string adapterName;  // "\\.\DISPLAY1"
    RECT rect{0, 0, 0, 0};
    RECT work{0, 0, 0, 0};
    bool primary = false;
    uint32_t dpiX = 96;
    uint32_t dpiY = 96;
    DEVMODEA current{};
    DEVMODEA registry{};
    std::vector<DisplayDeviceSpec> devices;
    bool failInfo = false;      // GetMonitorInfoA fails
    bool failCurrent = false;   // EnumDisplaySettingsA(ENUM_CURRENT_SETTINGS) fails
    bool failRegistry = false;  // EnumDisplaySettingsA(ENUM_REGISTRY_SETTINGS) fails
};

// A monitor with consistent values: adapter "\\.\DISPLAY<n>", one active
// display device "Generic PnP Monitor" with a device interface name made
// from n, a 32-bit 60 Hz mode at the rectangle's position and size (the
// orientation's field set, DMDO_DEFAULT), the same registry mode, and a
// 40-pixel taskbar at the bottom of the work area.
MonitorSpec MakeMonitorForTesting(int n, RECT rect, bool primary);

// Replaces the virtual screen (at least one monitor) and tells every
// top-level window with notice (WM_DISPLAYCHANGE, WM_WININICHANGE, or 0 for
// none), queued without waiting. Returns how many windows were told.
size_t SetMonitorsForTesting(const std::vector<MonitorSpec>& monitors, UINT notice);
std::vector<MonitorSpec> GetMonitorsForTesting();
// Back to the one default monitor, telling nobody.
void ResetMonitorsForTesting();

}  // namespace win
