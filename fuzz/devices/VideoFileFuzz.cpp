// The raw video file reader over arbitrary file contents. The input becomes
// the file; ZelFileCapturerReadAll reads and delivers every record, and
// ZelFileCapturerGetFileInfo reads the first header line. Every block comes
// from an allocator that checks its size against the record cap and that
// every block is given back with the size it was taken with.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ZelDevices.h"
#include "ZelFileCapturer.h"

namespace {

long g_outstanding = 0;

void *Allocate(ZelAllocator *, ZelUint32 size)
{
    if (size > ZEL_FILE_CAPTURER_MAX_FRAME_SIZE)
        abort();  // more than one record may take
    g_outstanding++;
    uint32_t *block = (uint32_t *)malloc(size + 16);
    if (block == NULL)
        return NULL;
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
    g_outstanding--;
    free(start);
}

void OnFrame(ZelFileCapturer *, const ZelVideoFrame *frame, void *userData)
{
    // Touch every byte, so a frame reaching past its data shows up.
    const unsigned char *data = (const unsigned char *)ZelVideoFrameGetImage(frame);
    unsigned sum = 0;
    for (ZelUint32 i = 0; i < frame->sample.size; ++i)
        sum += data[i];
    *(unsigned *)userData += sum;
}

const char *FilePath()
{
    static char path[64] = "";
    if (path[0] == '\0')
    {
        snprintf(path, sizeof path, "/tmp/devices_video_file-%d", (int)getpid());
        ZelDeviceManagerInitialize();
    }
    return path;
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
    ZelFileCapturer capturer;
    if (ZelFileCapturerConstruct(&capturer, &allocator) != NULL)
    {
        unsigned sum = 0;
        ZelFileCapturerReadAll(&capturer, path, OnFrame, &sum);
        ZelFileCapturerDestruct(&capturer);
    }
    ZelTime interval = 0;
    ZelUint32 width = 0, height = 0;
    ZelMediaFormat format;
    ZelFileCapturerGetFileInfo(path, &interval, &height, &width, &format);
    unlink(path);
    if (g_outstanding != 0)
        abort();  // a block was not given back
    return 0;
}
