// The host's portal log-in.
#include "AppLogicGuiLogIn.h"

#include <string.h>

#include "AppConfiguration.h"
#include "AppLogicCommands.h"
#include "AppLogicEvents.h"
#include "AppLogicSignIn.h"
#include "SarvoClientSoapInterface.h"
#include "SarvoClientSoapSignIn.h"
#include "ZelLog.h"

#define LOGIN_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// The login type that SET_LOGIN_TYPE gives for a log-in without password.
constexpr ZelUint32 kLoginTypeWithoutPassword = 4;

// Offsets of the login record and of the portal sign-in request's fields.
constexpr size_t kPortal = 0, kPortalSize = 257;
// The text fields follow each other without a gap: 257 + 128 = 385 and 385 + 257 = 642. The value
// starts at 644, the next multiple of 4, and ends at 648, the record size.
constexpr size_t kUser = 257, kUserSize = 128;
constexpr size_t kPassword = 385, kPasswordSize = 257;
constexpr size_t kValue = 644;
// Each field lies 8 bytes further on in the request than in the record, for example the user name
// at 257 + 8 = 265.
constexpr size_t kRequestPortal = 8, kRequestUser = 265, kRequestPassword = 393, kRequestValue = 652;

// The result is terminated even if the input fills its field: a 257-byte field without a
// terminator gives 256 characters and the null. Bytes of the output after the null are not
// touched, so the request is zeroed beforehand.
void CopyText(unsigned char *out, const unsigned char *in, size_t size)
{
    const size_t n = strnlen(reinterpret_cast<const char *>(in), size - 1);
    memcpy(out, in, n);
    out[n] = '\0';
}

// Reports success even when the log-in is refused; the host learns the outcome from the events
// that follow.
ZelBool InLogIn(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiLogIn(logic, block, size);
    return ZEL_TRUE;
}

}  // namespace

void OnGuiLogIn(AppLogic *logic, const void *login, ZelUint32 size)
{
    if (login == nullptr || size < SARVO_CLIENT_LOGIN_RECORD_SIZE) {
        LOGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return;
    }
    const ZelUint32 state = logic->loginState.load();
    // Both refusals come before the sign-off below, so a short record or a log-in while another
    // one runs leaves the current sign-in as it is.
    if (state != APP_LOGIN_IDLE) {
        LOGIN_LOG(ZEL_LOG_LEVEL_WARNING, "Tried to log-in when loginState = %i", (int)state);
        return;
    }
    const unsigned char *record = static_cast<const unsigned char *>(login);
    SarvoClientPrivateSoapRequest request;
    memset(&request, 0, sizeof(request));
    // The type selects the portal request: 8 signs in, 9 signs out and 10 links the end point.
    request.type = 8;
    unsigned char *fields = reinterpret_cast<unsigned char *>(&request);
    CopyText(fields + kRequestPortal, record + kPortal, kPortalSize);
    CopyText(fields + kRequestUser, record + kUser, kUserSize);
    CopyText(fields + kRequestPassword, record + kPassword, kPasswordSize);
    memcpy(fields + kRequestValue, record + kValue, 4);
    const char *portal = reinterpret_cast<const char *>(fields + kRequestPortal);
    const char *user = reinterpret_cast<const char *>(fields + kRequestUser);
    const char *password = reinterpret_cast<const char *>(fields + kRequestPassword);

    // The old user is signed off before the credentials are looked at, so a log-in refused for an
    // empty name or password still ends the previous sign-in.
    LogicSignOff(logic, ZEL_TRUE, ZEL_FALSE);
    // Login type 4 lets empty fields pass. With another type both are needed: a user name with an
    // empty password is reported as unauthorized and no request is made.
    if (logic->loginType.load() == kLoginTypeWithoutPassword || (user[0] != '\0' && password[0] != '\0')) {
        // Set before the request is made. The request reports back from its own thread, and a
        // later store could overwrite the state that its answer leaves.
        logic->loginState.store(APP_LOGIN_RUNNING);
        SarvoClientSoapInterfaceMakeSoapRequest(logic, &request, portal, user, password, nullptr);
    } else {
        LogicReportUnauthorizedSignIn(portal, user, logic);
        LOGIN_LOG(ZEL_LOG_LEVEL_WARNING, "Attempted Login with zero length username or password");
    }
    // The request's copy of the password goes with this frame.
    volatile unsigned char *secret = fields + kRequestPassword;
    // Written through a volatile pointer because a plain memset on memory that is about to go out
    // of scope may be dropped by the compiler. The portal, user and password pointers lead into
    // this request, so nothing may use the password after this.
    for (size_t i = 0; i < kPasswordSize; ++i) secret[i] = 0;
}

