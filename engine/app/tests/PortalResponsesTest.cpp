// The portal schema's response side: the canned replies of the portal test
// peer read into their alternatives, written back and judged by xmllint
// against the generated XML Schema; the envelope's reading rules; the texts
// the records write, byte for byte; the records' presence rules; kept foreign
// content; and every allocation failing in turn while a reply is read.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "SignalingTestSupport.h"
#include "YcsoapSchema.h"
#include "ZelProtocolConstants.h"

namespace {

// This text leaves Envelope open and kEnvelopeEnd closes it, so the two belong together. It
// declares the soapenv and ns1 prefixes, which lets the bodies below write names such as
// ns1:LogInResponse or soapenv:Fault without declaring anything themselves.
const std::string kEnvelope = "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                              "xmlns:ns1=\"urn:portal\">";
const std::string kEnvelopeEnd = "</soapenv:Envelope>";

// A reply whose body holds the given text.
std::string Reply(const std::string &body)
{
    // The body goes in as it stands, without escaping, so a caller has to write its own entities.
    // That also lets a case pass broken XML on purpose: a body with an unclosed LogInResponse
    // gives a document that must be refused.
    return kEnvelope + "<soapenv:Body>" + body + "</soapenv:Body>" + kEnvelopeEnd;
}

// The reply alternatives, each with its canned reply.
const size_t kAlternatives = 73;

// CannedReplies and the allocation test fill this by brace lists, so the order of the fields is
// part of its use: name, content, number.
struct CannedReply
{
    std::string file;
    std::string text;
    ZelUint32 selector;  // the number the file name begins with
};

// Gives the replies sorted by file name. A directory that cannot be opened gives an empty list
// instead of an error, which is why each test asserts the size against kAlternatives before it
// uses an entry.
std::vector<CannedReply> CannedReplies()
{
    std::vector<CannedReply> out;
    DIR *dir = opendir(YCSOAP_TEST_REPLIES);
    if (dir == nullptr)
        return out;
    while (struct dirent *e = readdir(dir))
    {
        std::string name = e->d_name;
        // The length test comes first because name.size() - 4 is unsigned and would wrap round for
        // a shorter name. The directory's own entries "." and ".." fall out here too.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0)
            continue;
        std::ifstream in(std::string(YCSOAP_TEST_REPLIES) + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        // The first two characters have to be digits: std::stoul reads "06" as 6 and throws on a
        // name that starts with anything else. A number of three digits would be cut to its first
        // two.
        out.push_back({name, text.str(), (ZelUint32)std::stoul(name.substr(0, 2))});
    }
    closedir(dir);
    // readdir promises no order. With numbers of two digits, sorting by name is sorting by number,
    // and the read helper in CannedRepliesHoldTheirValues relies on it when it takes reply n from
    // index n - 1.
    std::sort(out.begin(), out.end(), [](const CannedReply &x, const CannedReply &y) { return x.file < y.file; });
    return out;
}

// The fixture gives each test one counting allocator, and short ways to read a reply, write it
// back and have it judged. What Parse returns is allocated from that allocator, so a test that
// forgets to delete a body or destruct a record fails in TearDown even when its own checks passed.
class PortalResponsesTest : public SignalingTest
{
protected:
    // By the time this runs the test's locals are gone, including the TestString buffers that draw
    // on the same allocator, so a count other than zero means a body or record was not released.
    void TearDown() override
    {
        SignalingTest::TearDown();
        EXPECT_EQ(alloc.outstanding(), 0u);
    }

    // Returns null when the reply is refused. Otherwise the caller owns the body and ends it with
    // YcsoapResponseBodyDelete; the records reached through its getters belong to it and must not
    // be used afterwards.
    YcsoapResponseBody *Parse(const std::string &text)
    {
        return YcsoapResponseBodyCreateFromXmlBuffer(text.data(), (ZelUint32)text.size(), a);
    }

    // Qualified output puts the Ycsoap prefix and its namespace declaration on the root element,
    // which the schema check needs; the elements inside stay without a prefix. A failed write is
    // recorded as a test failure, and the text is still returned so that the caller's comparison
    // shows how far it got.
    std::string Write(const YcsoapResponseBody *body, bool qualified)
    {
        TestString out(a);
        EXPECT_TRUE(YcsoapResponseBodyWriteXml(body, out.get(), qualified ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE));
        return out.str();
    }

    // xmllint's complaints about the document against the generated schema;
    // empty when it validates.
    static std::string SchemaErrors(const std::string &doc)
    {
        std::string file = TempFile(doc);
        int status;
        // xmllint reports on its error stream, success included, so that stream is joined to the
        // output. The complaint is returned as text, which makes a failing EXPECT_EQ against the
        // empty string print the reason.
        std::string out = RunCommand("xmllint --noout --schema " YCSOAP_TEST_XSD " " + file + " 2>&1", &status);
        // The output is already held in a string, so the temporary document can go before the
        // verdict is formed, whichever way it falls.
        unlink(file.c_str());
        return out.find(" validates") != std::string::npos && status == 0 ? "" : out;
    }

    // The same for many documents in one run of xmllint.
    static std::string SchemaErrors(const std::vector<std::string> &docs)
    {
        // Each name is added with a blank before it, so that the list can be put straight behind a
        // command.
        std::string files;
        for (const std::string &doc : docs)
            files += " " + TempFile(doc);
        int status;
        std::string out = RunCommand("xmllint --noout --schema " YCSOAP_TEST_XSD + files + " 2>&1", &status);
        RunCommand("rm -f" + files, &status);
        return out.find(" fails to validate") == std::string::npos && status == 0 ? "" : out;
    }

    // The records' Encode functions share this signature, so T is deduced from the function and
    // the record together, and a record passed with another type's encoder does not compile. The
    // name becomes the element around the content.
    template <class T>
    std::string WriteRecord(ZelBool (*encode)(const T *, const char *, const char *, const char *, ZelBool, ZelString *),
                            const T *record, const char *name)
    {
        TestString out(a);
        EXPECT_TRUE(encode(record, name, "", "", ZEL_FALSE, out.get()));
        return out.str();
    }

    // Must stay above the pointer below: members are initialised in the order of their
    // declaration, and the pointer's initialiser calls get() on this object.
    ZelTextTestAllocator alloc;
    ZelAllocator *a = alloc.get();
};

// ---------------------------------------------------------------------------
// Canned replies

TEST_F(PortalResponsesTest, CannedRepliesReadIntoTheirAlternatives)
{
    std::vector<CannedReply> replies = CannedReplies();
    // Stops here when the directory is missing or a reply was added without raising kAlternatives;
    // the path printed shows which directory was read.
    ASSERT_EQ(replies.size(), kAlternatives) << YCSOAP_TEST_REPLIES;
    std::vector<std::string> valid;
    std::string pairs;    // canned and written files, for the tree comparison
    std::string writtenFiles;
    for (const CannedReply &c : replies)
    {
        SCOPED_TRACE(c.file);
        // The writer gives reply elements no ns1 prefix. Since each canned reply is shown to
        // contain one, finding "ns1:" in the written text further down points to content that was
        // kept raw.
        EXPECT_NE(c.text.find("ns1:"), std::string::npos);
        YcsoapResponseBody *body = Parse(c.text);
        ASSERT_NE(body, nullptr);
        const YcsoapResponses *r = YcsoapResponseBodyGetBody(body);
        // Ties three things together: the number in the file name, the selector the reader chose,
        // and the position of the alternative in the schema's choice. Renumbering one of them
        // alone fails here.
        EXPECT_EQ(YcsoapResponsesGetSelection(r), c.selector);
        // The selector constant ends in the reply element's name with its
        // first letter lowered; the file name carries the element's name.
        std::string element = c.file.substr(3, c.file.size() - 7);
        // The substring drops the two digits, one separator and ".xml", seven characters in all.
        // For the fault reply, 12 characters long, that leaves the 5 of "Fault", which becomes
        // "fault" and so ends the constant's name.
        element[0] = (char)tolower(element[0]);
        EXPECT_EQ(std::string(YcsoapResponsesGetSelectionName(c.selector)), "ZELXSDCHOICEYCSOAPRESPONSES_" + element);
        // Checked in both directions: the getter of an alternative gives its record when that
        // alternative is selected, and null for each of the other 72 replies. The two lines below
        // do the same for the sign-in replies.
        EXPECT_EQ(YcsoapResponsesGetFault(r) != nullptr, c.selector == 11);
        EXPECT_EQ(YcsoapResponsesGetLogInResponse(r) != nullptr, c.selector == 6);
        EXPECT_EQ(YcsoapResponsesGetLogInAsGuestResponse(r) != nullptr, c.selector == 8);
        // Written back qualified, the reply validates (unless it kept foreign
        // content, whose namespace declarations the reader drops) and reads
        // back into the same text; a copy and an assignment write it too.
        std::string written = Write(body, true);
        bool kept = written.find("ns1:") != std::string::npos;
        // Replies 6 and 10 are the ones holding foreign elements. Their kept text still says ns1:
        // while the declaration of that prefix is gone, so a namespace-aware tool could not take
        // the written document. They skip xmllint and the tree comparison, but still go through
        // the round trip below.
        EXPECT_EQ(kept, c.selector == 6 || c.selector == 10);
        if (!kept)
        {
            valid.push_back(written);
            std::string file = TempFile(written);
            // The paths alternate, canned then written, and the script further down compares
            // argument i with argument i + 1. Adding one path without the other would shift all
            // the pairs after it.
            pairs += " " + std::string(YCSOAP_TEST_REPLIES) + "/" + c.file + " " + file;
            // The written files are listed a second time on their own, because the clean-up must
            // delete these and leave the canned replies in place.
            writtenFiles += " " + file;
        }
        YcsoapResponseBody *again = Parse(written);
        ASSERT_NE(again, nullptr) << written;
        // Compares the second writing with the first, not with the canned text, whose prefixes and
        // boolean spellings may differ from what the writer produces.
        EXPECT_EQ(Write(again, true), written);
        // These two live on the stack, so they end with Destruct, while bodies made by the parser
        // end with Delete. The target of the assignment has to be constructed first, since
        // assigning works on an existing record; copying constructs its target itself.
        YcsoapResponseBody copy, assigned;
        ASSERT_NE(YcsoapResponseBodyConstructCopy(&copy, again), nullptr);
        YcsoapResponseBodyConstructDefault(&assigned, a);
        ASSERT_NE(YcsoapResponseBodyAssign(&assigned, &copy), nullptr);
        EXPECT_EQ(Write(&assigned, true), written);
        YcsoapResponseBodyDestruct(&assigned);
        YcsoapResponseBodyDestruct(&copy);
        YcsoapResponseBodyDelete(again);
        YcsoapResponseBodyDelete(body);
    }
    // Guards the two external checks against passing on a short list: 73 replies less the two with
    // foreign content leaves 71 documents to judge.
    EXPECT_EQ(valid.size(), kAlternatives - 2);
    EXPECT_EQ(SchemaErrors(valid), "");
    // Python's ElementTree finds the canned and the written tree equal in
    // local names and texts (blank text between elements aside, and a
    // boolean compared as the value it reads as: "TRUE" and "1" are written
    // back "true").
    const char *compare =
        "import sys, xml.etree.ElementTree as E\n"
        "def n(e):\n"
        "    t = (e.text or '') if len(e) == 0 else ''\n"
        "    t = 'true' if t.lower() in ('true', '1') else t\n"
        "    return (e.tag.split('}')[-1], t, [n(c) for c in e])\n"
        "a = sys.argv[1:]\n"
        "bad = [a[i] for i in range(0, len(a), 2) if n(E.parse(a[i]).getroot()) != n(E.parse(a[i + 1]).getroot())]\n"
        "print('differ:', bad) if bad else print('equal')\n";
    // The script looks at an element's own text just when it has no children, so line breaks and
    // indentation between elements do not count as a difference. Tags are cut at the closing brace
    // of the namespace, which makes ns1:LogInResponse equal to LogInResponse.
    std::string script = TempFile(compare);
    int status;
    std::string out = RunCommand("/usr/bin/python3 " + script + pairs + " 2>&1", &status);
    // The exact text is wanted: a Python traceback joins the output through 2>&1, and a difference
    // prints the list of canned files concerned.
    EXPECT_EQ(out, "equal\n");
    EXPECT_EQ(status, 0);
    RunCommand("rm -f " + script + writtenFiles, &status);
}

TEST_F(PortalResponsesTest, CannedRepliesHoldTheirValues)
{
    std::vector<CannedReply> replies = CannedReplies();
    ASSERT_EQ(replies.size(), kAlternatives);
    // Takes replies by number, so it needs the sorted list and numbers that run from 1 without a
    // gap. It uses EXPECT_NE because ASSERT_NE returns without a value and cannot stand in a
    // lambda that returns a pointer.
    auto read = [&](ZelUint32 selector) {
        YcsoapResponseBody *body = Parse(replies[selector - 1].text);
        EXPECT_NE(body, nullptr);
        return body;
    };

    YcsoapResponseBody *body = read(6);
    const YcsoapLogInResponseParam *login = YcsoapResponsesGetLogInResponse(YcsoapResponseBodyGetBody(body));
    EXPECT_STREQ(YcsoapLogInResponseParamGetPakCStr(login), "pak-1");
    // An optional element that the reply leaves out reads as null, not as an empty string.
    EXPECT_EQ(YcsoapLogInResponseParamGetReverseProxyCStr(login), nullptr);
    EXPECT_STREQ(YcsoapLogInResponseParamGetPak2CStr(login), "pak-2");
    // The bits add up to 0x77: bits 0 to 6 without bit 3. Required elements have no bit of their
    // own; a reply holding pak alone leaves the word at 0, as RecordsWriteTheirTexts shows.
    EXPECT_EQ(login->presence, 0x1u | 0x2u | 0x4u | 0x10u | 0x20u | 0x40u);
    // Kept content keeps its prefix and escapes, not its declarations.
    const ZelVector_ZelString *kept = YcsoapLogInResponseParamGetUnparsed(login);
    ASSERT_NE(kept, nullptr);
    // The list is a pair of pointers, so its length is their difference. Both assertions stand
    // before the read of the first entry, which would otherwise go through a null or empty list.
    ASSERT_EQ(kept->end - kept->begin, 1);
    EXPECT_STREQ(ZelStringCStr(kept->begin), "<ns1:tenantHint kind=\"x\">t&amp;u</ns1:tenantHint>");
    YcsoapResponseBodyDelete(body);

    body = read(7);
    const YcsoapEntityParam *entity =
        YcsoapLinkEndpointResponseParamGetEntity(YcsoapResponsesGetLinkEndpointResponse(YcsoapResponseBodyGetBody(body)));
    EXPECT_STREQ(YcsoapEntityParamGetDescriptionCStr(entity), "Ann's room");
    EXPECT_EQ(*YcsoapEntityParamGetCanJoinMeeting(entity), 1);
    EXPECT_EQ(*YcsoapEntityParamGetIsInMyContacts(entity), 1);  // "1" reads true
    EXPECT_EQ(*YcsoapEntityParamGetVideo(entity), 0);
    // That is 17 bits, 0 to 16, one for each optional element of the entity. Bit 17 marks kept
    // foreign content and is clear here; RecordsKeepTheirPresence shows it set.
    EXPECT_EQ(entity->presence, 0x1FFFFu);  // everything but the kept content
    const YcsoapRoomModeParam *mode = YcsoapEntityParamGetRoomMode(entity);
    // A declared element's text is stored with its entities resolved, hence the plain ampersand.
    // Kept foreign content is the opposite case and holds on to &amp;.
    EXPECT_STREQ(YcsoapRoomModeParamGetRoomURLCStr(mode), "https://portal.example.test/flex.html?roomdirect&key=k1");
    // hasPIN and hasPin are two separate elements that differ in case alone. The reply gives them
    // different values, so a reader that mixed them up or ignored case would fail on one of these
    // lines.
    EXPECT_EQ(*YcsoapRoomModeParamGetHasPIN(mode), 1);
    EXPECT_EQ(*YcsoapRoomModeParamGetHasPin(mode), 0);
    EXPECT_EQ(mode->presence, 0x1u | 0x2u | 0x4u | 0x8u | 0x80u);
    YcsoapResponseBodyDelete(body);

    body = read(8);
    const YcsoapLogInGuestResponseParam *guest = YcsoapResponsesGetLogInAsGuestResponse(YcsoapResponseBodyGetBody(body));
    EXPECT_EQ(*YcsoapLogInGuestResponseParamGetGuestID(guest), 5117);
    EXPECT_EQ(*YcsoapLogInGuestResponseParamGetHasPin(guest), 1);
    EXPECT_STREQ(YcsoapLogInGuestResponseParamGetPortalVersionCStr(guest), "3.4.2");
    EXPECT_EQ(YcsoapLogInGuestResponseParamGetProxyaddress(guest), nullptr);
    EXPECT_EQ(YcsoapLogInGuestResponseParamGetClientIPAddressCStr(guest), nullptr);
    EXPECT_EQ(YcsoapLogInGuestResponseParamGetUnparsed(guest), nullptr);
    YcsoapResponseBodyDelete(body);

    body = read(10);
    const YcsoapJoinConferenceGuestResponseParam *join =
        YcsoapResponsesGetGuestJoinConferenceResponse(YcsoapResponseBodyGetBody(body));
    // This record has room for one kept text and stores it as a plain string, where the sign-in
    // reply above stores a list.
    EXPECT_STREQ(YcsoapJoinConferenceGuestResponseParamGetUnparsedCStr(join), "<ns1:note>queued</ns1:note>");
    YcsoapResponseBodyDelete(body);

    body = read(11);
    const YcsoapFaultResponseParam *fault = YcsoapResponsesGetFault(YcsoapResponseBodyGetBody(body));
    EXPECT_STREQ(YcsoapFaultResponseParamGetFaultstringCStr(fault), "Wrong PIN");
    EXPECT_STREQ(YcsoapFaultResponseParamGetFaultcodeCStr(fault), "soapenv:Server");
    const YcsoapDetailParam *detail = YcsoapFaultResponseParamGetDetail(fault);
    // The detail is a choice in its own right with its own numbering. WrongPinFault is 4, while
    // the name that differs just in the case of PIN is 5, so the next line checks that its getter
    // gives null.
    EXPECT_EQ(YcsoapDetailParamGetSelection(detail), 4u);
    EXPECT_EQ(YcsoapDetailParamGetWrongPINFault(detail), nullptr);
    EXPECT_STREQ(YcsoapErrorMessageParamGetErrorMessageCStr(YcsoapDetailParamGetWrongPinFault(detail)),
                 "The PIN does not match");
    EXPECT_EQ(YcsoapResponsesGetLogInResponse(YcsoapResponseBodyGetBody(body)), nullptr);
    YcsoapResponseBodyDelete(body);
}

// ---------------------------------------------------------------------------
// The envelope

TEST_F(PortalResponsesTest, ReadsTheEnvelope)
{
    // Stands for a null result in the table. Zero cannot do that job, because a reply with an
    // empty Body is accepted and has selector 0.
    const ZelUint32 refused = 0xFFFFFFFFu;
    // The accepted cases show what the reader lets pass: any or no prefix, text around Body, a
    // missing Body, and namespace declarations on Body. The refused ones show the limits: a reply
    // element in the wrong case, a second reply element, an unclosed tag, elements inside Header,
    // other attributes on Header or Body, and a different root.
    struct Case
    {
        std::string text;
        ZelUint32 selector;
    } cases[] = {
        {Reply("<ns1:LogInResponse><pak>p</pak></ns1:LogInResponse>"), 6},
        {Reply("<soapenv:Fault><faultcode>c</faultcode><faultstring>s</faultstring><detail/></soapenv:Fault>"), 11},
        {Reply(""), 0},
        {kEnvelope + kEnvelopeEnd, 0},
        {"<Envelope>\n  <Header></Header>\n  text\n  <Body> more text </Body></Envelope>", 0},
        {"<Envelope><Body>\n <JoinConferenceResponse><OK>OK</OK></JoinConferenceResponse>\n</Body></Envelope>", 3},
        {Reply("<ns1:GetLoginAndWelcomeBannerResponse/>"), refused},
        {Reply("<ns1:getLoginAndWelcomeBannerResponse><loginBannerText/></ns1:getLoginAndWelcomeBannerResponse>"), 52},
        {Reply("<ns1:NoSuchResponse/>"), refused},
        {Reply("<ns1:LogInResponse><pak>p</pak></ns1:LogInResponse><ns1:LogInResponse/>"), refused},
        {Reply("<ns1:LogInResponse><pak>p</pak>"), refused},
        {"<Envelope><Header><h:x xmlns:h=\"urn:h\"/></Header><Body/></Envelope>", refused},
        {"<Envelope><Body id=\"1\"/></Envelope>", refused},
        {"<Envelope><Body xmlns:x=\"urn:x\"/></Envelope>", 0},
        {"<Envelope><Header a=\"1\"/><Body/></Envelope>", refused},
        {"<soap_Body></soap_Body>", refused},
        {"<Body/>", refused},
        // Types without the wildcard refuse undeclared content.
        {Reply("<ClientVersionResponse><CurrentTag>t</CurrentTag><InstallerURI>u</InstallerURI><x/>"
               "</ClientVersionResponse>"),
         refused},
        {Reply("<LogInResponse a=\"1\"><pak>p</pak></LogInResponse>"), refused},
        {"", refused},
        {"just text", refused},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.text);
        YcsoapResponseBody *body = Parse(c.text);
        if (c.selector == refused)
        {
            EXPECT_EQ(body, nullptr);
            continue;
        }
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(YcsoapResponsesGetSelection(YcsoapResponseBodyGetBody(body)), c.selector);
        YcsoapResponseBodyDelete(body);
    }
    {
        ParserLog log;
        // Index 6 is the reply whose element begins with a capital G where the schema has a small
        // one. A case inserted above it in the table shifts this index.
        EXPECT_EQ(Parse(cases[6].text), nullptr);
        EXPECT_TRUE(log.Has("Could not find element GetLoginAndWelcomeBannerResponse in schema"))
            << ::testing::PrintToString(log.lines);
    }

    // Header: present and empty, absent, or text.
    struct
    {
        std::string text;
        const char *header;
    } headers[] = {
        {"<Envelope><Header/><Body/></Envelope>", ""},
        {"<Envelope><Body/></Envelope>", nullptr},
        {"<Envelope><Header>a&lt;b</Header><Body/></Envelope>", "a<b"},
    };
    // Absent and empty are kept apart: without a Header element the getter gives null, with an
    // empty one it gives an empty string. Text in the header is stored with its entities resolved,
    // so a&lt;b reads as a<b.
    for (const auto &h : headers)
    {
        SCOPED_TRACE(h.text);
        YcsoapResponseBody *body = Parse(h.text);
        ASSERT_NE(body, nullptr);
        if (h.header == nullptr)
            EXPECT_EQ(YcsoapResponseBodyGetHeaderCStr(body), nullptr);
        else
            EXPECT_STREQ(YcsoapResponseBodyGetHeaderCStr(body), h.header);
        YcsoapResponseBodyDelete(body);
    }

    // Attributes of Envelope: namespace declarations in any case are skipped,
    // of the others the last one's value stays.
    struct
    {
        std::string text;
        const char *attr;
    } attrs[] = {
        {"<Envelope xmlns:a=\"urn:a\" p=\"1\" XMLNS:b=\"urn:b\" q:r=\"2&amp;3\"><Body/></Envelope>", "2&3"},
        {"<Envelope xmlns=\"urn:d\" xmlns:a=\"urn:a\" XMLNS:b=\"urn:b\"><Body/></Envelope>", nullptr},
    };
    // One field holds the value of whatever attribute came last, and the attribute's name is lost.
    // In the first case p gives 1, then q:r replaces it with 2&3, although the prefix q was never
    // declared.
    for (const auto &t : attrs)
    {
        SCOPED_TRACE(t.text);
        YcsoapResponseBody *body = Parse(t.text);
        ASSERT_NE(body, nullptr);
        if (t.attr == nullptr)
            EXPECT_EQ(YcsoapResponseBodyGetUnparsedAttrCStr(body), nullptr);
        else
            EXPECT_STREQ(YcsoapResponseBodyGetUnparsedAttrCStr(body), t.attr);
        YcsoapResponseBodyDelete(body);
    }

    std::string ok = "<Envelope><Body/></Envelope>";
    // A null text, a null allocator and a null buffer each give null back. The plain function
    // after them takes a terminated string where Parse passes a length.
    EXPECT_EQ(YcsoapResponseBodyCreateFromXml(nullptr, a), nullptr);
    EXPECT_EQ(YcsoapResponseBodyCreateFromXml(ok.c_str(), nullptr), nullptr);
    EXPECT_EQ(YcsoapResponseBodyCreateFromXmlBuffer(nullptr, 0, a), nullptr);
    YcsoapResponseBody *body = YcsoapResponseBodyCreateFromXml(ok.c_str(), a);
    ASSERT_NE(body, nullptr);
    YcsoapResponseBodyDelete(body);
    // The schema is a list of root particles that ends in a null entry. The response side has a
    // single root, so the end mark already stands at index 1.
    const ZelXsdParticle *const *schema = YcsoapResponseBodyGetSchema();
    ASSERT_NE(schema[0], nullptr);
    EXPECT_STREQ(schema[0]->name, "Envelope");
    EXPECT_EQ(schema[1], nullptr);
    // The request root stays the request side's own.
    EXPECT_STREQ(YcsoapRequestsGetSchema()[0]->name, "soap_Body");
}

TEST_F(PortalResponsesTest, WritesTheEnvelope)
{
    // The reply is built from the inside out: the acknowledgement, the choice that holds it, then
    // the envelope around the choice. Each step takes its own copy, which is why all three objects
    // are destructed separately at the end.
    YcsoapLinkEndpointGuesResponseParam ok;
    ASSERT_NE(YcsoapLinkEndpointGuesResponseParamConstructCStr(&ok, "OK", a), nullptr);
    YcsoapResponses responses;
    YcsoapResponsesConstructDefault(&responses, a);
    ASSERT_NE(YcsoapResponsesSetLinkEndpointToGuestResponse(&responses, &ok), nullptr);
    YcsoapResponseBody body;
    ASSERT_NE(YcsoapResponseBodyConstruct(&body, &responses, a), nullptr);
    EXPECT_EQ(YcsoapResponsesGetSelection(YcsoapResponseBodyGetBody(&body)), 9u);

    TestString out(a);
    // With null for both names the envelope is written under its own name, Envelope, with no
    // prefix and no namespace declaration.
    ASSERT_TRUE(YcsoapResponseBodyEncode(&body, nullptr, nullptr, ZEL_FALSE, out.get()));
    EXPECT_EQ(out.str(), "<Envelope><Body><LinkEndpointToGuestResponse><OK>OK</OK></LinkEndpointToGuestResponse>"
                         "</Body></Envelope>");
    std::string qualified = Write(&body, true);
    EXPECT_EQ(qualified, "<Ycsoap:Envelope xmlns:Ycsoap=\"" ZEL_NAMESPACE_YCSOAP "\"><Body>"
                         "<LinkEndpointToGuestResponse><OK>OK</OK></LinkEndpointToGuestResponse></Body>"
                         "</Ycsoap:Envelope>");
    EXPECT_EQ(SchemaErrors(qualified), "");

    // Header and attribute escaped.
    ASSERT_NE(YcsoapResponseBodySetHeaderCStr(&body, "a<b"), nullptr);
    ASSERT_NE(YcsoapResponseBodySetUnparsedAttrCStr(&body, "q\"&"), nullptr);
    std::string written = Write(&body, true);
    EXPECT_EQ(SchemaErrors(written), "");
    YcsoapResponseBody *back = Parse(written);
    ASSERT_NE(back, nullptr);
    // What was set as plain text comes back as plain text: the writer escapes the header and the
    // attribute, the reader undoes it. Writing once more therefore gives the same bytes and does
    // not escape twice.
    EXPECT_STREQ(YcsoapResponseBodyGetHeaderCStr(back), "a<b");
    EXPECT_STREQ(YcsoapResponseBodyGetUnparsedAttrCStr(back), "q\"&");
    EXPECT_EQ(Write(back, true), written);
    YcsoapResponseBodyDelete(back);
    // Selector 0 writes an empty Body (which the schema, wanting one reply,
    // refuses).
    YcsoapResponsesDestruct(YcsoapResponseBodyGetBody(&body));
    EXPECT_EQ(Write(&body, false),
              "<Envelope unparsedAttr=\"q&quot;&amp;\"><Header>a&lt;b</Header><Body></Body></Envelope>");

    // The choice written under a name of its own.
    TestString choice(a);
    // The choice still writes its reply although the copy inside the envelope was destructed a few
    // lines above, so the two share no storage.
    ASSERT_TRUE(YcsoapResponsesEncode(&responses, "Body", "", "", ZEL_FALSE, choice.get()));
    EXPECT_EQ(choice.str(), "<Body><LinkEndpointToGuestResponse><OK>OK</OK></LinkEndpointToGuestResponse></Body>");

    // The choice inside this body was destructed earlier and stands at selector 0, so this second
    // pass finds nothing left to release in it.
    YcsoapResponseBodyDestruct(&body);
    YcsoapResponsesDestruct(&responses);
    YcsoapLinkEndpointGuesResponseParamDestruct(&ok);
}

// ---------------------------------------------------------------------------
// Records

TEST_F(PortalResponsesTest, RecordsWriteTheirTexts)
{
    // An acknowledgement with and without its single kept text.
    YcsoapJoinConferenceGuestResponseParam join;
    // The text is handed over unescaped and is escaped when written: x<y& becomes x&lt;y&amp; in
    // the element OK.
    ASSERT_NE(YcsoapJoinConferenceGuestResponseParamConstructCStr(&join, "x<y&", a), nullptr);
    EXPECT_EQ(YcsoapJoinConferenceGuestResponseParamGetUnparsedCStr(&join), nullptr);
    EXPECT_EQ(WriteRecord(YcsoapJoinConferenceGuestResponseParamEncode, &join, "GuestJoinConferenceResponse"),
              "<GuestJoinConferenceResponse><OK>x&lt;y&amp;</OK></GuestJoinConferenceResponse>");
    // Kept text is the exception to escaping. It is written exactly as it was set, so whoever sets
    // it has to supply well-formed XML. Setting it turns on bit 0 of the presence word.
    ASSERT_NE(YcsoapJoinConferenceGuestResponseParamSetUnparsedCStr(&join, "<e></e>"), nullptr);
    EXPECT_EQ(join.presence, 1u);
    EXPECT_EQ(WriteRecord(YcsoapJoinConferenceGuestResponseParamEncode, &join, "GuestJoinConferenceResponse"),
              "<GuestJoinConferenceResponse><OK>x&lt;y&amp;</OK><e></e></GuestJoinConferenceResponse>");
    // Under the empty name only the children.
    EXPECT_EQ(WriteRecord(YcsoapJoinConferenceGuestResponseParamEncode, &join, ""), "<OK>x&lt;y&amp;</OK><e></e>");
    YcsoapJoinConferenceGuestResponseParamDestruct(&join);

    // The fault and its detail.
    YcsoapDetailParam detail;
    YcsoapDetailParamConstructDefault(&detail, a);
    // A fault detail with no element selected still writes its own tags, with nothing between
    // them.
    EXPECT_EQ(WriteRecord(YcsoapDetailParamEncode, &detail, "detail"), "<detail></detail>");
    // Alternatives count from 1. Zero, meaning nothing selected, and a number past the last
    // alternative both give the same fixed text and not a null pointer.
    EXPECT_STREQ(YcsoapDetailParamGetSelectionName(0), "Unknown enum");
    EXPECT_STREQ(YcsoapDetailParamGetSelectionName(12), "Unknown enum");
    EXPECT_STREQ(YcsoapDetailParamGetSelectionName(2), "ZELXSDCHOICEYCSOAPDETAILPARAM_generalFault");
    EXPECT_STREQ(YcsoapDetailParamGetSelectionName(5), "ZELXSDCHOICEYCSOAPDETAILPARAM_wrongPINFault");
    YcsoapErrorMessageParam message;
    YcsoapErrorMessageParamConstruct(&message, a);
    EXPECT_EQ(YcsoapErrorMessageParamGetErrorMessageCStr(&message), nullptr);
    // The message holds no text at this point. The selected fault element is written all the same,
    // as the empty ConferenceLockedFault in the expected output shows.
    ASSERT_NE(YcsoapDetailParamSetConferenceLockedFault(&detail, &message), nullptr);
    YcsoapFaultResponseParam fault;
    ASSERT_NE(YcsoapFaultResponseParamConstructCStr(&fault, "c", "", &detail, a), nullptr);
    // An empty string that was set stays an empty string; it does not turn into null. The next
    // line checks the other side: asking a null record gives null.
    EXPECT_STREQ(YcsoapFaultResponseParamGetFaultstringCStr(&fault), "");
    EXPECT_EQ(YcsoapFaultResponseParamGetFaultstringCStr(nullptr), nullptr);
    EXPECT_EQ(WriteRecord(YcsoapFaultResponseParamEncode, &fault, "Fault"),
              "<Fault><faultcode>c</faultcode><faultstring></faultstring><detail><ConferenceLockedFault>"
              "</ConferenceLockedFault></detail></Fault>");
    // Selecting another fault element replaces the first.
    ASSERT_NE(YcsoapErrorMessageParamSetErrorMessageCStr(&message, "m"), nullptr);
    // The fault took its own copy of the detail when it was constructed, so the changes below have
    // to go to that copy. Changing the local detail would not show in the fault.
    YcsoapDetailParam *held = YcsoapFaultResponseParamGetDetail(&fault);
    ASSERT_NE(YcsoapDetailParamSetWrongPinFault(held, &message), nullptr);
    // The second selection in a row. Each one must release the record selected before it,
    // otherwise the allocator's count in TearDown stays above zero. The same message can be passed
    // both times because it is copied.
    ASSERT_NE(YcsoapDetailParamSetGeneralFault(held, &message), nullptr);
    EXPECT_EQ(YcsoapDetailParamGetWrongPinFault(held), nullptr);
    EXPECT_EQ(YcsoapDetailParamGetConferenceLockedFault(held), nullptr);
    EXPECT_EQ(WriteRecord(YcsoapDetailParamEncode, held, "detail"),
              "<detail><GeneralFault><ErrorMessage>m</ErrorMessage></GeneralFault></detail>");
    YcsoapFaultResponseParamDestruct(&fault);
    YcsoapErrorMessageParamDestruct(&message);
    YcsoapDetailParamDestruct(&detail);

    // A sign-in reply holding only pak.
    YcsoapResponseBody *body = Parse(Reply("<LogInResponse><pak>p&amp;</pak></LogInResponse>"));
    ASSERT_NE(body, nullptr);
    const YcsoapLogInResponseParam *login = YcsoapResponsesGetLogInResponse(YcsoapResponseBodyGetBody(body));
    // pak is required and therefore has no presence bit, so a reply that holds it and nothing else
    // leaves the word at zero.
    EXPECT_EQ(login->presence, 0u);
    EXPECT_EQ(WriteRecord(YcsoapLogInResponseParamEncode, login, "LogInResponse"),
              "<LogInResponse><pak>p&amp;</pak></LogInResponse>");
    YcsoapResponseBodyDelete(body);
}

TEST_F(PortalResponsesTest, RecordsKeepTheirPresence)
{
    // The five required elements, none of which has a presence bit. Each case starts with them, so
    // the bits it expects come from what it adds.
    const std::string required = "<entityID>1</entityID><EntityType>Room</EntityType><displayName>d</displayName>"
                                 "<extension>9</extension><description></description>";
    // The bits used here are 12 for RoomMode, 14 for audio and 17 for kept content. Presence says
    // that an element was there, not that it was true: hasPIN true and hasPin false set bits 1 and
    // 2 of the room mode, which gives 0x6.
    struct Case
    {
        std::string entity;       // the content of Entity
        ZelUint32 entityBits;     // its presence word
        ZelUint32 roomModeBits;   // RoomMode's, when present
        std::string writtenBack;  // the content written back (empty: as read)
    } cases[] = {
        {required, 0, 0, ""},
        {required + "<RoomMode><isLocked>true</isLocked></RoomMode>", 1u << 12, 0, ""},
        {required + "<RoomMode><isLocked>1</isLocked><hasPIN>true</hasPIN><hasPin>false</hasPin></RoomMode>",
         1u << 12, 0x6, required + "<RoomMode><isLocked>true</isLocked><hasPIN>true</hasPIN><hasPin>false</hasPin>"
                                   "</RoomMode>"},
        {required + "<audio>TRUE</audio><extra>z</extra>", (1u << 14) | (1u << 17), 0,
         required + "<audio>true</audio><extra>z</extra>"},
        // After an undeclared element a declared one is kept as text too.
        {required + "<extra/><video>false</video>", 1u << 17, 0, required + "<extra></extra><video>false</video>"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.entity);
        std::string doc = Reply("<LinkEndpointResponse><Entity>" + c.entity + "</Entity></LinkEndpointResponse>");
        YcsoapResponseBody *body = Parse(doc);
        ASSERT_NE(body, nullptr);
        const YcsoapLinkEndpointResponseParam *link =
            YcsoapResponsesGetLinkEndpointResponse(YcsoapResponseBodyGetBody(body));
        const YcsoapEntityParam *entity = YcsoapLinkEndpointResponseParamGetEntity(link);
        EXPECT_EQ(entity->presence, c.entityBits);
        // The room mode's own bits can be compared just when the entity has one. Without bit 12
        // the getter has to give null, and there is no word to look at.
        if (c.entityBits & (1u << 12))
            EXPECT_EQ(YcsoapEntityParamGetRoomMode(entity)->presence, c.roomModeBits);
        else
            EXPECT_EQ(YcsoapEntityParamGetRoomMode(entity), nullptr);
        // Booleans are written as true or false whatever spelling was read, so a case with 1 or
        // TRUE states its expected text separately. The other cases must come back as they were.
        EXPECT_EQ(WriteRecord(YcsoapEntityParamEncode, entity, "Entity"),
                  "<Entity>" + (c.writtenBack.empty() ? c.entity : c.writtenBack) + "</Entity>");
        YcsoapResponseBodyDelete(body);
    }

    // Scalars of the guest sign-in reply: signed, by the runtime's conversion.
    const std::string guestTail = "<isLocked>false</isLocked><hasPin>True</hasPin><un>u</un><pak>p</pak>"
                                  "<portal>q</portal><portalVersion>3.4</portalVersion>";
    struct
    {
        // The prefix of the number decides its base: 0x10 is read as hexadecimal and gives 16,
        // while 010 is read as octal and gives 8, not 10. A sign is accepted.
        const char *id;
        ZelInt32 value;
    } ids[] = {{"-5", -5}, {"0x10", 16}, {"010", 8}, {"", 0}};
    for (const auto &id : ids)
    {
        SCOPED_TRACE(id.id);
        YcsoapResponseBody *body = Parse(Reply(std::string("<LogInAsGuestResponse><guestID>") + id.id + "</guestID>" +
                                               guestTail + "</LogInAsGuestResponse>"));
        ASSERT_NE(body, nullptr);
        const YcsoapLogInGuestResponseParam *g = YcsoapResponsesGetLogInAsGuestResponse(YcsoapResponseBodyGetBody(body));
        EXPECT_EQ(*YcsoapLogInGuestResponseParamGetGuestID(g), id.value);
        EXPECT_EQ(*YcsoapLogInGuestResponseParamGetHasPin(g), 1);
        EXPECT_EQ(g->presence, 0u);
        YcsoapResponseBodyDelete(body);
    }

    // Default construction leaves no scalar undefined.
    YcsoapLogInGuestResponseParam g;
    // Filling the storage with a pattern first means that a zero found afterwards was written by
    // the constructor and was not there by chance. It has to happen before construction, since
    // afterwards it would overwrite the record's own pointers.
    memset(&g, 0xA5, sizeof g);
    YcsoapLogInGuestResponseParamConstructDefault(&g, a);
    EXPECT_EQ(g.guestID, 0);
    EXPECT_EQ(g.isLocked, 0);
    EXPECT_EQ(g.hasPin, 0);
    EXPECT_EQ(g.presence, 0u);

    // Assigning a reply without pak2 over one with it clears bit 5.
    YcsoapLogInGuestResponseParam with;
    ASSERT_NE(YcsoapLogInGuestResponseParamConstructCStr(&with, 7, ZEL_TRUE, ZEL_FALSE, "u", "p", "q", "3.4", a),
              nullptr);
    ASSERT_NE(YcsoapLogInGuestResponseParamSetPak2CStr(&with, "two"), nullptr);
    EXPECT_EQ(with.presence, 1u << 5);
    // The source is the default record from above. Assigning takes over absence as well as values:
    // the optional pak2 disappears, its bit is cleared, and the required guestID goes from 7 to 0.
    ASSERT_NE(YcsoapLogInGuestResponseParamAssign(&with, &g), nullptr);
    EXPECT_EQ(with.presence, 0u);
    EXPECT_EQ(YcsoapLogInGuestResponseParamGetPak2CStr(&with), nullptr);
    EXPECT_EQ(with.guestID, 0);
    YcsoapLogInGuestResponseParamDestruct(&with);
    YcsoapLogInGuestResponseParamDestruct(&g);
}

TEST_F(PortalResponsesTest, KeepsForeignContentAsRawText)
{
    // A declared element past its maximum and everything after an undeclared
    // one are kept as text; escapes stay as received, '>' plain.
    struct
    {
        // In the first case portalVersion is read as 3.4, build is undeclared and kept, and the
        // second portalVersion follows it into the list without replacing 3.4. An empty element
        // comes out with a start and an end tag. In the second case the declaration of y is
        // dropped while the attribute n stays.
        std::string content;
        std::vector<std::string> kept;
    } cases[] = {
        {"<portalVersion>3.4</portalVersion><build>a&amp;b<x/></build><portalVersion>9</portalVersion>",
         {"<build>a&amp;b<x></x></build>", "<portalVersion>9</portalVersion>"}},
        {"<portalVersion>3.4</portalVersion><y:z xmlns:y=\"urn:y\" n=\"7\">a&gt;b</y:z>", {"<y:z n=\"7\">a>b</y:z>"}},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.content);
        YcsoapResponseBody *body = Parse(Reply("<GetPortalVersionResponse>" + c.content + "</GetPortalVersionResponse>"));
        ASSERT_NE(body, nullptr);
        const YcsoapGetPortalVersionResponseParam *version =
            YcsoapResponsesGetGetPortalVersionResponse(YcsoapResponseBodyGetBody(body));
        EXPECT_STREQ(YcsoapGetPortalVersionResponseParamGetPortalVersionCStr(version), "3.4");
        const ZelVector_ZelString *kept = YcsoapGetPortalVersionResponseParamGetUnparsed(version);
        ASSERT_NE(kept, nullptr);
        std::vector<std::string> texts;
        for (const ZelString *s = kept->begin; s != kept->end; ++s)
            texts.push_back(ZelStringCStr(s));
        EXPECT_EQ(texts, c.kept);
        // The whole list has one bit, here bit 0, so the word is 1 whether one text was kept or
        // two.
        EXPECT_EQ(version->presence, 1u);
        YcsoapResponseBodyDelete(body);
    }
    YcsoapResponseBody *body;

