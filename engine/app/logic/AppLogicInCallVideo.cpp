// The host's own video: the capturer's application video source fed with
// frames the host builds (IN events 3225 to 3227), in place of a camera.
#include <string.h>

#include "AppLogicAppObject.h"
#include "AppLogicCommands.h"
#include "AppLogicInCall.h"
#include "ZelLog.h"
#include "ZelMediaFormat.h"
#include "ZelTime.h"
#include "ZelVideoFrame.h"
#include "ZelVideoMediaFormat.h"
#include "ZelYuv420Image.h"

#define VIDEO_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// Copied byte by byte because nothing here guarantees that the host's block is aligned for a
// 32-bit read. Reads four bytes at the offset without a bounds check, so callers test the block's
// size first.
ZelUint32 GetWord(const void *block, size_t offset)
{
    ZelUint32 value = 0;
    memcpy(&value, static_cast<const unsigned char *>(block) + offset, sizeof(value));
    return value;
}

ZelBool InStartVideoSend(AppLogic *logic, const void *block, ZelUint32 size)
{
    LogicOnStartVideoSend(logic, block, size);
    return ZEL_TRUE;
}

ZelBool InStopVideoSend(AppLogic *logic, const void *, ZelUint32)
{
    LogicOnStopVideoSend(logic);
    return ZEL_TRUE;
}

ZelBool InSendVideoFrame(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiSendVideoFrame(logic, block, size);
    return ZEL_TRUE;
}

}  // namespace

// Chroma sizes round up, so odd sizes count their last column and row. I420 at 5x3 needs 15 luma
// bytes plus 2 * (3 * 2) chroma bytes, 27 in all.
ZelUint64 AppLogicFrameBytes(ZelUint32 code, ZelUint32 width, ZelUint32 height)
{
    // The upper bound keeps width + 1 and height + 1 from wrapping and lets callers cast both to
    // ZelInt32. It also keeps the largest product below, 4 * area, within 64 bits.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return 0;
    const ZelUint64 area = static_cast<ZelUint64>(width) * height;
    ZelUint64 bytes = 0;
    switch (code) {
    case ZEL_MEDIA_FORMAT_I420:
    case ZEL_MEDIA_FORMAT_YU12:
    case ZEL_MEDIA_FORMAT_NV12:
    case ZEL_MEDIA_FORMAT_NV21:
    case ZEL_MEDIA_FORMAT_420F:
    case ZEL_MEDIA_FORMAT_420V:
        bytes = area + 2 * (static_cast<ZelUint64>((width + 1) / 2) * ((height + 1) / 2));
        break;
    case ZEL_MEDIA_FORMAT_M420:
        // Every two luma rows share one chroma row of full width, so an odd height is filled up to
        // a pair: 4x3 gives 4 * 3 * 2 = 24 bytes.
        bytes = static_cast<ZelUint64>(width) * 3 * ((height + 1) / 2);
        break;
    case ZEL_MEDIA_FORMAT_YUY2:
    case ZEL_MEDIA_FORMAT_YUVS:
    case ZEL_MEDIA_FORMAT_YUYV:
    case ZEL_MEDIA_FORMAT_UYVY:
    case ZEL_MEDIA_FORMAT_HDYC:
    case ZEL_MEDIA_FORMAT_2VUY:
        bytes = 2 * area;
        break;
    case ZEL_MEDIA_FORMAT_24BG:
    case ZEL_MEDIA_FORMAT_RAW:
        bytes = 3 * area;
        break;
    case ZEL_MEDIA_FORMAT_BGRA:
    case ZEL_MEDIA_FORMAT_RGBA:
    case ZEL_MEDIA_FORMAT_ARGB:
    case ZEL_MEDIA_FORMAT_BYR1:
    case ZEL_MEDIA_FORMAT_BYR2:
        bytes = 4 * area;
        break;
    default:
        return 0;
    }
    // 65536x16384 in BGRA comes to exactly 2^32 bytes, one more than fits, and gives 0 like an
    // unknown code.
    return bytes <= 0xFFFFFFFFull ? bytes : 0;
}

