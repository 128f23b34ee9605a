// The certificate host check.
#include "ZelCsTlsCert.h"

#include <ctype.h>
#include <openssl/x509v3.h>
#include <string.h>

#include <atomic>

#include "ZelIpAddress.h"
#include "ZelLog.h"

#define ZEL_TLS_CERT_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsTlsGetLogCategory(), __VA_ARGS__)

ZelInt32 ZelCsTlsGetLogCategory(void)
{
    // Registered again when the log has restarted since the slot was filled.
    static ZelLogLazyCategory category = ZEL_LOG_LAZY_CATEGORY_INIT;
    return ZelLogLazyCategoryGet(&category, "ZelCsTls", "TLS Transport");
}

// The pattern is walked against the host; "*" takes the host's characters
// up to the next '.', possibly none. A "*" anywhere but the left-most label
// never matches (RFC 6125 section 6.4.3), nor does a pattern that ends in
// "*" once the host is used up before it.
ZelBool ZelCsTlsCertCompareHostName(const ZelString *hostName, const char *pattern, ZelUint32 length)
{
    if (pattern == NULL || length == 0)
        return ZEL_FALSE;
    const char *host = hostName != NULL ? ZelStringCStr(hostName) : "";
    ZelUint32 hostLength = hostName != NULL ? ZelStringLength(hostName) : 0;
    ZelUint32 h = 0;
    ZelUint32 i = 0;
    bool firstLabel = true;
    bool matched = true;
    while (true)
    {
        if (pattern[i] == '*')
        {
            if (!firstLabel)
            {
                matched = false;
                break;
            }
            while (h < hostLength && host[h] != '.')
                h++;
        }
        else
        {
            if (h >= hostLength ||
                tolower((unsigned char)pattern[i]) != tolower((unsigned char)host[h]))
            {
                matched = false;
                break;
            }
            if (pattern[i] == '.')
                firstLabel = false;
            h++;
        }
        i++;
        if (h >= hostLength || i >= length)
            break;
    }
    if (matched && h >= hostLength && i >= length)
        return ZEL_TRUE;
    ZEL_TLS_CERT_LOG(ZEL_LOG_LEVEL_DEBUG, "TlsCertCompareHostName: comparison failed (hostName=%s, dnsName=%.*s).",
                     host, (int)length, pattern);
    return ZEL_FALSE;
}

// Walks the DNS entries; *dnsFound counts them. -1 when the list cannot be
// read, else whether one matched.
static int ZelCsTlsCertMatchSanDns_(X509 *certificate, const ZelString *hostName, int *dnsFound, bool *hasExtension)
{
    *dnsFound = 0;
    GENERAL_NAMES *names = (GENERAL_NAMES *)X509_get_ext_d2i(certificate, NID_subject_alt_name, NULL, NULL);
    *hasExtension = names != NULL;
    if (names == NULL)
        return 0;
    int result = 0;
    int count = sk_GENERAL_NAME_num(names);
    for (int i = 0; i < count && result == 0; i++)
    {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
        if (name == NULL)
        {
            result = -1;
            break;
        }
        if (name->type != GEN_DNS || name->d.dNSName == NULL)
            continue;
        (*dnsFound)++;
        if (ZelCsTlsCertCompareHostName(hostName, (const char *)ASN1_STRING_get0_data(name->d.dNSName),
                                        (ZelUint32)ASN1_STRING_length(name->d.dNSName)))
            result = 1;
    }
    sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
    return result;
}

// The DNS entries' verdict with its logs; *dnsFound counts the entries.
static bool ZelCsTlsCertSanDns_(X509 *certificate, const ZelString *hostName, int *dnsFound)
{
    bool hasExtension = false;
    int result = ZelCsTlsCertMatchSanDns_(certificate, hostName, dnsFound, &hasExtension);
    if (!hasExtension)
        ZEL_TLS_CERT_LOG(ZEL_LOG_LEVEL_DEBUG,
                         "TlsCertVerifySubjectAltNameDns: certificate does not have a subjectAltName extention, "
                         "verification failed.");
    else if (result < 0)
        ZEL_TLS_CERT_LOG(ZEL_LOG_LEVEL_ERROR,
                         "TlsCertVerifySubjectAltNameDns: error reading name list, verification failed.");
    else if (result == 0)
        ZEL_TLS_CERT_LOG(ZEL_LOG_LEVEL_DEBUG, "TlsCertVerifySubjectAltNameDns: verification failed (dnsFound=%d).",
                         *dnsFound);
    return result == 1;
}

ZelBool ZelCsTlsCertVerifySubjectAltNameDns(X509 *certificate, const ZelString *hostName)
{
    int dnsFound = 0;
    return ZelCsTlsCertSanDns_(certificate, hostName, &dnsFound);
}

