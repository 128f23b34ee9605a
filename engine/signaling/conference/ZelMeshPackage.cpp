#include "ZelMeshPackage.h"

ZelInt32 ZelMeshPackageGetVersion(void)
{
    return 2;
}

ZelBool ZelMeshPackageIsVersionSupported(const ZelMeshPkgMeshPackage *package)
{
    const ZelInt32 *version = ZelMeshPkgMeshPackageGetVersion(package);
    return version != NULL && *version == 2 ? ZEL_TRUE : ZEL_FALSE;
}
