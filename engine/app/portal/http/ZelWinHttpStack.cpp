// The HTTP stack plug-in on libcurl.
//
// One send is at most two attempts. An attempt builds a fresh easy handle
// from the session URL and the properties, performs it synchronously and
// turns libcurl's outcome into the response's status and plug-in result:
//
//   complete reply                       status of the reply, result 0
//   CURLE_PEER_FAILED_VERIFICATION (60)  408, result 60
//   CURLE_SSL_CONNECT_ERROR (35)         401 (the handshake ended in an alert)
//   CURLE_SSL_CERTPROBLEM (58)           406, result 58 (our client certificate)
//   a proxy's 407, also to CONNECT       407
//   a download its progress callback     408, result 42 (not tried again)
//   stopped (non-zero answer)
//   anything else                        408, result -1
//
// The second attempt runs with the other proxy authentication scheme after a
// 407, after a 408 through a proxy, or after a connection failure; when it
// succeeds its scheme becomes the process-wide default.
//
// Certificates are handled in libcurl's SSL_CTX hook: the extra trusted CA
// file, the forgiving verify callback of "VerifyPeer" "False", the
// configured client certificate and, when the server asks for one and none
// is configured, the on-demand choice from the personal certificate store
// (OpenSSL's client-certificate callback runs exactly then).
#include "ZelWinHttpStack.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "ZelCsTlsTrustStore.h"
#include "ZelCurlGlobal.h"
#include "ZelLog.h"
#include "win/PersonalCertificates.h"

