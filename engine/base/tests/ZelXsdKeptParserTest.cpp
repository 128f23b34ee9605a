// Buffer parses with the default allocator reuse one parser per thread: every
// document must read as it would through a parser built for it alone, after
// whatever the thread's earlier documents left behind, and a parse started
// while another is running on the same thread must not touch the running
// one's parser.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ZelLog.h"
#include "ZelXmlParser.h"
#include "ZelXmlTestSupport.h"
#include "ZelXsdParser.h"
#include "ZelXsdTestSchema.h"

namespace {

class ZelXsdKeptParserTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlParserInitialize()); }
    void TearDown() override { ZelXmlParserUninitialize(); }
};

// What a document read as: nothing, or its id, title and kept raw content.
struct KeptReading
{
    bool read = false;
    ZelUint32 id = 0;
    std::string title;
    std::string opaque;
    bool operator==(const KeptReading &o) const
    {
        return read == o.read && id == o.id && title == o.title && opaque == o.opaque;
    }
};

KeptReading KeptTake(void *root)
{
    KeptReading r;
    if (root == nullptr)
        return r;
    XsdMsg *m = static_cast<XsdMsg *>(root);
    r.read = true;
    r.id = m->id;
    r.title = m->title;
    r.opaque = m->opaque;
    XsdTestDestroyMsg(m, ZelAllocatorGetDefault());
    return r;
}

// Through the thread's kept parser.
KeptReading KeptRead(const std::string &doc)
{
    return KeptTake(ZelXsdParseBuffer(doc.data(), (ZelUint32)doc.size(), XsdTestSchemaRoot, ZelAllocatorGetDefault()));
}

// Through a parser built for the document alone.
KeptReading FreshRead(const std::string &doc)
{
    ZelXsdParser p;
    EXPECT_NE(ZelXsdParserConstruct(&p, XsdTestSchemaRoot, ZelAllocatorGetDefault()), nullptr);
    ZelXmlBufferReader r;
    void *root = nullptr;
    if (ZelXsdParserParse(&p, ZelXmlBufferReaderConstruct(&r, doc.data(), (ZelUint32)doc.size(), ZEL_TRUE)))
    {
        root = p.result;
        p.result = nullptr;
    }
    ZelXsdParserDestruct(&p);
    return KeptTake(root);
}

