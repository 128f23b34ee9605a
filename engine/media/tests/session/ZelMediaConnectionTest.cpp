// The media connection over a recording transport: payload numbering, the
// peer's extension ids, the SRTP master key, the send path with its
// extension elements and FEC correction, and capability advertising.
#include <gtest/gtest.h>

#include <memory>

#include "ZelCoreTestSupport.h"
#include "ZelMediaConnection.h"
#include "ZelProtocolConstants.h"
#include "ZelRateTracker.h"
#include "ZelRtpMedia.h"
#include "ZelRtpSessionTestSupport.h"
#include "ZelTestSecurityPlugIn.h"
#include "ZelTime.h"

using namespace zelsessiontest;

namespace {

// Exercises one media connection at a time against a transport that records what would have gone
// out. The fixture supplies a virtual clock, a timer manager, a bandwidth adjustment object and
// two descriptions, local and remote; Make builds the connection from the local one, and Remote
// rewrites the peer's, which a test then hands to the connection itself. Send pushes a packet
// through the real send path. Results are read back from the connection's fields, the recorded
// bytes and the captured log, so several tests depend on exact log texts and byte offsets.
struct Format
{
    ZelUint32 payloadType;
    const char *name;
    ZelUint32 clockRate;
};

// Constructs the list itself, so it must be given storage that holds no live vector, and the
// caller destructs the list after use. That is why the tests can reuse one variable for list after
// list as long as each is destructed in between.
void MakeMedia(ZelVector_ZelMedia *list, std::initializer_list<Format> formats)
{
    ZelVectorConstructDefault(ZelMedia)(list, ZelAllocatorGetDefault());
    for (const Format &f : formats)
    {
        ZelMedia m;
        ZelMediaConstruct(&m, f.payloadType, f.name, ZelAllocatorGetDefault());
        m.clockRate = f.clockRate;
        ZelVectorPushBack(ZelMedia)(list, &m);
        ZelMediaDestruct(&m);
    }
}

// Pairs are returned in list order, so comparing them checks the order of the formats as well as
// their numbers. The const_cast is needed because the getter takes a non-const connection; the
// list is just read here.
std::vector<std::pair<std::string, ZelUint32>> Numbers(const ZelConnection *c)
{
    std::vector<std::pair<std::string, ZelUint32>> out;
    const ZelVector_ZelMedia *list = ZelConnectionGetReceiveMedia(const_cast<ZelConnection *>(c));
    for (const ZelMedia *m = list->begin; m != list->end; m++)
        out.emplace_back(ZelStringCStr(&m->name), m->payloadType);
    return out;
}

class ZelMediaConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelRtpMediaInitialize());
        log.reset(new zeltest::CapturingListener);
        // The clock starts at 1000 s of virtual time and is installed before the timer manager and
        // the connection exist, so neither sees a jump from real to virtual time.
        ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
        ASSERT_NE(ZelTimerManagerConstruct(&timers, 32, 1, ZelAllocatorGetDefault()), nullptr);
        // The initialiser is positional: the callbacks, the timer manager and the intervals must
        // stay in the order of the struct's fields. The security factory is null here, and the
        // master key test fills it in before it makes its second connection.
        params = {OnRtp,   OnRtcp, OnError, OnGathering, OnConnectivity, &timers, ZEL_RTCP_DEFAULT_REGULAR_INTERVAL,
                  90000, nullptr, ZelAllocatorGetDefault()};
        ZelString name;
        ZelStringConstructCStr(&name, "test", ZelAllocatorGetDefault());
        ASSERT_NE(ZelAbaConstruct(&aba, nullptr, &name, nullptr, ZelAllocatorGetDefault()), nullptr);
        ZelStringDestruct(&name);
        // Both descriptions start out constructed but plain, so that Describe and TearDown can
        // destruct them without asking whether a test ever filled them in.
        for (ZelConnection *c : {&local, &remote})
            ZelConnectionConstruct(c, 0, 0, ZEL_PROFILE_AVP, ZelAllocatorGetDefault());
    }
    void TearDown() override
    {
        // The connection goes first because it was built with pointers to the timer manager and
        // the reports. The timer manager and then the clock hook follow once nothing made here
        // uses them.
        if (made)
            ZelMediaConnectionDestruct(&mc);
        for (ZelConnection *c : {&local, &remote})
            ZelConnectionDestruct(c);
        ZelAbaDestruct(&aba);
        ZelTimerManagerDestruct(&timers);
        log.reset();
        ZelTimeVirtualClockUninstall();
        ZelRtpMediaUninitialize();
    }
    // A description on the recording transport: RTP at port, RTCP derived.
    void Describe(ZelConnection *c, ZelUint32 sourceType, ZelUint32 profile, const char *rtpAddress)
    {
        ZelVector_ZelTransportAddress rtp;
        ZelVectorConstructDefault(ZelTransportAddress)(&rtp, ZelAllocatorGetDefault());
        PushAddress(&rtp, &transport.base, rtpAddress);
        // The old description is destructed and a new one built in the same storage, so nothing
        // set earlier, such as extension headers or media, carries over to the next description.
        ZelConnectionDestruct(c);
        MakeDescription(c, sourceType, profile, &rtp, nullptr, false);
        ZelVectorDestruct(ZelTransportAddress)(&rtp);
    }
    // Adds the local extension headers before constructing, so the connection starts from a
    // description that already offers them. Tests that need other changes to the local
    // description, such as encryption, call Describe and MakeFromLocal themselves.
    bool Make(ZelUint32 sourceType = ZEL_SOURCE_TYPE_VIDEO, ZelUint32 profile = ZEL_PROFILE_AVPF)
    {
        Describe(&local, sourceType, profile, "127.0.0.1:5000");
        ZelMediaConnectionAddLocalExtensionHeaders(&local, ZelAllocatorGetDefault());
        return MakeFromLocal();
    }
    bool MakeFromLocal()
    {
        // The flag follows the result of the construction, so after a failure TearDown leaves mc
        // alone instead of destructing an object that was never built.
        made = ZelMediaConnectionConstruct(&mc, &params, &local, "cname@example.com", "Tester", 1, nullptr, nullptr,
                                           &reports, ZelAllocatorGetDefault()) != nullptr;
        return made;
    }
    // A remote description at 127.0.0.1:6000 with the extension ids given
    // (0 leaves one out).
    void Remote(ZelUint32 profile, ZelUint32 tfrc, ZelUint32 seq, ZelUint32 energy)
    {
        Describe(&remote, ZEL_SOURCE_TYPE_VIDEO, profile, "127.0.0.1:6000");
        ZelVector_ZelRtpExtensionHeader list;
        ZelVectorConstructDefault(ZelRtpExtensionHeader)(&list, ZelAllocatorGetDefault());
        const std::pair<const char *, ZelUint32> ids[] = {{ZelRtpExtensionHeaderTfrcUri(), tfrc},
                                                           {ZelRtpExtensionHeaderSessionSeqUri(), seq},
                                                           {ZelRtpExtensionHeaderEnergyUri(), energy}};
        for (const auto &id : ids)
        {
            // TFRC and session sequence are skipped at id 0, but the energy header is listed even
            // then. The first row of LearnsThePeersExtensionIds relies on this: an energy header
            // with id 0 must leave the connection's energy id at 15.
            if (id.second == 0 && id.first != ZelRtpExtensionHeaderEnergyUri())
                continue;
            ZelRtpExtensionHeader h;
            ZelRtpExtensionHeaderConstructCStr(&h, id.first, ZelAllocatorGetDefault());
            h.id = id.second;
            ZelVectorPushBack(ZelRtpExtensionHeader)(&list, &h);
            ZelRtpExtensionHeaderDestruct(&h);
        }
        ZelConnectionSetRtpExtensionHeaders(&remote, &list);
        ZelVectorDestruct(ZelRtpExtensionHeader)(&list);
    }
    // Sends one packet and returns the size the connection reports, which in these tests includes
    // 28 bytes of IPv4 and UDP headers. When a header is given it is used as it stands and
    // sequence has no effect; otherwise a plain header with payload type 96 is built.
    ZelUint32 Send(ZelUint16 sequence, const std::string &payload, ZelInt32 precedence = -1,
                   const ZelVector_ZelUlpFecPacketPtr *fec = nullptr, ZelRtpHeader *given = nullptr)
    {
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
        h.payloadType = 96;
        h.sequenceNumber = sequence;
        h.ssrc = 0xCAFE;
        ZelDataBuffer data;
        ZelDataBufferConstructWithBytes(&data, payload.data(), (ZelUint32)payload.size(), ZelAllocatorGetDefault());
        ZelUint32 sent = ZelMediaConnectionSendRtp(&mc, given != nullptr ? given : &h, nullptr, &data,
                                                   ZEL_RTP_SESSION_UNKNOWN_SAMPLE_TIME, precedence, &aba, fec);
        ZelDataBufferDestruct(&data);
        ZelRtpHeaderDestruct(&h);
        return sent;
    }
    // Counts the captured lines at this level that match the text, so a test can assert that
    // something was logged once or not at all.
    size_t Logged(ZelLogLevel level, const std::string &text) { return log->Find(level, text).size(); }

    RecordingTransport transport;
    ZelTimerManager timers;
    ZelRtpSessionParams params;
    ZelAba aba;
    ZelConnection local, remote;
    zeltest::TestSecurityFactory security;
    ZelMediaConnection mc;
    Reports reports;
    std::unique_ptr<zeltest::CapturingListener> log;
    // True only while mc holds a constructed connection. Tests that destruct mc themselves clear
    // it before making a new one, so that an assertion failing in between does not lead TearDown
    // to destruct it twice.
    bool made = false;
};

