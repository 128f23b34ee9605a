// The element names whose content is a secret (credentials, keys, salts,
// the application-control challenge and its answer, the portal's PINs, room
// keys and sign-in tokens):
// whoever logs a document or a piece of one shows their content as "***".
#ifndef ZEL_SECRET_NAMES_H
#define ZEL_SECRET_NAMES_H

#include "ZelTypes.h"

extern const char *const ZelSecretElementNames[];
extern const ZelUint32 ZelSecretElementNameCount;

// True when the element name (length bytes; a prefixed name counts by its
// local part) is one of the secret names.
ZelBool ZelIsSecretElementName(const char *name, ZelUint32 length);

#endif  // ZEL_SECRET_NAMES_H