TEST_F(ZelXsdKeptParserTest, EveryDocumentReadsAsThroughAParserOfItsOwn)
{
    const std::string bigText(5000, 'x');
    // In order, on one thread: each row meets what the rows before it left.
    const std::vector<std::string> docs = {
        "<msg id='1'><title>A</title></msg>",
        // Cut short with values half built and attributes seen.
        "<msg id='2' kind='k'><title>B</title><point x='1'><label>l",
        // The same attribute names again: not taken for repeats.
        "<msg id='3' kind='k'><title>C</title></msg>",
        // Ends inside a UTF-8 sequence...
        "<msg id='4'><title>\xC3",
        // ...which must not go on into the next document.
        "<msg id='5'><title>\xA9</title></msg>",
        "<msg id='6'><title>\xC3\xA9</title></msg>",
        // Refused at a start tag deep inside.
        "<msg id='7'><title>D</title><point x='1'><nosuch/></point></msg>",
        // Raw content larger than the contexts keep.
        "<msg id='8'><title>E</title><opaque><o>" + bigText + "</o></opaque></msg>",
        "<msg id='9'><title>F</title><opaque><o>small</o></opaque></msg>",
        // A syntax error at the first byte, then a good one.
        "<<msg id='10'/>",
        "<msg id='11'><title/></msg>",
    };
    for (size_t i = 0; i < docs.size(); ++i)
        EXPECT_TRUE(KeptRead(docs[i]) == FreshRead(docs[i])) << "document " << i;
    EXPECT_EQ(KeptRead(docs[0]).title, "A");
    EXPECT_EQ(KeptRead(docs[5]).title, "\xC3\xA9");
    EXPECT_EQ(KeptRead(docs[8]).opaque, "<o>small</o>");

    // Another schema in between, and back.
    const char nodes[] = "<node><node><node></node></node></node>";
    void *deep = ZelXsdParseCStr(nodes, XsdTestNodeRoot, ZelAllocatorGetDefault());
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(XsdTestNodeDepthAndDestroy(deep, ZelAllocatorGetDefault()), 3);
    EXPECT_EQ(ZelXsdParseCStr(docs[0].c_str(), XsdTestNodeRoot, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(KeptRead(docs[2]) == FreshRead(docs[2]));
}

// On the first trace of the outer parse, a whole document is parsed from
// inside the log listener, on the same thread.
struct KeptInnerParse
{
    ZelLogListener listener;
    bool done = false;
    KeptReading inner;
};

void KeptParseInside(ZelLogListener *l, const ZelLogRecord *)
{
    KeptInnerParse *self = static_cast<KeptInnerParse *>(l->userData);
    if (self->done)
        return;
    self->done = true;
    self->inner = KeptRead("<msg id='77'><title>inner</title><opaque><q/></opaque></msg>");
}

TEST_F(ZelXsdKeptParserTest, AParseInsideAnotherLeavesTheOuterOneAlone)
{
    // The kept parser exists before the outer parse starts.
    EXPECT_TRUE(KeptRead("<msg id='1'><title>A</title></msg>").read);

    KeptInnerParse trace;
    ZelLogListenerConstruct(&trace.listener, &KeptParseInside, &trace, ZelLogGetAllocator());
    ZelInt32 category = ZelLogCategoryFind("ZelXsdParser");
    ZelLogCategorySetAdd(&trace.listener.levelCategories[ZEL_LOG_LEVEL_INFO], category);
    ZelLogCategorySetAdd(&trace.listener.categories, category);
    trace.listener.levels = ZEL_LOG_LEVEL_BIT(ZEL_LOG_LEVEL_INFO);
    ZelLogAddListener(&trace.listener);
    KeptReading outer = KeptRead("<msg id='5'><title>outer</title><opaque><p>text</p></opaque></msg>");
    ZelLogRemoveListener(&trace.listener);
    ZelLogListenerDestruct(&trace.listener);

    ASSERT_TRUE(trace.done);
    EXPECT_TRUE(trace.inner.read);
    EXPECT_EQ(trace.inner.id, 77u);
    EXPECT_EQ(trace.inner.title, "inner");
    EXPECT_EQ(trace.inner.opaque, "<q></q>");
    EXPECT_TRUE(outer.read);
    EXPECT_EQ(outer.id, 5u);
    EXPECT_EQ(outer.title, "outer");
    EXPECT_EQ(outer.opaque, "<p>text</p>");
    // And the thread's parser still reads afterwards.
    EXPECT_EQ(KeptRead("<msg id='6'><title>after</title></msg>").title, "after");
}

TEST_F(ZelXsdKeptParserTest, OtherFunctionsInTheDefaultAllocatorServeTheParsesMeanwhile)
{
    // The kept parser exists, built with the heap's functions.
    EXPECT_TRUE(KeptRead("<msg id='1'><title>A</title></msg>").read);
    XmlCountingAllocator counting;
    ZelAllocator saved = *ZelAllocatorGetDefault();
    *ZelAllocatorGetDefault() = *counting.Get();
    // A text longer than the buffers a parser starts with makes them grow.
    const std::string title(1000, 'B');
    KeptReading during = KeptRead("<msg id='2' kind='k'><title>" + title + "</title><opaque><o/></opaque></msg>");
    *ZelAllocatorGetDefault() = saved;
    EXPECT_TRUE(during.read);
    EXPECT_EQ(during.title, title);
    // Everything the parse took came from the stand-in and went back to it.
    EXPECT_GT(counting.Calls(), 0);
    EXPECT_EQ(counting.Outstanding(), 0);
    EXPECT_EQ(counting.Mismatches(), 0);
    EXPECT_EQ(KeptRead("<msg id='3'><title>C</title></msg>").title, "C");
}

TEST_F(ZelXsdKeptParserTest, ThreadsReadTheirDocumentsApart)
{
    // Each thread's kept parser goes with it (the leak check of the
    // sanitizer builds sees one that stays).
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([t, &good] {
            for (int i = 0; i < 50; ++i)
            {
                std::string title = "t" + std::to_string(t) + "-" + std::to_string(i);
                KeptReading r = KeptRead("<msg id='" + std::to_string(i) + "'><title>" + title + "</title></msg>");
                if (i % 7 == 3)
                    KeptRead("<msg id='1'><title>cut");
                if (r.read && r.id == (ZelUint32)i && r.title == title)
                    good[t]++;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(good, std::vector<int>(4, 50));
}

}  // namespace
