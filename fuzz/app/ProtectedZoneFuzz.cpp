// "Protected Zone" as start-up loads it: the stored bytes are outside input
// (a hand edit, a copy from another endpoint, a damaged file). Whatever they
// are, loading must not crash, and the block either stays empty (with the
// stored value emptied) or holds a deciphered plaintext (with the stored
// value kept).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppEndpointIdentifier.h"

namespace {

AppConfiguration_ *Scratch()
{
    static AppConfiguration_ *configuration = [] {
        char pattern[] = "/tmp/protected-zone-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) abort();
        setenv("XDG_CONFIG_HOME", pattern, 1);
        setenv("XDG_DATA_HOME", pattern, 1);
        const ZelUint8 companion[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        AppEndpointIdentifierSetForTest("0123456789ABCDEF0123456789ABCDEF", companion);
        auto *made = new AppConfiguration_();
        ZelMutexConstruct(&made->lock);
        return made;
    }();
    return configuration;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192) return 0;
    AppConfiguration_ *configuration = Scratch();
    if (!AppConfigurationSetValueWithLength_("Protected Zone", APP_CONFIG_TYPE_BINARY, data,
                                             static_cast<ZelUint32>(size), nullptr))
        abort();
    std::vector<ZelUint8> block(APP_CONFIG_PROTECTED_SIZE, 0);
    if (!QueryOrClearBinaryField(configuration, block.data(), APP_CONFIG_PROTECTED_SIZE, "Protected Zone", ZEL_TRUE))
        abort();
    std::vector<ZelUint8> stored(APP_CONFIG_PROTECTED_SIZE + 32);
    ZelUint32 length = static_cast<ZelUint32>(stored.size());
    AppConfigurationQueryValueWithLength_("Protected Zone", APP_CONFIG_TYPE_BINARY, stored.data(), &length, nullptr);
    bool empty = true;
    for (ZelUint8 b : block) empty = empty && b == 0;
    const bool kept = length == size && (size == 0 || memcmp(stored.data(), data, size) == 0);
    if (!empty && !kept) abort();
    if (!kept && length != 0) abort();
    return 0;
}
