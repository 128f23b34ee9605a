// The plain records in which the conference membership hands its listener
// the roster, the meshes and the showSelected generation requests, and the
// module start of what they stand on.
#ifndef ZEL_MEMBERSHIP_RECORDS_H
#define ZEL_MEMBERSHIP_RECORDS_H

#include "ZelGenerationRequest.h"
#include "ZelMesh.h"
#include "ZelRosterParticipant.h"

// Starts, on the first call, the runtime utilities, the OS layer, the XML
// binding runtime and the session-control binding module, in that order;
// later calls count. False (nothing left started) when one fails.
ZelBool ZelMembershipRecordsInitialize(void);
// Undoes one ZelMembershipRecordsInitialize; the last stops them in reverse.
void ZelMembershipRecordsUninitialize(void);

#endif  // ZEL_MEMBERSHIP_RECORDS_H
