// The SRTP plug-in: its cipher and authenticator against the RFC vectors,
// its sessions against stock libsrtp2 in another process, and its refusals,
// log texts and statistics.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZelCoreTestSupport.h"
#include "ZelSrtpCrypto.h"
#include "ZelSrtpPlugIn.h"
#include "ZelTime.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes H(const char *hex)
{
    Bytes out;
    int hi = -1;
    for (const char *p = hex; *p != '\0'; p++)
    {
        int v = (*p >= '0' && *p <= '9') ? *p - '0'
                : (*p >= 'a' && *p <= 'f') ? *p - 'a' + 10
                : (*p >= 'A' && *p <= 'F') ? *p - 'A' + 10
                                           : -1;
        if (v < 0)
            continue;
        if (hi < 0)
            hi = v;
        else
        {
            out.push_back((uint8_t)(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

std::string Hex(const Bytes &b)
{
    std::string s;
    char two[3];
    for (uint8_t c : b)
    {
        snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s;
}

Bytes Concat(const Bytes &a, const Bytes &b)
{
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// ---------------------------------------------------------------------------
// The cipher and the authenticator on their own

// The keystream of key || salt at a 16-byte IV: the cipher run over zeros.
Bytes Keystream(const srtp_cipher_type_t *type, const Bytes &keyAndSalt, const Bytes &iv, size_t length)
{
    srtp_cipher_t *c = nullptr;
    EXPECT_EQ(srtp_err_status_ok, type->alloc(&c, (int)keyAndSalt.size(), 0));
    Bytes out(length, 0);
    if (c == nullptr)
        return out;
    EXPECT_EQ(srtp_err_status_ok, type->init(c->state, keyAndSalt.data()));
    Bytes ivCopy = iv;
    EXPECT_EQ(srtp_err_status_ok, type->set_iv(c->state, ivCopy.data(), srtp_direction_encrypt));
    unsigned n = (unsigned)length;
    EXPECT_EQ(srtp_err_status_ok, type->encrypt(c->state, out.data(), &n));
    EXPECT_EQ(srtp_err_status_ok, type->dealloc(c));
    return out;
}

TEST(SrtpCrypto, CipherReproducesTheRfcKeystreams)
{
    const Bytes iv(16, 0);
    const Bytes salt = H("F0F1F2F3F4F5F6F7F8F9FAFBFCFD");
    // RFC 3711 B.2 and RFC 6188 7.1: the first three blocks and the last
    // three of the 65282 that one packet index may use.
    struct Case
    {
        const srtp_cipher_type_t *type;
        const char *key, *first, *last;
    } cases[] = {
        {&sarvo_aes_icm, "2B7E151628AED2A6ABF7158809CF4F3C",
         "E03EAD0935C95E80E166B16DD92B4EB4 D23513162B02D0F72A43A2FE4A5F97AB 41E95B3BB0A2E8DD477901E4FCA894C0",
         "EC8CDF7398607CB0F2D21675EA9EA1E4 362B7C3C6773516318A077D7FC5073AE 6A2CC3787889374FBEB4C81B17BA6C44"},
        {&sarvo_aes_icm_256, "57f82fe3613fd170a85ec93c40b1f0922ec4cb0dc025b58272147cc438944a98",
         "92bdd28a93c3f52511c677d08b5515a4 9da71b2378a854f67050756ded165bac 63c4868b7096d88421b563b8c94c9a31",
         "cea518c90fd91ced9cbb18c078a54711 3dbc4814f4da5f00a08772b63c6a046d 6eb246913062a16891433e97dd01a57f"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.key);
        Bytes stream = Keystream(c.type, Concat(H(c.key), salt), iv, 65282 * 16);
        EXPECT_EQ(Hex(H(c.first)), Hex(Bytes(stream.begin(), stream.begin() + 48)));
        EXPECT_EQ(Hex(H(c.last)), Hex(Bytes(stream.end() - 48, stream.end())));
        // A short run made in one call is the start of the long one.
        Bytes shortRun = Keystream(c.type, Concat(H(c.key), salt), iv, 37);
        EXPECT_EQ(Hex(Bytes(stream.begin(), stream.begin() + 37)), Hex(shortRun));
    }
}

TEST(SrtpCrypto, CipherDerivesTheRfcSessionKeys)
{
    // RFC 3711 B.3 and RFC 6188 7.2: labels 0 (cipher key), 1 (auth key)
    // and 2 (salt), key derivation rate 0, index 0. libsrtp's derivation
    // puts the label at octet 7 of the IV, which the cipher XORs with the
    // master salt (RFC 3711 section 4.3.1).
    struct Case
    {
        const srtp_cipher_type_t *type;
        const char *masterKey, *masterSalt, *cipherKey, *authKey, *salt;
    } cases[] = {
        {&sarvo_aes_icm, "E1F97A0D3E018BE0D64FA32C06DE4139", "0EC675AD498AFEEBB6960B3AABE6",
         "C61E7A93744F39EE10734AFE3FF7A087",
         "CEBE321F6FF7716B6FD4AB49AF256A156D38BAA48F0A0ACF3C34E2359E6CDBCEE049646C43D9327AD175578EF7227098"
         "6371C10C9A369AC2F94A8C5FBCDDDC256D6E919A48B610EF17C2041E474035766B68642C59BBFC2F34DB60DBDFB2",
         "30CBBC08863D8C85D49DB34A9AE1"},
        {&sarvo_aes_icm_256, "f0f04914b513f2763a1b1fa130f10e2998f6f6e43e4309d1e622a0e332b9f1b6",
         "3b04803de51ee7c96423ab5b78d2", "5ba1064e30ec51613cad926c5a28ef731ec7fb397f70a960653caf06554cd8c4",
         "fd9c32d39ed5fbb5a9dc96b30818454d1313dc05", "fa31791685ca444a9e07c6c64e93"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.masterKey);
        Bytes master = Concat(H(c.masterKey), H(c.masterSalt));
        const char *expected[3] = {c.cipherKey, c.authKey, c.salt};
        for (int label = 0; label < 3; label++)
        {
            Bytes iv(16, 0);
            iv[7] = (uint8_t)label;
            Bytes want = H(expected[label]);
            EXPECT_EQ(Hex(want), Hex(Keystream(c.type, master, iv, want.size()))) << "label " << label;
        }
    }
}

TEST(SrtpCrypto, AuthenticatorPassesRfc2202)
{
    std::string key25;
    for (int i = 1; i <= 25; i++)
        key25 += (char)i;
    struct Case
    {
        std::string key, data;
        const char *mac;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key25, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.mac);
        srtp_auth_t *a = nullptr;
        ASSERT_EQ(srtp_err_status_ok, sarvo_hmac_sha1.alloc(&a, (int)c.key.size(), 20));
        ASSERT_EQ(srtp_err_status_ok, a->type->init(a->state, (const uint8_t *)c.key.data(), (int)c.key.size()));
        const uint8_t *data = (const uint8_t *)c.data.data();
        int half = (int)c.data.size() / 2;
        // Twice on one keying: once whole, once as update plus compute, as
        // libsrtp feeds a packet and then its rollover counter.
        for (int pass = 0; pass < 2; pass++)
        {
            uint8_t tag[20] = {0};
            ASSERT_EQ(srtp_err_status_ok, a->type->start(a->state));
            if (pass == 0)
                ASSERT_EQ(srtp_err_status_ok, a->type->compute(a->state, data, (int)c.data.size(), 20, tag));
            else
            {
                ASSERT_EQ(srtp_err_status_ok, a->type->update(a->state, data, half));
                ASSERT_EQ(srtp_err_status_ok,
                          a->type->compute(a->state, data + half, (int)c.data.size() - half, 10, tag));
            }
            Bytes want = H(c.mac);
            want.resize(pass == 0 ? 20 : 10);
            EXPECT_EQ(Hex(want), Hex(Bytes(tag, tag + want.size()))) << "pass " << pass;
        }
        ASSERT_EQ(srtp_err_status_ok, a->type->dealloc(a));
    }
}

TEST(SrtpCrypto, RefusalsAndReferenceCounts)
{
    const ZelInt32 ciphers = ZelSrtpCipherRefCount(), auths = ZelSrtpAuthRefCount();
    srtp_cipher_t *c = nullptr;
    srtp_auth_t *a = nullptr;
    EXPECT_EQ(srtp_err_status_bad_param, sarvo_aes_icm.alloc(&c, 32, 0));
    EXPECT_EQ(srtp_err_status_bad_param, sarvo_hmac_sha1.alloc(&a, 20, 21));
    EXPECT_EQ(ciphers, ZelSrtpCipherRefCount());
    EXPECT_EQ(auths, ZelSrtpAuthRefCount());

    for (int keyLength : {30, 38, 46})
    {
        ASSERT_EQ(srtp_err_status_ok, sarvo_aes_icm.alloc(&c, keyLength, 0));
        EXPECT_EQ(ciphers + 1, ZelSrtpCipherRefCount());
        Bytes key(keyLength, 0x5a);
        ASSERT_EQ(srtp_err_status_ok, c->type->init(c->state, key.data()));
        uint8_t buffer[20] = {0};
        unsigned n = sizeof buffer;
        EXPECT_EQ(srtp_err_status_bad_param, c->type->encrypt(c->state, buffer, &n)) << "before set_iv";
        uint8_t iv[16] = {0};
        ASSERT_EQ(srtp_err_status_ok, c->type->set_iv(c->state, iv, srtp_direction_encrypt));
        unsigned none = 0;
        EXPECT_EQ(srtp_err_status_ok, c->type->encrypt(c->state, buffer, &none)) << "nothing to encrypt";
        EXPECT_EQ(srtp_err_status_ok, c->type->encrypt(c->state, buffer, &n));
        EXPECT_EQ(srtp_err_status_bad_param, c->type->encrypt(c->state, buffer, &n)) << "second after one set_iv";
        EXPECT_EQ(srtp_err_status_ok, c->type->dealloc(c));
        EXPECT_EQ(ciphers, ZelSrtpCipherRefCount());
    }
    ASSERT_EQ(srtp_err_status_ok, sarvo_hmac_sha1.alloc(&a, 20, 4));
    EXPECT_EQ(auths + 1, ZelSrtpAuthRefCount());
    EXPECT_EQ(4, a->out_len);
    EXPECT_EQ(20, a->key_len);
    EXPECT_EQ(0, a->prefix_len);
    EXPECT_EQ(srtp_err_status_ok, a->type->dealloc(a));
    EXPECT_EQ(auths, ZelSrtpAuthRefCount());
}

TEST(SrtpCrypto, TypesPassLibsrtpSelfTests)
{
    // Installing runs these and the replaced types' own data too.
    ASSERT_TRUE(SrtpPlugInInitialize());
    EXPECT_EQ(srtp_err_status_ok, srtp_cipher_type_self_test(&sarvo_aes_icm));
    EXPECT_EQ(srtp_err_status_ok, srtp_cipher_type_self_test(&sarvo_aes_icm_256));
    EXPECT_EQ(srtp_err_status_ok, srtp_auth_type_self_test(&sarvo_hmac_sha1));
    SrtpPlugInUninitialize();
}

// ---------------------------------------------------------------------------
// Sessions

struct Suite
{
    const char *name;     // the peer's name for it
    ZelUint32 cipherBits;  // 0: no encryption
    ZelUint32 tagBits;     // 0: no authentication
};

const Suite kSuites[] = {
    {"AES_CM_128_HMAC_SHA1_80", 128, 80}, {"AES_CM_128_HMAC_SHA1_32", 128, 32},
    {"AES_256_CM_HMAC_SHA1_80", 256, 80}, {"AES_256_CM_HMAC_SHA1_32", 256, 32},
    {"AES_CM_128_NULL_AUTH", 128, 0},     {"NULL_CIPHER_HMAC_SHA1_80", 0, 80},
};

// One component's suites and a connection's keys, built the way the
// description model carries them.
class CryptoData
{
public:
    CryptoData(const char *method, const char *mode, ZelUint32 bits, const char *authMethod, const char *authMode,
               ZelUint32 authKeyBits, ZelUint32 tagBits, const Bytes &key, const Bytes &salt, ZelUint32 window = 0)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        if (method != nullptr)
        {
            ZelEncryptionConstructCStr(&encryption_, method, a);
            if (mode != nullptr)
                ZelEncryptionSetModeCStr(&encryption_, mode);
            ZelEncryptionSetKeyLength(&encryption_, bits);
            hasEncryption_ = true;
        }
        if (authMethod != nullptr)
        {
            ZelAuthenticationConstructCStr(&authentication_, authMethod, a);
            if (authMode != nullptr)
                ZelAuthenticationSetModeCStr(&authentication_, authMode);
            ZelAuthenticationSetKeyLength(&authentication_, authKeyBits);
            ZelAuthenticationSetTagLength(&authentication_, tagBits);
            hasAuthentication_ = true;
        }
        ZelSrtpConstruct(&srtp_, a);
        ZelMasterKey master;
        ZelMasterKeyConstruct(&master, salt.data(), (ZelUint32)salt.size(), key.data(), (ZelUint32)key.size(), a);
        master.replayWindowSize = window;
        ZelSrtpAddMasterKey(&srtp_, &master);
        ZelMasterKeyDestruct(&master);
    }
    static CryptoData ForSuite(const Suite &s, const Bytes &key, const Bytes &salt, ZelUint32 window = 0)
    {
        return CryptoData(s.cipherBits ? "AES" : nullptr, "CM", s.cipherBits, s.tagBits ? "SHA-1" : nullptr,
                          "HMAC", 160, s.tagBits, key, salt, window);
    }
    CryptoData(CryptoData &&o) = delete;
    ~CryptoData()
    {
        if (hasEncryption_)
            ZelEncryptionDestruct(&encryption_);
        if (hasAuthentication_)
            ZelAuthenticationDestruct(&authentication_);
        ZelSrtpDestruct(&srtp_);
    }
    const ZelEncryption *encryption() const { return hasEncryption_ ? &encryption_ : nullptr; }
    const ZelAuthentication *authentication() const { return hasAuthentication_ ? &authentication_ : nullptr; }
    const ZelSrtp *srtp() const { return &srtp_; }

private:
    ZelEncryption encryption_;
    ZelAuthentication authentication_;
    ZelSrtp srtp_;
    bool hasEncryption_ = false;
    bool hasAuthentication_ = false;
};

Bytes KeyBytes(size_t n, uint8_t seed)
{
    Bytes k(n);
    for (size_t i = 0; i < n; i++)
        k[i] = (uint8_t)(seed + 37 * i);
    return k;
}

Bytes RtpPacket(uint16_t seq, uint32_t ssrc, size_t payload)
{
    Bytes p = {0x80, 0x00, (uint8_t)(seq >> 8), (uint8_t)seq, 0x00, 0x01, 0x02, 0x03,
               (uint8_t)(ssrc >> 24), (uint8_t)(ssrc >> 16), (uint8_t)(ssrc >> 8), (uint8_t)ssrc};
    for (size_t i = 0; i < payload; i++)
        p.push_back((uint8_t)(0xA0 + i + seq));
    return p;
}

Bytes RtcpPacket(uint32_t ssrc)
{
    // A receiver report without blocks, then an SDES chunk's worth of bytes.
    Bytes p = {0x80, 0xc9, 0x00, 0x01, (uint8_t)(ssrc >> 24), (uint8_t)(ssrc >> 16), (uint8_t)(ssrc >> 8),
               (uint8_t)ssrc};
    Bytes sdes = {0x81, 0xca, 0x00, 0x02, (uint8_t)(ssrc >> 24), (uint8_t)(ssrc >> 16), (uint8_t)(ssrc >> 8),
                  (uint8_t)ssrc, 0x01, 0x01, 'q', 0x00};
    return Concat(p, sdes);
}

class SrtpPlugInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SrtpPlugInInitialize());
        log_ = std::make_unique<zeltest::CapturingListener>();
        SrtpFactoryConstruct(&factory_, ZelAllocatorGetDefault());
    }
    void TearDown() override
    {
        for (ZelSecuritySession *s : sessions_)
            factory_.base.plugIn->DestroySession(&factory_.base, s);
        sessions_.clear();
        SrtpFactoryDestruct(&factory_);
        log_.reset();
        SrtpPlugInUninitialize();
    }

    ZelSecuritySession *NewSession()
    {
        ZelSecurityFactory *base = SrtpFactoryGetBase(&factory_);
        ZelSecuritySession *s = base->plugIn->CreateSession(base);
        if (s != nullptr)
            sessions_.push_back(s);
        return s;
    }
    static bool SetLocal(ZelSecuritySession *s, const CryptoData &d)
    {
        return s->plugIn->SetLocalCryptoData(s, d.srtp(), d.encryption(), d.authentication(), d.encryption(),
                                             d.authentication());
    }
    static bool SetRemote(ZelSecuritySession *s, const CryptoData &d)
    {
        return s->plugIn->SetRemoteCryptoData(s, d.srtp(), d.encryption(), d.authentication(), d.encryption(),
                                              d.authentication());
    }
    // The RTP session's send path: header and payload as two pieces.
    static bool ProtectRtp(ZelSecuritySession *s, const Bytes &plain, Bytes *out)
    {
        ZelGatherBuffer pieces[2] = {{plain.data(), 12}, {plain.data() + 12, (ZelUint32)plain.size() - 12}};
        ZelDataBuffer o;
        if (!s->plugIn->EncryptRtp(s, pieces, 2, &o, ZelAllocatorGetDefault()))
            return false;
        out->assign(o.data, o.data + o.length);
        ZelDataBufferDestruct(&o);
        return true;
    }
    static bool ProtectRtcp(ZelSecuritySession *s, const Bytes &plain, Bytes *out)
    {
        ZelDataBuffer o;
        if (!s->plugIn->EncryptRtcp(s, plain.data(), (ZelUint32)plain.size(), &o, ZelAllocatorGetDefault()))
            return false;
        out->assign(o.data, o.data + o.length);
        ZelDataBufferDestruct(&o);
        return true;
    }
    static bool Unprotect(ZelSecuritySession *s, bool rtcp, const Bytes &wire, Bytes *out)
    {
        ZelDataBuffer in, o;
        ZelDataBufferConstructWithBytes(&in, wire.data(), (ZelUint32)wire.size(), ZelAllocatorGetDefault());
        bool ok = rtcp ? s->plugIn->DecryptRtcp(s, &in, &o, ZelAllocatorGetDefault())
                       : s->plugIn->DecryptRtp(s, &in, &o, ZelAllocatorGetDefault());
        ZelDataBufferDestruct(&in);
        if (!ok)
            return false;
        out->assign(o.data, o.data + o.length);
        ZelDataBufferDestruct(&o);
        return true;
    }
    bool Logged(ZelLogLevel level, const std::string &text) { return !log_->Find(level, text).empty(); }
    // No record carries the key or salt, as bytes or as hex.
    void ExpectNoSecretsLogged(const Bytes &key, const Bytes &salt)
    {
        std::string keyText(key.begin(), key.end()), saltText(salt.begin(), salt.end());
        std::string keyHex = Hex(key), saltHex = Hex(salt);
        for (const zeltest::CapturedRecord &r : log_->Records())
        {
            std::string lower = r.message;
            for (char &ch : lower)
                ch = (char)tolower((unsigned char)ch);
            EXPECT_EQ(std::string::npos, r.message.find(keyText)) << r.message;
            EXPECT_EQ(std::string::npos, r.message.find(saltText)) << r.message;
            EXPECT_EQ(std::string::npos, lower.find(keyHex.substr(0, 8))) << r.message;
            EXPECT_EQ(std::string::npos, lower.find(saltHex.substr(0, 8))) << r.message;
        }
    }

    SrtpFactory factory_;
    std::vector<ZelSecuritySession *> sessions_;
    std::unique_ptr<zeltest::CapturingListener> log_;
};

// Runs the stock-library peer over lines and answers its output lines.
std::vector<std::string> RunPeer(const Suite &s, const char *mode, const Bytes &keyAndSalt,
                                 const std::vector<std::string> &lines)
{
    char path[] = "/tmp/zel_srtppeer_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    std::string input;
    for (const std::string &l : lines)
        input += l + "\n";
    EXPECT_EQ((ssize_t)input.size(), write(fd, input.data(), input.size()));
    close(fd);
    std::string command = std::string(ZEL_SRTPPEER_PATH) + " " + s.name + " " + mode + " " + Hex(keyAndSalt) +
                          " < " + path;
    FILE *p = popen(command.c_str(), "r");
    EXPECT_NE(nullptr, p);
    std::vector<std::string> out;
    char buffer[4096];
    while (p != nullptr && fgets(buffer, sizeof buffer, p) != nullptr)
    {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        out.push_back(line);
    }
    if (p != nullptr)
    {
        EXPECT_EQ(0, pclose(p));
    }
    unlink(path);
    return out;
}

TEST_F(SrtpPlugInTest, MatchesStockLibsrtpByteForByteBothWays)
{
    const ZelInt32 ciphers = ZelSrtpCipherRefCount(), auths = ZelSrtpAuthRefCount();
    for (const Suite &suite : kSuites)
    {
        SCOPED_TRACE(suite.name);
        Bytes key = KeyBytes(suite.cipherBits == 256 ? 32 : 16, 11), salt = KeyBytes(14, 200);
        CryptoData data = CryptoData::ForSuite(suite, key, salt);
        ZelSecuritySession *sender = NewSession();
        ZelSecuritySession *receiver = NewSession();
        ASSERT_NE(nullptr, sender);
        ASSERT_NE(nullptr, receiver);
        ASSERT_TRUE(SetLocal(sender, data));
        ASSERT_TRUE(SetRemote(receiver, data));

        // Two sources, sequence numbers across a wrap, and RTCP between.
        std::vector<std::pair<bool, Bytes>> plain = {
            {false, RtpPacket(65534, 0x11223344, 160)}, {false, RtpPacket(7, 0x55667788, 33)},
            {true, RtcpPacket(0x11223344)},            {false, RtpPacket(65535, 0x11223344, 1)},
            {false, RtpPacket(0, 0x11223344, 1200)},    {true, RtcpPacket(0x55667788)},
            {false, RtpPacket(8, 0x55667788, 0)},
        };
        std::vector<std::string> ours, peerInput;
        for (const auto &[rtcp, packet] : plain)
        {
            Bytes wire;
            ASSERT_TRUE(rtcp ? ProtectRtcp(sender, packet, &wire) : ProtectRtp(sender, packet, &wire));
            if (suite.cipherBits != 0 && packet.size() > 20)
            {
                EXPECT_NE(Hex(Bytes(packet.begin() + 12, packet.end())),
                          Hex(Bytes(wire.begin() + 12, wire.begin() + (ptrdiff_t)packet.size())));
            }
            ours.push_back(Hex(wire));
            peerInput.push_back(std::string(rtcp ? "C " : "P ") + Hex(packet));
        }
        EXPECT_GT(ZelSrtpCipherRefCount(), ciphers);

        // The stock library protects the same packets to the same bytes...
        std::vector<std::string> theirs = RunPeer(suite, "protect", Concat(key, salt), peerInput);
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); i++)
            EXPECT_EQ(theirs[i], ours[i]) << "packet " << i;

        // ...unprotects ours...
        std::vector<std::string> wireInput;
        for (size_t i = 0; i < ours.size(); i++)
            wireInput.push_back(std::string(plain[i].first ? "C " : "P ") + ours[i]);
        std::vector<std::string> opened = RunPeer(suite, "unprotect", Concat(key, salt), wireInput);
        ASSERT_EQ(plain.size(), opened.size());
        for (size_t i = 0; i < plain.size(); i++)
            EXPECT_EQ(Hex(plain[i].second), opened[i]) << "packet " << i;

        // ...and ours unprotects the stock library's.
        for (size_t i = 0; i < theirs.size(); i++)
        {
            Bytes back;
            ASSERT_TRUE(Unprotect(receiver, plain[i].first, H(theirs[i].c_str()), &back)) << "packet " << i;
            EXPECT_EQ(Hex(plain[i].second), Hex(back)) << "packet " << i;
        }
        // A flipped bit in an authenticated packet is refused.
        if (suite.tagBits != 0)
        {
            Bytes fresh, back;
            ASSERT_TRUE(ProtectRtp(sender, RtpPacket(1, 0x11223344, 50), &fresh));
            Bytes tampered = fresh;
            tampered[20] ^= 0x01;
            EXPECT_FALSE(Unprotect(receiver, false, tampered, &back));
            EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "Error decrypting srtp packet: authentication failure (err #7)"));
            EXPECT_TRUE(Unprotect(receiver, false, fresh, &back));
        }
        ExpectNoSecretsLogged(key, salt);
    }
    for (ZelSecuritySession *s : sessions_)
        factory_.base.plugIn->DestroySession(&factory_.base, s);
    sessions_.clear();
    EXPECT_EQ(ciphers, ZelSrtpCipherRefCount());
    EXPECT_EQ(auths, ZelSrtpAuthRefCount());
}

