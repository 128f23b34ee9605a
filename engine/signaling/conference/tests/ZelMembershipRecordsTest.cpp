// The roster, mesh and generation-request records: what their copies keep,
// which fields their equality looks at, absent versus empty lists, the
// assertions of the inline accessors, and failed allocations leaving nothing.
#include <string>

#include "SignalingTestSupport.h"
#include "ZelMembershipRecords.h"

namespace {

class ZelMembershipRecordsTest : public SignalingTest
{
protected:
    ZelTextTestAllocator alloc_;

    ZelUri Uri(const char *text)
    {
        ZelUri u;
        EXPECT_NE(ZelUriConstructCStr(&u, text, alloc_.get()), nullptr) << text;
        return u;
    }
    ZelString S(const char *text)
    {
        ZelString s;
        ZelStringConstructCStr(&s, text, alloc_.get());
        return s;
    }
    // A roster participant with n video sources numbered from 1.
    void Participant(ZelRosterParticipant *p, const char *uri, const char *text, int sources)
    {
        ZelUri u = Uri(uri);
        ASSERT_NE(ZelRosterParticipantConstruct(p, &u, text, alloc_.get()), nullptr);
        ZelUriDestruct(&u);
        ZelVector_ZelSource list;
        ZelVector_ZelSourceConstructDefault(&list, alloc_.get());
        for (int i = 1; i <= sources; ++i)
        {
            ZelSource s;
            ZelSourceConstruct(&s, 0, (ZelUint32)i, alloc_.get());
            ASSERT_TRUE(ZelVector_ZelSourcePushBack(&list, &s));
            ZelSourceDestruct(&s);
        }
        ASSERT_NE(ZelRosterParticipantSetSources(p, &list), nullptr);
        ZelVector_ZelSourceDestruct(&list);
    }
    // A member with the given id, name (null: none) and contact URIs.
    void Member(ZelMeshMember *m, const char *id, const char *name, std::initializer_list<const char *> uris)
    {
        ZelString i = S(id);
        ZelString n = S(name != nullptr ? name : "");
        ZelVector_ZelString list;
        ZelVector_ZelStringConstructDefault(&list, alloc_.get());
        for (const char *u : uris)
        {
            ZelString s = S(u);
            ZelVector_ZelStringPushBack(&list, &s);
            ZelStringDestruct(&s);
        }
        ASSERT_NE(ZelMeshMemberConstruct(m, &i, uris.size() != 0 ? &list : nullptr, name != nullptr ? &n : nullptr,
                                         alloc_.get()),
                  nullptr);
        ZelVector_ZelStringDestruct(&list);
        ZelStringDestruct(&n);
        ZelStringDestruct(&i);
    }
    void Mesh(ZelMesh *m, const char *id)
    {
        ZelString s = S(id);
        ASSERT_NE(ZelMeshConstruct(m, &s, alloc_.get()), nullptr);
        ZelStringDestruct(&s);
    }
};

TEST_F(ZelMembershipRecordsTest, RosterParticipantsAreKnownByTheirUri)
{
    ZelRosterParticipant a, b, c;
    Participant(&a, "scxp:alice@example.com", "Alice", 2);
    Participant(&b, "scxp:alice@example.com", "Someone else", 0);
    Participant(&c, "scxp:bob@example.com", "Alice", 2);
    EXPECT_TRUE(ZelRosterParticipantEqual(&a, &b));
    EXPECT_FALSE(ZelRosterParticipantEqual(&a, &c));

    // A copy keeps the text and the sources too.
    ZelRosterParticipant copy;
    ASSERT_NE(ZelRosterParticipantConstructCopy(&copy, &a), nullptr);
    EXPECT_EQ(Str(&copy.displayText), "Alice");
    ASSERT_EQ(ZelVector_ZelSourceSize(&copy.sources), 2u);
    EXPECT_TRUE(ZelSourceEqual(&copy.sources.begin[1], &a.sources.begin[1]));
    ASSERT_EQ(ZelRosterParticipantAssign(&copy, &c), &copy);
    EXPECT_TRUE(ZelRosterParticipantEqual(&copy, &c));
    EXPECT_EQ(ZelVector_ZelSourceSize(&copy.sources), 2u);
    ASSERT_EQ(ZelRosterParticipantAssign(&copy, &b), &copy);
    EXPECT_EQ(Str(&copy.displayText), "Someone else");
    EXPECT_EQ(ZelVector_ZelSourceSize(&copy.sources), 0u);

    // Lists compare by the element equality: the URIs in order.
    ZelVector_ZelRosterParticipant x, y;
    ZelVector_ZelRosterParticipantConstructDefault(&x, alloc_.get());
    ZelVector_ZelRosterParticipantConstructDefault(&y, alloc_.get());
    ZelVector_ZelRosterParticipantPushBack(&x, &a);
    ZelVector_ZelRosterParticipantPushBack(&x, &c);
    ZelVector_ZelRosterParticipantPushBack(&y, &b);
    EXPECT_FALSE(ZelVector_ZelRosterParticipantEqual(&x, &y));
    ZelVector_ZelRosterParticipantPushBack(&y, &c);
    EXPECT_TRUE(ZelVector_ZelRosterParticipantEqual(&x, &y));
    EXPECT_EQ(Str(&x.begin[0].displayText), "Alice");
    ZelVector_ZelRosterParticipantDestruct(&y);
    ZelVector_ZelRosterParticipantDestruct(&x);
    for (ZelRosterParticipant *p : {&a, &b, &c, &copy})
        ZelRosterParticipantDestruct(p);
}

TEST_F(ZelMembershipRecordsTest, MeshMemberAccessorsAndEquality)
{
    ZelMeshMember bare, full;
    Member(&bare, "sip:focus1@example.com", nullptr, {});
    Member(&full, "sip:focus1@example.com", "Room 1", {"sip:a@example.com", "sip:b@example.com"});
    // A member without contact URIs or name: no list, an empty name.
    EXPECT_EQ(ZelMeshMemberGetUris(&bare), nullptr);
    EXPECT_STREQ(ZelMeshMemberGetNameCStr(&bare), "");
    EXPECT_STREQ(ZelMeshMemberGetIdCStr(&bare), "sip:focus1@example.com");
    ASSERT_NE(ZelMeshMemberGetUris(&full), nullptr);
    EXPECT_EQ(ZelVector_ZelStringSize(ZelMeshMemberGetUris(&full)), 2u);

    struct Case
    {
        const char *id;
        const char *name;
        std::initializer_list<const char *> uris;
        bool equal;
    };
    const Case cases[] = {
        {"sip:focus1@example.com", "Room 1", {"sip:a@example.com", "sip:b@example.com"}, true},
        {"sip:focus2@example.com", "Room 1", {"sip:a@example.com", "sip:b@example.com"}, false},
        {"sip:focus1@example.com", "Room 2", {"sip:a@example.com", "sip:b@example.com"}, false},
        {"sip:focus1@example.com", "Room 1", {"sip:b@example.com", "sip:a@example.com"}, false},
        {"sip:focus1@example.com", "Room 1", {"sip:a@example.com"}, false},
        {"sip:focus1@example.com", "Room 1 ", {"sip:a@example.com", "sip:b@example.com"}, false},
    };
    for (const Case &c : cases)
    {
        ZelMeshMember m;
        Member(&m, c.id, c.name, c.uris);
        EXPECT_EQ(ZelMeshMemberEqual(&m, &full) != 0, c.equal) << c.id << " " << c.name;
        ZelMeshMemberDestruct(&m);
    }

    ZelMeshMember copy;
    ASSERT_NE(ZelMeshMemberConstructCopy(&copy, &full), nullptr);
    EXPECT_TRUE(ZelMeshMemberEqual(&copy, &full));
    ASSERT_EQ(ZelMeshMemberAssign(&copy, &bare), &copy);
    EXPECT_TRUE(ZelMeshMemberEqual(&copy, &bare));
    EXPECT_EQ(ZelMeshMemberGetUris(&copy), nullptr);
    ZelMeshMemberDestruct(&copy);
    ZelMeshMemberDestruct(&full);
    ZelMeshMemberDestruct(&bare);
}

TEST_F(ZelMembershipRecordsTest, MeshPartsCountOnlyWhileTheirFlagsAreSet)
{
    ZelMesh a, b;
    Mesh(&a, "mesh-1");
    Mesh(&b, "mesh-1");
    // A new mesh: no gateway, both lists absent.
    EXPECT_EQ(ZelMeshGetGateway(&a), nullptr);
    EXPECT_EQ(ZelMeshGetMembers(&a), nullptr);
    EXPECT_EQ(ZelMeshGetLeftMemberIds(&a), nullptr);
    EXPECT_EQ(Str(ZelMeshGetMeshId(&a)), "mesh-1");
    EXPECT_TRUE(ZelMeshEqual(&a, &b));

    // A gateway text behind a clear flag does not count.
    ZelStringAssignCStr(&b.gateway, "sip:gw@example.com");
    EXPECT_TRUE(ZelMeshEqual(&a, &b));
    ASSERT_TRUE(ZelMeshSetGatewayCStr(&b, "sip:gw@example.com"));
    EXPECT_EQ(Str(ZelMeshGetGateway(&b)), "sip:gw@example.com");
    EXPECT_FALSE(ZelMeshEqual(&a, &b));
    ASSERT_TRUE(ZelMeshSetGatewayCStr(&a, "sip:gw@example.com"));
    EXPECT_TRUE(ZelMeshEqual(&a, &b));
    ASSERT_TRUE(ZelMeshSetGatewayCStr(&b, nullptr));
    EXPECT_EQ(ZelMeshGetGateway(&b), nullptr);
    EXPECT_FALSE(ZelMeshEqual(&a, &b));
    ZelMeshSetGatewayCStr(&a, nullptr);

    // An empty list stored is present, and differs from an absent one.
    ZelVector_ZelMeshMember members;
    ZelVector_ZelMeshMemberConstructDefault(&members, alloc_.get());
    ZelVector_ZelString left;
    ZelVector_ZelStringConstructDefault(&left, alloc_.get());
    ASSERT_TRUE(ZelMeshSetMembers(&b, &members, nullptr));
    ASSERT_NE(ZelMeshGetMembers(&b), nullptr);
    EXPECT_EQ(ZelMeshGetLeftMemberIds(&b), nullptr);
    EXPECT_FALSE(ZelMeshEqual(&a, &b));
    ZelMeshMember m;
    Member(&m, "sip:focus1@example.com", "Room 1", {});
    ZelVector_ZelMeshMemberPushBack(&members, &m);
    ZelString gone = S("sip:focus2@example.com");
    ZelVector_ZelStringPushBack(&left, &gone);
    ASSERT_TRUE(ZelMeshSetMembers(&a, &members, &left));
    ASSERT_TRUE(ZelMeshSetMembers(&b, &members, &left));
    EXPECT_TRUE(ZelMeshEqual(&a, &b));
    ZelStringAssignCStr(&b.leftMemberIds.begin[0], "sip:other@example.com");
    EXPECT_FALSE(ZelMeshEqual(&a, &b));
    // Clearing both lists empties them.
    ASSERT_TRUE(ZelMeshSetMembers(&b, nullptr, nullptr));
    EXPECT_EQ(ZelMeshGetMembers(&b), nullptr);
    EXPECT_EQ(ZelVector_ZelMeshMemberSize(&b.members), 0u);
    EXPECT_EQ(ZelVector_ZelStringSize(&b.leftMemberIds), 0u);

    // Copies: absent lists stay absent and empty; present ones are copied.
    ZelMesh copy;
    ASSERT_NE(ZelMeshConstructCopy(&copy, &b), nullptr);
    EXPECT_EQ(ZelMeshGetMembers(&copy), nullptr);
    EXPECT_EQ(ZelMeshGetLeftMemberIds(&copy), nullptr);
    EXPECT_EQ(ZelVector_ZelMeshMemberSize(&copy.members), 0u);
    EXPECT_TRUE(ZelMeshEqual(&copy, &b));
    ASSERT_EQ(ZelMeshAssign(&copy, &a), &copy);
    EXPECT_TRUE(ZelMeshEqual(&copy, &a));
    EXPECT_EQ(ZelVector_ZelMeshMemberSize(ZelMeshGetMembers(&copy)), 1u);
    // Assigning a mesh whose parts are absent leaves them absent and empty.
    ZelStringAssignCStr(&b.gateway, "stale");
    ASSERT_EQ(ZelMeshAssign(&copy, &b), &copy);
    EXPECT_EQ(ZelMeshGetMembers(&copy), nullptr);
    EXPECT_EQ(ZelVector_ZelMeshMemberSize(&copy.members), 0u);
    EXPECT_EQ(ZelStringLength(&copy.gateway), 0u);

    // The allocator is part of a mesh's identity.
    ZelTextTestAllocator other;
    ZelMesh elsewhere;
    ZelString id = S("mesh-1");
    ZelMeshConstruct(&elsewhere, &id, other.get());
    EXPECT_FALSE(ZelMeshEqual(&elsewhere, &copy));
    ZelMeshDestruct(&elsewhere);

    ZelStringDestruct(&id);
    ZelStringDestruct(&gone);
    ZelMeshMemberDestruct(&m);
    ZelVector_ZelStringDestruct(&left);
    ZelVector_ZelMeshMemberDestruct(&members);
    ZelMeshDestruct(&copy);
    ZelMeshDestruct(&b);
    ZelMeshDestruct(&a);
}

TEST_F(ZelMembershipRecordsTest, AccessorsThatNeedARecordAssert)
{
    // The check names the argument, in the inline header.
    EXPECT_DEATH(ZelMeshMemberGetUris(nullptr), "Assertion failed: \\(mm\\).*ZelMeshInline\\.h");
    EXPECT_DEATH(ZelMeshMemberGetIdCStr(nullptr), "Assertion failed: \\(mm\\)");
    EXPECT_DEATH(ZelMeshMemberGetNameCStr(nullptr), "Assertion failed: \\(mm\\)");
    EXPECT_DEATH(ZelMeshGetMeshId(nullptr), "Assertion failed: \\(m\\).*ZelMeshInline\\.h");
    EXPECT_DEATH(ZelMeshGetGateway(nullptr), "Assertion failed: \\(m\\)");
    // The list getters answer null instead.
    EXPECT_EQ(ZelMeshGetMembers(nullptr), nullptr);
    EXPECT_EQ(ZelMeshGetLeftMemberIds(nullptr), nullptr);
}

TEST_F(ZelMembershipRecordsTest, ListsCheckTheirPositions)
{
    EXPECT_LIST_POSITION_CHECKS(ZelRosterParticipant, "ZelRosterParticipant", alloc_.get());
    EXPECT_LIST_POSITION_CHECKS(ZelMeshMember, "ZelMesh", alloc_.get());
    EXPECT_LIST_POSITION_CHECKS(ZelMesh, "ZelMesh", alloc_.get());
    EXPECT_LIST_POSITION_CHECKS(ZelGenerationRequest, "ZelGenerationRequest", alloc_.get());
}

TEST_F(ZelMembershipRecordsTest, GenerationRequestsCompareOnlyPresentParameters)
{
    ZelGenerationRequest base = {};
    base.id = 3;
    base.on = 1;
    base.params.flags = ZEL_SHOW_PARAMETERS_WINDOW_SIZE | ZEL_SHOW_PARAMETERS_BANDWIDTH;
    base.params.width = 640;
    base.params.height = 360;
    base.params.bandwidth = 500;
    base.params.framesPerSec = 30;  // not flagged
    base.allocator = alloc_.get();

    struct Case
    {
        const char *what;
        void (*change)(ZelGenerationRequest *);
        bool equal;
    };
    const Case cases[] = {
        {"same", [](ZelGenerationRequest *) {}, true},
        {"unflagged value", [](ZelGenerationRequest *r) { r->params.framesPerSec = 15; }, true},
        {"unflagged minimum size", [](ZelGenerationRequest *r) { r->params.minHeight = 9; }, true},
        {"other allocator", [](ZelGenerationRequest *r) { r->allocator = nullptr; }, true},
        {"pair's second half", [](ZelGenerationRequest *r) { r->params.height = 361; }, false},
        {"flagged value", [](ZelGenerationRequest *r) { r->params.bandwidth = 501; }, false},
        {"flags", [](ZelGenerationRequest *r) { r->params.flags |= ZEL_SHOW_PARAMETERS_PREFERENCE; }, false},
        {"id", [](ZelGenerationRequest *r) { r->id = 4; }, false},
        {"on", [](ZelGenerationRequest *r) { r->on = 0; }, false},
    };
    for (const Case &c : cases)
    {
        ZelGenerationRequest r = base;
        c.change(&r);
        EXPECT_EQ(ZelGenerationRequestEqual(&r, &base) != 0, c.equal) << c.what;
        EXPECT_EQ(ZelShowParametersEqual(&r.params, &base.params) != 0,
                  c.equal || std::string(c.what) == "id" || std::string(c.what) == "on")
            << c.what;
    }

    // A list holds byte copies and compares by the element equality.
    ZelVector_ZelGenerationRequest a, b;
    ZelVector_ZelGenerationRequestConstructDefault(&a, alloc_.get());
    ZelVector_ZelGenerationRequestConstructDefault(&b, alloc_.get());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(ZelVector_ZelGenerationRequestPushBack(&a, &base));
    ASSERT_NE(ZelVector_ZelGenerationRequestAssign(&b, &a), nullptr);
    EXPECT_EQ(memcmp(b.begin, a.begin, 5 * sizeof base), 0);
    b.begin[4].params.framesPerSec = 1;
    EXPECT_TRUE(ZelVector_ZelGenerationRequestEqual(&a, &b));
    b.begin[4].on = 0;
    EXPECT_FALSE(ZelVector_ZelGenerationRequestEqual(&a, &b));
    ZelVector_ZelGenerationRequestDestruct(&b);
    ZelVector_ZelGenerationRequestDestruct(&a);
}

TEST_F(ZelMembershipRecordsTest, FailedAllocationsLeaveNothing)
{
    ZelMesh mesh;
    Mesh(&mesh, "mesh-1");
    ZelMeshSetGatewayCStr(&mesh, "sip:gw@example.com");
    ZelVector_ZelMeshMember members;
    ZelVector_ZelMeshMemberConstructDefault(&members, alloc_.get());
    ZelMeshMember m;
    Member(&m, "sip:focus1@example.com", "Room 1", {"sip:a@example.com"});
    ZelVector_ZelMeshMemberPushBack(&members, &m);
    ZelVector_ZelString left;
    ZelVector_ZelStringConstructDefault(&left, alloc_.get());
    ZelString gone = S("sip:focus2@example.com");
    ZelVector_ZelStringPushBack(&left, &gone);
    ASSERT_TRUE(ZelMeshSetMembers(&mesh, &members, &left));
    ZelRosterParticipant p;
    Participant(&p, "scxp:alice@example.com", "Alice", 2);

    // Copies into records over the failing allocator: a copy keeps its
    // source's allocator, so each part is rebuilt from text there first.
    EveryAllocationFails([&](ZelAllocator *a) {
        ZelMesh source;
        ZelString id;
        if (ZelStringConstructCStr(&id, "mesh-1", a) == nullptr)
            return false;
        if (ZelMeshConstruct(&source, &id, a) == nullptr)
        {
            ZelStringDestruct(&id);
            return false;
        }
        ZelStringDestruct(&id);
        bool ok = ZelMeshSetGatewayCStr(&source, "sip:gw@example.com") && ZelMeshSetMembers(&source, &members, &left);
        ZelMesh copy;
        if (ok && ZelMeshConstructCopy(&copy, &source) != nullptr)
        {
            ok = ZelMeshEqual(&copy, &source) != 0;
            ZelMeshDestruct(&copy);
        }
        else
            ok = false;
        ZelMeshDestruct(&source);
        return ok;
    });
    EveryAllocationFails([&](ZelAllocator *a) {
        ZelUri u;
        if (ZelUriConstructCStr(&u, "scxp:alice@example.com", a) == nullptr)
            return false;
        ZelRosterParticipant q;
        bool ok = ZelRosterParticipantConstruct(&q, &u, "Alice", a) != nullptr;
        ZelUriDestruct(&u);
        if (!ok)
            return false;
        ok = ZelRosterParticipantSetSources(&q, &p.sources) != nullptr;
        ZelRosterParticipant copy;
        if (ok && ZelRosterParticipantConstructCopy(&copy, &q) != nullptr)
            ZelRosterParticipantDestruct(&copy);
        else
            ok = false;
        ZelRosterParticipantDestruct(&q);
        return ok;
    });

    ZelRosterParticipantDestruct(&p);
    ZelStringDestruct(&gone);
    ZelVector_ZelStringDestruct(&left);
    ZelMeshMemberDestruct(&m);
    ZelVector_ZelMeshMemberDestruct(&members);
    ZelMeshDestruct(&mesh);
}

TEST_F(ZelMembershipRecordsTest, ModuleStartCounts)
{
    ASSERT_TRUE(ZelMembershipRecordsInitialize());
    ASSERT_TRUE(ZelMembershipRecordsInitialize());
    ZelMembershipRecordsUninitialize();
    ZelMembershipRecordsUninitialize();
}

}  // namespace
