// The streaming XML tokenizer: events, feeding in pieces, limits and the
// exact error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelXmlParser.h"
#include "ZelXmlTestSupport.h"

namespace {

using Events = std::vector<std::string>;

class ZelXmlParserTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(alloc.Outstanding(), 0);
        EXPECT_EQ(alloc.Mismatches(), 0);
    }
    XmlRun Feed(const std::string &doc, int pattern = 0, const std::string &refuse = std::string())
    {
        return XmlFeed(doc, pattern, alloc.Get(), refuse);
    }
    XmlCountingAllocator alloc;
};

TEST_F(ZelXmlParserTest, ReportsEveryKindOfEvent)
{
    XmlRun run = Feed(
        "<?xml version=\"1.0\"?>"
        "<r a=\"1\" b='x&lt;&#x41;&#66;'>t1<!-- c -- d --><e/>"
        "<f\tg = \"'\" ></f><?pi some data?><![CDATA[<raw>]]]>&amp;&quot;</r>");
    EXPECT_TRUE(run.ok) << run.error;
    Events expected = {"T:", "T:",        "S:r",        "A:a=1",      "A:b=x<AB", "G:r",   "T:t1",
                       "C: c -- d ", "T:",         "S:e",        "G:e",      "E:e",   "T:",
                       "S:f",         "A:g='",      "G:f",        "T:",       "E:f",   "T:",
                       "P:pi|some data", "T:",     "T:<raw>]",   "T:",       "T:&",   "T:\"", "E:r"};
    EXPECT_EQ(run.events, expected);
    EXPECT_EQ(run.error, "");
}

TEST_F(ZelXmlParserTest, DeliversTextBeforeEachReference)
{
    XmlRun run = Feed("<x>a&amp;b</x>");
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.events, (Events{"T:", "S:x", "G:x", "T:a", "T:&b", "E:x"}));
}

TEST_F(ZelXmlParserTest, AcceptsTheDialectsCorners)
{
    struct Case
    {
        const char *doc;
        Events events;
    } cases[] = {
        // Whitespace after "<" is skipped; "<!" then spaces and "--" is a comment.
        {"< a></a>", {"T:", "S:a", "G:a", "T:", "E:a"}},
        {"<a><!  --x--></a>", {"T:", "S:a", "G:a", "T:", "C:x", "T:", "E:a"}},
        // "<" and the other quote are part of a value.
        {"<a v='<\"'/>", {"T:", "S:a", "A:v=<\"", "G:a", "E:a"}},
        // References that add nothing.
        {"<a>&#;&#0;&#x;</a>", {"T:", "S:a", "G:a", "T:", "T:", "T:", "T:", "E:a"}},
        // Astral and surrogate code points are encoded as they come.
        {"<a>&#x1F600;&#xD800;</a>", {"T:", "S:a", "G:a", "T:", "T:\xF0\x9F\x98\x80", "T:\xED\xA0\x80", "E:a"}},
        // UTF-8 characters of every length in text, values, comments, CDATA
        // and processing instructions; a carriage return and DEL are
        // characters too.
        {"<a v='\xC3\xA9\x7F'>\xC3\xA9\r<!--\xE2\x82\xAC--><![CDATA[\xF0\x9F\x98\x80]]><?p \xEF\xBF\xBD?></a>",
         {"T:", "S:a", "A:v=\xC3\xA9\x7F", "G:a", "T:\xC3\xA9\r", "C:\xE2\x82\xAC", "T:", "T:\xF0\x9F\x98\x80", "T:",
          "P:p|\xEF\xBF\xBD", "T:", "E:a"}},
        // The highest code point, and an attribute name used in two tags.
        {"<a x='\xF4\x8F\xBF\xBF'><b x='1' y='2'/></a>",
         {"T:", "S:a", "A:x=\xF4\x8F\xBF\xBF", "G:a", "T:", "S:b", "A:x=1", "A:y=2", "G:b", "E:b", "T:", "E:a"}},
        // Several top-level elements; text between them is delivered too.
        {"<a/>x<b></b>", {"T:", "S:a", "G:a", "E:a", "T:x", "S:b", "G:b", "T:", "E:b"}},
        // Name characters and spaces before ">" of an end tag.
        {"<a-b.c:d_1></a-b.c:d_1 >", {"T:", "S:a-b.c:d_1", "G:a-b.c:d_1", "T:", "E:a-b.c:d_1"}},
        // "]" runs inside CDATA and "-" runs inside comments.
        // ("]]>" outside CDATA is plain content in this dialect.)
        {"<a><![CDATA[]]]]>]]></a>", {"T:", "S:a", "G:a", "T:", "T:]]", "T:]]>", "E:a"}},
        {"<a><!-----></a>", {"T:", "S:a", "G:a", "T:", "C:-", "T:", "E:a"}},
        // A processing instruction split at a tab; the "xml" target is silent.
        {"<?t\ta b?><?xml x?><a/>", {"T:", "P:t|a b", "T:", "T:", "S:a", "G:a", "E:a"}},
        // Input that ends inside a start-tag name opened nothing.
        {"<abc", {"T:"}},
    };
    for (const Case &c : cases)
    {
        XmlRun run = Feed(c.doc);
        EXPECT_TRUE(run.ok) << c.doc << ": " << run.error;
        EXPECT_EQ(run.events, c.events) << c.doc;
    }
}

