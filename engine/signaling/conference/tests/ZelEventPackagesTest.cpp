// The three event-package documents that membership notifies carry: the
// selected participants, the participant roster and the meshes. Golden
// compact documents written byte for byte from records and judged by
// xmllint against hand-written schemas, the reading rules as a table of
// edge cases, long names and the namespace form, and a roster of 300.
#include <functional>
#include <string>

#include "SignalingTestSupport.h"
#include "ZelMeshPackage.h"
#include "ZelParticipantPackage.h"
#include "ZelProtocolConstants.h"
#include "ZelSelectedParticipantPackage.h"

namespace {

// One package's entry points, so that the tables can mix the three.
struct Package
{
    const char *name;
    const char *schema;  // the compact schema file under ZEL_SIGNALING_TEST_SCHEMAS
    // Returns a new record, or null when the text is refused or memory runs out. The caller owns
    // it and must pass it to release of the same Package, because void * no longer tells the three
    // record types apart.
    std::function<void *(const std::string &, ZelAllocator *)> decode;
    // The two flags are qualified (root with prefix and namespace) and then compact (short element
    // names); swapped by mistake they would still compile.
    std::function<ZelBool(const void *, ZelBool, ZelBool, ZelString *)> encode;
    std::function<void(void *)> release;
};

const Package kSel = {
    "selected participant", "ZelSelectedParticipantPackageCompact.xsd",
    [](const std::string &t, ZelAllocator *a) -> void * {
        return ZelSelectedParticipantPackageDecode(t.data(), (ZelUint32)t.size(), a);
    },
    [](const void *p, ZelBool q, ZelBool c, ZelString *o) {
        return ZelSelectedParticipantPackageEncode((const ZelSelPartPkgSelectedParticipantPackage *)p, q, c, o);
    },
    [](void *p) { ZelSelPartPkgSelectedParticipantPackageDelete((ZelSelPartPkgSelectedParticipantPackage *)p); }};

const Package kPart = {
    "participant", "ZelParticipantPackageCompact.xsd",
    [](const std::string &t, ZelAllocator *a) -> void * {
        return ZelParticipantPackageDecode(t.data(), (ZelUint32)t.size(), a);
    },
    [](const void *p, ZelBool q, ZelBool c, ZelString *o) {
        return ZelParticipantPackageEncode((const ZelPartPkgParticipantPackage *)p, q, c, o);
    },
    [](void *p) { ZelPartPkgParticipantPackageDelete((ZelPartPkgParticipantPackage *)p); }};

const Package kMesh = {
    "mesh", "ZelMeshPackageCompact.xsd",
    [](const std::string &t, ZelAllocator *a) -> void * {
        return ZelMeshPackageDecode(t.data(), (ZelUint32)t.size(), a);
    },
    [](const void *p, ZelBool q, ZelBool c, ZelString *o) {
        return ZelMeshPackageEncode((const ZelMeshPkgMeshPackage *)p, q, c, o);
    },
    [](void *p) { ZelMeshPkgMeshPackageDelete((ZelMeshPkgMeshPackage *)p); }};

// The three examples of the packages, placeholders filled in.
const char kSelGolden[] = "<content version=\"2\"><c>sip:conf@example.com</c>"
                          "<sp active=\"true\" generation=\"0\">sip:alice@example.com</sp>"
                          "<sp active=\"true\" generation=\"1\">sip:bob@example.com</sp></content>";
// The elements stand in the writer's order, which the comparison with BuildParticipant's record
// relies on. The version 4 is what ZelParticipantPackageGetVersion() gives, so a new version
// number changes this text too.
const char kPartGolden[] = "<content version=\"4\" status=\"full\"><p><uri>sip:alice@example.com</uri><dt>Alice</dt>"
                           "<c>conf</c><dur>0</dur><evt>join</evt>"
                           "<src id=\"1\" name=\"Camera\" type=\"video\"><en>true</en></src></p></content>";
// No version attribute, because BuildMeshes sets none. In the first mesh evt comes after the
// gateway and both foci; the leaving focus and the removed mesh hold just the id and the event.
const char kMeshGolden[] = "<content status=\"partial\"><p><id>mesh-1</id><gw>sip:gw1@example.com</gw>"
                           "<f><id>sip:focus1@example.com</id><ref>Focus One</ref><evt>join</evt>"
                           "<ct>sip:f1@example.com</ct></f>"
                           "<f><id>sip:focus2@example.com</id><evt>leave</evt></f><evt>update</evt></p>"
                           "<p><id>mesh-2</id><evt>remove</evt></p></content>";

// The tests build records with the Build helpers, or decode them from text, and compare what
// Encode writes as plain strings. The Build helpers fill a record that the caller provides and
// must later destruct; a failed ASSERT in them ends the helper alone, and the calling test goes on
// with its next line.
class ZelEventPackagesTest : public SignalingTest
{
protected:
    ZelTextTestAllocator alloc_;

    std::string Encode(const Package &p, const void *record, bool qualified = false, bool compact = true)
    {
        TestString out(alloc_.get());
        // A failed writer yields a text that no expected document equals, so the failure shows up
        // in the comparison of the caller.
        if (!p.encode(record, qualified ? ZEL_TRUE : ZEL_FALSE, compact ? ZEL_TRUE : ZEL_FALSE, out.get()))
            return "<failed>";
        return Written(out.str());
    }
    // Decodes and writes back compactly; "<rejected>" when the parse gives nothing.
    std::string Round(const Package &p, const std::string &doc)
    {
        void *r = p.decode(doc, alloc_.get());
        if (r == nullptr)
            return "<rejected>";
        std::string out = Encode(p, r);
        p.release(r);
        return out;
    }
    // xmllint's verdict against the package's compact schema: empty when valid.
    std::string SchemaErrors(const Package &p, const std::string &doc)
    {
        std::string file = TempFile(doc);
        int status;
        std::string out = RunCommand(std::string("xmllint --noout --schema " ZEL_SIGNALING_TEST_SCHEMAS "/") +
                                         p.schema + " " + file + " 2>&1",
                                     &status);
        // This overwrites status, which does not matter: the verdict is taken from the text.
        // xmllint writes it to stderr, hence the redirection above, and a refused document says
        // "fails to validate", which does not contain " validates". Any other message, such as one
        // about a schema that did not load, is returned as an error too.
        RunCommand("rm -f " + file, &status);
        return out.find(" validates") != std::string::npos ? "" : out;
    }

