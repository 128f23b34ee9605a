// Graceful degradation's settings changed from another thread while the
// encoder codes on several codec threads and drops pictures: the setters,
// the callback registration and the state read all go through the encoder's
// lock, and the callback runs on the encoding thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264EncFrameControl.h"
#include "ZelH264EncoderSetters.h"
#include "ZelH264EncoderTestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Seen
{
    std::thread::id encoding;
    int calls = 0;
    bool otherThread = false;
};

void OnSignal(const ZelH264GdResolutionSignal *, void *userData)
{
    Seen *seen = static_cast<Seen *>(userData);
    seen->calls++;
    seen->otherThread = seen->otherThread || std::this_thread::get_id() != seen->encoding;
}

TEST(ZelH264EncFrameControlThreadsTest, SettersRaceNoPicture)
{
    zelh264test::TempDir dir;
    const Bytes clip =
        zelh264test::LavfiI420(dir, "noise", "testsrc2=size=176x144:rate=30,noise=alls=80:allf=t", 30);
    Seen seen;
    seen.encoding = std::this_thread::get_id();
    std::atomic<ZelH264Encoder *> live{nullptr};
    std::atomic<bool> done{false}, registered{false};
    zelh264test::EncoderSettings s;
    s.threads = 2;
    s.kbps = 40;
    s.fps = 5;
    std::thread other;
    s.beforeFrame = [&](ZelH264Encoder *encoder, size_t n) {
        if (n == 0)
            live.store(encoder);
        // The callback is registered before the second picture: on a busy
        // machine the other thread might otherwise first run after the
        // signals, and the race would be left untried.
        if (n == 1)
            while (!registered.load())
                std::this_thread::yield();
        // The other thread stops before the last picture: the clip's
        // encoder goes away after it.
        if (n == 29)
        {
            done.store(true);
            other.join();
        }
    };
    other = std::thread([&] {
        ZelUint32 k = 0;
        while (!done.load())
        {
            ZelH264Encoder *encoder = live.load();
            if (encoder == nullptr)
            {
                std::this_thread::yield();
                continue;
            }
            ZelH264EncoderRegisterGdCallback(encoder, OnSignal, &seen);
            registered.store(true);
            ZelH264EncoderSetGdTopLayerMode(encoder, k & 1);
            ZelH264EncoderSetGdLowestSpatialLevel_(encoder, 0, 0);
            ZelH264EncoderSetGdLowestTemporalLevel(encoder, 2 + (k & 1));
            ZelH264GdState state;
            ZelH264EncoderGetGdState(encoder, &state);
            EXPECT_LE(state.temporalLevel, 3u);
            k++;
        }
    });
    const zelh264test::EncodedClip e = zelh264test::EncodeClip(clip, 176, 144, s);
    done.store(true);
    if (other.joinable())
        other.join();
    ASSERT_EQ(e.failure, 0u);
    EXPECT_GT(std::count(e.dropped.begin(), e.dropped.end(), true), 0);
    EXPECT_GT(seen.calls, 0);
    EXPECT_FALSE(seen.otherThread);
}

}  // namespace
