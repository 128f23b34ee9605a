// The virtual screen (see win/Display.h).
//
// A monitor handle names one monitor of one arrangement: the arrangement's
// generation in the high bits, the position in the low byte. Once a test
// replaces the screen, the old handles fail, as handles of unplugged
// monitors do.
#include "win/Display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace win {
namespace {

struct Screen
{
    std::mutex lock;
    std::vector<MonitorSpec> monitors;
    uintptr_t generation = 1;
};

MonitorSpec DefaultMonitor() { return MakeMonitorForTesting(1, RECT{0, 0, 1920, 1080}, true); }

Screen& TheScreen()
{
    static Screen* screen = [] {
        auto* s = new Screen;
        s->monitors.push_back(DefaultMonitor());
        return s;
    }();
    return *screen;
}

HMONITOR HandleOf(uintptr_t generation, size_t index)
{
    return reinterpret_cast<HMONITOR>((generation << 8) | (index + 1));
}

// The monitor a handle names, while its arrangement is current.
const MonitorSpec* FindLocked(Screen& s, HMONITOR monitor)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(monitor);
    size_t index = value & 0xFF;
    if ((value >> 8) != s.generation || index == 0 || index > s.monitors.size())
        return nullptr;
    return &s.monitors[index - 1];
}

const MonitorSpec* FindAdapterLocked(Screen& s, const char* device)
{
    if (device == nullptr)
        return nullptr;
    for (const MonitorSpec& m : s.monitors)
        if (m.adapterName == device)
            return &m;
    return nullptr;
}

void CopyText(char* out, size_t size, const std::string& text)
{
    std::snprintf(out, size, "%s", text.c_str());
}

long Overlap(const RECT& a, const RECT& b)
{
    long w = std::min(a.right, b.right) - std::max(a.left, b.left);
    long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

bool EnumDisplayMonitors(void* dc, const RECT*, MONITORENUMPROC function, LPARAM data)
{
    if (function == nullptr)
        return false;
    std::vector<std::pair<HMONITOR, RECT>> snapshot;
    {
        Screen& s = TheScreen();
        std::lock_guard<std::mutex> guard(s.lock);
        for (size_t i = 0; i < s.monitors.size(); i++)
            snapshot.emplace_back(HandleOf(s.generation, i), s.monitors[i].rect);
    }
    // The function runs without the lock: it queries the monitors itself.
    for (auto& entry : snapshot)
        if (!function(entry.first, dc, &entry.second, data))
            return false;
    return true;
}

bool GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info)
{
    if (info == nullptr || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA)))
        return false;
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    const MonitorSpec* m = FindLocked(s, monitor);
    if (m == nullptr || m->failInfo)
        return false;
    info->rcMonitor = m->rect;
    info->rcWork = m->work;
    info->dwFlags = m->primary ? MONITORINFOF_PRIMARY : 0;
    if (info->cbSize == sizeof(MONITORINFOEXA))
        CopyText(reinterpret_cast<MONITORINFOEXA*>(info)->szDevice, CCHDEVICENAME, m->adapterName);
    return true;
}

HMONITOR MonitorFromWindow(HWND window, uint32_t flags)
{
    RECT r;
    if (!GetWindowRect(window, &r))
        return nullptr;
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    long best = 0;
    size_t found = s.monitors.size();
    for (size_t i = 0; i < s.monitors.size(); i++)
    {
        long overlap = Overlap(r, s.monitors[i].rect);
        if (overlap > best)
        {
            best = overlap;
            found = i;
        }
    }
    if (found < s.monitors.size())
        return HandleOf(s.generation, found);
    if (flags == MONITOR_DEFAULTTONULL)
        return nullptr;
    if (flags == MONITOR_DEFAULTTONEAREST)
    {
        // The monitor whose rectangle lies closest to the window's centre.
        long cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
        long bestDistance = -1;
        for (size_t i = 0; i < s.monitors.size(); i++)
        {
            const RECT& m = s.monitors[i].rect;
            long dx = cx < m.left ? m.left - cx : (cx >= m.right ? cx - m.right + 1 : 0);
            long dy = cy < m.top ? m.top - cy : (cy >= m.bottom ? cy - m.bottom + 1 : 0);
            long distance = dx * dx + dy * dy;
            if (bestDistance < 0 || distance < bestDistance)
            {
                bestDistance = distance;
                found = i;
            }
        }
        return HandleOf(s.generation, found);
    }
    for (size_t i = 0; i < s.monitors.size(); i++)
        if (s.monitors[i].primary)
            return HandleOf(s.generation, i);
    return HandleOf(s.generation, 0);
}

