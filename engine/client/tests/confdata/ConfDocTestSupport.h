// Shared helpers of the conference document tests: the signalling tests'
// judges of written XML, and xmllint's verdict against the hand-written
// schemas of the two documents.
#ifndef CONF_DOC_TEST_SUPPORT_H
#define CONF_DOC_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "SignalingTestSupport.h"
#include "ZelProtocolConstants.h"
#include "ZelRuntimeTestAllocator.h"

class ConfDocTest : public SignalingTest
{
protected:
    void TearDown() override
    {
        SignalingTest::TearDown();
        EXPECT_EQ(alloc.outstanding(), 0u);
    }

    // xmllint's complaints about doc against the named schema; empty when
    // the document validates.
    static std::string SchemaErrors(const std::string &doc, const std::string &schema)
    {
        std::string file = TempFile(doc);
        int status;
        std::string out = RunCommand("xmllint --noout --schema " ZEL_CONFDATA_TEST_SCHEMAS "/" + schema + " " + file +
                                         " 2>&1",
                                     &status);
        RunCommand("rm -f " + file, &status);
        return out.find(" validates") != std::string::npos && status == 0 ? "" : out;
    }

    static std::string Joined(const std::vector<std::string> &lines)
    {
        std::string all;
        for (const std::string &l : lines)
            all += l + "\n";
        return all;
    }

    ZelTextTestAllocator alloc;
    ZelAllocator *a = alloc.get();
};

#endif  // CONF_DOC_TEST_SUPPORT_H