namespace {

ZelLogLazyCategory s_category = ZEL_LOG_LAZY_CATEGORY_INIT;
std::atomic<ZelInt32> s_defaultScheme{ZEL_WIN_HTTP_AUTH_SCHEME_BASIC};
std::atomic<ZelUint32> s_connectMs{60000};
std::atomic<ZelUint32> s_stallMs{30000};

ZelInt32 Category()
{
    return ZelLogLazyCategoryGet(&s_category, "ZelWinHttp", "ZelHttpStack plug-in for Win");
}

#define WH_LOG(level, ...) ZEL_LOG_PRINTF((level), Category(), __VA_ARGS__)

const ZelUint32 kMaxCertificateName = 1023;

bool PropertyIs(const ZelHttpPropertyMap *properties, const char *name, const char *value)
{
    const char *v = ZelHttpPropertyMapGet(properties, name);
    return v != NULL && strcmp(v, value) == 0;
}

std::string Property(const ZelHttpPropertyMap *properties, const char *name)
{
    const char *v = ZelHttpPropertyMapGet(properties, name);
    return v != NULL ? v : "";
}

// "user:password" split at the first ":"; without one, all of it is the user.
void SplitCredentials(const std::string &text, std::string *user, std::string *password)
{
    size_t colon = text.find(':');
    *user = text.substr(0, colon);
    *password = colon == std::string::npos ? "" : text.substr(colon + 1);
}

// The state one attempt shares with libcurl's callbacks.
struct Attempt
{
    ZelHttpResponse *response = nullptr;
    ZelHttpPropertyMap *properties = nullptr;
    bool download = false;
    curl_off_t length = -1;  // the download's Content-Length once known; 0 or -1 unknown
    bool lengthRead = false;
    unsigned long received = 0;
    bool writeFailed = false;
    bool cancelled = false;  // the progress callback asked to stop
    CURL *curl = nullptr;
    // The stall watch: when bytes last moved either way.
    curl_off_t moved = -1;
    std::chrono::steady_clock::time_point lastMove;
    std::chrono::milliseconds stallLimit{0};
    bool stalled = false;
    // TLS.
    bool forgiveUnknownIssuer = false;
    bool forgaveIssuer = false;
    std::string caFile;
    std::shared_ptr<win::PersonalCertificate> clientCertificate;
};

// The SSL_CTX ex-data slot that leads the verify callback to its attempt
// (libcurl makes one context per connection).
int AttemptIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

size_t OnData(char *data, size_t size, size_t count, void *user)
{
    Attempt *a = static_cast<Attempt *>(user);
    size_t n = size * count;
    if (n == 0)
        return 0;
    a->received += (unsigned long)n;
    WH_LOG(ZEL_LOG_LEVEL_DEBUG, "received %lu bytes for a total of %lu so far", (unsigned long)n, a->received);
    if (a->download)
    {
        if (!a->lengthRead)
        {
            curl_off_t length = -1;
            if (curl_easy_getinfo(a->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
            {
                WH_LOG(ZEL_LOG_LEVEL_WARNING, "Error %08lx when reading len", 0ul);
                length = 0;
            }
            a->length = length;
            a->lengthRead = true;
        }
        FILE *destination = a->properties->destination;
        if (destination == NULL || fwrite(data, 1, n, destination) != n)
        {
            WH_LOG(ZEL_LOG_LEVEL_ERROR, "Error %i writing %lu bytes", destination != NULL ? ferror(destination) : -1,
                   (unsigned long)n);
            a->writeFailed = true;
            return 0;
        }
        if (a->length > 0 && a->properties->progressCallback != NULL &&
            a->properties->progressCallback(a->properties->progressData, (double)a->length, (double)a->received,
                                            0.0, 0.0) != 0)
        {
            // The caller stops the download: the transfer ends here.
            a->cancelled = true;
            return 0;
        }
        return n;
    }
    if (ZelStringAppendCStrLen(&a->response->body, data, (ZelUint32)n) == NULL)
    {
        WH_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to alloc %lu bytes", (unsigned long)n);
        a->writeFailed = true;
        return 0;
    }
    return n;
}

// The stall limit counts from the last byte sent or received; libcurl's
// own low-speed check averages over several seconds, so a sent request
// would hold it off for seconds after the peer fell silent.
int OnProgress(void *user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    Attempt *a = static_cast<Attempt *>(user);
    auto now = std::chrono::steady_clock::now();
    // Until the connection (with its TLS handshake and proxy tunnel) is
    // made, the connect time-out governs.
    curl_off_t ready = 0;
    if (curl_easy_getinfo(a->curl, CURLINFO_PRETRANSFER_TIME_T, &ready) != CURLE_OK || ready == 0)
    {
        a->lastMove = now;
        return 0;
    }
    if (received + sent != a->moved)
    {
        a->moved = received + sent;
        a->lastMove = now;
        return 0;
    }
    if (now - a->lastMove < a->stallLimit)
        return 0;
    a->stalled = true;
    return 1;
}

// The errors that mean only that the issuer is not known or signed itself:
// the scope "VerifyPeer" "False" forgives. A wrong host name is checked by
// libcurl apart from this chain walk, and every other error (expiry, a bad
// signature, a wrong purpose) still fails.
bool IsUnknownIssuer(int error)
{
    switch (error)
    {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return true;
    default:
        return false;
    }
}

int ForgivingVerify(int ok, X509_STORE_CTX *store)
{
    if (ok)
        return 1;
    int error = X509_STORE_CTX_get_error(store);
    if (!IsUnknownIssuer(error))
        return 0;
    SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    Attempt *a = ssl != nullptr ? static_cast<Attempt *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), AttemptIndex()))
                                : nullptr;
    if (a == nullptr)
        return 0;
    if (!a->forgaveIssuer)
        WH_LOG(ZEL_LOG_LEVEL_WARNING, "VerifyPeer is False: accepting a server certificate from an unknown "
                                      "authority (%s)",
               X509_verify_cert_error_string(error));
    a->forgaveIssuer = true;
    // The error stays recorded otherwise, and the verify result read after
    // the handshake would still fail the connection.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

bool UseCertificate(SSL_CTX *ctx, const win::PersonalCertificate &c)
{
    if (SSL_CTX_use_certificate(ctx, c.certificate()) != 1 || SSL_CTX_use_PrivateKey(ctx, c.key()) != 1)
        return false;
    for (X509 *extra : c.chain())
        if (SSL_CTX_add1_chain_cert(ctx, extra) != 1)
            return false;
    return true;
}

// Runs when the server asks for a certificate and none is set: the first
// smart-card-logon certificate of the store, else the first
// client-authentication one.
int OnDemandCertificate(SSL *ssl, X509 **certificate, EVP_PKEY **key)
{
    WH_LOG(ZEL_LOG_LEVEL_WARNING, "Client certificate needed");
    std::vector<std::shared_ptr<win::PersonalCertificate>> store = win::OpenPersonalCertificateStore();
    std::shared_ptr<win::PersonalCertificate> chosen;
    for (const char *usage : {win::kSmartCardLogonUsage, win::kClientAuthenticationUsage})
    {
        for (const auto &c : store)
            if (c->HasUsage(usage))
            {
                chosen = c;
                break;
            }
        if (chosen)
            break;
    }
    if (!chosen)
    {
        WH_LOG(ZEL_LOG_LEVEL_ERROR, "Error %08lx from FindCert", 0x80092004ul);
        return 0;
    }
    // The chain goes on the connection; the certificate and key are handed
    // over with a reference each.
    for (X509 *extra : chosen->chain())
        SSL_add1_chain_cert(ssl, extra);
    X509_up_ref(chosen->certificate());
    EVP_PKEY_up_ref(chosen->key());
    *certificate = chosen->certificate();
    *key = chosen->key();
    return 1;
}

// The system bundle libcurl would read: its built-in CA file. Built on the
// first request thread that needs it, after the engine's exit stop was
// registered; never destroyed, so an exit's destructors cannot free it
// under a request thread.
const std::string &SystemBundle()
{
    static const std::string &path = *new std::string([] {
        std::string found;
        if (CURL *curl = curl_easy_init())
        {
            char *info = nullptr;
            if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &info) == CURLE_OK && info != nullptr)
                found = info;
            curl_easy_cleanup(curl);
        }
        return found;
    }());
    return path;
}

