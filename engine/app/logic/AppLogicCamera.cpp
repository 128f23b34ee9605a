/*
 * Chooses the camera, works out which capture modes it may use, and runs capture, self-view and
 * the video window's position. SelectAndConfigureCameraWithOptimumCapabilities is the centre: it
 * finds the selected device, filters its modes by the user's video preference for a desktop or a
 * room system, and hands both to the capturer before capture starts. A failed start posts an
 * internal event leading to LogicReconfigureCamera, which repeats the selection while a flag in
 * the shared camera state prevents a loop. AppLogicCameraRegister ties these functions to host
 * events, requests and internal events.
 */
#include "AppLogicCamera.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicCommands.h"
#include "AppLogicDevices.h"
#include "AppLogicDevicesInternal.h"
#include "AppLogicEvents.h"
#include "SarvoClientInternal.h"
#include "ZelString.h"

using namespace applogicdevices;

namespace {

constexpr ZelUint32 kNone = DEVICE_SELECTION_NO_DEVICE;
constexpr ZelUint32 kCamera = SARVO_CLIENT_DEVICE_TYPE_CAMERA;
// Frame intervals are in nanoseconds, so this is the dividend for turning an interval into a rate
// and back.
constexpr ZelTime kSecond = 1000000000;

// One state for the whole process: AppLogicGetCameraState returns it whatever logic it is given.
AppLogicCameraState s_camera;
// One settings dialog at a time, process-wide.
std::atomic<bool> s_setupBusy{false};

// Packs four letters with the first in the lowest byte, so "I420" becomes 0x30323449. The array
// reference of size 5 makes the compiler refuse a literal that is not exactly four characters, and
// the casts to unsigned char keep a high byte from being sign-extended.
constexpr ZelUint32 Fourcc(const char (&text)[5])
{
    return static_cast<ZelUint32>(static_cast<unsigned char>(text[0])) |
           static_cast<ZelUint32>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<ZelUint32>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<ZelUint32>(static_cast<unsigned char>(text[3])) << 24;
}

struct PreferenceText
{
    ZelInt32 value;
    const char *text;
};
// The preferences that are accepted, with their log names. The values have gaps, so they are
// searched and not used as an index. A value added here passes IsValidVideoPreference at once, but
// falls into the default case of both mode filters until it gets a case there.
const PreferenceText kPreferences[] = {
    {0, "Best Quality"}, {1, "Best Frame-rate"}, {2, "Best resolution"}, {3, "Limited Bandwidth"}, {4, "360p30"},
    {10, "450p30"},      {11, "720p15"},         {12, "720p30"},         {20, "1080p30"},           {22, "360p15"},
    {50, "SVGA"},        {51, "VGA"},            {52, "SubHD"},          {53, "HD"},                {54, "HD1080"},
};

// Whole frames per second, rounded down: an interval of 33333333 gives 30 and 66666666 gives 15.
// An interval of zero or less gives 0 instead of a division by zero.
ZelUint32 Rate(const ZelVideoCapability &mode)
{
    return mode.frameInterval > 0 ? static_cast<ZelUint32>(kSecond / mode.frameInterval) : 0;
}
// The reverse of Rate for the rates used here: 30 gives 33333333, which Rate turns back into 30. A
// rate of 0 gives an interval of 0.
ZelTime Interval(ZelUint32 rate) { return rate > 0 ? kSecond / rate : 0; }

std::string FormatName(const ZelVideoCapability &mode)
{
    // Room for the four letters and the terminator. The text is copied into the returned string
    // before this buffer goes out of scope.
    char name[5];
    return ZelMediaFormatGetName(&mode.format, name);
}


void Append(ZelVector_ZelVideoCapability *modes, const ZelVideoCapability &mode)
{
    ZelVector_ZelVideoCapabilityPushBack(modes, &mode);
}

// Copies the modes out, so that the caller can clear the list or change a mode without touching
// what it is reading.
std::vector<ZelVideoCapability> Items(const ZelVector_ZelVideoCapability *list)
{
    std::vector<ZelVideoCapability> items;
    for (ZelUint32 i = 0; i < ZelVector_ZelVideoCapabilitySize(list); ++i)
        items.push_back(*ZelVector_ZelVideoCapabilityAt(list, i));
    return items;
}

// Reads the user's preference from the configuration and replaces a value missing from
// kPreferences with 1, so the mode filters are not handed an unknown number by this route.
ZelInt32 ConfiguredPreference(AppLogic *logic)
{
    (void)logic;
    const ZelInt32 preference = static_cast<ZelInt32>(AppConfigurationGetVideoPreferences(&appConfig));
    if (IsValidVideoPreference(preference)) return preference;
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Changing unknown user video preferece (%d) to %s", static_cast<int>(preference),
                VideoPreferenceName(1));
    return 1;
}

}  // namespace

