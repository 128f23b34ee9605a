// Shared helpers of the audio device tests: synthetic endpoints, a record of
// frames, and moving test time one device event at a time while waiting for
// the named thread to be idle again (blocked in an endpoint wait until a
// moment still ahead).
#ifndef ZEL_AUDIO_TEST_SUPPORT_H
#define ZEL_AUDIO_TEST_SUPPORT_H

#include <mutex>
#include <string>
#include <vector>

#include "ZelAudioBackEnd.h"
#include "ZelDevicesTestSupport.h"
#include "ZelMediaFrame.h"
#include "ZelThread.h"
#include "media/AudioEndpoint.h"

namespace audiotest {

namespace ma = media::audio;
using devtest::kMs;
using devtest::kSec;
using devtest::WaitFor;

inline ma::EndpointSpec Endpoint(ma::EDataFlow flow, const char16_t *id, const char16_t *name,
                                 ma::WaveFormat format = ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 32000, 16))
{
    ma::EndpointSpec spec;
    spec.flow = flow;
    spec.id = id;
    if (name != nullptr)
        spec.friendlyName = name;
    spec.manufacturer = u"Maker";
    spec.mixFormat = format;
    return spec;
}

// A "*PCM" frame over a copy of samples; the frame owns its copy.
struct Frame
{
    Frame(const ZelInt16 *data, ZelUint32 count, ZelUint32 rate, ZelUint32 channels, ZelTime mediaTime,
          ZelInt32 level = -30)
    {
        ZelAudioSamplesConstruct(&block, 16, rate, channels, ZelAllocatorGetDefault());
        ZelAudioSamplesSetData(&block, count, data);
        ZelMediaFrameConstructFromAudioSamples(&frame, &block, mediaTime, 0, ZelAllocatorGetDefault());
        frame.level = level;
        frame.levelValid = 1;
    }
    ~Frame()
    {
        ZelMediaFrameDestruct(&frame);
        ZelAudioSamplesDestruct(&block);
    }
    const ZelInt16 *Data() { return ZelAudioSamplesGetData(ZelMediaFrameGetAudioSamples(&frame)); }
    ZelAudioSamples block;
    ZelMediaFrame frame;
};

// True once the kernel thread waits in an endpoint wait until after now.
inline bool Idle(ZelThreadId tid)
{
    auto until = ma::WaitingUntilForTesting(tid);
    return until && *until > ZelTimeGetCurrentMonotonicTime();
}

inline void WaitIdle(ZelThreadId tid)
{
    ASSERT_TRUE(WaitFor([tid] { return Idle(tid); })) << "thread " << tid << " did not settle";
}

// Moves test time to the endpoint's next event and waits for the thread.
// Returns the time moved to.
inline ZelTime StepDevice(const std::u16string &endpoint, ZelThreadId tid)
{
    auto next = ma::NextDeviceTimeForTesting(endpoint);
    EXPECT_TRUE(next.has_value());
    if (!next)
        return 0;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (*next > now)
        ZelTimeVirtualClockAdvance(*next - now);
    WaitIdle(tid);
    return *next;
}

}  // namespace audiotest

#endif  // ZEL_AUDIO_TEST_SUPPORT_H
