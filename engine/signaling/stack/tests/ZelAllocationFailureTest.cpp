// Memory running out at every single allocation in turn: each operation
// either succeeds with the full result or reports failure (null or false),
// and leaves nothing allocated (the counting allocator checks; the sanitizer
// build checks again).
#include <string>

#include "SignalingTestSupport.h"
#include "ZelPacket.h"
#include "ZelPresencePackage.h"
#include "ZelProtocol.h"

namespace {

class ZelAllocationFailureTest : public SignalingTest
{
};

const char kHeader[] = "<headerInfo isFocus=\"true\"><dialogId><local>1</local><remote>2</remote></dialogId>"
                       "<authinfo algorithm=\"md5\" z=\"q\">secret</authinfo></headerInfo>";
const char kPacket[] = "<packet srcUri=\"scxp:a\" dstUri=\"scxp:b\" via=\"v\" version=\"2\" x=\"1\">"
                       "<request transactionId=\"1\"><commands v=\"1\"><c>text</c></commands></request>"
                       "<ack>3</ack><response transactionId=\"2\" y=\"2\"><replies/></response><odd>o</odd></packet>";
const char kPresence[] = "<content entity=\"sip:e\"><tuple id=\"a\"><status><basic>open</basic><s/></status>"
                         "<contact priority=\"2\">c</contact><note lang=\"en\">x</note><note>y</note>"
                         "<timestamp>T</timestamp><u/></tuple><tuple id=\"b\"><status/><note>z</note></tuple>"
                         "<note>n</note><w/></content>";

std::string WriteHeader(const ZelProtocolHeaderInfo *h, ZelAllocator *a)
{
    TestString out(a);
    return ZelProtocolHeaderInfoSerializeRoot(h, ZEL_FALSE, ZEL_TRUE, out.get()) ? out.str() : "<failed>";
}

std::string WritePacket(const ZelPacket *p, ZelAllocator *a)
{
    TestString out(a);
    return ZelPacketSerializeRoot(p, ZEL_FALSE, ZEL_TRUE, out.get()) ? out.str() : "<failed>";
}

std::string WritePresence(const ZelPresencePackagePresence *p, ZelAllocator *a)
{
    TestString out(a);
    return ZelPresencePackagePresenceSerializeRoot(p, ZEL_FALSE, ZEL_TRUE, out.get()) ? out.str() : "<failed>";
}

TEST_F(ZelAllocationFailureTest, ProtocolHeaderParseCopyAssignAndWrite)
{
    ZelTextTestAllocator plain;
    ZelProtocolHeaderInfo *reference = ZelProtocolParseCStr(kHeader, plain.get());
    ASSERT_NE(reference, nullptr);
    const std::string expected = WriteHeader(reference, plain.get());
    EveryAllocationFails([&](ZelAllocator *a) {
        ZelProtocolHeaderInfo *h = ZelProtocolParseCStr(kHeader, a);
        if (h == nullptr)
            return false;
        bool same = WriteHeader(h, plain.get()) == expected;
        ZelProtocolHeaderInfoDelete(h);
        EXPECT_TRUE(same);
        return same;
    });
    EveryAllocationFails([&](ZelAllocator *a) {
        ZelProtocolHeaderInfo copy;
        ZelProtocolHeaderInfo target;
        ZelProtocolHeaderInfoConstructDefault(&target, a);
        bool ok = ZelProtocolHeaderInfoAssign(&target, reference) != nullptr;
        ZelProtocolHeaderInfoDestruct(&target);
        // A copy takes the source's allocator: copy a copy made here.
        ZelProtocolHeaderInfo local;
        ZelProtocolHeaderInfoConstructDefault(&local, a);
        if (ok && ZelProtocolHeaderInfoAssign(&local, reference) != nullptr)
        {
            local.allocator = a;
            if (ZelProtocolHeaderInfoConstructCopy(&copy, &local) != nullptr)
            {
                EXPECT_EQ(WriteHeader(&copy, plain.get()), expected);
                ZelProtocolHeaderInfoDestruct(&copy);
            }
            else
            {
                ok = false;
            }
        }
        else
        {
            ok = false;
        }
        ZelProtocolHeaderInfoDestruct(&local);
        return ok;
    });
    EveryAllocationFails([&](ZelAllocator *a) {
        TestString out(a);
        bool ok = ZelProtocolHeaderInfoSerializeRoot(reference, ZEL_FALSE, ZEL_TRUE, out.get());
        if (ok)
        {
            EXPECT_EQ(out.str(), expected);
        }
        return ok;
    });
    ZelProtocolHeaderInfoDelete(reference);
}

TEST_F(ZelAllocationFailureTest, PacketParseCopyAndWrite)
{
    ZelTextTestAllocator plain;
    ZelPacket *reference = ZelPacketParseCStr(kPacket, plain.get());
    ASSERT_NE(reference, nullptr);
    const std::string expected = WritePacket(reference, plain.get());
    EveryAllocationFails([&](ZelAllocator *a) {
        ZelPacket *p = ZelPacketParseCStr(kPacket, a);
        if (p == nullptr)
            return false;
        bool same = WritePacket(p, plain.get()) == expected;
        EXPECT_TRUE(same);
        ZelPacket copy;
        bool ok = ZelPacketConstructCopy(&copy, p) != nullptr;
        if (ok)
        {
            EXPECT_EQ(WritePacket(&copy, plain.get()), expected);
            ZelPacketDestruct(&copy);
        }
        ZelPacketFree(p);
        return same && ok;
    });
    EveryAllocationFails([&](ZelAllocator *a) {
        TestString out(a);
        bool ok = ZelPacketSerializeRoot(reference, ZEL_TRUE, ZEL_TRUE, out.get());
        return ok;
    });
    ZelPacketFree(reference);

    // Built from its parts.
    EveryAllocationFails([&](ZelAllocator *a) {
        ZelString src, dst;
        ZelPacket p;
        ZelRequest request;
        ZelContent content;
        ZelVector_ZelContent list;
        ZelVector_ZelContentConstructDefault(&list, a);
        bool ok = false;
        if (ZelStringConstructCStr(&src, "scxp:a", a) != nullptr)
        {
            if (ZelStringConstructCStr(&dst, "scxp:b", a) != nullptr)
            {
                if (ZelPacketConstruct(&p, &src, &dst, 2, a) != nullptr)
                {
                    if (ZelRequestConstructCStr(&request, "<b>x</b>", 5, a) != nullptr)
                    {
                        if (ZelContentConstructRequest(&content, &request, a) != nullptr)
                        {
                            ok = ZelVector_ZelContentPushBack(&list, &content) &&
                                 ZelContentSetUnparsedCStr(&content, "<u/>") != nullptr &&
                                 ZelVector_ZelContentPushBack(&list, &content) &&
                                 ZelPacketSetContents(&p, &list) != nullptr;
                            ZelContentDestruct(&content);
                        }
                        ZelRequestDestruct(&request);
                    }
                    if (ok)
                    {
                        EXPECT_EQ(WritePacket(&p, plain.get()),
                                  "<packet srcUri=\"scxp:a\" dstUri=\"scxp:b\" version=\"2\"><request transactionId=\"5\">"
                                  "<b>x</b></request><u/></packet>");
                    }
                    ZelPacketDestruct(&p);
                }
                ZelStringDestruct(&dst);
            }
            ZelStringDestruct(&src);
        }
        ZelVector_ZelContentDestruct(&list);
        return ok;
    });
}

TEST_F(ZelAllocationFailureTest, PresenceParseAndConversions)
{
    ZelTextTestAllocator plain;
    ZelPresencePackagePresence *reference = ZelPresencePackageParseCStr(kPresence, plain.get());
    ASSERT_NE(reference, nullptr);
    const std::string expected = WritePresence(reference, plain.get());
    EveryAllocationFails([&](ZelAllocator *a) {
        ZelPresencePackagePresence *p = ZelPresencePackageParseCStr(kPresence, a);
        if (p == nullptr)
            return false;
        bool same = WritePresence(p, plain.get()) == expected;
        EXPECT_TRUE(same);
        ZelPresencePackagePresenceDelete(p);
        return same;
    });
    // Document to record and back into a document.
    ZelPresenceRecord full;
    ZelPresenceRecordConstruct(&full, plain.get());
    ASSERT_TRUE(ZelPresenceRecordFromPackagePresence(reference, &full));
    EveryAllocationFails([&](ZelAllocator *a) {
        ZelPresenceRecord record;
        ZelPresenceRecordConstruct(&record, a);
        ZelPresenceRecordAddNoteCStr(&record, "before", 0);
        bool ok = ZelPresenceRecordFromPackagePresence(reference, &record) != ZEL_FALSE;
        if (ok)
        {
            EXPECT_TRUE(ZelVector_ZelPresenceRecordTupleEqual(&record.tuples, &full.tuples));
        }
        else
        {
            // Unchanged: the note added before is all it holds.
            EXPECT_LE(ZelVector_ZelPresenceRecordNoteSize(&record.notes), 1u);
            EXPECT_EQ(ZelVector_ZelPresenceRecordTupleSize(&record.tuples), 0u);
        }
        if (ok)
        {
            ZelPresencePackagePresence doc;
            ZelPresencePackagePresenceConstructDefault(&doc, a);
            ok = ZelPresencePackagePresenceFromRecord(&record, &doc) != ZEL_FALSE;
            if (ok)
            {
                EXPECT_EQ(ZelVector_ZelPresencePackageTupleSize(ZelPresencePackagePresenceGetTuple(&doc)), 2u);
            }
            ZelPresencePackagePresenceDestruct(&doc);
        }
        ZelPresenceRecordDestruct(&record);
        return ok;
    });
    EveryAllocationFails([&](ZelAllocator *a) {
        ZelPresenceRecord record;
        ZelPresenceRecordConstruct(&record, a);
        ZelVector_ZelString texts;
        ZelVector_ZelStringConstructDefault(&texts, plain.get());
        ZelVector_ZelStringPushBackUniqueCStr(&texts, "one", ZEL_FALSE);
        ZelVector_ZelStringPushBackUniqueCStr(&texts, "two", ZEL_FALSE);
        ZelVector_ZelStringPushBackUniqueCStr(&texts, "three", ZEL_FALSE);
        bool ok = ZelPresenceRecordAddTuple(&record, "t", 1, "addr", 3, &texts, 1) != nullptr;
        EXPECT_EQ(ZelVector_ZelPresenceRecordTupleSize(&record.tuples), ok ? 1u : 0u);
        bool notes = ZelPresenceRecordSetNotes(&record, &texts, 1) != nullptr;
        EXPECT_EQ(ZelVector_ZelPresenceRecordNoteSize(&record.notes), notes ? 3u : 0u);
        ZelPresenceRecord copy;
        bool copied = ok && notes && ZelPresenceRecordConstructCopy(&copy, &record) != nullptr;
        if (copied)
        {
            EXPECT_TRUE(ZelPresenceRecordEqual(&copy, &record));
            ZelPresenceRecordDestruct(&copy);
        }
        ZelVector_ZelStringDestruct(&texts);
        ZelPresenceRecordDestruct(&record);
        return copied;
    });
    ZelPresenceRecordDestruct(&full);
    ZelPresencePackagePresenceDelete(reference);
}

TEST_F(ZelAllocationFailureTest, IdentityConversionsAllOrNothing)
{
    ZelTextTestAllocator plain;
    ZelVector_ZelIdentity ids;
    ZelVector_ZelIdentityConstructDefault(&ids, plain.get());
    for (const char *n : {"a", "b", "c"})
    {
        ZelIdentity id;
        ZelIdentityConstructCStr(&id, n, "1", plain.get());
        ZelVector_ZelIdentityPushBack(&ids, &id);
        ZelIdentityDestruct(&id);
    }
    EveryAllocationFails([&](ZelAllocator *a) {
        ZelVector_ZelProtocolIdentity xml;
        ZelVector_ZelProtocolIdentityConstructDefault(&xml, a);
        bool ok = ZelVector_ZelProtocolIdentityAppendFromIdentities(&xml, &ids) != nullptr;
        EXPECT_EQ(ZelVector_ZelProtocolIdentitySize(&xml), ok ? 3u : 0u);
        ZelVector_ZelIdentity back;
        ZelVector_ZelIdentityConstructDefault(&back, a);
        bool backOk = ok && ZelVector_ZelIdentityAppendFromProtocol(&back, &xml) != nullptr;
        if (ok)
        {
            EXPECT_EQ(ZelVector_ZelIdentitySize(&back), backOk ? 3u : 0u);
        }
        ZelVector_ZelIdentityDestruct(&back);
        ZelVector_ZelProtocolIdentityDestruct(&xml);
        return backOk;
    });
    ZelVector_ZelIdentityDestruct(&ids);
}

}  // namespace