TEST_F(SrtpPlugInTest, RefusalsAndTheirLogTexts)
{
    const Suite &suite32 = kSuites[1];
    Bytes key = KeyBytes(16, 3), salt = KeyBytes(14, 90);
    CryptoData data = CryptoData::ForSuite(suite32, key, salt);
    ZelSecuritySession *sender = NewSession();
    ZelSecuritySession *receiver = NewSession();
    ASSERT_NE(nullptr, receiver);
    Bytes wire, back;

    // Nothing set yet: libsrtp has no stream for either direction.
    EXPECT_FALSE(ProtectRtp(sender, RtpPacket(1, 9, 20), &wire));
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "Error encrypting srtp packet: no appropriate context found (err #13)"));
    EXPECT_FALSE(Unprotect(receiver, false, RtpPacket(1, 9, 20), &back));
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "Error decrypting srtp packet: no appropriate context found (err #13)"));

    ASSERT_TRUE(SetLocal(sender, data));
    ASSERT_TRUE(SetRemote(receiver, data));
    EXPECT_TRUE(SetLocal(sender, data)) << "the same data again";
    EXPECT_TRUE(sender->plugIn->AddSource(sender, 1234));

    // The 32-bit tag makes 16 bytes the shortest SRTP packet.
    EXPECT_FALSE(Unprotect(receiver, false, Bytes(15, 0x80), &back));
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "Error decrypting srtp packet: too short (15 bytes, min is 16)"));
    EXPECT_FALSE(Unprotect(receiver, true, Bytes(11, 0x80), &back));
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "Error decrypting srtcp packet: too short (11 bytes, min is 12)"));

    // A repeated outgoing packet (a retransmission) is protected again to
    // the same bytes; the receiver takes it once.
    Bytes again;
    ASSERT_TRUE(ProtectRtp(sender, RtpPacket(10, 9, 20), &wire));
    ASSERT_TRUE(ProtectRtp(sender, RtpPacket(10, 9, 20), &again));
    EXPECT_EQ(Hex(wire), Hex(again));
    EXPECT_TRUE(Unprotect(receiver, false, wire, &back));
    EXPECT_FALSE(Unprotect(receiver, false, again, &back));
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_DEBUG,
                       "Normal error decrypting srtp packet: replay check failed (bad index) (err #9)"));
    ASSERT_TRUE(ProtectRtcp(sender, RtcpPacket(9), &wire));
    EXPECT_TRUE(Unprotect(receiver, true, wire, &back));
    EXPECT_FALSE(Unprotect(receiver, true, wire, &back));
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "Error decrypting srtcp packet: replay check failed (bad index) (err #9)"));

    // Removing a source that never sent is only INFO; one that did is quiet.
    log_->Clear();
    sender->plugIn->RemoveLocalSource(sender, 0x12345678);
    receiver->plugIn->RemoveRemoteSource(receiver, 0x12345679);
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_INFO,
                       "Error removing local source 305419896: no appropriate context found (err #13)"));
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_INFO,
                       "Error removing local source 305419897: no appropriate context found (err #13)"));
    size_t before = log_->Records().size();
    sender->plugIn->RemoveLocalSource(sender, 9);
    receiver->plugIn->RemoveRemoteSource(receiver, 9);
    EXPECT_EQ(before, log_->Records().size());

    // Another key mid-session is refused and the old one stays.
    CryptoData other = CryptoData::ForSuite(suite32, KeyBytes(16, 4), salt);
    EXPECT_FALSE(SetLocal(sender, other));
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "SRTP local crypto data changed mid-session; not supported"));
    CryptoData otherSuite = CryptoData::ForSuite(kSuites[0], key, salt);
    EXPECT_FALSE(SetRemote(receiver, otherSuite));
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "SRTP remote crypto data changed mid-session; not supported"));
    ASSERT_TRUE(ProtectRtp(sender, RtpPacket(11, 9, 20), &wire));
    EXPECT_TRUE(Unprotect(receiver, false, wire, &back));
    ExpectNoSecretsLogged(key, salt);
}

