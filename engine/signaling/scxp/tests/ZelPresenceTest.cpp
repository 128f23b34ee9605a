// Presence records and the presence package: the record's value semantics,
// the document's written form, and the conversions both ways.
#include <cstdlib>
#include <ctime>

#include "SignalingTestSupport.h"
#include "ZelPresencePackage.h"
#include "ZelProtocolConstants.h"

namespace {

class ZelPresenceTest : public SignalingTest
{
protected:
    void SetUp() override
    {
        SignalingTest::SetUp();
        // Local time of a fixed zone, half an hour off whole hours.
        setenv("TZ", "QRS-05:30", 1);
        tzset();
    }

    std::string Write(const ZelPresencePackagePresence *p, const char *name = "presence")
    {
        TestString out(a);
        EXPECT_TRUE(ZelPresencePackagePresenceSerialize(p, name, "", "", ZEL_TRUE, out.get()));
        return Written(out.str());
    }

    ZelVector_ZelString Texts(std::initializer_list<const char *> texts)
    {
        ZelVector_ZelString v;
        ZelVector_ZelStringConstructDefault(&v, a);
        for (const char *t : texts)
            ZelVector_ZelStringPushBackUniqueCStr(&v, t, ZEL_FALSE);
        return v;
    }

    ZelTextTestAllocator alloc;
    ZelAllocator *a = alloc.get();
};

std::string LocalMinute(time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    char buffer[32];
    strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm);
    return buffer;
}

TEST_F(ZelPresenceTest, RecordToDocumentStampsAndWritesTheExample)
{
    ZelPresenceRecord record;
    ZelPresenceRecordConstruct(&record, a);
    ZelStringAssignCStr(&record.entity, "E");
    ZelPresencePackagePresence doc;
    ZelPresencePackagePresenceConstructDefault(&doc, a);
    ASSERT_TRUE(ZelPresencePackagePresenceFromRecord(&record, &doc));
    EXPECT_EQ(Write(&doc), "<presence entity=\"E\"></presence>");
    ZelPresencePackagePresenceDestruct(&doc);

    ZelVector_ZelString notes = Texts({"hi"});
    ASSERT_EQ(ZelPresenceRecordAddTuple(&record, "t1", 1, "A", 1, &notes, 1), &record);
    ZelVector_ZelStringDestruct(&notes);
    time_t before = time(nullptr);
    ZelPresencePackagePresenceConstructDefault(&doc, a);
    ASSERT_TRUE(ZelPresencePackagePresenceFromRecord(&record, &doc));
    time_t after = time(nullptr);
    ZelPresencePackageTuple *tuple = ZelVector_ZelPresencePackageTupleAt(ZelPresencePackagePresenceGetTuple(&doc), 0);
    std::string stamp = ZelPresencePackageTupleGetTimestampCStr(tuple);
    ASSERT_EQ(stamp.size(), 23u) << stamp;
    EXPECT_TRUE(stamp.substr(0, 16) == LocalMinute(before) || stamp.substr(0, 16) == LocalMinute(after)) << stamp;
    // The record's tuples carry the same stamp afterwards.
    EXPECT_EQ(Str(&ZelVector_ZelPresenceRecordTupleAt(&record.tuples, 0)->timestamp), stamp);

    ZelPresencePackageTupleSetTimestampCStr(tuple, "2020-01-02 03:04:05.006");
    std::string text = Write(&doc);
    EXPECT_EQ(text, "<presence entity=\"E\"><tuple id=\"t1\"><status><basic>open</basic></status>"
                    "<contact priority=\"1\">A</contact><note lang=\"en\">hi</note>"
                    "<timestamp>2020-01-02 03:04:05.006</timestamp></tuple></presence>");
    EXPECT_TRUE(XmllintAccepts(text));
    EXPECT_EQ(PyRead(text, {"r.find('tuple/status/basic').text", "r.find('tuple/contact').get('priority')",
                            "r.find('tuple/note').text"}),
              (std::vector<std::string>{"'open'", "'1'", "'hi'"}));
    // As a document root, with and without the namespace.
    TestString root(a);
    ASSERT_TRUE(ZelPresencePackagePresenceSerializeRoot(&doc, ZEL_TRUE, ZEL_FALSE, root.get()));
    Written(root.str());
    const std::string start =
        "<ZelPresencePackage:content xmlns:ZelPresencePackage=\"" ZEL_NAMESPACE_PRESENCE_PACKAGE "\" entity=\"E\">";
    EXPECT_EQ(root.str().substr(0, start.size()), start);
    const std::string end = "</tuple></ZelPresencePackage:content>";
    EXPECT_EQ(root.str().substr(root.str().size() - end.size()), end);
    ZelPresencePackagePresence *parsed = ZelPresencePackageParseCStr(root.str().c_str(), a);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(Write(parsed), text);
    ZelPresencePackagePresenceDelete(parsed);
    ZelPresencePackagePresenceDestruct(&doc);
    ZelPresenceRecordDestruct(&record);
}

