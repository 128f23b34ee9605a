// The conference-data object under an arbitrary sequence of events. The
// input is a list of steps separated by NUL bytes (which no XML text holds);
// a step's first byte picks the event and the rest is its ConfData document:
//   0 Notify without a focus, 1 Notify through focus f1 (cascade c1),
//   2 Notify through focus f2 (cascade c2), 3 publish by sip:a@example.com,
//   4 that endpoint leaving, 5 cascade f1 leaving, 6 cascade c2 joining and an
//   endpoint joining, 7 clear.
// The stores assert their invariants after every operation; at the end the
// object is destructed and nothing may be left allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ZelCsConfData.h"

namespace
{

struct Text
{
    explicit Text(const char *text) { ZelStringConstructCStr(&s, text, ZelAllocatorGetMalloc()); }
    ~Text() { ZelStringDestruct(&s); }
    ZelString s;
};

void Step(ZelCsConfData *data, unsigned event, const char *text, size_t length)
{
    Text f1("f1"), c1("c1"), f2("f2"), c2("c2"), uri("sip:a@example.com");
    ZelCsConfDataMessage result;
    if (ZelCsConfDataMessageConstruct(&result, 0, ZELCSCONFDATAPARSERMESSAGETYPES_Notify) == NULL)
        std::abort();
    ZelBool updated;
    ZelCsConfDataMessage *message =
        event <= 3 ? ZelCsConfDataMessageConstructFromXml(text, (ZelUint32)length) : NULL;
    switch (event)
    {
    case 0:
    case 1:
    case 2:
        if (message != NULL)
            ZelCsConfDataRecvdNotify(data, message, event == 0 ? NULL : event == 1 ? &f1.s : &f2.s,
                                     event == 0 ? NULL : event == 1 ? &c1.s : &c2.s, &result, &updated);
        break;
    case 3:
        if (message != NULL)
            ZelCsConfDataRecvdPublish(data, message, &uri.s, &result, &updated);
        break;
    case 4:
        ZelCsConfDataEndpointLeft(data, &uri.s, &result, &updated);
        break;
    case 5:
        ZelCsConfDataCascadeLeft(data, &f1.s, &result, &updated);
        break;
    case 6:
        ZelCsConfDataCascadeAdded(data, &c2.s, &result);
        break;
    default:
        ZelCsConfDataClear(data);
        break;
    }
    // Whatever a step reports must write out as a document.
    ZelString out;
    if (ZelCsConfDataMessageEncodeToXml(&out, &result) == NULL)
        std::abort();
    ZelStringDestruct(&out);
    ZelCsConfDataParserMessageDestruct(&result);
    if (message != NULL)
        ZelCsConfDataParserMessageDelete(message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = ZelCsConfDataInitialize();
    if (!ready)
        std::abort();
    ZelCsConfDataSetInvariantChecks(ZEL_TRUE);
    ZelCsConfData conf;
    if (ZelCsConfDataConstruct(&conf) == NULL)
        std::abort();
    const char *p = (const char *)data;
    const char *end = p + size;
    while (p < end)
    {
        const char *stop = (const char *)memchr(p, '\0', (size_t)(end - p));
        if (stop == NULL)
            stop = end;
        if (stop > p)
            Step(&conf, (unsigned char)*p % 8, p + 1, (size_t)(stop - p - 1));
        p = stop + 1;
    }
    ZelCsConfDataDestruct(&conf);
    return 0;
}