// The start-tag attributes n0 to n255: as many as a tag may hold.
std::string ManyAttributes()
{
    std::string attributes;
    for (int i = 0; i < 256; ++i)
        attributes += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return attributes;
}

TEST_F(ZelXmlParserTest, RefusesWithExactTexts)
{
    const std::string attributes = ManyAttributes();
    const std::string name64(64, 'n');
    const std::string ref32(32, 'r');
    std::string deep, deepEnd;
    for (int i = 0; i < 129; ++i)
        deep += "<d>";
    struct Case
    {
        std::string doc;
        std::string error;
    } cases[] = {
        {"<a></b>", "XML: Expecting End-Tag a, but found End-Tag b"},
        {"<a></A>", "XML: Expecting End-Tag a, but found End-Tag A"},
        {"</a>", "XML: No End-Tag expected, but found End-Tag a"},
        {"<a>", "XML: Missing end-tag(s)"},
        {"<a><b/>", "XML: Missing end-tag(s)"},
        {"<!DOCTYPE a><a/>", "XML: Syntax error"},
        {"<![CDATX[x]]><a/>", "XML: Syntax Error"},
        {"<a>&foo;</a>", "XML: Unknown entity reference foo"},
        {"<a>&AMP;</a>", "XML: Unknown entity reference AMP"},
        {"<a v='&bar;'/>", "XML: Unknown entity reference bar"},
        {"<a>&#X41;</a>", "XML: Invalid Character Reference"},
        {"<a>&#x110000;</a>", "XML: Invalid Character Reference"},
        {"<a>&#12a;</a>", "XML: Invalid Character Reference"},
        {"<a>&#99999999999;</a>", "XML: Invalid Character Reference"},
        {"<?pi?><a/>", "XML: Invalid Processing Instruction"},
        {"<" + name64 + "n/>", "XML: Maximum name length exceeded"},
        {"<a " + name64 + "n='1'/>", "XML: Maximum name length exceeded"},
        {"<" + name64 + "></" + name64 + "n>", "XML: Maximum name length exceeded"},
        {"<a>&" + ref32 + "r;</a>", "XML: Maximum reference name length exceeded"},
        {"<a>&#" + std::string(32, '1') + ";</a>", "XML: Maximum reference name length exceeded"},
        {"<a>" + std::string(10241, 't') + "</a>", "XML: Maximum content length exceeded"},
        {"<a><![CDATA[" + std::string(10241, 't') + "]]></a>", "XML: Maximum content length exceeded"},
        {"<a><!--" + std::string(10241, 't') + "--></a>", "XML: Maximum comment length exceeded"},
        {"<?p " + std::string(10240, 't') + "?>", "XML: Maximum processing instruction length exceeded"},
        {"<a v='" + std::string(10241, 't') + "'/>", "XML: Maximum attribute value length exceeded"},
        {"<a v='" + std::string(10240, 't') + "&amp;'/>", "XML: Maximum attribute length exceeded"},
        {"<a v='" + std::string(10240, 't') + "&#65;'/>", "XML: Maximum attribute value length exceeded"},
        {deep, "XML: Maximum stack depth exceeded"},
        {"<\xC3\xA9/>", "XML: Syntax error"},
        {"<a \xC3\xA9='1'/>", "XML: Syntax error"},
        {"<a v=1/>", "XML: Syntax error"},
        {"<a v/>", "XML: Syntax error"},
        {"<1a/>", "XML: Syntax error"},
        {"<a/ x>", "XML: Syntax error"},
        {"<a>&;</a>", "XML: Syntax error"},
        {"<a>& b;</a>", "XML: Syntax error"},
        {"<!-x--><a/>", "XML: Syntax error"},
        // Bytes that are not UTF-8, wherever they stand.
        {"<a>\x80</a>", "XML: Invalid UTF-8"},
        {"<a>\xFF</a>", "XML: Invalid UTF-8"},
        {"<a>\xC1\xBF</a>", "XML: Invalid UTF-8"},
        {"<a>\xC3</a>", "XML: Invalid UTF-8"},
        {"<a>\xE2\x82</a>", "XML: Invalid UTF-8"},
        {"<a>\xE0\x9F\xBF</a>", "XML: Invalid UTF-8"},
        {"<a>\xED\xA0\x80</a>", "XML: Invalid UTF-8"},
        {"<a>\xF0\x8F\xBF\xBF</a>", "XML: Invalid UTF-8"},
        {"<a>\xF4\x90\x80\x80</a>", "XML: Invalid UTF-8"},
        {"<a>\xF5\x80\x80\x80</a>", "XML: Invalid UTF-8"},
        {"<a v='\xE9'/>", "XML: Invalid UTF-8"},
        {"<a><!--\xE9--></a>", "XML: Invalid UTF-8"},
        {"<a><![CDATA[\xE9]]></a>", "XML: Invalid UTF-8"},
        {"<?p \xE9?><a/>", "XML: Invalid UTF-8"},
        {"<a/>\xE2\x82", "XML: Invalid UTF-8"},
        // Characters XML leaves out.
        {std::string("<a>\0</a>", 8), "XML: Invalid character"},
        {std::string("<a v='\0'/>", 10), "XML: Invalid character"},
        {"<a>\x01</a>", "XML: Invalid character"},
        {"<a>\x1F</a>", "XML: Invalid character"},
        {"<a>\xEF\xBF\xBE</a>", "XML: Invalid character"},
        {"<a>\xEF\xBF\xBF</a>", "XML: Invalid character"},
        {"<a \x0B v='1'/>", "XML: Invalid character"},
        // An attribute named twice.
        {"<a v='1' v='2'/>", "XML: Duplicate attribute v"},
        {"<a v='1' w='2' v = '1'></a>", "XML: Duplicate attribute v"},
        {"<a p:v='1' p:v='1'/>", "XML: Duplicate attribute p:v"},
        {"<a " + attributes + " n256='1'/>", "XML: Maximum attribute count exceeded"},
    };
    for (const Case &c : cases)
    {
        XmlRun run = Feed(c.doc);
        EXPECT_FALSE(run.ok) << c.doc.substr(0, 80);
        EXPECT_EQ(run.error, c.error) << c.doc.substr(0, 80);
    }
}

