// Which destinations bypass the web proxy: the host comparison of one
// exception entry and the walk over an exception list, with the system
// list's own entry rules ("*" wildcards, "<local>" for host names without a
// dot).
#ifndef APP_LOGIC_WEB_PROXY_H
#define APP_LOGIC_WEB_PROXY_H

#include "AppLogic.h"
#include "AppWpad.h"
#include "ZelTypes.h"

#define SARVO_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID 101400u
#define SARVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD 101402u

// The collection's two records are the discovery client's own: the request
// it is asked with, and the configuration it answers in (a leading word
// left zero, then host, port, user name and password).
typedef AppWpadRequest AppWpadClientRequest;
typedef AppWpadResult AppLogicWebProxyConfiguration;

// The block of SARVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD.
#define SARVO_CLIENT_WEB_PROXY_CREDENTIAL_SIZE 64u
typedef struct SarvoClientRequestWebProxyCredentials
{
    ZelUint8 save;  // 1: store in the configuration
    char user[SARVO_CLIENT_WEB_PROXY_CREDENTIAL_SIZE];
    char password[SARVO_CLIENT_WEB_PROXY_CREDENTIAL_SIZE];
} SarvoClientRequestWebProxyCredentials;
static_assert(sizeof(SarvoClientRequestWebProxyCredentials) == 129, "the host's block is 129 bytes");

// The longest list text looked at, and the longest host part compared.
#define APP_WEB_PROXY_EXCEPTIONS_MAX 2047u
#define APP_WEB_PROXY_HOST_MAX 256u

// True when entry names address's host: schemes ("http://", "https://", any
// case) and paths dropped, letters compared without case, "*" matching any
// run of characters, "<local>" matching a host without a dot.
ZelBool LogicIsSameWebHost(const char *address, const char *entry);
// True when destination matches an entry of the ";"-separated list (logged
// at INFO); the first 2047 characters of the list, up to a line end, count.
ZelBool LogicIsDestinationInExceptionList(const char *destination, const char *list);

// The same against the system's exception list; false without one.
ZelBool IsDestinationAddressInWebProxyExceptionList(const char *destination);

// Fills the discovery request and the explicit proxy and credentials for
// destination from "Proxy Settings": 0x20 follows the manual settings,
// otherwise the system's. True when a discovery method or an explicit proxy
// was chosen; false at once for a missing output or destination.
ZelBool AppLogicCollectWebProxyConfiguration(AppWpadClientRequest *request, AppLogicWebProxyConfiguration *configuration,
                                             const char *destination);
// Whether the settings in use (0x20 chooses, as for the collection) name a
// usable proxy with configured credentials.
ZelBool LogicIsWebProxySettingValid(void);

// Requests 101400 and 101402, and their registration.
ZelUint32 GetWebProxySettings(AppLogic *logic, void *block, ZelUint32 size, ZelUint32 index);
ZelUint32 OnGuiSetWebProxyUsernamePassword(AppLogic *logic, void *block, ZelUint32 size, ZelUint32 index);
void AppLogicWebProxyRegister(void);

#endif  // APP_LOGIC_WEB_PROXY_H