AppLogicCameraState *AppLogicGetCameraState(AppLogic *logic)
{
    (void)logic;
    return &s_camera;
}

const char *VideoPreferenceName(ZelInt32 preference)
{
    for (const PreferenceText &row : kPreferences)
        if (row.value == preference) return row.text;
    return "Unknown";
}

ZelBool IsValidVideoPreference(ZelInt32 preference)
{
    for (const PreferenceText &row : kPreferences)
        if (row.value == preference) return ZEL_TRUE;
    return ZEL_FALSE;
}

// Ranks a pixel format from 3 for the best down to 1 for a usable one. The score has two uses: 0
// makes LogicGetCameraCapabilities drop the mode, and the higher score wins when two modes differ
// in format alone.
ZelUint32 VideoCapabilityFormatScore(ZelUint32 format)
{
    static const ZelUint32 kBest[] = {Fourcc("I420")};
    static const ZelUint32 kGood[] = {Fourcc("NV12"), Fourcc("NV21"), Fourcc("YU12"), Fourcc("YUY2"),
                                      Fourcc("YUYV"), Fourcc("UYVY"), Fourcc("HDYC"), Fourcc("yuv2"),
                                      Fourcc("2vuy"), Fourcc("yuvs"), Fourcc("yuvu"), Fourcc("420v")};
    static const ZelUint32 kUsable[] = {Fourcc("raw "), Fourcc("BYR1"), Fourcc("BYR2"), Fourcc("RGBA"),
                                        Fourcc("BGRA"), Fourcc("ARGB"), Fourcc("24BG"), Fourcc("420f")};
    for (ZelUint32 code : kBest)
        if (code == format) return 3;
    for (ZelUint32 code : kGood)
        if (code == format) return 2;
    for (ZelUint32 code : kUsable)
        if (code == format) return 1;
    return 0;
}

// Orders modes by width, then height, then rising frame rate, which is why the interval is
// compared the other way round. Between modes equal in all three, the better format comes first,
// and the removal of duplicates relies on that.
bool VideoCapabilityLess(const ZelVideoCapability &a, const ZelVideoCapability &b)
{
    if (a.width != b.width) return a.width < b.width;
    if (a.height != b.height) return a.height < b.height;
    if (a.frameInterval != b.frameInterval) return a.frameInterval > b.frameInterval;
    return VideoCapabilityFormatScore(a.format.value) > VideoCapabilityFormatScore(b.format.value);
}

// Fills the list with the camera's usable modes, sorted and with one format for each size and
// rate. The list is emptied first, and ZEL_FALSE comes back for a null camera or a failed query.
ZelBool LogicGetCameraCapabilities(ZelVector_ZelVideoCapability *list, ZelVideoCapturer *camera)
{
    ZelVector_ZelVideoCapabilityClear(list);
    if (camera == nullptr || !ZelVideoCapturerGetCapabilities(camera, list)) return ZEL_FALSE;
    std::vector<ZelVideoCapability> modes = Items(list);
    modes.erase(std::remove_if(modes.begin(), modes.end(),
                               [](const ZelVideoCapability &m) { return VideoCapabilityFormatScore(m.format.value) == 0; }),
                modes.end());
    // Stable, so formats with the same score, such as NV12 and YUY2, stay in the order in which
    // the camera listed them.
    std::stable_sort(modes.begin(), modes.end(), VideoCapabilityLess);
    // std::unique compares neighbours and keeps the first, so it depends on the sort above. For
    // 640x480 at 30 in both YUY2 and I420, I420 scores 3 against 2, stands first and is the one
    // kept.
    modes.erase(std::unique(modes.begin(), modes.end(),
                            [](const ZelVideoCapability &a, const ZelVideoCapability &b) {
                                return a.width == b.width && a.height == b.height &&
                                       a.frameInterval == b.frameInterval;
                            }),
                modes.end());
    ZelVector_ZelVideoCapabilityClear(list);
    for (const ZelVideoCapability &mode : modes) Append(list, mode);
    return ZEL_TRUE;
}

