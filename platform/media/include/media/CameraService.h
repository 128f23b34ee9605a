// The camera service: the machine's video input devices as the camera back
// end reads them, without emulating the objects the system hands out.
//
// A device entry carries the three texts of its property bag (each possibly
// missing or empty) and whether the bag binds at all, plus a reference to the
// camera (the moniker's stand-in). A camera answers the calls of a capture
// graph one by one: bind, find a pin, get the stream configuration, list its
// stream capabilities (media type records with the header fields the back
// end reads), set a format, render into a sample grabber that accepts a
// given subtype (a decoder is put in between for MJPG to RGB32 and DV to
// YUY2), run, read the state, stop. A running camera has a streaming thread
// that delivers samples (sample time, the time queries' results, buffer and
// actual length) to a sink, or through the grabber's buffer callback only
// the sample time, buffer and length; Stop returns only after the thread has
// ended, so no sample is delivered after it. A camera also lists its own
// settings pages, which the property frame call shows (and records).
//
// The running-object table, where a debugging aid registers a capture graph
// for a graph viewer, is a list the tests read.
//
// The devices are what the tests script: synthetic cameras (a pattern with a
// frame counter), MJPG cameras (JPEG frames from libjpeg-turbo), DV modes,
// and file cameras that play the pictures of a recorded file. A program run
// outside the tests gets one pattern camera ("Synthetic Camera", YUY2 at
// 640x360 and 320x240) when the setting QUORVEL_SYNTHETIC_DEVICES names
// "camera"; with QUORVEL_SYNTHETIC_CAMERA_FRAMES naming a file of 640x360
// YUY2 pictures it plays those in a loop, at 640x360 only.
// Adding, removing or renaming a device edits the list and sends
// WM_DEVICECHANGE to the windows registered for device notices, as the
// system does. Failures of every call can be scripted per camera or for the
// enumeration.
//
// Time: the streaming threads pace frames on a time source the user
// installs (the engine installs its own clock, so frames follow test time);
// without one they use the steady clock. Thread-safe throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com/Com.h"
#include "win/Guid.h"
#include "win/Window.h"

namespace media {

using win::GUID;
using com::HRESULT;
using com::S_OK;
using com::S_FALSE;
using com::E_NOINTERFACE;
using com::E_POINTER;
using com::E_FAIL;
using com::E_OUTOFMEMORY;
using com::E_INVALIDARG;
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
inline constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040270;
inline constexpr HRESULT VFW_S_NOPREVIEWPIN = 0x0004027E;
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = HRESULT(0x80040249u);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = HRESULT(0x80040251u);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = HRESULT(0x80040217u);

inline constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }

