// Every command a host can send a started engine: IN events and private IN
// events (copied into the logic's queue and handled on its thread), requests
// and private requests (answered in place), with arbitrary block sizes and
// bytes. The host's side of the contract holds: a block is as large as the
// size given with it, and a private request's data pointer points at such a
// block.
//
// Input: table (byte 0, low two bits), call state (byte 1), row index (bytes
// 2-3), block size (bytes 4-7, below 80,000), private-request index (bytes
// 8-11), then the bytes the block repeats.
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "../StartedEngine.h"
#include "AppLogic.h"
#include "AppLogicCommands.h"
#include "SarvoClient.h"

namespace {

std::mutex s_lock;
std::condition_variable s_acknowledged;
size_t s_acknowledgements = 0;

void Callback(ZelUint32 id, void *, ZelUint32, void *)
{
    if (id != SARVO_CLIENT_OUT_EVENT_END_PROGRESS) return;
    std::lock_guard<std::mutex> hold(s_lock);
    ++s_acknowledgements;
    s_acknowledged.notify_all();
}

void StartOnce()
{
    static const bool started = [] {
        fuzzengine::StartEngine("/tmp/host-commands-fuzz-XXXXXX", Callback);
        return true;
    }();
    (void)started;
}

// Waits until the event thread handled everything queued so far: the
// CANCEL queued last is acknowledged after them.
void Drain()
{
    size_t before;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        before = s_acknowledgements;
    }
    if (!SarvoClientSendEvent(200, nullptr, 0)) return;
    std::unique_lock<std::mutex> hold(s_lock);
    s_acknowledged.wait(hold, [before] { return s_acknowledgements > before; });
}

ZelUint32 Read32(const uint8_t *data) { return data[0] | data[1] << 8 | data[2] << 16 | (ZelUint32)data[3] << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 12) return 0;
    StartOnce();
    const ZelUint32 table = data[0] & 3;
    appLogic.callState.store(data[1] % APP_STATE_COUNT);
    const ZelUint32 count = AppLogicCommandCount(table);
    const ZelUint32 id = AppLogicCommandId(table, (data[2] | data[3] << 8) % count);
    const ZelUint32 blockSize = Read32(data + 4) % 80000;
    const ZelUint32 index = Read32(data + 8);
    const uint8_t *bytes = data + 12;
    const size_t length = size - 12;
    std::vector<uint8_t> block(blockSize);
    for (ZelUint32 i = 0; i < blockSize && length != 0; ++i) block[i] = bytes[i % length];
    // The plug-in list request carries the host's buffer: it lies in the
    // block's tail, and its size field is kept within it.
    if (table == 3 && id == 302204 && blockSize >= 16) {
        char *buffer = reinterpret_cast<char *>(block.data()) + 16;
        memcpy(block.data(), &buffer, sizeof(buffer));
        ZelUint32 bufferSize = Read32(block.data() + 8) % (blockSize - 15);
        memcpy(block.data() + 8, &bufferSize, sizeof(bufferSize));
    }

    switch (table) {
    case 0:
    case 1:
        SarvoClientSendEvent(id, blockSize ? block.data() : nullptr, blockSize);
        Drain();
        break;
    case 2:
        SarvoClientSendRequest(id, blockSize ? block.data() : nullptr, blockSize);
        break;
    default: {
        SarvoClientPrivateRequest request{id, blockSize ? block.data() : nullptr, blockSize, index};
        SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
        break;
    }
    }
    appLogic.callState.store(APP_STATE_IDLE);
    return 0;
}
