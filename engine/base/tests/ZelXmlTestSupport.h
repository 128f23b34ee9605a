// Helpers shared by the XML tokenizer and binding tests: an allocator that
// counts what is outstanding and can refuse an allocation, an event recorder
// for the tokenizer, and the feeding patterns (whole buffer, one byte per
// call, chunks).
#ifndef ZEL_XML_TEST_SUPPORT_H
#define ZEL_XML_TEST_SUPPORT_H

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelLog.h"
#include "ZelXmlParser.h"

// Supplies what the XML tests need around the parser: memory that can be audited or made to fail,
// a textual trace of callbacks, and a capture of error logs. XmlFeed ties most of it together: it
// builds a parser on the given allocator with a recorder as user data, feeds the document in the
// chosen pattern, and copies the outcome into an XmlRun before the parser is destructed. Two runs
// of one document can then be compared with ==, whatever the feeding. The allocator, the recorder
// and the log capture each hand out their own address, so they must stay in place while in use.
class XmlCountingAllocator
{
public:
    XmlCountingAllocator()
    {
        allocator_.allocate = &Allocate;
        allocator_.free = &Free;
        allocator_.maxSize = 0xFFFFFFFFu;
        allocator_.userData = this;
    }
    // A copy's userData would still point at the first object, so its allocations would be counted
    // there.
    XmlCountingAllocator(const XmlCountingAllocator &) = delete;
    XmlCountingAllocator &operator=(const XmlCountingAllocator &) = delete;

    ZelAllocator *Get() { return &allocator_; }
    // Refuses allocation number n (1-based, counted from now) and, when
    // sticky, every later one; 0 refuses nothing.
    void FailAt(long n, bool sticky = false)
    {
        failAt_ = n;
        sticky_ = sticky;
        // Restarting the count is what makes n relative to this call; blocks handed out earlier
        // stay in blocks_ and still count as outstanding.
        calls_ = 0;
    }
    long Outstanding() const { return (long)blocks_.size(); }
    long Mismatches() const { return mismatches_; }
    long Calls() const { return calls_; }

private:
    static void *Allocate(ZelAllocator *a, ZelUint32 size)
    {
        auto *self = static_cast<XmlCountingAllocator *>(a->userData);
        // Refused calls count too. After FailAt(3), calls 1 and 2 succeed, call 3 returns null and
        // call 4 succeeds again unless sticky is set.
        long call = ++self->calls_;
        if (self->failAt_ > 0 && (call == self->failAt_ || (self->sticky_ && call > self->failAt_)))
            return nullptr;
        // malloc(0) may return null, which a caller would take for a refusal, so at least one byte
        // is requested.
        void *block = std::malloc(size ? size : 1);
        if (block != nullptr)
        {
            // A non-zero fill keeps code that relies on fresh memory being zero from passing by
            // luck.
            std::memset(block, 0xA5, size);
            // The size asked for is kept, not the size given to malloc, so a zero-byte block has
            // to be freed with size 0.
            self->blocks_[block] = size;
        }
        return block;
    }
    static void Free(ZelAllocator *a, void *block, ZelUint32 size)
    {
        auto *self = static_cast<XmlCountingAllocator *>(a->userData);
        if (block == nullptr)
            return;
        auto it = self->blocks_.find(block);
        // Both an unknown address and a size other than the one allocated count as one mismatch;
        // tests read the total at the end instead of stopping here.
        if (it == self->blocks_.end() || it->second != size)
            ++self->mismatches_;
        if (it != self->blocks_.end())
            self->blocks_.erase(it);
        std::free(block);
    }

    ZelAllocator allocator_;
    std::map<void *, ZelUint32> blocks_;
    long calls_ = 0;
    long failAt_ = 0;
    bool sticky_ = false;
    long mismatches_ = 0;
};

// The explicit length keeps a zero byte inside the text from cutting it short.
inline std::string XmlStr(const ZelString *s)
{
    return std::string(ZelStringCStr(s), ZelStringLength(s));
}

