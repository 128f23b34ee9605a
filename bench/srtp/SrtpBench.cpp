// Protect and unprotect of 160- and 1200-byte RTP packets with the 128- and
// 256-bit AES suites through the SRTP plug-in, each as a ratio of stock
// libsrtp2's time for the same packets, measured by the SRTP test peer in its
// own process during the same run. Goal: at most 1.2.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "RatioReporter.h"
#include "ZelSrtpPlugIn.h"

namespace {

const int kPackets = 4096;

struct Suite
{
    const char *name;
    unsigned bits;
};
const Suite kSuites[] = {{"AES_CM_128_HMAC_SHA1_80", 128}, {"AES_256_CM_HMAC_SHA1_80", 256}};
const int kSizes[] = {160, 1200};

std::vector<uint8_t> Key(unsigned bits)
{
    std::vector<uint8_t> k(bits / 8 + 14);
    for (size_t i = 0; i < k.size(); i++)
        k[i] = (uint8_t)(17 * i + 3);
    return k;
}

std::string Hex(const std::vector<uint8_t> &b)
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

// A sender and a receiver session keyed for one suite.
class Pair
{
public:
    Pair(const Suite &suite)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelEncryptionConstructCStr(&encryption_, "AES", a);
        ZelEncryptionSetModeCStr(&encryption_, "CM");
        ZelEncryptionSetKeyLength(&encryption_, suite.bits);
        ZelAuthenticationConstructCStr(&authentication_, "SHA-1", a);
        ZelAuthenticationSetModeCStr(&authentication_, "HMAC");
        ZelAuthenticationSetKeyLength(&authentication_, 160);
        ZelAuthenticationSetTagLength(&authentication_, 80);
        std::vector<uint8_t> key = Key(suite.bits);
        ZelSrtpConstruct(&srtp_, a);
        ZelMasterKey master;
        ZelMasterKeyConstruct(&master, key.data() + suite.bits / 8, 14, key.data(), suite.bits / 8, a);
        ZelSrtpAddMasterKey(&srtp_, &master);
        ZelMasterKeyDestruct(&master);
        SrtpFactoryConstruct(&factory_, a);
        sender = Make(true);
        receiver = Make(false);
    }
    ~Pair()
    {
        factory_.base.plugIn->DestroySession(&factory_.base, sender);
        factory_.base.plugIn->DestroySession(&factory_.base, receiver);
        ZelSrtpDestruct(&srtp_);
        ZelEncryptionDestruct(&encryption_);
        ZelAuthenticationDestruct(&authentication_);
    }
    ZelSecuritySession *Make(bool local)
    {
        ZelSecuritySession *s = factory_.base.plugIn->CreateSession(&factory_.base);
        bool ok = local ? s->plugIn->SetLocalCryptoData(s, &srtp_, &encryption_, &authentication_, &encryption_,
                                                        &authentication_)
                        : s->plugIn->SetRemoteCryptoData(s, &srtp_, &encryption_, &authentication_, &encryption_,
                                                         &authentication_);
        if (!ok)
            abort();
        return s;
    }
    void Destroy(ZelSecuritySession *s) { factory_.base.plugIn->DestroySession(&factory_.base, s); }
    ZelSecuritySession *sender;
    ZelSecuritySession *receiver;

private:
    ZelEncryption encryption_;
    ZelAuthentication authentication_;
    ZelSrtp srtp_;
    SrtpFactory factory_;
};

std::vector<uint8_t> Plain(int size, int seq)
{
    std::vector<uint8_t> p((size_t)size, 0xA5);
    p[0] = 0x80;
    p[1] = 0x00;
    p[2] = (uint8_t)(seq >> 8);
    p[3] = (uint8_t)seq;
    p[8] = 0x12;
    p[9] = 0x34;
    p[10] = 0x56;
    p[11] = 0x78;
    return p;
}

