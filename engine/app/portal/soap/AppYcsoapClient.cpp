/*
 * Sends SOAP requests and file downloads to the portal over one process-wide HTTP stack, then
 * turns replies and faults into numeric results. AppYcsoapClientInitialize must run first, since
 * without a stack each send ends in 2000. A caller fills a request context, DoSoapRequest builds
 * the URL and the property map from it, and the reply text then goes through ParseResponse and,
 * for faults, ParseFaultResponse. Downloads share the connection properties but write to the
 * caller's stream. Log lines that carry request, reply or fault text go through the masking
 * helper.
 */
#include "AppYcsoapClient.h"

#include <openssl/crypto.h>
#include <stdarg.h>
#include <string.h>

#include <atomic>

#include "AppYcsoapFrame.h"
#include "ZelProtocolStack.h"
#include "ZelStr.h"
#include "ZelWinHttpStack.h"

namespace {

ZelLogLazyCategory s_category = ZEL_LOG_LAZY_CATEGORY_INIT;
ZelAllocator *s_allocator = nullptr;
// Null before AppYcsoapClientInitialize and after AppYcsoapClientUninitialize. Both senders test
// for that and report 2000 instead of using it.
ZelHttpStack *s_stack = nullptr;
// Set by the first request of the process, which writes the TLS report.
std::atomic<bool> s_tlsReported{false};
// The endpoint-details requests' enable value; true until set at start.
std::atomic<bool> s_endpointEnable{true};

// Only DoSoapRequest calls this, so a process that does nothing but downloads writes no report.
void TlsReport()
{
    // The exchange sets the flag and reads its old value in one step, so of several threads
    // starting together just one sees false and writes the lines.
    if (s_tlsReported.exchange(true))
        return;
    AppYcsoapLog(ZEL_LOG_LEVEL_DEBUG, "ssl_log", "SSL Version:    %s", OpenSSL_version(OPENSSL_VERSION));
    AppYcsoapLog(ZEL_LOG_LEVEL_DEBUG, "ssl_log", "SSL Flags:      %s", OpenSSL_version(OPENSSL_CFLAGS));
    AppYcsoapLog(ZEL_LOG_LEVEL_DEBUG, "ssl_log", "SSL Build Date: %s", OpenSSL_version(OPENSSL_BUILT_ON));
    AppYcsoapLog(ZEL_LOG_LEVEL_DEBUG, "ssl_log", "SSL Platform:   %s", OpenSSL_version(OPENSSL_PLATFORM));
    AppYcsoapLog(ZEL_LOG_LEVEL_DEBUG, "ssl_log", "SSL Dir:        %s", OpenSSL_version(OPENSSL_DIR));
}

using ycsoapframe::Given;

// The properties a SOAP request and a download share after their own:
// the web proxy and the connection kind with its TLS settings.
bool SetConnectionProperties(const AppYcsoapRequestContext *context, bool secure, ZelHttpPropertyMap *map,
                             ZelString *scratch)
{
    // In each step below the insert stands before "&& ok", so it runs even after an earlier
    // failure, and one failure keeps ok false to the end. The callers then refuse to send.
    bool ok = true;
    if (Given(context->webProxyAddress))
        ok = ZelHttpPropertyMapInsert("WebProxyAddress", map, context->webProxyAddress) && ok;
    if (Given(context->webProxyPort))
        ok = ZelHttpPropertyMapInsert("WebProxyPort", map, context->webProxyPort) && ok;
    // The user name alone decides whether proxy credentials are sent. With an empty password the
    // value is the name followed by a colon, such as "bob:".
    if (Given(context->webProxyUserName))
    {
        ok = ZelStringAssignFormatted(scratch, "%s:%s", context->webProxyUserName, context->webProxyPassword) !=
                 nullptr &&
             ZelHttpPropertyMapInsert("WebProxyAuthInfo", map, ZelStringCStr(scratch)) && ok;
    }
    // The certificate file and the peer check are passed only for an https address. A plain
    // connection gets neither property.
    if (secure)
    {
        ok = ZelHttpPropertyMapInsert("Connection", map, "Secure") && ok;
        // Exactly 1 turns the check on. Any other value, 2 included, gives "False".
        ok = ZelHttpPropertyMapInsert("VerifyPeer", map, context->verifyPeer == 1 ? "True" : "False") && ok;
        ok = ZelHttpPropertyMapInsert("Certificate", map, context->certificateFile) && ok;
    }
    else
    {
        ok = ZelHttpPropertyMapInsert("Connection", map, "NonSecure") && ok;
    }
    return ok;
}

// Posts body to url with the properties; the frame's steps around the send.
ZelInt32 DoHttpPluginSoapRequest(AppYcsoapRequestContext *context, const ZelString *url, const char *soapAction,
                                 const ZelString *request, ZelString *reply, ZelInt32 *status,
                                 ZelHttpPropertyMap *properties, ZelString *redirect)
{
    static const char kFunction[] = "DoHttpPluginSoapRequest";
    // Reading the pointer once makes the null test and the later calls use the same stack.
    ZelHttpStack *stack = s_stack;
    if (stack == nullptr)
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "HttpStackGetBase failed!");
        return APP_YCSOAP_RESULT_NOT_SENT;
    }
    // The send works on its own copy, which leaves the caller's request intact for DoSoapRequest
    // to log after a status of 500.
    ZelString body;
    if (ZelStringConstructCopy(&body, request) == nullptr)
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "HttpRequestSetBody returned error!");
        return APP_YCSOAP_RESULT_NOT_SENT;
    }
    // From here each failure must undo what was already made: the session through
    // ZelWinHttpSessionDelete, then the body. *status is still the 0 that DoSoapRequest put there.
    ZelHttpSession *session = stack->operations->sessionCreate(stack, url, context->allocator);
    if (session == nullptr)
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "Could not create http session %s", ZelStringCStr(url));
        ZelStringDestruct(&body);
        return APP_YCSOAP_RESULT_NOT_SENT;
    }
    ZelHttpResponse response;
    if (ZelHttpResponseConstruct(&response, context->allocator) == nullptr)
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "HttpRequestSetBody returned error!");
        ZelWinHttpSessionDelete(session);
        ZelStringDestruct(&body);
        return APP_YCSOAP_RESULT_NOT_SENT;
    }
    // A failed send does not return early. The response may still hold a status, a body and a
    // plug-in result, and the code below hands all three on.
    if (!session->operations->sendRequest(session, &body, properties, &response))
    {
        *status = response.httpStatus;
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "Soap Request %s failed, result code %d",
                     soapAction != nullptr ? soapAction : "<>", *status);
        // The redirect target is filled only here, when the send reports failure with status 302.
        // In all other cases the caller's string is left as it was, so it should hold a known
        // value beforehand. A failed copy is logged but does not change the result.
        if (*status == 302 && redirect != nullptr && ZelStringAssign(redirect, &response.redirectUrl) == nullptr)
            AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "ZelStringAssign failed for redirect URL");
    }
    *status = response.httpStatus;
    ZelInt32 result = response.pluginResult;
    // The reply must be copied before the response is destructed. If the copy fails the result
    // becomes 2000 although the request has gone out, so 2000 does not prove that the server never
    // handled it.
    if (ZelStringAssign(reply, &response.body) == nullptr)
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "ZelStringAssign failed for HTTP response");
        result = APP_YCSOAP_RESULT_NOT_SENT;
    }
    ZelHttpResponseDestruct(&response);
    // One session per request, never used again.
    ZelWinHttpSessionDelete(session);
    ZelStringDestruct(&body);
    return result;
}

}  // namespace

