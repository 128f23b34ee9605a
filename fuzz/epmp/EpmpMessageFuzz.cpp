// The protocol message reader on arbitrary bytes: every message that decodes
// must encode, with and without the namespace, into text that decodes again,
// and the message layer's getters must read whatever kind it turns out to be.
// No fixed point is asked for: an anyType element ("RouterInfo") keeps its
// content as markup text and is written back escaped, so each round adds one
// level of escaping by design.
#include "SignalingFuzz.h"
#include "ZelCsEpmpMessage.h"
#include "ZelCsEpmpParserSchema.h"

// Every getter on the decoded message: the one of its kind reads, the others
// refuse it.
static void ReadEveryKind(const char *text, ZelUint32 length)
{
    ZelCsEpmpMessage m;
    if (ZelCsEpmpMessageConstruct(&m, text, length) == nullptr)
        return;
    ZelString *s[7];
    ZelDataBuffer *d;
    ZelUint8 f[2];
    ZelUint32 u[2];
    int read = ZelCsEpmpMessageGetCommandConnect(&m, &s[0]) + ZelCsEpmpMessageGetCommandStartUpdates(&m) +
               ZelCsEpmpMessageGetCommandJoinConf(&m, &s[0], &s[1], &f[0], &s[2], &s[3], &s[4], &d) +
               ZelCsEpmpMessageGetCommandLeaveConf(&m) + ZelCsEpmpMessageGetCommandStartRing(&m, &s[0], &u[0], &d) +
               ZelCsEpmpMessageGetCommandStopRing(&m) + ZelCsEpmpMessageGetCommandStartAlert(&m, &s[0], &d) +
               ZelCsEpmpMessageGetCommandStopAlert(&m, &u[0]) + ZelCsEpmpMessageGetCommandEndpointStatus(&m) +
               ZelCsEpmpMessageGetCommandAppMsg(&m, &d) + ZelCsEpmpMessageGetCommandReset(&m, &u[0]) +
               ZelCsEpmpMessageGetResponseConnect(&m, &f[0]) + ZelCsEpmpMessageGetResponseStartUpdates(&m, &u[0]) +
               ZelCsEpmpMessageGetResponseJoinConf(&m, &u[0]) + ZelCsEpmpMessageGetResponseLeaveConf(&m, &u[0]) +
               ZelCsEpmpMessageGetResponseStartRing(&m, &u[0]) + ZelCsEpmpMessageGetResponseStopRing(&m, &u[0]) +
               ZelCsEpmpMessageGetResponseStartAlert(&m, &u[0]) + ZelCsEpmpMessageGetResponseStopAlert(&m, &u[0]) +
               ZelCsEpmpMessageGetResponseEndpointStatus(&m, &s[0], &s[1], &f[0], &u[0], &f[1], &u[1]) +
               ZelCsEpmpMessageGetResponseAppMsg(&m, &u[0], &d) + ZelCsEpmpMessageGetResponseReset(&m, &u[0]) +
               ZelCsEpmpMessageGetNotificationJoin(&m, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &u[0]) +
               ZelCsEpmpMessageGetNotificationExit(&m) + ZelCsEpmpMessageGetNotificationHeartbeat(&m) +
               ZelCsEpmpMessageGetNotificationEndpointChanged(&m, &s[0], &s[1], &f[0], &u[0], &f[1], &u[1]) +
               ZelCsEpmpMessageGetNotificationAppEvent(&m, &d) + ZelCsEpmpMessageGetNotificationConnCheck(&m) +
               ZelCsEpmpMessageGetAcknowledgementJoin(&m, &u[0], &s[0], &s[1], &s[2]) +
               ZelCsEpmpMessageGetAcknowledgementExit(&m) + ZelCsEpmpMessageGetAcknowledgementHeartbeat(&m, &u[0]) +
               ZelCsEpmpMessageGetAcknowledgementEndpointChanged(&m, &u[0]) +
               ZelCsEpmpMessageGetAcknowledgementAppEvent(&m, &u[0]) + ZelCsEpmpMessageGetAcknowledgementConnCheck(&m);
    if (read > 1)
        std::abort();  // one kind, one getter
    ZelCsEpmpMessageDestruct(&m);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SignalingFuzzOps<ZelCsEpmpParserMessage> ops = {
        ZelCsEpmpParserMessageCreateFromXml, ZelCsEpmpParserMessageEncodeRoot, ZelCsEpmpParserMessageDelete};
    static bool ready = ZelXmlParserInitialize() && ZelXsdParserInitialize() && ZelCsEpmpInitialize();
    if (!ready)
        std::abort();
    ReadEveryKind((const char *)data, (ZelUint32)size);
    ZelCsEpmpParserMessage *first =
        ZelCsEpmpParserMessageCreateFromXml((const char *)data, (ZelUint32)size, ZelAllocatorGetDefault());
    if (first == nullptr)
        return 0;
    for (int withNamespace = 0; withNamespace < 2; ++withNamespace)
    {
        std::string text = SignalingFuzzWrite(ops, first, withNamespace != 0, false);
        ZelCsEpmpParserMessage *again = SignalingFuzzParse(ops, text);
        if (again == nullptr)
            std::abort();  // what was written must read back
        if (ZelCsEpmpParserContentGetType(ZelCsEpmpParserMessageGetContent(again)) !=
            ZelCsEpmpParserContentGetType(ZelCsEpmpParserMessageGetContent(first)))
            std::abort();
        ZelCsEpmpParserMessageDelete(again);
    }
    ZelCsEpmpParserMessageDelete(first);
    return 0;
}
