// The endpoint-identifier provider: this endpoint's identifier text, the
// 16-byte companion value that goes with it, and the MAC-address text of the
// first adapter that has one.
//
// The identifier is derived once per user from /etc/machine-id and the user's
// id, so every user of a machine has a different, stable one. The companion
// value is 16 random bytes made on first use and kept (0600) in the user's
// local data folder; losing it changes the protected values' cipher, as
// moving to another endpoint does. Any thread; the first successful answer
// is cached for the life of the process.
#ifndef APP_ENDPOINT_IDENTIFIER_H
#define APP_ENDPOINT_IDENTIFIER_H

#include "ZelTypes.h"

// The longest identifier text and MAC text, without the NUL.
#define APP_ENDPOINT_IDENTIFIER_MAX 51u
#define APP_ENDPOINT_MAC_TEXT_MAX 34u

// Fills identifier (at least 52 bytes) and companion; ZEL_FALSE when the
// provider has nothing to give (no machine id, or no companion file can be
// made). Asked again after a failure.
ZelBool AppEndpointIdentifierGet(char *identifier, ZelUint8 companion[16]);

// The MAC text ("AA-BB-CC-DD-EE-FF") of the first adapter other than
// loopback with a hardware address, into text (at least 35 bytes); ZEL_FALSE
// when there is none.
ZelBool AppEndpointIdentifierGetMacText(char *text);

// Test hooks: make the provider fail (or answer again), and forget the cached
// answer so the next call derives it afresh.
void AppEndpointIdentifierSetFailForTest(ZelBool fail);
void AppEndpointIdentifierResetForTest(void);
// Answers with this identifier and companion from now on (until reset).
void AppEndpointIdentifierSetForTest(const char *identifier, const ZelUint8 companion[16]);

#endif  // APP_ENDPOINT_IDENTIFIER_H