TEST_F(SrtpPlugInTest, ReplayWindowZeroMeans1024)
{
    Bytes key = KeyBytes(16, 5), salt = KeyBytes(14, 6);
    for (ZelUint32 window : {0u, 128u})
    {
        SCOPED_TRACE(window);
        CryptoData data = CryptoData::ForSuite(kSuites[0], key, salt, window);
        ZelSecuritySession *sender = NewSession();
        ZelSecuritySession *receiver = NewSession();
        ASSERT_TRUE(SetLocal(sender, data));
        ASSERT_TRUE(SetRemote(receiver, data));
        Bytes at900, at1000, at2000, back;
        ASSERT_TRUE(ProtectRtp(sender, RtpPacket(900, 1, 10), &at900));
        ASSERT_TRUE(ProtectRtp(sender, RtpPacket(1000, 1, 10), &at1000));
        ASSERT_TRUE(ProtectRtp(sender, RtpPacket(2000, 1, 10), &at2000));
        ASSERT_TRUE(Unprotect(receiver, false, at2000, &back));
        // 1000 behind the newest is inside a 1024 window, 1100 is not.
        EXPECT_EQ(window == 0, Unprotect(receiver, false, at1000, &back));
        EXPECT_FALSE(Unprotect(receiver, false, at900, &back));
        EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR,
                           "Error decrypting srtp packet: replay check failed (index too old) (err #10)"));
    }
}