// A reference to the store trusting the system bundle and caFile, shared by
// the sends that trust the same files (ZelCsTlsSharedTrustStore, with the
// flags libcurl gives the stores it fills itself); *extraRead tells whether
// caFile could be read. A bundle that cannot be read adds nothing.
X509_STORE *SharedTrustStore(const std::string &caFile, bool *extraRead)
{
    std::vector<bool> read;
    X509_STORE *store = ZelCsTlsSharedTrustStore({SystemBundle(), caFile},
                                                 X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN, &read);
    if (store == nullptr)
        return nullptr;
    if (!read[0] || (!caFile.empty() && !read[1]))
        ERR_clear_error();
    *extraRead = read[1];
    return store;
}

CURLcode OnSslContext(CURL *, void *context, void *user)
{
    SSL_CTX *ctx = static_cast<SSL_CTX *>(context);
    Attempt *a = static_cast<Attempt *>(user);
    bool extraRead = false;
    X509_STORE *store = SharedTrustStore(a->caFile, &extraRead);
    if (store == nullptr)
        return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set_cert_store(ctx, store);  // takes the reference
    if (!a->caFile.empty() && !extraRead)
        WH_LOG(ZEL_LOG_LEVEL_WARNING, "Cannot read the certificate file %s", a->caFile.c_str());
    if (a->forgiveUnknownIssuer)
    {
        if (SSL_CTX_set_ex_data(ctx, AttemptIndex(), a) != 1)
            return CURLE_SSL_CONNECT_ERROR;
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, ForgivingVerify);
    }
    if (a->clientCertificate && !UseCertificate(ctx, *a->clientCertificate))
    {
        WH_LOG(ZEL_LOG_LEVEL_ERROR, "Error %d from SetOption", (int)ERR_get_error());
        return CURLE_SSL_CERTPROBLEM;
    }
    if (!a->clientCertificate)
        SSL_CTX_set_client_cert_cb(ctx, OnDemandCertificate);
    return CURLE_OK;
}

// The configured client certificate: the client-authentication certificates
// of the store numbered in store order, named "<reversed subject>;<number>".
// Every certificate is searched.
std::shared_ptr<win::PersonalCertificate> FindAuthenticationCertificate(const std::string &name)
{
    std::vector<std::shared_ptr<win::PersonalCertificate>> store = win::OpenPersonalCertificateStore();
    int number = 0;
    for (const auto &c : store)
    {
        if (!c->HasUsage(win::kClientAuthenticationUsage))
            continue;
        std::string candidate = c->ReversedSubject() + ";" + std::to_string(number++);
        if (candidate.size() > kMaxCertificateName)
            continue;
        if (candidate == name)
            return c;
    }
    return nullptr;
}

