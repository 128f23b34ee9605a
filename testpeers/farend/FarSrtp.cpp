/*
 * Protects and opens RTP and RTCP packets by passing them as lines of hex to child processes.
 * SetCrypto turns the negotiated crypto into a suite name and starts one child per direction. The
 * encrypt and decrypt entries then run through Protect or Unprotect, which wait for the child's
 * answer in RoundTrip, log the packet and count it. Until its direction has a key, a packet is
 * refused and counted separately. Sessions share the factory's atomic counters, and its log and
 * suite name under logLock. DestroySession ends both children, so it must follow the session's
 * last packet.
 */
#include "FarSrtp.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "ZelComponent.h"
#include "ZelDataBuffer.h"
#include "ZelString.h"

extern char **environ;

namespace {

// One srtppeer process: a packet a line each way.
struct Child
{
    // Above 0 from a successful Start until Stop. A child that exits by itself leaves it set, so
    // its packets then fail in RoundTrip and do not count as sent before the keys.
    pid_t pid = -1;
    FILE *to = nullptr;
    FILE *from = nullptr;
    std::string key;  // the key it was started with, as hex
    std::vector<char> line = std::vector<char>(2 * 70000 + 16);
};

struct Session
{
    // Must stay the first member: the plug-in's entries cast the ZelSecuritySession pointer
    // straight to Session.
    ZelSecuritySession base;
    FarSrtpFactory *factory = nullptr;
    Child protect, unprotect;
    int tag = 10;  // the suite's tag bytes
};

// Closes the pipes before waiting: waitpid blocks until the child exits, and a child reading its
// input needs the end of file to notice. Works on a child that never started or is already
// stopped.
void Stop(Child *c)
{
    if (c->to != nullptr)
        fclose(c->to);
    if (c->from != nullptr)
        fclose(c->from);
    c->to = c->from = nullptr;
    if (c->pid > 0)
        waitpid(c->pid, nullptr, 0);
    c->pid = -1;
}

bool Start(Child *c, const std::string &program, const std::string &suite, const char *mode, const std::string &key)
{
    int in[2], out[2];
    // Close-on-exec keeps these ends out of children spawned later. A second child holding a copy
    // of the first one's write end would keep the first from ever seeing end of file. The dup2
    // copies made below on 0 and 1 lack the flag, so they survive the exec.
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0)
    {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The key goes down the pipe, not on the command line.
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(suite.c_str()), const_cast<char *>(mode),
                    const_cast<char *>("-"), nullptr};
    const int status = posix_spawn(&c->pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here. With out[1] still open in this process, reading from a
    // dead child would block instead of reporting end of file.
    close(in[0]);
    close(out[1]);
    // posix_spawn returns the error number itself, hence strerror(status) and not errno.
    if (status != 0)
    {
        fprintf(stderr, "farend: cannot start %s: %s\n", program.c_str(), strerror(status));
        close(in[1]);
        close(out[0]);
        c->pid = -1;
        return false;
    }
    c->to = fdopen(in[1], "w");
    c->from = fdopen(out[0], "r");
    c->key = key;
    // The key is the first line the child gets, ahead of any packet, and is flushed because stdio
    // would otherwise hold it in its buffer.
    if (c->to == nullptr || c->from == nullptr || fprintf(c->to, "%s\n", key.c_str()) < 0 || fflush(c->to) != 0)
    {
        Stop(c);
        return false;
    }
    return true;
}

// Takes lower-case digits only. Everything else, the newline and the terminating NUL included,
// gives -1, which is what ends the decoding loop in RoundTrip.
int Hex(int ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// Sends one packet through the child; the answer's bytes in out, or the
// libsrtp2 status (negative: the child failed) in *status.
bool RoundTrip(Child *c, char kind, const uint8_t *bytes, size_t length, std::vector<uint8_t> *out, int *status)
{
    *status = -1;
    if (c->to == nullptr)
        return false;
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    // Two digits a byte plus the kind, a space and the newline: a 12-byte packet makes 27
    // characters.
    text.reserve(length * 2 + 4);
    text += kind;
    text += ' ';
    for (size_t i = 0; i < length; i++)
    {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    text += '\n';
    // One line out, then one line back, blocking until it comes. Answers carry no identifier and
    // are matched by order alone, so calls on the same child must not overlap. A failed write or
    // end of file leaves the status at -1.
    if (fwrite(text.data(), 1, text.size(), c->to) != text.size() || fflush(c->to) != 0 ||
        fgets(c->line.data(), (int)c->line.size(), c->from) == nullptr)
        return false;
    const char *l = c->line.data();
    if (strncmp(l, "ERR ", 4) == 0)
    {
        *status = atoi(l + 4);
        return false;
    }
    out->clear();
    // The answer "80c8" becomes the bytes 8 * 16 + 0 = 128 and 12 * 16 + 8 = 200. The second digit
    // is looked at only when the first is valid, so the loop cannot step past the NUL.
    for (; Hex(l[0]) >= 0 && Hex(l[1]) >= 0; l += 2)
        out->push_back((uint8_t)(Hex(l[0]) * 16 + Hex(l[1])));
    *status = 0;
    return true;
}

bool IsAesCm(const ZelEncryption *e)
{
    const char *method = ZelEncryptionGetMethodCStr(e), *mode = ZelEncryptionGetModeCStr(e);
    return method != nullptr && mode != nullptr && strcasecmp(method, "AES") == 0 && strcasecmp(mode, "CM") == 0;
}

// The key length is in bits: 160 is a 20-byte key.
bool IsHmacSha1(const ZelAuthentication *a)
{
    const char *method = ZelAuthenticationGetMethodCStr(a), *mode = ZelAuthenticationGetModeCStr(a);
    return method != nullptr && mode != nullptr && strcasecmp(method, "SHA-1") == 0 && strcasecmp(mode, "HMAC") == 0 &&
           ZelAuthenticationGetKeyLength(a) == 160;
}

// srtppeer's name of the suite a component describes; empty when it has none.
std::string SuiteOf(const ZelEncryption *e, const ZelAuthentication *a)
{
    // Lengths are in bits here, while Session::tag is in bytes. A 256-bit key with a 32-bit tag
    // gives AES_256_CM_HMAC_SHA1_32; a 192-bit key matches nothing and falls through to the empty
    // name.
    if (e != nullptr && a != nullptr && IsAesCm(e) && IsHmacSha1(a))
    {
        const ZelUint32 bits = ZelEncryptionGetKeyLength(e), tag = ZelAuthenticationGetTagLength(a);
        if ((bits == 128 || bits == 256) && (tag == 80 || tag == 32))
            return std::string(bits == 128 ? "AES_CM_128" : "AES_256_CM") + "_HMAC_SHA1_" + std::to_string(tag);
    }
    else if (e != nullptr && a == nullptr && IsAesCm(e) && ZelEncryptionGetKeyLength(e) == 128)
        return "AES_CM_128_NULL_AUTH";
    else if (e == nullptr && a != nullptr && IsHmacSha1(a) && ZelAuthenticationGetTagLength(a) == 80)
        return "NULL_CIPHER_HMAC_SHA1_80";
    return std::string();
}

bool SetCrypto(ZelSecuritySession *session, bool local, const ZelSrtp *srtp, const ZelEncryption *rtpEncryption,
               const ZelAuthentication *rtpAuthentication, const ZelEncryption *rtcpEncryption,
               const ZelAuthentication *rtcpAuthentication)
{
    Session *s = reinterpret_cast<Session *>(session);
    const std::string suite = SuiteOf(rtpEncryption, rtpAuthentication);
    // srtppeer runs one suite on RTP and RTCP, as every description this
    // end takes asks.
    if (suite.empty() || suite != SuiteOf(rtcpEncryption, rtcpAuthentication) || srtp == nullptr ||
        ZelVectorSize(ZelMasterKey)(&srtp->keys) == 0)
    {
        fprintf(stderr, "farend: unusable %s SRTP crypto data\n", local ? "local" : "remote");
        return false;
    }
    // Only the first master key is used; further ones are ignored.
    const ZelMasterKey *master = &srtp->keys.begin[0];
    std::string key;
    char two[3];
    for (const ZelString *part : {&master->key, &master->salt})
        for (ZelUint32 i = 0; i < ZelStringLength(part); i++)
        {
            // Without the unsigned char cast, a byte of 0x80 in a signed char would print as
            // ffffff80, and the three-byte buffer would keep just "ff".
            snprintf(two, sizeof two, "%02x", (unsigned)(unsigned char)ZelStringCStr(part)[i]);
            key += two;
        }
    Child *c = local ? &s->protect : &s->unprotect;
    // A running child is never restarted with another key: a repeated key succeeds without
    // touching it, a different one is refused.
    if (c->pid > 0)
    {
        // The same keys again (a later offer of the same call) are kept.
        if (c->key == key)
            return true;
        fprintf(stderr, "farend: the %s SRTP keys changed mid-session\n", local ? "local" : "remote");
        return false;
    }
    if (!Start(c, s->factory->program, suite, local ? "protect" : "unprotect", key))
        return false;
    // Tag bytes: 0 without authentication, 4 for a 32-bit tag, otherwise 10. "_32" cannot match
    // the key size, which appears as _128 or _256.
    s->tag = suite.find("NULL_AUTH") != std::string::npos ? 0 : suite.find("_32") != std::string::npos ? 4 : 10;
    std::lock_guard<std::mutex> guard(s->factory->logLock);
    s->factory->suite = suite;
    return true;
}

ZelBool SetLocal(ZelSecuritySession *session, const ZelSrtp *srtp, const ZelEncryption *re,
                 const ZelAuthentication *ra, const ZelEncryption *ce, const ZelAuthentication *ca)
{
    return SetCrypto(session, true, srtp, re, ra, ce, ca) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool SetRemote(ZelSecuritySession *session, const ZelSrtp *srtp, const ZelEncryption *re,
                  const ZelAuthentication *ra, const ZelEncryption *ce, const ZelAuthentication *ca)
{
    return SetCrypto(session, false, srtp, re, ra, ce, ca) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool AddSource(ZelSecuritySession *, ZelUint32) { return ZEL_TRUE; }

// srtppeer's any-source templates keep every stream they have met.
void RemoveSource(ZelSecuritySession *, ZelUint32) {}

// The casts come before the shifts because a byte of 0x80 or more, promoted to int, would shift
// into the sign bit.
uint32_t Be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// The packet's source and number for the log: RTP's sequence number, the
// SRTCP index of a protected RTCP packet (tag bytes at its end).
void Identify(bool rtcp, const uint8_t *p, size_t n, const uint8_t *secured, size_t securedLength, int tag,
              uint32_t *ssrc, long long *number)
{
    *ssrc = 0;
    *number = -1;
    // 12 bytes is RTP's fixed header. Sequence bytes 0x12 0x34 give 4660.
    if (!rtcp && n >= 12)
    {
        *ssrc = Be32(p + 8);
        *number = (long long)(p[2] << 8 | p[3]);
    }
    if (rtcp && n >= 8)
        *ssrc = Be32(p + 4);
    // The index word sits just before the tag. With a 10-byte tag the packet needs 22 bytes, and
    // in one of 100 the word starts at byte 86. Its top bit is the encryption flag, so it is
    // masked off.
    if (rtcp && secured != nullptr && securedLength >= (size_t)(8 + 4 + tag))
        *number = (long long)(Be32(secured + securedLength - tag - 4) & 0x7FFFFFFFu);
}

void Log(FarSrtpFactory *f, bool out, bool rtcp, uint32_t ssrc, long long number, size_t in, const char *result,
         const uint8_t *clear, size_t clearLength)
{
    if (f->log == nullptr)
        return;
    std::string prefix = clear != nullptr ? std::string() : "-";
    char two[3];
    // At most 32 bytes, thus 64 digits, built before the lock is taken so that other sessions wait
    // only for the write.
    for (size_t i = 0; clear != nullptr && i < clearLength && i < 32; i++)
    {
        snprintf(two, sizeof two, "%02x", clear[i]);
        prefix += two;
    }
    std::lock_guard<std::mutex> guard(f->logLock);
    fprintf(f->log, "%s %c %u %lld %zu %s %s\n", out ? "out" : "in", rtcp ? 'C' : 'P', ssrc, number, in, result,
            prefix.c_str());
}

ZelBool Protect(Session *s, bool rtcp, const uint8_t *bytes, size_t length, ZelDataBuffer *output,
                ZelAllocator *allocator)
{
    FarSrtpFactory *f = s->factory;
    std::vector<uint8_t> out;
    int status = 0;
    uint32_t ssrc;
    long long number;
    if (s->protect.pid <= 0)
    {
        f->counts.beforeKeys++;
        Identify(rtcp, bytes, length, nullptr, 0, 0, &ssrc, &number);
        Log(f, true, rtcp, ssrc, number, length, "ERRnokey", bytes, length);
        return ZEL_FALSE;
    }
    const bool ok = RoundTrip(&s->protect, rtcp ? 'C' : 'P', bytes, length, &out, &status);
    // The index exists only in the protected packet, so a failed RTCP packet is logged with number
    // -1.
    Identify(rtcp, bytes, length, ok ? out.data() : nullptr, out.size(), s->tag, &ssrc, &number);
    // The temporary strings live until the whole call ends, so their c_str() pointers stay valid
    // inside Log.
    Log(f, true, rtcp, ssrc, number, length, ok ? std::to_string(out.size()).c_str() : ("ERR" + std::to_string(status)).c_str(),
        bytes, length);
    if (!ok)
    {
        f->counts.protectFailures++;
        return ZEL_FALSE;
    }
    (rtcp ? f->counts.protectedRtcp : f->counts.protectedRtp)++;
    return ZelDataBufferConstructWithBytes(output, out.data(), (ZelUint32)out.size(), allocator) != nullptr ? ZEL_TRUE
                                                                                                            : ZEL_FALSE;
}

ZelBool EncryptRtp(ZelSecuritySession *session, const ZelGatherBuffer *buffers, ZelUint32 count,
                   ZelDataBuffer *output, ZelAllocator *allocator)
{
    // The child takes a packet as one line, so the scattered pieces are joined first.
    std::vector<uint8_t> packet;
    for (ZelUint32 i = 0; i < count; i++)
    {
        const uint8_t *b = static_cast<const uint8_t *>(buffers[i].data);
        packet.insert(packet.end(), b, b + buffers[i].length);
    }
    return Protect(reinterpret_cast<Session *>(session), false, packet.data(), packet.size(), output, allocator);
}

ZelBool EncryptRtcp(ZelSecuritySession *session, const void *data, ZelUint32 length, ZelDataBuffer *output,
                    ZelAllocator *allocator)
{
    return Protect(reinterpret_cast<Session *>(session), true, static_cast<const uint8_t *>(data), length, output,
                   allocator);
}

ZelBool Unprotect(Session *s, bool rtcp, const ZelDataBuffer *input, ZelDataBuffer *output, ZelAllocator *allocator)
{
    FarSrtpFactory *f = s->factory;
    const uint8_t *bytes = ZelDataBufferGetDataConst(input);
    const size_t length = ZelDataBufferGetLength(input);
    uint32_t ssrc;
    long long number;
    // Source and number travel unencrypted in SRTP and SRTCP, so they are read before opening and
    // logged even when that fails.
    Identify(rtcp, bytes, length, rtcp ? bytes : nullptr, length, s->tag, &ssrc, &number);
    if (s->unprotect.pid <= 0)
    {
        f->counts.beforeKeys++;
        Log(f, false, rtcp, ssrc, number, length, "ERRnokey", nullptr, 0);
        return ZEL_FALSE;
    }
    std::vector<uint8_t> out;
    int status = 0;
    const bool ok = RoundTrip(&s->unprotect, rtcp ? 'C' : 'P', bytes, length, &out, &status);
    Log(f, false, rtcp, ssrc, number, length, ok ? std::to_string(out.size()).c_str() : ("ERR" + std::to_string(status)).c_str(),
        ok ? out.data() : nullptr, out.size());
    if (!ok)
    {
        f->counts.unprotectFailures++;
        return ZEL_FALSE;
    }
    (rtcp ? f->counts.unprotectedRtcp : f->counts.unprotectedRtp)++;
    return ZelDataBufferConstructWithBytes(output, out.data(), (ZelUint32)out.size(), allocator) != nullptr ? ZEL_TRUE
                                                                                                            : ZEL_FALSE;
}

ZelBool DecryptRtp(ZelSecuritySession *session, const ZelDataBuffer *input, ZelDataBuffer *output,
                   ZelAllocator *allocator)
{
    return Unprotect(reinterpret_cast<Session *>(session), false, input, output, allocator);
}

ZelBool DecryptRtcp(ZelSecuritySession *session, const ZelDataBuffer *input, ZelDataBuffer *output,
                    ZelAllocator *allocator)
{
    return Unprotect(reinterpret_cast<Session *>(session), true, input, output, allocator);
}

// Filled by position. SetLocal and SetRemote share a signature, as do DecryptRtp and DecryptRtcp,
// so swapping either pair would still compile.
const ZelSecuritySessionPlugIn kSessionOps = {
    SetLocal, SetRemote, AddSource, RemoveSource, RemoveSource, EncryptRtp, EncryptRtcp, DecryptRtp, DecryptRtcp,
};

void FactoryDestruct(ZelSecurityFactory *) {}

// Starts no child; SetCrypto does so once a direction's key is known.
ZelSecuritySession *CreateSession(ZelSecurityFactory *factory)
{
    Session *s = new (std::nothrow) Session;
    if (s == nullptr)
        return nullptr;
    s->base.plugIn = &kSessionOps;
    s->factory = reinterpret_cast<FarSrtpFactory *>(factory);
    s->factory->sessions++;
    return &s->base;
}

void DestroySession(ZelSecurityFactory *factory, ZelSecuritySession *session)
{
    Session *s = reinterpret_cast<Session *>(session);
    Stop(&s->protect);
    Stop(&s->unprotect);
    reinterpret_cast<FarSrtpFactory *>(factory)->sessions--;
    delete s;
}

const ZelSecurityFactoryPlugIn kFactoryOps = {FactoryDestruct, CreateSession, DestroySession};

}  // namespace

// Ignoring SIGPIPE applies to the whole process and is inherited by the children. Writing to a
// dead child then returns an error, which RoundTrip reports as a failure.
bool FarSrtpFactoryConstruct(FarSrtpFactory *factory, const std::string &program, const std::string &logPath)
{
    // A child that died must fail its packet, not end this program.
    signal(SIGPIPE, SIG_IGN);
    factory->base.plugIn = &kFactoryOps;
    factory->program = program;
    if (!logPath.empty() && (factory->log = fopen(logPath.c_str(), "w")) == nullptr)
        return false;
    // Must precede the first write. Lines reach the file when the 64 KiB buffer fills or the log
    // is closed.
    if (factory->log != nullptr)
        setvbuf(factory->log, nullptr, _IOFBF, 1 << 16);
    return true;
}

void FarSrtpFactoryDestruct(FarSrtpFactory *factory)
{
    if (factory->log != nullptr)
        fclose(factory->log);
    factory->log = nullptr;
}

std::string FarSrtpCountsJson(FarSrtpFactory *f)
{
    std::string suite;
    {
        std::lock_guard<std::mutex> guard(f->logLock);
        suite = f->suite;
    }
    // Each counter is loaded on its own, so figures taken while packets still flow may not match
    // one another.
    const FarSrtpCounts &c = f->counts;
    return "{\"suite\": \"" + suite + "\", \"protected\": " + std::to_string(c.protectedRtp.load()) +
           ", \"protected_rtcp\": " + std::to_string(c.protectedRtcp.load()) +
           ", \"unprotected\": " + std::to_string(c.unprotectedRtp.load()) +
           ", \"unprotected_rtcp\": " + std::to_string(c.unprotectedRtcp.load()) +
           ", \"protect_failed\": " + std::to_string(c.protectFailures.load()) +
           ", \"unprotect_failed\": " + std::to_string(c.unprotectFailures.load()) +
           ", \"before_keys\": " + std::to_string(c.beforeKeys.load()) + "}";
}