// Logging ---------------------------------------------------------------------------

ZelInt32 AppYcsoapClientGetLogCategory(void)
{
    return ZelLogLazyCategoryGet(&s_category, "AppYcsoapClient", "YCSOAP Protocol Client");
}

// The level is tested before any formatting, so a disabled level costs little. The file and line
// recorded are those of this function for every caller, which leaves the function argument to tell
// where a message came from.
void AppYcsoapLog(ZelLogLevel level, const char *function, const char *format, ...)
{
    ZelInt32 category = AppYcsoapClientGetLogCategory();
    if (!ZelLogIsEnabled(level, category))
        return;
    va_list arguments;
    va_start(arguments, format);
    ZelLogVPrintf(level, category, __FILE__, __LINE__, function, format, arguments);
    va_end(arguments);
}

// Only text is masked; head and tail are written as given. Anything received from or sent to the
// portal therefore belongs in text.
void AppYcsoapLogMasked(ZelLogLevel level, const char *function, const char *head, const char *text,
                        const char *tail)
{
    if (!ZelLogIsEnabled(level, AppYcsoapClientGetLogCategory()))
        return;
    ZelString masked;
    ZelStringConstructDefault(&masked, ZelLogGetAllocator());
    if (text == nullptr)
        text = "";
    // When masking fails nothing is logged, so unmasked text never takes its place. The masked
    // text is passed as an argument and not as the format, so a "%" inside it stays plain text.
    if (ZelProtocolStackMaskSecrets(text, (ZelUint32)strlen(text), &masked, nullptr))
        AppYcsoapLog(level, function, "%s%s%s", head, ZelStringCStr(&masked), tail);
    ZelStringDestruct(&masked);
}