// Records every tokenizer callback as a short text:
//   S:name  G:name (start tag end)  E:name  A:name=value  T:text  R:entity
//   C:comment  P:target|data
struct XmlEventRecorder
{
    std::vector<std::string> events;
    // When false, empty character data is accepted without being recorded, and refuse is not
    // consulted for it.
    bool keepEmptyText = true;

    // The lambdas capture nothing, so they reach the recorder through the parser's user data. The
    // parser must have been constructed with this recorder as that pointer.
    void Install(ZelXmlParser *p)
    {
        ZelXmlParserSetStartElementCallback(p, [](ZelXmlParser *x, const ZelString *n) {
            return Self(x)->Add("S:" + XmlStr(n));
        });
        ZelXmlParserSetStartTagEndCallback(p, [](ZelXmlParser *x, const ZelString *n) {
            return Self(x)->Add("G:" + XmlStr(n));
        });
        ZelXmlParserSetEndElementCallback(p, [](ZelXmlParser *x, const ZelString *n) {
            return Self(x)->Add("E:" + XmlStr(n));
        });
        ZelXmlParserSetAttributeCallback(p, [](ZelXmlParser *x, const ZelString *n, const ZelString *v) {
            return Self(x)->Add("A:" + XmlStr(n) + "=" + XmlStr(v));
        });
        ZelXmlParserSetCharacterDataCallback(p, [](ZelXmlParser *x, const ZelString *t) {
            // The cast gives both returns of the lambda the same type, which return type deduction
            // requires.
            if (ZelStringLength(t) == 0 && !Self(x)->keepEmptyText)
                return (ZelBool)ZEL_TRUE;
            return Self(x)->Add("T:" + XmlStr(t));
        });
        ZelXmlParserSetCommentCallback(p, [](ZelXmlParser *x, const ZelString *t) {
            return Self(x)->Add("C:" + XmlStr(t));
        });
        ZelXmlParserSetProcessingInstructionCallback(p, [](ZelXmlParser *x, const ZelString *t, const ZelString *d) {
            return Self(x)->Add("P:" + XmlStr(t) + "|" + XmlStr(d));
        });
    }
    ZelBool Add(std::string e)
    {
        // The event is stored before it is judged, so a refused one is still the last entry of the
        // trace. The comparison uses events.back() because e has been moved from.
        events.push_back(std::move(e));
        return refuse.empty() || events.back() != refuse ? ZEL_TRUE : ZEL_FALSE;
    }
    static XmlEventRecorder *Self(ZelXmlParser *p) { return static_cast<XmlEventRecorder *>(ZelXmlParserGetUserData(p)); }

    std::string refuse;  // the event whose callback answers false
};

// A reader that gives one byte per call and then pauses.
struct XmlOneByteReader
{
    ZelXmlReader reader;
    // Borrowed, so the string must outlive the reader.
    const std::string *text;
    size_t at = 0;
    bool gaveByte = false;

    // Bytes and pauses alternate: "ab" is answered as a, again, b, again, end. The pause is
    // handled before the end check, so the last byte is followed by one too.
    static ZelInt32 Read(ZelXmlReader *r, ZelUint8 *byte)
    {
        auto *self = static_cast<XmlOneByteReader *>(r->data);
        if (self->gaveByte)
        {
            self->gaveByte = false;
            return ZEL_XML_READ_AGAIN;
        }
        if (self->at >= self->text->size())
            return ZEL_XML_READ_END;
        *byte = (ZelUint8)(*self->text)[self->at++];
        self->gaveByte = true;
        return ZEL_XML_READ_BYTE;
    }
};

// The outcome of a feeding pattern: what the last parse call returned and
// everything the parser said.
struct XmlRun
{
    std::vector<std::string> events;
    bool ok = false;
    std::string error;
    ZelUint32 line = 0;
    ZelUint32 column = 0;

    // Position and error text take part, so two feedings that give the same events but report an
    // error at different columns are unequal.
    bool operator==(const XmlRun &o) const
    {
        return events == o.events && ok == o.ok && error == o.error && line == o.line && column == o.column;
    }
};

