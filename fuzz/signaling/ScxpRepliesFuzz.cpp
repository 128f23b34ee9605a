// The session-control replies reader on arbitrary bytes: what binds must
// write and read back in every form, and the result text of every reply is
// one of the fixed texts.
#include <cstdlib>

#include "SignalingFuzz.h"
#include "ZelScxp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SignalingFuzzOps<ZelScxpReplies> ops = {ZelScxpRepliesParse, ZelScxpRepliesSerializeDocument,
                                                         ZelScxpRepliesDelete};
    SignalingFuzzRoundTrip(ops, data, size);
    ZelScxpReplies *replies = ZelScxpRepliesParse((const char *)data, (ZelUint32)size, ZelAllocatorGetDefault());
    if (replies == nullptr)
        return 0;
    (void)ZelScxpRepliesIsVersionSupported(replies);
    const ZelVector_ZelScxpReply *list = ZelScxpRepliesContentGetReply(ZelScxpRepliesGetContent(replies));
    if (list != nullptr)
    {
        for (const ZelScxpReply *r = list->begin; r != list->end; ++r)
        {
            if (ZelScxpResultCodeToCStr((ZelUint32)*ZelScxpReplyGetResult(r)) == nullptr)
                std::abort();
        }
    }
    ZelScxpRepliesDelete(replies);
    return 0;
}
