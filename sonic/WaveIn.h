// The wave-in protocol the detector captures through: a device opened with a
// format and a callback, buffers prepared and queued to it, each returned
// through the callback's data message once full (flags done and prepared),
// stop to pause, reset to hand back every queued buffer marked done.
//
// Two back ends: the default microphone of the audio endpoint service
// (platform/media, its back end chosen by QUORVEL_MEDIA_BACKEND), and for
// tests a 16-bit WAV file in the opened format, played once at real or
// unlimited speed: its end returns the partly filled buffer, after which the
// device returns nothing more.
//
// Each device has its own callback thread. Its operations may be called
// from any thread, the callback's own included (Close excepted); Stop, Reset
// and Close wait for a callback in progress on another thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace PwSonicCore {

inline constexpr uint32_t MMSYSERR_NOERROR = 0;
inline constexpr uint32_t MMSYSERR_ERROR = 1;
inline constexpr uint32_t MMSYSERR_BADDEVICEID = 2;
inline constexpr uint32_t MMSYSERR_INVALHANDLE = 5;
inline constexpr uint32_t MMSYSERR_NODRIVER = 6;
inline constexpr uint32_t MMSYSERR_INVALPARAM = 11;
inline constexpr uint32_t WAVERR_BADFORMAT = 32;
inline constexpr uint32_t WAVERR_STILLPLAYING = 33;
inline constexpr uint32_t WAVERR_UNPREPARED = 34;

inline constexpr uint32_t WIM_OPEN = 0x3BE;
inline constexpr uint32_t WIM_CLOSE = 0x3BF;
inline constexpr uint32_t WIM_DATA = 0x3C0;

inline constexpr uint32_t WHDR_DONE = 0x1;
inline constexpr uint32_t WHDR_PREPARED = 0x2;
inline constexpr uint32_t WHDR_INQUEUE = 0x10;

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

struct WaveFormat
{
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};

struct WaveHeader
{
    char* data = nullptr;
    uint32_t bufferLength = 0;
    uint32_t bytesRecorded = 0;
    uintptr_t user = 0;
    uint32_t flags = 0;
};

class WaveInDevice;
using WaveInCallback = void (*)(WaveInDevice* device, uint32_t message, uintptr_t instance, WaveHeader* header);

class WaveInDevice
{
public:
    virtual ~WaveInDevice() = default;
    virtual uint32_t Prepare(WaveHeader* header) = 0;
    // WAVERR_STILLPLAYING while the header is queued.
    virtual uint32_t Unprepare(WaveHeader* header) = 0;
    // WAVERR_UNPREPARED for a header not prepared.
    virtual uint32_t AddBuffer(WaveHeader* header) = 0;
    virtual uint32_t Start() = 0;
    // Pauses; a partly filled buffer is returned as done.
    virtual uint32_t Stop() = 0;
    // Stops and returns every queued buffer as done.
    virtual uint32_t Reset() = 0;
    // WAVERR_STILLPLAYING while buffers are queued; otherwise the device
    // is gone (the object stays until deleted).
    virtual uint32_t Close() = 0;
};

// Opens the default capture device with the format; the callback gets every
// data message with the instance value.
uint32_t OpenDefaultWaveIn(std::unique_ptr<WaveInDevice>* device, const WaveFormat& format, WaveInCallback callback,
                           uintptr_t instance);

// Test hooks -------------------------------------------------------------------

// Makes the next devices play the WAV file (empty path: the microphone
// again), as fast as buffers come back when unlimited, else in real time.
void PlayWavFileForTesting(const std::string& path, bool unlimited);
// The next count opens fail with MMSYSERR_NODRIVER, the next starts with
// MMSYSERR_ERROR.
void FailOpensForTesting(uint32_t count);
void FailStartsForTesting(uint32_t count);

struct WaveInStats
{
    uint32_t opens = 0;       // devices opened
    uint32_t closes = 0;      // devices closed
    uint32_t queued = 0;      // buffers queued now, over every open device
    uint32_t delivered = 0;   // data messages sent
    uint64_t samplesDelivered = 0;  // bytes recorded / 2, over every data message
    bool fileFinished = false;  // the last file device reached its end
};
WaveInStats WaveInStatsForTesting();
void ResetWaveInForTesting();

}  // namespace PwSonicCore