// size counts the terminator, so a field of 9 keeps at most 8 characters and a longer text is cut
// without any report.
void AppYcsoapCopy(char *to, size_t size, const char *from)
{
    ZelStrLCpy(to, from != nullptr ? from : "", (ZelUint32)size);
}

// Module ------------------------------------------------------------------------------

ZelBool AppYcsoapClientInitialize(void)
{
    // Without a log category the start fails before a stack exists, so there is nothing to give
    // back.
    if (AppYcsoapClientGetLogCategory() == ZEL_LOG_CATEGORY_INVALID)
        return ZEL_FALSE;
    s_allocator = ZelAllocatorGetDefault();
    s_stack = ZelWinHttpStackCreate(s_allocator);
    if (s_stack == nullptr)
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, __func__, "ZelAllocatorAllocate failed for httpStack!");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void AppYcsoapClientUninitialize(void)
{
    // The stack is returned to the allocator it carries itself, not to s_allocator. Clearing the
    // pointer afterwards is what makes a second call do nothing and later sends end in 2000.
    if (s_stack != nullptr)
        ZelAllocatorDeallocate(s_stack->allocator, s_stack, sizeof(ZelHttpStack));
    s_stack = nullptr;
}

// The previous stack is handed over to the test, which must put it back before
// AppYcsoapClientUninitialize, because that call frees whichever stack is set at the time.
ZelHttpStack *AppYcsoapClientSetHttpStackForTest(ZelHttpStack *stack)
{
    ZelHttpStack *previous = s_stack;
    s_stack = stack;
    return previous;
}

void AppYcsoapClientResetTlsReportForTest(void) { s_tlsReported.store(false); }

// Context -----------------------------------------------------------------------------

AppYcsoapRequestContext *AppYcsoapRequestContextConstruct(AppYcsoapRequestContext *context, ZelAllocator *allocator,
                                                          const char *portalAddress, const char *servicePath,
                                                          const char *userName, const char *password,
                                                          const char *webProxyAddress, const char *webProxyPort,
                                                          const char *webProxyUserName,
                                                          const char *webProxyPassword, ZelUint8 verifyPeer)
{
    // The certificate file, CAC certificate, versions, CDR level and endpoint flag are not touched
    // here. DoSoapRequest reads the certificate file for https and the CAC certificate for the CAC
    // service, so the caller must zero the context first or set those fields before sending.
    context->allocator = allocator;
    AppYcsoapRequestContextSetServer(context, portalAddress, servicePath, userName, password);
    AppYcsoapRequestContextSetWebProxy(context, webProxyAddress, webProxyPort, webProxyUserName, webProxyPassword);
    context->verifyPeer = verifyPeer;
    return context;
}

void AppYcsoapRequestContextSetServer(AppYcsoapRequestContext *context, const char *portalAddress,
                                      const char *servicePath, const char *userName, const char *password)
{
    // sizeof gives the full field size here because the members are arrays. If one became a
    // pointer, the copy would be cut to the size of a pointer.
    AppYcsoapCopy(context->portalAddress, sizeof context->portalAddress, portalAddress);
    AppYcsoapCopy(context->servicePath, sizeof context->servicePath, servicePath);
    AppYcsoapCopy(context->userName, sizeof context->userName, userName);
    AppYcsoapCopy(context->password, sizeof context->password, password);
}

