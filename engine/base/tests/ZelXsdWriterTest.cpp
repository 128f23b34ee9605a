// The XML writers: tags, escaping, the built-in values and lists, and
// documents written from bound values, which must pass xmllint and read back
// equal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ZelStringVector.h"
#include "ZelXmlParser.h"
#include "ZelXmlTestSupport.h"
#include "ZelXsdParser.h"
#include "ZelXsdTestSchema.h"
#include "ZelXsdWriter.h"

namespace {

// Checks the XML writers by calling them on one shared output string and comparing the exact text
// that results. The small cases cover tags, escaping, single values, lists and a failing
// allocator; the last test parses whole documents, writes them in three styles, runs xmllint over
// the result and parses it again. Both strings draw on the fixture's counting allocator, so
// TearDown frees them before it checks that nothing is outstanding. Output accumulates until
// Clear, and Str hands out a single reused scratch string, so a value from it lasts only until the
// next Str call.
class ZelXsdWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelXmlParserInitialize());
        ZelStringConstructDefault(&out, alloc.Get());
    }
    void TearDown() override
    {
        ZelStringDestruct(&out);
        ZelStringDestruct(&scratch);
        EXPECT_EQ(alloc.Outstanding(), 0);
        EXPECT_EQ(alloc.Mismatches(), 0);
        ZelXmlParserUninitialize();
    }
    std::string Out() const { return XmlStr(&out); }
    void Clear() { ZelStringAssignCStr(&out, ""); }

    ZelString *Str(const std::string &text)
    {
        ZelStringDestruct(&scratch);
        ZelStringConstructCStrLen(&scratch, text.data(), (ZelUint32)text.size(), alloc.Get());
        return &scratch;
    }

    XmlCountingAllocator alloc;
    ZelString out{};
    ZelString scratch{};
};

TEST_F(ZelXsdWriterTest, WritesTagsWithPrefixAndNamespace)
{
    ASSERT_TRUE(ZelXsdWriteStartTag("a", "p", "urn:x", &out));
    ASSERT_TRUE(ZelXsdWriteEndTag("a", "p", &out));
    EXPECT_EQ(Out(), "<p:a xmlns:p=\"urn:x\"></p:a>");
    Clear();
    // Without a namespace the prefix still names the element, so that the
    // start tag matches the end tag.
    ZelXsdWriteStartTag("a", "p", "", &out);
    ZelXsdWriteEndTag("a", "p", &out);
    EXPECT_EQ(Out(), "<p:a></p:a>");
    Clear();
    // The begin form leaves the tag open, with no closing bracket, so the next tag follows
    // directly and the expected text is deliberately not well formed. The namespace is dropped
    // here because there is no prefix to bind it to.
    ZelXsdWriteStartTagBegin("a", nullptr, "urn:x", &out);
    ZelXsdWriteStartTag("b", "", nullptr, &out);
    ZelXsdWriteEndTag("b", nullptr, &out);
    EXPECT_EQ(Out(), "<a<b></b>");
    Clear();
    // An empty or null element name counts as success and writes nothing, even with a prefix and
    // namespace. The value and list tests below build on this to write bare content.
    EXPECT_TRUE(ZelXsdWriteStartTag("", "p", "urn:x", &out));
    EXPECT_TRUE(ZelXsdWriteEndTag(nullptr, "p", &out));
    EXPECT_EQ(Out(), "");
}