// Picks the modes a desktop camera may use. Configured size limits, when present, replace the
// preference entirely; otherwise each mode is kept, slowed down or dropped by preference. If none
// is left, the narrowest modes are taken in spite of it.
void BuildCameraCapabilitiesDesktop(const ZelVector_ZelVideoCapability *all, AppLogic *logic,
                                    ZelVector_ZelVideoCapability *modes, const char *name)
{
    const ZelInt32 p = static_cast<ZelInt32>(AppLogicGetAppState(logic)->videoPreference);
    if (ZelAppCapturer *capturer = Capturer(logic)) {
        // Encoder settings that go with the preference. A minimum rate of 30 belongs to preference
        // 1 alone, while the reduced encode limit and downsampling are switched on for values
        // below 10.
        ZelAppCapturerSetMinimumFrameRate(capturer, p == 1 ? 30 : 0);
        ZelAppCapturerSetReducedEncodeLimit(capturer, p < 10 ? ZEL_TRUE : ZEL_FALSE);
        ZelAppCapturerSetDownsampling(capturer, p < 10 ? ZEL_TRUE : ZEL_FALSE);
        // Preference 4 is below 10, so the limit was just switched on; it is taken back here while
        // downsampling stays on.
        if (p == 4) ZelAppCapturerSetReducedEncodeLimit(capturer, ZEL_FALSE);
    }
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "User selected video mode: %s", VideoPreferenceName(p));
    const std::vector<ZelVideoCapability> items = Items(all);

    const ZelUint32 maxWidth = AppConfigurationGetMaxCaptureWidth(&appConfig);
    const ZelUint32 maxHeight = AppConfigurationGetMaxCaptureHeight(&appConfig);
    // Both limits must be set for either to count. They are inclusive: with 1280x720 configured, a
    // 1280x720 mode stays and a 1280x960 one is dropped for its height.
    if (maxWidth != 0 && maxHeight != 0) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Configured resolution limits %dx%d in registry", static_cast<int>(maxWidth),
                    static_cast<int>(maxHeight));
        for (const ZelVideoCapability &mode : items) {
            if (mode.width <= maxWidth && mode.height <= maxHeight)
                Append(modes, mode);
            else
                DEVICES_LOG(ZEL_LOG_LEVEL_INFO,
                            "Found configuration of %u(w)x%u(h), will omit from candidate configurations.", mode.width,
                            mode.height);
        }
        // The preference filter and the fallback to the smallest width below are not reached on
        // this path.
        return;
    }

    // A missing name becomes empty text, which matches none of the special devices below.
    const std::string text = name != nullptr ? name : "";
    const bool logitech = text.find("Logitech") != std::string::npos;
    const bool a = logitech && text.find("9000") != std::string::npos;
    const bool b = logitech && text.find("905") != std::string::npos;
    // One name is looked for anywhere in the text, the other has to match in full. For such a
    // source, preferences 12 and 20 drop modes of 60 frames and more instead of slowing them down.
    const bool card = text.find("Decklink Video Capture") != std::string::npos || text == "Sarvo Capture Source";

    bool kept = false;
    ZelUint32 smallest = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        ZelVideoCapability mode = items[i];
        const ZelUint32 w = mode.width, r = Rate(mode);
        // Taken over the whole list, dropped modes included, since it is needed exactly when
        // nothing was kept. The first mode sets the starting value.
        if (i == 0 || w < smallest) smallest = w;
        bool keep;
        // Highest rate allowed for this mode; 0 leaves its rate alone.
        ZelUint32 cap = 0;
        // The width decides what stays. With preference 4, a mode 640 wide at 60 frames stays but
        // is slowed to 30, one 320 wide keeps its 60, and one 1280 wide is dropped. With
        // preference 11, a mode 1280 wide at 30 goes down to 15.
        switch (p) {
        case 3:
            keep = w <= 352;
            break;
        case 4:
            keep = w <= 640;
            cap = w == 640 ? 30 : 0;
            break;
        case 10:
            keep = w <= 800;
            break;
        case 11:
            keep = w <= 1280;
            cap = w >= 640 ? 15 : 0;
            break;
        case 12:
            keep = w <= 1280 && !(r >= 60 && card);
            break;
        case 20:
            keep = w <= 1920 && !(r >= 60 && card);
            break;
        case 22:
            keep = w <= 640;
            cap = w == 640 ? 15 : 0;
            break;
        // Covers preferences 0, 1 and 2, and also the values from 50 up, which have cases of their
        // own only in the room filter.
        default:
            keep = (a || b) ? w <= 640 : w <= 960;
            break;
        }
        if (!keep) {
            DEVICES_LOG(ZEL_LOG_LEVEL_INFO,
                        "Camera configuration of %4u(w) x %4u(h) is omitted based on selected video mode", w,
                        mode.height);
            continue;
        }
        // The cap can lower a rate but not raise it: a camera giving 10 frames under a cap of 15
        // stays at 10.
        if (cap != 0 && cap < r) {
            DEVICES_LOG(ZEL_LOG_LEVEL_INFO,
                        "Frame-rate for camera configuration of %4u(w) x %4u(h) lowered from %d to %d based on "
                        "selected video mode",
                        w, mode.height, static_cast<int>(r), static_cast<int>(cap));
            mode.frameInterval = Interval(cap);
        }
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Camera configuration added %4u(w) x %4u(h) %u(FPS) %s", w, mode.height,
                    Rate(mode), FormatName(mode).c_str());
        Append(modes, mode);
        kept = true;
    }
    if (kept) return;
    // Nothing suited the preference. For a camera offering widths 1280 and 1920 under preference
    // 4, both were dropped, so the modes 1280 wide are added here.
    for (ZelVideoCapability mode : items) {
        if (mode.width != smallest) continue;
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Camera configuration added %4u(w) x %4u(h) %u(FPS) %s despite user preferences",
                    mode.width, mode.height, Rate(mode), FormatName(mode).c_str());
        // A fallback mode at least 640 wide is held to about 15 frames, since 1000000000 /
        // 66666666 is 15. The log line above still shows the camera's own rate. The loop variable
        // is a copy, so the source list is unchanged.
        if (mode.width >= 640 && Rate(mode) > 15) mode.frameInterval = 66666666;
        Append(modes, mode);
    }
}

