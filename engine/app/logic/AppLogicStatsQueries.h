// The participants record of the participants the renderer shows, and the
// OUT event that carries it when they change. The other statistics queries
// register themselves through AppLogicStatsRegister (AppLogicStats.h).
#ifndef APP_LOGIC_STATS_QUERIES_H
#define APP_LOGIC_STATS_QUERIES_H

#include "AppLogic.h"
#include "ZelTypes.h"
#include "renderer/ZelAppRenderer.h"

// SarvoClientRequestParticipants: 24 names of 64 bytes, 24 URIs of 257
// bytes from 1536, the u32 count at 7704, the docked-application flag at
// 7708 and a zero byte.
#define SARVO_CLIENT_PARTICIPANTS_RECORD_SIZE 7712u
#define SARVO_CLIENT_OUT_EVENT_SELECTED_PARTICIPANTS_CHANGED 2450u
// SARVO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS: three entries of a 257-byte
// name, 3 bytes padding and a u32 of milliseconds.
#define APP_AUDIO_ACTIVE_USERS_SIZE 792u

// Fills the record from the renderer's shown participants: their count,
// the URIs and names of the first 24 (empty for a shown slot without a
// participant), the docked flag. False (nothing written) without an
// application object or outside a joined call.
ZelBool LogicFillParticipantsRecord(AppLogic *logic, void *record);
// The renderer's selection callback (its user data is the logic): sends
// the record as OUT 2450.
void AppLogicOnSelectedParticipantsChanged(ZelAppRenderer *renderer, ZelUint32 total, void *userData);

// Tests: called by the participant queries with the object held, once they
// have read the participant and before they use it; null: none.
typedef void (*AppLogicParticipantsReadHook)(void *context);
void AppLogicSetParticipantsReadHookForTest(AppLogicParticipantsReadHook hook, void *context);

#endif  // APP_LOGIC_STATS_QUERIES_H
