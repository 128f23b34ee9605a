// The portal SOAP client's frame: the module's start and stop, the
// per-request context, sending one SOAP 1.1 request through the HTTP stack
// (DoSoapRequest), reading the reply into a YcsoapResponseBody, the fault
// tables and the file download.
//
// Ownership: a context, its strings, its property map, its HTTP session and
// the operation record belong to the one request thread that made them. The
// module state (log category, allocator, HTTP stack) is written only by
// AppYcsoapClientInitialize and AppYcsoapClientUninitialize, outside any
// request; any number of requests may run at once on their own threads.
//
// Every value put into a request text is XML-escaped, so a value from a page
// (a guest name, a room key) stays one element's text. The contents of the
// engine's secret elements (ZelSecretNames.h) show as "***" in every log line
// of this client.
#ifndef APP_YCSOAP_CLIENT_H
#define APP_YCSOAP_CLIENT_H

#include <stdio.h>

#include "YcsoapSchema.h"
#include "ZelAllocator.h"
#include "ZelHttpStack.h"
#include "ZelLog.h"
#include "ZelString.h"
#include "ZelTypes.h"

// Results of operations beside 0 and the HTTP status.
#define APP_YCSOAP_RESULT_NOT_SENT 2000    // request not built or not handed over
#define APP_YCSOAP_RESULT_BAD_REPLY 2001   // status 200, not the expected reply
#define APP_YCSOAP_RESULT_HTTP_ERROR 65535 // the record's result after a status other than 200

// Fault codes of operation records.
#define APP_YCSOAP_FAULT_NONE 1000
#define APP_YCSOAP_FAULT_FAILURE 1001
// PrefixNotConfiguredFault: a code of the 1000 range that no other fault
// uses and the SOAP interface passes on.
#define APP_YCSOAP_FAULT_PREFIX_NOT_CONFIGURED 1022

// Field sizes of the context (one more than the longest text kept).
#define APP_YCSOAP_ADDRESS_SIZE 257
#define APP_YCSOAP_USER_SIZE 128
#define APP_YCSOAP_CERTIFICATE_SIZE 261
#define APP_YCSOAP_NAMESPACE_VERSION_SIZE 9
#define APP_YCSOAP_CAC_CERTIFICATE_SIZE 513

typedef struct AppYcsoapRequestContext
{
    ZelAllocator *allocator;
    char portalAddress[APP_YCSOAP_ADDRESS_SIZE];
    char servicePath[APP_YCSOAP_ADDRESS_SIZE];
    char userName[APP_YCSOAP_USER_SIZE];
    char password[APP_YCSOAP_ADDRESS_SIZE];
    char webProxyAddress[APP_YCSOAP_ADDRESS_SIZE];
    char webProxyPort[APP_YCSOAP_ADDRESS_SIZE];
    char webProxyUserName[APP_YCSOAP_USER_SIZE];
    char webProxyPassword[APP_YCSOAP_ADDRESS_SIZE];
    char certificateFile[APP_YCSOAP_CERTIFICATE_SIZE];
    char namespaceVersion[APP_YCSOAP_NAMESPACE_VERSION_SIZE];
    char portalVersion[APP_YCSOAP_ADDRESS_SIZE];
    char cacCertificate[APP_YCSOAP_CAC_CERTIFICATE_SIZE];
    ZelInt32 cdrLevel;
    ZelUint8 verifyPeer;
    ZelUint8 endpointDetails;
} AppYcsoapRequestContext;

// The members every operation record starts with.
typedef struct AppYcsoapRecordHeader
{
    ZelInt32 result;      // the plug-in result, or 65535 after a status other than 200
    ZelInt32 httpStatus;
    ZelInt32 faultCode;   // 1000, 1001 or a code read from a SOAP fault
    ZelInt32 faultKind;   // the fault detail found (operations that read it)
} AppYcsoapRecordHeader;

// A file download: the URL, the progress callback with its data and the
// stream the data goes to (the caller's, open for writing).
typedef struct AppYcsoapFileDownloadRecord
{
    AppYcsoapRecordHeader header;
    char url[1025];
    ZelHttpProgressCallback progressCallback;
    void *progressData;
    FILE *destination;
} AppYcsoapFileDownloadRecord;

// Module ------------------------------------------------------------------------

// Registers the log category "AppYcsoapClient" and creates the HTTP stack;
// false when either fails.
ZelBool AppYcsoapClientInitialize(void);
// Gives the HTTP stack back; a second call is harmless.
void AppYcsoapClientUninitialize(void);
ZelInt32 AppYcsoapClientGetLogCategory(void);

// Context -----------------------------------------------------------------------

// Sets the named fields (bounded copies, null gives ""); the others stay.
AppYcsoapRequestContext *AppYcsoapRequestContextConstruct(AppYcsoapRequestContext *context, ZelAllocator *allocator,
                                                          const char *portalAddress, const char *servicePath,
                                                          const char *userName, const char *password,
                                                          const char *webProxyAddress, const char *webProxyPort,
                                                          const char *webProxyUserName,
                                                          const char *webProxyPassword, ZelUint8 verifyPeer);
void AppYcsoapRequestContextSetServer(AppYcsoapRequestContext *context, const char *portalAddress,
                                      const char *servicePath, const char *userName, const char *password);