ZelBool ZelCsTlsCertVerifySubjectAltNameIp(X509 *certificate, const ZelUint8 *address, ZelUint32 length)
{
    GENERAL_NAMES *names = (GENERAL_NAMES *)X509_get_ext_d2i(certificate, NID_subject_alt_name, NULL, NULL);
    int ipFound = 0;
    bool matched = false;
    if (names != NULL)
    {
        int count = sk_GENERAL_NAME_num(names);
        for (int i = 0; i < count && !matched; i++)
        {
            const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
            if (name == NULL || name->type != GEN_IPADD || name->d.iPAddress == NULL)
                continue;
            ipFound++;
            matched = (ZelUint32)ASN1_STRING_length(name->d.iPAddress) == length &&
                      memcmp(ASN1_STRING_get0_data(name->d.iPAddress), address, length) == 0;
        }
        sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
    }
    if (!matched)
        ZEL_TLS_CERT_LOG(ZEL_LOG_LEVEL_DEBUG, "TlsCertVerifySubjectAltNameIp: verification failed (ipFound=%d).",
                         ipFound);
    return matched;
}

ZelBool ZelCsTlsCertVerifyCommonName(X509 *certificate, const ZelString *hostName)
{
    X509_NAME *subject = X509_get_subject_name(certificate);
    if (subject == NULL)
    {
        ZEL_TLS_CERT_LOG(ZEL_LOG_LEVEL_DEBUG,
                         "TlsCertVerifyCommonName: certificate does not have a subjectName field, verification failed.");
        return ZEL_FALSE;
    }
    int commonNameFound = 0;
    int count = X509_NAME_entry_count(subject);
    for (int i = 0; i < count; i++)
    {
        X509_NAME_ENTRY *entry = X509_NAME_get_entry(subject, i);
        if (entry == NULL)
        {
            ZEL_TLS_CERT_LOG(ZEL_LOG_LEVEL_ERROR,
                             "TlsCertVerifyCommonName: error reading subjectName list, verification failed.");
            return ZEL_FALSE;
        }
        ASN1_OBJECT *object = X509_NAME_ENTRY_get_object(entry);
        ASN1_STRING *value = X509_NAME_ENTRY_get_data(entry);
        if (object == NULL || value == NULL)
        {
            ZEL_TLS_CERT_LOG(ZEL_LOG_LEVEL_ERROR,
                             "TlsCertVerifyCommonName: error reading subjectName field, verification failed.");
            return ZEL_FALSE;
        }
        if (OBJ_obj2nid(object) != NID_commonName)
            continue;
        commonNameFound++;
        if (ZelCsTlsCertCompareHostName(hostName, (const char *)ASN1_STRING_get0_data(value),
                                        (ZelUint32)ASN1_STRING_length(value)))
            return ZEL_TRUE;
    }
    ZEL_TLS_CERT_LOG(ZEL_LOG_LEVEL_DEBUG, "TlsCertVerifyCommonName: verification failed (commonNameFound=%d).",
                     commonNameFound);
    return ZEL_FALSE;
}

// An IPv4 literal, or an IPv6 literal with or without its brackets.
static bool ZelCsTlsCertParseIpLiteral_(const ZelString *hostName, ZelIpAddress *address)
{
    const char *text = ZelStringCStr(hostName);
    ZelUint32 length = ZelStringLength(hostName);
    if (length >= 2 && text[0] == '[' && text[length - 1] == ']')
        return ZelIpAddressConstructFromCStrLen(address, text + 1, length - 2) != NULL &&
               address->family == ZEL_IPADDRESSFAMILY_IPV6;
    return ZelIpAddressConstructFromCStrLen(address, text, length) != NULL;
}

ZelBool ZelCsTlsCertIsIpLiteral(const ZelString *hostName)
{
    ZelIpAddress ip;
    return hostName != NULL && ZelCsTlsCertParseIpLiteral_(hostName, &ip);
}

ZelBool ZelCsTlsCertVerifyHostName(X509 *certificate, const ZelString *hostName)
{
    if (certificate == NULL || hostName == NULL || ZelStringLength(hostName) == 0)
        return ZEL_FALSE;
    ZelIpAddress ip;
    if (ZelCsTlsCertParseIpLiteral_(hostName, &ip))
        return ZelCsTlsCertVerifySubjectAltNameIp(certificate, ip.bytes,
                                                  ip.family == ZEL_IPADDRESSFAMILY_IPV4 ? 4u : 16u);
    int dnsFound = 0;
    if (ZelCsTlsCertSanDns_(certificate, hostName, &dnsFound))
        return ZEL_TRUE;
    // A certificate that names DNS hosts is judged by them alone.
    if (dnsFound > 0)
        return ZEL_FALSE;
    return ZelCsTlsCertVerifyCommonName(certificate, hostName);
}