// A payload type of 255 asks the connection to choose the number. PCMU at 8000 Hz gets its static
// number 0, while H264 has none and takes the first dynamic one, 96.
TEST_F(ZelMediaConnectionTest, NumbersPayloadTypes)
{
    ASSERT_TRUE(Make());
    ZelVector_ZelMedia media;
    MakeMedia(&media, {{255, "H264", 90000}, {255, "PCMU", 8000}});
    ASSERT_TRUE(ZelMediaConnectionSetReceiveMedia(&mc, &media));
    ZelVectorDestruct(ZelMedia)(&media);
    EXPECT_EQ(Numbers(&mc.description), (std::vector<std::pair<std::string, ZelUint32>>{{"H264", 96}, {"PCMU", 0}}));

    struct Case
    {
        const char *name;
        std::initializer_list<Format> local;
        std::initializer_list<Format> remote;
        std::vector<std::pair<std::string, ZelUint32>> expected;
    };
    // In the first row the formats would be 96 and 97 on their own; once the peer names 100 for
    // H264, that number is adopted and VP8 drops to the now free 96. In the third row H264 holds
    // the peer's 96, so VP8 moves on to 97. The peer's 200 is refused because an RTP payload type
    // has 7 bits.
    const Case cases[] = {
        {"remote number taken, next dynamic entry 96",
         {{255, "H264", 90000}, {255, "VP8", 90000}},
         {{100, "H264", 90000}},
         {{"H264", 100}, {"VP8", 96}}},
        {"remote id 200 is not taken",
         {{255, "H264", 90000}},
         {{200, "H264", 90000}},
         {{"H264", 96}}},
        {"a remote 96 pushes the new entry on",
         {{255, "H264", 90000}, {255, "VP8", 90000}},
         {{96, "H264", 90000}},
         {{"H264", 96}, {"VP8", 97}}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row gets a new connection, so numbers learned from the previous row's peer cannot
        // influence this one. The local description is reused because Make has already added its
        // extension headers.
        ZelMediaConnectionDestruct(&mc);
        made = false;
        ASSERT_TRUE(MakeFromLocal());
        MakeMedia(&media, c.local);
        ASSERT_TRUE(ZelMediaConnectionSetReceiveMedia(&mc, &media));
        ZelVectorDestruct(ZelMedia)(&media);
        Remote(ZEL_PROFILE_AVPF, 0, 0, 0);
        MakeMedia(&media, c.remote);
        ZelConnectionSetReceiveMedia(&remote, &media);
        ZelVectorDestruct(ZelMedia)(&media);
        ASSERT_TRUE(ZelMediaConnectionSetRemoteConnection(&mc, &remote, ZEL_TRUE));
        EXPECT_EQ(Numbers(&mc.description), c.expected);
        // A second update finds only numbers below 128.
        ASSERT_TRUE(ZelMediaConnectionSetRemoteConnection(&mc, &remote, ZEL_TRUE));
        EXPECT_EQ(Numbers(&mc.description), c.expected);
    }
}

// The red format is bound to payload types 0 and 77. PCMU holds 0, so that binding stays; no
// format in the list has 77, so it is dropped and one binding remains.
TEST_F(ZelMediaConnectionTest, RenumbersBindingsAndDropsUnknownOnes)
{
    ASSERT_TRUE(Make());
    ZelVector_ZelMedia media;
    MakeMedia(&media, {{0, "PCMU", 8000}, {255, "speex", 16000}, {255, "red", 8000}});
    // The bindings are filled in directly on the list element, so the vector has to be constructed
    // by hand and the present flag set below it.
    ZelVectorConstructDefault(ZelUint32)(&media.begin[2].bindings, ZelAllocatorGetDefault());
    for (ZelUint32 b : {0u, 77u})
        ZelVectorPushBack(ZelUint32)(&media.begin[2].bindings, &b);
    media.begin[2].bindingsPresent = 1;
    ASSERT_TRUE(ZelMediaConnectionSetReceiveMedia(&mc, &media));
    ZelVectorDestruct(ZelMedia)(&media);
    EXPECT_EQ(Numbers(&mc.description),
              (std::vector<std::pair<std::string, ZelUint32>>{{"PCMU", 0}, {"speex", 96}, {"red", 97}}));
    const ZelMedia *red = &mc.description.receiveMedia.begin[2];
    ASSERT_EQ(ZelVectorSize(ZelUint32)(&red->bindings), 1u);
    EXPECT_EQ(red->bindings.begin[0], 0u);
}

TEST_F(ZelMediaConnectionTest, LeavesOutWhatFindsNoDynamicType)
{
    ASSERT_TRUE(Make());
    ZelVector_ZelMedia media;
    ZelVectorConstructDefault(ZelMedia)(&media, ZelAllocatorGetDefault());
    // The dynamic range 96 to 127 holds 32 numbers, so 33 formats are one too many. Formats 0 to
    // 31 receive 96 to 127 in order, and X-FORMAT-32 is left out with an error in the log while
    // the call still succeeds.
    for (int i = 0; i < 33; i++)
    {
        ZelMedia m;
        std::string name = "X-FORMAT-" + std::to_string(i);
        ZelMediaConstruct(&m, 255, name.c_str(), ZelAllocatorGetDefault());
        m.clockRate = 90000;
        ZelVectorPushBack(ZelMedia)(&media, &m);
        ZelMediaDestruct(&m);
    }
    ASSERT_TRUE(ZelMediaConnectionSetReceiveMedia(&mc, &media));
    ZelVectorDestruct(ZelMedia)(&media);
    auto numbers = Numbers(&mc.description);
    ASSERT_EQ(numbers.size(), 32u);
    for (size_t i = 0; i < numbers.size(); i++)
        EXPECT_EQ(numbers[i].second, 96u + i);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "No dynamic payload type left for X-FORMAT-32/90000"), 1u);
}

