// The certificate host check over arbitrary DER certificates: the first
// byte gives the length of the host text that follows it, the rest is the
// certificate. Whatever d2i_X509 accepts is checked against the host and
// against a few fixed shapes of host (a name, an address, a wildcard-looking
// text) so that every branch of the check sees the parsed names.
#include <openssl/x509.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelCsTlsCert.h"

static void ZelFuzzCheck(X509 *certificate, const char *host, size_t length)
{
    ZelString text;
    if (ZelStringConstructCStrLen(&text, host, (ZelUint32)length, ZelAllocatorGetDefault()) == NULL)
        return;
    ZelCsTlsCertVerifyHostName(certificate, &text);
    ZelCsTlsCertVerifySubjectAltNameDns(certificate, &text);
    ZelCsTlsCertVerifyCommonName(certificate, &text);
    ZelStringDestruct(&text);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    size_t hostLength = data[0];
    if (hostLength > size - 1)
        hostLength = size - 1;
    const uint8_t *const body = data + 1 + hostLength;
    const uint8_t *der = body;  // d2i_X509 moves it past what it read
    long derLength = (long)(size - 1 - hostLength);
    // The host sits in a block of exactly its size, so an overread shows.
    char *host = (char *)malloc(hostLength ? hostLength : 1);
    memcpy(host, data + 1, hostLength);
    X509 *certificate = d2i_X509(NULL, &der, derLength);
    if (certificate != NULL)
    {
        ZelFuzzCheck(certificate, host, hostLength);
        static const char *const kShapes[] = {"tls.test", "127.0.0.1", "[::1]", "a.example.com", "*.example.com"};
        for (const char *shape : kShapes)
            ZelFuzzCheck(certificate, shape, strlen(shape));
        X509_free(certificate);
    }
    // The name comparison alone, with the host as pattern and as host.
    ZelString text;
    if (ZelStringConstructCStrLen(&text, host, (ZelUint32)hostLength, ZelAllocatorGetDefault()) != NULL)
    {
        ZelCsTlsCertCompareHostName(&text, (const char *)body, (ZelUint32)(derLength > 255 ? 255 : derLength));
        ZelStringDestruct(&text);
    }
    free(host);
    return 0;
}