// Picks the modes for a room system. Two capture sources need one exact size and rate, a third
// gets a mode written out here, and other cameras are filtered by preference, with smaller sizes
// to fall back on.
void BuildCameraCapabilitiesRoom(AppLogic *logic, const char *name, ZelVector_ZelVideoCapability *modes,
                                 const ZelVector_ZelVideoCapability *all)
{
    const ZelInt32 p = static_cast<ZelInt32>(AppLogicGetAppState(logic)->videoPreference);
    if (ZelAppCapturer *capturer = Capturer(logic)) ZelAppCapturerSetReducedEncodeLimit(capturer, ZEL_FALSE);
    const char *text = name != nullptr ? name : "";
    const std::vector<ZelVideoCapability> items = Items(all);
    const bool hd1080 = p == 54;

    // The whole name is compared without regard to case, where the desktop filter looks for the
    // first of these names as a part of the text.
    if (strcasecmp(text, "Decklink Video Capture") == 0 || strcasecmp(text, "Sarvo Capture Source") == 0) {
        const bool decklink = strcasecmp(text, "Decklink Video Capture") == 0;
        const ZelUint32 width = hd1080 ? 1920 : 1280, height = hd1080 ? 1080 : 720;
        // Preference 54 asks for 1920x1080, at 30 frames for the first source and 60 for the
        // second; with any other preference both use 1280x720 at 60. A mode has to match exactly,
        // and neither its rate nor its size is adjusted.
        const ZelUint32 rate = decklink && hd1080 ? 30 : 60;
        for (const ZelVideoCapability &mode : items) {
            if (mode.width != width || mode.height != height || Rate(mode) != rate) continue;
            if (decklink)
                DEVICES_LOG(ZEL_LOG_LEVEL_INFO,
                            "Found Black Magic or equivalent capture device, configuring it to %s "
                            "%u(w)x%u(h)x%u(fps).",
                            FormatName(mode).c_str(), mode.width, mode.height, Rate(mode));
            else
                DEVICES_LOG(ZEL_LOG_LEVEL_INFO,
                            "Found Sarvo Capture or equivalent capture device, configuring it to %s "
                            "%u(w)x%u(h)x%u(fps).",
                            FormatName(mode).c_str(), mode.width, mode.height, Rate(mode));
            Append(modes, mode);
        }
        return;
    }
    if (strcasecmp(text, "AJA Capture Filter") == 0) {
        // This mode does not come from the camera's list: it is set to YUY2, 1280x720 and an
        // interval of 16666666, which is 60 frames per second.
        ZelVideoCapability mode;
        ZelMediaFormatConstruct(&mode.format, Fourcc("YUY2"));
        mode.width = 1280;
        mode.height = 720;
        mode.frameInterval = 16666666;
        Append(modes, mode);
        return;
    }

    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "User selected video mode: %s", VideoPreferenceName(p));
    bool kept = false;
    for (ZelVideoCapability mode : items) {
        // The camera's rate held to 60, the ceiling from which the cases below start.
        const ZelUint32 r = Rate(mode), d = std::min<ZelUint32>(r, 60);
        bool keep;
        ZelUint32 rate;
        // Each case fixes a size and a target rate. Preference 51 slows 640 wide at 60 to 30, and
        // 53 keeps 1280x720 at up to 60. For 54 the target is 15, and the test for at least 15
        // ensures that this never raises a rate.
        switch (p) {
        case 51:
            keep = mode.width == 640;
            rate = std::min<ZelUint32>(d, 30);
            break;
        case 52:
            keep = mode.width >= 960 && mode.width <= 1279;
            rate = std::min<ZelUint32>(d, 30);
            break;
        case 53:
            keep = mode.width == 1280 && mode.height == 720 && r >= 15;
            rate = d;
            break;
        case 54:
            keep = mode.width == 1920 && mode.height == 1080 && r >= 15;
            rate = 15;
            break;
        // Preference 50 lands here, as do the desktop values, so a room system with one of those
        // looks for modes 800 wide.
        default:
            keep = mode.width == 800;
            rate = std::min<ZelUint32>(d, 30);
            break;
        }
        if (!keep) {
            DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Candidate configuration of %u(w)x%u(h) will be omitted", mode.width,
                        mode.height);
            continue;
        }
        // The interval is rewritten only when the rate really changes, so an unchanged mode keeps
        // the camera's exact interval. At 120 frames under preference 53 the rate becomes 60 and
        // the interval 16666666.
        if (rate != r) {
            DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Lowered frame-rate for candidate configuration of %u(w)x%u(h) from %d to %d",
                        mode.width, mode.height, static_cast<int>(r), static_cast<int>(rate));
            mode.frameInterval = Interval(rate);
        }
        Append(modes, mode);
        kept = true;
    }
    // First fallback, for preference 53 alone: with no 1280x720 mode, the widths from 960 to 1279
    // are taken at the camera's own rates.
    if (!kept && p == 53) {
        for (const ZelVideoCapability &mode : items)
            if (mode.width >= 960 && mode.width <= 1279) {
                Append(modes, mode);
                kept = true;
            }
    }
    // Last fallback for any preference: modes 640 wide, unchanged. A camera without that width
    // leaves the list as it was.
    if (!kept) {
        for (const ZelVideoCapability &mode : items)
            if (mode.width == 640) Append(modes, mode);
    }
}