TEST_F(ZelXmlParserTest, AcceptsEveryLimitExactly)
{
    std::string deep, deepEnd;
    for (int i = 0; i < 128; ++i)
    {
        deep += "<d>";
        deepEnd += "</d>";
    }
    const std::string docs[] = {
        "<" + std::string(64, 'n') + "/>",
        "<a " + std::string(64, 'n') + "='1'/>",
        "<a>" + std::string(10240, 't') + "</a>",
        "<a v='" + std::string(10240, 't') + "'/>",
        "<a>" + std::string(10239, 't') + "&#65;</a>",
        "<a>&#" + std::string(31, '0') + ";</a>",
        "<a><!--" + std::string(10240, 't') + "--></a>",
        deep + deepEnd,
        "<a" + ManyAttributes() + "/>",
    };
    for (const std::string &doc : docs)
    {
        XmlRun run = Feed(doc);
        EXPECT_TRUE(run.ok) << doc.substr(0, 60) << ": " << run.error;
    }
}

TEST_F(ZelXmlParserTest, ReportsThePositionAfterTheFailingByte)
{
    XmlRun run = Feed("<a>\n\t<b></c>");
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.line, 2u);
    EXPECT_EQ(run.column, 1u + 4 + 7);
    // A faulty character at the byte that breaks it: the second byte of an
    // encoded surrogate, the end tag after a cut sequence; a name given twice
    // at the byte after it.
    run = Feed("<a>\n\xC3\xA9\xED\xA0\x80</a>");
    EXPECT_EQ(run.error, "XML: Invalid UTF-8");
    EXPECT_EQ(run.line, 2u);
    EXPECT_EQ(run.column, 1u + 4);
    run = Feed("<a>\xE2\x82</a>");
    EXPECT_EQ(run.column, 1u + 6);
    run = Feed("<a v='1'\n  v='1'/>");
    EXPECT_EQ(run.line, 2u);
    EXPECT_EQ(run.column, 1u + 4);
    run = Feed("<a>\n" + std::string(10240, 't') + "x</a>");
    EXPECT_EQ(run.error, "XML: Maximum content length exceeded");
    EXPECT_EQ(run.line, 2u);
    // The line feed is content too, so the last "t" is the byte too many.
    EXPECT_EQ(run.column, 10241u);
}

