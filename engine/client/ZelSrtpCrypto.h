// The AES counter-mode cipher and HMAC-SHA1 authenticator that the SRTP
// plug-in installs into libsrtp's crypto kernel in place of libsrtp's own.
// AES-CM keystream blocks (RFC 3711 section 4.1.1) and the key derivation run
// on the first; SRTP and SRTCP tags (RFC 3711 section 4.2.1) on the second.
//
// libsrtp refuses one type object under two identifiers, so the cipher has
// one type for the 128-bit identifier and one for the 256-bit one; both
// accept any of the three AES key sizes and differ only in their test data.
// The reference counts are process-wide atomics (libsrtp allocates from the
// protecting and unprotecting threads at once).
#ifndef ZEL_SRTP_CRYPTO_H
#define ZEL_SRTP_CRYPTO_H

#include <srtp2/auth.h>
#include <srtp2/cipher.h>

#include "ZelTypes.h"

extern const srtp_cipher_type_t sarvo_aes_icm;
extern const srtp_cipher_type_t sarvo_aes_icm_256;
extern const srtp_auth_type_t sarvo_hmac_sha1;

// Live ciphers (of both cipher types) and authenticators.
ZelInt32 ZelSrtpCipherRefCount(void);
ZelInt32 ZelSrtpAuthRefCount(void);

#endif  // ZEL_SRTP_CRYPTO_H
