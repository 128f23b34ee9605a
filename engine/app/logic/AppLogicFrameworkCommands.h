// The host's commands that act on the framework object and its devices: the
// framework start thread (IN 1500), the freeze of the local video image
// (IN 1701), the restart of the speakers' device manager (private IN
// 201502) and the audio debug window (private request 301800).
//
// Threads: the commands run on the logic event thread (the IN events) or on
// the host's thread (the request); the framework start thread builds the
// object and posts its end (APP_INTERNALEVENT_STARTFWTHREADEND), whose
// handler on the event thread joins it. The logic's stop joins a thread
// whose end event was never handled.
#ifndef APP_LOGIC_FRAMEWORK_COMMANDS_H
#define APP_LOGIC_FRAMEWORK_COMMANDS_H

#include "AppLogic.h"
#include "ZelTypes.h"

#define SARVO_CLIENT_IN_EVENT_START_FRAMEWORK 1500u
#define SARVO_CLIENT_IN_EVENT_SET_FREEZE_IMAGE 1701u
#define SARVO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER 201502u
#define SARVO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW 301800u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_FRAMEWORK_STARTED 250006u
#define APP_INTERNALEVENT_STARTFWTHREADEND 11u

// IN 1500: starts "AppLogicStartFwThread" unless it runs.
ZelBool StartFw(AppLogic *logic);
// Whether a framework start thread runs or waits to be joined: a start
// asked for meanwhile is not made.
ZelBool AppLogicFrameworkStartRunning(void);
// Waits for a framework start under way to end (on the event thread,
// which also starts it).
void AppLogicFrameworkStartWait(void);
// Stops and starts the speakers' device manager with the logic's listener.
void OnGuiRestartDeviceManagerSpeaker(AppLogic *logic);

void AppLogicFrameworkCommandsRegister(void);
// Joins a framework start thread still left (the logic's stop).
void AppLogicFrameworkCommandsStop(AppLogic *logic);

#endif // APP_LOGIC_FRAMEWORK_COMMANDS_H