bool IsConnectionFailure(CURLcode code)
{
    switch (code)
    {
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_LOGIN_DENIED:
        return true;
    default:
        return false;
    }
}

// One attempt with scheme for the proxy credentials. True only for a whole
// 200 reply; *connectionFailure tells the retry rule about connection
// failures.
bool ZelWinHttpSessionSendRequest_(ZelHttpSession *session, const ZelString *body, ZelHttpPropertyMap *properties,
              ZelHttpResponse *response, ZelInt32 scheme, bool *connectionFailure)
{
    *connectionFailure = false;
    response->httpStatus = 408;
    response->pluginResult = -1;

    const char *sessionUrl = ZelStringCStr(&session->url);
    std::string url = sessionUrl != NULL ? sessionUrl : "";
    ZelInt32 port = 0;
    {
        ZelString modified;
        if (ZelStringConstructDefault(&modified, ZelAllocatorGetMalloc()) == NULL)
            return false;
        ZelInt32 found = ZelHttpUrlExtractAnyPort(url.c_str(), &modified);
        if (found > 0)
        {
            WH_LOG(ZEL_LOG_LEVEL_WARNING, "Port = %d, found in url = %s", found, url.c_str());
            url = ZelStringCStr(&modified);
            WH_LOG(ZEL_LOG_LEVEL_WARNING, "Modified url = %s", url.c_str());
            port = found;
        }
        ZelStringDestruct(&modified);
    }
    if (port > 65535)
    {
        // Cut to 16 bits it would name another service.
        WH_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to connect to url: %s, using port: %d", url.c_str(), port);
        return false;
    }
    std::string rest = url;
    if (rest.compare(0, 7, "http://") == 0)
        rest.erase(0, 7);
    else if (rest.compare(0, 8, "https://") == 0)
        rest.erase(0, 8);
    size_t slash = rest.find('/');
    std::string host = rest.substr(0, slash);
    std::string object = slash == std::string::npos ? "" : rest.substr(slash + 1);

    const bool tls = PropertyIs(properties, "Connection", "Secure") || port == 443;
    const bool download = PropertyIs(properties, "FileDownload", "True");
    std::string target = std::string(tls ? "https://" : "http://") + host;
    if (port > 0)
        target += ":" + std::to_string(port);
    target += "/" + object;

    std::string soapAction = Property(properties, "SoapAction");
    const bool hasSoapAction = ZelHttpPropertyMapGet(properties, "SoapAction") != NULL;
    const char *proxyAddress = ZelHttpPropertyMapGet(properties, "WebProxyAddress");
    std::string proxy;
    if (proxyAddress != NULL)
    {
        unsigned long proxyPort = strtoul(Property(properties, "WebProxyPort").c_str(), nullptr, 10);
        if (proxyPort == 0 || proxyPort > 65535)
            proxyPort = 443;
        proxy = std::string("http://") + proxyAddress + ":" + std::to_string(proxyPort);
    }

    Attempt a;
    a.response = response;
    a.properties = properties;
    a.download = download;

    CURL *curl = curl_easy_init();
    if (curl == NULL)
    {
        WH_LOG(ZEL_LOG_LEVEL_ERROR, "WinHttpOpen() returned error!");
        return false;
    }
    a.curl = curl;
    struct curl_slist *headers = NULL;
    std::string soapHeader = "SOAPAction: \"" + soapAction + "\"";
    if (hasSoapAction)
        headers = curl_slist_append(headers, soapHeader.c_str());
    struct curl_slist *more = curl_slist_append(headers, "Content-Type: text/xml;charset=UTF-8");
    if (more != NULL)
        headers = curl_slist_append(more, "Expect:");
    if (more == NULL || headers == NULL)
    {
        curl_slist_free_all(more != NULL ? more : headers);
        curl_easy_cleanup(curl);
        return false;
    }

    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long)s_connectMs.load());
    a.stallLimit = std::chrono::milliseconds(s_stallMs.load());
    a.lastMove = std::chrono::steady_clock::now();
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &a);
    if (ZelHttpPropertyMapGet(properties, "User-Agent") != NULL)
        curl_easy_setopt(curl, CURLOPT_USERAGENT, ZelHttpPropertyMapGet(properties, "User-Agent"));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    const char *bodyText = body != NULL ? ZelStringCStr(body) : NULL;
    if (download || bodyText == NULL || ZelStringLength(body) == 0)
    {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)0);
    }
    else
    {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bodyText);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)ZelStringLength(body));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a);

    // An empty proxy text keeps libcurl from the environment's proxy.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    std::string proxyUser, proxyPassword;
    if (proxyAddress != NULL)
    {
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH,
                         scheme == ZEL_WIN_HTTP_AUTH_SCHEME_NTLM ? (long)CURLAUTH_NTLM : (long)CURLAUTH_BASIC);
        std::string info = Property(properties, "WebProxyAuthInfo");
        if (!info.empty())
        {
            SplitCredentials(info, &proxyUser, &proxyPassword);
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
        }
    }
    std::string user, password;
    SplitCredentials(Property(properties, "UserPass"), &user, &password);
    if (!user.empty())
    {
        if (tls)
        {
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, (long)CURLAUTH_BASIC);
            curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
        }
        else
            WH_LOG(ZEL_LOG_LEVEL_WARNING, "Server credentials are not sent over plain HTTP (url: %s)", url.c_str());
    }

    if (tls)
    {
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, (long)CURL_SSLVERSION_TLSv1_2);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // The trust store comes from the context hook (SharedTrustStore).
        curl_easy_setopt(curl, CURLOPT_CAINFO, (const char *)NULL);
        curl_easy_setopt(curl, CURLOPT_CAPATH, (const char *)NULL);
        curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        a.forgiveUnknownIssuer = PropertyIs(properties, "VerifyPeer", "False");
        a.caFile = Property(properties, "Certificate");
        if (PropertyIs(properties, "Cac", "True"))
        {
            const char *name = ZelHttpPropertyMapGet(properties, "CacCertificate");
            if (name == NULL)
                WH_LOG(ZEL_LOG_LEVEL_ERROR, "There is a path for Cac where we are not setting certificates");
            else
            {
                a.clientCertificate = FindAuthenticationCertificate(name);
                if (!a.clientCertificate)
                    WH_LOG(ZEL_LOG_LEVEL_ERROR, "Could not find the certificate");
            }
        }
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &a);
    }
    else if (PropertyIs(properties, "Cac", "True") && ZelHttpPropertyMapGet(properties, "CacCertificate") == NULL)
        WH_LOG(ZEL_LOG_LEVEL_ERROR, "There is a path for Cac where we are not setting certificates");

    CURLcode code = curl_easy_perform(curl);
    if (a.cancelled)
        code = CURLE_ABORTED_BY_CALLBACK;
    if (code == CURLE_ABORTED_BY_CALLBACK && a.stalled)
    {
        snprintf(errorText, sizeof(errorText), "no byte moved for %u ms", (unsigned)s_stallMs.load());
        code = CURLE_OPERATION_TIMEDOUT;
    }
    long status = 0;
    long connectStatus = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    bool answer = false;
    if (code == CURLE_OK && status > 0 && !a.writeFailed)
    {
        response->pluginResult = 0;
        response->httpStatus = (ZelInt32)status;
        WH_LOG(ZEL_LOG_LEVEL_DEBUG, "sent request with URL=%s custom HTTP header = %s response code = %u",
               url.c_str(), hasSoapAction ? soapAction.c_str() : "<>", (unsigned)status);
        if (status == 302)
        {
            struct curl_header *location = NULL;
            if (curl_easy_header(curl, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK &&
                location->value != NULL && location->value[0] != '\0')
                ZelWinHttpKeepLocation(location->value, strlen(location->value), &response->redirectUrl);
        }
        if (status == 500)
        {
            if (ZelLogGetConfidentialityLevel() == 1)
                WH_LOG(ZEL_LOG_LEVEL_ERROR, "on request: responseCode = %d ", (int)status);
            else
            {
                WH_LOG(ZEL_LOG_LEVEL_ERROR, "on request: %s ", bodyText != NULL ? bodyText : "");
                WH_LOG(ZEL_LOG_LEVEL_ERROR, "server returned: %s ", ZelStringCStr(&response->body));
            }
        }
        answer = status == 200;
    }
    else
    {
        if (status == 407 || connectStatus == 407)
            response->httpStatus = 407;
        if (code == CURLE_PEER_FAILED_VERIFICATION)
        {
            long verify = 0;
            curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
            WH_LOG(ZEL_LOG_LEVEL_WARNING, "Security error %08lx (%s)", (unsigned long)verify, errorText);
            response->pluginResult = 60;
        }
        else if (code == CURLE_SSL_CONNECT_ERROR)
        {
            WH_LOG(ZEL_LOG_LEVEL_WARNING, "Security error from receive response %08lx (%s)", (unsigned long)code,
                   errorText);
            response->httpStatus = 401;
        }
        else if (code == CURLE_SSL_CERTPROBLEM)
        {
            WH_LOG(ZEL_LOG_LEVEL_ERROR, "Error %08lx from ReceiveResponse (%s)", (unsigned long)code, errorText);
            response->pluginResult = 58;
            response->httpStatus = 406;
        }
        else if (a.cancelled)
        {
            WH_LOG(ZEL_LOG_LEVEL_INFO, "Download stopped by its progress callback after %lu bytes", a.received);
            response->pluginResult = CURLE_ABORTED_BY_CALLBACK;
        }
        else
        {
            WH_LOG(ZEL_LOG_LEVEL_WARNING, "Error %08lx from SendRequest (%s)", (unsigned long)code, errorText);
            *connectionFailure = IsConnectionFailure(code);
        }
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return answer;
}

const ZelHttpSessionOperations kSessionOperations = {
    [](ZelHttpSession *) -> ZelBool { return ZEL_TRUE; },
    [](ZelHttpSession *) {},
    ZelWinHttpSessionSendRequest,
};

const ZelHttpStackOperations kStackOperations = {ZelWinHttpSessionCreate};

}  // namespace