TEST_F(ZelXmlParserTest, GivesTheSameResultWhateverTheFeeding)
{
    const std::string docs[] = {
        "<?xml version='1.0'?>\n<r a=\"1\" b='x&lt;&#x41;'>t\t1<!-- c --><e/><f g=\"'\"></f>"
        "<?pi data?><![CDATA[<raw>]]]>&amp;\n</r>",
        "<a/>text<b>x</b>",
        "<a>" + std::string(10240, 't') + "</a><a v='" + std::string(10240, 'v') + "'/>",
        "<a>\n" + std::string(10240, 't') + "x</a>",
        "<a v='" + std::string(10241, 'v') + "'/>",
        "<a></b>",
        "<a>&unknown;</a>",
        "<a><b></a>",
        "<a>",
        "<r>\n<!-- a\tb\n- c -->\n<?p x\ty\n?>\n<![CDATA[a\n]b\t]]>\n<long.name-1:x at-tr.1:y='v'/></r>",
        "<r>\n<" + std::string(65, 'n') + "/></r>",
        "<r>\n<a " + std::string(65, 'n') + "='1'/></r>",
        "<" + std::string(64, 'n') + ">\n</" + std::string(65, 'n') + ">",
        "<a><!--\t" + std::string(10241, 't') + "--></a>",
        "<?p \n" + std::string(10240, 't') + "?>",
        "<a><![CDATA[\n" + std::string(10240, 't') + "]]></a>",
        // Plain start and end tags around the name limit, spaced, mismatched.
        "<" + std::string(64, 'n') + ">x</" + std::string(64, 'n') + ">",
        "<r>\n<" + std::string(65, 'n') + ">x</r>",
        "<a>\n<b>t</b >< c></c></ c></a>",
        "<a:b><c.d-1>1</c.d-1></a:b>",
        "<a></ab>",
        "<a><_b></_b></a>",
        // Characters of every length split by the chunks, and faults found
        // inside a run, at its end and across chunks.
        "<a v='\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80'>\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9x\n\xC3\xA9</a>",
        "<a>" + std::string(10238, 't') + "\xE2\x82\xAC</a>",
        "<a>\n\xE2\x82\xAC" "ab\xE2\x82</a>",
        "<a>abc\xF0\x9F\x98x</a>",
        "<a><!--\xE2\x82\xAC\xC0--></a>",
        "<a>x\xEF\xBF\xBF</a>",
        std::string("<a>\n\xC3\xA9\0</a>", 11),
        "<a/>\xF0\x9F\x98",
        "<a v='1'\n w='1' v='3'/>",
    };
    for (const std::string &doc : docs)
    {
        XmlRun whole = Feed(doc, 0);
        EXPECT_EQ(Feed(doc, -1), whole) << doc.substr(0, 60);
        for (int chunk : {1, 2, 3, 7, 64, 4097})
            EXPECT_EQ(Feed(doc, chunk), whole) << doc.substr(0, 60) << " in chunks of " << chunk;
    }
}

TEST_F(ZelXmlParserTest, RefusedCallbackAddsSemanticErrorOnlyToAnEmptyText)
{
    XmlRun run = Feed("<a><b x='1'/></a>", 0, "A:x=1");
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, "XML: Semantic error");
    // The start-tag-end refusal right after a name adds no text.
    run = Feed("<a></a>", 0, "G:a");
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, "");
    run = Feed("<a x='1'></a>", 0, "G:a");
    EXPECT_EQ(run.error, "XML: Semantic error");
    run = Feed("<a/>", 0, "G:a");
    EXPECT_EQ(run.error, "XML: Semantic error");
    run = Feed("<a><!--c--></a>", 0, "C:c");
    EXPECT_EQ(run.error, "XML: Semantic error");
    run = Feed("<a/>", 0, "E:a");
    EXPECT_EQ(run.error, "XML: Semantic error");
    run = Feed("<?p d?><a/>", 0, "P:p|d");
    EXPECT_EQ(run.error, "XML: Invalid Processing Instruction");
}

