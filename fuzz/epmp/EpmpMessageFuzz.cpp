// The protocol message reader on arbitrary bytes: every message that decodes
// must encode, with and without the namespace, into text that decodes again.
// No fixed point is asked for: an anyType element ("RouterInfo") keeps its
// content as markup text and is written back escaped, so each round adds one
// level of escaping by design.
#include "SignalingFuzz.h"
#include "ZelCsEpmpParserSchema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SignalingFuzzOps<ZelCsEpmpParserMessage> ops = {
        ZelCsEpmpParserMessageCreateFromXml, ZelCsEpmpParserMessageEncodeRoot, ZelCsEpmpParserMessageDelete};
    static bool ready = ZelXmlParserInitialize() && ZelXsdParserInitialize();
    if (!ready)
        std::abort();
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