// Reads the camera's usable modes and sends them through the filter for this kind of system. If
// they cannot be read, nothing is added to modes. The temporary list is destructed on both ways
// out.
void BuildCameraCapabilities(ZelVideoCapturer *camera, AppLogic *logic, ZelVector_ZelVideoCapability *modes)
{
    // A null camera or a camera without a name gives an empty string, so the filters can search
    // the text without checking.
    const std::string name = camera != nullptr && ZelVideoCapturerGetName(camera) != nullptr
                                 ? ZelStringCStr(ZelVideoCapturerGetName(camera))
                                 : "";
    ZelVector_ZelVideoCapability all;
    ZelVector_ZelVideoCapabilityConstructDefault(&all, logic->allocator);
    if (!LogicGetCameraCapabilities(&all, camera)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "Could not get camera capabilities");
        ZelVector_ZelVideoCapabilityDestruct(&all);
        return;
    }
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Camera Name: |%s|", name.c_str());
    if (logic->roomSystem)
        BuildCameraCapabilitiesRoom(logic, name.c_str(), modes, &all);
    else
        BuildCameraCapabilitiesDesktop(&all, logic, modes, name.c_str());
    ZelVector_ZelVideoCapabilityDestruct(&all);
}

// Translates the user's selected device into an index in the engine's own list. The index that
// comes with the selection is a first guess, trusted only if the name there matches; otherwise the
// list is searched by name. kNone means no selection, no match or a suspended device.
ZelUint32 LogicSelectDeviceInSDKDeviceManager(AppLogic *logic, ZelUint32 type)
{
    DeviceDetail selected;
    ZelUint32 k = kNone;
    if (!DeviceSelectionManagerGetSelectedDeviceDetails(type, &selected, &k)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to get selected device for %s.",
                    DeviceSelectionDeviceTypeName(type));
        return kNone;
    }
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    const ZelUint32 n = EngineCount(devices, type);
    EngineDevice device;
    if (k < n && EngineDeviceAt(devices, type, k, &device) &&
        DeviceSelectionManagerIsSameDeviceName(type, device.name.c_str(), selected.name.c_str())) {
        // A suspended device at the guessed index does not end the search, because another with
        // the same name may stand earlier in the list. In the loop below the first match decides,
        // suspended or not.
        if (!device.hidden) return k;
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "Selected device %s for %s is a suspended device", selected.name.c_str(),
                    DeviceSelectionDeviceTypeName(type));
    }
    for (ZelUint32 i = 0; i < n; ++i) {
        if (!EngineDeviceAt(devices, type, i, &device) ||
            !DeviceSelectionManagerIsSameDeviceName(type, device.name.c_str(), selected.name.c_str()))
            continue;
        if (!device.hidden) return i;
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "Selected device %s for %s is a suspended device", selected.name.c_str(),
                    DeviceSelectionDeviceTypeName(type));
        return kNone;
    }
    return kNone;
}