ZelHttpResponse *ZelHttpResponseConstruct(ZelHttpResponse *response, ZelAllocator *allocator)
{
    if (ZelStringConstructDefault(&response->body, allocator) == NULL)
        return NULL;
    if (ZelStringConstructDefault(&response->redirectUrl, allocator) == NULL)
    {
        ZelStringDestruct(&response->body);
        return NULL;
    }
    response->httpStatus = 0;
    response->pluginResult = 0;
    return response;
}

void ZelHttpResponseDestruct(ZelHttpResponse *response)
{
    ZelStringDestruct(&response->body);
    ZelStringDestruct(&response->redirectUrl);
}

ZelHttpStack *ZelWinHttpStackCreate(ZelAllocator *allocator)
{
    ZelHttpStack *stack = (ZelHttpStack *)ZelAllocatorAllocate(allocator, sizeof(ZelHttpStack));
    if (stack == NULL)
        return NULL;
    if (Category() < 0 || !ZelCurlGlobalInitialize())
    {
        ZelAllocatorDeallocate(allocator, stack, sizeof(ZelHttpStack));
        return NULL;
    }
    stack->operations = &kStackOperations;
    stack->allocator = allocator;
    return stack;
}

ZelHttpSession *ZelWinHttpSessionCreate(ZelHttpStack *, const ZelString *url, ZelAllocator *allocator)
{
    ZelHttpSession *session = (ZelHttpSession *)ZelAllocatorAllocate(allocator, sizeof(ZelHttpSession));
    if (session == NULL)
        return NULL;
    const char *text = url != NULL ? ZelStringCStr(url) : NULL;
    if (ZelStringConstructCStrLen(&session->url, text != NULL ? text : "", text != NULL ? ZelStringLength(url) : 0,
                                  allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, session, sizeof(ZelHttpSession));
        return NULL;
    }
    session->operations = &kSessionOperations;
    session->allocator = allocator;
    return session;
}

