// The automatic login at start and the login reports to the host.
#include "AppLogicAutoLogin.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "AppConfiguration.h"
#include "AppLogicEvents.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "SarvoClientInternal.h"
#include "ZelAllocator.h"
#include "ZelClientUtils.h"
#include "ZelLog.h"
#include "ZelStr.h"
#include "ZelThread.h"
#include "ZelTime.h"

#define AUTOLOGIN_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

std::string Text(const char *text) { return text != nullptr ? text : ""; }

// The password is written in place in the protected block, under the
// configuration's lock: another thread looks at it under that lock too.
bool PasswordEmpty()
{
    ZelMutexLock(&appConfig.lock);
    const char *password = AppConfigurationGetPassword(&appConfig);
    const bool empty = password == nullptr || password[0] == '\0';
    ZelMutexUnlock(&appConfig.lock);
    return empty;
}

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

// The credential report thread: at most one at a time, joined by its end
// event or by the logic's stop.
struct CredentialReport
{
    std::mutex joinLock;  // one start or join at a time
    std::mutex lock;
    std::condition_variable stopped;
    bool stopping = false;
    ZelThread thread;
    bool built = false;
    int serial = -1;  // of the thread built now
    char name[64] = {};
};
CredentialReport s_report;
std::atomic<int> s_reportCount{0};

// Six seconds on the engine's clock, looked at every 25 ms; false when the
// logic stopped meanwhile.
bool WaitBeforeReport(AppLogic *logic)
{
    const ZelTime deadline = ZelTimeGetCurrentMonotonicTime() + 6 * (ZelTime)ZEL_TIME_NS_PER_SEC;
    std::unique_lock<std::mutex> hold(s_report.lock);
    while (logic->started.load() && !s_report.stopping)
    {
        if (ZelTimeGetCurrentMonotonicTime() >= deadline)
            return true;
        s_report.stopped.wait_for(hold, std::chrono::milliseconds(25));
    }
    return false;
}

// The end event names the finished report thread by its serial.
ZelBool AppLogicSendEventUserCredentialReportThreadDestruct(AppLogic *logic, ZelInt32 serial)
{
    return AppLogicSendInternalEvent(APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND, &serial, sizeof serial, logic);
}

ZelInt32 CredentialReportEntry(ZelThread *, void *argument)
{
    AppLogic *logic = static_cast<AppLogic *>(argument);
    ZelInt32 serial;
    {
        std::lock_guard<std::mutex> hold(s_report.lock);
        serial = s_report.serial;
    }
    if (!WaitBeforeReport(logic))
    {
        AUTOLOGIN_LOG(ZEL_LOG_LEVEL_INFO, "User credential report thread is existing as SarvoClient is stopped");
        return 0;
    }
    if (AppLogicGetManager(logic)->guestMode.load())
        AUTOLOGIN_LOG(ZEL_LOG_LEVEL_INFO, "Guest is logged in - not sending user credential report");
    else if (logic->loginState.load() != APP_LOGIN_IDLE)
        AUTOLOGIN_LOG(ZEL_LOG_LEVEL_INFO, "Another signin is in progress - not sending user credential report");
    else
    {
        const std::string version = Text(AppConfigurationGetPortalVersion(&appConfig));
        if (Text(AppConfigurationGetPortalAddress(&appConfig)).empty() || Text(AppConfigurationGetUserID(&appConfig)).empty() ||
            PasswordEmpty())
            SendNoLoginCredentialEvent(SARVO_CLIENT_NO_CREDENTIAL_MISSING, logic);
        else if (!VersionSignsInAlone(version))
            SendNoLoginCredentialEvent(SARVO_CLIENT_NO_CREDENTIAL_OLD_PORTAL, logic);
    }
    // The end event names this thread: handled late, after a new report
    // thread was started, it must not end that one.
    if (logic->started.load())
        AppLogicSendEventUserCredentialReportThreadDestruct(logic, serial);
    // The thread ends only when its joiner (the end event's handler or the
    // logic's stop) is there, so it never lingers finished and unjoined.
    std::unique_lock<std::mutex> hold(s_report.lock);
    s_report.stopped.wait(hold, [] { return s_report.stopping; });
    return 0;
}

// Joins the report thread; with a serial, only the thread of that serial.
void JoinCredentialReport(int only = -1)
{
    std::lock_guard<std::mutex> join(s_report.joinLock);
    {
        std::lock_guard<std::mutex> hold(s_report.lock);
        if (!s_report.built || (only >= 0 && s_report.serial != only))
            return;
        s_report.stopping = true;
        s_report.stopped.notify_all();
    }
    ZelThreadDestruct(&s_report.thread);
    std::lock_guard<std::mutex> hold(s_report.lock);
    s_report.built = false;
    s_report.stopping = false;
}

void LogicDestroyCredentialReportThread(AppLogic *, const void *data, ZelUint32 size)
{
    ZelInt32 serial;
    if (data == nullptr || size != sizeof serial)
        return;
    memcpy(&serial, data, sizeof serial);
    JoinCredentialReport(serial);
}

}  // namespace

void ReportUserCredentialToConnectToPortal(AppLogic *logic)
{
    JoinCredentialReport();
    std::lock_guard<std::mutex> join(s_report.joinLock);
    std::lock_guard<std::mutex> hold(s_report.lock);
    s_report.serial = s_reportCount++;
    snprintf(s_report.name, sizeof s_report.name, "%s_%i", "UserCredentialReportThread", s_report.serial);
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&s_report.thread, s_report.name, priority, 0, CredentialReportEntry, logic) == nullptr)
    {
        AUTOLOGIN_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        return;
    }
    if (!ZelThreadStart(&s_report.thread))
    {
        AUTOLOGIN_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        ZelThreadDestruct(&s_report.thread);
        return;
    }
    s_report.built = true;
}

void AppLogicCredentialReportStop(AppLogic *) { JoinCredentialReport(); }

void AppLogicAutoLoginRegister(void)
{
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND, &LogicDestroyCredentialReportThread);
}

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
