// The schema-driven XML binding over the tests' own schema: every rule of
// the content model, the built-in types, raw and anyType content, streams of
// documents, the failure texts and logs, nesting limits and clean-up when
// memory runs out.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZelLog.h"
#include "ZelXmlParser.h"
#include "ZelXmlTestSupport.h"
#include "ZelXsdParser.h"
#include "ZelXsdTestSchema.h"

namespace {

// Drives the binding with small documents and compares the resulting XsdMsg, error text or log
// lines with what the test schema calls for. Successful parses mostly go through Parse or
// ParseBody, and the returned message has to be handed to Free; ErrorOf runs a parser of its own
// to get at the failure text. All of them draw on the fixture's counting allocator, and TearDown
// fails any test that leaves a block behind or frees one with the wrong size. The stream and
// memory tests drive a ZelXsdParser directly, with OnPacket collecting titles.
class ZelXsdParserTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlParserInitialize()); }
    void TearDown() override
    {
        // Checked after the test body, when its local parsers are gone, so whatever is still
        // outstanding was leaked by the parse or not freed by the test.
        EXPECT_EQ(alloc.Outstanding(), 0);
        EXPECT_EQ(alloc.Mismatches(), 0);
        ZelXmlParserUninitialize();
    }

    // Parses a document whose <msg id="1"> start tag is added here.
    XsdMsg *Parse(const std::string &doc)
    {
        // The text is passed on unchanged, and a null answer stands for any failure, without
        // saying which.
        return static_cast<XsdMsg *>(ZelXsdParseBuffer(doc.data(), (ZelUint32)doc.size(), XsdTestSchemaRoot, alloc.Get()));
    }
    // Supplies the required id attribute and title, so a body can begin with any member that may
    // follow the title.
    XsdMsg *ParseBody(const std::string &body) { return Parse("<msg id=\"1\"><title>T</title>" + body + "</msg>"); }
    void Free(XsdMsg *m)
    {
        // Null is let through so a test can free a result it merely expected to exist. The message
        // must go back to the allocator it was parsed with, or the counts go wrong.
        if (m != nullptr)
            XsdTestDestroyMsg(m, alloc.Get());
    }

    // Parses through a parser of its own and returns the error text.
    std::string ErrorOf(const std::string &doc, const ZelXsdParticle *const *root = XsdTestSchemaRoot)
    {
        // The buffer functions answer with just a pointer; the error text is held by the tokenizer
        // inside the parser, so the parser has to be at hand.
        ZelXsdParser p;
        EXPECT_NE(ZelXsdParserConstruct(&p, root, alloc.Get()), nullptr);
        ZelXmlBufferReader r;
        bool ok = ZelXsdParserParse(&p, ZelXmlBufferReaderConstruct(&r, doc.data(), (ZelUint32)doc.size(), ZEL_TRUE));
        EXPECT_FALSE(ok) << doc;
        // Copied before the destruct, which ends the life of the tokenizer that holds the text.
        std::string error = XmlStr(ZelXmlParserGetError(&p.tokenizer));
        ZelXsdParserDestruct(&p);
        return error;
    }

    XmlCountingAllocator alloc;
};

