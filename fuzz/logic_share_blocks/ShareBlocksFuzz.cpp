// Blocks the host hands the sharing side: the SEND_FRAME record (602), the
// raw-frame record and the texts of the approved-domain requests (307001,
// 307002), with any bytes and size. A picture is built only from planes the
// block holds and has the size its header names; the stored names stay
// terminated in their slots and at most 255 characters long.
//
// Input: byte 0 picks the block's use (low two bits), the rest is the block.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../StartedEngine.h"
#include "AppConfiguration.h"
#include "AppLogicCommands.h"
#include "AppLogicShare.h"
#include "SarvoClient.h"
#include "ZelAllocator.h"

namespace {

void StartOnce()
{
    static const bool started = [] {
        fuzzengine::StartEngine("/tmp/share-blocks-fuzz-XXXXXX", nullptr);
        return true;
    }();
    (void)started;
}

ZelUint32 Word(const std::vector<unsigned char> &block, size_t offset)
{
    ZelUint32 value = 0;
    memcpy(&value, block.data() + offset, 4);
    return value;
}

void Picture(const std::vector<unsigned char> &block, bool raw)
{
    ZelYuv420Image image;
    const ZelUint32 size = static_cast<ZelUint32>(block.size());
    const ZelBool built = raw ? AppLogicRawFrameToImage(block.data(), size, &image, ZelAllocatorGetDefault())
                              : AppLogicSendFrameToImage(block.data(), size, &image, ZelAllocatorGetDefault());
    if (!built) return;
    const ZelUint32 width = Word(block, 0);
    ZelInt32 height = static_cast<ZelInt32>(Word(block, 4));
    if (raw && height < 0) height = -height;
    if (ZelYuv420ImageGetWidth(&image) != width || ZelYuv420ImageGetHeight(&image) != static_cast<ZelUint32>(height))
        abort();
    ZelYuv420ImageDestruct(&image);
}

void Domains(std::vector<unsigned char> &block, bool save)
{
    SarvoClientPrivateRequest request{save ? SARVO_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN
                                           : SARVO_CLIENT_PRIVATE_REQUEST_IS_APPROVED_DOMAIN,
                                      block.empty() ? nullptr : block.data(), static_cast<ZelUint32>(block.size()), 0};
    const std::vector<unsigned char> before = block;
    SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
    // Only the test's answer byte is ever written.
    for (size_t i = 0; i < block.size(); ++i)
        if (block[i] != before[i] && (save || i != SARVO_CLIENT_SHARE_URI_SIZE || block[i] > 1)) abort();
    for (ZelUint32 slot = 0; slot < APP_APPROVED_DOMAIN_SLOTS; ++slot)
        if (strnlen(AppConfigurationGetApprovedDomainNamesListAt(&appConfig, slot), 256) > 255) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    StartOnce();
    std::vector<unsigned char> block(data + 1, data + size);
    switch (data[0] & 3) {
    case 0:
        if (block.size() >= 8) Picture(block, false);
        break;
    case 1:
        if (block.size() >= 8) Picture(block, true);
        break;
    case 2:
        Domains(block, false);
        break;
    default:
        Domains(block, true);
        break;
    }
    return 0;
}