    // The single kept text of an acknowledgement takes one element; a second
    // has nowhere to go.
    body = Parse(Reply("<LinkEndpointToGuestResponse><OK>OK</OK><a/></LinkEndpointToGuestResponse>"));
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(YcsoapLinkEndpointGuesResponseParamGetUnparsedCStr(
                     YcsoapResponsesGetLinkEndpointToGuestResponse(YcsoapResponseBodyGetBody(body))),
                 "<a></a>");
    YcsoapResponseBodyDelete(body);
    // Refused rather than read with the second element dropped, so a caller never gets this reply
    // with part of its content silently lost.
    EXPECT_EQ(Parse(Reply("<LinkEndpointToGuestResponse><OK>OK</OK><a/><b/></LinkEndpointToGuestResponse>")), nullptr);
    // A required element missing at the end is accepted.
    body = Parse(Reply("<LogInAsGuestResponse><guestID>1</guestID></LogInAsGuestResponse>"));
    // The rest of the required elements may be absent as long as nothing follows the gap. An
    // undeclared element standing in their place is another matter;
    // RefusesUndeclaredElementBeforeMissingRequiredOne covers it.
    ASSERT_NE(body, nullptr);
    YcsoapResponseBodyDelete(body);
}

TEST_F(PortalResponsesTest, ListAndAttributeRules)
{
    const std::string entity = "<Entity><entityID>1</entityID><EntityType>Member</EntityType><displayName>d</displayName>"
                               "<extension>9</extension><description>x</description></Entity>";
    // A search reply keeps every entity whatever its total.
    YcsoapResponseBody *body = Parse(Reply("<SearchResponse><total>5</total>" + entity + entity + "</SearchResponse>"));
    ASSERT_NE(body, nullptr);
    const YcsoapSearchResponseParam *search = YcsoapResponsesGetSearchResponse(YcsoapResponseBodyGetBody(body));
    // The total is a value like any other and is not checked against the list: it says 5 while the
    // reply carries two entities.
    EXPECT_EQ(*YcsoapSearchResponseParamGetTotal(search), 5);
    const ZelVector_YcsoapEntityParam *entities = YcsoapSearchResponseParamGetEntity(search);
    ASSERT_NE(entities, nullptr);
    EXPECT_EQ(entities->end - entities->begin, 2);
    YcsoapResponseBodyDelete(body);

    // A list never set reads null and writes nothing; an optional integer
    // absent writes nothing.
    YcsoapGetParticipantsResponseParam participants;
    YcsoapGetParticipantsResponseParamConstruct(&participants, 3, a);
    // A list that was never set reads as null and not as an empty list, so a caller has to test
    // the pointer before it takes begin and end.
    EXPECT_EQ(YcsoapGetParticipantsResponseParamGetEntity(&participants), nullptr);
    EXPECT_EQ(YcsoapGetParticipantsResponseParamGetRecorderID(&participants), nullptr);
    EXPECT_EQ(WriteRecord(YcsoapGetParticipantsResponseParamEncode, &participants, "GetParticipantsResponse"),
              "<GetParticipantsResponse><total>3</total></GetParticipantsResponse>");
    // The value is signed and is written with its sign. Setting it also marks it as present, which
    // is why the element now appears in the output.
    YcsoapGetParticipantsResponseParamSetRecorderID(&participants, -2);
    EXPECT_EQ(WriteRecord(YcsoapGetParticipantsResponseParamEncode, &participants, "GetParticipantsResponse"),
              "<GetParticipantsResponse><total>3</total><recorderID>-2</recorderID></GetParticipantsResponse>");
    YcsoapGetParticipantsResponseParamDestruct(&participants);

    // An attribute lands in unparsedAttr where the type has one, and fails
    // the reply where it has none.
    struct
    {
        std::string element;
        bool kept;
    } attrs[] = {{"MuteAudioResponse", true}, {"LockRoomResponse", true}, {"SearchMyContactsResponse", true},
                 {"GetPortalVersionResponse", false}, {"CreateRoomURLResponse", false},
                 {"SearchResponse", false}, {"DirectCallResponse", false}};
    for (const auto &t : attrs)
    {
        SCOPED_TRACE(t.element);
        // Each reply gets the child element its type declares, so that in the refused cases the
        // attribute is the one thing the reader can object to.
        std::string child = t.element == "GetPortalVersionResponse" ? "<portalVersion>1</portalVersion>"
                            : t.element == "SearchResponse" || t.element == "SearchMyContactsResponse"
                                ? "<total>0</total>"
                                : "<OK>OK</OK>";
        std::string doc = Reply("<" + t.element + " ns1:a=\"x&lt;&amp;&quot;\">" + child + "</" + t.element + ">");
        ParserLog log;
        body = Parse(doc);
        if (!t.kept)
        {
            EXPECT_EQ(body, nullptr);
            EXPECT_TRUE(log.Has("Attribute \"ns1:a\" NOT FOUND.")) << ::testing::PrintToString(log.lines);
            continue;
        }
        ASSERT_NE(body, nullptr);
        std::string written = Write(body, false);
        // The attribute comes back as unparsedAttr, whatever it was called before; ns1:a is gone.
        // Its value was unescaped on reading and is escaped again on writing, so the expected text
        // equals the one sent.
        EXPECT_NE(written.find("<" + t.element + " unparsedAttr=\"x&lt;&amp;&quot;\">" + child + "</" + t.element + ">"),
                  std::string::npos)
            << written;
        YcsoapResponseBodyDelete(body);
    }

    // The room-key reply holds one entity and keeps nothing else.
    {
        ParserLog log;
        // With one entity allowed and no catch-all in the type, the second one has no place left.
        // Compare GetPortalVersionResponse, where an element past its maximum is kept as text.
        EXPECT_EQ(Parse(Reply("<GetEntityByRoomKeyResponse>" + entity + entity + "</GetEntityByRoomKeyResponse>")),
                  nullptr);
        EXPECT_TRUE(log.Has("Could not find element Entity in schema")) << ::testing::PrintToString(log.lines);
    }
}

