// The tokenizer against expat: over documents inside the tokenizer's dialect
// both must report the same elements, attributes, text, comments and
// processing instructions; documents outside it are refused by both, with
// the tokenizer's own texts. Expat is loaded at run time (libexpat.so.1) so
// that the test binary needs no extra link line.
#include <dlfcn.h>
#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ZelXmlParser.h"
#include "ZelXmlTestSupport.h"

namespace {

using Events = std::vector<std::string>;

struct Expat
{
    void *lib = nullptr;
    decltype(&XML_ParserCreate) create = nullptr;
    decltype(&XML_ParserFree) free = nullptr;
    decltype(&XML_SetUserData) setUserData = nullptr;
    decltype(&XML_SetElementHandler) setElementHandler = nullptr;
    decltype(&XML_SetCharacterDataHandler) setCharacterDataHandler = nullptr;
    decltype(&XML_SetCommentHandler) setCommentHandler = nullptr;
    decltype(&XML_SetProcessingInstructionHandler) setPiHandler = nullptr;
    decltype(&XML_Parse) parse = nullptr;

    Expat()
    {
        lib = dlopen("libexpat.so.1", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return;
        create = (decltype(create))dlsym(lib, "XML_ParserCreate");
        free = (decltype(free))dlsym(lib, "XML_ParserFree");
        setUserData = (decltype(setUserData))dlsym(lib, "XML_SetUserData");
        setElementHandler = (decltype(setElementHandler))dlsym(lib, "XML_SetElementHandler");
        setCharacterDataHandler = (decltype(setCharacterDataHandler))dlsym(lib, "XML_SetCharacterDataHandler");
        setCommentHandler = (decltype(setCommentHandler))dlsym(lib, "XML_SetCommentHandler");
        setPiHandler = (decltype(setPiHandler))dlsym(lib, "XML_SetProcessingInstructionHandler");
        parse = (decltype(parse))dlsym(lib, "XML_Parse");
    }
    bool Usable() const
    {
        return create && free && setUserData && setElementHandler && setCharacterDataHandler && setCommentHandler &&
               setPiHandler && parse;
    }
};

Expat &TheExpat()
{
    static Expat expat;
    return expat;
}

// Adjacent text events become one and empty ones go: where the tokenizer
// cuts its text (at every reference and markup) is its own business.
Events Normalize(const Events &in)
{
    Events out;
    for (const std::string &e : in)
    {
        if (e.rfind("T:", 0) == 0)
        {
            if (e.size() == 2)
                continue;
            if (!out.empty() && out.back().rfind("T:", 0) == 0)
            {
                out.back() += e.substr(2);
                continue;
            }
        }
        out.push_back(e);
    }
    return out;
}

bool ExpatEvents(const std::string &doc, Events *events)
{
    Expat &x = TheExpat();
    XML_Parser p = x.create(NULL);
    x.setUserData(p, events);
    x.setElementHandler(
        p,
        [](void *u, const XML_Char *name, const XML_Char **atts) {
            auto *ev = static_cast<Events *>(u);
            ev->push_back(std::string("S:") + name);
            for (int i = 0; atts[i] != nullptr; i += 2)
                ev->push_back(std::string("A:") + atts[i] + "=" + atts[i + 1]);
            ev->push_back(std::string("G:") + name);
        },
        [](void *u, const XML_Char *name) { static_cast<Events *>(u)->push_back(std::string("E:") + name); });
    x.setCharacterDataHandler(p, [](void *u, const XML_Char *s, int len) {
        static_cast<Events *>(u)->push_back("T:" + std::string(s, (size_t)len));
    });
    x.setCommentHandler(p, [](void *u, const XML_Char *s) { static_cast<Events *>(u)->push_back(std::string("C:") + s); });
    x.setPiHandler(p, [](void *u, const XML_Char *t, const XML_Char *d) {
        static_cast<Events *>(u)->push_back(std::string("P:") + t + "|" + d);
    });
    bool ok = x.parse(p, doc.data(), (int)doc.size(), 1) == XML_STATUS_OK;
    x.free(p);
    return ok;
}

// Documents inside the dialect, made at random: names, attributes in either
// quote, text with references, CDATA, comments and processing instructions,
// never a byte the two treat differently (carriage returns, tabs or line
// feeds in values, "<" in values, "--" in comments, "]]>" in text).
class DialectDocumentMaker
{
public:
    explicit DialectDocumentMaker(unsigned seed) : rng_(seed) {}