TEST_F(ZelXsdWriterTest, EscapesOnlyWhatTheReaderNeeds)
{
    struct Case
    {
        std::string in, out;
    } cases[] = {
        {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
        {"x > 'y'", "x > 'y'"},
        // "]]>" is not allowed in XML text: its ">" is escaped, and only it.
        {"a]]>b]>c]] >", "a]]&gt;b]>c]] >"},
        {"]]]>", "]]]&gt;"},
        {"", ""},
        // Control characters XML cannot carry become blanks; tab, line feed
        // and carriage return stay.
        {std::string("a\x01]]>\x1f\0b", 8), "a ]]&gt;  b"},
        {"\t\n\r\x7f", "\t\n\r\x7f"},
    };
    // The case with a NUL in the middle gives its length of 8 explicitly, since a plain literal
    // would end at that byte. Text passes through Str with data and size for the same reason.
    for (const Case &c : cases)
    {
        Clear();
        ASSERT_TRUE(ZelXsdWriteEscapedText(Str(c.in), &out));
        EXPECT_EQ(Out(), c.out) << c.in;
    }
    // Bytes the reader refuses become U+FFFD, a byte at a time; whole
    // characters, four-byte ones and the last before the surrogates
    // included, stay.
    const std::string fffd = "\xEF\xBF\xBD";
    const Case unreadable[] = {
        {"a\x80z", "a" + fffd + "z"},
        {"\xC0\xAF", fffd + fffd},                  // overlong "/"
        {"\xED\xA0\x80", fffd + fffd + fffd},      // an encoded surrogate
        {"x\xE2\x82", "x" + fffd + fffd},           // cut short at the end
        {"\xE2\x82y", fffd + fffd + "y"},           // cut short by a character
        {"\xEF\xBF\xBE", fffd + fffd + fffd},      // U+FFFE
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xFF", fffd},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF", "\xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF"},
    };
    for (const Case &c : unreadable)
    {
        Clear();
        ASSERT_TRUE(ZelXsdWriteEscapedText(Str(c.in), &out));
        // The written text goes into both an attribute value and element content, because one
        // escaped form has to suit both places. That is why the quote is escaped although plain
        // content would not need it.
        EXPECT_EQ(Out(), c.out) << c.in;
        // And the reader takes what was written.
        const std::string document = "<a b=\"" + Out() + "\">" + Out() + "</a>";
        ZelXmlParser p;
        ASSERT_NE(ZelXmlParserConstruct(&p, 4, NULL, alloc.Get()), nullptr);
        ZelXmlBufferReader b;
        EXPECT_TRUE(ZelXmlParserParse(&p, ZelXmlBufferReaderConstruct(&b, document.data(),
                                                                       (ZelUint32)document.size(), ZEL_TRUE)))
            << c.in << ": " << XmlStr(ZelXmlParserGetError(&p));
        ZelXmlParserDestruct(&p);
    }
    // A ">" that follows "]]" written earlier is escaped too.
    Clear();
    // The two brackets are put in the output by hand, so the writer sees only the ">" as its
    // input. It has to look back at what the output already ends with to know that this one needs
    // escaping.
    ZelStringAssignCStr(&out, "<a>x]]");
    ZelXsdWriteEscapedText(Str(">"), &out);
    EXPECT_EQ(Out(), "<a>x]]&gt;");
}

TEST_F(ZelXsdWriterTest, WritesBuiltInValues)
{
    // The values sit at the edges of their types, such as INT64_MIN, where negating the number to
    // print its digits would overflow. The flag of 2 shows that any non-zero byte is written as
    // true, not just 1.
    ZelInt32 i = -5;
    ZelUint32 u = 4000000000u;
    ZelUint16 s = 65535;
    ZelInt64 l = INT64_MIN;
    ZelUint64 ul = UINT64_MAX;
    ZelUint8 t = 2, f = 0;
    ASSERT_TRUE(ZelXsdWriteIntElement(&i, "i", nullptr, nullptr, ZEL_FALSE, &out));
    ASSERT_TRUE(ZelXsdWriteUintElement(&u, "u", nullptr, nullptr, ZEL_TRUE, &out));
    ASSERT_TRUE(ZelXsdWriteUint16Element(&s, "s", nullptr, nullptr, ZEL_FALSE, &out));
    ASSERT_TRUE(ZelXsdWriteInt64Element(&l, "l", nullptr, nullptr, ZEL_FALSE, &out));
    ASSERT_TRUE(ZelXsdWriteUint64Element(&ul, "ul", nullptr, nullptr, ZEL_FALSE, &out));
    ASSERT_TRUE(ZelXsdWriteBoolElement(&t, "t", nullptr, nullptr, ZEL_FALSE, &out));
    ASSERT_TRUE(ZelXsdWriteBoolElement(&f, "f", nullptr, nullptr, ZEL_FALSE, &out));
    ASSERT_TRUE(ZelXsdWriteStringElement(Str("a&b"), "str", "p", "urn:x", ZEL_FALSE, &out));
    ASSERT_TRUE(ZelXsdWriteRawElement(Str("<x/>"), "raw", nullptr, nullptr, ZEL_FALSE, &out));
    // With an empty name the raw text is written without a surrounding element, hence the bare
    // <y/> at the end of the expected text. The integer writer does the same below and leaves just
    // -5.
    ASSERT_TRUE(ZelXsdWriteRawElement(Str("<y/>"), "", nullptr, nullptr, ZEL_FALSE, &out));
    EXPECT_EQ(Out(), "<i>-5</i><u>4000000000</u><s>65535</s><l>-9223372036854775808</l>"
                     "<ul>18446744073709551615</ul><t>true</t><f>false</f>"
                     "<p:str xmlns:p=\"urn:x\">a&amp;b</p:str><raw><x/></raw><y/>");
    Clear();
    ASSERT_TRUE(ZelXsdWriteIntElement(&i, "", nullptr, nullptr, ZEL_FALSE, &out));
    EXPECT_EQ(Out(), "-5");
}

