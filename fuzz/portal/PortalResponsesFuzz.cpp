// The portal reply reader on arbitrary text: every envelope that reads must
// write, qualified and plain, into text that reads again into an equal
// envelope. Equality is judged on the written text one round later: the
// first read may still normalise what XML itself normalises (line ends,
// blanks in attribute values, character references), the second may not.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PortalFuzzSupport.h"
#include "YcsoapSchema.h"
#include "ZelString.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"

static std::string Write(const YcsoapResponseBody *body, bool qualified)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    if (!YcsoapResponseBodyWriteXml(body, &out, qualified ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE))
        std::abort();  // the default allocator does not run out here
    std::string text(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    return text;
}

static YcsoapResponseBody *Read(const std::string &text)
{
    return YcsoapResponseBodyCreateFromXml(text.c_str(), ZelAllocatorGetDefault());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = ZelXmlParserInitialize() && ZelXsdParserInitialize();
    if (!ready)
        std::abort();
    // The reader takes NUL-terminated text; a NUL inside ends it.
    YcsoapResponseBody *first = Read(std::string((const char *)data, size));
    if (first == nullptr)
        return 0;
    for (int qualified = 0; qualified < 2; ++qualified)
    {
        std::string w1 = Write(first, qualified != 0);
        YcsoapResponseBody *second = Read(w1);
        if (second == nullptr && HoldsRefusedCharacter(w1))
            break;
        if (second == nullptr)
            std::abort();  // what was written must read back
        if (YcsoapResponsesGetSelection(YcsoapResponseBodyGetBody(second)) !=
            YcsoapResponsesGetSelection(YcsoapResponseBodyGetBody(first)))
            std::abort();
        std::string w2 = Write(second, qualified != 0);
        YcsoapResponseBody *third = Read(w2);
        if (third == nullptr)
            std::abort();
        if (Write(third, qualified != 0) != w2)
            std::abort();  // the envelope read back equals the one written
        // A copy and an assignment write the same text.
        YcsoapResponseBody copy;
        if (YcsoapResponseBodyConstructCopy(&copy, third) == nullptr)
            std::abort();
        if (Write(&copy, qualified != 0) != w2)
            std::abort();
        if (YcsoapResponseBodyAssign(&copy, first) == nullptr || YcsoapResponseBodyAssign(&copy, third) == nullptr)
            std::abort();
        if (Write(&copy, qualified != 0) != w2)
            std::abort();
        YcsoapResponseBodyDestruct(&copy);
        YcsoapResponseBodyDelete(third);
        YcsoapResponseBodyDelete(second);
    }
    YcsoapResponseBodyDelete(first);
    return 0;
}