TEST_F(PortalResponsesTest, ReplyEnumerations)
{
    // A text that names no member is stored as this value, and the reply is still accepted. It is
    // not the same as 0: UnknownFeature is a real member with the number 0, while unknownfeature
    // in small letters matches none.
    const ZelUint32 unknown = 0xFFFFFFFFu;
    struct
    {
        std::string reply;  // a reply holding the text
        // The values sit in different records, so each case brings its own way to them. The
        // pointers followed inside are not tested for null; a case has to carry the elements that
        // its function goes through.
        std::function<ZelUint32(const YcsoapResponses *)> value;
        ZelUint32 expected;
    } cases[] = {
        {"<GetPortalFeaturesResponse><PortalFeature><feature>UnknownFeature</feature><enable>1</enable></PortalFeature>"
         "</GetPortalFeaturesResponse>",
         [](const YcsoapResponses *r) {
             return YcsoapGetPortalFeaturesResponseParamGetPortalFeature(YcsoapResponsesGetGetPortalFeaturesResponse(r))
                 ->begin->feature;
         },
         0},
        {"<GetPortalFeaturesResponse><PortalFeature><feature>CDR2_1</feature><enable>x</enable></PortalFeature>"
         "</GetPortalFeaturesResponse>",
         [](const YcsoapResponses *r) {
             return YcsoapGetPortalFeaturesResponseParamGetPortalFeature(YcsoapResponsesGetGetPortalFeaturesResponse(r))
                 ->begin->feature;
         },
         18},
        {"<GetPortalFeaturesResponse><PortalFeature><feature>unknownfeature</feature><enable>TRUE</enable>"
         "</PortalFeature></GetPortalFeaturesResponse>",
         [](const YcsoapResponses *r) {
             return YcsoapGetPortalFeaturesResponseParamGetPortalFeature(YcsoapResponsesGetGetPortalFeaturesResponse(r))
                 ->begin->feature;
         },
         unknown},
        {"<RoomAccessOptionsResponse><RoomAccessOption><accessOption>dial-in-Number</accessOption><value>v</value>"
         "</RoomAccessOption></RoomAccessOptionsResponse>",
         [](const YcsoapResponses *r) {
             return YcsoapRoomAccessOptionsResponseParamGetRoomAccessOption(YcsoapResponsesGetRoomAccessOptionsResponse(r))
                 ->begin->accessOption;
         },
         0},
        {"<RoomAccessOptionsResponse><RoomAccessOption><accessOption>extension</accessOption><value>v</value>"
         "</RoomAccessOption></RoomAccessOptionsResponse>",
         [](const YcsoapResponses *r) {
             return YcsoapRoomAccessOptionsResponseParamGetRoomAccessOption(YcsoapResponsesGetRoomAccessOptionsResponse(r))
                 ->begin->accessOption;
         },
         3},
        {"<RoomAccessOptionsResponse><RoomAccessOption><accessOption>Dial-in-Number</accessOption><value>v</value>"
         "</RoomAccessOption><RoomAccessOption><accessOption>pin</accessOption><value>v</value></RoomAccessOption>"
         "</RoomAccessOptionsResponse>",
         [](const YcsoapResponses *r) {
             const ZelVector_YcsoapRoomAccessOptionsParam *o =
                 YcsoapRoomAccessOptionsResponseParamGetRoomAccessOption(YcsoapResponsesGetRoomAccessOptionsResponse(r));
             // Folds two checks into one result. Both entries have to be unknown: if the count is
             // wrong or the second entry was recognised, the function gives 0, which differs from
             // the expected value and fails the case.
             return o->end - o->begin == 2 && o->begin[1].accessOption == 0xFFFFFFFFu ? o->begin->accessOption : 0u;
         },
         unknown},
        {"<LogInTypeResponse><LogInType>CAC</LogInType><url>u</url></LogInTypeResponse>",
         [](const YcsoapResponses *r) { return YcsoapResponsesGetLogInTypeResponse(r)->LogInType; }, 2},
        {"<LogInTypeResponse><LogInType>PORTAL</LogInType><url>u</url></LogInTypeResponse>",
         [](const YcsoapResponses *r) { return YcsoapResponsesGetLogInTypeResponse(r)->LogInType; }, 3},
        {"<LogInTypeResponse><LogInType>Portal</LogInType><url>u</url></LogInTypeResponse>",
         [](const YcsoapResponses *r) { return YcsoapResponsesGetLogInTypeResponse(r)->LogInType; }, unknown},
        // Booleans: "true" in any case and "1" are true.
        {"<GetPortalFeaturesResponse><PortalFeature><feature>Guest</feature><enable>TRUE</enable></PortalFeature>"
         "<PortalFeature><feature>Guest</feature><enable>1</enable></PortalFeature>"
         "<PortalFeature><feature>Guest</feature><enable>yes</enable></PortalFeature></GetPortalFeaturesResponse>",
         [](const YcsoapResponses *r) {
             const ZelVector_YcsoapPortalFeatureParam *f =
                 YcsoapGetPortalFeaturesResponseParamGetPortalFeature(YcsoapResponsesGetGetPortalFeaturesResponse(r));
             // Packs the three booleans into one number so that a single comparison covers them:
             // TRUE gives 4, 1 gives 2 and yes, which counts as false, adds nothing. The sum is 6.
             return (ZelUint32)(f->begin[0].enable * 4 + f->begin[1].enable * 2 + f->begin[2].enable);
         },
         6},
        {"<GetWebcastURLResponse><hasWebCastPIN>1</hasWebCastPIN></GetWebcastURLResponse>",
         [](const YcsoapResponses *r) {
             return (ZelUint32)*YcsoapGetWebcastURLResponseParamGetHasWebCastPIN(YcsoapResponsesGetGetWebcastURLResponse(r));
         },
         1},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.reply);
        YcsoapResponseBody *body = Parse(Reply(c.reply));
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(c.value(YcsoapResponseBodyGetBody(body)), c.expected);
        YcsoapResponseBodyDelete(body);
    }

    EXPECT_STREQ(YcsoapPortalFeatureNameEnumToCStr(0), "UnknownFeature");
    EXPECT_STREQ(YcsoapPortalFeatureNameEnumToCStr(1), "ScheduledRoom2");
    EXPECT_STREQ(YcsoapPortalFeatureNameEnumToCStr(4), "16TILES");
    // The last member is 18, CDR2_1, so 19 is the first number without a name. It gives a fixed
    // text and not null.
    EXPECT_STREQ(YcsoapPortalFeatureNameEnumToCStr(19), "ERROR!");
    EXPECT_STREQ(YcsoapAccessOptionNameToCStr(0xFFFFFFFFu), "ERROR!");
    EXPECT_EQ(YCSOAPPORTALFEATURENAMEENUM_UnknownFeature, 0);
    EXPECT_EQ(YCSOAPPORTALFEATURENAMEENUM_CDR2_1, 18);
    YcsoapPortalFeatureNameEnum v = 7;
    YcsoapPortalFeatureNameEnumConvXml2C(&v, "");
    EXPECT_EQ(v, 7u);
    TestString out(a);
    // Appending a number without a name reports failure and leaves the output as it was. Encoding
    // the same number as an element, further down, succeeds and writes the element with no text,
    // so that result alone does not show that the value was valid.
    EXPECT_FALSE(YcsoapPortalFeatureNameEnumAppend(19, out.get()));
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(YcsoapPortalFeatureNameEnumAppend(0, out.get()));
    EXPECT_EQ(out.str(), "UnknownFeature");
    YcsoapPortalFeatureNameEnum bad = 19;
    TestString element(a);
    EXPECT_TRUE(YcsoapPortalFeatureNameEnumEncode(&bad, "feature", "", "", ZEL_FALSE, element.get()));
    EXPECT_EQ(element.str(), "<feature></feature>");
}