// Makes the selected camera the capturer's camera and returns its index, or kNone when there is
// none. During a joined call it also starts capture, and it may start the self-view.
ZelUint32 SelectAndConfigureCameraWithOptimumCapabilities(AppLogic *logic, ZelBool restart)
{
    // StartVideoCapt takes the same hold further down, and LogicReconfigureCamera already has it
    // when it calls in here, so the hold has to allow nesting on one thread.
    AppObjectHold object(logic);
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    ZelAppCapturer *capturer = Capturer(logic);
    const ZelUint32 index = LogicSelectDeviceInSDKDeviceManager(logic, kCamera);
    {
        // The camera's modes are read and the camera goes to the capturer
        // under the manager's hold: a removal cannot free it in between.
        DeviceListHold hold(devices, kCamera);
        EngineDevice camera;
        // The index was found before the list was held, so the device may have gone since then. It
        // is looked up again here under the hold.
        if (index == kNone || !EngineDeviceAt(devices, kCamera, index, &camera)) {
            // Takes the previous camera away from the capturer, which would otherwise keep one
            // that is no longer selected.
            if (capturer != nullptr) ZelAppCapturerSetVideoCapturer(capturer, nullptr, nullptr, ZEL_FALSE);
            DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "No camera selected as a valid device is not found in SDK device manager");
            SetSelected(logic, kCamera, kNone);
            return kNone;
        }
        // The preference the camera is configured with (the join worker
        // reads and writes it too).
        const ZelUint32 preference = static_cast<ZelUint32>(ConfiguredPreference(logic));
        // Has to be stored before the modes are built: both filters and StartVideoCapt read the
        // preference from here and not from the configuration.
        AppLogicGetAppState(logic)->videoPreference.store(preference);
        ZelVector_ZelVideoCapability modes;
        ZelVector_ZelVideoCapabilityConstructDefault(&modes, logic->allocator);
        BuildCameraCapabilities(static_cast<ZelVideoCapturer *>(camera.handle), logic, &modes);
        if (capturer != nullptr)
            ZelAppCapturerSetVideoCapturer(capturer, static_cast<ZelVideoCapturer *>(camera.handle), &modes, restart);
        ZelVector_ZelVideoCapabilityDestruct(&modes);
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Selected camera: %s", camera.name.c_str());
        SetSelected(logic, kCamera, index);
    }
    // Outside the device list's hold. Capture starts only in a joined call with video muted
    // neither by the user nor by the server.
    if (!logic->mutedVideo.load() && !logic->mutedServerVideo.load() && Joined(logic)) StartVideoCapt(logic);
    // A room system renews its self-view on each selection, a desktop only on a restart, and
    // neither does so if the preview mode is 0.
    if ((logic->roomSystem || restart) && static_cast<ZelInt32>(AppLogicGetAppState(logic)->previewMode) != 0 &&
        capturer != nullptr)
        ZelAppCapturerStartPreview(capturer, Renderer(logic));
    return index;
}

// Starts capture with the selected camera and sets the encoder's rates for the preference. The
// result tells whether capture started now; it is ZEL_FALSE even when a new attempt has been
// queued.
ZelBool StartVideoCapt(AppLogic *logic)
{
    AppObjectHold object(logic);
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    ZelAppCapturer *capturer = Capturer(logic);
    if (capturer == nullptr || !devices->cameraSelected.load()) return ZEL_FALSE;
    const ZelInt32 p = static_cast<ZelInt32>(AppLogicGetAppState(logic)->videoPreference);
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Starting video capture");
    const ZelBool started = ZelAppCapturerStartVideo(capturer);
    if (started) {
        if (p == 12) {
            DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Setting maximum encode rate to 30");
            ZelAppCapturerSetMaxEncodeRate_(capturer, 30);
        } else if (p == 3) {
            DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Setting maximum encode rate to 15");
            ZelAppCapturerSetMaxEncodeRate_(capturer, 15);
        } else {
            // Set explicitly, so that a limit of 30 or 15 from an earlier preference does not stay
            // in force.
            ZelAppCapturerSetMaxEncodeRate_(capturer, 300);
        }
    } else {
        // The first failure queues a reconfiguration in place of an error. When that
        // reconfiguration itself leads back here and fails, its flag is set, no further event is
        // posted and the host gets the error, which ends the cycle.
        const bool queued = !AppLogicGetCameraState(logic)->reconfiguring.load() &&
                            AppLogicSendInternalEvent(APP_INTERNALEVENT_RECONFIGURE_AND_RESTART_CAMERA, nullptr, 0,
                                                      logic);
        if (!queued) {
            DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAppCapturerStartVideo() returned error!");
            SarvoClientSendError(logic->eventCallback, logic->eventCallbackData, APP_LOGIC_ERROR_VIDEO_START, 0);
        }
    }
    // These preferences favour frame rate over resolution. The two settings are applied even if
    // the start failed.
    const bool rate = p == 1 || p == 10 || p == 12 || p == 20;
    ZelAppCapturerSetMinPixelRateThreshold(capturer, rate ? 2 : 0);
    ZelAppCapturerSetFrameRatePreference(capturer, rate ? 1 : 0);
    return started;
}

