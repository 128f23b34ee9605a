// The automatic login at start and the login reports to the host.
#include "AppLogicAutoLogin.h"

#include <string.h>

#include <string>

#include "AppConfiguration.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "SarvoClientInternal.h"
#include "ZelAllocator.h"
#include "ZelClientUtils.h"
#include "ZelLog.h"
#include "ZelStr.h"

#define AUTOLOGIN_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

std::string Text(const char *text) { return text != nullptr ? text : ""; }

// Portal versions 2.0 to 2.2 cannot sign in without the user.
bool VersionSignsInAlone(const std::string &version)
{
    return !version.empty() && version.find("2.1.") == std::string::npos && version.find("2.0.") == std::string::npos &&
           version.find("2.2.") == std::string::npos;
}

// The user as the log may show it.
std::string LogUser(const char *user)
{
    char buffer[512];
    if (!ZelClientUtilsGetUnreadableCharInCharOut(user, buffer, sizeof buffer, ZelAllocatorGetDefault()))
        buffer[0] = '\0';
    return buffer;
}

const char *KindName(ZelUint32 kind)
{
    switch (kind)
    {
    case SARVO_CLIENT_LOGIN_EXTERNAL:
        return "External";
    case SARVO_CLIENT_LOGIN_AUTOMATIC:
        return "Automatic";
    default:
        return "Unknown";
    }
}

}  // namespace

void SendLoginStartEvent(ZelUint32 kind, AppLogic *logic, const char *user, const char *portal, ZelUint8 guest)
{
    unsigned char record[SARVO_CLIENT_LOGIN_STARTED_SIZE] = {};
    for (int i = 0; i < 4; i++)
        record[i] = (unsigned char)(kind >> (8 * i));
    ZelStrLCpy(reinterpret_cast<char *>(record) + 4, Text(portal).c_str(), 257);
    ZelStrLCpy(reinterpret_cast<char *>(record) + 261, Text(user).c_str(), 128);
    record[389] = guest;
    AUTOLOGIN_LOG(ZEL_LOG_LEVEL_INFO, "Sending %s login started event for user %s & portal %s guest = %d", KindName(kind),
                  LogUser(user).c_str(), Text(portal).c_str(), (int)guest);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED, record, sizeof record);
}

void SendNoLoginCredentialEvent(ZelUint32 cause, AppLogic *logic)
{
    if (logic != nullptr && logic->started.load())
    {
        AUTOLOGIN_LOG(ZEL_LOG_LEVEL_INFO, "Sending no login credential event with cause %d", (int)cause);
        unsigned char block[4];
        for (int i = 0; i < 4; i++)
            block[i] = (unsigned char)(cause >> (8 * i));
        AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL, block, sizeof block);
        return;
    }
    AUTOLOGIN_LOG(ZEL_LOG_LEVEL_INFO, "Deleting credentials - cause %d", (int)cause);
    AppConfigurationSetPassword(&appConfig, "");
}

void ReportAutomaticLogin(AppLogic *logic)
{
    char user[1024], portal[1024], version[1024];
    AppLogicGetCurrentUserId(logic, user, sizeof user);
    AppLogicGetCurrentPortalAddress(logic, portal, sizeof portal);
    AppLogicGetCurrentPortalVersion(logic, version, sizeof version);
    if (Text(AppConfigurationGetPortalAddress(&appConfig)).empty() || Text(AppConfigurationGetUserID(&appConfig)).empty() ||
        !AppLogicHasCurrentPassword(logic) || !VersionSignsInAlone(version))
        return;
    const ZelUint8 guest = AppLogicGetManager(logic)->guestMode.load() ? 1 : 0;
    SendLoginStartEvent(SARVO_CLIENT_LOGIN_AUTOMATIC, logic, user, portal, guest);
}

ZelBool AppLogicInitiateAutoLogin(AppLogic *logic)
{
    if (logic == nullptr || !logic->started.load())
        return ZEL_FALSE;
    const SarvoClientFeatureControl *features = SarvoClientGetOptionalFeatures();
    const bool suppressed = features != nullptr && features->autoLoginOff != 0;
    if (AppConfigurationGetAutoLogIn(&appConfig) && !suppressed)
    {
        // Without a manager identity (an old portal's "identity@address"
        // counts as one) the restart would refuse: the never-started
        // connection is left alone and no status is reported.
        if (Text(AppConfigurationGetSarvoManagerId(&appConfig)).empty() &&
            Text(AppConfigurationGetServerAddress(&appConfig)).find('@') == std::string::npos)
        {
            AUTOLOGIN_LOG(ZEL_LOG_LEVEL_INFO, "No SarvoManager identity. Automatic login is not started");
            return ZEL_TRUE;
        }
        if (LogicResetEpmp(logic))
            ReportAutomaticLogin(logic);
        return ZEL_TRUE;
    }
    if (suppressed)
        AUTOLOGIN_LOG(ZEL_LOG_LEVEL_INFO,
                      "Auto login is not started because the end point is configured to disable auto login at startup");
    else
        AUTOLOGIN_LOG(ZEL_LOG_LEVEL_INFO, "Auto login is not started because the end point is configured to disable auto login");
    SendNoLoginCredentialEvent(SARVO_CLIENT_NO_CREDENTIAL_AUTO_LOGIN_OFF, logic);
    return ZEL_TRUE;
}