void AppYcsoapRequestContextSetWebProxy(AppYcsoapRequestContext *context, const char *address, const char *port,
                                        const char *userName, const char *password)
{
    AppYcsoapCopy(context->webProxyAddress, sizeof context->webProxyAddress, address);
    AppYcsoapCopy(context->webProxyPort, sizeof context->webProxyPort, port);
    AppYcsoapCopy(context->webProxyUserName, sizeof context->webProxyUserName, userName);
    AppYcsoapCopy(context->webProxyPassword, sizeof context->webProxyPassword, password);
}

// Lets one context reach another service of the same portal. Address, credentials and proxy stay
// as they are, and the next DoSoapRequest builds its URL from the new path.
void AppYcsoapRequestContextSetService(AppYcsoapRequestContext *context, const char *servicePath)
{
    AppYcsoapCopy(context->servicePath, sizeof context->servicePath, servicePath);
}

void AppYcsoapRequestContextSetCertificate(AppYcsoapRequestContext *context, const char *file)
{
    AppYcsoapCopy(context->certificateFile, sizeof context->certificateFile, file);
}

void AppYcsoapRequestContextSetNamespaceVersion(AppYcsoapRequestContext *context, const char *version)
{
    AppYcsoapCopy(context->namespaceVersion, sizeof context->namespaceVersion, version);
}

void AppYcsoapRequestContextSetPortalVersion(AppYcsoapRequestContext *context, const char *version)
{
    AppYcsoapCopy(context->portalVersion, sizeof context->portalVersion, version);
}

// Sent only while the service path starts with "SarvoPortalCACService"; for other services the
// field has no effect on the request.
void AppYcsoapRequestContextSetCacCertificate(AppYcsoapRequestContext *context, const char *certificate)
{
    AppYcsoapCopy(context->cacCertificate, sizeof context->cacCertificate, certificate);
}

void AppYcsoapRequestContextSetCdrLevel(AppYcsoapRequestContext *context, ZelInt32 level)
{
    context->cdrLevel = level;
}

void AppYcsoapRequestContextSetEndpointDetails(AppYcsoapRequestContext *context, ZelUint8 flag)
{
    context->endpointDetails = flag;
}

// Sending -----------------------------------------------------------------------------

