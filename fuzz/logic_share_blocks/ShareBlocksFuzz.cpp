// Blocks the host hands the sharing side: the SEND_FRAME record (602), the
// raw-frame record and the texts of the approved-domain requests (307001,
// 307002), with any bytes and size. A picture is built only from planes the
// block holds and has the size its header names; the stored names stay
// terminated in their slots and at most 255 characters long.
//
// The window-shares records (100501 and the private 300900) are stepped
// over a fixed list of three shares: the counters stay within the list and
// every URI entry stays terminated. The host's list (100500) over the same
// three leaves current and new as given or sets both to a listed entry.
//
// Input: byte 0 picks the block's use (low two bits; bit 2 the window-shares
// records, bit 3 then the private one, else bit 4 the host's list), the rest
// is the block.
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

void NoTurn(ZelUint32, ZelUint32, void *) {}

void WindowShares(const std::vector<unsigned char> &input, bool privateForm, bool listOnly)
{
    const size_t size = privateForm ? SARVO_CLIENT_PRIVATE_WINDOW_SHARES_SIZE : SARVO_CLIENT_WINDOW_SHARES_SIZE;
    std::vector<unsigned char> record(size, 0);
    // The input: the type (4 bytes), the record's last 268 bytes (current,
    // the event URI, new), then the URI entries from entry 1 on.
    const size_t uris = privateForm ? 0 : 4;
    size_t at = 0;
    const auto put = [&](size_t offset, size_t count) {
        count = count < input.size() - at ? count : input.size() - at;
        if (count > 0)  // an empty input has no bytes to copy from
            memcpy(record.data() + offset, input.data() + at, count);
        at += count;
    };
    put(0, 4);
    put(size - 268, 268);
    put(uris + 257, size - 268 - uris - 257);
    static const AppShareEntry kShares[] = {{"scxp:a@x", "Ann"}, {"scxp:b@x", "Bob"}, {"scxp:c@x", "Cy"}};
    if (listOnly) {
        const ZelUint32 current = Word(record, 20568), fresh = Word(record, 20832);
        AppLogicListWindowShares(record.data(), kShares, 3);
        const ZelUint32 shown = Word(record, 20568);
        const bool kept = shown == current && Word(record, 20832) == fresh;
        if (Word(record, 20564) != 3 || (!kept && (shown < 1 || shown > 3 || Word(record, 20832) != shown))) abort();
        return;
    }
    const size_t number = privateForm ? 41120 : 20564, current = number + 4;
    const ZelUint32 type = Word(record, 0), given = Word(record, current);
    if (privateForm)
        AppLogicChooseShownSharePrivate(record.data(), kShares, 3, NoTurn, nullptr);
    else
        AppLogicChooseShownShare(record.data(), kShares, 3, NoTurn, nullptr);
    // Types 0 to 4 set the counter to a listed entry or 0; any other type
    // leaves it as the host gave it.
    const ZelUint32 shown = Word(record, current);
    if (Word(record, number) != 3 || (type <= 4 ? shown > 3 : shown != given)) abort();
    for (ZelUint32 i = 1; i <= 3; ++i)
        if (memchr(record.data() + uris + 257 * i, 0, 257) == nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    StartOnce();
    std::vector<unsigned char> block(data + 1, data + size);
    if (data[0] & 4) {
        WindowShares(block, (data[0] & 8) != 0, (data[0] & 0x18) == 0x10);
        return 0;
    }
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