TEST_F(ZelMediaConnectionTest, LearnsThePeersExtensionIds)
{
    struct Case
    {
        const char *name;
        ZelUint32 profile, tfrc, seq, energy;
        ZelUint8 expectTfrc, expectSeq, expectEnergy;
        ZelUint16 mask;
    };
    // The mask has bit id - 1 set for each id learned: ids 3 and 14 give bits 2 and 13. An id of
    // 15 means that the element is not used and sets no bit, since the one-byte header form
    // reserves that value. A peer with the AVP profile gets no extensions whatever ids it lists,
    // hence three times 15 and an empty mask.
    const Case cases[] = {
        {"AVPF with ids", ZEL_PROFILE_AVPF, 3, 14, 0, 3, 14, 15, (1 << 2) | (1 << 13)},
        {"energy at 15 is ignored", ZEL_PROFILE_AVPF, 6, 7, 15, 6, 7, 15, (1 << 5) | (1 << 6)},
        {"AVP peer", ZEL_PROFILE_AVP, 6, 7, 8, 15, 15, 15, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        if (made)
            ZelMediaConnectionDestruct(&mc);
        ASSERT_TRUE(Make());
        Remote(c.profile, c.tfrc, c.seq, c.energy);
        ASSERT_TRUE(ZelMediaConnectionSetRemoteConnection(&mc, &remote, ZEL_FALSE));
        EXPECT_EQ(mc.tfrcId, c.expectTfrc);
        EXPECT_EQ(mc.sessionSeqId, c.expectSeq);
        EXPECT_EQ(mc.energyId, c.expectEnergy);
        EXPECT_EQ(mc.extensionIdMask, c.mask);
        EXPECT_TRUE(ZelMediaConnectionGetDestinationsReady(&mc));
        EXPECT_STREQ(ZelMediaConnectionGetRemoteAddressText(&mc), "127.0.0.1:6000");
    }
}

TEST_F(ZelMediaConnectionTest, MakesAFreshMasterKeyOnEveryStart)
{
    Describe(&local, ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVPF, "127.0.0.1:5000");
    ZelComponent *rtp = ZelConnectionFindComponent(&local, 0);
    // AES counter mode with 128 bits needs a 16-byte key, and SRTP's master salt is 14 bytes,
    // which are the lengths checked below.
    ZelComponentSetEncryptionCStr(rtp, "AES", "CM", 128);
    ZelComponentSetAuthenticationCStr(rtp, "SHA-1", "HMAC", 160, 80);
    ASSERT_TRUE(MakeFromLocal());
    ASSERT_NE(mc.description.srtp, nullptr);
    ZelMasterKey first;
    // A copy is taken because the restart replaces the key held in the description; a pointer to
    // it could not serve for the comparison afterwards.
    ZelMasterKeyConstructCopy(&first, mc.description.srtp->keys.begin);
    EXPECT_EQ(ZelStringLength(&first.salt), 14u);
    EXPECT_EQ(ZelStringLength(&first.key), 16u);
    Remote(ZEL_PROFILE_AVPF, 6, 7, 8);
    ASSERT_TRUE(ZelMediaConnectionSetRemoteConnection(&mc, &remote, ZEL_FALSE));
    ZelMediaConnectionStop(&mc);
    // A restart must change the key but keep what was learned from the peer: the extension ids and
    // the remote description are still there without a second
    // ZelMediaConnectionSetRemoteConnection.
    ASSERT_TRUE(ZelMediaConnectionStart(&mc));
    EXPECT_FALSE(ZelMasterKeyEqual(&first, mc.description.srtp->keys.begin));
    EXPECT_EQ(mc.tfrcId, 6);
    EXPECT_EQ(mc.energyId, 8);
    EXPECT_NE(mc.remoteDescription, nullptr);
    ZelMasterKeyDestruct(&first);

    // Authentication alone still gets a whole 16-byte key.
    ZelMediaConnectionDestruct(&mc);
    made = false;
    Describe(&local, ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVPF, "127.0.0.1:5000");
    ZelComponentSetAuthenticationCStr(ZelConnectionFindComponent(&local, 1), "SHA-1", "HMAC", 160, 80);
    // The test factory records the key and salt lengths it is handed, so the second half checks
    // both what the description advertises and what reaches the security plug-in.
    params.securityFactory = &security.base;
    ASSERT_TRUE(MakeFromLocal());
    EXPECT_EQ(ZelStringLength(&mc.description.srtp->keys.begin[0].key), 16u);
    EXPECT_EQ(security.lastKeyLength, 16u);
    EXPECT_EQ(security.lastSaltLength, 14u);
}

// The same removal is made twice with different outcomes. While source 1 is the only local member,
// the call succeeds and nothing is sent; once 0xBEEF has been added as a second member, it
// succeeds again and one packet carrying the reason text goes out.
TEST_F(ZelMediaConnectionTest, RemovingTheOnlyReceiverMemberSendsNoBye)
{
    ASSERT_TRUE(Make());
    Remote(ZEL_PROFILE_AVPF, 0, 0, 0);
    ASSERT_TRUE(ZelMediaConnectionSetRemoteConnection(&mc, &remote, ZEL_FALSE));
    EXPECT_TRUE(ZelMediaConnectionRemoveLocalSource(&mc, 1, "gone"));
    EXPECT_TRUE(transport.Sends().empty());
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&mc.rtpSession.rtcp, 0xBEEF, 1, "second"));
    EXPECT_TRUE(ZelMediaConnectionRemoveLocalSource(&mc, 1, "gone"));
    std::vector<RecordedSend> sends = transport.Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_NE(sends[0].bytes.find("gone"), std::string::npos);
}

