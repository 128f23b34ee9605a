#include "Corvex.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Transport {
  NalSessionParams* params = nullptr;
  int fd = -1;
  std::atomic<bool> closed{false};
  // Set by NAL_test_EndSessions: the report the session's end gives.
  std::atomic<bool> ended{false};
  // Set once the session's thread has made its last report.
  std::atomic<bool> finished{false};
  int32_t endHow = kNalEndWithError;
  int32_t endCode = 0;
  std::mutex writeLock;
  ~Transport() {
    if (fd >= 0) close(fd);
  }
};

// Never destroyed: session threads may still report while the process ends.
std::mutex& registryLock = *new std::mutex();
auto& registry = *new std::map<NalSessionParams*, std::shared_ptr<Transport>>();
std::atomic<int32_t> framesToRefuse{0};

// The stand-in's running threads, for NAL_test_WaitIdle.
std::mutex& threadsLock = *new std::mutex();
std::condition_variable& threadsIdle = *new std::condition_variable();
int runningThreads = 0;

std::mutex& holdLock = *new std::mutex();
std::condition_variable& holdReleased = *new std::condition_variable();
bool holdConnects = false;

void ThreadStarts() {
  std::lock_guard<std::mutex> guard(threadsLock);
  ++runningThreads;
}

// The last thing a thread of the stand-in does.
struct ThreadEnds {
  ~ThreadEnds() {
    std::lock_guard<std::mutex> guard(threadsLock);
    if (--runningThreads == 0) threadsIdle.notify_all();
  }
};

template <typename F>
F Slot(NalSessionParams* params, int slot) {
  return reinterpret_cast<F>(params->callbacks[slot]);
}

