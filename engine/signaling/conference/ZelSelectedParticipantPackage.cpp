#include "ZelSelectedParticipantPackage.h"

ZelInt32 ZelSelectedParticipantPackageGetVersion(void)
{
    return 2;
}

ZelBool ZelSelectedParticipantPackageIsVersionSupported(const ZelSelPartPkgSelectedParticipantPackage *package)
{
    const ZelInt32 *version = ZelSelPartPkgSelectedParticipantPackageGetVersion(package);
    return version != NULL && *version == 2 ? ZEL_TRUE : ZEL_FALSE;
}