// One document fills nearly every member, so a binding written to the wrong place shows up as
// another member's wrong value. The line breaks and blanks between elements must leave no trace in
// the result.
TEST_F(ZelXsdParserTest, BindsEveryKindOfMember)
{
    XsdMsg *m = Parse(
        "<?xml version=\"1.0\"?>\n"
        "<msg id=\"42\" kind=\"chat\">\n"
        "  <title>Hello &amp; welcome</title>\n"
        "  <count>-7</count><flag>TRUE</flag><big>-9223372036854775808</big>"
        "<ubig>18446744073709551615</ubig><port>5061</port><u>0x10</u><data>TWFu</data>"
        "<code>C-1</code><level>high</level><shared>12</shared>\n"
        "  <item>one</item><item>two</item><item></item>\n"
        "  <point x=\"1\" y=\"-2\"><label>first</label></point><point x=\"3\"/>\n"
        "  <shape><square side=\"9\"/></shape>\n"
        "  <events><join>a</join><leave>b</leave><join>c</join></events>\n"
        "  <k>K</k><v>V</v>\n"
        "  <ext d=\"D\"><a>A</a><b>5</b></ext>\n"
        "  <note lang=\"en\">hi &lt;there&gt;</note>\n"
        "  <holder name=\"h1\"/>\n"
        "</msg>");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, 42u);
    EXPECT_EQ(m->kind, "chat");
    EXPECT_FALSE(m->hasUnparsedAttr);
    EXPECT_EQ(m->title, "Hello & welcome");
    EXPECT_EQ(m->count, -7);
    EXPECT_EQ(m->flag, 1);
    // The two 64-bit members are tried at their extremes, which a conversion through a narrower or
    // a floating type would not preserve.
    EXPECT_EQ(m->big, INT64_MIN);
    EXPECT_EQ(m->ubig, UINT64_MAX);
    EXPECT_EQ(m->port, 5061);
    EXPECT_EQ(m->u, 16u);
    // Four base64 characters carry three bytes: TWFu decodes to 4D 61 6E, "Man". The length is
    // asserted first because the next line reads three bytes.
    ASSERT_EQ(ZelDataBufferGetLength(&m->data), 3u);
    EXPECT_EQ(std::string((const char *)ZelDataBufferGetDataConst(&m->data), 3), "Man");
    EXPECT_EQ(m->code, "C-1");
    // An enumerated text is bound as a number; high gives 1.
    EXPECT_EQ(m->level, 1);
    EXPECT_EQ(m->shared, 12);
    // The empty third item is an occurrence like the others and yields an empty string instead of
    // being dropped.
    EXPECT_EQ(m->items, (std::vector<std::string>{"one", "two", ""}));
    ASSERT_EQ(m->points.size(), 2u);
    EXPECT_EQ(m->points[0].x, 1u);
    EXPECT_EQ(m->points[0].y, -2);
    EXPECT_EQ(m->points[0].label, "first");
    EXPECT_EQ(m->points[1].x, 3u);
    // Absence is told by the flag, not by the value of y, since 0 would be a valid coordinate.
    EXPECT_FALSE(m->points[1].hasY);
    EXPECT_EQ(m->shape, 2);
    EXPECT_EQ(m->shapeSize, 9u);
    ASSERT_EQ(m->events.size(), 3u);
    // The repeated choice keeps document order across its alternatives: join is 1 and leave is 2,
    // so a, b, c arrive as 1, 2, 1.
    EXPECT_EQ(m->events[0], (XsdEvent{1, "a"}));
    EXPECT_EQ(m->events[1], (XsdEvent{2, "b"}));
    EXPECT_EQ(m->events[2], (XsdEvent{1, "c"}));
    EXPECT_TRUE(m->hasPair);
    EXPECT_EQ(m->pairK + m->pairV, "KV");
    EXPECT_EQ(m->extA, "A");
    EXPECT_EQ(m->extB, 5);
    EXPECT_EQ(m->extD, "D");
    EXPECT_EQ(m->note, "hi <there>");
    EXPECT_EQ(m->noteLang, "en");
    EXPECT_EQ(m->holderName, "h1");
    EXPECT_FALSE(m->hasOpaque);
    // Nothing fell through to the wildcard, so each element was matched by its own declaration.
    EXPECT_TRUE(m->unparsed.empty());
    Free(m);
}

TEST_F(ZelXsdParserTest, AbsentOptionalMembersStayAbsent)
{
    // Installed before the parse, so messages logged while it runs are caught.
    XsdLogCapture log;
    XsdMsg *m = Parse("<msg id='3'><title/><holder/></msg>");
    // Passing over the optional (k v) group, whose k is required inside it,
    // is no error.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    ASSERT_NE(m, nullptr);
    // An empty title element is present with empty text, which differs from a member that never
    // appeared.
    EXPECT_TRUE(m->hasTitle);
    EXPECT_EQ(m->title, "");
    EXPECT_FALSE(m->hasCount || m->hasFlag || m->hasData || m->hasPair || m->hasExt || m->hasEvents);
    EXPECT_EQ(m->shape, 0);
    EXPECT_TRUE(m->items.empty());
    Free(m);
}