void BM_Protect(benchmark::State &state)
{
    const Suite &suite = kSuites[state.range(0)];
    int size = (int)state.range(1);
    Pair pair(suite);
    std::vector<std::vector<uint8_t>> plain;
    for (int i = 0; i < kPackets; i++)
        plain.push_back(Plain(size, i));
    int i = 0;
    uint16_t seq = 0;
    for (auto _ : state)
    {
        // Sequence numbers only go forward: the sender refuses an index
        // older than its window.
        std::vector<uint8_t> &p = plain[i];
        p[2] = (uint8_t)(seq >> 8);
        p[3] = (uint8_t)seq;
        seq++;
        ZelGatherBuffer pieces[2] = {{p.data(), 12}, {p.data() + 12, (ZelUint32)p.size() - 12}};
        ZelDataBuffer out;
        if (!pair.sender->plugIn->EncryptRtp(pair.sender, pieces, 2, &out, ZelAllocatorGetDefault()))
            abort();
        ZelDataBufferDestruct(&out);
        i = (i + 1) % kPackets;
    }
}

void BM_Unprotect(benchmark::State &state)
{
    const Suite &suite = kSuites[state.range(0)];
    int size = (int)state.range(1);
    Pair pair(suite);
    std::vector<ZelDataBuffer> wire(kPackets);
    for (int i = 0; i < kPackets; i++)
    {
        std::vector<uint8_t> p = Plain(size, i);
        ZelGatherBuffer pieces[2] = {{p.data(), 12}, {p.data() + 12, (ZelUint32)p.size() - 12}};
        if (!pair.sender->plugIn->EncryptRtp(pair.sender, pieces, 2, &wire[i], ZelAllocatorGetDefault()))
            abort();
    }
    int i = 0;
    for (auto _ : state)
    {
        if (i == kPackets)
        {
            // Each packet unprotects once: a fresh receiver for the next pass.
            state.PauseTiming();
            pair.Destroy(pair.receiver);
            pair.receiver = pair.Make(false);
            i = 0;
            state.ResumeTiming();
        }
        ZelDataBuffer out;
        if (!pair.receiver->plugIn->DecryptRtp(pair.receiver, &wire[i], &out, ZelAllocatorGetDefault()))
            abort();
        ZelDataBufferDestruct(&out);
        i++;
    }
    for (ZelDataBuffer &w : wire)
        ZelDataBufferDestruct(&w);
}

// The stock library's nanoseconds per packet each way, from the peer.
bool PeerTimes(const Suite &suite, int size, double *protect, double *unprotect)
{
    std::string command = std::string(ZEL_SRTPPEER_PATH) + " " + suite.name + " time " + Hex(Key(suite.bits)) +
                          " " + std::to_string(size) + " " + std::to_string(kPackets) + " 50";
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return false;
    int n = fscanf(p, "protect %lf unprotect %lf", protect, unprotect);
    return pclose(p) == 0 && n == 2;
}

}  // namespace

BENCHMARK(BM_Protect)->ArgsProduct({{0, 1}, {160, 1200}});
BENCHMARK(BM_Unprotect)->ArgsProduct({{0, 1}, {160, 1200}});

int main(int argc, char **argv)
{
    if (!SrtpPlugInInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int s = 0; s < 2; s++)
        for (int size : kSizes)
        {
            double protect = 0, unprotect = 0;
            if (!PeerTimes(kSuites[s], size, &protect, &unprotect))
            {
                fprintf(stderr, "the SRTP peer did not time %s\n", kSuites[s].name);
                return 1;
            }
            const auto &times = reporter.Times();
            std::string args = "/" + std::to_string(s) + "/" + std::to_string(size);
            auto ours = times.find("BM_Protect" + args);
            auto theirs = times.find("BM_Unprotect" + args);
            std::string label = std::string(kSuites[s].name) + " " + std::to_string(size) + " B";
            if (ours != times.end())
                RatioReporter::PrintRatioLine((label + " protect (goal <= 1.2)").c_str(), ours->second, protect);
            if (theirs != times.end())
                RatioReporter::PrintRatioLine((label + " unprotect (goal <= 1.2)").c_str(), theirs->second,
                                              unprotect);
        }
    benchmark::Shutdown();
    SrtpPlugInUninitialize();
    return 0;
}