TEST_F(ZelXsdWriterTest, WritesBase64OfEveryLength)
{
    const char *expected[] = {"<b></b>", "<b>TQ==</b>", "<b>TWE=</b>", "<b>TWFu</b>", "<b>TWFuTQ==</b>"};
    // The count n is both the number of bytes taken from "ManM" and the index of the expected
    // text. It covers each remainder modulo 3: one byte over gives two padding signs, two give
    // one, and none gives no padding; 4 repeats the one-byte case after a full group.
    for (ZelUint32 n = 0; n <= 4; ++n)
    {
        ZelDataBuffer d;
        ZelDataBufferConstructWithBytes(&d, "ManM", n, alloc.Get());
        Clear();
        ASSERT_TRUE(ZelXsdWriteBase64Element(&d, "b", nullptr, nullptr, ZEL_FALSE, &out));
        EXPECT_EQ(Out(), expected[n]);
        ZelDataBufferDestruct(&d);
    }
}

TEST_F(ZelXsdWriterTest, WritesListsOneElementPerEntry)
{
    ZelVector_ZelString v;
    ZelVectorConstructDefault(ZelString)(&v, alloc.Get());
    // The second Str call replaces the scratch text, so the first entry comes out right only
    // because the vector holds its own copy.
    ZelVectorPushBack(ZelString)(&v, Str("a<"));
    ZelVectorPushBack(ZelString)(&v, Str(""));
    ASSERT_TRUE(ZelXsdWriteStringElementList(&v, "s", nullptr, nullptr, ZEL_FALSE, &out));
    // Without a name the raw entries are joined with nothing between them and nothing escaped:
    // "a<" and "" add just "a<" to the output. The string list before it keeps an element even for
    // the empty entry.
    ASSERT_TRUE(ZelXsdWriteRawElementList(&v, "", nullptr, nullptr, ZEL_FALSE, &out));
    ZelVectorDestruct(ZelString)(&v);
    ZelVector_ZelBool b;
    ZelVectorConstructDefault(ZelBool)(&b, alloc.Get());
    ZelBool yes = 7, no = 0;
    ZelVectorPushBack(ZelBool)(&b, &yes);
    ZelVectorPushBack(ZelBool)(&b, &no);
    ASSERT_TRUE(ZelXsdWriteBoolElementList(&b, "b", nullptr, nullptr, ZEL_FALSE, &out));
    ZelVectorDestruct(ZelBool)(&b);
    ZelVector_ZelInt64 l;
    ZelVectorConstructDefault(ZelInt64)(&l, alloc.Get());
    ZelInt64 x = -1;
    ZelVectorPushBack(ZelInt64)(&l, &x);
    ASSERT_TRUE(ZelXsdWriteInt64ElementList(&l, "l", nullptr, nullptr, ZEL_FALSE, &out));
    ZelVectorDestruct(ZelInt64)(&l);
    EXPECT_EQ(Out(), "<s>a&lt;</s><s></s>a<<b>true</b><b>false</b><l>-1</l>");
}

TEST_F(ZelXsdWriterTest, FailsWhenTheOutputCannotGrow)
{
    ZelInt32 i = 1;
    // Failure is switched on only after SetUp has built the output string. Both writers must
    // report it through their result, and TearDown still expects every allocation to be balanced
    // afterwards.
    alloc.FailAt(1, true);
    EXPECT_FALSE(ZelXsdWriteIntElement(&i, "i", nullptr, nullptr, ZEL_FALSE, &out));
    ZelDataBuffer d;
    ZelDataBufferConstruct(&d, 0, alloc.Get());
    EXPECT_FALSE(ZelXsdWriteBase64Element(&d, "b", nullptr, nullptr, ZEL_FALSE, &out));
    alloc.FailAt(0);
    ZelDataBufferDestruct(&d);
}