// Pins down how lenient the conversions are: a text that does not fit gives a substitute value and
// the document is still read. For instance an unknown boolean such as yes reads as 0, and 12abc
// reads as 12.
TEST_F(ZelXsdParserTest, ConvertsBuiltInTexts)
{
    // The integer types differ. As count, 010 is octal and gives 8, while as big it gives 10.
    // Count stops at the 32-bit limits, but port keeps the low 16 bits, so 65537 gives 1. For u,
    // both -1 and 4294967296 give 0xFFFFFFFF. TWE=TWE= is two padded groups of two bytes each,
    // hence length 4.
    struct Case
    {
        const char *body;
        // A predicate instead of an expected value lets each row look at whichever members it
        // concerns, such as data and the code that follows it.
        std::function<bool(const XsdMsg *)> check;
    } cases[] = {
        // xsd:boolean has the lexical forms true, false, 1 and 0.
        {"<flag>1</flag>", [](const XsdMsg *m) { return m->flag == 1; }},
        {"<flag>0</flag>", [](const XsdMsg *m) { return m->flag == 0; }},
        {"<flag>True</flag>", [](const XsdMsg *m) { return m->flag == 1; }},
        {"<flag>yes</flag>", [](const XsdMsg *m) { return m->flag == 0; }},
        {"<flag></flag>", [](const XsdMsg *m) { return m->hasFlag && m->flag == 0; }},
        {"<count>010</count>", [](const XsdMsg *m) { return m->count == 8; }},
        {"<count>0x10</count>", [](const XsdMsg *m) { return m->count == 16; }},
        {"<count>4294967296</count>", [](const XsdMsg *m) { return m->count == INT32_MAX; }},
        {"<count>-4294967296</count>", [](const XsdMsg *m) { return m->count == INT32_MIN; }},
        {"<count>12abc</count>", [](const XsdMsg *m) { return m->count == 12; }},
        {"<u>-1</u>", [](const XsdMsg *m) { return m->u == 0xFFFFFFFFu; }},
        {"<u>4294967296</u>", [](const XsdMsg *m) { return m->u == 0xFFFFFFFFu; }},
        {"<u>4294967295</u>", [](const XsdMsg *m) { return m->u == 0xFFFFFFFFu; }},
        // Short decimal texts on both sides of the nine-digit quick path.
        {"<u>7</u>", [](const XsdMsg *m) { return m->u == 7u; }},
        {"<u>0</u>", [](const XsdMsg *m) { return m->u == 0u; }},
        {"<u>999999999</u>", [](const XsdMsg *m) { return m->u == 999999999u; }},
        {"<u>1234567890</u>", [](const XsdMsg *m) { return m->u == 1234567890u; }},
        {"<u>017</u>", [](const XsdMsg *m) { return m->u == 15u; }},
        {"<u> 12</u>", [](const XsdMsg *m) { return m->u == 12u; }},
        {"<u>12 </u>", [](const XsdMsg *m) { return m->u == 12u; }},
        {"<u>+5</u>", [](const XsdMsg *m) { return m->u == 5u; }},
        {"<count>999999999</count>", [](const XsdMsg *m) { return m->count == 999999999; }},
        {"<count>2147483648</count>", [](const XsdMsg *m) { return m->count == INT32_MAX; }},
        {"<count>-7</count>", [](const XsdMsg *m) { return m->count == -7; }},
        {"<port>65537</port>", [](const XsdMsg *m) { return m->port == 1; }},
        {"<big>010</big>", [](const XsdMsg *m) { return m->big == 10; }},
        {"<data></data>", [](const XsdMsg *m) { return m->hasData && ZelDataBufferGetLength(&m->data) == 0; }},
        {"<data>TWE=TWE=</data>", [](const XsdMsg *m) { return ZelDataBufferGetLength(&m->data) == 4; }},
        // Not base64: logged, the value stays empty, the parse goes on.
        {"<data>TQ</data><code>x</code>",
         [](const XsdMsg *m) { return ZelDataBufferGetLength(&m->data) == 0 && m->code == "x"; }},
    };
    for (const Case &c : cases)
    {
        XsdMsg *m = ParseBody(c.body);
        ASSERT_NE(m, nullptr) << c.body;
        EXPECT_TRUE(c.check(m)) << c.body;
        Free(m);
    }
}

// Elements are matched by the part after the prefix: p and q stand for different namespaces, yet
// both children bind. The short names m and t serve for msg and title.
TEST_F(ZelXsdParserTest, MatchesLocalNamesAndShortNames)
{
    XsdMsg *m = Parse("<p:m xmlns:p=\"urn:x\" XMLNS:q='urn:y' id=\"5\"><p:t>short</p:t><q:count>2</q:count></p:m>");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, 5u);
    EXPECT_EQ(m->title, "short");
    EXPECT_EQ(m->count, 2);
    // Neither declaration is treated as an ordinary attribute, not even the one spelled in
    // capitals.
    EXPECT_FALSE(m->hasUnparsedAttr);
    Free(m);
}

