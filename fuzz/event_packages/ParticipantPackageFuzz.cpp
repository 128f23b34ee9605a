// The participant package reader on arbitrary bytes, with the write-and-reread
// round trip.
#include "PackageFuzz.h"
#include "ZelParticipantPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const PackageFuzzOps<ZelPartPkgParticipantPackage> ops = {ZelParticipantPackageDecode, ZelParticipantPackageEncode, ZelPartPkgParticipantPackageDelete};
    return PackageFuzzRoundTrip(ops, data, size);
}
