// One well-formedness rule for every binding: bytes that are not UTF-8, a
// raw NUL or another control character XML 1.0 leaves out, and an attribute
// given twice are refused by the XML runtime under the session-control,
// conference-control and endpoint-manager bindings alike, with the same
// error text; what XML allows (any UTF-8 character, character references,
// surrogates among them) is read by all three.
#include <cstring>
#include <string>
#include <vector>

#include "SignalingTestSupport.h"
#include "ZelCmcpSchema.h"
#include "ZelCsEpmpParserSchema.h"
#include "ZelScxpSchema.h"

namespace {

struct Binding
{
    const char *name;
    // A document of the binding with T in a text member and V in an
    // attribute value (or, where the binding has no attribute of its own, a
    // namespace declaration), and ATTRS inside the root's start tag.
    const char *document;
    const ZelXsdParticle *const *(*schema)();
    bool (*decodes)(const std::string &text, ZelAllocator *a);
};

const Binding kBindings[] = {
    {"SCXP",
     "<commands version=\"1V\"ATTRS><from>T</from><command><dialogId><local>1</local></dialogId><sRej/></command>"
     "</commands>",
     ZelScxpCommandsGetSchema,
     [](const std::string &text, ZelAllocator *a) {
         ZelScxpCommands *c = ZelScxpCommandsParse(text.data(), (ZelUint32)text.size(), a);
         ZelScxpCommandsDelete(c);
         return c != nullptr;
     }},
    {"CMCP",
     "<commands version=\"5V\"ATTRS><from>T</from><command><dialogId><local>1</local></dialogId><cRej></cRej>"
     "</command></commands>",
     ZelCmcpCommandsGetSchema,
     [](const std::string &text, ZelAllocator *a) {
         ZelCmcpCommands *c = ZelCmcpCommandsDecode(text.data(), (ZelUint32)text.size(), a);
         ZelCmcpCommandsDelete(c);
         return c != nullptr;
     }},
    {"EPMP",
     "<EpmpMessage xmlns:p=\"urn:xV\"ATTRS><Version>1</Version><SenderId>T</SenderId><MessageId>7</MessageId>"
     "<Command><StartRing><Source>s</Source><Duration>30</Duration></StartRing></Command></EpmpMessage>",
     ZelCsEpmpParserGetSchema,
     [](const std::string &text, ZelAllocator *a) {
         ZelCsEpmpParserMessage *m = ZelCsEpmpParserMessageCreateFromXml(text.data(), (ZelUint32)text.size(), a);
         ZelCsEpmpParserMessageDelete(m);
         return m != nullptr;
     }},
};

std::string Fill(const char *document, const std::string &text, const std::string &value, const std::string &attrs,
                 const std::string &rootAttribute)
{
    std::string doc = document;
    std::string attributes = attrs;
    size_t at;
    while ((at = attributes.find("ROOT")) != std::string::npos)
        attributes.replace(at, 4, rootAttribute);
    doc.replace(doc.find("ATTRS"), 5, attributes);
    doc.replace(doc.find('T', doc.find('>')), 1, text);
    doc.replace(doc.find("V\""), 1, value);
    return doc;
}

// The runtime's answer over the binding's schema: empty when the document
// is read, else the error text and its position.
std::string RuntimeAnswer(const Binding &b, const std::string &doc, ZelAllocator *a)
{
    ZelXsdParser parser;
    if (ZelXsdParserConstruct(&parser, b.schema(), a) == nullptr)
        return "<no parser>";
    ZelXmlBufferReader reader;
    std::string answer;
    if (!ZelXsdParserParse(&parser, ZelXmlBufferReaderConstruct(&reader, doc.data(), (ZelUint32)doc.size(), ZEL_TRUE)))
        answer = Str(ZelXmlParserGetError(&parser.tokenizer)) + " at " + std::to_string(parser.tokenizer.line) + ":" +
                 std::to_string(parser.tokenizer.column);
    ZelXsdParserDestruct(&parser);
    return answer;
}

class ZelXmlWellFormednessTest : public SignalingTest
{
protected:
    ZelTextTestAllocator alloc_;
};

TEST_F(ZelXmlWellFormednessTest, EveryBindingGivesTheRuntimesAnswer)
{
    // Where the case puts its bytes: the text member, the attribute value,
    // or extra attributes in the root's start tag (ROOT is the binding's
    // own root attribute name).
    struct Case
    {
        const char *what;
        std::string text, value, attrs;
        const char *error;  // nullptr: read
    } cases[] = {
        {"two-byte character", "\xC3\xA9", "", "", nullptr},
        {"three- and four-byte characters", "\xE2\x82\xAC\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "", nullptr},
        {"highest code point", "\xF4\x8F\xBF\xBF", "", "", nullptr},
        {"character references, a surrogate among them", "&#xE9;&#xD800;&#x10FFFF;", "&#x20AC;", "", nullptr},
        {"tab, line feed and carriage return", "a\tb\nc\r", "", "", nullptr},
        {"stray continuation byte", "a\x80", "", "", "XML: Invalid UTF-8"},
        {"byte never in UTF-8", "\xFF", "", "", "XML: Invalid UTF-8"},
        {"lead byte cut by markup", "\xC3", "", "", "XML: Invalid UTF-8"},
        {"three-byte lead cut short", "\xE2\x82", "", "", "XML: Invalid UTF-8"},
        {"overlong slash", "\xC0\xAF", "", "", "XML: Invalid UTF-8"},
        {"overlong three-byte", "\xE0\x80\xAF", "", "", "XML: Invalid UTF-8"},
        {"encoded surrogate", "\xED\xA0\x80", "", "", "XML: Invalid UTF-8"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "", "", "XML: Invalid UTF-8"},
        {"invalid UTF-8 in a value", "", "\xE9", "", "XML: Invalid UTF-8"},
        {"raw NUL in text", std::string("a\0b", 3), "", "", "XML: Invalid character"},
        {"raw NUL in a value", "", std::string("\0", 1), "", "XML: Invalid character"},
        {"other control character", "a\x01", "", "", "XML: Invalid character"},
        {"duplicate attribute", "", "", " ROOT=\"1\"", "XML: Duplicate attribute ROOT"},
        {"duplicate namespace declaration", "", "", " xmlns:q=\"a\" xmlns:q=\"a\"", "XML: Duplicate attribute xmlns:q"},
    };
    const char *rootAttribute[] = {"version", "version", "xmlns:p"};
    for (const Case &c : cases)
    {
        std::vector<std::string> answers;
        for (size_t i = 0; i < sizeof kBindings / sizeof kBindings[0]; i++)
        {
            const Binding &b = kBindings[i];
            std::string doc = Fill(b.document, c.text, c.value, c.attrs, rootAttribute[i]);
            bool decoded = b.decodes(doc, alloc_.get());
            // The root attribute's name is the binding's own: ROOT stands for
            // it in the answers compared.
            std::string answer = RuntimeAnswer(b, doc, alloc_.get());
            size_t named = answer.find(std::string(" ") + rootAttribute[i] + " at ");
            if (named != std::string::npos)
                answer.replace(named + 1, strlen(rootAttribute[i]), "ROOT");
            EXPECT_EQ(decoded, c.error == nullptr) << c.what << " " << b.name;
            if (c.error == nullptr)
                EXPECT_EQ(answer, "") << c.what << " " << b.name;
            else
                EXPECT_EQ(answer.substr(0, answer.find(" at ")), c.error) << c.what << " " << b.name;
            answers.push_back(answer);
        }
        // The same message under every binding (the positions differ with
        // the documents).
        for (const std::string &a : answers)
            EXPECT_EQ(a.substr(0, a.find(" at ")), answers[0].substr(0, answers[0].find(" at "))) << c.what;
    }
    EXPECT_EQ(alloc_.outstanding(), 0u);
}

}  // namespace