void AppLogicSendPortalSignOut(AppLogic *logic)
{
    const char *portal = AppConfigurationGetPortalAddress(&appConfig);
    // Only the portal is required here; user name and password are passed on as configured,
    // whatever they hold.
    if (portal == nullptr || portal[0] == '\0') return;
    SarvoClientPrivateSoapRequest request;
    memset(&request, 0, sizeof(request));
    request.type = 9;
    SarvoClientSoapInterfaceMakeSoapRequest(logic, &request, portal, AppConfigurationGetUserID(&appConfig),
                                            AppConfigurationGetPassword(&appConfig), nullptr);
}

ZelBool AppLogicSendEventLinkEndPointStatus(AppLogic *logic, ZelUint8 linked)
{
    return AppLogicSendInternalEvent(APP_INTERNALEVENT_LINK_END_POINT_STATUS, &linked, sizeof(linked), logic);
}

bool AppLogicLinkEndPointResponse(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size)
{
    if (eventId != SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT) return true;
    ZelUint32 result = 0;
    // The 4-byte result lies at offset 16, so 20 bytes are the least that contain it. The copy
    // avoids reading a word through a pointer that may be unaligned.
    if (data != nullptr && size >= 20) memcpy(&result, static_cast<const unsigned char *>(data) + 16, 4);
    const ZelUint8 linked = result == SARVO_CLIENT_PORTAL_SUCCESS ? 1 : 0;
    if (!AppLogicSendEventLinkEndPointStatus(logic, linked))
        LOGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to send link end point response!");
    return true;
}

ZelBool LogicReconnectSignedInUser(AppLogic *logic)
{
    const char *portal = AppConfigurationGetPortalAddress(&appConfig);
    const char *user = AppConfigurationGetUserID(&appConfig);
    const char *password = AppConfigurationGetPassword(&appConfig);
    // All three have to be present and non-empty; unlike OnGuiLogIn, this path makes no exception
    // for a login type without password.
    const bool signedIn = portal != nullptr && portal[0] != '\0' && user != nullptr && user[0] != '\0' &&
                          password != nullptr && password[0] != '\0';
    const AppLogicManagerClient client = AppLogicCurrentManagerClient();
    // Done before the signed-in test returns, so the guest's manager client is stopped even when
    // there is no user to go back to. The inactive state is announced only if the stop reports
    // true.
    if (client.stop(client.context)) SubscribeEvent(logic, APP_MANAGER_INACTIVE);
    if (!signedIn) {
        LOGIN_LOG(ZEL_LOG_LEVEL_INFO,
                  "No user signedin information after guest disconnected - will remain in logedout state");
        return ZEL_FALSE;
    }
    LOGIN_LOG(ZEL_LOG_LEVEL_INFO, "Initiating request for link end point after Guest user is disconnected");
    SarvoClientPrivateSoapRequest request;
    memset(&request, 0, sizeof(request));
    request.type = 10;
    SarvoClientSoapInterfaceMakeSoapRequest(logic, &request, portal, user, password, &AppLogicLinkEndPointResponse);
    return ZEL_TRUE;
}

void LogicProcessLinkEndPointStatus(AppLogic *logic)
{
    // The answer arrives through the queue some time after the request, and a new guest session
    // may have begun by then. Guest mode is therefore read again here, and the restart is left out
    // if it is set.
    if (AppLogicGetManager(logic)->guestMode.load()) {
        LOGIN_LOG(ZEL_LOG_LEVEL_INFO,
                  "End point is linked after returning from guest - but state changed to guest login again!");
        return;
    }
    if (LogicRestartEpmp(logic)) {
        LOGIN_LOG(ZEL_LOG_LEVEL_INFO, "Restarted SM connection after End point is linked");
    } else {
        AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_RESTART_EPMP_FAILED, nullptr, 0);
        LOGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Restart SM connection after End point linked is failed");
    }
}

namespace {

void OnLinkEndPointStatus(AppLogic *logic, const void *, ZelUint32) { LogicProcessLinkEndPointStatus(logic); }

}  // namespace

void AppLogicGuiLogInRegister(void)
{
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_LOGIN, &InLogIn);
    // Event 22 has no built-in handler, so without this line the link's answer would be logged as
    // unhandled and the manager client would stay stopped.
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_LINK_END_POINT_STATUS, &OnLinkEndPointStatus);
}