TEST_F(SrtpPlugInTest, CryptoPolicyChoice)
{
    struct Case
    {
        const char *method, *mode;
        ZelUint32 bits;
        const char *authMethod, *authMode;
        ZelUint32 authBits, tag;
        int cipherKeyLength, tagLength;  // -1: no policy
        const char *warning;
    } cases[] = {
        {"aes", "cm", 128, "sha-1", "hmac", 160, 80, 30, 10, nullptr},
        {"AES", "CM", 256, "SHA-1", "HMAC", 160, 32, 46, 4, nullptr},
        {"AES", "CM", 128, nullptr, nullptr, 0, 0, 30, 0, nullptr},
        // libsrtp keeps an AES-128 key length on the null cipher: its key
        // derivation still runs.
        {nullptr, nullptr, 0, "SHA-1", "HMAC", 160, 80, 30, 10, nullptr},
        {"AES", "CM", 192, "SHA-1", "HMAC", 160, 80, -1, 0,
         "No crypto policy found for crypto data: crypt=AES/CM/192, auth=SHA-1/HMAC/160/80"},
        {"AES", nullptr, 128, "SHA-1", "HMAC", 160, 80, -1, 0,
         "No crypto policy found for crypto data: crypt=AES//128, auth=SHA-1/HMAC/160/80"},
        {"AES", "CM", 128, "SHA-1", "HMAC", 160, 64, -1, 0,
         "No crypto policy found for crypto data: crypt=AES/CM/128, auth=SHA-1/HMAC/160/64"},
        {"AES", "F8", 128, nullptr, nullptr, 0, 0, -1, 0,
         "No crypto policy found for crypto data: crypt=AES/F8/128, auth=NULL"},
        {"AES", "CM", 256, nullptr, nullptr, 0, 0, -1, 0,
         "No crypto policy found for crypto data: crypt=AES/CM/256, auth=NULL"},
        {nullptr, nullptr, 0, "SHA-1", "HMAC", 160, 32, -1, 0,
         "No crypto policy found for crypto data: crypt=NULL, auth=SHA-1/HMAC/160/32"},
        {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, -1, 0,
         "No crypto policy found for crypto data: crypt=NULL, auth=NULL"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.warning != nullptr ? c.warning : "accepted");
        log_->Clear();
        CryptoData data(c.method, c.mode, c.bits, c.authMethod, c.authMode, c.authBits, c.tag, KeyBytes(32, 1),
                        KeyBytes(14, 2));
        srtp_crypto_policy_t policy;
        memset(&policy, 0, sizeof policy);
        bool ok = SetCryptoPolicyFromCryptoData(&policy, data.authentication(), data.encryption());
        EXPECT_EQ(c.cipherKeyLength >= 0, ok);
        if (ok)
        {
            EXPECT_EQ(c.cipherKeyLength, policy.cipher_key_len);
            EXPECT_EQ(c.tagLength, policy.auth_tag_len);
            EXPECT_EQ(c.method != nullptr ? (c.bits == 256 ? SRTP_AES_ICM_256 : SRTP_AES_ICM_128) : SRTP_NULL_CIPHER,
                      policy.cipher_type);
            EXPECT_EQ(c.authMethod != nullptr ? SRTP_HMAC_SHA1 : SRTP_NULL_AUTH, policy.auth_type);
            EXPECT_EQ(c.method != nullptr && c.authMethod != nullptr ? sec_serv_conf_and_auth
                      : c.method != nullptr                          ? sec_serv_conf
                                                                     : sec_serv_auth,
                      policy.sec_serv);
        }
        else
        {
            EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_WARNING, c.warning));
            // A session given such data sets nothing.
            ZelSecuritySession *s = NewSession();
            EXPECT_FALSE(SetLocal(s, data));
        }
    }
}

