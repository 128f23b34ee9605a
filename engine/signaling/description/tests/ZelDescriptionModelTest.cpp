// The session description model: payload formats, components and keys,
// connections, sources, identities and session capabilities.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SignalingTestSupport.h"
#include "ZelIdentity.h"
#include "ZelSessionCapabilities.h"

namespace {

class ZelDescriptionModelTest : public SignalingTest
{
protected:
    ZelTextTestAllocator alloc_;
    ZelAllocator *a() { return alloc_.get(); }
};

std::string Names(const ZelVector_ZelMedia *v)
{
    std::string out;
    for (const ZelMedia *m = v->begin; m != v->end; ++m)
        out += (out.empty() ? "" : ",") + std::string(ZelStringCStr(&m->name)) + "/" + std::to_string(m->payloadType);
    return out;
}

void PushMedia(ZelVector_ZelMedia *v, ZelUint32 pt, const char *name, ZelUint32 rate, ZelAllocator *a)
{
    ZelMedia m;
    ASSERT_NE(ZelMediaConstruct(&m, pt, name, a), nullptr);
    m.clockRate = rate;
    ASSERT_TRUE(ZelVector_ZelMediaPushBack(v, &m));
    ZelMediaDestruct(&m);
}

TEST_F(ZelDescriptionModelTest, MediaDefaultsAndFormatComparison)
{
    ZelMedia m, n, lower;
    ASSERT_NE(ZelMediaConstruct(&m, 0, "PCMU", a()), nullptr);
    EXPECT_EQ(m.channels, 1u);
    EXPECT_EQ(m.clockRate, 0u);
    EXPECT_FALSE(m.aptPresent);
    EXPECT_FALSE(m.bindingsPresent);
    EXPECT_FALSE(m.noRetransmission);
    m.clockRate = 8000;
    ZelMediaConstruct(&n, 96, "PCMU", a());
    n.clockRate = 8000;
    ZelMediaConstruct(&lower, 0, "pcmu", a());
    lower.clockRate = 8000;
    EXPECT_TRUE(ZelMediaIsSameFormat(&m, &n));
    EXPECT_FALSE(ZelMediaIsSameFormat(&m, &lower));
    EXPECT_FALSE(ZelMediaLess(&m, &n));
    EXPECT_TRUE(ZelMediaLess(&m, &lower));  // 'P' < 'p'
    EXPECT_EQ(ZelMediaHash(&m), ZelStringHash(&m.name) + 8000 + 1);
    // Bindings count only when marked present.
    ZelUint32 seven = 7;
    ZelVector_ZelUint32PushBack(&m.bindings, &seven);
    EXPECT_FALSE(ZelMediaHasBinding(&m, 7));
    m.bindingsPresent = 1;
    EXPECT_TRUE(ZelMediaHasBinding(&m, 7));
    EXPECT_FALSE(ZelMediaHasBinding(&m, 8));
    ZelMedia copy;
    ASSERT_NE(ZelMediaConstructCopy(&copy, &m), nullptr);
    EXPECT_TRUE(copy.bindingsPresent);
    EXPECT_EQ(ZelVector_ZelUint32Size(&copy.bindings), 1u);
    ZelMedia bare;
    ASSERT_NE(ZelMediaConstructCopyWithoutLists(&bare, &m), nullptr);
    EXPECT_FALSE(bare.bindingsPresent);
    EXPECT_EQ(ZelVector_ZelUint32Size(&bare.bindings), 0u);
    EXPECT_EQ(bare.clockRate, 8000u);
    ASSERT_NE(ZelMediaAssign(&bare, &lower), nullptr);
    EXPECT_STREQ(ZelStringCStr(&bare.name), "pcmu");
    for (ZelMedia *x : {&m, &n, &lower, &copy, &bare})
        ZelMediaDestruct(x);
}

TEST_F(ZelDescriptionModelTest, UlpfecAndRtxFindAndRemove)
{
    ZelVector_ZelMedia list;
    ZelVector_ZelMediaConstructDefault(&list, a());
    PushMedia(&list, 96, "H264-SVC", 90000, a());
    PushMedia(&list, 97, "ULPFEC", 90000, a());
    PushMedia(&list, 98, "RTX", 90000, a());
    ZelMedia rtxNoApt;
    ZelMediaConstruct(&rtxNoApt, 99, "rtx", a());
    rtxNoApt.apt = 96;  // the value matches but it is not marked present
    ZelVector_ZelMediaPushBack(&list, &rtxNoApt);
    ZelMediaDestruct(&rtxNoApt);

    ZelMedia fec, rtx;
    ZelMediaConstructUlpfec(&fec, 100, 90000, a());
    EXPECT_TRUE(ZelMediaIsUlpfec(&fec));
    ZelMediaConstructRtx(&rtx, 101, 90000, 96, a());
    EXPECT_TRUE(rtx.aptPresent);
    EXPECT_EQ(rtx.apt, 96u);
    EXPECT_FALSE(ZelMediaListFindUlpfec(&list, nullptr));  // "ULPFEC" is not "ulpfec"
    EXPECT_FALSE(ZelMediaListFindRtx(&list, 96, nullptr));
    ZelVector_ZelMediaPushBack(&list, &fec);
    ZelVector_ZelMediaPushBack(&list, &rtx);
    ZelMedia out;
    ASSERT_TRUE(ZelMediaListFindRtx(&list, 96, &out));
    EXPECT_EQ(out.payloadType, 101u);
    ZelMediaDestruct(&out);
    ASSERT_TRUE(ZelMediaListFindUlpfec(&list, &out));
    EXPECT_EQ(out.payloadType, 100u);
    ZelMediaDestruct(&out);

    ZelVector_ZelMedia copy;
    ZelVector_ZelMediaConstructCopy(&copy, &list);
    ZelMediaListRemoveRtx(&copy);
    EXPECT_EQ(Names(&copy), "H264-SVC/96,ULPFEC/97,ulpfec/100");
    ZelMediaListRemoveUlpfecAndRtx(&list);
    EXPECT_EQ(Names(&list), "H264-SVC/96");
    ZelMediaDestruct(&fec);
    ZelMediaDestruct(&rtx);
    ZelVector_ZelMediaDestruct(&copy);
    ZelVector_ZelMediaDestruct(&list);
}

TEST_F(ZelDescriptionModelTest, MediaListCompareAppendsAndSeesDuplicates)
{
    ZelVector_ZelMedia first, second, onlySecond, onlyFirst, both;
    for (ZelVector_ZelMedia *v : {&first, &second, &onlySecond, &onlyFirst, &both})
        ZelVector_ZelMediaConstructDefault(v, a());
    PushMedia(&first, 0, "PCMU", 8000, a());
    PushMedia(&first, 8, "PCMA", 8000, a());
    PushMedia(&first, 100, "PCMU", 8000, a());  // the same format twice
    PushMedia(&second, 96, "PCMU", 8000, a());
    PushMedia(&second, 97, "SPEEX", 16000, a());
    PushMedia(&both, 1, "kept", 0, a());  // outputs are appended to
    ZelMediaListCompare(&first, &second, &onlySecond, &onlyFirst, &both);
    EXPECT_EQ(Names(&both), "kept/1,PCMU/0,PCMU/100");
    EXPECT_EQ(Names(&onlyFirst), "PCMA/8");
    EXPECT_EQ(Names(&onlySecond), "SPEEX/97");
    // Only the outputs given are filled.
    ZelVector_ZelMediaClear(&onlySecond);
    ZelMediaListCompare(&first, &second, &onlySecond, nullptr, nullptr);
    EXPECT_EQ(Names(&onlySecond), "SPEEX/97");
    for (ZelVector_ZelMedia *v : {&first, &second, &onlySecond, &onlyFirst, &both})
        ZelVector_ZelMediaDestruct(v);
}

TEST_F(ZelDescriptionModelTest, FeedbackMessagesAreNeverEqualAndRetainByName)
{
    ZelVector_ZelFeedbackMessage list, ref, empty1, empty2;
    for (ZelVector_ZelFeedbackMessage *v : {&list, &ref, &empty1, &empty2})
        ZelVector_ZelFeedbackMessageConstructDefault(v, a());
    EXPECT_TRUE(ZelVector_ZelFeedbackMessageEqual(&empty1, &empty2));
    for (const char *n : {"nack", "ccm fir", "abafb"})
    {
        ZelFeedbackMessage m;
        ASSERT_NE(ZelFeedbackMessageConstructCStr(&m, n, a()), nullptr);
        ZelProperty p;
        ZelPropertyConstructCStr(&p, "app", "x", a());
        ZelVector_ZelPropertyPushBack(&m.attributes, &p);
        ZelPropertyDestruct(&p);
        ZelVector_ZelFeedbackMessagePushBack(&list, &m);
        ZelFeedbackMessageDestruct(&m);
    }
    ZelVector_ZelFeedbackMessage copy;
    ZelVector_ZelFeedbackMessageConstructCopy(&copy, &list);
    EXPECT_FALSE(ZelVector_ZelFeedbackMessageEqual(&list, &copy));
    EXPECT_EQ(ZelVector_ZelPropertySize(&copy.begin[0].attributes), 1u);
    ZelFeedbackMessage nack;
    ZelFeedbackMessageConstructCStr(&nack, "NACK", a());
    EXPECT_TRUE(ZelFeedbackMessageListContainsName(&list, &nack));
    ZelVector_ZelFeedbackMessagePushBack(&ref, &nack);
    ZelFeedbackMessageListRetain(&list, &ref);
    ASSERT_EQ(ZelVector_ZelFeedbackMessageSize(&list), 1u);
    EXPECT_STREQ(ZelStringCStr(&list.begin[0].name), "nack");
    ZelFeedbackMessageListRetain(&copy, &empty1);
    EXPECT_EQ(ZelVector_ZelFeedbackMessageSize(&copy), 0u);
    ZelFeedbackMessageDestruct(&nack);
    for (ZelVector_ZelFeedbackMessage *v : {&list, &ref, &empty1, &empty2, &copy})
        ZelVector_ZelFeedbackMessageDestruct(v);
}

TEST_F(ZelDescriptionModelTest, ComponentSuitesAndEquality)
{
    ZelComponent c, d;
    ASSERT_NE(ZelComponentConstruct(&c, ZEL_COMPONENT_TYPE_RTP, nullptr, a()), nullptr);
    EXPECT_EQ(ZelVector_ZelTransportAddressSize(ZelComponentGetAddressList(&c)), 0u);
    EXPECT_EQ(ZelComponentGetEncryption(&c), nullptr);
    EXPECT_EQ(ZelComponentGetEncryptionMethodCStr(&c), nullptr);
    EXPECT_EQ(ZelComponentGetAuthenticationTagLength(&c), 0u);
    ASSERT_TRUE(ZelComponentSetEncryptionCStr(&c, "AES", nullptr, 128));
    EXPECT_EQ(ZelComponentGetEncryptionMode(&c), nullptr);
    ASSERT_TRUE(ZelComponentSetAuthenticationCStr(&c, "SHA-1", nullptr, 160, 80));
    ASSERT_NE(ZelComponentGetAuthenticationMode(&c), nullptr);  // the mode is answered even when absent
    EXPECT_STREQ(ZelComponentGetAuthenticationModeCStr(&c), "");
    ZelEncryption *record = ZelComponentGetEncryption(&c);
    ASSERT_TRUE(ZelComponentSetEncryptionCStr(&c, "AES", "CM", 128));
    ASSERT_TRUE(ZelComponentSetEncryptionCStr(&c, "AES2", nullptr, 256));
    EXPECT_EQ(ZelComponentGetEncryption(&c), record);  // same record, mode kept
    EXPECT_STREQ(ZelComponentGetEncryptionModeCStr(&c), "CM");
    EXPECT_STREQ(ZelComponentGetEncryptionMethodCStr(&c), "AES2");
    EXPECT_EQ(ZelComponentGetEncryptionKeyLength(&c), 256u);
    EXPECT_EQ(ZelComponentGetAuthenticationKeyLength(&c), 160u);
    EXPECT_EQ(ZelComponentGetAuthenticationTagLength(&c), 80u);

    ZelComponentConstruct(&d, ZEL_COMPONENT_TYPE_RTP, nullptr, a());
    EXPECT_TRUE(ZelComponentEqual(&c, &d));  // suites are not compared
    ZelComponent copy;
    ASSERT_NE(ZelComponentConstructCopy(&copy, &c), nullptr);
    EXPECT_NE(copy.encryption, c.encryption);
    EXPECT_STREQ(ZelComponentGetEncryptionModeCStr(&copy), "CM");
    ASSERT_NE(ZelComponentAssign(&d, &copy), nullptr);
    EXPECT_STREQ(ZelComponentGetAuthenticationMethodCStr(&d), "SHA-1");

    ZelTransportAddress addr;
    ZelSocketAddress sa;
    ASSERT_TRUE(ZelSocketAddressConstructFromCStr("127.0.0.1:5000", &sa));
    ZelTransportAddressConstructFromSocketAddress(&addr, nullptr, &sa);
    ASSERT_TRUE(ZelComponentAddAddress(&c, &addr));
    ZelTransportAddressDestruct(&addr);
    ZelComponentDestruct(&copy);
    ASSERT_NE(ZelComponentConstructCopy(&copy, &c), nullptr);
    EXPECT_FALSE(ZelComponentEqual(&c, &copy));  // addresses are not comparable
    ZelComponentSetType(&d, ZEL_COMPONENT_TYPE_RTCP);
    EXPECT_FALSE(ZelComponentEqual(&d, &c));
    ZelComponentDestruct(&c);
    ZelComponentDestruct(&d);
    ZelComponentDestruct(&copy);
}

TEST_F(ZelDescriptionModelTest, MasterKeysCompareSaltAndKeyOnly)
{
    const char salt[14] = {0};
    const char key[16] = {1, 2, 3};
    ZelMasterKey k, m;
    ASSERT_NE(ZelMasterKeyConstruct(&k, salt, 14, key, 16, a()), nullptr);
    EXPECT_EQ(ZelMasterKeyGetSaltLength(&k), 14u);
    EXPECT_EQ(ZelMasterKeyGetKeyLength(&k), 16u);
    EXPECT_EQ(ZelMasterKeyGetMki(&k), nullptr);
    EXPECT_EQ(ZelMasterKeyGetMkiLength(&k), 0u);
    ZelMasterKeyConstructCopy(&m, &k);
    ASSERT_TRUE(ZelMasterKeySetMki(&m, "7", 1));
    ZelMasterKeySetLifeTime(&m, 99);
    ZelMasterKeySetKeyDerivationRate(&m, 3);
    EXPECT_TRUE(ZelMasterKeyEqual(&k, &m));
    EXPECT_STREQ(ZelMasterKeyGetMkiCStr(&m), "7");
    const char other[16] = {1, 2, 4};
    ASSERT_TRUE(ZelMasterKeySetKey(&m, other, 16));
    EXPECT_FALSE(ZelMasterKeyEqual(&k, &m));
    ZelSrtp s, t;
    ZelSrtpConstruct(&s, a());
    ASSERT_TRUE(ZelSrtpAddMasterKey(&s, &m));
    ASSERT_NE(ZelSrtpConstructCopy(&t, &s), nullptr);
    EXPECT_EQ(ZelVector_ZelMasterKeySize(ZelSrtpGetKeys(&t)), 1u);
    EXPECT_EQ(ZelSrtpGetKeys(&t)->begin[0].mkiLength, 1u);
    EXPECT_EQ(ZelSrtpGetKeys(&t)->begin[0].lifeTime, 99u);
    ZelMasterKeyDestruct(&m);
    EXPECT_EQ(m.lifeTime, 0u);
    EXPECT_EQ(m.keyLength, 0u);
    ZelMasterKeyDestruct(&k);
    ZelSrtpDestruct(&s);
    ZelSrtpDestruct(&t);
}

TEST_F(ZelDescriptionModelTest, SourceTypeTextsAndHeaderRetainReversed)
{
    struct Case
    {
        const char *text;
        bool ok;
        ZelUint32 value;
    } cases[] = {{"video", true, 0}, {"VIDEO", true, 0}, {"ViDeO", true, 0}, {"videos", false, 9},
                 {"message", true, 4}, {"", false, 9}};
    for (const Case &c : cases)
    {
        ZelUint32 v = 9;
        EXPECT_EQ(ZelSourceTypeFromCStr(c.text, &v) != 0, c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    EXPECT_STREQ(ZelSourceTypeToCStr(2), "application");
    EXPECT_STREQ(ZelSourceTypeToCStr(5), "unknown");

    ZelVector_ZelRtpExtensionHeader list, ref;
    ZelVector_ZelRtpExtensionHeaderConstructDefault(&list, a());
    ZelVector_ZelRtpExtensionHeaderConstructDefault(&ref, a());
    struct
    {
        const char *uri;
        ZelUint32 dir;
    } in[] = {{"a", ZEL_DIRECTION_SENDONLY}, {"b", ZEL_DIRECTION_RECVONLY}, {"c", ZEL_DIRECTION_SENDRECV}};
    for (auto &e : in)
    {
        ZelRtpExtensionHeader h;
        ZelRtpExtensionHeaderConstructCStr(&h, e.uri, a());
        ZelRtpExtensionHeaderSetDirection(&h, e.dir);
        ZelVector_ZelRtpExtensionHeaderPushBack(&list, &h);
        ZelRtpExtensionHeaderDestruct(&h);
    }
    for (const char *u : {"A", "c"})
    {
        ZelRtpExtensionHeader h;
        ZelRtpExtensionHeaderConstructCStr(&h, u, a());
        ZelVector_ZelRtpExtensionHeaderPushBack(&ref, &h);
        ZelRtpExtensionHeaderDestruct(&h);
    }
    ZelRtpExtensionHeaderListRetainReversed(&list, &ref);
    ASSERT_EQ(ZelVector_ZelRtpExtensionHeaderSize(&list), 2u);
    EXPECT_STREQ(ZelStringCStr(&list.begin[0].uri), "a");
    EXPECT_EQ(list.begin[0].direction, (ZelUint32)ZEL_DIRECTION_RECVONLY);
    EXPECT_STREQ(ZelStringCStr(&list.begin[1].uri), "c");
    EXPECT_EQ(list.begin[1].direction, (ZelUint32)ZEL_DIRECTION_SENDRECV);
    ZelVector_ZelRtpExtensionHeaderDestruct(&list);
    ZelVector_ZelRtpExtensionHeaderDestruct(&ref);
}

TEST_F(ZelDescriptionModelTest, ConnectionEqualityRules)
{
    ZelConnection x, y;
    ZelConnectionConstruct(&x, 1, ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVPF, a());
    ZelConnectionConstruct(&y, 1, ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVPF, a());
    EXPECT_TRUE(x.extensionHeadersEnabled);
    EXPECT_EQ(ZelConnectionGetUsername(&x), nullptr);
    EXPECT_EQ(ZelConnectionGetReceiveMedia(&x), nullptr);
    EXPECT_TRUE(ZelConnectionEqual(&x, &y));
    // Keys are not compared.
    ZelSrtp s;
    ZelSrtpConstruct(&s, a());
    ZelMasterKey k;
    ZelMasterKeyConstruct(&k, "s", 1, "k", 1, a());
    ZelSrtpAddMasterKey(&s, &k);
    ZelMasterKeyDestruct(&k);
    EXPECT_EQ(ZelConnectionSetSrtp(&x, &s), &s);
    ASSERT_NE(ZelConnectionGetSrtp(&x), nullptr);
    EXPECT_TRUE(ZelConnectionEqual(&x, &y));
    ZelSrtpDestruct(&s);
    // The profile is.
    ZelConnection avp;
    ZelConnectionConstruct(&avp, 1, ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVP, a());
    EXPECT_FALSE(ZelConnectionEqual(&x, &avp));
    ZelConnectionDestruct(&avp);
    // An empty receive list marks the list present.
    ZelVector_ZelMedia none;
    ZelVector_ZelMediaConstructDefault(&none, a());
    ASSERT_TRUE(ZelConnectionSetReceiveMedia(&x, &none));
    ASSERT_NE(ZelConnectionGetReceiveMedia(&x), nullptr);
    EXPECT_FALSE(ZelConnectionEqual(&x, &y));
    ZelConnectionSetReceiveMedia(&y, &none);
    EXPECT_TRUE(ZelConnectionEqual(&x, &y));
    ZelVector_ZelMediaDestruct(&none);
    // The only component is RTP: no RTCP one.
    ZelComponent c;
    ZelComponentConstruct(&c, ZEL_COMPONENT_TYPE_RTP, nullptr, a());
    ZelConnectionAddComponent(&x, &c);
    ZelComponentDestruct(&c);
    EXPECT_EQ(ZelConnectionFindComponent(&x, ZEL_COMPONENT_TYPE_RTCP), nullptr);
    EXPECT_NE(ZelConnectionFindComponent(&x, ZEL_COMPONENT_TYPE_RTP), nullptr);
    // A copy is equal until a feedback message makes it uncomparable.
    ZelConnection copy;
    ASSERT_NE(ZelConnectionConstructCopy(&copy, &x), nullptr);
    EXPECT_TRUE(ZelConnectionEqual(&x, &copy));
    ASSERT_NE(ZelConnectionGetSrtp(&copy), nullptr);
    ZelVector_ZelFeedbackMessage fb;
    ZelVector_ZelFeedbackMessageConstructDefault(&fb, a());
    ZelFeedbackMessage m;
    ZelFeedbackMessageConstructCStr(&m, "nack", a());
    ZelVector_ZelFeedbackMessagePushBack(&fb, &m);
    ZelFeedbackMessageDestruct(&m);
    ZelConnectionSetFeedbackMessages(&x, &fb);
    ZelVector_ZelFeedbackMessageDestruct(&fb);
    ASSERT_NE(ZelConnectionAssign(&copy, &x), nullptr);
    EXPECT_FALSE(ZelConnectionEqual(&x, &copy));
    EXPECT_TRUE(ZelConnectionClearComponentList(&x));
    EXPECT_EQ(ZelVector_ZelComponentSize(ZelConnectionGetComponentList(&x)), 0u);
    ZelConnectionDestruct(&x);
    ZelConnectionDestruct(&y);
    ZelConnectionDestruct(&copy);
}

void PushSource(ZelVector_ZelSource *v, ZelUint32 id, bool enabled, ZelAllocator *a)
{
    ZelSource s;
    ZelSourceConstruct(&s, ZEL_SOURCE_TYPE_VIDEO, id, a);
    s.enabled = enabled ? 1 : 0;
    ZelVector_ZelSourcePushBack(v, &s);
    ZelSourceDestruct(&s);
}

std::string Ids(const ZelVector_ZelSource *v)
{
    std::string out;
    for (const ZelSource *s = v->begin; s != v->end; ++s)
        out += (out.empty() ? "" : ",") + std::to_string(s->id) + (s->enabled ? "e" : "");
    return out;
}

TEST_F(ZelDescriptionModelTest, SourceListCompareAndSort)
{
    ZelVector_ZelSource first, second, onlyFirst, changed, onlySecond;
    for (ZelVector_ZelSource *v : {&first, &second, &onlyFirst, &changed, &onlySecond})
        ZelVector_ZelSourceConstructDefault(v, a());
    for (ZelUint32 id : {5u, 1u, 3u, 9u})
        PushSource(&first, id, id == 3, a());
    for (ZelUint32 id : {3u, 9u, 2u})
        PushSource(&second, id, false, a());
    ASSERT_TRUE(ZelSourceListCompare(&first, &second, &onlyFirst, &changed, &onlySecond));
    EXPECT_EQ(Ids(&onlyFirst), "1,5");
    EXPECT_EQ(Ids(&changed), "3e");  // the first list's version
    EXPECT_EQ(Ids(&onlySecond), "2");
    // A null second list: the whole first list, the others untouched.
    ZelVector_ZelSourceClear(&onlyFirst);
    ASSERT_TRUE(ZelSourceListCompare(&first, nullptr, &onlyFirst, &changed, &onlySecond));
    EXPECT_EQ(Ids(&onlyFirst), "5,1,3e,9");
    EXPECT_EQ(Ids(&changed), "3e");
    // Sorting, with repeated and descending ids.
    unsigned seed = (unsigned)::testing::UnitTest::GetInstance()->random_seed();
    printf("sort seed %u\n", seed);
    srand(seed);
    ZelVector_ZelSource many;
    ZelVector_ZelSourceConstructDefault(&many, a());
    for (int i = 0; i < 200; ++i)
        PushSource(&many, (ZelUint32)(rand() % 50), false, a());
    ZelSourceListSortById(many.begin, many.end);
    for (ZelSource *s = many.begin; s + 1 < many.end; ++s)
        ASSERT_LE(s->id, s[1].id);
    ZelVector_ZelSourceDestruct(&many);
    // Two sources that differ only in an unmarked secondary id are equal.
    ZelSource s, t;
    ZelSourceConstruct(&s, ZEL_SOURCE_TYPE_AUDIO, 4, a());
    ZelSourceConstruct(&t, ZEL_SOURCE_TYPE_AUDIO, 4, a());
    t.secondaryId = 8;
    EXPECT_TRUE(ZelSourceEqual(&s, &t));
    t.secondaryIdPresent = 1;
    EXPECT_FALSE(ZelSourceEqual(&s, &t));
    ZelSourceDestruct(&s);
    ZelSourceDestruct(&t);
    for (ZelVector_ZelSource *v : {&first, &second, &onlyFirst, &changed, &onlySecond})
        ZelVector_ZelSourceDestruct(v);
}

TEST_F(ZelDescriptionModelTest, CapabilitiesEqualityAndSources)
{
    ZelVector_ZelSource ab, ba;
    ZelVector_ZelSourceConstructDefault(&ab, a());
    ZelVector_ZelSourceConstructDefault(&ba, a());
    PushSource(&ab, 1, false, a());
    PushSource(&ab, 2, false, a());
    PushSource(&ba, 2, false, a());
    PushSource(&ba, 1, false, a());
    ZelSessionCapabilities x, y;
    ASSERT_NE(ZelSessionCapabilitiesConstruct(&x, &ab, nullptr, 100, ZEL_TRUE, a()), nullptr);
    ASSERT_NE(ZelSessionCapabilitiesConstruct(&y, &ab, nullptr, 100, ZEL_FALSE, a()), nullptr);
    EXPECT_TRUE(x.sourcesPresent);
    EXPECT_FALSE(x.connectionsPresent);
    EXPECT_FALSE(x.valid);
    EXPECT_TRUE(ZelSessionCapabilitiesEqual(&x, &y));  // focus is not compared
    ASSERT_TRUE(ZelSessionCapabilitiesSetSources(&y, &ba));
    EXPECT_FALSE(ZelSessionCapabilitiesEqual(&x, &y));
    ZelVector_ZelSource none;
    ZelVector_ZelSourceConstructDefault(&none, a());
    ASSERT_TRUE(ZelSessionCapabilitiesSetSources(&y, &none));
    EXPECT_FALSE(y.sourcesPresent);
    ASSERT_TRUE(ZelSessionCapabilitiesSetSources(&x, nullptr));
    EXPECT_FALSE(x.sourcesPresent);
    EXPECT_TRUE(ZelSessionCapabilitiesEqual(&x, &y));
    ZelSessionCapabilities copy;
    ASSERT_NE(ZelSessionCapabilitiesConstructCopy(&copy, &x), nullptr);
    EXPECT_TRUE(ZelSessionCapabilitiesEqual(&x, &copy));
    for (ZelVector_ZelSource *v : {&ab, &ba, &none})
        ZelVector_ZelSourceDestruct(v);
    for (ZelSessionCapabilities *c : {&x, &y, &copy})
        ZelSessionCapabilitiesDestruct(c);
}

TEST_F(ZelDescriptionModelTest, IdentitiesOrderAndLists)
{
    ZelIdentity x, y, z;
    ZelIdentityConstructCStr(&x, "SarvoTechnology", "2.1", a());
    ZelIdentityConstructDefault(&y, a());
    EXPECT_STREQ(ZelIdentityGetNameCStr(&y), "");
    EXPECT_EQ(ZelIdentityGetName(nullptr), nullptr);
    EXPECT_STREQ(ZelIdentitySetNameCStr(&y, "SarvoTechnology"), "SarvoTechnology");
    ZelIdentitySetVersionCStr(&y, "2.10");
    EXPECT_TRUE(ZelIdentityLess(&x, &y));
    EXPECT_FALSE(ZelIdentityLess(&y, &x));
    ZelIdentityConstruct(&z, ZelIdentityGetName(&x), ZelIdentityGetVersion(&x), a());
    EXPECT_TRUE(ZelIdentityEqual(&x, &z));
    ZelVector_ZelIdentity list;
    ZelVector_ZelIdentityConstructDefault(&list, a());
    EXPECT_TRUE(ZelIdentityListAddUnique(&list, &x));
    EXPECT_TRUE(ZelIdentityListAddUnique(&list, &z));
    EXPECT_TRUE(ZelIdentityListAddUnique(&list, &y));
    EXPECT_EQ(ZelVector_ZelIdentitySize(&list), 2u);
    EXPECT_TRUE(ZelIdentityListRemove(&list, &z));
    EXPECT_FALSE(ZelIdentityListContains(&list, &x));
    EXPECT_TRUE(ZelIdentityListRemove(&list, &z));
    EXPECT_EQ(ZelVector_ZelIdentitySize(&list), 1u);
    ZelVector_ZelIdentityDestruct(&list);
    for (ZelIdentity *i : {&x, &y, &z})
        ZelIdentityDestruct(i);
}

ZelBool CountCall(const char *, const char *content, ZelUint32 length, void *userData, void *)
{
    *static_cast<std::string *>(userData) += std::string(content, length);
    return ZEL_TRUE;
}

ZelBool RefuseCall(const char *, const char *, ZelUint32, void *, void *)
{
    return ZEL_FALSE;
}

TEST_F(ZelDescriptionModelTest, HandlerTableAndStringSet)
{
    std::string seen;
    ZelGenericCommandHandlerTable t;
    ASSERT_NE(ZelGenericCommandHandlerTableConstruct(&t, a(), a()), nullptr);
    EXPECT_EQ(ZelGenericCommandHandlerTableAdd(&t, "CMCP", RefuseCall, nullptr), ZEL_TABLE_DONE);
    EXPECT_EQ(ZelGenericCommandHandlerTableAdd(&t, "CMCP", CountCall, &seen), ZEL_TABLE_EXISTS);
    EXPECT_FALSE(ZelGenericCommandHandlerTableDispatch(&t, "CMCP", "x", 1, nullptr));  // the old one stays
    EXPECT_EQ(ZelGenericCommandHandlerTableReplace(&t, "CMCP", CountCall, &seen), ZEL_TABLE_DONE);
    EXPECT_TRUE(ZelGenericCommandHandlerTableDispatch(&t, "CMCP", "xy", 2, nullptr));
    EXPECT_EQ(seen, "xy");
    EXPECT_FALSE(ZelGenericCommandHandlerTableDispatch(&t, "cmcp", "z", 1, nullptr));
    EXPECT_EQ(ZelGenericCommandHandlerTableAdd(&t, "quiet", nullptr, nullptr), ZEL_TABLE_DONE);
    EXPECT_TRUE(ZelGenericCommandHandlerTableDispatch(&t, "quiet", "", 0, nullptr));
    EXPECT_EQ(ZelGenericCommandHandlerTableReplace(&t, "none", CountCall, &seen), ZEL_TABLE_FAILED);
    ZelVector_ZelString names;
    ZelVector_ZelStringConstructDefault(&names, a());
    EXPECT_TRUE(ZelGenericCommandHandlerTableGetProtocols(&t, &names));
    EXPECT_EQ(ZelVector_ZelStringSize(&names), 2u);
    EXPECT_EQ(ZelGenericCommandHandlerTableRemove(&t, "quiet"), ZEL_TABLE_DONE);
    EXPECT_EQ(ZelGenericCommandHandlerTableRemove(&t, "quiet"), ZEL_TABLE_FAILED);
    ZelVector_ZelStringDestruct(&names);
    ZelGenericCommandHandlerTableDestruct(&t);

    ZelStringSet s;
    ASSERT_NE(ZelStringSetConstruct(&s, a(), a()), nullptr);
    EXPECT_EQ(ZelStringSetInsert(&s, "a"), ZEL_TABLE_DONE);
    EXPECT_EQ(ZelStringSetInsert(&s, "a"), ZEL_TABLE_EXISTS);
    EXPECT_TRUE(ZelStringSetContains(&s, "a"));
    EXPECT_FALSE(ZelStringSetContains(&s, "A"));
    EXPECT_EQ(ZelStringSetReplace(&s, "a"), ZEL_TABLE_DONE);
    EXPECT_EQ(ZelStringSetReplace(&s, "b"), ZEL_TABLE_FAILED);
    EXPECT_EQ(ZelStringSetRemove(&s, "a"), ZEL_TABLE_DONE);
    EXPECT_EQ(ZelStringSetRemove(&s, "a"), ZEL_TABLE_FAILED);
    ZelStringSetDestruct(&s);
}

// A connection with every member filled, for the copy and assignment runs;
// false when some part could not be made (what was made stays in it).
bool FillConnection(ZelConnection *c, ZelAllocator *a)
{
    bool ok = true;
    ZelConnectionConstruct(c, 7, ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVPF, a);
    ok = ZelStringAssignCStr(&c->username, "user") && ok;
    c->usernamePresent = 1;
    ok = ZelStringAssignCStr(&c->password, "pass") && ok;
    c->passwordPresent = 1;
    ZelComponent comp;
    ZelComponentConstruct(&comp, ZEL_COMPONENT_TYPE_RTP, nullptr, a);
    ok = ZelComponentSetEncryptionCStr(&comp, "AES", "CM", 128) && ok;
    ok = ZelComponentSetAuthenticationCStr(&comp, "SHA-1", "HMAC", 160, 80) && ok;
    ZelTransportAddress addr;
    ZelSocketAddress sa;
    ZelSocketAddressConstructFromCStr("127.0.0.1:5000", &sa);
    ZelTransportAddressConstructFromSocketAddress(&addr, nullptr, &sa);
    ok = ZelTransportAddressSetFoundation(&addr, "f1", a) && ok;
    ok = ZelComponentAddAddress(&comp, &addr) && ok;
    ZelTransportAddressDestruct(&addr);
    ok = ZelConnectionAddComponent(c, &comp) && ok;
    ZelComponentDestruct(&comp);
    ZelMedia m;
    if (ZelMediaConstruct(&m, 96, "H264-SVC", a) != NULL)
    {
        ZelFeedbackMessage fb;
        if (ZelFeedbackMessageConstructCStr(&fb, "nack", a) != NULL)
        {
            ok = ZelVector_ZelFeedbackMessagePushBack(&m.feedbackMessages, &fb) && ok;
            ok = ZelConnectionSetFeedbackMessages(c, &m.feedbackMessages) && ok;
            ZelFeedbackMessageDestruct(&fb);
        }
        else
            ok = false;
        ZelProperty p;
        if (ZelPropertyConstructCStr(&p, "profile-level-id", "42e01f", a) != NULL)
        {
            ok = ZelVector_ZelPropertyPushBack(&m.parameters, &p) && ok;
            ZelPropertyDestruct(&p);
        }
        else
            ok = false;
        ZelVector_ZelMedia media;
        ZelVector_ZelMediaConstructDefault(&media, a);
        ok = ZelVector_ZelMediaPushBack(&media, &m) && ok;
        ok = ZelConnectionSetReceiveMedia(c, &media) && ok;
        ZelVector_ZelMediaDestruct(&media);
        ZelMediaDestruct(&m);
    }
    else
        ok = false;
    ZelMasterKey k;
    if (ZelMasterKeyConstruct(&k, "salt", 4, "key", 3, a) != NULL)
    {
        ok = ZelMasterKeySetMki(&k, "1", 1) && ok;
        ZelSrtp s;
        ZelSrtpConstruct(&s, a);
        ok = ZelSrtpAddMasterKey(&s, &k) && ok;
        ZelConnectionSetSrtp(c, &s);
        ok = ZelConnectionGetSrtp(c) != NULL && ok;
        ZelSrtpDestruct(&s);
        ZelMasterKeyDestruct(&k);
    }
    else
        ok = false;
    ZelRtpExtensionHeader h;
    if (ZelRtpExtensionHeaderConstructCStr(&h, "urn:x", a) != NULL)
    {
        ZelVector_ZelRtpExtensionHeader hs;
        ZelVector_ZelRtpExtensionHeaderConstructDefault(&hs, a);
        ok = ZelVector_ZelRtpExtensionHeaderPushBack(&hs, &h) && ok;
        ok = ZelConnectionSetRtpExtensionHeaders(c, &hs) && ok;
        ZelVector_ZelRtpExtensionHeaderDestruct(&hs);
        ZelRtpExtensionHeaderDestruct(&h);
    }
    else
        ok = false;
    return ok;
}

TEST_F(ZelDescriptionModelTest, EveryAllocationFailureInBuildCopyAndAssign)
{
    EveryAllocationFails([&](ZelAllocator *a) {
        // Copies take the source's allocator, so the source is built on the
        // failing allocator too; whatever part of it was made must go back.
        ZelConnection source;
        bool ok = FillConnection(&source, a);
        ZelConnection copy, assigned;
        if (ZelConnectionConstructCopy(&copy, &source) != NULL)
            ZelConnectionDestruct(&copy);
        else
            ok = false;
        ZelConnectionConstruct(&assigned, 0, 0, 1, a);
        ok = ZelConnectionAssign(&assigned, &source) != NULL && ok;
        ZelConnectionDestruct(&assigned);
        ZelVector_ZelConnection conns;
        ZelVector_ZelConnectionConstructDefault(&conns, a);
        ok = ZelVector_ZelConnectionPushBack(&conns, &source) && ok;
        ZelSessionCapabilities caps, capsCopy;
        if (ZelSessionCapabilitiesConstruct(&caps, nullptr, &conns, 5, ZEL_FALSE, a) != NULL)
        {
            if (ZelSessionCapabilitiesConstructCopy(&capsCopy, &caps) != NULL)
                ZelSessionCapabilitiesDestruct(&capsCopy);
            else
                ok = false;
            ZelSessionCapabilitiesDestruct(&caps);
        }
        else
            ok = false;
        ZelVector_ZelConnectionDestruct(&conns);
        ZelConnectionDestruct(&source);
        return ok;
    });
}

}  // namespace