TEST_F(ZelXsdParserTest, UndeclaredAttributesGoToTheWildcardOrFail)
{
    // A prefixed attribute is not the declared one; the last undeclared wins.
    XsdMsg *m = Parse("<msg id='1' p:id='2' other='3'><title/></msg>");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, 1u);
    // There is one slot for undeclared attributes: p:id='2' is stored first and then replaced by
    // other='3'.
    EXPECT_EQ(m->unparsedAttr, "3");
    Free(m);
    XsdLogCapture log;
    // Nor does the wildcard take an attribute named twice: the document is
    // not well formed.
    EXPECT_EQ(ErrorOf("<msg id='1' other='3' other='3'><title/></msg>"), "XML: Duplicate attribute other");
    // Point has no attribute wildcard, so an undeclared name is an error here, whereas msg would
    // have taken it.
    EXPECT_EQ(ErrorOf("<msg id='1'><title/><point x='1' z='2'/></msg>"), "Attribute \"z\" NOT FOUND.");
    // Attribute values are held to more than element texts: abc for the integer y refuses the
    // document, while a malformed count is merely cut or replaced.
    EXPECT_EQ(ErrorOf("<msg id='1'><title/><point x='1' y='abc'/></msg>"), "XML: Semantic error");
    EXPECT_TRUE(log.Has("Error in setting XML value"));
}

// Required attributes can be judged missing only once the whole start tag has been read, so the
// failure comes at its end and not at an attribute.
TEST_F(ZelXsdParserTest, MissingRequiredAttributeFailsAtTheEndOfTheStartTag)
{
    XsdLogCapture log;
    // Closed by ">" right after the name: the refusal adds no text.
    EXPECT_EQ(ErrorOf("<msg><title/></msg>"), "");
    EXPECT_TRUE(log.Has("Missing attributes for element <msg>:"));
    // After the heading comes a line of its own for the missing name. Has compares whole lines, so
    // the two leading blanks are part of the expectation.
    EXPECT_TRUE(log.Has("  \"id\""));
    // Here an attribute precedes the closing bracket, and the same kind of refusal does leave an
    // error text.
    EXPECT_EQ(ErrorOf("<msg id='1'><title/><point y='1'/></msg>"), "XML: Semantic error");
    // Optional attributes may be missing.
    XsdMsg *m = Parse("<msg id='1'><title/><point x='4'/></msg>");
    ASSERT_NE(m, nullptr);
    Free(m);
}

// Each row breaks one rule, among them a missing required element, a second branch of a choice,
// base content after its extension, an attribute on anyType, a child inside simple content and a
// value outside an enumeration.
TEST_F(ZelXsdParserTest, RefusesElementsTheSchemaDoesNotAllow)
{
    XsdLogCapture log;
    struct Case
    {
        const char *doc;
        const char *error;
        // An additional log line expected before the error itself; null where the row checks none.
        const char *logged;
    } cases[] = {
        {"<zz/>", "Could not find element zz in schema", "Occurrences of msg < 1"},
        {"<msg id='1'><count>1</count></msg>", "Could not find element count in schema", "Occurrences of title < 1"},
        {"<msg id='1'><title/><point x='1'><zz/></point></msg>", "Could not find element zz in schema", nullptr},
        {"<msg id='1'><title/><shape><circle r='1'/><square side='2'/></shape></msg>",
         "Could not find element square in schema", nullptr},
        {"<msg id='1'><title/><ext><b>1</b><a>x</a></ext></msg>", "Could not find element a in schema", nullptr},
        {"<msg id='1'><title/><opaque a='1'/></msg>", "Attribute \"a\" NOT FOUND.", nullptr},
        {"<msg id='1'><title/><note><b/></note></msg>", "Could not find element b in schema", nullptr},
        {"<msg id='1'><title/><count><x/></count></msg>", "Could not find element x in schema", nullptr},
        {"<msg id='1'><title/><level>medium</level></msg>", "Validation failure for value of level", nullptr},
    };
    for (const Case &c : cases)
    {
        // Without this a row could pass on a message logged by an earlier one.
        log.lines.clear();
        EXPECT_EQ(ErrorOf(c.doc), c.error) << c.doc;
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(log.Has(c.logged)) << c.doc;
        }
        // The error text is expected in the log as well, not just in the tokenizer.
        EXPECT_TRUE(log.Has(c.error)) << c.doc;
    }
}