TEST_F(SrtpPlugInTest, ShortMasterKeyIsRefused)
{
    // libsrtp reads a whole key and salt from the copy: fewer bytes than the
    // suite needs would be read past the copy's end.
    CryptoData data = CryptoData::ForSuite(kSuites[2], KeyBytes(16, 1), KeyBytes(14, 2));
    ZelSecuritySession *s = NewSession();
    EXPECT_FALSE(SetLocal(s, data));
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "Error setting srtp local crypto data: master key and salt of 30 bytes"));
}

TEST_F(SrtpPlugInTest, ErrorTexts)
{
    EXPECT_STREQ("nothing to report", SrtpGetErrorText(0));
    EXPECT_STREQ("replay check failed (bad index)", SrtpGetErrorText(9));
    EXPECT_STREQ("error while using pfkey", SrtpGetErrorText(24));
    for (int code : {-1, 25, 26, 27, 1000})
        EXPECT_STREQ("unknown libsrtp error", SrtpGetErrorText(code)) << code;
}

class SrtpStatsTest : public SrtpPlugInTest
{
protected:
    void SetUp() override
    {
        // The statistics start with the module, so the clock goes in first.
        ZelTimeVirtualClockInstall(5000000000LL);
        SrtpPlugInTest::SetUp();
    }
    void TearDown() override
    {
        SrtpPlugInTest::TearDown();
        ZelTimeVirtualClockUninstall();
    }
};