bool EnumDisplayDevicesA(const char* device, uint32_t index, DISPLAY_DEVICEA* out, uint32_t flags)
{
    if (out == nullptr)
        return false;
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    std::memset(reinterpret_cast<char*>(out) + sizeof(out->cb), 0, sizeof(*out) - sizeof(out->cb));
    if (device == nullptr)
    {
        if (index >= s.monitors.size())
            return false;
        const MonitorSpec& m = s.monitors[index];
        CopyText(out->DeviceName, sizeof(out->DeviceName), m.adapterName);
        CopyText(out->DeviceString, sizeof(out->DeviceString), "Display Adapter");
        out->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (m.primary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
        return true;
    }
    const MonitorSpec* m = FindAdapterLocked(s, device);
    if (m == nullptr || index >= m->devices.size())
        return false;
    const DisplayDeviceSpec& d = m->devices[index];
    std::snprintf(out->DeviceName, sizeof(out->DeviceName), "%s\\Monitor%u", m->adapterName.c_str(), index);
    CopyText(out->DeviceString, sizeof(out->DeviceString), d.deviceString);
    out->StateFlags = d.stateFlags;
    if ((flags & EDD_GET_DEVICE_INTERFACE_NAME) != 0)
        CopyText(out->DeviceID, sizeof(out->DeviceID), d.deviceId);
    else
        CopyText(out->DeviceID, sizeof(out->DeviceID), "MONITOR\\Default_Monitor");
    return true;
}

bool EnumDisplaySettingsA(const char* device, uint32_t mode, DEVMODEA* out)
{
    if (out == nullptr)
        return false;
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    const MonitorSpec* m = device == nullptr ? nullptr : FindAdapterLocked(s, device);
    if (device == nullptr)
        for (const MonitorSpec& candidate : s.monitors)
            if (candidate.primary)
                m = &candidate;
    if (m == nullptr)
        return false;
    if (mode == ENUM_CURRENT_SETTINGS && !m->failCurrent)
        *out = m->current;
    else if (mode == ENUM_REGISTRY_SETTINGS && !m->failRegistry)
        *out = m->registry;
    else
        return false;
    CopyText(out->dmDeviceName, sizeof(out->dmDeviceName), m->adapterName.substr(m->adapterName.rfind('\\') + 1));
    return true;
}

bool GetDisplayLogPixels(const char* device, uint32_t* dpiX, uint32_t* dpiY)
{
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    const MonitorSpec* m = nullptr;
    if (device == nullptr)
    {
        for (const MonitorSpec& candidate : s.monitors)
            if (candidate.primary)
                m = &candidate;
        if (m == nullptr)
            m = &s.monitors.front();
    }
    else
        m = FindAdapterLocked(s, device);
    if (m == nullptr)
        return false;
    if (dpiX != nullptr)
        *dpiX = m->dpiX;
    if (dpiY != nullptr)
        *dpiY = m->dpiY;
    return true;
}

struct DeviceContext_
{
    uint32_t dpiX = 96;
    uint32_t dpiY = 96;
    HGDIOBJ selected = nullptr;
};

HDC GetDC(HWND window)
{
    std::string device;
    if (window != nullptr)
    {
        MONITORINFOEXA info{};
        info.cbSize = sizeof(info);
        if (GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), reinterpret_cast<MONITORINFO*>(&info)))
            device = info.szDevice;
    }
    auto* dc = new DeviceContext_;
    if (!GetDisplayLogPixels(device.empty() ? nullptr : device.c_str(), &dc->dpiX, &dc->dpiY))
        GetDisplayLogPixels(nullptr, &dc->dpiX, &dc->dpiY);
    return dc;
}

int ReleaseDC(HWND, HDC dc)
{
    delete dc;
    return dc != nullptr ? 1 : 0;
}

HDC CreateDCA(const char*, const char* device, const char*, const void*)
{
    auto* dc = new DeviceContext_;
    if (!GetDisplayLogPixels(device, &dc->dpiX, &dc->dpiY))
    {
        delete dc;
        return nullptr;
    }
    return dc;
}

