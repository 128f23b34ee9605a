// The engine's XML tokenizer against expat and libxml2's SAX parsers.
//
// Every parser parses the same documents (protocol-sized ones: a signalling
// packet, a SOAP reply, a conference-data document with many attributes, a
// text-heavy message; and a generated corpus with comments, processing
// instructions, character references and UTF-8 text) with a parser made once
// and reused, and with handlers that do the same work: each folds every byte
// it is given (element names, attribute names and values, text, comments,
// processing-instruction targets and data) into one hash. Text is folded as
// a stream, so that the parsers' different cuts of one text run agree;
// attributes of one tag are combined without regard to order, since
// libxml2's namespace-aware parser hands namespace declarations apart. The
// program checks that all hashes agree before anything is timed. libxml2
// runs as SAX1 and as SAX2, both with entity substitution (XML_PARSE_NOENT).
//
// After the run the program prints the tokenizer's CPU time as a ratio of
// each peer's (below 1: the tokenizer is faster).
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include <expat.h>
#include <libxml/parser.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelXmlParser.h"

namespace {

std::string Packet()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<packet version=\"2\"><headerInfo><from>sip:alice@conf.example.org;tag=8f1c2</from>"
           "<to>sip:router@conf.example.org</to><callId>3c26a1b9-77f2-4d1a-a0e1-f4d2@10.1.2.3</callId>"
           "<cseq method=\"INVITE\">1202</cseq><via host=\"10.1.2.3\" port=\"5061\" branch=\"z9hG4bK776\"/>"
           "<authenticationInfo realm=\"conf\" nonce=\"a8f1e0b2c3d4\" response=\"6629fae49393a05397450978507c4ef1\"/>"
           "</headerInfo><body><commands><command name=\"join\" seq=\"17\"><conferenceId>room-4711</conferenceId>"
           "<participant id=\"42\" displayName=\"Alice &amp; Bob\" audio=\"true\" video=\"true\"/>"
           "<media type=\"video\" ssrc=\"0x1F2E3D4C\" width=\"1280\" height=\"720\" fps=\"30\"/>"
           "<media type=\"audio\" ssrc=\"0x0A0B0C0D\" rate=\"16000\"/></command></commands></body></packet>";
}

// The root declares two namespace prefixes and most of the body hangs under prefixed names. This
// is the document that makes the SAX2 side put split names together again before its hash can
// match the others.
std::string SoapReply()
{
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:ns1=\"http://portal.example.org/Ycsoap.xsd\"><soapenv:Body><ns1:SearchResponse>"
        "<total>12</total>";
    for (int i = 0; i < 12; ++i)
    {
        s += "<Entity><entityID>" + std::to_string(1000 + i) + "</entityID><EntityType>Member</EntityType>"
             "<displayName>User number " + std::to_string(i) + " &lt;ext&gt;</displayName>"
             "<extension>90" + std::to_string(i) + "</extension><MemberStatus>Online</MemberStatus>"
             "<isInMyContacts>false</isInMyContacts><RoomMode><isLocked>false</isLocked></RoomMode></Entity>";
    }
    s += "</ns1:SearchResponse></soapenv:Body></soapenv:Envelope>";
    return s;
}

std::string ConferenceData()
{
    std::string s = "<confData version=\"1\" state=\"full\">";
    for (int i = 0; i < 24; ++i)
    {
        // Seven attributes per user and no text load the attribute path. The values vary with i:
        // users 0, 3, 6 and so on have videoMuted "true", and priority wraps at 100, so user 14
        // gets 98 and user 15 gets 5.
        s += "<user entity=\"sip:user" + std::to_string(i) + "@example.org\" state=\"full\" role=\"participant\""
             " audioMuted=\"false\" videoMuted=\"" + (i % 3 ? "false" : "true") + "\" layer=\"" +
             std::to_string(i % 4) + "\" priority=\"" + std::to_string(i * 7 % 100) + "\"/>";
    }
    s += "</confData>";
    return s;
}

std::string TextMessage()
{
    std::string s = "<confMsg from=\"sip:host@example.org\" to=\"all\"><text>";
    for (int i = 0; i < 40; ++i)
        s += "The quick brown fox jumps over the lazy dog, line " + std::to_string(i) + ".\n";
    // The CDATA section directly follows a text element and holds bare markup characters. Each
    // side has to hand its content on as text, since the fold has no marker of its own for CDATA.
    s += "</text><![CDATA[attached <raw> markup & more]]></confMsg>";
    return s;
}