TEST_F(PortalResponsesTest, SequenceRules)
{
    // The four required texts. The escapes are spelled the way the writer spells them, so the same
    // string can serve as input and as expected output. The last one shows that roomURL is not
    // checked for being a URI.
    const std::string room = "<extension>1</extension><pin>2</pin><inviteContent>c&lt;&amp;</inviteContent>"
                             "<roomURL>not a uri</roomURL>";
    // Unknown content after roomURL is kept with everything after it.
    YcsoapResponseBody *body = Parse(Reply("<CreateScheduledRoomResponse>" + room +
                                           "<x/><inviteSubject>s</inviteSubject></CreateScheduledRoomResponse>"));
    ASSERT_NE(body, nullptr);
    const YcsoapCreateScheduledRoomResponseParam *r =
        YcsoapResponsesGetCreateScheduledRoomResponse(YcsoapResponseBodyGetBody(body));
    // inviteSubject is a declared optional element, but it stands after x and so went into the
    // kept list. Its getter therefore gives null although the text was in the reply.
    EXPECT_EQ(YcsoapCreateScheduledRoomResponseParamGetInviteSubjectCStr(r), nullptr);
    EXPECT_EQ(r->presence, 2u);
    // The kept texts follow the record's own elements in the order they arrived, so here the whole
    // reply comes back in its original order.
    EXPECT_EQ(WriteRecord(YcsoapCreateScheduledRoomResponseParamEncode, r, "CreateScheduledRoomResponse"),
              "<CreateScheduledRoomResponse>" + room +
                  "<x></x><inviteSubject>s</inviteSubject></CreateScheduledRoomResponse>");
    YcsoapResponseBodyDelete(body);
    // Empty replies whose content is all optional.
    const char *empties[] = {"GetWebcastURLResponse", "GetConferenceIDResponse", "GetModeratorURLWithTokenResponse",
                             "GetChangePasswordHtmlUrlWithTokenResponse"};
    for (const char *e : empties)
    {
        SCOPED_TRACE(e);
        body = Parse(Reply(std::string("<") + e + "/>"));
        ASSERT_NE(body, nullptr);
        TestString choice(a);
        // With an empty name the choice writes no element around itself, and what remains is the
        // selected reply alone.
        ASSERT_TRUE(YcsoapResponsesEncode(YcsoapResponseBodyGetBody(body), "", "", "", ZEL_FALSE, choice.get()));
        EXPECT_EQ(choice.str(), std::string("<") + e + "></" + e + ">");
        YcsoapResponseBodyDelete(body);
    }

    // Both silence replies share one record; the list of a banner keeps its
    // empty attempts.
    body = Parse(Reply("<SilenceSpeakerServerAllResponse><conferenceID>c</conferenceID><silenceState>0x10</silenceState>"
                       "</SilenceSpeakerServerAllResponse>"));
    ASSERT_NE(body, nullptr);
    const YcsoapResponses *choice = YcsoapResponseBodyGetBody(body);
    EXPECT_EQ(YcsoapResponsesGetSelection(choice), 73u);
    // The two replies have the same record type but separate alternatives, so asking for the one
    // that was not selected gives null.
    EXPECT_EQ(YcsoapResponsesGetSilenceSpeakerServerResponse(choice), nullptr);
    const YcsoapSilenceSpeakerServerResponseParam *silence = YcsoapResponsesGetSilenceSpeakerServerAllResponse(choice);
    EXPECT_EQ(silence->silenceState, 16);
    EXPECT_EQ(YcsoapSilenceSpeakerServerResponseParamGetParticipantID(silence), nullptr);
    YcsoapResponseBodyDelete(body);
    body = Parse(Reply("<getLoginAndWelcomeBannerResponse><loginBannerText>b</loginBannerText><WelcomeBannerContent>"
                       "<welcomeBannerText>w</welcomeBannerText><LoginAttempt/><LoginAttempt><result>r</result>"
                       "</LoginAttempt><welcomeBannerPasswordExpiryDate>d</welcomeBannerPasswordExpiryDate>"
                       "</WelcomeBannerContent></getLoginAndWelcomeBannerResponse>"));
    ASSERT_NE(body, nullptr);
    const YcsoapWelcomeBannerContentParam *welcome = YcsoapGetLoginAndWelcomeBannerResponseParamGetWelcomeBannerContent(
        YcsoapResponsesGetGetLoginAndWelcomeBannerResponse(YcsoapResponseBodyGetBody(body)));
    ASSERT_NE(welcome, nullptr);
    const ZelVector_YcsoapLoginAttemptParam *attempts = YcsoapWelcomeBannerContentParamGetLoginAttempt(welcome);
    ASSERT_EQ(attempts->end - attempts->begin, 2);
    // The empty LoginAttempt counts as an entry of the list with no presence bits. Entries
    // therefore keep their positions, and the one with a result is found at index 1.
    EXPECT_EQ(attempts->begin[0].presence, 0u);
    EXPECT_EQ(attempts->begin[1].presence, 1u);
    YcsoapResponseBodyDelete(body);
}

