// ZelCsTlsCert: whether a server certificate names the host a client meant
// to reach (RFC 6125). The TLS transport runs it after a client handshake
// whose chain verified; the conference-manager client runs it on its peer's
// certificate.
//
// A DNS host name is matched against the DNS entries of the subjectAltName
// extension; the subject's commonName entries count only when the extension
// holds no DNS entry (RFC 6125 section 6.4.4). An IP literal ("127.0.0.1",
// "[::1]" or "::1") is matched only against iPAddress entries (RFC 5280
// section 4.2.1.6), never against names. Letters compare without regard to
// case; "*" stands for the rest of the left-most label only.
//
// Messages go to the "ZelCsTls" log category. Threads: reentrant.
#ifndef ZEL_CS_TLS_CERT_H
#define ZEL_CS_TLS_CERT_H

#include <openssl/x509.h>

#include "ZelString.h"
#include "ZelTypes.h"

// The TLS log category ("ZelCsTls", "TLS Transport").
ZelInt32 ZelCsTlsGetLogCategory(void);

// False when the certificate or host name is missing or the host name is
// empty (no certificate field is read then); otherwise whether the
// certificate names the host, by the rules above.
ZelBool ZelCsTlsCertVerifyHostName(X509 *certificate, const ZelString *hostName);
// True when a DNS entry of the subjectAltName extension matches.
ZelBool ZelCsTlsCertVerifySubjectAltNameDns(X509 *certificate, const ZelString *hostName);
// True when a commonName entry of the subject matches (every one is tried).
ZelBool ZelCsTlsCertVerifyCommonName(X509 *certificate, const ZelString *hostName);
// True when an iPAddress entry of the subjectAltName extension holds exactly
// these address bytes (4 for IPv4, 16 for IPv6).
ZelBool ZelCsTlsCertVerifySubjectAltNameIp(X509 *certificate, const ZelUint8 *address, ZelUint32 length);
// Whether the host name is an IPv4 literal or an IPv6 literal (bracketed or
// not): no server name is sent for it (RFC 6066 section 3).
ZelBool ZelCsTlsCertIsIpLiteral(const ZelString *hostName);
// Whether the host name matches one certificate name (bytes and length, as
// OpenSSL stores them). A null pattern or a length of 0 answers false.
ZelBool ZelCsTlsCertCompareHostName(const ZelString *hostName, const char *pattern, ZelUint32 length);

#endif  // ZEL_CS_TLS_CERT_H
