// The automatic login at start and the login reports to the host: the
// "login started" event (automatic or external) and the "no login
// credential" event with its cause.
//
// Everything here runs on the thread that starts the engine or on the logic
// event thread; the texts come from the current credentials (the guest
// session's record or the configuration).
#ifndef APP_LOGIC_AUTO_LOGIN_H
#define APP_LOGIC_AUTO_LOGIN_H

#include "AppLogic.h"
#include "ZelTypes.h"

#define SARVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED 202001u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL 202002u
// The login-started record: u32 kind, char[257] portal, char[128] user,
// u8 guest, two zero bytes.
#define SARVO_CLIENT_LOGIN_STARTED_SIZE 392u
#define APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND 21u

// Kinds of the login-started event.
#define SARVO_CLIENT_LOGIN_EXTERNAL 0u
#define SARVO_CLIENT_LOGIN_AUTOMATIC 1u

// Causes of the no-login-credential event.
#define SARVO_CLIENT_NO_CREDENTIAL_MISSING 0u
#define SARVO_CLIENT_NO_CREDENTIAL_OLD_PORTAL 1u
#define SARVO_CLIENT_NO_CREDENTIAL_AUTO_LOGIN_OFF 2u

// Called once when the engine has started: with the setting Auto Log In on
// and no start-up suppression from the host's optional features, restarts
// the manager connection and, when that started it, reports the automatic
// login; otherwise reports that no login is started (cause 2). False only
// for a missing or stopped logic.
ZelBool AppLogicInitiateAutoLogin(AppLogic *logic);
// Reports an automatic login when the stored account can sign in by itself
// (portal, user and password known, a portal version newer than 2.2).
void ReportAutomaticLogin(AppLogic *logic);
void SendLoginStartEvent(ZelUint32 kind, AppLogic *logic, const char *user, const char *portal, ZelUint8 guest);
// While the logic runs: OUT 202002 with the cause. Otherwise the stored
// password is deleted instead.
void SendNoLoginCredentialEvent(ZelUint32 cause, AppLogic *logic);

// Called once after the start: a thread ("UserCredentialReportThread_<n>")
// waits 6 s on the engine's clock, then, unless a guest session or a
// sign-in runs, reports a missing account (cause 0) or a stored portal
// version that cannot sign in by itself (cause 1). The logic's stop ends
// and joins it.
// AppLogicCredentialReportStop (AppLogicPortalAccount.h) ends and joins it.
void ReportUserCredentialToConnectToPortal(AppLogic *logic);
// Registers the report thread's end event; called at start.
void AppLogicAutoLoginRegister(void);

#endif  // APP_LOGIC_AUTO_LOGIN_H