// A reply type takes no undeclared element while one of its required
// elements is still missing: its catch-all list would otherwise swallow the
// rest of the reply, and the missing element with it.
TEST_F(PortalResponsesTest, RefusesUndeclaredElementBeforeMissingRequiredOne)
{
    const std::string tail = "<inviteContent>c</inviteContent><roomURL>r</roomURL>";
    struct
    {
        std::string content;
        // The name in the complaint is the first required element still missing when x turns up.
        // After extension alone that is pin; after extension and pin it is inviteContent, even in
        // the third case, where nothing follows x.
        const char *missing;  // the parser's complaint about the passed-over element, or null
    } cases[] = {
        {"<extension>1</extension><x>u</x><pin>2</pin>" + tail, "Occurrences of pin < 1"},
        {"<extension>1</extension><pin>2</pin><x>u</x>" + tail, "Occurrences of inviteContent < 1"},
        {"<extension>1</extension><pin>2</pin><x>u</x>", "Occurrences of inviteContent < 1"},
        // Missing first: the type is not entered, and nothing around it
        // takes the element either.
        {"<x>u</x><extension>1</extension><pin>2</pin>" + tail, nullptr},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.content);
        ParserLog log;
        EXPECT_EQ(Parse(Reply("<CreateScheduledRoomResponse>" + c.content + "</CreateScheduledRoomResponse>")), nullptr);
        // Two complaints belong together in the refused cases that expect one about occurrences:
        // that one says why the record could not be left behind, and this one that x found no
        // place.
        EXPECT_TRUE(log.Has("Could not find element x in schema")) << ::testing::PrintToString(log.lines);
        if (c.missing != nullptr)
            EXPECT_TRUE(log.Has(c.missing)) << ::testing::PrintToString(log.lines);
        else
            EXPECT_FALSE(log.Has("Occurrences of")) << ::testing::PrintToString(log.lines);
    }
    // Every required element present: the undeclared one is kept.
    YcsoapResponseBody *body = Parse(Reply("<CreateScheduledRoomResponse><extension>1</extension><pin>2</pin>" + tail +
                                           "<x>u</x></CreateScheduledRoomResponse>"));
    ASSERT_NE(body, nullptr);
    const YcsoapCreateScheduledRoomResponseParam *room =
        YcsoapResponsesGetCreateScheduledRoomResponse(YcsoapResponseBodyGetBody(body));
    ASSERT_NE(YcsoapCreateScheduledRoomResponseParamGetUnparsed(room), nullptr);
    EXPECT_STREQ(ZelStringCStr(YcsoapCreateScheduledRoomResponseParamGetUnparsed(room)->begin), "<x>u</x>");
    EXPECT_STREQ(YcsoapCreateScheduledRoomResponseParamGetPinCStr(room), "2");
    YcsoapResponseBodyDelete(body);
}