// Enabling twice must leave one log line, because the second call changes nothing. The peer reads
// "unknown" in the text since no remote description has been set.
TEST_F(ZelMediaConnectionTest, EnableLogsOnlyChanges)
{
    ASSERT_TRUE(Make());
    ZelMediaConnectionEnable(&mc);
    ZelMediaConnectionEnable(&mc);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "video connection to unknown has been enabled"), 1u);
    ZelMediaConnectionStop(&mc);
    EXPECT_FALSE(ZelMediaConnectionIsEnabled(&mc));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "video connection to unknown has been stopped"), 1u);
}

// The sizes add up from 12 bytes of RTP header, 4 of payload and 28 of IPv4 and UDP headers. With
// extensions there are 16 more: a 4-byte extension header, 8 for TFRC (1 + 7) and 4 for the
// session sequence (1 + 3). The session sequence element is needed by the receiver across streams,
// so its number is separate from the RTP sequence number.
TEST_F(ZelMediaConnectionTest, SendPathAddsTheNegotiatedElements)
{
    ASSERT_TRUE(Make());
    Remote(ZEL_PROFILE_AVP, 6, 7, 8);
    ASSERT_TRUE(ZelMediaConnectionSetRemoteConnection(&mc, &remote, ZEL_FALSE));
    // Not negotiated: no extension at all.
    EXPECT_EQ(Send(1, "abcd"), 12u + 4u + 28u);
    std::vector<RecordedSend> sends = transport.Sends();
    ASSERT_EQ(sends.size(), 1u);
    // 0x80 is RTP version 2 with no flags; the later packets begin with 0x90, where the extension
    // bit is set as well.
    EXPECT_EQ((ZelUint8)sends[0].bytes[0], 0x80);

    Remote(ZEL_PROFILE_AVPF, 6, 7, 8);
    ASSERT_TRUE(ZelMediaConnectionSetRemoteConnection(&mc, &remote, ZEL_FALSE));
    for (ZelUint16 seq = 2; seq <= 4; seq++)
        EXPECT_EQ(Send(seq, "abcd"), 12u + 4u + 12u + 4u + 28u);
    sends = transport.Sends();
    ASSERT_EQ(sends.size(), 4u);
    for (size_t i = 1; i < 4; i++)
    {
        const std::string &p = sends[i].bytes;
        ASSERT_EQ(p.size(), 32u);
        EXPECT_EQ((ZelUint8)p[0], 0x90);
        // 0xBEDE marks the one-byte element form, and the length 3 counts 32-bit words, that is
        // the 12 bytes of the two elements. In each element's first byte the high four bits are
        // the id and the low four the length less one, so 0x66 is id 6 with 7 bytes.
        EXPECT_EQ(p.substr(12, 4), std::string("\xBE\xDE\x00\x03", 4));
        EXPECT_EQ((ZelUint8)p[16], 0x66);  // TFRC, id 6, 7 bytes
        EXPECT_EQ((ZelUint8)p[24], 0x72);  // session sequence, id 7, 3 bytes
        // The session sequence is three bytes, most significant first. It reads 1, 2 and 3 while
        // the RTP sequence numbers are 2, 3 and 4. The index i matches because sends[0] is the
        // packet without an extension.
        EXPECT_EQ(p.substr(25, 3), std::string("\x00\x00", 2) + (char)i);
        EXPECT_EQ(p.substr(28), "abcd");
    }
}