TEST_F(ZelXsdParserTest, WildcardKeepsWholeElementsAsXml)
{
    // After the wildcard has taken one element it stays current, so it also
    // takes a later declared element; a second title exceeds its maximum.
    XsdMsg *m = Parse(
        "<msg id='1'><title>t</title><build n=\"7\" q:x='&lt;&quot;'>a&amp;b&gt;c<x/></build>"
        "<count>9</count><q:z xmlns:q='urn:q'><![CDATA[1<2]]></q:z></msg>");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->title, "t");
    // The count element was kept by the wildcard as XML, so the declared member stays unset.
    EXPECT_FALSE(m->hasCount);
    // The kept XML is written anew, not copied: quotes become double, an empty tag becomes a start
    // and end pair, CDATA becomes escaped text, a lone &gt; becomes a plain bracket, and the xmlns
    // declaration is left out.
    EXPECT_EQ(m->unparsed, (std::vector<std::string>{"<build n=\"7\" q:x=\"&lt;&quot;\">a&amp;b>c<x></x></build>",
                                                    "<count>9</count>", "<q:z>1&lt;2</q:z>"}));
    Free(m);
    m = Parse("<msg id='1'><title>a</title><title>b</title></msg>");
    ASSERT_NE(m, nullptr);
    // The first title keeps its value; the surplus one goes to the wildcard instead of overwriting
    // it.
    EXPECT_EQ(m->title, "a");
    EXPECT_EQ(m->unparsed, (std::vector<std::string>{"<title>b</title>"}));
    Free(m);
}

// With the option, xmlns declarations are written out with the other attributes, on the outer
// element and on nested ones, so the prefixes in the kept text remain declared.
TEST_F(ZelXsdParserTest, WildcardKeepsNamespaceDeclarationsOnRequest)
{
    const std::string doc = "<msg id='1'><title>t</title><q:z xmlns:q='urn:q' a='1'><q:y xmlns:r=\"urn:r\"/></q:z></msg>";
    auto *m = static_cast<XsdMsg *>(ZelXsdParseBufferWithOptions(doc.data(), (ZelUint32)doc.size(), XsdTestSchemaRoot,
                                                                   alloc.Get(),
                                                                   ZELXSD_PARSE_RAW_KEEPS_NAMESPACE_DECLARATIONS));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->unparsed,
              (std::vector<std::string>{"<q:z xmlns:q=\"urn:q\" a=\"1\"><q:y xmlns:r=\"urn:r\"></q:y></q:z>"}));
    Free(m);
}

TEST_F(ZelXsdParserTest, AnyTypeElementKeepsItsContentAsXml)
{
    XsdMsg *m = ParseBody("<code>before</code><opaque>a<b x='1'>c &amp; d<e/></b>]]&gt;</opaque><after/>");
    ASSERT_NE(m, nullptr);
    // Escapes are kept so that the text can be parsed again. The bracket after ]] stays escaped
    // because XML forbids that sequence in character data, although a bracket elsewhere may be
    // written plain.
    EXPECT_EQ(m->opaque, "a<b x=\"1\">c &amp; d<e></e></b>]]&gt;");
    EXPECT_EQ(m->code, "before");
    // Elements after the anyType content go back to normal matching, and an unknown one reaches
    // the wildcard.
    EXPECT_EQ(m->unparsed, (std::vector<std::string>{"<after></after>"}));
    Free(m);
}

// The option affects the element's own text, whose entities are resolved, while child elements are
// still written as XML. So &lt; becomes a bracket outside the b element, but &amp; inside it stays
// escaped.
TEST_F(ZelXsdParserTest, AnyTypeTextCanBeKeptResolvedWithItsChildrenAsXml)
{
    const std::string doc = "<msg id=\"1\"><title>T</title><opaque>a &lt; b<b x='1'>c &amp; d<e/></b>]]&gt;&amp;"
                            "</opaque></msg>";
    auto *m = static_cast<XsdMsg *>(ZelXsdParseBufferWithOptions(doc.data(), (ZelUint32)doc.size(),
                                                                   XsdTestSchemaRoot, alloc.Get(),
                                                                   ZELXSD_PARSE_ANYTYPE_TEXT_RESOLVED));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->opaque, "a < b<b x=\"1\">c &amp; d<e></e></b>]]>&");
    Free(m);
}

// Several occurrences make the lists grow, and the label on the middle point shows that a child
// binds to its own element and not to a neighbour.
TEST_F(ZelXsdParserTest, ListsCollectEveryOccurrence)
{
    XsdMsg *m = ParseBody("<item>1</item><item>2</item><item>3</item><item>4</item><item>5</item>"
                          "<point x='1'/><point x='2'><label>b</label></point><point x='3'/>");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->items.size(), 5u);
    EXPECT_EQ(m->items[4], "5");
    ASSERT_EQ(m->points.size(), 3u);
    EXPECT_EQ(m->points[1].label, "b");
    EXPECT_EQ(m->points[2].x, 3u);
    Free(m);
}