// Comments, processing instructions, character references (decimal and
// hexadecimal, one to four UTF-8 bytes), predefined entities and raw UTF-8
// in text and attribute values, in a few hundred elements.
std::string GeneratedCorpus()
{
    static const char *const kWords[] = {"caf\xC3\xA9", "na\xC3\xAFve", "\xE6\x97\xA5\xE6\x9C\xAC",
                                         "\xF0\x9F\x98\x80", "plain", "r\xC3\xA9sum\xC3\xA9"};
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><corpus>";
    ZelUint32 x = 2024;
    for (int i = 0; i < 160; ++i)
    {
        // The seed is fixed and unsigned arithmetic wraps, so every run builds the same corpus and
        // the times stay comparable. The word is picked from bits above the lowest eight, because
        // the low bits of such a generator repeat after a short period.
        x = x * 1103515245u + 12345u;
        const char *word = kWords[(x >> 8) % 6];
        // Of each five rounds one adds a comment, one a processing instruction, one an empty ref
        // element, and two add nothing. Over 160 rounds that makes 32 of each extra, besides the
        // item that every round appends.
        switch (i % 5)
        {
        case 0:
            s += "<!-- note " + std::to_string(i) + ": " + word + " - and more -->";
            break;
        case 1:
            s += "<?render mode=\"fast\" item=\"" + std::to_string(i) + "\"?>";
            break;
        case 2:
            // The label must reach the handlers as resolved characters: &#x42; becomes one byte,
            // &#233; two, &#x65E5; three and &#128512; four bytes of UTF-8.
            s += "<ref id=\"r" + std::to_string(i) + "\" label=\"A&#x42;C &amp; &#233;&#x65E5;&#128512;\"/>";
            break;
        default:
            break;
        }
        // The newline after the closing tag is whitespace between elements. It is part of the
        // corpus element's text, so a side that dropped it would end with another hash.
        s += "<item n=\"" + std::to_string(i) + "\" word=\"" + word + "\">" + word + " &lt;" +
             std::to_string(x % 1000) + "&gt; &#65;&#x3B1;&#x20AC; " + word + "\n</item>\n";
    }
    s += "</corpus>";
    return s;
}

const std::vector<std::string> &Documents()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // The hash check in main calls this before timing starts, which keeps the string building out
    // of the measurements. The order here gives the document numbers printed in error messages: 0
    // is the packet, 4 the generated corpus.
    static const std::vector<std::string> docs = {Packet(), SoapReply(), ConferenceData(), TextMessage(),
                                                  GeneratedCorpus()};
    return docs;
}

size_t TotalBytes()
{
    size_t n = 0;
    for (const std::string &d : Documents())
        n += d.size();
    return n;
}

// The hash all handlers fold into (64-bit FNV-1a). Structural events add a
// marker byte before their bytes; text adds its bytes alone.
struct Fold
{
    ZelUint64 hash = 14695981039346656037ull;
    ZelUint64 attributes = 0;  // order-free sum over the open start tag

