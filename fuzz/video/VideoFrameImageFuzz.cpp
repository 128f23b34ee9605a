// Input: 14 header bytes, then the payload (its length is whatever is left).
//   0     format: 0-22 picks a code of the video table, 23-255 takes bytes
//         0-3 as a raw code
//   4-5   width, 6-7 height (signed, cut to below 1024 in magnitude)
//   8     frame rotation (0-3 quarter turns, else the byte itself)
//   9-10  target width, 11-12 target height (below 1100), 13 extra rotation
// The payload is copied into a block of exactly its length, so any read past
// it is caught. A "*420" frame carries an image of the stated size instead.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ZelAllocator.h"
#include "ZelVideo.h"
#include "ZelVideoFrame.h"
#include "ZelVideoMediaFormat.h"
#include "ZelYuv420Image.h"

namespace
{

const ZelUint32 kCodes[] = {
    ZEL_MEDIA_FORMAT_YUV420_IMAGE, ZEL_MEDIA_FORMAT_I420, ZEL_MEDIA_FORMAT_YU12, ZEL_MEDIA_FORMAT_M420,
    ZEL_MEDIA_FORMAT_YUYV,         ZEL_MEDIA_FORMAT_YUY2, ZEL_MEDIA_FORMAT_2VUY, ZEL_MEDIA_FORMAT_YUVS,
    ZEL_MEDIA_FORMAT_UYVY,         ZEL_MEDIA_FORMAT_HDYC, ZEL_MEDIA_FORMAT_YUV2, ZEL_MEDIA_FORMAT_YUVU,
    ZEL_MEDIA_FORMAT_420F,         ZEL_MEDIA_FORMAT_420V, ZEL_MEDIA_FORMAT_NV12, ZEL_MEDIA_FORMAT_NV21,
    ZEL_MEDIA_FORMAT_BYR1,         ZEL_MEDIA_FORMAT_BYR2, ZEL_MEDIA_FORMAT_24BG, ZEL_MEDIA_FORMAT_RAW,
    ZEL_MEDIA_FORMAT_BGRA,         ZEL_MEDIA_FORMAT_RGBA, ZEL_MEDIA_FORMAT_ARGB,
};

ZelInt32 Signed16(const uint8_t *p, ZelInt32 limit)
{
    return (ZelInt32)(int16_t)(p[0] | p[1] << 8) % limit;
}

void Convert(const ZelVideoFrame *frame, ZelInt32 targetWidth, ZelInt32 targetHeight, ZelInt32 rotation)
{
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelYuv420Image image;
    if (ZelYuv420ImageConstructFromVideoFrame(&image, frame, allocator) != nullptr)
        ZelYuv420ImageDestruct(&image);
    if (ZelYuv420ImageConstructFromVideoFrameAtSize(&image, frame, targetWidth, targetHeight, rotation, allocator) !=
        nullptr)
        ZelYuv420ImageDestruct(&image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelVideoInitialize();
    if (!started || size < 14)
        return 0;
    ZelUint32 code = data[0] < 23 ? kCodes[data[0]]
                                  : (ZelUint32)(data[0] | data[1] << 8 | data[2] << 16 | (ZelUint32)data[3] << 24);
    ZelInt32 width = Signed16(data + 4, 1024);
    ZelInt32 height = Signed16(data + 6, 1024);
    ZelUint32 rotation = data[8] < 4 ? data[8] * 90u : data[8];
    ZelInt32 targetWidth = (ZelInt32)((data[9] | data[10] << 8) % 1100);
    ZelInt32 targetHeight = (ZelInt32)((data[11] | data[12] << 8) % 1100);
    ZelInt32 extraRotation = data[13] < 4 ? data[13] * 90 : data[13];
    size -= 14;
    data += 14;

    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelMediaFormat format = {code};
    ZelVideoFrame frame;
    if (code == ZEL_MEDIA_FORMAT_YUV420_IMAGE)
    {
        ZelUint32 w = (ZelUint32)(width < 0 ? -width : width), h = (ZelUint32)(height < 0 ? -height : height);
        ZelYuv420Image picture;
        if (ZelYuv420ImageConstruct(&picture, w, h, nullptr, allocator) == nullptr)
            return 0;
        ZelVideoFrame *built = ZelVideoFrameConstruct(&frame, &picture, 1, 1, 0, 0, allocator);
        ZelYuv420ImageDestruct(&picture);
        if (built == nullptr)
            return 0;
        // A producer may still describe the picture with other numbers.
        frame.width = width;
        frame.height = height;
        frame.rotation = rotation;
        Convert(&frame, targetWidth, targetHeight, extraRotation);
        ZelVideoFrameDestruct(&frame);
        return 0;
    }
    std::vector<uint8_t> payload(data, data + size);
    payload.shrink_to_fit();
    if (ZelVideoFrameConstructFromBuffer(&frame, payload.empty() ? nullptr : payload.data(), (ZelUint32)size, &format,
                                         width, height, 1, 1, 0, 0, allocator) == nullptr)
        return 0;
    frame.rotation = rotation;
    Convert(&frame, targetWidth, targetHeight, extraRotation);
    ZelVideoFrameDestruct(&frame);
    return 0;
}
