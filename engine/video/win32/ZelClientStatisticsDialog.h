// ZelClientStatisticsDialog: the "Client Statistics" window. Once a second it
// shows the call's send and receive bandwidth per media type and, in six list
// views, one row per sent source and per received remote source. The
// application participant owns one for its local participant; the window runs
// on a thread of its own and reads the media engine only through referenced
// copies of participants and sources and the engine's locked accessors.
//
// Show, Close and Destruct may be called from any thread; Close and Destruct
// wait for the window thread to end.
#ifndef ZEL_CLIENT_STATISTICS_DIALOG_H
#define ZEL_CLIENT_STATISTICS_DIALOG_H

#include "ZelAllocator.h"
#include "ZelLocalParticipant.h"
#include "ZelRemoteParticipant.h"
#include "ZelTypes.h"

typedef struct ZelClientStatisticsDialogWindow ZelClientStatisticsDialogWindow;

typedef struct ZelClientStatisticsDialog
{
    ZelLocalParticipant *localParticipant;
    ZelClientStatisticsDialogWindow *window;
    ZelVector_ZelLocalSource localSources;  // refilled at every refresh
    ZelVector_ZelRemoteParticipant remoteParticipants;  // refilled at every refresh
    ZelVector_ZelRemoteSource remoteSources;  // per participant during a refresh
    ZelAllocator *allocator;
} ZelClientStatisticsDialog;

#define ZEL_CLIENT_STATISTICS_ID_LABEL 200
// In the "Bandwidth" group's "TX" box: actual video, audio, application and
// total, and the available send bandwidth.
#define ZEL_CLIENT_STATISTICS_ID_TX_VIDEO 201
#define ZEL_CLIENT_STATISTICS_ID_TX_AUDIO 202
#define ZEL_CLIENT_STATISTICS_ID_TX_APPLICATION 203
#define ZEL_CLIENT_STATISTICS_ID_TX_TOTAL 204
#define ZEL_CLIENT_STATISTICS_ID_TX_AVAILABLE 208
// In its "RX" box.
#define ZEL_CLIENT_STATISTICS_ID_RX_AVAILABLE 209
#define ZEL_CLIENT_STATISTICS_ID_RX_VIDEO 210
#define ZEL_CLIENT_STATISTICS_ID_RX_AUDIO 211
#define ZEL_CLIENT_STATISTICS_ID_RX_APPLICATION 212
#define ZEL_CLIENT_STATISTICS_ID_RX_TOTAL 213
// Receive lists (in group 230) and transmit lists (in group 229), video,
// audio, application.
#define ZEL_CLIENT_STATISTICS_ID_RECEIVE_VIDEO 220
#define ZEL_CLIENT_STATISTICS_ID_RECEIVE_AUDIO 221
#define ZEL_CLIENT_STATISTICS_ID_RECEIVE_APPLICATION 222
#define ZEL_CLIENT_STATISTICS_ID_TRANSMIT_VIDEO 223
#define ZEL_CLIENT_STATISTICS_ID_TRANSMIT_AUDIO 224
#define ZEL_CLIENT_STATISTICS_ID_TRANSMIT_APPLICATION 225
#define ZEL_CLIENT_STATISTICS_ID_BANDWIDTH 226
#define ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_TX 227
#define ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_RX 228
#define ZEL_CLIENT_STATISTICS_ID_TRANSMIT 229
#define ZEL_CLIENT_STATISTICS_ID_RECEIVE 230
// The lists' labels: receive 231 to 233, transmit 234 to 236.
#define ZEL_CLIENT_STATISTICS_ID_RECEIVE_LABEL 231
#define ZEL_CLIENT_STATISTICS_ID_TRANSMIT_LABEL 234

#define ZEL_CLIENT_STATISTICS_TIMER 1u
#define ZEL_CLIENT_STATISTICS_PERIOD_MS 1000u

// Empty vectors and the window data; null when the window data cannot be
// allocated.
ZelClientStatisticsDialog *ZelClientStatisticsDialogConstruct(ZelClientStatisticsDialog *dialog,
                                                              ZelLocalParticipant *localParticipant,
                                                              ZelAllocator *allocator);
// Closes an open window, waits for its thread and frees everything.
void ZelClientStatisticsDialogDestruct(ZelClientStatisticsDialog *dialog);
// Opens the window on a new thread unless one is open.
void ZelClientStatisticsDialogShow(ZelClientStatisticsDialog *dialog);
// Closes an open window (synchronously) and waits for its thread.
void ZelClientStatisticsDialogClose(ZelClientStatisticsDialog *dialog);

// The open window (a win::HWND), null when none; waits for a window thread
// still making its window.
void *ZelClientStatisticsDialogWaitForWindow(ZelClientStatisticsDialog *dialog);

#endif  // ZEL_CLIENT_STATISTICS_DIALOG_H
