// The audio file capturer over arbitrary file contents. The input becomes
// the file; the capturer reads its header and, when it takes it, plays a few
// ticks on test time (looping or not, by the input's length), then stops.
// Every block comes from an allocator that checks that each is given back
// with the size it was taken with.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "Os/ZelOsClock.h"
#include "ZelAudioFileCapturer.h"
#include "ZelDevices.h"
#include "ZelTime.h"

namespace {

long g_outstanding = 0;

void *Allocate(ZelAllocator *, ZelUint32 size)
{
    uint32_t *block = (uint32_t *)malloc(size + 16);
    if (block == NULL)
        return NULL;
    __atomic_add_fetch(&g_outstanding, 1, __ATOMIC_RELAXED);
    block[0] = size;
    return block + 4;
}

void Free(ZelAllocator *, void *block, ZelUint32 size)
{
    if (block == NULL)
        return;
    uint32_t *start = (uint32_t *)block - 4;
    if (start[0] != size)
        abort();  // given back with another size than it was taken with
    __atomic_sub_fetch(&g_outstanding, 1, __ATOMIC_RELAXED);
    free(start);
}

void OnFrame(ZelAudioFileCapturer *, const ZelMediaFrame *frame, void *userData)
{
    // Touch every sample, so a frame reaching past its data shows up.
    ZelAudioSamples *samples = ZelMediaFrameGetAudioSamples(frame);
    const ZelInt16 *data = ZelAudioSamplesGetData(samples);
    int sum = 0;
    for (ZelUint32 i = 0; i < ZelAudioSamplesGetNumSamples(samples); ++i)
        sum += data[i];
    *(int *)userData += sum;
}

const char *FilePath()
{
    static char path[64] = "";
    if (path[0] == '\0')
    {
        snprintf(path, sizeof path, "/tmp/devices_wav_file-%d", (int)getpid());
        ZelDeviceManagerInitialize();
        ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
    }
    return path;
}

// The pacing thread asleep until a tick still ahead, or its run ended.
void Settle(ZelAudioFileCapturer *capturer)
{
    while (ZelOsClockGetPendingWaiterCount() != 1 && ZelAudioFileCapturerIsRunning(capturer))
        std::this_thread::yield();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *path = FilePath();
    FILE *file = fopen(path, "wb");
    if (file == NULL)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);

    ZelAllocator allocator;
    ZelAllocatorConstruct(&allocator, Allocate, Free, ZEL_ALLOCATOR_MAX_SIZE_UNLIMITED, NULL);
    ZelAudioFileCapturer capturer;
    if (ZelAudioFileCapturerConstruct(&capturer, &allocator) != NULL)
    {
        int sum = 0;
        const ZelTime tick = 20 * ZEL_TIME_NS_PER_MS;
        if (ZelAudioFileCapturerStart(&capturer, path, OnFrame, &sum, 20, (size & 1) != 0, 0, NULL))
        {
            for (int i = 0; i < 4 && ZelAudioFileCapturerIsRunning(&capturer); ++i)
            {
                Settle(&capturer);
                ZelTimeVirtualClockAdvance(tick);
            }
            Settle(&capturer);
            // Stop waits for the pacing thread's next tick; move test time
            // once the stop is under way.
            std::thread stopper([&] { ZelAudioFileCapturerStop(&capturer); });
            while (ZelAudioFileCapturerGetState(&capturer) == ZEL_AUDIO_FILE_CAPTURER_STATE_STARTED)
                std::this_thread::yield();
            ZelTimeVirtualClockAdvance(tick);
            stopper.join();
        }
        ZelAudioFileCapturerDestruct(&capturer);
    }
    unlink(path);
    if (g_outstanding != 0)
        abort();  // a block was not given back
    return 0;
}