    // The server's selected-participant document: generation i for the i-th
    // URI, each active.
    void BuildSelected(ZelSelPartPkgSelectedParticipantPackage *pkg)
    {
        ZelVector_ZelSelPartPkgSelectedParticipant list;
        ZelVector_ZelSelPartPkgSelectedParticipantConstructDefault(&list, alloc_.get());
        const char *uris[] = {"sip:alice@example.com", "sip:bob@example.com"};
        ZelVector_ZelSelPartPkgSelectedParticipantReserve(&list, 2);
        for (ZelUint32 i = 0; i < 2; ++i)
        {
            ZelSelPartPkgSelectedParticipant sp;
            ASSERT_NE(ZelSelPartPkgSelectedParticipantConstruct(&sp, i, alloc_.get()), nullptr);
            // A new record holds an empty value and no active attribute, which the getter reports
            // as null; both are checked before the setters hide them.
            EXPECT_STREQ(ZelSelPartPkgSelectedParticipantGetValueCStr(&sp), "");
            EXPECT_EQ(ZelSelPartPkgSelectedParticipantGetActive(&sp), nullptr);
            ASSERT_NE(ZelSelPartPkgSelectedParticipantSetValueCStr(&sp, uris[i]), nullptr);
            ZelSelPartPkgSelectedParticipantSetActive(&sp, 1);
            ASSERT_TRUE(ZelVector_ZelSelPartPkgSelectedParticipantPushBack(&list, &sp));
            // The list keeps its own copy, so the local record is destructed in each round and the
            // next round constructs it anew.
            ZelSelPartPkgSelectedParticipantDestruct(&sp);
        }
        ASSERT_NE(ZelSelPartPkgSelectedParticipantPackageConstructCStr(pkg, "sip:conf@example.com", alloc_.get()),
                  nullptr);
        ASSERT_NE(ZelSelPartPkgSelectedParticipantPackageSetSelectedParticipant(pkg, &list), nullptr);
        ZelSelPartPkgSelectedParticipantPackageSetVersion(pkg, ZelSelectedParticipantPackageGetVersion());
        ZelVector_ZelSelPartPkgSelectedParticipantDestruct(&list);
    }

    // A joined participant as the server writes it from a roster entry.
    void BuildParticipant(ZelPartPkgParticipant *p, const std::string &uri, const std::string &name,
                          const std::vector<std::pair<ZelUint32, const char *>> &sources)
    {
        ASSERT_NE(ZelPartPkgParticipantConstructCStr(p, uri.c_str(), name.c_str(), "conf", "0",
                                                     ZELPARTPKGPARTICIPANTEVENT_join, alloc_.get()),
                  nullptr);
        // Leaving here keeps the source list absent. Storing an empty list instead would make
        // ZelPartPkgParticipantGetSource answer with a list rather than null, as
        // ListGettersAnswerAsTheirPresence shows.
        if (sources.empty())
            return;
        ZelVector_ZelPartPkgSource list;
        ZelVector_ZelPartPkgSourceConstructDefault(&list, alloc_.get());
        for (const auto &s : sources)
        {
            ZelPartPkgSource src;
            ASSERT_NE(ZelPartPkgSourceConstructCStr(&src, s.first, s.second, alloc_.get()), nullptr);
            // The name depends on the id and not on the type: id 1 is Camera, each other id
            // Microphone. kPartGolden and the roster of 300 rely on this.
            ASSERT_NE(ZelPartPkgSourceSetNameCStr(&src, s.first == 1 ? "Camera" : "Microphone"), nullptr);
            ZelPartPkgSourceSetEnabled(&src, 1);
            ASSERT_TRUE(ZelVector_ZelPartPkgSourcePushBack(&list, &src));
            ZelPartPkgSourceDestruct(&src);
        }
        ASSERT_NE(ZelPartPkgParticipantSetSource(p, &list), nullptr);
        ZelVector_ZelPartPkgSourceDestruct(&list);
    }