bool DeleteDC(HDC dc)
{
    delete dc;
    return dc != nullptr;
}

int GetDeviceCaps(HDC dc, int index)
{
    if (dc == nullptr)
        return 0;
    if (index == LOGPIXELSX)
        return int(dc->dpiX);
    if (index == LOGPIXELSY)
        return int(dc->dpiY);
    return 0;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    if (dc == nullptr)
        return nullptr;
    HGDIOBJ old = dc->selected;
    dc->selected = object;
    return old;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type)
{
    return dc != nullptr && type == OBJ_FONT ? dc->selected : nullptr;
}

std::vector<RECT> GetMonitorRectsForTesting(bool workAreas)
{
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<RECT> rects;
    for (const MonitorSpec& m : s.monitors)
        rects.push_back(workAreas ? m.work : m.rect);
    return rects;
}

RECT GetPrimaryMonitorRectForTesting()
{
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    RECT primary = s.monitors.empty() ? RECT{0, 0, 0, 0} : s.monitors.front().rect;
    for (const MonitorSpec& m : s.monitors)
        if (m.primary)
            primary = m.rect;
    return primary;
}

MonitorSpec MakeMonitorForTesting(int n, RECT rect, bool primary)
{
    MonitorSpec m;
    char name[32];
    std::snprintf(name, sizeof(name), "\\\\.\\DISPLAY%d", n);
    m.adapterName = name;
    m.rect = rect;
    m.work = RECT{rect.left, rect.top, rect.right, rect.bottom - 40};
    m.primary = primary;
    char id[128];
    std::snprintf(id, sizeof(id), "\\\\?\\DISPLAY#GSM5B08#%d&1a2b3c4d&0&UID%d#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}",
                  n, 256 + n);
    m.devices.push_back(DisplayDeviceSpec{"Generic PnP Monitor", id, DISPLAY_DEVICE_ACTIVE});
    DEVMODEA mode{};
    mode.dmSpecVersion = 0x0401;
    mode.dmDriverVersion = 0x0001;
    mode.dmSize = sizeof(DEVMODEA);
    mode.dmFields = DM_POSITION | DM_DISPLAYORIENTATION | DM_DISPLAYFIXEDOUTPUT | DM_BITSPERPEL | DM_PELSWIDTH |
                    DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
    mode.dmPosition = POINT{rect.left, rect.top};
    mode.dmDisplayOrientation = DMDO_DEFAULT;
    mode.dmDisplayFixedOutput = DMDFO_DEFAULT;
    mode.dmBitsPerPel = 32;
    mode.dmPelsWidth = uint32_t(rect.right - rect.left);
    mode.dmPelsHeight = uint32_t(rect.bottom - rect.top);
    mode.dmDisplayFrequency = 60;
    m.current = mode;
    m.registry = mode;
    return m;
}

size_t SetMonitorsForTesting(const std::vector<MonitorSpec>& monitors, UINT notice)
{
    if (monitors.empty())
        return 0;
    RECT primary{0, 0, 0, 0};
    {
        Screen& s = TheScreen();
        std::lock_guard<std::mutex> guard(s.lock);
        s.monitors = monitors;
        s.generation++;
        primary = s.monitors.front().rect;
        for (const MonitorSpec& m : s.monitors)
            if (m.primary)
                primary = m.rect;
    }
    if (notice == 0)
        return 0;
    // WM_DISPLAYCHANGE carries the depth and the primary monitor's size;
    // WM_WININICHANGE here stands for SPI_SETWORKAREA (0x2F).
    WPARAM wParam = notice == WM_DISPLAYCHANGE ? 32 : 0x2F;
    LPARAM lParam = notice == WM_DISPLAYCHANGE ? MakeLParam(int(primary.right - primary.left), int(primary.bottom - primary.top)) : 0;
    return NotifyTopLevelWindowsForTesting(notice, wParam, lParam);
}

std::vector<MonitorSpec> GetMonitorsForTesting()
{
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.monitors;
}

void ResetMonitorsForTesting()
{
    Screen& s = TheScreen();
    std::lock_guard<std::mutex> guard(s.lock);
    s.monitors.assign(1, DefaultMonitor());
    s.generation++;
}

}  // namespace win
