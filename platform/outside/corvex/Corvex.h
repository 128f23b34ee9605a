// The framed transport's entry points as the tracking uploader calls them,
// and the loopback stand-in that implements them in libCorvex.so: each
// session is one TCP connection to the resolved address, a frame is its
// byte count (4 bytes, big-endian) and its bytes, and a thread per session
// connects, reads frames and reports through the session's callback table.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The session parameter block. The integer fields keep their offsets; the
// context and the ten callback slots follow at offset 64 in the platform's
// own pointer width.
struct NalSessionParams {
  uint16_t family;       // 0: 2
  uint16_t port;         // 2: host byte order
  uint8_t unused0[4];
  uint32_t address;      // 8: the resolved address, as NAL_resolve_host left it
  uint8_t unused1[36];
  uint32_t sessionId;    // 48
  uint8_t unused2[4];
  uint16_t kind;         // 56: 4240
  uint16_t mode;         // 58: 9
  uint8_t unused3[4];
  void* context;         // 64
  void (*callbacks[10])();
};

using NalErrorCallback = void (*)(int32_t code, void* context);
using NalDisconnectCallback = void (*)(void* context, void* unused, int32_t code);
using NalConnectCallback = void (*)(void* context);
using NalReceiveCallback = void (*)(void* context, void*, void*, void*, int32_t count, const uint8_t* bytes);
using NalWritableCallback = void (*)(void* context, int32_t count);

inline constexpr int32_t kNalWouldBlock = -3848;

int32_t NAL_init_Crvex();
int32_t NAL_start_Crvex();
// record: 20 bytes; its second 32-bit word receives the IPv4 address.
int32_t NAL_resolve_host(void* record, const char* host, uint16_t port);
int32_t NAL_session_Create(NalSessionParams* params, int32_t flags);
int32_t NAL_session_SendFrame(NalSessionParams* handle, int32_t channel, int32_t window, int32_t priority,
                              int32_t count, const uint8_t* bytes);
int32_t NAL_session_Close(NalSessionParams* handle);

// Test hooks of the stand-in.
// The next `frames` frames are refused with kNalWouldBlock, each followed by
// a writable report from another thread.
void NAL_test_RefuseFrames(int32_t frames);
// Ends every session not yet closed as if the transport had failed it: with
// an error report (kNalEndWithError) or a disconnect report
// (kNalEndWithDisconnect) carrying `code`. Returns how many were ended.
inline constexpr int32_t kNalEndWithError = 0;
inline constexpr int32_t kNalEndWithDisconnect = 2;
int32_t NAL_test_EndSessions(int32_t how, int32_t code);
// While held, new sessions wait before they connect; releasing lets the
// waiting ones go on.
void NAL_test_HoldConnects(int32_t hold);
// Returns once no thread of the stand-in is running (every session ended
// and its last report returned), so that a test can end its process or
// stop what the reports call into without racing them.
void NAL_test_WaitIdle();
}
