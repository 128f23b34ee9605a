// The presence document reader on arbitrary bytes, with the write-and-reread
// round trip and the conversion into a presence record and back.
#include "SignalingFuzz.h"
#include "ZelPresencePackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SignalingFuzzOps<ZelPresencePackagePresence> ops = {ZelPresencePackageParseBuffer,
                                                                     ZelPresencePackagePresenceSerializeRoot,
                                                                     ZelPresencePackagePresenceDelete};
    SignalingFuzzRoundTrip(ops, data, size);
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelPresencePackagePresence *doc = ZelPresencePackageParseBuffer((const char *)data, (ZelUint32)size, allocator);
    if (doc == nullptr)
        return 0;
    ZelPresenceRecord record;
    ZelPresenceRecordConstruct(&record, allocator);
    if (!ZelPresenceRecordFromPackagePresence(doc, &record))
        std::abort();
    ZelPresencePackagePresence back;
    ZelPresencePackagePresenceConstructDefault(&back, allocator);
    if (!ZelPresencePackagePresenceFromRecord(&record, &back))
        std::abort();
    std::string text = SignalingFuzzWrite(ops, &back, false, true);
    ZelPresencePackagePresence *again = SignalingFuzzParse(ops, text);
    if (again == nullptr)
        std::abort();
    ZelPresencePackagePresenceDelete(again);
    ZelPresencePackagePresenceDestruct(&back);
    ZelPresenceRecordDestruct(&record);
    ZelPresencePackagePresenceDelete(doc);
    return 0;
}
