// Cursors of any size, hotspot, position and mask content drawn into
// pictures of any size: the masks must be read only within their bitmaps
// and the picture written only within its own rows.
//
// Input: width, height (1..256 each), the picture's screen origin, the
// cursor's width and height (1..96), its kind (monochrome or colour), the
// hotspot, the position, then the mask bytes (repeated to fill).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ZelCaptureCursor.h"
#include "ZelDevices.h"
#include "gdi/Cursor.h"
#include "win/Desktop.h"

namespace
{

struct Reader
{
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint32_t Byte() { return at < size ? data[at++] : 0; }
    int32_t Signed16() { return int32_t(int16_t(uint16_t(Byte() | Byte() << 8))); }
};

bool Initialize()
{
    return ZelDeviceManagerInitialize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = Initialize();
    if (!ready)
        return 0;
    Reader in{data, size};
    const int32_t width = int32_t(in.Byte()) + 1, height = int32_t(in.Byte()) + 1;
    const int32_t left = in.Signed16() % 512, top = in.Signed16() % 512;
    const int32_t cursorWidth = int32_t(in.Byte() % 96) + 1, cursorHeight = int32_t(in.Byte() % 96) + 1;
    const bool colour = (in.Byte() & 1) != 0;
    const int32_t hotX = int32_t(in.Byte()) % (cursorWidth + 8), hotY = int32_t(in.Byte()) % (cursorHeight + 8);
    const int32_t x = left + in.Signed16() % 400, y = top + in.Signed16() % 400;

    static const uint8_t kFiller = 0xA5;
    const uint8_t *content = in.at < size ? data + in.at : &kFiller;
    const size_t contentSize = in.at < size ? size - in.at : 1;
    size_t next = 0;
    auto word = [&]() {
        uint32_t w = 0;
        for (int i = 0; i < 4; i++)
            w = w << 8 | content[next++ % contentSize];
        return w;
    };
    auto mask = gdi::Bitmap::Create(cursorWidth, colour ? cursorHeight : 2 * cursorHeight);
    auto image = gdi::Bitmap::Create(cursorWidth, cursorHeight);
    if (!mask || !image)
        return 0;
    for (uint32_t &p : mask->pixels)
        p = word();
    for (uint32_t &p : image->pixels)
        p = word();
    win::HCURSOR cursor = gdi::CreateCursorForTesting(hotX, hotY, *mask, colour ? &*image : nullptr);
    if (cursor == nullptr)
        return 0;
    win::SetCursor(cursor);
    win::SetCursorPos(x, y);
    win::SetCursorShowingForTesting(true);

    std::vector<uint32_t> picture(size_t(width) * size_t(height), 0x80808080u);
    ZelCaptureCursorInfo info;
    if (ZelCaptureCursorRead(&info))
        ZelCaptureCursorDraw(reinterpret_cast<ZelUint8 *>(picture.data()), width, height, left, top, &info, -1,
                             ZelAllocatorGetDefault());
    win::SetCursor(nullptr);
    gdi::DestroyCursorForTesting(cursor);
    return 0;
}