// The call or a mute may have come or gone while the delay ran.
void LogicProcessDelayedStartCamera(AppLogic *logic)
{
    AppObjectHold object(logic);
    if (!Joined(logic) || logic->mutedVideo.load() || logic->mutedServerVideo.load()) return;
    StartVideoCapt(logic);
}

void LogicProcessDelayedStopCamera(AppLogic *logic)
{
    AppObjectHold object(logic);
    // Unlike the delayed start, this does not look at the call or the mutes: stopping is done in
    // any state.
    if (ZelAppCapturer *capturer = Capturer(logic)) ZelAppCapturerStopVideo(capturer);
}

// Detaches the camera and selects it again with a restart, after a failed start for example. It
// does nothing outside a join or call, or while another reconfiguration is under way.
void LogicReconfigureCamera(AppLogic *logic)
{
    AppObjectHold object(logic);
    AppLogicCameraState *state = AppLogicGetCameraState(logic);
    if (!JoiningOrJoined(logic) || state->reconfiguring.load()) return;
    // Must be set before the selection, because StartVideoCapt reads it to tell a retry from a
    // first failure. The test above and this store are two separate steps, made under the object's
    // hold.
    state->reconfiguring.store(1);
    if (ZelAppCapturer *capturer = Capturer(logic)) ZelAppCapturerSetVideoCapturer(capturer, nullptr, nullptr, ZEL_FALSE);
    SelectAndConfigureCameraWithOptimumCapabilities(logic, ZEL_TRUE);
    state->reconfiguring.store(0);
}

// Switches the self-view to the mode in record[0]. The record is also written to: a mode outside 0
// to 3, such as 7, is replaced by 2 there.
void Preview(AppLogic *logic, ZelInt32 *record)
{
    AppObjectHold object(logic);
    ZelAppCapturer *capturer = Capturer(logic);
    ZelAppRenderer *renderer = Renderer(logic);
    if (capturer == nullptr || renderer == nullptr || !Joined(logic)) return;
    ZelInt32 mode = record[0];
    if (mode < 0 || mode > 3) {
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "Illegal preview mode (%u) passed to Preview()", static_cast<unsigned>(mode));
        mode = 2;
        record[0] = 2;
    }
    if (mode == 0) {
        ZelAppCapturerStopPreview(capturer);
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Self-view stopped");
    } else {
        // Mode 3 is the renderer's own mode 3: the table the modes go
        // through has no entry of its own for it.
        ZelAppRendererSetPreviewMode(renderer, mode);
        // The renderer is given its mode before the preview starts, so the self-view does not
        // first appear in the previous one.
        ZelAppCapturerStartPreview(capturer, renderer);
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Self-view started");
    }
    // Kept so that a later camera selection knows whether to start the self-view again.
    AppLogicGetAppState(logic)->previewMode = static_cast<ZelUint32>(mode);
    AppConfigurationSetSelfViewPIPStatus(&appConfig, static_cast<ZelUint32>(mode));
    ZelUint32 value = static_cast<ZelUint32>(mode);
    // Carries the mode actually applied, so a host that asked for 7 is told 2.
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_PREVIEW, &value, sizeof(value));
}

// Shows the camera's own settings page during a joined call. The result is 0 on every path, so the
// caller cannot tell from it whether a dialog appeared.
ZelUint32 OnGuiSetupCamera(AppLogic *logic)
{
    ZelAppCapturer *capturer = Capturer(logic);
    if (capturer == nullptr || !Joined(logic)) return 0;
    ZelVideoCapturer *camera = ZelAppCapturerGetVideoCapturer(capturer);
    if (camera == nullptr) return 0;
    bool idle = false;
    // Test and set in one atomic step: of two requests arriving together one goes on, and the
    // other returns at once instead of waiting for the dialog to close.
    if (!s_setupBusy.compare_exchange_strong(idle, true)) return 0;
    if (ZelVideoCapturerHasSettingsDialog(camera)) ZelVideoCapturerShowPropertyPage(camera, logic->parentWindow);
    s_setupBusy.store(false);
    return 0;
}

