// The vector of URIs.
#include "ZelUriVector.h"

#include "ZelVectorImpl.h"

namespace {

struct ZelUriOps
{
    static constexpr bool kPlain = false;
    static ZelUri *CopyConstruct(ZelUri *destination, const ZelUri *source)
    {
        return ZelUriConstructCopy(destination, source);
    }
    static ZelUri *Assign(ZelUri *destination, const ZelUri *source) { return ZelUriAssign(destination, source); }
    static void Destruct(ZelUri *uri) { ZelUriDestruct(uri); }
    static ZelBool Equal(const ZelUri *a, const ZelUri *b) { return ZelUriEqual(a, b); }
};

}  // namespace

ZEL_VECTOR_DEFINE(ZelUri, ZelUriOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelUri)