ZelInt32 DoSoapRequest(AppYcsoapRequestContext *context, const char *soapAction, const ZelString *request,
                       ZelString *reply, ZelInt32 *status, ZelString *redirect)
{
    static const char kFunction[] = "DoSoapRequest";
    *status = 0;
    TlsReport();
    // The scheme tests are case-sensitive: "HTTPS://" counts as no scheme.
    bool secure = strncmp(context->portalAddress, "https", 5) == 0;
    // The slash is added to the context itself, so a second request finds it there and adds none.
    // The size test leaves room for the slash and the terminator: a text of 255 characters still
    // gets its slash, one of 256 fills the 257 bytes and stays as it is.
    size_t length = strlen(context->portalAddress);
    if ((length == 0 || context->portalAddress[length - 1] != '/') && length + 1 < sizeof context->portalAddress)
    {
        context->portalAddress[length] = '/';
        context->portalAddress[length + 1] = '\0';
    }
    ZelString url;
    const char *scheme = secure || strncmp(context->portalAddress, "http", 4) == 0 ? "" : "http://";
    if (ZelStringConstructFormatted(&url, context->allocator, "%s%s%s", scheme, context->portalAddress,
                                    context->servicePath) == nullptr)
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "ZelStringConstructFormatted() returned error!");
        return APP_YCSOAP_RESULT_NOT_SENT;
    }
    // The level is tested here as well so that the heading is not built for nothing. If the
    // heading cannot be made, only the log line is lost and the request still goes out.
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_SENT, AppYcsoapClientGetLogCategory()))
    {
        ZelString head;
        if (ZelStringConstructFormatted(&head, ZelLogGetAllocator(), "URL = %s data to send:\n",
                                        ZelStringCStr(&url)) != nullptr)
        {
            AppYcsoapLogMasked(ZEL_LOG_LEVEL_SENT, kFunction, ZelStringCStr(&head), ZelStringCStr(request), "");
            ZelStringDestruct(&head);
        }
    }
    ZelString credentials;
    // Either name or password missing gives an empty "UserPass", never half a pair such as "bob:".
    // AppYcsoapGetFileDownload differs: it sends the name alone when there is no password.
    bool both = Given(context->userName) && Given(context->password);
    if (ZelStringConstructFormatted(&credentials, context->allocator, "%s%s%s", both ? context->userName : "",
                                    both ? ":" : "", both ? context->password : "") == nullptr)
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "ZelStringConstructFormatted() returned error!");
        ZelStringDestruct(&url);
        return APP_YCSOAP_RESULT_NOT_SENT;
    }
    ZelHttpPropertyMap properties;
    ZelString scratch;
    ZelStringConstructDefault(&scratch, context->allocator);
    bool ok = ZelHttpPropertyMapConstruct(context->allocator, context->allocator, &properties) != nullptr;
    // ok can turn false after the map was made, so this separate flag remembers that the map must
    // be destructed.
    bool constructed = ok;
    if (ok)
    {
        ok = ZelHttpPropertyMapInsert("UserName", &properties, context->userName) && ok;
        ok = ZelHttpPropertyMapInsert("Password", &properties, context->password) && ok;
        ok = ZelHttpPropertyMapInsert("UserPass", &properties, ZelStringCStr(&credentials)) && ok;
        ok = ZelHttpPropertyMapInsert("SoapAction", &properties, soapAction != nullptr ? soapAction : "") && ok;
        ok = ZelHttpPropertyMapInsert("User-Agent", &properties, "SarvoDesktop") && ok;
        // 21 is the length of the compared text, so this is a prefix test:
        // "SarvoPortalCACService/x" also counts, while a path with a leading slash does not.
        if (strncmp(context->servicePath, "SarvoPortalCACService", 21) == 0)
        {
            ok = ZelHttpPropertyMapInsert("Cac", &properties, "True") && ok;
            ok = ZelHttpPropertyMapInsert("CacCertificate", &properties, context->cacCertificate) && ok;
        }
        ok = SetConnectionProperties(context, secure, &properties, &scratch) && ok;
    }
    ZelInt32 result = APP_YCSOAP_RESULT_NOT_SENT;
    if (!ok)
        // A request without its credentials or TLS settings must not go out.
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "ZelHttpPropertyMapInsert() returned error!");
    else
        result = DoHttpPluginSoapRequest(context, &url, soapAction, request, reply, status, &properties, redirect);
    if (constructed)
        ZelHttpPropertyMapDestruct(&properties);
    ZelStringDestruct(&scratch);
    ZelStringDestruct(&credentials);
    // Reached whenever the properties were complete, even if the send then failed. Such a case
    // logs response code 0 or whatever status came back. url is kept alive until these lines are
    // written.
    if (ok)
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_DEBUG, kFunction,
                     "sent request with URL = %s custom HTTP header = %s HTTP response code = %u Plugin response "
                     "code = %u",
                     ZelStringCStr(&url), soapAction != nullptr ? soapAction : "<>", (unsigned)*status,
                     (unsigned)result);
        if (ZelLogIsEnabled(ZEL_LOG_LEVEL_RECEIVED, AppYcsoapClientGetLogCategory()))
        {
            ZelString head;
            if (ZelStringConstructFormatted(&head, ZelLogGetAllocator(), "URL = %s data received:\n",
                                            ZelStringCStr(&url)) != nullptr)
            {
                AppYcsoapLogMasked(ZEL_LOG_LEVEL_RECEIVED, kFunction, ZelStringCStr(&head), ZelStringCStr(reply),
                                   "");
                ZelStringDestruct(&head);
            }
        }
        if (*status == 500)
        {
            // At level 1 only the status is logged. At other levels both texts are written,
            // masked, because a status of 500 is also how a SOAP fault arrives.
            if (ZelLogGetConfidentialityLevel() == 1)
            {
                AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "on request: responseCode = %d ", *status);
            }
            else
            {
                AppYcsoapLogMasked(ZEL_LOG_LEVEL_ERROR, kFunction, "on request: ", ZelStringCStr(request), " ");
                AppYcsoapLogMasked(ZEL_LOG_LEVEL_ERROR, kFunction, "server returned: ", ZelStringCStr(reply), " ");
            }
        }
    }
    ZelStringDestruct(&url);
    return result;
}

// Reading -----------------------------------------------------------------------------