TEST_F(SrtpStatsTest, LineAtMostOncePerSecond)
{
    Bytes key = KeyBytes(16, 8), salt = KeyBytes(14, 9);
    CryptoData data = CryptoData::ForSuite(kSuites[0], key, salt);
    ZelSecuritySession *sender = NewSession();
    ZelSecuritySession *receiver = NewSession();
    ASSERT_TRUE(SetLocal(sender, data));
    ASSERT_TRUE(SetRemote(receiver, data));
    const std::string marker = "SRTP: ";
    Bytes wire, back;

    ASSERT_TRUE(ProtectRtp(sender, RtpPacket(1, 7, 100), &wire));  // 112 plain bytes
    EXPECT_FALSE(Logged(ZEL_LOG_LEVEL_INFO, marker)) << "the first packet only starts the clock";
    ASSERT_TRUE(ProtectRtcp(sender, RtcpPacket(7), &wire));         // 20 plain bytes
    ZelTimeVirtualClockAdvance(1500000000LL);
    ASSERT_TRUE(ProtectRtp(sender, RtpPacket(2, 7, 100), &wire));
    std::vector<zeltest::CapturedRecord> lines = log_->Find(ZEL_LOG_LEVEL_INFO, marker);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("SRTP: 0 RTP packets / 0 RTCP packets (0 RTP bytes / 0 RTCP bytes) decoded, 2 RTP packets / 1 RTCP "
              "packets (224 RTP bytes / 20 RTCP bytes) encoded total; 0 RTP packets / 0 RTCP packets (0 RTP bytes "
              "/ 0 RTCP bytes) decoded, 2 RTP packets / 1 RTCP packets (224 RTP bytes / 20 RTCP bytes) encoded in "
              "previous 1.500000000 sec.",
              lines[0].message);

    ZelTimeVirtualClockAdvance(500000000LL);
    ASSERT_TRUE(Unprotect(receiver, false, wire, &back));  // 122 protected bytes
    EXPECT_EQ(1u, log_->Find(ZEL_LOG_LEVEL_INFO, marker).size()) << "0.5 s later";
    ZelTimeVirtualClockAdvance(600000000LL);
    ASSERT_TRUE(ProtectRtp(sender, RtpPacket(3, 7, 100), &wire));
    lines = log_->Find(ZEL_LOG_LEVEL_INFO, marker);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("SRTP: 1 RTP packets / 0 RTCP packets (122 RTP bytes / 0 RTCP bytes) decoded, 3 RTP packets / 1 RTCP "
              "packets (336 RTP bytes / 20 RTCP bytes) encoded total; 1 RTP packets / 0 RTCP packets (122 RTP bytes "
              "/ 0 RTCP bytes) decoded, 1 RTP packets / 0 RTCP packets (112 RTP bytes / 0 RTCP bytes) encoded in "
              "previous 1.100000000 sec.",
              lines[1].message);
    ExpectNoSecretsLogged(key, salt);
}

}  // namespace
