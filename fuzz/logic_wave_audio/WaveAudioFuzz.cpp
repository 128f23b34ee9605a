// The host's audio as the logic reads it: WAVE images of any bytes and any
// given length (the sound threads' parser; a found sound must lie inside
// the image and its format chunk), and SEND_AUDIO_FRAME blocks to a started
// engine whose application object exists.
//
// Input: byte 0 chooses (even: a WAVE image, odd: an audio frame block);
// for an image bytes 1-4 give the length (taken modulo the bytes left plus
// one), the rest is the image; for a frame the rest is the block.
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "../StartedEngine.h"
#include "AppLogic.h"
#include "AppLogicAppObject.h"
#include "AppLogicAudio.h"
#include "AppLogicEvents.h"
#include "SarvoClient.h"

namespace {

// Internal event 33 does nothing of its own; here it marks how far the
// event thread got.
constexpr ZelUint32 kBarrierEvent = 33;
std::mutex s_lock;
std::condition_variable s_reached;
size_t s_passed = 0;

void Callback(ZelUint32, void *, ZelUint32, void *) {}

void OnBarrier(AppLogic *, const void *, ZelUint32)
{
    std::lock_guard<std::mutex> hold(s_lock);
    ++s_passed;
    s_reached.notify_all();
}

void StartOnce()
{
    static bool started = [] {
        fuzzengine::StartEngine("/tmp/wave-audio-fuzz-XXXXXX", Callback);
        if (!AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, kBarrierEvent, &OnBarrier)) abort();
        if (!CreateZelAppObj(&appLogic)) abort();
        return true;
    }();
    (void)started;
}

void Drain()
{
    size_t before;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        before = s_passed;
    }
    if (!AppLogicSendInternalEvent(kBarrierEvent, nullptr, 0, &appLogic)) return;
    std::unique_lock<std::mutex> hold(s_lock);
    s_reached.wait(hold, [before] { return s_passed > before; });
}

void Image(const uint8_t *data, size_t size)
{
    if (size < 4) return;
    ZelUint32 given = 0;
    memcpy(&given, data, 4);
    // The image is a copy of its own size, so a read past it is caught.
    const std::vector<uint8_t> image(data + 4, data + size);
    const ZelUint32 length = static_cast<ZelUint32>(given % (image.size() + 1));
    AppLogicSound sound;
    if (ParseWaveImage(image.empty() ? nullptr : image.data(), length, &sound) != APP_WAVE_OK) return;
    const uint8_t *begin = image.data(), *end = image.data() + length;
    if (sound.data < begin || sound.data + sound.size > end || sound.format < begin ||
        sound.format + sound.formatSize > end || sound.formatSize < 14)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    if ((data[0] & 1) == 0) {
        Image(data + 1, size - 1);
        return 0;
    }
    StartOnce();
    const std::vector<uint8_t> block(data + 1, data + size);
    SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SEND_AUDIO_FRAME, block.empty() ? nullptr : const_cast<uint8_t *>(block.data()),
                         static_cast<ZelUint32>(block.size()));
    Drain();
    return 0;
}
