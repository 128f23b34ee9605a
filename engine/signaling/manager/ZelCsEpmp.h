// The conference-manager protocol's message module: the protocol version that
// every outgoing message carries, the compatibility modes for older managers
// and the check of a received version.
//
// Threads: the mode and the version are set once while the client starts,
// before any message is built, and only read afterwards; nothing is locked.
#ifndef ZEL_CS_EPMP_H
#define ZEL_CS_EPMP_H

#include "ZelString.h"
#include "ZelTypes.h"

// Reference-counted start and stop of the module and what it stands on.
ZelBool ZelCsEpmpInitialize(void);
void ZelCsEpmpUninitialize(void);

// The category "ZelCsEpmp" of the module's and the protocol client's records.
ZelInt32 ZelCsEpmpGetLogCategory(void);

// The version text in use ("1.6.2" unless a mode or an override changed it).
const ZelString *ZelCsEpmpGetVersionStr(void);
const char *ZelCsEpmpGetVersionCStr(void);
// The four numbers of the version in use; any output may be null.
void ZelCsEpmpGetVersionNumbers(ZelUint32 *major, ZelUint32 *minor, ZelUint32 *third, ZelUint32 *fourth);

// 0 ("1.6.2"), 204 ("1.05") or 214 ("1.06"); any other mode is refused.
ZelBool ZelCsEpmpSetCompatibilityMode(ZelUint32 mode);
ZelUint32 ZelCsEpmpGetCompatibilityMode(void);
// Stamps "1.6.2" (0) or "1.06" (214) on outgoing messages without changing
// the mode; any other value is refused.
ZelBool ZelCsEpmpOverrideVersionStr(ZelUint32 value);

// Up to four dot-separated decimal fields; missing fields read 0. False for
// null and for an empty first field. Any output may be null.
ZelBool ZelCsEpmpParseVersion(const ZelString *version, ZelUint32 *major, ZelUint32 *minor, ZelUint32 *third,
                              ZelUint32 *fourth);
// True when the version parses and its first two numbers equal the module's.
ZelBool ZelCsEpmpVersionIsCompatible(const ZelString *version);

#endif  // ZEL_CS_EPMP_H
