// The selected-participant package reader on arbitrary bytes, with the write-and-reread
// round trip.
#include "PackageFuzz.h"
#include "ZelSelectedParticipantPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const PackageFuzzOps<ZelSelPartPkgSelectedParticipantPackage> ops = {ZelSelectedParticipantPackageDecode, ZelSelectedParticipantPackageEncode, ZelSelPartPkgSelectedParticipantPackageDelete};
    return PackageFuzzRoundTrip(ops, data, size);
}
