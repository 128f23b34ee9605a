// The generated SCEL binding: reading long and compact names, writing by the
// tables' rules, enumerations, the mki group, extensions and what is refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SignalingTestSupport.h"
#include "ZelScel.h"

namespace {

// Fixture for the tests below. A test reads a document with Read, or builds an element in place,
// then compares what the serialiser writes byte for byte with an expected string. Trees from Read
// are heap objects that the test ends with ZelScelCapabilitiesDelete; elements declared as locals
// are ended with their own Destruct function.
class ZelScelTest : public SignalingTest
{
protected:
    // GoogleTest builds a new fixture for each test, so a failure armed here in one test can't
    // reach the next. Trees and strings made through a() must be released inside the test body,
    // while this member still exists.
    ZelTextTestAllocator alloc_;
    ZelAllocator *a() { return alloc_.get(); }

    // Reads a capabilities element; null when refused.
    ZelScelCapabilities *Read(const std::string &text) { return ZelScelCapabilitiesParseCStr(text.c_str(), a()); }

    // The compact flag picks long or short element names. The check is EXPECT because GoogleTest's
    // ASSERT macros return without a value and don't compile in a function that returns a string.
    std::string Write(const ZelScelCapabilities *c, bool compact)
    {
        TestString out(a());
        EXPECT_TRUE(ZelScelCapabilitiesSerializeRoot(c, ZEL_FALSE, compact ? ZEL_TRUE : ZEL_FALSE, out.get()));
        return Written(out.str());
    }