// An element that a nested record does not declare goes to the catch-all of
// the nearest record around it that has one, and so does the rest of that
// record's content; the nested record keeps what it had. A required element
// of a record still missing behind it refuses the reply instead.
TEST_F(PortalResponsesTest, HandsUndeclaredElementToEnclosingCatchAll)
{
    // The pair that fills one PortalFeature completely. The banner text below stops inside an open
    // LoginAttempt, so each case that uses it has to close that element and WelcomeBannerContent
    // itself.
    const std::string feature = "<feature>CDR2_1</feature><enable>true</enable>";
    const std::string banner = "<loginBannerText>b</loginBannerText><WelcomeBannerContent><welcomeBannerText>w"
                               "</welcomeBannerText><LoginAttempt><result>r</result>";
    struct
    {
        std::string body;
        bool accepted;
        long features;                  // portal features read, for a features reply
        std::vector<std::string> kept;  // the outer record's kept texts
        std::vector<std::string> lines; // parser complaints of a refused reply
        // Stands last and has a default, so the one case that differs names it and the others
        // leave it out. There the entry exists but its feature element went to the kept texts, so
        // its values are not compared.
        bool firstRead = true;          // the first feature holds the one in the text
    } cases[] = {
        {"<GetPortalFeaturesResponse><PortalFeature>" + feature + "<x n=\"1\">t</x></PortalFeature>"
         "</GetPortalFeaturesResponse>",
         true, 1, {"<x n=\"1\">t</x>"}, {}},
        // Once the catch-all has taken one, it takes the nested record's
        // remaining elements and every record after it.
        {"<GetPortalFeaturesResponse><PortalFeature>" + feature + "<x/><y>1</y></PortalFeature><PortalFeature>" +
             feature + "</PortalFeature></GetPortalFeaturesResponse>",
         true, 1, {"<x></x>", "<y>1</y>", "<PortalFeature>" + feature + "</PortalFeature>"}, {}},
        // The nested record's first element missing: its content all goes
        // to the catch-all, and it is an entry with nothing set, as an empty
        // one is (the list must not end up empty: it is required).
        {"<GetPortalFeaturesResponse><PortalFeature><x/>" + feature + "</PortalFeature></GetPortalFeaturesResponse>",
         true, 1, {"<x></x>", "<feature>CDR2_1</feature>", "<enable>true</enable>"}, {}, false},
        {"<GetPortalFeaturesResponse><PortalFeature><feature>CDR2_1</feature><x/><enable>true</enable>"
         "</PortalFeature></GetPortalFeaturesResponse>",
         false, 0, {}, {"Occurrences of enable < 1", "Could not find element x in schema"}},
        // Two levels up, through an optional record.
        {"<getLoginAndWelcomeBannerResponse>" + banner + "</LoginAttempt><welcomeBannerPasswordExpiryDate>d"
             "</welcomeBannerPasswordExpiryDate><x>1</x></WelcomeBannerContent></getLoginAndWelcomeBannerResponse>",
         true, 0, {"<x>1</x>"}, {}},
        // The record between them still wants its last element.
        {"<getLoginAndWelcomeBannerResponse>" + banner + "<x/></LoginAttempt><welcomeBannerPasswordExpiryDate>d"
             "</welcomeBannerPasswordExpiryDate></WelcomeBannerContent></getLoginAndWelcomeBannerResponse>",
         false, 0, {}, {"Occurrences of welcomeBannerPasswordExpiryDate < 1", "Could not find element x in schema"}},
        // No record around has a catch-all.
        {"<RoomAccessOptionsResponse><RoomAccessOption><accessOption>a</accessOption><value>v</value><x/>"
         "</RoomAccessOption></RoomAccessOptionsResponse>",
         false, 0, {}, {"Could not find element x in schema"}},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.body);
        // Created anew for each case and before the parse, so the complaints looked for further
        // down come from this reply.
        ParserLog log;
        YcsoapResponseBody *body = Parse(Reply(c.body));
        if (!c.accepted)
        {
            EXPECT_EQ(body, nullptr);
            for (const std::string &line : c.lines)
                EXPECT_TRUE(log.Has(line.c_str())) << line << ": " << ::testing::PrintToString(log.lines);
            // A body that was read against expectation has already failed the check above.
            // Deleting it keeps that one mistake from showing up again as a leak in TearDown.
            if (body != nullptr)
                YcsoapResponseBodyDelete(body);
            continue;
        }
        ASSERT_NE(body, nullptr) << ::testing::PrintToString(log.lines);
        const YcsoapResponses *choice = YcsoapResponseBodyGetBody(body);
        const ZelVector_ZelString *kept = nullptr;
        // A getter gives null for an alternative that is not selected, so it doubles as the test
        // of which reply this is. An accepted case has to be a features reply or a banner reply;
        // anything else stops at the assertion in the other branch.
        if (const YcsoapGetPortalFeaturesResponseParam *f = YcsoapResponsesGetGetPortalFeaturesResponse(choice))
        {
            const ZelVector_YcsoapPortalFeatureParam *list = YcsoapGetPortalFeaturesResponseParamGetPortalFeature(f);
            EXPECT_EQ(list != nullptr ? list->end - list->begin : 0, c.features);
            if (c.features > 0 && c.firstRead)
            {
                EXPECT_EQ(list->begin->feature, (ZelUint32)YCSOAPPORTALFEATURENAMEENUM_CDR2_1);
                EXPECT_EQ(list->begin->enable, 1);
            }
            kept = YcsoapGetPortalFeaturesResponseParamGetUnparsed(f);
        }
        else
        {
            const YcsoapGetLoginAndWelcomeBannerResponseParam *b =
                YcsoapResponsesGetGetLoginAndWelcomeBannerResponse(choice);
            ASSERT_NE(b, nullptr);
            // The date stands before the undeclared element in the nested record. Finding it there
            // shows that handing x outwards left intact what that record had already read.
            EXPECT_STREQ(YcsoapWelcomeBannerContentParamGetWelcomeBannerPasswordExpiryDateCStr(
                             YcsoapGetLoginAndWelcomeBannerResponseParamGetWelcomeBannerContent(b)),
                         "d");
            kept = YcsoapGetLoginAndWelcomeBannerResponseParamGetUnparsed(b);
        }
        std::vector<std::string> texts;
        if (kept != nullptr)
            for (const ZelString *s = kept->begin; s != kept->end; ++s)
                texts.push_back(ZelStringCStr(s));
        // The order counts as well as the content: the kept texts have to stand as they arrived,
        // including whole records that followed the first undeclared element.
        EXPECT_EQ(texts, c.kept);
        // What was read writes a reply that reads again into the same.
        const std::string written = Write(body, true);
        YcsoapResponseBodyDelete(body);
        YcsoapResponseBody *again = Parse(written);
        ASSERT_NE(again, nullptr) << written;
        // The second text is compared with the first and not with the input, because x moves
        // outwards: it was read inside the nested record and is written behind it.
        EXPECT_EQ(Write(again, true), written);
        YcsoapResponseBodyDelete(again);
    }
}