// Runs xmllint --noout over the text; skipped when xmllint is missing.
bool XmllintAccepts(const std::string &text, std::string *diagnostics)
{
    // mkdtemp fills in the trailing X characters in place, so the template must be a writable
    // array and not a pointer to a literal.
    char dir[] = "/tmp/zelxsdwriterXXXXXX";
    if (mkdtemp(dir) == nullptr)
        return false;
    std::string path = std::string(dir) + "/doc.xml";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    // popen reads only standard output, so the error stream is redirected into it; otherwise the
    // diagnostics would bypass the caller's string.
    std::string command = "xmllint --noout '" + path + "' 2>&1";
    FILE *p = popen(command.c_str(), "r");
    char line[512];
    // The pipe is read to its end before pclose, which waits for the child; a child blocked on a
    // full pipe would never exit.
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr)
        *diagnostics += line;
    int status = p != nullptr ? pclose(p) : -1;
    // The file goes first because rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir);
    return status == 0;
}

TEST_F(ZelXsdWriterTest, WrittenDocumentsPassXmllintAndReadBackEqual)
{
    // A missing xmllint fails the test at this point, before any document is parsed.
    ASSERT_EQ(system("command -v xmllint >/dev/null 2>&1"), 0) << "xmllint is missing (scripts/packages.txt installs it)";
    // The first document fills nearly the whole schema, with escapes, CDATA and foreign elements;
    // the second uses the short names and little else; the third has multi-byte text, an ext
    // without its a, and an empty events.
    const std::string docs[] = {
        "<msg id=\"42\" kind=\"a&amp;b &quot;q&quot;\" other=\"x&lt;y\">"
        "<title>Hello &amp; welcome ]]&gt; &lt;tag&gt;</title><count>-7</count><flag>1</flag>"
        "<big>-9223372036854775808</big><ubig>18446744073709551615</ubig><port>5061</port><u>0x10</u>"
        "<data>AAECAwQF/w==</data><code>C-1</code><level>high</level><shared>12</shared>"
        "<item>one</item><item>two &amp; three</item><item/>"
        "<point x=\"1\" y=\"-2\"><label>first</label></point><point x=\"3\"/>"
        "<shape><circle r=\"9\"/></shape><events><join>a</join><leave>b</leave><join>c</join></events>"
        "<k>K</k><v>V</v><ext d=\"D\"><a>A</a><b>5</b></ext><note lang=\"en\">hi &lt;there&gt;</note>"
        "<holder name=\"h&amp;1\"/><opaque>a<b x='1'>c &amp; d<e/></b><![CDATA[x]]>y]]></opaque>"
        "<build n=\"7\" q:x=\"&lt;&quot;\" xmlns:q=\"urn:q\">a&amp;b&gt;c<x/></build><w:y xmlns:w='urn:w'/></msg>",
        "<m id=\"0\"><t/></m>",
        "<msg id=\"1\"><title>\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80</title><ext><b>2</b></ext><events/></msg>",
    };
    for (const std::string &doc : docs)
    {
        XsdMsg *first = static_cast<XsdMsg *>(ZelXsdParseBuffer(doc.data(), (ZelUint32)doc.size(), XsdTestSchemaRoot,
                                                                alloc.Get()));
        ASSERT_NE(first, nullptr) << doc;
        // Variant 0 writes plain names, 1 adds a prefix and namespace to the root, and 2 uses the
        // short names. All three must read back through the same schema.
        for (int variant = 0; variant < 3; ++variant)
        {
            Clear();
            const char *prefix = variant == 1 ? "p" : nullptr;
            const char *ns = variant == 1 ? "urn:test" : nullptr;
            ASSERT_TRUE(XsdTestWriteMsg(first, prefix, ns, variant == 2, &out));
            std::string written = Out();
            std::string diagnostics;
            EXPECT_TRUE(XmllintAccepts(written, &diagnostics)) << written << "\n" << diagnostics;
            XsdMsg *again = static_cast<XsdMsg *>(
                ZelXsdParseBuffer(written.data(), (ZelUint32)written.size(), XsdTestSchemaRoot, alloc.Get()));
            ASSERT_NE(again, nullptr) << written;
            // Values are compared, not texts, so a number spelled 0x10 in the source may be
            // written differently and still match.
            EXPECT_TRUE(*again == *first) << written;
            XsdTestDestroyMsg(again, alloc.Get());
        }
        XsdTestDestroyMsg(first, alloc.Get());
    }
}

}  // namespace