TEST_F(ZelPresenceTest, DocumentToRecordFillsWhatTheDocumentLeavesOpen)
{
    const char *text =
        "<content entity=\"sip:e\">"
        "<tuple id=\"a\"><status><basic>open</basic></status><note lang=\"en\">x</note><note lang=\"EN\">y</note>"
        "<timestamp>T</timestamp></tuple>"
        "<tuple id=\"b\"><status></status><contact>C</contact><note>z</note><extra/></tuple>"
        "<tuple id=\"c\"><status><basic>Open</basic><e/></status><contact priority=\"0x3\">D</contact><note/></tuple>"
        "<tuple id=\"d\"><status><basic>open</basic></status></tuple>"
        "</content>";
    ZelPresencePackagePresence *doc = ZelPresencePackageParseCStr(text, a);
    ASSERT_NE(doc, nullptr);
    const ZelVector_ZelPresencePackageTuple *tuples = ZelPresencePackagePresenceGetTuple(doc);
    ASSERT_EQ(ZelVector_ZelPresencePackageTupleSize(tuples), 4u);
    // An unlisted basic word holds the unknown value.
    EXPECT_EQ(*ZelPresencePackageStatusGetBasic(&ZelVector_ZelPresencePackageTupleAt(tuples, 2)->status),
              0xFFFFFFFFu);

    ZelPresenceRecord record;
    ZelPresenceRecordConstruct(&record, a);
    ZelPresenceRecordAddNoteCStr(&record, "kept", 0);
    ASSERT_TRUE(ZelPresenceRecordFromPackagePresence(doc, &record));
    EXPECT_EQ(Str(&record.entity), "sip:e");
    EXPECT_EQ(ZelVector_ZelPresenceRecordNoteSize(&record.notes), 1u);  // no document notes: the record's stay
    ASSERT_EQ(ZelVector_ZelPresenceRecordTupleSize(&record.tuples), 3u);  // "d" has no notes
    struct
    {
        const char *id;
        ZelUint8 open;
        const char *address;
        ZelUint32 priority;
        std::vector<std::pair<std::string, ZelUint32>> notes;
        const char *timestamp;
    } expected[] = {
        {"a", 1, "", 0, {{"x", 1}, {"y", 0}}, "T"},
        {"b", 0, "C", 0, {{"z", 0}}, ""},
        {"c", 0, "D", 3, {{"", 0}}, ""},
    };
    for (ZelUint32 i = 0; i < 3; ++i)
    {
        const ZelPresenceRecordTuple *t = ZelVector_ZelPresenceRecordTupleAt(&record.tuples, i);
        EXPECT_EQ(Str(&t->id), expected[i].id);
        EXPECT_EQ(t->open, expected[i].open) << i;
        EXPECT_EQ(Str(&t->contact.address), expected[i].address);
        EXPECT_EQ(t->contact.priority, expected[i].priority);
        EXPECT_EQ(Str(&t->timestamp), expected[i].timestamp);
        ASSERT_EQ(ZelVector_ZelPresenceRecordNoteSize(&t->notes), expected[i].notes.size());
        for (size_t n = 0; n < expected[i].notes.size(); ++n)
        {
            const ZelPresenceRecordNote *note = ZelVector_ZelPresenceRecordNoteAt(&t->notes, (ZelUint32)n);
            EXPECT_EQ(Str(&note->text), expected[i].notes[n].first);
            EXPECT_EQ(note->english, expected[i].notes[n].second);
        }
    }
    ZelPresencePackagePresenceDelete(doc);

    // A document without tuples empties the record's; without notes it
    // leaves the record's notes.
    doc = ZelPresencePackageParseCStr("<content entity=\"f\"/>", a);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(ZelPresenceRecordFromPackagePresence(doc, &record));
    EXPECT_EQ(ZelVector_ZelPresenceRecordTupleSize(&record.tuples), 0u);
    EXPECT_EQ(ZelVector_ZelPresenceRecordNoteSize(&record.notes), 1u);
    ZelPresencePackagePresenceDelete(doc);
    ZelPresenceRecordDestruct(&record);
}

