#include <gtest/gtest.h>

#include <string>

#include "ZelRuntimeTestAllocator.h"
#include "ZelUri.h"

class ZelUriTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(alloc.Outstanding(), 0);
        EXPECT_EQ(alloc.SizeMismatches(), 0);
    }
    std::string Text(const ZelUri *uri)
    {
        char buffer[512];
        ZelUint32 n = ZelUriToCStr(uri, buffer, sizeof(buffer));
        EXPECT_LT(n, sizeof(buffer));
        return buffer;
    }
    ZelRuntimeTestAllocator alloc;
};

TEST_F(ZelUriTest, ParsesAndPrintsBackUnchanged)
{
    struct Case
    {
        const char *text, *scheme, *user, *host;
        ZelUint32 port;
        size_t parameters;
        const char *printed;
    };
    const Case cases[] = {
        {"scxp:10.0.0.1:5060;transport=TLS", "scxp", "", "10.0.0.1", 5060, 1, nullptr},
        {"scxp:u1@10.1.2.3:17992;transport=TCP;lr", "scxp", "u1", "10.1.2.3", 17992, 1,
         "scxp:u1@10.1.2.3:17992;transport=TCP"},
        {"cmcp:router", "cmcp", "", "router", 0, 0, nullptr},
        {"scxp:a@b@c:x:12abc;k=v=w;=e", "scxp", "a", "b@c:x", 12, 2, "scxp:a@b@c:x:12;k=v=w;=e"},
        {"s:", "s", "", "", 0, 0, nullptr},
        {"s:h:99999999999", "s", "", "h", 0xFFFFFFFFu, 0, "s:h:4294967295"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelUri uri;
        ASSERT_NE(ZelUriConstructCStr(&uri, c.text, alloc.Get()), nullptr);
        EXPECT_STREQ(ZelStringCStr(&uri.scheme), c.scheme);
        EXPECT_STREQ(ZelStringCStr(&uri.user), c.user);
        EXPECT_STREQ(ZelStringCStr(&uri.host), c.host);
        EXPECT_EQ(uri.port, c.port);
        EXPECT_EQ(ZelVector_ZelPair_ZelString__ZelStringSize(&uri.parameters), c.parameters);
        EXPECT_EQ(Text(&uri), c.printed ? c.printed : c.text);
        ZelString s;
        ZelStringConstructCStr(&s, "old", alloc.Get());
        ZelUriFormat(&s, &uri);
        EXPECT_EQ(std::string(ZelStringCStr(&s)), Text(&uri));
        ZelStringDestruct(&s);
        ZelUriDestruct(&uri);
    }
    ZelUri uri;
    ASSERT_NE(ZelUriConstructCStr(&uri, "scxp:10.0.0.1:5060;transport=TLS", alloc.Get()), nullptr);
    ASSERT_NE(ZelUriGetParameter(&uri, "transport"), nullptr);
    EXPECT_STREQ(ZelStringCStr(ZelUriGetParameter(&uri, "transport")), "TLS");
    EXPECT_EQ(ZelUriGetParameter(&uri, "Transport"), nullptr);
    ZelUriDestruct(&uri);
}

TEST_F(ZelUriTest, RefusesTextsOf256BytesAndTextsWithoutAColon)
{
    std::string ok = "scxp:" + std::string(250, 'h');  // 255 bytes
    std::string tooLong = ok + "h";                     // 256 bytes
    ZelUri uri;
    ASSERT_NE(ZelUriConstructCStr(&uri, ok.c_str(), alloc.Get()), nullptr);
    ZelUriDestruct(&uri);
    EXPECT_EQ(ZelUriConstructCStr(&uri, tooLong.c_str(), alloc.Get()), nullptr);
    EXPECT_EQ(ZelUriConstructCStr(&uri, (tooLong + "h").c_str(), alloc.Get()), nullptr);
    EXPECT_EQ(ZelUriConstructCStr(&uri, "no-colon-here", alloc.Get()), nullptr);
    EXPECT_EQ(ZelUriConstructCStr(&uri, "", alloc.Get()), nullptr);
}

TEST_F(ZelUriTest, HostAndPortCacheAndAddressForms)
{
    ZelUri uri;
    ASSERT_NE(ZelUriConstructCStr(&uri, "cmcp:router", alloc.Get()), nullptr);
    EXPECT_STREQ(ZelStringCStr(ZelUriGetHostAndPort(&uri)), "router:0");
    ZelUri copy;
    ASSERT_NE(ZelUriConstructCopy(&copy, &uri), nullptr);
    EXPECT_EQ(copy.hostAndPortValid, 1);
    EXPECT_STREQ(ZelStringCStr(&copy.hostAndPort), "router:0");

    ZelUri scxp;
    ASSERT_NE(ZelUriConstructScxp(&scxp, "bob", "example.net", 5061, "TLS", alloc.Get()), nullptr);
    EXPECT_EQ(Text(&scxp), "scxp:bob@example.net:5061;transport=TLS");
    char small[8];
    EXPECT_EQ(ZelUriFormatAddress(&scxp, small, sizeof(small)), strlen("bob@example.net:5061"));
    EXPECT_STREQ(small, "bob@exa");
    ZelString address;
    ZelStringConstructDefault(&address, alloc.Get());
    EXPECT_STREQ(ZelStringCStr(ZelUriGetAddress(&scxp, &address)), "bob@example.net:5061");
    ZelStringDestruct(&address);

    ZelUriAssign(&copy, &scxp);
    EXPECT_TRUE(ZelUriEqual(&copy, &scxp));
    EXPECT_EQ(copy.hostAndPortValid, 0);
    EXPECT_STREQ(ZelStringCStr(ZelUriGetHostAndPort(&copy)), "example.net:5061");

    ZelUri cmcp;
    ASSERT_NE(ZelUriConstructCmcp(&cmcp, nullptr, "r", 1, "TCP", alloc.Get()), nullptr);
    EXPECT_EQ(Text(&cmcp), "cmcp:r:1;transport=TCP");
    for (ZelUri *u : {&uri, &copy, &scxp, &cmcp})
        ZelUriDestruct(u);
}

TEST_F(ZelUriTest, EqualLessAndHashAgree)
{
    const char *texts[] = {"SCXP:Host:1",      "scxp:host:1",       "scxp:Bob@h:1",          "scxp:bob@h:1",
                           "scxp:h:1;a=1;b=2", "scxp:h:1;b=2;a=1",  "scxp:h:2",              "cmcp:h:1",
                           "Cmcp:H:1",         "scxp:B:1",          "scxp:a:1",              "scxp:A:1;x=y",
                           "scxp:h:1;a=1",     "scxp:h:1;a=1;b=2;c", "scxp:u@h:0;transport=TLS"};
    const size_t n = sizeof(texts) / sizeof(texts[0]);
    ZelUri uris[n];
    for (size_t i = 0; i < n; i++)
        ASSERT_NE(ZelUriConstructCStr(&uris[i], texts[i], alloc.Get()), nullptr) << texts[i];
    EXPECT_TRUE(ZelUriEqual(&uris[0], &uris[1]));
    EXPECT_FALSE(ZelUriEqual(&uris[2], &uris[3]));  // users compare exactly
    EXPECT_FALSE(ZelUriEqual(&uris[4], &uris[5]));  // parameter order matters
    for (size_t i = 0; i < n; i++)
    {
        EXPECT_FALSE(ZelUriLessThan(&uris[i], &uris[i])) << texts[i];
        for (size_t j = 0; j < n; j++)
        {
            bool equal = ZelUriEqual(&uris[i], &uris[j]);
            bool less = ZelUriLessThan(&uris[i], &uris[j]);
            bool greater = ZelUriLessThan(&uris[j], &uris[i]);
            SCOPED_TRACE(std::string(texts[i]) + " vs " + texts[j]);
            EXPECT_EQ(equal, !less && !greater);
            EXPECT_FALSE(less && greater);
            if (equal)
            {
                EXPECT_EQ(ZelUriHash(&uris[i]), ZelUriHash(&uris[j]));
            }
            for (size_t k = 0; k < n; k++)
            {
                if (less && ZelUriLessThan(&uris[j], &uris[k]))
                {
                    EXPECT_TRUE(ZelUriLessThan(&uris[i], &uris[k])) << "not transitive via " << texts[k];
                }
            }
        }
    }
    // For a lower-case host the hash is the plain string hashes' combination.
    EXPECT_EQ(ZelUriHash(&uris[3]), ZelStringHash(&uris[3].host) ^ ZelStringHash(&uris[3].user) ^ 1u);
    for (ZelUri &u : uris)
        ZelUriDestruct(&u);
}

TEST_F(ZelUriTest, AllocationFailuresLeaveNothingBehind)
{
    for (long failAt = 1; failAt < 12; failAt++)
    {
        alloc.FailAt(failAt);
        ZelUri uri;
        if (ZelUriConstructCStr(&uri, "scxp:user@host:5060;transport=TLS;x=y", alloc.Get()) != nullptr)
        {
            ZelUri copy;
            if (ZelUriConstructCopy(&copy, &uri) != nullptr)
                ZelUriDestruct(&copy);
            ZelUriDestruct(&uri);
        }
        alloc.FailAt(0);
        EXPECT_EQ(alloc.Outstanding(), 0) << "failing allocation " << failAt;
    }
}
