// The selected-participant event package: the document-level helpers beside its generated
// binding (ZelSelPartPkgSchema.h): the package version and the version check of a
// received document. No state; any thread.
#ifndef ZEL_SELECTED_PARTICIPANT_PACKAGE_H
#define ZEL_SELECTED_PARTICIPANT_PACKAGE_H

#include "ZelSelPartPkgSchema.h"
#include "ZelTypes.h"

// The package version, 2, written into the version attribute.
ZelInt32 ZelSelectedParticipantPackageGetVersion(void);
// True when the package is given and carries version 2.
ZelBool ZelSelectedParticipantPackageIsVersionSupported(const ZelSelPartPkgSelectedParticipantPackage *package);

#endif  // ZEL_SELECTED_PARTICIPANT_PACKAGE_H