void AppYcsoapRequestContextSetWebProxy(AppYcsoapRequestContext *context, const char *address, const char *port,
                                        const char *userName, const char *password);
void AppYcsoapRequestContextSetService(AppYcsoapRequestContext *context, const char *servicePath);
void AppYcsoapRequestContextSetCertificate(AppYcsoapRequestContext *context, const char *file);
void AppYcsoapRequestContextSetNamespaceVersion(AppYcsoapRequestContext *context, const char *version);
void AppYcsoapRequestContextSetPortalVersion(AppYcsoapRequestContext *context, const char *version);
void AppYcsoapRequestContextSetCacCertificate(AppYcsoapRequestContext *context, const char *certificate);
void AppYcsoapRequestContextSetCdrLevel(AppYcsoapRequestContext *context, ZelInt32 level);
void AppYcsoapRequestContextSetEndpointDetails(AppYcsoapRequestContext *context, ZelUint8 flag);

// The portal request threads set up a context under these names.
inline AppYcsoapRequestContext *AppYcsoapClientSetConnection(AppYcsoapRequestContext *client, ZelAllocator *allocator,
                                                             const char *address, const char *service,
                                                             const char *user, const char *password,
                                                             const char *proxyHost, const char *proxyPort,
                                                             const char *proxyUser, const char *proxyPassword,
                                                             ZelUint8 verifyPeer)
{
    return AppYcsoapRequestContextConstruct(client, allocator, address, service, user, password, proxyHost, proxyPort,
                                            proxyUser, proxyPassword, verifyPeer);
}
inline void AppYcsoapClientSetServer(AppYcsoapRequestContext *client, const char *address, const char *service,
                                     const char *user, const char *password)
{
    AppYcsoapRequestContextSetServer(client, address, service, user, password);
}
inline void AppYcsoapClientSetProxy(AppYcsoapRequestContext *client, const char *host, const char *port,
                                    const char *user, const char *password)
{
    AppYcsoapRequestContextSetWebProxy(client, host, port, user, password);
}
inline void AppYcsoapClientSetServicePath(AppYcsoapRequestContext *client, const char *service)
{
    AppYcsoapRequestContextSetService(client, service);
}
inline void AppYcsoapClientSetTrustedCertificateFile(AppYcsoapRequestContext *client, const char *path)
{
    AppYcsoapRequestContextSetCertificate(client, path);
}
inline void AppYcsoapClientSetSchemaVersion(AppYcsoapRequestContext *client, const char *version)
{
    AppYcsoapRequestContextSetNamespaceVersion(client, version);
}
inline void AppYcsoapClientSetEndpointDetailsFlag(AppYcsoapRequestContext *client, ZelUint8 flag)
{
    AppYcsoapRequestContextSetEndpointDetails(client, flag);
}
// Mode 2 sends the application details of the newer schema (and the
// reference numbers), 1 the older form without them: the CDR level.
inline void AppYcsoapClientSetApplicationDetailsMode(AppYcsoapRequestContext *client, ZelUint32 mode)
{
    AppYcsoapRequestContextSetCdrLevel(client, mode == 2 ? 2 : 1);
}

// Sending and reading -------------------------------------------------------------

// Posts request to the context's address and service path under the SOAP
// action; reply gets the reply text, status the HTTP status and redirect (may
// be null) the Location of a 302. Returns the plug-in result, or 2000 when
// the request could not be formed or handed over.
ZelInt32 DoSoapRequest(AppYcsoapRequestContext *context, const char *soapAction, const ZelString *request,
                       ZelString *reply, ZelInt32 *status, ZelString *redirect);
// A reply body from text (freed with YcsoapResponseBodyDelete); false, with
// *body null, for an empty text or one that does not read.
ZelBool ParseResponse(const char *text, ZelAllocator *allocator, YcsoapResponseBody **body);
// Overwrites *faultCode when text holds one of the known fault texts.
void GetResultFromFaultString(const char *text, ZelInt32 *faultCode);
// 0 when a Fault reply was read into kind and code; 1 for no body; 2 when
// the body holds another reply.
ZelInt32 ParseFaultResponse(ZelInt32 *faultKind, ZelInt32 *faultCode, const YcsoapResponseBody *body);
// Downloads record->url into record->destination; the plug-in result, or
// the HTTP status when it is not 200, or 2000.
ZelInt32 AppYcsoapGetFileDownload(AppYcsoapRequestContext *context, AppYcsoapFileDownloadRecord *record,
                                  ZelInt32 *status);

// The portal's answer folded into one status word: 0, the transport code,
// 302, 500, the portal result, the HTTP status or 65535.
ZelUint32 SarvoClientPrivateMapSoapStatus(ZelInt32 transport, ZelInt32 httpStatus, ZelInt32 portalResult);
// Sets the endpoint enable flag: true when *flag is 0 (the sense the
// endpoint-details request relies on), false otherwise; a null pointer
// changes nothing.
void SarvoClientSetEndpointEnableFlag(const ZelUint8 *flag);
ZelBool AppYcsoapGetEndpointEnableFlag(void);

// Test hooks: the stack the requests use (null: none), and forgetting that
// the TLS report was written.
ZelHttpStack *AppYcsoapClientSetHttpStackForTest(ZelHttpStack *stack);
void AppYcsoapClientResetTlsReportForTest(void);

#endif  // APP_YCSOAP_CLIENT_H
