#include "AppEndpointIdentifier.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "ConfigTestSupport.h"
#include "TestRegex.h"

namespace {

class EndpointIdentifierTest : public ConfigFolders
{
};

TEST_F(EndpointIdentifierTest, IdentifierIsStableAndTheCompanionIsKeptPrivately)
{
    AppEndpointIdentifierResetForTest();
    char identifier[APP_ENDPOINT_IDENTIFIER_MAX + 1];
    ZelUint8 companion[16];
    ASSERT_TRUE(AppEndpointIdentifierGet(identifier, companion));
    EXPECT_TRUE(quorveltest::Regex("[0-9A-F]{32}").Match(identifier)) << identifier;
    const std::string path = folder_ + "/data/quorvel/endpoint-companion";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 16);

    // Asked afresh, the same user on the same machine gets the same answer.
    AppEndpointIdentifierResetForTest();
    char again[APP_ENDPOINT_IDENTIFIER_MAX + 1];
    ZelUint8 companionAgain[16];
    ASSERT_TRUE(AppEndpointIdentifierGet(again, companionAgain));
    EXPECT_STREQ(again, identifier);
    EXPECT_EQ(memcmp(companion, companionAgain, 16), 0);

    AppEndpointIdentifierSetFailForTest(ZEL_TRUE);
    EXPECT_FALSE(AppEndpointIdentifierGet(again, companionAgain));
    AppEndpointIdentifierSetFailForTest(ZEL_FALSE);
    EXPECT_TRUE(AppEndpointIdentifierGet(again, companionAgain));
}

TEST_F(EndpointIdentifierTest, MacTextNamesTheFirstAdapterWithAnAddress)
{
    // Network namespaces without any adapter but loopback answer false; the
    // text, when there is one, has the system's shape.
    char text[APP_ENDPOINT_MAC_TEXT_MAX + 1] = {};
    if (AppEndpointIdentifierGetMacText(text))
        EXPECT_TRUE(quorveltest::Regex("[0-9A-F]{2}(-[0-9A-F]{2}){5,7}").Match(text)) << text;
    else
        EXPECT_STREQ(text, "");
}

}  // namespace