    // The server's mesh change: mesh-1 updated (one member joins, one leaves),
    // mesh-2 removed.
    void BuildMeshes(ZelMeshPkgMeshPackage *pkg)
    {
        // The package is built from the inside out: contacts into a focus, foci into a mesh,
        // meshes into the package. Each part is completed before it is stored, since what is
        // stored is a copy that later changes to the local record would not reach.
        ASSERT_NE(ZelMeshPkgMeshPackageConstruct(pkg, ZELMESHPKGMESHPACKAGESTATUS_partial, alloc_.get()), nullptr);
        ZelVector_ZelMeshPkgMesh meshes;
        ZelVector_ZelMeshPkgMeshConstructDefault(&meshes, alloc_.get());
        ZelVector_ZelMeshPkgMeshReserve(&meshes, 2);

        ZelMeshPkgMesh updated;
        ASSERT_NE(ZelMeshPkgMeshConstructCStr(&updated, "mesh-1", ZELMESHPKGMESHEVENT_update, alloc_.get()), nullptr);
        ZelMeshPkgMeshSetGatewayCStr(&updated, "sip:gw1@example.com");
        ZelVector_ZelMeshPkgFocus foci;
        ZelVector_ZelMeshPkgFocusConstructDefault(&foci, alloc_.get());
        ZelMeshPkgFocus joined, left;
        ZelMeshPkgFocusConstructCStr(&joined, "sip:focus1@example.com", ZELMESHPKGFOCUSEVENT_join, alloc_.get());
        ZelVector_ZelString contacts;
        ZelVector_ZelStringConstructDefault(&contacts, alloc_.get());
        TestString contact(alloc_.get(), "sip:f1@example.com");
        ZelVector_ZelStringPushBack(&contacts, contact.get());
        ZelMeshPkgFocusSetContactUri(&joined, &contacts);
        // The text is set after the contact, yet kMeshGolden has it before the event and the
        // contact: the order in the document does not follow the order of the setters.
        ZelMeshPkgFocusSetDisplayTextCStr(&joined, "Focus One");
        ZelMeshPkgFocusConstructCStr(&left, "sip:focus2@example.com", ZELMESHPKGFOCUSEVENT_leave, alloc_.get());
        ZelVector_ZelMeshPkgFocusPushBack(&foci, &joined);
        ZelVector_ZelMeshPkgFocusPushBack(&foci, &left);
        ZelMeshPkgMeshSetFoci(&updated, &foci);
        ZelVector_ZelMeshPkgMeshPushBack(&meshes, &updated);

        ZelMeshPkgMesh removed;
        ZelMeshPkgMeshConstructCStr(&removed, "mesh-2", ZELMESHPKGMESHEVENT_remove, alloc_.get());
        ZelVector_ZelMeshPkgMeshPushBack(&meshes, &removed);
        ASSERT_NE(ZelMeshPkgMeshPackageSetMeshes(pkg, &meshes), nullptr);

        // Each constructed local needs its own Destruct, also when it has been copied into a list;
        // what remains for the caller is pkg.
        ZelMeshPkgMeshDestruct(&removed);
        ZelVector_ZelStringDestruct(&contacts);
        ZelMeshPkgFocusDestruct(&left);
        ZelMeshPkgFocusDestruct(&joined);
        ZelVector_ZelMeshPkgFocusDestruct(&foci);
        ZelMeshPkgMeshDestruct(&updated);
        ZelVector_ZelMeshPkgMeshDestruct(&meshes);
    }
};

// Takes each package through four steps: build the record and compare its text with the golden
// one, read the golden text and write it again, let xmllint judge it, and check the decoded values
// through the getters. A mistake that the reader and the writer share would pass the round trip
// but show against the golden text or the schema.
TEST_F(ZelEventPackagesTest, ServerDocumentsAreWrittenByteForByteAndReadBack)
{
    ZelSelPartPkgSelectedParticipantPackage sel;
    BuildSelected(&sel);
    EXPECT_EQ(Encode(kSel, &sel), kSelGolden);
    ZelSelPartPkgSelectedParticipantPackageDestruct(&sel);

    ZelPartPkgParticipant joined;
    BuildParticipant(&joined, "sip:alice@example.com", "Alice", {{1, "video"}});
    ZelPartPkgParticipantPackage roster;
    ASSERT_NE(ZelPartPkgParticipantPackageConstruct(&roster, &joined, 1, ZELPARTPKGPARTICIPANTPACKAGESTATUS_full,
                                                    alloc_.get()),
              nullptr);
    ZelPartPkgParticipantPackageSetVersion(&roster, ZelParticipantPackageGetVersion());
    EXPECT_EQ(Encode(kPart, &roster), kPartGolden);
    ZelPartPkgParticipantPackageDestruct(&roster);
    ZelPartPkgParticipantDestruct(&joined);
    // The list is required: an empty roster gives no document.
    EXPECT_EQ(ZelPartPkgParticipantPackageConstruct(&roster, nullptr, 0, ZELPARTPKGPARTICIPANTPACKAGESTATUS_full,
                                                    alloc_.get()),
              nullptr);

    ZelMeshPkgMeshPackage meshes;
    BuildMeshes(&meshes);
    EXPECT_EQ(Encode(kMesh, &meshes), kMeshGolden);
    ZelMeshPkgMeshPackageDestruct(&meshes);

    // Each reads back into the record that writes it again.
    for (const auto &[pkg, golden] : {std::pair{&kSel, kSelGolden}, {&kPart, kPartGolden}, {&kMesh, kMeshGolden}})
    {
        EXPECT_EQ(Round(*pkg, golden), golden) << pkg->name;
        EXPECT_EQ(SchemaErrors(*pkg, golden), "") << pkg->name;
    }

    // What the client reads of them.
    auto *s = ZelSelectedParticipantPackageDecodeCStr(kSelGolden, alloc_.get());
    // ASSERT and not EXPECT, because the getters' results are dereferenced below. Records from a
    // Decode function are allocated by it and go to Delete; the ones constructed on the stack
    // above go to Destruct.
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(ZelSelectedParticipantPackageIsVersionSupported(s));
    EXPECT_STREQ(ZelSelPartPkgSelectedParticipantPackageGetConferenceCStr(s), "sip:conf@example.com");
    ZelVector_ZelSelPartPkgSelectedParticipant *sps = ZelSelPartPkgSelectedParticipantPackageGetSelectedParticipant(s);
    ASSERT_EQ(ZelVector_ZelSelPartPkgSelectedParticipantSize(sps), 2u);
    EXPECT_STREQ(ZelSelPartPkgSelectedParticipantGetValueCStr(&sps->begin[1]), "sip:bob@example.com");
    // Scalar getters return a pointer, so that null can stand for an absent attribute; the value
    // needs a dereference.
    EXPECT_EQ(*ZelSelPartPkgSelectedParticipantGetGeneration(&sps->begin[1]), 1u);
    EXPECT_EQ(*ZelSelPartPkgSelectedParticipantGetActive(&sps->begin[0]), 1);
    ZelSelPartPkgSelectedParticipantPackageDelete(s);

    auto *r = ZelParticipantPackageDecodeCStr(kPartGolden, alloc_.get());
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(ZelParticipantPackageIsVersionSupported(r));
    EXPECT_EQ(*ZelPartPkgParticipantPackageGetStatus(r), (ZelUint32)ZELPARTPKGPARTICIPANTPACKAGESTATUS_full);
    const ZelPartPkgParticipant *p = ZelPartPkgParticipantPackageGetParticipant(r)->begin;
    EXPECT_STREQ(ZelPartPkgParticipantGetDisplayTextCStr(p), "Alice");
    EXPECT_EQ(*ZelPartPkgParticipantGetEvent(p), (ZelUint32)ZELPARTPKGPARTICIPANTEVENT_join);
    const ZelPartPkgSource *src = ZelPartPkgParticipantGetSource(p)->begin;
    EXPECT_EQ(*ZelPartPkgSourceGetId(src), 1u);
    EXPECT_STREQ(ZelPartPkgSourceGetTypeCStr(src), "video");
    EXPECT_EQ(*ZelPartPkgSourceGetEnabled(src), 1);
    // The golden source has no label, and an absent optional value reads as null, not as an empty
    // string.
    EXPECT_EQ(ZelPartPkgSourceGetLabel(src), nullptr);
    ZelPartPkgParticipantPackageDelete(r);

    auto *m = ZelMeshPackageDecodeCStr(kMeshGolden, alloc_.get());
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(ZelMeshPackageIsVersionSupported(m));  // the server writes no version
    ZelVector_ZelMeshPkgMesh *list = ZelMeshPkgMeshPackageGetMeshes(m);
    ASSERT_EQ(ZelVector_ZelMeshPkgMeshSize(list), 2u);
    EXPECT_STREQ(ZelMeshPkgMeshGetGatewayCStr(&list->begin[0]), "sip:gw1@example.com");
    EXPECT_EQ(*ZelMeshPkgMeshGetEvent(&list->begin[1]), (ZelUint32)ZELMESHPKGMESHEVENT_remove);
    // A mesh that is removed carries no foci and no gateway; both read as null, so a reader has to
    // test before it looks at begin.
    EXPECT_EQ(ZelMeshPkgMeshGetFoci(&list->begin[1]), nullptr);
    EXPECT_EQ(ZelMeshPkgMeshGetGatewayCStr(&list->begin[1]), nullptr);
    const ZelVector_ZelMeshPkgFocus *foci = ZelMeshPkgMeshGetFoci(&list->begin[0]);
    ASSERT_EQ(ZelVector_ZelMeshPkgFocusSize(foci), 2u);
    EXPECT_EQ(*ZelMeshPkgFocusGetEvent(&foci->begin[1]), (ZelUint32)ZELMESHPKGFOCUSEVENT_leave);
    EXPECT_EQ(ZelMeshPkgFocusGetDisplayText(&foci->begin[1]), nullptr);
    EXPECT_EQ(ZelMeshPkgFocusGetContactUri(&foci->begin[1]), nullptr);
    EXPECT_EQ(Str(&ZelMeshPkgFocusGetContactUri(&foci->begin[0])->begin[0]), "sip:f1@example.com");
    ZelMeshPkgMeshPackageDelete(m);

    // Python's reader agrees on the parts that matter.
    EXPECT_EQ(PyRead(kMeshGolden, {"r.get('status')", "[p.find('evt').text for p in r.findall('p')]",
                                   "r.find('p/f/ref').text"}),
              (std::vector<std::string>{"'partial'", "['update', 'remove']", "'Focus One'"}));
}

// Fails one allocation after the other: round n builds three participants, lets the nth request
// inside the package constructor fail and looks at what was kept. The constructor must succeed in
// each round, with a participant dropped rather than half copied. The loop ends with the first
// round in which no request failed.
TEST_F(ZelEventPackagesTest, RosterConstructionLeavesOutWhatCannotBeCopied)
{
    const char *uris[] = {"sip:a@example.com", "sip:b@example.com", "sip:c@example.com"};
    // Set when a round keeps the first and third participant but not the second. It shows that a
    // failed copy does not end the copying, which the other checks alone would not prove.
    bool middleLeftOut = false;
    for (int n = 1;; ++n)
    {
        // New in each round, so that the request count and the outstanding blocks belong to this n
        // alone.
        ZelTextTestAllocator a;
        // A copy keeps its source's allocator, so the participants are made
        // on the allocator that fails.
        ZelPartPkgParticipant ps[3];
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(ZelPartPkgParticipantConstructCStr(&ps[i], uris[i], "Name", "conf", "0",
                                                         ZELPARTPKGPARTICIPANTEVENT_join, a.get()),
                      nullptr);
        // The participants have made requests of their own, so the count is taken as a difference.
        // With 12 requests before and n = 3, a total of 15 or more afterwards means the third one
        // was reached and failed.
        const int before = a.requests();
        a.FailAt(n);
        ZelPartPkgParticipantPackage roster;
        ASSERT_NE(ZelPartPkgParticipantPackageConstruct(&roster, ps, 3, ZELPARTPKGPARTICIPANTPACKAGESTATUS_partial,
                                                        a.get()),
                  nullptr)
            << "allocation " << n;
        const bool failed = a.requests() - before >= n;
        // The checks below allocate from the same allocator, so failing has to stop before them.
        a.StopFailing();

        // What is kept is whole, in the given order.
        const ZelVector_ZelPartPkgParticipant *list = ZelPartPkgParticipantPackageGetParticipant(&roster);
        std::vector<std::string> kept;
        for (const ZelPartPkgParticipant *p = list->begin; p != list->end; ++p)
        {
            kept.push_back(ZelPartPkgParticipantGetParticipantUriCStr(p));
            EXPECT_STREQ(ZelPartPkgParticipantGetDisplayTextCStr(p), "Name");
            EXPECT_STREQ(ZelPartPkgParticipantGetDurationCStr(p), "0");
        }
        EXPECT_EQ(*ZelPartPkgParticipantPackageGetStatus(&roster), (ZelUint32)ZELPARTPKGPARTICIPANTPACKAGESTATUS_partial);
        EXPECT_EQ(ZelPartPkgParticipantPackageGetVersion(&roster), nullptr);
        if (kept == std::vector<std::string>{uris[0], uris[2]})
            middleLeftOut = true;
        EXPECT_LE(kept.size(), 3u);
        if (!failed)
        {
            EXPECT_EQ(kept, (std::vector<std::string>{uris[0], uris[1], uris[2]}));
        }
        {
            // The braces end the life of out here. Its memory comes from a, and would otherwise
            // still be counted in outstanding() below.
            TestString out(a.get());
            EXPECT_TRUE(ZelParticipantPackageEncode(&roster, ZEL_FALSE, ZEL_TRUE, out.get()));
        }

        ZelPartPkgParticipantPackageDestruct(&roster);
        for (ZelPartPkgParticipant &p : ps)
            ZelPartPkgParticipantDestruct(&p);
        ASSERT_EQ(a.outstanding(), 0u) << "allocation " << n;
        // n is now larger than the number of requests the constructor makes, so further rounds
        // would add nothing.
        if (!failed)
            break;
        // Stops the test if the constructor's requests never run out.
        ASSERT_LT(n, 1000);
    }
    EXPECT_TRUE(middleLeftOut);
}

// Separates an absent list from an empty one. The getters of optional lists go by whether a list
// was stored, not by its size, so null and an empty list carry different meanings for a reader.
TEST_F(ZelEventPackagesTest, ListGettersAnswerAsTheirPresence)
{
    // The participant list is required: a record always answers with it.
    ZelPartPkgParticipantPackage roster;
    ZelPartPkgParticipantPackageConstructDefault(&roster, alloc_.get());
    ASSERT_NE(ZelPartPkgParticipantPackageGetParticipant(&roster), nullptr);
    // Empty but present: the default record has a list without entries, so a caller may ask for
    // its size at once. A null record, checked next, gives null.
    EXPECT_EQ(ZelVector_ZelPartPkgParticipantSize(ZelPartPkgParticipantPackageGetParticipant(&roster)), 0u);
    EXPECT_EQ(ZelPartPkgParticipantPackageGetParticipant(nullptr), nullptr);
    ZelPartPkgParticipantPackageDestruct(&roster);

    // The optional lists answer null until stored, also when what is stored
    // is empty.
    ZelPartPkgParticipant p;
    ZelPartPkgParticipantConstructDefault(&p, alloc_.get());
    ZelPartPkgSource src;
    ZelPartPkgSourceConstructCStr(&src, 1, "video", alloc_.get());
    EXPECT_EQ(ZelPartPkgParticipantGetIdentity(&p), nullptr);
    EXPECT_EQ(ZelPartPkgParticipantGetSource(&p), nullptr);
    EXPECT_EQ(ZelPartPkgSourceGetProperties(&src), nullptr);
    EXPECT_EQ(ZelPartPkgSourceGetUnparsed(&src), nullptr);
    ZelVector_ZelProtocolIdentity ids;
    ZelVector_ZelProtocolIdentityConstructDefault(&ids, alloc_.get());
    ZelVector_ZelPartPkgSource srcs;
    ZelVector_ZelPartPkgSourceConstructDefault(&srcs, alloc_.get());
    ZelVector_ZelScelProperty props;
    ZelVector_ZelScelPropertyConstructDefault(&props, alloc_.get());
    ZelVector_ZelString raw;
    ZelVector_ZelStringConstructDefault(&raw, alloc_.get());
    // Each list is stored empty on purpose: the four getters that gave null above have to answer
    // with a list now.
    ASSERT_NE(ZelPartPkgParticipantSetIdentity(&p, &ids), nullptr);
    ASSERT_NE(ZelPartPkgParticipantSetSource(&p, &srcs), nullptr);
    ASSERT_NE(ZelPartPkgSourceSetProperties(&src, &props), nullptr);
    ASSERT_NE(ZelPartPkgSourceSetUnparsed(&src, &raw), nullptr);
    EXPECT_NE(ZelPartPkgParticipantGetIdentity(&p), nullptr);
    EXPECT_NE(ZelPartPkgParticipantGetSource(&p), nullptr);
    EXPECT_NE(ZelPartPkgSourceGetProperties(&src), nullptr);
    EXPECT_NE(ZelPartPkgSourceGetUnparsed(&src), nullptr);
    EXPECT_EQ(ZelPartPkgParticipantGetIdentity(nullptr), nullptr);
    EXPECT_EQ(ZelPartPkgSourceGetProperties(nullptr), nullptr);
    ZelVector_ZelStringDestruct(&raw);
    ZelVector_ZelScelPropertyDestruct(&props);
    ZelVector_ZelPartPkgSourceDestruct(&srcs);
    ZelVector_ZelProtocolIdentityDestruct(&ids);
    ZelPartPkgSourceDestruct(&src);
    ZelPartPkgParticipantDestruct(&p);
}

// Each element type has its own list functions, so a check of one says nothing about the others. A
// new list type in these packages needs its own line here.
TEST_F(ZelEventPackagesTest, ListsCheckTheirPositions)
{
    EXPECT_LIST_POSITION_CHECKS(ZelSelPartPkgSelectedParticipant, "ZelSelectedParticipantPackage", alloc_.get());
    EXPECT_LIST_POSITION_CHECKS(ZelPartPkgParticipant, "ZelParticipantPackage", alloc_.get());
    EXPECT_LIST_POSITION_CHECKS(ZelPartPkgSource, "ZelParticipantPackage", alloc_.get());
    EXPECT_LIST_POSITION_CHECKS(ZelMeshPkgMesh, "ZelMeshPackage", alloc_.get());
    EXPECT_LIST_POSITION_CHECKS(ZelMeshPkgFocus, "ZelMeshPackage", alloc_.get());
}

// Runs documents past xmllint alone; the package readers are not involved. The schemas are
// stricter than the readers: generation 7 is accepted and 8 refused here, while ReadingEdgeCases
// has the reader take 9. Likewise a roster without participants and the status FULL are refused
// here but can be read.
TEST_F(ZelEventPackagesTest, SchemasJudgeTheDocuments)
{
    // Kept elements and attributes that the schemas accept.
    const std::pair<const Package *, std::string> valid[] = {
        {&kSel, "<content version=\"2\" seqNo=\"7\"><c>sip:c@example.com</c><sp generation=\"7\" unparsedAttr=\"x\">"
                "sip:a@example.com</sp><x:k xmlns:x=\"urn:x\"/></content>"},
        {&kPart, "<content status=\"partial\"><p><uri>u</uri><dt>d</dt><id><n>client</n><v>1.0</v></id><c>conf</c>"
                 "<dur>0</dur><evt>leave</evt><src id=\"2\" secondaryId=\"3\" type=\"audio\" label=\"main\">"
                 "<en>false</en><prop><nm>codec</nm><val>speex</val></prop></src></p></content>"},
        {&kMesh, "<content status=\"full\"/>"},
    };
    for (const auto &[pkg, doc] : valid)
        EXPECT_EQ(SchemaErrors(*pkg, doc), "") << doc;
    // The schemas are no formality: documents they refuse.
    const std::pair<const Package *, std::string> invalid[] = {
        {&kSel, "<content><sp generation=\"1\">u</sp></content>"},
        {&kSel, "<content><c>c</c><sp generation=\"8\">u</sp></content>"},
        {&kPart, "<content status=\"full\"></content>"},
        {&kPart, "<content status=\"full\"><p a=\"1\"><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur><evt>join</evt></p>"
                 "</content>"},
        {&kMesh, "<content/>"},
        {&kMesh, "<content status=\"FULL\"/>"},
        {&kMesh, "<content status=\"full\"><p><evt>add</evt><id>m</id></p></content>"},
    };
    // Any output of xmllint other than its approval counts as refusal, so the valid cases above
    // are what show that the schemas load and the tool runs.
    for (const auto &[pkg, doc] : invalid)
        EXPECT_NE(SchemaErrors(*pkg, doc), "") << doc;
}

// Writes the record of each golden document in the long and the qualified form and reads both
// back. Each form has to give the same record, shown by the same compact text, so the reader needs
// no hint about which one it gets.
TEST_F(ZelEventPackagesTest, LongNamesAndTheNamespaceForm)
{
    // The attributes keep their names in the long form; the difference lies in the element names.
    // The short c stands for conference here but for confUri in the participant package.
    const char kSelLong[] = "<content version=\"2\"><conference>sip:conf@example.com</conference>"
                            "<selectedParticipant active=\"true\" generation=\"0\">sip:alice@example.com"
                            "</selectedParticipant><selectedParticipant active=\"true\" generation=\"1\">"
                            "sip:bob@example.com</selectedParticipant></content>";
    const char kPartLong[] = "<content version=\"4\" status=\"full\"><participant>"
                             "<participantUri>sip:alice@example.com</participantUri><displayText>Alice</displayText>"
                             "<confUri>conf</confUri><duration>0</duration><event>join</event>"
                             "<source id=\"1\" name=\"Camera\" type=\"video\"><enabled>true</enabled></source>"
                             "</participant></content>";
    const char kMeshLong[] = "<content status=\"partial\"><meshes><id>mesh-1</id><gateway>sip:gw1@example.com</gateway>"
                             "<foci><id>sip:focus1@example.com</id><displayText>Focus One</displayText>"
                             "<event>join</event><contactUri>sip:f1@example.com</contactUri></foci>"
                             "<foci><id>sip:focus2@example.com</id><event>leave</event></foci><event>update</event>"
                             "</meshes><meshes><id>mesh-2</id><event>remove</event></meshes></content>";
    struct Case
    {
        const Package *pkg;
        const char *compact;
        const char *longForm;
        // Occurs three times in a qualified document: in the root's start tag, in the xmlns
        // declaration and in the root's end tag.
        const char *prefix;
        const char *ns;
    };
    const Case cases[] = {
        {&kSel, kSelGolden, kSelLong, "ZelSelPartPkg", ZEL_NAMESPACE_SELECTED_PARTICIPANT_PACKAGE},
        {&kPart, kPartGolden, kPartLong, "ZelPartPkg", ZEL_NAMESPACE_PARTICIPANT_PACKAGE},
        {&kMesh, kMeshGolden, kMeshLong, "ZelMeshPkg", ZEL_NAMESPACE_MESH_PACKAGE},
    };
    for (const Case &c : cases)
    {
        void *r = c.pkg->decode(c.compact, alloc_.get());
        ASSERT_NE(r, nullptr) << c.pkg->name;
        EXPECT_EQ(Encode(*c.pkg, r, false, false), c.longForm) << c.pkg->name;
        // Only the root carries the prefix and declares the namespace.
        std::string body = std::string(c.compact).substr(8);  // after "<content"
        // The 10 is the length of the closing content tag, cut off so that the prefixed one can
        // take its place. What is left of body starts with the blank before the first attribute,
        // so it follows the xmlns declaration directly.
        std::string qualified = std::string("<") + c.prefix + ":content xmlns:" + c.prefix + "=\"" + c.ns + "\"" +
                                body.substr(0, body.size() - 10) + "</" + c.prefix + ":content>";
        EXPECT_EQ(Encode(*c.pkg, r, true, true), qualified) << c.pkg->name;
        c.pkg->release(r);
        // Both forms, and the qualified one, read to the same record.
        EXPECT_EQ(Round(*c.pkg, c.longForm), c.compact) << c.pkg->name;
        EXPECT_EQ(Round(*c.pkg, qualified), c.compact) << c.pkg->name;
    }
    // Checked as a literal because the comparison above uses the same constant on both sides and
    // would not notice a changed value.
    EXPECT_STREQ(ZEL_NAMESPACE_MESH_PACKAGE, "http://schemas.example.com/ns/ZelMeshPackage.xsd");
}

// Reading, case by case: the compact text a document writes back as, or
// "<rejected>".
TEST_F(ZelEventPackagesTest, ReadingEdgeCases)
{
    struct Case
    {
        const Package *pkg;
        // Long and short names may be mixed within one document, as the participant case with uri,
        // displayText and duration shows; the text written back is all short.
        const char *doc;
        // What the compact writer makes of the record, which need not be the input: an empty
        // element comes back with separate start and end tags, and an escaped greater-than sign in
        // text comes back unescaped, while ampersand and less-than stay escaped.
        const char *written;
    };
    // Some rules the table pins: Numbers may be hexadecimal, so generation 0x10 comes back as 16.
    // For active, TRUE and 1 mean true and yes means false. An unknown attribute on sp, src, f or
    // a mesh keeps its value but loses its name: foo="x" is written as unparsedAttr="x". On a
    // participant, an identity or a property an unknown attribute refuses the whole document.
    const Case cases[] = {
        // Selected participants.
        {&kSel, "<content><c>c</c></content>", "<content><c>c</c></content>"},
        {&kSel, "<content><c>c</c><sp generation=\"9\">b</sp><sp generation=\"0x10\">a</sp></content>",
         "<content><c>c</c><sp generation=\"9\">b</sp><sp generation=\"16\">a</sp></content>"},
        {&kSel, "<content><c>c</c><sp>a</sp></content>", "<rejected>"},
        {&kSel, "<content><c>c</c><sp generation=\"1\" foo=\"x\">a</sp></content>",
         "<content><c>c</c><sp generation=\"1\" unparsedAttr=\"x\">a</sp></content>"},
        {&kSel, "<content><c>c</c><sp generation=\"1\">a</sp><k a=\"1\">t&amp;u</k><sp generation=\"2\">b</sp>"
                "</content>",
         "<content><c>c</c><sp generation=\"1\">a</sp><k a=\"1\">t&amp;u</k><sp generation=\"2\">b</sp></content>"},
        {&kSel, "<content><c>c</c><sp active=\"yes\" generation=\"1\">a</sp><sp active=\"TRUE\" generation=\"2\">b"
                "</sp><sp active=\"1\" generation=\"3\">d</sp></content>",
         "<content><c>c</c><sp active=\"false\" generation=\"1\">a</sp><sp active=\"true\" generation=\"2\">b</sp>"
         "<sp active=\"true\" generation=\"3\">d</sp></content>"},
        {&kSel, "<content><c>c</c><sp generation=\"1\">a<x/></sp></content>", "<rejected>"},
        {&kSel, "<content><sp generation=\"1\">a</sp><c>c</c></content>", "<rejected>"},
        {&kSel, "<notcontent><c>c</c></notcontent>", "<rejected>"},
        {&kSel, "<content><c>sip:a&amp;b&lt;c@example.com</c></content>",
         "<content><c>sip:a&amp;b&lt;c@example.com</c></content>"},
        // The roster.
        {&kPart, "<content status=\"full\"/>", "<content status=\"full\"></content>"},
        {&kPart, "<content><p><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur><evt>join</evt></p></content>",
         "<rejected>"},
        {&kPart, "<content status=\"FULL\"><p><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur><evt>join</evt></p></content>",
         "<content status=\"\"><p><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur><evt>join</evt></p></content>"},
        {&kPart, "<content status=\"partial\"><participant><uri>u</uri><displayText>d</displayText><c>c</c>"
                 "<duration>PT1M</duration><evt>update</evt></participant></content>",
         "<content status=\"partial\"><p><uri>u</uri><dt>d</dt><c>c</c><dur>PT1M</dur><evt>update</evt></p>"
         "</content>"},
        {&kPart, "<content status=\"full\"><p><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur><evt>join</evt>"
                 "<src id=\"1\" type=\"video\"><prop><nm>a</nm><val>1</val></prop><prop><nm>b</nm><val>2</val></prop>"
                 "</src><src id=\"2\" type=\"audio\"><en>1</en></src><src id=\"3\" type=\"screen\"/></p></content>",
         "<content status=\"full\"><p><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur><evt>join</evt>"
         "<src id=\"1\" type=\"video\"><prop><nm>a</nm><val>1</val></prop><prop><nm>b</nm><val>2</val></prop></src>"
         "<src id=\"2\" type=\"audio\"><en>true</en></src><src id=\"3\" type=\"screen\"></src></p></content>"},
        {&kPart, "<content status=\"full\"><p a=\"1\"><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur><evt>join</evt></p>"
                 "</content>",
         "<rejected>"},
        {&kPart, "<content status=\"full\"><p><uri>u</uri><dt>d</dt><id v=\"1\"><n>n</n><v>v</v></id><c>c</c>"
                 "<dur>0</dur><evt>join</evt></p></content>",
         "<rejected>"},
        {&kPart, "<content status=\"full\"><p><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur><evt>join</evt>"
                 "<src id=\"1\" type=\"video\"><prop n=\"1\"><nm>a</nm><val>1</val></prop></src></p></content>",
         "<rejected>"},
        // An element the tables do not name inside participant, identity or
        // properties, once their required children have come, is refused.
        {&kPart, "<content status=\"full\"><p><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur><evt>join</evt><x/></p>"
                 "</content>",
         "<rejected>"},
        {&kPart, "<content status=\"full\"><p><uri>u</uri><dt>d</dt><id><n>n</n><v>v</v><x/></id><c>c</c>"
                 "<dur>0</dur><evt>join</evt></p></content>",
         "<rejected>"},
        {&kPart, "<content status=\"full\"><p><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur><evt>join</evt>"
                 "<src id=\"1\" type=\"video\"><prop><nm>a</nm><val>1</val><x/></prop></src></p></content>",
         "<rejected>"},
        {&kPart, "<content status=\"full\"><x/><p><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur><evt>join</evt></p>"
                 "</content>",
         "<rejected>"},
        // A participant without evt writes an empty one back (its event is unknown).
        {&kPart, "<content status=\"partial\"><p><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur></p></content>",
         "<content status=\"partial\"><p><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur><evt></evt></p></content>"},
        {&kPart, "<content status=\"full\"><p><uri>u</uri><dt>d</dt><id><n>client</n><v>2</v></id><c>c</c><dur>0</dur>"
                 "<evt>leave</evt><src id=\"7\" secondaryId=\"0x8\" name=\"A &amp; B\" type=\"video\" label=\"l\" "
                 "zz=\"q\"><en>false</en><k/></src></p><k2>t</k2></content>",
         "<content status=\"full\"><p><uri>u</uri><dt>d</dt><id><n>client</n><v>2</v></id><c>c</c><dur>0</dur>"
         "<evt>leave</evt><src id=\"7\" secondaryId=\"8\" name=\"A &amp; B\" type=\"video\" label=\"l\" "
         "unparsedAttr=\"q\"><en>false</en><k></k></src></p><k2>t</k2></content>"},
        // Meshes.
        {&kMesh, "<content status=\"full\"/>", "<content status=\"full\"></content>"},
        {&kMesh, "<content/>", "<rejected>"},
        {&kMesh, "<content status=\"FULL\"/>", "<content status=\"\"></content>"},
        {&kMesh, "<content status=\"partial\"><meshes><id>m</id><evt>remove</evt></meshes></content>",
         "<content status=\"partial\"><p><id>m</id><evt>remove</evt></p></content>"},
        {&kMesh, "<content status=\"full\"><p><id>m</id><f foo=\"x\"><id>f</id><evt>join</evt></f><evt>add</evt></p>"
                 "</content>",
         "<content status=\"full\"><p><id>m</id><f unparsedAttr=\"x\"><id>f</id><evt>join</evt></f><evt>add</evt></p>"
         "</content>"},
        {&kMesh, "<content status=\"full\"><p><id>m</id><evt>add</evt><k a=\"&lt;\">x<y/></k></p></content>",
         "<content status=\"full\"><p><id>m</id><evt>add</evt><k a=\"&lt;\">x<y></y></k></p></content>"},
        {&kMesh, "<content status=\"full\"><p><evt>add</evt><id>m</id></p></content>", "<rejected>"},
        {&kMesh, "<content status=\"full\"><p><id>m</id><evt>add</evt><gw>g</gw></p></content>",
         "<content status=\"full\"><p><id>m</id><evt>add</evt><gw>g</gw></p></content>"},
        {&kMesh, "<content status=\"full\"><p/></content>", "<content status=\"full\"><p><id></id><evt></evt></p></content>"},
        {&kMesh, "<content status=\"full\"><p foo=\"x\"/></content>",
         "<content status=\"full\"><p unparsedAttr=\"x\"><id></id><evt></evt></p></content>"},
        // An empty participant is an entry too, so kept elements after it
        // never leave a roster without one.
        {&kPart, "<content status=\"full\"><p/><k/></content>",
         "<content status=\"full\"><p><uri></uri><dt></dt><c></c><dur></dur><evt></evt></p><k></k></content>"},
        {&kMesh, "<content status=\"full\"><p><id>m</id><f><id>f</id><ref>A &amp; &lt;B&gt;</ref><evt>join</evt>"
                 "</f><evt>add</evt></p></content>",
         "<content status=\"full\"><p><id>m</id><f><id>f</id><ref>A &amp; &lt;B></ref><evt>join</evt></f>"
         "<evt>add</evt></p></content>"},
        {&kMesh, "<content status=\"full\"><p><id>m</id><x/><evt>add</evt></p></content>", "<rejected>"},
        {&kMesh, "<content status=\"full\"><p><id>m</id><f><id>f</id><evt>join</evt><k/><ct>c</ct></f>"
                 "<evt>add</evt></p></content>",
         "<content status=\"full\"><p><id>m</id><f><id>f</id><evt>join</evt><k></k><ct>c</ct></f><evt>add</evt></p>"
         "</content>"},
        {&kMesh, "<content status=\"full\"><k/><p><id>m</id><evt>add</evt></p></content>",
         "<content status=\"full\"><k></k><p><id>m</id><evt>add</evt></p></content>"},
    };
    // Order and place of elements count as well. A c after sp refuses the document, and so does a
    // mesh with evt before id, though gw may follow evt. An unknown element is kept at its
    // position among the sp entries, at the end of a focus's required children or after a
    // participant, but one before the first participant, or in a mesh between id and evt, is
    // refused. A wholly empty mesh or participant is still accepted and gets empty required
    // elements.
    for (const Case &c : cases)
        EXPECT_EQ(Round(*c.pkg, c.doc), c.written) << c.pkg->name << ": " << c.doc;
}

// The values behind the texts above that the writer cannot show.
TEST_F(ZelEventPackagesTest, ReadValuesOfEdgeCases)
{
    // Unknown words and missing events read as the unknown value, not as
    // the first listed one.
    auto *r = ZelParticipantPackageDecodeCStr(
        "<content status=\"FULL\"><p><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur></p>"
        "<p><uri>v</uri><dt></dt><c>c</c><dur>0</dur><evt>Join</evt><src id=\"1\" type=\"video\"/></p></content>",
        alloc_.get());
    ASSERT_NE(r, nullptr);
    // The status was FULL. Status and event words are matched by exact case, unlike active, which
    // takes TRUE; a word that does not match becomes 0xFFFFFFFF and the document is still read.
    // The writer turns this value into an empty text.
    EXPECT_EQ(*ZelPartPkgParticipantPackageGetStatus(r), 0xFFFFFFFFu);
    const ZelVector_ZelPartPkgParticipant *ps = ZelPartPkgParticipantPackageGetParticipant(r);
    ASSERT_EQ(ZelVector_ZelPartPkgParticipantSize(ps), 2u);
    EXPECT_EQ(*ZelPartPkgParticipantGetEvent(&ps->begin[0]), 0xFFFFFFFFu);
    EXPECT_EQ(ZelPartPkgParticipantGetSource(&ps->begin[0]), nullptr);
    // Join with a capital ends up like the event missing from the first participant, so the record
    // does not tell the two apart.
    EXPECT_EQ(*ZelPartPkgParticipantGetEvent(&ps->begin[1]), 0xFFFFFFFFu);
    // A source with only its two attributes: no name, no enabled, no properties.
    const ZelPartPkgSource *src = ZelPartPkgParticipantGetSource(&ps->begin[1])->begin;
    EXPECT_EQ(ZelPartPkgSourceGetName(src), nullptr);
    EXPECT_EQ(ZelPartPkgSourceGetEnabled(src), nullptr);
    EXPECT_EQ(ZelPartPkgSourceGetProperties(src), nullptr);
    ZelPartPkgParticipantPackageDelete(r);

    auto *m = ZelMeshPackageDecodeCStr("<content status=\"full\"><p/><p><id>m</id><gw>g</gw><f><id>f</id></f></p>"
                                       "</content>",
                                       alloc_.get());
    ASSERT_NE(m, nullptr);
    const ZelVector_ZelMeshPkgMesh *meshes = ZelMeshPkgMeshPackageGetMeshes(m);
    ASSERT_EQ(ZelVector_ZelMeshPkgMeshSize(meshes), 2u);
    // This is the empty p element. Its required id is present as an empty string, its event is
    // unknown and its optional gateway is absent.
    EXPECT_STREQ(ZelMeshPkgMeshGetIdCStr(&meshes->begin[0]), "");
    EXPECT_EQ(*ZelMeshPkgMeshGetEvent(&meshes->begin[0]), 0xFFFFFFFFu);
    EXPECT_EQ(ZelMeshPkgMeshGetGateway(&meshes->begin[0]), nullptr);
    EXPECT_EQ(*ZelMeshPkgMeshGetEvent(&meshes->begin[1]), 0xFFFFFFFFu);
    EXPECT_EQ(*ZelMeshPkgFocusGetEvent(ZelMeshPkgMeshGetFoci(&meshes->begin[1])->begin), 0xFFFFFFFFu);
    ZelMeshPkgMeshPackageDelete(m);

    m = ZelMeshPackageDecodeCStr("<content status=\"full\"/>", alloc_.get());
    ASSERT_NE(m, nullptr);
    // The mesh list is optional, so a document without meshes gives null, whereas a roster record
    // answers with a list even when it has no entries.
    EXPECT_EQ(ZelMeshPkgMeshPackageGetMeshes(m), nullptr);
    EXPECT_EQ(*ZelMeshPkgMeshPackageGetStatus(m), (ZelUint32)ZELMESHPKGMESHPACKAGESTATUS_full);
    ZelMeshPkgMeshPackageDelete(m);

    // Default-constructed records hold defined values: required scalars 0,
    // the events unknown.
    ZelSelPartPkgSelectedParticipant sp;
    ZelSelPartPkgSelectedParticipantConstructDefault(&sp, alloc_.get());
    EXPECT_EQ(*ZelSelPartPkgSelectedParticipantGetGeneration(&sp), 0u);
    ZelSelPartPkgSelectedParticipantDestruct(&sp);
    ZelPartPkgSource s;
    ZelPartPkgSourceConstructDefault(&s, alloc_.get());
    EXPECT_EQ(*ZelPartPkgSourceGetId(&s), 0u);
    ZelPartPkgSourceDestruct(&s);
    ZelPartPkgParticipant p;
    ZelPartPkgParticipantConstructDefault(&p, alloc_.get());
    EXPECT_EQ(*ZelPartPkgParticipantGetEvent(&p), 0xFFFFFFFFu);
    ZelPartPkgParticipantDestruct(&p);
    ZelMeshPkgFocus f;
    ZelMeshPkgFocusConstructDefault(&f, alloc_.get());
    EXPECT_EQ(*ZelMeshPkgFocusGetEvent(&f), 0xFFFFFFFFu);
    ZelMeshPkgFocusDestruct(&f);

    // 3 is no mesh event, and the result is a fixed text instead of null. The names are looked up
    // by number, with 2 being join for participants.
    EXPECT_STREQ(ZelMeshPkgMeshEventToString(3), "ERROR!");
    EXPECT_STREQ(ZelPartPkgParticipantEventToString(2), "join");
    EXPECT_EQ(ZelSelectedParticipantPackageDecode(nullptr, 0, alloc_.get()), nullptr);
    // This text is one the reader accepts, as the first roster case of ReadingEdgeCases shows, so
    // the null result comes from the missing allocator and not from the document.
    EXPECT_EQ(ZelParticipantPackageDecodeCStr("<content status=\"full\"/>", nullptr), nullptr);
    EXPECT_FALSE(ZelMeshPackageIsVersionSupported(nullptr));
    EXPECT_EQ(ZelParticipantPackageGetVersion(), 4);
    EXPECT_EQ(ZelMeshPackageGetVersion(), 2);
}

// The same path at size: 300 participants with two sources each are written, judged by the schema,
// read back and written again. Text and records have to survive whatever growing of lists and
// buffers such a roster causes.
TEST_F(ZelEventPackagesTest, RosterOfThreeHundred)
{
    // The vector has its full length from the start and is not resized, so the records are
    // constructed in place and don't move.
    std::vector<ZelPartPkgParticipant> ps(300);
    for (int i = 0; i < 300; ++i)
        BuildParticipant(&ps[i], "sip:user" + std::to_string(i) + "@example.com", "User " + std::to_string(i),
                         {{1, "video"}, {2, "audio"}});
    ZelPartPkgParticipantPackage roster;
    ASSERT_NE(ZelPartPkgParticipantPackageConstruct(&roster, ps.data(), 300, ZELPARTPKGPARTICIPANTPACKAGESTATUS_full,
                                                    alloc_.get()),
              nullptr);
    ZelPartPkgParticipantPackageSetVersion(&roster, 4);
    // The originals go before the roster is encoded, so the text can be right only if the roster
    // holds copies of all of it.
    for (ZelPartPkgParticipant &p : ps)
        ZelPartPkgParticipantDestruct(&p);
    TestString out(alloc_.get());
    // Room for 300 characters per participant, 90000 in all. The longest entry, such as user 299
    // with both sources, takes 216, so the entries need at most 64800 and the root element fits as
    // well.
    ZelStringReserve(out.get(), 300 * 300);
    ASSERT_TRUE(ZelParticipantPackageEncode(&roster, ZEL_FALSE, ZEL_TRUE, out.get()));
    ZelPartPkgParticipantPackageDestruct(&roster);
    const std::string text = Written(out.str());
    EXPECT_EQ(SchemaErrors(kPart, text), "");

    auto *r = ZelParticipantPackageDecodeCStr(text.c_str(), alloc_.get());
    ASSERT_NE(r, nullptr);
    const ZelVector_ZelPartPkgParticipant *list = ZelPartPkgParticipantPackageGetParticipant(r);
    ASSERT_EQ(ZelVector_ZelPartPkgParticipantSize(list), 300u);
    // A step of 61 samples the participants 0, 61, 122, 183 and 244.
    for (ZelUint32 i = 0; i < 300; i += 61)
    {
        EXPECT_EQ(std::string(ZelPartPkgParticipantGetParticipantUriCStr(&list->begin[i])),
                  "sip:user" + std::to_string(i) + "@example.com");
        const ZelVector_ZelPartPkgSource *srcs = ZelPartPkgParticipantGetSource(&list->begin[i]);
        ASSERT_EQ(ZelVector_ZelPartPkgSourceSize(srcs), 2u);
        EXPECT_STREQ(ZelPartPkgSourceGetTypeCStr(&srcs->begin[1]), "audio");
        EXPECT_STREQ(ZelPartPkgSourceGetNameCStr(&srcs->begin[1]), "Microphone");
    }
    // Compares all 300 entries in full, which the samples above do not.
    EXPECT_EQ(Encode(kPart, r), text);
    ZelPartPkgParticipantPackageDelete(r);
}

// Tries each output size from 1 up, for all three packages, and expects the writer to report
// failure for each one that is too small instead of passing off a cut text as complete.
TEST_F(ZelEventPackagesTest, WritersStopWhenTheOutputCannotGrow)
{
    for (const auto &[pkg, golden] : {std::pair{&kSel, kSelGolden}, {&kPart, kPartGolden}, {&kMesh, kMeshGolden}})
    {
        // Decoded with the ordinary allocator, so the limit below touches the output and nothing
        // else.
        void *r = pkg->decode(golden, alloc_.get());
        ASSERT_NE(r, nullptr);
        const size_t whole = std::string(golden).size();
        // Every output limit short of the whole document fails the writer.
        for (size_t limit = 1; limit <= whole + 1; ++limit)
        {
            ZelTextTestAllocator small((ZelUint32)limit);
            ZelString out;
            ZelStringConstructDefault(&out, small.get());
            ZelBool ok = pkg->encode(r, ZEL_FALSE, ZEL_TRUE, &out);
            // The document's length alone is not enough: with 100 characters the limits 1 to 100
            // have to fail and 101 is the first to succeed.
            EXPECT_EQ(ok != 0, limit > whole) << pkg->name << " limit " << limit;
            // Also needed after a failed write, since out may hold the part written so far.
            ZelStringDestruct(&out);
        }
        pkg->release(r);
    }
}

// Decodes each golden document again and again with a different allocation failing each time. A
// decode that fails has to return null and clean up the half-built record itself, because the test
// gets no pointer it could release.
TEST_F(ZelEventPackagesTest, FailedAllocationsWhileDecodingLeaveNothing)
{
    for (const auto &[pkg, golden] : {std::pair{&kSel, kSelGolden}, {&kPart, kPartGolden}, {&kMesh, kMeshGolden}})
    {
        // pkg and golden are captured as copies under their own names, because C++17 does not let
        // a lambda capture structured bindings directly.
        EveryAllocationFails([&, pkg = pkg, golden = golden](ZelAllocator *a) {
            // The conversion of golden to std::string does not use a, so the failures hit the
            // decoder's own allocations.
            void *r = pkg->decode(golden, a);
            // Returning false tells the helper that this attempt was stopped by the failure, true
            // that the decode got through.
            if (r == nullptr)
                return false;
            // Released before true is reported, so that a successful attempt holds no memory of a
            // either.
            pkg->release(r);
            return true;
        });
    }
}

}  // namespace