ZelBool ParseResponse(const char *text, ZelAllocator *allocator, YcsoapResponseBody **body)
{
    static const char kFunction[] = "ParseResponse";
    *body = nullptr;
    if (text == nullptr || text[0] == '\0')
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "no data to parse!");
        return ZEL_FALSE;
    }
    // The parser is given a private copy with its length, which is released right after parsing
    // whether or not a body was made.
    ZelString copy;
    if (ZelStringConstructCStr(&copy, text, allocator) == nullptr)
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "ZelStringConstructCStr() returned error!");
        return ZEL_FALSE;
    }
    *body = YcsoapResponseBodyCreateFromXmlBuffer(ZelStringCStr(&copy), ZelStringLength(&copy), allocator);
    ZelStringDestruct(&copy);
    if (*body == nullptr)
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "YcsoapResponseBodyCreateFromXml() returned error!");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

namespace {

// One fault code with up to three texts that lead to it. Places not filled in are null, and the
// search skips them.
struct FaultTextRow
{
    const char *texts[3];
    ZelInt32 code;
};

// First match wins, so a text holding "Wrong PIN" and "Room is full" is a
// wrong PIN.
const FaultTextRow kFaultTexts[] = {
    {{"WrongPinFault", "Wrong PIN"}, 1004},
    {{"ConferenceLockedFault"}, 1005},
    {{"GeneralFault"}, 1007},
    {{"Operation not found"}, 500},
    {{"InvalidArgumentFault"}, 1008},
    {{"Extension is invalid"}, 1024},
    {{"Status of invited member is not Online"}, 1009},
    {{"You are not an owner of room"}, 1010},
    {{"Unexpected subelement"}, 1012},
    {{"RoomDisabledFault"}, 1006},
    {{"The endpoint reference (EPR) for the operation not found"}, 1013},
    {{"Failed to place Direct Call"}, 1014},
    {{"UserNotFoundFaultException", "User not found"}, 1011},
    {{"Federation not allowed for this tenant"}, 1015},
    {{"All Lines in use", "All Ports in use, please try later"}, 1016},
    {{"EndpointNotBoundFault", "Endpoint not bound to the user requesting the operation"}, 1019},
    {{"Room is full"}, 1021},
    {{"invalid.room", "invalid room", "Invalid room"}, 1026},
};

// Links the detail element chosen in a fault to the kind and code reported for it.
struct FaultDetailRow
{
    ZelUint32 selection;
    ZelInt32 kind;
    ZelInt32 code;
};

// Both spellings, wrongPinFault and wrongPINFault, are separate schema choices and lead to the
// same kind 6 and code 1004.
const FaultDetailRow kFaultDetails[] = {
    {ZELXSDCHOICEYCSOAPDETAILPARAM_invalidArgumentFault, 1, 1008},
    {ZELXSDCHOICEYCSOAPDETAILPARAM_generalFault, 3, 1007},
    {ZELXSDCHOICEYCSOAPDETAILPARAM_conferenceLockedFault, 4, 1005},
    {ZELXSDCHOICEYCSOAPDETAILPARAM_wrongPinFault, 6, 1004},
    {ZELXSDCHOICEYCSOAPDETAILPARAM_wrongPINFault, 6, 1004},
    {ZELXSDCHOICEYCSOAPDETAILPARAM_resourceNotAvailableFault, 7, 1017},
    {ZELXSDCHOICEYCSOAPDETAILPARAM_accessRestrictedFault, 8, 1018},
    {ZELXSDCHOICEYCSOAPDETAILPARAM_endpointNotBoundFault, 9, 1019},
    {ZELXSDCHOICEYCSOAPDETAILPARAM_roomIsFullFault, 10, 1021},
    {ZELXSDCHOICEYCSOAPDETAILPARAM_prefixNotConfiguredFault, 11, APP_YCSOAP_FAULT_PREFIX_NOT_CONFIGURED},
    {ZELXSDCHOICEYCSOAPDETAILPARAM_controlMeetingFault, 12, 1023},
};

}  // namespace