    std::string Document()
    {
        std::string doc;
        if (Chance(2))
            doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        if (Chance(4))
            doc += "<!--" + Plain(8) + "-->";
        Element(&doc, 0);
        if (Chance(4))
            doc += "<?tail y" + Plain(6) + "?>";
        return doc;
    }

private:
    bool Chance(int oneIn) { return std::uniform_int_distribution<int>(0, oneIn - 1)(rng_) == 0; }
    int Upto(int n) { return std::uniform_int_distribution<int>(0, n)(rng_); }

    std::string Name()
    {
        static const char first[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
        static const char rest[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789.-:";
        std::string n(1, first[Upto(sizeof first - 2)]);
        int len = Upto(12);
        for (int i = 0; i < len; ++i)
            n += rest[Upto(sizeof rest - 2)];
        return n;
    }

    // Bytes that mean the same to both parsers wherever they stand.
    std::string Plain(int max)
    {
        static const char pool[] = "abcXYZ019 _.,;:!?/()[]{}=+*'\"#$%";
        std::string s;
        int len = Upto(max);
        for (int i = 0; i < len; ++i)
        {
            int pick = Upto(40);
            if (pick < 36)
                s += pool[Upto(sizeof pool - 2)];
            else if (pick == 36)
                s += "\xC3\xA9";  // é
            else if (pick == 37)
                s += "\xE2\x82\xAC";  // €
            else if (pick == 38)
                s += "\xF0\x9F\x98\x80";
            else
                s += ' ';
        }
        return s;
    }

    std::string Reference()
    {
        static const char *const refs[] = {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;", "&#65;", "&#x42;",
                                           "&#xe9;", "&#8364;", "&#x1F600;", "&#10;", "&#9;", "&#13;"};
        return refs[Upto(ZEL_ARRAY_SIZE(refs) - 1)];
    }

    std::string Value(char quote)
    {
        std::string v;
        int parts = Upto(4);
        for (int i = 0; i < parts; ++i)
        {
            std::string p = Chance(3) ? Reference() : Plain(10);
            for (char &c : p)
                if (c == quote)
                    c = 'q';
            v += p;
        }
        return v;
    }

    std::string Text()
    {
        std::string t;
        int parts = Upto(4);
        for (int i = 0; i < parts; ++i)
        {
            switch (Upto(5))
            {
            case 0:
                t += Reference();
                break;
            case 1:
                t += "\n  ";
                break;
            default:
                t += Plain(16);
            }
        }
        return t;
    }

    void Element(std::string *doc, int depth)
    {
        std::string name = Name();
        *doc += "<" + name;
        int attrs = Upto(3);
        std::vector<std::string> used;
        for (int i = 0; i < attrs; ++i)
        {
            std::string a = Name();
            bool dup = false;
            for (const std::string &u : used)
                dup = dup || u == a;
            if (dup)
                continue;
            used.push_back(a);
            char q = Chance(2) ? '"' : '\'';
            *doc += (Chance(3) ? "  " : " ") + a + (Chance(4) ? " = " : "=") + q + Value(q) + q;
        }
        if (Chance(4))
            *doc += " ";
        if (depth > 5 || Chance(5))
        {
            *doc += "/>";
            return;
        }
        *doc += ">";
        int children = Upto(4);
        for (int i = 0; i < children; ++i)
        {
            switch (Upto(6))
            {
            case 0:
                *doc += "<![CDATA[" + Plain(12) + "<&>]]>";
                break;
            case 1:
                *doc += "<!--" + Plain(10) + "-->";
                break;
            case 2:
                *doc += "<?p" + std::to_string(depth) + " x" + Plain(8) + "?>";
                break;
            case 3:
                *doc += Text();
                break;
            default:
                Element(doc, depth + 1);
            }
        }
        *doc += "</" + name + (Chance(4) ? " >" : ">");
    }

    std::mt19937 rng_;
};

unsigned TestSeed()
{
    const char *env = std::getenv("ZEL_XML_TEST_SEED");
    return env != nullptr ? (unsigned)std::strtoul(env, nullptr, 10) : 20261214u;
}

class ZelXmlParserExpatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TheExpat().Usable()) << "libexpat.so.1 not found (scripts/packages.txt installs it)";
    }
    void TearDown() override { EXPECT_EQ(alloc.Outstanding(), 0); }

