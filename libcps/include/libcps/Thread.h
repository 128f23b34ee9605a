// CpS::Thread: base class of a worker thread whose Run polls IsStopping().
//
// The stop counter is -1 before the first Start (a never-started thread
// counts as stopping), 0 while running, and 1 or more once a stop was asked.
// Stop only asks; Join waits. A thread may Join itself (for example when it
// destroys its own owner): it then does not wait. The destructor asks for a
// stop and joins, so a derived class whose Run uses its own members must stop
// and join in its own destructor first. Start again only after a Join.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace CpS {

class Thread {
 public:
  Thread();
  virtual ~Thread();

  // Asks the thread to stop; does not wait.
  virtual void Stop();

  // Starts Run on a new thread. Returns a non-zero handle, or 0 on failure
  // (then the stop counter stays 0 and Join returns at once).
  uintptr_t Start();
  bool IsStopping() const;
  // Waits for the thread to end (unless called on the thread itself) and
  // forgets it.
  void Join();

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

 protected:
  virtual void Run() = 0;

 private:
  static void* ThreadProc(void* self);

  pthread_t handle_{};
  bool hasThread_ = false;
  std::mutex startGate_;  // held by Start until the handle is stored
  std::atomic<int32_t> stopCounter_;
};

}  // namespace CpS