TEST_F(ZelPresenceTest, NoteFlagsOtherThanEnglishComeBackAsZero)
{
    ZelPresenceRecord record;
    ZelPresenceRecordConstruct(&record, a);
    ZelStringAssignCStr(&record.entity, "E");
    ZelPresenceRecordAddNoteCStr(&record, "two", 2);
    ZelPresenceRecordAddNoteCStr(&record, "one", 1);
    ZelVector_ZelString none = Texts({});
    ZelPresenceRecordAddTuple(&record, "t", 0, "A", 4, &none, 0);  // no notes: never reaches a record again
    ZelVector_ZelStringDestruct(&none);
    ZelPresencePackagePresence doc;
    ZelPresencePackagePresenceConstructDefault(&doc, a);
    ASSERT_TRUE(ZelPresencePackagePresenceFromRecord(&record, &doc));
    std::string text = Write(&doc, "content");
    EXPECT_NE(text.find("<tuple id=\"t\"><status><basic>closed</basic></status><contact priority=\"4\">A</contact>"
                        "<timestamp>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("</tuple><note>two</note><note lang=\"en\">one</note></content>"), std::string::npos) << text;
    ZelPresencePackagePresence *back = ZelPresencePackageParseCStr(text.c_str(), a);
    ASSERT_NE(back, nullptr);
    ZelPresenceRecord read;
    ZelPresenceRecordConstruct(&read, a);
    ASSERT_TRUE(ZelPresenceRecordFromPackagePresence(back, &read));
    EXPECT_EQ(ZelVector_ZelPresenceRecordTupleSize(&read.tuples), 0u);
    ASSERT_EQ(ZelVector_ZelPresenceRecordNoteSize(&read.notes), 2u);
    EXPECT_EQ(ZelVector_ZelPresenceRecordNoteAt(&read.notes, 0)->english, 0u);
    EXPECT_EQ(ZelVector_ZelPresenceRecordNoteAt(&read.notes, 1)->english, 1u);
    ZelPresenceRecordDestruct(&read);
    ZelPresencePackagePresenceDelete(back);
    ZelPresencePackagePresenceDestruct(&doc);
    ZelPresenceRecordDestruct(&record);
}