    // Parses, writes in both forms and reads the compact form back.
    std::string RoundTrip(const std::string &text, std::string *compact)
    {
        // The result is the long form, and the compact form goes through the pointer, which must
        // not be null. When the first read is refused, *compact keeps the value it had.
        ZelScelCapabilities *c = Read(text);
        EXPECT_NE(c, nullptr) << text;
        // EXPECT does not stop the function, so the null tree has to be caught here before Write
        // uses it. The marker equals no document, so the caller's own comparison fails as well.
        if (c == nullptr)
            return "<refused>";
        std::string longForm = Write(c, false);
        *compact = Write(c, true);
        ZelScelCapabilitiesDelete(c);
        ZelScelCapabilities *again = Read(*compact);
        EXPECT_NE(again, nullptr) << *compact;
        if (again == nullptr)
            return "<refused>";
        // The second tree is compared with the first one's output, not with the input text. This
        // shows that the compact names carry the same content even for input that isn't laid out
        // the way the writer does it.
        EXPECT_EQ(Write(again, false), longForm);
        ZelScelCapabilitiesDelete(again);
        return longForm;
    }
};

// Laid out exactly as the writer produces it, because the test expects this text back unchanged:
// members in the writer's order, no white space between tags, empty elements as a start and an end
// tag, and "<" in an attribute as an entity. The elements odd, zz and more are unknown to the
// schema and cover the kept raw text at three levels. A new member has to be added here and in the
// compact twin.
const char kFull[] =
    "<capabilities unparsedAttr=\"u\"><supports>s</supports>"
    "<connections id=\"3\" type=\"video\" profile=\"AVPF\"><component type=\"RTP\">"
    "<address foundation=\"f\" transport=\"UDP\" priority=\"0\" type=\"host\" related=\"1.2.3.4:5\" "
    "connectionMode=\"Simultaneous Open\" defaultAddr=\"false\"><value>127.0.0.1:5000</value><ua>1</ua></address>"
    "<encryption><method>AES</method><mode>CM</mode><keyLength>128</keyLength></encryption>"
    "<authentication><method>SHA-1</method><mode>HMAC</mode><keyLength>160</keyLength><tagLength>80</tagLength>"
    "</authentication></component><username>u</username><password>p</password><lite>false</lite>"
    "<receiveMedia id=\"96\" name=\"H264-SVC\"><clockRate>90000</clockRate><properties><name>a</name><value>b</value>"
    "</properties><feedbackMessages><name>nack</name></feedbackMessages><bindings>97</bindings><bindings>98</bindings>"
    "<channels>2</channels><apt>96</apt></receiveMedia>"
    "<srtp><keys><salt>c2FsdA==</salt><key>a2V5</key><lifeTime>5</lifeTime><mki>1</mki><length>1</length>"
    "<keyDerivationRate>100</keyDerivationRate><replayWindowSize>64</replayWindowSize></keys></srtp>"
    "<feedbackMessages><name>ccm fir</name><attributes><name>n</name><value>v</value></attributes></feedbackMessages>"
    "<extHeaders direction=\"recvonly\"><uri>urn:a</uri><id>1</id></extHeaders><odd a=\"&lt;\">q</odd></connections>"
    "<sources id=\"1\" secondaryId=\"0\" name=\"cam\" type=\"video\" label=\"l\"><enabled>true</enabled>"
    "<properties><name>k</name><value>v</value></properties></sources>"
    "<receiveSources enabled=\"false\"><sourceId>1</sourceId><params><framesPerSec>30</framesPerSec></params>"
    "</receiveSources><extensions><body id=\"a\"><command>info</command></body><command id=\"c\"></command>"
    "<algorithm id=\"g\"></algorithm><zz>t</zz></extensions><bandwidth>1000</bandwidth><more>m</more></capabilities>";

// The same tree as kFull with short element names. Attribute names and values stay long: enabled
// becomes en as an element of a source, but remains enabled as an attribute of a receive source.
// Names such as mode, apt, ua, mki and body, and the unknown elements, are the same in both forms.
const char kFullCompact[] =
    "<caps unparsedAttr=\"u\"><sup>s</sup>"
    "<con id=\"3\" type=\"video\" profile=\"AVPF\"><comp type=\"RTP\">"
    "<addr foundation=\"f\" transport=\"UDP\" priority=\"0\" type=\"host\" related=\"1.2.3.4:5\" "
    "connectionMode=\"Simultaneous Open\" defaultAddr=\"false\"><val>127.0.0.1:5000</val><ua>1</ua></addr>"
    "<enc><meth>AES</meth><mode>CM</mode><kl>128</kl></enc>"
    "<auth><meth>SHA-1</meth><mode>HMAC</mode><kl>160</kl><tl>80</tl></auth></comp><un>u</un><pw>p</pw>"
    "<lite>false</lite><rcv id=\"96\" name=\"H264-SVC\"><cr>90000</cr><prop><nm>a</nm><val>b</val></prop>"
    "<fbmsg><nm>nack</nm></fbmsg><bnds>97</bnds><bnds>98</bnds><chns>2</chns><apt>96</apt></rcv>"
    "<srtp><keys><salt>c2FsdA==</salt><k>a2V5</k><lt>5</lt><mki>1</mki><len>1</len><kdr>100</kdr><rws>64</rws>"
    "</keys></srtp><fbmsg><nm>ccm fir</nm><atts><nm>n</nm><val>v</val></atts></fbmsg>"
    "<eh direction=\"recvonly\"><uri>urn:a</uri><id>1</id></eh><odd a=\"&lt;\">q</odd></con>"
    "<src id=\"1\" secondaryId=\"0\" name=\"cam\" type=\"video\" label=\"l\"><en>true</en>"
    "<prop><nm>k</nm><val>v</val></prop></src>"
    "<rxsrc enabled=\"false\"><sid>1</sid><p><fps>30</fps></p></rxsrc><ext><body id=\"a\"><command>info</command>"
    "</body><command id=\"c\"></command><algorithm id=\"g\"></algorithm><zz>t</zz></ext><bw>1000</bw><more>m</more>"
    "</caps>";

TEST_F(ZelScelTest, EveryMemberReadsAndWritesInBothForms)
{
    std::string compact;
    // Must run before the next check, since this call fills compact.
    EXPECT_EQ(RoundTrip(kFull, &compact), kFull);
    EXPECT_EQ(compact, kFullCompact);
    // RoundTrip deletes its own trees, so the text is read again to look at single members. The
    // pointers taken below lead into this tree and end with it.
    ZelScelCapabilities *c = Read(kFull);
    ASSERT_NE(c, nullptr);
    const ZelScelConnection *con = ZelScelCapabilitiesGetConnections(c)->begin;
    // Profiles are held as numbers: the word AVPF reads as 0, so a stored 0 is a real value and
    // not a sign of absence.
    EXPECT_EQ(*ZelScelConnectionGetProfile(con), 0u);
    const ZelScelAddress *addr = ZelScelComponentGetAddress(con->component.begin)->begin;
    EXPECT_EQ(*ZelScelAddressGetConnectionMode(addr), 2u);
    // Optional members come back as pointers. The document says priority 0, so the getter gives a
    // pointer to 0, where a missing priority would give null.
    EXPECT_EQ(*ZelScelAddressGetPriority(addr), 0u);
    const ZelScelMasterKey *key = ZelScelSrtpGetKeys(ZelScelConnectionGetSrtp(con))->begin;
    EXPECT_EQ(*ZelScelMasterKeyGetKeyDerivationRate(key), 100u);  // the range is recorded, not enforced
    ASSERT_NE(ZelScelMasterKeyGetMki(key), nullptr);
    // In the document mki and length are plain siblings inside keys, yet they are reached through
    // one group object, which is why length is asked of the mki member and not of the key.
    EXPECT_EQ(*ZelScelMasterKeyMkiGetLength(ZelScelMasterKeyGetMki(key)), 1u);
    const ZelVector_ZelScelCategory *cats = ZelScelExtensionGetCategory(ZelScelCapabilitiesGetExtensions(c));
    // Body, command, algorithm and the unknown zz each become one entry, in document order, so
    // begin + 3 is zz.
    ASSERT_EQ(ZelVector_ZelScelCategorySize(cats), 4u);
    EXPECT_STREQ(ZelScelBodyGetIdCStr(ZelScelCategoryGetBody(cats->begin)), "a");
    // An entry holds one alternative at a time. The second one is a command, so asking it for a
    // body gives null.
    EXPECT_EQ(ZelScelCategoryGetBody(cats->begin + 1), nullptr);
    EXPECT_NE(ZelScelCategoryGetCommand(cats->begin + 1), nullptr);
    // An unknown child is kept as its raw text including its tags, which lets the writer put it
    // back unchanged.
    EXPECT_EQ(Str(ZelScelCategoryGetUnparsed(cats->begin + 3)), "<zz>t</zz>");
    ZelScelCapabilitiesDelete(c);
    // Both judges read the written document as the same tree.
    EXPECT_EQ(PyRead(kFull, {"r.find('connections/srtp/keys/mki').text", "len(r.findall('.//bindings'))"}),
              (std::vector<std::string>{"'1'", "2"}));
}

TEST_F(ZelScelTest, WriterRulesOfSingleTypes)
{
    struct Case
    {
        const char *in;
        // The long form expected after reading in. It can differ from the input: the source given
        // as type then id is written id first, and of the unknown attribute odd only its value 1
        // survives, under the name unparsedAttr.
        const char *out;
    } cases[] = {
        // Empty capabilities: a start and an end tag.
        {"<capabilities/>", "<capabilities></capabilities>"},
        // Unknown attributes land in unparsedAttr; namespace declarations are dropped.
        {"<capabilities xmlns=\"urn:x\" xmlns:q=\"urn:q\" odd=\"1\"/>", "<capabilities unparsedAttr=\"1\"></capabilities>"},
        // An address with only its value; a component with only its type.
        {"<capabilities><connections id=\"1\" type=\"audio\" profile=\"AVP\"><component type=\"RTCP/AVPF\">"
         "<address><value>v</value></address></component><component type=\"RTP\"/></connections></capabilities>",
         "<capabilities><connections id=\"1\" type=\"audio\" profile=\"AVP\"><component type=\"RTCP/AVPF\">"
         "<address><value>v</value></address></component><component type=\"RTP\"></component></connections>"
         "</capabilities>"},
        // A mapping without direction stays without; a media with id and name only.
        {"<capabilities><connections id=\"1\" type=\"x\" profile=\"AVP\"><receiveMedia id=\"96\" name=\"n\"/>"
         "<extHeaders><uri>u</uri><id>2</id></extHeaders></connections></capabilities>",
         "<capabilities><connections id=\"1\" type=\"x\" profile=\"AVP\"><receiveMedia id=\"96\" name=\"n\">"
         "</receiveMedia><extHeaders><uri>u</uri><id>2</id></extHeaders></connections></capabilities>"},
        // A source with only id and type; a receive source without enabled.
        {"<capabilities><sources type=\"audio\" id=\"2\"/><receiveSources><sourceId>4</sourceId></receiveSources>"
         "</capabilities>",
         "<capabilities><sources id=\"2\" type=\"audio\"></sources><receiveSources><sourceId>4</sourceId>"
         "</receiveSources></capabilities>"},
        // Bandwidth 0 is written; "1" reads true.
        {"<capabilities><sources id=\"2\" type=\"a\"><enabled>1</enabled></sources><bandwidth>0</bandwidth>"
         "</capabilities>",
         "<capabilities><sources id=\"2\" type=\"a\"><enabled>true</enabled></sources><bandwidth>0</bandwidth>"
         "</capabilities>"},
        // Words that match no literal are kept as the unknown value and written empty.
        {"<capabilities><connections id=\"1\" type=\"x\" profile=\"avp\"><component type=\"RTP\">"
         "<address connectionMode=\"passive\"><value>v</value></address></component>"
         "<extHeaders direction=\"Recvonly\"><uri>u</uri><id>2</id></extHeaders></connections></capabilities>",
         "<capabilities><connections id=\"1\" type=\"x\" profile=\"\"><component type=\"RTP\">"
         "<address connectionMode=\"\"><value>v</value></address></component>"
         "<extHeaders direction=\"\"><uri>u</uri><id>2</id></extHeaders></connections></capabilities>"},
    };
    // A refused row ends the test, because there is no tree to write. A wrong output is only
    // recorded, so the remaining rows still run.
    for (const Case &c : cases)
    {
        ZelScelCapabilities *caps = Read(c.in);
        ASSERT_NE(caps, nullptr) << c.in;
        EXPECT_EQ(Write(caps, false), c.out);
        ZelScelCapabilitiesDelete(caps);
    }
}

TEST_F(ZelScelTest, UnknownEnumerationWordsHoldTheUnknownValue)
{
    // The words differ from the known ones in different ways: avp and Recvonly only by letter
    // case, which shows that matching is case sensitive, while passive is no known word at all.
    // The second extHeaders has no direction, for contrast with the first.
    ZelScelCapabilities *c = Read(
        "<capabilities><connections id=\"1\" type=\"x\" profile=\"avp\"><component type=\"RTP\">"
        "<address connectionMode=\"passive\"><value>v</value></address></component>"
        "<extHeaders direction=\"Recvonly\"><uri>u</uri><id>2</id></extHeaders><extHeaders><uri>w</uri><id>3</id>"
        "</extHeaders></connections></capabilities>");
    ASSERT_NE(c, nullptr);
    const ZelScelConnection *con = ZelScelCapabilitiesGetConnections(c)->begin;
    // An unmatched word does not refuse the document. It is stored with all 32 bits set, a value
    // the real entries, counted up from 0, don't reach.
    EXPECT_EQ(*ZelScelConnectionGetProfile(con), 0xFFFFFFFFu);
    const ZelScelAddress *addr = ZelScelComponentGetAddress(con->component.begin)->begin;
    // Not null, since the attribute was there. Unknown and absent stay distinct, and the writer
    // depends on it: the first gives an empty attribute, the second none.
    ASSERT_NE(ZelScelAddressGetConnectionMode(addr), nullptr);
    EXPECT_EQ(*ZelScelAddressGetConnectionMode(addr), 0xFFFFFFFFu);
    ASSERT_NE(ZelScelRtpExtensionHeaderGetDirection(con->extHeaders.begin), nullptr);
    EXPECT_EQ(*ZelScelRtpExtensionHeaderGetDirection(con->extHeaders.begin), 0xFFFFFFFFu);
    // No direction in the document, so a null pointer instead of the unknown value.
    EXPECT_EQ(ZelScelRtpExtensionHeaderGetDirection(con->extHeaders.begin + 1), nullptr);
    ZelScelCapabilitiesDelete(c);
    // Numbers without a literal still give a printable string, never null, so the result can go
    // straight into a log line.
    EXPECT_STREQ(ZelScelProfileToCStr(5), "ERROR!");
    EXPECT_STREQ(ZelScelConnectionModeToCStr(2), "Simultaneous Open");
    EXPECT_STREQ(ZelScelDirectionToCStr(4), "ERROR!");
    // For categories 0 means that no alternative is held, and the alternatives count from 1. The
    // profile numbering differs, as there 0 is a real entry.
    EXPECT_STREQ(ZelScelCategoryToCStr(0), "Unknown enum");
    EXPECT_STREQ(ZelScelCategoryToCStr(1), "ZELSCELCATEGORY_body");
}

// Tolerance depends on the type. The root keeps unknown attributes and a connection keeps unknown
// children, but an attribute on properties or srtp and a child of encryption have nowhere to go,
// so the whole document is refused.
TEST_F(ZelScelTest, RefusesWhatTheSchemaForbids)
{
    struct Case
    {
        const char *doc;
        const char *log;
    } cases[] = {
        {"<capabilities><sources id=\"1\" type=\"a\"><properties x=\"1\"><name>n</name><value>v</value></properties>"
         "</sources></capabilities>",
         "Attribute \"x\" NOT FOUND."},
        {"<capabilities><connections id=\"1\" type=\"a\" profile=\"AVP\"><component/></connections></capabilities>",
         "Missing attributes for element <component>:"},
        {"<capabilities><connections id=\"1\" type=\"a\" profile=\"AVP\"><component type=\"RTP\"><encryption>"
         "<method>m</method><odd/></encryption></component></connections></capabilities>",
         "Could not find element odd in schema"},
        {"<capabilities><connections id=\"1\" type=\"a\" profile=\"AVP\"><srtp x=\"1\"/></connections></capabilities>",
         "Attribute \"x\" NOT FOUND."},
    };
    for (const Case &c : cases)
    {
        // One log per row, so a message from an earlier row can't satisfy the check of a later
        // one.
        ParserLog log;
        // Refusal gives null and no partial tree, so the loop has nothing to delete.
        EXPECT_EQ(Read(c.doc), nullptr) << c.doc;
        EXPECT_TRUE(log.Has(c.log)) << c.doc << "\n" << (log.lines.empty() ? "" : log.lines[0]);
    }
    // A media needs its id; a required element must be there.
    EXPECT_EQ(Read("<capabilities><connections id=\"1\" type=\"a\" profile=\"AVP\"><component type=\"RTP\">"
                   "<encryption><mode>m</mode></encryption></component></connections></capabilities>"),
              nullptr);
    // Only the id is missing here: the same element with id and name reads fine in the writer test
    // above.
    EXPECT_EQ(Read("<capabilities><connections id=\"1\" type=\"a\" profile=\"AVP\"><receiveMedia name=\"n\"/>"
                   "</connections></capabilities>"),
              nullptr);
}

TEST_F(ZelScelTest, SettersAndChoiceReplacement)
{
    ZelScelComponent comp;
    ASSERT_NE(ZelScelComponentConstructCStr(&comp, "RTP", a()), nullptr);
    TestString out(a());
    // The caller supplies the element's own tag, while the compact flag affects only the names
    // inside it. The two have to be chosen to match, as with comp and ZEL_TRUE further down.
    ASSERT_TRUE(ZelScelComponentSerialize(&comp, "component", "", "", ZEL_FALSE, out.get()));
    EXPECT_EQ(out.str(), "<component type=\"RTP\"></component>");
    ZelScelEncryption enc;
    ZelScelEncryptionConstructCStr(&enc, "", a());
    ASSERT_NE(ZelScelComponentSetEncryption(&comp, &enc), nullptr);
    // The setter stored a copy, so the local is destroyed before comp is written, and the output
    // must still show the encryption.
    ZelScelEncryptionDestruct(&enc);
    out.clear();
    ZelScelComponentSerialize(&comp, "comp", "", "", ZEL_TRUE, out.get());
    // The method is required, so an empty one is written as an empty element instead of being left
    // out.
    EXPECT_EQ(out.str(), "<comp type=\"RTP\"><enc><meth></meth></enc></comp>");
    ZelScelComponentDestruct(&comp);

    ZelScelAddress addr;
    ZelScelAddressConstructCStr(&addr, "v", a());
    // Setting a member marks it present whatever its value. Zero priority and a false defaultAddr
    // must both show up in the output, while the members never set stay out of it.
    ZelScelAddressSetPriority(&addr, 0);
    ZelScelAddressSetDefaultAddr(&addr, 0);
    out.clear();
    ZelScelAddressSerialize(&addr, "addr", "", "", ZEL_TRUE, out.get());
    EXPECT_EQ(out.str(), "<addr priority=\"0\" defaultAddr=\"false\"><val>v</val></addr>");
    ZelScelAddressDestruct(&addr);

    ZelScelBody body;
    ZelScelBodyConstructCStr(&body, "info", "x", a());
    ZelScelCategory cat;
    ASSERT_NE(ZelScelCategoryConstructBody(&cat, &body, a()), nullptr);
    // The category has its own copy of the body, and the algorithm below is handled the same way.
    // Each local is therefore destroyed on its own.
    ZelScelBodyDestruct(&body);
    ZelScelAlgorithm alg;
    ZelScelAlgorithmConstructCStr(&alg, "g", a());
    // Setting another alternative drops the one held: the body is gone afterwards and only the
    // algorithm answers.
    ASSERT_NE(ZelScelCategorySetAlgorithm(&cat, &alg), nullptr);
    ZelScelAlgorithmDestruct(&alg);
    EXPECT_EQ(ZelScelCategoryGetBody(&cat), nullptr);
    ASSERT_NE(ZelScelCategoryGetAlgorithm(&cat), nullptr);
    ZelScelCategoryDestruct(&cat);
    // Reading the type after Destruct is deliberate: the call must put the object back to 0, the
    // state in which it holds nothing.
    EXPECT_EQ(ZelScelCategoryGetType(&cat), 0u);

    ZelScelConnection con;
    // 7 is no known profile. The constructor takes it, and the writer gives an empty attribute,
    // the same as for an unknown word that was read.
    ZelScelConnectionConstructCStr(&con, 3, "video", 7, a());
    out.clear();
    ZelScelConnectionSerialize(&con, "connections", "", "", ZEL_FALSE, out.get());
    EXPECT_EQ(out.str(), "<connections id=\"3\" type=\"video\" profile=\"\"></connections>");
    ZelScelConnectionDestruct(&con);
}

// Each of the three description types adds one kept element at a time after
// those its list holds (parsed or appended), marks the list present and
// writes the elements raw in that order; an append that cannot store its
// copy changes nothing.
TEST_F(ZelScelTest, AppendUnparsedAddsOneKeptElementAfterThoseHeld)
{
    TestString first(a()), second(a());
    ZelStringAssignCStr(first.get(), "<x a=\"1\">y</x>");
    ZelStringAssignCStr(second.get(), "<z/>");
    // The three types have separate functions with the same shape, so each row wraps them in
    // closures and one loop can check the same steps on all of them.
    struct Case
    {
        const char *what;
        std::function<ZelString *(const ZelString *)> append;
        // Called again after each change instead of keeping the pointer, because the list may not
        // exist until the first append.
        std::function<const ZelVector_ZelString *()> list;
        std::function<std::string()> write;
        const char *before, *after;
    };

    // Starts with one kept element, more, which shows that new elements go after parsed ones. The
    // other three subjects start with none.
    ZelScelCapabilities *parsed = Read("<capabilities><bandwidth>5</bandwidth><more>m</more></capabilities>");
    ASSERT_NE(parsed, nullptr);
    ZelScelCapabilities empty;
    ZelScelCapabilitiesConstruct(&empty, a());
    ZelScelConnection con;
    ZelScelConnectionConstructCStr(&con, 3, "video", 1, a());
    ZelScelSource src;
    ZelScelSourceConstructCStr(&src, 1, "video", a());
    // Wraps the serialisers that need an output string. The text is returned by value because the
    // TestString ends with the lambda.
    auto serialized = [this](auto serialize) {
        TestString out(a());
        EXPECT_TRUE(serialize(out.get()));
        return out.str();
    };
    // The closures refer to the objects above by reference, so those are released only after the
    // loop.
    Case cases[] = {
        {"parsed capabilities", [&](const ZelString *t) { return ZelScelCapabilitiesAppendUnparsed(parsed, t); },
         [&] { return ZelScelCapabilitiesGetUnparsed(parsed); }, [&] { return Write(parsed, false); },
         "<capabilities><bandwidth>5</bandwidth><more>m</more></capabilities>",
         "<capabilities><bandwidth>5</bandwidth><more>m</more><x a=\"1\">y</x><z/></capabilities>"},
        {"empty capabilities", [&](const ZelString *t) { return ZelScelCapabilitiesAppendUnparsed(&empty, t); },
         [&] { return ZelScelCapabilitiesGetUnparsed(&empty); }, [&] { return Write(&empty, true); },
         "<caps></caps>", "<caps><x a=\"1\">y</x><z/></caps>"},
        {"connection", [&](const ZelString *t) { return ZelScelConnectionAppendUnparsed(&con, t); },
         [&] { return ZelScelConnectionGetUnparsed(&con); },
         [&] {
             return serialized([&](ZelString *out) {
                 return ZelScelConnectionSerialize(&con, "con", "", "", ZEL_TRUE, out);
             });
         },
         "<con id=\"3\" type=\"video\" profile=\"AVP\"></con>",
         "<con id=\"3\" type=\"video\" profile=\"AVP\"><x a=\"1\">y</x><z/></con>"},
        {"source", [&](const ZelString *t) { return ZelScelSourceAppendUnparsed(&src, t); },
         [&] { return ZelScelSourceGetUnparsed(&src); },
         [&] {
             return serialized([&](ZelString *out) {
                 return ZelScelSourceSerialize(&src, "sources", "", "", ZEL_FALSE, out);
             });
         },
         "<sources id=\"1\" type=\"video\"></sources>",
         "<sources id=\"1\" type=\"video\"><x a=\"1\">y</x><z/></sources>"},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(c.write(), c.before) << c.what;
        const ZelVector_ZelString *held = c.list();
        // The count is taken now, as a number, since the appends change the list. It is 1 for the
        // parsed capabilities and 0 for the others, where the list may also be null.
        const size_t before = held != nullptr ? ZelVector_ZelStringSize(held) : 0;
        // A copy that cannot be stored: nothing changes.
        alloc_.FailAt(1, true);
        EXPECT_EQ(c.append(first.get()), nullptr) << c.what;
        // Failing has to stop before the next write, as the output string draws on the same
        // allocator.
        alloc_.StopFailing();
        EXPECT_EQ(c.write(), c.before) << c.what;
        // The same text that just failed is stored now, so the failed attempt must have left the
        // object usable. The returned pointer is the held element, and it is examined before the
        // second append touches the list.
        ZelString *stored = c.append(first.get());
        ASSERT_NE(stored, nullptr) << c.what;
        EXPECT_EQ(Str(stored), "<x a=\"1\">y</x>");
        EXPECT_NE(stored->data, first.get()->data) << c.what;  // a copy, not the caller's text
        ASSERT_NE(c.append(second.get()), nullptr) << c.what;
        ASSERT_NE(c.list(), nullptr) << c.what;
        // Ends at 3 for the parsed capabilities and at 2 for the rest.
        EXPECT_EQ(ZelVector_ZelStringSize(c.list()), before + 2) << c.what;
        EXPECT_EQ(c.write(), c.after) << c.what;
    }
    // A null target is answered with null, like a failed append.
    EXPECT_EQ(ZelScelCapabilitiesAppendUnparsed(nullptr, first.get()), nullptr);
    ZelScelCapabilitiesDelete(parsed);
    ZelScelCapabilitiesDestruct(&empty);
    ZelScelConnectionDestruct(&con);
    ZelScelSourceDestruct(&src);
}

TEST_F(ZelScelTest, EscapedValuesKeepDocumentsWellFormed)
{
    ZelScelCapabilities caps;
    ZelScelCapabilitiesConstruct(&caps, a());
    ZelScelSource src;
    ZelScelSourceConstructCStr(&src, 1, "video", a());
    // This name ends up in an attribute, and supports below in element text, so both kinds of
    // escaping are covered. In the literal, \x01 is followed by an escaped quote; a hex digit put
    // there instead would become part of the escape.
    ZelScelSourceSetNameCStr(&src, "a]]>b\x01\"&<c");
    ZelVector_ZelScelSource list;
    ZelVector_ZelScelSourceConstructDefault(&list, a());
    ZelVector_ZelScelSourcePushBack(&list, &src);
    // The list copies the source and the capabilities copy the list, which is why all three are
    // destroyed separately at the end.
    ZelScelCapabilitiesSetSources(&caps, &list);
    ZelScelCapabilitiesSetSupportsCStr(&caps, "]]>\x1f");
    std::string doc = Write(&caps, true);
    // An XML parser other than the binding's own has to accept the text. XML 1.0 forbids the
    // control characters 0x01 and 0x1F even as character references, so they can't simply be
    // written as entities.
    EXPECT_TRUE(XmllintAccepts(doc));
    ZelScelCapabilities *back = Read(doc);
    ASSERT_NE(back, nullptr);
    // The quote, ampersand, less-than sign and ]]> come back as they were. The control character
    // does not: it was written as a space, so this one step loses information.
    EXPECT_STREQ(ZelScelSourceGetNameCStr(ZelScelCapabilitiesGetSources(back)->begin), "a]]>b \"&<c");
    ZelScelCapabilitiesDelete(back);
    ZelVector_ZelScelSourceDestruct(&list);
    ZelScelSourceDestruct(&src);
    ZelScelCapabilitiesDestruct(&caps);
}

TEST_F(ZelScelTest, EveryAllocationFailureInParseCopyAndWrite)
{
    ZelTextTestAllocator plain;
    // The lambda reports true only when parsing, copying, assigning and writing all succeeded with
    // the allocator it is given. Whatever step fails, it must release what was built so far before
    // returning.
    EveryAllocationFails([&](ZelAllocator *fa) {
        ZelScelCapabilities *c = ZelScelCapabilitiesParseCStr(kFull, fa);
        // A failed parse leaves nothing behind for the caller, so returning at once is enough.
        if (c == nullptr)
            return false;
        bool ok = true;
        ZelScelCapabilities copy;
        // When the copy can't be constructed it is not destroyed either: Destruct belongs only to
        // the branch where construction succeeded.
        if (ZelScelCapabilitiesConstructCopy(&copy, c) != nullptr)
        {
            ZelScelCapabilities assigned;
            ZelScelCapabilitiesConstructDefault(&assigned, fa);
            ok = ZelScelCapabilitiesAssign(&assigned, &copy) != nullptr;
            // Runs whether or not the assignment worked, so a half-finished assignment has to
            // leave an object that can still be destroyed.
            ZelScelCapabilitiesDestruct(&assigned);
            ZelScelCapabilitiesDestruct(&copy);
        }
        else
            ok = false;
        ZelString out;
        // Constructed outside the condition so that the Destruct below is valid on every path,
        // including the one where nothing is written.
        ZelStringConstructDefault(&out, fa);
        if (ok)
        {
            ok = ZelScelCapabilitiesSerializeRoot(c, ZEL_FALSE, ZEL_FALSE, &out) != 0;
            if (ok)
            {
                // A write that reports success must be complete. Comparing with the full text
                // catches an allocation failure that was swallowed and only shortened the output.
                EXPECT_EQ(Str(&out), kFull);
            }
        }
        ZelStringDestruct(&out);
        ZelScelCapabilitiesDelete(c);
        return ok;
    });
}

}  // namespace