void LogicStartExternalVideoSend(AppLogic *logic, ZelUint32 width, ZelUint32 height, ZelUint32 rate)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    VIDEO_LOG(ZEL_LOG_LEVEL_INFO, "Starting external video send %ux%u and %u", width, height, rate);
    // The camera and any earlier external source stop first, so the new one starts alone. If the
    // start then fails, the error is only logged and neither is brought back.
    ZelAppCapturerStopVideo(&app->capturer);
    ZelAppCapturerStopExternalVideo(&app->capturer);
    if (!ZelAppCapturerStartExternalVideo(&app->capturer, APP_EXTERNAL_VIDEO_FORMAT, width, height, rate))
        VIDEO_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start application video source");
}

void LogicStopExternalVideoSend(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    VIDEO_LOG(ZEL_LOG_LEVEL_INFO, "Stopping external video send");
    ZelAppCapturerStopExternalVideo(&app->capturer);
}

void LogicRestartExternalVideoSend(AppLogic *logic)
{
    AppLogicInCall *state = AppLogicGetInCall(logic);
    LogicStartExternalVideoSend(logic, state->externalWidth, state->externalHeight, state->externalRate);
}

void LogicOnStartVideoSend(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(block != nullptr ? size : 0, 12)) return;
    const ZelUint32 width = GetWord(block, 0), height = GetWord(block, 4), rate = GetWord(block, 8);
    // Under either mute the source is not started, but its figures are still stored below, so that
    // LogicRestartExternalVideoSend can start it later.
    if (!logic->mutedVideo.load() && !logic->mutedServerVideo.load())
        LogicStartExternalVideoSend(logic, width, height, rate);
    AppLogicInCall *state = AppLogicGetInCall(logic);
    state->externalWidth = width;
    state->externalHeight = height;
    state->externalRate = rate;
    AppLogicGetAppState(logic)->externalVideo = 1;
}

void LogicOnStopVideoSend(AppLogic *logic)
{
    // Cleared before the stop, which returns early when there is no application object; the
    // remembered size and rate stay.
    AppLogicGetAppState(logic)->externalVideo = 0;
    LogicStopExternalVideoSend(logic);
}

void OnGuiSendVideoFrame(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(block != nullptr ? size : 0, APP_SEND_FRAME_HEADER_SIZE)) return;
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    const ZelUint32 width = GetWord(block, 0), height = GetWord(block, 4), code = GetWord(block, 8);
    const ZelUint64 need = AppLogicFrameBytes(code, width, height);
    // The size check above keeps the subtraction from wrapping. A 640x480 I420 frame needs 460800
    // bytes, so its block must be at least 460816 long; a longer one passes this test and its tail
    // is ignored.
    if (need == 0 || need > size - APP_SEND_FRAME_HEADER_SIZE) {
        VIDEO_LOG(ZEL_LOG_LEVEL_ERROR, "Frame of %ux%u (code 0x%08x) does not fit its %u bytes; dropped", width, height,
                  code, size - APP_SEND_FRAME_HEADER_SIZE);
        return;
    }
    ZelMediaFormat format;
    if (ZelMediaFormatConstruct(&format, code) == nullptr) {
        VIDEO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelMediaFormatConstruct failed");
        return;
    }
    ZelYuv420Image image;
    // Width goes in twice, first as the pitch: rows follow each other without padding.
    if (ZelYuv420ImageConstructUsingMediaFormat(&image, &format, static_cast<const unsigned char *>(block) + 16,
                                                static_cast<ZelInt32>(width), static_cast<ZelInt32>(width),
                                                static_cast<ZelInt32>(height), logic->allocator,
                                                logic->allocator) == nullptr) {
        VIDEO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelYuv420ImageConstructUsingMediaFormat failed");
        ZelMediaFormatDestruct(&format);
        return;
    }
    // The block carries no time, so one reading of the monotonic clock serves as both of the
    // frame's times.
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelVideoFrame frame;
    if (ZelVideoFrameConstruct(&frame, &image, 1, 1, now, now, logic->allocator) == nullptr) {
        VIDEO_LOG(ZEL_LOG_LEVEL_ERROR, "ZelVideoFrameConstruct failed");
    } else {
        ZelAppCapturerSendExternalVideoFrame(&app->capturer, &frame);
        ZelVideoFrameDestruct(&frame);
    }
    // Reached with or without a frame. The frame is already gone here, before the image it was
    // built from.
    ZelYuv420ImageDestruct(&image);
    ZelMediaFormatDestruct(&format);
}

void AppLogicInCallVideoRegister(void)
{
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_START_VIDEO_SEND, &InStartVideoSend);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_STOP_VIDEO_SEND, &InStopVideoSend);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SEND_VIDEO_FRAME, &InSendVideoFrame);
}
