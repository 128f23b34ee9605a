#include "ZelParticipantPackage.h"

ZelInt32 ZelParticipantPackageGetVersion(void)
{
    return 4;
}

ZelBool ZelParticipantPackageIsVersionSupported(const ZelPartPkgParticipantPackage *package)
{
    const ZelInt32 *version = ZelPartPkgParticipantPackageGetVersion(package);
    return version != NULL && *version == 4 ? ZEL_TRUE : ZEL_FALSE;
}
