// Drives one bandwidth adjustment with arbitrary receiver-side packets (TFRC
// values, session sequence numbers, arrival and wake-up times, receive
// rates) and arbitrary sender-side feedback records, on a virtual clock that
// the input advances. Each operation is one byte of kind and a fixed block.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelAba.h"
#include "ZelAllocator.h"
#include "ZelRtpMedia.h"
#include "ZelTime.h"

namespace {

struct Reader
{
    const uint8_t *data;
    size_t size;
    template <typename T>
    T Take()
    {
        T value = 0;
        size_t n = size < sizeof(T) ? size : sizeof(T);
        memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

ZelBool Feedback(void *, ZelUint32, ZelUint32, ZelUint32, ZelUint32, ZelUint32, ZelInt32, ZelUint32,
                 ZelAbaFeedbackType)
{
    return ZEL_TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelRtpMediaInitialize();
    if (!started)
        abort();
    ZelTimeVirtualClockInstall(1000000000);
    ZelAba aba;
    if (!ZelAbaConstruct(&aba, &Feedback, nullptr, nullptr, ZelAllocatorGetDefault()))
        abort();
    Reader in{data, size};
    ZelUint32 lastSequence = 0;
    for (int ops = 0; in.size > 0 && ops < 256; ++ops)
    {
        uint8_t kind = in.Take<uint8_t>();
        ZelTimeVirtualClockAdvance((ZelTime)in.Take<uint16_t>() * 100000);
        switch (kind % 8)
        {
        case 0:
        case 1:
        case 2:
        {
            ZelUint32 tfrc[2] = {in.Take<uint32_t>() & 0xFFFFFF, in.Take<uint32_t>()};
            ZelUint32 sequence = in.Take<uint32_t>();
            ZelTime arrival = in.Take<int64_t>();
            ZelUint32 rate = in.Take<uint32_t>();
            ZelTransportReceiveRecord record = {in.Take<int64_t>(), 0, 0, 0};
            // Kind 0 takes every value as it comes. Kinds 1 and 2 step the
            // sequence number from the last (a far jump costs the loss
            // tracker one step per number, which would slow the search),
            // and kind 2 arrives "now", to reach the measuring paths often.
            if (kind % 8 != 0)
                sequence = (lastSequence + (int16_t)sequence) & 0xFFFFFF;
            if (kind % 8 == 2)
                arrival = ZelTimeGetCurrentMonotonicTime() + (arrival % 1000000);
            lastSequence = sequence;
            ZelAbaRtpPacketReceived(&aba, tfrc, (kind & 0x10) ? nullptr : &sequence, arrival, rate,
                                    (kind & 0x20) ? &record : nullptr);
            break;
        }
        case 3:
        {
            ZelRtcpPsfbAfbAbafb fb;
            ZelUint32 t = in.Take<uint32_t>(), delay = in.Take<uint32_t>(), rate = in.Take<uint32_t>();
            ZelUint32 loss = in.Take<uint32_t>(), abaRate = in.Take<uint32_t>();
            ZelInt32 dd = in.Take<int32_t>();
            ZelUint32 arrival = in.Take<uint32_t>();
            ZelRtcpPsfbAfbAbafbConstruct(&fb, 1, t, delay, rate, loss, abaRate, dd, arrival, ZelAllocatorGetDefault());
            ZelAbaFeedbackReceived(&aba, &fb);
            break;
        }
        case 4:
        {
            ZelRtcpRtpfbOldAbafb fb;
            ZelUint32 t = in.Take<uint32_t>(), delay = in.Take<uint32_t>(), rate = in.Take<uint32_t>();
            ZelRtcpRtpfbOldAbafbConstruct(&fb, 1, t, delay, rate, in.Take<uint32_t>(), in.Take<uint32_t>(),
                                          ZelAllocatorGetDefault());
            ZelAbaOldFeedbackReceived(&aba, &fb);
            break;
        }
        case 5:
            ZelAbaSetThresholds(&aba, in.Take<uint8_t>());
            break;
        case 6:
            ZelAbaSetSendRate(&aba, in.Take<uint32_t>());
            ZelAbaSetFeedbackType(&aba, (ZelAbaFeedbackType)(in.Take<uint8_t>() % 3));
            break;
        case 7:
            ZelAbaReset(&aba);
            break;
        }
        if (ZelAbaGetRtt(&aba) > 0xFFFFFF || ZelAbaGetNextSessionSequenceNumber(&aba) > 0xFFFFFF)
            abort();
    }
    ZelAbaDestruct(&aba);
    ZelTimeVirtualClockUninstall();
    return 0;
}