TEST_F(ZelPresenceTest, BasicWordsAreExact)
{
    ZelPresencePackageBasic v = ZELPRESENCEPACKAGEBASIC_closed;
    ZelPresencePackageBasicFromText(&v, "Open");
    EXPECT_EQ(v, (ZelPresencePackageBasic)ZELPRESENCEPACKAGEBASIC_closed);
    ZelPresencePackageBasicFromText(&v, "open");
    EXPECT_EQ(v, (ZelPresencePackageBasic)ZELPRESENCEPACKAGEBASIC_open);
    EXPECT_STREQ(ZelPresencePackageBasicName(0), "closed");
    EXPECT_STREQ(ZelPresencePackageBasicName(2), "ERROR!");
    TestString out(a);
    EXPECT_EQ(ZelPresencePackageBasicAppendText(1, out.get()), out.get());
    EXPECT_EQ(ZelPresencePackageBasicAppendText(7, out.get()), nullptr);
    EXPECT_EQ(out.str(), "open");
    // An unlisted value is written as an empty element.
    ZelPresencePackageStatus status;
    ZelPresencePackageStatusConstructDefault(&status, a);
    ZelPresencePackageStatusSetBasic(&status, 0xFFFFFFFFu);
    out.clear();
    EXPECT_TRUE(ZelPresencePackageStatusSerialize(&status, "status", "", "", ZEL_FALSE, out.get()));
    EXPECT_EQ(Written(out.str()), "<status><basic></basic></status>");
    ZelPresencePackageStatusDestruct(&status);
}

TEST_F(ZelPresenceTest, RecordsCompareByContentAndAllocator)
{
    ZelTextTestAllocator other;
    ZelPresenceRecordContact contact;
    ZelPresenceRecordContactConstruct(&contact, "c", 2, a);
    ZelPresenceRecordTuple t1, t2;
    ZelPresenceRecordTupleConstruct(&t1, 1, &contact, nullptr, "id", nullptr, a);
    ZelPresenceRecordTupleConstruct(&t2, 1, &contact, nullptr, "id", "", other.get());
    EXPECT_TRUE(ZelPresenceRecordTupleEqual(&t1, &t2));
    EXPECT_FALSE(ZelPresenceRecordTupleLessThan(&t1, &t2));
    ZelPresenceRecordTupleSetTimestamp(&t2, "now");
    EXPECT_FALSE(ZelPresenceRecordTupleEqual(&t1, &t2));

    ZelPresenceRecord r1, r2;
    ZelPresenceRecordConstruct(&r1, a);
    ZelPresenceRecordConstruct(&r2, other.get());
    EXPECT_FALSE(ZelPresenceRecordEqual(&r1, &r2));  // same content, other allocator
    ZelVector_ZelString texts = Texts({"a", "b", "c"});
    ZelPresenceRecordAddNoteCStr(&r1, "old", 0);
    ASSERT_EQ(ZelPresenceRecordSetNotes(&r1, &texts, 1), &r1);
    ASSERT_EQ(ZelVector_ZelPresenceRecordNoteSize(&r1.notes), 3u);
    for (ZelUint32 i = 0; i < 3; ++i)
        EXPECT_EQ(ZelVector_ZelPresenceRecordNoteAt(&r1.notes, i)->english, 1u);
    ZelVector_ZelPresenceRecordTuplePushBack(&r1.tuples, &t1);
    ZelPresenceRecord copy;
    ASSERT_NE(ZelPresenceRecordConstructCopy(&copy, &r1), nullptr);
    EXPECT_TRUE(ZelPresenceRecordEqual(&copy, &r1));
    ASSERT_NE(ZelPresenceRecordAssign(&r2, &r1), nullptr);
    EXPECT_FALSE(ZelPresenceRecordEqual(&r2, &r1));
    EXPECT_EQ(r2.allocator, other.get());  // assignment keeps the target's allocator
    ZelPresenceRecordDestruct(&copy);
    ZelVector_ZelStringDestruct(&texts);
    ZelPresenceRecordDestruct(&r1);
    ZelPresenceRecordDestruct(&r2);
    ZelPresenceRecordTupleDestruct(&t1);
    ZelPresenceRecordTupleDestruct(&t2);
    ZelPresenceRecordContactDestruct(&contact);

    ZelUri uri;
    ASSERT_NE(ZelUriConstructCStr(&uri, "scxp:alice@example.net:5060;transport=tcp", a), nullptr);
    ASSERT_NE(ZelPresenceRecordConstructFromUri(&r1, &uri, a), nullptr);
    EXPECT_EQ(Str(&r1.entity), "scxp:alice@example.net:5060;transport=tcp");
    ZelPresenceRecordDestruct(&r1);
    ZelUriDestruct(&uri);
}

}  // namespace
