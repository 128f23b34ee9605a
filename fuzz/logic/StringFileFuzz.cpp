// The string-file splitter on arbitrary UTF-16 text: every string it finds
// is non-empty, holds no CR or LF, lies inside the text in order, and the
// count it returns is the number it found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "AppStrings.h"

namespace {

struct Found
{
    const char16_t *begin;
    const char16_t *end;
    size_t count = 0;
    const char16_t *last = nullptr;
};

void Check(const char16_t *text, size_t length, void *context)
{
    auto *found = static_cast<Found *>(context);
    if (length == 0 || text < found->begin || text + length > found->end || text < found->last) abort();
    for (size_t i = 0; i < length; ++i)
        if (text[i] == u'\r' || text[i] == u'\n') abort();
    // A string ends at the text's end or at a break turned into a NUL.
    if (text + length != found->end && text[length] != u'\0') abort();
    found->last = text + length;
    ++found->count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char16_t> text(size / 2);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    Found found{text.data(), text.data() + text.size()};
    const ZelUint32 count = AppStringsSplit(text.data(), text.size(), Check, &found);
    if (count != found.count) abort();
    return 0;
}
