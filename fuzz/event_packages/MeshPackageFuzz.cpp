// The mesh package reader on arbitrary bytes, with the write-and-reread
// round trip.
#include "PackageFuzz.h"
#include "ZelMeshPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const PackageFuzzOps<ZelMeshPkgMeshPackage> ops = {ZelMeshPackageDecode, ZelMeshPackageEncode, ZelMeshPkgMeshPackageDelete};
    return PackageFuzzRoundTrip(ops, data, size);
}