    void ExpectSameAsExpat(const std::string &doc)
    {
        Events expat;
        ASSERT_TRUE(ExpatEvents(doc, &expat)) << "expat refused: " << doc;
        XmlRun ours = XmlFeed(doc, 0, alloc.Get());
        ASSERT_TRUE(ours.ok) << ours.error << " in " << doc;
        EXPECT_EQ(Normalize(ours.events), Normalize(expat)) << doc;
    }

    XmlCountingAllocator alloc;
};

TEST_F(ZelXmlParserExpatTest, ProtocolShapedDocumentsGiveExpatsEvents)
{
    const char *const docs[] = {
        ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><packet><headerInfo><from>sip:alice@example.org</from>"
        "<to>sip:bob@example.org</to><callId>8f1c&amp;2</callId><cseq>12</cseq></headerInfo>"
        "<body type='scxp'><![CDATA[<inner & raw>]]></body></packet>"),
        ("<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns1=\"urn:x\">"
        "<soapenv:Body><ns1:LogInResponse><OK>OK</OK><name>Jos&#xe9; &lt;admin&gt;</name>"
        "</ns1:LogInResponse></soapenv:Body></soapenv:Envelope>"),
        ("<commands><command id=\"1\" seq='2'><media kind=\"video\" ssrc=\"0x1F\"/><media kind=\"audio\"/>"
        "</command><!-- keep-alive --><?trace on?></commands>"),
        "<a>\n  <b>text with 'quotes' and \"double\"</b>\n  <c x=\"&quot;&apos;&#38;\"/>\n</a>",
        "<x>\xE4\xBD\xA0\xE5\xA5\xBD &#x4F60;&#22909;</x>",
    };
    for (const char *doc : docs)
        ExpectSameAsExpat(doc);
}

TEST_F(ZelXmlParserExpatTest, RandomDialectDocumentsGiveExpatsEvents)
{
    unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with ZEL_XML_TEST_SEED)");
    DialectDocumentMaker maker(seed);
    for (int i = 0; i < 400; ++i)
    {
        std::string doc = maker.Document();
        ExpectSameAsExpat(doc);
        if (HasFatalFailure() || HasFailure())
            break;
    }
}

// Outside the dialect: malformed XML, which expat refuses too (bytes that are
// not UTF-8, characters XML leaves out and attributes given twice among it),
// and well-formed XML that the dialect leaves out (document types, non-ASCII
// names), which only expat takes.
TEST_F(ZelXmlParserExpatTest, DocumentsOutsideTheDialectAreRefusedWithExactTexts)
{
    struct Case
    {
        const char *doc;
        bool wellFormed;
        const char *error;
    } cases[] = {
        {"<a></b>", false, "XML: Expecting End-Tag a, but found End-Tag b"},
        {"<a><b></a></b>", false, "XML: Expecting End-Tag b, but found End-Tag a"},
        {"<a>", false, "XML: Missing end-tag(s)"},
        {"<a>&e;</a>", false, "XML: Unknown entity reference e"},
        {"<a>&#x110000;</a>", false, "XML: Invalid Character Reference"},
        {"<a v=x/>", false, "XML: Syntax error"},
        {"<a><![CDATA[x]></a>", false, "XML: Missing end-tag(s)"},
        {"</a>", false, "XML: No End-Tag expected, but found End-Tag a"},
        {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", true, "XML: Syntax error"},
        {"<\xC3\xA9l/>", true, "XML: Syntax error"},
        {"<a \xC3\xA9='1'/>", true, "XML: Syntax error"},
        {"<a>&#X41;</a>", false, "XML: Invalid Character Reference"},
        {"<a>\xC0\xAF</a>", false, "XML: Invalid UTF-8"},
        {"<a>\xED\xA0\x80</a>", false, "XML: Invalid UTF-8"},
        {"<a v='\xE9'/>", false, "XML: Invalid UTF-8"},
        {"<a>\x01</a>", false, "XML: Invalid character"},
        {"<a>\xEF\xBF\xBF</a>", false, "XML: Invalid character"},
        {"<a v='1' v='1'/>", false, "XML: Duplicate attribute v"},
    };
    for (const Case &c : cases)
    {
        Events ignored;
        EXPECT_EQ(ExpatEvents(c.doc, &ignored), c.wellFormed) << c.doc;
        XmlRun ours = XmlFeed(c.doc, 0, alloc.Get());
        EXPECT_FALSE(ours.ok) << c.doc;
        EXPECT_EQ(ours.error, c.error) << c.doc;
    }
}

}  // namespace