void ZelWinHttpSessionDelete(ZelHttpSession *session)
{
    if (session == NULL)
        return;
    ZelAllocator *allocator = session->allocator;
    ZelStringDestruct(&session->url);
    ZelAllocatorDeallocate(allocator, session, sizeof(ZelHttpSession));
}

ZelBool ZelWinHttpSessionSendRequest(ZelHttpSession *session, const ZelString *body, ZelHttpPropertyMap *properties,
                                     ZelHttpResponse *response)
{
    // A retried attempt starts from the body the caller handed in, so the
    // first attempt's error page is not left in front of the real reply.
    const ZelUint32 bodyStart = ZelStringLength(&response->body);
    ZelInt32 scheme = s_defaultScheme.load();
    bool connectionFailure = false;
    if (ZelWinHttpSessionSendRequest_(session, body, properties, response, scheme, &connectionFailure))
        return ZEL_TRUE;
    // A download its caller stopped is not tried again.
    if (response->pluginResult == CURLE_ABORTED_BY_CALLBACK)
        return ZEL_FALSE;
    const bool viaProxy = ZelHttpPropertyMapGet(properties, "WebProxyAddress") != NULL;
    if (!((response->httpStatus == 408 && viaProxy) || response->httpStatus == 407 || connectionFailure))
        return ZEL_FALSE;
    const ZelInt32 firstStatus = response->httpStatus;
    ZelInt32 other;
    if (scheme == ZEL_WIN_HTTP_AUTH_SCHEME_BASIC)
    {
        WH_LOG(ZEL_LOG_LEVEL_INFO, "Retry with ntlm ");
        other = ZEL_WIN_HTTP_AUTH_SCHEME_NTLM;
    }
    else
    {
        WH_LOG(ZEL_LOG_LEVEL_INFO, "Retry with basic ");
        other = ZEL_WIN_HTTP_AUTH_SCHEME_BASIC;
    }
    ZelStringErase(&response->body, bodyStart, ZEL_STRING_NPOS);
    if (ZelWinHttpSessionSendRequest_(session, body, properties, response, other, &connectionFailure))
    {
        s_defaultScheme.store(other);
        WH_LOG(ZEL_LOG_LEVEL_INFO, "Default authentication method changed: %s",
               other == ZEL_WIN_HTTP_AUTH_SCHEME_NTLM ? "WINHTTP_AUTH_SCHEME_NTLM" : "WINHTTP_AUTH_SCHEME_BASIC");
        return ZEL_TRUE;
    }
    if (firstStatus == 407)
        response->httpStatus = 407;
    return ZEL_FALSE;
}

