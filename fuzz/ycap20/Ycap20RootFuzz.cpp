// The application-control message reader on arbitrary bytes: every message
// that reads must write, qualified and plain, into text that reads again into
// an equal message. Equality is judged on the written text one round later:
// the first read may still normalise what XML itself normalises (line ends,
// blanks in attribute values, character references), the second may not.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "YCAP20Schema.h"
#include "ZelString.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"

static std::string Write(const YCAP20Message *m, bool qualified)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    if (!YCAP20RootSerialize(m, qualified ? ZEL_TRUE : ZEL_FALSE, &out))
        std::abort();  // the default allocator does not run out here
    std::string text(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    return text;
}

static YCAP20Message *Read(const std::string &text)
{
    return YCAP20RootCreateFromXml(text.data(), (ZelUint32)text.size(), ZelAllocatorGetDefault());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = ZelXmlParserInitialize() && ZelXsdParserInitialize();
    if (!ready)
        std::abort();
    YCAP20Message *first = YCAP20RootCreateFromXml((const char *)data, (ZelUint32)size, ZelAllocatorGetDefault());
    if (first == nullptr)
        return 0;
    for (int qualified = 0; qualified < 2; ++qualified)
    {
        std::string w1 = Write(first, qualified != 0);
        YCAP20Message *second = Read(w1);
        if (second == nullptr)
            std::abort();  // what was written must read back
        if (YCAP20MessageSelectionGetSelection(YCAP20MessageGetChoice(second)) !=
            YCAP20MessageSelectionGetSelection(YCAP20MessageGetChoice(first)))
            std::abort();
        std::string w2 = Write(second, qualified != 0);
        YCAP20Message *third = Read(w2);
        if (third == nullptr)
            std::abort();
        if (Write(third, qualified != 0) != w2)
            std::abort();  // the message read back equals the one written
        // A copy writes the same text.
        YCAP20Message copy;
        if (YCAP20MessageConstructCopy(&copy, third) == nullptr)
            std::abort();
        if (Write(&copy, qualified != 0) != w2)
            std::abort();
        YCAP20MessageDestruct(&copy);
        YCAP20RootDelete(third);
        YCAP20RootDelete(second);
    }
    YCAP20RootDelete(first);
    return 0;
}