// How a document is fed: 0 one buffer; n > 0 buffer chunks of n bytes; -1
// a generic reader that pauses after every byte.
inline XmlRun XmlFeed(const std::string &doc, int pattern, ZelAllocator *allocator,
                      const std::string &refuse = std::string())
{
    XmlEventRecorder rec;
    rec.refuse = refuse;
    ZelXmlParser parser;
    XmlRun run;
    // A failed construction returns the default run: no events, not ok, empty error, position 0:0.
    if (ZelXmlParserConstruct(&parser, 4, &rec, allocator) == NULL)
        return run;
    rec.Install(&parser);
    if (pattern == 0)
    {
        ZelXmlBufferReader b;
        run.ok = ZelXmlParserParse(&parser, ZelXmlBufferReaderConstruct(&b, doc.data(), (ZelUint32)doc.size(), ZEL_TRUE));
    }
    else if (pattern > 0)
    {
        ZelXmlBufferReader b;
        size_t at = 0;
        ZelXmlBufferReaderConstruct(&b, NULL, 0, ZEL_FALSE);
        for (;;)
        {
            // Ten bytes with pattern 4 are fed as 4, 4 and 2. An empty document still makes one
            // call, with n at 0 and last set.
            size_t n = std::min(doc.size() - at, (size_t)pattern);
            // Decided before at moves on, so the chunk holding the final byte carries the end flag
            // and no empty chunk has to follow it.
            bool last = at + n >= doc.size();
            ZelXmlBufferReaderSetBytes(&b, doc.data() + at, (ZelUint32)n, last ? ZEL_TRUE : ZEL_FALSE);
            run.ok = ZelXmlParserParse(&parser, &b.reader);
            at += n;
            if (!run.ok || last)
                break;
        }
    }
    else
    {
        XmlOneByteReader one;
        one.text = &doc;
        ZelXmlReaderConstruct(&one.reader, &XmlOneByteReader::Read, &one);
        for (;;)
        {
            run.ok = ZelXmlParserParse(&parser, &one.reader);
            // A true answer may mean just that the reader paused, so the loop runs until the
            // parser reports its ended state or fails.
            if (!run.ok || parser.state == ZEL_XML_STATE_ENDED)
                break;
        }
    }
    run.events = rec.events;
    // Error text and position are read from the parser, so they are copied out before it is
    // destructed.
    run.error = XmlStr(ZelXmlParserGetError(&parser));
    run.line = parser.line;
    run.column = parser.column;
    ZelXmlParserDestruct(&parser);
    return run;
}

// Collects the ERROR records of the binding's category.
class XsdLogCapture
{
public:
    XsdLogCapture()
    {
        ZelLogListenerConstruct(&listener_, &Record, this, ZelLogGetAllocator());
        ZelInt32 category = ZelLogCategoryFind("ZelXsdParser");
        ZelLogCategorySetAdd(&listener_.levelCategories[ZEL_LOG_LEVEL_ERROR], category);
        ZelLogCategorySetAdd(&listener_.categories, category);
        listener_.levels = ZEL_LOG_LEVEL_BIT(ZEL_LOG_LEVEL_ERROR);
        // Registered last, once its levels and categories are set, so it is not called half
        // configured.
        ZelLogAddListener(&listener_);
    }
    ~XsdLogCapture()
    {
        // Taken off the log first; otherwise the log would still hold a listener that has been
        // destructed.
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
    }
    // Compares whole lines, not parts of them, so leading blanks in a message matter.
    bool Has(const std::string &text) const
    {
        for (const std::string &l : lines)
            if (l == text)
                return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    static void Record(ZelLogListener *l, const ZelLogRecord *r)
    {
        static_cast<XsdLogCapture *>(l->userData)->lines.push_back(r->message);
    }
    ZelLogListener listener_;
};

#endif  // ZEL_XML_TEST_SUPPORT_H