// The member a belongs to the base type and b to the extension. Either may be missing, but when
// both occur a must come first; the reverse order is among the refused documents above.
TEST_F(ZelXsdParserTest, DerivedTypeReadsItsBaseContentFirst)
{
    struct Case
    {
        const char *body;
        // The text expected in extA, which is empty when the element is absent.
        const char *a;
        bool hasB;
    } cases[] = {
        {"<ext><a>A</a><b>1</b></ext>", "A", true},
        {"<ext><a>A</a></ext>", "A", false},
        {"<ext><b>1</b></ext>", "", true},
        {"<ext/>", "", false},
    };
    for (const Case &c : cases)
    {
        XsdMsg *m = ParseBody(c.body);
        ASSERT_NE(m, nullptr) << c.body;
        EXPECT_TRUE(m->hasExt);
        EXPECT_EQ(m->extA, c.a) << c.body;
        EXPECT_EQ(m->hasExtB, c.hasB) << c.body;
        Free(m);
    }
}

TEST_F(ZelXsdParserTest, GroupWithItsOwnValueIsCommittedEvenWhenShort)
{
    // A required element missing at the end of its parent is not reported.
    XsdMsg *m = ParseBody("<k>K</k>");
    ASSERT_NE(m, nullptr);
    // The group counts as present once its first element was read, and the member that never came
    // keeps its empty default.
    EXPECT_TRUE(m->hasPair);
    EXPECT_EQ(m->pairK, "K");
    EXPECT_EQ(m->pairV, "");
    Free(m);
}

TEST_F(ZelXsdParserTest, TrailingMinimumsAreKeptOnRequest)
{
    // Without the option a required particle that no later sibling passes
    // over goes unnoticed; with it the element's end refuses the document.
    struct Case
    {
        std::string doc;
        // Whether the document is still accepted once the option is on; without it every row is
        // expected to read.
        bool readsWithOption;
        std::string error;
    } cases[] = {
        {"<msg id=\"1\"><title>T</title><k>K</k></msg>", false, "Occurrences of v < 1"},
        {"<msg id=\"1\"></msg>", false, "Occurrences of title < 1"},
        {"<msg id=\"1\"><title>T</title><k>K</k><v>V</v></msg>", true, ""},
        {"<msg id=\"1\"><title>T</title></msg>", true, ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.doc);
        // The same document is first read without the option, so a row proves that the option
        // makes the difference. A document holding just a title passes both ways, as the minimum
        // of v applies only once its group has been entered.
        XsdMsg *lenient = Parse(c.doc);
        EXPECT_NE(lenient, nullptr);
        Free(lenient);
        XsdMsg *m = static_cast<XsdMsg *>(ZelXsdParseBufferWithOptions(
            c.doc.data(), (ZelUint32)c.doc.size(), XsdTestSchemaRoot, alloc.Get(),
            ZELXSD_PARSE_CONTENT_KEEPS_TRAILING_MINIMUMS));
        EXPECT_EQ(m != nullptr, c.readsWithOption);
        Free(m);
        if (c.readsWithOption)
            continue;
        // The call above yields no more than null for a refusal, so the document is parsed again
        // through a parser whose error text can be read.
        ZelXsdParser p;
        ASSERT_NE(ZelXsdParserConstruct(&p, XsdTestSchemaRoot, alloc.Get()), nullptr);
        // Set between construction and the first parse, so that it governs the whole document.
        p.options = ZELXSD_PARSE_CONTENT_KEEPS_TRAILING_MINIMUMS;
        ZelXmlBufferReader r;
        EXPECT_FALSE(ZelXsdParserParse(&p, ZelXmlBufferReaderConstruct(&r, c.doc.data(), (ZelUint32)c.doc.size(),
                                                                        ZEL_TRUE)));
        EXPECT_EQ(XmlStr(ZelXmlParserGetError(&p.tokenizer)), c.error);
        ZelXsdParserDestruct(&p);
    }
}