inline constexpr uint32_t MakeFourcc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// The subtype of a four-character-code format: XXXXXXXX-0000-0010-8000-00AA00389B71.
inline constexpr GUID FourccSubtype(uint32_t fourcc)
{
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID MEDIATYPE_Video = FourccSubtype(MakeFourcc('v', 'i', 'd', 's'));
inline constexpr GUID FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_VideoInfo2 = {0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID PIN_CATEGORY_CAPTURE = {0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID PIN_CATEGORY_PREVIEW = {0xFB6C4282, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};

inline constexpr GUID RgbSubtype(uint32_t last)
{
    return GUID{last, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
}
inline constexpr GUID MEDIASUBTYPE_RGB1 = RgbSubtype(0xE436EB78);
inline constexpr GUID MEDIASUBTYPE_RGB4 = RgbSubtype(0xE436EB79);
inline constexpr GUID MEDIASUBTYPE_RGB8 = RgbSubtype(0xE436EB7A);
inline constexpr GUID MEDIASUBTYPE_RGB565 = RgbSubtype(0xE436EB7B);
inline constexpr GUID MEDIASUBTYPE_RGB555 = RgbSubtype(0xE436EB7C);
inline constexpr GUID MEDIASUBTYPE_RGB24 = RgbSubtype(0xE436EB7D);
inline constexpr GUID MEDIASUBTYPE_RGB32 = RgbSubtype(0xE436EB7E);
inline constexpr GUID MEDIASUBTYPE_ARGB32 = {0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}};
inline constexpr GUID MEDIASUBTYPE_MJPG = FourccSubtype(MakeFourcc('M', 'J', 'P', 'G'));
inline constexpr GUID MEDIASUBTYPE_YUY2 = FourccSubtype(MakeFourcc('Y', 'U', 'Y', '2'));

// The size of a VIDEOINFOHEADER block on the system the back end was
// written for; a format block shorter than this is not read.
inline constexpr uint32_t kVideoInfoHeaderSize = 88;

// The fields of a video-info format block the back end reads and rewrites.
struct VideoInfo
{
    int64_t AvgTimePerFrame = 0;  // 100 ns
    uint32_t dwBitRate = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // negative for top-down rows
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
};

struct MediaType
{
    GUID majortype = MEDIATYPE_Video;
    GUID subtype = GUID_NULL;
    uint32_t lSampleSize = 0;
    GUID formattype = FORMAT_VideoInfo;
    uint32_t cbFormat = kVideoInfoHeaderSize;
    bool hasFormat = true;  // the format pointer is set
    VideoInfo video;
};

struct StreamCaps
{
    int64_t MinFrameInterval = 0;  // 100 ns
    int64_t MaxFrameInterval = 0;  // 100 ns
};

// One stream capability of a camera.
struct Mode
{
    MediaType type;
    StreamCaps caps;
    bool queryFails = false;  // GetStreamCaps fails at this index
};

// A mode record for a format code: subtype (the RGB or MJPG subtype where
// the format has one, else the code's own), compression, bit count and image
// size filled in; AvgTimePerFrame is the shortest interval.
Mode MakeMode(uint32_t fourcc, int32_t width, int32_t height, int64_t minInterval100ns, int64_t maxInterval100ns);

enum class FilterState
{
    Stopped,
    Paused,
    Running
};

// What a camera's scripted failures and answers are; all calls succeed by
// default.
struct CameraScript
{
    bool bindFails = false;
    bool noCapturePin = false;
    bool hasPreviewPin = false;
    bool streamConfigFails = false;
    bool setFormatFails = false;
    std::optional<HRESULT> renderStreamResult;  // overrides the computed answer
    HRESULT runResult = S_OK;
    HRESULT getStateResult = S_OK;  // VFW_S_STATE_INTERMEDIATE: still changing at the time-out
    FilterState stateAfterRun = FilterState::Running;
    // The sample-time sources: a zero sample time, then the answers of the
    // sample's GetTime (start = stream time in 100 ns) and GetMediaTime
    // (start = frame number).
    bool zeroSampleTime = false;
    HRESULT getTimeResult = S_OK;
    HRESULT getMediaTimeResult = S_OK;
    // Bytes cut from the end of every delivered sample.
    uint32_t shortenSamplesBy = 0;
    // The filter does not specify property pages, or listing them fails.
    bool noPropertyPages = false;
    HRESULT getPagesResult = S_OK;
    HRESULT queryFilterInfoResult = S_OK;
};

// One sample as the grabber's callback sees it.
struct Sample
{
    double sampleTime;  // stream time in seconds
    HRESULT getTimeResult;
    int64_t start;  // 100 ns, valid when getTimeResult succeeds
    HRESULT getMediaTimeResult;
    int64_t mediaStart;
    const uint8_t* buffer;
    uint32_t length;  // the actual data length
};
using SampleSink = std::function<void(const Sample&)>;
// The grabber's buffer callback: the sample time (stream time in seconds),
// the sample's buffer and its actual length, with no sample to query.
using BufferSink = std::function<void(double sampleTime, const uint8_t* buffer, uint32_t length)>;

class Camera;
using CameraRef = std::shared_ptr<Camera>;

struct CameraSpec
{
    std::optional<std::u16string> friendlyName;
    std::optional<std::u16string> devicePath;
    std::optional<std::u16string> description;
    bool bagBinds = true;
    std::vector<Mode> modes;
    CameraScript script;
    // The class ids of the camera's own settings pages, in the order the
    // filter lists them, and the name the filter reports for itself.
    std::vector<GUID> propertyPages;
    std::u16string filterName;
    // A file camera: these pictures (one per frame, in the set format, read
    // from a recorded file) are played in a loop instead of the pattern.
    std::vector<std::vector<uint8_t>> frames;
};

struct DeviceEntry
{
    std::optional<std::u16string> friendlyName;
    std::optional<std::u16string> devicePath;
    std::optional<std::u16string> description;
    bool bagBinds = true;
    CameraRef camera;
};

class Camera
{
public:
    virtual ~Camera() = default;
    // BindToObject for the filter.
    virtual HRESULT Bind() = 0;
    // S_OK when the camera has an output pin of the category (video), else E_FAIL.
    virtual HRESULT FindPin(const GUID& category) = 0;
    virtual HRESULT QueryStreamConfig() = 0;
    virtual int GetNumberOfCapabilities() = 0;
    virtual HRESULT GetStreamCaps(int index, MediaType* type, StreamCaps* caps) = 0;
    virtual HRESULT SetFormat(const MediaType& type) = 0;
    // Connects the camera's pin of the category through a grabber that
    // accepts grabberSubtype (GUID_NULL: anything) to a null renderer.
    virtual HRESULT RenderStream(const GUID& category, const GUID& grabberSubtype) = 0;
    // Starts the streaming thread, which calls sink for every sample.
    virtual HRESULT Run(SampleSink sink) = 0;
    // The same with the grabber's buffer callback chosen instead: the
    // streaming thread passes each sample's time, buffer and actual length.
    virtual HRESULT RunWithBufferCallback(BufferSink sink) = 0;
    virtual HRESULT GetState(uint32_t timeoutMs, FilterState* state) = 0;
    // Stops and joins the streaming thread; no sample is delivered after.
    virtual HRESULT Stop() = 0;
    // The filter's settings pages: E_NOINTERFACE when it specifies none.
    virtual HRESULT GetPropertyPages(std::vector<GUID>* pages) = 0;
    // The name the filter reports for itself.
    virtual HRESULT QueryFilterInfo(std::u16string* name) = 0;

    // Test hooks.
    virtual void SetScript(const CameraScript& script) = 0;
    virtual int BindCountForTesting() = 0;
    virtual bool IsRunningForTesting() = 0;
    // The JPEG images an MJPG camera sent, oldest first (the last 16).
    virtual std::vector<std::vector<uint8_t>> SentJpegsForTesting() = 0;
    // The format the last SetFormat chose.
    virtual std::optional<MediaType> CurrentFormatForTesting() = 0;
};

// The video input devices in enumeration order. S_OK with entries, S_FALSE
// for an empty category (no enumerator), a failure when the system device
// enumerator or the class enumerator cannot be created.
HRESULT EnumerateVideoInputDevices(std::vector<DeviceEntry>* devices);

// The clock the streaming threads pace frames on.
class Waiter
{
public:
    virtual ~Waiter() = default;
    // True when the deadline was reached, false when woken first.
    virtual bool WaitUntil(int64_t deadlineNs) = 0;
    virtual void Wake() = 0;
};
class TimeSource
{
public:
    virtual ~TimeSource() = default;
    virtual int64_t Now() = 0;  // monotonic ns
    virtual std::unique_ptr<Waiter> NewWaiter() = 0;
};
// Installs the time source (not owned); null restores the steady clock.
// Install it while no camera runs.
void SetTimeSource(TimeSource* source);

// The running-object table, where a capture graph can be registered for a
// graph viewer to attach to. The table keeps the graph alive while it is
// registered. S_OK with a non-zero registration key.
HRESULT RegisterRunningObject(const CameraRef& object, const std::u16string& delimiter, const std::u16string& item,
                              uint32_t* registration);
// Ends a registration; E_INVALIDARG for a key that is not registered.
HRESULT RevokeRunningObject(uint32_t registration);

struct RunningObject
{
    uint32_t registration;
    CameraRef object;
    std::u16string delimiter;  // of the item moniker
    std::u16string item;
};
// What the table holds, oldest first.
std::vector<RunningObject> RunningObjectsForTesting();
// Scripted failures: of getting the table, of making the item moniker, of
// registering (S_OK: they succeed).
void SetRunningObjectResultsForTesting(HRESULT getTable, HRESULT createMoniker, HRESULT registerObject);

// The modal frame over a filter's settings pages: shown and closed at once,
// answering the scripted result (S_OK unless set).
HRESULT OleCreatePropertyFrame(win::HWND parent, int x, int y, const std::u16string& caption, const CameraRef& object,
                               const std::vector<GUID>& pages, uint32_t locale);

struct PropertyFrameCall
{
    win::HWND parent;
    int x, y;
    std::u16string caption;
    CameraRef object;
    std::vector<GUID> pages;
    uint32_t locale;
};
// The frames shown, oldest first.
std::vector<PropertyFrameCall> PropertyFramesForTesting();
void SetPropertyFrameResultForTesting(HRESULT result);

// Test hooks: the device list and its notices ------------------------------

// Appends a device; with notify, sends DBT_DEVICEARRIVAL for KSCATEGORY_VIDEO.
CameraRef AddCameraForTesting(const CameraSpec& spec, bool notify = true);
// Removes it; with notify, sends DBT_DEVICEREMOVECOMPLETE.
void RemoveCameraForTesting(const CameraRef& camera, bool notify = true);
// Gives it a new friendly name and sends the arrival notice its
// re-enumeration causes.
void RenameCameraForTesting(const CameraRef& camera, const std::optional<std::u16string>& friendlyName);
// The result the next enumerations fail with (S_OK: they succeed).
void SetEnumerationResultForTesting(HRESULT result);
// Removes every device without notices, empties the running-object table
// and the record of property frames, and clears the scripted results.
void ResetForTesting();
// Sends WM_DEVICECHANGE for a device interface of any class.
void SendDeviceChangeForTesting(win::UINT event, const GUID& interfaceClass, const std::string& name);

// The JPEG codec of the MJPG cameras ------------------------------------------

// Encodes packed 24-bit RGB rows (top-down) as a baseline JPEG, quality 90.
std::vector<uint8_t> EncodeJpeg(const uint8_t* rgb, int width, int height);
// Decodes into 32-bit B, G, R, 255 pixels with the library's default
// decompression settings, rows bottom-up as an RGB32 sample holds them.
// False for data the library refuses or a size other than width x height.
bool DecodeJpegToBottomUpBgra(const uint8_t* data, size_t size, int width, int height, std::vector<uint8_t>* out);

}  // namespace media
