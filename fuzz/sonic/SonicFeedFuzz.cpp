// Feeds the tone decoder the input as 16-bit samples, in chunks whose sizes
// come from the first bytes, and holds its reports to their grammar: a
// begin, at most 25 characters of 0..63, then one end; nothing else.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "PwListenerLifecycle.h"
#include "PwSonicDecoder.h"

namespace {

class Grammar : public PwSonicCore::IPwListenerLifecycle
{
public:
    void SetCore(PwSonicCore::PwSonicPipeline*) override {}
    uint32_t BeginCapture() override { return 0; }
    void EndCapture() override {}
    void OnTokenBegin() override
    {
        if (inToken_)
            abort();
        inToken_ = true;
        chars_ = 0;
    }
    void OnTokenChar(int value) override
    {
        if (!inToken_ || value < 0 || value > 63 || ++chars_ > 25)
            abort();
    }
    void OnTokenEnd(int result) override
    {
        if (!inToken_ || result < -1 || result > 28 || (result < 0 && chars_ != 0))
            abort();
        inToken_ = false;
    }

private:
    bool inToken_ = false;
    int chars_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // 1 .. 8192 samples a call, the device's 3072 among them.
    const size_t chunk = 1 + ((size_t(data[0]) << 8 | data[1]) % 8192);
    data += 2;
    size -= 2;
    // Copied out as aligned 16-bit samples, without zeroing them first.
    const size_t count = size / 2;
    std::unique_ptr<int16_t[]> samples(new int16_t[count]);
    memcpy(samples.get(), data, count * 2);

    Grammar grammar;
    PwSonicDecoder decoder(&grammar);
    if (!decoder.Start())
        abort();
    for (size_t at = 0; at < count; at += chunk)
    {
        const size_t n = count - at < chunk ? count - at : chunk;
        if (!decoder.Feed(samples.get() + at, int(n)))
            abort();
    }
    decoder.Stop();
    return 0;
}