// The census of the whole schema, both sides, as the generator counts it.
TEST_F(PortalResponsesTest, SchemaCensus)
{
    std::ifstream in(YCSOAP_TEST_XSD);
    std::stringstream xsd;
    xsd << in.rdbuf();
    // The numbers are a literal part of the schema's text, so a type, element or attribute added
    // on either side changes the comment and fails this check until the text here is updated. They
    // agree with one another: 9 and 157 make 166, and 558, 152 and 6 make 716. On failure the
    // first 400 characters are shown, not the whole schema.
    EXPECT_NE(xsd.str().find("<!-- Census: 166 schema types (9 simple, 157 records) and 5 built-in ones; 6 choice and 0 "
                             "group records; 716 particles (558 elements, 152 sequences, 6 choices, 0 groups); "
                             "58 attributes. -->"),
              std::string::npos)
        << xsd.str().substr(0, 400);
    // Both roots are global elements.
    EXPECT_NE(xsd.str().find("<xs:element name=\"soap_Body\" type=\"Ycsoap:YcsoapRequests\"/>"), std::string::npos);
    EXPECT_NE(xsd.str().find("<xs:element name=\"Envelope\" type=\"Ycsoap:YcsoapResponseBody\"/>"), std::string::npos);
}

TEST_F(PortalResponsesTest, ChoiceRules)
{
    // The alternatives run from 1 to 73, so 0 and 74 are the numbers just outside on either side.
    EXPECT_STREQ(YcsoapResponsesGetSelectionName(0), "Unknown enum");
    EXPECT_STREQ(YcsoapResponsesGetSelectionName(74), "Unknown enum");
    EXPECT_STREQ(YcsoapResponsesGetSelectionName(11), "ZELXSDCHOICEYCSOAPRESPONSES_fault");
    EXPECT_EQ(YcsoapResponsesGetFault(nullptr), nullptr);
    EXPECT_EQ(YcsoapResponsesSetFault(nullptr, nullptr), nullptr);

    // A second allocator, so that a pointer comparison can tell whose allocator ended up where.
    // TearDown counts on the fixture's allocator alone, so what is taken from this one does not
    // show in that check.
    ZelTextTestAllocator other;
    YcsoapJoinConferenceResponseParam ok;
    ASSERT_NE(YcsoapJoinConferenceResponseParamConstructCStr(&ok, "OK", a), nullptr);
    YcsoapStartMyConferenceResponseParam started;
    ASSERT_NE(YcsoapStartMyConferenceResponseParamConstructCStr(&started, "Started", a), nullptr);

    // The two selections differ in both respects that matter below: the alternative they hold and
    // the allocator they were built with. Each is copied into a record afterwards and stays the
    // test's own to destruct.
    YcsoapResponsesSelection s1, s2;
    ASSERT_NE(YcsoapResponsesSelectionConstructJoinConferenceResponse(&s1, &ok, other.get()), nullptr);
    ASSERT_NE(YcsoapResponsesSelectionConstructStartMyConferenceResponse(&s2, &started, a), nullptr);
    YcsoapResponses source, target;
    ASSERT_NE(YcsoapResponsesConstruct(&source, &s1, other.get()), nullptr);
    ASSERT_NE(YcsoapResponsesConstruct(&target, &s2, a), nullptr);
    // Different alternatives: the target takes the source's choice allocator.
    ASSERT_NE(YcsoapResponsesAssign(&target, &source), nullptr);
    EXPECT_EQ(YcsoapResponsesGetSelection(&target), 3u);
    EXPECT_EQ(target.Choice.allocator, other.get());
    EXPECT_EQ(target.allocator, a);  // the record keeps its own
    // Equal alternatives: assigned in place, the choice allocator stays.
    YcsoapResponses third;
    ASSERT_NE(YcsoapResponsesConstruct(&third, &s1, a), nullptr);
    // Set by hand so that it differs from the choice allocator of the source. Only then does the
    // check after the assignment tell keeping one's own from taking over the other.
    third.Choice.allocator = a;
    ASSERT_NE(YcsoapResponsesAssign(&third, &source), nullptr);
    EXPECT_EQ(third.Choice.allocator, a);
    EXPECT_EQ(third.allocator, a);
    EXPECT_STREQ(YcsoapJoinConferenceResponseParamGetOKCStr(YcsoapResponsesGetJoinConferenceResponse(&third)), "OK");
    EXPECT_EQ(YcsoapResponsesGetStartMyConferenceResponse(&third), nullptr);

    YcsoapResponsesDestruct(&third);
    YcsoapResponsesDestruct(&target);
    YcsoapResponsesDestruct(&source);
    // Destructing puts the choice back to nothing selected, so the record can be asked, or
    // destructed, once more without reaching for a released reply.
    EXPECT_EQ(YcsoapResponsesGetSelection(&source), 0u);
    YcsoapResponsesSelectionDestruct(&s1);
    YcsoapResponsesSelectionDestruct(&s2);
    YcsoapStartMyConferenceResponseParamDestruct(&started);
    YcsoapJoinConferenceResponseParamDestruct(&ok);
}

