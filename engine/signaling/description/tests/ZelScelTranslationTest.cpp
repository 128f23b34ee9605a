// Translation between the session description model and SCEL, over a
// transport manager with the real UDP and TCP transports registered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SignalingTestSupport.h"
#include "ZelScelTranslation.h"
#include "ZelSocketEngine.h"
#include "ZelTcpTransport.h"
#include "ZelTransport.h"
#include "ZelUdpTransport.h"

namespace {

class ZelScelTranslationTest : public SignalingTest
{
protected:
    void SetUp() override
    {
        SignalingTest::SetUp();
        ASSERT_TRUE(ZelTransportInitialize());
        ASSERT_NE(ZelSocketEngineConstruct(&engine_, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp_, &engine_, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp_, &engine_, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelTransportManagerConstruct(&manager_, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(&manager_, ZelUdpTransportGetTransport(&udp_)));
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(&manager_, ZelTcpTransportGetTransport(&tcp_)));
    }
    void TearDown() override
    {
        ZelTransportManagerDestruct(&manager_);
        ZelTcpTransportDestruct(&tcp_);
        ZelUdpTransportDestruct(&udp_);
        ZelSocketEngineDestruct(&engine_);
        ZelTransportUninitialize();
        SignalingTest::TearDown();
    }

    ZelTransport *Udp() { return ZelUdpTransportGetTransport(&udp_); }

    // The compact SCEL text of model capabilities, or "<null>".
    std::string ToScel(const ZelSessionCapabilities *caps, bool compact = true)
    {
        ZelScelCapabilities scel;
        if (ZelScelCapabilitiesConstructFromGeneric(&scel, caps, a()) == nullptr)
            return "<null>";
        TestString out(a());
        EXPECT_TRUE(ZelScelCapabilitiesSerializeRoot(&scel, ZEL_FALSE, compact ? ZEL_TRUE : ZEL_FALSE, out.get()));
        ZelScelCapabilitiesDestruct(&scel);
        return Written(out.str());
    }

    // Reads SCEL text into model capabilities; false when refused.
    bool FromScel(const std::string &text, ZelSessionCapabilities *caps)
    {
        ZelScelCapabilities *scel = ZelScelCapabilitiesParseCStr(text.c_str(), a());
        EXPECT_NE(scel, nullptr) << text;
        if (scel == nullptr)
            return false;
        bool ok = ZelSessionCapabilitiesConstructFromScel(caps, scel, &manager_, a()) != nullptr;
        ZelScelCapabilitiesDelete(scel);
        return ok;
    }

    ZelAllocator *a() { return alloc_.get(); }

    ZelTextTestAllocator alloc_;
    ZelSocketEngine engine_;
    ZelUdpTransport udp_;
    ZelTcpTransport tcp_;
    ZelTransportManager manager_;
};

void AddFeedback(ZelVector_ZelFeedbackMessage *list, const char *name, ZelAllocator *a)
{
    ZelFeedbackMessage m;
    ZelFeedbackMessageConstructCStr(&m, name, a);
    ZelVector_ZelFeedbackMessagePushBack(list, &m);
    ZelFeedbackMessageDestruct(&m);
}

void AddCandidate(ZelComponent *c, ZelTransport *t, const char *text, const char *foundation, ZelUint32 priority,
                  ZelUint32 type, ZelAllocator *a)
{
    ZelTransportAddress addr;
    ASSERT_NE(ZelTransportAddressConstructFromString(&addr, t, text, (ZelUint32)strlen(text)), nullptr);
    ZelTransportAddressSetFoundation(&addr, foundation, a);
    ZelTransportAddressSetPriority(&addr, priority);
    ZelTransportAddressSetType(&addr, type);
    ZelComponentAddAddress(c, &addr);
    ZelTransportAddressDestruct(&addr);
}

const unsigned char kSalt[14] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const unsigned char kKey[16] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
                                0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

// The capabilities of a video call as the local participant builds them.
void BuildCall(ZelSessionCapabilities *caps, ZelTransport *udp, ZelAllocator *a)
{
    ZelConnection con;
    ZelConnectionConstruct(&con, 1, ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVPF, a);
    for (ZelUint32 type : {ZEL_COMPONENT_TYPE_RTP, ZEL_COMPONENT_TYPE_RTCP})
    {
        ZelComponent comp;
        ZelComponentConstruct(&comp, type, nullptr, a);
        ZelComponentSetEncryptionCStr(&comp, "AES", "CM", 128);
        ZelComponentSetAuthenticationCStr(&comp, "SHA-1", "HMAC", 160, 80);
        if (type == ZEL_COMPONENT_TYPE_RTP)
        {
            AddCandidate(&comp, udp, "192.0.2.1:5000", "1", 2130706431, ZEL_TRANSPORT_ADDRESS_TYPE_HOST, a);
            AddCandidate(&comp, udp, "198.51.100.7:6000", "2", 1694498815, ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX, a);
        }
        ZelConnectionAddComponent(&con, &comp);
        ZelComponentDestruct(&comp);
    }
    ZelStringAssignCStr(&con.username, "uf");
    con.usernamePresent = 1;
    ZelStringAssignCStr(&con.password, "pw");
    con.passwordPresent = 1;
    ZelSrtp srtp;
    ZelSrtpConstruct(&srtp, a);
    ZelMasterKey key;
    ZelMasterKeyConstruct(&key, kSalt, sizeof kSalt, kKey, sizeof kKey, a);
    ZelMasterKeySetMki(&key, "7", 1);
    ZelSrtpAddMasterKey(&srtp, &key);
    ZelMasterKeyDestruct(&key);
    ZelConnectionSetSrtp(&con, &srtp);
    ZelSrtpDestruct(&srtp);

    ZelVector_ZelMedia media;
    ZelVector_ZelMediaConstructDefault(&media, a);
    ZelMedia m;
    ZelMediaConstruct(&m, 96, "H264-SVC", a);
    m.clockRate = 90000;
    AddFeedback(&m.feedbackMessages, "nack", a);
    AddFeedback(&m.feedbackMessages, "ccm fir", a);
    ZelVector_ZelMediaPushBack(&media, &m);
    ZelMediaDestruct(&m);
    ZelMediaConstructUlpfec(&m, 97, 90000, a);
    ZelVector_ZelMediaPushBack(&media, &m);
    ZelMediaDestruct(&m);
    ZelMediaConstructRtx(&m, 98, 90000, 96, a);
    ZelVector_ZelMediaPushBack(&media, &m);
    ZelMediaDestruct(&m);
    ZelConnectionSetReceiveMedia(&con, &media);
    ZelVector_ZelMediaDestruct(&media);

    ZelVector_ZelRtpExtensionHeader headers;
    ZelVector_ZelRtpExtensionHeaderConstructDefault(&headers, a);
    ZelRtpExtensionHeader h;
    ZelRtpExtensionHeaderConstructCStr(&h, "http://rtp.example.com/tfrc", a);
    h.id = 1;
    ZelVector_ZelRtpExtensionHeaderPushBack(&headers, &h);
    ZelRtpExtensionHeaderDestruct(&h);
    ZelRtpExtensionHeaderConstructCStr(&h, "http://rtp.example.com/ssq", a);
    h.id = 2;
    h.direction = ZEL_DIRECTION_RECVONLY;
    ZelVector_ZelRtpExtensionHeaderPushBack(&headers, &h);
    ZelRtpExtensionHeaderDestruct(&h);
    ZelConnectionSetRtpExtensionHeaders(&con, &headers);
    ZelVector_ZelRtpExtensionHeaderDestruct(&headers);

    ZelVector_ZelConnection cons;
    ZelVector_ZelConnectionConstructDefault(&cons, a);
    ZelVector_ZelConnectionPushBack(&cons, &con);
    ZelConnectionDestruct(&con);
    ZelVector_ZelSource sources;
    ZelVector_ZelSourceConstructDefault(&sources, a);
    ZelSource s;
    ZelSourceConstruct(&s, ZEL_SOURCE_TYPE_VIDEO, 10, a);
    ZelStringAssignCStr(&s.name, "cam");
    s.enabled = 1;
    ZelProperty p;
    ZelPropertyConstructCStr(&p, "k", "v", a);
    ZelVector_ZelPropertyPushBack(&s.properties, &p);
    ZelPropertyDestruct(&p);
    ZelVector_ZelSourcePushBack(&sources, &s);
    ZelSourceDestruct(&s);
    ZelSourceConstruct(&s, ZEL_SOURCE_TYPE_AUDIO, 11, a);
    ZelStringAssignCStr(&s.label, "never written");
    ZelVector_ZelSourcePushBack(&sources, &s);
    ZelSourceDestruct(&s);
    ZelSessionCapabilitiesConstruct(caps, &sources, &cons, 1000000, ZEL_FALSE, a);
    ZelVector_ZelConnectionDestruct(&cons);
    ZelVector_ZelSourceDestruct(&sources);
    for (const char *name : {"a", "b"})
    {
        ZelString n;
        ZelStringConstructCStr(&n, name, a);
        ZelVector_ZelStringPushBack(&caps->extensions, &n);
        ZelStringDestruct(&n);
    }
    caps->extensionsPresent = 1;
}

const char kGolden[] =
    "<caps><con id=\"1\" type=\"video\" profile=\"AVPF\">"
    "<comp type=\"RTP\"><addr foundation=\"1\" transport=\"UDP\" priority=\"2130706431\" type=\"host\">"
    "<val>192.0.2.1:5000</val></addr><addr foundation=\"2\" transport=\"UDP\" priority=\"1694498815\" type=\"srflx\">"
    "<val>198.51.100.7:6000</val></addr><enc><meth>AES</meth><mode>CM</mode><kl>128</kl></enc>"
    "<auth><meth>SHA-1</meth><mode>HMAC</mode><kl>160</kl><tl>80</tl></auth></comp>"
    "<comp type=\"RTCP/AVPF\"><enc><meth>AES</meth><mode>CM</mode><kl>128</kl></enc>"
    "<auth><meth>SHA-1</meth><mode>HMAC</mode><kl>160</kl><tl>80</tl></auth></comp>"
    "<un>uf</un><pw>pw</pw>"
    "<rcv id=\"96\" name=\"H264-SVC\"><cr>90000</cr><fbmsg><nm>nack</nm></fbmsg><fbmsg><nm>ccm fir</nm></fbmsg></rcv>"
    "<rcv id=\"97\" name=\"ulpfec\"><cr>90000</cr></rcv><rcv id=\"98\" name=\"rtx\"><cr>90000</cr><apt>96</apt></rcv>"
    "<srtp><keys><salt>AAECAwQFBgcICQoLDA0=</salt><k>8PHy8/T19vf4+fr7/P3+/w==</k><mki>7</mki><len>1</len></keys>"
    "</srtp><eh direction=\"sendrecv\"><uri>http://rtp.example.com/tfrc</uri><id>1</id></eh>"
    "<eh direction=\"recvonly\"><uri>http://rtp.example.com/ssq</uri><id>2</id></eh></con>"
    "<src id=\"10\" name=\"cam\" type=\"video\"><en>true</en><prop><nm>k</nm><val>v</val></prop></src>"
    "<src id=\"11\" name=\"\" type=\"audio\"></src>"
    "<ext><body id=\"a\"><command>info</command></body><body id=\"b\"><command>info</command></body></ext>"
    "<bw>1000000</bw></caps>";

TEST_F(ZelScelTranslationTest, GoldenCallDescriptionBothWays)
{
    ZelSessionCapabilities caps;
    BuildCall(&caps, Udp(), a());
    const std::string doc = ToScel(&caps);
    EXPECT_EQ(doc, kGolden);
    EXPECT_TRUE(XmllintAccepts(doc));
    // An independent reader sees the same tree.
    EXPECT_EQ(PyRead(doc, {"[c.get('type') for c in r.findall('con/comp')]",
                           "[a.find('val').text for a in r.findall('con/comp/addr')]",
                           "r.find('con/srtp/keys/salt').text", "r.find('con/srtp/keys/k').text",
                           "[b.get('id') for b in r.findall('ext/body')]", "r.find('bw').text"}),
              (std::vector<std::string>{"['RTP', 'RTCP/AVPF']", "['192.0.2.1:5000', '198.51.100.7:6000']",
                                        "'AAECAwQFBgcICQoLDA0='", "'8PHy8/T19vf4+fr7/P3+/w=='", "['a', 'b']",
                                        "'1000000'"}));
    // openssl decodes the key material back to the original bytes.
    int status;
    EXPECT_EQ(RunCommand("printf 'AAECAwQFBgcICQoLDA0=\\n' | openssl base64 -d | od -An -tx1 -v | tr -d ' \\n'", &status),
              "000102030405060708090a0b0c0d");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(RunCommand("printf '8PHy8/T19vf4+fr7/P3+/w==\\n' | openssl base64 -d | od -An -tx1 -v | tr -d ' \\n'",
                         &status),
              "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

    // Read back, the long form gives equal records.
    ZelSessionCapabilities back, backLong;
    ASSERT_TRUE(FromScel(doc, &back));
    ASSERT_TRUE(FromScel(ToScel(&caps, false), &backLong));
    EXPECT_EQ(ToScel(&back), kGolden);
    EXPECT_EQ(ToScel(&backLong), kGolden);
    EXPECT_TRUE(back.valid);
    EXPECT_FALSE(back.focus);
    EXPECT_EQ(back.bandwidth, 1000000u);
    const ZelConnection *con = back.connections.begin;
    EXPECT_EQ(con->profile, (ZelUint32)ZEL_PROFILE_AVPF);
    const ZelMasterKey *key = ZelSrtpGetKeys(ZelConnectionGetSrtp(con))->begin;
    ASSERT_EQ(ZelMasterKeyGetSaltLength(key), 14u);
    ASSERT_EQ(ZelMasterKeyGetKeyLength(key), 16u);
    EXPECT_EQ(key->saltLength, 14u);
    EXPECT_EQ(key->keyLength, 16u);
    EXPECT_EQ(memcmp(ZelMasterKeyGetSaltData(key), kSalt, 14), 0);
    EXPECT_EQ(memcmp(ZelMasterKeyGetKeyData(key), kKey, 16), 0);
    EXPECT_STREQ(ZelMasterKeyGetMkiCStr(key), "7");
    EXPECT_EQ(ZelMasterKeyGetMkiLength(key), 1u);
    const ZelComponent *rtp = ZelConnectionFindComponent(con, ZEL_COMPONENT_TYPE_RTP);
    ASSERT_EQ(ZelVector_ZelTransportAddressSize(&rtp->addresses), 2u);
    ZelUint32 type = 0;
    EXPECT_TRUE(ZelTransportAddressGetType(rtp->addresses.begin + 1, &type));
    EXPECT_EQ(type, (ZelUint32)ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX);
    EXPECT_EQ(ZelTransportAddressGetTransport(rtp->addresses.begin), Udp());
    // The label never travels.
    EXPECT_EQ(ZelStringLength(&back.sources.begin[1].label), 0u);
    for (ZelSessionCapabilities *c : {&caps, &back, &backLong})
        ZelSessionCapabilitiesDestruct(c);
}

std::string Caps(const std::string &inner)
{
    return "<capabilities>" + inner + "</capabilities>";
}

std::string Con(const std::string &attrs, const std::string &inner)
{
    return Caps("<connections id=\"1\" type=\"video\" " + attrs + ">" + inner + "</connections>");
}

TEST_F(ZelScelTranslationTest, ReadingEdgeCases)
{
    struct Case
    {
        const char *what;
        std::string doc;
        bool ok;
        std::string rewritten;  // the compact text of the model, when read
    } cases[] = {
        {"profile AVP reads 1", Con("profile=\"AVP\"", ""), true,
         "<caps><con id=\"1\" type=\"video\" profile=\"AVP\"><comp type=\"RTP\"></comp></con><bw>0</bw></caps>"},
        {"an unknown profile word reads AVP", Con("profile=\"avpf\"", ""), true,
         "<caps><con id=\"1\" type=\"video\" profile=\"AVP\"></con><bw>0</bw></caps>"},
        {"a component type in lower case fails everything",
         Con("profile=\"AVPF\"", "<component type=\"rtp\"/>"), false, ""},
        {"an unknown source type fails everything", Caps("<sources id=\"1\" type=\"smell\"/>"), false, ""},
        {"a salt that is not base64 fails everything",
         Con("profile=\"AVPF\"", "<srtp><keys><salt>a*bc</salt><key>AAAA</key></keys></srtp>"), false, ""},
        {"a missing direction reads inactive, an unknown word writes sendrecv",
         Con("profile=\"AVPF\"", "<extHeaders><uri>u</uri><id>1</id></extHeaders>"
                                  "<extHeaders direction=\"SENDONLY\"><uri>w</uri><id>2</id></extHeaders>"),
         true,
         "<caps><con id=\"1\" type=\"video\" profile=\"AVPF\"><eh direction=\"inactive\"><uri>u</uri><id>1</id></eh>"
         "<eh direction=\"sendrecv\"><uri>w</uri><id>2</id></eh></con><bw>0</bw></caps>"},
        {"enabled 1 reads true; a received label and lite are dropped",
         Caps("<connections id=\"1\" type=\"audio\" profile=\"AVP\"><lite>true</lite></connections>"
              "<sources id=\"4\" type=\"Audio\" label=\"l\"><enabled>1</enabled></sources>"),
         true,
         "<caps><con id=\"1\" type=\"audio\" profile=\"AVP\"></con><src id=\"4\" name=\"\" type=\"audio\">"
         "<en>true</en></src><bw>0</bw></caps>"},
        {"a received id 200 is kept, and left out when written",
         Con("profile=\"AVPF\"", "<receiveMedia id=\"200\" name=\"x\"/><receiveMedia id=\"0\" name=\"PCMU\">"
                                  "<clockRate>8000</clockRate><channels>1</channels></receiveMedia>"),
         true,
         "<caps><con id=\"1\" type=\"video\" profile=\"AVPF\"><rcv id=\"0\" name=\"PCMU\"><cr>8000</cr></rcv></con>"
         "<bw>0</bw></caps>"},
        {"extension names come from bodies only",
         Caps("<extensions><command id=\"c\"/><body id=\"p\"><command>x</command></body><algorithm id=\"g\"/>"
              "<other/></extensions><bandwidth>5</bandwidth>"),
         true, "<caps><ext><body id=\"p\"><command>info</command></body></ext><bw>5</bw></caps>"},
    };
    // The first case has a component so that an empty component list and
    // an absent one can be told apart.
    cases[0].doc = Con("profile=\"AVP\"", "<component type=\"RTP\"/>");
    for (const Case &c : cases)
    {
        ZelSessionCapabilities caps;
        bool ok = FromScel(c.doc, &caps);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (!ok)
            continue;
        EXPECT_EQ(ToScel(&caps), c.rewritten) << c.what;
        ZelSessionCapabilitiesDestruct(&caps);
    }
}

TEST_F(ZelScelTranslationTest, ReadValuesThatTheTextDoesNotShow)
{
    ZelSessionCapabilities caps;
    ASSERT_TRUE(FromScel(Con("profile=\"AVPF\"",
                             "<receiveMedia id=\"200\" name=\"x\"/>"
                             "<extHeaders direction=\"bogus\"><uri>w</uri><id>2</id></extHeaders>"),
                         &caps));
    EXPECT_TRUE(caps.sourcesPresent);  // given even without sources
    EXPECT_EQ(ZelVector_ZelSourceSize(&caps.sources), 0u);
    EXPECT_FALSE(caps.extensionsPresent);
    const ZelConnection *con = caps.connections.begin;
    ASSERT_TRUE(con->receiveMediaPresent && con->extensionHeadersPresent);
    EXPECT_EQ(con->extensionHeaders.begin->direction, 0xFFFFFFFFu);
    EXPECT_EQ(con->receiveMedia.begin->payloadType, 200u);
    EXPECT_EQ(con->receiveMedia.begin->channels, 1u);
    EXPECT_EQ(con->receiveMedia.begin->clockRate, 0u);
    ZelSessionCapabilitiesDestruct(&caps);
    ASSERT_TRUE(FromScel("<capabilities/>", &caps));
    EXPECT_FALSE(caps.connectionsPresent);
    EXPECT_EQ(caps.bandwidth, 0u);
    EXPECT_TRUE(caps.valid);
    ZelSessionCapabilitiesDestruct(&caps);
}

TEST_F(ZelScelTranslationTest, CandidatesThatCannotBeUsedAreDroppedAlone)
{
    const std::string rtp = "<component type=\"RTP\">"
                            "<address transport=\"UDP\"><value>127.0.0.1:1000</value></address>"
                            "<address transport=\"SCTP\"><value>127.0.0.1:1001</value></address>"
                            "<address><value>127.0.0.1:1002</value></address>"
                            "<address transport=\"UDP\" type=\"bogus\"><value>127.0.0.1:1003</value></address>"
                            "<address transport=\"UDP\" related=\"1.2.3.4\"><value>127.0.0.1:1004</value></address>"
                            "<address transport=\"UDP\" connectionMode=\"active\"><value>127.0.0.1:1005</value>"
                            "</address>"
                            // Not an address, and no name either: no resolver is asked.
                            "<address transport=\"UDP\"><value>[::1</value></address>"
                            "<address transport=\"TCP\" type=\"RELAY\" related=\"10.0.0.1:9\" connectionMode=\"Passive\" "
                            "defaultAddr=\"true\" priority=\"0x10\"><value>127.0.0.1:1006</value></address>"
                            "</component>";
    ZelSessionCapabilities caps;
    ASSERT_TRUE(FromScel(Con("profile=\"AVPF\"", rtp), &caps));
    const ZelComponent *comp = caps.connections.begin->components.begin;
    ASSERT_EQ(ZelVector_ZelTransportAddressSize(&comp->addresses), 2u);
    const ZelTransportAddress *tcp = comp->addresses.begin + 1;
    ZelUint32 v = 0;
    EXPECT_TRUE(ZelTransportAddressGetConnectionMode(tcp, &v));
    EXPECT_EQ(v, (ZelUint32)ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE);
    EXPECT_TRUE(ZelTransportAddressGetPriority(tcp, &v));
    EXPECT_EQ(v, 16u);
    EXPECT_TRUE(ZelTransportAddressIsDefault(tcp));
    EXPECT_EQ(ToScel(&caps),
              "<caps><con id=\"1\" type=\"video\" profile=\"AVPF\"><comp type=\"RTP\">"
              "<addr transport=\"UDP\"><val>127.0.0.1:1000</val></addr>"
              "<addr transport=\"TCP\" priority=\"16\" type=\"relay\" related=\"10.0.0.1:9\" connectionMode=\"Passive\" "
              "defaultAddr=\"true\"><val>127.0.0.1:1006</val></addr></comp></con><bw>0</bw></caps>");
    ZelSessionCapabilitiesDestruct(&caps);
}

TEST_F(ZelScelTranslationTest, WritingEdgeCases)
{
    ZelSessionCapabilities caps;
    ZelSessionCapabilitiesConstructDefault(&caps, a());
    caps.connectionsPresent = 1;
    caps.extensionsPresent = 1;  // present but empty: no extensions element
    for (ZelUint32 profile : {0u, 1u, 2u, 3u})
    {
        ZelConnection con;
        ZelConnectionConstruct(&con, profile, ZEL_SOURCE_TYPE_TEXT, profile, a());
        con.lite = 1;  // never written
        ZelComponent comp;
        ZelComponentConstruct(&comp, ZEL_COMPONENT_TYPE_RTP, nullptr, a());
        if (profile == 0)
        {
            ZelTransportAddress addr;
            ZelTransportAddressConstructFromString(&addr, Udp(), "127.0.0.1:7", 11);
            ZelTransportAddressSetType(&addr, 5);
            ZelComponentAddAddress(&comp, &addr);
            ZelTransportAddressSetConnectionMode(&addr, 4);  // no literal: the address is dropped
            ZelComponentAddAddress(&comp, &addr);
            ZelTransportAddressDestruct(&addr);
        }
        ZelConnectionAddComponent(&con, &comp);
        ZelComponentDestruct(&comp);
        if (profile == 1)
        {
            // A format whose type RTP cannot carry is left out.
            ZelVector_ZelMedia media;
            ZelVector_ZelMediaConstructDefault(&media, a());
            ZelMedia m;
            ZelMediaConstruct(&m, 200, "big", a());
            ZelVector_ZelMediaPushBack(&media, &m);
            ZelMediaDestruct(&m);
            ZelMediaConstruct(&m, 127, "SPEEX", a());
            m.channels = 2;
            ZelVector_ZelMediaPushBack(&media, &m);
            ZelMediaDestruct(&m);
            ZelConnectionSetReceiveMedia(&con, &media);
            ZelVector_ZelMediaDestruct(&media);
        }
        ZelVector_ZelConnectionPushBack(&caps.connections, &con);
        ZelConnectionDestruct(&con);
    }
    EXPECT_EQ(ToScel(&caps),
              "<caps><con id=\"0\" type=\"text\" profile=\"AVP\"><comp type=\"RTP\">"
              "<addr transport=\"UDP\" type=\"xxx-invalid-transport-address-type\"><val>127.0.0.1:7</val></addr>"
              "</comp></con><con id=\"1\" type=\"text\" profile=\"AVP\"><comp type=\"RTP\"></comp>"
              "<rcv id=\"127\" name=\"SPEEX\"><chns>2</chns></rcv></con>"
              "<con id=\"2\" type=\"text\" profile=\"AVPF\"><comp type=\"RTP\"></comp></con>"
              "<con id=\"3\" type=\"text\" profile=\"AVP\"><comp type=\"RTP\"></comp></con><bw>0</bw></caps>");
    ZelMedia big;
    ZelMediaConstruct(&big, 128, "x", a());
    ZelScelMedia out;
    EXPECT_EQ(ZelScelMediaConstructFromGeneric(&out, &big, a()), nullptr);
    ZelMediaDestruct(&big);
    ZelSessionCapabilitiesDestruct(&caps);
}

TEST_F(ZelScelTranslationTest, HostileNamesStayWellFormed)
{
    ZelSessionCapabilities caps;
    ZelSessionCapabilitiesConstructDefault(&caps, a());
    ZelSource s;
    ZelSourceConstruct(&s, ZEL_SOURCE_TYPE_VIDEO, 1, a());
    ZelStringAssignCStr(&s.name, "x]]>y\x02<z&\"");
    ZelVector_ZelSourcePushBack(&caps.sources, &s);
    ZelSourceDestruct(&s);
    caps.sourcesPresent = 1;
    const std::string doc = ToScel(&caps);
    EXPECT_TRUE(XmllintAccepts(doc));
    ZelSessionCapabilities back;
    ASSERT_TRUE(FromScel(doc, &back));
    EXPECT_STREQ(ZelStringCStr(&back.sources.begin->name), "x]]>y <z&\"");
    ZelSessionCapabilitiesDestruct(&back);
    ZelSessionCapabilitiesDestruct(&caps);
}

TEST_F(ZelScelTranslationTest, EveryAllocationFailureInBothDirections)
{
    ZelTextTestAllocator plain;
    ZelSessionCapabilities model;
    BuildCall(&model, Udp(), plain.get());
    EveryAllocationFails([&](ZelAllocator *fa) {
        ZelScelCapabilities scel;
        if (ZelScelCapabilitiesConstructFromGeneric(&scel, &model, fa) == nullptr)
            return false;
        TestString out(plain.get());
        ZelScelCapabilitiesSerializeRoot(&scel, ZEL_FALSE, ZEL_TRUE, out.get());
        ZelScelCapabilitiesDestruct(&scel);
        // A list entry that could not be made is left out, so a complete run
        // is one that wrote the whole document.
        if (out.str() != kGolden)
            return false;
        ZelScelCapabilities *parsed = ZelScelCapabilitiesParseCStr(kGolden, fa);
        if (parsed == nullptr)
            return false;
        ZelSessionCapabilities back;
        bool ok = ZelSessionCapabilitiesConstructFromScel(&back, parsed, &manager_, fa) != nullptr;
        ZelScelCapabilitiesDelete(parsed);
        if (ok)
            ZelSessionCapabilitiesDestruct(&back);
        return ok;
    });
    ZelSessionCapabilitiesDestruct(&model);
}

}  // namespace