TEST_F(ZelMediaConnectionTest, PrecedenceGoesToTheRtpPathOnlyWhenGiven)
{
    ASSERT_TRUE(Make());
    Remote(ZEL_PROFILE_AVPF, 6, 7, 0);
    ASSERT_TRUE(ZelMediaConnectionSetRemoteConnection(&mc, &remote, ZEL_FALSE));
    // A precedence of -1 means that none was given, and the transport's count must stay at 0; any
    // call made for this packet would show in it.
    Send(1, "x", -1);
    EXPECT_EQ(transport.precedenceCalls, 0);
    Send(2, "x", 46);
    EXPECT_EQ(transport.precedenceCalls, 1);
}

// FEC parity is computed before the send path fills in the real extension values. Placeholder
// elements therefore reserve the final length, 16 bytes here, and at send time the parity is
// corrected for the bytes that changed. If that correction were missing, a receiver would recover
// a packet with the placeholder contents.
TEST_F(ZelMediaConnectionTest, CorrectsFecPacketsOverDummyHeaders)
{
    ASSERT_TRUE(Make());
    Remote(ZEL_PROFILE_AVPF, 6, 7, 0);
    ASSERT_TRUE(ZelMediaConnectionSetRemoteConnection(&mc, &remote, ZEL_FALSE));
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
    h.payloadType = 96;
    h.sequenceNumber = 10;
    h.ssrc = 0xCAFE;
    h.marker = 1;
    ASSERT_TRUE(ZelMediaConnectionAddDummyExtensionHeaders(&mc, &h, nullptr));
    EXPECT_EQ(ZelRtpHeaderGetLength(&h), 12u + 16u);
    ZelDataBuffer payload;
    ZelDataBufferConstructWithBytes(&payload, "fec me", 6, ZelAllocatorGetDefault());
    ZelUlpFecPacketPtr current;
    ZelUlpFecPacketPtrConstructDefault(&current);
    ZelVector_ZelUlpFecPacketPtr perPacket, completed;
    ZelVectorConstructDefault(ZelUlpFecPacketPtr)(&perPacket, ZelAllocatorGetDefault());
    ZelVectorConstructDefault(ZelUlpFecPacketPtr)(&completed, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelUlpFecSenderAddMediaPacket(&current, &h, &payload, ZEL_TRUE, &perPacket, &completed));
    // The header with the placeholders is passed in, not a new one, because the correction needs
    // the same header that the FEC packet was computed over.
    ASSERT_EQ(Send(10, "fec me", -1, &perPacket, &h), 12u + 16u + 6u + 28u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Unable to update media header for FEC packet"), 0u);
    // The FEC packet now recovers exactly the bytes that went out.
    ZelRtpHeader recovered;
    ZelDataBuffer view;
    ZelDataBufferConstruct(&view, 0, ZelAllocatorGetDefault());
    // Only one media packet is protected so far, so recovery needs no other packet and must give
    // back that packet itself. The recovered header and payload are written out again and compared
    // with the recorded bytes.
    ASSERT_TRUE(ZelUlpFecPacketRecover(ZelUlpFecPacketPtrGet(perPacket.begin), 0xCAFE, &recovered, &view));
    std::string wire(ZelRtpHeaderGetLength(&recovered), '\0');
    ZelRtpHeaderWrite(&recovered, (ZelUint8 *)&wire[0]);
    wire.append((const char *)ZelDataBufferGetDataConst(&view), ZelDataBufferGetLength(&view));
    EXPECT_EQ(wire, transport.Sends().back().bytes);
    ZelRtpHeaderDestruct(&recovered);
    ZelDataBufferDestruct(&view);

    // Ids changed between the placeholder and the send: the lengths differ,
    // the FEC packet stays, the packet still goes out.
    Remote(ZEL_PROFILE_AVPF, 6, 0, 0);
    // The new remote description is not handed to the connection, so it is this assignment that
    // removes the element. The TFRC id learned earlier stays, which leaves 4 + 8 = 12 bytes of
    // extension against the 16 reserved.
    mc.sessionSeqId = ZEL_MEDIA_CONNECTION_NO_EXTENSION_ID;
    EXPECT_EQ(Send(10, "fec me", -1, &perPacket, &h), 12u + 12u + 6u + 28u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Unable to update media header for FEC packet"), 1u);

    ZelUlpFecPacketPtrDestruct(&current);
    ZelVectorDestruct(ZelUlpFecPacketPtr)(&perPacket);
    ZelVectorDestruct(ZelUlpFecPacketPtr)(&completed);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
}

TEST_F(ZelMediaConnectionTest, QueuedPacketKeepsItsReferences)
{
    ASSERT_TRUE(Make());
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
    h.sequenceNumber = 3;
    ZelDataBuffer payload;
    ZelDataBufferConstructWithBytes(&payload, "queued", 6, ZelAllocatorGetDefault());
    ZelQueuedRtpPacket *q = ZelQueuedRtpPacketCreate(&mc, ZEL_SOURCE_TYPE_VIDEO, &h, nullptr, &payload, 77,
                                                     ZEL_TIME_MAX, 34, ZEL_TRUE, nullptr, 1003,
                                                     ZelAllocatorGetDefault());
    ASSERT_NE(q, nullptr);
    // The caller's payload and header are destructed before the queued packet is read, so the
    // checks below hold only if the packet keeps the data alive on its own.
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
    EXPECT_EQ(q->header.sequenceNumber, 3);
    // The sequence number in the header and the real sequence number are separate values, 3 and
    // 1003 here, and neither may overwrite the other.
    EXPECT_EQ(q->realSequenceNumber, 1003);
    EXPECT_EQ(std::string((const char *)ZelDataBufferGetDataConst(&q->payload), 6), "queued");
    EXPECT_FALSE(q->hasExtension);
    EXPECT_FALSE(q->hasFecPackets);
    ZelQueuedRtpPacketDestroy(q);
}

// Capability advertising -------------------------------------------------------------------

std::vector<std::pair<std::string, ZelUint32>> Extensions(const ZelConnection *c)
{
    std::vector<std::pair<std::string, ZelUint32>> out;
    for (const ZelRtpExtensionHeader *h = c->extensionHeaders.begin; h != c->extensionHeaders.end; h++)
        out.emplace_back(ZelStringCStr(&h->uri), h->id);
    return out;
}

// Each step starts from a new description, so elements added by one call cannot be counted in the
// next. Video offers ids 6 and 7, audio adds the energy element at 8, and a description with
// extensions switched off gets none although the call still returns true.
TEST_F(ZelMediaConnectionTest, AdvertisesExtensionsAndFeedback)
{
    std::string tfrc = ZelRtpExtensionHeaderTfrcUri(), seq = ZelRtpExtensionHeaderSessionSeqUri(),
                energy = ZelRtpExtensionHeaderEnergyUri();
    Describe(&local, ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVPF, "127.0.0.1:5000");
    ASSERT_TRUE(ZelMediaConnectionAddLocalExtensionHeaders(&local, ZelAllocatorGetDefault()));
    EXPECT_EQ(Extensions(&local), (std::vector<std::pair<std::string, ZelUint32>>{{tfrc, 6}, {seq, 7}}));
    Describe(&local, ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVPF, "127.0.0.1:5000");
    ASSERT_TRUE(ZelMediaConnectionAddLocalExtensionHeaders(&local, ZelAllocatorGetDefault()));
    EXPECT_EQ(Extensions(&local),
              (std::vector<std::pair<std::string, ZelUint32>>{{tfrc, 6}, {seq, 7}, {energy, 8}}));
    Describe(&local, ZEL_SOURCE_TYPE_AUDIO, ZEL_PROFILE_AVPF, "127.0.0.1:5000");
    local.extensionHeadersEnabled = 0;
    ASSERT_TRUE(ZelMediaConnectionAddLocalExtensionHeaders(&local, ZelAllocatorGetDefault()));
    EXPECT_FALSE(local.extensionHeadersPresent);

    // AVP: nothing; AVPF audio: the two connection-level messages only.
    Describe(&local, ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVP, "127.0.0.1:5000");
    ASSERT_TRUE(ZelMediaConnectionAddLocalFeedbackMessages(&local, ZelAllocatorGetDefault()));
    EXPECT_FALSE(local.feedbackMessagesPresent);
    Describe(&local, ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVPF, "127.0.0.1:5000");
    ZelVector_ZelMedia media;
    // Both formats sit in the same AVPF video description, yet nack and ccm fir are added to
    // h264-svc alone. VP8 must end with an empty list, which shows that the per-format messages
    // depend on the format's name.
    MakeMedia(&media, {{96, "h264-svc", 90000}, {97, "VP8", 90000}});
    ZelConnectionSetReceiveMedia(&local, &media);
    ZelVectorDestruct(ZelMedia)(&media);
    ASSERT_TRUE(ZelMediaConnectionAddLocalFeedbackMessages(&local, ZelAllocatorGetDefault()));
    ASSERT_EQ(ZelVectorSize(ZelFeedbackMessage)(&local.feedbackMessages), 2u);
    EXPECT_STREQ(ZelStringCStr(&local.feedbackMessages.begin[0].name), "abafb");
    EXPECT_STREQ(ZelStringCStr(&local.feedbackMessages.begin[1].name), "albr");
    const ZelProperty *app = local.feedbackMessages.begin[1].attributes.begin;
    EXPECT_STREQ(ZelStringCStr(&app->name), "app");
    EXPECT_STREQ(ZelStringCStr(&app->value), ZEL_MEDIA_FEEDBACK_APP_DOMAIN);
    const ZelMedia *svc = &local.receiveMedia.begin[0];
    ASSERT_EQ(ZelVectorSize(ZelFeedbackMessage)(&svc->feedbackMessages), 2u);
    EXPECT_STREQ(ZelStringCStr(&svc->feedbackMessages.begin[0].name), "nack");
    EXPECT_STREQ(ZelStringCStr(&svc->feedbackMessages.begin[1].name), "ccm fir");
    EXPECT_EQ(ZelVectorSize(ZelFeedbackMessage)(&local.receiveMedia.begin[1].feedbackMessages), 0u);
}

TEST_F(ZelMediaConnectionTest, RemoteFeedbackTypeIsTheFirstKnownName)
{
    struct Case
    {
        std::vector<const char *> names;
        ZelUint32 expected;
    };
    // The list order decides: nack is no bandwidth feedback type and is passed over, then albr
    // comes before abafb and gives 2. An empty list and the upper-case ALBR both give 1, so that
    // is the default and names are compared with case.
    const Case cases[] = {{{"nack", "albr", "abafb"}, 2}, {{"abafb", "albr"}, 1}, {{}, 1}, {{"ALBR"}, 1}};
    for (const Case &c : cases)
    {
        Describe(&remote, ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVPF, "127.0.0.1:6000");
        ZelVector_ZelFeedbackMessage list;
        ZelVectorConstructDefault(ZelFeedbackMessage)(&list, ZelAllocatorGetDefault());
        for (const char *name : c.names)
        {
            ZelFeedbackMessage m;
            ZelFeedbackMessageConstructCStr(&m, name, ZelAllocatorGetDefault());
            ZelVectorPushBack(ZelFeedbackMessage)(&list, &m);
            ZelFeedbackMessageDestruct(&m);
        }
        // For the row without names nothing is set, so the description has no feedback list at all
        // rather than an empty one.
        if (!c.names.empty())
            ZelConnectionSetFeedbackMessages(&remote, &list);
        ZelVectorDestruct(ZelFeedbackMessage)(&list);
        EXPECT_EQ(ZelMediaConnectionGetRemoteFeedbackType(&remote), c.expected);
    }
}

}  // namespace