ZelBool ZelWinHttpKeepLocation(const char *location, size_t length, ZelString *redirect)
{
    if (length > ZEL_WIN_HTTP_MAX_LOCATION)
    {
        WH_LOG(ZEL_LOG_LEVEL_ERROR, "Location of %lu bytes is longer than %d: not kept", (unsigned long)length,
               ZEL_WIN_HTTP_MAX_LOCATION);
        ZelStringAssignCStr(redirect, "");
        return ZEL_FALSE;
    }
    if (ZelStringAssignCStrLen(redirect, location, (ZelUint32)length) == NULL)
    {
        ZelStringAssignCStr(redirect, "");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelWinHttpSetTimeLimits(ZelUint32 connectMs, ZelUint32 stallMs)
{
    s_connectMs.store(connectMs);
    s_stallMs.store(stallMs);
}

ZelInt32 ZelWinHttpGetDefaultAuthScheme(void)
{
    return s_defaultScheme.load();
}

void ZelWinHttpSetDefaultAuthScheme(ZelInt32 scheme)
{
    s_defaultScheme.store(scheme == ZEL_WIN_HTTP_AUTH_SCHEME_NTLM ? ZEL_WIN_HTTP_AUTH_SCHEME_NTLM
                                                                   : ZEL_WIN_HTTP_AUTH_SCHEME_BASIC);
}