TEST_F(ZelXmlParserTest, EntityCallbackDecidesTheMessage)
{
    ZelXmlParser p;
    ASSERT_NE(ZelXmlParserConstruct(&p, 4, NULL, alloc.Get()), nullptr);
    static int calls;
    calls = 0;
    ZelXmlParserSetEntityCallback(&p, [](ZelXmlParser *, const ZelString *n, const char **) {
        ++calls;
        return ZelStringEqualCStr(n, "yes") ? ZEL_TRUE : ZEL_FALSE;
    });
    ZelXmlBufferReader b;
    const char yes[] = "<a>&yes;</a>";
    EXPECT_FALSE(ZelXmlParserParse(&p, ZelXmlBufferReaderConstruct(&b, yes, sizeof yes - 1, ZEL_TRUE)));
    EXPECT_EQ(XmlStr(ZelXmlParserGetError(&p)), "XML: Entity reference replacement not supported");
    ZelXmlParserSetError(&p, "");
    const char no[] = "<a>&no;</a>";
    EXPECT_FALSE(ZelXmlParserParse(&p, ZelXmlBufferReaderConstruct(&b, no, sizeof no - 1, ZEL_TRUE)));
    EXPECT_EQ(XmlStr(ZelXmlParserGetError(&p)), "XML: Unknown entity reference no");
    EXPECT_EQ(calls, 2);
    ZelXmlParserDestruct(&p);
}

TEST_F(ZelXmlParserTest, NextDocumentStartsAfterAnErrorAndTheErrorTextStays)
{
    XmlEventRecorder rec;
    ZelXmlParser p;
    ASSERT_NE(ZelXmlParserConstruct(&p, 4, &rec, alloc.Get()), nullptr);
    rec.Install(&p);
    ZelXmlBufferReader b;
    const char bad[] = "<a>\n<b></a>";
    EXPECT_FALSE(ZelXmlParserParse(&p, ZelXmlBufferReaderConstruct(&b, bad, sizeof bad - 1, ZEL_TRUE)));
    EXPECT_EQ(p.state, ZEL_XML_STATE_ENDED);
    rec.events.clear();
    const char good[] = "<b/>";
    EXPECT_TRUE(ZelXmlParserParse(&p, ZelXmlBufferReaderConstruct(&b, good, sizeof good - 1, ZEL_TRUE)));
    EXPECT_EQ(rec.events, (Events{"T:", "S:b", "G:b", "E:b"}));
    EXPECT_EQ(p.line, 1u);
    EXPECT_EQ(XmlStr(ZelXmlParserGetError(&p)), "XML: Expecting End-Tag b, but found End-Tag a");
    ZelXmlParserDestruct(&p);
}

TEST_F(ZelXmlParserTest, PausedReaderKeepsTheDocumentOpen)
{
    XmlEventRecorder rec;
    ZelXmlParser p;
    ASSERT_NE(ZelXmlParserConstruct(&p, 4, &rec, alloc.Get()), nullptr);
    rec.Install(&p);
    ZelXmlBufferReader b;
    const char one[] = "<a><b>te";
    const char two[] = "xt</b></a>";
    EXPECT_TRUE(ZelXmlParserParse(&p, ZelXmlBufferReaderConstruct(&b, one, sizeof one - 1, ZEL_FALSE)));
    EXPECT_EQ(p.depth, 2u);
    ZelXmlBufferReaderSetBytes(&b, two, sizeof two - 1, ZEL_FALSE);
    EXPECT_TRUE(ZelXmlParserParse(&p, &b.reader));
    EXPECT_EQ(rec.events, (Events{"T:", "S:a", "G:a", "T:", "S:b", "G:b", "T:text", "E:b", "T:", "E:a"}));
    ZelXmlParserDestruct(&p);
}

TEST_F(ZelXmlParserTest, ConstructionUndoesItselfWhenMemoryRunsOut)
{
    for (long n = 1; n <= 5; ++n)
    {
        alloc.FailAt(n);
        ZelXmlParser p;
        EXPECT_EQ(ZelXmlParserConstruct(&p, 4, NULL, alloc.Get()), nullptr) << n;
        EXPECT_EQ(alloc.Outstanding(), 0) << n;
    }
    alloc.FailAt(0);
    // Growing buffers that cannot grow end the document instead of losing bytes.
    ZelXmlParser p;
    ASSERT_NE(ZelXmlParserConstruct(&p, 4, NULL, alloc.Get()), nullptr);
    alloc.FailAt(1, true);
    std::string doc = "<a>" + std::string(300, 't') + "</a>";
    ZelXmlBufferReader b;
    EXPECT_FALSE(ZelXmlParserParse(&p, ZelXmlBufferReaderConstruct(&b, doc.data(), (ZelUint32)doc.size(), ZEL_TRUE)));
    alloc.FailAt(0);
    ZelXmlParserDestruct(&p);
}

}  // namespace
