// The portal request reader on arbitrary text: every request root that reads
// must write, qualified and plain, into text that reads again into an equal
// root. Equality is judged on the written text one round later: the first
// read may still normalise what XML itself normalises (line ends, blanks in
// attribute values, character references), the second may not.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PortalFuzzSupport.h"
#include "YcsoapSchema.h"
#include "ZelString.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"

static std::string Write(const YcsoapRequests *r, bool qualified)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    if (!YcsoapRequestsWriteXml(r, &out, qualified ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE))
        std::abort();  // the default allocator does not run out here
    std::string text(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    return text;
}

static YcsoapRequests *Read(const std::string &text)
{
    return YcsoapRequestsCreateFromXml(text.c_str(), ZelAllocatorGetDefault());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = ZelXmlParserInitialize() && ZelXsdParserInitialize();
    if (!ready)
        std::abort();
    // The reader takes NUL-terminated text; a NUL inside ends it.
    YcsoapRequests *first = Read(std::string((const char *)data, size));
    if (first == nullptr)
        return 0;
    for (int qualified = 0; qualified < 2; ++qualified)
    {
        std::string w1 = Write(first, qualified != 0);
        YcsoapRequests *second = Read(w1);
        if (second == nullptr && HoldsRefusedCharacter(w1))
            break;
        if (second == nullptr)
            std::abort();  // what was written must read back
        if (YcsoapRequestsGetSelection(second) != YcsoapRequestsGetSelection(first))
            std::abort();
        std::string w2 = Write(second, qualified != 0);
        YcsoapRequests *third = Read(w2);
        if (third == nullptr)
            std::abort();
        if (Write(third, qualified != 0) != w2)
            std::abort();  // the root read back equals the one written
        // A copy and an assignment write the same text.
        YcsoapRequests copy;
        if (YcsoapRequestsConstructCopy(&copy, third) == nullptr)
            std::abort();
        if (Write(&copy, qualified != 0) != w2)
            std::abort();
        if (YcsoapRequestsAssign(&copy, first) == nullptr || YcsoapRequestsAssign(&copy, third) == nullptr)
            std::abort();
        if (Write(&copy, qualified != 0) != w2)
            std::abort();
        YcsoapRequestsDestruct(&copy);
        YcsoapRequestsDelete(third);
        YcsoapRequestsDelete(second);
    }
    YcsoapRequestsDelete(first);
    return 0;
}