// strstr finds a text anywhere and minds case. "GeneralFault: Room is full" gives 1007 because
// that row comes before 1021, while the EPR text passes the "Operation not found" row thanks to
// its lower-case "o" and gives 1013. Without a match *faultCode keeps its value, so the caller
// must set it beforehand.
void GetResultFromFaultString(const char *text, ZelInt32 *faultCode)
{
    if (text == nullptr)
        text = "";
    for (const FaultTextRow &row : kFaultTexts)
        for (const char *needle : row.texts)
            if (needle != nullptr && strstr(text, needle) != nullptr)
            {
                *faultCode = row.code;
                return;
            }
    AppYcsoapLogMasked(ZEL_LOG_LEVEL_ERROR, "GetResultFromFaultString", "Cannot parse fault string '", text, "' !!");
}

ZelInt32 ParseFaultResponse(ZelInt32 *faultKind, ZelInt32 *faultCode, const YcsoapResponseBody *body)
{
    *faultKind = 0;
    *faultCode = APP_YCSOAP_FAULT_FAILURE;
    // Kind 0 and code 1001 are already stored, so a caller that ignores the return value still
    // sees a general failure.
    if (body == nullptr)
        return 1;
    const YcsoapFaultResponseParam *fault = YcsoapResponsesGetFault(YcsoapResponseBodyGetBody(body));
    if (fault == nullptr)
        return 2;
    ZelUint32 selection = YcsoapDetailParamGetSelection(YcsoapFaultResponseParamGetDetail(fault));
    // A fault that names no detail is still a fault: it stays 1001 unless
    // its text is recognised.
    *faultCode = APP_YCSOAP_FAULT_FAILURE;
    // The loop runs to the end, so if two rows had the same selection the later one would win,
    // unlike in the text table where the first does.
    for (const FaultDetailRow &row : kFaultDetails)
        if (row.selection == selection)
        {
            *faultKind = row.kind;
            *faultCode = row.code;
        }
    // No detail, an invalid argument and a general fault say little, so the fault text may refine
    // their code. Kind 1 with "Room is full" goes from 1008 to 1021 and keeps kind 1. The other
    // kinds are specific, and their code is not overridden by text.
    if (*faultKind == 0 || *faultKind == 1 || *faultKind == 3)
    {
        const char *text = YcsoapFaultResponseParamGetFaultstringCStr(fault);
        GetResultFromFaultString(text != nullptr ? text : "", faultCode);
    }
    return 0;
}

// Download ----------------------------------------------------------------------------