    // Continues from h, so folding "ab" and then "c" gives the same result as folding "abc" at
    // once; this is what lets text arrive in any pieces. With n of 0 the data pointer is not read
    // and h comes back unchanged, so a null pointer is allowed then.
    static ZelUint64 Bytes(ZelUint64 h, const void *data, size_t n)
    {
        const unsigned char *p = (const unsigned char *)data;
        for (size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
        return h;
    }
    // The marker keeps events with the same name apart: the start of element "a" folds the bytes
    // "Sa", its end "Ea". All sides must use the same markers.
    void Add(char marker, const void *data, size_t n)
    {
        hash = (hash ^ (unsigned char)marker) * 1099511628211ull;
        hash = Bytes(hash, data, n);
    }
    void Text(const void *data, size_t n) { hash = Bytes(hash, data, n); }
    // Hashes one attribute from a fresh start value as "prefix:name=value" and adds the result to
    // the running sum. Addition gives the same total in any order and wraps at 64 bits. Prefix
    // "xmlns" with name "ns1" gives the same bytes as the undivided name "xmlns:ns1" with an empty
    // prefix.
    void Attribute(const void *prefix, size_t np, const void *name, size_t nn, const void *value, size_t nv)
    {
        ZelUint64 h = 14695981039346656037ull;
        if (np > 0)
        {
            h = Bytes(h, prefix, np);
            h = Bytes(h, ":", 1);
        }
        h = Bytes(h, name, nn);
        h = Bytes(h, "=", 1);
        attributes += Bytes(h, value, nv);
    }
    // Must run once for every start tag, also one without attributes, where eight zero bytes are
    // folded; a side that left it out there would differ. Clearing the sum keeps one tag's
    // attributes out of the next. The sum goes in with the machine's own byte order, which is
    // enough because hashes are only compared within one run.
    void EndAttributes()
    {
        hash = Bytes(hash, &attributes, sizeof attributes);
        attributes = 0;
    }
};

// The engine's tokenizer -------------------------------------------------------

Fold *FoldOf(ZelXmlParser *p)
{
    return static_cast<Fold *>(ZelXmlParserGetUserData(p));
}

// The callbacks capture nothing and reach the fold through the parser's user data, which is the
// address of this object's own member. A copied or moved object would therefore still fold into
// the old one, so it has to stay where it was made.
struct ZelSide
{
    ZelAllocator allocator;
    ZelXmlParser parser;
    Fold fold;
    ZelSide()
    {
        // The allocator has to be ready first, since the parser is constructed with it.
        ZelMallocAllocatorConstruct(&allocator);
        ZelXmlParserConstruct(&parser, 4, &fold, &allocator);
        ZelXmlParserSetStartElementCallback(&parser, [](ZelXmlParser *p, const ZelString *name) {
            FoldOf(p)->Add('S', ZelStringCStr(name), ZelStringLength(name));
            return (ZelBool)ZEL_TRUE;
        });
        ZelXmlParserSetAttributeCallback(&parser, [](ZelXmlParser *p, const ZelString *name, const ZelString *value) {
            FoldOf(p)->Attribute("", 0, ZelStringCStr(name), ZelStringLength(name), ZelStringCStr(value),
                                 ZelStringLength(value));
            return (ZelBool)ZEL_TRUE;
        });
        // Attributes arrive here one callback at a time, so their sum can only be closed when the
        // start tag ends. The peers get all attributes in one call and close it in their start
        // handler.
        ZelXmlParserSetStartTagEndCallback(&parser, [](ZelXmlParser *p, const ZelString *) {
            FoldOf(p)->EndAttributes();
            return (ZelBool)ZEL_TRUE;
        });
        ZelXmlParserSetCharacterDataCallback(&parser, [](ZelXmlParser *p, const ZelString *t) {
            FoldOf(p)->Text(ZelStringCStr(t), ZelStringLength(t));
            return (ZelBool)ZEL_TRUE;
        });
        ZelXmlParserSetEndElementCallback(&parser, [](ZelXmlParser *p, const ZelString *name) {
            FoldOf(p)->Add('E', ZelStringCStr(name), ZelStringLength(name));
            return (ZelBool)ZEL_TRUE;
        });
        ZelXmlParserSetCommentCallback(&parser, [](ZelXmlParser *p, const ZelString *t) {
            FoldOf(p)->Add('C', ZelStringCStr(t), ZelStringLength(t));
            return (ZelBool)ZEL_TRUE;
        });
        // Target and data are two folds, the second with a space as its marker. The first
        // instruction of the corpus thus goes in as the bytes "Prender mode=\"fast\" item=\"1\"".
        ZelXmlParserSetProcessingInstructionCallback(
            &parser, [](ZelXmlParser *p, const ZelString *target, const ZelString *data) {
                FoldOf(p)->Add('P', ZelStringCStr(target), ZelStringLength(target));
                FoldOf(p)->Add(' ', ZelStringCStr(data), ZelStringLength(data));
                return (ZelBool)ZEL_TRUE;
            });
    }
    ~ZelSide() { ZelXmlParserDestruct(&parser); }
    // The reader lives only for this call and works on the caller's string, which must outlive it.
    // There is no reset step as on the other sides: the parser is handed the next document as the
    // last one left it.
    bool Parse(const std::string &doc)
    {
        ZelXmlBufferReader reader;
        return ZelXmlParserParse(&parser, ZelXmlBufferReaderConstruct(&reader, doc.data(), (ZelUint32)doc.size(),
                                                                      ZEL_TRUE)) != ZEL_FALSE;
    }
};

// expat ---------------------------------------------------------------------------

struct ExpatSide
{
    // Created without namespace processing, so expat passes qualified names such as
    // "ns1:SearchResponse" whole and reports xmlns declarations as ordinary attributes.
    XML_Parser parser = XML_ParserCreate(NULL);
    Fold fold;
    ~ExpatSide() { XML_ParserFree(parser); }
    bool Parse(const std::string &doc)
    {
        // The reset readies the parser for another document but also clears its handlers and user
        // data, so all of them have to be set again below on each call. That cost is part of the
        // measured time.
        XML_ParserReset(parser, NULL);
        XML_SetUserData(parser, &fold);
        XML_SetElementHandler(
            parser,
            [](void *u, const XML_Char *name, const XML_Char **atts) {
                auto *f = static_cast<Fold *>(u);
                f->Add('S', name, strlen(name));
                // The array alternates names and values and ends with a null name, hence the step
                // of two.
                for (int i = 0; atts[i] != nullptr; i += 2)
                    f->Attribute("", 0, atts[i], strlen(atts[i]), atts[i + 1], strlen(atts[i + 1]));
                f->EndAttributes();
            },
            [](void *u, const XML_Char *name) { static_cast<Fold *>(u)->Add('E', name, strlen(name)); });
        // The text is not null-terminated, so the length given must be used. CDATA content comes
        // through this handler too.
        XML_SetCharacterDataHandler(parser, [](void *u, const XML_Char *s, int len) {
            static_cast<Fold *>(u)->Text(s, (size_t)len);
        });
        XML_SetCommentHandler(parser, [](void *u, const XML_Char *s) { static_cast<Fold *>(u)->Add('C', s, strlen(s)); });
        XML_SetProcessingInstructionHandler(parser, [](void *u, const XML_Char *target, const XML_Char *data) {
            auto *f = static_cast<Fold *>(u);
            f->Add('P', target, strlen(target));
            f->Add(' ', data, strlen(data));
        });
        // The last argument marks the only chunk as final, so an element left open at the end of
        // the document counts as an error.
        return XML_Parse(parser, doc.data(), (int)doc.size(), 1) == XML_STATUS_OK;
    }
};

// libxml2 ------------------------------------------------------------------------

void LibXmlText(void *u, const xmlChar *s, int len)
{
    static_cast<Fold *>(u)->Text(s, (size_t)len);
}

void LibXmlComment(void *u, const xmlChar *s)
{
    static_cast<Fold *>(u)->Add('C', s, strlen((const char *)s));
}

void LibXmlPi(void *u, const xmlChar *target, const xmlChar *data)
{
    auto *f = static_cast<Fold *>(u);
    f->Add('P', target, strlen((const char *)target));
    // libxml2 passes null when an instruction has a target but no data. The length is then 0 and
    // only the space marker is folded, the same as for an empty string.
    f->Add(' ', data, data ? strlen((const char *)data) : 0);
}

// SAX1: qualified names, namespace declarations as plain attributes.
struct LibXmlSax1Side
{
    // Events whose handler stays null are dropped. The initialized field also stays zero, so
    // libxml2 takes this for a SAX1 table and calls startElement instead of startElementNs.
    xmlSAXHandler sax = {};
    xmlParserCtxtPtr ctxt;
    Fold fold;
    LibXmlSax1Side()
    {
        sax.startElement = [](void *u, const xmlChar *name, const xmlChar **atts) {
            auto *f = static_cast<Fold *>(u);
            f->Add('S', name, strlen((const char *)name));
            // SAX1 passes a null array, not an empty one, for an element without attributes, so
            // the pointer is tested before its first entry.
            for (int i = 0; atts && atts[i] != nullptr; i += 2)
                f->Attribute("", 0, atts[i], strlen((const char *)atts[i]), atts[i + 1],
                             strlen((const char *)atts[i + 1]));
            f->EndAttributes();
        };
        sax.endElement = [](void *u, const xmlChar *name) {
            static_cast<Fold *>(u)->Add('E', name, strlen((const char *)name));
        };
        sax.characters = LibXmlText;
        // Whitespace that libxml2 may class as ignorable goes into the hash like other text,
        // because the other sides fold it as well.
        sax.ignorableWhitespace = LibXmlText;
        sax.cdataBlock = LibXmlText;
        sax.comment = LibXmlComment;
        sax.processingInstruction = LibXmlPi;
        // libxml2 copies the handler table into the context, so every handler has to be set before
        // this line. The address of the fold becomes the first argument of each handler, which
        // ties this object to its place in memory.
        ctxt = xmlCreatePushParserCtxt(&sax, &fold, NULL, 0, NULL);
        xmlCtxtUseOptions(ctxt, XML_PARSE_NOENT | XML_PARSE_SAX1);
    }
    ~LibXmlSax1Side() { xmlFreeParserCtxt(ctxt); }
    bool Parse(const std::string &doc)
    {
        // Drops the state of the previous document but keeps the context and its handlers, so
        // unlike with expat nothing needs to be set again.
        xmlCtxtResetPush(ctxt, NULL, 0, NULL, NULL);
        // Both tests must pass: no error code from the single, final chunk, and a document found
        // to be well formed.
        return xmlParseChunk(ctxt, doc.data(), (int)doc.size(), 1) == 0 && ctxt->wellFormed;
    }
};

// SAX2: prefix and local name apart; namespace declarations apart from the
// other attributes.
struct LibXmlSax2Side
{
    xmlSAXHandler sax = {};
    xmlParserCtxtPtr ctxt;
    Fold fold;
    // Joins the parts SAX2 delivers back into the qualified name: 'S', "ns1" and "SearchResponse"
    // fold as "Sns1:SearchResponse", as on the other sides. The pieces go in as text because only
    // the first byte may be a marker. A null prefix means the name has none.
    static void Name(Fold *f, char marker, const xmlChar *prefix, const xmlChar *local)
    {
        f->hash = (f->hash ^ (unsigned char)marker) * 1099511628211ull;
        if (prefix)
        {
            f->Text(prefix, strlen((const char *)prefix));
            f->Text(":", 1);
        }
        f->Text(local, strlen((const char *)local));
    }
    LibXmlSax2Side()
    {
        // Without this value libxml2 would not use the namespace-aware handlers set below.
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = [](void *u, const xmlChar *local, const xmlChar *prefix, const xmlChar *,
                                int nbNamespaces, const xmlChar **namespaces, int nbAttributes, int,
                                const xmlChar **attributes) {
            auto *f = static_cast<Fold *>(u);
            Name(f, 'S', prefix, local);
            // Declarations come as pairs of prefix and URI, apart from the attributes, and are
            // turned back into attributes here. A null prefix stands for a default declaration,
            // which is folded under the plain name "xmlns".
            for (int i = 0; i < nbNamespaces; ++i)
            {
                const xmlChar *nsPrefix = namespaces[2 * i];
                const xmlChar *uri = namespaces[2 * i + 1];
                if (nsPrefix)
                    f->Attribute("xmlns", 5, nsPrefix, strlen((const char *)nsPrefix), uri,
                                 strlen((const char *)uri));
                else
                    f->Attribute("", 0, "xmlns", 5, uri, strlen((const char *)uri));
            }
            // Each attribute takes five entries: local name, prefix, namespace URI, and the start
            // and end of the value. The value is not null-terminated, so its length is the
            // distance between the last two pointers.
            for (int i = 0; i < nbAttributes; ++i)
            {
                const xmlChar **a = attributes + 5 * i;
                const xmlChar *aPrefix = a[1];
                f->Attribute(aPrefix ? aPrefix : (const xmlChar *)"", aPrefix ? strlen((const char *)aPrefix) : 0,
                             a[0], strlen((const char *)a[0]), a[3], (size_t)(a[4] - a[3]));
            }
            // Called once, after both loops, so that declarations and attributes share one sum as
            // they do for parsers that never separate them.
            f->EndAttributes();
        };
        sax.endElementNs = [](void *u, const xmlChar *local, const xmlChar *prefix, const xmlChar *) {
            Name(static_cast<Fold *>(u), 'E', prefix, local);
        };
        sax.characters = LibXmlText;
        sax.ignorableWhitespace = LibXmlText;
        sax.cdataBlock = LibXmlText;
        sax.comment = LibXmlComment;
        sax.processingInstruction = LibXmlPi;
        ctxt = xmlCreatePushParserCtxt(&sax, &fold, NULL, 0, NULL);
        // Without substitution SAX2 hands "&amp;" in attribute values on as
        // "&#38;", which is not the work the other parsers do.
        xmlCtxtUseOptions(ctxt, XML_PARSE_NOENT);
    }
    ~LibXmlSax2Side() { xmlFreeParserCtxt(ctxt); }
    bool Parse(const std::string &doc)
    {
        xmlCtxtResetPush(ctxt, NULL, 0, NULL, NULL);
        return xmlParseChunk(ctxt, doc.data(), (int)doc.size(), 1) == 0 && ctxt->wellFormed;
    }
};

template <class Side>
void BM_Parse(benchmark::State &state)
{
    // The parser is made before the loop, so its creation is not timed. One iteration parses all
    // five documents. The fold is never reset here and runs on across documents and iterations, so
    // its final value is not comparable between sides.
    Side side;
    for (auto _ : state)
    {
        for (const std::string &doc : Documents())
        {
            if (!side.Parse(doc))
                state.SkipWithError("a parser refused a document");
        }
    }
    // Makes the hash count as used, so the compiler cannot drop the folding as dead work.
    benchmark::DoNotOptimize(side.fold.hash);
    state.SetBytesProcessed((int64_t)(state.iterations() * TotalBytes()));
}

// Plain functions around the template give each benchmark a simple registered name. PrintRatio in
// main is given these names as strings, so a renamed function needs its string changed too.
void BM_ZelXmlParser(benchmark::State &state)
{
    BM_Parse<ZelSide>(state);
}
void BM_Expat(benchmark::State &state)
{
    BM_Parse<ExpatSide>(state);
}
void BM_LibXml2Sax1NoEnt(benchmark::State &state)
{
    BM_Parse<LibXmlSax1Side>(state);
}
void BM_LibXml2Sax2(benchmark::State &state)
{
    BM_Parse<LibXmlSax2Side>(state);
}
BENCHMARK(BM_ZelXmlParser);
BENCHMARK(BM_Expat);
BENCHMARK(BM_LibXml2Sax1NoEnt);
BENCHMARK(BM_LibXml2Sax2);

// One pass of every document; the fold per document, or empty when refused.
template <class Side>
std::vector<ZelUint64> Hashes()
{
    std::vector<ZelUint64> out;
    for (const std::string &doc : Documents())
    {
        // A fresh side per document starts each hash from the same value, so a mismatch in one
        // document does not spread to the later ones.
        Side side;
        if (!side.Parse(doc))
        {
            // Every earlier document has added one hash, so the current size is the number of the
            // refused one.
            std::fprintf(stderr, "document %zu refused\n", out.size());
            return {};
        }
        out.push_back(side.fold.hash);
    }
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    // Takes the library's own flags out of the arguments; whatever is left is unknown and ends the
    // program before any work is done.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    xmlInitParser();
    // Same work on every side, or the times mean nothing.
    std::vector<ZelUint64> ours = Hashes<ZelSide>();
    const std::pair<const char *, std::vector<ZelUint64>> peers[] = {
        {"expat", Hashes<ExpatSide>()},
        {"libxml2 SAX1", Hashes<LibXmlSax1Side>()},
        {"libxml2 SAX2", Hashes<LibXmlSax2Side>()}};
    // An empty list means our tokenizer refused a document. It has to count as failure here,
    // because a peer that also refused one would return an equally empty list and pass the
    // comparison below.
    bool agree = !ours.empty();
    for (const auto &[name, hashes] : peers)
    {
        if (hashes != ours)
        {
            std::fprintf(stderr, "the handlers' hashes differ: tokenizer (%zu documents parsed) vs %s (%zu)\n",
                         ours.size(), name, hashes.size());
            // Only the range both lists share is compared. If either side refused a document its
            // list is empty, and no single document is named.
            for (size_t i = 0; i < ours.size() && i < hashes.size(); ++i)
                if (ours[i] != hashes[i])
                    std::fprintf(stderr, "  document %zu\n", i);
            agree = false;
        }
    }
    // Leaves before any benchmark runs, so no ratio is printed for parsers that did different
    // work.
    if (!agree)
        return 1;
    std::printf("handlers' hashes agree over %zu documents (%zu bytes)\n", ours.size(), TotalBytes());
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios can only be printed after the run that feeds the reporter. The tokenizer is named
    // first and so is the numerator: 2 ms against a peer's 4 ms gives 0.5.
    reporter.PrintRatio("BM_ZelXmlParser", "BM_LibXml2Sax2", "XML tokenizer vs libxml2 SAX2+NOENT (CPU):");
    reporter.PrintRatio("BM_ZelXmlParser", "BM_LibXml2Sax1NoEnt", "XML tokenizer vs libxml2 SAX1+NOENT (CPU):");
    reporter.PrintRatio("BM_ZelXmlParser", "BM_Expat", "XML tokenizer vs expat (CPU):");
    // Frees libxml2's global state, so it must come after the last context is gone. Each side is
    // local to a function that has returned by now, and main keeps only hashes.
    xmlCleanupParser();
    benchmark::Shutdown();
    return 0;
}
