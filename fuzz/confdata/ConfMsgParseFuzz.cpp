// The conference message reader on arbitrary bytes: a document that binds
// must write into text that reads back to the same alternative, and a second
// write must give that text again.
#include "SignalingFuzz.h"
#include "ZelCsConfMsgParserSchema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SignalingFuzzOps<ZelCsConfMsgParserMessage> ops = {
        ZelCsConfMsgParserMessageCreateFromXml, ZelCsConfMsgParserMessageEncodeRoot, ZelCsConfMsgParserMessageDelete};
    static bool ready = ZelXmlParserInitialize() && ZelXsdParserInitialize();
    if (!ready)
        std::abort();
    ZelCsConfMsgParserMessage *first =
        ZelCsConfMsgParserMessageCreateFromXml((const char *)data, (ZelUint32)size, ZelAllocatorGetDefault());
    if (first == nullptr)
        return 0;
    std::string text = SignalingFuzzWrite(ops, first, true, false);
    ZelCsConfMsgParserMessage *again = SignalingFuzzParse(ops, text);
    if (again == nullptr || ZelCsConfMsgParserMsgGetType(&again->Msg) != ZelCsConfMsgParserMsgGetType(&first->Msg))
        std::abort();  // what was written must read back as the same alternative
    ZelCsConfMsgParserMessageDelete(again);
    ZelCsConfMsgParserMessageDelete(first);
    return SignalingFuzzRoundTrip(ops, data, size);
}