bool ReadAll(int fd, uint8_t* bytes, size_t count) {
  while (count) {
    const ssize_t got = recv(fd, bytes, count, 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
    bytes += got;
    count -= size_t(got);
  }
  return true;
}

// The session's thread. The callbacks may destroy the session's owner, so
// nothing of the parameter block is touched after the last report.
void Run(std::shared_ptr<Transport> transport, NalSessionParams params) {
  ThreadEnds ends;
  struct Finished {
    Transport& transport;
    ~Finished() { transport.finished = true; }
  } finished{*transport};
  {
    std::unique_lock<std::mutex> guard(holdLock);
    holdReleased.wait(guard, [] { return !holdConnects; });
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(params.port);
  to.sin_addr.s_addr = params.address;
  if (connect(transport->fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    const int32_t code = -errno;
    if (auto error = Slot<NalErrorCallback>(&params, 0)) error(code, params.context);
    return;
  }
  if (transport->closed) {
    if (auto error = Slot<NalErrorCallback>(&params, 0)) error(-ECONNABORTED, params.context);
    return;
  }
  if (auto connected = Slot<NalConnectCallback>(&params, 3)) connected(params.context);
  std::vector<uint8_t> frame;
  for (;;) {
    uint8_t head[4];
    if (!ReadAll(transport->fd, head, 4)) break;
    const uint32_t count = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    if (count > (16u << 20)) break;
    frame.resize(count);
    if (count && !ReadAll(transport->fd, frame.data(), count)) break;
    if (auto receive = Slot<NalReceiveCallback>(&params, 4))
      receive(params.context, nullptr, nullptr, nullptr, int32_t(count), frame.data());
  }
  // A session its owner closed reports an error; one the far end ended, a
  // disconnect; one a test ended, what the test asked for.
  if (transport->ended) {
    if (transport->endHow == kNalEndWithDisconnect) {
      if (auto gone = Slot<NalDisconnectCallback>(&params, 2)) gone(params.context, nullptr, transport->endCode);
    } else if (auto error = Slot<NalErrorCallback>(&params, 0)) {
      error(transport->endCode, params.context);
    }
  } else if (transport->closed) {
    if (auto error = Slot<NalErrorCallback>(&params, 0)) error(-ECONNABORTED, params.context);
  } else if (auto gone = Slot<NalDisconnectCallback>(&params, 2)) {
    gone(params.context, nullptr, -ECONNRESET);
  }
}

}  // namespace

extern "C" {

int32_t NAL_init_Crvex() { return 0; }
int32_t NAL_start_Crvex() { return 0; }

int32_t NAL_resolve_host(void* record, const char* host, uint16_t port) {
  if (!record || !host) return -1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0 || !found) return -1;
  uint8_t filled[20] = {};
  const uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  std::memcpy(filled + 4, &address, 4);
  freeaddrinfo(found);
  std::memcpy(record, filled, sizeof filled);
  return 0;
}

int32_t NAL_session_Create(NalSessionParams* params, int32_t) {
  if (!params || params->family != 2) return -1;
  auto transport = std::make_shared<Transport>();
  transport->params = params;
  transport->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (transport->fd < 0) return -1;
  {
    std::lock_guard<std::mutex> guard(registryLock);
    registry[params] = transport;
  }
  ThreadStarts();
  std::thread(Run, transport, *params).detach();
  return 0;
}

int32_t NAL_session_SendFrame(NalSessionParams* handle, int32_t, int32_t, int32_t, int32_t count,
                              const uint8_t* bytes) {
  std::shared_ptr<Transport> transport;
  {
    std::lock_guard<std::mutex> guard(registryLock);
    auto found = registry.find(handle);
    if (found == registry.end()) return -1;
    transport = found->second;
  }
  if (count < 0 || (count && !bytes)) return -1;
  int32_t refuse = framesToRefuse.load();
  while (refuse > 0 && !framesToRefuse.compare_exchange_weak(refuse, refuse - 1)) {
  }
  if (refuse > 0) {
    NalSessionParams params = *handle;
    ThreadStarts();
    std::thread([transport, params, count]() mutable {
      ThreadEnds ends;
      if (transport->closed) return;
      if (auto writable = Slot<NalWritableCallback>(&params, 7)) writable(params.context, count);
    }).detach();
    return kNalWouldBlock;
  }
  std::lock_guard<std::mutex> guard(transport->writeLock);
  const uint8_t head[4] = {uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)};
  std::vector<uint8_t> out(head, head + 4);
  out.insert(out.end(), bytes, bytes + count);
  size_t at = 0;
  while (at < out.size()) {
    const ssize_t sent = send(transport->fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return -errno;
    at += size_t(sent);
  }
  return 0;
}

int32_t NAL_session_Close(NalSessionParams* handle) {
  std::shared_ptr<Transport> transport;
  {
    std::lock_guard<std::mutex> guard(registryLock);
    auto found = registry.find(handle);
    if (found == registry.end()) return -1;
    transport = found->second;
    registry.erase(found);
  }
  transport->closed = true;
  shutdown(transport->fd, SHUT_RDWR);
  return 0;
}

void NAL_test_RefuseFrames(int32_t frames) { framesToRefuse = frames; }

int32_t NAL_test_EndSessions(int32_t how, int32_t code) {
  std::lock_guard<std::mutex> guard(registryLock);
  int32_t count = 0;
  for (auto& [handle, transport] : registry) {
    if (transport->closed || transport->ended || transport->finished) continue;
    // Written before the flag that publishes them; the session's thread
    // reads them only after it saw the flag.
    transport->endHow = how;
    transport->endCode = code;
    transport->ended = true;
    shutdown(transport->fd, SHUT_RDWR);
    ++count;
  }
  return count;
}

void NAL_test_HoldConnects(int32_t hold) {
  std::lock_guard<std::mutex> guard(holdLock);
  holdConnects = hold != 0;
  if (!holdConnects) holdReleased.notify_all();
}

void NAL_test_WaitIdle() {
  std::unique_lock<std::mutex> guard(threadsLock);
  threadsIdle.wait(guard, [] { return runningThreads == 0; });
}
}
