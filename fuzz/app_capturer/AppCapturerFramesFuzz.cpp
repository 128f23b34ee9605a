// Input: 12 header bytes, then the payload.
//   0     format: 0-19 picks a code of the capturer's list, else bytes 0-3
//         are a raw code
//   4-5   width, 6-7 height (signed, cut to below 2048 in magnitude; below
//         736 for the pictures not made of the payload, the YUV420 image
//         and MJPEG, whose pixels are all alike: a larger one only takes
//         longer)
//   8-9   stated buffer length (0xFFFF: the whole payload)
//   10    crop: the camera record's crop as width and height / (1 + byte % 4)
//   11    downsampling: user ratio 1/1, 3/4 or 1/2 and applied ratio likewise
// The frame's buffer is a block of exactly the stated length (at most the
// payload), so a read past it is caught. The temporal filter is on and each
// frame is processed twice.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ZelAppCapturer.h"
#include "ZelAppFramework.h"
#include "ZelOs.h"
#include "ZelRateTracker.h"
#include "ZelVideo.h"

namespace
{

const ZelUint32 kCodes[] = {
    ZEL_MEDIA_FORMAT_YUV420_IMAGE, ZEL_MEDIA_FORMAT_I420, ZEL_MEDIA_FORMAT_YU12, ZEL_MEDIA_FORMAT_MJPG,
    ZEL_MEDIA_FORMAT_YUYV,         ZEL_MEDIA_FORMAT_YUY2, ZEL_MEDIA_FORMAT_2VUY, ZEL_MEDIA_FORMAT_YUVS,
    ZEL_MEDIA_FORMAT_UYVY,         ZEL_MEDIA_FORMAT_HDYC, ZEL_MEDIA_FORMAT_420F, ZEL_MEDIA_FORMAT_420V,
    ZEL_MEDIA_FORMAT_NV12,         ZEL_MEDIA_FORMAT_NV21, ZEL_MEDIA_FORMAT_BYR1, ZEL_MEDIA_FORMAT_BYR2,
    ZEL_MEDIA_FORMAT_24BG,         ZEL_MEDIA_FORMAT_BGRA, ZEL_MEDIA_FORMAT_RGBA, ZEL_MEDIA_FORMAT_ARGB,
};

const ZelAppCapturerRatio kRatios[] = {{1, 1}, {3, 4}, {1, 2}};

// Fills the whole picture it is given, so the planes' sizes are checked.
ZelBool FillDecoder(ZelUint8 *y, ZelInt32 yStride, ZelUint8 *u, ZelInt32 uStride, ZelUint8 *v, ZelInt32 vStride,
                    const ZelUint8 *data, ZelUint32 size, ZelInt32 width, ZelInt32 height)
{
    if (size == 0 || data[0] == 0)
        return ZEL_FALSE;
    for (ZelInt32 r = 0; r < height; r++)
        memset(y + r * yStride, data[size - 1], (size_t)width);
    for (ZelInt32 r = 0; r < height / 2; r++)
    {
        memset(u + r * uStride, 128, (size_t)width / 2);
        memset(v + r * vStride, 128, (size_t)width / 2);
    }
    return ZEL_TRUE;
}

ZelInt32 Signed16(const uint8_t *p, ZelInt32 limit)
{
    return (ZelInt32)(int16_t)(p[0] | p[1] << 8) % limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelOsInitialize() && ZelVideoInitialize() && ZelRateTrackerInitialize();
    if (!started || size < 12)
        return 0;
    ZelUint32 code = data[0] < 20 ? kCodes[data[0]]
                                  : (ZelUint32)(data[0] | data[1] << 8 | data[2] << 16 | (ZelUint32)data[3] << 24);
    const ZelInt32 limit = code == ZEL_MEDIA_FORMAT_YUV420_IMAGE || code == ZEL_MEDIA_FORMAT_MJPG ? 736 : 2048;
    ZelInt32 width = Signed16(data + 4, limit);
    ZelInt32 height = Signed16(data + 6, limit);
    size_t stated = (size_t)(data[8] | data[9] << 8);
    ZelUint32 cropDivisor = 1 + data[10] % 4;
    ZelAppCapturerRatio user = kRatios[data[11] % 3], applied = kRatios[(data[11] / 3) % 3];
    data += 12;
    size -= 12;
    if (stated == 0xFFFF || stated > size)
        stated = size;

    static ZelAppCapturer capturer;
    static bool constructed = ZelAppCapturerConstruct(&capturer, 16, 9, 82944000, nullptr, ZEL_FALSE, nullptr,
                                                      nullptr, nullptr, nullptr, ZelAllocatorGetDefault()) != nullptr;
    if (!constructed)
        return 0;
    ZelAppCapturerSetMjpegDecoder(&capturer, FillDecoder);
    // Each frame goes through twice, the second time blended with the first.
    ZelAppCapturerSetTemporalFilter(&capturer, ZEL_TRUE);
    capturer.user = user;
    capturer.applied = applied;
    ZelAppCapturerCamera *record = ZelAppCapturerCameraCreate(&capturer, "Fuzz");
    if (record == nullptr)
        return 0;
    ZelUint32 w = (ZelUint32)(width < 0 ? -width : width), h = (ZelUint32)(height < 0 ? -height : height);
    record->cropWidth = (w / cropDivisor) & ~1u;
    record->cropHeight = (h / cropDivisor) & ~1u;
    record->targetFps = record->encodeFps = 30;
    ZelAppCapturerComputeDecimations(record, 0);

    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelMediaFormat format = {code};
    ZelVideoFrame frame;
    std::vector<uint8_t> block(data, data + stated);
    bool built = false;
    if (code == ZEL_MEDIA_FORMAT_YUV420_IMAGE)
    {
        ZelYuv420Image picture;
        if (ZelYuv420ImageConstruct(&picture, w, h, nullptr, allocator) != nullptr)
        {
            built = ZelVideoFrameConstruct(&frame, &picture, 1, 1, 0, 0, allocator) != nullptr;
            ZelYuv420ImageDestruct(&picture);
            if (built)
                frame.width = width, frame.height = height;
        }
    }
    else
    {
        uint8_t *exact = stated ? new uint8_t[stated] : nullptr;
        if (stated)
            memcpy(exact, block.data(), stated);
        built = ZelVideoFrameConstructFromBuffer(&frame, exact, (ZelUint32)stated, &format, width, height, 1, 1, 0,
                                                 0, allocator) != nullptr;
        if (built)
        {
            ProcessVideoSample(nullptr, &frame, record);
            ProcessVideoSample(nullptr, &frame, record);
            ZelVideoFrameDestruct(&frame);
            built = false;
        }
        delete[] exact;
    }
    if (built)
    {
        ProcessVideoSample(nullptr, &frame, record);
        ProcessVideoSample(nullptr, &frame, record);
        ZelVideoFrameDestruct(&frame);
    }
    ZelAppCapturerCameraFree(record);
    return 0;
}