// ---------------------------------------------------------------------------
// Running out of memory

TEST_F(PortalResponsesTest, EveryAllocationFailureIsCleanedUp)
{
    std::vector<CannedReply> replies = CannedReplies();
    ASSERT_EQ(replies.size(), kAlternatives);
    // The portal data cache's page: a search reply of 32 entities.
    std::string page = "<SearchResponse><total>32</total>";
    for (int i = 0; i < 32; ++i)
        page += "<Entity><entityID>" + std::to_string(i) + "</entityID><EntityType>Room</EntityType><displayName>n" +
                "</displayName><extension>1</extension><description>d</description><canCallDirect>true"
                "</canCallDirect><RoomMode><isLocked>false</isLocked><roomPIN>1</roomPIN></RoomMode></Entity>";
    // Goes through the same loop as the canned replies. The loop uses the name for its trace and
    // the text; the number is there to complete the entry.
    replies.push_back({"search of 32", Reply(page + "</SearchResponse>"), 12});
    for (const CannedReply &c : replies)
    {
        SCOPED_TRACE(c.file);
        YcsoapResponseBody *plain = Parse(c.text);
        ASSERT_NE(plain, nullptr);
        // The reference text comes from a read with the fixture's own allocator and no failure. It
        // is taken before the failing runs start, so they have something whole to be measured
        // against.
        std::string expected = Write(plain, false);
        YcsoapResponseBodyDelete(plain);
        // One pass reads, copies and writes the reply with the allocator it is given. It returns
        // true when the copy wrote the complete text, and false when a step on the way gave up, so
        // a refused allocation has to end in a clean false or a correct result.
        EveryAllocationFails([&](ZelAllocator *fa) {
            YcsoapResponseBody *body = YcsoapResponseBodyCreateFromXmlBuffer(c.text.data(), (ZelUint32)c.text.size(), fa);
            if (body == nullptr)
                return false;
            // A reply read despite a failed allocation is whole.
            EXPECT_EQ(Write(body, false), expected);
            bool ok = false;
            YcsoapResponseBody copy;
            // The copy is destructed inside this branch alone. When its construction fails there
            // is no record to take down, and the pass goes on to delete the original.
            if (YcsoapResponseBodyConstructCopy(&copy, body) != nullptr)
            {
                // A plain string on the allocator under test, so that the growth of the output is
                // among the allocations that can fail.
                ZelString out;
                ZelStringConstructDefault(&out, fa);
                // A successful return is not enough by itself: the text also has to equal the
                // reference, so output cut short by a failed allocation counts as a failed pass.
                ok = YcsoapResponseBodyWriteXml(&copy, &out, ZEL_FALSE, ZEL_FALSE) &&
                     std::string(ZelStringCStr(&out), ZelStringLength(&out)) == expected;
                ZelStringDestruct(&out);
                YcsoapResponseBodyDestruct(&copy);
            }
            // Reached whether or not the copy succeeded, so a pass that fails halfway still gives
            // back what the read had allocated.
            YcsoapResponseBodyDelete(body);
            return ok;
        });
    }
}

}  // namespace
