// The host's per-participant records of a joined call: the receive figures
// of one remote participant or of a run of them (SarvoClientParticipant-
// Statistics), the single receiver figures by index, and the participant
// details (URI and name here, the rest from the conference's participant
// table through camera control's details fill).
//
// Participants are addressed by their index in the local participant's
// list of remote participants, from 0. A participant's camera video is its
// last source of kind 0, its audio its last source of kind 1; a picture's
// size is that of the last picture delivered from its camera video (0 x 0
// before one).
//
// Every answer runs on the host's calling thread; participants and sources
// are held by counted references while they are read.
#ifndef APP_LOGIC_PARTICIPANT_DETAILS_H
#define APP_LOGIC_PARTICIPANT_DETAILS_H

#include "AppLogic.h"
#include "ZelTypes.h"

// SarvoClientParticipantStatistics: one participant, 432 bytes.
#define APP_PARTICIPANT_STATISTICS_SIZE 432u
#define APP_PARTICIPANT_STATISTICS_URI 0u
#define APP_PARTICIPANT_STATISTICS_NAME 257u
#define APP_PARTICIPANT_STATISTICS_RECT 388u  // left, top, right, bottom (i32)
#define APP_PARTICIPANT_STATISTICS_VIDEO_KBPS 404u
#define APP_PARTICIPANT_STATISTICS_AUDIO_KBPS 408u
#define APP_PARTICIPANT_STATISTICS_FIRS 412u
#define APP_PARTICIPANT_STATISTICS_NACKS 416u
#define APP_PARTICIPANT_STATISTICS_FPS 420u
#define APP_PARTICIPANT_STATISTICS_DECODED_FPS 424u
#define APP_PARTICIPANT_STATISTICS_DISPLAYED_FPS 428u

// SARVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT: u32 index (in), u8
// found (out), 3 bytes padding, the statistics record.
#define SARVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT 101611u
#define APP_PARTICIPANT_STATISTICS_AT_SIZE 440u
#define APP_PARTICIPANT_STATISTICS_AT_RECORD 8u
// SARVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_LIST: u32 start index
// (in), u32 count (out), 128 records.
#define SARVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_LIST 101613u
#define APP_PARTICIPANT_STATISTICS_LIST_SIZE 55304u
#define APP_PARTICIPANT_STATISTICS_LIST_MAX 128u
// SARVO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT: u32 index (in), then the
// 656-byte details block (AppFeccParticipantDetails). The private request
// (300717) takes the details block alone and the index in its record.
#define SARVO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT 101614u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_DETAILS_AT 300717u
#define APP_PARTICIPANT_DETAILS_AT_SIZE 660u
#define APP_PARTICIPANT_DETAILS_AT_RECORD 4u

// The statistics thread's step: the summed picture sizes of every remote
// participant's camera video, in units of one 1280 x 720 picture; 0 outside
// a joined call.
void AppLogicUpdateTotalVideoResolution(AppLogic *logic);
// What the last step found (request 300702).
float AppLogicGetTotalVideoResolution(void);

// Registers the answers; the statistics queries' registration calls it.
void AppLogicParticipantDetailsRegister(void);

#endif  // APP_LOGIC_PARTICIPANT_DETAILS_H
