// The participant event package: the document-level helpers beside its generated
// binding (ZelPartPkgSchema.h): the package version and the version check of a
// received document. No state; any thread.
#ifndef ZEL_PARTICIPANT_PACKAGE_H
#define ZEL_PARTICIPANT_PACKAGE_H

#include "ZelPartPkgSchema.h"
#include "ZelTypes.h"

// The package version, 4, written into the version attribute.
ZelInt32 ZelParticipantPackageGetVersion(void);
// True when the package is given and carries version 4.
ZelBool ZelParticipantPackageIsVersionSupported(const ZelPartPkgParticipantPackage *package);

#endif  // ZEL_PARTICIPANT_PACKAGE_H
