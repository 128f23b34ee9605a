// Input: the bytes of a file, written to a temporary file and read by the
// bitmap loader. The planes come from an allocator that refuses any block
// above the loader's own bounds, so an allocation driven by unchecked header
// numbers shows up as a crash.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ZelAllocator.h"
#include "ZelYuv420Image.h"

namespace
{

// The largest block the loader may ask for: the pixel data of a file no
// larger than the input, or the planes of the largest image it accepts.
const ZelUint64 kLargestPlane = (ZelUint64)ZEL_BMP_MAX_SIDE * ZEL_BMP_MAX_SIDE + 64 * 1024;

void *Allocate(ZelAllocator *, ZelUint32 size)
{
    if (size > kLargestPlane)
        abort();
    return malloc(size);
}

void Free(ZelAllocator *, void *block, ZelUint32)
{
    free(block);
}

// One temporary file per process, removed when the process ends.
struct TempFile
{
    std::string path;
    TempFile()
    {
        char pattern[] = "/tmp/video_bmp_file.XXXXXX";
        int fd = mkstemp(pattern);
        if (fd < 0)
            abort();
        close(fd);
        path = pattern;
    }
    ~TempFile() { unlink(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const TempFile temp;
    const std::string &path = temp.path;
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        abort();
    if (size > 0 && fwrite(data, 1, size, file) != size)
        abort();
    fclose(file);
    ZelAllocator allocator;
    ZelAllocatorConstruct(&allocator, Allocate, Free, ZEL_ALLOCATOR_MAX_SIZE_UNLIMITED, nullptr);
    ZelYuv420Image image;
    if (ZelYuv420ImageConstructFromBmpFile(&image, path.c_str(), nullptr, &allocator) != nullptr)
    {
        // Touch every converted sample so that a short plane is noticed.
        ZelUint32 sum = 0;
        ZelUint32 w = ZelYuv420ImageGetWidth(&image), h = ZelYuv420ImageGetHeight(&image);
        for (ZelUint32 r = 0; r < h; r++)
            for (ZelUint32 x = 0; x < w; x++)
                sum += ZelYuv420ImageGetY(&image)[(ptrdiff_t)r * ZelYuv420ImageGetYPitch(&image) + x];
        volatile ZelUint32 sink = sum;
        (void)sink;
        ZelYuv420ImageDestruct(&image);
    }
    return 0;
}