ZelInt32 AppYcsoapGetFileDownload(AppYcsoapRequestContext *context, AppYcsoapFileDownloadRecord *record,
                                  ZelInt32 *status)
{
    static const char kFunction[] = "DoHttpPluginSoapFileDownloadRequest";
    // The URL is used exactly as the record holds it. No scheme, slash or service path is added as
    // in DoSoapRequest, so it must be complete.
    const char *url = record->url;
    *status = 0;
    bool secure = strncmp(url, "https", 5) == 0;
    ZelInt32 result = APP_YCSOAP_RESULT_NOT_SENT;
    ZelHttpPropertyMap properties;
    ZelString scratch, address;
    ZelStringConstructDefault(&scratch, context->allocator);
    bool constructed = ZelHttpPropertyMapConstruct(context->allocator, context->allocator, &properties) != nullptr;
    // The address is made only if the map was. addressMade keeps that outcome, since ok may fall
    // to false during the inserts and the cleanup must release just what exists.
    bool ok = constructed && ZelStringConstructCStr(&address, url, context->allocator) != nullptr;
    bool addressMade = ok;
    if (ok)
    {
        ok = ZelHttpPropertyMapInsert("UserName", &properties, context->userName) && ok;
        ok = ZelHttpPropertyMapInsert("Password", &properties, context->password) && ok;
        ok = (Given(context->password)
                  ? ZelStringAssignFormatted(&scratch, "%s:%s", context->userName, context->password)
                  : ZelStringAssignCStr(&scratch, context->userName)) != nullptr &&
             ok;
        ok = ZelHttpPropertyMapInsert("UserPass", &properties, ZelStringCStr(&scratch)) && ok;
        ok = ZelHttpPropertyMapInsert("User-Agent", &properties, "SarvoDesktop") && ok;
        ok = ZelHttpPropertyMapInsert("FileDownload", &properties, "True") && ok;
        // These three are plain members of the map and not named properties. They point to the
        // caller's data, so the record's stream and progress data must stay valid until this
        // function returns.
        properties.progressCallback = record->progressCallback;
        properties.progressData = record->progressData;
        properties.destination = record->destination;
        ok = SetConnectionProperties(context, secure, &properties, &scratch) && ok;
    }
    if (!ok)
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "ZelHttpPropertyMapInsert() returned error!");
    }
    else if (s_stack == nullptr)
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "ZelCurlHttpStackGetBase failed!");
    }
    else
    {
        ZelHttpSession *session = s_stack->operations->sessionCreate(s_stack, &address, context->allocator);
        ZelHttpResponse response;
        // Each failure up to the send only logs and leaves result at 2000 and the status at 0, so
        // all paths meet in the same cleanup and the record is filled in every case.
        if (session == nullptr)
        {
            AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "Could not construct the http session %s", url);
        }
        else if (ZelHttpResponseConstruct(&response, context->allocator) == nullptr)
        {
            AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "Could not construct the http session %s", url);
            ZelWinHttpSessionDelete(session);
        }
        else
        {
            // A download has nothing to post, but sendRequest takes a body argument, so it gets an
            // empty string.
            ZelString empty;
            ZelStringConstructDefault(&empty, context->allocator);
            if (!session->operations->sendRequest(session, &empty, &properties, &response))
            {
                *status = response.httpStatus;
                AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, kFunction, "File Download request failed with result code %d",
                             *status);
            }
            *status = response.httpStatus;
            result = response.pluginResult;
            ZelStringDestruct(&empty);
            ZelHttpResponseDestruct(&response);
            ZelWinHttpSessionDelete(session);
        }
    }
    if (addressMade)
        ZelStringDestruct(&address);
    if (constructed)
        ZelHttpPropertyMapDestruct(&properties);
    ZelStringDestruct(&scratch);
    // The record is written even when nothing was sent. Its fault code and fault kind are not
    // touched here.
    record->header.result = result;
    record->header.httpStatus = *status;
    // After a 404 the record holds result 65535 and status 404, and the function returns 404. A
    // result of 2000 is left alone, so "not sent" is not mistaken for an HTTP error.
    if (result != APP_YCSOAP_RESULT_NOT_SENT && *status != 200)
    {
        record->header.result = APP_YCSOAP_RESULT_HTTP_ERROR;
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, "AppYcsoapGetFileDownload", "DoSoapRequest() returned HTTP code %i ",
                     *status);
        return *status;
    }
    return result;
}

// Status and flag -----------------------------------------------------------------------

ZelUint32 SarvoClientPrivateMapSoapStatus(ZelInt32 a, ZelInt32 b, ZelInt32 c)
{
    // The checks run in order and the first that fits decides. A value from 1 to 99 is returned at
    // once, whatever the other two hold.
    if (a >= 1 && a <= 99)
        return (ZelUint32)a;
    if ((a >= 100 && a <= 599) || (b >= 100 && b <= 599))
    {
        // Success is looked for in both values, since either may carry the HTTP status. With 200
        // the third value is not looked at.
        if (a == 200 || b == 200)
            return 0;
        // A 301 is reported as 302, so callers have one redirect code to test. A 302 in the second
        // value reaches the same answer through the last return of this block.
        if (a == 301 || b == 301)
            return 302;
        // The fault code is preferred to the bare status: 500 with 1004 gives 1004, while 500 with
        // 1000, meaning no fault was read, gives 500.
        if (a == 500 || b == 500)
            return c == APP_YCSOAP_FAULT_NONE ? 500u : (ZelUint32)c;
        return (ZelUint32)b;
    }
    // The client's own results pass through when neither value was an HTTP status, for example
    // 2000 with status 0.
    if (a >= 2000 && a <= 2999)
        return (ZelUint32)a;
    // What fits no range ends here, such as 0 with status 0, where no answer came at all.
    return 65535;
}

// The flag belongs to the process and not to a context. It is atomic so that it can be changed
// while request threads read it.
void SarvoClientSetEndpointEnableFlag(const ZelUint8 *flag)
{
    if (flag != nullptr)
        s_endpointEnable.store(*flag == 0);
}

ZelBool AppYcsoapGetEndpointEnableFlag(void) { return s_endpointEnable.load() ? ZEL_TRUE : ZEL_FALSE; }