namespace {

// A corner from the host's origin and extent, held to 32 bits: the host
// may give any values.
ZelInt32 Corner(ZelInt32 origin, ZelInt64 extent)
{
    // The sum is made in 64 bits, where these values cannot overflow. An origin of 100 and an
    // extent of 1920 give 2020, while 2147483647 plus 10 is held at INT32_MAX.
    const ZelInt64 corner = origin + extent;
    return corner > INT32_MAX ? INT32_MAX : corner < INT32_MIN ? INT32_MIN : static_cast<ZelInt32>(corner);
}

}  // namespace

// Takes the host's position and size, turns them into two corners, and passes those to the stored
// rectangle and to the renderer. A record of 10, 20, 640, 480 becomes the corners 10, 20 and 650,
// 500.
void OnGuiResize(const ZelInt32 *record, AppLogic *logic)
{
    if (Capturer(logic) == nullptr) return;
    const ZelInt32 r[4] = {record[0], record[1], Corner(record[0], record[2]), Corner(record[1], record[3])};
    const bool givenSet = r[0] || r[1] || r[2] || r[3];
    {
        std::lock_guard<std::mutex> hold(logic->videoRectLock);
        const bool storedSet = logic->videoRect[0] || logic->videoRect[1] || logic->videoRect[2] || logic->videoRect[3];
        // A stored rectangle of zeros means none was set, and it stays that way here. A given one
        // of zeros does not wipe out a stored one. The test and the copy share one lock, so the
        // four values change together.
        if (storedSet && givenSet) memcpy(logic->videoRect, r, sizeof(r));
    }
    if (Joined(logic)) {
        if (ZelAppRenderer *renderer = Renderer(logic)) {
            ZelRect rect;
            rect.x0 = r[0];
            rect.y0 = r[1];
            rect.x1 = r[2];
            rect.y1 = r[3];
            // The renderer receives the rectangle as given, zeros included, whether or not it was
            // stored above.
            ZelAppRendererSetVideoWindowPosition(renderer, &rect);
        }
    }
}

// Follows a size change of the window itself: the origin stays and the far corner moves. With an
// origin of 10, 20, a new size of 800x600 gives 810, 620. A size of 0x0 leaves the rectangle
// alone, yet the host is still told.
void LogicOnVideoWindowResized(ZelUint32 width, ZelUint32 height, AppLogic *logic)
{
    const bool storedSet = logic->videoRect[0] || logic->videoRect[1] || logic->videoRect[2] || logic->videoRect[3];
    if (storedSet && (width != 0 || height != 0)) {
        logic->videoRect[2] = Corner(logic->videoRect[0], width);
        logic->videoRect[3] = Corner(logic->videoRect[1], height);
    }
    ZelUint32 record[2] = {width, height};
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_VIDEO_WINDOW_RESIZED, record, sizeof(record));
}

namespace {

ZelBool PreviewOperation(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (size < sizeof(ZelInt32)) return ZEL_FALSE;
    // A local copy, so the mode that Preview may write back does not reach the host's block, which
    // is const.
    ZelInt32 record[1];
    memcpy(record, block, sizeof(record));
    Preview(logic, record);
    return ZEL_TRUE;
}

ZelBool ResizeOperation(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(size, 4 * sizeof(ZelInt32))) return ZEL_FALSE;
    ZelInt32 record[4];
    memcpy(record, block, sizeof(record));
    OnGuiResize(record, logic);
    return ZEL_TRUE;
}

ZelUint32 SetupCameraRequest(AppLogic *logic, void *, ZelUint32, ZelUint32) { return OnGuiSetupCamera(logic); }

void ReconfigureHandler(AppLogic *logic, const void *, ZelUint32) { LogicReconfigureCamera(logic); }
void DelayedStartHandler(AppLogic *logic, const void *, ZelUint32) { LogicProcessDelayedStartCamera(logic); }
void DelayedStopHandler(AppLogic *logic, const void *, ZelUint32) { LogicProcessDelayedStopCamera(logic); }

}  // namespace

// Connects the functions above to their events. StartVideoCapt relies on the reconfigure handler
// set here: without it, a failed start would queue an event that does not lead to a new attempt.
void AppLogicCameraRegister(void)
{
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_PREVIEW, PreviewOperation);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_RESIZE, ResizeOperation);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SETUP_CAMERA, SetupCameraRequest);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_RECONFIGURE_AND_RESTART_CAMERA,
                            ReconfigureHandler);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_DELAYED_START_CAMERA, DelayedStartHandler);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_DELAYED_STOP_CAMERA, DelayedStopHandler);
}
