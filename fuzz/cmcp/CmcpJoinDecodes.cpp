// The join's decoded documents (CmcpJoinDecodes.h). Linked with
// --wrap=<decoder> for each decoder and delete below, so the stacks' calls
// reach the wrappers here and the wrappers reach the decoders as __real_.
#include "CmcpJoinDecodes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZelCmcpRepliesSchema.h"
#include "ZelCmcpSchema.h"
#include "ZelMeshPkgSchema.h"
#include "ZelPartPkgSchema.h"
#include "ZelSelPartPkgSchema.h"

namespace {

struct Recorded
{
    const void *kind;  // the decoder's tag
    std::string text;
    void *document;  // null when the text did not decode
};

enum class Phase
{
    kOff,
    kRecord,
    kReplay,
};

struct Decodes
{
    Phase phase = Phase::kOff;
    bool recordedOnce = false;
    std::vector<Recorded> recorded;
    size_t next = 0;
};

// Never destroyed: the documents it keeps stay reachable.
Decodes &State()
{
    static Decodes *d = new Decodes;
    return *d;
}

template <class T>
const void *KindOf()
{
    static const char tag = 0;
    return &tag;
}

template <class T, class Decode>
T *Decoded(const char *text, size_t length, Decode decode)
{
    Decodes &d = State();
    if (d.phase == Phase::kReplay)
    {
        if (d.next == d.recorded.size())
            std::abort();  // the join decodes more than it first did
        const Recorded &r = d.recorded[d.next++];
        if (r.kind != KindOf<T>() || r.text.size() != length || memcmp(r.text.data(), text, length) != 0)
            std::abort();  // nor the texts it first decoded
        return (T *)r.document;
    }
    // The first join's caller gets a document of its own and deletes it,
    // so the sanitizers still watch how the join uses its documents; the
    // kept one is a second decode of the same text.
    if (d.phase == Phase::kRecord)
        d.recorded.push_back(Recorded{KindOf<T>(), std::string(text, length), decode()});
    return decode();
}

bool Kept(const void *document)
{
    if (document == nullptr)
        return false;
    for (const Recorded &r : State().recorded)
        if (r.document == document)
            return true;
    return false;
}

}  // namespace

CmcpJoinDecodes::CmcpJoinDecodes()
{
    Decodes &d = State();
    d.phase = d.recordedOnce ? Phase::kReplay : Phase::kRecord;
    d.next = 0;
}

CmcpJoinDecodes::~CmcpJoinDecodes()
{
    Decodes &d = State();
    // A join decodes its documents: none recorded means the decoders were
    // not wrapped (a link without the --wrap options, or the callers and
    // the decoders merged into one object, where the linker leaves the
    // calls alone).
    if (d.recorded.empty())
    {
        fprintf(stderr, "CmcpJoinDecodes: the join decoded nothing through the wrapped decoders\n");
        std::abort();
    }
    if (d.phase == Phase::kReplay && d.next != d.recorded.size())
        std::abort();  // the join decodes less than it first did
    d.recordedOnce = true;
    d.phase = Phase::kOff;
}

// Decoders taking a length, decoders of a terminated text, and deletes; each
// named by its mangled symbol, as the --wrap options name it.
#define CMCP_WRAP_DECODE(T, symbol)                                                          \
    extern "C" T *__real_##symbol(const char *, ZelUint32, ZelAllocator *);                  \
    extern "C" T *__wrap_##symbol(const char *text, ZelUint32 length, ZelAllocator *a)       \
    {                                                                                        \
        return Decoded<T>(text, length, [&] { return __real_##symbol(text, length, a); }); \
    }
#define CMCP_WRAP_DECODE_CSTR(T, symbol)                                                       \
    extern "C" T *__real_##symbol(const char *, ZelAllocator *);                               \
    extern "C" T *__wrap_##symbol(const char *text, ZelAllocator *a)                           \
    {                                                                                          \
        return Decoded<T>(text, strlen(text), [&] { return __real_##symbol(text, a); }); \
    }
#define CMCP_WRAP_DELETE(T, symbol)          \
    extern "C" void __real_##symbol(T *);    \
    extern "C" void __wrap_##symbol(T *o)    \
    {                                        \
        if (!Kept(o))                        \
            __real_##symbol(o);              \
    }

CMCP_WRAP_DECODE(ZelCmcpCommands, _Z21ZelCmcpCommandsDecodePKcjP12ZelAllocator)
CMCP_WRAP_DELETE(ZelCmcpCommands, _Z21ZelCmcpCommandsDeleteP15ZelCmcpCommands)
CMCP_WRAP_DECODE(ZelCmcpReplies, _Z20ZelCmcpRepliesDecodePKcjP12ZelAllocator)
CMCP_WRAP_DELETE(ZelCmcpReplies, _Z20ZelCmcpRepliesDeleteP14ZelCmcpReplies)
CMCP_WRAP_DECODE_CSTR(ZelPartPkgParticipantPackage, _Z31ZelParticipantPackageDecodeCStrPKcP12ZelAllocator)
CMCP_WRAP_DELETE(ZelPartPkgParticipantPackage, _Z34ZelPartPkgParticipantPackageDeleteP28ZelPartPkgParticipantPackage)
CMCP_WRAP_DECODE_CSTR(ZelSelPartPkgSelectedParticipantPackage,
                      _Z39ZelSelectedParticipantPackageDecodeCStrPKcP12ZelAllocator)
CMCP_WRAP_DELETE(ZelSelPartPkgSelectedParticipantPackage,
                 _Z45ZelSelPartPkgSelectedParticipantPackageDeleteP39ZelSelPartPkgSelectedParticipantPackage)
CMCP_WRAP_DECODE_CSTR(ZelMeshPkgMeshPackage, _Z24ZelMeshPackageDecodeCStrPKcP12ZelAllocator)
CMCP_WRAP_DELETE(ZelMeshPkgMeshPackage, _Z27ZelMeshPkgMeshPackageDeleteP21ZelMeshPkgMeshPackage)
