// The protocol schema binding: its written form (golden texts, judged by
// xmllint and read back by ElementTree), reading in long and short names,
// kept unknown content, and the show-parameter and identity conversions.
#include <cstring>

#include "SignalingTestSupport.h"
#include "ZelProtocol.h"
#include "ZelProtocolConstants.h"

namespace {

class ZelProtocolTest : public SignalingTest
{
protected:
    std::string WriteShow(const ZelProtocolShowParameters *p, const char *name, bool compact, ZelAllocator *)
    {
        TestString out(a);
        EXPECT_TRUE(ZelProtocolShowParametersSerialize(p, name, "", "", compact, out.get()));
        return Written(out.str());
    }

    ZelTextTestAllocator alloc;
    ZelAllocator *a = alloc.get();
};


TEST_F(ZelProtocolTest, WritesTheHeaderAndShowParametersExactly)
{
    ZelProtocolDialogId id;
    ZelProtocolDialogIdConstruct(&id, 7, a);
    ZelProtocolDialogIdSetRemote(&id, 9);
    ZelProtocolHeaderInfo header;
    ASSERT_NE(ZelProtocolHeaderInfoConstruct(&header, &id, a), nullptr);
    EXPECT_EQ(ZelProtocolHeaderInfoGetIsFocus(&header), nullptr);
    ZelProtocolHeaderInfoSetIsFocus(&header, ZEL_FALSE);
    const char *expected = "<headerInfo isFocus=\"false\"><dialogId><local>7</local><remote>9</remote></dialogId>"
                           "</headerInfo>";
    for (bool compact : {false, true})
    {
        TestString out(a);
        ASSERT_TRUE(ZelProtocolHeaderInfoSerializeRoot(&header, ZEL_FALSE, compact, out.get()));
        EXPECT_EQ(Written(out.str()), expected);
    }
    // With the namespace only the root carries the prefix and declares it.
    TestString ns(a);
    ASSERT_TRUE(ZelProtocolHeaderInfoSerializeRoot(&header, ZEL_TRUE, ZEL_TRUE, ns.get()));
    EXPECT_EQ(ns.str(), "<ZelProtocol:headerInfo xmlns:ZelProtocol=\"" ZEL_NAMESPACE_PROTOCOL "\" isFocus=\"false\">"
                        "<dialogId><local>7</local><remote>9</remote></dialogId></ZelProtocol:headerInfo>");
    EXPECT_TRUE(XmllintAccepts(ns.str()));
    EXPECT_EQ(PyRead(ns.str(), {"r.tag", "r.find('dialogId/remote').text"}),
              (std::vector<std::string>{"'{" ZEL_NAMESPACE_PROTOCOL "}headerInfo'", "'9'"}));
    // An empty name writes only the content, attributes left out.
    TestString content(a);
    ASSERT_TRUE(ZelProtocolHeaderInfoSerialize(&header, "", "", "", ZEL_TRUE, content.get()));
    EXPECT_EQ(Written(content.str()), "<dialogId><local>7</local><remote>9</remote></dialogId>");
    ZelProtocolHeaderInfoDestruct(&header);
    ZelProtocolDialogIdDestruct(&id);

    ZelProtocolShowParameters params;
    ZelProtocolShowParametersConstructDefault(&params, a);
    ZelProtocolResolution size;
    ZelProtocolResolutionConstruct(&size, 1280, 720, a);
    ZelProtocolShowParametersSetWindowSize(&params, &size);
    ZelProtocolShowParametersSetFramesPerSec(&params, 30);
    EXPECT_EQ(WriteShow(&params, "params", true, a), "<params><ws><w>1280</w><h>720</h></ws><fps>30</fps></params>");
    std::string longForm = WriteShow(&params, "params", false, a);
    EXPECT_EQ(longForm, "<params><windowSize><width>1280</width><height>720</height></windowSize>"
                        "<framesPerSec>30</framesPerSec></params>");
    EXPECT_EQ(PyRead(longForm, {"r.find('windowSize/height').text", "r.find('framesPerSec').text"}),
              (std::vector<std::string>{"'720'", "'30'"}));
    ZelProtocolResolution small;
    ZelProtocolResolutionConstruct(&small, 640, 480, a);
    TestString res(a);
    ASSERT_TRUE(ZelProtocolResolutionSerialize(&small, "", "", "", ZEL_FALSE, res.get()));
    EXPECT_EQ(Written(res.str(), true), "<width>640</width><height>480</height>");
    ZelProtocolShowParametersDestruct(&params);
}

// A parsed root goes back to the allocator it came from, whatever was
// assigned into it.
TEST_F(ZelProtocolTest, AssignmentKeepsTheTargetsAllocator)
{
    ZelTextTestAllocator other;
    ZelProtocolHeaderInfo *parsed = ZelProtocolParseCStr("<headerInfo><dialogId><local>1</local></dialogId></headerInfo>", a);
    ASSERT_NE(parsed, nullptr);
    ZelProtocolHeaderInfo source;
    ZelProtocolHeaderInfoConstructDefault(&source, other.get());
    ZelProtocolAuthenticationInfo auth;
    ZelProtocolAuthenticationInfoConstructCStr(&auth, "key", other.get());
    ZelProtocolHeaderInfoSetAuthinfo(&source, &auth);
    ZelProtocolHeaderInfoSetIsFocus(&source, ZEL_TRUE);
    ASSERT_EQ(ZelProtocolHeaderInfoAssign(parsed, &source), parsed);
    EXPECT_EQ(parsed->allocator, a);
    EXPECT_STREQ(ZelProtocolAuthenticationInfoGetValueCStr(ZelProtocolHeaderInfoGetAuthinfo(parsed)), "key");
    EXPECT_EQ(*ZelProtocolHeaderInfoGetIsFocus(parsed), 1);
    ZelProtocolHeaderInfoDelete(parsed);
    ZelProtocolAuthenticationInfoDestruct(&auth);
    ZelProtocolHeaderInfoDestruct(&source);
}

TEST_F(ZelProtocolTest, EscapesWhatXmlCannotCarry)
{
    ZelProtocolAuthenticationInfo auth;
    ZelProtocolAuthenticationInfoConstructCStr(&auth, std::string("a\"&<>\x01]]>z").c_str(), a);
    ZelProtocolAuthenticationInfoSetAlgorithmCStr(&auth, "x\"&<>\x02");
    TestString out(a);
    ASSERT_TRUE(ZelProtocolAuthenticationInfoSerialize(&auth, "auth", "", "", ZEL_TRUE, out.get()));
    EXPECT_EQ(out.str(), "<auth algorithm=\"x&quot;&amp;&lt;> \">a&quot;&amp;&lt;> ]]&gt;z</auth>");
    EXPECT_TRUE(XmllintAccepts(out.str()));
    EXPECT_EQ(PyRead(out.str(), {"r.text", "r.get('algorithm')"}),
              (std::vector<std::string>{"'a\"&<> ]]>z'", "'x\"&<> '"}));
    ZelProtocolAuthenticationInfoDestruct(&auth);
}

// Written long, read in any mix of names, written compact and long again.
TEST_F(ZelProtocolTest, LongAndShortNamesReadAlike)
{
    const char *forms[] = {
        "<headerInfo isFocus=\"TRUE\"><dialogId><local>0x10</local></dialogId>"
        "<authinfo algorithm=\"md5\">k</authinfo></headerInfo>",
        "<p:headerInfo xmlns:p=\"urn:x\" isFocus=\"1\"><dialogId><local>16</local></dialogId>"
        "<auth algorithm=\"md5\">k</auth></p:headerInfo>",
    };
    std::string first;
    for (const char *doc : forms)
    {
        ZelProtocolHeaderInfo *h = ZelProtocolParseCStr(doc, a);
        ASSERT_NE(h, nullptr) << doc;
        ASSERT_NE(ZelProtocolHeaderInfoGetIsFocus(h), nullptr);
        EXPECT_EQ(*ZelProtocolHeaderInfoGetIsFocus(h), 1);
        EXPECT_EQ(*ZelProtocolDialogIdGetLocal(ZelProtocolHeaderInfoGetDialogId(h)), 16u);
        EXPECT_EQ(ZelProtocolDialogIdGetRemote(ZelProtocolHeaderInfoGetDialogId(h)), nullptr);
        TestString out(a);
        ASSERT_TRUE(ZelProtocolHeaderInfoSerializeRoot(h, ZEL_FALSE, ZEL_FALSE, out.get()));
        if (first.empty())
            first = Written(out.str());
        EXPECT_EQ(out.str(), first);
        ZelProtocolHeaderInfoDelete(h);
    }
    EXPECT_EQ(first, "<headerInfo isFocus=\"true\"><dialogId><local>16</local></dialogId>"
                     "<authinfo algorithm=\"md5\">k</authinfo></headerInfo>");
    // Without authinfo and isFocus both getters answer null.
    ZelProtocolHeaderInfo *bare = ZelProtocolParseCStr("<headerInfo><dialogId><local>1</local></dialogId></headerInfo>", a);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(ZelProtocolHeaderInfoGetAuthinfo(bare), nullptr);
    EXPECT_EQ(ZelProtocolHeaderInfoGetIsFocus(bare), nullptr);
    ZelProtocolHeaderInfoDelete(bare);
    EXPECT_EQ(ZelProtocolParseCStr(nullptr, a), nullptr);
    EXPECT_EQ(ZelProtocolParseBuffer("<headerInfo/>", 13, nullptr), nullptr);
}

// Show parameters and sources are no schema's root; the bindings that embed
// them reach them through rows of their own over the generated records, as
// these one-row schemas do.
const ZelXsdParticle kParamsRoot = {ZELXSD_KIND_ELEMENT, "params", 1, 1, 0, 0, &ZelProtocolShowParametersXsdType,
                                    nullptr, nullptr, 0, nullptr, ZelProtocolShowParametersXsdCreate, nullptr, nullptr,
                                    ZelProtocolShowParametersXsdDestroy, nullptr, nullptr};
const ZelXsdParticle *const kParamsSchema[] = {&kParamsRoot, nullptr};
const ZelXsdParticle kSourceRoot = {ZELXSD_KIND_ELEMENT, "source", 1, 1, 0, 0, &ZelProtocolSourceXsdType, nullptr,
                                    nullptr, 0, nullptr, ZelProtocolSourceXsdCreate, nullptr, nullptr,
                                    ZelProtocolSourceXsdDestroy, nullptr, nullptr};
const ZelXsdParticle *const kSourceSchema[] = {&kSourceRoot, nullptr};

template <class T>
T *ParseWith(const ZelXsdParticle *const *schema, const std::string &doc, ZelAllocator *a)
{
    return static_cast<T *>(ZelBindingParse(doc.data(), (ZelUint32)doc.size(), schema, a));
}

TEST_F(ZelProtocolTest, KeepsUnknownChildrenAndAttributes)
{
    const char *doc = "<params xmlns=\"urn:a\" xmlns:q=\"urn:q\" q:x=\"1\" other=\"v&amp;2\"><ws><width>3</width><h>4</h>"
                      "</ws><tsto>010</tsto><foo a=\"1\">x</foo><bar/></params>";
    auto *p = ParseWith<ZelProtocolShowParameters>(kParamsSchema, doc, a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->presence, 0x1u | 0x200u | 0x400u);
    EXPECT_EQ(*ZelProtocolShowParametersGetTemporalSpatialTradeoff(p), 8u);  // octal, as strtoul reads it
    EXPECT_STREQ(ZelProtocolShowParametersGetUnparsedAttrCStr(p), "v&2");  // the last unknown attribute
    std::string out = WriteShow(p, "params", false, a);
    EXPECT_EQ(out, "<params unparsedAttr=\"v&amp;2\"><windowSize><width>3</width><height>4</height></windowSize>"
                   "<temporalSpatialTradeoff>8</temporalSpatialTradeoff><foo a=\"1\">x</foo><bar></bar></params>");
    EXPECT_TRUE(XmllintAccepts(out));
    EXPECT_EQ(PyRead(out, {"r.get('unparsedAttr')", "[c.tag for c in r]", "r.find('foo').get('a')"}),
              (std::vector<std::string>{"'v&2'", "['windowSize', 'temporalSpatialTradeoff', 'foo', 'bar']", "'1'"}));
    ZelProtocolShowParametersXsdDestroy(p, a);

    // A source in any mix of long and short names.
    std::string forms[] = {
        "<source><id>5</id><name>cam</name><type>video</type><label>urn:l</label><enabled>true</enabled></source>",
        "<source><id>5</id><nm>cam</nm><type>video</type><lbl>urn:l</lbl><en>1</en></source>",
        "<source><id>0x5</id><name>cam</name><type>video</type><lbl>urn:l</lbl><en>TRUE</en></source>",
    };
    std::string first;
    for (const std::string &f : forms)
    {
        auto *s = ParseWith<ZelProtocolSource>(kSourceSchema, f, a);
        ASSERT_NE(s, nullptr) << f;
        TestString text(a);
        ASSERT_TRUE(ZelProtocolSourceSerialize(s, "src", "", "", ZEL_TRUE, text.get()));
        if (first.empty())
            first = Written(text.str());
        EXPECT_EQ(text.str(), first) << f;
        ZelProtocolSourceXsdDestroy(s, a);
    }
    EXPECT_EQ(first, "<src><id>5</id><nm>cam</nm><type>video</type><lbl>urn:l</lbl><en>true</en></src>");
    // A required attribute missing, or an undeclared one where no catch-all
    // takes it, refuses the document.
    ParserLog log;
    EXPECT_EQ(ZelProtocolParseCStr("<headerInfo bad=\"1\"><dialogId><local>1</local></dialogId></headerInfo>", a),
              nullptr);
    EXPECT_TRUE(log.Has("Attribute \"bad\" NOT FOUND."));
}

TEST_F(ZelProtocolTest, ConvertsShowParametersByTheFlagTable)
{
    ZelShowParameters in = {};
    in.flags = ZEL_SHOW_PARAMETERS_PREFERENCE;
    in.preference = 3;
    ZelProtocolShowParameters xml;
    ASSERT_EQ(ZelProtocolShowParametersConstructFromShowParameters(&xml, &in, a), &xml);
    EXPECT_EQ(xml.presence, 0x8u);
    EXPECT_EQ(*ZelProtocolShowParametersGetPreference(&xml), 3u);
    ZelShowParameters out;
    memset(&out, 0x5A, sizeof out);
    ZelShowParametersConstructFromProtocol(&out, &xml);
    EXPECT_EQ(out.flags, 0x1u);
    EXPECT_EQ(out.preference, 3u);
    EXPECT_EQ(out.width, 0x5A5A5A5Au);  // absent members keep their values
    ZelProtocolShowParametersDestruct(&xml);

    // Every flag maps onto its XML bit and back.
    struct
    {
        ZelUint32 flag, bit;
    } rows[] = {{0x1, 0x8}, {0x2, 0x1}, {0x4, 0x2}, {0x8, 0x4}, {0x10, 0x10},
                {0x20, 0x20}, {0x40, 0x40}, {0x80, 0x80}, {0x100, 0x100}, {0x200, 0x200}};
    ZelShowParameters all = {0x3FF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (auto row : rows)
    {
        ZelShowParameters one = all;
        one.flags = row.flag;
        ZelProtocolShowParametersConstructFromShowParameters(&xml, &one, a);
        EXPECT_EQ(xml.presence, row.bit) << row.flag;
        ZelShowParameters back = {};
        ZelShowParametersConstructFromProtocol(&back, &xml);
        EXPECT_EQ(back.flags, row.flag);
        ZelProtocolShowParametersDestruct(&xml);
    }
    ZelProtocolShowParametersConstructFromShowParameters(&xml, &all, a);
    TestString text(a);
    ASSERT_TRUE(ZelProtocolShowParametersSerialize(&xml, "params", "", "", ZEL_TRUE, text.get()));
    EXPECT_EQ(Written(text.str()), "<params><ws><w>2</w><h>3</h></ws><fps>4</fps><pr>5</pr><pref>1</pref><bw>6</bw>"
                          "<mws><w>7</w><h>8</h></mws><mfps>9</mfps><mpr>10</mpr><mbw>11</mbw><tsto>12</tsto></params>");
    ZelShowParameters back = {};
    ZelShowParametersConstructFromProtocol(&back, &xml);
    EXPECT_EQ(memcmp(&back, &all, sizeof all), 0);
    ZelProtocolShowParametersDestruct(&xml);
    ZelProtocolShowParametersConstructDefault(&xml, a);
    back.flags = 77;
    ZelShowParametersConstructFromProtocol(&back, &xml);
    EXPECT_EQ(back.flags, 0u);
}

TEST_F(ZelProtocolTest, ConvertsIdentityLists)
{
    ZelVector_ZelIdentity ids;
    ZelVector_ZelIdentityConstructDefault(&ids, a);
    ZelVector_ZelProtocolIdentity xml;
    ZelVector_ZelProtocolIdentityConstructDefault(&xml, a);
    EXPECT_EQ(ZelVector_ZelIdentityAppendFromProtocol(&ids, nullptr), nullptr);
    EXPECT_EQ(ZelVector_ZelProtocolIdentityAppendFromIdentities(&xml, nullptr), nullptr);
    EXPECT_EQ(ZelVector_ZelIdentityAppendFromProtocol(&ids, &xml), &ids);
    EXPECT_EQ(ZelVector_ZelIdentitySize(&ids), 0u);

    const char *names[][2] = {{"client", "1.2"}, {"codec", ""}, {"x&<\"", "v"}};
    for (auto &n : names)
    {
        ZelIdentity id;
        ZelIdentityConstructCStr(&id, n[0], n[1], a);
        ZelVector_ZelIdentityPushBack(&ids, &id);
        ZelIdentityDestruct(&id);
    }
    ASSERT_EQ(ZelVector_ZelProtocolIdentityAppendFromIdentities(&xml, &ids), &xml);
    TestString out(a);
    ASSERT_TRUE(ZelVector_ZelProtocolIdentitySerialize(&xml, "identity", "", "", ZEL_TRUE, out.get()));
    EXPECT_EQ(Written(out.str(), true), "<identity><n>client</n><v>1.2</v></identity><identity><n>codec</n><v></v></identity>"
                         "<identity><n>x&amp;&lt;&quot;</n><v>v</v></identity>");
    ZelVector_ZelIdentity back;
    ZelVector_ZelIdentityConstructDefault(&back, a);
    ASSERT_EQ(ZelVector_ZelIdentityAppendFromProtocol(&back, &xml), &back);
    EXPECT_TRUE(ZelVector_ZelIdentityEqual(&back, &ids));
    EXPECT_STREQ(ZelIdentityGetNameCStr(ZelVector_ZelIdentityAt(&back, 2)), "x&<\"");
    EXPECT_STREQ(ZelIdentityGetVersionCStr(ZelVector_ZelIdentityAt(&back, 1)), "");
    EXPECT_EQ(ZelIdentityGetNameCStr(nullptr), nullptr);
    ZelVector_ZelIdentityDestruct(&back);
    ZelVector_ZelIdentityDestruct(&ids);
    ZelVector_ZelProtocolIdentityDestruct(&xml);
}

}  // namespace
