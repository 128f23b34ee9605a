// The packet envelope: its exact written form, bodies kept verbatim, unknown
// children kept in place, the reading rules and the refusals.
#include "SignalingTestSupport.h"
#include "ZelPacket.h"
#include "ZelProtocolConstants.h"

namespace {

class ZelPacketTest : public SignalingTest
{
protected:
    std::string Write(const ZelPacket *p, bool withNamespace = false, bool compact = true)
    {
        TestString out(a);
        EXPECT_TRUE(ZelPacketSerializeRoot(p, withNamespace, compact, out.get()));
        return Written(out.str());
    }

    ZelTextTestAllocator alloc;
    ZelAllocator *a = alloc.get();
};

TEST_F(ZelPacketTest, WritesAnEmptyPacketWithAndWithoutTheNamespace)
{
    TestString src(a, "a"), dst(a, "b");
    ZelPacket p;
    ASSERT_NE(ZelPacketConstruct(&p, src.get(), dst.get(), ZelPacketGetCurrentVersion(), a), nullptr);
    EXPECT_TRUE(ZelPacketIsCurrentVersion(&p));
    EXPECT_EQ(ZelPacketGetContents(&p), nullptr);
    EXPECT_EQ(Write(&p), "<packet srcUri=\"a\" dstUri=\"b\" version=\"2\"></packet>");
    std::string ns = Write(&p, true);
    EXPECT_EQ(ns, "<Zel:packet xmlns:Zel=\"" ZEL_NAMESPACE_PACKET "\" srcUri=\"a\" dstUri=\"b\" version=\"2\"></Zel:packet>");
    EXPECT_EQ(std::string(ZEL_NAMESPACE_PACKET), "http://schemas.example.com/ns/ZelPacket.xsd");
    EXPECT_TRUE(XmllintAccepts(ns));
    // The compact flag changes nothing in this schema.
    EXPECT_EQ(Write(&p, false, false), Write(&p, false, true));
    ZelPacketDestruct(&p);

    // A parsed packet without children has an empty list, never a missing one.
    ZelPacket *parsed = ZelPacketParseCStr("<packet srcUri=\"a\" dstUri=\"b\" version=\"2\"/>", a);
    ASSERT_NE(parsed, nullptr);
    ASSERT_NE(ZelPacketGetContents(parsed), nullptr);
    EXPECT_EQ(ZelVector_ZelContentSize(ZelPacketGetContents(parsed)), 0u);
    ZelPacketFree(parsed);
}

TEST_F(ZelPacketTest, CarriesMessagesInOrderAndBodiesVerbatim)
{
    const std::string body = "<cmd x=\"&amp;&quot;\">a &lt; b &amp; 'c'</cmd>";
    ZelPacket p;
    ZelPacketConstructDefault(&p, a);
    ZelPacketSetSrcUriCStr(&p, "scxp:x\"&<y");
    ZelPacketSetDstUriCStr(&p, "scxp:z");
    ZelPacketSetVersion(&p, 2);
    ZelPacketSetViaCStr(&p, "v");
    ZelVector_ZelContent list;
    ZelVector_ZelContentConstructDefault(&list, a);
    ZelRequest request;
    ASSERT_NE(ZelRequestConstructCStr(&request, body.c_str(), 7, a), nullptr);
    ZelResponse response;
    ASSERT_NE(ZelResponseConstructCStr(&response, "<ok/>", 0xFFFFFFFFu, a), nullptr);
    ZelResponseSetUnparsedAttrCStr(&response, "u");
    ZelContent c;
    ZelContentConstructRequest(&c, &request, a);
    ZelVector_ZelContentPushBack(&list, &c);
    ZelContentSetAck(&c, 9);
    EXPECT_EQ(ZelContentGetRequest(&c), nullptr);
    EXPECT_STREQ(ZelContentTypeName(ZelContentGetType(&c)), "ZELCONTENT_ack");
    ZelVector_ZelContentPushBack(&list, &c);
    ZelContentSetResponse(&c, &response);
    ZelVector_ZelContentPushBack(&list, &c);
    ZelContentSetUnparsedCStr(&c, "<later n=\"1\"/>");
    ZelVector_ZelContentPushBack(&list, &c);
    ZelContentDestruct(&c);
    ZelPacketSetContents(&p, &list);
    const std::string expected = "<packet srcUri=\"scxp:x&quot;&amp;&lt;y\" dstUri=\"scxp:z\" via=\"v\" version=\"2\">"
                                 "<request transactionId=\"7\">" + body + "</request><ack>9</ack>"
                                 "<response transactionId=\"4294967295\" unparsedAttr=\"u\"><ok/></response>"
                                 "<later n=\"1\"/></packet>";
    std::string text = Write(&p);
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(XmllintAccepts(text));
    EXPECT_EQ(PyRead(text, {"r.get('srcUri')", "[c.tag for c in r]", "r.find('request/cmd').text",
                            "r.find('response').get('transactionId')"}),
              (std::vector<std::string>{"'scxp:x\"&<y'", "['request', 'ack', 'response', 'later']",
                                        "\"a < b & 'c'\"", "'4294967295'"}));

    // Read back: the same messages in the same places.
    ZelPacket *back = ZelPacketParse(text.data(), (ZelUint32)text.size(), a);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(ZelPacketGetSrcUriCStr(back), "scxp:x\"&<y");
    const ZelVector_ZelContent *got = ZelPacketGetContents(back);
    ASSERT_EQ(ZelVector_ZelContentSize(got), 4u);
    EXPECT_EQ(Str(ZelRequestGetUnparsed(ZelContentGetRequest(ZelVector_ZelContentAt(got, 0)))), body);
    EXPECT_EQ(*ZelContentGetAck(ZelVector_ZelContentAt(got, 1)), 9u);
    EXPECT_EQ(Str(ZelContentGetUnparsed(ZelVector_ZelContentAt(got, 3))), "<later n=\"1\"></later>");
    // Kept elements come back as the reader reassembles them.
    std::string reread = expected;
    reread.replace(reread.find("<ok/>"), 5, "<ok></ok>");
    reread.replace(reread.find("<later n=\"1\"/>"), 14, "<later n=\"1\"></later>");
    EXPECT_EQ(Write(back), reread);
    TestString list2(a);
    ASSERT_TRUE(ZelContentListSerialize(back, ZEL_TRUE, list2.get()));
    EXPECT_EQ(Written(list2.str(), true).substr(0, 9), "<request ");
    ZelPacketFree(back);

    // Copy and assignment keep everything, and assignment across choices
    // releases what it replaces.
    ZelPacket copy;
    ASSERT_NE(ZelPacketConstructCopy(&copy, &p), nullptr);
    EXPECT_EQ(Write(&copy), expected);
    ZelPacket other;
    ZelPacketConstructDefault(&other, a);
    ASSERT_NE(ZelPacketAssign(&other, &copy), nullptr);
    EXPECT_EQ(Write(&other), expected);
    ZelPacketDestruct(&other);
    ZelPacketDestruct(&copy);
    ZelRequestDestruct(&request);
    ZelResponseDestruct(&response);
    ZelVector_ZelContentDestruct(&list);
    ZelPacketDestruct(&p);
}

TEST_F(ZelPacketTest, ReadsAttributesByTheRuntimeRules)
{
    ZelPacket *p = ZelPacketParseCStr("<x:packet xmlns:x=\"urn:p\" srcUri=\"s\" dstUri=\"d\" version=\" 2\" odd=\"1\""
                                      " odder=\"2\"><request transactionId=\"0x10\" t=\"q\"><b/></request>"
                                      "<response transactionId=\"010\"><c/></response></x:packet>",
                                      a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*ZelPacketGetVersion(p), 2);
    EXPECT_STREQ(ZelPacketGetUnparsedAttrCStr(p), "2");
    EXPECT_EQ(ZelPacketGetVia(p), nullptr);
    const ZelVector_ZelContent *c = ZelPacketGetContents(p);
    ASSERT_EQ(ZelVector_ZelContentSize(c), 2u);
    const ZelRequest *r = ZelContentGetRequest(ZelVector_ZelContentAt(c, 0));
    EXPECT_EQ(*ZelRequestGetTransactionId(r), 16u);
    EXPECT_STREQ(ZelRequestGetUnparsedAttrCStr(r), "q");
    EXPECT_EQ(*ZelResponseGetTransactionId(ZelContentGetResponse(ZelVector_ZelContentAt(c, 1))), 8u);
    ZelPacketFree(p);
}

TEST_F(ZelPacketTest, RefusesWhatTheSchemaDoesNot)
{
    ParserLog log;
    EXPECT_EQ(ZelPacketParseCStr("<packet srcUri=\"a\" dstUri=\"b\"></packet>", a), nullptr);
    EXPECT_TRUE(log.Has("Missing attributes for element <packet>:"));
    EXPECT_TRUE(log.Has("  \"version\""));
    const char *refused[] = {
        "<packet srcUri=\"a\" dstUri=\"b\" version=\"2\"><request/></packet>",
        "<other srcUri=\"a\" dstUri=\"b\" version=\"2\"/>",
        "<packet srcUri=\"a\" dstUri=\"b\" version=\"2\"><ack>1</ack>",
        "<packet srcUri=\"a\" dstUri=\"b\" version=\"2\"><ack x=\"1\">1</ack></packet>",
        "",
    };
    for (const char *doc : refused)
        EXPECT_EQ(ZelPacketParseCStr(doc, a), nullptr) << doc;
    EXPECT_EQ(ZelPacketParse(nullptr, 0, a), nullptr);
    EXPECT_EQ(ZelPacketParse("<packet/>", 9, nullptr), nullptr);
}

}  // namespace
