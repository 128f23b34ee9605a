// Machine information the portal is told: the operating-system code and the
// machine model.
//
// The version query stands in for the system's: it reports 6.2 (what the
// system tells a process without a compatibility manifest) and the real
// version 10.0, both replaceable by a test hook. The model comes from the
// system-information key of HKEY_LOCAL_MACHINE. Any thread.
#ifndef SARVO_CLIENT_MACHINE_INFORMATION_H
#define SARVO_CLIENT_MACHINE_INFORMATION_H

#include "ZelTypes.h"

// 7, 1, 6, 5, 2 for 5.0 to 6.1; for 6.2: 3 (real 6.2 or no answer), 4 (real
// 6.3), 12 (anything else); 13 for any other reported version.
ZelInt32 SarvoClientMachineInformationGetOsVersion(void);
// Leaves both unchanged when there is no real-version answer.
void SarvoClientMachineInformationGetRealOsVersion(ZelUint32 *major, ZelUint32 *minor);
ZelBool SarvoClientMachineInformationIsOsVersionAtLeast(ZelUint32 major, ZelUint32 minor);
ZelBool SarvoClientMachineInformationIsWindows8Point1OrLater(void);
ZelBool SarvoClientMachineInformationIsWindows8OrLater(void);
// ZEL_FALSE when size is below 24; else a text of at most 23 bytes.
ZelBool SarvoClientMachineInformationGetSystsemModel(char *text, ZelUint32 size);

// Test hook: the reported version and the real one (hasReal false: the real
// query gives no answer).
void SarvoClientMachineInformationSetVersionForTest(ZelUint32 major, ZelUint32 minor, ZelBool hasReal,
                                                    ZelUint32 realMajor, ZelUint32 realMinor);

#endif  // SARVO_CLIENT_MACHINE_INFORMATION_H