// A buffer parse stands for exactly one complete document. Two in a row give null, and the first,
// already built, must be released, which the check in TearDown confirms. Streams of documents need
// a packet callback instead.
TEST_F(ZelXsdParserTest, BufferParseOfAnIncompleteOrDoubledDocumentGivesNothing)
{
    const char *const docs[] = {"", "   ", "<msg id='1'><title>x</title>", "<msg id='1'><title/></msg><msg id='2'><title/></msg>",
                                "<!-- only a comment -->"};
    for (const char *doc : docs)
        EXPECT_EQ(Parse(doc), nullptr) << doc;
    EXPECT_EQ(ZelXsdParseCStr(nullptr, XsdTestSchemaRoot, alloc.Get()), nullptr);
    XsdMsg *m = static_cast<XsdMsg *>(ZelXsdParseCStr("<m id='9'><t/></m>", XsdTestSchemaRoot, alloc.Get()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, 9u);
    Free(m);
}

struct Packets
{
    std::vector<std::string> titles;
    // What OnPacket reports back to the parser; false refuses the packet.
    bool answer = true;
};

ZelBool OnPacket(ZelXsdParser *, void *root, void *user)
{
    auto *p = static_cast<Packets *>(user);
    // Copies the title and does not destroy the root. The parser keeps ownership, and a message
    // left over would show in the fixture's allocation count.
    p->titles.push_back(static_cast<XsdMsg *>(root)->title);
    return p->answer ? ZEL_TRUE : ZEL_FALSE;
}

TEST_F(ZelXsdParserTest, StreamDeliversEveryDocumentWhateverTheChunks)
{
    // The second title's last character is split by the chunks of 1 and 2
    // bytes.
    const std::string stream = "<msg id='1'><title>one</title></msg>\n<m id='2'><t>tw\xE2\x82\xAC</t><count>2</count></m>"
                               "<msg id='3'><title>three</title><unknownButKept/></msg>";
    // The first size feeds the whole stream in one call; the others cut through tags, names and
    // texts at changing places.
    for (size_t chunk : {stream.size(), (size_t)1, (size_t)2, (size_t)5, (size_t)17})
    {
        Packets packets;
        ZelXsdParser p;
        ASSERT_NE(ZelXsdParserConstruct(&p, XsdTestSchemaRoot, alloc.Get()), nullptr);
        ZelXsdParserSetPacketCallback(&p, OnPacket, &packets);
        ZelXmlBufferReader r;
        // Starts empty and with the end flag off, so running out of bytes means that more may
        // come, not that the document is cut short.
        ZelXmlBufferReaderConstruct(&r, nullptr, 0, ZEL_FALSE);
        for (size_t at = 0; at < stream.size(); at += chunk)
        {
            ZelXmlBufferReaderSetBytes(&r, stream.data() + at, (ZelUint32)std::min(chunk, stream.size() - at),
                                       ZEL_FALSE);
            // Each call has to succeed, including those that stop in the middle of a tag or a
            // character.
            ASSERT_TRUE(ZelXsdParserParse(&p, &r.reader)) << XmlStr(ZelXmlParserGetError(&p.tokenizer));
        }
        EXPECT_EQ(packets.titles, (std::vector<std::string>{"one", "tw\xE2\x82\xAC", "three"})) << chunk;
        ZelXsdParserDestruct(&p);
    }
}

// One parser takes three buffers in turn, showing that neither a refusal by the callback nor a
// failed document spoils what follows.
TEST_F(ZelXsdParserTest, StreamGoesOnAfterARefusedPacketAndABadDocument)
{
    XsdLogCapture log;
    Packets packets;
    packets.answer = false;
    ZelXsdParser p;
    ASSERT_NE(ZelXsdParserConstruct(&p, XsdTestSchemaRoot, alloc.Get()), nullptr);
    ZelXsdParserSetPacketCallback(&p, OnPacket, &packets);
    ZelXmlBufferReader r;
    const std::string one = "<msg id='1'><title>one</title></msg>";
    // A callback that answers false is logged, but the parse itself still succeeds.
    EXPECT_TRUE(ZelXsdParserParse(&p, ZelXmlBufferReaderConstruct(&r, one.data(), (ZelUint32)one.size(), ZEL_FALSE)));
    EXPECT_TRUE(log.Has("In packet callback."));
    const std::string bad = "<msg id='2'><nope/></msg>";
    ZelXmlBufferReaderSetBytes(&r, bad.data(), (ZelUint32)bad.size(), ZEL_FALSE);
    EXPECT_FALSE(ZelXsdParserParse(&p, &r.reader));
    EXPECT_EQ(XmlStr(ZelXmlParserGetError(&p.tokenizer)), "Could not find element nope in schema");
    const std::string two = "<msg id='3'><title>two</title></msg>";
    ZelXmlBufferReaderSetBytes(&r, two.data(), (ZelUint32)two.size(), ZEL_FALSE);
    // The next document is read from a fresh start: whatever was half built for the bad one is
    // gone, and the reader now has new bytes.
    EXPECT_TRUE(ZelXsdParserParse(&p, &r.reader));
    // The bad document never reached the callback.
    EXPECT_EQ(packets.titles, (std::vector<std::string>{"one", "two"}));
    // A successful parse clears the error left by the previous one.
    EXPECT_EQ(XmlStr(ZelXmlParserGetError(&p.tokenizer)), "");
    ZelXsdParserDestruct(&p);
}

// Nested(2) gives two opening tags followed by two closing ones; zero levels give an empty text.
std::string Nested(int levels)
{
    std::string doc;
    for (int i = 0; i < levels; ++i)
        doc += "<node>";
    for (int i = 0; i < levels; ++i)
        doc += "</node>";
    return doc;
}

TEST_F(ZelXsdParserTest, NestingDeeperThanTheContextStackIsRefused)
{
    // Each level takes an element and a sequence context: 50 levels fit in
    // 100 contexts, 51 do not.
    void *root = ZelXsdParseBuffer(Nested(50).data(), (ZelUint32)Nested(50).size(), XsdTestNodeRoot, alloc.Get());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(XsdTestNodeDepthAndDestroy(root, alloc.Get()), 50);
    XsdLogCapture log;
    for (int levels : {51, 80, 128})
        EXPECT_EQ(ErrorOf(Nested(levels), XsdTestNodeRoot), "Maximum context depth exceeded") << levels;
    EXPECT_TRUE(log.Has("Maximum context depth exceeded"));
    // One level beyond the 128 used below for raw content. The context limit is met first, at
    // level 51, so the error text is the same.
    EXPECT_EQ(ErrorOf(Nested(129), XsdTestNodeRoot), "Maximum context depth exceeded");
    // Inside raw content only the tokenizer's own limit applies.
    std::string raw = "<msg id='1'><title/><opaque>";
    // Together with msg and opaque, 126 elements make a depth of 128. Raw content takes no
    // contexts per level, or this would fail as the node documents do.
    for (int i = 0; i < 126; ++i)
        raw += "<r>";
    for (int i = 0; i < 126; ++i)
        raw += "</r>";
    raw += "</opaque></msg>";
    XsdMsg *m = Parse(raw);
    ASSERT_NE(m, nullptr);
    // Each level contributes 7 bytes, 3 for its start tag and 4 for its end tag, 882 in total.
    EXPECT_EQ(m->opaque.size(), 126u * 7);
    Free(m);
}

// A first run counts the allocations; then the document is parsed once per allocation with that
// one refused. This reaches each failure point in turn and demands that nothing stays allocated
// after it.
TEST_F(ZelXsdParserTest, CleansUpWhenMemoryRunsOutAnywhere)
{
    // Covers as many kinds of member as possible, since a kind missing here would have its
    // clean-up untested. The second document adds the step from one packet to the next.
    const std::string doc =
        "<msg id='1' z='u'><title>T</title><count>1</count><data>TWFu</data><item>a</item><item>b</item>"
        "<point x='1'><label>l</label></point><shape><circle r='2'/></shape><events><join>j</join></events>"
        "<k>K</k><v>V</v><ext><a>A</a><b>2</b></ext><note>n</note><holder name='h'/><opaque><o/></opaque>"
        "<other>x</other></msg><msg id='2'><title/></msg>";
    long calls;
    {
        ZelXsdParser p;
        // Refuses nothing, and sets the call count to zero so that construction is included in it.
        alloc.FailAt(0);
        ASSERT_NE(ZelXsdParserConstruct(&p, XsdTestSchemaRoot, alloc.Get()), nullptr);
        Packets packets;
        ZelXsdParserSetPacketCallback(&p, OnPacket, &packets);
        ZelXmlBufferReader r;
        ASSERT_TRUE(ZelXsdParserParse(&p, ZelXmlBufferReaderConstruct(&r, doc.data(), (ZelUint32)doc.size(), ZEL_TRUE)));
        EXPECT_EQ(packets.titles.size(), 2u);
        ZelXsdParserDestruct(&p);
        // Read after the destruct, so the number covers the parser's whole life.
        calls = alloc.Calls();
    }
    for (long n = 1; n <= calls; ++n)
    {
        // Not sticky: later requests succeed again, so code that carries on after a refusal is
        // exercised too.
        alloc.FailAt(n);
        ZelXsdParser p;
        // When construction fails the destructor is not called, so the constructor has to give
        // back whatever it had already taken.
        if (ZelXsdParserConstruct(&p, XsdTestSchemaRoot, alloc.Get()) != nullptr)
        {
            Packets packets;
            ZelXsdParserSetPacketCallback(&p, OnPacket, &packets);
            ZelXmlBufferReader r;
            // The answer is ignored, because the test asks whether memory is returned and not
            // whether the parse got through.
            ZelXsdParserParse(&p, ZelXmlBufferReaderConstruct(&r, doc.data(), (ZelUint32)doc.size(), ZEL_TRUE));
            ZelXsdParserDestruct(&p);
        }
        alloc.FailAt(0);
        // Asserted inside the loop, so the first leak stops the run and its message names the
        // allocation that caused it.
        ASSERT_EQ(alloc.Outstanding(), 0) << "allocation " << n << " refused";
    }
}

}  // namespace
